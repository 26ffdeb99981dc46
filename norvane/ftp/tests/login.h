#pragma once
// What the export-settings tests read back from a credentials file.
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "foundation/json/nlohmann.h"
#include "norvane/ftp/base64.h"

namespace hesk::norvane::testing {

// User name and password (decoded) of the credentials file's text.
inline std::pair<std::string, std::string> LoginIn(const std::string& credentials) {
  auto j = nlohmann::json::parse(credentials);
  std::string password;
  EXPECT_TRUE(base64::Decode(j["password"].get<std::string>(), password));
  return {j["username"], password};
}

}  // namespace hesk::norvane::testing
