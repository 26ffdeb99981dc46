#pragma once
// The charging control's interface of a wallbox object (implemented by the
// wallbox registry).  Every operation takes the object's own lock.
#include <cstdint>
#include <string>

#include "foundation/error/error.h"
#include "tavessa/types/types.h"

namespace hesk::tavessa::types {

class EVSE {
 public:
  virtual ~EVSE() = default;
  virtual void CheckProtectiveTimeout(State state) = 0;
  virtual void Destructor() = 0;
  virtual void DisableProtectiveTimeout(bool userInput) = 0;
  // While held, a pause does not start the protective timeout: the control
  // paused the vehicle for want of a grid reading, not for want of current.
  virtual void HoldProtectiveTimeout(bool /*hold*/) {}
  // The driver was seen (again): its configuration record describing the
  // wallbox came, or its bus name got an owner.  GetDriverRun counts these,
  // so that the control gives a driver that came back its set-point again.
  virtual void DriverSeen() {}
  virtual std::uint64_t GetDriverRun() { return 0; }
  virtual MeterReading GetCurrentMeasurement() = 0;
  virtual Information GetEVSEInfo() = 0;
  virtual EvParameters GetEvParameters() = 0;
  virtual std::uint64_t GetHwImax() = 0;
  virtual std::string GetModel() = 0;
  virtual EvPhaseUsed GetPhaseUsage() = 0;
  virtual PhaseUsageResult GetPhaseUsageResult() = 0;
  virtual PhaseUsageState GetPhaseUsageState() = 0;
  virtual MeterReading GetPowerMeasurement() = 0;
  virtual ProbingState GetProbingState() = 0;
  virtual State GetState() = 0;
  virtual bool GetSupportsPhaseSwitching() = 0;
  virtual bool GetUpdateable() = 0;
  virtual bool IsCharging() = 0;
  virtual bool ProtectiveTimeoutActive() = 0;
  virtual Result<void> SendMaxCurrent(const Setpoints& setpoints) = 0;
  virtual void SetCurrentMeasurement(const MeterReading& currents) = 0;
  virtual Result<void> SetDbusInfo(const std::string& interfaceName, const std::string& pathName) = 0;
  virtual Result<void> SetEVSEInfo(const Information& info) = 0;
  virtual void SetEvParameters(const EvParameters& parameters) = 0;
  virtual void SetHwImax(std::uint64_t hwImax) = 0;
  virtual void SetModel(const std::string& model) = 0;
  virtual void SetPhaseUsage(EvPhaseUsed phaseUsage) = 0;
  virtual Result<void> SetPhaseUsageDBUS(PhaseUsage phaseUsage) = 0;
  virtual void SetPhaseUsageResult(PhaseUsageResult result) = 0;
  virtual void SetPhaseUsageState(PhaseUsageState state) = 0;
  virtual void SetPowerMeasurement(const MeterReading& power) = 0;
  virtual void SetProbingState(ProbingState state) = 0;
  virtual void SetState(State state) = 0;
  virtual Result<void> SetStateOverride(bool override, State state) = 0;
  virtual void SetSupportsPhaseSwitching(bool supports) = 0;
  virtual void SetUpdateable(bool updateable) = 0;
};

}  // namespace hesk::tavessa::types
