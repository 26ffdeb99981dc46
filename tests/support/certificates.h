#pragma once
// DER certificates made on the fly for tests: self-signed prime256v1, with a
// chosen subject key identifier (SKI) extension or without one, and the
// private key beside it.
#include <optional>
#include <string>
#include <vector>

namespace hesk::testing {

struct TestCertificate {
  std::vector<unsigned char> certificate;  // DER
  std::vector<unsigned char> privateKey;   // DER (PKCS#8)
};

// With the given SKI bytes as its extension, or without the extension.
TestCertificate MakeTestCertificate(const std::optional<std::vector<unsigned char>>& ski);

// Twenty SKI bytes made from one seed, and their text (40 lower-case digits).
std::vector<unsigned char> SkiBytes(int seed);
std::string SkiText(int seed);

std::string HexText(const std::vector<unsigned char>& bytes);

}  // namespace hesk::testing
