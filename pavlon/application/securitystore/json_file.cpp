#include "pavlon/application/securitystore/json_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include <json/reader.h>
#include <json/writer.h>

#include "platform/dorv/logging/logger.h"

namespace dorv_default_file_security_store {
namespace {

constexpr const char* kLogger = "dorv_default_file_security_store";
using dorv_logging::Level;
using dorv_logging::log;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether closing worked.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool writeAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, std::string& text) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// The file that a write replaces: the target of a symbolic link, so that the
// link itself stays in place.
std::string writeTarget(const std::string& path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      std::string target = real;
      std::free(real);
      return target;
    }
  }
  return path;
}

std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int statFile(const std::string& path, struct stat& status) {
  int result = ::stat(path.c_str(), &status);
  if (result == -1) {
    int error = errno;
    log(kLogger, Level::Debug, "stat failed for '", path, "'.");
    errno = error;
  }
  return result;
}

bool writeJsonFile(const std::string& path, const Json::Value& value) {
  const std::string text = Json::StyledWriter().write(value);
  const std::string target = writeTarget(path);
  struct stat existing {};
  const mode_t mode = ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0600;

  std::string temporary = target + ".XXXXXX";
  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    log(kLogger, Level::Error, "Error opening trust store '", path, "' for writing.");
    return false;
  }
  bool ok = writeAll(fd.get(), text) && ::fchmod(fd.get(), mode) == 0 && ::fsync(fd.get()) == 0;
  ok = fd.close() && ok;
  ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) {
    int error = errno;
    ::unlink(temporary.c_str());
    log(kLogger, Level::Error, "Error writing trust store '", path, "': ", std::strerror(error), ".");
    return false;
  }
  // Make the rename itself durable.
  Fd directory(::open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) ::fsync(directory.get());
  return true;
}

bool readOrCreateJsonFile(const std::string& path, Json::Value& value) {
  log(kLogger, Level::Debug, "Attempting to initialize the trust store using file name '", path, "'.");
  struct stat status {};
  if (statFile(path, status) != 0) {
    int error = errno;
    if (error != ENOENT) {
      // An existing file that cannot be examined must not be replaced.
      log(kLogger, Level::Error, "Cannot examine file '", path, "': ", std::strerror(error), ".");
      return false;
    }
    log(kLogger, Level::Notice, "File '", path, "' does not exist. Attempting to create the file.");
    if (!writeJsonFile(path, Json::Value(Json::objectValue))) {
      log(kLogger, Level::Error, "Failed to create file '", path, "'.");
      return false;
    }
    log(kLogger, Level::Notice, "File '", path, "' created.");
  }
  if (statFile(path, status) != 0 || !S_ISREG(status.st_mode)) {
    log(kLogger, Level::Error, "File '", path, "' is not a regular file. Cannot read the trust store from there.");
    return false;
  }
  std::string text;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 || !readAll(fd.get(), text)) {
    log(kLogger, Level::Error, "Error opening trust store file '", path, "' for reading.");
    return false;
  }
  // The default reader throws past 1000 levels, which would end the engine at
  // every start; deeper than the programs' 256 levels is a parse error here.
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = 257;  // the innermost value counts as a level
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  } catch (const std::exception& e) {
    errors = e.what();
  }
  if (!parsed) {
    log(kLogger, Level::Error, "Error parsing trust store file '", path, "': ", errors);
    return false;
  }
  return true;
}

}  // namespace dorv_default_file_security_store
