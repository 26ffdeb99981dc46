#pragma once
// The JSON side of the temperature setpoints (pavlon/usecase/hvac/setpoints.h)
// of rooms (heating "crht", cooling "crct") and hot-water circuits ("cdt").
//
// Notifications (each listener operation first writes its signature at
// level 5 on "pavlon"; the notify function adds "actorId"):
//   "hvac.<uc>.temperatureSetpoint" {"mode": "auto" | "on" | "off" | "eco",
//       "setpoint": {"value": <number>}}
//   "hvac.<uc>.temperatureSetpointConstraints" {"min": {"value": <number>},
//       "max": {"value": <number>}, "stepSize": {"value": <number>}}
//       ("stepSize" only when the constraints have one; no mode)
//
// Request "hvac.<uc>.temperatureSetpoint" {"mode": <mode text>, "setpoint":
// {"value": <number>}}: the value is written as the setpoint of the mode;
// null when the write went out (its verdict follows as "ship.remoteResult").
// A write the use case refuses (auto, a mode without its one setpoint, no
// connection) is answered with the nack "Could not set setpoint"; a "mode"
// or "value" that cannot be read (not a mode's text, an object, not a
// number) with "Could not set setpoint (<reason>)"; source the use case's
// word, error number 1.
#include <stdexcept>
#include <string>

#include "pavlon/json_api/core/core_log.h"
#include "pavlon/json_api/core/json_result.h"
#include "pavlon/json_api/core/usecase_listener.h"
#include "pavlon/usecase/hvac/setpoints.h"
#include "platform/dorv/json_api/converters.h"
#include "platform/dorv/json_api/hvac_converters.h"
#include "platform/dorv/json_api/messenger.h"

namespace dorv::json_api::hvac::client::detail {

inline jsoncpp::Value setpointToJson(const usecase::hvac::OperationMode& mode, const usecase::Number& value) {
  jsoncpp::Value data;
  data["mode"] = modeToJson(mode);
  data["setpoint"]["value"] = numberToJson(value);
  return data;
}

inline jsoncpp::Value setpointConstraintsToJson(const usecase::hvac::SetpointConstraints& constraints) {
  jsoncpp::Value data;
  data["min"]["value"] = numberToJson(constraints.getMin());
  data["max"]["value"] = numberToJson(constraints.getMax());
  if (const auto& step = constraints.getStepSize()) data["stepSize"]["value"] = numberToJson(*step);
  return data;
}

// A setpoint request's handling: read mode and value, write, answer.
template <class Write>
json_api::client::JsonResult setpointRequest(const char* source, const jsoncpp::Value& data, Write write) {
  auto nack = [source](const std::string& text) {
    return json_api::client::JsonResult(
        messenger::MessageHelper::createNack(source, messenger::ErrorNumber::GeneralError, text));
  };
  auto refused = [&nack](const char* reason) { return nack(std::string("Could not set setpoint (") + reason + ")"); };
  try {
    const usecase::hvac::OperationMode mode = toMode(jsoncpp::Value(data["mode"].asString()));
    const usecase::Number value = toNumber(data["setpoint"]["value"]);
    auto result = write(mode, value);
    if (!result) return nack("Could not set setpoint");
    return json_api::client::JsonResult(std::move(result));
  } catch (const std::logic_error& e) {
    return refused(e.what());
  } catch (const jsoncpp::LogicError& e) {
    return refused(e.what());
  }
}

template <class Host>
class Crht : public json_api::Usecase<usecase::hvac::client::Crht, Host> {
 public:
  using UseCase = usecase::hvac::client::Crht<Host>;

  class Listener : public json_api::Usecase<usecase::hvac::client::Crht, Host>::Listener {
   public:
    void onHeatingTemperatureSetpoint(const usecase::hvac::OperationMode& mode, const usecase::Number& value) override {
      json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Debug, __PRETTY_FUNCTION__);
      this->notify("hvac.crht.temperatureSetpoint", setpointToJson(mode, value));
    }
    void onHeatingTemperatureSetpointConstraints(const usecase::hvac::SetpointConstraints& constraints) override {
      json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Debug, __PRETTY_FUNCTION__);
      this->notify("hvac.crht.temperatureSetpointConstraints", setpointConstraintsToJson(constraints));
    }
  };

  template <class Map>
  static void addBindings(Map* map) {
    (*map)["hvac.crht.temperatureSetpoint"] = [](Host& actor, const jsoncpp::Value& data) {
      return setpointRequest("crht", data, [&actor](const auto& mode, const auto& value) {
        return static_cast<UseCase&>(actor).setHeatingTemperatureSetpoint(mode, value);
      });
    };
  }
};

template <class Host>
class Crct : public json_api::Usecase<usecase::hvac::client::Crct, Host> {
 public:
  using UseCase = usecase::hvac::client::Crct<Host>;

  class Listener : public json_api::Usecase<usecase::hvac::client::Crct, Host>::Listener {
   public:
    void onCoolingTemperatureSetpoint(const usecase::hvac::OperationMode& mode, const usecase::Number& value) override {
      json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Debug, __PRETTY_FUNCTION__);
      this->notify("hvac.crct.temperatureSetpoint", setpointToJson(mode, value));
    }
    void onCoolingTemperatureSetpointConstraints(const usecase::hvac::SetpointConstraints& constraints) override {
      json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Debug, __PRETTY_FUNCTION__);
      this->notify("hvac.crct.temperatureSetpointConstraints", setpointConstraintsToJson(constraints));
    }
  };

  template <class Map>
  static void addBindings(Map* map) {
    (*map)["hvac.crct.temperatureSetpoint"] = [](Host& actor, const jsoncpp::Value& data) {
      return setpointRequest("crct", data, [&actor](const auto& mode, const auto& value) {
        return static_cast<UseCase&>(actor).setCoolingTemperatureSetpoint(mode, value);
      });
    };
  }
};

template <class Host>
class Cdt : public json_api::Usecase<usecase::hvac::client::Cdt, Host> {
 public:
  using UseCase = usecase::hvac::client::Cdt<Host>;

  class Listener : public json_api::Usecase<usecase::hvac::client::Cdt, Host>::Listener {
   public:
    void onTemperatureSetpoint(const usecase::hvac::OperationMode& mode, const usecase::Number& value) override {
      json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Debug, __PRETTY_FUNCTION__);
      this->notify("hvac.cdt.temperatureSetpoint", setpointToJson(mode, value));
    }
    void onTemperatureSetpointConstraints(const usecase::hvac::SetpointConstraints& constraints) override {
      json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Debug, __PRETTY_FUNCTION__);
      this->notify("hvac.cdt.temperatureSetpointConstraints", setpointConstraintsToJson(constraints));
    }
  };

  template <class Map>
  static void addBindings(Map* map) {
    (*map)["hvac.cdt.temperatureSetpoint"] = [](Host& actor, const jsoncpp::Value& data) {
      return setpointRequest("cdt", data, [&actor](const auto& mode, const auto& value) {
        return static_cast<UseCase&>(actor).setTemperatureSetpoint(mode, value);
      });
    };
  }
};

}  // namespace dorv::json_api::hvac::client::detail
