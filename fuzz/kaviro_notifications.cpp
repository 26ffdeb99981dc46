// The engine's notifications as kaviro reads them: an MQTT payload decoded
// into each of the payload records of its twelve subscriptions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kaviro/eebus/usecaseapi/usecaseapi.h"
#include "lumora/msghandler/msghandler.h"

namespace {

namespace api = hesk::kaviro::usecaseapi;

template <class Record>
void Decode(const std::string& payload) {
  Record r;
  (void)hesk::lumora::msghandler::UnmarshalEebusMsg(&payload, &r);
}

template <class... Records>
void DecodeAll(const std::string& payload) {
  (Decode<Records>(payload), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string payload(reinterpret_cast<const char*>(data), size);
  DecodeAll<api::ActorAddedData, api::ActorRemovedData, api::EvseManufacturerInformationData, api::EvseErrorStateData,
            api::EvCommunicationStandardData, api::EvAsymmetricChargingSupportedData, api::EvIdentificationData,
            api::EvManufacturerInformationData, api::EvChargingPowerLimitsData, api::EvSleepModeData,
            api::EvCemChargingMeasurementsData, api::ChargingCurrentConstraintsData>(payload);
  return 0;
}
