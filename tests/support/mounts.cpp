/*
 * Gives a test a small tmpfs that it can turn read-only or fill up, to provoke real write errors.
 * The constructor makes sure of private mounts before it mounts, and the destructor detaches the
 * file system. WriteFaults offers both failures as pairs of calls on one SmallFileSystem, so a
 * test can loop over them.
 */
#include "tests/support/mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace hesk::testing {
namespace {

const char* kFiller = ".filler";

std::runtime_error SysError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

bool EnterPrivateMounts() {
  static std::once_flag once;
  static bool entered = false;
  std::call_once(once, [] {
    if (::unshare(CLONE_NEWNS) != 0) return;
    // Mounts made from here on must not travel back to the machine's namespace.
    entered = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  });
  return entered;
}

SmallFileSystem::SmallFileSystem(const std::filesystem::path& folder, std::size_t bytes)
    : folder_(folder), bytes_(bytes) {
  if (!EnterPrivateMounts()) throw std::runtime_error("no mount namespace of our own (not root?)");
  std::filesystem::create_directories(folder_);
  const std::string options = "size=" + std::to_string(bytes_) + ",mode=0755";
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    throw SysError("mount tmpfs on " + folder_.string());
}

SmallFileSystem::~SmallFileSystem() { ::umount2(folder_.c_str(), MNT_DETACH); }

void SmallFileSystem::ReadOnly(bool on) {
  const std::string options = "size=" + std::to_string(bytes_) + ",mode=0755";
  // A remount replaces the mount's flags, so nosuid and nodev are given again or they would be
  // lost.
  const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (on ? MS_RDONLY : 0);
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", flags, options.c_str()) != 0)
    throw SysError(std::string("remount ") + (on ? "read-only " : "writable ") + folder_.string());
}

void SmallFileSystem::Fill() {
  const auto filler = folder_ / kFiller;
  // O_APPEND makes a second Fill add to the existing filler instead of overwriting it from the
  // start.
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw SysError("open " + filler.string());
  std::vector<char> block(4096, 'x');
  // Smaller and smaller blocks take the last bytes too.
  for (std::size_t size = block.size(); size > 0; size /= 2) {
    // A short or failed write ends this size and the next is half of it: 4096, 2048 and so on down
    // to 1, then 0 ends the outer loop.
    while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  }
  ::close(fd);
}

void SmallFileSystem::Unfill() { std::filesystem::remove(folder_ / kFiller); }

// The functions hold disk by reference, so the list must not outlive it.
std::vector<WriteFault> WriteFaults(SmallFileSystem& disk) {
  return {
      {"read-only", [&disk] { disk.ReadOnly(true); }, [&disk] { disk.ReadOnly(false); }, "Read-only file system"},
      {"full", [&disk] { disk.Fill(); }, [&disk] { disk.Unfill(); }, "No space left on device"},
  };
}

}  // namespace hesk::testing
