/*
 * Links the use cases to JSON messages with one listener class and one thin template per use case.
 * Binding::attach points the host's use case at a listener; an event then runs one of its on...
 * methods, which builds the data and passes it to notify. In the other direction, addBindings
 * fills a table with handlers. A handler parses the request data, casts the host to its use case,
 * calls the adapter with the actor's remote access and turns the result into a reply. The
 * listeners hold nothing but their callbacks, and notify must be set before the first event
 * because it is called unchecked.
 */
#pragma once
// The JSON use cases of EV charging: each one's listener turns what its use
// case reports into one notification (short name and data; the transformer's
// notify adds "actorId" and, for an EV, "parentId"), and the four that write
// (Opev, Oscev, Cevc on the EV; Evcs on the EVSE) enter their request
// handlers into their container's table.
//
// Notifications (data as written; number and measurement in the forms of
// platform/dorv/json_api/converters.h, the others in those of
// emobility_converters.h):
//   Evsecc  "emobility.evsecc.manufacturerInformation"  manufacturer object
//   Evcc    "emobility.evcc.communicationStandard"      {"communicationStandard"}
//           "emobility.evcc.asymmetricChargingSupported" {"supported"}
//           "emobility.evcc.identification"             {"type": "Eui48"|"Eui64", "value"}
//           "emobility.evcc.manufacturerInformation"    manufacturer object
//           "emobility.evcc.chargingPowerLimits"        {"limits": {"min", "max", "standby"}}
//           "emobility.evcc.sleepMode"                  {"sleeping"}
//   Evcem   "emobility.evcem.chargingMeasurements"      {"current": {"a": {"value"}}, "power", "energy": {"value"}}
//   Opev    "emobility.opev.currentConstraints"         {"permittedValues": {"a": {"min", "max", "value"}}}
//           "emobility.opev.chargingCurrentLimits"      phase limits (none for no limit)
//   Oscev   "emobility.oscev.currentConstraints", "emobility.oscev.selfProducedCurrent"
//   Evsoc   "emobility.evsoc.stateOfCharge" {"stateOfCharge": {"value"}}, ".nominalCapacity",
//           ".stateOfHealth" {"stateOfHealth": measurement}, ".travelRange"
//   Evcs    "emobility.evcs.requireBillUpdate" {"required"}, ".chargingSessionSummary" summary
//   Cevc    "emobility.cevc.chargingEnergyDemand", ".powerLimitationCurveConstraints",
//           ".powerLimitationCurve", ".requirePowerLimitationCurveUpdate", ".incentiveTableDescription",
//           ".incentiveTableConstraints", ".incentiveTable", ".requireIncentiveTableUpdate",
//           ".setIncentiveTableWriteable" {"writeable"}, ".chargingPlan"
// A charging measurement of a phase other than a, b, c raises
// std::invalid_argument ("Phase value can only contain a single phase") and
// a charging-plan slot without maximum std::bad_optional_access; nothing is
// sent then (the remote actor logs the error).
//
// Requests (refusals: nack "emobilitySource", 1, the texts below):
//   "emobility.opev.chargingCurrentLimits", "emobility.oscev.selfProducedCurrent"
//       {"limits": {"a": {"value", "active"}}}         "Limits not sent", "selfProducedCurrent not sent"
//   "emobility.cevc.powerLimitationCurve"  {"arrivalTime", "slots": [{"duration", "pMax"}]}
//   "emobility.cevc.incentiveTableDescription" {"currency", "numberOfTiers", "incentiveTypes"}
//   "emobility.cevc.incentiveTable"        {"slots": [{"startTime", "endTime", "tiers": [{"pMin", "incentives"}]}]}
//   "emobility.evcs.chargingSessionSummary" {"totalEnergy", "cost": {"currency", "value"}, "startTime",
//                                            "endTime", "gridEnergy", "selfProducedEnergy"}
// A member of the wrong form (a point in time beyond 9223372036854775 s
// among them) raises std::invalid_argument before anything is written; the
// dispatch answers the request as failed.
#include <cstdint>
#include <map>
#include <string>

#include "pavlon/json_api/core/json_result.h"
#include "pavlon/json_api/core/usecase_listener.h"
#include "pavlon/usecase/emobility/usecases.h"
#include "platform/dorv/json_api/converters.h"
#include "platform/dorv/json_api/emobility_converters.h"
#include "platform/dorv/json_api/messenger.h"
#include "platform/dorv/logging/logger.h"

namespace dorv::json_api::emobility::client {

inline constexpr const char* kEmobilitySource = "emobilitySource";

namespace detail {

namespace uc = usecase::emobility::client;

// Logs at debug level on "pavlon". Listeners pass their own signature, request handlers the name
// of the request.
inline void trace(const char* signature) { dorv_logging::log("pavlon", dorv_logging::Level::Debug, signature); }

// Builds the reply for a request that is not carried out. Handlers use it directly for refusals
// found while parsing, and through answer() for writes that did not go out.
inline json_api::client::JsonResult nack(const std::string& text) {
  return json_api::client::JsonResult(
      messenger::MessageHelper::createNack(kEmobilitySource, messenger::ErrorNumber::GeneralError, text));
}

// Maps the outcome of a write to the reply: a result that tests true is wrapped as it is, any
// other is replaced by a nack with the text in refused, so details of the failed result do not
// reach the client.
inline json_api::client::JsonResult answer(const usecase::core::client::Result& result, const char* refused) {
  if (result) return json_api::client::JsonResult(result);
  return nack(refused);
}

// Looks a member up without creating it. Null means that object is no JSON object or has no such
// key; a key whose value is JSON null still gives a valid pointer, so callers that treat both
// alike must also test isNull(). The pointer refers into object and must not outlive it.
inline const jsoncpp::Value* member(const jsoncpp::Value& object, const char* name) {
  if (!object.isObject()) return nullptr;
  // find() takes the key as a begin and end pointer, hence the length added to name.
  return object.find(name, name + std::char_traits<char>::length(name));
}

// The check comes first because asString() would also convert numbers and booleans, so a currency
// of 5 would pass as "5". The name appears only in the error text, for example "currency" is no
// text.
inline std::string text(const jsoncpp::Value& value, const char* name) {
  if (!value.isString()) throw std::invalid_argument(std::string("\"") + name + "\" is no text");
  return value.asString();
}

// Base of a listener: the notify and request callbacks beside the use
// case's event interface.
template <class Interface>
class ListenerBase : public Interface {
 public:
  virtual ~ListenerBase() = default;
  // Called by the listeners without a test for being set.
  ListenerNotify notify;
  ListenerRequest request;
};

// A JSON use case over an EV charging use case UC: its listener and how the
// host's use case is pointed at it.
template <template <class> class UC, class Host, class L>
struct Binding {
  using Listener = L;
  // The cast selects the eventListener of this one use case, which matters when a host derives
  // from several use cases that each have a member of that name. It relies on Host deriving from
  // UC<Host>.
  static void attach(Host& host, L* listener) { static_cast<UC<Host>&>(host).eventListener.store(listener); }
};

// Null if no phase has a constraint to report; check for that before notifying.
jsoncpp::Value phaseConstraints(const uc::PhaseConstraints& constraints);
jsoncpp::Value chargingMeasurements(const uc::PhaseNumbers& current, const uc::PhaseNumbers& power,
                                    const usecase::emobility::Optional<usecase::Number>& energy);
jsoncpp::Value powerLimits(const usecase::emobility::PowerLimits& limits);
jsoncpp::Value identification(const std::string& value, const usecase::emobility::EvIdentificationType& type);
jsoncpp::Value energyDemand(const uc::DemandTable& demand);
jsoncpp::Value curveConstraints(const usecase::emobility::PowerLimitationCurveConstraints& c);
jsoncpp::Value incentiveConstraints(const usecase::emobility::IncentiveTableConstraints& c);
jsoncpp::Value chargingPlan(const uc::ChargingPlan& plan);

// The three readers with a refusal parameter write to it only when they refuse. Pass in an empty
// string and test it afterwards: if it is no longer empty, the returned object is incomplete and
// must not be written.
uc::PowerLimitationCurve readCurve(const jsoncpp::Value& data, std::string& refusal);
usecase::emobility::IncentiveTableDescription readDescription(const jsoncpp::Value& data, std::string& refusal);
usecase::emobility::IncentiveTable readTable(const jsoncpp::Value& data, std::string& refusal);
usecase::emobility::ChargingSummary readSummary(const jsoncpp::Value& data);

// Wraps a value in an object with a single key. Calls can be nested: keyed("stateOfCharge",
// keyed("value", x)) gives {"stateOfCharge": {"value": x}}.
inline jsoncpp::Value keyed(const char* key, jsoncpp::Value value) {
  jsoncpp::Value data;
  data[key] = std::move(value);
  return data;
}

// ---- listeners ----

class EvseccListener : public ListenerBase<uc::EvseccEventListener> {
 public:
  void onManufacturerInformation(const usecase::ManufacturerInformation& information) override {
    trace(__PRETTY_FUNCTION__);
    notify("emobility.evsecc.manufacturerInformation", manufacturerInformationToJson(information));
  }
};

// Both events are forwarded as they come, without a filter and without a trace line.
class EvcsListener : public ListenerBase<uc::EvcsEventListener> {
 public:
  void onRequireBillUpdate(bool required) override {
    notify("emobility.evcs.requireBillUpdate", keyed("required", required));
  }
  void onChargingSessionSummary(const usecase::emobility::ChargingSummary& summary) override {
    notify("emobility.evcs.chargingSessionSummary", emobility::chargingSummaryToJson(summary));
  }
};

class EvccListener : public ListenerBase<uc::EvccEventListener> {
 public:
  void onCommunicationStandard(const std::string& standard) override {
    trace(__PRETTY_FUNCTION__);
    notify("emobility.evcc.communicationStandard", keyed("communicationStandard", standard));
  }
  void onAsymmetricChargingSupported(bool supported) override {
    trace(__PRETTY_FUNCTION__);
    notify("emobility.evcc.asymmetricChargingSupported", keyed("supported", supported));
  }
  // The notification goes out for other identification types too, then without "type".
  void onIdentification(const std::string& value, const usecase::emobility::EvIdentificationType& type) override {
    trace(__PRETTY_FUNCTION__);
    notify("emobility.evcc.identification", identification(value, type));
  }
  void onManufacturerInformation(const usecase::ManufacturerInformation& information) override {
    trace(__PRETTY_FUNCTION__);
    notify("emobility.evcc.manufacturerInformation", manufacturerInformationToJson(information));
  }
  // Sent even when no limit is known; "limits" is null in that case.
  void onChargingPowerLimits(const usecase::emobility::PowerLimits& limits) override {
    trace(__PRETTY_FUNCTION__);
    notify("emobility.evcc.chargingPowerLimits", powerLimits(limits));
  }
  void onSleepMode(bool sleeping) override {
    trace(__PRETTY_FUNCTION__);
    notify("emobility.evcc.sleepMode", keyed("sleeping", sleeping));
  }
};

class EvcemListener : public ListenerBase<uc::EvcemEventListener> {
 public:
  // The constraints are only traced; no notification tells the client about them.
  void onChargingMeasurementConstraints(const uc::PhaseMeasurementConstraints&, const uc::PhaseMeasurementConstraints&,
                                        const usecase::emobility::Optional<usecase::emobility::MeasurementConstraints>&) override {
    trace(__PRETTY_FUNCTION__);
  }
  void onChargingMeasurements(const uc::PhaseNumbers& current, const uc::PhaseNumbers& power,
                              const usecase::emobility::Optional<usecase::Number>& energy) override {
    trace(__PRETTY_FUNCTION__);
    // Building the data may throw for a phase that has no key of its own. It is finished before
    // notify is called, so clients never get a partial measurement.
    jsoncpp::Value data = chargingMeasurements(current, power, energy);
    notify("emobility.evcem.chargingMeasurements", data);
  }
};

class OpevListener : public ListenerBase<uc::OpevEventListener> {
 public:
  void onCurrentConstraints(const uc::PhaseConstraints& constraints) override {
    trace(__PRETTY_FUNCTION__);
    jsoncpp::Value data = phaseConstraints(constraints);
    // Null means that no phase had a range or a value, and then no notification is sent at all.
    if (!data.isNull()) notify("emobility.opev.currentConstraints", data);
  }
  void onChargingCurrentLimits(const uc::PhaseLimits& limits) override {
    trace(__PRETTY_FUNCTION__);
    // An empty map is dropped here, so a client does not learn from this notification that limits
    // have gone away.
    if (limits.empty()) return;
    notify("emobility.opev.chargingCurrentLimits", emobility::limitsToJson(limits));
  }
};

class OscevListener : public ListenerBase<uc::OscevEventListener> {
 public:
  void onCurrentConstraints(const uc::PhaseConstraints& constraints) override {
    trace(__PRETTY_FUNCTION__);
    jsoncpp::Value data = phaseConstraints(constraints);
    // Follows the same rule as in OpevListener: constraints without content are not announced.
    if (!data.isNull()) notify("emobility.oscev.currentConstraints", data);
  }
  // Unlike onChargingCurrentLimits, this has no check for an empty map, so an empty set of limits
  // is passed to the converter and sent too.
  void onSelfProducedCurrent(const uc::PhaseLimits& limits) override {
    notify("emobility.oscev.selfProducedCurrent", emobility::limitsToJson(limits));
  }
};

// Reports the charging negotiation: demand, limitation curve, incentive table and the resulting
// plan. Four of these notifications share their name with a request or concern the data it writes,
// so a rename has to consider both directions.
class CevcListener : public ListenerBase<uc::CevcEventListener> {
 public:
  // Deliberately without effect: the event produces neither a notification nor a trace line. The
  // same holds for onChargingPlanUpdateRequired below.
  void onEnergyDemandUpdateRequired(bool) override {}
  void onChargingEnergyDemand(const uc::DemandTable& demand) override {
    notify("emobility.cevc.chargingEnergyDemand", energyDemand(demand));
  }
  void onPowerLimitationCurveConstraints(const usecase::emobility::PowerLimitationCurveConstraints& c) override {
    notify("emobility.cevc.powerLimitationCurveConstraints", curveConstraints(c));
  }
  void onPowerLimitationCurve(const uc::PowerLimitationCurve& curve) override {
    notify("emobility.cevc.powerLimitationCurve", emobility::limitCurveToJson(curve));
  }
  void onRequirePowerLimitationCurveUpdate(bool required) override {
    notify("emobility.cevc.requirePowerLimitationCurveUpdate", keyed("required", required));
  }
  void onIncentiveTableDescription(const usecase::emobility::IncentiveTableDescription& description) override {
    notify("emobility.cevc.incentiveTableDescription", emobility::tableDescriptionToJson(description));
  }
  void onIncentiveTableConstraints(const usecase::emobility::IncentiveTableConstraints& c) override {
    notify("emobility.cevc.incentiveTableConstraints", incentiveConstraints(c));
  }
  void onIncentiveTable(const usecase::emobility::IncentiveTable& table) override {
    notify("emobility.cevc.incentiveTable", emobility::tableToJson(table));
  }
  void onRequireIncentiveTableUpdate(bool required) override {
    notify("emobility.cevc.requireIncentiveTableUpdate", keyed("required", required));
  }
  // The notification name starts with "set", unlike the method's name. Clients match on the
  // string, so it must stay as it is.
  void onIncentiveTableWriteable(bool writeable) override {
    notify("emobility.cevc.setIncentiveTableWriteable", keyed("writeable", writeable));
  }
  void onChargingPlanUpdateRequired(bool) override {}
  void onChargingPlan(const uc::ChargingPlan& plan) override {
    // Throws if a slot has no maximum, which happens before notify and so suppresses the whole
    // plan, not just that slot.
    jsoncpp::Value data = chargingPlan(plan);
    notify("emobility.cevc.chargingPlan", data);
  }
};

// Two shapes are in use: charge and capacity are plain numbers wrapped in a "value" object here,
// while health and travel range take the form measurementToJson gives them, without that extra
// wrapping.
class EvsocListener : public ListenerBase<uc::EvsocEventListener> {
 public:
  void onStateOfCharge(const usecase::Number& value) override {
    notify("emobility.evsoc.stateOfCharge", keyed("stateOfCharge", keyed("value", numberToJson(value))));
  }
  void onNominalCapacity(const usecase::Number& value) override {
    notify("emobility.evsoc.nominalCapacity", keyed("nominalCapacity", keyed("value", numberToJson(value))));
  }
  void onStateOfHealth(const usecase::Measurement& value) override {
    notify("emobility.evsoc.stateOfHealth", keyed("stateOfHealth", measurementToJson(value)));
  }
  void onTravelRange(const usecase::Measurement& value) override {
    notify("emobility.evsoc.travelRange", keyed("travelRange", measurementToJson(value)));
  }
};

}  // namespace detail

// ---- the JSON use cases, as a container lists them ----

template <class Host>
class Evsecc : public detail::Binding<usecase::emobility::client::Evsecc, Host, detail::EvseccListener> {};

// Has no addBindings, so this use case only reports and accepts no requests. The use case template
// is named with its namespace because plain Evcc here means this class.
template <class Host>
class Evcc : public detail::Binding<usecase::emobility::client::Evcc, Host, detail::EvccListener> {};

template <class Host>
class Evcem : public detail::Binding<usecase::emobility::client::Evcem, Host, detail::EvcemListener> {};

template <class Host>
class Evsoc : public detail::Binding<usecase::emobility::client::Evsoc, Host, detail::EvsocListener> {};

template <class Host>
class Opev : public detail::Binding<usecase::emobility::client::Opev, Host, detail::OpevListener> {
 public:
  // Assigning through operator[] replaces an entry that already has this name. The handler
  // captures nothing; all it works on arrives as arguments, so the table may outlive this call.
  template <class Map>
  static void addBindings(Map* map) {
    (*map)["emobility.opev.chargingCurrentLimits"] = [](Host& actor, const jsoncpp::Value& data) {
      detail::trace("emobility.opev.chargingCurrentLimits");
      // A request without "limits" is not refused here: toLimits gets a null value instead and
      // decides what that means.
      const jsoncpp::Value* limits = detail::member(data, "limits");
      // Besides choosing the use case, the cast settles which adapter is meant if the host has
      // several use cases as bases.
      auto& uc = static_cast<usecase::emobility::client::Opev<Host>&>(actor);
      // toLimits runs while the arguments are evaluated, so malformed limits throw before the
      // adapter is called and nothing is written.
      return detail::answer(
          uc.adapter.setChargingCurrentLimits(actor.getRemoteAccess(), emobility::toLimits(limits ? *limits : jsoncpp::Value())),
          "Limits not sent");
    };
  }
};

template <class Host>
class Oscev : public detail::Binding<usecase::emobility::client::Oscev, Host, detail::OscevListener> {
 public:
  // The handler follows the one in Opev, including the null value for missing "limits"; only the
  // adapter call and the refusal text differ.
  template <class Map>
  static void addBindings(Map* map) {
    (*map)["emobility.oscev.selfProducedCurrent"] = [](Host& actor, const jsoncpp::Value& data) {
      detail::trace("emobility.oscev.selfProducedCurrent");
      const jsoncpp::Value* limits = detail::member(data, "limits");
      auto& uc = static_cast<usecase::emobility::client::Oscev<Host>&>(actor);
      return detail::answer(
          uc.adapter.setSelfProducedCurrent(actor.getRemoteAccess(), emobility::toLimits(limits ? *limits : jsoncpp::Value())),
          "selfProducedCurrent not sent");
    };
  }
};

template <class Host>
class Cevc : public detail::Binding<usecase::emobility::client::Cevc, Host, detail::CevcListener> {
 public:
  // The three handlers share one order: parse, return a nack if the reader refused, and only then
  // write. Each lambda's return type is deduced from several return statements, so nack and answer
  // must keep returning the same type.
  template <class Map>
  static void addBindings(Map* map) {
    using UC = usecase::emobility::client::Cevc<Host>;
    (*map)["emobility.cevc.powerLimitationCurve"] = [](Host& actor, const jsoncpp::Value& data) {
      detail::trace("emobility.cevc.powerLimitationCurve");
      std::string refusal;
      auto curve = detail::readCurve(data, refusal);
      // Has to stand before the write, because readCurve returns the part it has read so far along
      // with the refusal. The client gets the reader's specific text, for example the one ending
      // in [noArrivalTime].
      if (!refusal.empty()) return detail::nack(refusal);
      return detail::answer(static_cast<UC&>(actor).adapter.setPowerLimitationCurve(actor.getRemoteAccess(), curve),
                            "Power limit not sent");
    };
    (*map)["emobility.cevc.incentiveTableDescription"] = [](Host& actor, const jsoncpp::Value& data) {
      detail::trace("emobility.cevc.incentiveTableDescription");
      std::string refusal;
      auto description = detail::readDescription(data, refusal);
      // A refused description may already carry currency and tier count, so it looks usable; only
      // refusal tells that it is not.
      if (!refusal.empty()) return detail::nack(refusal);
      return detail::answer(
          static_cast<UC&>(actor).adapter.setIncentiveTableDescription(actor.getRemoteAccess(), description),
          "Incentive table description not sent");
    };
    (*map)["emobility.cevc.incentiveTable"] = [](Host& actor, const jsoncpp::Value& data) {
      detail::trace("emobility.cevc.incentiveTable");
      std::string refusal;
      auto table = detail::readTable(data, refusal);
      if (!refusal.empty()) return detail::nack(refusal);
      // The text given here covers a complete table that the adapter did not send. Its wording
      // lacks the bracketed reason of the reader's texts, which lets a client tell the two cases
      // apart.
      return detail::answer(static_cast<UC&>(actor).adapter.setIncentiveTable(actor.getRemoteAccess(), table),
                            "Incentive table not sent");
    };
  }
};

template <class Host>
class Evcs : public detail::Binding<usecase::emobility::client::Evcs, Host, detail::EvcsListener> {
 public:
  template <class Map>
  static void addBindings(Map* map) {
    (*map)["emobility.evcs.chargingSessionSummary"] = [](Host& actor, const jsoncpp::Value& data) {
      detail::trace("emobility.evcs.chargingSessionSummary");
      // No refusal check follows, since readSummary either returns a summary or throws. A summary
      // with missing members is therefore still passed to the adapter.
      auto summary = detail::readSummary(data);
      auto& uc = static_cast<usecase::emobility::client::Evcs<Host>&>(actor);
      return detail::answer(uc.adapter.setChargingSessionSummary(actor.getRemoteAccess(), summary),
                            "Charging summary not sent");
    };
  }
};

}  // namespace dorv::json_api::emobility::client
