// Request bodies of tavessa's REST routes, decoded as its handlers decode
// them (the whole body as JSON into a record that starts from its defaults),
// a refusal answered with the decoder's text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "evse/configuration/types/chargingconfig.h"
#include "foundation/json/json.h"
#include "foundation/json/nlohmann.h"
#include "foundation/rest/rest.h"
#include "tavessa/types/json.h"
#include "tavessa/types/pauserequest.h"
#include "tavessa/types/types.h"

namespace {

template <class T>
void Decode(const std::string& body) {
  T record{};
  try {
    hesk::jsonreader::Parse(body).get_to(record);
  } catch (const std::exception& e) {
    (void)hesk::rest::NewJSONResponseWithStatus(400, e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  Decode<hesk::evse::configuration::types::ChargeMode>(body);
  Decode<hesk::evse::configuration::types::OverloadProtection>(body);
  Decode<hesk::tavessa::types::ProbingParameters>(body);
  Decode<hesk::tavessa::types::PauseRequest>(body);
  return 0;
}
