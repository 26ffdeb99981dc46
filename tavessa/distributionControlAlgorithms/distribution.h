#pragma once
// Distribution of the available current among the wallboxes of the priority
// list: the fair-energy algorithm (equal shares per phase and of the charge
// mode's total, dropping vehicles from the end of the list while a share is
// too small) and the minimum-current distribution used while probing.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tavessa/config/configuration.h"
#include "tavessa/types/evse.h"
#include "tavessa/types/types.h"

namespace hesk::tavessa::distributionControlAlgorithms {

using EVSEList = std::vector<std::shared_ptr<types::EVSE>>;
// Set-points by wallbox id; the Total current of every entry is 0.
using SetpointMap = std::map<std::string, types::Setpoints>;
// Number of distributed vehicles on L1, L2 and L3.
using PhaseCounters = std::array<std::uint64_t, 3>;

inline constexpr std::uint64_t kMinThreshold = 6000;  // mA

class Handler {
 public:
  virtual ~Handler() = default;
  // available: current per phase; totals: what the charge mode allows;
  // evses: the wallboxes in priority order; minCurrents: give every listed
  // wallbox its vehicle's minimum current instead.
  virtual SetpointMap CalculateEVSetpoints(const types::MeterReading& available, const types::ChargeModeCurrents& totals,
                                           const EVSEList& evses, bool minCurrents) = 0;
  virtual void Destructor() = 0;
};

// The configuration is kept for the algorithms' sake but not consulted.
std::unique_ptr<Handler> NewHandler(std::shared_ptr<config::ConfigurationSource> config);

// One wallbox as the distribution sees it, read once at the start of a call.
struct Entry {
  std::string ID;
  types::EvParameters Ev;
};

// Fair-energy steps, exposed for tests.
using Shares = std::array<std::uint64_t, 3>;
void GenerateCurrentPerPhase(const types::MeterReading& available, const types::ChargeModeCurrents& totals,
                             Shares& q, const PhaseCounters& n);
std::vector<Entry> ControlCurrentPerPhase(const types::MeterReading& available, const types::ChargeModeCurrents& totals,
                                          Shares& q, PhaseCounters& n, const std::vector<Entry>& w);

}  // namespace hesk::tavessa::distributionControlAlgorithms
