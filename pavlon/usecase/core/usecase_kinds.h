// Kind markers: empty classes that tell which actor kind a use case serves.
// A use-case template inherits one non-publicly, or gets one through
// detail::tag_usecase.
#pragma once

namespace dorv::usecase {

namespace generic::server {
class GenericUsecase {};
}  // namespace generic::server

namespace generic {
class HybridUsecase : public server::GenericUsecase {};
}  // namespace generic

namespace generic::client {
class CemUsecase {};
}  // namespace generic::client

namespace emobility::client {
class EvseUsecase {};
class EvUsecase {};
}  // namespace emobility::client

namespace grid::client {
class GcpUsecase {};
class SubmeterUsecase {};
class DsoUsecase {};
}  // namespace grid::client

namespace inverter::client {
class InverterUsecase {};
class BatteryUsecase {};
class BatterySystemUsecase {};
class PvStringUsecase {};
class PvSystemUsecase {};
}  // namespace inverter::client

namespace hvac::client {
class HeatPumpUsecase {};
class CompressorUsecase {};
class ElectricalImmersionHeaterUsecase {};
class HvacRoomUsecase {};
class DhwCircuitUsecase {};
class OutdoorTemperatureSensorUsecase {};
}  // namespace hvac::client

namespace hvac::server {
class CompressorUsecase {};
}  // namespace hvac::server

namespace whitegoods::client {
class WasherUsecase {};
class DryerUsecase {};
class DishwasherUsecase {};
}  // namespace whitegoods::client

}  // namespace dorv::usecase
