/*
 * Runs a real mosquitto broker as a child process for tests and finds the TCP sockets that the
 * test process holds to it. The constructor enters the private network first, then picks a port,
 * writes the configuration and starts the child: a port found free in one namespace says nothing
 * about another. Start polls with real connects until the broker accepts, and Stop keeps the
 * child's stderr in earlierLogs_, so log searches span restarts.
 */
#include "tests/support/mosquitto.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace hesk::testing {
namespace {

bool BringLoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  if (ok && !(ifr.ifr_flags & IFF_UP)) {
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  ::close(fd);
  return ok;
}

bool CanConnect(const std::string& host, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

int CountIn(const std::string& hay, const std::string& needle) {
  int n = 0;
  // Resuming behind the whole match counts occurrences that do not overlap: "aa" in "aaaa" gives
  // 2, not 3.
  for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + needle.size())) ++n;
  return n;
}

}  // namespace

bool EnterPrivateNetwork() {
  static std::once_flag once;
  static bool entered = false;
  // Later calls return the first outcome; a second unshare would put the caller into another empty
  // namespace, cut off from a broker already running.
  std::call_once(once, [] {
    if (::unshare(CLONE_NEWNET) != 0) return;  // not allowed: stay on the host's loopback
    entered = BringLoopbackUp();
  });
  return entered;
}

std::uint16_t FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("FreeLoopbackPort: socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // sin_port is still 0 here, which lets the kernel choose an unused port; getsockname reads the
  // choice back. The socket is closed before returning so that the broker can bind the port
  // itself.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("FreeLoopbackPort: bind failed");
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

// The descriptors still belong to the clients that opened them: callers may inspect them but must
// not close them.
std::vector<int> ConnectionsTo(std::uint16_t port) {
  std::vector<int> fds;
  std::error_code ec;
  // Each entry's name is a descriptor number. Plain files and pipes are listed too, and getsockopt
  // fails on them; if the folder cannot be read, the result is empty.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) continue;
    sockaddr_in peer{};
    len = sizeof peer;
    // A listening socket has no peer, so getpeername fails and it is passed over, as are stream
    // sockets of other families.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
    if (peer.sin_port == htons(port) && peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) fds.push_back(fd);
  }
  return fds;
}

bool NoDelay(int fd) {
  int on = 0;
  socklen_t len = sizeof on;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on != 0;
}

Mosquitto::Mosquitto(MosquittoOptions options) {
  EnterPrivateNetwork();
  port_ = FreeLoopbackPort();
  std::ofstream conf(dir_.path() / "mosquitto.conf");
  conf << "listener " << port_ << " " << host_ << "\n"
       << "allow_anonymous true\n"
       // Nagle's algorithm off on the broker's side too, as on the system's
       // clients: a message leaves at once, not after the peer's delayed
       // acknowledgement of the one before.
       << "set_tcp_nodelay true\n"
       // As root mosquitto would drop to its own user and lose access to the temporary folder.
       << "user root\n"
       << "log_dest stderr\n"
       << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
       << "log_type subscribe\nlog_type unsubscribe\n"
       << "connection_messages true\n"
       << "log_timestamp false\n";
  // With an autosave interval of 0 the broker saves when it exits, so retained messages survive a
  // SIGTERM but not a SIGKILL.
  if (options.persistence) {
    conf << "persistence true\n"
         << "persistence_location " << dir_.path().string() << "/\n"
         << "autosave_interval 0\n";
  } else {
    conf << "persistence false\n";
  }
  conf << options.extraConfig << "\n";
  // Closing flushes the file, which the broker reads as soon as Start launches it.
  conf.close();
  Start();
}

Mosquitto::~Mosquitto() {
  // process_ is declared after dir_ and so destroyed before it: the broker is gone before its
  // folder is.
  if (process_) process_->Stop(std::chrono::milliseconds(3000));
}

bool Mosquitto::Running() const { return process_ && process_->Running(); }

void Mosquitto::Stop() {
  if (!process_) return;
  process_->Stop(std::chrono::milliseconds(5000));
  // Read after the child has ended, so that its last lines are included, and before reset drops
  // the way to them. The next run logs to a new file, so nothing is counted twice.
  earlierLogs_ += process_->Stderr();
  process_.reset();
}

void Mosquitto::Start() {
  // A broker that ended by itself still has its process_, so Start does nothing until Stop has
  // cleared it; Restart does both.
  if (process_) return;
  ProcessOptions o;
  o.argv = {HESK_MOSQUITTO_BINARY, "-c", (dir_.path() / "mosquitto.conf").string()};
  o.outputDir = dir_.path();
  process_ = std::make_unique<Process>(std::move(o));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!CanConnect(host_, port_)) {
    // A broker that exits early, say over a bad line in extraConfig, ends the wait at once rather
    // than after 10 seconds.
    if (!process_->Running() || std::chrono::steady_clock::now() > deadline) {
      std::string log = process_->Stderr();
      process_.reset();
      throw std::runtime_error("mosquitto did not start: " + log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string Mosquitto::Log() const { return earlierLogs_ + (process_ ? process_->Stderr() : std::string()); }

int Mosquitto::Count(const std::string& text) const { return CountIn(Log(), text); }

bool Mosquitto::WaitForLog(const std::string& text, int times, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Earlier runs count too: to catch a line again after a Restart when it was logged once before,
  // pass times = 2.
  while (Count(text) < times) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace hesk::testing
