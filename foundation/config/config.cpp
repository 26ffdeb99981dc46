#include "foundation/config/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

namespace hesk::config {
namespace {

// Characters that JSON embedded in HTML must not carry literally.  Outside
// strings they cannot occur in JSON text, so every occurrence is in a string.
std::string EscapeHtml(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

tl::unexpected<Error> SysFail(const std::string& what, const std::filesystem::path& path) {
  int err = errno;
  return Fail(fmt::format("{} {}: {}", what, path.string(), std::strerror(err)), err);
}

// Closes a descriptor on every path out of a scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int Release() { return std::exchange(fd, -1); }
};

}  // namespace

std::string Marshal(const nlohmann::ordered_json& j) {
  return EscapeHtml(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::string Marshal(const nlohmann::json& j) {
  return EscapeHtml(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<std::string> ReadFile(const std::filesystem::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return SysFail("open", path);
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysFail("read", path);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace hesk::config
