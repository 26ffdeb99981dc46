#pragma once
// What happens in a scenario run on its own, over time: entities discovered
// and removed after a delay ("discoverAfter", "removeAfter", in seconds from
// their device's connection or from the control command), and simulated
// vehicles ("vehicle") that report their charging measurements once a
// second.
//
// A vehicle {"phases": ["a", "b", "c"], "minCurrent": A, "maxCurrent": A}
// reports on each of its phases the current it draws, at 230 V: the smaller
// of its maximum and the last charging-current limit of that phase that the
// engine wrote to it and it accepted (a write answered with 0); its maximum
// while no active limit is accepted; nothing (0 A) when that lies below its
// minimum.  It reports while its entity is discovered.
//
// A vehicle with "failsafeLimit" (watts) sits at a wallbox that supervises
// its energy manager's heartbeat as an EEBUS wallbox does: once the engine's
// DeviceDiagnosis heartbeat has reached its device (the device subscribes to
// it with "subscribeDeviceDiagnosis"), a heartbeat that does not come again
// within the time-out the last one named puts the wallbox into failsafe: the
// vehicle then draws at most the failsafe limit (spread over its phases at
// 230 V; nothing below its minimum), whatever limit was written before, until
// a heartbeat comes again.
//
// An entity with "writeAnswerAfter" answers each write that many seconds
// after it came (unless it was answered or timed out first).
//
// One thread runs the timers and the vehicles' ticks; stop (also the
// destructor) ends it, and nothing runs afterwards.  A timer of a device
// whose connection closed (or came again) since it was set does nothing.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <json/json.h>

#include "platform/dorv/framework/emobility_values.h"
#include "platform/dorv/remote/simulator.h"

namespace dorv::remote_sim {

// An adapter report that an entity delivers right after its discovery.
struct ScenarioReport {
  std::string useCase;
  std::string operation;
  Json::Value value;
};

struct VehicleSpec {
  std::vector<usecase::AcPhase> phases;
  double minCurrent = 0;
  double maxCurrent = 0;
  std::optional<double> failsafeLimit;  // watts
};

// Reads "vehicle"; the text of what is wrong, empty when all is well.
std::string readVehicle(const Json::Value& value, VehicleSpec& vehicle);

// The charging measurements of a vehicle drawing `limits` (the accepted
// limits by phase), as the value of the evcem adapter's report; in failsafe
// at most its failsafe limit.
Json::Value vehicleMeasurements(const VehicleSpec& vehicle,
                                const std::map<usecase::AcPhase, usecase::emobility::Limit>& limits,
                                bool failsafe = false);

class ScenarioActivity {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ScenarioActivity(Simulator& simulator);
  ~ScenarioActivity();
  ScenarioActivity(const ScenarioActivity&) = delete;
  ScenarioActivity& operator=(const ScenarioActivity&) = delete;

  void stop();

  // A new connection of the device: its earlier timers are void.  Returns
  // the connection's number.
  std::uint64_t connected(const std::string& device);
  std::uint64_t connection(const std::string& device) const;
  // Runs `action` after `seconds` (on the activity's thread) unless the
  // device's connection changed (or the activity stopped) first.
  void after(double seconds, const std::string& device, std::function<void()> action);

  // The entity (discovered now) is a vehicle from now on.
  void addVehicle(const std::string& actorId, const VehicleSpec& vehicle);
  // The entity (discovered now) answers each of its writes with `result`
  // `seconds` after it came; without a result it does not (any more).
  void answerWritesAfter(const std::string& actorId, const std::string& device, std::optional<std::uint32_t> result,
                         double seconds);
  // The engine's writes and their verdicts (the run's observers).
  void onWrite(const RecordedWrite& write);
  void onResult(const std::string& actorId, std::uint64_t msgCounter, std::uint32_t result);
  // What the engine sent to a device (its heartbeat is watched).
  void onDatagram(const std::string& device, const dorv_datagram::Datagram& datagram);
  // Told when a device's wallbox goes into failsafe (true) or out of it.
  void setFailsafeObserver(std::function<void(const std::string& device, bool failsafe)> observer);
  // One report of every vehicle (the thread does it each second); a vehicle
  // whose entity is gone is forgotten.
  void tick();

 private:
  struct Timer {
    std::string device;
    std::uint64_t connection;
    std::function<void()> action;
  };
  struct Vehicle {
    VehicleSpec spec;
    std::map<usecase::AcPhase, usecase::emobility::Limit> limits;
    std::string device;
  };
  // The engine's heartbeat as a device last saw it.
  struct Heartbeat {
    Clock::time_point at;
    std::chrono::seconds timeout;
    bool failsafe = false;
  };
  void run(std::stop_token stop);

  Simulator& simulator_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  bool changed_ = false;  // a timer was set since the thread last looked
  // By due time; those due at one time in the order they were set.
  std::multimap<Clock::time_point, Timer> timers_;
  std::map<std::string, std::uint64_t> connections_;
  struct LateAnswer {
    std::string device;
    std::uint32_t result;
    double seconds;
  };
  std::map<std::string, Vehicle> vehicles_;
  std::map<std::string, Heartbeat> heartbeats_;  // by device
  std::function<void(const std::string&, bool)> failsafeObserver_;
  std::map<std::string, LateAnswer> lateAnswers_;
  std::map<std::pair<std::string, std::uint64_t>, std::map<usecase::AcPhase, usecase::emobility::Limit>> pending_;
  std::jthread thread_;
};

}  // namespace dorv::remote_sim
