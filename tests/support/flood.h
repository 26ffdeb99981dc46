#pragma once
// Hostile clients for tests: a flood of connections that send the start of a
// request and then nothing, as clients that never finish their headers; JSON
// of many members; what a program spends meanwhile.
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

// The processor time (user and system, all threads) a process has used.
std::chrono::milliseconds ProcessorTime(pid_t pid);

// n members "m0":0,"m1":0,... without braces, to be spliced into an object
// of a message or a body (300,000 of them: 3.6 MB).
std::string ManyMembers(size_t n);

// Whether the tests run under the address sanitizer, where the programs need
// several times the processor time they need otherwise.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// The processor time one message of ManyMembers(300'000) may cost a program
// that reads it in linear time (about half a second; read member by member
// into an ordered map, minutes), with room for a slow machine.
inline constexpr std::chrono::seconds kManyMembersCost{kSanitized ? 20 : 2};

// A GET of http://127.0.0.1:port<path>: the status (0 when none came) and
// how long it took.
struct TimedReply {
  long status = 0;
  std::chrono::milliseconds took{0};
};
TimedReply TimedGet(int port, const std::string& path, const std::string& token = "");

}  // namespace hesk::testing
