// The MQTT library's socket calls connect(), poll() and usleep(), in its
// archive renamed to these functions (cmake/Dependencies.cmake).
//
// connect: Nagle's algorithm off first.  The library sets no socket options;
// with Nagle on, a small request is held back until the broker's delayed
// acknowledgement of the one before (some 40 ms), on every connection, first
// and after a reconnection.
//
// poll and usleep: the library's receiving thread waits up to a second in
// poll() on the sockets it had when it began, and after a wait that brought
// nothing it naps 100 ms.  A socket that a connection opens meanwhile (a
// second client of the process, a reconnection) would be looked at only after
// that, and a message that arrives during the nap waits for its end (up to
// 100 ms).  So a connection wakes the wait (an eventfd beside the library's
// sockets), the receiving thread's nap is a wait on its sockets and the
// wake-up, which ends as soon as one of them has something, and for a short
// while after a connection both last at most 10 ms, until the library polls
// the new socket too (it enters the socket in its list after the connect).
#include "foundation/mqtt/paho_socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long waits stay short after a connection is opened, and how short.
constexpr std::chrono::milliseconds kQuickWindow{500};
constexpr int kQuickWaitMs = 10;

// Until when (steady clock, in its ticks) the waits are short.
std::atomic<Clock::rep> quickUntil{0};

int Quick(int timeoutMs) {
  if (Clock::now().time_since_epoch().count() >= quickUntil) return timeoutMs;
  return timeoutMs < 0 ? kQuickWaitMs : std::min(timeoutMs, kQuickWaitMs);
}

int WakeFd() {
  static const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

// The receiving thread's last wait: its sockets and, last, the wake-up.
thread_local std::vector<pollfd> lastWait;
thread_local bool receivingThread = false;

// What the callbacks on this thread left for the next wait.
thread_local std::vector<std::function<void()>> deferred;

}  // namespace

namespace hesk::mqtt {

void DeferUntilUnlocked(std::function<void()> work) { deferred.push_back(std::move(work)); }

void RunDeferred() {
  while (!deferred.empty()) {
    auto batch = std::move(deferred);
    deferred.clear();
    for (auto& work : batch) work();
  }
}

}  // namespace hesk::mqtt

extern "C" int hesk_mqtt_tcp_connect(int fd, const sockaddr* address, socklen_t length) {
  if (address && (address->sa_family == AF_INET || address->sa_family == AF_INET6)) {
    const int on = 1;
    // Best effort: a connection with Nagle on still works, only slower.
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  const int rc = ::connect(fd, address, length);
  const int error = errno;
  quickUntil = (Clock::now() + kQuickWindow).time_since_epoch().count();
  if (const int wake = WakeFd(); wake >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }
  errno = error;
  return rc;
}

extern "C" int hesk_mqtt_poll(pollfd* fds, nfds_t count, int timeoutMs) {
  // The library looks whether its sockets can be written to without a wait,
  // holding its socket lock, and waits for them, with a time-out, holding no
  // lock.
  if (timeoutMs != 0) hesk::mqtt::RunDeferred();
  const int wake = WakeFd();
  if (wake < 0) return ::poll(fds, count, timeoutMs);
  // Only the library's receiving thread polls.
  receivingThread = true;
  lastWait.assign(fds, fds + count);
  lastWait.push_back(pollfd{wake, POLLIN, 0});
  int rc = ::poll(lastWait.data(), lastWait.size(), Quick(timeoutMs));
  if (rc <= 0) return rc;
  // A wake-up stays set: the nap that follows this wait ends on it at once.
  if (lastWait.back().revents != 0) --rc;
  for (nfds_t i = 0; i < count; ++i) fds[i].revents = lastWait[i].revents;
  return rc;
}

extern "C" int hesk_mqtt_usleep(useconds_t microseconds) {
  const int wake = WakeFd();
  if (!receivingThread || wake < 0 || lastWait.empty()) return ::usleep(microseconds);
  for (auto& p : lastWait) p.revents = 0;
  const int rc = ::poll(lastWait.data(), lastWait.size(), Quick(static_cast<int>((microseconds + 999) / 1000)));
  if (rc > 0 && lastWait.back().revents != 0) {
    std::uint64_t value = 0;
    (void)!::read(wake, &value, sizeof value);
  }
  return 0;
}
