#include "foundation/mqtt/topic.h"

namespace hesk::mqtt {
namespace {

// The level of text that begins at pos (up to the next "/" or the end), and
// pos moved past it and its separator; npos once the last level is taken.
std::string_view NextLevel(std::string_view text, std::size_t& pos) {
  const std::size_t slash = text.find('/', pos);
  std::string_view level = text.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
  pos = slash == std::string_view::npos ? std::string_view::npos : slash + 1;
  return level;
}

}  // namespace

bool ValidFilter(std::string_view filter) {
  if (filter.empty() || filter.find('\0') != std::string_view::npos) return false;
  std::size_t pos = 0;
  while (pos != std::string_view::npos) {
    const std::string_view level = NextLevel(filter, pos);
    if (level.find_first_of("+#") == std::string_view::npos) continue;
    if (level.size() != 1) return false;                            // "a+", "#b"
    if (level == "#" && pos != std::string_view::npos) return false;  // "#" not last
  }
  return true;
}

bool TopicMatches(std::string_view filter, std::string_view topic) {
  if (!ValidFilter(filter) || topic.empty() || topic.find_first_of(std::string_view("+#\0", 3)) != std::string_view::npos)
    return false;
  // The broker's own topics are reached only by a filter that names them.
  if (topic.front() == '$' && (filter.front() == '+' || filter.front() == '#')) return false;
  std::size_t f = 0, t = 0;
  while (f != std::string_view::npos) {
    const std::string_view want = NextLevel(filter, f);
    if (want == "#") return true;  // the parent level and all below it
    if (t == std::string_view::npos) return false;  // the topic is shorter
    const std::string_view have = NextLevel(topic, t);
    if (want != "+" && want != have) return false;
  }
  return t == std::string_view::npos;  // the topic is not longer
}

}  // namespace hesk::mqtt
