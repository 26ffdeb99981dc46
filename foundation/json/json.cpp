#include "foundation/json/json.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

namespace hesk::jsonreader {

std::optional<std::size_t> TooDeepAt(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    switch (text[i]) {
      case '"': {
        // Skip the string: brackets in it are text.  It ends at the first quote
        // after an even number of backslashes.
        const std::size_t open = i;
        for (;;) {
          const auto* quote = static_cast<const char*>(std::memchr(text.data() + i + 1, '"', n - i - 1));
          if (quote == nullptr) return std::nullopt;  // unterminated: the parser's to refuse
          i = static_cast<std::size_t>(quote - text.data());
          std::size_t backslashes = 0;
          while (i - backslashes - 1 > open && text[i - backslashes - 1] == '\\') ++backslashes;
          if (backslashes % 2 == 0) break;
        }
        break;
      }
      case '[':
      case '{':
        if (++depth > maxDepth) return i;
        break;
      case ']':
      case '}':
        if (depth > 0 && --depth == 0) return std::nullopt;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

nlohmann::json::parse_error TooDeepError(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const auto head = text.substr(0, offset);
  const auto lineStart = head.rfind('\n');
  nlohmann::detail::position_t at;
  at.chars_read_total = offset + 1;
  at.lines_read = static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
  at.chars_read_current_line = lineStart == std::string_view::npos ? offset + 1 : offset - lineStart;
  return nlohmann::json::parse_error::create(
      101, at, "document nested deeper than " + std::to_string(kMaxDepth) + " levels", nullptr);
}

namespace {

using Ordered = nlohmann::ordered_json;
using Members = Ordered::object_t::Container;

// Builds an ordered_json from the parser's events.  An object's members are
// gathered as plain pairs and become its ordered_map once, when it closes:
// the map's elements have a const key and are copied, value and all, each
// time its vector grows, and its own insert searches every key.
class OrderedBuilder {
 public:
  OrderedBuilder(Ordered& root, bool allowExceptions) : root_(root), allowExceptions_(allowExceptions) {}

  bool null() { return Put(Ordered(nullptr)); }
  bool boolean(bool v) { return Put(Ordered(v)); }
  bool number_integer(Ordered::number_integer_t v) { return Put(Ordered(v)); }
  bool number_unsigned(Ordered::number_unsigned_t v) { return Put(Ordered(v)); }
  bool number_float(Ordered::number_float_t v, const Ordered::string_t& /*text*/) { return Put(Ordered(v)); }
  bool string(Ordered::string_t& v) { return Put(Ordered(std::move(v))); }
  bool binary(Ordered::binary_t& v) { return Put(Ordered(std::move(v))); }

  bool start_object(std::size_t /*size*/) {
    open_.emplace_back().object = true;
    return true;
  }
  bool key(Ordered::string_t& k) {
    open_.back().members.emplace_back(std::move(k), nullptr);
    return true;
  }
  bool end_object() {
    Ordered done = Object(std::move(open_.back().members));
    open_.pop_back();
    return Put(std::move(done));
  }
  bool start_array(std::size_t /*size*/) {
    open_.emplace_back().object = false;
    return true;
  }
  bool end_array() {
    Ordered done(std::move(open_.back().items));
    open_.pop_back();
    return Put(std::move(done));
  }

  template <class Exception>
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& e) {
    errored_ = true;
    if (allowExceptions_) throw e;
    return false;
  }

  bool Errored() const { return errored_; }

 private:
  struct Open {
    bool object = false;
    std::vector<std::pair<std::string, Ordered>> members;  // an object's, its last value pending
    Ordered::array_t items;                                // an array's
  };

  bool Put(Ordered&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
    } else if (open_.back().object) {
      open_.back().members.back().second = std::move(v);
    } else {
      open_.back().items.push_back(std::move(v));
    }
    return true;
  }

  // The members in their first places, each with its last value.  A short
  // object is searched as the library searches; in a long one a key's places
  // are found by sorting (a bound of n log n comparisons that no choice of
  // keys can raise, as it could a hash table's).
  static Ordered Object(std::vector<std::pair<std::string, Ordered>>&& read) {
    constexpr std::size_t kSearched = 16;
    const std::size_t n = read.size();
    Ordered j(Ordered::value_t::object);
    Members& out = *j.get_ptr<Ordered::object_t*>();
    if (n <= kSearched) {
      out.reserve(n);
      for (auto& [key, value] : read) {
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& m) { return m.first == key; });
        if (it != out.end()) {
          it->second = std::move(value);
        } else {
          out.emplace_back(std::move(key), std::move(value));
        }
      }
      return j;
    }
    // Each member's value is that of the last member with its key; the later
    // ones are dropped.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const int c = read[a].first.compare(read[b].first);
      return c < 0 || (c == 0 && a < b);
    });
    std::vector<std::size_t> source(n);
    std::iota(source.begin(), source.end(), std::size_t{0});
    std::vector<bool> dropped(n, false);
    std::size_t kept = n;
    for (std::size_t i = 0; i < n;) {
      std::size_t end = i + 1;
      while (end < n && read[order[end]].first == read[order[i]].first) dropped[order[end++]] = true;
      source[order[i]] = order[end - 1];
      kept -= end - i - 1;
      i = end;
    }
    out.reserve(kept);
    for (std::size_t i = 0; i < n; ++i) {
      if (!dropped[i]) out.emplace_back(std::move(read[i].first), std::move(read[source[i]].second));
    }
    return j;
  }

  Ordered& root_;
  const bool allowExceptions_;
  bool errored_ = false;
  std::vector<Open> open_;
};

}  // namespace

Ordered ReadOrdered(std::string_view text, bool allowExceptions, bool wholeText) {
  Ordered root;
  OrderedBuilder builder(root, allowExceptions);
  const bool ok = Ordered::sax_parse(text.data(), text.data() + text.size(), &builder,
                                     nlohmann::json::input_format_t::json, wholeText);
  if (!ok || builder.Errored()) return Ordered(Ordered::value_t::discarded);
  return root;
}

bool Accept(std::string_view text) { return !TooDeepAt(text) && nlohmann::json::accept(text); }

}  // namespace hesk::jsonreader
