#pragma once
// The JSON side of the control of battery (Cob) of a remote inverter.
//
// Listener: each event is one "inverter.cob.<name>" with one key:
//   acPowerConstraints, dcPowerConstraints, pccPowerConstraints  "range"
//   acPower, dcPower, pccPower                                   "setpoint"
//   maxAc/DcCharge/DischargePower, defaultAc/Dc/PccPower,
//   failsafeAc/Dc/PccPowerSetpoint                               "value" (number)
//   controlModeChangeable "value" (boolean), failsafeDurationMinimum "value"
//   (unsigned), controlMode "mode": 0 "auto", 1 "power", 2 "pcc"; any other
//   mode "ControlMode has an invalid value" (level 2) and nothing sent.
// (Forms of platform/dorv/json_api/inverter_converters.h.)  Every event
// first writes its signature at level 5 on "pavlon".
//
// Requests, answered at once: null when the write went out (its verdict
// follows as "ship.remoteResult"), otherwise a nack, error number 1:
//   "inverter.cob.acPower|dcPower|pccPower"   "setpoint" (a set-point)
//   "inverter.cob.maxAcChargePower" ... and the three failsafe set-points
//                                             "value" (a number)
//       without the member "inverterSource", "<op> failed (missing value)",
//       one the converter cannot read "<op> failed (invalid value)", a
//       refused write "<op> failed" (op: setAcPower, setMaxAcChargePower ...)
//   "inverter.cob.controlMode"  "mode": "power", "pcc" or "auto" exactly;
//       anything else "inverterSource", "unknown value '<mode>'" (an absent
//       mode reads as empty, a mode that is no string as its JSON text); a
//       refused write "setControlMode failed"
//   "inverter.cob.failsafeDurationMinimum"  "value": whole seconds from 0 to
//       4294967295; missing, not integral or out of range: "cob", "Could not
//       set failsafe duration minimum (value missing or not integral)"; a
//       refused write "inverterSource", "Could not set failsafe duration
//       minimum"
// A refused request writes nothing.
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "pavlon/json_api/core/actor_container.h"
#include "pavlon/json_api/core/core_log.h"
#include "pavlon/json_api/core/json_result.h"
#include "pavlon/json_api/core/usecase_listener.h"
#include "pavlon/usecase/inverter/usecases.h"
#include "platform/dorv/json_api/converters.h"
#include "platform/dorv/json_api/inverter_converters.h"
#include "platform/dorv/json_api/messenger.h"

namespace dorv::json_api::inverter::client {

namespace cob {

inline constexpr const char* kInverterSource = "inverterSource";
inline constexpr const char* kCobSource = "cob";
inline constexpr const char* kDurationMissing =
    "Could not set failsafe duration minimum (value missing or not integral)";
inline constexpr const char* kDurationRefused = "Could not set failsafe duration minimum";

inline json_api::client::JsonResult nack(const char* source, const std::string& text) {
  return json_api::client::JsonResult(
      messenger::MessageHelper::createNack(source, messenger::ErrorNumber::GeneralError, text));
}

inline json_api::client::JsonResult answer(const usecase::core::client::Result& result, const std::string& refused) {
  if (result) return json_api::client::JsonResult(result);
  return nack(kInverterSource, refused);
}

// Reads data.<key> with the converter and writes it; the nacks of the
// table above.
template <class Convert, class Write>
json_api::client::JsonResult write(const jsoncpp::Value& data, const char* key, const std::string& op, Convert convert,
                                   Write doWrite) {
  const jsoncpp::Value& member = json_api::detail::member(data, key);
  if (member.isNull()) return nack(kInverterSource, op + " failed (missing value)");
  decltype(convert(member)) value;
  try {
    value = convert(member);
  } catch (const std::invalid_argument&) {
    return nack(kInverterSource, op + " failed (invalid value)");
  }
  return answer(doWrite(value), op + " failed");
}

inline std::string modeText(const jsoncpp::Value& mode) {
  if (mode.isNull()) return {};
  if (mode.isString()) return mode.asString();
  jsoncpp::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return jsoncpp::writeString(builder, mode);
}

}  // namespace cob

namespace detail {

template <class _ApiUsecase, class _ApiActor>
class Cob {
 public:
  using UseCase = usecase::inverter::client::Cob<_ApiActor>;

  class Listener : public json_api::Usecase<usecase::inverter::client::Cob, _ApiActor>::Listener {
   public:
    void onAcPowerConstraints(const usecase::inverter::Constraints& v) override {
      trace(__PRETTY_FUNCTION__);
      send("acPowerConstraints", "range", constraintsToJson(v));
    }
    void onDcPowerConstraints(const usecase::inverter::Constraints& v) override {
      trace(__PRETTY_FUNCTION__);
      send("dcPowerConstraints", "range", constraintsToJson(v));
    }
    void onPccPowerConstraints(const usecase::inverter::Constraints& v) override {
      trace(__PRETTY_FUNCTION__);
      send("pccPowerConstraints", "range", constraintsToJson(v));
    }
    void onAcPower(const usecase::inverter::Setpoint& v) override {
      trace(__PRETTY_FUNCTION__);
      send("acPower", "setpoint", setpointToJson(v));
    }
    void onDcPower(const usecase::inverter::Setpoint& v) override {
      trace(__PRETTY_FUNCTION__);
      send("dcPower", "setpoint", setpointToJson(v));
    }
    void onPccPower(const usecase::inverter::Setpoint& v) override {
      trace(__PRETTY_FUNCTION__);
      send("pccPower", "setpoint", setpointToJson(v));
    }
    void onMaxAcChargePower(const usecase::Number& v) override {
      trace(__PRETTY_FUNCTION__);
      send("maxAcChargePower", "value", numberToJson(v));
    }
    void onMaxAcDischargePower(const usecase::Number& v) override {
      trace(__PRETTY_FUNCTION__);
      send("maxAcDischargePower", "value", numberToJson(v));
    }
    void onMaxDcChargePower(const usecase::Number& v) override {
      trace(__PRETTY_FUNCTION__);
      send("maxDcChargePower", "value", numberToJson(v));
    }
    void onMaxDcDischargePower(const usecase::Number& v) override {
      trace(__PRETTY_FUNCTION__);
      send("maxDcDischargePower", "value", numberToJson(v));
    }
    void onControlMode(const usecase::inverter::ControlMode& v) override {
      trace(__PRETTY_FUNCTION__);
      const char* mode = nullptr;
      switch (v.getValue()) {
        case usecase::inverter::ControlMode::autoMode:
          mode = "auto";
          break;
        case usecase::inverter::ControlMode::power:
          mode = "power";
          break;
        case usecase::inverter::ControlMode::pcc:
          mode = "pcc";
          break;
      }
      if (mode == nullptr) {
        json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Warning,
                              "ControlMode has an invalid value");
        return;
      }
      send("controlMode", "mode", mode);
    }
    void onControlModeChangeable(bool v) override {
      trace(__PRETTY_FUNCTION__);
      send("controlModeChangeable", "value", v);
    }
    void onDefaultAcPower(const usecase::Number& v) override {
      trace(__PRETTY_FUNCTION__);
      send("defaultAcPower", "value", numberToJson(v));
    }
    void onDefaultDcPower(const usecase::Number& v) override {
      trace(__PRETTY_FUNCTION__);
      send("defaultDcPower", "value", numberToJson(v));
    }
    void onDefaultPccPower(const usecase::Number& v) override {
      trace(__PRETTY_FUNCTION__);
      send("defaultPccPower", "value", numberToJson(v));
    }
    void onFailsafeAcPowerSetpoint(const usecase::Number& v) override {
      trace(__PRETTY_FUNCTION__);
      send("failsafeAcPowerSetpoint", "value", numberToJson(v));
    }
    void onFailsafeDcPowerSetpoint(const usecase::Number& v) override {
      trace(__PRETTY_FUNCTION__);
      send("failsafeDcPowerSetpoint", "value", numberToJson(v));
    }
    void onFailsafePccPowerSetpoint(const usecase::Number& v) override {
      trace(__PRETTY_FUNCTION__);
      send("failsafePccPowerSetpoint", "value", numberToJson(v));
    }
    void onFailsafeDurationMinimum(std::uint32_t v) override {
      trace(__PRETTY_FUNCTION__);
      send("failsafeDurationMinimum", "value", jsoncpp::Value::UInt(v));
    }

   private:
    static void trace(const char* signature) {
      json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Debug, signature);
    }
    void send(const char* name, const char* key, jsoncpp::Value value) {
      jsoncpp::Value data(jsoncpp::objectValue);
      data[key] = std::move(value);
      this->notify(std::string("inverter.cob.") + name, data);
    }
  };

  // Map: short name -> std::function<JsonResult(Host&, const jsoncpp::Value&)>;
  // entries of the same names are replaced.
  template <class Map>
  static void addBindings(Map* map) {
    using Host = _ApiActor;
    using usecase::Number;
    using usecase::inverter::Setpoint;
    auto setpoint = [](const jsoncpp::Value& v) { return toSetpoint(v); };
    auto number = [](const jsoncpp::Value& v) { return json_api::toNumber(v); };
    (*map)["inverter.cob.acPower"] = [setpoint](Host& a, const jsoncpp::Value& d) {
      return cob::write(d, "setpoint", "setAcPower", setpoint, [&a](const Setpoint& v) { return uc(a).setAcPower(v); });
    };
    (*map)["inverter.cob.dcPower"] = [setpoint](Host& a, const jsoncpp::Value& d) {
      return cob::write(d, "setpoint", "setDcPower", setpoint, [&a](const Setpoint& v) { return uc(a).setDcPower(v); });
    };
    (*map)["inverter.cob.pccPower"] = [setpoint](Host& a, const jsoncpp::Value& d) {
      return cob::write(d, "setpoint", "setPccPower", setpoint,
                        [&a](const Setpoint& v) { return uc(a).setPccPower(v); });
    };
    (*map)["inverter.cob.controlMode"] = [](Host& a, const jsoncpp::Value& d) {
      const std::string mode = cob::modeText(json_api::detail::member(d, "mode"));
      using CM = usecase::inverter::ControlMode;
      CM::Value value;
      if (mode == "power")
        value = CM::power;
      else if (mode == "pcc")
        value = CM::pcc;
      else if (mode == "auto")
        value = CM::autoMode;
      else
        return cob::nack(cob::kInverterSource, "unknown value '" + mode + "'");
      return cob::answer(uc(a).setControlMode(CM(value)), "setControlMode failed");
    };
    (*map)["inverter.cob.maxAcChargePower"] = [number](Host& a, const jsoncpp::Value& d) {
      return cob::write(d, "value", "setMaxAcChargePower", number,
                        [&a](const Number& v) { return uc(a).setMaxAcChargePower(v); });
    };
    (*map)["inverter.cob.maxAcDischargePower"] = [number](Host& a, const jsoncpp::Value& d) {
      return cob::write(d, "value", "setMaxAcDischargePower", number,
                        [&a](const Number& v) { return uc(a).setMaxAcDischargePower(v); });
    };
    (*map)["inverter.cob.maxDcChargePower"] = [number](Host& a, const jsoncpp::Value& d) {
      return cob::write(d, "value", "setMaxDcChargePower", number,
                        [&a](const Number& v) { return uc(a).setMaxDcChargePower(v); });
    };
    (*map)["inverter.cob.maxDcDischargePower"] = [number](Host& a, const jsoncpp::Value& d) {
      return cob::write(d, "value", "setMaxDcDischargePower", number,
                        [&a](const Number& v) { return uc(a).setMaxDcDischargePower(v); });
    };
    (*map)["inverter.cob.failsafeAcPowerSetpoint"] = [number](Host& a, const jsoncpp::Value& d) {
      return cob::write(d, "value", "setFailsafeAcPowerSetpoint", number,
                        [&a](const Number& v) { return uc(a).setFailsafeAcPowerSetpoint(v); });
    };
    (*map)["inverter.cob.failsafeDcPowerSetpoint"] = [number](Host& a, const jsoncpp::Value& d) {
      return cob::write(d, "value", "setFailsafeDcPowerSetpoint", number,
                        [&a](const Number& v) { return uc(a).setFailsafeDcPowerSetpoint(v); });
    };
    (*map)["inverter.cob.failsafePccPowerSetpoint"] = [number](Host& a, const jsoncpp::Value& d) {
      return cob::write(d, "value", "setFailsafePccPowerSetpoint", number,
                        [&a](const Number& v) { return uc(a).setFailsafePccPowerSetpoint(v); });
    };
    (*map)["inverter.cob.failsafeDurationMinimum"] = [](Host& a, const jsoncpp::Value& d) {
      const jsoncpp::Value& value = json_api::detail::member(d, "value");
      if (!value.isIntegral() || !value.isUInt64() || value.asUInt64() > std::numeric_limits<std::uint32_t>::max())
        return cob::nack(cob::kCobSource, cob::kDurationMissing);
      return cob::answer(uc(a).setFailsafeDurationMinimum(static_cast<std::uint32_t>(value.asUInt64())),
                         cob::kDurationRefused);
    };
  }

 private:
  static UseCase& uc(_ApiActor& actor) { return static_cast<UseCase&>(actor); }
};

}  // namespace detail

// Listed among an inverter kind's JSON use cases.
template <class Host>
class Cob : public json_api::Usecase<usecase::inverter::client::Cob, Host> {
 public:
  using Impl = detail::Cob<usecase::inverter::client::Cob<Host>, Host>;
  using Listener = typename Impl::Listener;
  template <class Map>
  static void addBindings(Map* map) {
    Impl::addBindings(map);
  }
};

}  // namespace dorv::json_api::inverter::client
