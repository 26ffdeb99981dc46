#pragma once
// Client of a wallbox driver's MaxChargingCurrent interface on the system bus.
// Each wallbox object holds one, made for the bus name and object path that
// the wallbox's configuration record names.  A call waits at most the call
// time-out (1 s) for its reply; a reply that arrives later is discarded.
// Calls of one client run one after the other; calls of different clients run
// in parallel over the process's one bus connection.  Every failure is logged
// at error level and returned: the driver's own error text, the bus's error
// text (unknown service, unknown method), or "D-Bus: Call of <method> timed out".
// A client has at most one call outstanding at the bus: after a time-out it
// sends nothing until the driver has answered that call (or left the bus);
// until then each call fails at once with "D-Bus: Call of <method> not sent:
// the driver has not answered the previous call yet".  A stuck driver thus
// costs its callers no waiting beyond the first time-out, and the bus's limit
// of pending calls per connection is never reached through it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/error/error.h"

namespace hesk::tavessa::evsedbus {

inline constexpr std::chrono::milliseconds kCallTimeout{1000};

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<void> SetMaxChargingCurrent(const std::string& id, std::uint64_t l1, std::uint64_t l2,
                                             std::uint64_t l3, bool useL1, bool useL2, bool useL3) = 0;
  virtual Result<void> SetPhaseUsageDBUS(const std::string& id, std::uint8_t phaseUsage) = 0;
  virtual Result<void> SetStateOverride(const std::string& id, bool override, std::uint64_t state) = 0;
};

// Takes the process's shared system-bus connection (opened on first use) and
// makes the client; fails only when the bus cannot be reached.  A wrong or
// empty name or path shows in the calls.
Result<std::shared_ptr<Client>> NewClient(const std::string& busName, const std::string& objectPath,
                                          std::chrono::milliseconds timeout = kCallTimeout);

}  // namespace hesk::tavessa::evsedbus
