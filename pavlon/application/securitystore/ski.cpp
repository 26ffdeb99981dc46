#include "pavlon/application/securitystore/ski.h"

#include "foundation/x509/x509.h"
#include "pavlon/application/securitystore/byte_buffer.h"
#include "platform/dorv/logging/logger.h"

namespace dorv_default_file_security_store {
namespace {

constexpr const char* kLogger = "dorv_default_file_security_store";
using dorv_logging::Level;
using dorv_logging::log;

}  // namespace

// The bytes are read as libcrypto's d2i_X509 reads them (a certificate at
// their front; bytes after it do not count), without libcrypto: decoding a
// certificate there sets up its whole provider machinery, well over a
// megabyte of code that the engine would keep resident for one identifier.
std::string getSKIFromX509Structure(const std::vector<unsigned char>& der) {
  log(kLogger, Level::Debug,
      "std::string dorv_default_file_security_store::getSKIFromX509Structure(const std::vector<unsigned char>&)");
  const auto certificate = hesk::x509::ReadCertificate(der);
  if (!certificate) {
    log(kLogger, Level::Error, "Certificate is invalid. Cannot extract SKI.");
    return {};
  }
  if (!certificate->subjectKeyId) {
    log(kLogger, Level::Error, "Unable to retrieve SKI from certificate.");
    return {};
  }
  return skiToString(certificate->subjectKeyId->data(), certificate->subjectKeyId->size());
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
