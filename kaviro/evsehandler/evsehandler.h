#pragma once
// kaviro's exported object: the D-Bus interface MaxChargingCurrent through
// which the charging control sends set-points and state overrides, the REST
// route with a wallbox's manufacturer details, and the run loop that
// publishes the value records every second and checks in at the heartbeat
// manager every 2 s.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock/clock.h"
#include "foundation/dbus/dbus.h"
#include "foundation/rest/rest.h"
#include "kaviro/eebus/eebus.h"

namespace hesk::kaviro::evsehandler {

inline constexpr const char* kServiceWord = "kaviro1";
inline constexpr const char* kManufacturer = "eebus";

class EVSE {
 public:
  virtual ~EVSE() = default;
  // Stops the run loop (waits until it has ended), then the EEBUS client.
  virtual void Destructor() = 0;
  // GET /evse/{uuid}/details
  virtual std::optional<rest::Response> GetEVSEDetailsHTTP(const rest::Request& request) = 0;
};

// The interface with its two methods (SetPhaseUsageDBUS is not offered).
dbus::Interface MaxChargingCurrentInterface(std::shared_ptr<eebus::Handler> client);
// The REST routes below "/api/kaviro".
std::vector<rest::Route> Routes(std::shared_ptr<EVSE> evse);

// Starts the run loop and registers the interface with the service (nothing
// reaches the bus before the service's Serve).
Result<std::shared_ptr<EVSE>> NewEVSE(std::shared_ptr<eebus::Handler> client, dbus::Service* service,
                                      std::shared_ptr<clock::Clock> clock = nullptr);

}  // namespace hesk::kaviro::evsehandler
