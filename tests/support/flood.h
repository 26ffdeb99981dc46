#pragma once
// Hostile clients for tests: a flood of connections that send the start of a
// request and then nothing, as clients that never finish their headers; JSON
// of many members; what a program spends meanwhile.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/sanitizer.h"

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

// `count` complete requests sent at once, each on a connection of its own
// from 127.0.0.1 ("GET <path>", the token as bearer, "Connection: close"),
// then every answer read until the server closes or the deadline passes.
struct BurstReply {
  int answered = 0;  // connections whose answer began with "HTTP/1.1 <status>"
  int closed = 0;    // connections closed (or reset) without any answer
  std::chrono::milliseconds took{0};
};
BurstReply RequestBurst(int port, const std::string& path, int count, const std::string& token = "",
                        long status = 200, std::chrono::seconds deadline = std::chrono::seconds(120));

// The number of threads of a process.
size_t ThreadsOf(pid_t pid);

// The processor time (user and system, all threads) a process has used.
std::chrono::milliseconds ProcessorTime(pid_t pid);

// n members "m0":0,"m1":0,... without braces, to be spliced into an object
// of a message or a body (300,000 of them: 3.6 MB).
std::string ManyMembers(size_t n);


// The members of the wide messages and bodies of the tests, and the
// processor time one may cost a program that reads it in linear time: 300,000
// members take about half a second (read member by member into an ordered
// map, minutes), with room for a slow machine.  The sanitizer build, where
// they take twenty seconds, sends a tenth.
inline constexpr size_t kManyMembers = kSanitized ? 30'000 : 300'000;
inline constexpr std::chrono::seconds kManyMembersCost{kSanitized ? 10 : 2};

// A GET of http://127.0.0.1:port<path>: the status (0 when none came) and
// how long it took.
struct TimedReply {
  long status = 0;
  std::chrono::milliseconds took{0};
};
TimedReply TimedGet(int port, const std::string& path, const std::string& token = "");

}  // namespace hesk::testing
