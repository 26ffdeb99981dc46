#include "tests/support/http.h"

#include <curl/curl.h>

namespace hesk::testing {
namespace {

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
  if (!unixSocket.empty()) curl_easy_setopt(c, CURLOPT_UNIX_SOCKET_PATH, unixSocket.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (method != "GET") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(body.size()));
  }
  const auto start = std::chrono::steady_clock::now();
  if (curl_easy_perform(c) == CURLE_OK) {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    char* type = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);
    if (type) reply.contentType = type;
  }
  reply.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return reply;
}

}  // namespace

HttpReply HttpCall(int port, const std::string& method, const std::string& path, const std::string& token,
                   const std::string& body) {
  return Call("", port, method, path, token, body);
}

HttpReply HttpCallUnix(const std::string& socketPath, const std::string& method, const std::string& path,
                       const std::string& token, const std::string& body) {
  return Call(socketPath, 80, method, path, token, body);
}

}  // namespace hesk::testing
