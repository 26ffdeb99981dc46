/*
 * Pins down how subject key identifiers are handled as text: 40 lower-case hex digits are the one
 * valid form, either case can be normalised to it, and whatever cannot be converted becomes the
 * empty string. The text and byte rules are checked from tables and fixed arrays without a
 * fixture. Extraction from certificates runs on the shared store fixture, because its results are
 * judged together with the captured log. Certificates are built at run time and then cut, extended
 * or re-encoded to produce the failing inputs.
 */
#include "pavlon/application/securitystore/ski.h"

#include <gtest/gtest.h>

#include "pavlon/application/securitystore/tests/test_certificates.h"

using namespace dorv_default_file_security_store;
using dorv_logging::Level;
using securitystore_test::MakeCertificate;
using securitystore_test::Upper;

namespace {

const std::string kLower = "0123456789abcdef0123456789abcdef01234567";
const std::string kUpper = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string kMixed = "0123456789aBcDeF0123456789abcdef01234567";

TEST(Ski, ValidityAndNormalisation) {
  // Validity is stricter than normalisation: upper or mixed case is not valid, yet still
  // normalises to kLower. The bad characters sit on the edges of the hex ranges: 'g' follows 'f',
  // 'G' follows 'F' and ':' follows '9' in ASCII, so a range test that is off by one fails here.
  struct Case { std::string text; bool valid; std::string normalized; };
  const Case cases[] = {
      {kLower, true, kLower},
      {kUpper, false, kLower},
      {kMixed, false, kLower},
      {kLower.substr(0, 39), false, ""},
      {kLower + "0", false, ""},
      {kLower.substr(0, 39) + "g", false, ""},
      {kLower.substr(0, 39) + "G", false, ""},
      {" " + kLower.substr(1), false, ""},
      {kLower.substr(0, 38) + ":0", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidSki(c.text), c.valid) << c.text;
    EXPECT_EQ(normalizeSki(c.text), c.normalized) << c.text;
  }
}

TEST(Ski, ComparisonIgnoresCase) {
  struct Case { std::string a, b; int sign; };
  const std::string other = "1123456789abcdef0123456789abcdef01234567";
  // An invalid text compares as the empty string, so it sorts before a valid SKI: "nope" becomes
  // "", which puts kLower after it.
  const Case cases[] = {
      {kLower, kUpper, 0}, {kMixed, kLower, 0}, {kLower, other, -1}, {Upper(other), kLower, 1},
      {"", "xyz", 0},                  // two invalid texts normalise alike
      {"", kLower, -1}, {kLower, "nope", 1},
  };
  // Reduces a result to -1, 0 or 1, so the test depends on the sign of compareSki and not on its
  // size.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const auto& c : cases) EXPECT_EQ(sign(compareSki(c.a, c.b)), c.sign) << c.a << " / " << c.b;
}

TEST(Ski, TextOfTwentyBytesOnly) {
  // The elements not listed are zero, so 20 bytes give "ab01" and 18 times "00". The array has 21
  // elements to keep the call with length 21 inside it.
  const unsigned char bytes[21] = {0xAB, 0x01};
  EXPECT_EQ(skiToString(bytes, 20), "ab01" + std::string(36, '0'));
  EXPECT_EQ(skiToString(bytes, 19), "");
  EXPECT_EQ(skiToString(bytes, 21), "");
  EXPECT_EQ(skiToString(nullptr, 20), "");
}

class SkiFromCertificate : public securitystore_test::StoreTest {};

TEST_F(SkiFromCertificate, ExtractsTheSubjectKeyIdentifier) {
  std::vector<unsigned char> ski(20);
  // The cast wraps past 0xFF: index 15 gives ff, index 16 gives 00 and index 19 gives 03. This
  // covers high bytes as well as bytes that need a leading zero digit.
  for (size_t i = 0; i < ski.size(); ++i) ski[i] = static_cast<unsigned char>(0xF0 + i);
  EXPECT_EQ(getSKIFromX509Structure(MakeCertificate(ski)), "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff00010203");
  EXPECT_TRUE(Logged(Level::Debug,
                     "std::string dorv_default_file_security_store::getSKIFromX509Structure(const "
                     "std::vector<unsigned char>&)"));
}

// The certificate at the front of the bytes counts; what follows it does not.
TEST_F(SkiFromCertificate, BytesAfterTheCertificateAreLeftAside) {
  auto der = MakeCertificate(std::vector<unsigned char>(20, 0xAB));
  der.insert(der.end(), {0x00, 0xFF, 0x30});
  EXPECT_EQ(getSKIFromX509Structure(der), "abababababababababababababababababababab");
  EXPECT_TRUE(log.texts("dorv_default_file_security_store", Level::Error).empty());
}

// The certificate written in BER's indefinite-length form instead of DER.
std::vector<unsigned char> Indefinite(const std::vector<unsigned char>& der) {
  EXPECT_EQ(der.at(1), 0x82);  // a length of two bytes
  std::vector<unsigned char> ber = {0x30, 0x80};
  // Skips the four header bytes: the tag, 0x82 and the two length bytes checked above. A shorter
  // or longer length form would make this offset wrong.
  ber.insert(ber.end(), der.begin() + 4, der.end());
  // Two zero bytes mark the end of contents, which the indefinite form needs in place of a length.
  ber.insert(ber.end(), {0x00, 0x00});
  return ber;
}

TEST_F(SkiFromCertificate, FailuresGiveTheEmptyText) {
  // A null message means that no error may be logged: an identifier of the wrong size gives the
  // empty text silently, unlike a missing extension.
  struct Case { const char* name; std::vector<unsigned char> der; const char* message; };
  auto good = MakeCertificate(std::vector<unsigned char>(20, 1));
  const Case cases[] = {
      {"no extension", MakeCertificate(std::nullopt), "Unable to retrieve SKI from certificate."},
      {"eight-byte identifier", MakeCertificate(std::vector<unsigned char>(8, 1)), nullptr},
      {"not DER", {'h', 'e', 'l', 'l', 'o'}, "Certificate is invalid. Cannot extract SKI."},
      {"empty", {}, "Certificate is invalid. Cannot extract SKI."},
      {"cut short", std::vector<unsigned char>(good.begin(), good.begin() + 40),
       "Certificate is invalid. Cannot extract SKI."},
      {"indefinite length", Indefinite(good), "Certificate is invalid. Cannot extract SKI."},
  };
  for (const auto& c : cases) {
    log.clear();
    EXPECT_EQ(getSKIFromX509Structure(c.der), "") << c.name;
    auto errors = log.texts("dorv_default_file_security_store", Level::Error);
    if (c.message) {
      EXPECT_EQ(errors, std::vector<std::string>{c.message}) << c.name;
    } else {
      EXPECT_TRUE(errors.empty()) << c.name;
    }
  }
}

}  // namespace
