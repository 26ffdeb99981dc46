/*
 * Turns scaled numbers into doubles and writes limits and constraints as one-line log text, with
 * small overloads that nest from a single number up to a phase.
 */
#include "kaviro/eebus/usecaseapi/usecaseapi.h"

#include <cmath>

#include <fmt/format.h>

namespace hesk::kaviro::usecaseapi {
namespace {

std::string Text(const ScaledValue& v) { return fmt::format("{{number:{} scale:{}}}", v.number, v.scale); }
std::string Text(const std::optional<ScaledValue>& v) { return v ? Text(*v) : "<nil>"; }
std::string Text(const std::optional<CurrentConstraint>& c) {
  // An absent phase is told apart from one that is present but empty, which prints its three parts
  // as <nil>.
  if (!c) return "<nil>";
  return fmt::format("{{value:{} min:{} max:{}}}", Text(c->value), Text(c->min), Text(c->max));
}

}  // namespace

double GetScaledValue(const ScaledValue& v) {
  // A negative scale divides: number 5 with scale -1 gives 0.5.
  return std::pow(10.0, static_cast<double>(v.scale)) * static_cast<double>(v.number);
}

std::string Describe(const OPLimitsData& v) {
  return fmt::format("{{min:{} max:{} standby:{}}}", Text(v.min), Text(v.max), Text(v.standby));
}

std::string Describe(const ChargingCurrentConstraintsData& v) {
  return fmt::format("{{parentId:{} actorId:{} permittedValues:{{a:{} b:{} c:{}}}}}", v.parentId, v.actorId,
                     Text(v.permittedValues.a), Text(v.permittedValues.b), Text(v.permittedValues.c));
}

}  // namespace hesk::kaviro::usecaseapi
