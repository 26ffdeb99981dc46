/*
 * Wraps SPINE incentive and time-series records in value types that check required fields on
 * construction. Each container builds its elements through their checking constructors, so one bad
 * element makes the whole construction throw. Elements keep their full source record, which is
 * what toSpine puts back.
 */
#include "platform/dorv/framework/incentive_tables.h"

#include <stdexcept>
#include <string>

namespace dorv::usecase::hvac {

// A slot with no tiers passes, since only tiers that are present are checked. The tier record and
// the id inside it are separate optional fields, so both are tested.
IncentiveSlot::IncentiveSlot(const dorv_datagram::IncentiveTableIncentiveSlot& slot) : slot_(slot) {
  if (!slot.getTimeIntervalIsSet()) throw std::invalid_argument("incentive slot without time interval");
  for (const auto& tier : slot.getTier())
    if (!tier.getTierIsSet() || !tier.getTier().getTierIdIsSet())
      throw std::invalid_argument("incentive slot tier without tier id");
}

// tariffSet_ remembers whether the tariff was present, so that toSpine can leave an absent one out
// instead of writing a default one.
IncentiveTable::IncentiveTable(const dorv_datagram::IncentiveTable& table)
    : tariff_(table.getTariff()), tariffSet_(table.getTariffIsSet()) {
  for (const auto& slot : table.getIncentiveSlot()) slots_.emplace_back(slot);
}

dorv_datagram::IncentiveTable IncentiveTable::toSpine() const {
  dorv_datagram::IncentiveTable table;
  if (tariffSet_) table.setTariff(tariff_);
  for (const auto& slot : slots_) table.addIncentiveSlot(slot.getSpine());
  return table;
}

IncentiveTableDescription::Tier::Tier(const dorv_datagram::IncentiveTableDescriptionTier& tier) : tier_(tier) {
  if (!tier.getTierDescriptionIsSet() || !tier.getTierDescription().getTierIdIsSet())
    throw std::invalid_argument("tier description without tier id");
}

// Presence of the tariff description is kept apart from its value, as for the tariff of
// IncentiveTable.
IncentiveTableDescription::IncentiveTableDescription(const dorv_datagram::IncentiveTableDescription& description)
    : tariffDescription_(description.getTariffDescription()),
      tariffDescriptionSet_(description.getTariffDescriptionIsSet()) {
  for (const auto& tier : description.getTier()) tiers_.emplace_back(tier);
}

dorv_datagram::IncentiveTableDescription IncentiveTableDescription::toSpine() const {
  dorv_datagram::IncentiveTableDescription description;
  if (tariffDescriptionSet_) description.setTariffDescription(tariffDescription_);
  for (const auto& tier : tiers_) description.addTier(tier.getSpine());
  return description;
}

// A missing limit becomes 0 and can't be told from a given 0. Tariff constraints with only 3 tiers
// and no slot constraints yield 3 tiers, 0 incentives and 0 slots.
IncentiveTableConstraints::IncentiveTableConstraints(const dorv_datagram::IncentiveTableConstraints& constraints) {
  if (!constraints.getTariffConstraintsIsSet()) throw std::invalid_argument("constraints without tariff constraints");
  const auto& tariff = constraints.getTariffConstraints();
  maxTiersPerSlot_ = tariff.getMaxTiersPerTariffIsSet() ? tariff.getMaxTiersPerTariff() : 0;
  maxIncentivesPerTier_ = tariff.getMaxIncentivesPerTierIsSet() ? tariff.getMaxIncentivesPerTier() : 0;
  const auto& slots = constraints.getIncentiveSlotConstraints();
  // Slot constraints are optional as a whole, so their presence is tested before the count inside
  // them.
  maxSlots_ = constraints.getIncentiveSlotConstraintsIsSet() && slots.getSlotCountMaxIsSet() ? slots.getSlotCountMax() : 0;
}

PowerPlanSlot::PowerPlanSlot(const dorv_datagram::TimeSeriesSlotData& slot) : slot_(slot) {
  if (!slot.getTimeSeriesSlotIdIsSet()) throw std::invalid_argument("power plan slot without slot id");
}

// The slots are held twice, in the kept series and as checked wrappers, in the same order.
PowerPlan::PowerPlan(const dorv_datagram::TimeSeriesData& series) : series_(series) {
  for (const auto& slot : series.getTimeSeriesSlot()) slots_.emplace_back(slot);
}

}  // namespace dorv::usecase::hvac
