// Encoding and decoding of the two busiest records: the smart meter's value
// batch (59 OBIS values, every sample) and the configuration batch of ten
// wallboxes.  The meter record is held to targets, printed at the end:
// encode by the data-record writer plus checked decode by the charging
// control's one-pass reader at 500 000 records per second and core or more,
// that reader taking no more than 120 % of protobuf's own parse of the same
// bytes (into a message that is used again), and the wire check of the
// general decoder (DecodeInto, the other readers) adding no more than 20 % to
// that parse.  The figures are the medians of the repetitions
// (--benchmark_repetitions).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "foundation/benchmarks/targets.h"
#include "foundation/gdr/datarecords.h"
#include "foundation/gdr/gdr.h"
#include "foundation/gdr/wirecheck.h"

namespace {

using hesk::gdr::PackObis;

// The meter's record as the writers hold it.
hesk::gdr::DataRecord SmartMeterRecord() {
  hesk::gdr::DataRecord r;
  r.key = r.id = "smart-meter";
  r.status = ::STATUS_OK;
  r.hasTimestamp = true;
  r.seconds = 1765880000;
  r.nanos = 123000000;
  // 59 OBIS values: per-phase and total groups of power, energy, current,
  // voltage, power factor and frequency, in thousandths of their units.
  const int groups[] = {1, 2, 3, 4, 9, 10, 13, 14, 21, 22, 23, 24, 29, 30, 31, 32, 33,
                        41, 42, 43, 44, 49, 50, 51, 52, 53, 61, 62, 63, 64, 69, 70, 71, 72, 73};
  int n = 0;
  for (int c : groups) {
    for (int d : {4, 8}) {
      if (n == 59) break;
      r.values.Set(PackObis(1, 0, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d), 0),
                   230000ull + static_cast<unsigned long long>(n) * 7919ull);
      ++n;
    }
  }
  return r;
}

// The same record as protobuf's message.
::GDRs SmartMeterValues() {
  hesk::gdr::DataRecordsWriter writer;
  const hesk::gdr::DataRecord record = SmartMeterRecord();
  ::GDRs batch;
  batch.ParseFromString(std::string(writer.Encode({&record, 1})));
  return batch;
}

::GCRs WallboxConfigs() {
  ::GCRs batch;
  batch.set_config_uuid("5f2b9c0e3a7d41b6a1c4e8f09d2b7a63c1e5f4a8b2d6c9e0f1a3b5c7d9e2f4a6");
  for (int i = 0; i < 10; ++i) {
    std::string id = "waltherwerke-" + std::to_string(1000 + i);
    ::GCR& c = (*batch.mutable_gcrs())[id];
    c.set_id(id);
    c.set_label("Wallbox " + std::to_string(i + 1));
    c.set_class_(::CLASS_CONSUMER);
    c.set_devicetype(::DEVICE_TYPE_ELECTRIC_VEHICLE);
    for (int code : {1, 2, 21, 41, 61, 31, 51, 71, 32, 52, 72})
      c.add_codes(PackObis(1, 0, static_cast<std::uint8_t>(code), code < 30 ? 8 : 4, 0));
    auto& m = *c.mutable_meta();
    m["dbus_interface_name"] = "org.hesk.brisko1";
    m["dbus_path_name"] = "/org/hesk/brisko1";
    m["manufacturer"] = "Walther-Werke";
    m["cfg_hash"] = "a1c4e8f09d2b7a63";
    c.mutable_timestamp()->set_seconds(1765880000);
    auto& f = *c.mutable_flexdefinitions();
    for (const char* name : {"evse_status", "ev_imax", "ev_imin", "evse_ev_phases_used"}) {
      ::FlexDefinition& d = f[name];
      d.set_label(name);
      d.set_type(::FLEX_VALUE_TYPE_INTEGER);
      d.set_unit(::UNIT_AMPERE);
      d.set_decimalpower(-3);
    }
  }
  return batch;
}

template <class M>
void BM_Encode(benchmark::State& state, const M& m) {
  std::string out;
  for (auto _ : state) {
    out = hesk::gdr::Encode(m);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  state.counters["bytes"] = static_cast<double>(out.size());
}

// What a record costs from writer to reader: encoded, then decoded with the
// wire check into a message that is used again.
template <class M>
void BM_EncodeCheckedDecode(benchmark::State& state, const M& m) {
  M target;
  for (auto _ : state) {
    const std::string bytes = hesk::gdr::Encode(m);
    auto r = hesk::gdr::DecodeInto(bytes, target);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(target);
  }
  state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

template <class M>
void BM_CheckedDecode(benchmark::State& state, const M& m) {
  const std::string bytes = hesk::gdr::Encode(m);
  M target;
  for (auto _ : state) {
    auto r = hesk::gdr::DecodeInto(bytes, target);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(target);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// A record's way from a program that publishes every sample to the charging
// control: written from the flat form, read by the one-pass reader (the wire
// check and the decode in one pass); both keep their buffers.
void BM_WriterEncodeCheckedDecode(benchmark::State& state, const hesk::gdr::DataRecord& record) {
  hesk::gdr::DataRecordsWriter writer;
  hesk::gdr::DataRecordsReader reader;
  for (auto _ : state) {
    auto r = reader.Decode(writer.Encode({&record, 1}));
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(reader);
  }
  state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WriterEncode(benchmark::State& state, const hesk::gdr::DataRecord& record) {
  hesk::gdr::DataRecordsWriter writer;
  std::size_t size = 0;
  for (auto _ : state) {
    const std::string_view bytes = writer.Encode({&record, 1});
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The same reader after protobuf's message is encoded.
void BM_ReaderEncodeCheckedDecode(benchmark::State& state, const ::GDRs& m) {
  hesk::gdr::DataRecordsReader reader;
  for (auto _ : state) {
    const std::string bytes = hesk::gdr::Encode(m);
    auto r = reader.Decode(bytes);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(reader);
  }
  state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ReaderCheckedDecode(benchmark::State& state, const ::GDRs& m) {
  const std::string bytes = hesk::gdr::Encode(m);
  hesk::gdr::DataRecordsReader reader;
  for (auto _ : state) {
    auto r = reader.Decode(bytes);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(reader);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// What DecodeInto adds to protobuf's parse: its wire check, alone.  (Beside
// the two decodes, each into a map seeded afresh by the runtime, whose cost
// moves by a third from one map to the next, the difference of the two
// would be noise.)
template <class M>
void BM_WireCheck(benchmark::State& state, const M& m) {
  const std::string bytes = hesk::gdr::Encode(m);
  for (auto _ : state) {
    const std::string error = hesk::gdr::detail::WireCheck(bytes).Run(&hesk::gdr::detail::SchemaOf(m));
    if (!error.empty()) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(error);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The protobuf runtime alone, to show what the wire check adds.
template <class M>
void BM_ProtobufParse(benchmark::State& state, const M& m) {
  const std::string bytes = hesk::gdr::Encode(m);
  M target;
  for (auto _ : state) {
    if (!target.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(target);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

const hesk::gdr::DataRecord kMeterRecord = SmartMeterRecord();
const ::GDRs kMeter = SmartMeterValues();
const ::GCRs kWallboxes = WallboxConfigs();

BENCHMARK_CAPTURE(BM_WriterEncodeCheckedDecode, smart_meter_GDRs_59_values, kMeterRecord);
BENCHMARK_CAPTURE(BM_WriterEncode, smart_meter_GDRs_59_values, kMeterRecord);
BENCHMARK_CAPTURE(BM_ReaderEncodeCheckedDecode, smart_meter_GDRs_59_values, kMeter);
BENCHMARK_CAPTURE(BM_ReaderCheckedDecode, smart_meter_GDRs_59_values, kMeter);
BENCHMARK_CAPTURE(BM_EncodeCheckedDecode, smart_meter_GDRs_59_values, kMeter);
BENCHMARK_CAPTURE(BM_Encode, smart_meter_GDRs_59_values, kMeter);
BENCHMARK_CAPTURE(BM_CheckedDecode, smart_meter_GDRs_59_values, kMeter);
BENCHMARK_CAPTURE(BM_WireCheck, smart_meter_GDRs_59_values, kMeter);
BENCHMARK_CAPTURE(BM_ProtobufParse, smart_meter_GDRs_59_values, kMeter);
BENCHMARK_CAPTURE(BM_EncodeCheckedDecode, wallbox_GCRs_10, kWallboxes);
BENCHMARK_CAPTURE(BM_CheckedDecode, wallbox_GCRs_10, kWallboxes);
BENCHMARK_CAPTURE(BM_ProtobufParse, wallbox_GCRs_10, kWallboxes);

// The meter record's figures beside their targets.
bool Verdict(const hesk::benchmarks::CpuTimes& times) {
  const auto meter = [&](const char* name) {
    return hesk::benchmarks::MedianTime(times, std::string(name) + "/smart_meter_GDRs_59_values");
  };
  const double both = meter("BM_WriterEncodeCheckedDecode");
  const double write = meter("BM_WriterEncode");
  const double read = meter("BM_ReaderCheckedDecode");
  const double fromMessage = meter("BM_ReaderEncodeCheckedDecode");
  const double encode = meter("BM_Encode");
  const double general = meter("BM_CheckedDecode");
  const double check = meter("BM_WireCheck");
  const double generalBoth = meter("BM_EncodeCheckedDecode");
  const double parse = meter("BM_ProtobufParse");
  for (double figure : {both, write, read, fromMessage, encode, general, check, generalBoth, parse}) {
    if (figure <= 0) {
      std::printf("\nthe meter record's figures are missing (filtered out?)\n");
      return false;
    }
  }
  const double rate = 1e9 / both;
  const double share = read / parse * 100;
  const double added = check / parse * 100;
  const bool rateMet = rate >= 500000, shareMet = share <= 120, addedMet = added <= 20;
  const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  std::printf("\nsmart-meter record, 59 values (CPU time per record):\n");
  std::printf("  encode + checked decode (writer, reader)  %6.0f ns = %7.0f records/s/core   target >= 500000   %s\n",
              both, rate, verdict(rateMet));
  std::printf("    of which encode %.0f ns, checked decode %.0f ns\n", write, read);
  std::printf("  checked decode (reader)                   %6.0f ns = %3.0f %% of protobuf's own parse (%.0f ns)   "
              "target <= 120 %%   %s\n",
              read, share, parse, verdict(shareMet));
  std::printf("  checked decode (DecodeInto)               %6.0f ns: its wire check (%.0f ns) adds %.0f %% to protobuf's own "
              "parse   target <= 20 %%   %s\n",
              general, check, added, verdict(addedMet));
  std::printf("  from protobuf's message: encode + checked decode (reader) %.0f ns = %.0f records/s/core, "
              "encode %.0f ns; with DecodeInto %.0f ns = %.0f records/s/core   (no target: walking the message's map "
              "of values costs more than the writer's whole encoding)\n",
              fromMessage, 1e9 / fromMessage, encode, generalBoth, 1e9 / generalBoth);
  return rateMet && shareMet && addedMet;
}

}  // namespace

// Figures that are compared with one another come from runs taken in turns:
// five of each, in random order, and their medians, so that a stretch where
// the machine runs slower (other work, a neighbour on the same host) weighs
// on all of them alike.
int main(int argc, char** argv) {
  return hesk::benchmarks::RunAgainstTargets(
      argc, argv, Verdict,
      {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true", "--benchmark_min_time=0.2"});
}
