/*
 * Builds the certificates, SKI texts and folder listings that the store tests compare against, and
 * turns the process-wide default log consumer to quiet debug logging for the life of a fixture.
 */
#include "pavlon/application/securitystore/tests/test_certificates.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tests/support/certificates.h"

namespace securitystore_test {

std::vector<unsigned char> MakeCertificate(const std::optional<std::vector<unsigned char>>& ski) {
  return hesk::testing::MakeTestCertificate(ski).certificate;
}

std::string Ski(int seed) {
  char text[41];
  // Five groups of eight digits make 40 characters plus the terminator. Seed 1 gives
  // 00000001a1b2c3d400000007deadbeef00000002.
  std::snprintf(text, sizeof text, "%08x%08x%08x%08x%08x", seed, 0xa1b2c3d4u, seed * 7, 0xdeadbeefu, seed + 1);
  return text;
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

StoreTest::StoreTest() {
  auto& consumer = dorv_logging::Logger::getDefaultConsumer();
  consumer.setConsoleEnabled(false);
  consumer.setDefaultLevel(dorv_logging::Level::Debug);
}

// Sets fixed values, not the ones found by the constructor.
StoreTest::~StoreTest() {
  auto& consumer = dorv_logging::Logger::getDefaultConsumer();
  consumer.setConsoleEnabled(true);
  consumer.setDefaultLevel(dorv_logging::Level::Notice);
}

std::vector<std::string> StoreTest::Files(const std::string& relative) const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / relative)) {
    names.push_back(e.path().filename().string());
  }
  // Directory iteration has no defined order, so sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace securitystore_test
