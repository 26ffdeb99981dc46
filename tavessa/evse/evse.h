#pragma once
// The wallbox registry of the charging control: one wallbox object per
// wallbox that a driver describes in its retained GCRs on
// "gdr/local/config/+/evse", kept up to date from the drivers' GDRs on
// "gdr/local/values/+/evse"; the priority list of the wallboxes that take part
// in charging; and the record handler that feeds both.
//
// Lock order: the priority list's lock may be held while a wallbox's lock is
// taken, never the reverse; the registry's lock is never held while a
// wallbox's lock is taken.  Lists and maps are handed out as copies.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/clock/clock.h"
#include "foundation/error/error.h"
#include "foundation/mqtt/mqtt.h"
#include "tavessa/evsedbus/evsedbus.h"
#include "tavessa/types/evse.h"
#include "tavessa/types/newchargingqueue.h"
#include "tavessa/types/types.h"

namespace hesk::tavessa::evse {

using EVSEPtr = std::shared_ptr<types::EVSE>;

inline constexpr const char* kConfigTopicFilter = "gdr/local/config/+/evse";
inline constexpr const char* kValuesTopicFilter = "gdr/local/values/+/evse";

// A phase-usage change must last longer than this before the stopped-charging
// fallback runs; a protective timeout ends at the latest after kProtectiveTimeout.
inline constexpr std::chrono::seconds kPhaseDropTime{180};
inline constexpr std::chrono::seconds kProtectiveTimeout{480};

// Makes the D-Bus client of a wallbox's driver (evsedbus::NewClient by default).
using ClientFactory =
    std::function<Result<std::shared_ptr<evsedbus::Client>>(const std::string& busName, const std::string& path)>;

// What wallbox objects are made with.
struct WallboxOptions {
  std::shared_ptr<clock::Clock> clock;  // time of phase detection and protective timeout; system clock when null
  ClientFactory clientFactory;          // evsedbus::NewClient when empty
};

// A new wallbox object: state 0, probing state 0, no D-Bus client.
EVSEPtr NewEVSE(const WallboxOptions& options = {});

// The registry map (and the set of wallboxes paused by hand, of which only
// the keys count).
class Map {
 public:
  virtual ~Map() = default;
  // Makes a new wallbox object under the id, replacing any stored there.
  virtual EVSEPtr AddEVSE(const std::string& id) = 0;
  virtual void Destructor() = 0;
  virtual EVSEPtr GetEVSE(const std::string& id) = 0;  // null when unknown
  // A snapshot: the caller may walk it while the registry changes.
  virtual std::map<std::string, EVSEPtr> GetEVSEs() = 0;
  virtual void RemoveEVSE(const std::string& id) = 0;
};
std::shared_ptr<Map> NewMap(const WallboxOptions& options = {});

// The priority list: the wallboxes that take part in charging, in the order
// in which they joined; no two with the same ID.
class PrioList {
 public:
  virtual ~PrioList() = default;
  // Appends the wallbox unless one with its ID is listed; null changes nothing.
  virtual void AddEVSEtoPrioList(const EVSEPtr& evse) = 0;
  virtual void Destructor() = 0;
  virtual std::vector<EVSEPtr> GetEVSEs() = 0;  // a copy, in order
  // The largest vehicle minimum current times its used phases, at least 6000 mA.
  virtual std::uint64_t GetEVSEMaxIMinTotal() = 0;
  // Sum of minimum current times used phases, and the per-phase sums (Total 0).
  virtual std::pair<std::uint64_t, types::MeterReading> GetSumIMin() = 0;
  virtual bool IsEVSEInPrioList(const std::string& id) = 0;
  // Sends the listed wallbox 0 mA with all four flags, then takes it out;
  // nothing for an id that is not listed.
  virtual void RemoveEVSEFromPrioList(const std::string& id) = 0;
  // "Cannot find evse-id (<id>) to send max current" when not listed.
  virtual Result<void> SendMaxCurrent(const std::string& id, const types::Setpoints& setpoints) = 0;
};
std::shared_ptr<PrioList> NewPrioList();

class MqttHandler {
 public:
  virtual ~MqttHandler() = default;
  // Stops the worker after the record at hand, then ends both subscriptions.
  virtual void Destructor() = 0;
};

// Test seams of the record handler.
struct MqttHandlerHooks {
  std::function<void()> onGdrDropped;  // a GDR payload arrived while the worker was busy
  // The worker has handled a payload and waits for the next one (called on
  // the worker under its hand-over lock: it must not publish or wait).
  std::function<void()> onRecordDone;
};

// Starts the worker, then subscribes both topic filters.  A failed
// subscription is logged; the handler is returned all the same.
std::unique_ptr<MqttHandler> NewEvseMqttHandler(mqtt::Client& client,
                                                std::shared_ptr<types::NewChargingProcessQueue> newChargingProcess,
                                                std::shared_ptr<Map> evses, std::shared_ptr<PrioList> prioList,
                                                std::shared_ptr<Map> paused, MqttHandlerHooks hooks = {});

// The driver word that a manufacturer word of the drivers' topics stands for
// ("waltherwerke" -> "brisko1", "eebus" -> "kaviro1"), or "" for none.
std::string DriverWord(const std::string& manufacturerWord);
// The manufacturer word of a topic "gdr/local/<kind>/<word>/evse", or "".
std::string ManufacturerWord(const std::string& topic);

}  // namespace hesk::tavessa::evse
