/*
 * Answers status and usage requests and starts a reboot or factory reset. Status comes from a
 * handler made anew for each request through the factory, usage from the shared notification
 * client. Both commands go through one Reset, which takes the system status out of idle first, so
 * while one command is pending a request for the other gets 409.
 */
#include "norvane/devconfig/devstatus.h"

#include "foundation/json/nlohmann.h"
#include "foundation/log/log.h"
#include "foundation/paths/paths.h"
#include "norvane/util/tools.h"

namespace hesk::norvane::devconfig {

namespace {

class Handler final : public StatusHandler {
 public:
  // The factory is copied to both members: status queries and Reset each make handlers of their
  // own.
  Handler(notification::Client& notes, StatusOptions options)
      : notes_(notes), newStatus_(options.newStatus), reset_(options.resetDelay, options.newStatus) {}

  rest::Response HandleGetSystemStatus(const rest::Request&) override {
    return Status("failed to get system status: ", "Cannot get system status");
  }

  rest::Response HandleGetDeviceStatus(const rest::Request&) override {
    return Status("failed to get device status: ", "Cannot get device status");
  }

  rest::Response HandleGetDeviceUsage(const rest::Request&) override {
    auto perf = notes_.GetPerformance();
    if (!perf) {
      log::Error("error getting performance values via dbus: " + perf.error().message);
      return rest::NewJSONResponseWithStatus(500, "Cannot get performance values");
    }
    nlohmann::ordered_json j;
    j["CpuLoad"] = perf->CpuLoad;
    j["CpuTemp"] = perf->CpuTemp;
    j["RamFree"] = perf->RamFree;
    j["RamTotal"] = perf->RamTotal;
    j["FlashAppFree"] = perf->FlashAppFree;
    j["FlashAppTotal"] = perf->FlashAppTotal;
    j["FlashDataFree"] = perf->FlashDataFree;
    j["FlashDataTotal"] = perf->FlashDataTotal;
    return rest::NewOrderedJSONResponse(200, j);
  }

  rest::Response HandlePostReboot(const rest::Request&) override {
    // Returns before the command starts, so the answer can go out during the delay. False also
    // covers a status handler that could not be made, so that case ends in 409 too, not 500.
    if (reset_.RunIfIdle(paths::Under(kRebootCommand), {})) return rest::NewEmptyResponse();
    return rest::NewJSONResponseWithStatus(409, "restart not possible at the moment");
  }

  rest::Response HandlePostFactoryReset(const rest::Request&) override {
    if (reset_.RunIfIdle(util::HeskcfgPath(), {"factory_reset"})) return rest::NewEmptyResponse();
    return rest::NewJSONResponseWithStatus(409, "factory reset not possible at the moment");
  }

 private:
  // logText goes to the log with the detailed error; the client sees only the fixed answer.
  // safe_mode is added only when set, so an idle device outside safe mode answers
  // {"status":"idle"}.
  rest::Response Status(const std::string& logText, const char* answer) {
    auto handler = newStatus_();
    if (!handler) {
      log::Error(logText + handler.error().message);
      return rest::NewJSONResponseWithStatus(500, answer);
    }
    nlohmann::ordered_json j;
    j["status"] = status::ToText((*handler)->GetStatus());
    if ((*handler)->GetSafeMode()) j["safe_mode"] = true;
    return rest::NewOrderedJSONResponse(200, j);
  }

  notification::Client& notes_;
  StatusFactory newStatus_;
  Reset reset_;
};

}  // namespace

std::unique_ptr<StatusHandler> NewStatusHandler(notification::Client& notes, StatusOptions options) {
  return std::make_unique<Handler>(notes, std::move(options));
}

}  // namespace hesk::norvane::devconfig
