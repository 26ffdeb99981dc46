/*
 * Follows a growing text file by remembering the byte offset behind the last whole line handed
 * out, and takes register writes out of single log lines. The two halves share no state: a caller
 * can pass the lines it receives on to the parser.
 */
#include "demo/common/followedfile.h"

#include <sys/stat.h>

#include <charconv>
#include <fstream>

namespace hesk::demo {

void FollowedFile::Lines(const std::function<void(const std::string&)>& onLine) {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == offset_) return;
  if (size < offset_) offset_ = 0;
  std::ifstream in(path_);
  if (!in) return;
  in.seekg(static_cast<std::streamoff>(offset_));
  std::string line;
  while (std::getline(in, line)) {
    // The text ended before a newline came. The offset stays in front of this piece, so the next
    // call reads the line whole.
    if (in.eof()) break;  // no line end yet
    offset_ += line.size() + 1;
    onLine(line);
  }
}

void FollowedFile::SkipToEnd() {
  struct stat st {};
  // A missing file counts as empty, so one created later is read from its start.
  offset_ = ::stat(path_.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

namespace {

// Takes `text` and then a decimal number from the front of rest.
std::optional<int> Take(std::string_view& rest, std::string_view text) {
  if (rest.substr(0, text.size()) != text) return std::nullopt;
  rest.remove_prefix(text.size());
  int value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end == rest.data()) return std::nullopt;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  return value;
}

}  // namespace

std::optional<RegisterWrite> ParseRegisterWrite(std::string_view line) {
  const auto at = line.find("slave=");
  if (at == std::string_view::npos) return std::nullopt;
  // Whatever precedes the slave field is skipped; from here on the fields must follow each other
  // exactly.
  std::string_view rest = line.substr(at);
  const auto slave = Take(rest, "slave=");
  if (!slave) return std::nullopt;
  const auto reg = Take(rest, " write register=");
  if (!reg) return std::nullopt;
  const auto value = Take(rest, " value=");
  if (!value) return std::nullopt;
  return RegisterWrite{*slave, *reg, *value};
}

}  // namespace hesk::demo
