#pragma once
// DER certificates made on the fly for the security store's tests, and the
// fixture that every store test shares.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/dorv/logging/logger.h"
#include "tests/support/tempdir.h"

namespace securitystore_test {

// A self-signed prime256v1 certificate; with the given subject key
// identifier bytes as its extension, or without the extension.
std::vector<unsigned char> MakeCertificate(const std::optional<std::vector<unsigned char>>& ski);

// A valid SKI text made from one seed (lower case).
std::string Ski(int seed);

std::string Upper(std::string text);

// Temporary folder, debug logging captured, console quiet.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest();
  ~StoreTest() override;
  std::string Path(const std::string& relative) const { return (dir.path() / relative).string(); }
  std::string Read(const std::string& relative) const { return dir.Read(relative); }
  bool Logged(dorv_logging::Level level, const std::string& text) const { return log.contains(level, text); }
  // File names in the folder (to find stray temporary files).
  std::vector<std::string> Files(const std::string& relative = "") const;

  hesk::testing::TempDir dir;
  dorv_logging::CaptureSink log;
};

}  // namespace securitystore_test
