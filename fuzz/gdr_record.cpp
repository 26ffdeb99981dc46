// gdr records as they arrive over MQTT: every record type decoded from the
// same bytes, and a decoded record written as JSON for the logs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/gdr/gdr.h"
#include "foundation/gdr/gdr.pb.h"

namespace {

template <class M>
void DecodeAndLog(std::string_view bytes) {
  auto record = hesk::gdr::Decode<M>(bytes);
  if (record) (void)hesk::gdr::RecordJson(*record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  DecodeAndLog<GDRs>(bytes);
  DecodeAndLog<GCRs>(bytes);
  DecodeAndLog<GDR>(bytes);
  DecodeAndLog<GCR>(bytes);
  return 0;
}
