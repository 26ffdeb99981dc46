#include "tavessa/config/handler.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <thread>

#include "foundation/config/config.h"
#include "foundation/json/json.h"
#include "foundation/log/log.h"
#include "foundation/paths/paths.h"
#include "tavessa/types/json.h"

namespace hesk::tavessa::config {

namespace {

using cfgtypes::ChargeMode;
using cfgtypes::OverloadProtection;

const char* kJson = "application/json";

HttpResponse JsonAnswer(int status, const nlohmann::ordered_json& value) {
  return HttpResponse{kJson, status, hesk::config::Marshal(value)};
}
HttpResponse ErrorAnswer(const std::string& text) { return JsonAnswer(400, nlohmann::ordered_json(text)); }
HttpResponse EmptyAnswer(int status) { return HttpResponse{"", status, std::nullopt}; }

// Decodes a request body into a record that starts from the given value, so
// keys the body leaves out keep that value.  Only a JSON object is a request:
// null, an array or a bare value changes nothing.
template <class T>
Result<T> DecodeBody(const std::string& body, T start) {
  try {
    const auto j = hesk::jsonreader::Parse(body);
    if (!j.is_object()) return Fail(std::string("request body must be a JSON object, but is ") + j.type_name());
    j.get_to(start);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return start;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// What a change leaves to do once the configuration lock is released: a
// failed write to announce and the retained topics to publish, so that a
// slow notification service or broker never holds up the control cycle,
// which reads the configuration under the same lock.
struct Followup {
  std::optional<Error> writeError;
  bool publishChargeMode = false;
  bool publishOverloadProtection = false;
};

// The wake-up of the schedule task: a controller change, a time-zone file
// event, or the end.  Holds at most one signal of each kind.
class Waker {
 public:
  void Post(bool zone) {
    std::lock_guard lock(mutex_);
    (zone ? zoneChanged_ : controllerChanged_) = true;
    source_.request_stop();
  }
  // The token to sleep on; already stopped when a signal is waiting.
  std::stop_token Token() {
    std::lock_guard lock(mutex_);
    return source_.get_token();
  }
  // Takes the waiting signals; true when there was one.
  bool Take() {
    std::lock_guard lock(mutex_);
    const bool any = zoneChanged_ || controllerChanged_;
    if (zoneChanged_) hesk::log::Debug("timezone changed. Recalculating timebased timer");
    zoneChanged_ = controllerChanged_ = false;
    if (source_.stop_requested()) source_ = std::stop_source{};
    return any;
  }

 private:
  std::mutex mutex_;
  std::stop_source source_;
  bool zoneChanged_ = false;
  bool controllerChanged_ = false;
};

class handler final : public Handler {
 public:
  handler(Options options, std::shared_ptr<notification::Client> notifications, std::shared_ptr<mqtt::Client> mqtt,
          int inotifyFd)
      : options_(std::move(options)), notificationClient_(std::move(notifications)), mqttClient_(std::move(mqtt)),
        inotify_(inotifyFd), stopEvent_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~handler() override { Destructor(); }

  void Start() {
    // Temporary files of a write cut off by a crash, before anything is read or written.
    for (const auto& file : {options_.configFile, options_.scheduleFile})
      for (const auto& f : hesk::config::RemoveStaleTemporariesOf(file))
        hesk::log::Infof("removed {}, left by an interrupted write", f.string());
    Followup followup;
    {
      std::unique_lock lock(configMutex_);
      loadConfiguration(followup);
      loadSchedule();
    }
    watchTimezone();
    timebasedTask_ = std::jthread([this](std::stop_token stop) { timebasedLoop(stop); });
    finish(followup);
    publishConfigChargeMode();
    publishConfigOverloadProtection();
  }

  void Destructor() override {
    std::lock_guard lock(lifecycleMutex_);
    if (timebasedTask_.joinable()) {
      timebasedTask_.request_stop();
      timebasedTask_.join();
    }
    if (watchTask_.joinable()) {
      watchTask_.request_stop();
      std::uint64_t one = 1;
      if (::write(stopEvent_.get(), &one, sizeof one) < 0) {
        hesk::log::Error("waking the time-zone watch failed: ", std::strerror(errno));
      }
      watchTask_.join();
    }
  }

  Config GetConfiguration() override {
    std::shared_lock lock(configMutex_);
    return config_;
  }

  HttpResponse GetConfigChargeModeHTTP() override {
    std::shared_lock lock(configMutex_);
    return JsonAnswer(200, config_.ChargeMode);
  }
  HttpResponse GetConfigCurrentControlAlgorithmHTTP() override {
    std::shared_lock lock(configMutex_);
    return JsonAnswer(200, config_.OverloadProtection);
  }
  HttpResponse GetConfigEvseLimitHTTP() override {
    std::shared_lock lock(configMutex_);
    return JsonAnswer(200, config_.EvseLimit);
  }
  HttpResponse GetConfigProbingParametersHTTP() override {
    std::shared_lock lock(configMutex_);
    return JsonAnswer(200, config_.ProbingParameters);
  }
  HttpResponse GetConfigTimebasedHTTP() override {
    std::shared_lock lock(configMutex_);
    return JsonAnswer(200, ScheduleJSON(timebasedChargeConfig_));
  }

  Result<> SetConfigChargeMode(const ChargeMode& request) override {
    Followup followup;
    Result<> r;
    {
      std::unique_lock lock(configMutex_);
      r = setConfigChargeMode(request, followup);
    }
    finish(followup);
    return r;
  }

  HttpResponse SetConfigChargeModeHTTP(const std::string& body) override {
    auto request = DecodeBody(body, ChargeMode{});
    if (!request) return ErrorAnswer(request.error().message);
    // A manual change hands control to the user: mode and controller are
    // one change, stored by one write, so a failed write changes neither.
    request->ControlledBy = cfgtypes::kControlledByUser;
    Followup followup;
    Result<> r;
    {
      std::unique_lock lock(configMutex_);
      r = setConfigChargeMode(*request, followup);
      if (r) waker_.Post(false);
    }
    finish(followup);
    if (!r) return ErrorAnswer(r.error().message);
    return EmptyAnswer(204);
  }

  HttpResponse SetConfigCurrentControlAlgorithmHTTP(const std::string& body) override {
    // Keys left out keep their stored values (an empty object changes nothing).
    auto request = DecodeBody(body, GetConfiguration().OverloadProtection);
    if (!request) return ErrorAnswer(request.error().message);
    if (auto r = SetConfigOverloadProtection(*request); !r) return ErrorAnswer(r.error().message);
    return EmptyAnswer(204);
  }

  Result<> SetConfigOverloadProtection(const OverloadProtection& request) override {
    Followup followup;
    Result<> r;
    {
      std::unique_lock lock(configMutex_);
      const std::uint8_t gridType = request.GridType == 0 ? config_.OverloadProtection.GridType : request.GridType;
      const std::vector<std::uint64_t> fuses =
          request.MainFuse.empty() ? config_.OverloadProtection.MainFuse : request.MainFuse;
      r = ValidateOverloadProtectionConfig(gridType, fuses);
      if (r) {
        Config next = config_;
        next.OverloadProtection = OverloadProtection{gridType, fuses, request.DeactivateFrontendCfg};
        r = store(std::move(next), followup);
        followup.publishOverloadProtection = r.has_value();
      }
    }
    finish(followup);
    return r;
  }

  Result<> SetConfigProbingParameters(const types::ProbingParameters& request) override {
    if (auto v = ValidateProbingParameters(request); !v) return v;
    Followup followup;
    Result<> r;
    {
      std::unique_lock lock(configMutex_);
      Config next = config_;
      next.ProbingParameters = request;
      r = store(std::move(next), followup);
    }
    finish(followup);
    return r;
  }

  HttpResponse SetConfigProbingParametersHTTP(const std::string& body) override {
    auto request = DecodeBody(body, GetConfiguration().ProbingParameters);
    if (!request) return ErrorAnswer(request.error().message);
    if (auto r = SetConfigProbingParameters(*request); !r) return ErrorAnswer(r.error().message);
    return EmptyAnswer(200);
  }

  HttpResponse SetConfigTimebasedHTTP(const std::string& body) override {
    std::vector<timebasedChargeJSON> entries;
    try {
      const auto j = hesk::jsonreader::Parse(body);
      if (!j.is_null()) {
        if (!j.is_array()) throw std::runtime_error("not an array");
        for (const auto& e : j) {
          if (!e.is_object()) throw std::runtime_error("not an object");
          entries.push_back(e.get<timebasedChargeJSON>());
        }
      }
    } catch (const std::exception& e) {
      hesk::log::Info("Invalid timebased charging request: ", e.what());
      return EmptyAnswer(400);
    }

    Followup followup;
    HttpResponse answer;
    {
      // The whole request holds the lock, so the woken schedule task sees the new schedule.
      std::unique_lock lock(configMutex_);
      if (entries.empty()) {
        if (auto r = updateChargeModeController(cfgtypes::kControlledBySchedule, followup); !r) {
          answer = EmptyAnswer(400);
        } else {
          answer = JsonAnswer(200, ScheduleJSON(timebasedChargeConfig_));
        }
      } else {
        std::vector<std::vector<std::int64_t>> rows;
        for (const auto& e : entries) rows.push_back({e.Weekday, e.StartHour, e.StartMinute, e.ChargeMode});
        auto schedule = ConvertIntSliceToTimebasedData(rows);
        if (!schedule) {
          hesk::log::Error("Error while converting timebasedData from http: ", schedule.error().message);
          // A bounds or order error is the client's: 400.
          answer = EmptyAnswer(400);
        } else if (auto w = WriteTimebasedChargingFile(options_.scheduleFile, *schedule); !w) {
          // Nothing changes when the new schedule cannot be stored.
          hesk::log::Errorf("Failed writing {}: {}", options_.scheduleFile, w.error().message);
          followup.writeError = w.error();
          answer = EmptyAnswer(500);
        } else if (auto r = updateChargeModeController(cfgtypes::kControlledBySchedule, followup); !r) {
          hesk::log::Error("Error while updating chargemodeController: ", r.error().message);
          // The schedule file goes back to the schedule still in force.
          if (auto back = WriteTimebasedChargingFile(options_.scheduleFile, timebasedChargeConfig_); !back) {
            hesk::log::Errorf("Failed writing {}: {}", options_.scheduleFile, back.error().message);
          }
          answer = EmptyAnswer(500);
        } else {
          timebasedChargeConfig_ = *schedule;
          answer = JsonAnswer(200, InternalJSON(timebasedChargeConfig_));
        }
      }
    }
    finish(followup);
    return answer;
  }

  std::string SetCurrentTimebasedChargeMode(clock::TimePoint now) override {
    return applyModeInForce(now, false);
  }

  Result<> SetConfigMinPVPowerQuota(std::uint8_t quota) override {
    return setQuota(quota, false);
  }

  Result<> SetConfigMinChargingPowerQuota(std::uint8_t quota) override {
    return setQuota(quota, true);
  }

  void SignalChargeModeController() override { waker_.Post(false); }

 private:
  // --- loading -------------------------------------------------------------

  // Decodes a configuration file over `cfg`; tells which sections it holds.
  static Result<> decodeFile(const std::string& path, Config& cfg, std::array<bool, 4>& present) {
    auto text = hesk::config::ReadFile(path);
    if (!text) return tl::unexpected(text.error());
    auto j = hesk::config::ParseFirst(*text);
    if (!j) return tl::unexpected(j.error());
    Config copy = cfg;
    try {
      from_json(*j, copy);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
    if (j->is_object()) {
      present = {j->contains("charge_mode"), j->contains("evse_limit"), j->contains("overload_protection"),
                 j->contains("probing_parameters")};
    }
    cfg = std::move(copy);
    return {};
  }

  void loadConfiguration(Followup& followup) {
    Config cfg = DefaultConfig();
    std::array<bool, 4> present{};
    bool rewrite = false;
    // Set when the file was read but a section of it cannot be used: the
    // rewrite below would lose what the user stored there.
    std::optional<std::string> unusable;
    const bool fromFile = [&] {
      auto first = decodeFile(options_.configFile, cfg, present);
      if (first) return true;
      hesk::log::Info("Read configuration file failed. Using default values. ", first.error().message);
      hesk::config::KeepUnreadable(options_.configFile, first.error(), options_.clock->Now());
      return false;
    }();
    if (!fromFile) {
      if (auto preset = decodeFile(options_.presetFile, cfg, present); !preset) {
        hesk::log::Errorf("Reading preset file {} failed: {}.", options_.presetFile, preset.error().message);
        cfg = DefaultConfig();
        present = {true, true, true, true};
      }
      rewrite = true;
    }
    // Every section that reaches the control cycle is complete and valid: a
    // missing or invalid one falls back to its default, and the file is
    // rewritten so that it shows what is in force.
    static const char* const kSections[] = {"charge_mode", "evse_limit", "overload_protection", "probing_parameters"};
    for (std::size_t i = 0; i < present.size(); ++i) {
      if (!present[i]) {
        hesk::log::Info("Configuration section ", kSections[i], " missing. Using default values.");
        rewrite = true;
      }
    }
    const Config defaults = DefaultConfig();
    const auto& cm = cfg.ChargeMode;
    auto chargeModeOk = ValidateChargeModeConfig(cm.Mode).and_then([&] {
      return ValidateChargeModeControllerConfig(cm.ControlledBy);
    });
    if (!chargeModeOk) {
      hesk::log::Error("Invalid charge mode configuration, using default values: ", chargeModeOk.error().message);
      unusable = "invalid charge mode configuration: " + chargeModeOk.error().message;
      cfg.ChargeMode = defaults.ChargeMode;
      rewrite = true;
    } else if (cfg.ChargeMode.ClampQuotas()) {
      // A quota above 100 is taken as 100, as a change request would be.
      rewrite = true;
    }
    const auto& op = cfg.OverloadProtection;
    if (auto ok = ValidateOverloadProtectionConfig(op.GridType, op.MainFuse); !ok) {
      hesk::log::Error("Invalid overload protection configuration, using default values: ", ok.error().message);
      unusable = "invalid overload protection configuration: " + ok.error().message;
      cfg.OverloadProtection = defaults.OverloadProtection;
      rewrite = true;
    }
    if (auto ok = ValidateProbingParameters(cfg.ProbingParameters); !ok) {
      hesk::log::Error("Invalid probing parameters, using default values: ", ok.error().message);
      unusable = "invalid probing parameters: " + ok.error().message;
      cfg.ProbingParameters = defaults.ProbingParameters;
      rewrite = true;
    }
    // A file written before the wallbox limit existed holds 0.
    if (cfg.EvseLimit.Limit == 0) {
      cfg.EvseLimit = defaults.EvseLimit;
      rewrite = true;
    }
    if (fromFile && unusable) hesk::config::KeepUnreadable(options_.configFile, Error{*unusable}, options_.clock->Now());
    // At start the record is in force whether or not it can be written.
    config_ = cfg;
    if (rewrite) {
      if (auto w = write(config_, followup); !w) {
        hesk::log::Errorf("Failed writing config file {}: {}", options_.configFile, w.error().message);
      }
    }
  }

  void loadSchedule() {
    auto schedule = ReadTimebasedChargingFile(options_.scheduleFile);
    if (!schedule) {
      hesk::log::Info("Read timebased charging file failed. Using default values. ", schedule.error().message);
      // Not rewritten at start, but the next schedule stored would replace it.
      hesk::config::KeepUnreadable(options_.scheduleFile, schedule.error(), options_.clock->Now());
      schedule = ReadTimebasedChargingFile(options_.schedulePresetFile);
      if (!schedule) {
        hesk::log::Errorf("Reading preset file {} failed: {}.", options_.schedulePresetFile, schedule.error().message);
        schedule = DefaultSchedule();
      }
    }
    timebasedChargeConfig_ = *schedule;
  }

  // --- changes (the caller holds configMutex_ exclusively) ----------------

  Result<> write(const Config& cfg, Followup& followup) {
    auto r = hesk::config::WriteJSON(options_.configFile, cfg);
    if (!r) {
      hesk::log::Error("Writing to configuration file failed: ", r.error().message);
      followup.writeError = r.error();
    }
    return r;
  }

  // A change is made in a copy and taken only once the file holds it: after
  // a failed write memory, file and the published records stay as they were.
  Result<> store(Config next, Followup& followup) {
    if (auto w = write(next, followup); !w) return w;
    config_ = std::move(next);
    return {};
  }

  Result<> setConfigChargeMode(const ChargeMode& request, Followup& followup) {
    if (request.MinChargingPowerQuota != 0 && !options_.selectableHybridOperatingRange) {
      config_.ChargeMode.MinChargingPowerQuota = 0;
      return Fail("cannot set min charging power quota as it is not supported");
    }
    if (auto v = ValidateChargeModeConfig(request.Mode); !v) return v;
    Config next = config_;
    next.ChargeMode.SetChargeMode(request);
    if (auto w = store(std::move(next), followup); !w) return w;
    followup.publishChargeMode = true;
    return {};
  }

  Result<> updateChargeModeController(std::uint8_t controller, Followup& followup) {
    if (auto v = ValidateChargeModeControllerConfig(controller); !v) return v;
    Config next = config_;
    next.ChargeMode.ControlledBy = controller;
    if (auto w = store(std::move(next), followup); !w) return w;
    followup.publishChargeMode = true;
    waker_.Post(false);
    return {};
  }

  // Stores the schedule's mode with the stored quotas and controller.  With
  // onlyWhileScheduled the check and the change happen under one lock, so a
  // user's change in between is never overwritten by the schedule.
  enum class Applied { kChanged, kUnchanged, kNotInControl };
  Result<Applied> applyScheduledMode(const std::string& name, bool onlyWhileScheduled, bool evenIfUnchanged,
                                     std::string* before = nullptr) {
    Followup followup;
    Result<Applied> r = Applied::kChanged;
    {
      std::unique_lock lock(configMutex_);
      const ChargeMode& stored = config_.ChargeMode;
      if (before) *before = stored.Mode;
      if (onlyWhileScheduled && stored.ControlledBy != cfgtypes::kControlledBySchedule) return Applied::kNotInControl;
      if (!evenIfUnchanged && stored.Mode == name) return Applied::kUnchanged;
      ChargeMode request = stored;
      request.Mode = name;
      if (auto s = setConfigChargeMode(request, followup); !s) r = tl::unexpected(s.error());
    }
    finish(followup);
    return r;
  }

  // The mode that the schedule has in force at `now`, applied when it is not
  // the stored one; its name (the stored mode's with an empty schedule).
  std::string applyModeInForce(clock::TimePoint now, bool onlyWhileScheduled) {
    ChargeMode stored;
    Schedule schedule;
    {
      std::shared_lock lock(configMutex_);
      stored = config_.ChargeMode;
      schedule = timebasedChargeConfig_;
    }
    const ScheduleTime fakeNow = MakeLocalFakeTime(now, ReadTimezoneName(options_.timezoneFile));
    const auto inForce = ModeInForce(schedule, fakeNow);
    if (!inForce) return stored.Mode;  // an empty schedule keeps the stored mode
    const std::string name = ModeName(*inForce);
    std::string before;
    auto r = applyScheduledMode(name, onlyWhileScheduled, false, &before);
    if (!r || *r == Applied::kChanged) hesk::log::Debugf("setting current chargemode from {} to {}", before, name);
    if (!r) hesk::log::Error("error while setting current timebased chargemode: ", r.error().message);
    return name;
  }

  Result<> setQuota(std::uint8_t quota, bool charging) {
    Followup followup;
    Result<> r;
    {
      std::unique_lock lock(configMutex_);
      ChargeMode request = config_.ChargeMode;
      (charging ? request.MinChargingPowerQuota : request.MinPVPowerQuota) = quota;
      if (config_.ChargeMode.Mode == "hybrid" || (charging && quota != 0 && !options_.selectableHybridOperatingRange)) {
        r = setConfigChargeMode(request, followup);
      } else {
        // Outside "hybrid" the quota of the mode is fixed; keep the value as
        // the hybrid quota that the next switch to "hybrid" restores.
        if (quota > 100) {
          hesk::log::Error(charging ? "Invalid min charging power quota set over 100."
                                    : "Invalid min pv power quota set over 100.");
          quota = 100;
        }
        Config next = config_;
        (charging ? next.ChargeMode.LastMinChargingPowerQuota : next.ChargeMode.LastMinPVPowerQuota) = quota;
        r = store(std::move(next), followup);
        followup.publishChargeMode = r.has_value();
      }
    }
    finish(followup);
    return r;
  }

  // --- after the lock -------------------------------------------------------

  void finish(const Followup& followup) {
    if (followup.writeError) notifyWriteFailed(*followup.writeError);
    if (followup.publishChargeMode) publishConfigChargeMode();
    if (followup.publishOverloadProtection) publishConfigOverloadProtection();
  }

  void notifyWriteFailed(const Error& error) {
    if (!notificationClient_) return;
    if (auto r = notificationClient_->Send(notification::Severity::Error, kWriteConfigFailedKey, error.message); !r) {
      hesk::log::Errorf("Failed sending notification {}: {}", kWriteConfigFailedKey, r.error().message);
    }
  }

  // Publishes take the latest record under the read lock and send it outside
  // the lock; one publish at a time, so the last one sent is the newest.
  template <class Select>
  void publish(const char* topic, const char* what, Select select) {
    if (!mqttClient_) return;
    std::lock_guard publishing(publishMutex_);
    std::string payload;
    try {
      std::shared_lock lock(configMutex_);
      payload = hesk::config::Marshal(nlohmann::ordered_json(select(config_)));
    } catch (const std::exception& e) {
      hesk::log::Error(what, e.what());
      return;
    }
    if (auto r = mqttClient_->PublishRaw(topic, 2, true, payload); !r) {
      hesk::log::Errorf("Failed publishing topic {}: {}", topic, r.error().message);
    }
  }
  void publishConfigChargeMode() {
    publish(kChargeModeTopic, "Unable to marshal tavessa chargeMode config for MQTT publish: ",
            [](const Config& c) { return c.ChargeMode; });
  }
  void publishConfigOverloadProtection() {
    publish(kOverloadProtectionTopic, "Unable to marshal tavessa overload protection config for MQTT publish: ",
            [](const Config& c) { return c.OverloadProtection; });
  }

  // --- schedule task -------------------------------------------------------

  bool scheduleInControl() {
    std::shared_lock lock(configMutex_);
    return config_.ChargeMode.ControlledBy == cfgtypes::kControlledBySchedule;
  }

  void timebasedLoop(std::stop_token stop) {
    // The task's own end wakes its sleep as a signal would.
    std::stop_callback onStop(stop, [this] { waker_.Post(false); });
    bool expired = false;
    while (!stop.stop_requested()) {
      std::optional<NextChange> next;
      clock::TimePoint deadline;
      if (scheduleInControl()) {
        const auto now = options_.clock->Now();
        if (!expired) applyModeInForce(now, true);
        Schedule schedule;
        {
          std::shared_lock lock(configMutex_);
          schedule = timebasedChargeConfig_;
        }
        next = GetNextChargeModeChange(schedule, MakeLocalFakeTime(now, ReadTimezoneName(options_.timezoneFile)));
        if (next) {
          hesk::log::Debugf("next timebased chargemod change in {}", FormatWait(next->Wait));
          deadline = now + next->Wait;
        }
      }
      bool fired = false;
      bool signalled = waker_.Take();
      if (!signalled) {
        const std::stop_token wake = waker_.Token();
        if (next) {
          fired = options_.clock->SleepUntil(deadline, wake);
        } else {
          // No timer armed: wake only for zone events and controller signals.
          options_.clock->SleepFor(std::chrono::hours(1), wake);
        }
        signalled = waker_.Take();
      }
      if (stop.stop_requested()) break;
      if (signalled) {
        expired = false;
        continue;
      }
      if (fired && next) {
        // The timer's mode applies only while the schedule still controls
        // the mode: a manual change made since it was armed stands.
        const std::string name = ModeName(next->Chargemode);
        hesk::log::Debugf("timebased charging timer expired. Setting mode to: {}", name);
        auto r = applyScheduledMode(name, true, true);
        if (!r) hesk::log::Error("error while setting timebased chargemode: ", r.error().message);
        if (r && *r == Applied::kNotInControl) hesk::log::Debug("the user controls the charge mode; timer ignored");
        expired = true;
      }
    }
  }

  // Watches the time-zone file's folder, so that a file replaced by rename
  // is seen as well as one written in place.
  void watchTimezone() {
    const std::filesystem::path file(options_.timezoneFile);
    const std::string folder = file.parent_path().empty() ? "." : file.parent_path().string();
    const int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(),
                                       IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM);
    if (wd < 0) {
      hesk::log::Errorf("error while trying to watch the timezone file at: {}. {}", options_.timezoneFile,
                        std::strerror(errno));
      return;
    }
    const std::string name = file.filename().string();
    watchTask_ = std::jthread([this, name](std::stop_token stop) {
      alignas(inotify_event) char buffer[4096];
      while (!stop.stop_requested()) {
        pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stopEvent_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          hesk::log::Error("waiting for time-zone file events failed: ", std::strerror(errno));
          return;
        }
        if (fds[1].revents) return;
        const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
        if (n <= 0) continue;
        bool ours = false;
        for (ssize_t off = 0; off < n;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
          if (ev->len > 0 && name == ev->name) ours = true;
          off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
        if (ours) waker_.Post(true);
      }
    });
  }

  Options options_;
  std::shared_ptr<notification::Client> notificationClient_;
  std::shared_ptr<mqtt::Client> mqttClient_;

  std::shared_mutex configMutex_;  // guards config_ and timebasedChargeConfig_
  Config config_;
  Schedule timebasedChargeConfig_;
  std::mutex publishMutex_;

  Waker waker_;
  FileDescriptor inotify_;
  FileDescriptor stopEvent_;
  std::mutex lifecycleMutex_;
  std::jthread watchTask_;
  std::jthread timebasedTask_;
};

}  // namespace

Result<> ValidateChargeModeConfig(const std::string& mode) {
  if (!cfgtypes::IsValidChargeModeName(mode)) return Fail("invalid charge mode");
  return {};
}

Result<> ValidateChargeModeControllerConfig(std::uint8_t controller) {
  if (controller > cfgtypes::kControlledBySchedule) return Fail("invalid charge mode controller");
  return {};
}

Result<> ValidateOverloadProtectionConfig(std::uint8_t gridType, const std::vector<std::uint64_t>& mainFuse) {
  auto inRange = [](std::uint64_t f) { return f >= 1 && f <= cfgtypes::kMaxMainFuse; };
  if (gridType == cfgtypes::kGridTypeSinglePhase) {
    if (mainFuse.size() < 3 || !inRange(mainFuse[0]) || mainFuse[1] != 0 || mainFuse[2] != 0) {
      return Fail("invalid main fuse current");
    }
    return {};
  }
  if (gridType == cfgtypes::kGridTypeThreePhase) {
    if (mainFuse.size() < 3 || !std::all_of(mainFuse.begin(), mainFuse.end(), inRange)) {
      return Fail("invalid main fuse current");
    }
    return {};
  }
  return Fail("invalid grid type");
}

Result<> ValidateProbingParameters(const types::ProbingParameters& parameters) {
  if (parameters.MinStepIndex >= kProbingCurrentSteps) {
    return Fail("minimum index of charging current steps out of bounds");
  }
  return {};
}

Result<std::unique_ptr<Handler>> NewHandler(Options options, std::shared_ptr<notification::Client> notifications,
                                            std::shared_ptr<mqtt::Client> mqtt) {
  if (options.presetFile.empty()) options.presetFile = hesk::paths::Under(kConfigPreset);
  if (options.scheduleFile.empty()) options.scheduleFile = hesk::paths::Under(kScheduleFile);
  if (options.schedulePresetFile.empty()) options.schedulePresetFile = hesk::paths::Under(kSchedulePreset);
  if (options.timezoneFile.empty()) options.timezoneFile = hesk::paths::Under(kTimezoneFile);
  if (!options.clock) options.clock = clock::NewSystemClock();

  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) {
    std::string text = std::string("creating the time-zone file watch failed: ") + std::strerror(errno);
    hesk::log::Critical(text);
    return Fail(text);
  }
  auto h = std::make_unique<handler>(std::move(options), std::move(notifications), std::move(mqtt), fd);
  h->Start();
  return std::unique_ptr<Handler>(std::move(h));
}

}  // namespace hesk::tavessa::config
