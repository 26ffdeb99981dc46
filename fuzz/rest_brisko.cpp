// Request bodies of brisko's wallbox routes (POST/PUT .../evse): a wallbox's
// settings decoded from JSON text, and written back as brisko stores them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "evse/evseinterface/evseconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto config = hesk::evse::evseinterface::ParseEVSEConfig(std::string_view(reinterpret_cast<const char*>(data), size));
  if (config) (void)hesk::evse::evseinterface::EncodeEVSEConfig(*config);
  return 0;
}
