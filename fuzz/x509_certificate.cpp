// The certificate reader against libcrypto's d2i_X509 and X509_get_ext_d2i,
// on any bytes: where libcrypto reads a certificate, the reader reads the
// same bytes and the same subject key identifier (or finds none where
// libcrypto finds none); where libcrypto reads none, neither does the
// reader.  A form only BER allows (Fault::kNotDer), which libcrypto may
// read, is not compared.
//
// Most mutations of a certificate break one of its lengths, and then both
// refuse it at once.  So each input is compared a second time with its
// lengths made right (Repair): the mutated tags, bytes and elements then
// reach the checks of the fields that hold them.
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "foundation/x509/x509.h"

namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct OctetStringFree {
  void operator()(ASN1_OCTET_STRING* s) const { ASN1_OCTET_STRING_free(s); }
};

void Compare(const std::uint8_t* data, std::size_t size) {
  const auto read = hesk::x509::ReadCertificate({data, size});
  const unsigned char* p = data;
  std::unique_ptr<X509, X509Free> x(size == 0 ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(size)));
  std::unique_ptr<ASN1_OCTET_STRING, OctetStringFree> ski;
  if (x) {
    ski.reset(static_cast<ASN1_OCTET_STRING*>(X509_get_ext_d2i(x.get(), NID_subject_key_identifier, nullptr, nullptr)));
  }
  ERR_clear_error();
  if (!read && read.error() == hesk::x509::Fault::kNotDer) return;
  if (!read) {
    if (x) std::abort();
    return;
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
}

void PutLength(std::size_t n, std::vector<std::uint8_t>& out) {
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
    return;
  }
  std::uint8_t bytes[sizeof n];
  std::size_t count = 0;
  for (; n; n >>= 8) bytes[count++] = static_cast<std::uint8_t>(n);
  out.push_back(static_cast<std::uint8_t>(0x80 | count));
  while (count) out.push_back(bytes[--count]);
}

// The elements in [p, end) written again with DER lengths: a length that
// overruns takes what is left, an indefinite one the rest.  The contents of
// structures are repaired in turn, and those of an OCTET STRING that looks
// like an extension's value (a SEQUENCE or an OCTET STRING).
void Repair(const std::uint8_t* p, const std::uint8_t* end, int depth, std::vector<std::uint8_t>& out) {
  while (p < end) {
    const std::uint8_t* tag = p++;
    if ((*tag & 0x1f) == 0x1f) {
      while (p < end && (*p & 0x80) && p - tag < 5) ++p;
      if (p < end) ++p;
    }
    if (p >= end) return;
    const std::uint8_t* tagEnd = p;
    const std::uint8_t first = *p++;
    std::size_t length = first;
    if (first == 0x80) {
      length = static_cast<std::size_t>(end - p);
    } else if (first & 0x80) {
      length = 0;
      for (std::size_t count = first & 0x7f; count > 0 && p < end; --count, ++p) {
        length = length > (SIZE_MAX >> 8) ? SIZE_MAX : (length << 8 | *p);
      }
    }
    length = std::min(length, static_cast<std::size_t>(end - p));
    std::vector<std::uint8_t> content;
    const bool nested = (*tag & 0x20) || (*tag == 0x04 && length > 0 && (*p == 0x30 || *p == 0x04));
    if (depth < 16 && nested) {
      Repair(p, p + length, depth + 1, content);
    } else {
      content.assign(p, p + length);
    }
    p += length;
    out.insert(out.end(), tag, tagEnd);
    PutLength(content.size(), out);
    out.insert(out.end(), content.begin(), content.end());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Compare(data, size);
  std::vector<std::uint8_t> repaired;
  Repair(data, data + size, 0, repaired);
  if (repaired.size() != size || !std::equal(repaired.begin(), repaired.end(), data)) {
    // Its own allocation of exactly its size, for AddressSanitizer.
    const auto copy = std::make_unique<std::uint8_t[]>(repaired.size());
    std::copy(repaired.begin(), repaired.end(), copy.get());
    Compare(copy.get(), repaired.size());
  }
  return 0;
}
