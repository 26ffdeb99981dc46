// The remote-device scenario file of an engine run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/dorv/remote/scenario_file.h"

// Writes the input to a file and loads it into a fresh Simulator, since loadScenario takes a path;
// the process id in the name keeps parallel fuzzing processes apart.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/hesk-fuzz-scenario." + std::to_string(getpid());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  {
    dorv::remote_sim::Simulator simulator;
    (void)dorv::remote_sim::loadScenario(path, simulator);
  }
  std::remove(path.c_str());
  return 0;
}
