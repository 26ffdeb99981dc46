#pragma once
// kaviro's objects of the wallboxes (EVSE) and vehicles (EV) that the EEBUS
// engine announced.  They hold what the engine reported, give the wallbox
// state the charging control sees, take the charging control's set-point for
// a wallbox, split it among its vehicles and send each vehicle its charging
// current limits ("emobility.opev.chargingCurrentLimits" on "eebus/to_eebus").
//
// Objects are shared: the registry, a wallbox's vehicle map and a vehicle's
// reference to its wallbox hold them.  Each object has its own lock, taken
// for one access at a time; a wallbox's lock is never taken while a vehicle's
// is held, and requests are sent without the wallbox's lock.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "evse/configuration/types/evphaseused.h"
#include "evse/evseinterface/types.h"
#include "foundation/clock/clock.h"
#include "foundation/error/error.h"
#include "kaviro/eebus/usecaseapi/usecaseapi.h"

namespace hesk::mqtt {
class Client;
}
namespace hesk::lumora::msghandler {
class MsgHandler;
}

namespace hesk::kaviro::emobility {

using evse::evseinterface::State;
namespace api = usecaseapi;

// The state the charging control imposes while it probes a wallbox.
struct ProbingState {
  bool Override = false;
  evse::evseinterface::State State = 0;
  bool operator==(const ProbingState&) const = default;
};

class EV;

// A wallbox's state and where it came from: `fromVehicle` is true when no
// error, no missing error record and no override decided it, only the
// vehicles (or their absence).
struct StateDetail {
  State state = 0;
  bool fromVehicle = false;
};

class EVSE {
 public:
  virtual ~EVSE() = default;
  // Adds the vehicle under its id unless that id is there already.
  virtual void AddEv(std::shared_ptr<EV> ev) = 0;
  virtual api::EvseErrorStateData GetEVSEErrorState() const = 0;
  // A copy, taken under the lock.
  virtual std::vector<std::shared_ptr<EV>> GetEvs() const = 0;
  virtual std::string GetEvseID() const = 0;
  virtual std::optional<api::EvseManufacturerInformationData> GetManufacturerData() const = 0;
  virtual api::CurrentLimits GetOpLimits() const = 0;
  virtual api::EvseErrorStateData GetOperatingState() const = 0;
  virtual ProbingState GetProbingState() const = 0;
  // 21 without an error record, 20 on error, the override's state, 1 without
  // a vehicle, else the state of the last vehicle of the map.
  virtual State GetState() const = 0;
  virtual StateDetail GetStateDetail() const = 0;
  // Splits the stored set-point among the vehicles and sends it to each.
  virtual Result<void> HandleOpLimits() = 0;
  virtual void RemoveEv(const std::string& evId) = 0;
  virtual void SetEVSEErrorState(const api::EvseErrorStateData& state) = 0;
  virtual void SetManufacturerData(const api::EvseManufacturerInformationData& data) = 0;
  // Stores L1..L3 (mA) with their active flags as {mA, -3}; fails without
  // manufacturer data.  Sends nothing.
  virtual Result<void> SetMaxChargingCurrent(std::uint64_t l1, std::uint64_t l2, std::uint64_t l3, bool a1, bool a2,
                                             bool a3) = 0;
  virtual void SetOpLimits(const api::CurrentLimits& limits) = 0;
  virtual void SetProbingState(const ProbingState& state) = 0;
};

class EV {
 public:
  virtual ~EV() = default;
  // Combines the stored per-phase constraints into the range every reported
  // phase allows (largest minimum, smallest maximum).
  virtual void DetermineCurrentConstraint() = 0;
  virtual api::EvCommunicationStandardData GetCommunicationStandard() const = 0;
  virtual api::CurrentConstraint GetCurrentConstraint() const = 0;
  virtual api::ChargingCurrentConstraintsData GetCurrentConstraints() const = 0;
  virtual std::shared_ptr<EVSE> GetEVSE() const = 0;
  virtual std::string GetEvID() const = 0;
  virtual std::string GetEvseID() const = 0;
  virtual api::EvIdentificationData GetIdentification() const = 0;
  virtual api::PhaseValues GetLatestCurrentMeasurement() const = 0;
  virtual api::EnergyValue GetLatestEnergyMeasurement() const = 0;
  virtual api::PhaseValues GetLatestPowerMeasurement() const = 0;
  virtual api::EvManufacturerInformationData GetManufacturerData() const = 0;
  virtual std::optional<api::EvChargingPowerLimitsData> GetOPParameters() const = 0;
  virtual evse::configuration::types::EvPhaseUsed GetPhasesUsed() const = 0;
  virtual bool GetSleepMode() const = 0;
  virtual State GetState() const = 0;
  virtual clock::TimePoint GetTimestampStarted() const = 0;
  virtual bool IsAsymmetricChargingSupported() const = 0;
  // Sends the limits: per phase when the vehicle charges asymmetrically,
  // otherwise the smallest active phase's value on all three.
  virtual Result<void> SendOpLimits(const api::CurrentLimits& limits) = 0;
  virtual void SetAsymmetricChargingSupported(bool supported) = 0;
  virtual void SetCommunicationStandard(const api::EvCommunicationStandardData& data) = 0;
  virtual void SetCurrentConstraint(const api::CurrentConstraint& c) = 0;
  // Merges the phases the record carries; the used-phases bits become those phases.
  virtual void SetCurrentConstraints(const std::optional<api::ChargingCurrentConstraintsData>& data) = 0;
  virtual void SetIdentification(const api::EvIdentificationData& data) = 0;
  virtual void SetLatestCurrentMeasurement(const api::PhaseValues& v) = 0;
  virtual void SetLatestEnergyMeasurement(const api::EnergyValue& v) = 0;
  virtual void SetLatestPowerMeasurement(const api::PhaseValues& v) = 0;
  virtual void SetManufacturerData(const api::EvManufacturerInformationData& data) = 0;
  virtual void SetOPParameters(const api::EvChargingPowerLimitsData& data) = 0;
  virtual void SetSleepMode(bool sleeping) = 0;
  virtual void SetState(State state) = 0;
  // Phase merges: each phase the record carries replaces the stored one.
  virtual void MergeCurrentMeasurement(const api::PhaseValues& v) = 0;
  virtual void MergePowerMeasurement(const api::PhaseValues& v) = 0;
};

std::shared_ptr<EVSE> NewEvse(const std::string& evseId);
// The message handler (use-case word "emobility") and the MQTT client send
// the vehicle's requests.
std::shared_ptr<EV> NewEv(const std::string& evId, std::shared_ptr<EVSE> evse, clock::TimePoint started,
                          std::shared_ptr<const lumora::msghandler::MsgHandler> msg,
                          std::shared_ptr<mqtt::Client> mqtt);

// The smallest of the values by scaled value; the earlier wins a tie; {0, 0}
// for none.
api::ScaledValue GetScaledValuesMinimum(const std::vector<api::ScaledValue>& values);

}  // namespace hesk::kaviro::emobility
