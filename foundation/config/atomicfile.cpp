#include "foundation/config/atomicfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <utility>

#include <fmt/format.h>

namespace hesk::config {
namespace {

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

// A temporary file is named "<target>.tmp.<writer's pid>.<counter>.<random>",
// the random part in kRandomDigits hex digits; TemporaryOf reads the name back.
constexpr std::string_view kTempTag = ".tmp";
constexpr std::size_t kRandomDigits = 8;

std::string TempSuffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 rng{std::random_device{}()};
  return fmt::format("{}.{}.{}.{:0{}x}", kTempTag, ::getpid(), counter.fetch_add(1), rng(), kRandomDigits);
}

bool AllOf(std::string_view s, int (*is)(int)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is(static_cast<unsigned char>(c))) return false;
  return true;
}

struct Temporary {
  std::string target;  // the name of the file it was to replace
  pid_t writer = 0;
};

// The file a write of `requested` replaces: a symbolic link is written
// through, as an in-place write would.
std::filesystem::path WrittenPath(const std::filesystem::path& requested) {
  std::error_code ec;
  if (std::filesystem::is_symlink(requested, ec)) {
    auto target = std::filesystem::canonical(requested, ec);
    if (!ec) return target;
  }
  return requested;
}

// The parts of a temporary file's name that TempSuffix made, if it is one.
std::optional<Temporary> TemporaryOf(std::string_view name) {
  std::string_view parts[3];  // random, counter, pid
  for (auto& part : parts) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    part = name.substr(dot + 1);
    name = name.substr(0, dot);
  }
  if (parts[0].size() != kRandomDigits || !AllOf(parts[0], isxdigit) || !AllOf(parts[1], isdigit) ||
      !AllOf(parts[2], isdigit) || parts[2].size() > 9 || name.size() <= kTempTag.size() || !name.ends_with(kTempTag))
    return std::nullopt;
  long pid = std::stol(std::string(parts[2]));
  if (pid <= 0) return std::nullopt;
  return Temporary{std::string(name.substr(0, name.size() - kTempTag.size())), static_cast<pid_t>(pid)};
}


bool Running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::vector<std::filesystem::path> RemoveStaleTemporaries(const std::filesystem::path& folder,
                                                          std::string_view name) {
  std::vector<std::filesystem::path> removed;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    auto t = TemporaryOf(it->path().filename().string());
    if (!t || (!name.empty() && t->target != name)) continue;
    std::error_code entry;
    if (!it->is_regular_file(entry) || it->is_symlink(entry)) continue;
    if (t->writer != ::getpid() && Running(t->writer)) continue;
    if (std::filesystem::remove(it->path(), entry)) removed.push_back(it->path());
  }
  return removed;
}

std::vector<std::filesystem::path> RemoveStaleTemporariesOf(const std::filesystem::path& requested) {
  const std::filesystem::path path = WrittenPath(requested);
  if (!path.has_filename()) return {};
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  return RemoveStaleTemporaries(dir, path.filename().string());
}

Result<> WriteFileAtomic(const std::filesystem::path& requested, std::string_view content, FileMode mode) {
  const std::filesystem::path path = WrittenPath(requested);
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";

  // Keep an existing file's mode (and owner where we may), so replacing a
  // file does not change who can read it.
  struct stat old {};
  bool existed = ::stat(path.c_str(), &old) == 0;
  mode_t createMode = mode == FileMode::kShared ? 0666 : 0600;

  std::filesystem::path tmp;
  Fd f;
  for (int attempt = 0; attempt < 16 && f.fd < 0; ++attempt) {
    tmp = path;
    tmp += TempSuffix();
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
    if (f.fd < 0 && errno != EEXIST) return SysFail("open", tmp);
  }
  if (f.fd < 0) return SysFail("open", tmp);

  auto failAndRemove = [&](const char* what) {
    auto err = SysFail(what, tmp);
    ::close(f.Release());
    ::unlink(tmp.c_str());
    return err;
  };

  if (mode == FileMode::kPrivate) {
    if (::fchmod(f.fd, 0600) != 0) return failAndRemove("chmod");
  } else if (existed) {
    if (::fchmod(f.fd, old.st_mode & 07777) != 0) return failAndRemove("chmod");
  }
  if (existed && ::geteuid() == 0) {
    // Best effort: only root can hand a file to another owner.
    [[maybe_unused]] int r = ::fchown(f.fd, old.st_uid, old.st_gid);
  }

  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(f.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failAndRemove("write");
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(f.fd) != 0) return failAndRemove("fsync");
  if (::close(f.Release()) != 0) {
    auto err = SysFail("close", tmp);
    ::unlink(tmp.c_str());
    return err;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto err = SysFail("rename", path);
    ::unlink(tmp.c_str());
    return err;
  }
  // The rename itself must reach the disk too.
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) ::fsync(d.fd);
  return {};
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
