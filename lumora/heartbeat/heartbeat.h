#pragma once
// The heartbeat manager.  Remote devices that take power limits from the
// energy manager watch its SPINE heartbeat, which the engine raises only when
// told to: every 3 s, while at least one local program's check-in is alive,
// the manager publishes "generic.heartbeat" {"actorId", "heartbeatTimeout": 4}
// on "eebus/to_eebus" (QoS 0, no answer awaited).  When every check-in has
// run out, the heartbeats stop and the remote devices see the energy manager
// as gone.
//
// The heartbeat task shares no lock with the SHIP exchanges, so its cadence
// holds while a pairing operation waits on a silent engine.  Check-ins come
// on the D-Bus threads; the registry's lock guards the check-ins and the
// handler's own lock the actor id; no lock is held while publishing.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/clock/clock.h"
#include "foundation/error/error.h"
#include "foundation/mqtt/mqtt.h"
#include "lumora/heartbeat/registry/registry.h"
#include "lumora/msghandler/record.h"

namespace hesk::lumora::heartbeat {

struct HeartbeatData {
  std::string actorId;
  std::uint64_t heartbeatTimeout = 0;
};
LUMORA_RECORD(HeartbeatData, actorId, heartbeatTimeout)

struct Options {
  std::shared_ptr<clock::Clock> clock = clock::NewSystemClock();
  clock::Duration interval = std::chrono::seconds(3);
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void CheckInClient(const std::string& name, std::uint32_t timeoutSeconds) = 0;
  // Registers the name in any case; fails when another actor id is held already.
  virtual Result<void> CheckInServer(const std::string& name, std::uint32_t timeoutSeconds,
                                     const std::string& actorId) = 0;
  // "failed to check out of registry: use case '<name>' is not registered".
  virtual Result<void> CheckOut(const std::string& name) = 0;
  // Stops the heartbeat task; a second call does nothing.
  virtual void Destructor() = 0;
};

// Starts the heartbeat task; the first tick is one interval after construction.
std::unique_ptr<Handler> NewHandler(std::shared_ptr<mqtt::Client> client, Options options = {});

}  // namespace hesk::lumora::heartbeat
