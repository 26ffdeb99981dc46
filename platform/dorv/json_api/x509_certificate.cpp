#include "platform/dorv/json_api/x509_certificate.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/dorv/json_api/hex.h"

namespace dorv_json_api::transformers {
namespace {

struct OctetStringFree {
  void operator()(ASN1_OCTET_STRING* s) const { ASN1_OCTET_STRING_free(s); }
};

}  // namespace

void X509Certificate::Free::operator()(x509_st* certificate) const { X509_free(certificate); }

X509Certificate::X509Certificate(const std::vector<unsigned char>& der) {
  if (der.empty()) return;
  const unsigned char* p = der.data();
  certificate_.reset(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // Bytes after the certificate make the whole invalid.
  if (certificate_ && p != der.data() + der.size()) certificate_.reset();
  ERR_clear_error();
}

X509Certificate::~X509Certificate() = default;
X509Certificate::X509Certificate(X509Certificate&&) noexcept = default;
X509Certificate& X509Certificate::operator=(X509Certificate&&) noexcept = default;

bool X509Certificate::isValid() const { return certificate_ != nullptr; }

std::string X509Certificate::getSki() const {
  if (!certificate_) return {};
  std::unique_ptr<ASN1_OCTET_STRING, OctetStringFree> identifier(static_cast<ASN1_OCTET_STRING*>(
      X509_get_ext_d2i(certificate_.get(), NID_subject_key_identifier, nullptr, nullptr)));
  ERR_clear_error();
  if (!identifier || ASN1_STRING_length(identifier.get()) != 20) return {};
  const unsigned char* bytes = ASN1_STRING_get0_data(identifier.get());
  return detail::bytesToHex(std::vector<unsigned char>(bytes, bytes + 20));
}

}  // namespace dorv_json_api::transformers
