#pragma once
// The JSON side of the power-limitation server (usecase/generic/lpc_server.h)
// of a server actor, as a tag that the actor lists among its JSON use cases:
//
// - six requests by which the application sets the actor's own values:
//   "generic.lpc.consumptionPowerLimitExpired" and "...Inactive" (no data),
//   "generic.lpc.failsafeConsumptionPowerLimit",
//   "generic.lpc.powerConsumptionNominalMax",
//   "generic.lpc.contractualPowerConsumptionNominalMax" ({"value": number}),
//   "generic.lpc.failsafeDurationMinimum" ({"value": whole seconds}).
//   A missing or unfit "value" is answered with the nack ("lpc", 1, the
//   request's text); a value the use case refuses (negative, a duration
//   outside 7200..86400 s, an inactive or expired limit that was never
//   written) with the nack carrying the use case's refusal text.  A "value"
//   the number form cannot take raises, and the messenger answers that.
//
// - the approval of remote writes: before the use case takes a value that a
//   remote energy guard wrote, the listener sends the actor's request
//   "generic.lpc.consumptionPowerLimit" {"limit"},
//   "generic.lpc.failsafeConsumptionPowerLimit" {"value"} or
//   "generic.lpc.failsafeDurationMinimum" {"value": seconds}, each with
//   "writer" {"deviceAddress", "shipId", "ski"}, and waits at most 1000 ms
//   for the reply of type "<request>Result" with {"accept": bool}.  No reply
//   in time, a reply of another type, an unreadable "accept", or a request
//   that cannot be sent (no messenger, the transport refuses) rejects the
//   write.  The names are also the client side's notification names; the
//   application tells them apart by "id" and "source".
//
// Threads: the handlers run on the JSON API's thread and take no lock of
// their own; the listener runs on the SPINE delivery thread, holds no lock
// while it waits, and keeps no state between calls, so overlapping
// approvals do not disturb each other.
#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "pavlon/json_api/core/usecase_listener.h"
#include "platform/dorv/json_api/converters.h"
#include "pavlon/usecase/generic/server/lpc.h"
#include "platform/dorv/json_api/json.h"
#include "platform/dorv/json_api/messenger.h"

namespace dorv::json_api::generic::server {

namespace detail {

inline constexpr const char* kLpcSource = "lpc";

// The longest the approval waits for the application's reply.
inline constexpr std::chrono::milliseconds kApprovalTimeout{1000};

// One approval round: sends `name` with `data` plus "writer", waits for the
// reply "<name>Result" and answers whether it accepted.  `tail` ends the log
// lines (" power limit...").
bool approve(const ListenerRequest& request, const std::string& name, jsoncpp::Value data,
             const usecase::generic::server::Writer& writer, const char* tail);

// The nack of the requests of this use case.
jsoncpp::Value lpcNack(const std::string& text);
// Null (success) for an empty refusal, else its nack.
jsoncpp::Value answerOf(const std::string& refusal);
// The seconds of a "value" that isIntegral() accepted: outside the 32-bit
// range it is clamped, so the use case refuses it as out of bounds.
std::uint32_t durationSeconds(const jsoncpp::Value& value);

template <class Host>
class Lpc {
 public:
  using Core = usecase::generic::server::detail::LpcServerCore;
  using Writer = usecase::generic::server::Writer;

  class Listener : public json_api::Usecase<usecase::generic::server::Lpc, Host>::Listener {
   public:
    bool onConsumptionPowerLimitWrite(const usecase::Limit& limit, const Writer& writer) override {
      jsoncpp::Value data(jsoncpp::objectValue);
      data["limit"] = limitToJson(limit);
      return approve(this->request, "generic.lpc.consumptionPowerLimit", std::move(data), writer, " power limit...");
    }
    bool onFailsafeConsumptionPowerLimitWrite(const usecase::Number& value, const Writer& writer) override {
      jsoncpp::Value data(jsoncpp::objectValue);
      data["value"] = numberToJson(value);
      return approve(this->request, "generic.lpc.failsafeConsumptionPowerLimit", std::move(data), writer,
                     " failsafe limit...");
    }
    bool onFailsafeDurationMinimumWrite(std::uint32_t seconds, const Writer& writer) override {
      jsoncpp::Value data(jsoncpp::objectValue);
      data["value"] = jsoncpp::UInt(seconds);
      return approve(this->request, "generic.lpc.failsafeDurationMinimum", std::move(data), writer,
                     " failsafe duration...");
    }
  };

  // Map: short name -> std::function<jsoncpp::Value(Host&, const jsoncpp::Value&)>.
  template <class Map>
  static void addBindings(Map* map) {
    (*map)["generic.lpc.consumptionPowerLimitExpired"] = [](Host& host, const jsoncpp::Value&) {
      return answerOf(core(host).setConsumptionPowerLimitExpired());
    };
    (*map)["generic.lpc.consumptionPowerLimitInactive"] = [](Host& host, const jsoncpp::Value&) {
      return answerOf(core(host).setConsumptionPowerLimitInactive());
    };
    (*map)["generic.lpc.failsafeConsumptionPowerLimit"] = [](Host& host, const jsoncpp::Value& data) {
      if (!hasValue(data)) return lpcNack("Could not set failsafe consumption power limit (missing value)");
      return answerOf(core(host).setFailsafeConsumptionPowerLimit(toNumber(data["value"])));
    };
    (*map)["generic.lpc.failsafeDurationMinimum"] = [](Host& host, const jsoncpp::Value& data) {
      if (!hasValue(data) || !data["value"].isIntegral())
        return lpcNack("Could not set failsafe duration minimum (value missing or not integral)");
      return answerOf(core(host).setFailsafeDurationMinimum(durationSeconds(data["value"])));
    };
    (*map)["generic.lpc.powerConsumptionNominalMax"] = [](Host& host, const jsoncpp::Value& data) {
      if (!hasValue(data)) return lpcNack("Could not set power consumption nominal max (missing value)");
      return answerOf(core(host).setPowerConsumptionNominalMax(toNumber(data["value"])));
    };
    (*map)["generic.lpc.contractualPowerConsumptionNominalMax"] = [](Host& host, const jsoncpp::Value& data) {
      if (!hasValue(data)) return lpcNack("Could not set contractual power consumption nominal max (missing value)");
      return answerOf(core(host).setContractualConsumptionNominalMax(toNumber(data["value"])));
    };
  }

 private:
  static Core& core(Host& host) { return static_cast<usecase::generic::server::Lpc<Host>&>(host); }
  static bool hasValue(const jsoncpp::Value& data) { return data.isObject() && data.isMember("value"); }
};

}  // namespace detail

template <class Host>
class Lpc : public json_api::Usecase<usecase::generic::server::Lpc, Host> {
 public:
  using Listener = typename detail::Lpc<Host>::Listener;
  template <class Map>
  static void addBindings(Map* map) {
    detail::Lpc<Host>::addBindings(map);
  }
};

}  // namespace dorv::json_api::generic::server
