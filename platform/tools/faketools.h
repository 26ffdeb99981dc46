#pragma once
// Test and demo side of the outside-command stand-in (fake_tool.cpp): installs
// it under a root folder by the names the programs start, steers it and reads
// back what it was called with.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hesk::platform {

class FakeTools {
 public:
  // root: the folder that HESK_ROOT names for the programs under test.
  explicit FakeTools(std::filesystem::path root);

  // Puts the stand-in at root + absolute (e.g. "/usr/bin/heskcfg") and returns
  // that path.  The command's name is the last path element.
  std::filesystem::path Install(std::string_view absolute) const;

  // The argument lists of every call of the command so far, oldest first.
  std::vector<std::vector<std::string>> Calls(std::string_view name) const;
  // Waits (bounded) until the command has been called at least n times.
  bool WaitForCalls(std::string_view name, size_t n,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Text the command prints on standard output (for a first argument, or for
  // every call when firstArg is empty).
  void SetOutput(std::string_view name, std::string_view firstArg, std::string_view text) const;
  void SetStderr(std::string_view name, std::string_view firstArg, std::string_view text) const;
  // Makes the command end with the status (0 removes the failure).
  void SetFail(std::string_view name, int status, std::string_view firstArg = {}) const;
  // Makes the command wait this long before it ends (for a first argument, or
  // for every call when firstArg is empty).
  void SetDelay(std::string_view name, std::chrono::milliseconds delay, std::string_view firstArg = {}) const;
  // Makes the command write its standard output line by line with this pause
  // after each line (zero removes it).
  void SetPause(std::string_view name, std::chrono::milliseconds pause) const;
  // Makes the command end killed by the signal (0 removes it).
  void SetSignal(std::string_view name, int signal, std::string_view firstArg = {}) const;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path File(std::string_view name, std::string_view firstArg,
                             std::string_view suffix) const;
  std::filesystem::path root_;
  std::filesystem::path dir_;
};

// Path of the stand-in program itself.
std::filesystem::path FakeToolBinary();

}  // namespace hesk::platform
