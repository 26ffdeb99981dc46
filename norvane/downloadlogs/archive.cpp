/*
 * Writes a ZIP archive as a stream to a sink and fills it with files found by walking directories.
 * Each entry goes out as header, data and a closing descriptor, since checksum and sizes are known
 * only at the end; Close() then writes the directory built from the remembered entries. Nothing
 * already sent is revisited, so a sink failure or a broken entry ends the archive for good. The
 * walk reads below the path root but names entries by the system's own paths, and leaves calling
 * Close() to its caller.
 */
#include "norvane/downloadlogs/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "foundation/log/log.h"
#include "foundation/paths/paths.h"

namespace hesk::norvane::archive {

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kVersion = 20;
// The high byte, 3, marks the entry as made on Unix, which lets readers take the file mode from
// the directory record.
constexpr uint16_t kMadeByUnix = (3 << 8) | kVersion;

void Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& s, uint32_t v) {
  // Lowest byte first whatever the machine's own byte order, as ZIP requires.
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Packs a UTC time into the two 16-bit DOS fields. Seconds are stored halved, so odd ones are
// lost: 12:30:45 becomes (12 << 11) | (30 << 5) | 22 = 25558.
void DosTime(std::time_t t, uint16_t& time, uint16_t& date) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  if (tm.tm_year < 80) {  // before 1980: the earliest DOS date
    time = 0;
    date = (1 << 5) | 1;
    return;
  }
  time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

}  // namespace

// Kept after the entry is finished, because the directory repeats these values. The offset is
// where the entry's header starts in the output.
struct ZipWriter::Entry {
  EntryHeader header;
  uint16_t time = 0, date = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0, size = 0;
  uint64_t offset = 0;
};

// The entry being written. It lives on the heap and is not moved, because zlib's state points back
// to its z_stream. The flag makes sure deflateEnd runs only after a successful start.
struct ZipWriter::Open {
  Entry entry;
  z_stream z{};
  bool deflating = false;
  ~Open() {
    if (deflating) deflateEnd(&z);
  }
};

ZipWriter::ZipWriter(Sink sink) : sink_(std::move(sink)) {}
// Does not finish the archive: without Close() the output has no directory.
ZipWriter::~ZipWriter() = default;

// The only way to the sink. offset_ grows only by accepted bytes, so it is the true position for
// the next header; a refusal sets failed_, which blocks all later entries and Close().
Result<void> ZipWriter::Emit(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (auto r = sink_(bytes); !r) {
    failed_ = true;
    return r;
  }
  offset_ += bytes.size();
  return {};
}

Result<void> ZipWriter::Create(const EntryHeader& header) {
  if (failed_ || closed_) return Fail("zip: archive already ended");
  // Ends the entry before this one, so callers need no Finish() between entries.
  if (auto r = Finish(); !r) return r;
  // The end record counts entries in 16 bits. This refusal and the next come before any output, so
  // the archive can still be closed.
  if (entries_.size() >= 0xffff) return Fail("zip: too many entries");
  if (header.name.size() > 0xffff) return Fail("zip: entry name too long");
  auto open = std::make_unique<Open>();
  open->entry.header = header;
  open->entry.offset = offset_;
  DosTime(header.modified, open->entry.time, open->entry.date);
  if (header.deflate) {
    // Negative window bits give raw deflate data without zlib's own header, which is what ZIP
    // expects.
    if (deflateInit2(&open->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return Fail("zip: cannot start compression");
    }
    open->deflating = true;
  }
  std::string h;
  Put32(h, 0x04034b50);
  Put16(h, kVersion);
  Put16(h, kFlagDescriptor | kFlagUtf8);
  Put16(h, header.deflate ? 8 : 0);
  Put16(h, open->entry.time);
  Put16(h, open->entry.date);
  // Checksum and both sizes are still unknown and stay zero; the descriptor flag above says that
  // they follow the data.
  Put32(h, 0);
  Put32(h, 0);
  Put32(h, 0);
  Put16(h, static_cast<uint16_t>(header.name.size()));
  Put16(h, 0);
  h += header.name;
  open_ = std::move(open);
  return Emit(h);
}

Result<void> ZipWriter::Deflate(std::string_view data, bool end) {
  auto& z = open_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  char out[16384];
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof out;
    int r = deflate(&z, end ? Z_FINISH : Z_NO_FLUSH);
    if (r == Z_STREAM_ERROR) {
      failed_ = true;
      return Fail("zip: compression failed");
    }
    size_t have = sizeof out - z.avail_out;
    open_->entry.compressed += have;
    if (auto e = Emit(std::string_view(out, have)); !e) return e;
    // While data comes in, a full output buffer may mean that more is waiting, so the loop ends
    // only when the input is used up and room is left. At the end only Z_STREAM_END counts, since
    // the last bytes may take several rounds.
    if (end ? r == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return {};
  }
}

Result<void> ZipWriter::Write(std::string_view data) {
  if (failed_ || closed_ || !open_) return Fail("zip: no open entry");
  auto& e = open_->entry;
  // Sizes of this format end at 4 GiB.
  if (e.size + data.size() >= 0xffffffffull) {
    failed_ = true;
    return Fail("zip: entry too large");
  }
  // The checksum covers the data before compression and carries on from the last call, starting at
  // 0.
  e.crc = static_cast<uint32_t>(crc32_z(e.crc, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  e.size += data.size();
  if (open_->deflating) {
    // zlib takes at most 4 GiB per call; chunks keep it simple.
    for (size_t at = 0; at < data.size(); at += 1 << 20) {
      if (auto r = Deflate(data.substr(at, 1 << 20), false); !r) return r;
    }
    return {};
  }
  // Stored data goes out unchanged, so both sizes grow alike.
  e.compressed += data.size();
  return Emit(data);
}

Result<void> ZipWriter::Finish() {
  if (!open_) return {};
  if (open_->deflating) {
    // Pushes out what zlib still holds. It must come before the size check and the descriptor, as
    // it adds to the compressed size.
    if (auto r = Deflate({}, true); !r) return r;
  }
  auto& e = open_->entry;
  if (e.compressed >= 0xffffffffull || offset_ >= 0xffffffffull) {
    failed_ = true;
    return Fail("zip: archive too large");
  }
  std::string d;
  Put32(d, 0x08074b50);
  Put32(d, e.crc);
  Put32(d, static_cast<uint32_t>(e.compressed));
  Put32(d, static_cast<uint32_t>(e.size));
  // Copied before the reset below, which destroys what e refers to.
  entries_.push_back(e);
  open_.reset();
  return Emit(d);
}

Result<void> ZipWriter::Close() {
  if (failed_ || closed_) return Fail("zip: archive already ended");
  if (auto r = Finish(); !r) return r;
  // Taken after Finish(), so it is the position right behind the last entry, where the directory
  // begins.
  uint64_t start = offset_;
  std::string cd;
  for (const auto& e : entries_) {
    Put32(cd, 0x02014b50);
    Put16(cd, kMadeByUnix);
    Put16(cd, kVersion);
    Put16(cd, kFlagDescriptor | kFlagUtf8);
    Put16(cd, e.header.deflate ? 8 : 0);
    Put16(cd, e.time);
    Put16(cd, e.date);
    Put32(cd, e.crc);
    Put32(cd, static_cast<uint32_t>(e.compressed));
    Put32(cd, static_cast<uint32_t>(e.size));
    Put16(cd, static_cast<uint16_t>(e.header.name.size()));
    Put16(cd, 0);
    Put16(cd, 0);
    Put16(cd, 0);
    Put16(cd, 0);
    // The Unix mode sits in the upper 16 bits: a regular file with 0644 is 0x81A4 and gives
    // 0x81A40000.
    Put32(cd, e.header.mode << 16);
    Put32(cd, static_cast<uint32_t>(e.offset));
    cd += e.header.name;
  }
  if (start + cd.size() >= 0xffffffffull) {
    failed_ = true;
    return Fail("zip: archive too large");
  }
  std::string end;
  Put32(end, 0x06054b50);
  Put16(end, 0);
  Put16(end, 0);
  // Written twice: entries on this disk and in total, the same for an archive in one piece.
  Put16(end, static_cast<uint16_t>(entries_.size()));
  Put16(end, static_cast<uint16_t>(entries_.size()));
  Put32(end, static_cast<uint32_t>(cd.size()));
  Put32(end, static_cast<uint32_t>(start));
  Put16(end, 0);
  closed_ = true;
  if (auto r = Emit(cd); !r) return r;
  return Emit(end);
}

// Drops everything up to and including the cut-th slash; a leading slash counts. "/var/log/a.txt"
// with cut 2 gives "log/a.txt", with cut 0 "var/log/a.txt".
std::string EntryName(const std::string& path, int cut) {
  if (cut <= 0) {
    size_t first = path.find_first_not_of('/');
    return first == std::string::npos ? "" : path.substr(first);
  }
  size_t at = 0;
  for (int i = 0; i < cut; ++i) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) return path;  // too few parts: the whole name
    at = slash + 1;
  }
  return path.substr(at);
}

namespace {

struct FdClose {
  int fd;
  ~FdClose() {
    if (fd >= 0) ::close(fd);
  }
};

// A walk's own failure (logged, the next path is taken) or the archive's
// (ends the download).
struct WalkError {
  std::string message;
  bool archiveBroken = false;
};

// Compares whole path parts: "/a/bc" seen from "/a/b" is "../bc" and so outside. It works on the
// text alone, so both paths must already be free of links.
bool Inside(const fs::path& p, const fs::path& root) {
  auto rel = p.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

class Walker {
 public:
  Walker(ZipWriter& zip, int cut, fs::path root) : zip_(zip), cut_(cut), root_(std::move(root)) {}

  // logical: the system's path (for the entry name); physical: where it is read.
  tl::expected<void, WalkError> Visit(const std::string& logical, const fs::path& physical, bool top) {
    struct stat st {};
    if (::lstat(physical.c_str(), &st) != 0) {
      // A requested path that is gone is skipped quietly; an entry that vanishes during the walk
      // is an error.
      if (top && errno == ENOENT) return {};
      return tl::unexpected(WalkError{std::string(std::strerror(errno))});
    }
    fs::path real = physical;
    if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      real = fs::canonical(physical, ec);
      // Dangling links and links that leave the walked tree are not followed.
      if (ec || !(real == root_ || Inside(real, root_))) {
        log::Warningf("not following symbolic link {} out of {}", logical, root_.string());
        return {};
      }
      // From here on st describes the link's target, so the checks below treat it like a plain
      // file or directory.
      if (::stat(real.c_str(), &st) != 0) return tl::unexpected(WalkError{std::string(std::strerror(errno))});
    }
    if (S_ISDIR(st.st_mode)) {
      // Only directories are remembered. One reached by two names is walked under the first; a
      // file reached twice is archived twice.
      if (!visited_.insert({st.st_dev, st.st_ino}).second) return {};  // walked already (a loop)
      std::vector<std::string> names;
      std::error_code ec;
      for (fs::directory_iterator it(real, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
      }
      if (ec) return tl::unexpected(WalkError{ec.message()});
      // Gives a fixed order whatever the file system returns. The names are collected first, so
      // the directory is closed again before going deeper.
      std::sort(names.begin(), names.end());
      for (const auto& n : names) {
        if (auto r = Visit(logical + "/" + n, physical / n, false); !r) return r;
      }
      return {};
    }
    if (!S_ISREG(st.st_mode)) return {};  // devices, sockets, fifos: not archived
    return AddFile(logical, real);
  }

 private:
  tl::expected<void, WalkError> AddFile(const std::string& logical, const fs::path& real) {
    // The path is already resolved, so a link found here has appeared since and is refused.
    // Non-blocking, so that a fifo put in the file's place cannot hang the open; the check on the
    // open file then turns it away.
    int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return tl::unexpected(WalkError{std::string(std::strerror(errno))});
    FdClose guard{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return tl::unexpected(WalkError{"not a regular file"});
    EntryHeader h;
    h.name = EntryName(logical, cut_);
    h.deflate = false;
    h.modified = st.st_mtime;
    h.mode = st.st_mode & (S_IFMT | 07777);
    // Any failure from here on counts as the archive's own and ends the whole run, not just this
    // path.
    if (auto r = zip_.Create(h); !r) return tl::unexpected(WalkError{r.error().message, true});
    char buf[65536];
    for (;;) {
      // Reads to the end instead of to the size seen before, so a log that grows meanwhile is
      // fine: the sizes are counted as the data is written.
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // The entry has begun: a cut-short copy breaks the archive.
      if (n < 0) return tl::unexpected(WalkError{std::string(std::strerror(errno)), true});
      if (n == 0) break;
      if (auto r = zip_.Write(std::string_view(buf, static_cast<size_t>(n))); !r) {
        return tl::unexpected(WalkError{r.error().message, true});
      }
    }
    return {};
  }

  ZipWriter& zip_;
  int cut_;
  fs::path root_;
  std::set<std::pair<dev_t, ino_t>> visited_;
};

}  // namespace

// Adds each path in turn. A path that cannot be read is logged and skipped, a missing one skipped
// silently; an error is returned only when the archive itself is broken.
Result<void> AddEntriesTraversal(const std::vector<std::string>& pathsToAdd, ZipWriter& zip, int cut) {
  for (const auto& logical : pathsToAdd) {
    fs::path physical = paths::Under(logical);
    std::error_code ec;
    auto st = fs::symlink_status(physical, ec);
    if (ec || !fs::exists(st)) {
      if (ec && ec != std::errc::no_such_file_or_directory) log::Errorf("error reading file {}: {}", logical, ec.message());
      continue;
    }
    // The walked tree: the directory itself, or the folder holding a file.
    fs::path base = fs::is_directory(st) ? physical : physical.parent_path();
    // Resolved, because the walk compares resolved link targets with it. The status above does not
    // follow links, so a requested link is judged against the folder that holds it.
    fs::path root = fs::canonical(base, ec);
    if (ec) {
      log::Errorf("error reading file {}: {}", logical, ec.message());
      continue;
    }
    // A new walker for each path, so directories seen under one path are walked again under the
    // next.
    Walker walker(zip, cut, root);
    auto r = walker.Visit(logical, physical, true);
    if (!r) {
      log::Errorf("error adding file {} to zipWriter: {}", logical, r.error().message);
      if (r.error().archiveBroken) return Fail(r.error().message);
    }
  }
  return {};
}

}  // namespace hesk::norvane::archive
