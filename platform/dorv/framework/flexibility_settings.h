#pragma once
// Stand-in of the framework's compressor flexibility values: the settings a
// compressor offers to a remote energy manager, their conversion into the
// smart-energy-management power-sequence record, and the state changes the
// application and remote managers make.
//
// The conversion yields one alternative (id 0) with one power sequence (id
// 0) of one slot (number 0):
//   - scheduleConstraints: earliestStartTime and latestEndTime as absolute
//     times, each only when valid;
//   - operatingConstraintsInterrupt: isPausable, isStoppable;
//   - operatingConstraintsDuration: activeDurationMin, pauseDurationMin in
//     whole seconds;
//   - the slot's values: "power" (type power) and "maxPower" (type
//     powerMax), each only when set;
//   - state inactive, description with the power unit W.
// The node schedule information says one alternative, remotely
// controllable, single-slot scheduling only.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/dorv/framework/values.h"
#include "platform/dorv/spine/smartenergymanagementps.h"

namespace dorv::usecase::hvac {

// A change of a compressor's power sequence.
enum class StateChange : std::uint32_t { abort = 0, complete = 1, pause = 2, start = 3 };

// "abort", "complete", "pause", "start".
std::string stateChangeToString(StateChange change);
// Nothing for any other text.
std::optional<StateChange> stateChangeFromString(const std::string& text);

class FlexibilitySettings {
 public:
  void setEarliestStartTime(const dorv_datagram::DorvDateTime& time) { earliestStartTime_ = time; }
  void setLatestEndTime(const dorv_datagram::DorvDateTime& time) { latestEndTime_ = time; }
  void setPausable(bool pausable) { pausable_ = pausable; }
  void setStoppable(bool stoppable) { stoppable_ = stoppable; }
  // Whole seconds.
  void setActiveDurationMin(std::uint32_t seconds) { activeDurationMin_ = seconds; }
  void setPauseDurationMin(std::uint32_t seconds) { pauseDurationMin_ = seconds; }
  void setPower(const Number& power) { power_ = power; }
  void setMaxPower(const Number& power) { maxPower_ = power; }

  const dorv_datagram::DorvDateTime& getEarliestStartTime() const { return earliestStartTime_; }
  const dorv_datagram::DorvDateTime& getLatestEndTime() const { return latestEndTime_; }
  bool getPausable() const { return pausable_; }
  bool getStoppable() const { return stoppable_; }
  std::uint32_t getActiveDurationMin() const { return activeDurationMin_; }
  std::uint32_t getPauseDurationMin() const { return pauseDurationMin_; }
  const std::optional<Number>& getPower() const { return power_; }
  const std::optional<Number>& getMaxPower() const { return maxPower_; }

  dorv_datagram::SmartEnergyManagementPsData toSmartEnergyManagementPsData() const;

 private:
  dorv_datagram::DorvDateTime earliestStartTime_;
  dorv_datagram::DorvDateTime latestEndTime_;
  bool pausable_ = true;
  bool stoppable_ = true;
  std::uint32_t activeDurationMin_ = 0;
  std::uint32_t pauseDurationMin_ = 0;
  std::optional<Number> power_;
  std::optional<Number> maxPower_;
};

// Withdraws every alternative of the record (the node schedule information
// then counts none).
void cleanAlternatives(dorv_datagram::SmartEnergyManagementPsData& data);

}  // namespace dorv::usecase::hvac
