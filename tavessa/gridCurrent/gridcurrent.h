#pragma once
// The grid connection: the charging control's view of the house connection
// from the smart-meter records on "gdr/local/values/smart-meter".  Each
// current comes raw (latest sample) and controlled (smoothed: every getter
// call moves it towards the raw value by a fixed fraction of the difference,
// rounded down).  The MQTT callback hands a payload to the worker only when
// the worker waits for one; a payload that arrives while it is busy is dropped.
//
// A reading counts only while it is fresh and whole: the latest record must
// be at most kMaxRecordAge old by its own time stamp, not in error and carry
// every phase value read below.  Without such a record the connection reports
// why (MissingReading) and the charging control gives the vehicles nothing.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/clock/clock.h"
#include "foundation/gdr/datarecords.h"
#include "foundation/gdr/gdr.h"
#include "foundation/mqtt/mqtt.h"
#include "tavessa/types/gridconnection.h"

namespace hesk::tavessa::gridcurrent {

inline constexpr const char* kSmartMeterTopic = "gdr/local/values/smart-meter";
inline constexpr const char* kSmartMeterKey = "smart-meter";
// Smoothing fractions in thousandths.
inline constexpr std::uint64_t kConsFraction = 166;
inline constexpr std::uint64_t kProdFraction = 111;

// The oldest meter record that still counts: five control cycles.
inline constexpr std::chrono::seconds kMaxRecordAge{5};

// Test seams.
struct Hooks {
  std::function<void()> onSample;   // on the worker, after a payload was handled (good or bad)
  std::function<void()> onDropped;  // on the network thread, a payload dropped while the worker was busy
};

// Subscribes the meter topic and starts the worker.  A failed subscription is
// logged; the connection is returned all the same and reports zeros (and a
// missing reading).  The clock judges the records' age (system clock when null).
std::unique_ptr<types::GridConnection> NewGridConnection(mqtt::Client& client, Hooks hooks = {},
                                                         std::shared_ptr<clock::Clock> clock = nullptr);

// Why a meter record may not be used at `now`, or nullopt when it may: its
// status is error, a phase current, voltage or power is missing, it is older
// than kMaxRecordAge or stamped later than `now`.
std::optional<std::string> RecordFault(const gdr::DataRecord& record, clock::TimePoint now);
// The age part of the rule alone, for a record stamped `stamp`.
std::optional<std::string> AgeFault(clock::TimePoint stamp, clock::TimePoint now);

// One smoothing step of each phase from `controlled` towards `raw`; Total is
// the sum of the three new phase values.
types::MeterReading ControlStep(const types::MeterReading& raw, const types::MeterReading& controlled,
                                std::uint64_t fraction);

}  // namespace hesk::tavessa::gridcurrent
