/*
 * Runs timed actions and once a second reports each vehicle's measurements, all on one thread.
 * onWrite parks a charging-limit write until onResult brings its verdict; an accepted one becomes
 * the vehicle's limits, which the next tick turns into current and power. onDatagram notes
 * heartbeats, and tick puts a device whose heartbeat is overdue into failsafe. The maps share
 * mutex_, which is not recursive, so it is released before timed actions, observers and simulator
 * calls run.
 */
#include "platform/dorv/remote/scenario_activity.h"

#include <algorithm>
#include <cmath>

#include "platform/dorv/json_api/converters.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/adapter_reports.h"
#include "platform/dorv/remote/emobility_adapters.h"

namespace dorv::remote_sim {
namespace {

constexpr double kVolts = 230.0;
constexpr const char* kEvcem = "measurementOfElectricityDuringEvCharging";

// Whole numbers as they are, others to a tenth.
Json::Value numberOf(double value) {
  if (value == std::floor(value)) return json_api::numberToJson(usecase::Number(static_cast<std::int64_t>(value), 0));
  // 7.26 gives llround(72.6) = 73 with exponent -1, that is 7.3.
  return json_api::numberToJson(usecase::Number(static_cast<std::int64_t>(std::llround(value * 10)), -1));
}

}  // namespace

// Fills vehicle while it checks, so after an error it may be partly filled. Phases are appended,
// so the caller must pass a fresh VehicleSpec.
std::string readVehicle(const Json::Value& value, VehicleSpec& vehicle) {
  if (!value.isObject()) return "bad \"vehicle\"";
  const Json::Value& phases = value["phases"];
  if (!phases.isArray() || phases.empty()) return "bad \"vehicle\" phases";
  for (const auto& p : phases) {
    auto phase = p.isString() ? json_api::toAcPhase(p.asString()) : std::nullopt;
    if (!phase) return "bad \"vehicle\" phases";
    vehicle.phases.push_back(*phase);
  }
  for (auto [name, target] : {std::pair{"minCurrent", &vehicle.minCurrent}, std::pair{"maxCurrent", &vehicle.maxCurrent}}) {
    if (!value[name].isNumeric() || value[name].asDouble() < 0) return std::string("bad \"vehicle\" ") + name;
    *target = value[name].asDouble();
  }
  if (vehicle.minCurrent > vehicle.maxCurrent) return "bad \"vehicle\": minCurrent above maxCurrent";
  if (value.isMember("failsafeLimit")) {
    if (!value["failsafeLimit"].isNumeric() || value["failsafeLimit"].asDouble() < 0)
      return "bad \"vehicle\" failsafeLimit";
    vehicle.failsafeLimit = value["failsafeLimit"].asDouble();
  }
  return {};
}

// With 6 A minimum, 16 A maximum and three phases, an active limit of 10 A gives 10 A and 2300 W
// per phase. In failsafe with 4140 W, 4140 / 230 / 3 = 6 A caps that further, to 1380 W. A limit
// of 5 A lies below the minimum and gives 0 A, not 6 A.
Json::Value vehicleMeasurements(const VehicleSpec& vehicle,
                                const std::map<usecase::AcPhase, usecase::emobility::Limit>& limits, bool failsafe) {
  Json::Value value(Json::objectValue);
  for (auto phase : vehicle.phases) {
    double current = vehicle.maxCurrent;
    auto it = limits.find(phase);
    if (it != limits.end() && it->second.isActive()) current = std::min(current, it->second.getValue().toDouble());
    if (failsafe && vehicle.failsafeLimit)
      current = std::min(current, *vehicle.failsafeLimit / kVolts / static_cast<double>(vehicle.phases.size()));
    if (current < vehicle.minCurrent || current < 0) current = 0;
    const char* name = json_api::toString(phase);
    value["current"][name]["value"] = numberOf(current);
    // Power comes from the unrounded current: 7.26 A is reported as 7.3 A but as 1670 W, not 1679
    // W.
    value["power"][name]["value"] = numberOf(std::round(current * kVolts));
  }
  return value;
}

// thread_ is declared last in the class, so the mutex, the condition variable and the maps exist
// before run uses them; keep it last.
ScenarioActivity::ScenarioActivity(Simulator& simulator)
    : simulator_(simulator), thread_([this](std::stop_token stop) { run(stop); }) {}

ScenarioActivity::~ScenarioActivity() { stop(); }

// A second call finds the thread joined and does nothing. The join waits for the loop's current
// pass, so a timed action must not call this: the thread would join itself.
void ScenarioActivity::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  wake_.notify_all();
  thread_.join();
}

std::uint64_t ScenarioActivity::connected(const std::string& device) {
  std::lock_guard lock(mutex_);
  return ++connections_[device];
}

// 0 for a device that never connected, the same number after() gives a timer set before the first
// connection; connected() then makes it 1 and voids that timer.
std::uint64_t ScenarioActivity::connection(const std::string& device) const {
  std::lock_guard lock(mutex_);
  auto it = connections_.find(device);
  return it == connections_.end() ? 0 : it->second;
}

void ScenarioActivity::after(double seconds, const std::string& device, std::function<void()> action) {
  const auto due = Clock::now() + std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
  {
    std::lock_guard lock(mutex_);
    timers_.emplace(due, Timer{device, connections_[device], std::move(action)});
    // Makes run work out its wake-up time again; without it a timer due before the current wake-up
    // would fire late.
    changed_ = true;
  }
  wake_.notify_all();
}

// Replaces a vehicle already kept under this id, so a rediscovered one starts without limits and
// draws its maximum.
void ScenarioActivity::addVehicle(const std::string& actorId, const VehicleSpec& vehicle) {
  std::lock_guard lock(mutex_);
  // Actor ids are "<device>:[<entity path>]".
  vehicles_[actorId] = Vehicle{vehicle, {}, actorId.substr(0, actorId.rfind(":["))};
}

void ScenarioActivity::onDatagram(const std::string& device, const dorv_datagram::Datagram& datagram) {
  const auto data = datagram.getCmdData();
  // This type check is what makes the static_cast below valid.
  if (!data || data->getDataType() != dorv_datagram::CmdData::Type::deviceDiagnosisHeartbeatData) return;
  const auto& heartbeat = static_cast<const dorv_datagram::DeviceDiagnosisHeartbeatData&>(*data);
  if (!heartbeat.getHeartbeatTimeoutIsSet()) return;
  const auto timeout = std::chrono::seconds(heartbeat.getHeartbeatTimeout().getSeconds());
  std::function<void(const std::string&, bool)> observer;
  {
    std::lock_guard lock(mutex_);
    Heartbeat& h = heartbeats_[device];
    h.at = Clock::now();
    h.timeout = timeout;
    // The observer hears of the change out of failsafe, not of each heartbeat; it is copied here
    // and called after the lock is gone.
    if (h.failsafe) {
      h.failsafe = false;
      observer = failsafeObserver_;
    }
  }
  if (observer) observer(device, false);
}

void ScenarioActivity::setFailsafeObserver(std::function<void(const std::string&, bool)> observer) {
  std::lock_guard lock(mutex_);
  failsafeObserver_ = std::move(observer);
}

// Applies to writes that come later: onWrite copies the entry, so answers already scheduled keep
// their result and delay.
void ScenarioActivity::answerWritesAfter(const std::string& actorId, const std::string& device,
                                         std::optional<std::uint32_t> result, double seconds) {
  std::lock_guard lock(mutex_);
  if (result)
    lateAnswers_[actorId] = LateAnswer{device, *result, seconds};
  else
    lateAnswers_.erase(actorId);
}

void ScenarioActivity::onWrite(const RecordedWrite& write) {
  std::optional<LateAnswer> late;
  {
    std::lock_guard lock(mutex_);
    auto it = lateAnswers_.find(write.actorId);
    if (it != lateAnswers_.end()) late = it->second;
  }
  // The entry was copied out because after() locks mutex_ itself.
  if (late)
    after(late->seconds, late->device, [this, actorId = write.actorId, msgCounter = write.write.msgCounter,
                                        result = late->result] {
      simulator_.answerPendingWrite(actorId, msgCounter, result);
    });
  const auto* data = dynamic_cast<const usecase::core::client::AdapterWrite*>(write.write.cmd.getData().get());
  if (data == nullptr || data->getOperation() != "setChargingCurrentLimits") return;
  const auto* limits = std::any_cast<usecase::emobility::client::PhaseLimits>(&data->getValue());
  if (limits == nullptr) return;
  std::lock_guard lock(mutex_);
  if (vehicles_.count(write.actorId) == 0) return;
  pending_[{write.actorId, write.write.msgCounter}] = *limits;
}

// Verdict 0 replaces the whole map of limits, so a phase that the accepted write leaves out
// returns to the maximum. Other verdicts drop the parked write and keep the earlier limits.
void ScenarioActivity::onResult(const std::string& actorId, std::uint64_t msgCounter, std::uint32_t result) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find({actorId, msgCounter});
  if (it == pending_.end()) return;
  auto vehicle = vehicles_.find(actorId);
  if (result == 0 && vehicle != vehicles_.end()) vehicle->second.limits = it->second;
  pending_.erase(it);
}

void ScenarioActivity::tick() {
  std::vector<std::pair<std::string, Json::Value>> reports;
  std::vector<std::string> intoFailsafe;
  std::function<void(const std::string&, bool)> observer;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    for (auto& [device, h] : heartbeats_) {
      // Heartbeats are checked before the vehicles, so a device that falls into failsafe now
      // already caps this tick's reports.
      if (!h.failsafe && now - h.at > h.timeout) {
        h.failsafe = true;
        intoFailsafe.push_back(device);
      }
    }
    observer = failsafeObserver_;
    for (const auto& [id, vehicle] : vehicles_) {
      auto h = heartbeats_.find(vehicle.device);
      const bool failsafe = h != heartbeats_.end() && h->second.failsafe;
      reports.emplace_back(id, vehicleMeasurements(vehicle.spec, vehicle.limits, failsafe));
    }
  }
  if (observer)
    for (const auto& device : intoFailsafe) observer(device, true);
  for (const auto& measured : reports) {
    const std::string& id = measured.first;  // a plain name: lambdas below capture it
    std::string error;
    auto report = makeAdapterReport(kEvcem, "onChargingMeasurements", measured.second, error);
    // A report that cannot be made or that the simulator does not take ends the vehicle.
    if (report && simulator_.report(id, report)) continue;
    std::lock_guard lock(mutex_);
    vehicles_.erase(id);
    // Its writes that were never answered are forgotten with it.
    std::erase_if(pending_, [&id](const auto& entry) { return entry.first.first == id; });
  }
}

void ScenarioActivity::run(std::stop_token stop) {
  auto nextTick = Clock::now() + std::chrono::seconds(1);
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    auto wakeAt = nextTick;
    if (!timers_.empty()) wakeAt = std::min(wakeAt, timers_.begin()->first);
    wake_.wait_until(lock, stop, wakeAt, [this] { return changed_; });
    // Cleared under the lock before the timers are scanned, so one set by an action below raises
    // it again and the next wait returns at once.
    changed_ = false;
    if (stop.stop_requested()) return;
    const auto now = Clock::now();
    // Due timers are moved out first, since their actions run unlocked and may change timers_
    // through after().
    std::vector<Timer> due;
    while (!timers_.empty() && timers_.begin()->first <= now) {
      due.push_back(std::move(timers_.begin()->second));
      timers_.erase(timers_.begin());
    }
    for (auto& t : due) {
      // Compared just before each action, because an earlier one in this batch may have brought a
      // new connection.
      if (connections_[t.device] != t.connection) continue;
      lock.unlock();
      try {
        t.action();
      } catch (const std::exception& e) {
        dorv_logging::log("dorv_uc_api", dorv_logging::Level::Warning, "Scenario: a timed event failed: ", e.what());
      }
      lock.lock();
    }
    if (Clock::now() >= nextTick) {
      // Stepping from the planned time avoids drift; after a slow action the missed ticks are made
      // up one per pass.
      nextTick += std::chrono::seconds(1);
      lock.unlock();
      tick();
      lock.lock();
    }
  }
}

}  // namespace dorv::remote_sim
