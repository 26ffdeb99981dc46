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

#include "foundation/config/atomicfile.h"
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

 private:
  int fd_;
};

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
  // The shared writer names its temporary file after this process, so that
  // the clean-up at the next start can tell a leftover from a write in flight.
  auto written = hesk::config::WriteFileAtomic(path, text, hesk::config::FileMode::kPrivateWhenNew);
  if (!written) {
    if (written.error().message.starts_with("open "))
      log(kLogger, Level::Error, "Error opening trust store '", path, "' for writing.");
    else
      log(kLogger, Level::Error, "Error writing trust store '", path, "': ", written.error().message, ".");
    return false;
  }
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
