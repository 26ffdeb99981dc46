/*
 * Turns a sample of the grid connection into OBIS-keyed values, wraps them in a timestamped record
 * and publishes that on the values topic. A normal sample goes from Publish through Values to
 * PublishValues, which encodes the flat record and sends the bytes directly. The error and
 * missing-meter variants instead go through Record, which yields a parsed GDRs message that can
 * still be altered before it is sent. The functions keep no state between calls, so they can be
 * called in any order.
 */
#include "platform/smartmeter/smartmeter.h"

#include <chrono>

#include "foundation/gdr/datarecords.h"

namespace hesk::platform::smartmeter {

using gdr::PackObis;

std::map<gdr::ObisKey, std::uint64_t> Values(const Sample& s) {
  std::map<gdr::ObisKey, std::uint64_t> v;
  // The OBIS C field for each phase, indexed like the sample's arrays; it rises by 20 per phase,
  // so consumed power of the second phase (i = 1) gets 1-0:41.4.0.
  const std::uint8_t currentC[3] = {31, 51, 71}, voltageC[3] = {32, 52, 72}, consC[3] = {21, 41, 61},
                     prodC[3] = {22, 42, 62};
  std::uint64_t consSum = 0, prodSum = 0;
  for (int i = 0; i < 3; ++i) {
    v[PackObis(1, 0, currentC[i], 4, 0)] = s.current[i];
    v[PackObis(1, 0, voltageC[i], 4, 0)] = s.voltage[i];
    v[PackObis(1, 0, consC[i], 4, 0)] = s.consumed[i];
    v[PackObis(1, 0, prodC[i], 4, 0)] = s.produced[i];
    consSum += s.consumed[i];
    prodSum += s.produced[i];
  }
  // Any total from 0 upwards replaces the sum, so an explicit 0 is published as 0; the default -1
  // selects the sum. Phases of 100, 200 and 300 mW without a total give 600 here.
  v[PackObis(1, 0, 1, 4, 0)] = s.consumedTotal >= 0 ? static_cast<std::uint64_t>(s.consumedTotal) : consSum;
  v[PackObis(1, 0, 2, 4, 0)] = s.producedTotal >= 0 ? static_cast<std::uint64_t>(s.producedTotal) : prodSum;
  return v;
}

namespace {

// The record as the metering daemon sends it: stamped now, status OK.
gdr::DataRecord MeterRecord(const std::map<gdr::ObisKey, std::uint64_t>& values, const std::string& key) {
  gdr::DataRecord r;
  r.key = r.id = key;
  r.status = STATUS_OK;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // The time is split into whole seconds and the remainder: 12.5 s after the epoch becomes seconds
  // 12 and nanos 500000000. The remainder is below one second, so it fits the 32-bit field.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
  r.hasTimestamp = true;
  r.seconds = seconds.count();
  r.nanos = static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count());
  for (const auto& [k, value] : values) r.values.Set(k, value);
  return r;
}

}  // namespace

// Encodes the flat record and parses the bytes back, so the message form has the same content as
// what PublishValues sends, apart from the time stamp.
GDRs Record(const std::map<gdr::ObisKey, std::uint64_t>& values, const std::string& key) {
  const gdr::DataRecord record = MeterRecord(values, key);
  gdr::DataRecordsWriter writer;
  GDRs batch;
  const std::string_view bytes = writer.Encode({&record, 1});
  batch.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
  return batch;
}

Result<void> Publish(mqtt::Client& client, const Sample& sample) { return PublishValues(client, Values(sample)); }

// Written from the records' flat form, as a program publishing every sample
// does.
Result<void> PublishValues(mqtt::Client& client, const std::map<gdr::ObisKey, std::uint64_t>& values) {
  const gdr::DataRecord record = MeterRecord(values, kMeterKey);
  gdr::DataRecordsWriter writer;
  return client.PublishRaw(kValuesTopic, 0, false, writer.Encode({&record, 1}));
}

Result<void> PublishInError(mqtt::Client& client) {
  // An empty map gives a record without values but with status OK; the status is then overwritten
  // in the entry that Record created under kMeterKey.
  GDRs batch = Record({});
  (*batch.mutable_gdrs())[kMeterKey].set_status(STATUS_ERROR);
  return client.Publish(kValuesTopic, 0, false, batch);
}

Result<void> PublishWithoutSmartMeter(mqtt::Client& client) {
  return client.Publish(kValuesTopic, 0, false, Record({{PackObis(1, 0, 31, 4, 0), 1234}}, "sub-meter"));
}

Result<void> PublishUndecodable(mqtt::Client& client) {
  // A field-1 length that runs past the end of the payload.
  static const char bytes[] = {0x0a, 0x7f, 0x01};
  // The length is passed explicitly because the array has no terminating zero.
  return client.PublishRaw(kValuesTopic, 0, false, std::string_view(bytes, sizeof(bytes)));
}

}  // namespace hesk::platform::smartmeter
