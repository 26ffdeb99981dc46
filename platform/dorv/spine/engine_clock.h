#pragma once
// The one clock of the engine's framework: the current date and time of
// DorvDateTime::now(), the moments of use-case limits and the waits for the
// replies of the engine's own requests.  The system clock until set; a test
// sets a hesk::clock::ManualClock before the engine starts (once, like the
// logger thresholds), and moves time on instead of waiting.
#include <memory>

#include "foundation/clock/clock.h"

namespace dorv_datagram {

std::shared_ptr<const hesk::clock::Clock> engineClock();
// Null returns to the system clock.
void setEngineClock(std::shared_ptr<const hesk::clock::Clock> clock);

}  // namespace dorv_datagram
