/*
 * Keeps a driver's wallbox list in step in three places: in memory, in its file and as retained
 * MQTT records. At construction the handler loads the file, computes the checksum afresh and
 * publishes. After that SetConfig hashes the new list, stops if the hash is the current one, and
 * otherwise writes, swaps and publishes in that order under one mutex. The free functions supply
 * the JSON form, the hashes, the topics and the records, and the wallbox handler builds on the
 * same keys and names.
 */
#include "evse/configuration/wallboxes/wallboxes.h"

#include <nettle/sha2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "foundation/config/config.h"
#include "foundation/dbus/dbus.h"
#include "foundation/log/log.h"
#include "foundation/mqtt/mqtt.h"
#include "foundation/notification/notification.h"

namespace hesk::evse::configuration {

const gdr::ObisKey kObisActivePower = gdr::PackObis(1, 0, 1, 4, 0);
const gdr::ObisKey kObisSessionEnergy = gdr::PackObis(1, 0, 1, 8, 0);
const gdr::ObisKey kObisCurrentL1 = gdr::PackObis(1, 0, 31, 4, 0);
const gdr::ObisKey kObisCurrentL2 = gdr::PackObis(1, 0, 51, 4, 0);
const gdr::ObisKey kObisCurrentL3 = gdr::PackObis(1, 0, 71, 4, 0);

namespace {

// The checksum over a JSON value encoded exactly as the file writer does.
std::string Sha256Of(const nlohmann::ordered_json& j) {
  std::string text;
  try {
    text = config::Marshal(j);
  } catch (const std::exception& e) {
    // A failed encoding is hashed as an empty text, so callers still get 64 hex characters instead
    // of the exception.
    log::Error(std::string("Error while marshalling configuration! ") + e.what());
    text.clear();
  }
  return HexSha256(text);
}

nlohmann::ordered_json ListToJson(const std::optional<std::vector<EVSEConfig>>& list) {
  // No list encodes as null and an empty one as [], and the two texts hash differently, so the
  // checksum keeps the states apart.
  if (!list) return nullptr;
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& e : *list) a.push_back(nlohmann::ordered_json(e));
  return a;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Works in groups of three bytes, filling a short last group with zero bits. "Ma" (0x4D 0x61)
// makes the group 0x4D6100, whose six-bit parts 19, 22 and 4 give T, W and E; the fourth place has
// no byte behind it, so the result is "TWE=".
std::string Base64Encode(const std::string& in) {
  std::string out;
  out.reserve(4 * ((in.size() + 2) / 3));
  for (size_t i = 0; i < in.size(); i += 3) {
    const size_t n = std::min<size_t>(3, in.size() - i);
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16;
    if (n > 1) group |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
    if (n > 2) group |= static_cast<unsigned char>(in[i + 2]);
    for (size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kBase64[(group >> (18 - 6 * k)) & 0x3f] : '=');
  }
  return out;
}

// Standard alphabet, padded to whole groups of four; nothing else is taken.
Result<std::string> Base64Decode(const std::string& in) {
  if (in.empty()) return std::string();
  if (in.size() % 4 != 0) return Fail("illegal base64 data in \"checksum\"");
  // Padding is counted at the end of the text only. A 64-character checksum is 88 characters
  // encoded and ends in "==", so its last group gives one byte: 21 * 3 + 1 = 64.
  const size_t pad = in.ends_with("==") ? 2 : in.ends_with('=') ? 1 : 0;
  std::string out;
  out.reserve(3 * in.size() / 4);
  for (size_t i = 0; i < in.size(); i += 4) {
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = in[i + k];
      const bool padding = i + 4 == in.size() && k >= 4 - pad;
      const char* at = padding ? nullptr : std::strchr(kBase64, c);
      // strchr also finds the terminating NUL of the alphabet, so a zero byte needs its own test.
      // A '=' before the counted padding is not in the alphabet and fails here too.
      if (!padding && (c == '\0' || !at)) return Fail("illegal base64 data in \"checksum\"");
      group = group << 6 | (padding ? 0u : static_cast<uint32_t>(at - kBase64));
    }
    const size_t bytes = i + 4 == in.size() ? 3 - pad : 3;
    for (size_t k = 0; k < bytes; ++k) out.push_back(static_cast<char>(group >> (16 - 8 * k) & 0xff));
  }
  return out;
}

FlexDefinition Def(const char* label, FlexValueType type, Unit unit, int power) {
  FlexDefinition d;
  d.set_label(label);
  d.set_type(type);
  d.set_unit(unit);
  d.set_decimalpower(power);
  return d;
}

}  // namespace

std::string HexSha256(const std::string& bytes) {
  // Nettle's digest, not OpenSSL's: OpenSSL 3 sets up its whole algorithm
  // provider machinery at the first digest, several hundred kilobytes that a
  // driver would hold for good.
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  sha256_digest(&ctx, sizeof digest, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * SHA256_DIGEST_SIZE);
  for (uint8_t b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

std::string GenerateSha256(const std::optional<std::vector<EVSEConfig>>& list) {
  return Sha256Of(ListToJson(list));
}

// The qualified name is needed: inside the class the plain name finds this member, which takes no
// argument.
std::string Config::GenerateSha256() const { return configuration::GenerateSha256(EVSE); }

// Works on a copy, so the caller's entry stays whole. A wallbox deleted and added again with the
// same settings gets the same hash under its new uuid.
std::string EntryHash(const EVSEConfig& entry) {
  EVSEConfig e = entry;
  e.UUID.clear();
  e.ParentUUID.clear();
  e.LastChange = evseinterface::ZonedTime{};
  return Sha256Of(nlohmann::ordered_json(e));
}

nlohmann::ordered_json ConfigToJson(const Config& cfg) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["evse"] = ListToJson(cfg.EVSE);
  j["checksum"] = Base64Encode(cfg.Checksum);
  return j;
}

// Takes all or nothing: the first entry or field that does not decode fails the whole
// configuration. A missing or null "evse" leaves no list.
Result<Config> DecodeConfig(const nlohmann::ordered_json& j) {
  if (!j.is_object()) return Fail(fmt::format("invalid configuration: expected an object, got {}", j.type_name()));
  Config cfg;
  if (auto it = j.find("evse"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return Fail(fmt::format("invalid configuration: \"evse\" is {}, not a list", it->type_name()));
    std::vector<EVSEConfig> list;
    for (const auto& e : *it) {
      auto c = evseinterface::DecodeEVSEConfig(e);
      if (!c) return tl::unexpected(c.error());
      list.push_back(std::move(*c));
    }
    cfg.EVSE = std::move(list);
  }
  if (auto it = j.find("checksum"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return Fail("invalid configuration: \"checksum\" is not a string");
    auto raw = Base64Decode(it->get<std::string>());
    if (!raw) return tl::unexpected(raw.error());
    cfg.Checksum = std::move(*raw);
  }
  return cfg;
}

// A maker not named here gets its own word with a "1", so "acme" gives "acme1". BuildGCR puts the
// path made from this word into the record, and the wallbox handler exports its object under the
// same path.
std::string ServiceWord(const std::string& manufacturer) {
  if (manufacturer == "waltherwerke") return "brisko1";
  if (manufacturer == "eebus") return "kaviro1";
  return manufacturer + "1";
}

std::string ConfigTopic(const std::string& manufacturer) {
  return fmt::format("gdr/local/config/{}/evse", manufacturer);
}
std::string ValuesTopic(const std::string& manufacturer) {
  return fmt::format("gdr/local/values/{}/evse", manufacturer);
}

GCR BuildGCR(const EVSEConfig& e, const std::string& manufacturer) {
  GCR r;
  r.set_id(e.UUID);
  r.set_label(e.Label);
  r.set_class_(CLASS_CONSUMER);
  for (auto k : {kObisActivePower, kObisSessionEnergy, kObisCurrentL1, kObisCurrentL2, kObisCurrentL3}) r.add_codes(k);
  r.set_devicetype(DEVICE_TYPE_ELECTRIC_VEHICLE);
  auto& meta = *r.mutable_meta();
  const std::string word = ServiceWord(manufacturer);
  meta["dbus_interface_name"] = dbus::BusName(word);
  meta["dbus_path_name"] = dbus::ObjectPath(word);
  meta["parent_uuid"] = e.ParentUUID;
  meta["ip"] = e.IP;
  meta["manufacturer"] = manufacturer;
  meta["slave_addr"] = e.SlaveAddr;
  meta["modbus_interface"] = e.ModbusInterface;
  meta["number_of_outlets"] = std::to_string(e.NumberOfOutlets);
  meta["outlet"] = std::to_string(e.Outlet);
  meta["cfg_hash"] = EntryHash(e);
  r.mutable_timestamp()->set_seconds(e.LastChange.unixSeconds);
  r.mutable_timestamp()->set_nanos(static_cast<std::int32_t>(e.LastChange.nanos));

  const auto I = FLEX_VALUE_TYPE_INTEGER;
  const auto S = FLEX_VALUE_TYPE_STRING;
  // Describes each flexible value that BuildGDR sends. The keys and the integer or string type
  // must match there, or a reading arrives without a fitting description.
  auto& defs = *r.mutable_flexdefinitions();
  defs["evse_status"] = Def("EVSE status", I, UNIT_UNKNOWN, 0);
  defs["evse_status_code"] = Def("EVSE status code", I, UNIT_UNKNOWN, 0);
  defs["evse_session_duration"] = Def("EVSE session duration", I, UNIT_SECOND, 0);
  defs["evse_hw_imax"] = Def("EVSE hardware imax", I, UNIT_AMPERE, -3);
  defs["evse_serial"] = Def("EVSE serial number", S, UNIT_UNKNOWN, 0);
  defs["evse_error_code"] = Def("EVSE error code", I, UNIT_UNKNOWN, 0);
  defs["ev_imax_default"] = Def("EVSE hardware imax no measurement", I, UNIT_AMPERE, -3);
  defs["evse_updateable"] = Def("EVSE ability for firmware update", I, UNIT_UNKNOWN, 0);
  defs["evse_supports_phase_switching"] = Def("EVSE ability to change the phase usage", I, UNIT_UNKNOWN, 0);
  defs["evse_phase_usage_state"] = Def("EVSE actual phase usage setting", I, UNIT_UNKNOWN, 0);
  defs["evse_phase_usage_result"] = Def("EVSE phase usage update result", I, UNIT_UNKNOWN, 0);
  defs["evse_model"] = Def("EVSE model", S, UNIT_UNKNOWN, 0);
  defs["evse_version"] = Def("EVSE version", S, UNIT_UNKNOWN, 0);
  defs["evse_max_charging_current_l1"] = Def("EVSE max charging current (L1)", I, UNIT_AMPERE, -3);
  defs["evse_max_charging_current_l2"] = Def("EVSE max charging current (L2)", I, UNIT_AMPERE, -3);
  defs["evse_max_charging_current_l3"] = Def("EVSE max charging current (L3)", I, UNIT_AMPERE, -3);
  return r;
}

// Keyed by uuid, so a later entry with the same uuid would replace an earlier one. Without a list
// the batch still carries the checksum.
GCRs BuildGCRs(const Config& cfg, const std::string& manufacturer) {
  GCRs out;
  if (cfg.EVSE) {
    for (const auto& e : *cfg.EVSE) (*out.mutable_gcrs())[e.UUID] = BuildGCR(e, manufacturer);
  }
  out.set_config_uuid(cfg.Checksum);
  return out;
}

namespace {

class HandlerImpl final : public Handler {
 public:
  HandlerImpl(std::string file, notification::Client* notes, mqtt::Client* mqtt, std::string manufacturer)
      : filename_(std::move(file)),
        notes_(notes),
        mqtt_(mqtt),
        manufacturer_(std::move(manufacturer)),
        topic_(ConfigTopic(manufacturer_)) {
    // Temporary files of a write cut off by a crash, before the file is read.
    for (const auto& f : config::RemoveStaleTemporariesOf(filename_))
      log::Infof("removed {}, left by an interrupted write", f.string());
    Load();
    // Replaces the checksum read from the file by one over the loaded list, so an edit made by
    // hand is published under a fitting id.
    cfg_.Checksum = cfg_.GenerateSha256();
    Publish();
  }

  Result<void> Destructor() override { return {}; }

  Config GetConfig() override {
    std::lock_guard lock(mutex_);
    return cfg_;
  }

  // Holds the mutex through write and publish, so two changes cannot mix their file, list and
  // records. The checksum covers ids, times and the order of entries, so the same entries in
  // another order count as a change.
  Result<void> SetConfig(const std::vector<EVSEConfig>& list, const std::string&) override {
    std::lock_guard lock(mutex_);
    Config next;
    if (!list.empty()) next.EVSE = list;
    next.Checksum = GenerateSha256(next.EVSE);
    if (next.Checksum == cfg_.Checksum) return {};
    // Taken, and published, only once the file holds it.
    if (auto w = Write(next); !w) return w;
    cfg_ = std::move(next);
    // Publish reads cfg_, so it comes after the move. A failed publish is only logged; the change
    // still counts as done.
    Publish();
    return {};
  }

 private:
  void Load() {
    auto text = config::ReadFile(filename_);
    Result<Config> cfg = text ? config::ParseFirst<nlohmann::ordered_json>(*text).and_then(DecodeConfig)
                              : Result<Config>(tl::unexpected(text.error()));
    if (!cfg) {
      // A missing file is the normal first start: no log, and cfg_ stays empty.
      if (config::IsNotFound(cfg.error())) return;
      log::Errorf("Read existing configuration file failed: {}, creating new empty config", cfg.error().message);
      // The next change would write over the list the user stored.
      config::KeepUnreadable(filename_, cfg.error());
      return;
    }
    cfg_ = std::move(*cfg);
  }

  // Leaves cfg_ alone; the caller takes the new list only on success. A notification that cannot
  // be sent is only logged, so the write error still comes back.
  Result<void> Write(const Config& cfg) {
    std::string text = config::Marshal(ConfigToJson(cfg)) + "\n";
    auto r = config::WriteFileAtomic(filename_, text);
    if (r) return r;
    log::Error(std::string("Writing to configuration file failed: ") + r.error().message);
    if (notes_) {
      if (auto s = notes_->Send(notification::Severity::Error, kWriteFailedKey, r.error().message); !s) {
        log::Errorf("error while sending notification error: {}", s.error().message);
      }
    }
    return Fail("Writing to configuration file failed: " + r.error().message, r.error().code);
  }

  // The caller holds mutex_ or is the constructor. The whole set goes out with QoS 2 and retained,
  // so a later subscriber gets the current records at once.
  void Publish() {
    if (!mqtt_) return;
    if (auto r = mqtt_->Publish(topic_, 2, true, BuildGCRs(cfg_, manufacturer_)); !r) {
      log::Errorf("error while publishing GCRs: {}", r.error().message);
    }
  }

  std::mutex mutex_;
  Config cfg_;
  std::string filename_;
  notification::Client* notes_;
  mqtt::Client* mqtt_;
  std::string manufacturer_;
  // Declared after manufacturer_, from which the constructor builds it: members are initialized in
  // the order of declaration.
  std::string topic_;
};

}  // namespace

std::unique_ptr<Handler> NewHandler(const std::string& filePath, notification::Client* notifications,
                                    mqtt::Client* mqtt, const std::string& manufacturer) {
  return std::make_unique<HandlerImpl>(filePath, notifications, mqtt, manufacturer);
}

}  // namespace hesk::evse::configuration
