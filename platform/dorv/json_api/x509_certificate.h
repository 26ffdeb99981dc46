#pragma once
// A certificate parsed from its DER bytes, as far as SHIP needs it: whether
// it parses and its subject key identifier (SKI), in the security store's
// form (40 lower-case hexadecimal digits).
#include <string>
#include <vector>

namespace dorv_json_api::transformers {

class X509Certificate {
 public:
  explicit X509Certificate(const std::vector<unsigned char>& der);
  ~X509Certificate();
  X509Certificate(X509Certificate&&) noexcept;
  X509Certificate& operator=(X509Certificate&&) noexcept;

  // True when the bytes are one whole DER certificate.
  bool isValid() const;
  // The SKI; empty when the certificate is not valid or carries no SKI of
  // 20 bytes.
  std::string getSki() const;

 private:
  bool valid_ = false;
  std::string ski_;
};

}  // namespace dorv_json_api::transformers
