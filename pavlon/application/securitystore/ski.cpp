#include "pavlon/application/securitystore/ski.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "pavlon/application/securitystore/byte_buffer.h"
#include "platform/dorv/logging/logger.h"

namespace dorv_default_file_security_store {
namespace {

constexpr const char* kLogger = "dorv_default_file_security_store";
using dorv_logging::Level;
using dorv_logging::log;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct OctetStringFree {
  void operator()(ASN1_OCTET_STRING* s) const { ASN1_OCTET_STRING_free(s); }
};

}  // namespace

std::string getSKIFromX509Structure(const std::vector<unsigned char>& der) {
  log(kLogger, Level::Debug,
      "std::string dorv_default_file_security_store::getSKIFromX509Structure(const std::vector<unsigned char>&)");
  const unsigned char* p = der.data();
  std::unique_ptr<X509, X509Free> certificate(der.empty() ? nullptr
                                                          : d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!certificate) {
    ERR_clear_error();
    log(kLogger, Level::Error, "Certificate is invalid. Cannot extract SKI.");
    return {};
  }
  std::unique_ptr<ASN1_OCTET_STRING, OctetStringFree> identifier(static_cast<ASN1_OCTET_STRING*>(
      X509_get_ext_d2i(certificate.get(), NID_subject_key_identifier, nullptr, nullptr)));
  if (!identifier) {
    ERR_clear_error();
    log(kLogger, Level::Error, "Unable to retrieve SKI from certificate.");
    return {};
  }
  int length = ASN1_STRING_length(identifier.get());
  return skiToString(ASN1_STRING_get0_data(identifier.get()), length < 0 ? 0 : static_cast<std::size_t>(length));
}

std::string skiToString(const unsigned char* bytes, std::size_t length) {
  if (!bytes || length != 20) return {};
  return ByteBuffer(bytes, length).toHexString();
}

bool isValidSki(const std::string& ski) {
  if (ski.size() != 40) return false;
  for (char c : ski) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string normalizeSki(const std::string& ski) {
  std::string lowered = ski;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return isValidSki(lowered) ? lowered : std::string();
}

int compareSki(const std::string& a, const std::string& b) { return normalizeSki(a).compare(normalizeSki(b)); }

}  // namespace dorv_default_file_security_store
