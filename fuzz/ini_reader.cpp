// The engine's INI files (configuration and logger.config) as the reader
// takes them: from a file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/dorv/logging/ini_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/hesk-fuzz-ini." + std::to_string(getpid());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  dorv_logging::IniReader reader;
  if (reader.parse(path)) {
    for (const auto& section : reader.getSections()) {
      for (const auto& key : reader.getKeys(section)) (void)reader.get(section, key, "");
    }
  }
  std::remove(path.c_str());
  return 0;
}
