#pragma once
// Value types of a heat pump's incentive tables and power plans, each built
// from one SPINE record:
//   IncentiveTable              from an incentive table: its tariff and its
//                               slots (IncentiveSlot), each slot its time
//                               interval and tiers;
//   IncentiveTableDescription   from an incentive-table description: its
//                               tariff description and its tiers (Tier),
//                               each a tier description with the
//                               descriptions of its boundaries and
//                               incentives;
//   IncentiveTableConstraints   from incentive-table constraints: the
//                               largest numbers of slots, tiers per slot and
//                               incentives per tier (0 where not given);
//   PowerPlan                   from a time series: its slots
//                               (PowerPlanSlot).
// Tables and descriptions convert back to their records.  A record that
// cannot be used raises std::invalid_argument with the reason: a table slot
// without time interval or a tier without tier id, a description tier
// without tier id, constraints without tariff constraints, a power-plan slot
// without slot id.
#include <cstdint>
#include <vector>

#include "platform/dorv/spine/incentivetable.h"
#include "platform/dorv/spine/timeseries.h"

namespace dorv::usecase::hvac {

class IncentiveSlot {
 public:
  explicit IncentiveSlot(const dorv_datagram::IncentiveTableIncentiveSlot& slot);
  const dorv_datagram::IncentiveTableIncentiveSlot& getSpine() const { return slot_; }
  bool operator==(const IncentiveSlot&) const = default;

 private:
  dorv_datagram::IncentiveTableIncentiveSlot slot_;
};

class IncentiveTable {
 public:
  IncentiveTable() = default;
  explicit IncentiveTable(const dorv_datagram::IncentiveTable& table);
  const dorv_datagram::TariffData& getTariff() const { return tariff_; }
  const std::vector<IncentiveSlot>& getSlots() const { return slots_; }
  dorv_datagram::IncentiveTable toSpine() const;
  bool operator==(const IncentiveTable&) const = default;

 private:
  dorv_datagram::TariffData tariff_;
  bool tariffSet_ = false;
  std::vector<IncentiveSlot> slots_;
};

class IncentiveTableDescription {
 public:
  class Tier {
   public:
    explicit Tier(const dorv_datagram::IncentiveTableDescriptionTier& tier);
    const dorv_datagram::IncentiveTableDescriptionTier& getSpine() const { return tier_; }
    bool operator==(const Tier&) const = default;

   private:
    dorv_datagram::IncentiveTableDescriptionTier tier_;
  };

  IncentiveTableDescription() = default;
  explicit IncentiveTableDescription(const dorv_datagram::IncentiveTableDescription& description);
  const dorv_datagram::TariffDescriptionData& getTariffDescription() const { return tariffDescription_; }
  const std::vector<Tier>& getTiers() const { return tiers_; }
  dorv_datagram::IncentiveTableDescription toSpine() const;
  bool operator==(const IncentiveTableDescription&) const = default;

 private:
  dorv_datagram::TariffDescriptionData tariffDescription_;
  bool tariffDescriptionSet_ = false;
  std::vector<Tier> tiers_;
};

class IncentiveTableConstraints {
 public:
  explicit IncentiveTableConstraints(const dorv_datagram::IncentiveTableConstraints& constraints);
  std::uint32_t getMaxSlots() const { return maxSlots_; }
  std::uint32_t getMaxTiersPerSlot() const { return maxTiersPerSlot_; }
  std::uint32_t getMaxIncentivesPerTier() const { return maxIncentivesPerTier_; }

 private:
  std::uint32_t maxSlots_ = 0;
  std::uint32_t maxTiersPerSlot_ = 0;
  std::uint32_t maxIncentivesPerTier_ = 0;
};

class PowerPlanSlot {
 public:
  explicit PowerPlanSlot(const dorv_datagram::TimeSeriesSlotData& slot);
  const dorv_datagram::TimeSeriesSlotData& getSpine() const { return slot_; }

 private:
  dorv_datagram::TimeSeriesSlotData slot_;
};

class PowerPlan {
 public:
  explicit PowerPlan(const dorv_datagram::TimeSeriesData& series);
  const std::vector<PowerPlanSlot>& getSlots() const { return slots_; }
  // The time series the plan came from (its id and period with the slots).
  const dorv_datagram::TimeSeriesData& getSpine() const { return series_; }

 private:
  dorv_datagram::TimeSeriesData series_;
  std::vector<PowerPlanSlot> slots_;
};

}  // namespace dorv::usecase::hvac
