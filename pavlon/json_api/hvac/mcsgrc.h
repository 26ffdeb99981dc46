#pragma once
// The JSON side of a heat pump's smart-grid-ready condition
// (pavlon/usecase/hvac/mcsgrc.h).
//
// The JSON texts pair with the condition's values, in both directions:
//   "sgReadyCondition1" 1, "sgReadyCondition2" 4, "sgReadyCondition3" 2,
//   "sgReadyCondition4" 3.
//
// Listener: each reported condition is one
// "hvac.mcsgrc.smartGridReadyCondition" {"condition": <text>}; a value
// outside the table logs "Unknown SmartGridReadyCondition" (level 1 on
// "pavlon") and the notification goes without "condition".  It first writes
// its signature at level 5 on "pavlon".
//
// Request "hvac.mcsgrc.smartGridReadyCondition" {"condition": <text>}: the
// text (case-sensitive) is written to the heat pump; null when the write
// went out (its verdict follows as "ship.remoteResult").  A "condition" that
// is missing, not a string or not in the table is answered with the nack
// "Invalid condition" and nothing is sent; a write the heat pump's side
// refuses with "setSmartGridReadyCondition failed" (both source
// "hvacSource", error number 1).
#include <cstdint>
#include <string>

#include "pavlon/json_api/core/core_log.h"
#include "pavlon/json_api/core/json_result.h"
#include "pavlon/json_api/core/usecase_listener.h"
#include "pavlon/usecase/hvac/mcsgrc.h"
#include "platform/dorv/json_api/messenger.h"

namespace dorv::json_api::hvac::client::detail {

inline constexpr const char* kHvacSourceWord = "hvacSource";

// The JSON text of a condition; null outside the table.
inline const char* smartGridReadyConditionText(const usecase::hvac::SmartGridReadyCondition& condition) {
  switch (condition.raw()) {
    case 1:
      return "sgReadyCondition1";
    case 4:
      return "sgReadyCondition2";
    case 2:
      return "sgReadyCondition3";
    case 3:
      return "sgReadyCondition4";
    default:
      return nullptr;
  }
}

// The condition of a JSON text; false for any other text.
inline bool smartGridReadyConditionOf(const std::string& text, usecase::hvac::SmartGridReadyCondition& out) {
  static constexpr struct {
    const char* text;
    std::uint32_t raw;
  } kTable[] = {{"sgReadyCondition1", 1}, {"sgReadyCondition2", 4}, {"sgReadyCondition3", 2}, {"sgReadyCondition4", 3}};
  for (const auto& row : kTable)
    if (text == row.text) {
      out.setValue(static_cast<usecase::hvac::SmartGridReadyCondition::Value>(row.raw));
      return true;
    }
  return false;
}

template <class Host>
class Mcsgrc : public json_api::Usecase<usecase::hvac::client::Mcsgrc, Host> {
 public:
  using UseCase = usecase::hvac::client::Mcsgrc<Host>;
  using Base = json_api::Usecase<usecase::hvac::client::Mcsgrc, Host>;

  class Listener : public Base::Listener {
   public:
    void onSmartGridReadyCondition(const usecase::hvac::SmartGridReadyCondition& condition) override {
      json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Debug, __PRETTY_FUNCTION__);
      jsoncpp::Value data;
      if (const char* text = smartGridReadyConditionText(condition))
        data["condition"] = text;
      else
        json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Error,
                              "Unknown SmartGridReadyCondition");
      this->notify("hvac.mcsgrc.smartGridReadyCondition", data);
    }
  };

  // Map: short name -> std::function<JsonResult(Host&, const jsoncpp::Value&)>.
  template <class Map>
  static void addBindings(Map* map) {
    (*map)["hvac.mcsgrc.smartGridReadyCondition"] = [](Host& actor, const jsoncpp::Value& data) {
      usecase::hvac::SmartGridReadyCondition condition;
      const jsoncpp::Value* text = data.isObject() ? json_api::FindMember(data, "condition") : nullptr;
      if (text == nullptr || !text->isString() || !smartGridReadyConditionOf(text->asString(), condition))
        return nack("Invalid condition");
      const auto result = static_cast<UseCase&>(actor).setSmartGridReadyCondition(condition);
      if (result) return json_api::client::JsonResult(result);
      return nack("setSmartGridReadyCondition failed");
    };
  }

 private:
  static json_api::client::JsonResult nack(const char* text) {
    return json_api::client::JsonResult(
        messenger::MessageHelper::createNack(kHvacSourceWord, messenger::ErrorNumber::GeneralError, text));
  }
};

}  // namespace dorv::json_api::hvac::client::detail
