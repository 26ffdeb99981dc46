#pragma once
// The JSON side of the system functions of rooms and hot-water circuits
// (pavlon/usecase/hvac/system_function_monitoring.h and
// system_function_configuration.h).  A mode is its JSON text
// (platform/dorv/json_api/hvac_converters.h: "auto", "on", "off", "eco").
//
// Notifications, each after its listener's signature at level 5 on "pavlon":
//   "hvac.mrcsf.operationMode", "hvac.mrhsf.operationMode",
//   "hvac.mdsf.operationMode"                  {"mode": <text>}
//   "hvac.mdsf.overrun"                        {"status": "on" | "off" |
//                                              "unexpectedOff"}
//   "hvac.crcsf.supportedOperationModes", "hvac.crhsf.supportedOperationModes",
//   "hvac.cdsf.supportedOperationModes"        {"modes": [<text>, ...]}
//                                              (ascending, never empty)
//
// Requests (by "actorId"):
//   "hvac.crcsf.operationMode" {"mode"}  nack "crcsf" "Could not set cooling
//                                        operation mode"
//   "hvac.crhsf.operationMode" {"mode"}  nack "crhsf" "Could not set heating
//                                        operation mode"
//   "hvac.cdsf.operationMode"  {"mode"}  nack "cdsf" "Could not set operation
//                                        mode"
//   "hvac.cdsf.startOverrun", "hvac.cdsf.stopOverrun"  nack "cdsf" "Could not
//                                        start overrun" / "Could not stop
//                                        overrun"
// A write that went out answers null (the remote's verdict follows as
// "ship.remoteResult"); one the use case refuses (nothing sent) the nack.
// A "mode" that is missing or no mode's text (also {} or a number), or data
// that is no object, answers the nack with " (invalid mode)" appended and
// writes nothing.  Every nack has error number 1.
#include <set>
#include <string>

#include "pavlon/json_api/core/core_log.h"
#include "pavlon/json_api/core/json_result.h"
#include "pavlon/json_api/core/usecase_listener.h"
#include "pavlon/usecase/hvac/system_function_configuration.h"
#include "pavlon/usecase/hvac/system_function_monitoring.h"
#include "platform/dorv/json_api/hvac_converters.h"
#include "platform/dorv/json_api/messenger.h"

namespace dorv::json_api::hvac::client::detail {

inline json_api::client::JsonResult systemFunctionNack(const char* source, const std::string& text) {
  return json_api::client::JsonResult(
      messenger::MessageHelper::createNack(source, messenger::ErrorNumber::GeneralError, text));
}

// A mode request: the write's Result, its nack, or the invalid-mode nack.
template <class Write>
json_api::client::JsonResult modeRequest(const jsoncpp::Value& data, const char* source, const char* text,
                                         Write&& write) {
  try {
    const auto result = write(toMode(data["mode"]));
    if (result) return json_api::client::JsonResult(result);
    return systemFunctionNack(source, text);
  } catch (const std::logic_error&) {
  } catch (const jsoncpp::LogicError&) {
  }
  return systemFunctionNack(source, std::string(text) + " (invalid mode)");
}

inline jsoncpp::Value modeData(const usecase::hvac::OperationMode& mode) {
  jsoncpp::Value data;
  data["mode"] = modeToJson(mode);
  return data;
}

inline jsoncpp::Value modesData(const std::set<usecase::hvac::OperationMode>& modes) {
  jsoncpp::Value data;
  data["modes"] = jsoncpp::Value(jsoncpp::arrayValue);
  for (const auto& mode : modes) data["modes"].append(modeToJson(mode));
  return data;
}

inline void logSignature(const char* signature) {
  json_api::detail::log(json_api::detail::kLogger, json_api::detail::Level::Debug, signature);
}

template <class Host>
class Mrcsf : public json_api::Usecase<usecase::hvac::client::Mrcsf, Host> {
 public:
  using Base = json_api::Usecase<usecase::hvac::client::Mrcsf, Host>;
  class Listener : public Base::Listener {
   public:
    void onCoolingOperationMode(const usecase::hvac::OperationMode& mode) override {
      logSignature(__PRETTY_FUNCTION__);
      this->notify("hvac.mrcsf.operationMode", modeData(mode));
    }
  };
};

template <class Host>
class Mrhsf : public json_api::Usecase<usecase::hvac::client::Mrhsf, Host> {
 public:
  using Base = json_api::Usecase<usecase::hvac::client::Mrhsf, Host>;
  class Listener : public Base::Listener {
   public:
    void onHeatingOperationMode(const usecase::hvac::OperationMode& mode) override {
      logSignature(__PRETTY_FUNCTION__);
      this->notify("hvac.mrhsf.operationMode", modeData(mode));
    }
  };
};

template <class Host>
class Mdsf : public json_api::Usecase<usecase::hvac::client::Mdsf, Host> {
 public:
  using Base = json_api::Usecase<usecase::hvac::client::Mdsf, Host>;
  class Listener : public Base::Listener {
   public:
    void onOperationMode(const usecase::hvac::OperationMode& mode) override {
      logSignature(__PRETTY_FUNCTION__);
      this->notify("hvac.mdsf.operationMode", modeData(mode));
    }
    void onOverrun(const usecase::hvac::OverrunStatus& status) override {
      logSignature(__PRETTY_FUNCTION__);
      using Value = usecase::hvac::OverrunStatus::Value;
      jsoncpp::Value data;
      switch (status.getValue()) {
        case Value::on:
          data["status"] = "on";
          break;
        case Value::off:
          data["status"] = "off";
          break;
        case Value::unexpectedOff:
          data["status"] = "unexpectedOff";
          break;
      }
      this->notify("hvac.mdsf.overrun", data);
    }
  };
};

template <class Host>
class Crcsf : public json_api::Usecase<usecase::hvac::client::Crcsf, Host> {
 public:
  using UseCase = usecase::hvac::client::Crcsf<Host>;
  using Base = json_api::Usecase<usecase::hvac::client::Crcsf, Host>;
  class Listener : public Base::Listener {
   public:
    void onSupportedCoolingOperationModes(const std::set<usecase::hvac::OperationMode>& modes) override {
      logSignature(__PRETTY_FUNCTION__);
      this->notify("hvac.crcsf.supportedOperationModes", modesData(modes));
    }
  };

  template <class Map>
  static void addBindings(Map* map) {
    (*map)["hvac.crcsf.operationMode"] = [](Host& actor, const jsoncpp::Value& data) {
      return modeRequest(data, "crcsf", "Could not set cooling operation mode",
                         [&actor](const usecase::hvac::OperationMode& mode) {
                           return static_cast<UseCase&>(actor).setCoolingOperationMode(mode);
                         });
    };
  }
};

template <class Host>
class Crhsf : public json_api::Usecase<usecase::hvac::client::Crhsf, Host> {
 public:
  using UseCase = usecase::hvac::client::Crhsf<Host>;
  using Base = json_api::Usecase<usecase::hvac::client::Crhsf, Host>;
  class Listener : public Base::Listener {
   public:
    void onSupportedHeatingOperationModes(const std::set<usecase::hvac::OperationMode>& modes) override {
      logSignature(__PRETTY_FUNCTION__);
      this->notify("hvac.crhsf.supportedOperationModes", modesData(modes));
    }
  };

  template <class Map>
  static void addBindings(Map* map) {
    (*map)["hvac.crhsf.operationMode"] = [](Host& actor, const jsoncpp::Value& data) {
      return modeRequest(data, "crhsf", "Could not set heating operation mode",
                         [&actor](const usecase::hvac::OperationMode& mode) {
                           return static_cast<UseCase&>(actor).setHeatingOperationMode(mode);
                         });
    };
  }
};

template <class Host>
class Cdsf : public json_api::Usecase<usecase::hvac::client::Cdsf, Host> {
 public:
  using UseCase = usecase::hvac::client::Cdsf<Host>;
  using Base = json_api::Usecase<usecase::hvac::client::Cdsf, Host>;
  class Listener : public Base::Listener {
   public:
    void onSupportedOperationModes(const std::set<usecase::hvac::OperationMode>& modes) override {
      logSignature(__PRETTY_FUNCTION__);
      this->notify("hvac.cdsf.supportedOperationModes", modesData(modes));
    }
  };

  template <class Map>
  static void addBindings(Map* map) {
    (*map)["hvac.cdsf.operationMode"] = [](Host& actor, const jsoncpp::Value& data) {
      return modeRequest(data, "cdsf", "Could not set operation mode",
                         [&actor](const usecase::hvac::OperationMode& mode) {
                           return static_cast<UseCase&>(actor).setOperationMode(mode);
                         });
    };
    (*map)["hvac.cdsf.startOverrun"] = [](Host& actor, const jsoncpp::Value&) {
      return overrunRequest(actor, dorv_datagram::HvacOverrunStatus::active, "Could not start overrun");
    };
    (*map)["hvac.cdsf.stopOverrun"] = [](Host& actor, const jsoncpp::Value&) {
      return overrunRequest(actor, dorv_datagram::HvacOverrunStatus::inactive, "Could not stop overrun");
    };
  }

 private:
  static json_api::client::JsonResult overrunRequest(Host& actor, dorv_datagram::HvacOverrunStatus::Value status,
                                                     const char* text) {
    const auto result = static_cast<UseCase&>(actor).setOverrun(dorv_datagram::HvacOverrunStatus(status));
    if (result) return json_api::client::JsonResult(result);
    return systemFunctionNack("cdsf", text);
  }
};

}  // namespace dorv::json_api::hvac::client::detail
