// The reader of ordered JSON from outside against the library's own ordered
// parse: the same document (members in the order of the text, a key given
// twice with its last value at the place of the first) or the same error,
// for the whole text and for its first value only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "foundation/json/json.h"

namespace {

using Ordered = nlohmann::ordered_json;

std::string Text(const Ordered& j) { return j.dump(-1, ' ', false, Ordered::error_handler_t::replace); }

std::string Library(std::string_view text, bool wholeText) {
  try {
    if (wholeText) return Text(Ordered::parse(text));
    std::istringstream in{std::string(text)};
    Ordered j;
    in >> j;
    return Text(j);
  } catch (const nlohmann::json::exception& e) {
    return std::string("error: ") + e.what();
  }
}

std::string Reader(std::string_view text, bool wholeText) {
  try {
    return Text(hesk::jsonreader::ReadOrdered(text, true, wholeText));
  } catch (const nlohmann::json::exception& e) {
    return std::string("error: ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The library's parse costs the square of an object's members, and its
  // writer recurses per level.
  if (size > 64 * 1024) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (hesk::jsonreader::TooDeepAt(text)) return 0;
  for (const bool wholeText : {true, false}) {
    if (Reader(text, wholeText) != Library(text, wholeText)) std::abort();
  }
  if (hesk::jsonreader::ParseOrDiscard<Ordered>(text).is_discarded() != !nlohmann::json::accept(text)) std::abort();
  return 0;
}
