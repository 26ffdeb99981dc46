#pragma once
// Registry of the device's serial interfaces: which application owns which
// interface, with the configuration the owner stored when binding it, and
// the operational state that owners report, shown on the sensor LED pair.
// Served on D-Bus as "SerialControl" of norvane1 and listed over REST.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/error/error.h"
#include "foundation/json/nlohmann.h"
#include "norvane/led/led.h"

namespace hesk::dbus {
class Service;
}
namespace hesk::rest {
struct Request;
struct Response;
}

namespace hesk::norvane::serial {

// Bind state of an interface as seen by the asking application.
enum BindState : uint8_t { kUnbound = 0, kBound = 1, kUnavailable = 2 };
// Operational state an owner reports; 0 to 5 are meaningful.
using OperState = uint8_t;
constexpr OperState kMaxOperState = 5;

struct InterfaceConfig {
  std::string app;     // owning application
  std::string config;  // the owner's configuration text, byte for byte
  bool operator==(const InterfaceConfig&) const = default;
};
// Interface name to its binding, or nullopt when unbound.
using ConfigMap = std::map<std::string, std::optional<InterfaceConfig>>;

class ConfigHandler {
 public:
  virtual ~ConfigHandler() = default;
  virtual std::map<std::string, uint8_t> ListInterfaces(const std::string& app) = 0;
  virtual Result<std::string> GetInterface(const std::string& app, const std::string& name) = 0;
  virtual Result<void> BindInterface(const std::string& app, const std::string& name,
                                     const std::string& config, bool rebind) = 0;
  virtual Result<void> UnbindInterface(const std::string& app, const std::string& name) = 0;
  virtual Result<void> Reset(const std::string& app, const std::string& name) = 0;
  virtual Result<void> SetOperState(const std::string& app, const std::string& name,
                                    OperState state) = 0;
  // The REST listing: [{"name": ..., "app": ... or null}, ...].
  virtual nlohmann::json GetConfigurationHTTP() = 0;
};

inline constexpr const char* kPresetsFile = "/apps/installed/presets/apps/norvane/serial_config.json";

// Builds the registry: discovers the interfaces, reconciles the registry file
// (path as given) with the presets (under the path root) and writes it back
// when anything changed.  Exports nothing.
Result<std::unique_ptr<ConfigHandler>> MakeConfigHandler(const std::string& filePath,
                                                         std::shared_ptr<led::Handler> sensorLed);

// MakeConfigHandler, then registers "SerialControl" with the D-Bus service
// (published when the service serves).
Result<std::shared_ptr<ConfigHandler>> NewConfigHandler(dbus::Service& service,
                                                        const std::string& filePath,
                                                        std::shared_ptr<led::Handler> sensorLed);

// The REST handler of GET "/serial-interfaces": 200 with the listing.
std::function<std::optional<rest::Response>(const rest::Request&)> ListingHandler(
    std::shared_ptr<ConfigHandler> registry);

// --- parts of the registry, open for tests ----------------------------------

// Interface names of the "/dev/ttyAPP*" nodes (under the path root), sorted:
// node ttyAPP1 is "APP1".
std::vector<std::string> DiscoverInterfaces();

// Reads a registry file (version 1, or version 0 which is migrated).
struct ReadResult {
  ConfigMap interfaces;
  bool migrated = false;
  // Why a file that is there could be read in neither version.
  std::optional<Error> unreadable;
};
ReadResult ReadConfig(const std::string& path);
ConfigMap ReadV0Config(const std::string& path);

// Moves "APP4"/"APP0" bindings to "APP1"/"APP2" on boards that renamed the
// nodes; true when it did.
bool FixupInterfaceList(const std::vector<std::string>& discovered, ConfigMap& stored);

// Writes the registry file: {"version":1,"interfaces":{...}}.
Result<void> WriteConfig(const std::string& path, const ConfigMap& interfaces);

// The sensor-pair calls that show the highest operational state.
Result<void> ShowOperState(led::Handler& led, OperState highest);

// JSON forms of the enumerations.
Result<std::string> BindStateName(uint8_t state);
Result<BindState> ParseBindState(const std::string& name);
Result<std::string> ParityName(uint8_t parity);
Result<uint8_t> ParseParity(const std::string& name);

}  // namespace hesk::norvane::serial
