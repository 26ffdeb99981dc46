#pragma once
// Hostile REST clients for tests: a flood of connections that send the start
// of a request and then nothing, as clients that never finish their headers.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace hesk::testing {

class IdleFlood {
 public:
  // Opens `count` connections to 127.0.0.1:port, taking the source addresses
  // in turn (any 127.x.y.z works on loopback); raises the test's open-file
  // limit as far as it may.  Throws std::runtime_error when a socket cannot
  // be made.
  IdleFlood(int port, int count, const std::vector<std::string>& from = {"127.0.0.1"});
  ~IdleFlood();
  IdleFlood(const IdleFlood&) = delete;
  IdleFlood& operator=(const IdleFlood&) = delete;

  // How many the server still holds open.
  int StillOpen() const;

 private:
  std::vector<int> fds_;
};

// The number of threads of a process.
size_t ThreadsOf(pid_t pid);

// A GET of http://127.0.0.1:port<path>: the status (0 when none came) and
// how long it took.
struct TimedReply {
  long status = 0;
  std::chrono::milliseconds took{0};
};
TimedReply TimedGet(int port, const std::string& path, const std::string& token = "");

}  // namespace hesk::testing
