#pragma once
// A child program for tests: started with an argument vector (never through a
// shell) and extra environment, its standard output and error captured to
// files, waited for with a time-out, signalled, and killed when the object
// goes (so a failing test never leaves a child behind).  The child also dies
// with the test process (parent-death signal), which matters when ctest kills
// a hung test.  That signal follows the starting *thread*: start children
// from a thread that outlives them (the test's main thread).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hesk::testing {

struct ProcessOptions {
  std::vector<std::string> argv;              // argv[0] is the program (a path, or a name looked up in PATH)
  std::map<std::string, std::string> env;     // added to (or replacing in) the test's own environment
  std::vector<std::string> unsetEnv;          // removed from the environment
  std::optional<std::filesystem::path> cwd;   // working directory of the child
  // Folder for the captured output (stdout.N.log, stderr.N.log); a fresh
  // temporary folder when empty.
  std::filesystem::path outputDir;
};

class Process {
 public:
  // Starts the child; throws std::runtime_error when it cannot be started
  // (a program that is not found exits with status 127).
  explicit Process(ProcessOptions options);
  ~Process();  // SIGKILL and reap if still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool Running();

  // Waits up to `timeout` for the child to end; true when it has ended.
  bool Wait(std::chrono::milliseconds timeout);
  // Sends a signal (no-op once the child has been reaped).
  void Signal(int sig);
  // SIGTERM, then SIGKILL if it has not ended within `grace`; returns true if
  // it ended on the SIGTERM.
  bool Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));

  // Valid once the child has ended.
  bool Exited() const;      // ended by exit()
  int ExitStatus() const;   // its status, or -1
  bool Signaled() const;    // ended by a signal
  int TermSignal() const;   // that signal, or 0

  std::string Stdout() const;
  std::string Stderr() const;
  const std::filesystem::path& StdoutPath() const { return stdoutPath_; }
  const std::filesystem::path& StderrPath() const { return stderrPath_; }
  // Polls the captured output until it contains `text` (stderr or stdout).
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout, bool inStderr = true) const;

 private:
  bool Reap(bool block);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::filesystem::path ownDir_;  // removed with the object when we made it
  std::filesystem::path stdoutPath_, stderrPath_;
};

// A process id that no process has any more (a child that has ended and been
// reaped), for records that name a writer that is gone.
pid_t GonePid();

// The source tree's top, where tests find the files they read, and a file of
// the build tree by its path below its top, where they find the programs they
// start (the form hesk_test_programs in cmake/BuildCost.cmake hands them).
// Functions rather than macros, so that the folders of one checkout stay out
// of every test file's compile command (a compiler cache then serves another
// checkout of the same tree).
std::string SourceDir();
std::string Built(std::string_view relative);

}  // namespace hesk::testing
