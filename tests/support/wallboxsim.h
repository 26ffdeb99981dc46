#pragma once
// The simulated Walther-Werke wallbox line as a child program, for tests
// across programs: a pseudo-terminal linked as <root>/dev/tty<interface>,
// serving the given slave addresses, logging register writes to a file and
// taking commands (see `wallboxsim --help`) through a FIFO.  Tests that use it
// depend on the `wallboxsim` target.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/process.h"

namespace hesk::testing {

struct WallboxSimOptions {
  std::filesystem::path root;         // the HESK_ROOT of the test
  std::string interfaceName = "APP1"; // line at <root>/dev/tty<interfaceName>
  std::string slaves = "1";           // e.g. "1,2"
};

class WallboxSimProcess {
 public:
  // Starts the program and waits until the line is up; throws
  // std::runtime_error when it does not come up within a few seconds.
  explicit WallboxSimProcess(WallboxSimOptions options);
  ~WallboxSimProcess();

  // One control command, e.g. "state 1 charging", "fault 2 silence 3";
  // returns once the simulator has taken it (false: refused or no answer).
  bool Command(const std::string& line);
  std::filesystem::path LinkPath() const { return link_; }
  std::filesystem::path LogPath() const { return log_; }
  std::string Log() const;  // the write log so far
  Process& process() { return *process_; }

 private:
  std::filesystem::path link_, log_, control_;
  std::unique_ptr<Process> process_;
  long commands_ = 0;
};

}  // namespace hesk::testing
