#pragma once
// The JSON side of the two measurement servers (usecase/generic/server/
// measurement.h) of a server actor, as tags that the actor lists among its
// JSON use cases.  They have requests only: the values the actor publishes.
//
// MPC (the fourteen "generic.mpc.*" requests of a submeter or heat pump):
//   "generic.mpc.powerTotal" {"power"}, "generic.mpc.energyConsumedTotal"
//   and "generic.mpc.energyProducedTotal" {"energy"},
//   "generic.mpc.frequency" {"frequency"}: one measurement each;
//   "generic.mpc.powerPhases" {"power"}, "generic.mpc.currentPhases"
//   {"current"}: members "a", "b", "c"; "generic.mpc.voltage" {"voltage"}:
//   members "a-n", "b-n", "c-n", "a-b", "b-c", "c-a" (a phase counts when
//   it is an object with "value"); the seven "...Constraints" requests take
//   the constraints form from the data object itself.  A missing member, or
//   no counting phase, is answered with the nack ("mpc", 1, text).
// MGCP (the eight "generic.mgcp.*" requests of a grid connection point):
//   "generic.mgcp.momentaryPower", "...feedInEnergy", "...consumedEnergy"
//   (the member of the same name), "generic.mgcp.gridFrequency"
//   {"frequency"}, "generic.mgcp.pvFeedInLimit" {"pvFeedInLimit": number};
//   a missing member fails in the conversion.  "generic.mgcp.momentaryCurrent"
//   {"momentaryCurrent": a, b, c}, "generic.mgcp.gridVoltage" {"voltage":
//   pairs} (a phase counts when present; nacks with source "mgcp"), and
//   "generic.mgcp.active" {"active": bool} switching the use case off and on
//   (missing: nack "active"; a string, array or object fails).
//
// A value that its form cannot take, and a phase that the actor does not
// have ("Invalid AcPhase", "Unsupported AcPhase: <phase>"), fail the handler;
// the messenger answers that failure.  The handlers take no lock of their
// own; the use case guards its values.
#include <map>
#include <string>

#include "pavlon/usecase/generic/server/measurement.h"
#include "platform/dorv/json_api/converters.h"
#include "platform/dorv/json_api/json.h"
#include "platform/dorv/json_api/messenger.h"

namespace dorv::json_api::generic::server {

namespace detail {

inline constexpr const char* kMpcSource = "mpc";
inline constexpr const char* kMgcpSource = "mgcp";
inline constexpr const char* kActiveSource = "active";

jsoncpp::Value measurementNack(const char* source, const std::string& text);
// The phases a, b, c of `object` that count (MPC: objects with "value";
// MGCP: any member present).
std::map<usecase::AcPhase, usecase::Measurement> phasesOf(const jsoncpp::Value& object, bool needsValue);
// The same for the voltage pairs a-n ... c-a.
std::map<usecase::AcPhasePair, usecase::Measurement> pairsOf(const jsoncpp::Value& object, bool needsValue);
// "active" as a boolean: a number is true when not zero, null is false;
// std::invalid_argument for a string, an array or an object.
bool activeOf(const jsoncpp::Value& value);

template <class Host>
class Mpc {
 public:
  using Core = usecase::generic::server::detail::MpcServerCore;

  template <class Map>
  static void addBindings(Map* map) {
    total(map, "generic.mpc.powerTotal", "power", "Set total power failed: 'power' element not set",
          &Core::setPowerTotal);
    total(map, "generic.mpc.energyConsumedTotal", "energy",
          "Set total consumed energy failed: 'energy' element not set", &Core::setEnergyConsumedTotal);
    total(map, "generic.mpc.energyProducedTotal", "energy",
          "Set total produced energy failed: 'energy' element not set", &Core::setEnergyProducedTotal);
    total(map, "generic.mpc.frequency", "frequency", "Set frequency failed: 'frequency' element not set",
          &Core::setFrequency);
    phases(map, "generic.mpc.powerPhases", "power", "Set phase power failed", &Core::setPowerPhases);
    phases(map, "generic.mpc.currentPhases", "current", "Set phase current failed", &Core::setCurrentPhases);
    (*map)["generic.mpc.voltage"] = [](Host& host, const jsoncpp::Value& data) {
      if (!isObjectWith(data, "voltage"))
        return measurementNack(kMpcSource, "Set phase voltage failed: 'voltage' element not set");
      const auto values = pairsOf(data["voltage"], true);
      if (values.empty()) return measurementNack(kMpcSource, "Set phase voltage failed: phase elements not set");
      core(host).setVoltage(values);
      return jsoncpp::Value();
    };
    constraints(map, "generic.mpc.powerTotalConstraints", &Core::setPowerTotalConstraints);
    constraints(map, "generic.mpc.powerPhasesConstraints", &Core::setPowerPhasesConstraints);
    constraints(map, "generic.mpc.energyConsumedTotalConstraints", &Core::setEnergyConsumedTotalConstraints);
    constraints(map, "generic.mpc.energyProducedTotalConstraints", &Core::setEnergyProducedTotalConstraints);
    constraints(map, "generic.mpc.currentPhasesConstraints", &Core::setCurrentPhasesConstraints);
    constraints(map, "generic.mpc.voltageConstraints", &Core::setVoltageConstraints);
    constraints(map, "generic.mpc.frequencyConstraints", &Core::setFrequencyConstraints);
  }

 private:
  static Core& core(Host& host) { return static_cast<usecase::generic::server::Mpc<Host>&>(host); }
  static bool isObjectWith(const jsoncpp::Value& data, const char* name) {
    return data.isObject() && data.isMember(name);
  }

  template <class Map>
  static void total(Map* map, const char* name, const char* member, const char* missing,
                    void (Core::*set)(const usecase::Measurement&)) {
    (*map)[name] = [member, missing, set](Host& host, const jsoncpp::Value& data) {
      if (!isObjectWith(data, member)) return measurementNack(kMpcSource, missing);
      (core(host).*set)(toMeasurement(data[member]));
      return jsoncpp::Value();
    };
  }

  template <class Map>
  static void phases(Map* map, const char* name, const char* member, const char* what,
                     void (Core::*set)(const std::map<usecase::AcPhase, usecase::Measurement>&)) {
    (*map)[name] = [member, what, set](Host& host, const jsoncpp::Value& data) {
      const std::string prefix(what);
      if (!isObjectWith(data, member))
        return measurementNack(kMpcSource, prefix + ": '" + member + "' element not set");
      const auto values = phasesOf(data[member], true);
      if (values.empty()) return measurementNack(kMpcSource, prefix + ": phase elements not set");
      (core(host).*set)(values);
      return jsoncpp::Value();
    };
  }

  template <class Map>
  static void constraints(Map* map, const char* name, void (Core::*set)(const usecase::MeasurementConstraints&)) {
    (*map)[name] = [set](Host& host, const jsoncpp::Value& data) {
      (core(host).*set)(toMeasurementConstraints(data));
      return jsoncpp::Value();
    };
  }
};

template <class Host>
class Mgcp {
 public:
  using Core = usecase::generic::server::detail::MgcpServerCore;

  template <class Map>
  static void addBindings(Map* map) {
    total(map, "generic.mgcp.momentaryPower", "momentaryPower", &Core::setMomentaryPower);
    total(map, "generic.mgcp.feedInEnergy", "feedInEnergy", &Core::setFeedInEnergy);
    total(map, "generic.mgcp.consumedEnergy", "consumedEnergy", &Core::setConsumedEnergy);
    total(map, "generic.mgcp.gridFrequency", "frequency", &Core::setGridFrequency);
    (*map)["generic.mgcp.pvFeedInLimit"] = [](Host& host, const jsoncpp::Value& data) {
      core(host).setPvFeedInLimit(toNumber(memberOf(data, "pvFeedInLimit")));
      return jsoncpp::Value();
    };
    (*map)["generic.mgcp.momentaryCurrent"] = [](Host& host, const jsoncpp::Value& data) {
      if (!data.isObject() || !data.isMember("momentaryCurrent"))
        return measurementNack(kMgcpSource,
                               "Set phase momentaryCurrent failed: 'momentaryCurrent' element not set");
      const auto values = phasesOf(data["momentaryCurrent"], false);
      if (values.empty())
        return measurementNack(kMgcpSource, "Set phase momentaryCurrent failed: phase elements not set");
      core(host).setMomentaryCurrent(values);
      return jsoncpp::Value();
    };
    (*map)["generic.mgcp.gridVoltage"] = [](Host& host, const jsoncpp::Value& data) {
      if (!data.isObject() || !data.isMember("voltage"))
        return measurementNack(kMgcpSource, "Set phase voltage failed: 'voltage' element not set");
      const auto values = pairsOf(data["voltage"], false);
      if (values.empty()) return measurementNack(kMgcpSource, "Set phase voltage failed: phase elements not set");
      core(host).setGridVoltage(values);
      return jsoncpp::Value();
    };
    (*map)["generic.mgcp.active"] = [](Host& host, const jsoncpp::Value& data) {
      if (!data.isObject() || !data.isMember("active"))
        return measurementNack(kActiveSource, "Could not activate/deactivate: Element 'active' missing");
      if (activeOf(data["active"]))
        core(host).activate();
      else
        core(host).deactivate();
      return jsoncpp::Value();
    };
  }

 private:
  static Core& core(Host& host) { return static_cast<usecase::generic::server::Mgcp<Host>&>(host); }
  // The member, or null when absent (the conversion refuses null).
  static jsoncpp::Value memberOf(const jsoncpp::Value& data, const char* name) {
    return data.isObject() && data.isMember(name) ? data[name] : jsoncpp::Value();
  }

  template <class Map>
  static void total(Map* map, const char* name, const char* member, void (Core::*set)(const usecase::Measurement&)) {
    (*map)[name] = [member, set](Host& host, const jsoncpp::Value& data) {
      (core(host).*set)(toMeasurement(memberOf(data, member)));
      return jsoncpp::Value();
    };
  }
};

}  // namespace detail

template <class Host>
class Mpc {
 public:
  template <class Map>
  static void addBindings(Map* map) {
    detail::Mpc<Host>::addBindings(map);
  }
};

template <class Host>
class Mgcp {
 public:
  template <class Map>
  static void addBindings(Map* map) {
    detail::Mgcp<Host>::addBindings(map);
  }
};

}  // namespace dorv::json_api::generic::server
