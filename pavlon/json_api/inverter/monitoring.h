/*
 * Turns the typed values reported by remote energy devices into JSON notifications. Each callback
 * builds one JSON value, with the shared converters in the monitoring namespace where several
 * callbacks need the same form, and hands it to the inherited notify under a name prefixed for its
 * use case. Private helpers in the listeners add that prefix and the key around the value.
 * Callbacks whose value may be absent check it first and leave before notify. The listeners have
 * no fields of their own, so no callback depends on an earlier one. The macro at the end wraps
 * each listener in the class that actor containers list.
 */
#pragma once
// The JSON listeners of the inverter domain's monitoring use cases: each
// event of a remote inverter (Moi), battery (Mob), PV string (Mps), battery
// system (Vabd) or PV system (Vapd) is at most one notification, whose data
// the container completes with "actorId" (and "parentId" for batteries and
// PV strings).  Every operation first writes its own signature at level 5
// on "pavlon" (formatted only when that level is on).  Listeners keep
// nothing, take no lock and never throw.
//
// Moi ("inverter.moi.<name>"):
//   identification   {"manufacturerInfo": {...}} or {"gridCode": text}
//   state            {"state": SPINE operating-state text}; without a value
//                    "OperatingState has no value" (level 2), nothing sent
//   vendorStateCode  {"vendorStateCode": text}
//   pvStringAvailability, batteryAvailability
//                    1 "disconnected", 2 "connected", 3 "available",
//                    4 "inOperation", other "unknown"
//   gridConnection   1 "disconnected", 2 "connected", other "unknown"
//                    (the three: without a value "<Type> has no value" at
//                    level 2, nothing sent)
//   detailedInformation {"functionality": [...], "failure": [...]}, entries
//                    {"value", "isActive", "timeOfLastChange" (seconds, when
//                    known)}; an entry without a value is left out with
//                    "FunctionalityInformation has no value" /
//                    "FailureInformation has no value" at level 2
//   acDetails        "current", "voltage", "power" {"active", "reactive",
//                    "apparent", each with phases and "total"},
//                    "additionalDetails" {"frequency", "cosPhi"}; each only
//                    when it has something, nothing sent when none has
//   cumulatedTotalAcYield, totalYieldDay/Month/Year, internalTemperature
//                    {"<name>": measurement}
//   historicalYieldDay/Month/Year {"<name>": [measurement + "timestamp"]}
//                    (null for an empty list)
//   capabilities     {"<name>": {"value": number}} for the present ones
//   acBatteryTimes   {"batteryTimeToAcChargePowerMax", ...}, nothing sent
//                    when neither is present
// Mob ("inverter.mob.<name>"): identification {"manufacturerInfo": present
// strings, or null}; stateOfCharge "charge", stateOfHealth "health",
// stateOfEnergy "energy", usableCapacity, dcPower "power", dcCurrent
// "current", dcVoltage "voltage", dcEnergy "charged" / "discharged",
// cumulatedLoadCycleCount "cycleCount", internalTemperature: measurements;
// state 0 "normalOperation", 1 "standby", 2 "failure", 3
// "temporarilyNotReady", 4 "off", other: sent without "state", none:
// "OperatingState has no value" (level 2) and nothing sent; batteryType 1
// "liIon", 2 "leadAcid", 3 "redoxFlow", 4 "sodiumIon", other: "Battery type
// is unknown. Skipping JSON transformation." (level 1), none: "BatteryType
// has no value" (level 2), nothing sent; the four nominal values
// {"<name>": {"value": number}}.
// Mps ("inverter.mps."): dcPower "power", dcCurrent "current", dcVoltage
// "voltage", dcEnergy "energy", insulationResistance, internalTemperature:
// measurements; tilt, azimuth {"value": number}.
// Vabd ("inverter.vabd."): power, chargeEnergy, dischargeEnergy,
// stateOfCharge: measurements.  Vapd ("inverter.vapd."): nominalPeakPower
// {"value": number} with no key of its own, powerProduction, yield.
#include <cstdint>
#include <string>
#include <vector>

#include "pavlon/json_api/core/core_log.h"
#include "pavlon/json_api/core/usecase_listener.h"
#include "pavlon/usecase/inverter/usecases.h"
#include "platform/dorv/json_api/converters.h"
#include "platform/dorv/json_api/inverter_converters.h"

namespace dorv::json_api::inverter::client {

namespace monitoring {

using usecase::AcDetails;
using usecase::ManufacturerInformation;
using usecase::Measurement;
using usecase::Number;
using namespace usecase::inverter;

// The signature has to be passed in: __PRETTY_FUNCTION__ names the function it is written in, so
// using it here would log this helper instead of the callback.
inline void trace(const char* signature) {
  json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Debug, signature);
}
// Returns void, which lets a callback log and leave in one statement, "return
// monitoring::warn(...)".
inline void warn(const char* text) {
  json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Warning, text);
}
// Makes an object with a single key. The value starts as null and jsoncpp turns it into an object
// on the first indexing by key; one("charge", m) gives {"charge": m}.
inline jsoncpp::Value one(const char* key, jsoncpp::Value value) {
  jsoncpp::Value data;
  data[key] = std::move(value);
  return data;
}
// Puts a plain number one level down. Combined with one(), a tilt of 30 becomes {"tilt": {"value":
// 30}}.
inline jsoncpp::Value wrapped(const Number& number) { return one("value", numberToJson(number)); }

// Shared by PV strings and batteries, whose availability uses the same numbers. It takes a plain
// integer, so the caller must have checked that a value is present; 0 and everything above 4 give
// "unknown".
inline const char* availabilityText(std::uint32_t value) {
  switch (value) {
    case 1:
      return "disconnected";
    case 2:
      return "connected";
    case 3:
      return "available";
    case 4:
      return "inOperation";
    default:
      return "unknown";
  }
}

// Appends one object per entry that has a value, in the set's order. The caller supplies the
// array, already created, and the warning text, which is logged once for each entry left out.
template <class Entry>
void appendEntries(jsoncpp::Value& array, const std::set<Entry>& entries, const char* noValue) {
  for (const auto& entry : entries) {
    // Must come before the conversion below, which dereferences the value. Only this entry is
    // skipped; the ones after it are still added.
    if (!entry.getValue()) {
      warn(noValue);
      continue;
    }
    jsoncpp::Value element(jsoncpp::objectValue);
    element["value"] = Entry::toString(*entry.getValue());
    element["isActive"] = entry.getIsActive();
    // The key is absent, not null or 0, when the time is unknown, so a receiver can tell the
    // difference.
    if (const auto& changed = entry.getTimeOfLastChange())
      element["timeOfLastChange"] = jsoncpp::Value::UInt64(static_cast<std::uint64_t>(changed->toSeconds()));
    array.append(element);
  }
}

// One key per phase. Starting from an explicit object makes an empty map give {} and not null, and
// lets the caller add "total" beside the phases.
template <class Phases>
jsoncpp::Value phasesToJson(const Phases& phases) {
  jsoncpp::Value out(jsoncpp::objectValue);
  // A phase for which toString gives no text is dropped, since it would have no key.
  for (const auto& [phase, measurement] : phases)
    if (const char* name = json_api::toString(phase)) out[name] = measurementToJson(measurement);
  return out;
}

// Creates each group only on its first content, so details with nothing set return null.
// onAcDetails relies on that to decide whether to send.
inline jsoncpp::Value acDetailsToJson(const AcDetails& details) {
  jsoncpp::Value data;
  if (!details.current.empty()) data["current"] = phasesToJson(details.current);
  if (!details.voltage.empty()) data["voltage"] = phasesToJson(details.voltage);
  // Adds one kind of power. Phases and total are independent: with no phases and only a total,
  // "active" becomes {"total": measurement}; with phases and no total, the "total" key is missing.
  auto power = [&data](const char* key, const usecase::AcPower::Phases& phases,
                       const std::optional<Measurement>& total) {
    // Has to return before data["power"][key] is touched, because indexing alone would create the
    // keys and make empty details look filled.
    if (phases.empty() && !total) return;
    jsoncpp::Value out = phasesToJson(phases);
    if (total) out["total"] = measurementToJson(*total);
    // The first kind that has content creates "power"; later kinds add their key to the same
    // object.
    data["power"][key] = out;
  };
  power("active", details.activePower, details.activePowerTotal);
  power("reactive", details.reactivePower, details.reactivePowerTotal);
  power("apparent", details.apparentPower, details.apparentPowerTotal);
  // Indexing a missing key creates it, so "additionalDetails" appears as soon as either of these
  // two values is present.
  if (details.frequency) data["additionalDetails"]["frequency"] = measurementToJson(*details.frequency);
  // The power factor is sent under the key "cosPhi".
  if (details.powerFactor) data["additionalDetails"]["cosPhi"] = measurementToJson(*details.powerFactor);
  return data;
}

// Lists the yields in the order given. Each element is the measurement's own object with a
// "timestamp" in whole seconds added to it.
inline jsoncpp::Value yieldsToJson(const char* key, const std::vector<TotalYield>& yields) {
  jsoncpp::Value data;
  // Creates the key with null, so it is there even without yields. The first append turns null
  // into an array: no yields give {key: null}, two yields give an array of two.
  data[key] = jsoncpp::Value();
  for (const auto& y : yields) {
    jsoncpp::Value element = measurementToJson(y.yield);
    element["timestamp"] = jsoncpp::Value::UInt64(static_cast<std::uint64_t>(y.timestamp.toSeconds()));
    data[key].append(element);
  }
  return data;
}

}  // namespace monitoring

namespace detail {

// _ApiUsecase: the hosted use case; _ApiActor: the remote actor.
template <class _ApiUsecase, class _ApiActor>
class Moi {
 public:
  // Listener for a remote inverter. Most measurements use the event name twice, as the end of the
  // notification's name and as the key in its data.
  class Listener : public json_api::Usecase<usecase::inverter::client::Moi, _ApiActor>::Listener {
   public:
    void onIdentification(const usecase::ManufacturerInformation& value) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      send("identification", monitoring::one("manufacturerInfo", manufacturerInformationToJson(value)));
    }
    // Shares the notification name "identification" with the overload above; a receiver tells them
    // apart by the key, "gridCode" or "manufacturerInfo".
    void onIdentification(const std::string& gridCode) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      send("identification", monitoring::one("gridCode", gridCode));
    }
    void onState(const usecase::inverter::OperatingState& value) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      // An absent value ends here, so the conversion below only sees a state that exists.
      if (!value.getValue()) return monitoring::warn("OperatingState has no value");
      // The text comes from the SPINE form of the state, unlike the battery listener's onState,
      // which has its own table of texts.
      send("state", monitoring::one("state", value.toSpine().toString()));
    }
    void onVendorStateCode(const std::string& value) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      send("vendorStateCode", monitoring::one("vendorStateCode", value));
    }
    void onPvStringAvailability(const usecase::inverter::PvStringAvailability& value) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      if (!value.getValue()) return monitoring::warn("PvStringAvailability has no value");
      send("pvStringAvailability",
           monitoring::one("pvStringAvailability", monitoring::availabilityText(*value.getValue())));
    }
    void onBatteryAvailability(const usecase::inverter::BatteryAvailability& value) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      if (!value.getValue()) return monitoring::warn("BatteryAvailability has no value");
      send("batteryAvailability",
           monitoring::one("batteryAvailability", monitoring::availabilityText(*value.getValue())));
    }
    void onGridConnection(const usecase::inverter::GridConnectionStatus& value) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      if (!value.getValue()) return monitoring::warn("GridConnectionStatus has no value");
      // Read only after the check above. 1 and 2 have texts of their own; 0 or 3, for example,
      // gives "unknown".
      const std::uint32_t v = *value.getValue();
      send("gridConnection",
           monitoring::one("gridConnection", v == 1 ? "disconnected" : v == 2 ? "connected" : "unknown"));
    }
    void onDetailedInformation(const usecase::inverter::DetailedInformation& value) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      jsoncpp::Value data;
      // Both arrays are created up front, so an empty set, or one whose entries were all left out,
      // is sent as [] and neither key is ever missing.
      data["functionality"] = jsoncpp::Value(jsoncpp::arrayValue);
      data["failure"] = jsoncpp::Value(jsoncpp::arrayValue);
      monitoring::appendEntries(data["functionality"], value.functionality, "FunctionalityInformation has no value");
      monitoring::appendEntries(data["failure"], value.failure, "FailureInformation has no value");
      send("detailedInformation", data);
    }
    void onAcDetails(const usecase::AcDetails& value) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      jsoncpp::Value data = monitoring::acDetailsToJson(value);
      // Null means that no group had content; indexing creates groups only for values that are
      // present.
      if (data.isNull() || data.empty()) return;
      send("acDetails", data);
    }
    void onCumulatedTotalAcYield(const usecase::Measurement& value) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("cumulatedTotalAcYield", value);
    }
    void onTotalYieldDay(const usecase::Measurement& value) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("totalYieldDay", value);
    }
    void onTotalYieldMonth(const usecase::Measurement& value) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("totalYieldMonth", value);
    }
    void onTotalYieldYear(const usecase::Measurement& value) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("totalYieldYear", value);
    }
    void onHistoricalYieldDay(const std::vector<usecase::inverter::TotalYield>& value) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      // The name is passed to the converter too, as the key of the list. An empty list is still
      // notified, with null under that key.
      send("historicalYieldDay", monitoring::yieldsToJson("historicalYieldDay", value));
    }
    void onHistoricalYieldMonth(const std::vector<usecase::inverter::TotalYield>& value) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      send("historicalYieldMonth", monitoring::yieldsToJson("historicalYieldMonth", value));
    }
    void onHistoricalYieldYear(const std::vector<usecase::inverter::TotalYield>& value) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      send("historicalYieldYear", monitoring::yieldsToJson("historicalYieldYear", value));
    }
    void onCapabilities(const usecase::inverter::Capabilities& value) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      jsoncpp::Value data;
      // values and kNames are read with the same index, so the two must keep the same order and
      // kNames must have an entry for every value. Absent capabilities leave no key.
      for (std::size_t i = 0; i < value.values.size(); ++i)
        if (value.values[i]) data[usecase::inverter::Capabilities::kNames[i]] = monitoring::wrapped(*value.values[i]);
      // Sent without a check for content: when no capability is present, the data is still null.
      send("capabilities", data);
    }
    void onAcBatteryTimes(const usecase::inverter::AcBatteryTimes& value) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      // Leaves before building anything when both times are absent; past this point at least one
      // of the two keys is set.
      if (!value.timeToAcChargePowerMax && !value.timeToAcDischargePowerMax) return;
      jsoncpp::Value data;
      if (value.timeToAcChargePowerMax)
        data["batteryTimeToAcChargePowerMax"] = monitoring::wrapped(*value.timeToAcChargePowerMax);
      if (value.timeToAcDischargePowerMax)
        data["batteryTimeToAcDischargePowerMax"] = monitoring::wrapped(*value.timeToAcDischargePowerMax);
      send("acBatteryTimes", data);
    }
    void onInternalTemperature(const usecase::Measurement& value) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("internalTemperature", value);
    }

   private:
    void send(const char* name, const jsoncpp::Value& data) { this->notify(std::string("inverter.moi.") + name, data); }
    // For events whose key equals their name: "totalYieldDay" is sent as
    // "inverter.moi.totalYieldDay" with {"totalYieldDay": measurement}.
    void measurement(const char* name, const usecase::Measurement& value) {
      send(name, monitoring::one(name, measurementToJson(value)));
    }
  };
};

template <class _ApiUsecase, class _ApiActor>
class Mob {
 public:
  // Listener for a remote battery. Here many keys differ from the event name, such as "charge" in
  // stateOfCharge, so the measurement helper takes both.
  class Listener : public json_api::Usecase<usecase::inverter::client::Mob, _ApiActor>::Listener {
   public:
    void onIdentification(const usecase::ManufacturerInformation& value) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      jsoncpp::Value data;
      // Starts as null and becomes an object with the first string put into it, so a battery
      // without any identification text still sends the key, with null.
      data["manufacturerInfo"] = jsoncpp::Value();
      // Copies a text only when it is present, so missing details leave no key behind.
      auto put = [&data](const char* key, const std::optional<std::string>& text) {
        if (text) data["manufacturerInfo"][key] = *text;
      };
      put("deviceName", value.getDeviceName());
      put("deviceCode", value.getDeviceCode());
      put("serialNumber", value.getSerialNumber());
      put("softwareRevision", value.getSoftwareRevision());
      put("hardwareRevision", value.getHardwareRevision());
      put("vendorName", value.getVendorName());
      put("manufacturerLabel", value.getManufacturerLabel());
      send("identification", data);
    }
    void onStateOfCharge(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("stateOfCharge", "charge", v);
    }
    void onStateOfHealth(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("stateOfHealth", "health", v);
    }
    void onStateOfEnergy(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("stateOfEnergy", "energy", v);
    }
    void onUsableCapacity(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("usableCapacity", "usableCapacity", v);
    }
    void onState(const usecase::inverter::OperatingState& value) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      if (!value.getValue()) return monitoring::warn("OperatingState has no value");
      // Indexed directly by the state's number, so the order of the texts is part of the mapping:
      // state 2 is "failure".
      static const char* const kStates[] = {"normalOperation", "standby", "failure", "temporarilyNotReady", "off"};
      jsoncpp::Value data;
      // The bound must match the length of the table above. State 4 gives "off"; state 5 sets
      // nothing, and the notification goes out with null data.
      if (*value.getValue() < 5) data["state"] = kStates[*value.getValue()];
      send("state", data);
    }
    void onDcPower(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("dcPower", "power", v);
    }
    void onDcCurrent(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("dcCurrent", "current", v);
    }
    void onDcVoltage(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("dcVoltage", "voltage", v);
    }
    void onDcChargeEnergy(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      // Charged and discharged energy share the notification "dcEnergy" and arrive as two separate
      // messages, each carrying only its own key.
      measurement("dcEnergy", "charged", v);
    }
    void onDcDischargeEnergy(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("dcEnergy", "discharged", v);
    }
    void onCumulatedLoadCycleCount(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("cumulatedLoadCycleCount", "cycleCount", v);
    }
    void onBatteryType(const usecase::inverter::BatteryType& value) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      if (!value.getValue()) return monitoring::warn("BatteryType has no value");
      // The types count from 1 and the table from 0, hence the v - 1 below: type 3 reads
      // kTypes[2], "redoxFlow".
      static const char* const kTypes[] = {"liIon", "leadAcid", "redoxFlow", "sodiumIon"};
      const std::uint32_t v = *value.getValue();
      // Keeps the index within 0 to 3. Type 0 must be caught here too, because v is unsigned and v
      // - 1 would wrap to 4294967295.
      if (v < 1 || v > 4) {
        json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Error,
                              "Battery type is unknown. Skipping JSON transformation.");
        return;
      }
      // The key is "type", not the notification's name.
      send("batteryType", monitoring::one("type", kTypes[v - 1]));
    }
    void onBatteryCapacityNominalMax(const usecase::Number& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      number("batteryCapacityNominalMax", v);
    }
    void onDcChargePowerNominalMax(const usecase::Number& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      number("dcChargePowerNominalMax", v);
    }
    void onDcDischargePowerNominalMax(const usecase::Number& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      number("dcDischargePowerNominalMax", v);
    }
    void onMaximumChargeDischargeCyclesPerDay(const usecase::Number& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      number("maximumChargeDischargeCyclesPerDay", v);
    }
    void onInternalTemperature(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("internalTemperature", "internalTemperature", v);
    }

   private:
    void send(const char* name, const jsoncpp::Value& data) { this->notify(std::string("inverter.mob.") + name, data); }
    // name ends the notification's name and key goes into the data: ("dcPower", "power", v) is
    // sent as "inverter.mob.dcPower" with {"power": measurement}.
    void measurement(const char* name, const char* key, const usecase::Measurement& v) {
      send(name, monitoring::one(key, measurementToJson(v)));
    }
    // For nominal values, which are plain numbers without a measurement around them: a capacity of
    // 10 is sent as {"batteryCapacityNominalMax": {"value": 10}}.
    void number(const char* name, const usecase::Number& v) { send(name, monitoring::one(name, monitoring::wrapped(v))); }
  };
};

template <class _ApiUsecase, class _ApiActor>
class Mps {
 public:
  // Listener for a PV string. Measurements go through the helper with a separate key, as for
  // batteries, while tilt and azimuth are plain numbers and are sent directly.
  class Listener : public json_api::Usecase<usecase::inverter::client::Mps, _ApiActor>::Listener {
   public:
    void onDcPower(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("dcPower", "power", v);
    }
    void onDcCurrent(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("dcCurrent", "current", v);
    }
    void onDcVoltage(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("dcVoltage", "voltage", v);
    }
    void onDcEnergy(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      // A PV string has a single energy value under the key "energy", where a battery's dcEnergy
      // uses "charged" or "discharged".
      measurement("dcEnergy", "energy", v);
    }
    void onInsulationResistance(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("insulationResistance", "insulationResistance", v);
    }
    void onTilt(const usecase::Number& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      // The number sits two levels down, {"tilt": {"value": number}}; azimuth has the same form.
      send("tilt", monitoring::one("tilt", monitoring::wrapped(v)));
    }
    void onAzimuth(const usecase::Number& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      send("azimuth", monitoring::one("azimuth", monitoring::wrapped(v)));
    }
    void onInternalTemperature(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("internalTemperature", "internalTemperature", v);
    }

   private:
    void send(const char* name, const jsoncpp::Value& data) { this->notify(std::string("inverter.mps.") + name, data); }
    void measurement(const char* name, const char* key, const usecase::Measurement& v) {
      send(name, monitoring::one(key, measurementToJson(v)));
    }
  };
};

template <class _ApiUsecase, class _ApiActor>
class Vabd {
 public:
  // Listener for a battery system. All four events are measurements whose key equals their name,
  // so one helper builds the data and the full name.
  class Listener : public json_api::Usecase<usecase::inverter::client::Vabd, _ApiActor>::Listener {
   public:
    void onPower(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("power", v);
    }
    void onChargeEnergy(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("chargeEnergy", v);
    }
    void onDischargeEnergy(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("dischargeEnergy", v);
    }
    void onStateOfCharge(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      measurement("stateOfCharge", v);
    }

   private:
    // Calls notify itself, with no send in between: "power" is sent as "inverter.vabd.power" with
    // {"power": measurement}.
    void measurement(const char* name, const usecase::Measurement& v) {
      this->notify(std::string("inverter.vabd.") + name, monitoring::one(name, measurementToJson(v)));
    }
  };
};

template <class _ApiUsecase, class _ApiActor>
class Vapd {
 public:
  // Listener for a PV system. Its three events spell out their full notification names, as there
  // is no shared helper to add the prefix.
  class Listener : public json_api::Usecase<usecase::inverter::client::Vapd, _ApiActor>::Listener {
   public:
    void onNominalPeakPower(const usecase::Number& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      // Only wrapped() is applied, without one() around it, so the data is {"value": number}.
      // Receivers find the number one level higher than in tilt or azimuth.
      this->notify("inverter.vapd.nominalPeakPower", monitoring::wrapped(v));
    }
    void onPowerProduction(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      this->notify("inverter.vapd.powerProduction", monitoring::one("powerProduction", measurementToJson(v)));
    }
    void onYield(const usecase::Measurement& v) override {
      monitoring::trace(__PRETTY_FUNCTION__);
      this->notify("inverter.vapd.yield", monitoring::one("yield", measurementToJson(v)));
    }
  };
};

}  // namespace detail

// Listed among a remote actor kind's JSON use cases; no requests.
#define DORV_INVERTER_JSON_USECASE(Name)                                                  \
  template <class Host>                                                                   \
  class Name : public json_api::Usecase<usecase::inverter::client::Name, Host> {          \
   public:                                                                                \
    using Listener = typename detail::Name<usecase::inverter::client::Name<Host>, Host>::Listener; \
  };
// Each line defines a class template of that name in this namespace, whose Listener is the one
// nested in the detail template of the same name. The uses must therefore follow the detail
// templates, and a new monitoring use case needs both a detail template and a line here. The macro
// is undefined afterwards so that it does not leak into files including this header.
DORV_INVERTER_JSON_USECASE(Moi)
DORV_INVERTER_JSON_USECASE(Mob)
DORV_INVERTER_JSON_USECASE(Mps)
DORV_INVERTER_JSON_USECASE(Vabd)
DORV_INVERTER_JSON_USECASE(Vapd)
#undef DORV_INVERTER_JSON_USECASE

}  // namespace dorv::json_api::inverter::client
