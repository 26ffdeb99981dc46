/*
 * Sets up the scenarios for limiting power consumption. Only the limit scenario computes something
 * here: it searches the entity's cached limit descriptions for active-power consumption limits and
 * makes selectors for their values. The others hand a key or characteristic number and their data
 * ids to a base class.
 */
#include "platform/dorv/framework/lpc_scenarios.h"

#include <memory>
#include <vector>

#include "platform/dorv/spine/deviceconfiguration.h"
#include "platform/dorv/spine/electricalconnection.h"
#include "platform/dorv/spine/loadcontrol.h"

namespace dorv::usecase::generic::client {
namespace {

using core::client::scenarioProperty;
using core::client::SpineDataGetter;
using dorv_datagram::FeatureType;
using dorv_datagram::Function;

constexpr std::uint32_t kActivePowerLimitScope = 73;
constexpr std::uint32_t kFailsafeLimitKey = 14;
constexpr std::uint32_t kFailsafeDurationKey = 31;
constexpr std::uint32_t kNominalMaxType = 3;
constexpr std::uint32_t kContractualMaxType = 9;

// The failsafe key functions, optional, the values written.
constexpr core::client::KeyScenario::Access kFailsafeAccess{false, true};

}  // namespace

// Both functions are mandatory because they work as a pair: the descriptions tell which limit ids
// matter, the limit list holds the values for them.
LimitationOfPowerConsumptionConsumptionPowerLimit::LimitationOfPowerConsumptionConsumptionPowerLimit()
    : ScenarioBase("lpcConsumptionPowerLimit", "Consumption power limit", true,
                   {scenarioProperty(FeatureType::LoadControl, Function::loadControlLimitDescriptionListData, true,
                                     false),
                    scenarioProperty(FeatureType::LoadControl, Function::loadControlLimitListData, true, true)}) {}

// Every matching limit is kept, in list order, with no choice of a single one. Example: limits 1
// and 5 with scope 73 and direction consume, limit 2 with scope 73 but no direction; the selectors
// name 1 and 5.
void LimitationOfPowerConsumptionConsumptionPowerLimit::makeSelectors(SpineDataGetter& getter) const {
  std::vector<std::uint32_t> limits;
  if (auto list = core::client::cachedList<dorv_datagram::LoadControlLimitDescriptionListData>(getter)) {
    for (const auto& d : list->getList()) {
      // Presence is tested before the value is read, so an incomplete description is passed over.
      if (!d.getLimitIdIsSet() || !d.getScopeTypeIsSet() || d.getScopeType().getValue() != kActivePowerLimitScope)
        continue;
      if (!d.getLimitDirectionIsSet() || !(d.getLimitDirection() == dorv_datagram::EnergyDirection::consume)) continue;
      limits.push_back(d.getLimitId());
    }
  }
  // Stands outside the cache check on purpose of the empty case: without cached descriptions, or
  // without a match, an empty list replaces the earlier selectors.
  getter.replaceSelectors(
      lpc_ids::kLimit, Function::loadControlLimitListData,
      core::client::selectorsOf(limits, &dorv_datagram::LoadControlLimitListDataSelectors::setLimitId));
}

LimitationOfPowerConsumptionPowerConsumptionNominalMax::LimitationOfPowerConsumptionPowerConsumptionNominalMax()
    : CharacteristicScenario("lpcPowerConsumptionNominalMax", "Power consumption nominal maximum", kNominalMaxType,
                             lpc_ids::kNominalMax) {}

// Shares its access setting with the failsafe limit scenario, so changing that constant affects
// both.
LimitationOfPowerConsumptionFailsafeDurationMinimum::LimitationOfPowerConsumptionFailsafeDurationMinimum()
    : KeyScenario("lpcFailsafeDurationMinimum", "Failsafe duration minimum", kFailsafeDurationKey,
                  lpc_ids::kFailsafeDurationDescription, lpc_ids::kFailsafeDuration, kFailsafeAccess) {}

LimitationOfPowerConsumptionFailsafeConsumptionPowerLimit::LimitationOfPowerConsumptionFailsafeConsumptionPowerLimit()
    : KeyScenario("lpcFailsafeConsumptionPowerLimit", "Failsafe consumption power limit", kFailsafeLimitKey,
                  lpc_ids::kFailsafeLimitDescription, lpc_ids::kFailsafeLimit, kFailsafeAccess) {}

LimitationOfPowerConsumptionContractualConsumptionNominalMax::
    LimitationOfPowerConsumptionContractualConsumptionNominalMax()
    : CharacteristicScenario("lpcContractualConsumptionNominalMax", "Contractual consumption nominal maximum",
                             kContractualMaxType, lpc_ids::kContractualNominalMax) {}

}  // namespace dorv::usecase::generic::client
