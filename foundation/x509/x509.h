#pragma once
// The subject key identifier (SKI) of an X.509 certificate, read straight
// from its DER bytes.  Certificates come from remote nodes, so the reader
// trusts nothing in them: every length is checked against the bytes that
// hold it, nothing is read outside the input, and it nests no deeper than the
// certificate's own fixed structure (no recursion).
//
// It accepts what libcrypto's d2i_X509 accepts (the checks of every field,
// names included, are those of that decoder), but for the forms that only
// BER allows: an indefinite length, or a string sent in constructed pieces.
// Those make a certificate unreadable here (Fault::kNotDer).  Its SKI is the
// one X509_get_ext_d2i gives for the subject key identifier: none when the
// extension is missing or present twice, or when its value does not begin
// with an OCTET STRING; bytes after that OCTET STRING are ignored.
//
// Stands alone (no other part of the foundation), so that the engine's
// security store and the SHIP connector's certificates read the same way.
#include <cstddef>
#include <optional>
#include <span>

#include <tl/expected.hpp>

namespace hesk::x509 {

enum class Fault {
  kMalformed,  // no certificate
  kNotDer,     // a certificate in a form that only BER allows
};

struct Certificate {
  // Bytes of the certificate at the front of the input; the bytes after
  // them are not read.
  std::size_t size = 0;
  // The key identifier's bytes, a view into the input.
  std::optional<std::span<const unsigned char>> subjectKeyId;
};

// The certificate at the front of der.
tl::expected<Certificate, Fault> ReadCertificate(std::span<const unsigned char> der);

}  // namespace hesk::x509
