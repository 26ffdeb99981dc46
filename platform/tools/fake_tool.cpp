// Stand-in for the device's outside commands ("heskcfg", "heskpkg",
// "systemctl", the announcement scripts).  Installed under the path root by
// name (a link to this program); it knows which command it plays from the
// name it was started as.  Every call appends its arguments as one JSON array
// line to <dir>/<name>.calls, where <dir> is $HESK_FAKE_TOOLS or
// $HESK_ROOT/fake-tools.  Files in <dir> steer it, the first argument's own
// file before the general one:
//   <name>-<arg1>.stdout / <name>.stdout   printed on standard output
//   <name>-<arg1>.stderr / <name>.stderr   printed on standard error
//   <name>-<arg1>.fail   / <name>.fail     exit with the status written there (1 if none)
//   <name>-<arg1>.delay / <name>.delay     milliseconds to wait before ending
//   <name>.pause                           milliseconds to wait after each line of standard output
//   <name>-<arg1>.signal / <name>.signal   end killed by the signal whose number is written there
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/json/nlohmann.h"

namespace fs = std::filesystem;

namespace {

fs::path Dir() {
  if (const char* d = std::getenv("HESK_FAKE_TOOLS"); d && *d) return d;
  const char* root = std::getenv("HESK_ROOT");
  return fs::path(root && *root ? root : "/") / "fake-tools";
}

bool ReadFile(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// The first-argument file when there is one, else the general one.
bool Lookup(const fs::path& dir, const std::string& name, const std::string& arg1,
            const std::string& suffix, std::string& out) {
  if (!arg1.empty() && ReadFile(dir / (name + "-" + arg1 + suffix), out)) return true;
  return ReadFile(dir / (name + suffix), out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = fs::path(argv[0]).filename().string();
  std::string arg1 = argc > 1 ? argv[1] : "";
  fs::path dir = Dir();
  std::error_code ec;
  fs::create_directories(dir, ec);

  nlohmann::json args = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  std::string line = args.dump() + "\n";
  int fd = ::open((dir / (name + ".calls")).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    // One write per call, so concurrent calls never mix their lines.
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  }

  std::string text;
  std::string pause;
  const bool paced = ReadFile(dir / (name + ".pause"), pause);
  if (Lookup(dir, name, arg1, ".stdout", text)) {
    if (!paced) {
      std::cout << text << std::flush;
    } else {
      // Line by line, with a pause after each, like a tool that works as it writes.
      std::istringstream lines(text);
      for (std::string out; std::getline(lines, out);) {
        std::cout << out << (lines.eof() ? "" : "\n") << std::flush;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(pause.c_str())));
      }
    }
  }
  if (Lookup(dir, name, arg1, ".stderr", text)) std::cerr << text << std::flush;
  if (Lookup(dir, name, arg1, ".delay", text)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(text.c_str())));
  }
  if (Lookup(dir, name, arg1, ".signal", text)) {
    const int sig = std::atoi(text.c_str());
    ::signal(sig, SIG_DFL);
    ::kill(::getpid(), sig);
  }
  if (Lookup(dir, name, arg1, ".fail", text)) {
    int status = std::atoi(text.c_str());
    return status > 0 ? status : 1;
  }
  return 0;
}
