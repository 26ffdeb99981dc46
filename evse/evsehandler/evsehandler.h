#pragma once
// The EVSE handler: keeps one EVSE object per configured wallbox, reads every
// wallbox once a second and publishes one value record (GDR) per wallbox on
// "gdr/local/values/<maker>/evse", refreshes the wallboxes' static details
// once a day, reports the operational state of each serial interface it uses
// to the serial-interface registry (the sensor LED), takes the charging
// control's set-points over the D-Bus interface "MaxChargingCurrent" and
// serves the REST routes that list, add, change and delete wallboxes.
//
// Locking: one read-write lock guards the wallbox table and the details.  The
// read cycle, the D-Bus methods and the read-only routes hold it shared;
// adding, changing and deleting wallboxes, the details refresh and the
// tear-down hold it exclusively.  Wallbox objects take their own locks inside
// it, and the RS-485 line lock innermost.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "evse/configuration/wallboxes/wallboxes.h"
#include "evse/evseinterface/evse.h"
#include "foundation/clock/clock.h"
#include "foundation/device/device.h"
#include "foundation/error/error.h"
#include "foundation/rest/rest.h"

namespace hesk::mqtt {
class Client;
}
namespace hesk::serial {
class Client;
}
namespace hesk::dbus {
class Service;
}

namespace hesk::evse::evsehandler {

namespace ei = hesk::evse::evseinterface;

// The D-Bus interface word of the set-point interface.
using ei::kMaxChargingCurrent;

// LED state of one wallbox as the serial registry ranks it: 2 operational
// (green blinking fast), 5 wallbox error (red steady), 4 no communication
// (both blinking fast), 0 nothing to show.
std::uint8_t LedState(ei::State state);

// The value record of one wallbox from one read cycle and its details.
GDR BuildGDR(const std::string& uuid, const ei::Reading& reading, const ei::Details& details,
             clock::TimePoint now, bool timeValid);

struct Options {
  std::shared_ptr<clock::Clock> clock;          // system clock when not set
  std::shared_ptr<device::Info> deviceInfo;     // the device's own when not set
  std::chrono::milliseconds readInterval{1000};
  std::chrono::milliseconds detailsInterval{std::chrono::hours(24)};
  // Builds wallboxes reached over the network; a serial-only driver has none,
  // and entries with an "ip" are then refused.
  std::shared_ptr<ei::FactoryEVSE> factory;
};

class Handler {
 public:
  virtual ~Handler() = default;

  virtual rest::Response AddEVSEHTTP(const rest::Request& r) = 0;
  virtual rest::Response DeleteEVSEHTTP(const rest::Request& r) = 0;
  // Stops the cycles, then ends every wallbox; the failures joined, one a line.
  virtual Result<void> Destructor() = 0;
  // The wallbox's own object, or null for an unknown uuid.
  virtual void* GetEVSE(const std::string& uuid) = 0;
  virtual rest::Response GetEVSEConfigHTTP(const rest::Request& r) = 0;
  virtual rest::Response GetEVSEDetailsHTTP(const rest::Request& r) = 0;
  virtual rest::Response GetEVSEListHTTP(const rest::Request& r) = 0;
  virtual rest::Response GetSerialConfiguration(const rest::Request& r) = 0;
  // The D-Bus methods; "EVSE not found" for an unknown uuid, else the
  // wallbox's own error.  They return after the Modbus write.
  virtual Result<void> SetMaxChargingCurrent(const std::string& uuid, std::uint64_t l1, std::uint64_t l2,
                                             std::uint64_t l3, bool useL1, bool useL2, bool useL3) = 0;
  virtual Result<void> SetPhaseUsageDBUS(const std::string& uuid, ei::PhaseUsage usage) = 0;
  virtual Result<void> SetStateOverride(const std::string& uuid, bool override, std::uint64_t state) = 0;
  virtual void StartCyclicRoutines() = 0;
  // Returns once the cyclic task has ended (a running cycle is finished first).
  virtual void StopCyclicRoutines() = 0;
  virtual rest::Response UpdateEVSEHTTP(const rest::Request& r) = 0;
};

// Builds the handler for wallboxes on serial lines: connects the configured
// wallboxes (all sharing one RS-485 line lock), starts the cycles and exports
// "MaxChargingCurrent" on the service (published when the service serves).
// Never fails; failures on the way are logged.  The configuration handler and
// the clients are not owned and must outlive the handler; the serial client
// and the D-Bus service may be null.
std::unique_ptr<Handler> NewSerialEVSEHandler(configuration::Handler& config, ei::SerialConstructor newSerialEVSE,
                                              mqtt::Client* mqtt, serial::Client* serialClient,
                                              dbus::Service* service, const std::string& manufacturer,
                                              Options options = {});

// The seven routes, relative to the program's REST base:
// GET "/device", GET "/evse", GET "/evse/{uuid}/details", GET "/evse/{uuid}"
// (role "user"); PUT "/evse/{uuid}", POST "/evse", DELETE "/evse/{uuid}"
// (role "admin").
std::vector<rest::Route> Routes(Handler& handler);

}  // namespace hesk::evse::evsehandler
