/*
 * Teaches fmt to write the records, each formatter naming the fields in its own format string and
 * leaving nested records to their own formatters. All of them inherit parse() from the string_view
 * formatter but write straight to the output, so a width or alignment such as {:>60} is accepted
 * and has no effect.
 */
#pragma once
// Log forms of the charging control's records: the fields with their names,
// as in {Total:0 L1:6000 L2:6000 L3:6000}.
#include <fmt/format.h>

#include "tavessa/types/types.h"

template <>
struct fmt::formatter<hesk::tavessa::types::MeterReading> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const hesk::tavessa::types::MeterReading& m, Ctx& ctx) const {
    // The doubled outer braces come out as single literal ones; the single pairs inside are the
    // placeholders.
    return fmt::format_to(ctx.out(), "{{Total:{} L1:{} L2:{} L3:{}}}", m.Total, m.L1, m.L2, m.L3);
  }
};

template <>
struct fmt::formatter<hesk::tavessa::types::UsedPhases> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const hesk::tavessa::types::UsedPhases& u, Ctx& ctx) const {
    // The phase flags are bool, which fmt spells out, as in L1:true L2:false L3:false.
    return fmt::format_to(ctx.out(), "{{Total:{} L1:{} L2:{} L3:{}}}", u.Total, u.L1, u.L2, u.L3);
  }
};

template <>
struct fmt::formatter<hesk::tavessa::types::Setpoints> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const hesk::tavessa::types::Setpoints& s, Ctx& ctx) const {
    // Each {} here takes a whole record, so braces nest: {Currents:{Total:0 L1:6000 L2:0 L3:0}
    // UsedPhases:{...}}.
    return fmt::format_to(ctx.out(), "{{Currents:{} UsedPhases:{}}}", s.Currents, s.UsedPhases);
  }
};

template <>
struct fmt::formatter<hesk::tavessa::types::EvParameters> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const hesk::tavessa::types::EvParameters& e, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "{{MinCurrentPerPhase:{} MaxCurrentPerPhase:{} PhasesUsed:{} ProbingSuccessful:{}}}",
                          e.MinCurrentPerPhase, e.MaxCurrentPerPhase, e.PhasesUsed, e.ProbingSuccessful);
  }
};

template <>
struct fmt::formatter<hesk::tavessa::types::MeasurementValues> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const hesk::tavessa::types::MeasurementValues& m, Ctx& ctx) const {
    // Raw comes first here, while the two formatters below put the controlled value first; compare
    // log lines by field name, not by position.
    return fmt::format_to(ctx.out(), "{{RawValues:{} ControlledValues:{}}}", m.RawValues, m.ControlledValues);
  }
};

template <>
struct fmt::formatter<hesk::tavessa::types::ChargeModeCurrents> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const hesk::tavessa::types::ChargeModeCurrents& c, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "{{Controlled:{} Raw:{}}}", c.Controlled, c.Raw);
  }
};

template <>
struct fmt::formatter<hesk::tavessa::types::OverloadProtectionCurrents> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const hesk::tavessa::types::OverloadProtectionCurrents& o, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "{{ControlledValues:{} RawValues:{}}}", o.ControlledValues, o.RawValues);
  }
};
