// The simulated chip behind the LD_PRELOAD shim: one model per process,
// configured from the script named by HESK_METERCHIP_SCRIPT and re-read
// whenever the file changes, so a demo can change the house's load or switch
// faults on and off while the daemon runs.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/meterchip/model.h"

namespace {

using hesk::meterchip::Config;
using hesk::meterchip::Model;

constexpr auto kRecheck = std::chrono::milliseconds(200);

std::chrono::nanoseconds Steady() {
  return std::chrono::steady_clock::now().time_since_epoch();
}

// A light, steady house load for runs without a script.
Config DefaultConfig() {
  Config config;
  hesk::meterchip::Keyframe point;
  for (auto& phase : point.phase) {
    phase.current_ma = 2000;
    phase.power_factor = 950;
  }
  config.script.push_back(point);
  return config;
}

struct Shim {
  std::mutex mutex;
  std::unique_ptr<Model> model;
  std::string script;
  int64_t mtime_ns = -1;
  std::chrono::nanoseconds checked{0};

  // Re-reads the script when it changed; keeps the last good one on errors.
  void Reload(bool first) {
    if (script.empty()) return;
    struct stat st {};
    if (stat(script.c_str(), &st) != 0) return;
    const int64_t mtime = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    if (!first && mtime == mtime_ns) return;
    mtime_ns = mtime;
    std::ifstream in(script);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    auto config = hesk::meterchip::ParseScript(text.str(), &error);
    if (!config) {
      std::fprintf(stderr, "meterchip: %s: %s\n", script.c_str(), error.c_str());
      return;
    }
    if (first)
      model = std::make_unique<Model>(Steady, *config);
    else
      model->Configure(*config);
  }

  Model& Get() {
    const auto now = Steady();
    if (!model) {
      if (const char* path = std::getenv("HESK_METERCHIP_SCRIPT")) script = path;
      Reload(true);
      if (!model) model = std::make_unique<Model>(Steady, DefaultConfig());
      checked = now;
    } else if (now - checked >= kRecheck) {
      checked = now;
      Reload(false);
    }
    return *model;
  }
};

Shim& Instance() {
  static Shim* shim = new Shim;  // lives as long as the process
  return *shim;
}

// The daemon changes to "/" when it goes into the background: take the
// script's path as it was meant at the start of the process.
__attribute__((constructor)) void AbsoluteScriptPath() {
  const char* path = std::getenv("HESK_METERCHIP_SCRIPT");
  if (!path || !*path || path[0] == '/') return;
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  if (!ec) ::setenv("HESK_METERCHIP_SCRIPT", absolute.c_str(), 1);
}

}  // namespace

extern "C" int hesk_meterchip_serve(unsigned long request, void* arg) {
  Shim& shim = Instance();
  std::lock_guard lock(shim.mutex);
  return shim.Get().Ioctl(request, arg);
}
