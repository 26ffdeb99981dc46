#pragma once
// kaviro's client of the EEBUS engine's emobility API: it subscribes to the
// engine's notifications, keeps the registry of announced wallboxes and
// vehicles (vehicles whose wallbox is not known yet wait), keeps the
// configuration list up to date and re-sends limits when a wallbox's vehicles
// change (a publisher task), builds and publishes the wallbox value records,
// and takes the charging control's set-points and state overrides.
//
// What the engine already holds is learnt from the engine itself: whenever
// its presence ("engine.state", retained) says it is online (so at start, and
// after the broker or the engine restarted) the client asks it with
// "discovery.announceActors" to announce its wallboxes and vehicles again with
// their last data, which the ordinary handlers take.  The first configuration
// records wait for the engine's answer (at most 10 s), so a restarted driver
// never publishes an empty set over the wallboxes it is learning again.
//
// Notification handlers run on the MQTT network thread; a message is decoded
// first and then applied under the registry lock, which the D-Bus handlers
// take only for such short steps.  The work they hand the publisher task is
// queued after the lock is released, in order, into a queue without bound,
// so no handler ever waits for queue room (nor for the publisher, which may
// be waiting for the broker's acknowledgement of a configuration record on
// that very thread).
#include <memory>
#include <string>
#include <vector>

#include "foundation/clock/clock.h"
#include "foundation/error/error.h"
#include "foundation/gdr/gdr.h"
#include "kaviro/emobility/emobility.h"

namespace hesk::mqtt {
class Client;
}
namespace hesk::dbus {
class Proxy;
}
namespace hesk::kaviro::configuration {
class Handler;
}

namespace hesk::kaviro::eebus {

// The name kaviro checks in with at the heartbeat manager, and the time-out it asks for.
inline constexpr const char* kHeartbeatClient = "kaviro";
inline constexpr std::uint32_t kHeartbeatTimeoutSeconds = 3;
// The longest a check-in or check-out waits for its reply, so that the 1 s
// value records keep their pace.
inline constexpr std::chrono::milliseconds kHeartbeatCallTimeout{900};

// "eebus/from_eebus/org/hesk/<suffix>": the topic of one notification of the
// engine (suffix "actorAdded" or "emobility/evcc/sleepMode").
std::string NotificationTopic(const std::string& suffix);
// The twelve topic suffixes kaviro subscribes to, in order.
const std::vector<std::string>& NotificationSuffixes();

class Handler {
 public:
  virtual ~Handler() = default;
  // Stops the publisher, ends the subscriptions, checks out at the heartbeat manager.
  virtual Result<void> Destructor() = 0;
  virtual std::string GetActorIDfromUUID(const std::string& uuid) = 0;
  virtual std::vector<std::shared_ptr<emobility::EV>> GetEVList() = 0;
  virtual std::vector<std::shared_ptr<emobility::EVSE>> GetEVSEList() = 0;
  virtual std::shared_ptr<emobility::EVSE> GetEVSE(const std::string& actorId) = 0;
  virtual Result<void> HandleOpLimits(const std::string& actorId) = 0;
  // The value records of the wallboxes with manufacturer data.
  virtual GDRs GenerateGDRs() = 0;
  // Publishes them at QoS 0 unless there is none.
  virtual void PublishEEBusGDRs(const std::string& topic) = 0;
  virtual Result<void> SendHeartbeat() = 0;
  virtual Result<void> SetMaxChargingCurrent(const std::string& uuid, std::uint64_t l1, std::uint64_t l2,
                                             std::uint64_t l3, bool a1, bool a2, bool a3) = 0;
  virtual Result<void> SetStateOverride(const std::string& uuid, bool override, std::uint64_t state) = 0;
  // Blocks until the publisher task has done everything queued so far (tests).
  virtual void WaitIdle() = 0;
  // Whether the engine's announcements of what it holds are awaited (tests).
  virtual bool AwaitingEngine() = 0;
};

// heartbeat: the heartbeat manager's object (may be null: every check-in fails).
std::shared_ptr<Handler> NewEEBus(std::shared_ptr<mqtt::Client> mqtt,
                                  std::shared_ptr<configuration::Handler> config,
                                  std::shared_ptr<dbus::Proxy> heartbeat,
                                  std::shared_ptr<clock::Clock> clock = nullptr);

}  // namespace hesk::kaviro::eebus
