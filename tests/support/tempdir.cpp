/*
 * Creates a uniquely named directory under the system temp path, and resolves the relative names
 * given to Write and Read against it.
 */
#include "tests/support/tempdir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hesk::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "hesk-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs tmpl's own writable buffer.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(const std::string& relative, const std::string& content) const {
  auto p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  // The unnamed stream closes at the end of this statement, so the content is flushed before the
  // path is returned.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  return p;
}

std::string TempDir::Read(const std::string& relative) const {
  std::ifstream in(path_ / relative, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace hesk::testing
