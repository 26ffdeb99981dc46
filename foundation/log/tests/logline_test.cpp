/*
 * Checks the escaping of log text and the summarising of repeated records by calling them
 * directly, with no logger and no child process. Escaped feeds one text to EscapeLine. Filtered
 * plays a list of timed events through a RepeatFilter and collects what would be written as
 * strings, so a test compares the whole sequence, including where a summary stands among the
 * records. Time comes from the events and not from a clock, so the one-second window is tested
 * without sleeping.
 */
#include "foundation/log/logline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hesk::log {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

std::string Escaped(std::string_view text, std::size_t max = kMaxLine) {
  std::string out = "> ";  // appended to what is there
  // The bound counts only what this call adds: "abcd" with a bound of 4 passes whole although two
  // bytes are already in out.
  EscapeLine(out, text, max);
  return out.substr(2);
}

TEST(LogLine, EscapesWhatCouldForgeALine) {
  struct Case {
    const char* name;
    std::string text, want;
  };
  // Bytes that do not form valid UTF-8 are escaped one by one, and so are valid characters that
  // act as controls or line breaks, such as U+0085 and U+2028. Literals like "a\xff" "b" are split
  // because a hex escape takes in every hex digit that follows, here the b. The s suffix keeps a
  // NUL inside the string.
  const std::vector<Case> cases = {
      {"plain text as it is", "Adding EEBus EVSE d:wb:[1]", "Adding EEBus EVSE d:wb:[1]"},
      {"empty", "", ""},
      {"backslash kept", R"(a\b "q")", R"(a\b "q")"},
      {"newline", "ev-1\nAdding EEBus EVSE forged", R"(ev-1\nAdding EEBus EVSE forged)"},
      {"CR LF", "a\r\nb", R"(a\r\nb)"},
      {"tab", "a\tb", R"(a\tb)"},
      {"NUL", "a\0b"s, R"(a\x00b)"},
      {"NUL at the end", "a\0"s, R"(a\x00)"},
      {"terminal escape", "\x1b[31mred", R"(\x1B[31mred)"},
      {"other controls", "\x01\x08\x0b\x0c\x1f\x7f", R"(\x01\x08\x0B\x0C\x1F\x7F)"},
      {"two-byte UTF-8 kept", "K\xc3\xb6ln", "K\xc3\xb6ln"},
      {"three-byte UTF-8 kept", "5 \xe2\x82\xac", "5 \xe2\x82\xac"},
      {"four-byte UTF-8 kept", "\xf0\x9f\x94\x8c plug", "\xf0\x9f\x94\x8c plug"},
      {"highest code point kept", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"byte never in UTF-8", "a\xff" "b", R"(a\xFFb)"},
      {"lone continuation byte", "\x80", R"(\x80)"},
      {"two-byte sequence cut at the end", "a\xc3", R"(a\xC3)"},
      {"two-byte sequence cut by ASCII", "\xc3(", R"(\xC3()"},
      {"three-byte sequence cut", "\xe2\x82 x", R"(\xE2\x82 x)"},
      {"four-byte sequence cut at the end", "\xf0\x9f\x94", R"(\xF0\x9F\x94)"},
      {"overlong slash (two bytes)", "\xc0\xaf", R"(\xC0\xAF)"},
      {"overlong slash (three bytes)", "\xe0\x80\xaf", R"(\xE0\x80\xAF)"},
      {"overlong (four bytes)", "\xf0\x80\x80\xaf", R"(\xF0\x80\x80\xAF)"},
      {"overlong NUL", "\xc0\x80", R"(\xC0\x80)"},
      {"surrogate", "\xed\xa0\x80", R"(\xED\xA0\x80)"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"(\xF4\x90\x80\x80)"},
      {"lead byte beyond F4", "\xf5\x80\x80\x80", R"(\xF5\x80\x80\x80)"},
      {"C1 control (next line)", "a\xc2\x85" "b", R"(a\xC2\x85b)"},
      {"line separator", "a\xe2\x80\xa8" "b", R"(a\xE2\x80\xA8b)"},
      {"paragraph separator", "a\xe2\x80\xa9" "b", R"(a\xE2\x80\xA9b)"},
      {"no-break space kept", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Escaped(c.text), c.want) << c.name;
}

TEST(LogLine, CutAtTheBoundWithAMark) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    std::string want;
  };
  // One byte from a tab here: its escape takes two, which would bring the line to 2049 bytes, so
  // the tab is cut whole.
  const std::string a2047(2047, 'a');
  // The bound counts bytes as written, the mark counts input bytes left out, and the mark itself
  // comes on top of the bound. For "ab\ncd" with 4, the escaped newline fills bytes 3 and 4, and
  // "cd" gives "cut 2 bytes". For "a\xff\xff" with 8, the first escape ends at byte 5 and the
  // second would end at 9, so one input byte is cut.
  const std::vector<Case> cases = {
      {"within the bound", "abcd", 4, "abcd"},
      {"one byte beyond", "abcde", 4, "abcd\u2026[cut 1 bytes]"},
      {"escapes count as written", "ab\ncd", 4, "ab\\n\u2026[cut 2 bytes]"},
      {"an escape is not split", "abc\n", 4, "abc\u2026[cut 1 bytes]"},
      {"a character is not split", "abc\xc3\xb6", 4, "abc\u2026[cut 2 bytes]"},
      {"a hex escape is not split", "a\xff\xff", 8, "a\\xFF\u2026[cut 1 bytes]"},
      {"the device's bound", std::string(kMaxLine, 'x'), kMaxLine, std::string(kMaxLine, 'x')},
      {"1 MB", std::string(1 << 20, 'x'), kMaxLine,
       std::string(kMaxLine, 'x') + "\u2026[cut " + std::to_string((1 << 20) - kMaxLine) + " bytes]"},
      {"1 MB of newlines", std::string(1 << 20, '\n'), kMaxLine,
       [] {
         std::string s;
         // Each newline is written as two bytes, so only half as many input bytes fit as with
         // plain text.
         for (std::size_t i = 0; i < kMaxLine / 2; ++i) s += "\\n";
         return s + "\u2026[cut " + std::to_string((1 << 20) - kMaxLine / 2) + " bytes]";
       }()},
      {"an escape at the bound", a2047 + "\t", kMaxLine, a2047 + "\u2026[cut 1 bytes]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Escaped(c.text, c.max), c.want) << c.name;
}

// Records given to a filter, and what is written: "L<level> [tag] text" for
// a record, "L<level> [tag] … repeated N times: text" for a summary.
struct Event {
  int ms;  // since the start
  int level;
  std::string tag, text;
};

// Returns the lines in the order they would be written. With flush false the result shows only
// what Admit let through or summarised by itself, without the counts still pending at the end.
std::vector<std::string> Filtered(const std::vector<Event>& events, bool flush = true) {
  RepeatFilter filter;
  // A fixed point away from the clock's zero, so the first event does not carry the value of a
  // default-made time point.
  const auto start = RepeatFilter::Clock::time_point{} + 1h;
  std::vector<std::string> out;
  auto line = [&](int level, std::string_view tag, std::string_view text) {
    out.push_back("L" + std::to_string(level) + " [" + std::string(tag) + "] " + std::string(text));
  };
  auto summary = [&](const RepeatFilter::Summary& s) {
    std::string text;
    AppendSummary(text, s);
    line(s.level, s.tag, text);
  };
  for (const auto& e : events) {
    // Admit calls summary before it returns, so a summary that falls due stands ahead of the
    // record that brought it out.
    if (filter.Admit(e.level, e.tag, e.text, start + std::chrono::milliseconds(e.ms), summary)) {
      line(e.level, e.tag, e.text);
    }
  }
  if (flush) filter.Flush(summary);
  return out;
}

// Makes n equal records, the first at fromMs and the others stepMs apart; a step of 0 puts them
// all at the same instant.
std::vector<Event> Times(int n, int fromMs, int stepMs, const std::string& text, int level = 3,
                         const std::string& tag = "") {
  std::vector<Event> out;
  for (int i = 0; i < n; ++i) out.push_back({fromMs + i * stepMs, level, tag, text});
  return out;
}

std::vector<std::string> Lines(int n, const std::string& line) { return std::vector<std::string>(n, line); }

// Both sides must have the same element type. A bare brace list gives nothing to deduce T from,
// which is why the cases below spell out the vector type.
template <class T>
std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RepeatFilter, FloodsAreSummarised) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    bool flush;
    std::vector<std::string> want;
  };
  // Forty texts are more than the filter has places for, so places are reused here; as no text
  // repeats, that must not produce a summary.
  std::vector<Event> distinct;
  std::vector<std::string> distinctLines;
  for (int i = 0; i < 40; ++i) {
    distinct.push_back({i, 3, "", "bad message " + std::to_string(i)});
    distinctLines.push_back("L3 [] bad message " + std::to_string(i));
  }
  // A and B come in turns at the same millisecond. Each text has a count of its own, so each gets
  // 10 lines and a summary of 90.
  std::vector<Event> alternating;
  for (int i = 0; i < 100; ++i) {
    alternating.push_back({i, 3, "", "A"});
    alternating.push_back({i, 3, "", "B"});
  }
  // They come after the flood of x, which makes x the oldest entry when one more text needs a
  // place.
  std::vector<Event> fill;  // 15 more texts: every place is taken
  for (int i = 0; i < 15; ++i) fill.push_back({20 + i, 3, "", "other " + std::to_string(i)});
  std::vector<std::string> fillLines;
  for (int i = 0; i < 15; ++i) fillLines.push_back("L3 [] other " + std::to_string(i));

  // Ten equal records are written per window, which starts with the first of them and is over 1000
  // ms later. So 300 records 10 ms apart fill three windows of 100, each with 10 lines and 90
  // counted; the last summary comes from the flush. In the final case "newest" pushes out x with 2
  // pending, whose summary goes first, and the x at 41 ms then counts as a new text.
  const std::vector<Case> cases = {
      {"a few repeats are all written", Times(10, 0, 1, "x"), true, Lines(10, "L3 [] x")},
      {"the rest is summarised when flushed", Times(1000, 0, 0, "x") + std::vector<Event>{{5, 3, "", "y"}}, true,
       Lines(10, "L3 [] x") + std::vector<std::string>{"L3 [] y", "L3 [] \u2026 repeated 990 times: x"}},
      {"nothing is summarised before the window has passed", Times(12, 0, 1, "x"), false, Lines(10, "L3 [] x")},
      {"the summary comes with the first record after the window",
       Times(15, 0, 10, "x") + std::vector<Event>{{1000, 3, "", "y"}}, false,
       Lines(10, "L3 [] x") + std::vector<std::string>{"L3 [] \u2026 repeated 5 times: x", "L3 [] y"}},
      {"one repeat is one time", Times(11, 0, 1, "x"), true,
       Lines(10, "L3 [] x") + std::vector<std::string>{"L3 [] \u2026 repeated 1 time: x"}},
      {"a flood that lasts is summarised every second", Times(300, 0, 10, "x"), true,
       Lines(10, "L3 [] x") + std::vector<std::string>{"L3 [] \u2026 repeated 90 times: x"} + Lines(10, "L3 [] x") +
           std::vector<std::string>{"L3 [] \u2026 repeated 90 times: x"} + Lines(10, "L3 [] x") +
           std::vector<std::string>{"L3 [] \u2026 repeated 90 times: x"}},
      {"different texts are never summarised", distinct, true, distinctLines},
      {"another level is another record", Times(10, 0, 1, "x", 3) + Times(10, 0, 1, "x", 4), true,
       Lines(10, "L3 [] x") + Lines(10, "L4 [] x")},
      {"another tag is another record", Times(10, 0, 1, "x", 3, "a") + Times(12, 0, 1, "x", 3, "b"), true,
       Lines(10, "L3 [a] x") + Lines(10, "L3 [b] x") + std::vector<std::string>{"L3 [b] \u2026 repeated 2 times: x"}},
      {"two floods in turns are both summarised", alternating, true,
       [] {
         std::vector<std::string> w;
         for (int i = 0; i < 10; ++i) w.insert(w.end(), {"L3 [] A", "L3 [] B"});
         // Both windows are still open at the end, so the summaries come from the flush, in the
         // order the texts first appeared.
         return w + std::vector<std::string>{"L3 [] \u2026 repeated 90 times: A", "L3 [] \u2026 repeated 90 times: B"};
       }()},
      {"a further text takes the oldest place, whose summary is written first",
       Times(12, 0, 1, "x") + fill + std::vector<Event>{{40, 3, "", "newest"}, {41, 3, "", "x"}}, true,
       Lines(10, "L3 [] x") + fillLines +
           std::vector<std::string>{"L3 [] \u2026 repeated 2 times: x", "L3 [] newest", "L3 [] x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Filtered(c.events, c.flush), c.want) << c.name;
}

}  // namespace
}  // namespace hesk::log
