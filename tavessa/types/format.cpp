/*
 * Gives GoogleTest its printing hook for the records: it finds PrintTo by argument-dependent
 * lookup, so the overloads stay in the records' namespace.
 */
#include "tavessa/types/format.h"

#include <ostream>

namespace hesk::tavessa::types {
namespace {

// Goes through T's fmt formatter, so these overloads give the same text as the log; a T without
// one does not compile.
template <class T>
void Print(const T& value, std::ostream* out) {
  *out << fmt::format("{}", value);
}

}  // namespace

void PrintTo(const MeterReading& value, std::ostream* out) { Print(value, out); }
void PrintTo(const UsedPhases& value, std::ostream* out) { Print(value, out); }
void PrintTo(const Setpoints& value, std::ostream* out) { Print(value, out); }
void PrintTo(const EvParameters& value, std::ostream* out) { Print(value, out); }
void PrintTo(const MeasurementValues& value, std::ostream* out) { Print(value, out); }
void PrintTo(const ChargeModeCurrents& value, std::ostream* out) { Print(value, out); }
void PrintTo(const OverloadProtectionCurrents& value, std::ostream* out) { Print(value, out); }

}  // namespace hesk::tavessa::types
