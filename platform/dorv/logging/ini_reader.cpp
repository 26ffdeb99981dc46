/*
 * Loads an INI file into a map of sections and answers lookups from it. parse must run first: it
 * drops the earlier content, reads the whole file and goes through it line by line. lastError_ is
 * 0 after success, -1 when the file cannot be read, and otherwise the number of the first bad
 * line, counted from 1. After a failure the reader is empty.
 */
#include "platform/dorv/logging/ini_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <string_view>

namespace dorv_logging {
namespace {

std::string_view trim(std::string_view s) {
  // "\r" is among the blanks because getline splits at "\n" and leaves it on lines that end in CR
  // LF.
  const char* blanks = " \t\r\f\v";
  auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

// Reads a whole file; false when it cannot be opened or read (a folder, say).
bool readFile(const std::string& fileName, std::string& data) {
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  data.clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt the read before any data arrives; that is no error, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

bool IniReader::parse(const std::string& fileName) {
  lastError_ = 0;
  sectionOrder_.clear();
  values_.clear();

  std::string data;
  if (!readFile(fileName, data)) {
    lastError_ = -1;
    return false;
  }
  std::istringstream content(data);

  std::string section;  // keys before the first header: the nameless section
  std::string line;
  int number = 0;
  while (std::getline(content, line)) {
    ++number;
    std::string_view text = line;
    // A UTF-8 byte order mark is not a blank, so trim would leave it in front of the first header
    // or key.
    if (number == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    text = trim(text);
    if (text.empty() || text.front() == ';' || text.front() == '#') continue;
    if (text.front() == '[') {
      // A lone "[" fails here too, so the size is at least 2 when the brackets are taken off.
      if (text.back() != ']') {
        lastError_ = number;
        break;
      }
      section = std::string(trim(text.substr(1, text.size() - 2)));
      if (section.empty()) {
        lastError_ = number;
        break;
      }
      // A repeated header keeps its first place in the order, and its keys join the existing
      // section.
      if (std::find(sectionOrder_.begin(), sectionOrder_.end(), section) == sectionOrder_.end()) {
        sectionOrder_.push_back(section);
      }
      // Creates the section even if no key follows.
      values_[section];
      continue;
    }
    auto eq = text.find('=');
    // A line without "=" gets an empty key and fails like "=x", so eq is a real position further
    // down.
    std::string_view key = eq == std::string_view::npos ? std::string_view{} : trim(text.substr(0, eq));
    if (key.empty()) {
      lastError_ = number;
      break;
    }
    // The first "=" divides, so "a = b = c" gives "a" the value "b = c". A repeated key takes the
    // last value.
    values_[section][std::string(key)] = std::string(trim(text.substr(eq + 1)));
  }
  if (lastError_ != 0) {
    sectionOrder_.clear();
    values_.clear();
    return false;
  }
  return true;
}

std::vector<std::string> IniReader::getKeys(const std::string& section) const {
  std::vector<std::string> keys;
  auto s = values_.find(section);
  if (s != values_.end()) {
    for (const auto& entry : s->second) keys.push_back(entry.first);
  }
  return keys;
}

bool IniReader::has(const std::string& section, const std::string& key) const {
  auto s = values_.find(section);
  return s != values_.end() && s->second.count(key) != 0;
}

// A key present with an empty value returns that empty text; the default is for a missing section
// or key.
std::string IniReader::get(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const {
  auto s = values_.find(section);
  if (s == values_.end()) return defaultValue;
  auto k = s->second.find(key);
  return k == s->second.end() ? defaultValue : k->second;
}

}  // namespace dorv_logging
