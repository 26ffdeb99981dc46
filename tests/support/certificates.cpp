/*
 * Makes throwaway X.509 certificates with OpenSSL and repeatable key identifiers to put in them.
 * MakeTestCertificate generates a key pair, signs the certificate with that same key and returns
 * both as DER bytes. SkiBytes derives identifier bytes from a seed and HexText spells bytes as
 * text, so a test can hold one identifier in both forms.
 */
#include "tests/support/certificates.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace hesk::testing {

TestCertificate MakeTestCertificate(const std::optional<std::vector<unsigned char>>& ski) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
  if (!key || !x) throw std::runtime_error("openssl");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
  X509_set_pubkey(x.get(), key.get());
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("hesk test"), -1, -1, 0);
  X509_set_issuer_name(x.get(), name);
  if (ski) {
    std::unique_ptr<ASN1_OCTET_STRING, decltype(&ASN1_OCTET_STRING_free)> os(ASN1_OCTET_STRING_new(),
                                                                              ASN1_OCTET_STRING_free);
    ASN1_OCTET_STRING_set(os.get(), ski->data(), static_cast<int>(ski->size()));
    if (X509_add1_ext_i2d(x.get(), NID_subject_key_identifier, os.get(), 0, X509V3_ADD_DEFAULT) != 1)
      throw std::runtime_error("ski extension");
  }
  // The signature covers the extension too, so signing comes after the last change.
  if (X509_sign(x.get(), key.get(), EVP_sha256()) <= 0) throw std::runtime_error("sign");
  TestCertificate made;
  // With a null output pointer i2d only reports the length. The second call moves its pointer past
  // the data it wrote, hence the copy p.
  int length = i2d_X509(x.get(), nullptr);
  made.certificate.resize(static_cast<size_t>(length));
  unsigned char* p = made.certificate.data();
  i2d_X509(x.get(), &p);
  length = i2d_PrivateKey(key.get(), nullptr);
  made.privateKey.resize(static_cast<size_t>(length));
  p = made.privateKey.data();
  i2d_PrivateKey(key.get(), &p);
  return made;
}

std::vector<unsigned char> SkiBytes(int seed) {
  std::vector<unsigned char> bytes(20);
  // The cast keeps the low eight bits: seed 1 gives 31, 38, 45 and so on, and seed 257 gives the
  // same bytes again.
  for (int i = 0; i < 20; ++i) bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(seed * 31 + i * 7);
  return bytes;
}

std::string HexText(const std::vector<unsigned char>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0f];
  }
  return text;
}

std::string SkiText(int seed) { return HexText(SkiBytes(seed)); }

}  // namespace hesk::testing
