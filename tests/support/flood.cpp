/*
 * Puts a server on loopback under many connections at once and measures what that costs it.
 * IdleFlood leaves its requests unfinished and holds the sockets until it is destroyed, while
 * RequestBurst sends whole requests and follows all their sockets from one thread with poll. Both
 * raise the descriptor limit first, since each connection also takes a descriptor in the calling
 * process. The other functions read figures from /proc, build wide JSON or time a single GET, and
 * share no state with the floods.
 */
#include "tests/support/flood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <curl/curl.h>

namespace hesk::testing {

namespace {

// Raises the soft limit only, and no further than the hard one: with 1024 soft, 4096 hard and 5256
// needed, it asks for 4096. A shortfall is not reported here; callers meet it when socket() fails.
void RaiseOpenFileLimit(size_t needed) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= needed) return;
  r.rlim_cur = std::min<rlim_t>(r.rlim_max, needed);
  setrlimit(RLIMIT_NOFILE, &r);
}

// Claiming the full size tells libcurl the data was consumed; a smaller count would abort the
// transfer.
size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

}  // namespace

IdleFlood::IdleFlood(int port, int count, const std::vector<std::string>& from) {
  RaiseOpenFileLimit(static_cast<size_t>(count) + 256);
  // Without the blank line that ends the headers, the server has to keep waiting for the rest.
  const std::string start = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < count; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("IdleFlood: socket failed");
    fds_.push_back(fd);
    // The port stays 0, so the kernel picks one. The address is chosen by i modulo the list's
    // size, so `from` must not be empty; with two addresses, connections 0, 2, 4 use the first.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from[static_cast<size_t>(i) % from.size()].c_str(), &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused or reset connection is what a server at its limit may do.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    }
  }
}

IdleFlood::~IdleFlood() {
  for (int fd : fds_) ::close(fd);
}

int IdleFlood::StillOpen() const {
  int open = 0;
  for (int fd : fds_) {
    // A poll that returns 0 at once means neither data nor a hangup, so the connection stands.
    // Otherwise the peek tells pending data from an end or error, and leaves the byte there for
    // the next call.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) {
      ++open;
      continue;
    }
    char c;
    if (::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0) ++open;  // answered, still open
  }
  return open;
}

BurstReply RequestBurst(int port, const std::string& path, int count, const std::string& token, long status,
                        std::chrono::seconds deadline) {
  RaiseOpenFileLimit(static_cast<size_t>(count) + 256);
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
  request += "\r\n";
  const auto start = std::chrono::steady_clock::now();
  std::vector<pollfd> fds;
  std::vector<std::string> got(static_cast<size_t>(count));
  BurstReply r;
  for (int i = 0; i < count; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("RequestBurst: socket failed");
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      ::close(fd);
      // poll ignores negative descriptors and clears their revents, so the entry can stay and
      // index i keeps matching got[i].
      fd = -1;
      ++r.closed;
    }
    fds.push_back({fd, POLLIN, 0});
  }
  // An answer with another status counts in neither field, nor does a connection still open at the
  // deadline, so answered plus closed can be less than `count`.
  const std::string want = "HTTP/1.1 " + std::to_string(status);
  size_t open = 0;
  for (const auto& p : fds) open += p.fd >= 0 ? 1 : 0;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + deadline -
                                                                            std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Waits at most a second at a time, then the loop checks the deadline again.
    if (::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), 1000))) < 0) break;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      // One read per socket and round; whatever is left makes the next poll return at once.
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        got[i].append(buf, static_cast<size_t>(n));
        continue;
      }
      // Nothing to read after all. Other errors, such as a reset, fall through and count as the
      // end of the connection.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // The server closed (or reset) it: answered or not.
      if (got[i].starts_with(want)) {
        ++r.answered;
      } else if (got[i].empty()) {
        ++r.closed;
      }
      ::close(fds[i].fd);
      fds[i].fd = -1;
      --open;
    }
  }
  for (auto& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return r;
}

size_t ThreadsOf(pid_t pid) {
  size_t n = 0;
  std::error_code ec;
  // Each thread has one entry under task. The error_code forms end the loop instead of throwing
  // when the process is gone.
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  return n;
}

std::chrono::milliseconds ProcessorTime(pid_t pid) {
  // /proc/<pid>/stat: the name in parentheses may hold spaces; utime and
  // stime are the 12th and 13th fields after it.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last parenthesis is sought because the name itself may contain one. No parenthesis, as
  // when the file could not be read, gives zero.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::chrono::milliseconds(0);
  std::istringstream fields(text.substr(close + 1));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;
  unsigned long long user = 0, system = 0;
  fields >> user >> system;
  const long tick = sysconf(_SC_CLK_TCK);
  // Ticks to milliseconds: 150 user and 50 system ticks at 100 per second give 2000 ms.
  return std::chrono::milliseconds((user + system) * 1000 / static_cast<unsigned long long>(tick > 0 ? tick : 100));
}

std::string ManyMembers(size_t n) {
  std::string out;
  // Twelve bytes fit a member with a six-digit index and its comma, such as ,"m299999":0.
  out.reserve(n * 12);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += "\"m" + std::to_string(i) + "\":0";
  }
  return out;
}

TimedReply TimedGet(int port, const std::string& path, const std::string& token) {
  TimedReply r;
  CURL* c = curl_easy_init();
  curl_slist* list = nullptr;
  if (!token.empty()) list = curl_slist_append(list, ("Authorization: Bearer " + token).c_str());
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
  const auto start = std::chrono::steady_clock::now();
  // The status is set only after a complete transfer; the time is taken either way.
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return r;
}

}  // namespace hesk::testing
