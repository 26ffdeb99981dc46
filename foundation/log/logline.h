#pragma once
// What every logger of the device does to a record before it is written, so
// that outside input that reaches a log line can neither forge nor flood it:
//
// - EscapeLine writes the text as one line: control characters and bytes
//   that are not UTF-8 become escapes (\n, \r, \t, \xNN), and a text longer
//   than kMaxLine is cut with a mark that says how much was left out.
// - RepeatFilter summarises a flood: beyond the first kRepeatsWritten records
//   of one text within kRepeatWindow, the records are counted, and one line
//   "… repeated N times: <text>" is written when the window has passed (at
//   the next record) or when the logger is flushed (at exit).
//
// Stands alone (no other part of the foundation), so that the engine's
// logging library writes its lines the same way.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hesk::log {

// Bytes of one record's text as written (escapes count), before the cut mark.
inline constexpr std::size_t kMaxLine = 2048;

// Appends text to out as described above; the text's bytes after the cut are
// counted in the mark "…[cut N bytes]".  Plain printable ASCII within the
// bound is appended as it is.
void EscapeLine(std::string& out, std::string_view text, std::size_t max = kMaxLine);

inline constexpr std::chrono::milliseconds kRepeatWindow{1000};
inline constexpr unsigned kRepeatsWritten = 10;

// Not thread-safe: the logger that owns it calls it under its own lock.
// Records are told apart by level, tag (a logger's name; may be empty) and
// their escaped text.
class RepeatFilter {
 public:
  using Clock = std::chrono::steady_clock;

  // A summary that is due: `count` records of this level, tag and text were
  // not written.
  struct Summary {
    int level;
    std::string_view tag;
    std::string_view text;
    std::uint64_t count;
  };

  // Calls emit(const Summary&) for every summary that is due at `now` (their
  // window has passed, or their place is needed), then tells whether this
  // record is to be written.
  template <class Emit>
  bool Admit(int level, std::string_view tag, std::string_view text, Clock::time_point now, Emit&& emit) {
    for (auto& s : slots_) {
      if (s.used && now - s.start >= kRepeatWindow) Release(s, emit);
    }
    const std::size_t hash = Hash(level, tag, text);
    Slot* oldest = nullptr;
    Slot* free = nullptr;
    for (auto& s : slots_) {
      if (!s.used) {
        if (!free) free = &s;
        continue;
      }
      if (s.hash == hash && s.level == level && s.tag == tag && s.text == text) {
        if (s.seen < kRepeatsWritten) {
          ++s.seen;
          return true;
        }
        ++s.suppressed;
        return false;
      }
      if (!oldest || s.start < oldest->start) oldest = &s;
    }
    Slot& s = free ? *free : *oldest;
    if (!free) Release(s, emit);
    s.used = true;
    s.hash = hash;
    s.level = level;
    s.tag.assign(tag);  // keeps its capacity: no allocation once warm
    s.text.assign(text);
    s.start = now;
    s.seen = 1;
    s.suppressed = 0;
    return true;
  }

  // Calls emit for every record still counted and forgets them all.
  template <class Emit>
  void Flush(Emit&& emit) {
    for (auto& s : slots_) {
      if (s.used) Release(s, emit);
    }
  }

 private:
  struct Slot {
    bool used = false;
    std::size_t hash = 0;
    int level = 0;
    std::string tag;
    std::string text;
    Clock::time_point start;
    unsigned seen = 0;            // records written in this window
    std::uint64_t suppressed = 0;  // records counted instead
  };

  template <class Emit>
  static void Release(Slot& s, Emit& emit) {
    s.used = false;
    if (s.suppressed > 0) emit(Summary{s.level, s.tag, s.text, s.suppressed});
  }

  static std::size_t Hash(int level, std::string_view tag, std::string_view text);

  // Texts flooding at once that are each summarised; a further one takes the
  // place of the oldest.
  std::array<Slot, 16> slots_;
};

// The summary's text: "… repeated N times: " and the (escaped) text.
void AppendSummary(std::string& out, const RepeatFilter::Summary& summary);

}  // namespace hesk::log
