#pragma once
// The JSON side of a heat pump's incentive tables
// (pavlon/usecase/hvac/itpcm.h).
//
// Listener: each event is one notification (it first writes its signature
// at level 5 on "pavlon"):
//   "hvac.itpcm.maxSimulationCycles"          {"value": <int>}
//   "hvac.itpcm.concurrentSimulation"         {"supported": <bool>}
//   "hvac.itpcm.timeoutIncentiveRequest"      {"timeout": <seconds>}
//   "hvac.itpcm.timeoutWaitWriteable"         {"timeout": <seconds>}
//   "hvac.itpcm.committedIncentiveTableWriteable"   {"writeable": <bool>}
//   "hvac.itpcm.requireCommittedIncentiveTableUpdate" {"required": <bool>}
//   "hvac.itpcm.committedIncentiveTable", "...Description", "hvac.itpcm.committedPowerPlan"
//   "hvac.itpcm.preliminaryIncentiveTableWriteable" {"writeable": <bool>}
//   "hvac.itpcm.preliminaryIncentiveTable", "...Description", "hvac.itpcm.preliminaryPowerPlan"
//   "hvac.itpcm.incentiveTableConstraints"
//       {"maxTiersPerSlot", "maxIncentivesPerTier", "maxSlots"} (always all three)
// Tables, descriptions and plans are their JSON forms themselves
// (platform/dorv/json_api/hvac_converters.h).  A timeout is the duration's
// length from now in whole seconds, truncated toward zero (1999 ms: 1,
// -1500 ms: -1).
//
// Requests (each with "actorId" and the table or description in its JSON
// form, as a notification carries it): "hvac.itpcm.committedIncentiveTable",
// "hvac.itpcm.committedIncentiveTableDescription",
// "hvac.itpcm.preliminaryIncentiveTable",
// "hvac.itpcm.preliminaryIncentiveTableDescription".  Null when the write went
// out (its verdict follows as "ship.remoteResult"); a write the use case
// refuses is answered with the nack "Could not set <committed|preliminary>
// incentive table[ description]", data that cannot be read as a table or
// description with the same text followed by " (<reason>)" and nothing is
// sent (both source "itpcm", error number 1).
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "pavlon/json_api/core/core_log.h"
#include "pavlon/json_api/core/json_result.h"
#include "pavlon/json_api/core/usecase_listener.h"
#include "pavlon/usecase/hvac/itpcm.h"
#include "platform/dorv/json_api/hvac_converters.h"
#include "platform/dorv/json_api/messenger.h"

namespace dorv::json_api::hvac::client::detail {

inline constexpr const char* kItpcmSourceWord = "itpcm";

// The length of a duration from now, in whole seconds toward zero.
inline std::int64_t timeoutSeconds(const dorv_datagram::DorvDuration& timeout) {
  return timeout.getMilliSecondsRelativeTo(dorv_datagram::DorvDateTime::now()) / 1000;
}

template <class Host>
class Itpcm : public json_api::Usecase<usecase::hvac::client::Itpcm, Host> {
 public:
  using UseCase = usecase::hvac::client::Itpcm<Host>;
  using Base = json_api::Usecase<usecase::hvac::client::Itpcm, Host>;

  class Listener : public Base::Listener {
   public:
    void onMaxSimulationCycles(int cycles) override {
      trace(__PRETTY_FUNCTION__);
      send("hvac.itpcm.maxSimulationCycles", "value", jsoncpp::Value(cycles));
    }
    void onConcurrentSimulationCapability(bool supported) override {
      trace(__PRETTY_FUNCTION__);
      send("hvac.itpcm.concurrentSimulation", "supported", jsoncpp::Value(supported));
    }
    void onTimeoutIncentiveRequest(const dorv_datagram::DorvDuration& timeout) override {
      trace(__PRETTY_FUNCTION__);
      send("hvac.itpcm.timeoutIncentiveRequest", "timeout", jsoncpp::Value::Int64(timeoutSeconds(timeout)));
    }
    void onTimeoutWaitWriteable(const dorv_datagram::DorvDuration& timeout) override {
      trace(__PRETTY_FUNCTION__);
      send("hvac.itpcm.timeoutWaitWriteable", "timeout", jsoncpp::Value::Int64(timeoutSeconds(timeout)));
    }
    void onCommittedIncentiveTableWriteable(bool writeable) override {
      trace(__PRETTY_FUNCTION__);
      send("hvac.itpcm.committedIncentiveTableWriteable", "writeable", jsoncpp::Value(writeable));
    }
    void onCommittedIncentiveTableUpdateRequired(bool required) override {
      trace(__PRETTY_FUNCTION__);
      send("hvac.itpcm.requireCommittedIncentiveTableUpdate", "required", jsoncpp::Value(required));
    }
    void onCommittedIncentiveTable(const usecase::hvac::IncentiveTable& table) override {
      trace(__PRETTY_FUNCTION__);
      this->notify("hvac.itpcm.committedIncentiveTable", json_api::hvac::tableToJson(table));
    }
    void onCommittedIncentiveTableDescription(const usecase::hvac::IncentiveTableDescription& description) override {
      trace(__PRETTY_FUNCTION__);
      this->notify("hvac.itpcm.committedIncentiveTableDescription", json_api::hvac::tableDescriptionToJson(description));
    }
    void onCommittedPowerPlan(const usecase::hvac::PowerPlan& plan) override {
      trace(__PRETTY_FUNCTION__);
      this->notify("hvac.itpcm.committedPowerPlan", json_api::hvac::powerPlanToJson(plan));
    }
    void onPreliminaryIncentiveTableWriteable(bool writeable) override {
      trace(__PRETTY_FUNCTION__);
      send("hvac.itpcm.preliminaryIncentiveTableWriteable", "writeable", jsoncpp::Value(writeable));
    }
    void onPreliminaryIncentiveTable(const usecase::hvac::IncentiveTable& table) override {
      trace(__PRETTY_FUNCTION__);
      this->notify("hvac.itpcm.preliminaryIncentiveTable", json_api::hvac::tableToJson(table));
    }
    void onPreliminaryIncentiveTableDescription(const usecase::hvac::IncentiveTableDescription& description) override {
      trace(__PRETTY_FUNCTION__);
      this->notify("hvac.itpcm.preliminaryIncentiveTableDescription",
                   json_api::hvac::tableDescriptionToJson(description));
    }
    void onPreliminaryPowerPlan(const usecase::hvac::PowerPlan& plan) override {
      trace(__PRETTY_FUNCTION__);
      this->notify("hvac.itpcm.preliminaryPowerPlan", json_api::hvac::powerPlanToJson(plan));
    }
    void onIncentiveTableConstraints(const usecase::hvac::IncentiveTableConstraints& constraints) override {
      trace(__PRETTY_FUNCTION__);
      jsoncpp::Value data(jsoncpp::objectValue);
      data["maxTiersPerSlot"] = jsoncpp::Value::UInt(constraints.getMaxTiersPerSlot());
      data["maxIncentivesPerTier"] = jsoncpp::Value::UInt(constraints.getMaxIncentivesPerTier());
      data["maxSlots"] = jsoncpp::Value::UInt(constraints.getMaxSlots());
      this->notify("hvac.itpcm.incentiveTableConstraints", data);
    }

   private:
    static void trace(const char* signature) {
      json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Debug, signature);
    }
    void send(const char* name, const char* key, const jsoncpp::Value& value) {
      jsoncpp::Value data(jsoncpp::objectValue);
      data[key] = value;
      this->notify(name, data);
    }
  };

  // Map: short name -> std::function<JsonResult(Host&, const jsoncpp::Value&)>.
  template <class Map>
  static void addBindings(Map* map) {
    (*map)["hvac.itpcm.committedIncentiveTable"] = [](Host& actor, const jsoncpp::Value& data) {
      return write(data, &json_api::hvac::toTable, &UseCase::setCommittedIncentiveTable, actor,
                   "Could not set committed incentive table");
    };
    (*map)["hvac.itpcm.committedIncentiveTableDescription"] = [](Host& actor, const jsoncpp::Value& data) {
      return write(data, &json_api::hvac::toTableDescription, &UseCase::setCommittedIncentiveTableDescription, actor,
                   "Could not set committed incentive table description");
    };
    (*map)["hvac.itpcm.preliminaryIncentiveTable"] = [](Host& actor, const jsoncpp::Value& data) {
      return write(data, &json_api::hvac::toTable, &UseCase::setPreliminaryIncentiveTable, actor,
                   "Could not set preliminary incentive table");
    };
    (*map)["hvac.itpcm.preliminaryIncentiveTableDescription"] = [](Host& actor, const jsoncpp::Value& data) {
      return write(data, &json_api::hvac::toTableDescription, &UseCase::setPreliminaryIncentiveTableDescription, actor,
                   "Could not set preliminary incentive table description");
    };
  }

 private:
  static json_api::client::JsonResult nack(const std::string& text) {
    return json_api::client::JsonResult(
        messenger::MessageHelper::createNack(kItpcmSourceWord, messenger::ErrorNumber::GeneralError, text));
  }

  // Reads the data (a refusal is answered with the text and its reason),
  // writes it, and answers with the write's Result or the nack.
  template <class Value>
  static json_api::client::JsonResult write(const jsoncpp::Value& data, Value (*read)(const jsoncpp::Value&),
                                            usecase::core::client::Result (UseCase::*set)(const Value&), Host& actor,
                                            const char* text) {
    std::optional<Value> value;
    try {
      value.emplace(read(data));
    } catch (const std::logic_error& e) {
      return nack(std::string(text) + " (" + e.what() + ")");
    } catch (const jsoncpp::LogicError& e) {
      return nack(std::string(text) + " (" + e.what() + ")");
    }
    const auto result = (static_cast<UseCase&>(actor).*set)(*value);
    if (result) return json_api::client::JsonResult(result);
    return nack(text);
  }
};

}  // namespace dorv::json_api::hvac::client::detail
