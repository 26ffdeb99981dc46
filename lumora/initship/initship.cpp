/*
 * Brings the engine to its working state and keeps it there by repeating one supervision step from
 * a single task. A step sends the identity if needed, publishes the ship ID, makes sure that
 * server, discovery and announcement run, and publishes the SKI; the first failure ends it and the
 * next step begins again from the top. Flags under mutex_ remember what is done, so a healthy step
 * mostly just asks. Other threads never run a step: they set a flag under wakeMutex_ and wake the
 * task.
 */
#include "lumora/initship/initship.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "foundation/log/log.h"
#include "foundation/paths/paths.h"
#include "lumora/initship/command.h"

namespace hesk::lumora::initship {
namespace {

namespace mt = msgtypes;

// The identity sent to the engine, from the device's own data or from InitializeExternally. It is
// kept so that it can be sent again after an engine restart.
struct InitVars {
  std::string shipID;
  std::string instanceName;
  std::string brand;
  std::string modelName;
  std::string deviceType;
};

// Narrows a reply to the expected type. A failed exchange keeps its own error; a reply of another
// type becomes an error naming what.
template <class T>
Result<T> Expect(const Result<mt::Reply>& reply, const std::string& what) {
  if (!reply) return tl::unexpected(reply.error());
  if (auto* r = std::get_if<T>(&*reply)) return *r;
  return Fail("cannot read received EEBus message: " + what);
}

class InitHandler final : public Handler {
 public:
  InitHandler(std::shared_ptr<shipcomm::Handler> channel, std::shared_ptr<localmqttpublish::Handler> publisher,
              std::shared_ptr<notification::Client> notifications,
              std::shared_ptr<const configuration::Handler> config, std::shared_ptr<const deviceinfo::Reader> device,
              Options options)
      : channel_(std::move(channel)),
        publisher_(std::move(publisher)),
        notifications_(std::move(notifications)),
        config_(std::move(config)),
        device_(std::move(device)),
        options_(std::move(options)) {
    if (!options_.clock) options_.clock = clock::NewSystemClock();
    if (!options_.hostname) options_.hostname = Hostname;
    if (!options_.run) options_.run = RunCommand;
    // With internal initialisation the first step runs here, on the constructing thread, so the
    // constructor waits for the engine. A failure is only logged, as the task repeats the step.
    // With external initialisation initVars_ stays empty and steps fail until InitializeExternally
    // is called.
    if (config_->GetRequireExternalInit() == 0) {
      if (auto r = InitInternally(); !r)
        log::Error("Internal initialisation of EEBus failed:", r.error().message);
      else
        firstStepWent_ = true;
    }
    // Started last, since the task reads the members set above, firstStepWent_ among them.
    task_ = std::jthread([this](std::stop_token stop) { TickerRunner(stop); });
  }

  ~InitHandler() override { Destructor(); }

  Result<void> InitializeExternally(const std::string& shipID, const std::string& instanceName,
                                    const std::string& brand, const std::string& modelName,
                                    const std::string& deviceType) override {
    log::Debug("Initialising externally");
    std::unique_lock lock(mutex_);
    if (shipInitialized_) return Fail("eebus device has already been initialised");
    // The values are stored before the exchange and stay when it fails, so the next step can try
    // them again. Only a step sets shipInitialized_; until then a further call is accepted and
    // replaces the identity.
    initVars_ = InitVars{shipID, instanceName, brand, modelName, deviceType};
    return InitShipServer();
  }

  std::string GetSki() override {
    std::shared_lock lock(mutex_);
    return ownSki_;
  }

  void EngineRestarted() override {
    std::lock_guard g(wakeMutex_);
    // The flag and the wake belong together. While the task sleeps, request_stop ends the sleep;
    // while it is busy, wake_ belongs to a sleep already over, and the flag makes the next
    // SleepUntil return at once.
    enginePending_ = true;
    wake_.request_stop();
  }

  void StepSoon() override {
    std::lock_guard g(wakeMutex_);
    // Works like EngineRestarted but leaves the identity state alone. Several calls before the
    // next step result in one step.
    stepPending_ = true;
    wake_.request_stop();
  }

  void Destructor() override {
    if (task_.joinable()) {
      // The stop ends a sleep at once, but a running step is not cut short, so the join waits for
      // it to finish.
      task_.request_stop();
      task_.join();
    }
  }

 private:
  Result<void> InitInternally() {
    log::Debug("Initialising internally");
    auto host = options_.hostname();
    {
      // The lock must be released before InitEebusShip, which takes the same non-recursive mutex
      // again. If the host name cannot be read, the ship ID is empty.
      std::unique_lock lock(mutex_);
      initVars_ = InitVars{host ? *host : std::string(), device_->GetProductName(), device_->GetManufacturerName(),
                           device_->GetProductCode(), device_->GetDeviceType()};
    }
    return InitEebusShip();
  }

  // Under the initialisation lock, held exclusively.
  Result<void> InitShipServer() {
    if (!initVars_) return Fail("EEBus initVars not initialized. Skipping initialisation");
    // The fields are positional and mostly strings, so the compiler would not notice a swap.
    // deviceType comes before modelName here, the other way round than in InitVars.
    mt::InitializeMsg msg{"0.0.0.0",         16369, initVars_->shipID,    initVars_->instanceName,
                          "none",            0,     initVars_->brand,     initVars_->deviceType,
                          initVars_->modelName};
    log::Debug("Initialised EEBus Device with: " + msghandler::Json(msg).dump() + ": ");
    auto result = Expect<mt::ResultMessage>(channel_->Request("initialize", msg), "resultMessage");
    if (!result) return tl::unexpected(result.error());
    // An answer that arrived can still be a refusal: a non-zero errorNumber fails the step.
    if (result->errorNumber != 0) return Fail("EEBus error: " + result->description);
    return {};
  }

  void Notify(notification::Severity severity, const char* key) {
    // Notifications are optional and a failed one is only logged, so they cannot fail a step.
    if (!notifications_) return;
    if (auto r = notifications_->Send(severity, key, ""); !r)
      log::Error("Cannot send notification", std::string(key) + ":", r.error().message);
  }

  Result<void> Publish(const std::string& topic, const msghandler::Json& value) {
    if (auto r = publisher_->PublishLocalMessage(topic, value, true); !r)
      return Fail("Cannot publish MQTT message for topic: " + topic);
    return {};
  }

  // One supervision step; the first failure is its result.
  Result<void> InitEebusShip() {
    {
      std::unique_lock lock(mutex_);
      if (!shipInitialized_) {
        if (auto r = InitShipServer(); !r) return r;
        // Set only after the engine has accepted the identity; on failure the next step sends it
        // again.
        shipInitialized_ = true;
        // This flag is never reset, so the success note goes out once in the handler's life and
        // not again after engine restarts.
        if (!notifiedSuccess_) {
          notifiedSuccess_ = true;
          // The ship ID goes out all the same; the health service only misses the note.
          Notify(notification::Severity::Info, kNoteSuccess);
        }
      }
      // Kept apart from shipInitialized_, so a failed publish is repeated on the next step without
      // initialising the engine again.
      if (!shipIdPublished_) {
        if (auto r = Publish(localmqttpublish::kShipIdTopic, mt::ShipID{initVars_ ? initVars_->shipID : ""}); !r)
          return r;
        shipIdPublished_ = true;
      }
    }
    if (auto r = EnsureRunning<mt::ServerEnabledReply>("isShipServerStarted", "isShipServerStartedMsg",
                                                       "startShipServer", std::nullopt);
        !r)
      return r;
    if (auto r = EnsureRunning<mt::DiscoveryEnabledReply>("isServiceDiscoveryStarted", "isServiceDiscoveryStarted",
                                                          "startServiceDiscovery", true);
        !r)
      return r;
    // Only the constructor, before the task exists, and then the task itself run this function, so
    // restarted_ needs no lock here.
    restarted_ = false;
    if (auto r = CheckAnnouncement(); !r) return r;
    // A step that restarted the engine ends here as a success: the error count is cleared and
    // afterStep runs.
    if (restarted_) return {};
    return PublishOwnSki();
  }

  // Asks whether a part runs and starts it when it does not.
  template <class Reply>
  Result<void> EnsureRunning(const std::string& ask, const std::string& what, const std::string& start,
                             std::optional<bool> enable) {
    std::unique_lock lock(mutex_);
    auto reply = Expect<Reply>(channel_->Request(ask, mt::EmptyRecord{}), what);
    if (!reply) return tl::unexpected(reply.error());
    if (reply->enabled) return {};
    // With a value the start command carries an enable flag, without one an empty record. The
    // effect is not checked here; the next step asks again.
    auto sent = enable ? channel_->Command(start, mt::EnableMsg{*enable}) : channel_->Command(start, mt::EmptyRecord{});
    if (!sent) {
      log::Error("Error sending mqtt message '" + start + "': " + sent.error().message);
      return sent;
    }
    return {};
  }

  Result<void> CheckAnnouncement() {
    std::unique_lock lock(mutex_);
    auto reply = Expect<mt::AnnouncementEnabledReply>(channel_->Request("isServiceAnnouncementStarted", mt::EmptyRecord{}),
                                                      "isServiceAnnouncementStarted");
    if (!reply) return tl::unexpected(reply.error());
    if (reply->enabled) return {};
    // The first time the announcement is found off, one start command is sent; the next time, the
    // engine's unit is restarted. The count is raised before sending, so a failed send uses up the
    // attempt too. Only TakeEngineRestart sets it back to 0.
    if (serviceAnnouncementRetryCount_ == 0) {
      serviceAnnouncementRetryCount_ = 1;
      if (auto sent = channel_->Command("startServiceAnnouncement", mt::EnableMsg{true}); !sent) {
        log::Error("Error sending mqtt message 'startServiceAnnouncement': " + sent.error().message);
        return sent;
      }
      return {};
    }
    log::Debug("Service announcement is still off: restarting the EEBus stack");
    // The command needs full paths to its program, as RunCommand does not search PATH. It runs
    // under mutex_, so GetSki and InitializeExternally wait until it has ended.
    auto r = options_.run({paths::Under(kSudo), "systemctl", "restart", kEngineUnit});
    if (!r) {
      if (r.error().message.find("signal: terminated") != std::string::npos)
        log::Warning("Restart of the EEBus stack:", r.error().message);
      else
        log::Error("Restart of the EEBus stack failed:", r.error().message);
    }
    // A restarted engine has forgotten its identity: send it again on the next
    // tick and publish what it then reports.  Nothing more is asked of the
    // engine while it restarts.
    shipInitialized_ = false;
    shipIdPublished_ = false;
    // Clearing the SKI makes PublishOwnSki publish the reported one again, even if it is the same
    // as before.
    ownSki_.clear();
    restarted_ = true;
    return {};
  }

  Result<void> PublishOwnSki() {
    std::unique_lock lock(mutex_);
    auto reply = channel_->Request("getOwnSki", mt::EmptyRecord{});
    if (!reply) return tl::unexpected(reply.error());
    auto* ski = std::get_if<mt::GetOwnSkiReply>(&*reply);
    if (!ski) return Fail("Cannot read received EEBus message: getOwnSki");
    // An unchanged SKI is not published again, so repeated steps stay quiet on this topic.
    if (ski->ski == ownSki_) return {};
    ownSki_ = ski->ski;
    return Publish(localmqttpublish::kSkiTopic, mt::SKI{ownSki_});
  }

  // Sleeps until the time, the task's stop or a restarted engine; false on
  // the stop.
  bool SleepUntil(clock::TimePoint next, std::stop_token stop) {
    // A stop source cannot be reset once stopped, so each sleep gets a fresh one.
    std::stop_source wake;
    {
      std::lock_guard g(wakeMutex_);
      // Checked under the same lock that installs wake_: a request comes either before, and is
      // seen here, or after, and stops the new source. None is lost in between.
      if (enginePending_ || stepPending_) return true;
      wake_ = wake;
    }
    // If the stop has already been requested, the callback runs right here and the sleep ends at
    // once.
    std::stop_callback link(stop, [&] { wake.request_stop(); });
    options_.clock->SleepUntil(next, wake.get_token());
    return !stop.stop_requested();
  }

  // A restarted engine: its identity goes out again on this step.
  bool TakeEngineRestart() {
    {
      // wakeMutex_ is released before mutex_ is taken. Threads reporting a restart therefore never
      // wait behind an exchange with the engine.
      std::lock_guard g(wakeMutex_);
      if (!enginePending_) return false;
      enginePending_ = false;
    }
    log::Info("The EEBus stack runs anew: initialising it again");
    std::unique_lock lock(mutex_);
    shipInitialized_ = false;
    shipIdPublished_ = false;
    ownSki_.clear();
    // The new engine gets its own start command for the announcement before another restart is
    // considered.
    serviceAnnouncementRetryCount_ = 0;
    return true;
  }

  // The first waits grow through intervals[0] to intervals[3], each counted from the end of the
  // step before. From then on ticks lie on a fixed grid of intervals[3].
  void TickerRunner(std::stop_token stop) {
    size_t index = 0;
    auto next = options_.clock->Now() + options_.intervals[0];
    bool pending = false;  // a tick fell while the last step ran
    // Reports the step made in the constructor, but from the task's thread, like the later calls.
    if (firstStepWent_ && options_.afterStep) options_.afterStep();
    while (!stop.stop_requested()) {
      if (!pending && !SleepUntil(next, stop)) return;
      pending = false;
      const bool anew = TakeEngineRestart();
      bool early = false;  // a step asked for between the ticks
      {
        std::lock_guard g(wakeMutex_);
        // A requested step counts as early only if the next tick is still ahead; otherwise it
        // takes that tick's place. An engine restart outranks it, because that restarts the
        // schedule.
        early = stepPending_ && !anew && options_.clock->Now() < next;
        // Cleared before the step runs, so a request made during the step leads to another one.
        stepPending_ = false;
      }
      if (auto r = InitEebusShip(); !r) {
        log::Error("EEBus supervision step failed:", r.error().message);
        // The equality sends one note per run of failures: the first failure is only logged, the
        // second notifies, the third and later ones do not. A success starts the count anew.
        if (++initEebusErrorCount_ == 2) {
          Notify(notification::Severity::Error, kNoteError);
        }
      } else {
        initEebusErrorCount_ = 0;
        if (options_.afterStep) options_.afterStep();
      }
      // An early step leaves next and index as they are, so the regular schedule is not shifted.
      if (early) continue;
      const auto now = options_.clock->Now();
      if (anew) {
        index = 0;
        next = now + options_.intervals[0];
      } else if (index < 3) {
        ++index;
        next = now + options_.intervals[index];
      } else {
        next += options_.intervals[3];
        // If intervals[3] were 60 s and the step of the 60 s tick ended at 190 s, next would go
        // from 120 to 240 s. One step runs at once for the missed ticks, and the following one
        // waits for 240 s.
        if (next <= now) {
          pending = true;  // taken at once; further ticks of that time are dropped
          while (next <= now) next += options_.intervals[3];
        }
      }
    }
  }

  std::shared_ptr<shipcomm::Handler> channel_;
  std::shared_ptr<localmqttpublish::Handler> publisher_;
  std::shared_ptr<notification::Client> notifications_;
  std::shared_ptr<const configuration::Handler> config_;
  std::shared_ptr<const deviceinfo::Reader> device_;
  Options options_;

  // Guards the fields from initVars_ to serviceAnnouncementRetryCount_. It is held during
  // exchanges with the engine, so a reader may wait for a reply.
  std::shared_mutex mutex_;
  std::optional<InitVars> initVars_;
  bool shipInitialized_ = false;
  bool notifiedSuccess_ = false;
  bool shipIdPublished_ = false;
  std::string ownSki_;
  int serviceAnnouncementRetryCount_ = 0;
  bool restarted_ = false;  // the step restarted the engine's unit
  int initEebusErrorCount_ = 0;  // the task's own
  bool firstStepWent_ = false;   // the step at construction; set before the task starts
  std::mutex wakeMutex_;  // a restarted engine wakes the task
  bool enginePending_ = false;
  bool stepPending_ = false;
  // The stop source of the current or last sleep; guarded by wakeMutex_ like the two flags.
  std::stop_source wake_;
  std::jthread task_;
};

}  // namespace

Result<std::string> Hostname() {
  // The buffer is zeroed and its last byte withheld from gethostname, so the name is terminated
  // even when it is cut off.
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return Fail(std::strerror(errno));
  return std::string(name);
}

std::unique_ptr<Handler> NewInitShipHandler(std::shared_ptr<shipcomm::Handler> channel,
                                            std::shared_ptr<localmqttpublish::Handler> publisher,
                                            std::shared_ptr<notification::Client> notifications,
                                            std::shared_ptr<const configuration::Handler> config,
                                            std::shared_ptr<const deviceinfo::Reader> device, Options options) {
  return std::make_unique<InitHandler>(std::move(channel), std::move(publisher), std::move(notifications),
                                       std::move(config), std::move(device), std::move(options));
}

}  // namespace hesk::lumora::initship
