#pragma once
// The driver's list of wallboxes: loaded from the configuration file at
// start, written back whole on every change, and published as one retained
// configuration record (GCR) per wallbox on "gdr/local/config/<maker>/evse".
// A SHA-256 checksum over the list's JSON form tells whether anything changed
// and versions the published set.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "evse/evseinterface/evseconfig.h"
#include "foundation/error/error.h"
#include "foundation/gdr/gdr.h"
#include "foundation/json/nlohmann.h"

namespace hesk::mqtt {
class Client;
}
namespace hesk::notification {
class Client;
}

namespace hesk::evse::configuration {

using evseinterface::EVSEConfig;

// Content of the configuration file: {"evse": [...] or null, "checksum": "<Base64>"}.
struct Config {
  // No list at all (JSON null) is told apart from an empty one.
  std::optional<std::vector<EVSEConfig>> EVSE;
  // 64 lower-case hex characters of the list's SHA-256 digest.
  std::string Checksum;
  bool operator==(const Config&) const = default;

  std::string GenerateSha256() const;
};

// The SHA-256 digest of the bytes as 64 lower-case hex characters (the
// checksums and ids of every driver's wallbox records).
std::string HexSha256(const std::string& bytes);

// SHA-256 over the compact JSON form of the list (null when there is none),
// keys in declared order, as 64 lower-case hex characters.
std::string GenerateSha256(const std::optional<std::vector<EVSEConfig>>& list);
// The same for one entry with "uuid", "parent_uuid" and "last_change"
// cleared: it changes exactly when one of the other fields changes.
std::string EntryHash(const EVSEConfig& entry);

// The file's JSON form and its decoding (the stored checksum is decoded but
// never trusted).
nlohmann::ordered_json ConfigToJson(const Config& cfg);
Result<Config> DecodeConfig(const nlohmann::ordered_json& j);

// D-Bus service word of a driver, formed from its manufacturer word:
// "waltherwerke" -> "brisko1", "eebus" -> "kaviro1".
std::string ServiceWord(const std::string& manufacturer);
// "gdr/local/config/<maker>/evse" and "gdr/local/values/<maker>/evse".
std::string ConfigTopic(const std::string& manufacturer);
std::string ValuesTopic(const std::string& manufacturer);

// The five OBIS keys of a wallbox's values, in record order.
extern const gdr::ObisKey kObisActivePower;    // 1-0:1.4.0*255, mW
extern const gdr::ObisKey kObisSessionEnergy;  // 1-0:1.8.0*255, mWh
extern const gdr::ObisKey kObisCurrentL1;      // 1-0:31.4.0*255, mA
extern const gdr::ObisKey kObisCurrentL2;      // 1-0:51.4.0*255, mA
extern const gdr::ObisKey kObisCurrentL3;      // 1-0:71.4.0*255, mA

// The configuration record of one wallbox and the whole batch.
GCR BuildGCR(const EVSEConfig& entry, const std::string& manufacturer);
GCRs BuildGCRs(const Config& cfg, const std::string& manufacturer);

// The program name whose notification key is raised on a failed write.
inline constexpr const char* kWriteFailedKey = "brisko.notification.writeconfigfailed";

class Handler {
 public:
  virtual ~Handler() = default;
  virtual Result<void> Destructor() = 0;
  // A copy of the current list and checksum.
  virtual Config GetConfig() = 0;
  // Replaces the list when its checksum differs from the stored one: writes
  // the file, then takes the list and republishes the records.  A failed
  // write is logged, notified and returned, and leaves list, file and
  // records as they were.  An empty list is stored as no list.  The checksum
  // argument is not used.
  virtual Result<void> SetConfig(const std::vector<EVSEConfig>& list, const std::string& checksum) = 0;
};

// Removes the temporary files that a write of the file cut off by a crash
// left beside it, loads the file (a missing one gives the empty
// configuration; an unreadable one is logged, kept beside under another name
// and gives it too) and publishes the records.  Never fails.
// The clients are not owned; the notification client may be null.
std::unique_ptr<Handler> NewHandler(const std::string& filePath, notification::Client* notifications,
                                    mqtt::Client* mqtt, const std::string& manufacturer);

}  // namespace hesk::evse::configuration
