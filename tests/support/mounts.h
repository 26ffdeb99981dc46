#pragma once
// A folder on a file system of its own that a test can make read-only or
// full while programs keep it open, as a device's flash that is remounted
// read-only or runs out of space: root ignores folder permissions, so only a
// real file system refuses root's writes.
//
// The first such folder moves the calling thread (and the children it
// starts later) into a mount namespace of its own with every mount private,
// so nothing is seen or left behind on the machine's mounts.  Create it on
// the test's main thread, before the children that must see it.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

namespace hesk::testing {

// Best effort: unshare the mount namespace and make every mount private; true
// when the calling thread now has mounts of its own.  Called once per process.
bool EnterPrivateMounts();

class SmallFileSystem {
 public:
  // Mounts a tmpfs of `bytes` at `folder` (created when missing); throws
  // std::runtime_error when that is not possible (not root): skip the test then.
  explicit SmallFileSystem(const std::filesystem::path& folder, std::size_t bytes = 1 << 20);
  ~SmallFileSystem();  // unmounts (lazily: children may still hold it)
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  const std::filesystem::path& path() const { return folder_; }
  // Remounts read-only (writes fail with EROFS) or writable again.
  void ReadOnly(bool on);
  // Fills what is left with one file (writes then fail with ENOSPC); Unfill
  // removes it.
  void Fill();
  void Unfill();

 private:
  std::filesystem::path folder_;
  std::size_t bytes_;
};

// The two ways a device's flash refuses writes, each with how a test puts it
// in and takes it out again, and the text of the error it gives.
struct WriteFault {
  const char* name;
  std::function<void()> refuse, allow;
  const char* error;
};
std::vector<WriteFault> WriteFaults(SmallFileSystem& disk);

}  // namespace hesk::testing
