// The certificate reader against libcrypto's d2i_X509 and X509_get_ext_d2i,
// on any bytes: where libcrypto reads a certificate, the reader reads the
// same bytes and the same subject key identifier (or finds none where
// libcrypto finds none); where libcrypto reads none, neither does the
// reader.  A form only BER allows (Fault::kNotDer), which libcrypto may
// read, is not compared.
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "foundation/x509/x509.h"

namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct OctetStringFree {
  void operator()(ASN1_OCTET_STRING* s) const { ASN1_OCTET_STRING_free(s); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto read = hesk::x509::ReadCertificate({data, size});
  const unsigned char* p = data;
  std::unique_ptr<X509, X509Free> x(size == 0 ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(size)));
  std::unique_ptr<ASN1_OCTET_STRING, OctetStringFree> ski;
  if (x) ski.reset(static_cast<ASN1_OCTET_STRING*>(X509_get_ext_d2i(x.get(), NID_subject_key_identifier, nullptr, nullptr)));
  ERR_clear_error();
  if (!read && read.error() == hesk::x509::Fault::kNotDer) return 0;
  if (!read) {
    if (x) std::abort();
    return 0;
  }
  if (!x || read->size != static_cast<std::size_t>(p - data)) std::abort();
  if (!ski != !read->subjectKeyId) std::abort();
  if (ski) {
    const auto& ours = *read->subjectKeyId;
    const unsigned char* theirs = ASN1_STRING_get0_data(ski.get());
    if (ours.size() != static_cast<std::size_t>(ASN1_STRING_length(ski.get())) ||
        !std::equal(ours.begin(), ours.end(), theirs)) {
      std::abort();
    }
  }
  return 0;
}
