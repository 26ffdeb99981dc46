/*
 * Sets up libcurl handles and holds a simple command-and-reply talk over a connection that libcurl
 * has opened. Command sends a line and passes on to ReadReply; both try the transfer first and
 * wait on the socket only when libcurl answers CURLE_AGAIN.
 */
#include "norvane/ftp/curlutil.h"

#include <poll.h>

#include <chrono>
#include <mutex>

namespace hesk::norvane::curlutil {

Easy NewEasy() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Easy c(curl_easy_init());
  if (c) curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  return c;
}

std::string ErrorText(CURLcode code, const char* errbuf) {
  if (errbuf && errbuf[0]) return errbuf;
  return curl_easy_strerror(code);
}

std::string UrlHost(const std::string& host) {
  // "::1" becomes "[::1]", while an address already in brackets stays as it is.
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
  return host;
}

namespace {
// Also true when poll reports an error or hang-up on the socket; the caller's next send or receive
// then gives the actual fault.
bool WaitSocket(CURL* c, short events, int timeoutMs) {
  curl_socket_t fd = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD) return false;
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, timeoutMs) > 0;
}
}  // namespace

Result<int> ReadReply(CURL* c, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string buffer;
  for (;;) {
    // A reply ends with a line "ddd text": a code followed by a space.
    size_t start = 0;
    // "211-Features" is passed over because of its hyphen and "211 End" gives 211. An unfinished
    // last line stays in the buffer until more bytes arrive.
    for (size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string_view line(buffer.data() + start, nl - start);
      if (line.size() >= 4 && std::isdigit(uint8_t(line[0])) && std::isdigit(uint8_t(line[1])) &&
          std::isdigit(uint8_t(line[2])) && line[3] == ' ')
        return std::stoi(std::string(line.substr(0, 3)));
    }
    char chunk[1024];
    size_t n = 0;
    CURLcode rc = curl_easy_recv(c, chunk, sizeof chunk, &n);
    if (rc == CURLE_AGAIN) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !WaitSocket(c, POLLIN, int(left.count()))) return Fail("timeout waiting for reply");
      continue;
    }
    if (rc != CURLE_OK) return Fail(curl_easy_strerror(rc));
    if (n == 0) return Fail("connection closed by server");
    buffer.append(chunk, n);
  }
}

Result<int> Command(CURL* c, std::string_view line, int timeoutMs) {
  std::string out(line);
  out += "\r\n";
  size_t sent = 0;
  // libcurl may take only part of the line, so `sent` marks where the next try goes on. The
  // time-out holds for each wait, and ReadReply starts a new one.
  while (sent < out.size()) {
    size_t n = 0;
    CURLcode rc = curl_easy_send(c, out.data() + sent, out.size() - sent, &n);
    if (rc == CURLE_AGAIN) {
      if (!WaitSocket(c, POLLOUT, timeoutMs)) return Fail("timeout sending command");
      continue;
    }
    if (rc != CURLE_OK) return Fail(curl_easy_strerror(rc));
    sent += n;
  }
  return ReadReply(c, timeoutMs);
}

}  // namespace hesk::norvane::curlutil
