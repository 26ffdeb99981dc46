#pragma once
// Probing of a newly connected vehicle at a Modbus wallbox, which cannot tell
// which currents its vehicle accepts: rising step currents until the vehicle
// draws (minimum current and phases), then the most it may have, watching how
// far the vehicle follows (maximum current).  One object probes one wallbox
// for one attempt; the probing handler calls CalcProbingSetpoints once per
// control cycle.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/clock/clock.h"
#include "foundation/rest/rest.h"
#include "tavessa/config/configuration.h"
#include "tavessa/types/evse.h"
#include "tavessa/types/types.h"

namespace hesk::tavessa::probing {

using EVSEPtr = std::shared_ptr<types::EVSE>;
using EVSEMap = std::map<std::string, EVSEPtr>;
using EVSEList = std::vector<EVSEPtr>;

// Step currents (mA) and how long the vehicle is given to react to each.
inline constexpr std::array<std::uint64_t, 5> kProbingCurrentSteps{6000, 8000, 10000, 13000, 16000};
inline constexpr std::array<std::chrono::seconds, 5> kProbingStepDwell{
    std::chrono::seconds(60), std::chrono::seconds(30), std::chrono::seconds(30), std::chrono::seconds(30),
    std::chrono::seconds(30)};
inline constexpr std::chrono::seconds kSettlingDelay{5};
inline constexpr std::uint64_t kDrawThreshold = 1000;  // a phase draws above this
inline constexpr std::chrono::seconds kIMaxSampleInterval{10};
inline constexpr std::uint8_t kIMaxSamples = 4;
inline constexpr std::uint64_t kRiseThreshold = 250;
inline constexpr std::uint64_t kIMaxMargin = 2000;
inline constexpr std::uint64_t kFallbackIMaxLow = 17000;
inline constexpr std::uint64_t kFallbackIMaxHigh = 32000;

struct CalcResult {
  bool finished = false;
  types::Setpoints setpoints;
  types::ProbingState state = types::ProbingIdle;
  bool ok = false;  // apply the set-points this cycle
  // Not empty: the control itself left the vehicle less than the attempt
  // needs (why, for the log).  Such an attempt has no verdict; it is made
  // again.
  std::string held;
};

class ProbingInterface {
 public:
  virtual ~ProbingInterface() = default;
  // op null: no overload-protection currents (the attempt fails).
  virtual CalcResult CalcProbingSetpoints(const EVSEMap& evses, const config::Config& cfg, const EVSEList& active,
                                          const types::OverloadProtectionCurrents* op) = 0;
  virtual std::string GetProbedEV() const = 0;
  virtual bool IMinInsufficient() const = 0;
};

std::unique_ptr<ProbingInterface> NewProbing(std::shared_ptr<clock::Clock> clock, std::string id,
                                             std::uint64_t minStepIndex);

// GET /probing/currentsteps: the step currents as a JSON array.
rest::Response GetCurrentStepsHTTP(const rest::Request& request);

// Per phase, the minimum currents of the active vehicles on their used phases.
types::MeterReading ProbedMinCurrents(const EVSEList& active);

}  // namespace hesk::tavessa::probing
