#pragma once
// The configuration handler of the pairing manager: the device's preset,
// read once at start (never written), and the file of trusted devices, which
// is rewritten whole (atomically, SKIs in ascending order) whenever the
// trusted table changes.  The preset's values never change after start, so
// the handler needs no lock.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/error/error.h"
#include "lumora/msgtypes/msgtypes.h"

namespace hesk::lumora::configuration {

// Below the path root.
inline constexpr const char* kPresetFile = "/apps/installed/presets/apps/lumora/config.json";
// In the working directory.
inline constexpr const char* kTrustedDevicesFile = "trusted-devices.json";

struct ShipConfig {
  // The most remote devices trusted or connected at once when a new
  // pre-trust is asked for; 0: no limit.
  std::uint8_t max_nr_connections = 0;
  // 0: the program initialises the engine itself; else it waits for the
  // identity over D-Bus.
  std::uint8_t require_external_init = 0;
};
LUMORA_RECORD(ShipConfig, max_nr_connections, require_external_init)

// Reads a preset; missing keys count as 0, a value out of range fails.
Result<ShipConfig> ReadPreset(const std::filesystem::path& path);
// The frame's reading: logs "Reading config from preset file <path>", and on
// failure "Reading preset file <path> failed: <error>." at warning; then 0 and 0.
ShipConfig LoadPreset(const std::filesystem::path& path);

class Handler {
 public:
  virtual ~Handler() = default;
  virtual std::uint8_t GetMaxNumberConnections() const = 0;
  virtual std::uint8_t GetRequireExternalInit() const = 0;
  // The trusted devices of the file; any failure is logged ("Unable to read
  // trusted devicelist: ...") and gives an empty table.  A file that exists
  // but cannot be read is kept beside under another name, so that the next
  // write does not replace the devices it lists.
  virtual msgtypes::DeviceTable GetTrustedDevices() const = 0;
  // Rewrites the file; a failure is logged ("Unable to write trusted
  // devicelist: ...") and returned: the caller takes the table it wrote
  // only once it is stored.
  virtual Result<void> WriteTrustedDevices(const msgtypes::DeviceTable& devices) const = 0;
  virtual void Destructor() = 0;
};

std::unique_ptr<Handler> NewHandler(ShipConfig config,
                                    std::filesystem::path trustedDevicesFile = kTrustedDevicesFile);

}  // namespace hesk::lumora::configuration
