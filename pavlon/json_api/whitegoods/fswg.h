#pragma once
// The JSON side of the flexible start for white goods, one template for the
// three appliance kinds (pavlon/usecase/whitegoods/fswg.h).
//
// Listener: each report of the appliance's power sequences is one
// "whitegoods.fswg.powerSequences" with "preferred" (when the appliance has
// a preferred sequence) and "optionals" (when it has optional ones), in the
// forms of platform/dorv/json_api/whitegoods_converters.h; with neither the
// data holds only the "actorId" that the container adds.  It first writes
// its signature at level 5 on "pavlon".
//
// Requests, answered at once: null when the command went out (its verdict
// follows as "ship.remoteResult"), otherwise a nack of source "FswgSource",
// error number 1:
//   "whitegoods.fswg.pauseCurrent"    -             "Could not pause"
//   "whitegoods.fswg.resumeCurrent"   -             "Could not resume"
//   "whitegoods.fswg.stopCurrent"     -             "Could not stop"
//   "whitegoods.fswg.shiftPreferred"  "startTime"   "Could not set start time"
//   "whitegoods.fswg.selectOptional"  "idPowerSequence", "startTime"
//                                                   "Could not set start time"
// "startTime" is whole seconds since the Unix epoch, from 0 to
// 9223372036854775 (so that its milliseconds fit a signed 64-bit count); a
// "startTime" that is missing, not whole or outside that range gives the
// nack "Missing startTime" and nothing is sent.  "idPowerSequence" is read
// as a signed 32-bit integer (missing or null: 0) and passed on as the
// unsigned id; one that the JSON library cannot read so raises its error,
// which the messenger answers.
#include <cstdint>
#include <string>

#include "pavlon/json_api/core/actor_container.h"
#include "pavlon/json_api/core/core_log.h"
#include "pavlon/json_api/core/json_result.h"
#include "pavlon/json_api/core/usecase_listener.h"
#include "pavlon/usecase/whitegoods/fswg.h"
#include "platform/dorv/json_api/messenger.h"
#include "platform/dorv/json_api/whitegoods_converters.h"

namespace dorv::json_api::whitegoods::client::detail {

inline constexpr const char* kFswgSource = "FswgSource";
inline constexpr const char* kMissingStartTime = "Missing startTime";
inline constexpr const char* kCouldNotSetStartTime = "Could not set start time";
// The largest start time whose milliseconds fit a signed 64-bit count.
inline constexpr std::uint64_t kLatestStartTime = 9223372036854775ULL;

template <class Host>
class Fswg : public json_api::Usecase<usecase::whitegoods::client::Fswg, Host> {
 public:
  using UseCase = usecase::whitegoods::client::Fswg<Host>;
  using Base = json_api::Usecase<usecase::whitegoods::client::Fswg, Host>;

  class Listener : public Base::Listener {
   public:
    void onPowerSequences(const usecase::whitegoods::PowerSequences& sequences) override {
      json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Debug, __PRETTY_FUNCTION__);
      jsoncpp::Value data;
      if (const auto& preferred = sequences.getPreferred()) data["preferred"] = preferredToJson(*preferred);
      if (!sequences.getOptionals().empty()) {
        jsoncpp::Value optionals(jsoncpp::arrayValue);
        for (const auto& optional : sequences.getOptionals()) optionals.append(optionalToJson(optional));
        data["optionals"] = optionals;
      }
      this->notify("whitegoods.fswg.powerSequences", data);
    }
  };

  // Map: short name -> std::function<JsonResult(Host&, const jsoncpp::Value&)>;
  // entries of the same names are replaced.
  template <class Map>
  static void addBindings(Map* map) {
    (*map)["whitegoods.fswg.shiftPreferred"] = [](Host& actor, const jsoncpp::Value& data) {
      dorv_datagram::DorvDateTime start;
      if (!startTime(data, start)) return nack(kMissingStartTime);
      return answer(static_cast<UseCase&>(actor).shiftPreferred(start), kCouldNotSetStartTime);
    };
    (*map)["whitegoods.fswg.selectOptional"] = [](Host& actor, const jsoncpp::Value& data) {
      dorv_datagram::DorvDateTime start;
      if (!startTime(data, start)) return nack(kMissingStartTime);
      const jsoncpp::Value* id = json_api::FindMember(data, "idPowerSequence");
      const std::int32_t sequence = id == nullptr ? 0 : id->asInt();
      return answer(static_cast<UseCase&>(actor).selectOptional(static_cast<std::uint32_t>(sequence), start),
                    kCouldNotSetStartTime);
    };
    (*map)["whitegoods.fswg.pauseCurrent"] = [](Host& actor, const jsoncpp::Value&) {
      return answer(static_cast<UseCase&>(actor).pauseCurrent(), "Could not pause");
    };
    (*map)["whitegoods.fswg.resumeCurrent"] = [](Host& actor, const jsoncpp::Value&) {
      return answer(static_cast<UseCase&>(actor).resumeCurrent(), "Could not resume");
    };
    (*map)["whitegoods.fswg.stopCurrent"] = [](Host& actor, const jsoncpp::Value&) {
      return answer(static_cast<UseCase&>(actor).stopCurrent(), "Could not stop");
    };
  }

 private:
  // "startTime" as a point in time; false when it is missing, not whole or
  // out of range.
  static bool startTime(const jsoncpp::Value& data, dorv_datagram::DorvDateTime& out) {
    if (!data.isObject()) return false;
    const jsoncpp::Value* value = json_api::FindMember(data, "startTime");
    if (value == nullptr || !value->isIntegral() || !value->isUInt64()) return false;
    const std::uint64_t seconds = value->asUInt64();
    if (seconds > kLatestStartTime) return false;
    out = dorv_datagram::DorvDateTime::ofEpochMilliSeconds(static_cast<std::int64_t>(seconds * 1000));
    return true;
  }
  static json_api::client::JsonResult answer(const usecase::core::client::Result& result, const char* refused) {
    if (result) return json_api::client::JsonResult(result);
    return nack(refused);
  }
  static json_api::client::JsonResult nack(const char* text) {
    return json_api::client::JsonResult(
        messenger::MessageHelper::createNack(kFswgSource, messenger::ErrorNumber::GeneralError, text));
  }
};

}  // namespace dorv::json_api::whitegoods::client::detail
