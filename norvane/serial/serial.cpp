/*
 * Keeps track of which application owns each serial interface and with what configuration, and
 * shows the most significant operating state on an LED pair. At start, MakeConfigHandler discovers
 * the devices and lets Registry merge them with the stored file and the presets, converting the
 * older file layout on the way. Afterwards applications bind, rebind and unbind interfaces, and
 * each such change is written back to the file. One mutex guards the bindings and the states; the
 * states live in memory only.
 */
#include "norvane/serial/serial.h"

#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "foundation/config/config.h"
#include "foundation/json/json.h"
#include "foundation/log/log.h"
#include "foundation/paths/paths.h"

namespace hesk::norvane::serial {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace {

// A read error is passed on unchanged, so that ReadConfig can tell a missing file from one it
// cannot decode.
Result<json> ReadJsonFile(const std::string& path) {
  auto text = config::ReadFile(path);
  if (!text) return tl::unexpected(text.error());
  return config::ParseFirst(*text);
}

// Compact JSON with <, > and & escaped, as every JSON file of the service is
// written.
std::string Encode(const ordered_json& value) { return config::Marshal(value); }

// Null gives 0, while negative numbers and fractions fail. The limit makes 256 for an 8-bit field
// an error instead of letting a later cast wrap it to 0.
Result<uint64_t> Unsigned(const json& v, const char* key, uint64_t max) {
  if (v.is_null()) return 0;
  if (!v.is_number_unsigned() || v.get<uint64_t>() > max) {
    return Fail(fmt::format("json: cannot unmarshal {} into field {}", v.dump(), key));
  }
  return v.get<uint64_t>();
}

Result<std::string> String(const json& v, const char* key) {
  if (v.is_null()) return std::string();
  if (!v.is_string()) return Fail(fmt::format("json: cannot unmarshal {} into field {}", v.dump(), key));
  return v.get<std::string>();
}

// One entry of a version-1 file: {"app": ..., "config": <any JSON>} or null.
Result<std::optional<InterfaceConfig>> DecodeEntry(const json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_object()) return Fail("json: interface entry is not an object");
  InterfaceConfig c;
  if (auto it = v.find("app"); it != v.end()) {
    auto app = String(*it, "app");
    if (!app) return tl::unexpected(app.error());
    c.app = *app;
  }
  auto it = v.find("config");
  // The configuration is kept as JSON text without looking inside. A missing key and an explicit
  // null both become "null".
  c.config = it == v.end() ? "null" : it->dump();
  return c;
}

// The version starts at 0, so a file without one is not taken for version 1 by ReadConfig.
struct V1File {
  uint64_t version = 0;
  ConfigMap interfaces;
};

// Only a map of interfaces fits here. The list used by version 0 makes decoding fail, which sends
// ReadConfig on to the older reader.
Result<V1File> DecodeV1(const json& doc) {
  V1File f;
  if (doc.is_null()) return f;
  if (!doc.is_object()) return Fail("json: cannot unmarshal into a registry file");
  if (auto it = doc.find("version"); it != doc.end() && !it->is_null()) {
    if (!it->is_number_integer()) return Fail("json: cannot unmarshal version");
    f.version = it->get<int64_t>() == 0 ? 0 : 1;  // anything but 0 is read as 1
  }
  if (auto it = doc.find("interfaces"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return Fail("json: cannot unmarshal interfaces into a map");
    for (const auto& [name, entry] : it->items()) {
      auto e = DecodeEntry(entry);
      if (!e) return tl::unexpected(e.error());
      // A null entry is stored as an empty optional under its name: the interface is known but has
      // no owner.
      f.interfaces[name] = *e;
    }
  }
  return f;
}

// Zero and the empty string also stand for a key that was absent; ConvertV0 relies on this to
// leave parts out.
struct V0Interface {
  std::string name, boundTo, boundID;
  uint32_t baudrate = 0;
  uint8_t databits = 0, parity = 0, stopbits = 0, presetID = 0, address = 0;
};

// One malformed entry fails the whole list, so a file is never taken over in part.
Result<std::vector<V0Interface>> DecodeV0(const json& doc) {
  std::vector<V0Interface> out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return Fail("json: cannot unmarshal into a v0 registry file");
  auto list = doc.find("interfaces");
  if (list == doc.end() || list->is_null()) return out;
  if (!list->is_array()) return Fail("json: cannot unmarshal interfaces into a list");
  for (const auto& e : *list) {
    V0Interface v;
    if (e.is_null()) {
      out.push_back(v);
      continue;
    }
    if (!e.is_object()) return Fail("json: cannot unmarshal v0 interface");
    // A missing key is turned into null, which String and Unsigned read as their empty values.
    auto get = [&](const char* key) { return e.contains(key) ? e.at(key) : json(); };
    auto name = String(get("name"), "name");
    auto boundTo = String(get("boundTo"), "boundTo");
    auto boundID = String(get("boundID"), "boundID");
    auto baud = Unsigned(get("baudrate"), "baudrate", UINT32_MAX);
    auto data = Unsigned(get("databits"), "databits", 255);
    auto parity = Unsigned(get("parity"), "parity", 255);
    auto stop = Unsigned(get("stopbits"), "stopbits", 255);
    auto preset = Unsigned(get("presetID"), "presetID", 255);
    auto address = Unsigned(get("address"), "address", 255);
    // The results are dereferenced only after both loops have found no error. With several bad
    // fields, the first in list order is reported, texts before numbers.
    for (const auto* r : {&name, &boundTo, &boundID}) {
      if (!*r) return tl::unexpected(r->error());
    }
    for (const auto* r : {&baud, &data, &parity, &stop, &preset, &address}) {
      if (!*r) return tl::unexpected(r->error());
    }
    v.name = *name;
    v.boundTo = *boundTo;
    v.boundID = *boundID;
    // The casts cannot lose digits, because Unsigned has already checked each limit.
    v.baudrate = static_cast<uint32_t>(*baud);
    v.databits = static_cast<uint8_t>(*data);
    v.parity = static_cast<uint8_t>(*parity);
    v.stopbits = static_cast<uint8_t>(*stop);
    v.presetID = static_cast<uint8_t>(*preset);
    v.address = static_cast<uint8_t>(*address);
    out.push_back(v);
  }
  return out;
}

// The configuration a version-0 entry becomes: {"serial":{...},"legacy":{...}}.
Result<std::string> ConvertV0(const V0Interface& v) {
  // Starting from an object makes an entry without any settings "{}" and not "null".
  ordered_json c = ordered_json::object();
  // One non-zero value is enough to write all four. A baudrate of 9600 alone gives
  // {"baudrate":9600,"databits":0,"parity":"none","stopbits":0}. A parity above 2 fails the
  // conversion.
  if (v.baudrate != 0 || v.databits != 0 || v.parity != 0 || v.stopbits != 0) {
    auto parity = ParityName(v.parity);
    if (!parity) return tl::unexpected(parity.error());
    ordered_json s;
    s["baudrate"] = v.baudrate;
    s["databits"] = v.databits;
    s["parity"] = *parity;
    s["stopbits"] = v.stopbits;
    c["serial"] = s;
  }
  if (v.presetID != 0 || v.address != 0 || !v.boundID.empty()) {
    // Unlike the serial part, this one holds only the members that are set.
    ordered_json l = ordered_json::object();
    if (v.presetID != 0) l["presetID"] = v.presetID;
    if (v.address != 0) l["address"] = v.address;
    if (!v.boundID.empty()) l["boundID"] = v.boundID;
    c["legacy"] = l;
  }
  return Encode(c);
}

}  // namespace

Result<std::string> BindStateName(uint8_t state) {
  switch (state) {
    case kUnbound: return std::string("unbound");
    case kBound: return std::string("bound");
    case kUnavailable: return std::string("unavailable");
    default: return Fail("invalid bind state");
  }
}

// Inverse of BindStateName; the names have to match in both, and the comparison is case-sensitive.
Result<BindState> ParseBindState(const std::string& name) {
  if (name == "unbound") return kUnbound;
  if (name == "bound") return kBound;
  if (name == "unavailable") return kUnavailable;
  return Fail("invalid bind state");
}

// The numbers are those found in version-0 files, and ParseParity must keep the same pairs.
Result<std::string> ParityName(uint8_t parity) {
  switch (parity) {
    case 0: return std::string("none");
    case 1: return std::string("even");
    case 2: return std::string("odd");
    default: return Fail("invalid parity");
  }
}

Result<uint8_t> ParseParity(const std::string& name) {
  if (name == "none") return uint8_t{0};
  if (name == "even") return uint8_t{1};
  if (name == "odd") return uint8_t{2};
  return Fail("invalid parity");
}

// "ttyAPP1" yields "APP1", as three characters are cut off. If the folder cannot be opened, the
// error code keeps this from throwing and the list is empty. Directory order is unspecified, hence
// the sort.
std::vector<std::string> DiscoverInterfaces() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(paths::Under("/dev"), ec)) {
    std::string node = entry.path().filename().string();
    if (node.rfind("ttyAPP", 0) == 0) names.push_back(node.substr(3));
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {
// Keeps the error for ReadConfig, which needs its cause; ReadV0Config reduces it to an empty map.
// When two entries share a name, the later one wins.
Result<ConfigMap> DecodeV0File(const std::string& path) {
  auto doc = ReadJsonFile(path);
  Result<std::vector<V0Interface>> list =
      doc ? DecodeV0(*doc) : Result<std::vector<V0Interface>>(tl::unexpected(doc.error()));
  if (!list) {
    log::Debugf("serial: unable to read config file '{}': {}", path, list.error().message);
    return tl::unexpected(list.error());
  }
  log::Infof("serial: migrating v0 config file '{}'", path);
  ConfigMap out;
  for (const auto& v : *list) {
    auto config = ConvertV0(v);
    // A configuration that cannot be encoded leaves the owner without one.
    out[v.name] = InterfaceConfig{v.boundTo, config ? *config : "null"};
  }
  return out;
}
}  // namespace

ConfigMap ReadV0Config(const std::string& path) { return DecodeV0File(path).value_or(ConfigMap{}); }

// Tries version 1 first and falls back to version 0 when decoding fails or the version is 0. The
// flag in the result tells the caller that the file has to be rewritten in the current layout.
ReadResult ReadConfig(const std::string& path) {
  auto doc = ReadJsonFile(path);
  Result<V1File> file = doc ? DecodeV1(*doc) : Result<V1File>(tl::unexpected(doc.error()));
  if (!file) {
    log::Debugf("serial: unable to read config file '{}' as v1: {}", path, file.error().message);
  }
  if (file && file->version != 0) return {std::move(file->interfaces), false};
  auto v0 = DecodeV0File(path);
  if (v0) return {std::move(*v0), true};
  ReadResult none{{}, true};
  // A file that is there but neither version can read.
  if (!config::IsNotFound(v0.error())) none.unreadable = file ? v0.error() : file.error();
  return none;
}

// Renames only when both sides match exactly: two discovered devices, APP1 and APP2, and two
// stored entries, APP0 and APP4. Any other mix is left alone, so no binding is moved by a partial
// match.
bool FixupInterfaceList(const std::vector<std::string>& discovered, ConfigMap& stored) {
  auto has = [&](const char* n) { return std::find(discovered.begin(), discovered.end(), n) != discovered.end(); };
  if (discovered.size() != 2 || !has("APP1") || !has("APP2")) return false;
  if (stored.size() != 2 || !stored.contains("APP0") || !stored.contains("APP4")) return false;
  log::Info("serial: migrating from APP4/APP0 to APP1/APP2 serial devices");
  ConfigMap moved;
  // The numbers cross over: the higher old device, APP4, becomes APP1 and APP0 becomes APP2.
  moved["APP1"] = stored["APP4"];
  moved["APP2"] = stored["APP0"];
  stored = std::move(moved);
  return true;
}

Result<void> WriteConfig(const std::string& path, const ConfigMap& interfaces) {
  ordered_json doc;
  doc["version"] = 1;
  ordered_json map = ordered_json::object();
  for (const auto& [name, entry] : interfaces) {
    if (!entry) {
      // An interface without an owner is written as null, so its name survives in the file.
      map[name] = nullptr;
      continue;
    }
    ordered_json e;
    e["app"] = entry->app;
    // Stored text is valid JSON (checked when bound, or written by us).
    auto config = jsonreader::ParseOrDiscard<ordered_json>(entry->config);
    // Text that does not parse is written as null, and the owner is still kept.
    e["config"] = config.is_discarded() ? ordered_json() : config;
    map[name] = e;
  }
  doc["interfaces"] = map;
  return config::WriteFileAtomic(path, Encode(doc) + "\n");
}

// Each state becomes one or two LED calls, made in the order listed. The first failing call ends
// the sequence, and calls already made stay in effect.
Result<void> ShowOperState(led::Handler& led, OperState highest) {
  using namespace led;
  struct Call {
    int mode, colour;
  };
  std::vector<Call> calls;
  switch (highest) {
    case 0: calls = {{kOff, kBoth}}; break;
    case 1: calls = {{kOff, kRed}, {kOn, kGreen}}; break;
    case 2: calls = {{kOff, kRed}, {kBlinkFast, kGreen}}; break;
    case 3: calls = {{kOff, kRed}, {kBlinkSlow, kGreen}}; break;
    case 4: calls = {{kBlinkFast, kBoth}}; break;
    case 5: calls = {{kOn, kRed}, {kOff, kGreen}}; break;
    default: return Fail(fmt::format("invalid state ({}) requested", static_cast<unsigned>(highest)));
  }
  for (const auto& c : calls) {
    if (auto r = led.SetLEDMode(c.mode, c.colour); !r) return r;
  }
  return {};
}

namespace {

// The public methods take the mutex themselves, while Owned, Store and UpdateOperState expect it
// to be held; std::mutex is not recursive, so they must not lock again. After Read the set of
// names in configMap_ is fixed, and binding changes only the values.
class Registry final : public ConfigHandler {
 public:
  Registry(std::string filePath, std::shared_ptr<led::Handler> led)
      : filePath_(std::move(filePath)), led_(std::move(led)) {}

  // Start-up reconciliation of the registry file with the discovered
  // interfaces and the presets.
  Result<void> Read(const std::vector<std::string>& discovered) {
    ConfigMap presets = ReadConfig(paths::Under(kPresetsFile)).interfaces;
    auto [stored, migrated, unreadable] = ReadConfig(filePath_);
    // The registry starts over from the presets; the file is kept for the user.
    if (unreadable) config::KeepUnreadable(filePath_, *unreadable);
    // The fixup has to stand on the left. With the operands swapped, a migrated file would
    // short-circuit the test and its old device names would not be moved.
    bool changed = FixupInterfaceList(discovered, stored) || migrated;
    ConfigMap map;
    // Only discovered devices enter the new map. A stored entry for an absent device is left
    // behind, but that alone does not cause a write, so it stays in the file until the next one.
    for (const auto& name : discovered) {
      if (auto it = stored.find(name); it != stored.end()) {
        map[name] = it->second;
        continue;
      }
      log::Infof("No default config found for serial interface '{}', using defaults", name);
      auto p = presets.find(name);
      map[name] = p == presets.end() ? std::nullopt : p->second;
      changed = true;
    }
    for (auto& [name, entry] : map) {
      // An empty owner means unbound, as with a version-0 entry whose "boundTo" is empty.
      if (entry && entry->app.empty()) {
        entry.reset();
        changed = true;
      }
    }
    std::lock_guard lock(mutex_);
    configMap_ = std::move(map);
    if (changed) return WriteConfig(filePath_, configMap_);
    return {};
  }

  std::map<std::string, uint8_t> ListInterfaces(const std::string& app) override {
    std::lock_guard lock(mutex_);
    std::map<std::string, uint8_t> out;
    for (const auto& [name, entry] : configMap_) {
      // The answer depends on who asks: an interface owned by one application is bound for that
      // one and unavailable for all others.
      out[name] = !entry ? kUnbound : entry->app == app ? kBound : kUnavailable;
    }
    return out;
  }

  Result<std::string> GetInterface(const std::string& app, const std::string& name) override {
    std::lock_guard lock(mutex_);
    auto entry = Owned(app, name);
    if (!entry) return Fail("interface not bound");
    return entry->config;
  }

  Result<void> BindInterface(const std::string& app, const std::string& name,
                             const std::string& config, bool rebind) override {
    std::lock_guard lock(mutex_);
    // An empty owner is refused because Read would turn it into an unbound interface at the next
    // start.
    if (app.empty() || !jsonreader::Accept(config)) return Fail("invalid configuration");
    auto it = configMap_.find(name);
    if (it == configMap_.end()) return Fail("invalid interface name");
    // Rebinding needs the present owner, a first binding needs a free interface. An owner that
    // calls without rebind is therefore refused as well.
    if (rebind) {
      if (!it->second || it->second->app != app) return Fail("interface not bound");
    } else if (it->second) {
      return Fail("interface not available");
    }
    it->second = InterfaceConfig{app, config};
    return Store();
  }

  Result<void> UnbindInterface(const std::string& app, const std::string& name) override {
    std::lock_guard lock(mutex_);
    if (!Owned(app, name)) return Fail("interface not bound");
    // Only the value is cleared. The name stays, so the interface is still listed and can be bound
    // again.
    configMap_[name].reset();
    if (auto r = Store(); !r) return r;
    // Zero takes the interface out of the running for the highest state. The unbinding is already
    // stored by then, so an LED failure is only logged.
    stateMap_[name] = 0;
    if (auto r = UpdateOperState(); !r) {
      log::Errorf("error: serial: setting LED mode failed: {}", r.error().message);
    }
    return {};
  }

  Result<void> Reset(const std::string& app, const std::string& name) override {
    std::lock_guard lock(mutex_);
    if (!Owned(app, name)) return Fail("interface not bound");
    return {};
  }

  Result<void> SetOperState(const std::string& app, const std::string& name,
                            OperState state) override {
    std::lock_guard lock(mutex_);
    if (!Owned(app, name)) return Fail("interface not bound");
    // A state the LED pair cannot show is refused before it is stored, so it
    // cannot block every later LED update.
    if (state > kMaxOperState) {
      auto text = fmt::format("invalid state ({}) requested", static_cast<unsigned>(state));
      log::Errorf("error: serial: setting LED mode failed: {}", text);
      return Fail(fmt::format("error setting led state: {}", text));
    }
    stateMap_[name] = state;
    if (auto r = UpdateOperState(); !r) {
      log::Errorf("error: serial: setting LED mode failed: {}", r.error().message);
      return Fail(fmt::format("error setting led state: {}", r.error().message));
    }
    return {};
  }

  json GetConfigurationHTTP() override {
    std::lock_guard lock(mutex_);
    json list = json::array();
    for (const auto& [name, entry] : configMap_) {
      list.push_back({{"name", name}, {"app", entry ? json(entry->app) : json(nullptr)}});
    }
    return list;
  }

 private:
  // The binding of an interface that app owns, or nullptr.
  const InterfaceConfig* Owned(const std::string& app, const std::string& name) const {
    // The pointer leads into configMap_ and is good only while the lock is held and the entry
    // stays bound.
    auto it = configMap_.find(name);
    if (it == configMap_.end() || !it->second || it->second->app != app) return nullptr;
    return &*it->second;
  }

  // The cause goes to the log, and the caller gets only a general error.
  Result<void> Store() {
    if (auto r = WriteConfig(filePath_, configMap_); !r) {
      log::Errorf("error: serial: config write failed: {}", r.error().message);
      return Fail("internal error");
    }
    return {};
  }

  // The highest state over all interfaces wins: with APP1 at 1 and APP2 at 4, both colours blink
  // fast. With no states recorded the result is 0, which turns the pair off.
  Result<void> UpdateOperState() {
    OperState highest = 0;
    for (const auto& [name, state] : stateMap_) highest = std::max(highest, state);
    return ShowOperState(*led_, highest);
  }

  const std::string filePath_;
  std::mutex mutex_;
  const std::shared_ptr<led::Handler> led_;
  ConfigMap configMap_;
  std::map<std::string, OperState> stateMap_;
};

}  // namespace

Result<std::unique_ptr<ConfigHandler>> MakeConfigHandler(const std::string& filePath,
                                                         std::shared_ptr<led::Handler> sensorLed) {
  auto registry = std::make_unique<Registry>(filePath, std::move(sensorLed));
  // Read finishes before the registry is handed out. If the updated file cannot be written, no
  // handler is returned.
  if (auto r = registry->Read(DiscoverInterfaces()); !r) {
    log::Errorf("error: serial: config update failed: {}", r.error().message);
    return tl::unexpected(r.error());
  }
  return std::unique_ptr<ConfigHandler>(std::move(registry));
}

}  // namespace hesk::norvane::serial
