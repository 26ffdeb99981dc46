// The SHIP utilities of the JSON API library: SKI normal form, connection
// URIs, hexadecimal certificates, X.509 SKIs and the JSON forms of the
// connector's records.
#include <gtest/gtest.h>

#include "platform/dorv/json_api/hex.h"
#include "platform/dorv/json_api/ship_mappings.h"
#include "platform/dorv/json_api/ski.h"
#include "platform/dorv/json_api/uri.h"
#include "platform/dorv/json_api/x509_certificate.h"
#include "tests/support/certificates.h"

namespace dorv_json_api::transformers {
namespace {

// EXPECT rather than ASSERT, as ASSERT needs a function returning void: a text that does not parse
// is reported with its content, and the caller still gets a value to go on with.
jsoncpp::Value parse(const std::string& text) {
  jsoncpp::Value v;
  EXPECT_TRUE(jsoncpp::Reader().parse(text, v)) << text;
  return v;
}

// The last two non-empty rejects are exactly 40 characters long, one with a "g" and one with a
// space, so a length check alone would let them through. The 39 and 41 digit rows test the length
// from both sides.
TEST(SkiTest, NormalFormIsFortyLowerCaseDigits) {
  const std::string lower = "0123456789abcdef0123456789abcdef01234567";
  struct Case {
    std::string in, out;
  } cases[] = {
      {lower, lower},
      {"0123456789ABCDEF0123456789ABCDEF01234567", lower},
      {"0123456789abcdef0123456789abcdef0123456", ""},    // 39
      {"0123456789abcdef0123456789abcdef012345678", ""},  // 41
      {"0123456789abcdeg0123456789abcdef01234567", ""},
      {"01 23456789abcdef0123456789abcdef0123456", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Ski::normalize(c.in), c.out) << c.in;
}

// Rejected rows expect an empty host, an empty path and port 0, so the test also fails if a
// constructor stores parts before it has finished checking. Port 0 is expected for the valid
// address without a port too, which is why validity is compared separately.
TEST(UriTest, OnlySecureWebSocketAddressesAreValid) {
  struct Case {
    std::string text;
    bool valid;
    std::string host;
    int port;
    std::string path;
  } cases[] = {
      {"wss://wb.local:4712/ship/", true, "wb.local", 4712, "/ship/"},
      {"wss://192.168.1.20:4712", true, "192.168.1.20", 4712, ""},
      {"wss://[fe80::1]:4712/ship/", true, "fe80::1", 4712, "/ship/"},
      {"wss://wb.local/ship/", true, "wb.local", 0, "/ship/"},
      {"ws://wb.local:4712/ship/", false, "", 0, ""},
      {"http://wb.local/", false, "", 0, ""},
      {"wss://", false, "", 0, ""},
      {"wss://:4712/ship/", false, "", 0, ""},
      {"wss://wb.local:0/", false, "", 0, ""},
      {"wss://wb.local:65536/", false, "", 0, ""},
      {"wss://wb.local:47a/", false, "", 0, ""},
      {"wss://wb.local:/", false, "", 0, ""},
      {"wss://user@wb.local/", false, "", 0, ""},
      {"wss://wb local/", false, "", 0, ""},
      {"wss://wb.local/ship path", false, "", 0, ""},
      {"wss://wb.local/ship?x=1", false, "", 0, ""},
      {"wss://wb.local/\n", false, "", 0, ""},
      {"wss://[fe80::1/", false, "", 0, ""},
      {"", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    // Four expectations share one row; the trace names the address whichever of them fails.
    SCOPED_TRACE(c.text);
    Uri uri(c.text);
    EXPECT_EQ(uri.isValid(), c.valid);
    EXPECT_EQ(uri.getHost(), c.host);
    EXPECT_EQ(uri.getPort(), c.port);
    EXPECT_EQ(uri.getPath(), c.path);
  }
}

TEST(HexTest, BytesAndTextBothWays) {
  // 0x00 and 0x0f show that a byte below 0x10 keeps its leading zero; without it the text could
  // not be split back into pairs.
  EXPECT_EQ(detail::bytesToHex({0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
  EXPECT_EQ(detail::bytesToHex({}), "");
  // Reading takes upper and lower case mixed, while writing gives lower case.
  EXPECT_EQ(detail::hexToBytes("000FA0ff"), (std::vector<unsigned char>{0x00, 0x0f, 0xa0, 0xff}));
  EXPECT_TRUE(detail::hexToBytes("").empty());
  // "0" fails for its odd length. The others have an even length and fail for a character: "0x00"
  // and "-1" are forms that the standard number parsers would take, so they guard against using
  // one of those unchecked.
  for (const char* bad : {"0", "0g", "00 11", "0x00", "-1"}) EXPECT_THROW(detail::hexToBytes(bad), std::invalid_argument) << bad;
}

TEST(X509CertificateTest, ParsesTheSkiOfWholeCertificatesOnly) {
  // SkiBytes(5) goes into the certificate and SkiText(5) is the text expected back, so both calls
  // must keep the same argument.
  const auto withSki = hesk::testing::MakeTestCertificate(hesk::testing::SkiBytes(5)).certificate;
  const auto withoutSki = hesk::testing::MakeTestCertificate(std::nullopt).certificate;
  const auto shortSki = hesk::testing::MakeTestCertificate(std::vector<unsigned char>{1, 2, 3}).certificate;
  // A single zero byte after a complete certificate is enough to make the whole invalid.
  auto trailing = withSki;
  trailing.push_back(0);
  // BER's indefinite length in place of DER's two-byte one.
  ASSERT_EQ(withSki.at(1), 0x82);
  // The definite header is four bytes long: 0x30, 0x82 and two length bytes. The assertion above
  // makes sure of that, since skipping four bytes of a shorter or longer header would damage the
  // contents and the row would fail for the wrong reason.
  std::vector<unsigned char> indefinite = {0x30, 0x80};
  indefinite.insert(indefinite.end(), withSki.begin() + 4, withSki.end());
  // Two zero bytes end an indefinite-length value, so the result is well-formed BER and the length
  // form is what gets it rejected.
  indefinite.insert(indefinite.end(), {0x00, 0x00});
  struct Case {
    std::string name;
    std::vector<unsigned char> der;
    bool valid;
    std::string ski;
  } cases[] = {
      {"with SKI", withSki, true, hesk::testing::SkiText(5)},
      {"without SKI", withoutSki, true, ""},
      {"SKI of three bytes", shortSki, true, ""},
      {"bytes after the certificate", trailing, false, ""},
      {"indefinite length", indefinite, false, ""},
      {"cut short", std::vector<unsigned char>(withSki.begin(), withSki.begin() + 40), false, ""},
      {"empty", {}, false, ""},
      {"not DER", {0x30, 0x03, 0x01}, false, ""},
  };
  // A certificate without a usable SKI is still valid, so validity and SKI are compared
  // separately.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    X509Certificate certificate(c.der);
    EXPECT_EQ(certificate.isValid(), c.valid);
    EXPECT_EQ(certificate.getSki(), c.ski);
  }
}

TEST(DorvShipMappingsTest, FormsOfServiceTrustAndConnection) {
  // The initializers go by position, in the order of the members in the expected JSON below. The
  // texts all differ, so two swapped members would show.
  const dorv_uc_com_connector::ShipService service{"B", "h.local", "I", true, "M", "n", "/ship/", 4712, "S", "k", "T"};
  EXPECT_EQ(DorvShipMappings::shipServiceToJson(service),
            parse(R"({"brand":"B","hostname":"h.local","instanceName":"I","isRegister":true,"model":"M",)"
                  R"("nodeId":"n","path":"/ship/","port":4712,"shipId":"S","ski":"k","type":"T"})"));
  const dorv_uc_com_connector::TrustLevel trust{100, 2, 32};
  const jsoncpp::Value trustJson =
      parse(R"({"userTrustLevel":100,"pkiTrustLevel":2,"secondFactorTrustLevel":32})");
  // Parsed values are compared rather than texts, so member order and spacing do not matter.
  EXPECT_EQ(DorvShipMappings::trustLevelToJson(trust), trustJson);
  EXPECT_EQ(DorvShipMappings::jsonToTrustLevel(trustJson), trust);
  // Members left out of the JSON read as 0 and raise nothing.
  EXPECT_EQ(DorvShipMappings::jsonToTrustLevel(parse(R"({"userTrustLevel":7})")),
            (dorv_uc_com_connector::TrustLevel{7, 0, 0}));
  // The numbers lie just outside 0 to 65535; then come a number given as text, a fraction, and two
  // values that are not objects.
  for (const char* bad : {R"({"userTrustLevel":-1})", R"({"pkiTrustLevel":65536})", R"({"userTrustLevel":"7"})",
                          R"({"userTrustLevel":1.5})", "[]", "3"})
    EXPECT_THROW(DorvShipMappings::jsonToTrustLevel(parse(bad)), std::invalid_argument) << bad;

  // isDataExchangeEnabled is deliberately not set below, yet the JSON must carry it as false: the
  // form writes the member even at its default.
  dorv_uc_com_connector::ConnectionInfo connection;
  connection.destUri = "wss://h.local:4712/ship/";
  connection.ipAddr = "h.local";
  connection.pinRequirement = "none";
  connection.shipId = "S";
  connection.ski = "k";
  connection.trustLevel = trust;
  connection.isClient = true;
  connection.isConnected = true;
  EXPECT_EQ(DorvShipMappings::connectionToJson(connection),
            parse(R"({"destUri":"wss://h.local:4712/ship/","ipAddr":"h.local","pinRequirement":"none",)"
                  R"("shipId":"S","ski":"k","trustLevel":{"userTrustLevel":100,"pkiTrustLevel":2,)"
                  R"("secondFactorTrustLevel":32},"isClient":true,"isConnected":true,"isDataExchangeEnabled":false})"));
}

}  // namespace
}  // namespace dorv_json_api::transformers
