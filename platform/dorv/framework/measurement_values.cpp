/*
 * Converts measured values, their limits and phase names between the use-case types and SPINE
 * records. A Measurement keeps a whole SPINE record and reads its value and state from it, while
 * MeasurementConstraints unpacks a record into three optional numbers and builds a new one on
 * request. Voltage pairs are looked up in one table for both directions, so the two cannot
 * disagree. Phases that have no counterpart raise std::invalid_argument.
 */
#include "platform/dorv/framework/measurement_values.h"

#include <stdexcept>
#include <string>

namespace dorv::usecase {

namespace {

using PhaseName = dorv_datagram::ElectricalConnectionPhaseName;

struct PairRow {
  AcPhasePair pair;
  PhaseName::Value measured;
  PhaseName::Value reference;
};

// Order within a pair matters: a against b is ab, but b against a matches no row and is refused.
// Likewise ca is c measured against a.
constexpr PairRow kPairs[] = {
    {AcPhasePair::an, PhaseName::a, PhaseName::neutral}, {AcPhasePair::bn, PhaseName::b, PhaseName::neutral},
    {AcPhasePair::cn, PhaseName::c, PhaseName::neutral}, {AcPhasePair::ab, PhaseName::a, PhaseName::b},
    {AcPhasePair::bc, PhaseName::b, PhaseName::c},       {AcPhasePair::ca, PhaseName::c, PhaseName::a},
};

// The caller reads the number even when the field is unset, so the flag alone decides whether it
// counts; a limit of 0 that is set stays distinct from no limit.
std::optional<Number> optionalNumber(bool set, const dorv_datagram::ScaledNumber& n) {
  if (!set) return std::nullopt;
  return Number(n);
}

}  // namespace

Measurement::Measurement(const Number& value) { record_.setValue(value.toScaledNumber()); }

Measurement::Measurement(const Number& value, const State& state) : Measurement(value) {
  record_.setValueState(state);
}

Measurement::Measurement(const dorv_datagram::MeasurementData& record) : record_(record) {
  if (!record.getValueIsSet()) throw std::invalid_argument("Measurement without a value");
}

bool Measurement::operator==(const Measurement& o) const {
  // Values are compared only once both sides are known to have one, so two default-constructed
  // measurements are equal.
  if (record_.getValueIsSet() != o.record_.getValueIsSet()) return false;
  if (record_.getValueIsSet() && !(getValue() == o.getValue())) return false;
  if (hasValueState() != o.hasValueState()) return false;
  return !hasValueState() || getValueState() == o.getValueState();
}

MeasurementConstraints::MeasurementConstraints(const dorv_datagram::MeasurementConstraintsData& record)
    : min_(optionalNumber(record.getValueRangeMinIsSet(), record.getValueRangeMin())),
      max_(optionalNumber(record.getValueRangeMaxIsSet(), record.getValueRangeMax())),
      stepSize_(optionalNumber(record.getValueStepSizeIsSet(), record.getValueStepSize())) {}

dorv_datagram::MeasurementConstraintsData MeasurementConstraints::toMeasurementConstraintsData() const {
  dorv_datagram::MeasurementConstraintsData record;
  if (min_) record.setValueRangeMin(min_->toScaledNumber());
  if (max_) record.setValueRangeMax(max_->toScaledNumber());
  if (stepSize_) record.setValueStepSize(stepSize_->toScaledNumber());
  return record;
}

AcPhase acPhaseFromSpine(const PhaseName& name) {
  switch (name.getValue()) {
    case PhaseName::a:
      return AcPhase::a;
    case PhaseName::b:
      return AcPhase::b;
    case PhaseName::c:
      return AcPhase::c;
    // Also takes neutral and the combined names such as ab, which are valid in SPINE but are not
    // one phase.
    default:
      throw std::invalid_argument("Not a single phase: " + name.toString());
  }
}

PhaseName acPhaseToSpine(AcPhase phase) {
  switch (phase) {
    case AcPhase::a:
      return PhaseName(PhaseName::a);
    case AcPhase::b:
      return PhaseName(PhaseName::b);
    case AcPhase::c:
      return PhaseName(PhaseName::c);
  }
  // Reached when the enum holds a number outside 0 to 2, for example 7 cast to AcPhase.
  throw std::invalid_argument("Unknown phase " + std::to_string(static_cast<std::uint32_t>(phase)));
}

AcVoltage::Phase AcVoltage::fromSpine(const PhaseName& measured, const PhaseName& reference) {
  for (const auto& row : kPairs)
    if (measured == PhaseName(row.measured) && reference == PhaseName(row.reference)) return row.pair;
  throw std::invalid_argument("Not a voltage phase pair: " + measured.toString() + "-" + reference.toString());
}

AcVoltage::SpinePair AcVoltage::toSpine(Phase phase) {
  for (const auto& row : kPairs)
    if (row.pair == phase) return {PhaseName(row.measured), PhaseName(row.reference)};
  throw std::invalid_argument("Unknown phase pair " + std::to_string(static_cast<std::uint32_t>(phase)));
}

PhaseName AcVoltage::toPhaseName(Phase phase) {
  const auto code = static_cast<std::uint32_t>(phase);
  if (code > static_cast<std::uint32_t>(AcPhasePair::ca)) throw std::invalid_argument("Invalid AcVoltage phase");
  // The cast relies on both enums numbering the pairs alike, so ab, 3 here, must be 3 in SPINE
  // too; renumbering either one breaks it silently.
  return PhaseName(code);
}

}  // namespace dorv::usecase
