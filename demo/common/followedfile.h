// Files that another program of the demo appends to (the simulator's write
// log, the set-point messages of the D-Bus monitor), read line by line as
// they grow.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hesk::demo {

class FollowedFile {
 public:
  explicit FollowedFile(std::string path) : path_(std::move(path)) {}

  // Hands every whole line added since the last call to onLine; a line still
  // being written waits for the next call.  Cheap when nothing was added.  A
  // file that became shorter was started again and is read from its start.
  void Lines(const std::function<void(const std::string&)>& onLine);
  // Skips what the file holds now.
  void SkipToEnd();

 private:
  std::string path_;
  std::uint64_t offset_ = 0;
};

// A register write of the simulated wallboxes' log:
// "... slave=<n> write register=<r> value=<v>".
struct RegisterWrite {
  int slave = 0;
  int reg = 0;
  int value = 0;
};
std::optional<RegisterWrite> ParseRegisterWrite(std::string_view line);

}  // namespace hesk::demo
