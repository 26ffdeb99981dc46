#pragma once
// Subject key identifiers (SKI): the key identifier of an X.509 certificate
// as 40 lower-case hexadecimal characters.  Remote nodes may hand them in
// either case; the store compares and stores them normalised.
#include <cstddef>
#include <string>
#include <vector>

namespace dorv_default_file_security_store {

// The SKI of a DER-encoded certificate, or the empty text when it is no
// certificate, has no subject key identifier or one of other than 20 bytes.
std::string getSKIFromX509Structure(const std::vector<unsigned char>& der);
// 40 lower-case hexadecimal characters for exactly 20 bytes, else empty.
std::string skiToString(const unsigned char* bytes, std::size_t length);
// Exactly 40 characters, each 0-9 or a-f.
bool isValidSki(const std::string& ski);
// The text with its letters lowered when that is a valid SKI, else empty.
std::string normalizeSki(const std::string& ski);
// Three-way comparison of the normalised texts (0 when equal).
int compareSki(const std::string& a, const std::string& b);

}  // namespace dorv_default_file_security_store
