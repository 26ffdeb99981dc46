#pragma once
// The local compressor on the JSON API ("compressorSource"), addressed by
// "data"."parentId" (its heat pump) and "data"."actorId":
//
// - "hvac.ohpcf.state" {"stateChange": "pause" | "start" | "abort" |
//   "complete"}: what the compressor does now.  Any other value, also one
//   that is not a string, is answered with the nack ("ohpcfSource", 1,
//   "unrecognized state change").
// - "hvac.ohpcf.flexibilitySettings": the flexibility offered, {"power"
//   and/or "maxPower": {"value": number}, "earliestStartTime",
//   "latestEndTime": seconds since the Unix epoch, "pausable", "stoppable":
//   booleans, "activeDurationMin", "pauseDurationMin": whole seconds}.  A
//   missing time is the Unix epoch and a missing "pausable" or "stoppable"
//   false, so that a sequence is never offered as pausable or stoppable
//   unless the application says so; missing durations are 0.
//   Neither power given: the nack ("ohpcfSource", 1, "must have either power
//   or maxPower"); a member of the wrong type (a negative or fractional
//   time, a time past the year 9999, "pausable": "yes", a power without a
//   usable "value"): ("ohpcfSource", 1, "Invalid '<member>'.").  A refused
//   request changes nothing.
// - notifications: "hvac.ohpcf.startTime" {"startTime": seconds since the
//   Unix epoch} when a remote manager sets a start time, "hvac.ohpcf.state"
//   {"stateChange": "pause" | "start" | "abort"} when it changes the state.
//   The listener runs under the use case's provider mutex and only hands
//   the message to the messenger.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "pavlon/json_api/core/core_log.h"
#include "pavlon/json_api/core/server_actor.h"
#include "pavlon/json_api/core/usecase_listener.h"
#include "pavlon/usecase/hvac/server/compressor.h"
#include "platform/dorv/json_api/converters.h"
#include "platform/dorv/json_api/json.h"
#include "platform/dorv/json_api/messenger.h"

namespace dorv::json_api::hvac::server {

inline constexpr const char* kOhpcfSource = "ohpcfSource";

namespace detail {

// The last second of the year 9999.
inline constexpr std::uint64_t kLatestEpochSeconds = 253402300799ull;

inline jsoncpp::Value ohpcfNack(const std::string& text) {
  return messenger::MessageHelper::createNack(kOhpcfSource, messenger::ErrorNumber::GeneralError, text);
}

inline std::string invalid(const char* member) { return std::string("Invalid '") + member + "'."; }

// The settings of a request's data; the text of the refusal when a member
// does not fit.
inline std::string readFlexibilitySettings(const jsoncpp::Value& data, usecase::hvac::FlexibilitySettings& settings) {
  using json_api::detail::member;
  for (const char* name : {"earliestStartTime", "latestEndTime"}) {
    const jsoncpp::Value& value = member(data, name);
    if (!value.isNull() && (!value.isUInt64() || value.asUInt64() > kLatestEpochSeconds)) return invalid(name);
    const std::uint64_t seconds = value.isNull() ? 0 : value.asUInt64();
    const auto time = dorv_datagram::DorvDateTime::ofEpochMilliSeconds(static_cast<std::int64_t>(seconds) * 1000);
    if (name[0] == 'e')
      settings.setEarliestStartTime(time);
    else
      settings.setLatestEndTime(time);
  }
  for (const char* name : {"pausable", "stoppable"}) {
    const jsoncpp::Value& value = member(data, name);
    if (!value.isNull() && !value.isBool()) return invalid(name);
    const bool allowed = !value.isNull() && value.asBool();
    if (name[0] == 'p')
      settings.setPausable(allowed);
    else
      settings.setStoppable(allowed);
  }
  for (const char* name : {"activeDurationMin", "pauseDurationMin"}) {
    const jsoncpp::Value& value = member(data, name);
    if (value.isNull()) continue;
    if (!value.isUInt()) return invalid(name);
    if (name[0] == 'a')
      settings.setActiveDurationMin(value.asUInt());
    else
      settings.setPauseDurationMin(value.asUInt());
  }
  for (const char* name : {"power", "maxPower"}) {
    const jsoncpp::Value& value = member(data, name);
    if (value.isNull()) continue;
    const jsoncpp::Value& number = member(value, "value");
    if (!number.isObject()) return invalid(name);
    usecase::Number power;
    try {
      power = toNumber(number);
    } catch (const std::exception&) {
      // The number form refuses it (std::logic_error, Json::LogicError).
      return invalid(name);
    }
    if (name[0] == 'p')
      settings.setPower(power);
    else
      settings.setMaxPower(power);
  }
  return std::string();
}

}  // namespace detail

template <class Host>
class Ohpcf : public json_api::Usecase<usecase::hvac::server::Ohpcf, Host> {
 public:
  class Listener : public json_api::Usecase<usecase::hvac::server::Ohpcf, Host>::Listener {
   public:
    bool onStartTime(const dorv_datagram::DorvDateTime& startTime) override {
      json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Debug, __PRETTY_FUNCTION__);
      jsoncpp::Value data(jsoncpp::objectValue);
      data["startTime"] = jsoncpp::Value::UInt64(startTime.toSeconds() < 0 ? 0 : startTime.toSeconds());
      return this->notify("hvac.ohpcf.startTime", data);
    }
    bool onState(usecase::hvac::StateChange change) override {
      json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Debug, __PRETTY_FUNCTION__);
      // A completed sequence is never reported by a remote manager.
      if (change == usecase::hvac::StateChange::complete) return false;
      jsoncpp::Value data(jsoncpp::objectValue);
      data["stateChange"] = usecase::hvac::stateChangeToString(change);
      return this->notify("hvac.ohpcf.state", data);
    }
  };

  template <class Map>
  static void addBindings(Map* map) {
    (*map)["hvac.ohpcf.state"] = [](Host& host, const jsoncpp::Value& data) -> jsoncpp::Value {
      const jsoncpp::Value& value = json_api::detail::member(data, "stateChange");
      const auto change = value.isString() ? usecase::hvac::stateChangeFromString(value.asString()) : std::nullopt;
      if (!change) return detail::ohpcfNack("unrecognized state change");
      static_cast<usecase::hvac::server::Ohpcf<Host>&>(host).applyStateChange(*change);
      return jsoncpp::Value();
    };
    (*map)["hvac.ohpcf.flexibilitySettings"] = [](Host& host, const jsoncpp::Value& data) -> jsoncpp::Value {
      if (json_api::detail::member(data, "power").isNull() && json_api::detail::member(data, "maxPower").isNull())
        return detail::ohpcfNack("must have either power or maxPower");
      usecase::hvac::FlexibilitySettings settings;
      if (auto refusal = detail::readFlexibilitySettings(data, settings); !refusal.empty())
        return detail::ohpcfNack(refusal);
      static_cast<usecase::hvac::server::Ohpcf<Host>&>(host).setFlexibilitySettings(settings);
      return jsoncpp::Value();
    };
  }
};

class Compressor : public json_api::Actor<usecase::hvac::server::Compressor, Ohpcf> {
 public:
  std::string sourceName() const override { return "compressorSource"; }
};

}  // namespace dorv::json_api::hvac::server
