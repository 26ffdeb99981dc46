#include "pavlon/application/securitystore/tests/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace securitystore_test {

std::vector<unsigned char> MakeCertificate(const std::optional<std::vector<unsigned char>>& ski) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
  if (!key || !x) throw std::runtime_error("openssl");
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
    if (X509_add1_ext_i2d(x.get(), NID_subject_key_identifier, os.get(), 0, X509V3_ADD_DEFAULT) != 1) {
      throw std::runtime_error("ski extension");
    }
  }
  if (X509_sign(x.get(), key.get(), EVP_sha256()) <= 0) throw std::runtime_error("sign");
  int length = i2d_X509(x.get(), nullptr);
  std::vector<unsigned char> der(static_cast<size_t>(length));
  unsigned char* p = der.data();
  i2d_X509(x.get(), &p);
  return der;
}

std::string Ski(int seed) {
  char text[41];
  std::snprintf(text, sizeof text, "%08x%08x%08x%08x%08x", seed, 0xa1b2c3d4u, seed * 7, 0xdeadbeefu, seed + 1);
  return text;
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

StoreTest::StoreTest() {
  auto& consumer = dorv_logging::Logger::getDefaultConsumer();
  consumer.setConsoleEnabled(false);
  consumer.setDefaultLevel(dorv_logging::Level::Debug);
}

StoreTest::~StoreTest() {
  auto& consumer = dorv_logging::Logger::getDefaultConsumer();
  consumer.setConsoleEnabled(true);
  consumer.setDefaultLevel(dorv_logging::Level::Notice);
}

std::vector<std::string> StoreTest::Files(const std::string& relative) const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / relative)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace securitystore_test
