/*
 * Defines the value types that travel between JSON messages and the client, built up from a scaled
 * number through phases to whole messages. Each struct is followed by a LUMORA_RECORD line naming
 * its fields, and the two templates below extend that to optional parts. Whether a field is
 * optional matters to readers: an optional one can tell "not sent" from zero, a plain one cannot.
 * Message types carry the actor id, and those about a vehicle also have room for its wallbox as
 * parentId.
 */
#pragma once
// The payload records of the engine's emobility messages as kaviro reads and
// writes them: the "data" member of a notification or request.  Keys are the
// engine's; a key missing in a received message leaves the field at its zero
// value (empty text, 0, false, absent), keys the record does not name are
// ignored, a value of the wrong kind is a decoding error.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lumora/msghandler/record.h"

namespace hesk::kaviro::usecaseapi {

using Json = lumora::record::Json;

// Optional parts of a record: absent until a message carries them; written
// as null when absent.
template <class T>
void to_json(Json& j, const std::optional<T>& o) {
  if (o) {
    j = *o;
  } else {
    // The key stays in the message with null as its value; it is not left out.
    j = nullptr;
  }
}
template <class T>
void Decode(const Json& j, std::optional<T>& o) {
  // Null leaves the target as it is, so it does not clear a value that is already held.
  if (j.is_null()) return;
  // Starts from the held value, so fields that the inner Decode does not touch keep their content;
  // an absent target starts from the defaults.
  T value = o.value_or(T{});
  Decode(j, value);
  // Assigned last: if the inner Decode throws, the target keeps what it had.
  o = std::move(value);
}

// number x 10^scale.
struct ScaledValue {
  std::int64_t number = 0;
  std::int64_t scale = 0;
  // Compares the two fields, not the amount: 16 with scale 0 and 16000 with scale -3 are both 16,
  // yet unequal.
  bool operator==(const ScaledValue&) const = default;
};
// The names listed are also the keys in the message, so renaming a field changes what is exchanged
// with the engine.
LUMORA_RECORD(ScaledValue, number, scale)

// The value as a double: 10^scale x number.
double GetScaledValue(const ScaledValue& v);

struct PhaseValue {
  // The extra layer mirrors the message, where a phase reads {"value": {"number": 6, "scale": 0}}.
  ScaledValue value;
  bool operator==(const PhaseValue&) const = default;
};
LUMORA_RECORD(PhaseValue, value)

// Phases L1, L2, L3.
struct PhaseValues {
  // A phase that was not sent stays absent, so a message with b alone says nothing about a and c.
  std::optional<PhaseValue> a, b, c;
  bool operator==(const PhaseValues&) const = default;
};
LUMORA_RECORD(PhaseValues, a, b, c)

struct EnergyValue {
  // One figure for the vehicle, not split by phase.
  ScaledValue value;
  bool operator==(const EnergyValue&) const = default;
};
LUMORA_RECORD(EnergyValue, value)

struct CurrentLimit {
  ScaledValue value;
  // The default, 0 and inactive, is also what a vehicle is sent while its wallbox has no
  // set-point.
  bool active = false;
  bool operator==(const CurrentLimit&) const = default;
};
LUMORA_RECORD(CurrentLimit, value, active)

struct CurrentLimits {
  // Not optional, unlike the measured phases: a request spells out all three limits, inactive ones
  // included.
  CurrentLimit a, b, c;
  bool operator==(const CurrentLimits&) const = default;
};
LUMORA_RECORD(CurrentLimits, a, b, c)

struct CurrentConstraint {
  // Each part may be missing by itself; the engine can send min and max without a value.
  std::optional<ScaledValue> value, min, max;
  bool operator==(const CurrentConstraint&) const = default;
};
LUMORA_RECORD(CurrentConstraint, value, min, max)

struct CurrentConstraints {
  std::optional<CurrentConstraint> a, b, c;
  bool operator==(const CurrentConstraints&) const = default;
};
LUMORA_RECORD(CurrentConstraints, a, b, c)

struct ChargingCurrentConstraintsData {
  std::string parentId;
  std::string actorId;
  CurrentConstraints permittedValues;
  bool operator==(const ChargingCurrentConstraintsData&) const = default;
};
LUMORA_RECORD(ChargingCurrentConstraintsData, parentId, actorId, permittedValues)

struct ChargingCurrentLimitsData {
  // Written by the client rather than read: this is the request that carries a vehicle's share of
  // the set-point.
  std::string parentId;
  std::string actorId;
  CurrentLimits limits;
  bool operator==(const ChargingCurrentLimitsData&) const = default;
};
LUMORA_RECORD(ChargingCurrentLimitsData, parentId, actorId, limits)

struct EvConnectData {
  std::string parentId;
  std::string actorId;
  bool operator==(const EvConnectData&) const = default;
};
LUMORA_RECORD(EvConnectData, parentId, actorId)

struct UseCase {
  std::string name;
  std::string version;
  std::vector<std::int64_t> scenarios;
  bool operator==(const UseCase&) const = default;
};
LUMORA_RECORD(UseCase, name, version, scenarios)

struct Node {
  std::string shipId;
  std::string ski;
  std::string deviceAddress;
  std::vector<UseCase> usecases;
  bool operator==(const Node&) const = default;
};
LUMORA_RECORD(Node, shipId, ski, deviceAddress, usecases)

struct ActorAddedData {
  std::string actorId;
  std::string actorType;
  // For a vehicle this is the actor id of its wallbox; a wallbox is announced without it, which
  // leaves it empty.
  std::string parentId;
  Node node;
};
LUMORA_RECORD(ActorAddedData, actorId, actorType, parentId, node)

struct ActorRemovedData {
  std::string actorId;
  std::string actorType;
  std::string parentId;
};
LUMORA_RECORD(ActorRemovedData, actorId, actorType, parentId)

struct EvseManufacturerInformationData {
  std::string actorId;
  // Goes into the wallbox's uuid together with the actor id, so another name for the same wallbox
  // yields another uuid.
  std::string deviceName;
  std::string deviceCode;
  std::string serialNumber;
  std::string softwareRevision;
  std::string hardwareRevision;
  std::string vendorName;
  std::string vendorCode;
  std::string brandName;
  std::string manufacturerLabel;
  std::string manufacturerDescription;
  bool operator==(const EvseManufacturerInformationData&) const = default;
};
LUMORA_RECORD(EvseManufacturerInformationData, actorId, deviceName, deviceCode, serialNumber, softwareRevision,
              hardwareRevision, vendorName, vendorCode, brandName, manufacturerLabel, manufacturerDescription)

struct EvseErrorStateData {
  std::string actorId;
  std::string parentId;
  // Both directions are reported: true raises the error, false clears it.
  bool error = false;
  bool operator==(const EvseErrorStateData&) const = default;
};
LUMORA_RECORD(EvseErrorStateData, actorId, parentId, error)

struct EvCommunicationStandardData {
  std::string parentId;
  std::string actorId;
  // Kept as the engine's text, such as "iso15118-2ed1", so an unfamiliar standard still decodes.
  std::string communicationStandard;
  bool operator==(const EvCommunicationStandardData&) const = default;
};
LUMORA_RECORD(EvCommunicationStandardData, parentId, actorId, communicationStandard)

struct EvAsymmetricChargingSupportedData {
  std::string parentId;
  std::string actorId;
  // A message without this key reads as not supported.
  bool supported = false;
};
LUMORA_RECORD(EvAsymmetricChargingSupportedData, parentId, actorId, supported)

struct EvIdentificationData {
  std::string parentId;
  std::string actorId;
  std::string type;
  std::string value;
  bool operator==(const EvIdentificationData&) const = default;
};
LUMORA_RECORD(EvIdentificationData, parentId, actorId, type, value)

struct EvManufacturerInformationData {
  std::string parentId;
  std::string actorId;
  std::string deviceName;
  std::string deviceCode;
  std::string vendorName;
  std::string vendorCode;
  std::string brandName;
  std::string manufacturerLabel;
  bool operator==(const EvManufacturerInformationData&) const = default;
};
LUMORA_RECORD(EvManufacturerInformationData, parentId, actorId, deviceName, deviceCode, vendorName, vendorCode,
              brandName, manufacturerLabel)

struct OPLimitsData {
  // None of the three is optional, so a message with max alone leaves min and standby at 0, which
  // looks the same as a limit of 0 that was sent.
  ScaledValue min;
  ScaledValue max;
  ScaledValue standby;
  bool operator==(const OPLimitsData&) const = default;
};
LUMORA_RECORD(OPLimitsData, min, max, standby)

struct EvChargingPowerLimitsData {
  std::string parentId;
  std::string actorId;
  OPLimitsData limits;
  bool operator==(const EvChargingPowerLimitsData&) const = default;
};
LUMORA_RECORD(EvChargingPowerLimitsData, parentId, actorId, limits)

struct EvSleepModeData {
  std::string parentId;
  std::string actorId;
  // Needs a JSON boolean; text such as "yes" makes the whole message fail to decode.
  bool sleeping = false;
};
LUMORA_RECORD(EvSleepModeData, parentId, actorId, sleeping)

struct EvCemChargingMeasurementsData {
  std::string parentId;
  std::string actorId;
  // A message may carry any of the three quantities; an absent one means no news, not a reading of
  // zero.
  std::optional<PhaseValues> current;
  std::optional<PhaseValues> power;
  std::optional<EnergyValue> energy;
};
LUMORA_RECORD(EvCemChargingMeasurementsData, parentId, actorId, current, power, energy)

// "{min:{number:6 scale:0} max:...}": a record with its field names, for the logs.
std::string Describe(const OPLimitsData& v);
// Meant for reading in a log: parts that are absent appear as <nil>.
std::string Describe(const ChargingCurrentConstraintsData& v);

}  // namespace hesk::kaviro::usecaseapi
