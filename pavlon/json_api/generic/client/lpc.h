#pragma once
// The JSON side of the client of the limitation of power consumption, one
// template for every remote actor kind that hosts the use case
// (pavlon/usecase/generic/client/lpc.h); a host lists
// dorv::json_api::generic::client::detail::Lpc among its JSON use cases.
//
// Listener: each event is one notification, no filtering, data with one key
// (the container's notify adds "actorId"):
//   onConsumptionPowerLimit            "generic.lpc.consumptionPowerLimit"  {"limit": limit}
//   onFailsafeConsumptionPowerLimit    "generic.lpc.failsafeConsumptionPowerLimit"  {"value": number}
//   onFailsafeDurationMinimum          "generic.lpc.failsafeDurationMinimum"  {"value": seconds}
//   onPowerConsumptionNominalMax       "generic.lpc.powerConsumptionNominalMax"  {"value": number}
//   onContractualConsumptionNominalMax "generic.lpc.contractualPowerConsumptionNominalMax"  {"value": number}
// (number and limit in the forms of platform/dorv/json_api/converters.h).
// Every event first writes its signature at level 5 on "pavlon".  It takes
// no lock and keeps nothing; an empty notify raises std::bad_function_call.
//
// Requests (the same three names): "limit" for the power limit, "value" for
// the failsafe limit (a number) and the failsafe duration (whole seconds).
// Each calls the write at most once and answers at once: null when the
// write went out (its verdict follows as "ship.remoteResult"), otherwise a
// nack of source "lpc".  A "limit" or "value" that the converters refuse
// raises their std::invalid_argument, which the messenger answers.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "pavlon/json_api/core/actor_container.h"
#include "pavlon/json_api/core/json_result.h"
#include "pavlon/json_api/core/usecase_listener.h"
#include "pavlon/usecase/generic/client/lpc.h"
#include "platform/dorv/json_api/converters.h"
#include "platform/dorv/json_api/messenger.h"
#include "platform/dorv/logging/logger.h"

namespace dorv::json_api::generic::client::detail {

inline constexpr const char* kLpcSource = "lpc";
inline constexpr const char* kLimitMissing = "Could not set power limit (missing value)";
inline constexpr const char* kLimitRefused = "Could not set power limit ";
inline constexpr const char* kFailsafeLimitMissing = "Could not set failsafe consumption power limit (missing value)";
inline constexpr const char* kFailsafeLimitRefused = "Could not set failsafe consumption power limit";
inline constexpr const char* kDurationMissing = "Could not set failsafe duration minimum (value missing or not integral)";
inline constexpr const char* kDurationRefused = "Could not set failsafe duration minimum";

template <class Host>
class Lpc : public json_api::Usecase<usecase::generic::client::Lpc, Host> {
 public:
  using UseCase = usecase::generic::client::Lpc<Host>;
  using Base = json_api::Usecase<usecase::generic::client::Lpc, Host>;

  class Listener : public Base::Listener {
   public:
    void onConsumptionPowerLimit(const usecase::Limit& limit) override {
      trace(__PRETTY_FUNCTION__);
      jsoncpp::Value data;
      data["limit"] = limitToJson(limit);
      this->notify("generic.lpc.consumptionPowerLimit", data);
    }
    void onFailsafeConsumptionPowerLimit(const usecase::Number& value) override {
      trace(__PRETTY_FUNCTION__);
      jsoncpp::Value data;
      data["value"] = numberToJson(value);
      this->notify("generic.lpc.failsafeConsumptionPowerLimit", data);
    }
    void onFailsafeDurationMinimum(std::uint32_t seconds) override {
      trace(__PRETTY_FUNCTION__);
      jsoncpp::Value data;
      data["value"] = jsoncpp::Value::UInt(seconds);
      this->notify("generic.lpc.failsafeDurationMinimum", data);
    }
    void onPowerConsumptionNominalMax(const usecase::Number& value) override {
      trace(__PRETTY_FUNCTION__);
      jsoncpp::Value data;
      data["value"] = numberToJson(value);
      this->notify("generic.lpc.powerConsumptionNominalMax", data);
    }
    void onContractualConsumptionNominalMax(const usecase::Number& value) override {
      trace(__PRETTY_FUNCTION__);
      jsoncpp::Value data;
      data["value"] = numberToJson(value);
      this->notify("generic.lpc.contractualPowerConsumptionNominalMax", data);
    }

   private:
    static void trace(const char* signature) {
      dorv_logging::log("pavlon", dorv_logging::Level::Debug, signature);
    }
  };

  // Map: short name -> std::function<JsonResult(Host&, const jsoncpp::Value&)>;
  // entries of the same names are replaced.
  template <class Map>
  static void addBindings(Map* map) {
    (*map)["generic.lpc.consumptionPowerLimit"] = [](Host& actor, const jsoncpp::Value& data) -> json_api::client::JsonResult {
      if (!data.isObject() || !data.isMember("limit")) return nack(kLimitMissing);
      auto result = static_cast<UseCase&>(actor).setConsumptionPowerLimit(toLimit(data["limit"]));
      if (result) return json_api::client::JsonResult(result);
      return nack(kLimitRefused);
    };
    (*map)["generic.lpc.failsafeConsumptionPowerLimit"] = [](Host& actor,
                                                             const jsoncpp::Value& data) -> json_api::client::JsonResult {
      if (!data.isObject() || !data.isMember("value")) return nack(kFailsafeLimitMissing);
      auto result = static_cast<UseCase&>(actor).setFailsafeConsumptionPowerLimit(toNumber(data["value"]));
      if (result) return json_api::client::JsonResult(result);
      return nack(kFailsafeLimitRefused);
    };
    (*map)["generic.lpc.failsafeDurationMinimum"] = [](Host& actor,
                                                       const jsoncpp::Value& data) -> json_api::client::JsonResult {
      if (!data.isObject() || !data.isMember("value") || !data["value"].isIntegral()) return nack(kDurationMissing);
      const jsoncpp::Value& value = data["value"];
      // Seconds that no 32-bit count holds are refused here, not narrowed.
      if (!value.isUInt64() || value.asUInt64() > std::numeric_limits<std::uint32_t>::max())
        return nack(kDurationRefused);
      auto result = static_cast<UseCase&>(actor).setFailsafeDurationMinimum(static_cast<std::uint32_t>(value.asUInt64()));
      if (result) return json_api::client::JsonResult(result);
      return nack(kDurationRefused);
    };
  }

 private:
  static json_api::client::JsonResult nack(const char* text) {
    return json_api::client::JsonResult(
        messenger::MessageHelper::createNack(kLpcSource, messenger::ErrorNumber::GeneralError, text));
  }
};

}  // namespace dorv::json_api::generic::client::detail
