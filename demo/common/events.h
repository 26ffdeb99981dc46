// The events file of a benchmark run: demo_house and demo_status both append
// to it, one line per event that starts with the wall-clock time in ms, so
// that demo/bench-analyse.py can set the lines of both side by side.
#pragma once

#include <chrono>
#include <cstdint>

namespace hesk::demo {

// The time an event line starts with (also the demo programs' own clock for
// the age of what they saw).
inline std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace hesk::demo
