// Measurement value types of the use-case layer: what the measurement
// adapters report to their use cases, and what the server side fills into
// SPINE records.  Phases are numbered as the JSON API names them:
//   single phases (AcPhase):      0 A, 1 B, 2 C
//   voltage pairs (AcPhasePair):  0 A-N, 1 B-N, 2 C-N, 3 A-B, 4 B-C, 5 C-A
// A value outside these numbers can be held (a device may report one); the
// conversions to SPINE refuse it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "platform/dorv/framework/values.h"
#include "platform/dorv/spine/electricalconnection.h"
#include "platform/dorv/spine/measurement.h"

namespace dorv::usecase {

// One measured value with its SPINE measurement record.
class Measurement {
 public:
  using State = dorv_datagram::MeasurementValueState;

  Measurement() = default;
  explicit Measurement(const Number& value);
  Measurement(const Number& value, const State& state);
  // std::invalid_argument for a record without a value.
  explicit Measurement(const dorv_datagram::MeasurementData& record);

  Number getValue() const { return Number(record_.getValue()); }
  // Replaces the value; the record's other members stay.
  void setValue(const Number& value) { record_.setValue(value.toScaledNumber()); }
  bool hasValueState() const { return record_.getValueStateIsSet(); }
  const State& getValueState() const { return record_.getValueState(); }
  // The record as the device sent it (or as built from value and state).
  const dorv_datagram::MeasurementData& toMeasurementData() const { return record_; }

  // Value (by value, see Number) and state; the record's other members are
  // not compared.
  bool operator==(const Measurement& o) const;

 private:
  dorv_datagram::MeasurementData record_;
};

// Range and step of a measurement's values, each optional.
class MeasurementConstraints {
 public:
  MeasurementConstraints() = default;
  MeasurementConstraints(std::optional<Number> min, std::optional<Number> max, std::optional<Number> stepSize)
      : min_(std::move(min)), max_(std::move(max)), stepSize_(std::move(stepSize)) {}
  explicit MeasurementConstraints(const dorv_datagram::MeasurementConstraintsData& record);

  const std::optional<Number>& getMin() const { return min_; }
  const std::optional<Number>& getMax() const { return max_; }
  const std::optional<Number>& getStepSize() const { return stepSize_; }
  // The record's range and step (its measurement id is the caller's).
  dorv_datagram::MeasurementConstraintsData toMeasurementConstraintsData() const;

  bool operator==(const MeasurementConstraints& o) const = default;

 private:
  std::optional<Number> min_;
  std::optional<Number> max_;
  std::optional<Number> stepSize_;
};

enum class AcPhase : std::uint32_t { a = 0, b = 1, c = 2 };
enum class AcPhasePair : std::uint32_t { an = 0, bn = 1, cn = 2, ab = 3, bc = 4, ca = 5 };

// Single phases from and to SPINE's phase names (a, b, c); any other name or
// value raises std::invalid_argument.
AcPhase acPhaseFromSpine(const dorv_datagram::ElectricalConnectionPhaseName& name);
dorv_datagram::ElectricalConnectionPhaseName acPhaseToSpine(AcPhase phase);

struct AcPower {
  using Phase = AcPhase;
  using Phases = std::map<Phase, Measurement>;
  static Phase fromSpine(const dorv_datagram::ElectricalConnectionPhaseName& name) { return acPhaseFromSpine(name); }
  static dorv_datagram::ElectricalConnectionPhaseName toSpine(Phase phase) { return acPhaseToSpine(phase); }
};

// Currents per phase.
class AcCurrent : public std::map<AcPhase, Measurement> {
 public:
  using Phase = AcPhase;
  using std::map<AcPhase, Measurement>::map;
  static Phase fromSpine(const dorv_datagram::ElectricalConnectionPhaseName& name) { return acPhaseFromSpine(name); }
  static dorv_datagram::ElectricalConnectionPhaseName toSpine(Phase phase) { return acPhaseToSpine(phase); }
};

// Voltages per phase pair: SPINE names a pair by the measured phase and the
// one it is measured against (a against neutral is A-N, a against b A-B).
class AcVoltage : public std::map<AcPhasePair, Measurement> {
 public:
  using Phase = AcPhasePair;
  using SpinePair =
      std::pair<dorv_datagram::ElectricalConnectionPhaseName, dorv_datagram::ElectricalConnectionPhaseName>;
  using std::map<AcPhasePair, Measurement>::map;
  // std::invalid_argument for a pair that is none of the six.
  static Phase fromSpine(const dorv_datagram::ElectricalConnectionPhaseName& measured,
                         const dorv_datagram::ElectricalConnectionPhaseName& reference);
  static SpinePair toSpine(Phase phase);
  // The pair as one phase name: A-N a, B-N b, C-N c, A-B ab, B-C bc, C-A ca
  // (the same numbers as the pair); std::invalid_argument for any other.
  static dorv_datagram::ElectricalConnectionPhaseName toPhaseName(Phase phase);
};

}  // namespace dorv::usecase
