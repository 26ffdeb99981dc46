#pragma once
// Starting outside commands.  Every command is started directly from an
// argument vector (never through a shell), so no argument can change what is
// run.  Two ways: Run waits for the command and collects its output, Start
// only starts it and leaves it to run on its own.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "foundation/error/error.h"

namespace hesk::norvane::util {

struct Output {
  int status = 0;      // exit status; 128 + signal number when killed by a signal
  int signal = 0;      // the signal that killed the command, 0 when it exited
  std::string output;  // standard output (and standard error when merged)
};

// The bound of a command that is not waited for to its end.
inline constexpr std::chrono::seconds kCommandTimeout{60};

struct RunOptions {
  bool mergeStderr = false;  // read standard error together with standard output
  // A command that has not ended by then is killed and the run fails; none:
  // the command is waited for as long as it runs.
  std::optional<std::chrono::milliseconds> timeout = kCommandTimeout;
};

// For commands whose outcome the caller must know: waited for to their end.
inline RunOptions WaitedFor(bool mergeStderr = false) { return RunOptions{mergeStderr, std::nullopt}; }

// Starts path with args (argv[0] is path) and waits for it to end.  Fails when
// the command cannot be started or runs past the time-out; a non-zero exit
// status is not a failure here (callers decide), it is in Output::status.
Result<Output> Run(const std::string& path, const std::vector<std::string>& args,
                   const RunOptions& options = {});

// Like Run, but a non-zero exit status is a failure too ("exit status N"), and
// so is a command killed by a signal ("killed by signal N").
Result<Output> RunChecked(const std::string& path, const std::vector<std::string>& args,
                          const RunOptions& options = {});

// Starts path with args and returns once the program has been executed (or
// failed to be).  The command runs detached from this process: nobody waits
// for it and it leaves no zombie behind.
Result<void> Start(const std::string& path, const std::vector<std::string>& args);

// "path arg1 arg2" for log lines.
std::string Describe(const std::string& path, const std::vector<std::string>& args);

}  // namespace hesk::norvane::util
