#pragma once
// The address of a remote SHIP server as a connection is asked for:
// "wss://<host>[:<port>][<path>]".  The host is a name, an IPv4 address or
// an IPv6 address in brackets; the port 1..65535; the path starts with "/".
// No user part, query or fragment, no white space or control characters.
#include <cstdint>
#include <string>

namespace dorv_json_api::transformers {

class Uri {
 public:
  explicit Uri(const std::string& text);

  bool isValid() const { return valid_; }
  // Parts of a valid URI (empty or 0 otherwise; port 0 when not given).
  const std::string& getHost() const { return host_; }
  std::uint16_t getPort() const { return port_; }
  const std::string& getPath() const { return path_; }

 private:
  bool valid_ = false;
  std::string host_;
  std::uint16_t port_ = 0;
  std::string path_;
};

}  // namespace dorv_json_api::transformers
