#pragma once
// Stand-in of the EEBUS wallbox driver (kaviro) as the charging control sees
// it, for tests and the demo:
//  - org.hesk.kaviro1 at /org/hesk/kaviro1 with MaxChargingCurrent offering
//    SetMaxChargingCurrent (stttbbb) and SetStateOverride (sbt) only, so a
//    SetPhaseUsageDBUS call gets the bus's UnknownMethod error;
//  - the wallboxes' GCRs, retained at QoS 2 on "gdr/local/config/eebus/evse"
//    (the whole set at start, empty then, and on every change);
//  - their GDRs at QoS 0 on "gdr/local/values/eebus/evse" every interval (and
//    on PublishValues), one per wallbox whose manufacturer data have arrived;
//  - scriptable vehicle arrival, current limits, departure, and a reply delay
//    so callers can run into their time-out.
// Every D-Bus call received is kept (Calls) and, with a record file, appended
// to it as one JSON line.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/error/error.h"

namespace hesk::platform::kaviro {

inline constexpr const char* kServiceWord = "kaviro1";
inline constexpr const char* kConfigTopic = "gdr/local/config/eebus/evse";
inline constexpr const char* kValuesTopic = "gdr/local/values/eebus/evse";

struct Options {
  std::string mqttHost = "127.0.0.1";
  unsigned mqttPort = 1883;
  // Period of the GDRs; zero publishes them only on PublishValues.
  std::chrono::milliseconds interval{1000};
  // Appends each D-Bus call as a JSON line; empty for none.
  std::string recordFile;
};

// One D-Bus call as received.
struct Call {
  std::string method;  // "SetMaxChargingCurrent" or "SetStateOverride"
  std::string id;
  std::uint64_t l1 = 0, l2 = 0, l3 = 0;
  bool useL1 = false, useL2 = false, useL3 = false;
  bool override = false;
  std::uint64_t state = 0;
  bool operator==(const Call&) const = default;
};

class Stub {
 public:
  virtual ~Stub() = default;

  // Wallboxes.  Adding, removing or relabelling republishes the GCRs.
  virtual void AddWallbox(const std::string& id, const std::string& label, bool manufacturerData = true) = 0;
  virtual void RemoveWallbox(const std::string& id) = 0;
  // Manufacturer data arrive (true) or are still missing (false): a wallbox
  // without them has no GDR and refuses SetMaxChargingCurrent.
  virtual void SetManufacturerData(const std::string& id, bool present) = 0;
  // The wallbox stops reporting its operating state (21 in its records).
  virtual void SetUnreachable(const std::string& id, bool unreachable) = 0;

  // Vehicles.  A vehicle arrives charging on the phases of the mask (bit 0
  // L1, bit 1 L2, bit 2 L3) with the given current on each, and shows state 11
  // until it reports its current limits.
  virtual void VehicleArrives(const std::string& id, std::int64_t phases = 7, std::uint64_t current = 6000) = 0;
  virtual void VehicleLimits(const std::string& id, std::uint64_t imin, std::uint64_t imax) = 0;
  // The vehicle stays connected but does not charge (12), or charges again (10).
  virtual void VehicleCharging(const std::string& id, bool charging) = 0;
  virtual void VehicleDeparts(const std::string& id) = 0;

  // Every D-Bus reply waits this long first.
  virtual void SetReplyDelay(std::chrono::milliseconds delay) = 0;

  // Runs one command line (the script language of the program):
  //   wallbox ID [LABEL]     remove ID          manufacturer ID 0|1
  //   unreachable ID 0|1     arrive ID [PHASES [MA]]
  //   limits ID IMIN IMAX    charging ID 0|1    depart ID
  //   delay MS               publish
  // Blank lines and lines starting with '#' do nothing.
  virtual Result<void> Execute(const std::string& line) = 0;

  virtual Result<void> PublishValues() = 0;
  virtual std::vector<Call> Calls() const = 0;
  // The limits last stored for a wallbox by SetMaxChargingCurrent.
  virtual std::optional<Call> Limits(const std::string& id) const = 0;

  // Stops the value task, leaves the bus and the broker.  Idempotent.
  virtual void Stop() = 0;
};

// Connects to the broker, takes the bus name on a connection of its own,
// publishes the (empty) GCRs and starts the value task.
Result<std::unique_ptr<Stub>> Start(const Options& options);

}  // namespace hesk::platform::kaviro
