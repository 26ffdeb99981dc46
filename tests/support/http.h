#pragma once
// One HTTP request of a test to a REST server on 127.0.0.1: status (0 when
// no answer came), body, content type and how long it took.
#include <chrono>
#include <string>

namespace hesk::testing {

struct HttpReply {
  long status = 0;
  std::string body;
  std::string contentType;
  std::chrono::milliseconds took{0};
};

// token: sent as "Authorization: Bearer <token>" when not empty.
HttpReply HttpCall(int port, const std::string& method, const std::string& path, const std::string& token = "",
                   const std::string& body = "");
// The same to a server listening on a Unix-domain socket.
HttpReply HttpCallUnix(const std::string& socketPath, const std::string& method, const std::string& path,
                       const std::string& token = "", const std::string& body = "");

// A request written on the socket byte for byte, with an Authorization
// header holding exactly the given bytes (a NUL or a line end among them,
// which curl will not send); the answer's status, 0 when none came.
long HttpStatusWithAuthorization(int port, const std::string& method, const std::string& path,
                                 const std::string& authorization);
long HttpStatusWithAuthorizationUnix(const std::string& socketPath, const std::string& method,
                                     const std::string& path, const std::string& authorization);

}  // namespace hesk::testing
