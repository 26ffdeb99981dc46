/*
 * Ties four vehicle battery readings to the generic scenario bases. Each constructor only hands
 * over a name, a SPINE scope or characteristic type and a data id from evsoc_ids; the selector
 * work itself is inherited from MeasurementScopeScenario and CharacteristicScenario.
 */
#include "platform/dorv/framework/evsoc_scenarios.h"

#include "platform/dorv/spine/electricalconnection.h"
#include "platform/dorv/spine/measurement.h"

namespace dorv::usecase::emobility::client {

// The bool is the mandatory flag, true here and false for the two scopes below. The braces name
// only the measurements id, so other members of that aggregate keep their defaults.
EvStateOfChargeStateOfCharge::EvStateOfChargeStateOfCharge()
    : MeasurementScopeScenario("evsocStateOfCharge", true, dorv_datagram::ScopeType::stateOfCharge,
                               {.measurements = evsoc_ids::kStateOfCharge}) {}
EvStateOfChargeStateOfHealth::EvStateOfChargeStateOfHealth()
    : MeasurementScopeScenario("evsocStateOfHealth", false, dorv_datagram::ScopeType::stateOfHealth,
                               {.measurements = evsoc_ids::kStateOfHealth}) {}
EvStateOfChargeTravelRange::EvStateOfChargeTravelRange()
    : MeasurementScopeScenario("evsocTravelRange", false, dorv_datagram::ScopeType::travelRange,
                               {.measurements = evsoc_ids::kTravelRange}) {}

EvStateOfChargeNominalCapacity::EvStateOfChargeNominalCapacity()
    : CharacteristicScenario("evsocNominalCapacity", "evsocNominalCapacity",
                             dorv_datagram::ElectricalConnectionCharacteristicType::energyCapacityNominalMax,
                             evsoc_ids::kNominalCapacity) {}

}  // namespace dorv::usecase::emobility::client
