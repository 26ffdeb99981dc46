#pragma once
// The wallbox handler: the face of the wallbox registry towards the rest of
// the charging control (supervisor, probing, Config interface) and its REST
// routes below "/api/tavessa".  It owns the registry, the priority list, the
// set of wallboxes paused by hand and the record handler.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/mqtt/mqtt.h"
#include "foundation/rest/rest.h"
#include "tavessa/evse/evse.h"

namespace hesk::tavessa::evse {

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void AddEVSEToPrioList(const EVSEPtr& evse) = 0;
  // Stops the record handler first, then the registry, list and paused set.
  virtual void Destructor() = 0;
  // Ends the protective timeout of every listed wallbox (settings changed).
  virtual void DisableEVSEProtectiveTimeout(bool userInput) = 0;
  virtual rest::Response GetAllEvParametersHTTP(const rest::Request& request) = 0;  // GET /evparameterlist
  virtual std::map<std::string, EVSEPtr> GetEVSEList() = 0;                         // snapshot of the registry
  virtual rest::Response GetEVSEListHTTP(const rest::Request& request) = 0;         // GET /evselist
  virtual std::uint64_t GetEVSEMaxIMinTotal() = 0;
  virtual std::vector<EVSEPtr> GetEVSEPrioList() = 0;                               // copy, in order
  virtual rest::Response GetEVSEsHTTP(const rest::Request& request) = 0;            // GET /evses
  virtual rest::Response GetEvParametersHTTP(const rest::Request& request) = 0;     // GET /evse/{ID}/ev
  virtual bool GetEvPausedState(const std::string& id) = 0;
  virtual std::pair<std::uint64_t, types::MeterReading> GetSumIMin() = 0;
  virtual rest::Response IsEvChargingHTTP(const rest::Request& request) = 0;        // GET /evse/{ID}/ischarging
  virtual void RemoveEVSEFromPrioList(const std::string& id) = 0;
  virtual Result<void> SendEvseSetpoint(const std::string& id, const types::Setpoints& setpoints) = 0;
  // Pauses (charging not allowed) or resumes a wallbox by hand; null fails
  // with "invalid evse id: ".
  virtual Result<void> SetEvCharging(const EVSEPtr& evse, bool chargingAllowed) = 0;
  virtual rest::Response SetEvChargingHTTP(const rest::Request& request) = 0;       // PUT /evse/{ID}/setcharging
  virtual rest::Response SetPhaseUsageHTTP(const rest::Request& request) = 0;       // PUT /phaseusage
};

struct HandlerOptions {
  WallboxOptions wallbox;
  MqttHandlerHooks hooks;
};

// Makes the registry, the priority list and the paused set, then the record
// handler on the client with the new-charging-process queue (capacity 10,
// shared with the supervisor).
std::unique_ptr<Handler> NewHandler(mqtt::Client& client, std::shared_ptr<types::NewChargingProcessQueue> queue,
                                    HandlerOptions options = {});

// The wallbox routes for the program's table below "/api/tavessa".
struct HandlerRoutes {
  rest::Route GetEvses;           // GET /evses                     user
  rest::Route GetEvseList;        // GET /evselist                  user
  rest::Route GetEvParameters;    // GET /evse/{ID}/ev              user
  rest::Route GetEvParameterList; // GET /evparameterlist           user
  rest::Route IsEvCharging;       // GET /evse/{ID}/ischarging      user
  rest::Route SetEvCharging;      // PUT /evse/{ID}/setcharging     admin
  rest::Route SetPhaseUsage;      // PUT /phaseusage                admin
  std::vector<rest::Route> All() const {
    return {GetEvses, GetEvseList, GetEvParameters, GetEvParameterList, IsEvCharging, SetEvCharging, SetPhaseUsage};
  }
};
HandlerRoutes Routes(std::shared_ptr<Handler> handler);

}  // namespace hesk::tavessa::evse
