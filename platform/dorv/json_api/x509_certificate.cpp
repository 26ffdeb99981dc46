/*
 * Reads the DER bytes once in the constructor and keeps a validity flag and the SKI text, so the
 * getters need neither the bytes nor the parsed certificate.
 */
#include "platform/dorv/json_api/x509_certificate.h"

#include "foundation/x509/x509.h"
#include "platform/dorv/json_api/hex.h"

namespace dorv_json_api::transformers {

X509Certificate::X509Certificate(const std::vector<unsigned char>& der) {
  const auto certificate = hesk::x509::ReadCertificate(der);
  // Bytes after the certificate make the whole invalid.
  if (!certificate || certificate->size != der.size()) return;
  valid_ = true;
  // Twenty bytes give the 40 digits of the store's form. With another length the certificate stays
  // valid and the SKI stays empty.
  if (certificate->subjectKeyId && certificate->subjectKeyId->size() == 20) {
    ski_ = detail::bytesToHex(std::vector<unsigned char>(certificate->subjectKeyId->begin(),
                                                         certificate->subjectKeyId->end()));
  }
}

X509Certificate::~X509Certificate() = default;
// Declaring the moves removes the implicit copies, so a certificate can be moved but not copied.
X509Certificate::X509Certificate(X509Certificate&&) noexcept = default;
X509Certificate& X509Certificate::operator=(X509Certificate&&) noexcept = default;

bool X509Certificate::isValid() const { return valid_; }

std::string X509Certificate::getSki() const { return ski_; }

}  // namespace dorv_json_api::transformers
