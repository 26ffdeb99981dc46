#pragma once
// Smart-meter value records for tests and the demo, in the form the metering
// daemon publishes them on "gdr/local/values/smart-meter": GDRs with one entry
// "smart-meter" whose values are keyed by OBIS code.  Also the faulty forms
// a reader must survive: a record in error, a batch without "smart-meter" and
// bytes that do not decode.
#include <cstdint>
#include <map>
#include <string>

#include "foundation/error/error.h"
#include "foundation/gdr/gdr.h"
#include "foundation/mqtt/mqtt.h"

namespace hesk::platform::smartmeter {

inline constexpr const char* kValuesTopic = "gdr/local/values/smart-meter";
inline constexpr const char* kMeterKey = "smart-meter";

// One sample of the grid connection, per phase: currents in mA, voltages in
// mV, consumed (imported) and produced (exported) active power in mW.
struct Sample {
  std::uint64_t current[3] = {0, 0, 0};
  std::uint64_t voltage[3] = {0, 0, 0};
  std::uint64_t consumed[3] = {0, 0, 0};
  std::uint64_t produced[3] = {0, 0, 0};
  // Totals of the powers; when unset, the sums of the phases.
  std::int64_t consumedTotal = -1;
  std::int64_t producedTotal = -1;
};

// The OBIS values of a sample (1-0:31/51/71.4.0 currents, 32/52/72 voltages,
// 21/41/61 and 1.4.0 consumed, 22/42/62 and 2.4.0 produced).
std::map<gdr::ObisKey, std::uint64_t> Values(const Sample& sample);

// A batch with one record under `key` holding exactly these values.
GDRs Record(const std::map<gdr::ObisKey, std::uint64_t>& values, const std::string& key = kMeterKey);

Result<void> Publish(mqtt::Client& client, const Sample& sample);
Result<void> PublishValues(mqtt::Client& client, const std::map<gdr::ObisKey, std::uint64_t>& values);
// A "smart-meter" record with status error and no values.
Result<void> PublishInError(mqtt::Client& client);
// A well-formed batch whose only record is not "smart-meter".
Result<void> PublishWithoutSmartMeter(mqtt::Client& client);
// Bytes that are no GDRs.
Result<void> PublishUndecodable(mqtt::Client& client);

}  // namespace hesk::platform::smartmeter
