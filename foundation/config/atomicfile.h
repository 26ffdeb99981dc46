#pragma once
// Files replaced whole, never torn, and the clean-up of what such a
// replacement leaves when a crash or a kill cuts it off.  Every program that
// writes files this way (the engine too: this part needs no JSON library)
// calls the clean-up at start for the files it owns.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/error/error.h"

namespace hesk::config {

enum class FileMode {
  kShared,          // a new file gets 0666 less the umask; an existing file keeps its mode
  kPrivate,         // credentials: the file is always 0600
  kPrivateWhenNew,  // a new file is 0600; an existing file keeps its mode
};

// Replaces the content of `path`: the content goes to a temporary file in
// the same folder, which is flushed to disk and then renamed over the target
// (and the folder is flushed too), so after a power cut or a kill the file
// holds either the old or the new content.  A symbolic link is written
// through (its target is replaced).  Errors carry errno in Error::code.
Result<> WriteFileAtomic(const std::filesystem::path& path, std::string_view content,
                         FileMode mode = FileMode::kShared);

// What a replacement cut off by a crash or a kill leaves behind: the
// temporary files of WriteFileAtomic ("<name>.tmp.<pid>.<n>.<8 hex digits>")
// in `folder`, those of the file `name` only when name is given.  Removes the
// ones whose writer is gone or is this very process (so a program calls it at
// start, before it writes anything, for the folders and files it owns) and
// returns what it removed.  A writer that still runs keeps its file; a
// missing folder is nothing to do.
std::vector<std::filesystem::path> RemoveStaleTemporaries(const std::filesystem::path& folder,
                                                          std::string_view name = {});
// The same for the one file `path` (a relative path is taken from the working
// directory, a symbolic link where WriteFileAtomic writes: beside its target).
std::vector<std::filesystem::path> RemoveStaleTemporariesOf(const std::filesystem::path& path);

// Reads a whole file.  The open error keeps errno in Error::code (ENOENT for a
// missing file, see IsNotFound) and reads "open <path>: <reason>".
Result<std::string> ReadFile(const std::filesystem::path& path);

}  // namespace hesk::config
