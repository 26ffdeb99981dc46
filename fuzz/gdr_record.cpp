// gdr records as they arrive over MQTT: every record type decoded from the
// same bytes, and a decoded record written as JSON for the logs.  The
// one-pass reader of data records must give the same verdict and content as
// the decoder of the protobuf message, also when it reuses the room a
// meter's record left; the data-record batch encoder writes what the general
// serializer writes for every batch that decodes, and the data-record writer
// writes, from what the reader made of it, what the general serializer
// writes of that content.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/gdr/datarecords.h"
#include "foundation/gdr/gdr.h"
#include "foundation/gdr/gdr.pb.h"

namespace {

// The same content: the same bytes with every map in key order.
bool Same(const ::GDRs& a, const ::GDRs& b) { return hesk::gdr::EncodeOrdered(a) == hesk::gdr::EncodeOrdered(b); }

template <class M>
void DecodeAndLog(std::string_view bytes) {
  auto record = hesk::gdr::Decode<M>(bytes);
  if (record) (void)hesk::gdr::RecordJson(*record);
}

std::string MeterRecord() {
  ::GDRs batch;
  ::GDR& g = (*batch.mutable_gdrs())["smart-meter"];
  g.set_id("smart-meter");
  g.mutable_timestamp()->set_seconds(1);
  for (std::uint64_t k = 0; k < 59; ++k) (*g.mutable_values())[hesk::gdr::PackObis(1, 0, k, 4, 0)] = k;
  return hesk::gdr::Encode(batch);
}

void ReaderAgrees(std::string_view bytes) {
  static const std::string meter = MeterRecord();
  hesk::gdr::DataRecordsReader reader;
  if (!reader.Decode(meter)) __builtin_trap();
  auto message = hesk::gdr::Decode<::GDRs>(bytes);
  auto read = reader.Decode(bytes);
  if (message.has_value() != read.has_value()) __builtin_trap();
  if (!read) {
    if (!reader.Records().empty() || !reader.ConfigUuid().empty()) __builtin_trap();
    return;
  }
  if (hesk::gdr::Encode(*message) != message->SerializeAsString()) __builtin_trap();
  hesk::gdr::DiscardUnknownFields(*message);
  if (hesk::gdr::Encode(*message) != message->SerializeAsString()) __builtin_trap();
  ::GDRs copy;
  reader.CopyTo(copy);
  if (!Same(*message, copy)) __builtin_trap();
  // Written again from the reader's records (keys and values once each, in
  // the order they came): read back, the same content.
  hesk::gdr::DataRecordsWriter writer;
  const std::string written(writer.Encode(reader.Records(), reader.ConfigUuid()));
  auto again = hesk::gdr::Decode<::GDRs>(written);
  if (!again || !Same(*again, copy)) __builtin_trap();
  if (!reader.Decode(written)) __builtin_trap();
  ::GDRs reread;
  reader.CopyTo(reread);
  if (!Same(reread, copy)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  DecodeAndLog<GDRs>(bytes);
  DecodeAndLog<GCRs>(bytes);
  DecodeAndLog<GDR>(bytes);
  DecodeAndLog<GCR>(bytes);
  ReaderAgrees(bytes);
  return 0;
}
