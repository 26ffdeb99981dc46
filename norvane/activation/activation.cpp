/*
 * Runs timed auto-accept periods in another application and shows them on the network LEDs.
 * NewHandler reads the presets and exports SetAction, which leads through RunAutoAccept to the
 * start or stop steps. A start sets the LEDs, calls the application over D-Bus and arms a timer
 * thread; the period ends by a "stop" or by that timer, whichever comes first. One mutex guards
 * the action, the generation and the timer list, and the private methods expect it to be held.
 */
#include "norvane/activation/activation.h"

#include <list>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "foundation/config/config.h"
#include "foundation/dbus/dbus.h"
#include "foundation/log/log.h"
#include "foundation/paths/paths.h"
#include "norvane/util/command.h"
#include "norvane/util/tools.h"

namespace hesk::norvane::activation {

Result<Presets> ReadPresets() {
  auto text = config::ReadFile(paths::Under(kPresetsFile));
  if (!text) {
    if (config::IsNotFound(text.error())) return Fail(kNoPresets);
    return tl::unexpected(text.error());
  }
  auto doc = config::ParseFirst(*text);
  if (!doc) return tl::unexpected(doc.error());
  Presets p;
  // A JSON null counts as presets with nothing set; the use case is then empty, so SetAction logs
  // an error and starts nothing.
  if (doc->is_null()) return p;
  if (!doc->is_object()) return Fail("activation presets: not a JSON object");
  for (const auto& [key, field] : {std::pair{"target_app", &p.targetApp}, {"use_case", &p.useCase}}) {
    auto it = doc->find(key);
    // A key that is absent or null keeps its default; only a value of the wrong type is an error.
    if (it == doc->end() || it->is_null()) continue;
    if (!it->is_string()) return Fail(fmt::format("activation presets: {} is not a string", key));
    *field = it->get<std::string>();
  }
  if (auto it = doc->find("duration"); it != doc->end() && !it->is_null()) {
    // Negative numbers and fractions are refused along with large values: 65535 passes, 65536 does
    // not.
    if (!it->is_number_unsigned() || it->get<uint64_t>() > UINT16_MAX) {
      return Fail("activation presets: duration is not a 16-bit number");
    }
    p.duration = static_cast<uint16_t>(it->get<uint64_t>());
  }
  return p;
}

namespace {

class DbusClient final : public Client {
 public:
  DbusClient(dbus::Proxy proxy, std::string iface) : proxy_(std::move(proxy)), iface_(std::move(iface)) {}

  Result<void> Start(uint16_t duration) override {
    // One call at a time goes through this client's proxy.
    std::lock_guard lock(mutex_);
    log::Debugf("Running AutoAccept.Start to {} with {} s", proxy_.Destination(), duration);
    // The duration goes as "q"; a reply that carries values is a failure.
    return proxy_.Call(iface_, "Start", duration);
  }

 private:
  std::mutex mutex_;
  dbus::Proxy proxy_;
  std::string iface_;
};

class Trigger final : public Handler {
 public:
  // Fills each option left empty, so the other methods use them without checking.
  Trigger(Presets presets, Options options) : presets_(std::move(presets)), opt_(std::move(options)) {
    if (!opt_.clock) opt_.clock = clock::NewSystemClock();
    if (!opt_.clientFactory) {
      opt_.clientFactory = [](const std::string& app, const std::string& useCase) {
        return NewClient(app, useCase);
      };
    }
    if (opt_.systemctl.empty()) opt_.systemctl = util::SystemctlPath();
    if (!opt_.networkLed) opt_.networkLed = led::NewEmptyHandler();
  }

  // The timers are moved out under the lock but joined without it, because a timer that has just
  // woken needs the mutex to finish. All are asked to stop before the first join, and the local
  // list is gone before the members that the threads use.
  ~Trigger() override {
    std::list<Timer> timers;
    {
      std::lock_guard lock(mutex_);
      timers.swap(timers_);
    }
    for (auto& t : timers) t.thread.request_stop();
    // Each jthread joins as the list goes.
  }

  void SetAction(const std::string& action) override {
    std::lock_guard lock(mutex_);
    if (presets_.useCase != "AutoAccept") {
      log::Errorf("error: unknown use case: {}", presets_.useCase);
      return;
    }
    if (auto r = RunAutoAccept(action); !r) {
      log::Errorf("error setting handler action: {}", r.error().message);
    }
  }

  // Taking the lock once is enough to wait, since SetAction and the timers hold it throughout
  // their work.
  void Destructor() override { std::lock_guard lock(mutex_); }

  // A stop sets "stop" and then "none" under one lock, so a caller here sees "none" or "start".
  std::string Action() override {
    std::lock_guard lock(mutex_);
    return action_;
  }

 private:
  struct Timer {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  Result<void> RunAutoAccept(const std::string& action) {
    if (action == "start") {
      // A second "start" neither restarts nor lengthens the running period.
      if (action_ != "none") {
        log::Infof("There is already an AutoAccept process running: status = {}", action_);
        return {};
      }
      action_ = "start";
      auto r = StartAutoAccept();
      // A start that failed half-way must not leave the trigger stuck.
      if (!r) action_ = "none";
      return r;
    }
    if (action == "stop") {
      if (action_ != "start") {
        log::Infof("Cannot stop the AutoAccept process due to status: status = {}", action_);
        return {};
      }
      action_ = "stop";
      return StopAutoAccept();
    }
    log::Errorf("error: unknown AutoAccept action: {}", action);
    return {};
  }

  Result<void> StartAutoAccept() {
    if (auto r = opt_.networkLed->SetLEDMode(led::kOff, led::kBoth); !r) return r;
    if (auto r = opt_.networkLed->SetLEDMode(led::kBlinkSlow, led::kGreen); !r) return r;
    log::Debugf("Starting dbus client: app = {}, use case = {}", presets_.targetApp, presets_.useCase);
    auto client = opt_.clientFactory(presets_.targetApp, presets_.useCase);
    if (!client) return tl::unexpected(client.error());
    // A failed call is only logged: the period goes on and its timer gives the LEDs back. Errors
    // of the LEDs or the client factory return earlier, with no timer armed.
    if (auto r = (*client)->Start(presets_.duration); !r) {
      log::Errorf("error starting auto accept: could not start dbus client: {}", r.error().message);
    }
    ArmTimer();
    return {};
  }

  // Ends this period after its duration plus one second, unless it has
  // ended already; a timer never ends a later period.
  void ArmTimer() {
    // The number tells periods apart. If period 1 is stopped by hand and period 2 started, the
    // timer of period 1 wakes with 1, finds generation_ at 2 and leaves the new period alone.
    const uint64_t generation = ++generation_;
    // Erasing a timer joins its thread while the mutex is held, so only finished ones may go. The
    // thread sets done after it has released the mutex, so this join cannot deadlock.
    std::erase_if(timers_, [](const Timer& t) { return t.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    // With a duration of 60 the timer fires after 61 s.
    auto deadline = opt_.clock->Now() + std::chrono::seconds(presets_.duration) + std::chrono::seconds(1);
    auto clock = opt_.clock;
    timers_.push_back(Timer{std::jthread([this, generation, deadline, clock, done](std::stop_token st) {
                              if (clock->SleepUntil(deadline, st)) {
                                std::lock_guard lock(mutex_);
                                if (action_ != "none" && generation == generation_) {
                                  if (auto r = StopAutoAccept(); !r) {
                                    log::Errorf("error stopping autoaccept: {}", r.error().message);
                                  }
                                }
                              }
                              done->store(true);
                            }),
                            done});
  }

  // The LED pair is switched off before the unit that takes it over is started. A failure of
  // either step does not keep the action from returning to "none"; only the LED error reaches the
  // caller.
  Result<void> StopAutoAccept() {
    auto r = opt_.networkLed->SetLEDMode(led::kOff, led::kBoth);
    std::vector<std::string> args{"start", kLedUnit};
    if (auto started = util::Start(opt_.systemctl, args); !started) {
      log::Errorf("failed to run command {} [{}]: {}", opt_.systemctl, fmt::join(args, " "),
                  started.error().message);
    }
    action_ = "none";
    return r;
  }

  const Presets presets_;
  Options opt_;
  std::mutex mutex_;
  std::string action_ = "none";
  uint64_t generation_ = 0;
  std::list<Timer> timers_;
};

// Takes the place of the trigger when there is no preset file, so callers need no null check.
class InertTrigger final : public Handler {
 public:
  void SetAction(const std::string&) override {}
  void Destructor() override {}
  std::string Action() override { return "none"; }
};

}  // namespace

Result<std::unique_ptr<Client>> NewClient(const std::string& app, const std::string& useCase,
                                          std::chrono::milliseconds timeout) {
  auto conn = dbus::SystemBus();
  if (!conn) return tl::unexpected(conn.error());
  const std::string word = app + "1";
  dbus::Proxy proxy(*conn, dbus::BusName(word), dbus::ObjectPath(word), timeout);
  return std::unique_ptr<Client>(std::make_unique<DbusClient>(std::move(proxy), dbus::InterfaceName(word, useCase)));
}

std::unique_ptr<Handler> MakeHandler(Presets presets, Options options) {
  return std::make_unique<Trigger>(std::move(presets), std::move(options));
}

Result<std::shared_ptr<Handler>> NewHandler(dbus::Service& service, Options options) {
  auto presets = ReadPresets();
  if (!presets) {
    log::Debug("No presets file found - deactivating activation feature");
    // The missing file is recognised by the error's text, so ReadPresets must keep returning
    // exactly kNoPresets for it.
    if (presets.error().message == kNoPresets) return std::shared_ptr<Handler>(std::make_shared<InertTrigger>());
    return tl::unexpected(presets.error());
  }
  std::shared_ptr<Handler> trigger = MakeHandler(std::move(*presets), std::move(options));
  dbus::Interface iface(dbus::InterfaceName("norvane1", "Activation"));
  // The method holds a share of the trigger, which therefore lives as long as the exported
  // interface does. The D-Bus caller gets success even for an unknown action.
  iface.Method("SetAction", "s", "", [trigger](const std::string& action) -> Result<void> {
    trigger->SetAction(action);
    return {};
  });
  if (auto r = service.Export(dbus::ObjectPath("norvane1"), std::move(iface)); !r) {
    return tl::unexpected(r.error());
  }
  return trigger;
}

}  // namespace hesk::norvane::activation
