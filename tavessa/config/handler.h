#pragma once
// The configuration handler of the charging control: owns the charge mode
// with its quotas, the wallbox limit, the overload-protection setting, the
// probing parameters and the weekly charging schedule.  Loads them at start
// (file, preset, defaults), writes every accepted change to the file before
// answering, raises "tavessa.notification.writeconfigfailed" when that
// fails, publishes the charge mode and the overload protection as retained
// JSON, serves the REST handlers and runs the schedule task.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/clock/clock.h"
#include "foundation/error/error.h"
#include "foundation/mqtt/mqtt.h"
#include "foundation/notification/notification.h"
#include "tavessa/config/configuration.h"
#include "tavessa/config/schedule.h"

namespace hesk::tavessa::config {

inline constexpr const char* kChargeModeTopic = "json/local/config/tavessa/chargemode";
inline constexpr const char* kOverloadProtectionTopic = "json/local/config/tavessa/op";
inline constexpr const char* kWriteConfigFailedKey = "tavessa.notification.writeconfigfailed";
inline constexpr const char* kConfigPreset = "/apps/installed/presets/apps/tavessa/config.json";
inline constexpr const char* kScheduleFile = "/cfglog/apps/tavessa/timebasedCharge.csv";
inline constexpr const char* kSchedulePreset = "/apps/installed/presets/apps/tavessa/timebasedCharge.csv";
inline constexpr const char* kTimezoneFile = "/cfglog/system/timezone.json";
// Number of probing current steps; MinStepIndex lies below it.
inline constexpr std::uint64_t kProbingCurrentSteps = 5;

// A REST answer, in the shape of the REST server's response: an empty
// content type sets none, an absent body writes none.
struct HttpResponse {
  std::string ContentType;
  int Status = 200;
  std::optional<std::string> Body;
  bool operator==(const HttpResponse&) const = default;
};

struct Options {
  std::string configFile = "config.json";  // relative to the working directory
  // Fixed paths below the path root (hesk::paths::Under) unless set.
  std::string presetFile;
  std::string scheduleFile;
  std::string schedulePresetFile;
  std::string timezoneFile;
  // Branding flag: a non-zero starting quota is accepted only while set.
  bool selectableHybridOperatingRange = false;
  std::shared_ptr<clock::Clock> clock;  // the system clock unless set
};

class Handler : public ConfigurationSource {
 public:
  // Stops the schedule task.
  virtual void Destructor() = 0;

  virtual HttpResponse GetConfigChargeModeHTTP() = 0;
  virtual HttpResponse GetConfigCurrentControlAlgorithmHTTP() = 0;
  virtual HttpResponse GetConfigEvseLimitHTTP() = 0;
  virtual HttpResponse GetConfigProbingParametersHTTP() = 0;
  virtual HttpResponse GetConfigTimebasedHTTP() = 0;

  virtual Result<> SetConfigChargeMode(const cfgtypes::ChargeMode& request) = 0;
  virtual HttpResponse SetConfigChargeModeHTTP(const std::string& body) = 0;
  virtual HttpResponse SetConfigCurrentControlAlgorithmHTTP(const std::string& body) = 0;
  virtual Result<> SetConfigOverloadProtection(const cfgtypes::OverloadProtection& request) = 0;
  virtual Result<> SetConfigProbingParameters(const types::ProbingParameters& request) = 0;
  virtual HttpResponse SetConfigProbingParametersHTTP(const std::string& body) = 0;
  virtual HttpResponse SetConfigTimebasedHTTP(const std::string& body) = 0;
  // Applies the schedule's mode in force at `now`; gives its name (the
  // stored mode's name when the schedule is empty).
  virtual std::string SetCurrentTimebasedChargeMode(clock::TimePoint now) = 0;

  // The quota setters of the D-Bus interface.  In "hybrid" they change the
  // quota in force; in the other modes they keep the value as the hybrid
  // quota that the next switch to "hybrid" restores.
  virtual Result<> SetConfigMinPVPowerQuota(std::uint8_t quota) = 0;
  virtual Result<> SetConfigMinChargingPowerQuota(std::uint8_t quota) = 0;
  // Wakes the schedule task (drops a waiting signal, posts one).
  virtual void SignalChargeModeController() = 0;
};

// Removes the temporary files that writes of the configuration and schedule
// files cut off by a crash left beside them, then loads both.  Fails only
// when no file-system watch can be created at all (the program then stops).  notifications and mqtt may be null (nothing is sent then).
Result<std::unique_ptr<Handler>> NewHandler(Options options, std::shared_ptr<notification::Client> notifications,
                                            std::shared_ptr<mqtt::Client> mqtt);

// The validators that the PUT handlers and the start-up use.
Result<> ValidateChargeModeConfig(const std::string& mode);
Result<> ValidateChargeModeControllerConfig(std::uint8_t controller);
Result<> ValidateOverloadProtectionConfig(std::uint8_t gridType, const std::vector<std::uint64_t>& mainFuse);
Result<> ValidateProbingParameters(const types::ProbingParameters& parameters);

}  // namespace hesk::tavessa::config
