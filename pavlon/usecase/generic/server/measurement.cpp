/*
 * Serves measured power, energy, current, voltage and frequency to remote clients for two use
 * cases, MPC and MGCP, the latter also with a PV feed-in limit. The application's setters put
 * values into a provider, schedule a record of each accepted value with the framework's use case
 * and send the records off with notifyScheduledData; remote reads come back through the provider's
 * getters. Both sides share the provider's records and its phase set, guarded by the provider's
 * mutex, and no call into the use case is made while that mutex is held. setActor must run with
 * the use case enabled before per-phase values are accepted, because it fills the phase set from
 * the actor.
 */
#include "pavlon/usecase/generic/server/measurement.h"

#include <stdexcept>
#include <utility>

#include "platform/dorv/logging/logger.h"

namespace dorv::usecase::generic::server::detail {
namespace {

using dorv_logging::Level;
using dorv_logging::log;
using Phase = dorv_datagram::ElectricalConnectionPhaseName;

constexpr const char* kLogger = "dorv_uc_api";

// SPINE enumeration values of the fixed descriptions.
constexpr std::uint32_t kCurrent = 8, kEnergy = 12, kFrequency = 14, kPower = 26, kVoltage = 39;
// MPC's energies carry the two kAcEnergy scopes and MGCP's the two kGrid scopes; the scopes for
// total power, current, voltage and frequency serve both use cases.
constexpr std::uint32_t kAcPowerTotal = 10, kAcPower = 38, kAcCurrent = 40, kAcVoltage = 41, kAcFrequency = 52,
                        kAcEnergyConsumed = 67, kAcEnergyProduced = 68, kGridFeedIn = 35, kGridConsumption = 34;
constexpr std::uint32_t kWatt = 10, kWattHour = 11, kAmpere = 5, kVolt = 9, kHertz = 21, kPercent = 24;
// Equal numbers here belong to different enumerations, so each constant has to be wrapped in its
// own SPINE type where it is used; swapping two of them would still compile.
constexpr std::uint32_t kElectricity = 0, kAc = 0, kConsume = 0, kReal = 0, kApparent = 2, kRms = 1;
// Used as a reference for voltages and phase powers; missingPhase never asks for it, so a phase
// set need not contain it.
constexpr std::uint32_t kNeutral = 7;
constexpr std::uint32_t kPvCurtailmentLimitFactor = 1, kScaledNumberType = 6;

// The single phases a voltage (by its phase name value) is measured on.
struct VoltageRow {
  // Equals the row's index in kVoltages, since lookups index the table with the code instead of
  // searching it.
  std::uint32_t code;
  std::uint32_t first, second;  // second == first for a voltage against neutral
  std::uint32_t reference;      // measured in reference to
};
// The row order is a contract: the codes handed to the voltage macros and the kSchedule tables
// further down follow it too. Code 3 (AB) needs phases 0 and 1 and is measured against 1; code 5
// (CA) needs 2 and 0 and is measured against 0.
constexpr VoltageRow kVoltages[] = {{0, 0, 0, kNeutral}, {1, 1, 1, kNeutral}, {2, 2, 2, kNeutral},
                                    {3, 0, 1, 1},        {4, 1, 2, 2},        {5, 2, 0, 0}};

// Compares raw SPINE phase name values, so an AcPhase has to go through acPhaseToSpine first.
// Takes no lock: callers hold the provider's mutex or pass a copy of the set.
bool holds(const PhaseSet& set, std::uint32_t phase) { return set.count(phase) > 0; }

// The first single phase of the voltage that the set lacks; none: -1.
long missingPhase(const PhaseSet& set, std::uint32_t code) {
  // There is no range check, so the code must be 0 to 5; checkVoltages refuses larger ones before
  // it calls this.
  const auto& row = kVoltages[code];
  // Phase 0 is a valid answer, which is why "none" is -1 and callers test for >= 0. With the set
  // {0}, code 3 passes here and then returns 1 from the next line.
  if (!holds(set, row.first)) return row.first;
  if (!holds(set, row.second)) return row.second;
  return -1;
}

// Fills the fields that tell a client what is measured; the commodity is electricity for all
// measurements, while type, scope and unit come from the caller.
void describe(MeasurementDescriptionData& d, std::uint32_t type, std::uint32_t scope, std::uint32_t unit) {
  d.setCommodityType(dorv_datagram::CommodityType(kElectricity));
  d.setMeasurementType(dorv_datagram::MeasurementType(type));
  d.setScopeType(dorv_datagram::ScopeType(scope));
  d.setUnit(dorv_datagram::UnitOfMeasurement(unit));
}

// For values that cover the whole connection, so no measured phase and no reference is set.
void totalParameter(ElectricalConnectionParameterDescriptionData& d) {
  d.setAcMeasurementType(dorv_datagram::ElectricalConnectionAcMeasurementType(kReal));
  d.setVoltageType(dorv_datagram::ElectricalConnectionVoltageType(kAc));
}

// Describes the voltage from its table row without looking at the phase set, so a description is
// given even for a voltage whose values are held back. Code 4 (BC) yields measured phase 1 in
// reference to phase 2; code 1 (BN) yields phase 1 in reference to neutral.
void voltageParameter(std::uint32_t code, ElectricalConnectionParameterDescriptionData& d) {
  const auto& row = kVoltages[code];
  d.setAcMeasuredPhases(Phase(row.first));
  d.setAcMeasuredInReferenceTo(Phase(row.reference));
  d.setAcMeasurementType(dorv_datagram::ElectricalConnectionAcMeasurementType(kApparent));
  d.setAcMeasurementVariant(dorv_datagram::ElectricalConnectionMeasurandVariant(kRms));
  d.setVoltageType(dorv_datagram::ElectricalConnectionVoltageType(kAc));
}

// A frequency belongs to no phase and has no real or apparent kind, so AC is all there is to say.
void frequencyParameter(ElectricalConnectionParameterDescriptionData& d) {
  d.setVoltageType(dorv_datagram::ElectricalConnectionVoltageType(kAc));
}

// Fixes the sign convention for both use cases: positive values mean energy consumed from the
// connection, negative ones the opposite direction.
void connectionDescription(ElectricalConnectionDescriptionData& d) {
  d.setPowerSupplyType(dorv_datagram::ElectricalConnectionVoltageType(kAc));
  d.setPositiveEnergyDirection(dorv_datagram::EnergyDirection(kConsume));
}

// The record a setter hands to the server: the stored conversion with the
// value, value source measured value and value type value.
MeasurementData outgoing(const Measurement& m) {
  auto record = m.toMeasurementData();
  // Set explicitly, so the record carries the value whatever toMeasurementData filled in; source
  // and type are overwritten likewise.
  record.setValue(m.getValue().toScaledNumber());
  record.setValueSource(dorv_datagram::MeasurementValueSource(0u));
  record.setValueType(dorv_datagram::MeasurementValueType(0u));
  return record;
}

// Value, source 0, type 0 and value state of the stored record.
void copyFields(const MeasurementData& stored, MeasurementData& data) {
  // A field that is not set in the stored record is left alone in the answer, and fields other
  // than these four are not passed on. Source and type are written regardless, so callers first
  // make sure that something was stored.
  if (stored.getValueIsSet()) data.setValue(stored.getValue());
  data.setValueSource(dorv_datagram::MeasurementValueSource(0u));
  data.setValueType(dorv_datagram::MeasurementValueType(0u));
  if (stored.getValueStateIsSet()) data.setValueState(stored.getValueState());
}

// The checks of a voltage request: every phase of every pair in the set.
// MPC answers "Invalid AcPhase" for any failure; MGCP names the phase.
void checkVoltages(const PhaseSet& set, const std::map<AcPhasePair, Measurement>& values, bool named) {
  // Throws at the first failing pair in map order. The callers run this before they store
  // anything, so a refused request changes nothing.
  for (const auto& [pair, m] : values) {
    const auto code = static_cast<std::uint32_t>(pair);
    // Has to come before missingPhase, which would index past the end of kVoltages. The cast to an
    // unsigned type turns a negative pair into a large number, so this test catches it as well.
    if (code > 5) {
      if (named) throw std::invalid_argument("Invalid AcPhase: " + Phase(code).toString());
      throw std::invalid_argument("Invalid AcPhase");
    }
    // With the phase set {0, 2} and the pair of code 3, phase 0 is found and phase 1 is not, so
    // the MGCP message names phase 1 while MPC's stays general.
    if (const long missing = missingPhase(set, code); missing >= 0) {
      if (named)
        throw std::invalid_argument("Unsupported AcPhase: " + Phase(static_cast<std::uint32_t>(missing)).toString());
      throw std::invalid_argument("Invalid AcPhase");
    }
  }
}

}  // namespace

// Returns an empty set when the actor has no extender or one that does not offer phase names,
// since dynamic_cast then gives null. With an empty set, all voltages and all single-phase values
// are refused or skipped; totals and frequency are not affected.
PhaseSet phaseNamesOf(const core::server::Actor& actor) {
  PhaseSet set;
  if (auto* extender = dynamic_cast<core::server::ElectricalConnectionPhaseNameExtender*>(actor.getActorExtender()))
    for (auto name : extender->getElectricalConnectionPhaseNames()) set.insert(name);
  return set;
}

// ---- MPC provider -----------------------------------------------------------

void MpcProvider::fieldCopy(const MeasurementData& stored, MeasurementData& data) { copyFields(stored, data); }

void MpcProvider::copyConstraints(const MeasurementConstraintsData& stored, MeasurementConstraintsData& data) {
  // Takes the mutex itself, so a getter must not hold it when calling. The stored record arrives
  // as a reference and is first read under this lock. fieldCopy is the opposite case: its callers
  // already hold the mutex.
  std::lock_guard lock(mutex);
  data = stored;
}

void MpcProvider::getElectricalConnectionDescriptionData(ElectricalConnectionDescriptionData& data) {
  connectionDescription(data);
}

void MpcProvider::getPowerTotalElectricalConnectionParameterDescriptionData(
    ElectricalConnectionParameterDescriptionData& data) {
  totalParameter(data);
}
void MpcProvider::getPowerTotalMeasurementConstraintsData(MeasurementConstraintsData& data) {
  copyConstraints(powerTotalConstraints, data);
}
void MpcProvider::getPowerTotalMeasurementDescriptionData(MeasurementDescriptionData& data) {
  describe(data, kPower, kAcPowerTotal, kWatt);
}
void MpcProvider::getPowerTotalMeasurementData(MeasurementData& data) {
  // The emptiness test and the copy share one lock, so a setter cannot replace the record in
  // between. Until the first setPowerTotal the answer is left untouched.
  std::lock_guard lock(mutex);
  if (!powerTotal.isEmpty()) fieldCopy(powerTotal, data);
}

void MpcProvider::getPowerPhasesElectricalConnectionParameterDescriptionData(
    const ElectricalConnectionPhaseName& phase, ElectricalConnectionParameterDescriptionData& data) {
  {
    // The lock covers just the look at the phase set, because the fields below depend on the
    // argument and constants alone. For a phase that is not in the set the answer stays as it was
    // passed in.
    std::lock_guard lock(mutex);
    if (!holds(phases, phase.getValue())) return;
  }
  data.setAcMeasuredPhases(phase);
  // Phase powers name neutral as their reference; the current parameters below set none.
  data.setAcMeasuredInReferenceTo(Phase(kNeutral));
  data.setAcMeasurementType(dorv_datagram::ElectricalConnectionAcMeasurementType(kReal));
  data.setAcMeasurementVariant(dorv_datagram::ElectricalConnectionMeasurandVariant(kRms));
  data.setVoltageType(dorv_datagram::ElectricalConnectionVoltageType(kAc));
}
void MpcProvider::getPowerPhasesMeasurementConstraintsData(const ElectricalConnectionPhaseName&,
                                                           MeasurementConstraintsData& data) {
  // One constraints record applies to all phases, which is why the phase argument is not used.
  copyConstraints(powerPhasesConstraints, data);
}
void MpcProvider::getPowerPhasesMeasurementDescriptionData(const ElectricalConnectionPhaseName& phase,
                                                           MeasurementDescriptionData& data) {
  {
    std::lock_guard lock(mutex);
    if (!holds(phases, phase.getValue())) return;
  }
  describe(data, kPower, kAcPower, kWatt);
}
void MpcProvider::getPowerPhasesMeasurementData(const ElectricalConnectionPhaseName& phase, MeasurementData& data) {
  std::lock_guard lock(mutex);
  // Checked again although setPhases refuses unknown phases, because setActor can replace the
  // phase set while earlier values remain in the map.
  if (!holds(phases, phase.getValue())) return;
  // A phase that is supported but has no stored value leaves the answer untouched.
  if (auto it = powers.find(phase.getValue()); it != powers.end()) fieldCopy(it->second, data);
}

void MpcProvider::getEnergyConsumedTotalElectricalConnectionParameterDescriptionData(
    ElectricalConnectionParameterDescriptionData& data) {
  totalParameter(data);
}
void MpcProvider::getEnergyConsumedTotalMeasurementConstraintsData(MeasurementConstraintsData& data) {
  copyConstraints(energyConsumedTotalConstraints, data);
}
void MpcProvider::getEnergyConsumedTotalMeasurementDescriptionData(MeasurementDescriptionData& data) {
  describe(data, kEnergy, kAcEnergyConsumed, kWattHour);
}
void MpcProvider::getEnergyConsumedTotalMeasurementData(MeasurementData& data) {
  std::lock_guard lock(mutex);
  if (!energyConsumedTotal.isEmpty()) fieldCopy(energyConsumedTotal, data);
}

void MpcProvider::getEnergyProducedTotalElectricalConnectionParameterDescriptionData(
    ElectricalConnectionParameterDescriptionData& data) {
  totalParameter(data);
}
void MpcProvider::getEnergyProducedTotalMeasurementConstraintsData(MeasurementConstraintsData& data) {
  copyConstraints(energyProducedTotalConstraints, data);
}
void MpcProvider::getEnergyProducedTotalMeasurementDescriptionData(MeasurementDescriptionData& data) {
  describe(data, kEnergy, kAcEnergyProduced, kWattHour);
}
void MpcProvider::getEnergyProducedTotalMeasurementData(MeasurementData& data) {
  std::lock_guard lock(mutex);
  if (!energyProducedTotal.isEmpty()) fieldCopy(energyProducedTotal, data);
}

void MpcProvider::getCurrentPhasesElectricalConnectionParameterDescriptionData(
    const ElectricalConnectionPhaseName& phase, ElectricalConnectionParameterDescriptionData& data) {
  {
    std::lock_guard lock(mutex);
    if (!holds(phases, phase.getValue())) return;
  }
  // A current flows in a conductor and is not taken between two, so no reference phase is set
  // here.
  data.setAcMeasuredPhases(phase);
  data.setAcMeasurementType(dorv_datagram::ElectricalConnectionAcMeasurementType(kReal));
  data.setAcMeasurementVariant(dorv_datagram::ElectricalConnectionMeasurandVariant(kRms));
  data.setVoltageType(dorv_datagram::ElectricalConnectionVoltageType(kAc));
}
void MpcProvider::getCurrentPhasesMeasurementConstraintsData(const ElectricalConnectionPhaseName&,
                                                             MeasurementConstraintsData& data) {
  copyConstraints(currentPhasesConstraints, data);
}
void MpcProvider::getCurrentPhasesMeasurementDescriptionData(const ElectricalConnectionPhaseName&,
                                                             MeasurementDescriptionData& data) {
  describe(data, kCurrent, kAcCurrent, kAmpere);
}
void MpcProvider::getCurrentPhasesMeasurementData(const ElectricalConnectionPhaseName& phase, MeasurementData& data) {
  std::lock_guard lock(mutex);
  if (!holds(phases, phase.getValue())) return;
  if (auto it = currents.find(phase.getValue()); it != currents.end()) fieldCopy(it->second, data);
}

void MpcProvider::voltage(std::uint32_t code, MeasurementData& data) {
  std::lock_guard lock(mutex);
  // A voltage between two phases needs both of them: with the set {0}, AN is answered, but AB is
  // not, because phase 1 is missing.
  if (missingPhase(phases, code) >= 0) return;
  // Copies the whole record. setVoltage stores what outgoing returned, so value source and type
  // are already in it and fieldCopy is not needed.
  if (auto it = voltages.find(code); it != voltages.end()) data = it->second;
}

// Produces the four getters of one voltage. Pair is pasted into the method names and must match
// the framework's interface; code selects the row of kVoltages and the key in the voltages map.
// All six voltages share one constraints record.
#define DORV_MPC_VOLTAGE_DEFS(Pair, code)                                                                 \
  void MpcProvider::getVoltagePhase##Pair##ElectricalConnectionParameterDescriptionData(                  \
      ElectricalConnectionParameterDescriptionData& data) {                                               \
    voltageParameter(code, data);                                                                         \
  }                                                                                                       \
  void MpcProvider::getVoltagePhase##Pair##MeasurementConstraintsData(MeasurementConstraintsData& data) { \
    copyConstraints(voltageConstraints, data);                                                            \
  }                                                                                                       \
  void MpcProvider::getVoltagePhase##Pair##MeasurementDescriptionData(MeasurementDescriptionData& data) { \
    describe(data, kVoltage, kAcVoltage, kVolt);                                                          \
  }                                                                                                       \
  void MpcProvider::getVoltagePhase##Pair##MeasurementData(MeasurementData& data) { voltage(code, data); }
// Name and code must agree with kVoltages; a mismatch would still compile but serve one voltage's
// values under another's name.
DORV_MPC_VOLTAGE_DEFS(AN, 0)
DORV_MPC_VOLTAGE_DEFS(BN, 1)
DORV_MPC_VOLTAGE_DEFS(CN, 2)
DORV_MPC_VOLTAGE_DEFS(AB, 3)
DORV_MPC_VOLTAGE_DEFS(BC, 4)
DORV_MPC_VOLTAGE_DEFS(CA, 5)
#undef DORV_MPC_VOLTAGE_DEFS

void MpcProvider::getFrequencyElectricalConnectionParameterDescriptionData(
    ElectricalConnectionParameterDescriptionData& data) {
  frequencyParameter(data);
}
void MpcProvider::getFrequencyMeasurementConstraintsData(MeasurementConstraintsData& data) {
  copyConstraints(frequencyConstraints, data);
}
void MpcProvider::getFrequencyMeasurementDescriptionData(MeasurementDescriptionData& data) {
  describe(data, kFrequency, kAcFrequency, kHertz);
}
void MpcProvider::getFrequencyMeasurementData(MeasurementData& data) {
  std::lock_guard lock(mutex);
  if (!frequency.isEmpty()) fieldCopy(frequency, data);
}

// ---- MPC use case -----------------------------------------------------------

MpcServerCore::MpcServerCore()
    : provider(this), useCase(std::make_shared<UseCaseMonitoringOfPowerConsumptionServer>(&provider)) {}

void MpcServerCore::setActor(std::shared_ptr<core::server::Actor> serverActor) {
  // Kept even when the use case is disabled; the early return below then leaves the phase set and
  // the framework as they were.
  actor = std::move(serverActor);
  if (!mpcEnabled() || !actor) return;
  auto phases = phaseNamesOf(*actor);
  {
    // The phases go in before the framework gets the actor, so reads that arrive once it serves
    // already find them; with the old set they would go unanswered.
    std::lock_guard lock(provider.mutex);
    provider.phases = std::move(phases);
  }
  useCase->setActor(actor);
}

// Only the framework side is detached: the actor pointer, the stored values and the phase set
// stay.
void MpcServerCore::detachFromActor() { useCase->detach(); }

PhaseSet MpcServerCore::phaseSet() {
  // Returns a copy made under the lock, so the caller can walk it while setActor replaces the
  // original.
  std::lock_guard lock(provider.mutex);
  return provider.phases;
}

// Shared by the totals and the frequency: one member pointer selects the record to store, the
// other the framework method that schedules it. The two must belong to the same measurement, which
// the compiler cannot check.
void MpcServerCore::setTotal(MeasurementData MpcProvider::*stored, const Measurement& value,
                             void (UseCaseMonitoringOfPowerConsumptionServer::*schedule)(const MeasurementData&)) {
  {
    // Stored before anything is scheduled, so a client that reads after the notification gets the
    // new value. The block ends before the framework is called, because the getters need the same
    // mutex.
    std::lock_guard lock(provider.mutex);
    provider.*stored = value.toMeasurementData();
  }
  ((*useCase).*schedule)(outgoing(value));
  useCase->notifyScheduledData();
}

void MpcServerCore::setPowerTotal(const Measurement& value) {
  setTotal(&MpcProvider::powerTotal, value, &UseCaseMonitoringOfPowerConsumptionServer::schedulePowerTotalMeasurementData);
}
void MpcServerCore::setEnergyConsumedTotal(const Measurement& value) {
  setTotal(&MpcProvider::energyConsumedTotal, value,
           &UseCaseMonitoringOfPowerConsumptionServer::scheduleEnergyConsumedTotalMeasurementData);
}
void MpcServerCore::setEnergyProducedTotal(const Measurement& value) {
  setTotal(&MpcProvider::energyProducedTotal, value,
           &UseCaseMonitoringOfPowerConsumptionServer::scheduleEnergyProducedTotalMeasurementData);
}
void MpcServerCore::setFrequency(const Measurement& value) {
  setTotal(&MpcProvider::frequency, value, &UseCaseMonitoringOfPowerConsumptionServer::scheduleFrequencyMeasurementData);
}

void MpcServerCore::setPhases(PhaseMap MpcProvider::*stored, const std::map<AcPhase, Measurement>& values,
                              void (UseCaseMonitoringOfPowerConsumptionServer::*schedule)(
                                  const ElectricalConnectionPhaseName&, const MeasurementData&)) {
  {
    // Held from the check to the last store, so the phase set cannot change in between and readers
    // never see the cleared or half-filled map.
    std::lock_guard lock(provider.mutex);
    // Every phase first: a refused request leaves the stored values.
    for (const auto& [phase, m] : values)
      if (!holds(provider.phases, acPhaseToSpine(phase).getValue())) throw std::invalid_argument("Invalid AcPhase");
    auto& map = provider.*stored;
    // The request replaces the former values as a whole. After phases 0, 1 and 2 were set, a
    // request with phase 0 alone leaves 1 and 2 without a value, and no record is scheduled for
    // them. An empty request clears the map.
    map.clear();
    for (const auto& [phase, m] : values) map[acPhaseToSpine(phase).getValue()] = m.toMeasurementData();
  }
  // Runs without the mutex and converts from the caller's map rather than the stored one, which
  // another thread could change by now.
  for (const auto& [phase, m] : values) ((*useCase).*schedule)(acPhaseToSpine(phase), outgoing(m));
  useCase->notifyScheduledData();
}

void MpcServerCore::setPowerPhases(const std::map<AcPhase, Measurement>& values) {
  setPhases(&MpcProvider::powers, values, &UseCaseMonitoringOfPowerConsumptionServer::schedulePowerPhasesMeasurementData);
}
void MpcServerCore::setCurrentPhases(const std::map<AcPhase, Measurement>& values) {
  setPhases(&MpcProvider::currents, values,
            &UseCaseMonitoringOfPowerConsumptionServer::scheduleCurrentPhasesMeasurementData);
}

void MpcServerCore::setVoltage(const std::map<AcPhasePair, Measurement>& values) {
  // A private copy of the accepted records, so they can be scheduled after the mutex is released.
  std::map<std::uint32_t, MeasurementData> records;
  {
    std::lock_guard lock(provider.mutex);
    // Under the same lock as the stores, so the set that was checked is the one in force when the
    // values go in. The false selects the message without a phase name.
    checkVoltages(provider.phases, values, false);
    for (const auto& [pair, m] : values) {
      const auto code = static_cast<std::uint32_t>(pair);
      // Merges, unlike setPhases: a pair missing from this request keeps its earlier value and
      // stays readable.
      provider.voltages[code] = outgoing(m);
      records[code] = outgoing(m);
    }
  }
  using S = UseCaseMonitoringOfPowerConsumptionServer;
  // Indexed by voltage code, so the entries must keep the order of kVoltages. The codes are within
  // 0 to 5 because checkVoltages has let them through.
  static constexpr void (S::*kSchedule[])(const MeasurementData&) = {
      &S::scheduleVoltagePhaseANMeasurementData, &S::scheduleVoltagePhaseBNMeasurementData,
      &S::scheduleVoltagePhaseCNMeasurementData, &S::scheduleVoltagePhaseABMeasurementData,
      &S::scheduleVoltagePhaseBCMeasurementData, &S::scheduleVoltagePhaseCAMeasurementData};
  for (const auto& [code, record] : records) ((*useCase).*kSchedule[code])(record);
  useCase->notifyScheduledData();
}

MeasurementConstraintsData MpcServerCore::storeConstraints(MeasurementConstraintsData MpcProvider::*stored,
                                                           const MeasurementConstraints& value, PhaseSet* phases) {
  // Converted before the lock is taken, which keeps the locked part short. The returned copy is
  // what callers schedule, so the notified and the stored constraints are the same.
  const auto record = value.toMeasurementConstraintsData();
  std::lock_guard lock(provider.mutex);
  provider.*stored = record;
  // Callers with per-phase records get the phase set from the same locked moment; the others pass
  // null.
  if (phases) *phases = provider.phases;
  return record;
}

void MpcServerCore::setPowerTotalConstraints(const MeasurementConstraints& value) {
  // The argument is evaluated before the call, so the record is stored and the mutex released by
  // the time the framework is entered.
  useCase->schedulePowerTotalMeasurementConstraintsData(
      storeConstraints(&MpcProvider::powerTotalConstraints, value, nullptr));
  useCase->notifyScheduledData();
}

void MpcServerCore::setPowerPhasesConstraints(const MeasurementConstraints& value) {
  PhaseSet phases;
  const auto record = storeConstraints(&MpcProvider::powerPhasesConstraints, value, &phases);
  // Walks a fixed list instead of the set, which settles the order: 6, 3, 4, 5, then the single
  // phases. A set of {0, 1, 2} schedules three records; a phase value outside the list is passed
  // over.
  for (std::uint32_t phase : {6u, 3u, 4u, 5u, 0u, 1u, 2u})
    if (holds(phases, phase)) useCase->schedulePowerPhasesMeasurementConstraintsData(Phase(phase), record);
  useCase->notifyScheduledData();
}

void MpcServerCore::setEnergyConsumedTotalConstraints(const MeasurementConstraints& value) {
  useCase->scheduleEnergyConsumedTotalMeasurementConstraintsData(
      storeConstraints(&MpcProvider::energyConsumedTotalConstraints, value, nullptr));
  useCase->notifyScheduledData();
}

void MpcServerCore::setEnergyProducedTotalConstraints(const MeasurementConstraints& value) {
  useCase->scheduleEnergyProducedTotalMeasurementConstraintsData(
      storeConstraints(&MpcProvider::energyProducedTotalConstraints, value, nullptr));
  useCase->notifyScheduledData();
}

void MpcServerCore::setCurrentPhasesConstraints(const MeasurementConstraints& value) {
  PhaseSet phases;
  const auto record = storeConstraints(&MpcProvider::currentPhasesConstraints, value, &phases);
  // Currents are announced for phases 0 to 2 alone, whatever other phase names the set contains.
  for (std::uint32_t phase : {0u, 1u, 2u})
    if (holds(phases, phase)) useCase->scheduleCurrentPhasesMeasurementConstraintsData(Phase(phase), record);
  useCase->notifyScheduledData();
}

void MpcServerCore::setVoltageConstraints(const MeasurementConstraints& value) {
  PhaseSet phases;
  const auto record = storeConstraints(&MpcProvider::voltageConstraints, value, &phases);
  using S = UseCaseMonitoringOfPowerConsumptionServer;
  // Same order as kVoltages, because the loop below uses the voltage code as the index.
  static constexpr void (S::*kSchedule[])(const MeasurementConstraintsData&) = {
      &S::scheduleVoltagePhaseANMeasurementConstraintsData, &S::scheduleVoltagePhaseBNMeasurementConstraintsData,
      &S::scheduleVoltagePhaseCNMeasurementConstraintsData, &S::scheduleVoltagePhaseABMeasurementConstraintsData,
      &S::scheduleVoltagePhaseBCMeasurementConstraintsData, &S::scheduleVoltagePhaseCAMeasurementConstraintsData};
  // A voltage's constraints go out when its values can: every phase it is
  // measured on is in the set.
  for (std::uint32_t code = 0; code < 6; ++code)
    if (missingPhase(phases, code) < 0) ((*useCase).*kSchedule[code])(record);
  useCase->notifyScheduledData();
}

void MpcServerCore::setFrequencyConstraints(const MeasurementConstraints& value) {
  useCase->scheduleFrequencyMeasurementConstraintsData(
      storeConstraints(&MpcProvider::frequencyConstraints, value, nullptr));
  useCase->notifyScheduledData();
}

// ---- MGCP provider ----------------------------------------------------------

void MgcpProvider::getPvFeedInLimitDeviceConfigurationKeyValueDescriptionData(
    DeviceConfigurationKeyValueDescriptionData& data) {
  // Tells clients how to read the limit: a scaled number in percent. The getter and
  // setPvFeedInLimit must both keep to the scaled number type announced here.
  data.setKeyName(dorv_datagram::DeviceConfigurationKeyName(kPvCurtailmentLimitFactor));
  data.setValueType(dorv_datagram::DeviceConfigurationKeyValueType(kScaledNumberType));
  data.setUnit(dorv_datagram::UnitOfMeasurement(kPercent));
}

void MgcpProvider::getPvFeedInLimitDeviceConfigurationKeyValueData(DeviceConfigurationKeyValueData& data) {
  dorv_datagram::DeviceConfigurationKeyValueValue value;
  {
    // Held just for the conversion of the stored limit. Unlike the measurements, the limit has no
    // test for being unset: before the first setPvFeedInLimit the member's initial value is
    // answered.
    std::lock_guard lock(mutex);
    value.setScaledNumber(pvFeedInLimit.toScaledNumber());
  }
  data.setValue(value);
}

void MgcpProvider::getElectricalConnectionDescriptionData(ElectricalConnectionDescriptionData& data) {
  connectionDescription(data);
}

void MgcpProvider::total(const MeasurementData& stored, MeasurementData& data) {
  // The getters pass a reference to a provider member, which is first read under this lock; they
  // must not hold the mutex themselves.
  std::lock_guard lock(mutex);
  if (stored.isEmpty()) return;
  // Passes on the entire stored record, unlike copyFields, and then overwrites source and type,
  // since setTotal stores the plain conversion without the fixed values that outgoing adds.
  data = stored;
  data.setValueSource(dorv_datagram::MeasurementValueSource(0u));
  data.setValueType(dorv_datagram::MeasurementValueType(0u));
}

void MgcpProvider::voltage(std::uint32_t code, MeasurementData& data) {
  std::lock_guard lock(mutex);
  // Same rule as for MPC: one missing phase of the pair holds the value back and leaves the answer
  // untouched.
  if (missingPhase(phases, code) >= 0) return;
  if (auto it = voltages.find(code); it != voltages.end()) data = it->second;
}

// Produces three getters for one total. The member argument is expanded inside a method of
// MgcpProvider, so it names the provider's own record. MGCP has no constraints getters here,
// unlike the MPC macro.
#define DORV_MGCP_TOTAL_DEFS(Item, member, type, scope, unit)                                                \
  void MgcpProvider::get##Item##ElectricalConnectionParameterDescriptionData(                               \
      ElectricalConnectionParameterDescriptionData& data) {                                                 \
    totalParameter(data);                                                                                   \
  }                                                                                                         \
  void MgcpProvider::get##Item##MeasurementDescriptionData(MeasurementDescriptionData& data) {              \
    describe(data, type, scope, unit);                                                                      \
  }                                                                                                         \
  void MgcpProvider::get##Item##MeasurementData(MeasurementData& data) { total(member, data); }
DORV_MGCP_TOTAL_DEFS(MomentaryPower, momentaryPower, kPower, kAcPowerTotal, kWatt)
DORV_MGCP_TOTAL_DEFS(FeedInEnergy, feedInEnergy, kEnergy, kGridFeedIn, kWattHour)
DORV_MGCP_TOTAL_DEFS(ConsumedEnergy, consumedEnergy, kEnergy, kGridConsumption, kWattHour)
#undef DORV_MGCP_TOTAL_DEFS

void MgcpProvider::getGridFrequencyElectricalConnectionParameterDescriptionData(
    ElectricalConnectionParameterDescriptionData& data) {
  // Frequency is written out because the macro above would describe it as a real AC measurement
  // through totalParameter; its values still go through total.
  frequencyParameter(data);
}
void MgcpProvider::getGridFrequencyMeasurementDescriptionData(MeasurementDescriptionData& data) {
  describe(data, kFrequency, kAcFrequency, kHertz);
}
void MgcpProvider::getGridFrequencyMeasurementData(MeasurementData& data) { total(gridFrequency, data); }

void MgcpProvider::getMomentaryCurrentElectricalConnectionParameterDescriptionData(
    const ElectricalConnectionPhaseName& phase, ElectricalConnectionParameterDescriptionData& data) {
  {
    std::lock_guard lock(mutex);
    if (!holds(phases, phase.getValue())) return;
  }
  data.setAcMeasuredPhases(phase);
  data.setAcMeasurementType(dorv_datagram::ElectricalConnectionAcMeasurementType(kReal));
  data.setAcMeasurementVariant(dorv_datagram::ElectricalConnectionMeasurandVariant(kRms));
  data.setVoltageType(dorv_datagram::ElectricalConnectionVoltageType(kAc));
}
void MgcpProvider::getMomentaryCurrentMeasurementDescriptionData(const ElectricalConnectionPhaseName&,
                                                                 MeasurementDescriptionData& data) {
  describe(data, kCurrent, kAcCurrent, kAmpere);
}
void MgcpProvider::getMomentaryCurrentMeasurementData(const ElectricalConnectionPhaseName& phase,
                                                      MeasurementData& data) {
  std::lock_guard lock(mutex);
  // setMomentaryCurrent stores supported phases only, but setActor may have replaced the set
  // since, so the phase is checked at each read.
  if (!holds(phases, phase.getValue())) return;
  if (auto it = currents.find(phase.getValue()); it != currents.end()) copyFields(it->second, data);
}

// The MGCP counterpart of the MPC voltage macro, with the same codes and table but without
// constraints.
#define DORV_MGCP_VOLTAGE_DEFS(Pair, code)                                                                   \
  void MgcpProvider::getGridVoltagePhase##Pair##ElectricalConnectionParameterDescriptionData(                \
      ElectricalConnectionParameterDescriptionData& data) {                                                  \
    voltageParameter(code, data);                                                                            \
  }                                                                                                          \
  void MgcpProvider::getGridVoltagePhase##Pair##MeasurementDescriptionData(MeasurementDescriptionData& data) { \
    describe(data, kVoltage, kAcVoltage, kVolt);                                                             \
  }                                                                                                          \
  void MgcpProvider::getGridVoltagePhase##Pair##MeasurementData(MeasurementData& data) { voltage(code, data); }
DORV_MGCP_VOLTAGE_DEFS(AN, 0)
DORV_MGCP_VOLTAGE_DEFS(BN, 1)
DORV_MGCP_VOLTAGE_DEFS(CN, 2)
DORV_MGCP_VOLTAGE_DEFS(AB, 3)
DORV_MGCP_VOLTAGE_DEFS(BC, 4)
DORV_MGCP_VOLTAGE_DEFS(CA, 5)
#undef DORV_MGCP_VOLTAGE_DEFS

// ---- MGCP use case ----------------------------------------------------------

MgcpServerCore::MgcpServerCore()
    : provider(this), useCase(std::make_shared<UseCaseMonitoringOfGridConnectionPointServer>(&provider)) {}

void MgcpServerCore::setActor(std::shared_ptr<core::server::Actor> serverActor) {
  // Kept before the test for enabled, because activate later needs the actor of a use case that
  // started disabled.
  actor = std::move(serverActor);
  if (!mgcpEnabled() || !actor) return;
  auto phases = phaseNamesOf(*actor);
  {
    std::lock_guard lock(provider.mutex);
    provider.phases = std::move(phases);
  }
  useCase->setActor(actor);
}

void MgcpServerCore::detachFromActor() { useCase->detach(); }

// Reports the flag and not whether an actor is attached. The setters below do not consult it, so
// values are stored while the use case is inactive too.
bool MgcpServerCore::isActive() const { return mgcpEnabled(); }

PhaseSet MgcpServerCore::phaseSet() {
  std::lock_guard lock(provider.mutex);
  return provider.phases;
}

void MgcpServerCore::activate() {
  // Does nothing when already active, so repeated calls do not announce everything again; without
  // an actor there is nothing to serve on.
  if (mgcpEnabled() || !actor) return;
  // Must precede setActor, which returns early while the use case is disabled.
  setMgcpEnabled(true);
  // The parameter is a copy of the shared pointer, so moving it back into the same member loses
  // nothing. The call also reads the actor's phases anew.
  setActor(actor);
  useCase->scheduleAll();
  useCase->notifyScheduledData();
  // The use case is made known after its data is in place. A host without a domain skips this
  // step.
  if (Domain* domain = mgcpDomain()) domain->updateUsecaseInfos();
}

void MgcpServerCore::deactivate() {
  if (!mgcpEnabled() || !actor) return;
  setMgcpEnabled(false);
  // Done right after the flag changes, so the use case is withdrawn before its data disappears;
  // activate goes the other way round.
  if (Domain* domain = mgcpDomain()) domain->updateUsecaseInfos();
  // Deletion, notification and detaching must stay in this order: the removals are sent while the
  // use case is still attached. The actor and the provider's values remain, so activate can serve
  // them again.
  useCase->deleteAll();
  useCase->notifyScheduledData();
  useCase->detach();
}

// Works like its MPC namesake: the record and the schedule method must belong together, and the
// store precedes the notification.
void MgcpServerCore::setTotal(MeasurementData MgcpProvider::*stored, const Measurement& value,
                              void (UseCaseMonitoringOfGridConnectionPointServer::*schedule)(const MeasurementData&)) {
  {
    std::lock_guard lock(provider.mutex);
    provider.*stored = value.toMeasurementData();
  }
  ((*useCase).*schedule)(outgoing(value));
  useCase->notifyScheduledData();
}

void MgcpServerCore::setMomentaryPower(const Measurement& value) {
  setTotal(&MgcpProvider::momentaryPower, value,
           &UseCaseMonitoringOfGridConnectionPointServer::scheduleMomentaryPowerMeasurementData);
}
void MgcpServerCore::setFeedInEnergy(const Measurement& value) {
  setTotal(&MgcpProvider::feedInEnergy, value,
           &UseCaseMonitoringOfGridConnectionPointServer::scheduleFeedInEnergyMeasurementData);
}
void MgcpServerCore::setConsumedEnergy(const Measurement& value) {
  setTotal(&MgcpProvider::consumedEnergy, value,
           &UseCaseMonitoringOfGridConnectionPointServer::scheduleConsumedEnergyMeasurementData);
}
void MgcpServerCore::setGridFrequency(const Measurement& value) {
  setTotal(&MgcpProvider::gridFrequency, value,
           &UseCaseMonitoringOfGridConnectionPointServer::scheduleGridFrequencyMeasurementData);
}

void MgcpServerCore::setPvFeedInLimit(const Number& value) {
  {
    std::lock_guard lock(provider.mutex);
    provider.pvFeedInLimit = value;
  }
  // Wraps the limit just as the getter does, so notified and read values have the same form. The
  // record carries the value alone; key name, type and unit are in the description.
  dorv_datagram::DeviceConfigurationKeyValueValue keyValue;
  keyValue.setScaledNumber(value.toScaledNumber());
  DeviceConfigurationKeyValueData record;
  record.setValue(keyValue);
  useCase->schedulePvFeedInLimitDeviceConfigurationKeyValueData(record);
  useCase->notifyScheduledData();
}

void MgcpServerCore::setGridVoltage(const std::map<AcPhasePair, Measurement>& values) {
  std::map<std::uint32_t, MeasurementData> records;
  {
    std::lock_guard lock(provider.mutex);
    // True asks for messages that name the phase. Nothing is stored yet, so an exception here
    // leaves all earlier voltages in place.
    checkVoltages(provider.phases, values, true);
    for (const auto& [pair, m] : values) {
      const auto code = static_cast<std::uint32_t>(pair);
      // Only the requested pairs are replaced; the other voltages keep their values.
      provider.voltages[code] = outgoing(m);
      records[code] = outgoing(m);
    }
  }
  using S = UseCaseMonitoringOfGridConnectionPointServer;
  static constexpr void (S::*kSchedule[])(const MeasurementData&) = {
      &S::scheduleGridVoltagePhaseANMeasurementData, &S::scheduleGridVoltagePhaseBNMeasurementData,
      &S::scheduleGridVoltagePhaseCNMeasurementData, &S::scheduleGridVoltagePhaseABMeasurementData,
      &S::scheduleGridVoltagePhaseBCMeasurementData, &S::scheduleGridVoltagePhaseCAMeasurementData};
  // Goes through the local copies in ascending code order, AN first, with the mutex released.
  for (const auto& [code, record] : records) ((*useCase).*kSchedule[code])(record);
  useCase->notifyScheduledData();
}

void MgcpServerCore::setMomentaryCurrent(const std::map<AcPhase, Measurement>& values) {
  // Remembers whether at least one phase was accepted. Unlike MPC's setCurrentPhases, this method
  // does not refuse the whole request for one bad phase: with the set {0, 1} and values for 0, 1
  // and 2, the first two are taken and the third is logged.
  bool scheduled = false;
  for (const auto& [phase, m] : values) {
    const auto name = acPhaseToSpine(phase);
    bool supported = false;
    {
      // Locked per phase and released at once, so neither logging nor scheduling runs under the
      // mutex.
      std::lock_guard lock(provider.mutex);
      supported = holds(provider.phases, name.getValue());
    }
    if (!supported) {
      log(kLogger, Level::Warning, "Cannot set momentary current for unsupported phase ", name.toString());
      continue;
    }
    useCase->scheduleMomentaryCurrentMeasurementData(name, outgoing(m));
    scheduled = true;
    // Locked a second time for the store, which here follows the scheduling but still precedes the
    // notification. Phases not named in the request keep their earlier currents.
    std::lock_guard lock(provider.mutex);
    provider.currents[name.getValue()] = m.toMeasurementData();
  }
  // An empty request, or one with unsupported phases alone, sends nothing.
  if (scheduled) useCase->notifyScheduledData();
}

}  // namespace dorv::usecase::generic::server::detail
