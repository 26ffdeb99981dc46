/*
 * Runs the simulator as a child process and drives it over two channels: commands go in through a
 * FIFO, and numbered replies are looked for in its standard output. The constructor returns only
 * after "ready " has appeared, so Command can rely on a started program.
 */
#include "tests/support/wallboxsim.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hesk::testing {

WallboxSimProcess::WallboxSimProcess(WallboxSimOptions o) {
  link_ = o.root / "dev" / ("tty" + o.interfaceName);
  log_ = o.root / ("wallboxsim-" + o.interfaceName + ".log");
  control_ = o.root / ("wallboxsim-" + o.interfaceName + ".control");
  ProcessOptions p;
  p.argv = {Built("platform/wallboxsim/wallboxsim"),
            "--link", link_.string(), "--slaves", o.slaves, "--log", log_.string(), "--control", control_.string()};
  process_ = std::make_unique<Process>(p);
  if (!process_->WaitForOutput("ready ", std::chrono::seconds(5), false)) {
    throw std::runtime_error("wallboxsim did not come up: " + process_->Stderr());
  }
}

WallboxSimProcess::~WallboxSimProcess() {
  if (process_) process_->Stop(std::chrono::milliseconds(2000));
}

bool WallboxSimProcess::Command(const std::string& line) {
  // The program holds its FIFO open for reading, so this never blocks.
  int fd = ::open(control_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  // With O_NONBLOCK, opening a FIFO for writing fails at once when no process has it open for
  // reading.
  if (fd < 0) return false;
  std::string text = line + "\n";
  bool sent = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!sent) return false;
  // Counted only after a complete write, because replies are matched by this number; the first
  // command waits for "done 1" or "error 1".
  ++commands_;
  // The closing newline keeps "done 1" from matching inside "done 12"; the trailing space below
  // does the same for errors.
  std::string done = "done " + std::to_string(commands_) + "\n";
  std::string refused = "error " + std::to_string(commands_) + " ";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string out = process_->Stdout();
    if (out.find(done) != std::string::npos) return true;
    if (out.find(refused) != std::string::npos) return false;
    ::usleep(2000);
  }
  return false;
}

std::string WallboxSimProcess::Log() const {
  std::ifstream in(log_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace hesk::testing
