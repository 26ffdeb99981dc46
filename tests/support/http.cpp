/*
 * Sends single HTTP requests to a local server over loopback TCP or a Unix socket. Call goes
 * through libcurl and collects status, body, content type and duration. RawStatus writes the
 * request by hand, so the Authorization value goes out exactly as given, and returns only the
 * status. The public functions choose the transport or open the socket, then hand over to one of
 * these two.
 */
#include "tests/support/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <curl/curl.h>

namespace hesk::testing {
namespace {

// libcurl may deliver the body in several pieces without a terminating zero, hence the append with
// an explicit length.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

HttpReply Call(const std::string& unixSocket, int port, const std::string& method, const std::string& path,
               const std::string& token, const std::string& body) {
  HttpReply reply;
  CURL* c = curl_easy_init();
  if (!c) return reply;
  curl_slist* headers = nullptr;
  if (!token.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // With a socket path set, libcurl connects there, and the URL supplies only the request path and
  // the Host header.
  if (!unixSocket.empty()) curl_easy_setopt(c, CURLOPT_UNIX_SOCKET_PATH, unixSocket.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
  // The body fills as data arrives, so a transfer that fails midway can leave part of it in the
  // reply.
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (method != "GET") {
    // libcurl keeps this pointer without copying, so `body` must outlive the transfer. The
    // explicit size lets zero bytes through and sends an empty body as length 0.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(body.size()));
  }
  const auto start = std::chrono::steady_clock::now();
  if (curl_easy_perform(c) == CURLE_OK) {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    // The string belongs to the handle and must be copied before the cleanup; it stays null when
    // the answer has no Content-Type.
    char* type = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);
    if (type) reply.contentType = type;
  }
  reply.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return reply;
}

// Sends the request on a connected socket and reads the answer until the
// server closes (Connection: close) or 30 s pass.
long RawStatus(int fd, const std::string& method, const std::string& path, const std::string& authorization) {
  // Takes over the descriptor and closes it on every path. A negative one stands for a failed
  // connect and gives status 0.
  if (fd < 0) return 0;
  const std::string request = method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nAuthorization: " +
                              authorization + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  size_t sent = 0;
  while (sent < request.size()) {
    // send may accept only part of the request, so the loop continues from there. MSG_NOSIGNAL
    // turns a closed peer into an error instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return 0;
    }
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // poll gets what remains of the 30 seconds, so a server that trickles bytes cannot extend the
    // total.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // "HTTP/1.1 401 Unauthorized"
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  // "HTTP/1.1 " is nine characters long, so the three digits start at index 9; the size check
  // above guarantees they are there.
  return std::strtol(answer.substr(9, 3).c_str(), nullptr, 10);
}

}  // namespace

long HttpStatusWithAuthorization(int port, const std::string& method, const std::string& path,
                                 const std::string& authorization) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    fd = -1;
  }
  return RawStatus(fd, method, path, authorization);
}

long HttpStatusWithAuthorizationUnix(const std::string& socketPath, const std::string& method,
                                     const std::string& path, const std::string& authorization) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The struct starts zeroed and its last byte is never written, so the path stays terminated.
  std::strncpy(sa.sun_path, socketPath.c_str(), sizeof sa.sun_path - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    fd = -1;
  }
  return RawStatus(fd, method, path, authorization);
}

HttpReply HttpCall(int port, const std::string& method, const std::string& path, const std::string& token,
                   const std::string& body) {
  return Call("", port, method, path, token, body);
}

HttpReply HttpCallUnix(const std::string& socketPath, const std::string& method, const std::string& path,
                       const std::string& token, const std::string& body) {
  // Port 80 appears only in the URL; being the HTTP default, it keeps a port out of the Host
  // header.
  return Call(socketPath, 80, method, path, token, body);
}

}  // namespace hesk::testing
