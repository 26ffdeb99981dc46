#pragma once
// The supervisor: the 1 s control cycle of the charging control.  Once a
// second it takes the priority list, asks the charge mode how much current
// may be used, lets the probing of a new vehicle take its part, distributes
// the rest and sends each listed wallbox whose set-point changed enough its
// new charging current.  Without a usable grid reading (see gridCurrent) it
// gives every listed wallbox 0 A instead.  It reads the new-charging-process queue, answers
// GET /state and the methods of the Config interface on D-Bus.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/clock/clock.h"
#include "foundation/dbus/dbus.h"
#include "foundation/mqtt/mqtt.h"
#include "foundation/rest/rest.h"
#include "tavessa/config/handler.h"
#include "tavessa/configdbus/configdbus.h"
#include "tavessa/evse/handler.h"
#include "tavessa/types/gridconnection.h"
#include "tavessa/types/newchargingqueue.h"
#include "tavessa/types/types.h"

namespace hesk::tavessa::supervisor {

// Answer of GET /state.
struct State {
  types::MeterReading EvChargingPower;      // sum of the known wallboxes' active power (mW)
  types::MeterReading CurtailmentSetpoint;  // sum of the last set-points per phase; Total 0
  bool OverloadProtectionActive = false;
  configdbus::PowerLimit GridPowerLimit;
  configdbus::PowerLimit PVPowerLimit;
  bool GridReadingMissing = false;          // no fresh, valid meter record: every vehicle gets 0 A
};
std::string StateJSON(const State& s);

class Supervisor : public configdbus::Config {
 public:
  // Stops the control task, then sends every known wallbox 0 mA on L1 to L3,
  // then tears down the grid connection, the algorithms and the probing
  // (which writes the continue-probing file when an attempt runs).
  virtual void Destructor() = 0;
  virtual rest::Response GetStateHTTP(const rest::Request& request) = 0;
  virtual State GetState() = 0;
  // One control cycle now: for tests that run without the control task.
  virtual void RunCycle() = 0;
};

struct Options {
  std::shared_ptr<clock::Clock> clock;                 // system clock when null
  std::shared_ptr<types::GridConnection> grid;         // made on the MQTT client when null
  std::chrono::milliseconds cycle{1000};
  bool startTask = true;                               // false: cycles only through RunCycle
  std::chrono::milliseconds externalLimitHeartbeatTimeout{10000};
  std::string continueProbingFile;                     // below the path root when empty
};

// mqtt may be null when options.grid is given; service may be null (no
// Config interface exported).
std::unique_ptr<Supervisor> NewSupervisor(mqtt::Client* mqtt, std::shared_ptr<config::Handler> config,
                                          std::shared_ptr<evse::Handler> evseHandler,
                                          std::shared_ptr<types::NewChargingProcessQueue> newChargingProcess,
                                          dbus::Service* service, Options options = {});

// Whether a new set-point N is to be sent after the last one L to a vehicle
// with the maximum current per phase imax.
bool IsSendingRequired(const types::Setpoints& last, const types::Setpoints& next, std::uint64_t imax);

}  // namespace hesk::tavessa::supervisor
