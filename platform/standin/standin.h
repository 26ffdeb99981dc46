// Command line and stop signals of the stand-in programs under platform/.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "foundation/signals/signals.h"

namespace hesk::platform::standin {

// Walks a program's arguments.  Next() answers --help (usage on stdout, exit
// status 0) and --version (the version line on stdout, exit status 0) itself;
// any other argument is left to the caller, who asks Is() and takes values
// with Value().  Fail() ends the program with the usage on stderr and exit
// status 2, as does Value() when the option is the last argument.
class OptionReader {
 public:
  struct Texts {
    std::string_view usage;
    std::string_view version;  // the whole --version line, e.g. "fennic 1.0.0"
    // When set, errors are explained in a line "<program>: ..." before the usage.
    std::string_view program = {};
  };

  OptionReader(int argc, char** argv, Texts texts);

  // Moves to the next argument; false after the last one.
  bool Next();
  bool Is(std::string_view option) const { return current_ == option; }
  const std::string& Current() const { return current_; }
  // The argument after the current option, which it takes.
  std::string Value();

  [[noreturn]] void Help() const;
  // An unknown option or a value that is not valid.
  [[noreturn]] void Fail() const;

 private:
  int argc_;
  char** argv_;
  int index_ = 0;
  Texts texts_;
  std::string current_;
};

// Stop signals, as in the system's programs.
using signals::BlockStopSignals;
using signals::StopSignalFd;
using signals::WaitForStopSignal;
using signals::WaitForStopSignalFor;

}  // namespace hesk::platform::standin
