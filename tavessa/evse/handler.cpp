/*
 * Joins the wallbox registry, the priority list and the set of wallboxes paused by hand behind one
 * handler and serves them over REST. The record handler shares all three and feeds them from MQTT
 * while requests are being answered, so the list requests walk snapshots. Requests that change
 * something parse their body first and then call the wallbox, whose driver may refuse.
 * SetEvCharging moves a wallbox between priority list and paused set, and Routes ties the HTTP
 * methods to paths and roles.
 */
#include "tavessa/evse/handler.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "evse/configuration/types/jsondecode.h"
#include "evse/evseinterface/types.h"
#include "foundation/json/json.h"
#include "foundation/json/nlohmann.h"
#include "foundation/log/log.h"
#include "tavessa/types/json.h"
#include "tavessa/types/pauserequest.h"

namespace hesk::tavessa::evse {
namespace {

using nlohmann::ordered_json;

// The body of PUT /phaseusage (the EVSE library's phase-usage setting).
struct PhaseUsageSetting {
  types::PhaseUsage PhaseUsage = 0;  // "phase_usage"
};

// Only a JSON object is a request body (null, an array or a bare value is
// refused before anything changes).
void RequireObject(const nlohmann::json& j) {
  // Throws the JSON library's own exception type, so the catch that handles malformed text in the
  // callers also turns a wrong body type into a 400.
  if (!j.is_object()) {
    throw nlohmann::json::type_error::create(302, std::string("request body must be a JSON object, but is ") +
                                                      j.type_name(), &j);
  }
}

PhaseUsageSetting DecodePhaseUsageSetting(const std::string& body) {
  PhaseUsageSetting s;
  auto j = hesk::jsonreader::Parse(body);
  RequireObject(j);
  hesk::evse::jsondecode::DecodeField(j, "phase_usage", s.PhaseUsage);
  return s;
}

// A decimal integer kept in one byte, or the fallback when the text is none.
std::uint8_t ByteOf(const std::string& text, std::uint8_t fallback, bool zeroIsFallback) {
  long long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text has to be a number: from_chars skips no spaces and takes no plus sign, so " 2",
  // "+2" and "2x" all give the fallback.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return fallback;
  if (zeroIsFallback && n == 0) return fallback;
  return static_cast<std::uint8_t>(n);
}

rest::Response InvalidId(const std::string& id) { return rest::NewOrderedJSONResponse(404, "invalid evse id: " + id); }

class HandlerImpl final : public Handler {
 public:
  // The record handler is made last, in the body, because its worker starts at once and uses the
  // three containers.
  HandlerImpl(mqtt::Client& client, std::shared_ptr<types::NewChargingProcessQueue> queue, HandlerOptions options)
      : evseMap_(NewMap(options.wallbox)), evsePrio_(NewPrioList()), pausedList_(NewMap(options.wallbox)) {
    evseMqttHandler_ =
        NewEvseMqttHandler(client, std::move(queue), evseMap_, evsePrio_, pausedList_, std::move(options.hooks));
  }
  ~HandlerImpl() override { Destructor(); }

  void AddEVSEToPrioList(const EVSEPtr& evse) override { evsePrio_->AddEVSEtoPrioList(evse); }

  // Takes effect once: the reset pointer makes a later call, such as the one from ~HandlerImpl,
  // return at once. The record handler stops first, so its worker no longer uses the containers
  // when they are torn down.
  void Destructor() override {
    if (!evseMqttHandler_) return;
    evseMqttHandler_->Destructor();
    evseMqttHandler_.reset();
    evseMap_->Destructor();
    evsePrio_->Destructor();
    pausedList_->Destructor();
  }

  // Reaches the wallboxes of the priority list only; one that is paused or has not joined is left
  // alone.
  void DisableEVSEProtectiveTimeout(bool userInput) override {
    for (const auto& e : evsePrio_->GetEVSEs()) e->DisableProtectiveTimeout(userInput);
  }

  rest::Response GetAllEvParametersHTTP(const rest::Request&) override {
    ordered_json out = ordered_json::object();
    // Keyed by the ID the wallbox reports, not by its registry key.
    for (const auto& [key, e] : evseMap_->GetEVSEs()) out[e->GetEVSEInfo().ID] = e->GetEvParameters();
    return rest::NewOrderedJSONResponse(200, out);
  }

  std::map<std::string, EVSEPtr> GetEVSEList() override { return evseMap_->GetEVSEs(); }

  rest::Response GetEVSEListHTTP(const rest::Request&) override {
    std::vector<hesk::evse::evseinterface::API> list;
    for (const auto& [key, e] : evseMap_->GetEVSEs()) {
      const types::Information info = e->GetEVSEInfo();
      hesk::evse::evseinterface::API a;
      a.UUID = info.ID;
      // A wallbox without a parent is listed as its own parent, so outlets can be grouped by
      // ParentUUID without a special case.
      a.ParentUUID = info.ParentUUID.empty() ? info.ID : info.ParentUUID;
      a.Label = info.Label;
      a.IP = info.IP;
      a.SlaveAddr = info.SlaveAddr;
      a.ModbusInterface = info.ModbusInterface;
      a.State = e->GetState();
      a.Manufacturer = info.Manufacturer;
      a.Model = e->GetModel();
      a.Updateable = e->GetUpdateable();
      a.PhaseUsageState = e->GetPhaseUsageState();
      a.PhaseUsageResult = e->GetPhaseUsageResult();
      a.SupportsPhaseSwitching = e->GetSupportsPhaseSwitching();
      // A missing, unreadable or "0" outlet count is reported as 1, whereas an outlet number of 0
      // is kept and is also the fallback.
      a.NumberOfOutlets = ByteOf(info.NumberOfOutlets, 1, true);
      a.Outlet = ByteOf(info.Outlet, 0, false);
      list.push_back(std::move(a));
    }
    // The snapshot is ordered by registry key; sorting by the reported UUID fixes the order
    // clients see.
    std::sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.UUID < y.UUID; });
    ordered_json out = ordered_json::array();
    for (const auto& a : list) out.push_back(a);
    return rest::NewOrderedJSONResponse(200, out);
  }

  std::uint64_t GetEVSEMaxIMinTotal() override { return evsePrio_->GetEVSEMaxIMinTotal(); }
  std::vector<EVSEPtr> GetEVSEPrioList() override { return evsePrio_->GetEVSEs(); }

  rest::Response GetEVSEsHTTP(const rest::Request&) override {
    ordered_json out = ordered_json::array();
    for (const auto& [key, e] : evseMap_->GetEVSEs()) {
      ordered_json r = ordered_json::object();
      r["manufacturer_data"] = e->GetEVSEInfo();
      r["charging_current"] = e->GetCurrentMeasurement();
      r["state"] = e->GetState();
      out.push_back(std::move(r));
    }
    return rest::NewOrderedJSONResponse(200, out);
  }

  rest::Response GetEvParametersHTTP(const rest::Request& request) override {
    const std::string id = request.Param("ID");
    EVSEPtr e = evseMap_->GetEVSE(id);
    if (!e) return InvalidId(id);
    return rest::NewOrderedJSONResponse(200, e->GetEvParameters());
  }

  // Being in the set is what counts; the object stored there is not the registry's wallbox.
  bool GetEvPausedState(const std::string& id) override { return pausedList_->GetEVSE(id) != nullptr; }
  std::pair<std::uint64_t, types::MeterReading> GetSumIMin() override { return evsePrio_->GetSumIMin(); }

  rest::Response IsEvChargingHTTP(const rest::Request& request) override {
    const std::string id = request.Param("ID");
    EVSEPtr e = evseMap_->GetEVSE(id);
    if (!e) return InvalidId(id);
    return rest::NewOrderedJSONResponse(200, e->IsCharging());
  }

  void RemoveEVSEFromPrioList(const std::string& id) override { evsePrio_->RemoveEVSEFromPrioList(id); }

  // Goes through the priority list, so a wallbox that is known but not listed, for instance a
  // paused one, gives an error.
  Result<void> SendEvseSetpoint(const std::string& id, const types::Setpoints& setpoints) override {
    return evsePrio_->SendMaxCurrent(id, setpoints);
  }

  // Acts only on a change: pausing a paused wallbox or resuming one that is not paused succeeds
  // without calling the driver.
  Result<void> SetEvCharging(const EVSEPtr& evse, bool chargingAllowed) override {
    if (!evse) return Fail("invalid evse id: ");
    // One pause or resume at a time, so list, paused set and state agree.
    std::lock_guard lock(mutex_);
    const std::string id = evse->GetEVSEInfo().ID;
    const bool paused = pausedList_->GetEVSE(id) != nullptr;
    if (!paused && !chargingAllowed) {
      // The driver is asked before anything here changes, so a refusal leaves list, paused set and
      // state as they were.
      if (auto r = evse->SetStateOverride(true, types::StatePausedManual); !r) return r;
      // Taking it out also sends the wallbox 0 mA.
      evsePrio_->RemoveEVSEFromPrioList(id);
      // Makes a separate wallbox object under the id, of which only the key is used.
      pausedList_->AddEVSE(id);
      evse->SetState(types::StatePausedManual);
    } else if (paused && chargingAllowed) {
      if (auto r = evse->SetStateOverride(false, 0); !r) return r;
      // Joining appends, so a resumed wallbox comes back with the lowest priority, not at its
      // former place.
      evsePrio_->AddEVSEtoPrioList(evse);
      pausedList_->RemoveEVSE(id);
      // The next record shows the driver's real state again; a charging
      // state after this 0 starts a new charging process.
      evse->SetState(types::StateUnknown);
    }
    return {};
  }

  rest::Response SetEvChargingHTTP(const rest::Request& request) override {
    const std::string id = request.Param("ID");
    EVSEPtr e = evseMap_->GetEVSE(id);
    types::PauseRequest body;
    // The body is checked before the id, so a malformed body gives 400 even for an unknown
    // wallbox.
    try {
      const auto j = hesk::jsonreader::Parse(request.Body);
      RequireObject(j);
      j.get_to(body);
    } catch (const nlohmann::json::exception& ex) {
      return rest::NewOrderedJSONResponse(400, ex.what());
    }
    if (!e) return InvalidId(id);
    // Pause is the opposite of chargingAllowed: true pauses, false resumes.
    if (auto r = SetEvCharging(e, !body.Pause); !r) {
      // The wallbox is known; its driver refused or did not answer.
      return rest::NewOrderedJSONResponse(502, r.error().message);
    }
    return rest::NewEmptyResponseWithStatus(204);
  }

  rest::Response SetPhaseUsageHTTP(const rest::Request& request) override {
    PhaseUsageSetting setting;
    try {
      setting = DecodePhaseUsageSetting(request.Body);
    } catch (const nlohmann::json::exception& ex) {
      return rest::NewOrderedJSONResponse(400, ex.what());
    }
    // Every known wallbox is asked, in the order of the ids; the first refusal
    // ends the request with its text.  Those asked before keep the new
    // setting.  The EEBUS wallbox driver has no such method, so a known EEBUS
    // wallbox always fails the request.
    for (const auto& [key, e] : evseMap_->GetEVSEs()) {
      if (auto r = e->SetPhaseUsageDBUS(setting.PhaseUsage); !r)
        return rest::NewOrderedJSONResponse(400, r.error().message);
    }
    return rest::NewEmptyResponseWithStatus(204);
  }

 private:
  std::shared_ptr<Map> evseMap_;
  std::shared_ptr<PrioList> evsePrio_;
  std::unique_ptr<MqttHandler> evseMqttHandler_;
  std::shared_ptr<Map> pausedList_;
  // Taken by SetEvCharging alone; the other methods rely on the containers and wallboxes for
  // locking.
  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Handler> NewHandler(mqtt::Client& client, std::shared_ptr<types::NewChargingProcessQueue> queue,
                                    HandlerOptions options) {
  return std::make_unique<HandlerImpl>(client, std::move(queue), std::move(options));
}

// Each bound function holds its own shared pointer, so the handler lives as long as any route
// does. The call goes through a pointer to a virtual member and thus reaches the implementation.
// Reading needs the role "user", changing needs "admin".
HandlerRoutes Routes(std::shared_ptr<Handler> h) {
  auto bind = [h](rest::Response (Handler::*method)(const rest::Request&)) -> rest::Handler {
    return [h, method](const rest::Request& r) -> std::optional<rest::Response> { return ((*h).*method)(r); };
  };
  return HandlerRoutes{
      {"GET", "/evses", "user", bind(&Handler::GetEVSEsHTTP)},
      {"GET", "/evselist", "user", bind(&Handler::GetEVSEListHTTP)},
      {"GET", "/evse/{ID}/ev", "user", bind(&Handler::GetEvParametersHTTP)},
      {"GET", "/evparameterlist", "user", bind(&Handler::GetAllEvParametersHTTP)},
      {"GET", "/evse/{ID}/ischarging", "user", bind(&Handler::IsEvChargingHTTP)},
      {"PUT", "/evse/{ID}/setcharging", "admin", bind(&Handler::SetEvChargingHTTP)},
      {"PUT", "/phaseusage", "admin", bind(&Handler::SetPhaseUsageHTTP)},
  };
}

}  // namespace hesk::tavessa::evse
