#pragma once
// kaviro's list of EEBUS wallboxes offered to the charging control: one entry
// per wallbox that reported its manufacturer information, each with a stable
// uuid, published whole as GCRs on "gdr/local/config/eebus/evse" (QoS 2,
// retained) once at start (or once the driver has learnt what the engine
// holds) and on every change.  The list lives in memory
// only.
//
// The records are published after the list's lock is released (one
// publication at a time, in the order of the changes), so a uuid lookup never
// waits for the broker's acknowledgement of a publication.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/clock/clock.h"
#include "foundation/gdr/gdr.h"

namespace hesk::mqtt {
class Client;
}

namespace hesk::kaviro::configuration {

struct EVSEConfig {
  std::string ActorID;
  std::string UUID;
  std::string Label;
  std::string IP;  // always empty here
  // nullopt: the zero time.
  std::optional<clock::TimePoint> LastChange;
  bool operator==(const EVSEConfig&) const = default;
};

struct Config {
  std::map<std::string, EVSEConfig> EVSEs;  // by actor id
  std::string Checksum;
  std::string GenerateSha256() const;
};

// The JSON text the checksums are taken of: keys "actorID", "uuid", "label",
// "ip", "last_change" (RFC 3339 with fractional seconds, zero time
// "0001-01-01T00:00:00Z"); a map is one object under the ids in ascending order.
std::string EntryJson(const EVSEConfig& e);
std::string MapJson(const std::map<std::string, EVSEConfig>& evses);
// SHA-256 of the map's JSON text ("{}" for none), 64 lower-case hex digits.
std::string GenerateSha256(const std::map<std::string, EVSEConfig>& evses);
// The entry's hash without its uuid and time: changes with actor id or label only.
std::string CfgHash(const EVSEConfig& e);
// The stable id of a wallbox towards the charging control, from its actor id
// and device name.
std::string MakeUUID(const std::string& actorId, const std::string& deviceName);

GCRs CreateGCRs(const Config& cfg, const std::string& manufacturer);

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void Destructor() = 0;
  // Empty when no entry has the uuid.
  virtual std::string GetActorIDfromUUID(const std::string& uuid) = 0;
  virtual Config GetConfig() = 0;
  // Stores the map and publishes the records unless its checksum is the stored one.
  virtual void SetConfig(const std::map<std::string, EVSEConfig>& evses) = 0;
  // Publishes the records as they stand unless they were published before.
  virtual void PublishUnlessPublished() = 0;
};

// With publishAtStart, publishes the empty set at once; otherwise the first
// records go out with the first change or PublishUnlessPublished, so that a
// restarted driver does not wipe the wallboxes it is about to learn again.
// fileName is kept and never read or written.
std::shared_ptr<Handler> NewHandler(const std::string& fileName, std::shared_ptr<mqtt::Client> mqtt,
                                    const std::string& manufacturer, bool publishAtStart = true);

}  // namespace hesk::kaviro::configuration
