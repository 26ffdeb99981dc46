// The certificate reader against libcrypto's own d2i_X509 and
// X509_get_ext_d2i: real certificates made with libcrypto, certificates
// written byte by byte with one field changed, and every cut, overrun,
// indefinite length and wrong tag of real ones.
#include "foundation/x509/x509.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using hesk::x509::Fault;
using hesk::x509::ReadCertificate;

// ---- what each side makes of some bytes

struct Outcome {
  // A refusal is the default Outcome, with size 0 and no SKI, so two refusals compare equal
  // whatever their reasons were.
  bool valid = false;
  // Bytes taken up by the certificate itself, which is less than the input when something follows
  // it.
  std::size_t size = 0;
  // No value means no usable identifier. A value of zero bytes is an identifier that is present
  // but empty, and the two must not compare equal.
  std::optional<Bytes> ski;
  bool operator==(const Outcome&) const = default;
};

std::string Hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // The inner += returns text itself, so each byte adds its high digit and then its low one: 0xab
  // gives "ab".
  for (unsigned char b : bytes) (text += kDigits[b >> 4]) += kDigits[b & 0x0f];
  return text;
}

// GoogleTest finds this function through the argument's namespace and uses it to print both sides
// when a comparison of Outcomes fails.
void PrintTo(const Outcome& o, std::ostream* os) {
  if (!o.valid) {
    *os << "invalid";
    return;
  }
  *os << "valid, " << o.size << " bytes, " << (o.ski ? "SKI " + Hex(*o.ski) : std::string("no SKI"));
}

// Gives libcrypto's reading of the bytes. d2i_X509 moves p behind what it consumed, so p -
// der.data() is the certificate's size even when more bytes follow.
Outcome Libcrypto(const Bytes& der) {
  Outcome o;
  const unsigned char* p = der.data();
  // Empty input skips the call, since data() of an empty vector may be null, and counts as
  // invalid.
  std::unique_ptr<X509, decltype(&X509_free)> x(
      der.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  if (x) {
    o.valid = true;
    o.size = static_cast<std::size_t>(p - der.data());
    // With null as its last two arguments, X509_get_ext_d2i gives null when the extension is
    // absent, occurs more than once or cannot be decoded. All three become "no SKI" here, and the
    // reader has to treat them alike.
    std::unique_ptr<ASN1_OCTET_STRING, decltype(&ASN1_OCTET_STRING_free)> s(
        static_cast<ASN1_OCTET_STRING*>(X509_get_ext_d2i(x.get(), NID_subject_key_identifier, nullptr, nullptr)),
        ASN1_OCTET_STRING_free);
    if (s) {
      const unsigned char* data = ASN1_STRING_get0_data(s.get());
      o.ski = Bytes(data, data + ASN1_STRING_length(s.get()));
    }
  }
  // Refused input leaves entries in the thread's error queue; they are dropped so that they do not
  // pile up over thousands of bent certificates.
  ERR_clear_error();
  return o;
}

// Brings the reader's result into the same shape as libcrypto's. The identifier is copied into a
// vector of its own, so the Outcome does not depend on how long the input lives.
Outcome Ours(const tl::expected<hesk::x509::Certificate, Fault>& read) {
  Outcome o;
  if (!read) return o;
  o.valid = true;
  o.size = read->size;
  if (read->subjectKeyId) o.ski = Bytes(read->subjectKeyId->begin(), read->subjectKeyId->end());
  return o;
}

// The reader's outcome is libcrypto's.  Forms only BER allows are the
// exception: libcrypto reads them, the reader refuses them as kNotDer.
// True when compared.
bool ExpectAsLibcrypto(const Bytes& der, const std::string& what) {
  // A copy of exactly its size, so that AddressSanitizer sees a read past it.
  const auto copy = std::make_unique<unsigned char[]>(der.size());
  std::copy(der.begin(), der.end(), copy.get());
  const auto read = ReadCertificate({copy.get(), der.size()});
  // Returns before libcrypto is asked. A caller that expects agreement must therefore check for
  // true as well, or a kNotDer refusal would pass unnoticed.
  if (!read && read.error() == Fault::kNotDer) return false;
  // Validity, size and SKI are compared. The kind of fault is not part of an Outcome, so tests
  // that care about it check read.error() themselves.
  EXPECT_EQ(Ours(read), Libcrypto(der)) << what;
  return true;
}

// ---- certificates made with libcrypto

struct Recipe {
  std::string name;
  int key = EVP_PKEY_EC;  // or EVP_PKEY_RSA, EVP_PKEY_ED25519
  // The encoded number is one below the version's name, so the default 2 is v3, the version that
  // defines extensions.
  long version = 2;       // 0 for v1
  // The identifier's bytes to write; Make ignores them when skiHash is set.
  std::optional<Bytes> ski;
  bool skiHash = false;  // the key's SHA-1, as `openssl req` makes it
  // Like skiTwice, this has an effect only when ski is set and skiHash is not, because Make reads
  // both in that branch alone.
  bool skiCritical = false;
  bool skiTwice = false;
  bool otherExtensions = false;  // basic constraints, key usages, alternative names
  std::string subject = "hesk test";
  int subjectForm = MBSTRING_ASC;  // or MBSTRING_UTF8, or a type for the bytes as they are
  int subjectTimes = 1;            // common names, one after the other
  bool generalizedTime = false;  // a validity past 2049
};

// The release function is a template argument, so these pointers need no deleter passed when they
// are made, unlike the decltype form used in Libcrypto.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Throws because the ASSERT macros return without a value and so cannot stand in Make, which
// returns one. The exception fails the test that asked for the certificates.
void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The certificate's DER and the SKI it carries.
std::pair<Bytes, std::optional<Bytes>> Make(const Recipe& r) {
  // Keys are generated anew in each run and the signatures with them, so a certificate's bytes,
  // and for EC keys even its length, can differ between runs. Tests have to look offsets up and
  // must not fix them.
  Key key(r.key == EVP_PKEY_RSA       ? EVP_RSA_gen(2048)
          : r.key == EVP_PKEY_ED25519 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")
                                      : EVP_EC_gen("P-256"));
  Cert x(X509_new());
  Require(key && x, "key");
  X509_set_version(x.get(), r.version);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 0x1234567);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
  if (r.generalizedTime) {
    // The string's own form decides the type: four digits for the year make a GeneralizedTime. The
    // other branch, an hour from now, gives a UTCTime while the year is below 2050.
    Require(ASN1_TIME_set_string(X509_getm_notAfter(x.get()), "20610101000000Z"), "time");
  } else {
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
  }
  Require(X509_set_pubkey(x.get(), key.get()), "public key");
  X509_NAME* name = X509_get_subject_name(x.get());
  // Set 0 makes each entry a relative name of its own. Six entries of 60 characters take the
  // subject past 255 bytes, so that its length needs two bytes after the count byte.
  for (int i = 0; i < r.subjectTimes; ++i) {
    Require(X509_NAME_add_entry_by_txt(name, "CN", r.subjectForm,
                                       reinterpret_cast<const unsigned char*>(r.subject.data()),
                                       static_cast<int>(r.subject.size()), -1, 0),
            "name");
  }
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("hesk"), -1, -1, 0);
  // The subject is copied, so this has to come after its last entry for issuer and subject to be
  // equal.
  X509_set_issuer_name(x.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate stands as both issuer and subject. That lets "hash" find the public key and
  // "keyid" find the SKI, so the key must already be set here and the SKI added before the
  // authority key identifier.
  X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
  // Position -1 appends, so extensions come out in the order of these calls. X509_add_ext stores a
  // copy, which is why e may free its own at the end.
  auto add = [&](int nid, const char* value) {
    Extension e(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    Require(e && X509_add_ext(x.get(), e.get(), -1), value);
  };
  // The other extensions come in two groups, before and after the SKI, so the reader finds it
  // neither first nor last.
  if (r.otherExtensions) {
    add(NID_basic_constraints, "critical,CA:FALSE");
    add(NID_key_usage, "critical,digitalSignature,keyAgreement");
  }
  std::optional<Bytes> ski = r.ski;
  if (r.skiHash) {
    add(NID_subject_key_identifier, "hash");
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    // The expected identifier is computed from the public key directly, not read back from the
    // extension, so a wrong extension would show up in the comparison.
    Require(X509_pubkey_digest(x.get(), EVP_sha1(), md, &n), "digest");
    ski = Bytes(md, md + n);
  } else if (r.ski) {
    std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>> os(ASN1_OCTET_STRING_new());
    ASN1_OCTET_STRING_set(os.get(), r.ski->data(), static_cast<int>(r.ski->size()));
    for (int i = 0; i < (r.skiTwice ? 2 : 1); ++i) {
      // X509V3_ADD_APPEND adds without looking for an extension of the same type. The second pass
      // for skiTwice needs this, as the default operation refuses a duplicate.
      Require(X509_add1_ext_i2d(x.get(), NID_subject_key_identifier, os.get(), r.skiCritical ? 1 : 0,
                                X509V3_ADD_APPEND) == 1,
              "ski");
    }
    if (r.skiTwice) ski.reset();  // as good as none
  }
  if (r.otherExtensions) {
    add(NID_ext_key_usage, "serverAuth,clientAuth");
    add(NID_subject_alt_name, "DNS:hesk.local,IP:127.0.0.1");
    // "keyid:always" fails when the issuer has no SKI, and the issuer is the certificate itself.
    // After skiTwice the value is reset, so the extension is left out there too.
    if (ski) add(NID_authority_key_identifier, "keyid:always");
  }
  // Ed25519 takes no separate digest, so it must be given null here. Signing comes after every
  // other change because the signature covers all the fields set above.
  Require(X509_sign(x.get(), key.get(), r.key == EVP_PKEY_ED25519 ? nullptr : EVP_sha256()) > 0, "sign");
  // With a null output i2d_X509 returns only the length. The second call writes the bytes and
  // moves the pointer it is given, hence the separate p.
  Bytes der(static_cast<std::size_t>(i2d_X509(x.get(), nullptr)));
  unsigned char* p = der.data();
  i2d_X509(x.get(), &p);
  return {der, ski};
}

// Counts up from first and wraps at 256: 0xf0 gives f0 to ff and then 00 to 03. As neighbouring
// bytes differ, an identifier read from a shifted position would not compare equal.
Bytes Seq20(unsigned char first) {
  Bytes b(20);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(first + i);
  return b;
}

// Made()[i] is built from Recipes()[i], and tests pair the two by index. Names must stay unique,
// as MadeNamed takes the first match, and the names that Subjects asks for must remain in the
// list.
const std::vector<Recipe>& Recipes() {
  static const std::vector<Recipe> recipes = [] {
    std::vector<Recipe> r;
    r.push_back({.name = "EC key, 20-byte SKI", .ski = Seq20(0xf0)});
    r.push_back({.name = "SKI as the key's hash", .skiHash = true});
    r.push_back({.name = "no SKI extension"});
    r.push_back({.name = "8-byte SKI", .ski = Bytes(8, 0x5a)});
    r.push_back({.name = "32-byte SKI", .ski = Bytes(32, 0xc3)});
    r.push_back({.name = "empty SKI", .ski = Bytes{}});
    // A length above 127 needs the long form: the inner string starts 04 81 c8 for 200 bytes, and
    // the one around it, with 203 bytes, starts 04 81 cb.
    r.push_back({.name = "200-byte SKI (lengths of two bytes inside the extension)", .ski = Bytes(200, 0x07)});
    r.push_back({.name = "v1 without extensions", .version = 0});
    r.push_back({.name = "critical SKI", .ski = Seq20(0x10), .skiCritical = true});
    r.push_back({.name = "SKI among other extensions", .ski = Seq20(0x20), .otherExtensions = true});
    r.push_back({.name = "hashed SKI among other extensions", .skiHash = true, .otherExtensions = true});
    r.push_back({.name = "SKI twice", .ski = Seq20(0x30), .skiTwice = true});
    r.push_back({.name = "RSA 2048 key (long-form lengths)", .key = EVP_PKEY_RSA, .ski = Seq20(0x40)});
    r.push_back({.name = "Ed25519 key", .key = EVP_PKEY_ED25519, .ski = Seq20(0x50)});
    r.push_back({.name = "subject of 360 characters (long-form lengths)",
                 .ski = Seq20(0x60),
                 .subject = std::string(60, 'x'),
                 .subjectTimes = 6});
    r.push_back({.name = "UTF-8 subject", .ski = Seq20(0x70), .subject = "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac", .subjectForm = MBSTRING_UTF8});
    // The length 12 has to be given because the text starts with a zero byte, where a plain C
    // string would end. It holds six characters of two bytes each.
    r.push_back({.name = "BMPString subject",
                 .ski = Seq20(0x80),
                 .subject = std::string("\0S\0t\0r\0a\0\xdf\0e", 12),
                 .subjectForm = V_ASN1_BMPSTRING});
    r.push_back({.name = "GeneralizedTime validity", .ski = Seq20(0x90), .generalizedTime = true});
    return r;
  }();
  return recipes;
}

// Built on the first call and shared by the tests, since making keys, RSA above all, takes time.
// If Make throws, the static stays uninitialised and the next call tries again.
const std::vector<std::pair<Bytes, std::optional<Bytes>>>& Made() {
  static const auto made = [] {
    std::vector<std::pair<Bytes, std::optional<Bytes>>> m;
    for (const auto& r : Recipes()) m.push_back(Make(r));
    return m;
  }();
  return made;
}

TEST(X509Reader, RealCertificatesReadAsLibcryptoReadsThem) {
  for (std::size_t i = 0; i < Recipes().size(); ++i) {
    const auto& [der, ski] = Made()[i];
    SCOPED_TRACE(Recipes()[i].name);
    const auto read = ReadCertificate(der);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size, der.size());
    // Compares with what Make put in, a check that does not pass through libcrypto's decoder.
    EXPECT_EQ(Ours(read).ski, ski);
    EXPECT_TRUE(ExpectAsLibcrypto(der, Recipes()[i].name));
  }
}

TEST(X509Reader, ReadsTheCertificateAtTheFrontOfItsInput) {
  const auto& der = Made()[0].first;
  // A single zero, two bytes that form no element, and a second whole certificate: what follows
  // must change neither the verdict nor the size.
  for (const Bytes& after : {Bytes{0}, Bytes{0xff, 0xff}, der}) {
    Bytes input = der;
    input.insert(input.end(), after.begin(), after.end());
    const auto read = ReadCertificate(input);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size, der.size());
    ExpectAsLibcrypto(input, "bytes after the certificate");
  }
}

// ---- every cut, overrun, indefinite length and wrong tag of real ones

// The offset of each element's header in a certificate, found with
// libcrypto's own header reader: the header's size, the content's size and
// the end of the element that holds it.
struct Node {
  // at and parentEnd are offsets from the start of the certificate, header and content are sizes.
  // The content starts at at + header and must end no later than parentEnd.
  std::size_t at, header, content, parentEnd;
  bool constructed;
};

// Adds the elements depth first, a parent before its children, so nodes[0] is the certificate
// itself. ASSERT_EQ needs a function without a result, which is why the list is an argument; a
// failure leaves only the current call.
void Walk(const Bytes& der, std::size_t from, std::size_t end, std::vector<Node>& nodes) {
  while (from < end) {
    const unsigned char* p = der.data() + from;
    long length = 0;
    int tag = 0, cls = 0;
    // Reads one header and moves p behind it. The limit end - from makes a length that runs past
    // the parent an error, which libcrypto reports in bit 0x80.
    const int flags = ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(end - from));
    ASSERT_EQ(flags & 0x80, 0) << "at " << from;
    const std::size_t header = static_cast<std::size_t>(p - (der.data() + from));
    const bool constructed = flags & V_ASN1_CONSTRUCTED;
    nodes.push_back({from, header, static_cast<std::size_t>(length), end, constructed});
    // An OCTET STRING may hold DER too (an extension's value); it is left whole.
    if (constructed) Walk(der, from + header, from + header + static_cast<std::size_t>(length), nodes);
    // Goes to the next sibling. A header has at least two bytes, so the loop moves on even after
    // an element without content.
    from += header + static_cast<std::size_t>(length);
  }
}

std::vector<Node> Nodes(const Bytes& der) {
  std::vector<Node> nodes;
  Walk(der, 0, der.size(), nodes);
  return nodes;
}

// The reference points into Made's static list and stays valid for the rest of the run. An unknown
// name throws, so a renamed recipe is noticed at once.
const Bytes& MadeNamed(std::string_view name) {
  for (std::size_t i = 0; i < Recipes().size(); ++i) {
    if (Recipes()[i].name == name) return Made()[i].first;
  }
  throw std::logic_error("no such recipe");
}

// The certificates these tests cut and bend: several extensions, the
// long-form lengths of RSA, and one of version 1.
std::vector<Bytes> Subjects() {
  return {MadeNamed("SKI among other extensions"), MadeNamed("RSA 2048 key (long-form lengths)"),
          MadeNamed("v1 without extensions")};
}

TEST(X509Reader, EveryCutIsMalformed) {
  for (const Bytes& der : Subjects()) {
    // Starts with the empty input at n = 0 and stops one byte short of the whole certificate.
    for (std::size_t n = 0; n < der.size(); ++n) {
      const Bytes cut(der.begin(), der.begin() + static_cast<long>(n));
      const auto copy = std::make_unique<unsigned char[]>(n);
      std::copy(cut.begin(), cut.end(), copy.get());
      const auto read = ReadCertificate({copy.get(), n});
      ASSERT_FALSE(read) << n << " of " << der.size() << " bytes";
      // A cut leaves some length pointing past the end. That must be reported as kMalformed and
      // not be taken for a BER form.
      EXPECT_EQ(read.error(), Fault::kMalformed) << n;
      EXPECT_FALSE(Libcrypto(cut).valid) << n;
    }
  }
}

// A length rewritten in place, in as many bytes as it had (the tags of
// these certificates are of one byte).
bool SetLength(Bytes& der, const Node& node, std::size_t length) {
  const std::size_t first = node.at + 1;
  if ((der[first] & 0x80) == 0) {
    // The short form reaches to 127. A larger value would need another byte and move everything
    // behind it, so the caller skips this element.
    if (length > 0x7f) return false;
    der[first] = static_cast<unsigned char>(length);
    return true;
  }
  // In the long form the low seven bits give the number of length bytes that follow. For 82 01 0a
  // that is 2, and the loop below writes the lowest byte to the last place and goes backwards.
  const std::size_t count = der[first] & 0x7f;
  // Refuses a value that does not fit: with one length byte, 256 >> 8 leaves 1. The test on count
  // comes first because a shift by the full width of size_t would be undefined.
  if (count < sizeof(std::size_t) && length >> (8 * count)) return false;
  for (std::size_t i = 0; i < count; ++i) der[first + count - i] = static_cast<unsigned char>(length >> (8 * i));
  return true;
}

TEST(X509Reader, LengthsThatOverrunTheirElementAreMalformed) {
  std::size_t tried = 0;
  for (const Bytes& der : Subjects()) {
    for (const Node& node : Nodes(der)) {
      // One byte past what holds it: the certificate's own end, or its parent's.
      Bytes bent = der;
      // Measures from the content's start to the holder's end and adds one. For an element at 10
      // with a 2-byte header in a holder that ends at 20, 8 bytes fit and 9 are written. Elements
      // whose length field cannot hold the number are skipped.
      if (!SetLength(bent, node, node.parentEnd - (node.at + node.header) + 1)) continue;
      ++tried;
      const auto read = ReadCertificate(bent);
      ASSERT_FALSE(read) << "element at " << node.at;
      EXPECT_FALSE(Libcrypto(bent).valid) << node.at;
    }
  }
  // Keeps the test from passing with nearly every element skipped.
  EXPECT_GT(tried, 100u);
}

TEST(X509Reader, IndefiniteLengthsAreRefused) {
  for (const Bytes& der : Subjects()) {
    // The whole certificate in BER's indefinite form, which libcrypto reads.
    Bytes ber = {0x30, 0x80};
    // The certificate's definite header is left out because 30 80 replaces it; the two zero bytes
    // added at the end close the content in place of a length.
    const std::size_t header = Nodes(der)[0].header;
    ber.insert(ber.end(), der.begin() + static_cast<long>(header), der.end());
    ber.insert(ber.end(), {0, 0});
    ASSERT_TRUE(Libcrypto(ber).valid);
    const auto whole = ReadCertificate(ber);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), Fault::kNotDer);
    // Each element's short length replaced by the indefinite mark.
    for (const Node& node : Nodes(der)) {
      // The indefinite mark is a single byte, so it replaces a short length without moving
      // anything. A long-form length has further bytes and is passed over.
      if (der[node.at + 1] & 0x80) continue;
      Bytes bent = der;
      bent[node.at + 1] = 0x80;
      const auto read = ReadCertificate(bent);
      ASSERT_FALSE(read) << "element at " << node.at;
      // Only a structure may be of indefinite length, and then it is BER's.
      EXPECT_EQ(read.error(), node.constructed ? Fault::kNotDer : Fault::kMalformed) << node.at;
    }
  }
}

TEST(X509Reader, WrongTagsReadAsLibcryptoReadsThem) {
  std::size_t compared = 0, refused = 0;
  for (const Bytes& der : Subjects()) {
    const auto nodes = Nodes(der);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      // Each value is XORed onto the tag byte. Bits up to 0x10 change the tag number, 0x20 swaps
      // primitive and constructed, and 0x40 and 0x80 change the class.
      for (const unsigned char change : {0x01, 0x02, 0x04, 0x10, 0x20, 0x40, 0x80, 0x1f}) {
        Bytes bent = der;
        bent[nodes[i].at] ^= change;
        if ((bent[nodes[i].at] & 0x1f) == 0x1f) continue;  // would lengthen the tag
        // Adds 1 when libcrypto was asked and 0 when the reader refused with kNotDer; refused
        // below counts both kinds of refusal.
        compared += ExpectAsLibcrypto(bent, "tag at " + std::to_string(nodes[i].at) + " ^ " + std::to_string(change));
        refused += !ReadCertificate(bent);
      }
    }
    // The certificate and its three parts admit no other tag.
    for (const Node& node : nodes) {
      // Only the outermost element and its direct parts have a holder that ends with the input.
      // The last part, the signature, is primitive, so no deeper element shares that end.
      if (node.parentEnd != der.size()) continue;
      Bytes bent = der;
      // This turns the SEQUENCE tag 30 into 31 and the BIT STRING tag 03 into 02.
      bent[node.at] ^= 0x01;
      EXPECT_FALSE(ReadCertificate(bent)) << "element at " << node.at;
    }
  }
  // These bounds fail the test when the loops reach too few elements, or when the reader accepts
  // too many changed tags.
  EXPECT_GT(compared, 500u);
  EXPECT_GT(refused, compared / 2);
}

// ---- certificates written byte by byte, one field changed

// Bytes from hexadecimal digits; spaces are left out.
Bytes H(std::string_view hex) {
  Bytes b;
  // Holds the first digit of a pair until the second arrives; -1 means that none is waiting.
  // Digits must come in pairs, since a single last one would not be written.
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    // Takes lower-case digits only: 'b' gives 11, while 'B' would give -21.
    const int nibble = c <= '9' ? c - '0' : c - 'a' + 10;
    if (high < 0) {
      high = nibble;
    } else {
      b.push_back(static_cast<unsigned char>(high << 4 | nibble));
      high = -1;
    }
  }
  return b;
}

// Takes the characters without a closing zero, because the view made from a literal ends before
// it.
Bytes T(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Writes the shortest length form. Below 128 it is the number itself; above, a count byte with the
// top bit set comes before the number, highest byte first: 200 gives 81 c8 and 300 gives 82 01 2c.
Bytes Length(std::size_t n) {
  if (n < 0x80) return {static_cast<unsigned char>(n)};
  Bytes b;
  for (std::size_t v = n; v; v >>= 8) b.insert(b.begin(), static_cast<unsigned char>(v));
  b.insert(b.begin(), static_cast<unsigned char>(0x80 | b.size()));
  return b;
}

// Grows its own copy of first, so the caller's vector stays as it was. The comma fold runs from
// left to right, which keeps the parts in the order given.
template <class... More>
Bytes Cat(Bytes first, const More&... more) {
  (first.insert(first.end(), more.begin(), more.end()), ...);
  return first;
}

// The tag is a byte string so that a tag of several bytes, such as 1f 04, can be written. The
// length is computed from the content and fits it, so cases that need a wrong or longer length
// spell it out in hexadecimal.
Bytes Tlv(const Bytes& tag, const Bytes& content) { return Cat(tag, Length(content.size()), content); }
Bytes Tlv(unsigned char tag, const Bytes& content) { return Tlv(Bytes{tag}, content); }
// Without parts this gives the empty sequence 30 00.
template <class... Parts>
Bytes Seq(const Parts&... parts) {
  return Tlv(0x30, Cat(Bytes{}, parts...));
}

// These constants are set up in the order written here, before the tests run. The list of cases
// that copies them is built on the first call inside a test and finds them ready.
const Bytes kEcdsa = Seq(H("06082a8648ce3d040302"));
const Bytes kCommonName = H("0603550403");
const Bytes kSkiOid = H("0603551d0e");
const Bytes kSki = Bytes(20, 0xab);

// Nests a SEQUENCE, a SET and a SEQUENCE of type and value, which is a name with a single
// attribute. The value arrives with its own tag, so a case can give it a type that names do not
// allow.
Bytes NameOf(const Bytes& value) { return Seq(Tlv(0x31, Seq(kCommonName, value))); }
// The two OCTET STRINGs are both needed: the outer one is the extension's value field, the inner
// one the encoding of the identifier held in it.
Bytes SkiExtension(const Bytes& id) { return Seq(kSkiOid, Tlv(0x04, Tlv(0x04, id))); }
template <class... E>
Bytes Extensions(const E&... e) {
  return Tlv(0xa3, Seq(e...));
}

// The pieces of one certificate, each already encoded with tag and length. A case may replace a
// piece, put further elements beside it, or clear it, which leaves the field out altogether
// because Build only joins bytes.
struct Parts {
  Bytes version = Tlv(0xa0, H("020102"));
  Bytes serial = H("020101");
  Bytes algorithm = kEcdsa;
  Bytes issuer = NameOf(Tlv(0x0c, T("probe")));
  Bytes validity = Seq(Tlv(0x17, T("261219152853Z")), Tlv(0x17, T("261229152853Z")));
  Bytes subject = NameOf(Tlv(0x0c, T("probe")));
  // The lengths in this header are fixed and fit 64 more bytes: 0x42 is 66, for the unused-bits
  // byte, the 04 and the 64 bytes after it. Whoever changes that number must change 0x59 and 0x42
  // too.
  Bytes key = Cat(H("3059301306072a8648ce3d020106082a8648ce3d030107034200 04"), Bytes(64, 0x11));
  Bytes tail = Extensions(SkiExtension(kSki));  // unique identifiers and extensions
  Bytes signatureAlgorithm = kEcdsa;
  // The first byte of a BIT STRING counts the unused bits in its last byte. The rest is filler,
  // which is enough because reading a certificate does not verify its signature.
  Bytes signature = Tlv(0x03, Cat(H("00"), Bytes(70, 0x22)));
  // Stands behind the outer SEQUENCE, so it does not count towards the certificate's size.
  Bytes after;
};

// Applies the change to a fresh set of parts and only then computes the two outer lengths. They
// fit whatever the case put in, so a refusal comes from the changed field and not from a length
// around it.
Bytes Build(const std::function<void(Parts&)>& change) {
  Parts p;
  change(p);
  const Bytes tbs = Seq(p.version, p.serial, p.algorithm, p.issuer, p.validity, p.subject, p.key, p.tail);
  return Cat(Seq(tbs, p.signatureAlgorithm, p.signature), p.after);
}

// The first two values expect a certificate that is read, with or without an identifier; the last
// two expect a refusal with the fault of that name.
enum class Want { kSki, kNoSki, kMalformed, kNotDer };

struct Crafted {
  std::string name;
  std::function<void(Parts&)> change;
  Want want;
  // Looked at only when want is kSki. The default is the identifier that Parts carries, so a case
  // needs its own value only when it changes those bytes.
  Bytes ski = kSki;
};

// Puts the bytes in the place of the algorithm's parameters. They are joined as they are, so a
// case can also pass two elements where one is allowed.
Bytes Param(const Bytes& element) { return Seq(H("06082a8648ce3d040302"), element); }

// Rows often stand in pairs around a rule. The serial 00 80 is read because its zero keeps the
// number positive, while 00 01 is refused because its zero is padding. A BIT STRING may claim 7
// unused bits but not 8, and it may claim none of them without the byte that says so.
const std::vector<Crafted>& CraftedCases() {
  // Not every departure from DER is kNotDer. Lengths and tags in a longer form than needed are
  // read, as libcrypto reads them: 02 81 01 01 is the serial 1. In this table kNotDer is wanted
  // only for indefinite lengths and for strings in pieces, and kMalformed where libcrypto refuses
  // as well. Damage inside the SKI's value mostly costs only the identifier (kNoSki), since the
  // certificate around it is still well formed.
  static const std::vector<Crafted> cases = {
      {"as written", [](Parts&) {}, Want::kSki},
      // version
      {"version 5", [](Parts& p) { p.version = Tlv(0xa0, H("020105")); }, Want::kSki},
      {"negative version", [](Parts& p) { p.version = Tlv(0xa0, H("0201ff")); }, Want::kSki},
      {"no version, with extensions", [](Parts& p) { p.version.clear(); }, Want::kSki},
      {"version primitive", [](Parts& p) { p.version = Tlv(0x80, H("020102")); }, Want::kMalformed},
      {"version with a second element", [](Parts& p) { p.version = Tlv(0xa0, H("020102 0500")); }, Want::kMalformed},
      {"version empty", [](Parts& p) { p.version = H("a000"); }, Want::kMalformed},
      {"version indefinite", [](Parts& p) { p.version = H("a080 020102 0000"); }, Want::kNotDer},
      // serial number
      {"serial with a padding zero", [](Parts& p) { p.serial = H("02020001"); }, Want::kMalformed},
      {"serial with a padding ff", [](Parts& p) { p.serial = H("0202ff80"); }, Want::kMalformed},
      {"serial ff00", [](Parts& p) { p.serial = H("0202ff00"); }, Want::kSki},
      {"serial 0080", [](Parts& p) { p.serial = H("02020080"); }, Want::kSki},
      {"serial empty", [](Parts& p) { p.serial = H("0200"); }, Want::kMalformed},
      {"serial negative", [](Parts& p) { p.serial = H("020180"); }, Want::kSki},
      {"serial of 200 bytes", [](Parts& p) { p.serial = Tlv(0x02, Bytes(200, 0x01)); }, Want::kSki},
      {"serial constructed", [](Parts& p) { p.serial = Tlv(0x22, H("020101")); }, Want::kMalformed},
      {"serial tag in the long form", [](Parts& p) { p.serial = H("1f020101"); }, Want::kSki},
      {"serial tag in the long form, leading zero", [](Parts& p) { p.serial = H("1f80020101"); }, Want::kSki},
      {"serial tag number past the bound", [](Parts& p) { p.serial = H("1f8fffffff7f0101"); }, Want::kMalformed},
      {"serial missing", [](Parts& p) { p.serial.clear(); }, Want::kMalformed},
      // lengths
      {"length in the long form", [](Parts& p) { p.serial = H("02810101"); }, Want::kSki},
      {"length with leading zeros", [](Parts& p) { p.serial = H("0284000000 0101"); }, Want::kSki},
      {"length of nine bytes, eight of them zero", [](Parts& p) { p.serial = H("0289000000000000000001 01"); },
       Want::kSki},
      {"length of nine significant bytes", [](Parts& p) { p.serial = H("0289010000000000000001 01"); },
       Want::kMalformed},
      {"length past the long's range", [](Parts& p) { p.serial = H("02888000000000000000 01"); }, Want::kMalformed},
      {"long-form zero length at the end of its parent", [](Parts& p) { p.algorithm = Param(H("058100")); },
       Want::kMalformed},
      {"short zero length at the end of its parent", [](Parts& p) { p.algorithm = Param(H("0500")); }, Want::kSki},
      {"primitive with the indefinite mark", [](Parts& p) { p.serial = H("0280010000"); }, Want::kMalformed},
      // algorithm and its parameters
      {"algorithm without its identifier", [](Parts& p) { p.algorithm = Seq(); }, Want::kMalformed},
      {"parameters: two elements", [](Parts& p) { p.algorithm = Param(H("0500 0500")); }, Want::kMalformed},
      {"parameters: end-of-contents mark", [](Parts& p) { p.algorithm = Param(H("0000")); }, Want::kMalformed},
      {"parameters: universal tag 0 with content", [](Parts& p) { p.algorithm = Param(H("000141")); }, Want::kSki},
      {"parameters: NULL with content", [](Parts& p) { p.algorithm = Param(H("050101")); }, Want::kMalformed},
      {"parameters: BOOLEAN of two bytes", [](Parts& p) { p.algorithm = Param(H("01020101")); }, Want::kMalformed},
      {"parameters: INTEGER padded", [](Parts& p) { p.algorithm = Param(H("02020001")); }, Want::kMalformed},
      {"parameters: ENUMERATED empty", [](Parts& p) { p.algorithm = Param(H("0a00")); }, Want::kMalformed},
      {"parameters: OID cut", [](Parts& p) { p.algorithm = Param(H("060181")); }, Want::kMalformed},
      {"parameters: BIT STRING empty", [](Parts& p) { p.algorithm = Param(H("0300")); }, Want::kMalformed},
      {"parameters: BMPString of odd length", [](Parts& p) { p.algorithm = Param(H("1e0100")); }, Want::kMalformed},
      {"parameters: UniversalString of 3 bytes", [](Parts& p) { p.algorithm = Param(H("1c03000000")); },
       Want::kMalformed},
      {"parameters: bad UTF-8 (not checked here)", [](Parts& p) { p.algorithm = Param(H("0c01ff")); }, Want::kSki},
      {"parameters: SEQUENCE primitive", [](Parts& p) { p.algorithm = Param(H("1000")); }, Want::kMalformed},
      {"parameters: SEQUENCE of anything", [](Parts& p) { p.algorithm = Param(H("3003ffffff")); }, Want::kSki},
      {"parameters: context-specific", [](Parts& p) { p.algorithm = Param(H("8002ffff")); }, Want::kSki},
      {"parameters: INTEGER constructed", [](Parts& p) { p.algorithm = Param(H("2203020101")); }, Want::kMalformed},
      {"parameters: UTF8String in pieces", [](Parts& p) { p.algorithm = Param(H("2c03040141")); }, Want::kNotDer},
      {"parameters: SEQUENCE indefinite", [](Parts& p) { p.algorithm = Param(H("30800000")); }, Want::kNotDer},
      {"parameters: high universal tag", [](Parts& p) { p.algorithm = Param(H("1f810000")); }, Want::kSki},
      {"parameters: UTCTime of one byte", [](Parts& p) { p.algorithm = Param(H("170178")); }, Want::kSki},
      {"algorithm OID with 0x80 inside", [](Parts& p) { p.algorithm = Seq(H("06032a8001")); }, Want::kMalformed},
      // names
      {"UTF-8 surrogate", [](Parts& p) { p.subject = NameOf(Tlv(0x0c, H("eda080"))); }, Want::kMalformed},
      {"UTF-8 past U+10FFFF", [](Parts& p) { p.subject = NameOf(Tlv(0x0c, H("f4908080"))); }, Want::kMalformed},
      {"UTF-8 overlong", [](Parts& p) { p.subject = NameOf(Tlv(0x0c, H("c080"))); }, Want::kMalformed},
      {"UTF-8 of five bytes", [](Parts& p) { p.subject = NameOf(Tlv(0x0c, H("f888808080"))); }, Want::kMalformed},
      {"UTF-8 cut", [](Parts& p) { p.subject = NameOf(Tlv(0x0c, H("61e282"))); }, Want::kMalformed},
      {"UTF-8 of four bytes", [](Parts& p) { p.issuer = NameOf(Tlv(0x0c, H("f09f9880"))); }, Want::kSki},
      {"BMPString surrogate", [](Parts& p) { p.issuer = NameOf(Tlv(0x1e, H("d800"))); }, Want::kMalformed},
      {"BMPString of odd length", [](Parts& p) { p.issuer = NameOf(Tlv(0x1e, H("006100"))); }, Want::kMalformed},
      {"BMPString", [](Parts& p) { p.issuer = NameOf(Tlv(0x1e, H("0061"))); }, Want::kSki},
      {"UniversalString past U+10FFFF", [](Parts& p) { p.subject = NameOf(Tlv(0x1c, H("00110000"))); },
       Want::kMalformed},
      {"UniversalString surrogate", [](Parts& p) { p.subject = NameOf(Tlv(0x1c, H("0000dc00"))); }, Want::kMalformed},
      {"UniversalString of 3 bytes", [](Parts& p) { p.subject = NameOf(Tlv(0x1c, H("000000"))); }, Want::kMalformed},
      {"UniversalString", [](Parts& p) { p.subject = NameOf(Tlv(0x1c, H("00000061"))); }, Want::kSki},
      {"VisibleString value", [](Parts& p) { p.subject = NameOf(Tlv(0x1a, T("abc"))); }, Want::kMalformed},
      {"VideotexString value", [](Parts& p) { p.subject = NameOf(Tlv(0x15, T("abc"))); }, Want::kMalformed},
      {"OCTET STRING value", [](Parts& p) { p.subject = NameOf(Tlv(0x04, T("abc"))); }, Want::kMalformed},
      {"SET value", [](Parts& p) { p.subject = NameOf(H("3100")); }, Want::kMalformed},
      {"SEQUENCE value", [](Parts& p) { p.subject = NameOf(H("3000")); }, Want::kSki},
      {"SEQUENCE value primitive", [](Parts& p) { p.subject = NameOf(H("1000")); }, Want::kMalformed},
      {"BIT STRING value, 9 unused bits", [](Parts& p) { p.subject = NameOf(H("030109")); }, Want::kMalformed},
      {"BIT STRING value", [](Parts& p) { p.subject = NameOf(H("030200ff")); }, Want::kSki},
      {"unknown universal type 7", [](Parts& p) { p.subject = NameOf(H("07027a7a")); }, Want::kSki},
      {"universal tag 31", [](Parts& p) { p.subject = NameOf(H("1f1f0161")); }, Want::kMalformed},
      {"UTF8String tag in the long form", [](Parts& p) { p.subject = NameOf(H("1f0c0161")); }, Want::kSki},
      {"context-specific value", [](Parts& p) { p.subject = NameOf(H("800161")); }, Want::kMalformed},
      {"PrintableString of any bytes", [](Parts& p) { p.subject = NameOf(H("130300ff2a")); }, Want::kSki},
      {"NumericString of letters", [](Parts& p) { p.subject = NameOf(Tlv(0x12, T("abc"))); }, Want::kSki},
      {"IA5String byte ff", [](Parts& p) { p.subject = NameOf(H("1601ff")); }, Want::kSki},
      {"UTF8String in pieces", [](Parts& p) { p.subject = NameOf(H("2c03040161")); }, Want::kNotDer},
      {"empty names", [](Parts& p) { p.subject = p.issuer = Seq(); }, Want::kSki},
      {"empty relative name", [](Parts& p) { p.subject = Seq(H("3100")); }, Want::kSki},
      {"attribute with two values", [](Parts& p) { p.subject = Seq(Tlv(0x31, Seq(kCommonName, H("0c0161 0c0162")))); },
       Want::kMalformed},
      {"attribute without value", [](Parts& p) { p.subject = Seq(Tlv(0x31, Seq(kCommonName))); }, Want::kMalformed},
      {"relative name as SEQUENCE", [](Parts& p) { p.subject = Seq(Seq(Seq(kCommonName, H("0c0161")))); },
       Want::kMalformed},
      {"name as SET", [](Parts& p) { p.subject = Tlv(0x31, Tlv(0x31, Seq(kCommonName, H("0c0161")))); },
       Want::kMalformed},
      {"name primitive", [](Parts& p) { p.subject = Tlv(0x10, Tlv(0x31, Seq(kCommonName, H("0c0161")))); }, Want::kSki},
      {"relative name primitive", [](Parts& p) { p.subject = Seq(Tlv(0x11, Seq(kCommonName, H("0c0161")))); }, Want::kSki},
      {"attribute primitive", [](Parts& p) { p.subject = Seq(Tlv(0x31, Tlv(0x10, Cat(kCommonName, H("0c0161"))))); },
       Want::kMalformed},
      {"relative name indefinite", [](Parts& p) { p.subject = Seq(Cat(H("3180"), Seq(kCommonName, H("0c0161")), H("0000"))); },
       Want::kNotDer},
      {"attribute type 0x80 first", [](Parts& p) { p.subject = Seq(Tlv(0x31, Seq(H("06028001"), H("0c0161")))); },
       Want::kMalformed},
      {"name of more than a megabyte", [](Parts& p) { p.subject = NameOf(Tlv(0x13, Bytes(1024 * 1024, 'a'))); },
       Want::kMalformed},
      // validity
      {"time of any text", [](Parts& p) { p.validity = Seq(Tlv(0x17, T("abc")), Tlv(0x17, T(""))); }, Want::kSki},
      {"GeneralizedTime too short", [](Parts& p) { p.validity = Seq(Tlv(0x18, T("2026")), Tlv(0x17, T("1"))); },
       Want::kSki},
      {"time as IA5String", [](Parts& p) { p.validity = Seq(Tlv(0x16, T("261219152853Z")), Tlv(0x17, T("1"))); },
       Want::kMalformed},
      {"three times", [](Parts& p) { p.validity = Seq(H("170131 170131 170131")); }, Want::kMalformed},
      {"one time", [](Parts& p) { p.validity = Seq(H("170131")); }, Want::kMalformed},
      {"time in pieces", [](Parts& p) { p.validity = Seq(H("3703040131 170131")); }, Want::kNotDer},
      // public key
      {"key without its bits", [](Parts& p) { p.key = Seq(Seq(H("06072a8648ce3d0201"))); }, Want::kMalformed},
      {"key of an unknown algorithm", [](Parts& p) { p.key = Seq(Seq(H("06032a0304")), H("030100")); }, Want::kSki},
      {"key bits that are no key", [](Parts& p) { p.key = Seq(Seq(H("06072a8648ce3d0201 06082a8648ce3d030107")), H("0303000102")); },
       Want::kSki},
      {"key bits, 9 unused", [](Parts& p) { p.key = Seq(Seq(H("06032a0304")), H("030109")); }, Want::kMalformed},
      {"key bits in pieces", [](Parts& p) { p.key = Seq(Seq(H("06032a0304")), H("2303030100")); }, Want::kNotDer},
      // unique identifiers
      {"issuer unique id", [](Parts& p) { p.tail = Cat(H("81020001"), p.tail); }, Want::kSki},
      {"both unique ids", [](Parts& p) { p.tail = Cat(H("81020001 82020001"), p.tail); }, Want::kSki},
      {"unique ids out of order", [](Parts& p) { p.tail = Cat(H("82020001 81020001"), p.tail); }, Want::kMalformed},
      {"unique id, 9 unused bits", [](Parts& p) { p.tail = Cat(H("81020901"), p.tail); }, Want::kMalformed},
      {"unique id in pieces", [](Parts& p) { p.tail = Cat(H("a104 03020001"), p.tail); }, Want::kNotDer},
      // extensions
      {"no extensions", [](Parts& p) { p.tail.clear(); }, Want::kNoSki},
      {"empty extensions", [](Parts& p) { p.tail = Tlv(0xa3, Seq()); }, Want::kNoSki},
      {"list of extensions primitive", [](Parts& p) { p.tail = Tlv(0xa3, Tlv(0x10, SkiExtension(kSki))); }, Want::kSki},
      {"extension primitive", [](Parts& p) { p.tail = Extensions(Tlv(0x10, Cat(kSkiOid, Tlv(0x04, Tlv(0x04, kSki))))); },
       Want::kMalformed},
      {"extensions primitive", [](Parts& p) { p.tail = Tlv(0x83, Seq(SkiExtension(kSki))); }, Want::kMalformed},
      {"two lists of extensions", [](Parts& p) { p.tail = Tlv(0xa3, Cat(Seq(SkiExtension(kSki)), Seq(SkiExtension(kSki)))); },
       Want::kMalformed},
      {"a field after the extensions", [](Parts& p) { p.tail = Cat(p.tail, H("0500")); }, Want::kMalformed},
      {"SKI twice", [](Parts& p) { p.tail = Extensions(SkiExtension(kSki), SkiExtension(Bytes(20, 0xcd))); },
       Want::kNoSki},
      {"other extension twice", [](Parts& p) {
         // A repeated extension matters only for the SKI: two of another type leave the identifier
         // readable, whereas two SKIs count as none.
         p.tail = Extensions(Seq(H("0603551d13"), Tlv(0x04, Seq())), Seq(H("0603551d13"), Tlv(0x04, Seq())), SkiExtension(kSki));
       }, Want::kSki},
      {"critical false written out", [](Parts& p) { p.tail = Extensions(Seq(kSkiOid, H("010100"), Tlv(0x04, Tlv(0x04, kSki)))); },
       Want::kSki},
      {"critical of any byte", [](Parts& p) { p.tail = Extensions(Seq(kSkiOid, H("010107"), Tlv(0x04, Tlv(0x04, kSki)))); },
       Want::kSki},
      {"critical of two bytes", [](Parts& p) { p.tail = Extensions(Seq(kSkiOid, H("010200ff"), Tlv(0x04, Tlv(0x04, kSki)))); },
       Want::kMalformed},
      {"critical as INTEGER", [](Parts& p) { p.tail = Extensions(Seq(kSkiOid, H("020101"), Tlv(0x04, Tlv(0x04, kSki)))); },
       Want::kMalformed},
      {"critical twice", [](Parts& p) { p.tail = Extensions(Seq(kSkiOid, H("0101ff 0101ff"), Tlv(0x04, Tlv(0x04, kSki)))); },
       Want::kMalformed},
      {"extension without value", [](Parts& p) { p.tail = Extensions(Seq(kSkiOid)); }, Want::kMalformed},
      {"extension with a third field", [](Parts& p) { p.tail = Extensions(Seq(kSkiOid, Tlv(0x04, Tlv(0x04, kSki)), H("0500"))); },
       Want::kMalformed},
      {"extension value in pieces", [](Parts& p) { p.tail = Extensions(Seq(kSkiOid, Tlv(0x24, Tlv(0x04, Tlv(0x04, kSki))))); },
       Want::kNotDer},
      {"extension OID empty", [](Parts& p) { p.tail = Extensions(Seq(H("0600"), H("0400")), SkiExtension(kSki)); },
       Want::kMalformed},
      {"extension OID cut", [](Parts& p) { p.tail = Extensions(Seq(H("06022a81"), H("0400")), SkiExtension(kSki)); },
       Want::kMalformed},
      {"SKI OID with a padding sub-identifier", [](Parts& p) { p.tail = Extensions(Seq(H("0604551d800e"), Tlv(0x04, Tlv(0x04, kSki)))); },
       Want::kMalformed},
      {"a malformed basic constraints value", [](Parts& p) { p.tail = Extensions(Seq(H("0603551d13"), H("0402ffff")), SkiExtension(kSki)); },
       Want::kSki},
      // the SKI's value
      {"identifier of 8 bytes", [](Parts& p) { p.tail = Extensions(SkiExtension(Bytes(8, 0xab))); }, Want::kSki,
       Bytes(8, 0xab)},
      {"identifier empty", [](Parts& p) { p.tail = Extensions(SkiExtension({})); }, Want::kSki, Bytes{}},
      {"value empty", [](Parts& p) { p.tail = Extensions(Seq(kSkiOid, H("0400"))); }, Want::kNoSki},
      {"value a SEQUENCE", [](Parts& p) { p.tail = Extensions(Seq(kSkiOid, Tlv(0x04, Seq(Tlv(0x04, kSki))))); },
       Want::kNoSki},
      {"value context-specific", [](Parts& p) { p.tail = Extensions(Seq(kSkiOid, Tlv(0x04, Tlv(0x80, kSki)))); },
       Want::kNoSki},
      {"value cut", [](Parts& p) {
         Bytes inner = Tlv(0x04, kSki);
         // Takes a byte away after the length was written, so the inner string claims 20 bytes and
         // has 19. The lengths around it are computed afterwards and fit, so the certificate is
         // read and just the identifier is lost.
         inner.pop_back();
         p.tail = Extensions(Seq(kSkiOid, Tlv(0x04, inner)));
       }, Want::kNoSki},
      {"value with bytes after the identifier", [](Parts& p) { p.tail = Extensions(Seq(kSkiOid, Tlv(0x04, Cat(Tlv(0x04, kSki), H("ffffff"))))); },
       Want::kSki},
      {"value with a long-form length", [](Parts& p) { p.tail = Extensions(Seq(kSkiOid, Tlv(0x04, Cat(H("048114"), kSki)))); },
       Want::kSki},
      {"value with a long-form zero length at its end", [](Parts& p) { p.tail = Extensions(Seq(kSkiOid, Tlv(0x04, H("048100")))); },
       Want::kNoSki},
      {"value tag in the long form", [](Parts& p) { p.tail = Extensions(Seq(kSkiOid, Tlv(0x04, Tlv(H("1f04"), kSki)))); },
       Want::kSki},
      {"value in pieces", [](Parts& p) { p.tail = Extensions(Seq(kSkiOid, Tlv(0x04, Tlv(0x24, Cat(Tlv(0x04, Bytes(10, 0xab)), Tlv(0x04, Bytes(10, 0xab))))))); },
       Want::kNotDer},
      {"value indefinite", [](Parts& p) { p.tail = Extensions(Seq(kSkiOid, Tlv(0x04, Cat(H("2480"), Tlv(0x04, kSki), H("0000"))))); },
       Want::kNotDer},
      {"value a SEQUENCE of indefinite length", [](Parts& p) { p.tail = Extensions(Seq(kSkiOid, Tlv(0x04, H("30800000")))); },
       Want::kNoSki},
      // the certificate's own fields
      {"signature empty", [](Parts& p) { p.signature = H("0300"); }, Want::kMalformed},
      {"signature, 8 unused bits", [](Parts& p) { p.signature = H("03020800"); }, Want::kMalformed},
      {"signature, 7 unused bits", [](Parts& p) { p.signature = H("030207ff"); }, Want::kSki},
      {"signature of no bits", [](Parts& p) { p.signature = H("030101"); }, Want::kSki},
      {"signature in pieces", [](Parts& p) { p.signature = H("23040302 0001"); }, Want::kNotDer},
      {"a field after the signature", [](Parts& p) { p.signature = Cat(p.signature, H("0500")); }, Want::kMalformed},
      {"bytes after the certificate", [](Parts& p) { p.after = H("010203"); }, Want::kSki},
  };
  return cases;
}

TEST(X509Reader, CraftedFieldsReadAsLibcryptoReadsThem) {
  for (const auto& c : CraftedCases()) {
    SCOPED_TRACE(c.name);
    const Bytes der = Build(c.change);
    const auto read = ReadCertificate(der);
    // Checks the expectation written in the row before libcrypto is asked. The row pins the exact
    // identifier or fault, which the comparison further down cannot do for faults.
    switch (c.want) {
      case Want::kSki:
        // The ASSERT leaves the test at the first row that fails, because the result must not be
        // dereferenced without a certificate in it.
        ASSERT_TRUE(read);
        EXPECT_EQ(Ours(read).ski, c.ski);
        break;
      case Want::kNoSki:
        ASSERT_TRUE(read);
        EXPECT_FALSE(read->subjectKeyId);
        break;
      case Want::kMalformed:
      case Want::kNotDer:
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.want == Want::kMalformed ? Fault::kMalformed : Fault::kNotDer);
        break;
    }
    // A false result means that the comparison was skipped, which is right for kNotDer alone. In
    // all other rows true shows that libcrypto was really asked about the same bytes.
    if (c.want == Want::kNotDer) {
      EXPECT_FALSE(ExpectAsLibcrypto(der, c.name));
    } else {
      EXPECT_TRUE(ExpectAsLibcrypto(der, c.name));
    }
  }
}

}  // namespace
