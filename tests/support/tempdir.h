#pragma once
// A temporary folder that lives as long as the object; removed with all it holds.
#include <filesystem>
#include <string>

namespace hesk::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Writes a file below the folder (creating folders on the way); returns its path.
  std::filesystem::path Write(const std::string& relative, const std::string& content) const;
  std::string Read(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

}  // namespace hesk::testing
