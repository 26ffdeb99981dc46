// The checkout's folders, the only file of the test support that names them:
// its own compile command carries them, every other file's stays the same in
// each checkout of the tree.
#include <string>
#include <string_view>

#include "tests/support/process.h"

namespace hesk::testing {

std::string SourceDir() { return HESK_SOURCE_DIR; }
std::string Built(std::string_view relative) { return HESK_BINARY_DIR "/" + std::string(relative); }

}  // namespace hesk::testing
