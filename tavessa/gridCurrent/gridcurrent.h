#pragma once
// The grid connection: the charging control's view of the house connection
// from the smart-meter records on "gdr/local/values/smart-meter".  Each
// current comes raw (latest sample) and controlled (smoothed: every getter
// call moves it towards the raw value by a fixed fraction of the difference,
// rounded down).  The MQTT callback hands a payload to the worker only when
// the worker waits for one; a payload that arrives while it is busy is dropped.
#include <functional>
#include <memory>

#include "foundation/mqtt/mqtt.h"
#include "tavessa/types/gridconnection.h"

namespace hesk::tavessa::gridcurrent {

inline constexpr const char* kSmartMeterTopic = "gdr/local/values/smart-meter";
inline constexpr const char* kSmartMeterKey = "smart-meter";
// Smoothing fractions in thousandths.
inline constexpr std::uint64_t kConsFraction = 166;
inline constexpr std::uint64_t kProdFraction = 111;

// Test seams.
struct Hooks {
  std::function<void()> onSample;   // on the worker, after a payload was handled (good or bad)
  std::function<void()> onDropped;  // on the network thread, a payload dropped while the worker was busy
};

// Subscribes the meter topic and starts the worker.  A failed subscription is
// logged; the connection is returned all the same and reports zeros.
std::unique_ptr<types::GridConnection> NewGridConnection(mqtt::Client& client, Hooks hooks = {});

// One smoothing step of each phase from `controlled` towards `raw`; Total is
// the sum of the three new phase values.
types::MeterReading ControlStep(const types::MeterReading& raw, const types::MeterReading& controlled,
                                std::uint64_t fraction);

}  // namespace hesk::tavessa::gridcurrent
