#pragma once
// The seam between the EVSE driver library and a wallbox driver: the
// library's handler keeps one EVSE object per configured wallbox and calls
// only these operations.  Read cycles, set-points, state overrides and the
// read-only operations may run in parallel; Connect, Close, Update and
// Destructor run while nothing else of the handler runs.  A driver guards its
// own state against the parallel calls.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "evse/evseinterface/evseconfig.h"
#include "evse/evseinterface/serialline.h"
#include "evse/evseinterface/types.h"
#include "foundation/error/error.h"

namespace hesk::evse::evseinterface {

// The exact error text of Connect with which a driver refuses a wallbox for good.
inline constexpr const char* kVendorNotAllowed = "vendor not allowed";

// Result of one measurement cycle.
struct Reading {
  Values values;
  State state = StateUnknown;
};

class EVSE {
 public:
  virtual ~EVSE() = default;

  // Releases the connection; the object stays usable for Connect.
  virtual Result<void> Close() = 0;
  // Opens the connection and prepares the wallbox; the state follows the outcome.
  virtual Result<void> Connect() = 0;
  // Ends the object and releases everything it holds.
  virtual Result<void> Destructor() = 0;
  virtual EVSEConfig GetConfig() = 0;
  virtual Result<Details> GetDetails() = 0;
  // The driver's own object; never null for a live wallbox.
  virtual void* GetEvse() = 0;
  virtual Result<std::uint8_t> GetNumberOfOutlets() = 0;
  virtual PhaseUsageResult GetPhaseUsageResult() = 0;
  virtual PhaseUsageState GetPhaseUsageState() = 0;
  // The state, override included.
  virtual State GetState() = 0;
  // One measurement cycle, called once a second.
  virtual Reading ReadDataAndStatus() = 0;
  // Currents in mA and their use flags; the error text goes to the D-Bus caller.
  virtual Result<void> SetCurrentSetpoint(std::uint64_t currentL1, std::uint64_t currentL2,
                                          std::uint64_t currentL3, bool useL1, bool useL2,
                                          bool useL3) = 0;
  virtual Result<void> SetPhaseUsage(PhaseUsage usage) = 0;
  virtual void SetStateOverride(bool override, State state) = 0;
  // On error the wallbox keeps its previous connection settings.
  virtual Result<void> Update(const EVSEConfig& config) = 0;
  virtual Result<void> UpdatePhaseRotation() = 0;
};

// Builds wallboxes reached over the network (entries whose "ip" is set).
class FactoryEVSE {
 public:
  virtual ~FactoryEVSE() = default;
  virtual std::unique_ptr<EVSE> NewEVSE(const EVSEConfig& config, const std::string& manufacturer) = 0;
};

// Builds a wallbox on a serial line.  Every wallbox of the process gets the
// same line lock.
using SerialConstructor = std::function<std::unique_ptr<EVSE>(
    const EVSEConfig& config, std::shared_ptr<LineLock> lineLock, const std::string& manufacturer)>;

}  // namespace hesk::evse::evseinterface
