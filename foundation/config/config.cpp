#include "foundation/config/config.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "foundation/log/log.h"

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

// "20261219T122240Z": sortable, and free of characters a shell or a file
// manager trips over.
std::string UtcStamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

}  // namespace

std::optional<std::filesystem::path> KeepUnreadable(const std::filesystem::path& requested, const Error& why,
                                                    std::chrono::system_clock::time_point now) {
  if (IsNotFound(why)) return std::nullopt;
  std::error_code ec;
  std::filesystem::path path = requested;
  if (std::filesystem::is_symlink(requested, ec)) {
    auto target = std::filesystem::canonical(requested, ec);
    if (ec) return std::nullopt;
    path = target;
  }
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const std::string base = path.string() + ".unreadable-" + UtcStamp(now);
  std::filesystem::path kept = base;
  for (int n = 2;; ++n) {
    // Never over a file kept before.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) break;
    int err = errno;
    if (err == EINVAL) {
      // A file system without that flag: a second link, then the old name goes.
      if (::link(path.c_str(), kept.c_str()) == 0) {
        ::unlink(path.c_str());
        break;
      }
      err = errno;
    }
    if (err == EEXIST && n < 100) {
      kept = base + "-" + std::to_string(n);
      continue;
    }
    log::Errorf("{} cannot be read ({}) and cannot be kept as {}: {}; it may be overwritten", path.string(),
                why.message, kept.string(), std::strerror(err));
    return std::nullopt;
  }
  log::Errorf("{} cannot be read ({}): kept as {}, starting without it", path.string(), why.message, kept.string());
  return kept;
}

std::string Marshal(const nlohmann::ordered_json& j) {
  return EscapeHtml(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::string Marshal(const nlohmann::json& j) {
  return EscapeHtml(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
}  // namespace hesk::config
