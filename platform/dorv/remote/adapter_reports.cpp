/*
 * Converts between JSON and the typed values that use case adapters exchange. For the incoming
 * direction, makeAdapterReport picks a reader by use case and operation name, and wraps the result
 * in an AdapterReport whose payload is a std::any. Readers signal bad input by throwing, and the
 * outer functions turn that into a null result with an error text. For the outgoing direction,
 * adapterWriteToJson tests which known type a std::any holds and calls the matching converter.
 */
#include "platform/dorv/remote/adapter_reports.h"

#include <stdexcept>

#include "platform/dorv/framework/measurement_adapters.h"
#include "platform/dorv/json_api/converters.h"
#include "platform/dorv/json_api/whitegoods_converters.h"
#include "platform/dorv/remote/fswg_adapter.h"
#include "platform/dorv/remote/inverter_adapters.h"
#include "platform/dorv/remote/mcsgrc_adapter.h"
#include "platform/dorv/remote/system_function_adapters.h"
#include "platform/dorv/json_api/hvac_converters.h"
#include "platform/dorv/json_api/emobility_converters.h"
#include "platform/dorv/remote/emobility_adapters.h"

namespace dorv::remote_sim {

namespace {

using usecase::generic::client::MgcpAdapter;
using usecase::generic::client::MpcAdapter;
using usecase::generic::client::detail::ValueKind;

// Map is named by the caller, while Key follows from the converter passed in, so one function
// serves both single phases and phase pairs. An empty object gives an empty map; one bad entry
// refuses the whole value.
template <class Map, class Key>
Map readPhases(const Json::Value& value, std::optional<Key> (*keyOf)(const std::string&)) {
  if (!value.isObject()) throw std::invalid_argument("phase values are not an object");
  Map phases;
  for (const auto& name : value.getMemberNames()) {
    const auto key = keyOf(name);
    if (!key) throw std::invalid_argument("unknown phase \"" + name + "\"");
    try {
      phases.emplace(*key, json_api::toMeasurement(value[name]));
    } catch (const std::invalid_argument& e) {
      // Puts the phase name in front, so the final error tells which entry was wrong.
      throw std::invalid_argument(name + ": " + e.what());
    }
  }
  return phases;
}

// The kind decides the exact type stored in the std::any. Whoever takes it out must ask for that
// same type, as std::any_cast does not convert.
std::any read(ValueKind kind, const Json::Value& value) {
  switch (kind) {
    case ValueKind::number:
      return json_api::toNumber(value);
    case ValueKind::measurement:
      return json_api::toMeasurement(value);
    case ValueKind::constraints:
      return json_api::toMeasurementConstraints(value);
    case ValueKind::powerPhases:
      return readPhases<usecase::AcPower::Phases>(value, &json_api::toAcPhase);
    case ValueKind::currents:
      return readPhases<usecase::AcCurrent>(value, &json_api::toAcPhase);
    case ValueKind::voltages:
      return readPhases<usecase::AcVoltage>(value, &json_api::toAcPhasePair);
  }
  // Reached only if kind matches none of the cases. Leaving out a default label lets the compiler
  // warn when a new enumerator has no case.
  throw std::invalid_argument("no reader");
}

// Looks the operation up in the adapter's own table, so a new row there is accepted here without a
// change, as long as read knows its kind. On failure the result is null and error is set; on
// success error is left alone.
template <class Adapter>
std::shared_ptr<usecase::core::client::AdapterReport> reportOf(const std::string& operation, const Json::Value& value,
                                                               std::string& error) {
  for (const auto& row : Adapter::operations()) {
    if (operation != row.name) continue;
    try {
      return std::make_shared<usecase::core::client::AdapterReport>(Adapter::kUseCase, operation,
                                                                     read(row.kind, value));
    } catch (const std::invalid_argument& e) {
      error = std::string("bad \"value\": ") + e.what();
      return nullptr;
    }
  }
  error = "unknown operation";
  return nullptr;
}

// A report of one of the inverter domain's adapters, read by the adapter's
// own reader of the operation.
template <class Adapter>
std::shared_ptr<usecase::core::client::AdapterReport> inverterReportOf(const std::string& operation,
                                                                       const Json::Value& value, std::string& error) {
  // Works like reportOf, except that each row brings its own read function instead of a kind for
  // the shared switch.
  for (const auto& row : Adapter::operations()) {
    if (operation != row.name) continue;
    try {
      return std::make_shared<usecase::core::client::AdapterReport>(Adapter::kUseCase, operation, row.read(value));
    } catch (const std::invalid_argument& e) {
      error = std::string("bad \"value\": ") + e.what();
      return nullptr;
    }
  }
  error = "unknown operation";
  return nullptr;
}

// ---- EV charging ----------------------------------------------------------

namespace em = usecase::emobility;
namespace emc = usecase::emobility::client;

// Tells three situations apart: a non-object throws, an absent member gives nullptr, and a present
// one gives a pointer into the object. The pointer is valid only as long as that object is alive
// and unchanged.
const Json::Value* memberOf(const Json::Value& object, const char* name) {
  if (!object.isObject()) throw std::invalid_argument("not an object");
  return object.find(name, name + std::char_traits<char>::length(name));
}

bool readBool(const Json::Value& value) {
  // Checked first because asBool would also convert other JSON types, such as numbers, instead of
  // refusing them.
  if (!value.isBool()) throw std::invalid_argument("not a bool");
  return value.asBool();
}

std::optional<usecase::Number> optionalNumber(const Json::Value& object, const char* name) {
  const Json::Value* member = memberOf(object, name);
  // Absence is allowed and gives no value. A member that is present must still pass toNumber.
  if (member == nullptr) return std::nullopt;
  return json_api::toNumber(*member);
}

std::optional<std::uint32_t> optionalCount(const Json::Value& object, const char* name) {
  const Json::Value* member = memberOf(object, name);
  if (member == nullptr) return std::nullopt;
  // An absent count is fine, but a present one must fit an unsigned int: 4 is taken, while -1, 2.5
  // and the text "4" are refused.
  if (!member->isUInt()) throw std::invalid_argument(std::string("\"") + name + "\" is no count");
  return member->asUInt();
}

// Takes a pointer so that the result of memberOf can be passed straight in: a missing group gives
// an empty map, not an error. The read callback converts the value of each phase, and its
// exceptions pass through to the caller.
template <class T, class F>
std::map<usecase::AcPhase, T> perPhase(const Json::Value* object, F&& read) {
  std::map<usecase::AcPhase, T> out;
  if (object == nullptr) return out;
  if (!object->isObject()) throw std::invalid_argument("phase values are not an object");
  for (const auto& name : object->getMemberNames())
    out.emplace(json_api::util::jsonToSinglePhase(Json::Value(name)), read((*object)[name]));
  return out;
}

emc::PhaseConstraints readConstraints(const Json::Value& value) {
  return perPhase<em::Constraints>(&value, [](const Json::Value& c) {
    auto min = optionalNumber(c, "min");
    auto max = optionalNumber(c, "max");
    std::optional<std::pair<usecase::Number, usecase::Number>> range;
    // A range needs both ends. With min 6 and max 16 it is (6, 16); with only min it stays empty,
    // although min has still been read and checked.
    if (min && max) range = std::make_pair(*min, *max);
    return em::Constraints(range, optionalNumber(c, "value"));
  });
}

// Uses two kinds of exception on purpose: std::out_of_range means that the use case has no such
// operation, and other exceptions mean a bad value. The caller depends on this, so a reader used
// here must not let std::out_of_range escape for bad input.
std::any readEmobility(const std::string& useCase, const std::string& operation, const Json::Value& value) {
  const std::string op = useCase + "/" + operation;
  if (operation == "onManufacturerInformation" &&
      (useCase == emc::EvseccAdapter::kUseCase || useCase == emc::EvccAdapter::kUseCase))
    return json_api::toManufacturerInformation(value);
  if (useCase == emc::EvccAdapter::kUseCase) {
    if (operation == "onCommunicationStandard") {
      if (!value.isString()) throw std::invalid_argument("not a text");
      return value.asString();
    }
    if (operation == "onAsymmetricChargingSupported" || operation == "onSleepMode") return readBool(value);
    if (operation == "onIdentification") {
      const Json::Value* text = memberOf(value, "value");
      if (text == nullptr || !text->isString()) throw std::invalid_argument("\"value\" is no text");
      // The type starts as other and stays so when the JSON has no "type" member.
      emc::EvIdentification id{text->asString(), em::EvIdentificationType::other};
      const Json::Value* type = memberOf(value, "type");
      static const std::pair<const char*, em::EvIdentificationType> kTypes[] = {
          {"Eui48", em::EvIdentificationType::eui48}, {"Eui64", em::EvIdentificationType::eui64},
          {"Rfid", em::EvIdentificationType::rfid}, {"Other", em::EvIdentificationType::other}};
      if (type != nullptr) {
        bool known = false;
        for (const auto& [name, t] : kTypes)
          if (type->isString() && type->asString() == name) {
            id.type = t;
            known = true;
          }
        // A type that is present must be one of the four names in exact spelling. Anything else,
        // including a non-text value, is refused rather than treated as other.
        if (!known) throw std::invalid_argument("unknown \"type\"");
      }
      return id;
    }
    // All three members are optional, so an empty object is accepted and gives limits without
    // values.
    if (operation == "onChargingPowerLimits")
      return em::PowerLimits{optionalNumber(value, "min"), optionalNumber(value, "max"), optionalNumber(value, "standby")};
  }
  if (useCase == emc::EvcemAdapter::kUseCase) {
    if (operation == "onChargingMeasurements") {
      // Unlike the optional members elsewhere, "value" is required here: a measurement object
      // without it is refused. The same reader serves the phases and the energy.
      auto valueOf = [](const Json::Value& v) {
        const Json::Value* n = memberOf(v, "value");
        if (n == nullptr) throw std::invalid_argument("a measurement needs \"value\"");
        return json_api::toNumber(*n);
      };
      emc::ChargingMeasurements m;
      m.current = perPhase<usecase::Number>(memberOf(value, "current"), valueOf);
      m.power = perPhase<usecase::Number>(memberOf(value, "power"), valueOf);
      // Without an "energy" member the field keeps its initial state, and a missing current or
      // power group likewise leaves an empty map.
      if (const Json::Value* energy = memberOf(value, "energy")) m.energy = valueOf(*energy);
      return m;
    }
    if (operation == "onChargingMeasurementConstraints") {
      emc::ChargingMeasurementConstraints c;
      // Here each phase object is itself the constraints, with no inner "value" as in the
      // measurements above.
      c.current = perPhase<em::MeasurementConstraints>(memberOf(value, "current"), &json_api::toMeasurementConstraints);
      c.power = perPhase<em::MeasurementConstraints>(memberOf(value, "power"), &json_api::toMeasurementConstraints);
      if (const Json::Value* energy = memberOf(value, "energy")) c.energy = json_api::toMeasurementConstraints(*energy);
      return c;
    }
  }
  // Two use cases share this operation name and format. The use case is tested as well, so that
  // the same operation under another one still ends as unknown.
  if ((useCase == emc::OpevAdapter::kUseCase || useCase == emc::OscevAdapter::kUseCase) &&
      operation == "onCurrentConstraints")
    return readConstraints(value);
  if ((useCase == emc::OpevAdapter::kUseCase && operation == "onChargingCurrentLimits") ||
      (useCase == emc::OscevAdapter::kUseCase && operation == "onSelfProducedCurrent"))
    return json_api::emobility::toLimits(value);
  if (useCase == emc::EvcsAdapter::kUseCase && operation == "onRequireBillUpdate") return readBool(value);
  if (useCase == emc::CevcAdapter::kUseCase) {
    // These five operations carry nothing but a flag, so one loop handles them; a new flag
    // operation only needs its name in this list.
    for (const char* flag : {"onEnergyDemandUpdateRequired", "onRequirePowerLimitationCurveUpdate",
                             "onRequireIncentiveTableUpdate", "onIncentiveTableWriteable", "onChargingPlanUpdateRequired"})
      if (operation == flag) return readBool(value);
    // Each of the four counts may be missing on its own, which leaves just that field empty.
    if (operation == "onIncentiveTableConstraints")
      return em::IncentiveTableConstraints{optionalCount(value, "maxTiersPerTariff"),
                                           optionalCount(value, "maxIncentivesPerTier"),
                                           optionalCount(value, "maxBoundariesPerTier"),
                                           optionalCount(value, "slotCountMax")};
    if (operation == "onPowerLimitationCurveConstraints") {
      em::PowerLimitationCurveConstraints c;
      c.slotCountMax = optionalCount(value, "slotCountMax");
      // Time points are converted only when present, so a curve without them is still accepted.
      if (const Json::Value* t = memberOf(value, "earliestTime")) c.earliestTime = json_api::toPointInTime(*t);
      if (const Json::Value* t = memberOf(value, "latestTime")) c.latestTime = json_api::toPointInTime(*t);
      c.slotValueStepSize = optionalNumber(value, "slotValueStepSize");
      return c;
    }
  }
  // Reached when the use case is known but none of the branches above took the operation.
  throw std::out_of_range(op);
}

// Must name every use case that readEmobility handles. One missing from this list would be
// reported as an unknown use case before its reader is ever asked.
bool isEmobilityUseCase(const std::string& useCase) {
  for (const char* name : {emc::EvseccAdapter::kUseCase, emc::EvcsAdapter::kUseCase, emc::EvccAdapter::kUseCase,
                           emc::EvcemAdapter::kUseCase, emc::OpevAdapter::kUseCase, emc::OscevAdapter::kUseCase,
                           emc::CevcAdapter::kUseCase})
    if (useCase == name) return true;
  return false;
}

}  // namespace

// Tries the use cases in turn, and each matching branch returns, so a known use case with a wrong
// operation gives "unknown operation" and never reaches the last error. A null result comes with
// error set. After success error keeps its earlier content, so callers should go by the pointer.
std::shared_ptr<usecase::core::client::AdapterReport> makeAdapterReport(const std::string& useCase,
                                                                        const std::string& operation,
                                                                        const Json::Value& value, std::string& error) {
  if (useCase == MpcAdapter::kUseCase) return reportOf<MpcAdapter>(operation, value, error);
  if (useCase == MgcpAdapter::kUseCase) return reportOf<MgcpAdapter>(operation, value, error);
  if (useCase == usecase::hvac::client::MotAdapter::kUseCase)
    return reportOf<usecase::hvac::client::MotAdapter>(operation, value, error);
  {
    namespace inv = usecase::inverter::client;
    if (useCase == inv::CobAdapter::kUseCase) return inverterReportOf<inv::CobAdapter>(operation, value, error);
    if (useCase == inv::MoiAdapter::kUseCase) return inverterReportOf<inv::MoiAdapter>(operation, value, error);
    if (useCase == inv::MobAdapter::kUseCase) return inverterReportOf<inv::MobAdapter>(operation, value, error);
    if (useCase == inv::MpsAdapter::kUseCase) return inverterReportOf<inv::MpsAdapter>(operation, value, error);
    if (useCase == inv::VabdAdapter::kUseCase) return inverterReportOf<inv::VabdAdapter>(operation, value, error);
    if (useCase == inv::VapdAdapter::kUseCase) return inverterReportOf<inv::VapdAdapter>(operation, value, error);
  }
  if (useCase == usecase::whitegoods::client::FswgAdapter::kUseCase) {
    if (operation != "powerSequencesReceived") {
      error = "unknown operation";
      return nullptr;
    }
    try {
      // This use case has a single operation, so its converter is called directly without a table.
      return std::make_shared<usecase::core::client::AdapterReport>(useCase, operation,
                                                                     json_api::whitegoods::toPowerSequences(value));
    } catch (const std::invalid_argument& e) {
      error = std::string("bad \"value\": ") + e.what();
      return nullptr;
    }
  }
  if (useCase == usecase::hvac::client::McsgrcAdapter::kUseCase) {
    using usecase::hvac::client::McsgrcAdapter;
    if (operation != "onSmartGridReadyCondition") {
      error = "unknown operation";
      return nullptr;
    }
    // The raw condition, 0 to 5: also the numbers no condition stands for.
    if (!value.isIntegral() || !value.isUInt() || value.asUInt() > McsgrcAdapter::kLargestReported) {
      // The checks run from left to right, so asUInt is called only on a value that fits. Negative
      // numbers, fractions, texts and numbers above the limit all end here.
      error = "bad \"value\": not a raw condition from 0 to 5";
      return nullptr;
    }
    return std::make_shared<usecase::core::client::AdapterReport>(
        useCase, operation,
        usecase::hvac::SmartGridReadyCondition(
            static_cast<usecase::hvac::SmartGridReadyCondition::Value>(value.asUInt())));
  }
  {
    using usecase::hvac::client::MrcsfAdapter;
    using usecase::hvac::client::MrhsfAdapter;
    // Both adapters take the same mode value and differ only in the operation name. For any other
    // use case the pointer is null and the search goes on below.
    const char* operationOf = useCase == MrcsfAdapter::kUseCase   ? MrcsfAdapter::kOperation
                              : useCase == MrhsfAdapter::kUseCase ? MrhsfAdapter::kOperation
                                                                  : nullptr;
    if (operationOf != nullptr) {
      if (operation != operationOf) {
        error = "unknown operation";
        return nullptr;
      }
      try {
        return std::make_shared<usecase::core::client::AdapterReport>(useCase, operation, json_api::hvac::toMode(value));
      } catch (const std::invalid_argument&) {
        // Replaces the converter's own message with one that lists the accepted words.
        error = "bad \"value\": not an operation mode (\"auto\", \"on\", \"off\", \"eco\")";
        return nullptr;
      }
    }
  }
  if (isEmobilityUseCase(useCase)) {
    try {
      return std::make_shared<usecase::core::client::AdapterReport>(useCase, operation,
                                                                     readEmobility(useCase, operation, value));
    } catch (const std::out_of_range&) {
      error = "unknown operation";
    } catch (const std::exception& e) {
      error = std::string("bad \"value\": ") + e.what();
    }
    return nullptr;
  }
  error = "unknown use case";
  return nullptr;
}

}  // namespace dorv::remote_sim

namespace dorv::remote_sim {

// The pointer form of std::any_cast gives null on a mismatch instead of throwing, so the types can
// be tried one after another. Only an exact type matches: a new kind of write needs its own line
// here.
Json::Value adapterWriteToJson(const std::any& value) {
  namespace em = usecase::emobility;
  namespace emc = usecase::emobility::client;
  // The converter wraps the limits in an object; only its "limits" member is returned.
  if (const auto* limits = std::any_cast<emc::PhaseLimits>(&value))
    return json_api::emobility::limitsToJson(*limits)["limits"];
  if (const auto* curve = std::any_cast<emc::PowerLimitationCurve>(&value))
    return json_api::emobility::limitCurveToJson(*curve);
  if (const auto* description = std::any_cast<em::IncentiveTableDescription>(&value))
    return json_api::emobility::tableDescriptionToJson(*description);
  if (const auto* table = std::any_cast<em::IncentiveTable>(&value)) return json_api::emobility::tableToJson(*table);
  if (const auto* summary = std::any_cast<em::ChargingSummary>(&value))
    return json_api::emobility::chargingSummaryToJson(*summary);
  // An empty std::any or a type not listed above gives JSON null, not an error.
  return Json::Value();
}

}  // namespace dorv::remote_sim
