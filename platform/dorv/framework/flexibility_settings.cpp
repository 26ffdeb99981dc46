/*
 * Turns a compressor's settings into one SPINE power-sequence record and maps state changes to and
 * from their words. The record is built bottom up: the parts of the sequence first, then the
 * sequence, the alternative around it and the node information. The parts refer to each other by
 * id, and sequence, slot and alternative ids are all 0, so they have to be changed together.
 */
#include "platform/dorv/framework/flexibility_settings.h"

#include <utility>

#include "platform/dorv/spine/operatingconstraints.h"

namespace dorv::usecase::hvac {

namespace {

// The one table behind both conversions below, so a word added here works in either direction.
constexpr std::pair<StateChange, const char*> kStateChangeWords[] = {
    {StateChange::abort, "abort"}, {StateChange::complete, "complete"},
    {StateChange::pause, "pause"}, {StateChange::start, "start"}};

// The sequence id and slot number must equal those of the slot schedule the value is put under;
// values of one slot differ by their type only.
dorv_datagram::PowerTimeSlotValueData slotValue(dorv_datagram::PowerTimeSlotValueType::Value type,
                                                const Number& value) {
  dorv_datagram::PowerTimeSlotValueData data;
  data.setSequenceId(0);
  data.setSlotNumber(0);
  data.setValueType(dorv_datagram::PowerTimeSlotValueType(type));
  data.setValue(value.toScaledNumber());
  return data;
}

}  // namespace

// A value outside the enumeration gives an empty string.
std::string stateChangeToString(StateChange change) {
  for (const auto& [value, word] : kStateChangeWords)
    if (value == change) return word;
  return std::string();
}

// The match is exact and case-sensitive: "pause" gives StateChange::pause, "Pause" gives nothing.
std::optional<StateChange> stateChangeFromString(const std::string& text) {
  for (const auto& [value, word] : kStateChangeWords)
    if (text == word) return value;
  return std::nullopt;
}

dorv_datagram::SmartEnergyManagementPsData FlexibilitySettings::toSmartEnergyManagementPsData() const {
  using namespace dorv_datagram;
  PowerSequenceDescriptionData description;
  description.setSequenceId(0);
  description.setPowerUnit(UnitOfMeasurement(UnitOfMeasurement::W));
  description.setPositiveEnergyDirection(EnergyDirection(EnergyDirection::consume));

  PowerSequenceStateData state;
  state.setSequenceId(0);
  state.setState(PowerSequenceState(PowerSequenceState::inactive));
  state.setSequenceRemoteControllable(true);

  PowerSequenceScheduleConstraintsData constraints;
  constraints.setSequenceId(0);
  // A time that was not set to a valid value is left out of the record, so no bound is announced
  // for it.
  if (earliestStartTime_.isValid()) constraints.setEarliestStartTime(AbsoluteOrRelativeTime(earliestStartTime_));
  if (latestEndTime_.isValid()) constraints.setLatestEndTime(AbsoluteOrRelativeTime(latestEndTime_));

  OperatingConstraintsInterruptData interrupt;
  interrupt.setSequenceId(0);
  interrupt.setIsPausable(pausable_);
  interrupt.setIsStoppable(stoppable_);

  OperatingConstraintsDurationData duration;
  duration.setSequenceId(0);
  // Unlike the times above, both durations are written even when they are 0. A minimum of 90
  // seconds becomes DorvDuration(90, 0).
  duration.setActiveDurationMin(DorvDuration(activeDurationMin_, 0));
  duration.setPauseDurationMin(DorvDuration(pauseDurationMin_, 0));

  SmartEnergyManagementPsPowerTimeSlot slot;
  PowerTimeSlotScheduleData slotSchedule;
  slotSchedule.setSequenceId(0);
  slotSchedule.setSlotNumber(0);
  slot.setSchedule(slotSchedule);
  SmartEnergyManagementPsPowerTimeSlotValueList values;
  // With power and maxPower both set the list holds two entries, power first; with neither set the
  // slot still gets an empty list.
  if (power_) values.addValue(slotValue(PowerTimeSlotValueType::power, *power_));
  if (maxPower_) values.addValue(slotValue(PowerTimeSlotValueType::powerMax, *maxPower_));
  slot.setValueList(values);

  SmartEnergyManagementPsPowerSequence sequence;
  sequence.setDescription(description);
  sequence.setState(state);
  sequence.setScheduleConstraints(constraints);
  sequence.setOperatingConstraintsInterrupt(interrupt);
  sequence.setOperatingConstraintsDuration(duration);
  sequence.addPowerTimeSlot(slot);

  PowerSequenceAlternativesRelationData relation;
  relation.setAlternativesId(0);
  // Links the alternative to the sequence it carries by repeating that sequence's id.
  relation.setSequenceId({0});
  SmartEnergyManagementPsAlternatives alternative;
  alternative.setRelation(relation);
  alternative.addPowerSequence(sequence);

  PowerSequenceNodeScheduleInformationData node;
  node.setNodeRemoteControllable(true);
  node.setSupportsSingleSlotSchedulingOnly(true);
  // These counts must agree with the single alternative and single sequence added here;
  // cleanAlternatives resets the first of them.
  node.setAlternativesCount(1);
  node.setTotalSequencesCountMax(1);
  node.setSupportsReselection(false);

  SmartEnergyManagementPsData data;
  data.setNodeScheduleInformation(node);
  data.addAlternatives(alternative);
  return data;
}

// The node information is copied, changed and written back, so its other fields, such as remote
// controllability, survive while list and count both drop to none.
void cleanAlternatives(dorv_datagram::SmartEnergyManagementPsData& data) {
  data.setAlternatives({});
  auto node = data.getNodeScheduleInformation();
  node.setAlternativesCount(0);
  data.setNodeScheduleInformation(node);
}

}  // namespace dorv::usecase::hvac
