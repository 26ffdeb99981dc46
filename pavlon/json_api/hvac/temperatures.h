#pragma once
// The JSON side of the HVAC temperatures (pavlon/usecase/hvac/temperatures.h):
// each event of a room's, hot-water circuit's or outdoor sensor's
// temperature use case is one notification:
//   "hvac.mrt.temperature", "hvac.mdt.temperature", "hvac.mot.temperature"
//       {"temperature": <measurement>}  (its "value" a number
//       {"number", "scale"}, in degrees Celsius for rooms and hot water)
//   "hvac.mrt.temperatureConstraints", "hvac.mdt.temperatureConstraints",
//   "hvac.mot.temperatureConstraints"
//       {"min": {"value": <number>}, "max": {...}, "stepSize": {...}}, each
//       member only when the constraints have it
// Each listener operation first writes its signature at level 5 on
// "pavlon"; the notify function adds "actorId".  The use cases take no
// request.
#include <string>

#include "pavlon/json_api/core/core_log.h"
#include "pavlon/json_api/core/usecase_listener.h"
#include "pavlon/usecase/hvac/temperatures.h"
#include "platform/dorv/json_api/converters.h"

namespace dorv::json_api::hvac::client::detail {

// {"min": {"value": n}, "max": {...}, "stepSize": {...}}, set members only.
inline jsoncpp::Value temperatureConstraintsToJson(const usecase::MeasurementConstraints& constraints) {
  jsoncpp::Value data(jsoncpp::objectValue);
  auto put = [&data](const char* key, const std::optional<usecase::Number>& n) {
    if (n) data[key]["value"] = numberToJson(*n);
  };
  put("min", constraints.getMin());
  put("max", constraints.getMax());
  put("stepSize", constraints.getStepSize());
  return data;
}

// The listener of one temperature use case UC, under the message prefix
// ("hvac.mrt").
template <template <class> class UC, class Host, const char* const& Prefix>
class TemperatureListener : public json_api::Usecase<UC, Host>::Listener {
 public:
  void onTemperature(const usecase::Measurement& temperature) override {
    json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Debug, __PRETTY_FUNCTION__);
    jsoncpp::Value data;
    data["temperature"] = measurementToJson(temperature);
    this->notify(std::string(Prefix) + ".temperature", data);
  }
  void onTemperatureConstraints(const usecase::MeasurementConstraints& constraints) override {
    json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Debug, __PRETTY_FUNCTION__);
    this->notify(std::string(Prefix) + ".temperatureConstraints", temperatureConstraintsToJson(constraints));
  }
};

inline constexpr const char* kMrtPrefix = "hvac.mrt";
inline constexpr const char* kMdtPrefix = "hvac.mdt";
inline constexpr const char* kMotPrefix = "hvac.mot";

template <class Host>
class Mrt : public json_api::Usecase<usecase::hvac::client::Mrt, Host> {
 public:
  using Listener = TemperatureListener<usecase::hvac::client::Mrt, Host, kMrtPrefix>;
};

template <class Host>
class Mdt : public json_api::Usecase<usecase::hvac::client::Mdt, Host> {
 public:
  using Listener = TemperatureListener<usecase::hvac::client::Mdt, Host, kMdtPrefix>;
};

template <class Host>
class Mot : public json_api::Usecase<usecase::hvac::client::Mot, Host> {
 public:
  using Listener = TemperatureListener<usecase::hvac::client::Mot, Host, kMotPrefix>;
};

}  // namespace dorv::json_api::hvac::client::detail
