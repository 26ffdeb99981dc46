#pragma once
// The probing handler: probes the vehicles that the supervisor queued as new,
// one at a time in queue order, retries failed attempts at growing intervals,
// gives the probed wallbox its set-points and takes what probing uses off the
// currents left for the other wallboxes.  At shutdown it remembers a wallbox
// whose probing was interrupted, so that probing resumes with it after a
// restart of the program.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock/clock.h"
#include "foundation/error/error.h"
#include "tavessa/config/configuration.h"
#include "tavessa/probing/probinginterface/probing.h"
#include "tavessa/types/types.h"

namespace hesk::tavessa::evse {
class Handler;
}

namespace hesk::tavessa::probing {

inline constexpr const char* kContinueProbingFile = "/run/hesk/apps/tavessa/continueProbing";

// Delays before a failed vehicle is tried again; the index into them is one
// for all vehicles.
inline constexpr std::array<std::chrono::minutes, 6> kProbingRetryDelays{
    std::chrono::minutes(4),  std::chrono::minutes(5),  std::chrono::minutes(10),
    std::chrono::minutes(30), std::chrono::minutes(60), std::chrono::minutes(120)};
inline constexpr std::chrono::seconds kInsufficientRetryDelay{30};

// One queued vehicle; no next try means at once.
struct NewEV {
  std::string ID;
  std::optional<clock::TimePoint> NextProbingTry;
  bool operator==(const NewEV&) const = default;
};

// What probing needs of the wallbox registry.
class Registry {
 public:
  virtual ~Registry() = default;
  virtual EVSEMap GetEVSEList() = 0;
  virtual bool GetEvPausedState(const std::string& id) = 0;
  virtual void RemoveEVSEFromPrioList(const std::string& id) = 0;
  virtual void AddEVSEToPrioList(const EVSEPtr& evse) = 0;
};
// The registry face of the wallbox handler (which must outlive it).
std::shared_ptr<Registry> RegistryOf(evse::Handler& handler);

struct ProbingResult {
  std::string id;  // empty: nobody probed this cycle
  types::Setpoints setpoints;
  types::ProbingState state = types::ProbingIdle;
};

class Handler {
 public:
  virtual ~Handler() = default;
  // Once per control cycle.  active: listed wallboxes in ProbingDone and
  // without protective timeout; prioList: the whole priority list.  op is
  // lowered by what probing takes; newEVs is the supervisor's queue.
  virtual ProbingResult PerformProbing(const EVSEList& active, const EVSEList& prioList,
                                       types::OverloadProtectionCurrents& op, std::vector<NewEV>& newEVs,
                                       const types::ProbingParameters& parameters) = 0;
  // The control holds back the vehicle of wallbox `id` (empty: every
  // vehicle) for a cause of its own (`reason`, for the log): no valid grid
  // reading, a driver that did not take its set-point.  A running attempt on
  // it ends without a verdict, and none starts on it until ReleaseProbing;
  // then it is made again from its first step, with no retry delay counted.
  virtual void HoldProbing(const std::string& id, const std::string& reason) = 0;
  virtual void ReleaseProbing(const std::string& id) = 0;
  // Writes the continue-probing file when an attempt runs (or was held).
  virtual void Destructor() = 0;
  virtual std::uint64_t ProbingFailedIndex() const = 0;
};

struct Options {
  std::shared_ptr<clock::Clock> clock;  // system clock when null
  std::string continueProbingFile;      // kContinueProbingFile below the path root when empty
};

std::unique_ptr<Handler> NewHandler(std::shared_ptr<config::ConfigurationSource> config,
                                    std::shared_ptr<Registry> registry, std::uint64_t probingFailedIndex = 0,
                                    Options options = {});

// The id of the wallbox whose probing was interrupted, and an error that did
// not keep it from being read.  A missing file is no error.
struct ContinueProbing {
  std::string id;
  std::optional<Error> error;
};
ContinueProbing ReadContinueProbingFile(const std::string& path);
// Replaces the file by one holding the id (mode 0444); an empty id removes it.
Result<void> WriteContinueProbingFile(const std::string& path, const std::string& id);

// Per value the available current less the probing current (0 when it is not
// below), per flag the available or the probing flag.
types::Setpoints SubtractProbingCurrent(const types::Setpoints& available, const types::Setpoints& probing);

}  // namespace hesk::tavessa::probing
