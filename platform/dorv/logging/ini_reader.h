#pragma once
// Reader of INI files: "[Section]" lines and "Key = Value" lines below them.
// The accepted syntax (comments, blanks, duplicates) is described in README.md.
#include <map>
#include <string>
#include <vector>

namespace dorv_logging {


class IniReader {
 public:
  IniReader() = default;

  // Reads and parses the file.  False when it cannot be read or a line is
  // malformed; getLastError then tells why.  A new parse replaces all content.
  bool parse(const std::string& fileName);
  // 0 after a successful parse, -1 when the file could not be read, else the
  // number (from 1) of the first malformed line.
  int getLastError() const { return lastError_; }

  // Names of the sections in the order of their first header line.
  std::vector<std::string> getSections() const { return sectionOrder_; }
  // Keys of one section in ascending order.
  std::vector<std::string> getKeys(const std::string& section) const;
  bool has(const std::string& section, const std::string& key) const;
  // The value, or the default when the key is absent.
  std::string get(const std::string& section, const std::string& key,
                  const std::string& defaultValue) const;

 private:
  int lastError_ = 0;
  std::vector<std::string> sectionOrder_;
  std::map<std::string, std::map<std::string, std::string>> values_;
};

}  // namespace dorv_logging
