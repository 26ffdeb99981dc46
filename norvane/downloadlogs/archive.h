#pragma once
// ZIP archives written front to back into a sink as they are built (local
// headers with data descriptors, then the central directory), and whole file
// trees added to them.
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/error/error.h"

namespace hesk::norvane::archive {

// Takes the archive's bytes in order; an error ends the archive.
using Sink = std::function<Result<void>(std::string_view)>;

struct EntryHeader {
  std::string name;
  bool deflate = false;     // else stored
  std::time_t modified = 0;
  uint32_t mode = 0100644;  // file type and permission bits
};

class ZipWriter {
 public:
  explicit ZipWriter(Sink sink);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Ends the open entry, if any, and starts the next.
  Result<void> Create(const EntryHeader& header);
  Result<void> Write(std::string_view data);
  // Ends the open entry and writes the central directory.  After any error
  // the writer refuses further work.
  Result<void> Close();

 private:
  struct Entry;
  Result<void> Emit(std::string_view bytes);
  Result<void> Finish();
  Result<void> Deflate(std::string_view data, bool end);

  Sink sink_;
  uint64_t offset_ = 0;
  std::vector<Entry> entries_;
  struct Open;
  std::unique_ptr<Open> open_;
  bool failed_ = false;
  bool closed_ = false;
};

// Adds the files below each path (a single file is a tree of one) in order.
// Paths are the system's absolute paths; they are read below the path root.
// Entry names are the paths with their first `cut` parts removed (the empty
// part before the leading "/" counting as the first), or with the leading "/"
// removed when cut <= 0.  Symbolic links are followed only when they stay
// inside the walked tree, and each directory is walked once.  A missing path
// is skipped; one that cannot be read ends that path's walk (logged).  The
// error returned means the archive itself is broken (the sink failed or an
// entry was cut short) and must not be delivered as complete.
Result<void> AddEntriesTraversal(const std::vector<std::string>& paths, ZipWriter& zip, int cut);

// The entry name of a path for a cut count.
std::string EntryName(const std::string& path, int cut);

}  // namespace hesk::norvane::archive
