/*
 * Runs one task that wakes on a fixed grid of ticks, drops expired check-ins and publishes a
 * heartbeat if one is left. Callers' threads only change the registry and the actor id; the task
 * reads both on its next tick, so a check-in sends nothing by itself. The actor id is fixed by the
 * first server check-in that brings a non-empty one and is kept for the handler's life, even after
 * that use case checks out.
 */
#include "lumora/heartbeat/heartbeat.h"

#include <mutex>
#include <thread>

#include "foundation/log/log.h"
#include "lumora/msghandler/msghandler.h"

namespace hesk::lumora::heartbeat {
namespace {

constexpr const char* kName = "heartbeat";
constexpr const char* kSource = "actor";

class HeartbeatHandler final : public Handler {
 public:
  // registry_ is built from options_.clock, which works because options_ is declared, and so
  // initialised, before it. The task starts in the body, once the members it reads exist.
  HeartbeatHandler(std::shared_ptr<mqtt::Client> client, Options options)
      : client_(std::move(client)),
        options_(std::move(options)),
        generic_(msghandler::NewMsgHandler("generic")),
        registry_(NewRegistry(options_.clock)) {
    task_ = std::jthread([this](std::stop_token stop) { Run(stop); });
    log::Info("Started sending EEBus heartbeats for registered use cases");
  }

  ~HeartbeatHandler() override { Destructor(); }

  void CheckInClient(const std::string& name, std::uint32_t timeoutSeconds) override {
    registry_->CheckIn(name, timeoutSeconds);
  }

  Result<void> CheckInServer(const std::string& name, std::uint32_t timeoutSeconds,
                             const std::string& actorId) override {
    registry_->CheckIn(name, timeoutSeconds);
    if (actorId.empty())
      log::Warningf("EEBus heartbeat: server use case '{}' checked in with empty actor ID", name);
    std::lock_guard lock(mutex_);
    // An empty id leaves actorIdSet_ false, so a later server check-in can still supply one. Once
    // an id is held, an empty one is a mismatch like any other.
    if (!actorIdSet_) {
      actorIdSet_ = !actorId.empty();
      actorId_ = actorId;
      return {};
    }
    if (actorId != actorId_) {
      std::string err = "server use case '" + name + "' checked in with actor ID '" + actorId +
                        "', but actor ID is already set to '" + actorId_ +
                        "' (heartbeats for multiple actor IDs are currently not supported)";
      log::Errorf("EEBus heartbeat error: {}", err);
      return Fail(err);
    }
    return {};
  }

  Result<void> CheckOut(const std::string& name) override {
    if (auto r = registry_->CheckOut(name); !r) return Fail("failed to check out of registry: " + r.error().message);
    return {};
  }

  void Destructor() override {
    // After the join the task is no longer joinable, so the call from the C++ destructor finds
    // nothing to do when a caller has stopped the task before.
    if (task_.joinable()) {
      task_.request_stop();
      task_.join();
      log::Info("Stopped sending EEBus heartbeats");
    }
  }

 private:
  void Run(std::stop_token stop) {
    auto next = options_.clock->Now() + options_.interval;
    while (options_.clock->SleepUntil(next, stop)) {
      if (auto r = Step(); !r) log::Errorf("Failed to send EEBus heartbeat: {}", r.error().message);
      // A ticker: ticks that fell while the step ran are dropped.
      next += options_.interval;
      // With a 3 s interval, a step that begins at 3 s and ends at 10 s moves next from 6 over 9
      // to 12 s, so the grid keeps its phase.
      const auto now = options_.clock->Now();
      while (next <= now) next += options_.interval;
    }
  }

  Result<void> Step() {
    // Cleaning comes before the count, so a check-in that has run out earns no heartbeat on this
    // tick.
    registry_->Clean();
    if (registry_->RegCount() == 0) return {};
    HeartbeatData data;
    {
      std::lock_guard lock(mutex_);
      data.actorId = actorId_;
    }
    // Whole seconds rounded down, plus one: 3 s gives 4, 2.5 s gives 3. The announced timeout is
    // thus longer than the interval.
    data.heartbeatTimeout =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(options_.interval).count()) + 1;
    auto m = generic_->Marshal(kName, kSource, data);
    if (!m)
      return Fail("failed to publish heartbeat message: cannot marshal EEBus message for topic " + std::string(kName) +
                  ": " + m.error().message);
    if (auto r = client_->PublishRaw(msghandler::kToEebus, 0, false, m->bytes); !r)
      return Fail("failed to publish heartbeat message: cannot publish MQTT message to topic " +
                  std::string(msghandler::kToEebus) + ": " + r.error().message);
    log::Infof("Heartbeat message with actor ID '{}' sent to EEBus stack", data.actorId);
    return {};
  }

  std::shared_ptr<mqtt::Client> client_;
  Options options_;
  std::unique_ptr<msghandler::MsgHandler> generic_;
  std::unique_ptr<UseCaseRegistry> registry_;
  std::mutex mutex_;
  std::string actorId_;
  bool actorIdSet_ = false;
  std::jthread task_;
};

}  // namespace

std::unique_ptr<Handler> NewHandler(std::shared_ptr<mqtt::Client> client, Options options) {
  return std::make_unique<HeartbeatHandler>(std::move(client), std::move(options));
}

}  // namespace hesk::lumora::heartbeat
