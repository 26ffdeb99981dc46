/*
 * Runs a driver's wallboxes: it builds them from the stored list, reads them on a background
 * thread, publishes the readings over MQTT, takes commands over D-Bus and serves REST routes that
 * show, add, change and delete them. The table evse_ is the centre; commands and readings hold its
 * lock shared, the changing routes hold it exclusively. Adding and changing alter the table first,
 * then save the whole list and undo the change if saving fails, while deleting saves first. The
 * factory function at the end calls Start once, which fills the table before the thread and the
 * D-Bus object come to life.
 */
#include "evse/evsehandler/evsehandler.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "foundation/config/config.h"
#include "foundation/dbus/dbus.h"
#include "foundation/log/log.h"
#include "foundation/mqtt/mqtt.h"
#include "foundation/serial/serial.h"

namespace hesk::evse::evsehandler {

namespace cfg = hesk::evse::configuration;
using ei::EVSEConfig;
using Json = nlohmann::ordered_json;

// The numbers rank as well as name a state: ReadPowerData keeps the highest per interface, so with
// one wallbox operational (2) and one unreachable (4) on a line the LED gets 4, and an error (5)
// beats both.
std::uint8_t LedState(ei::State s) {
  if (ei::IsOperational(s)) return 2;
  if (s == ei::StateError) return 5;
  if (s == ei::StateUnreachable) return 4;
  return 0;
}

GDR BuildGDR(const std::string& uuid, const ei::Reading& reading, const ei::Details& d, clock::TimePoint now,
             bool timeValid) {
  const auto& v = reading.values.EssentialValues;
  const auto& a = reading.values.AdditionalValues;
  const ei::State s = reading.state;
  GDR g;
  g.set_id(uuid);
  // The order ranks the causes: an error is reported even when the clock is not valid, and an
  // invalid clock turns what would be OK or unknown into a warning.
  if (ei::IsError(s)) {
    g.set_status(STATUS_ERROR);
  } else if (!timeValid) {
    g.set_status(STATUS_WARNING);
  } else if (ei::IsOperational(s)) {
    g.set_status(STATUS_OK);
  } else {
    g.set_status(STATUS_UNKNOWN);
  }
  const auto since = now.time_since_epoch();
  // floor rather than a cast keeps the nanoseconds from going negative: -0.25 s becomes -1 s and
  // 750000000 ns, 1.25 s becomes 1 s and 250000000 ns.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  g.mutable_timestamp()->set_seconds(secs.count());
  g.mutable_timestamp()->set_nanos(
      static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count()));
  auto& values = *g.mutable_values();
  values[cfg::kObisActivePower] = v.ActivePower;
  values[cfg::kObisCurrentL1] = v.CurrentL1;
  values[cfg::kObisCurrentL2] = v.CurrentL2;
  values[cfg::kObisCurrentL3] = v.CurrentL3;
  values[cfg::kObisSessionEnergy] = v.SessionEnergy;
  // These keys and their integer or string types are declared in BuildGCR; a key added here needs
  // its definition there, which is also why the flags go out as 1 or 0.
  auto& flex = *g.mutable_flexvalues();
  auto integer = [&](const char* key, std::int64_t x) { flex[key].set_int_value(x); };
  auto text = [&](const char* key, const std::string& x) { flex[key].set_string_value(x); };
  integer("evse_status", s);
  integer("evse_status_code", v.EvseStatusCode);
  integer("evse_session_duration", v.SessionDuration);
  integer("evse_hw_imax", static_cast<std::int64_t>(v.EvseHwImax));
  text("evse_serial", d.Serial);
  integer("evse_error_code", a.ErrorCode);
  integer("ev_imax_default", static_cast<std::int64_t>(a.EvseHwImaxDefault));
  integer("evse_updateable", d.Updateable ? 1 : 0);
  integer("evse_supports_phase_switching", d.SupportsPhaseSwitching ? 1 : 0);
  integer("evse_phase_usage_state", a.PhaseUsageState);
  integer("evse_phase_usage_result", a.PhaseUsageResult);
  text("evse_model", d.Model);
  text("evse_version", d.Version);
  integer("evse_max_charging_current_l1", static_cast<std::int64_t>(a.MaxChargingCurrentL1));
  integer("evse_max_charging_current_l2", static_cast<std::int64_t>(a.MaxChargingCurrentL2));
  integer("evse_max_charging_current_l3", static_cast<std::int64_t>(a.MaxChargingCurrentL3));
  return g;
}

namespace {

constexpr const char* kNotFound = "EVSE not found";
constexpr const char* kNoFactory = "this driver has no wallboxes reached over the network";
// Also the size of the slot table in RegisterOutlets, so outlet numbers run from 0 to 31.
constexpr std::size_t kMaxOutlets = 32;

rest::Response JsonResponse(int status, const Json& value) {
  return rest::Response{"application/json", status, config::Marshal(value)};
}
rest::Response TextResponse(int status, const std::string& text) { return JsonResponse(status, Json(text)); }
rest::Response NotFound(const std::string& uuid) { return TextResponse(404, "Resource not found: " + uuid); }

// Characters, not bytes: continuation bytes of UTF-8 do not count.
std::size_t CountCharacters(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    // "Süd" is four bytes, 0x53 0xC3 0xBC 0x64; 0xBC & 0xC0 is 0x80 and is skipped, which leaves
    // three characters.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}
// C0 controls, DEL and the C1 controls (U+0080..U+009F, in UTF-8 0xC2 0x80..0x9F):
// a newline or NUL in a name would end up in records, logs and files.
bool HasControlCharacter(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // The lead byte 0xC2 alone is not enough: 0xC2 0x85 is a C1 control, while 0xC2 0xB0, the
    // degree sign, passes.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(s[i + 1]) >= 0x80) {
      return true;
    }
  }
  return false;
}

// Counted in characters, so twenty umlauts pass although they are forty bytes.
bool ValidLabel(const std::string& label) {
  const auto n = CountCharacters(label);
  return n >= 1 && n <= 20 && !HasControlCharacter(label);
}

// The texts of an entry besides its label.
Result<void> CheckNames(const EVSEConfig& e) {
  const std::pair<const char*, const std::string*> names[] = {{"uuid", &e.UUID},
                                                              {"parent_uuid", &e.ParentUUID},
                                                              {"ip", &e.IP},
                                                              {"slave_addr", &e.SlaveAddr},
                                                              {"modbus_interface", &e.ModbusInterface}};
  for (const auto& [key, value] : names) {
    if (HasControlCharacter(*value)) return Fail(std::string("invalid ") + key + ": control character");
  }
  return {};
}

Result<std::string> NewUUID() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text);
}

Result<EVSEConfig> DecodeBody(const std::string& body) { return ei::ParseEVSEConfig(body); }

// Keeps the D-Bus object from reaching a handler that is gone: the exported
// methods hold the anchor shared while they run, the handler clears it on its
// way out.
struct Anchor {
  // Shared lets D-Bus calls run side by side; the destructor's exclusive lock waits until the last
  // of them has left.
  std::shared_mutex mutex;
  Handler* self = nullptr;
};

class HandlerImpl final : public Handler {
 public:
  HandlerImpl(cfg::Handler& config, ei::SerialConstructor ctor, mqtt::Client* mqtt, serial::Client* serialClient,
              std::string manufacturer, Options options)
      : config_(config),
        newSerialEVSE_(std::move(ctor)),
        mqtt_(mqtt),
        serial_(serialClient),
        manufacturer_(std::move(manufacturer)),
        gdrsTopic_(cfg::ValuesTopic(manufacturer_)),
        options_(std::move(options)) {
    // Filled in here once, so the rest of the class uses clock and deviceInfo without a null
    // check.
    if (!options_.clock) options_.clock = std::make_shared<clock::SystemClock>();
    if (!options_.deviceInfo) options_.deviceInfo = device::NewInfo();
    anchor_->self = this;
  }

  ~HandlerImpl() override {
    {
      // First shut the D-Bus way in and wait for calls under way, then stop the thread: both use
      // members that go away after this body. The wallboxes' own Destructor is called by
      // Destructor(), not here.
      std::unique_lock lock(anchor_->mutex);
      anchor_->self = nullptr;
    }
    StopCyclicRoutines();
  }

  // Runs once, before anything else can reach the object: the thread starts and the D-Bus object
  // appears only at the end, so the table is filled without mutex_.
  void Start(dbus::Service* service) {
    cfg::Config c = config_.GetConfig();
    if (!c.EVSE) ReleaseStaleBindings();
    if (c.EVSE) {
      for (const auto& entry : *c.EVSE) {
        auto w = newSerialEVSE_(entry, lineLock_, manufacturer_);
        if (!w) continue;
        // A wallbox that does not connect now is still kept, so it appears in the list and is read
        // each cycle. Only a refused vendor is left out of the table.
        if (auto r = w->Connect(); !r) {
          log::Errorf("{} EVSE connect failed: {}", manufacturer_, r.error().message);
          if (r.error().message == ei::kVendorNotAllowed) continue;
        }
        ei::Details details;
        if (auto d = w->GetDetails(); d) {
          details = *d;
        } else {
          log::Errorf("{} EVSE: initial GetDetails failed: {}", manufacturer_, d.error().message);
        }
        details_[entry.UUID] = details;
        evse_[entry.UUID] = std::move(w);
      }
    }
    StartCyclicRoutines();
    if (service) Export(*service);
  }

  // --- D-Bus ---------------------------------------------------------------

  Result<void> SetMaxChargingCurrent(const std::string& uuid, std::uint64_t l1, std::uint64_t l2, std::uint64_t l3,
                                     bool u1, bool u2, bool u3) override {
    // A shared lock is enough, as the table itself does not change. It keeps w alive for the
    // length of the call, while other commands and the reading cycle may go on.
    std::shared_lock lock(mutex_);
    log::Debugf("Received SetMaxCurrent {} {} {} {} {} {} {}", uuid, l1, l2, l3, u1, u2, u3);
    auto* w = Find(uuid);
    if (!w) return Fail(kNotFound);
    return w->SetCurrentSetpoint(l1, l2, l3, u1, u2, u3);
  }

  Result<void> SetStateOverride(const std::string& uuid, bool override, std::uint64_t state) override {
    std::shared_lock lock(mutex_);
    log::Debugf("Received SetState {} {} {}", uuid, override, state);
    auto* w = Find(uuid);
    if (!w) return Fail(kNotFound);
    w->SetStateOverride(override, static_cast<ei::State>(state));
    return {};
  }

  Result<void> SetPhaseUsageDBUS(const std::string& uuid, ei::PhaseUsage usage) override {
    std::shared_lock lock(mutex_);
    log::Debugf("Received PhaseUsage {} {}", uuid, static_cast<unsigned>(usage));
    auto* w = Find(uuid);
    if (!w) return Fail(kNotFound);
    return w->SetPhaseUsage(usage);
  }

  // Null for an unknown uuid. The lock ends with the call, so the caller must not count on the
  // wallbox staying in the table afterwards.
  void* GetEVSE(const std::string& uuid) override {
    std::shared_lock lock(mutex_);
    auto* w = Find(uuid);
    return w ? w->GetEvse() : nullptr;
  }

  // --- cycles --------------------------------------------------------------

  void StartCyclicRoutines() override {
    std::lock_guard lock(taskMutex_);
    // A second start while the thread exists does nothing; after StopCyclicRoutines has moved the
    // thread out, a new one can begin.
    if (task_.joinable()) return;
    task_ = std::jthread([this](std::stop_token stop) { Cycle(stop); });
  }

  void StopCyclicRoutines() override {
    std::jthread task;
    {
      std::lock_guard lock(taskMutex_);
      // Taken out under the lock and joined outside it, so taskMutex_ is not held while the
      // current step ends. Must not be called with mutex_ held or from the cycle itself: the join
      // would wait for a step that waits for mutex_, or for its own thread.
      task = std::move(task_);
    }
    if (task.joinable()) {
      task.request_stop();
      task.join();
    }
  }

  Result<void> Destructor() override {
    // Before taking mutex_, since a running step needs that lock to finish.
    StopCyclicRoutines();
    std::unique_lock lock(mutex_);
    std::string errors;
    // Goes on after a failure, so each wallbox gets its Destructor; the messages are joined by
    // line breaks. The table keeps its entries.
    for (auto& [uuid, w] : evse_) {
      if (auto r = w->Destructor(); !r) {
        if (!errors.empty()) errors += "\n";
        errors += fmt::format("failed destroying evse {}: {}", uuid, r.error().message);
      }
    }
    if (!errors.empty()) return Fail(errors);
    return {};
  }

  // --- REST: read-only -----------------------------------------------------

  rest::Response GetSerialConfiguration(const rest::Request&) override {
    std::shared_lock lock(mutex_);
    if (!serial_) return JsonResponse(200, nullptr);
    auto list = serial_->ListInterfaces();
    if (!list) return rest::InternalError(Error{"error listing serial interfaces: " + list.error().message});
    Json out = Json::object();
    for (const auto& [name, state] : *list) {
      bool used = false;
      for (const auto& [uuid, w] : evse_) used = used || w->GetConfig().ModbusInterface == name;
      // Shown are interfaces that are unbound and those a wallbox of this handler uses; one that
      // is taken but unused here is left out.
      if (state != serial::BindState::Unbound && !used) continue;
      std::string text;
      try {
        text = serial::BindStateName(state);
      } catch (const std::exception& e) {
        return rest::InternalError(Error{e.what()});
      }
      out[name] = text;
    }
    return JsonResponse(200, out);
  }

  rest::Response GetEVSEListHTTP(const rest::Request&) override {
    std::shared_lock lock(mutex_);
    Json out = Json::array();
    for (const auto& [uuid, w] : evse_) {
      const EVSEConfig c = w->GetConfig();
      auto d = w->GetDetails();
      if (!d) return TextResponse(400, d.error().message);
      ei::API a;
      a.UUID = uuid;
      a.ParentUUID = c.ParentUUID;
      a.Label = c.Label;
      a.IP = c.IP;
      a.SlaveAddr = c.SlaveAddr;
      a.ModbusInterface = c.ModbusInterface;
      a.State = w->GetState();
      a.Manufacturer = manufacturer_;
      a.Model = d->Model;
      a.Updateable = d->Updateable;
      a.PhaseUsageState = w->GetPhaseUsageState();
      a.PhaseUsageResult = w->GetPhaseUsageResult();
      a.SupportsPhaseSwitching = d->SupportsPhaseSwitching;
      a.NumberOfOutlets = c.NumberOfOutlets;
      a.Outlet = c.Outlet;
      out.push_back(Json(a));
    }
    return JsonResponse(200, out);
  }

  rest::Response GetEVSEDetailsHTTP(const rest::Request& r) override {
    const std::string uuid = r.Param("uuid");
    std::shared_lock lock(mutex_);
    auto* w = Find(uuid);
    if (!w) return NotFound(uuid);
    auto d = w->GetDetails();
    if (!d) return TextResponse(502, "Could not get details: " + d.error().message);
    return JsonResponse(200, Json(*d));
  }

  rest::Response GetEVSEConfigHTTP(const rest::Request& r) override {
    const std::string uuid = r.Param("uuid");
    std::shared_lock lock(mutex_);
    auto* w = Find(uuid);
    if (!w) return NotFound(uuid);
    return JsonResponse(200, Json(w->GetConfig()));
  }

  // --- REST: changes -------------------------------------------------------

  rest::Response AddEVSEHTTP(const rest::Request& r) override {
    // Parsed before the lock is taken, so a bad body does not hold up the cycle.
    auto body = DecodeBody(r.Body);
    if (!body) return TextResponse(400, body.error().message);
    EVSEConfig e = std::move(*body);
    std::unique_lock lock(mutex_);
    // A POST always makes a new station, so the body's uuids do not exempt it
    // from the duplicate check.
    EVSEConfig probe = e;
    probe.UUID.clear();
    probe.ParentUUID.clear();
    if (!ConnectionParameterIsFree(probe)) return TextResponse(409, "Resource already exists");
    // The station itself is outlet 0; further outlets are made below once the device tells how
    // many it has.
    e.Outlet = 0;
    if (!ValidLabel(e.Label)) return TextResponse(400, "invalid label");
    if (auto ok = CheckNames(e); !ok) return TextResponse(400, ok.error().message);
    if (auto ok = CheckEntry(e); !ok) return TextResponse(400, ok.error().message);
    auto id = NewUUID();
    if (!id) return TextResponse(400, id.error().message);
    // Equal ids mark the station's own entry. Further outlets get a uuid of their own and share
    // only parent_uuid, and the duplicate check and the deletion rely on that.
    e.UUID = e.ParentUUID = *id;
    e.LastChange = ei::ZonedTime::FromTimePoint(options_.clock->Now());

    auto w = CreateEVSE(e);
    if (!w) return TextResponse(400, w.error().message);
    std::optional<std::string> connectError;
    // Two kinds of failure: a refused vendor ends the request with nothing added, while any other
    // one is remembered and the station is still added and saved. The 502 at the end then means
    // stored but not connected.
    if (auto c = (*w)->Connect(); !c) {
      log::Debug(manufacturer_ + " EVSE connect failed: " + c.error().message);
      if (c.error().message == ei::kVendorNotAllowed) {
        (void)(*w)->Destructor();
        return TextResponse(502, c.error().message);
      }
      connectError = c.error().message;
    }
    // Moving the owner leaves the object where it is, so added stays valid.
    ei::EVSE* added = w->get();
    evse_[e.UUID] = std::move(*w);
    bool bound = false;
    if (serial_) {
      auto b = AllocateDevice(e.ModbusInterface, e.UUID, true);
      if (!b) {
        // Undo: the table, the file and the published records stay as they were.
        (void)added->Destructor();
        evse_.erase(e.UUID);
        return TextResponse(400, "Unable to bind RS485 interface");
      }
      // False when another wallbox had the interface already; undoing must then not unbind it.
      bound = *b;
    }
    if (auto p = added->UpdatePhaseRotation(); !p) log::Debug("Unable to update phase rotation");
    auto d = added->GetDetails();
    if (!d) log::Error(std::string(" EVSE: GetDetails failed: ") + d.error().message);
    details_[e.UUID] = d ? *d : ei::Details{};
    // Before saving, so the station and its outlets reach the file in one write.
    CheckAndCreateEvseChildren();
    if (auto saved = SaveConfiguration(); !saved) {
      // A station that is not in the file is not kept: it and its outlets
      // go, and so does the interface claimed for it.
      (void)DeleteChargingStation(e.UUID);
      if (bound) {
        if (auto u = serial_->UnbindInterface(e.ModbusInterface); !u)
          log::Errorf("unbinding RS485 interface {} failed: {}", e.ModbusInterface, u.error().message);
        ForgetLed(e.ModbusInterface);
      }
      return TextResponse(500, saved.error().message);
    }
    if (connectError) return TextResponse(502, *connectError);
    return JsonResponse(200, Json(e));
  }

  rest::Response UpdateEVSEHTTP(const rest::Request& r) override {
    const std::string uuid = r.Param("uuid");
    auto body = DecodeBody(r.Body);
    if (!body) return TextResponse(400, body.error().message);
    const EVSEConfig b = std::move(*body);
    rest::Response answer = JsonResponse(200, Json(b));

    std::unique_lock lock(mutex_);
    auto* addressed = Find(uuid);
    if (!addressed) return NotFound(uuid);
    const EVSEConfig o = addressed->GetConfig();
    // The addressed wallbox's own station is changed; a body that names
    // another wallbox or station is refused rather than applied elsewhere.
    if (!b.UUID.empty() && b.UUID != uuid) return TextResponse(400, "uuid does not match the addressed evse");
    if (b.ParentUUID != o.ParentUUID) return TextResponse(400, "parent_uuid does not match the addressed evse");
    if (!ValidLabel(b.Label)) return TextResponse(400, "invalid label");
    if (auto ok = CheckNames(b); !ok) return TextResponse(400, ok.error().message);
    if (!ConnectionParameterIsFree(b)) return TextResponse(409, "Resource already exists");
    if (auto ok = CheckEntry(b); !ok) return TextResponse(400, ok.error().message);

    // Every wallbox of the station with its configuration before the change,
    // so that a failed claim of the serial interface can be undone.
    std::vector<std::pair<std::string, EVSEConfig>> before;
    for (const auto& [id, w] : evse_) {
      if (w->GetConfig().ParentUUID == o.ParentUUID) before.emplace_back(id, w->GetConfig());
    }
    std::vector<std::string> changed;
    bool boundNew = false, releasedOld = false;
    for (const auto& [id, previous] : before) {
      auto& w = evse_.at(id);
      // The one body is applied to each wallbox of the station. One that refuses it turns the
      // answer into 400 but does not stop the others, and what the others took is saved.
      if (auto u = w->Update(b); !u) {
        answer = TextResponse(400, u.error().message);
        continue;
      }
      changed.push_back(id);
      // The new interface is claimed before the old one is given up. With outlets A and B moving
      // from X to Y, A binds Y and leaves X bound because B still uses it; B then finds Y in use
      // by A and, as the last user, releases X.
      if (serial_ && b.ModbusInterface != o.ModbusInterface) {
        auto bound = AllocateDevice(b.ModbusInterface, id, true);
        if (!bound) {
          Restore(before, changed);
          return TextResponse(400, "Unable to bind RS485 interface");
        }
        boundNew = boundNew || *bound;
        auto released = AllocateDevice(o.ModbusInterface, id, false);
        if (!released) {
          if (boundNew) (void)serial_->UnbindInterface(b.ModbusInterface);
          Restore(before, changed);
          return TextResponse(400, "Unable to unbind RS485 interface");
        }
        if (*released) ForgetLed(o.ModbusInterface);
        releasedOld = releasedOld || *released;
      }
      auto d = w->GetDetails();
      if (!d) log::Error(std::string(" EVSE: GetDetails failed: ") + d.error().message);
      details_[id] = d ? *d : ei::Details{};
    }
    if (auto saved = SaveConfiguration(); !saved) {
      // What the file does not hold is undone: the wallboxes as they were,
      // on the interface they had.
      Restore(before, changed);
      if (releasedOld) {
        if (auto again = serial_->BindInterfaceRaw(o.ModbusInterface, "null", false); !again)
          log::Errorf("binding RS485 interface {} again failed: {}", o.ModbusInterface, again.error().message);
      }
      if (boundNew) {
        if (auto u = serial_->UnbindInterface(b.ModbusInterface); !u)
          log::Errorf("unbinding RS485 interface {} failed: {}", b.ModbusInterface, u.error().message);
        ForgetLed(b.ModbusInterface);
      }
      // Restore has built new objects, so the cached details are read again from them.
      for (const auto& id : changed) {
        auto d = evse_.at(id)->GetDetails();
        details_[id] = d ? *d : ei::Details{};
      }
      return TextResponse(500, saved.error().message);
    }
    return answer;
  }

  rest::Response DeleteEVSEHTTP(const rest::Request& r) override {
    const std::string uuid = r.Param("uuid");
    std::unique_lock lock(mutex_);
    auto* w = Find(uuid);
    if (!w) return NotFound(uuid);
    // Taken as a copy, as the wallbox is gone before the last use of c. Its ParentUUID decides
    // what goes: naming one outlet removes the whole station.
    const EVSEConfig c = w->GetConfig();
    // The file first: a station that stays in the file stays in the table.
    {
      std::vector<EVSEConfig> rest;
      for (const auto& [id, other] : evse_)
        if (other->GetConfig().ParentUUID != c.ParentUUID) rest.push_back(other->GetConfig());
      if (auto saved = config_.SetConfig(rest, ""); !saved) return TextResponse(500, saved.error().message);
    }
    if (serial_ && !c.ModbusInterface.empty()) {
      int users = 0;
      for (const auto& [id, other] : evse_) users += other->GetConfig().ModbusInterface == c.ModbusInterface;
      if (users == 1) {
        // The file no longer has the station, so a failed unbinding is only logged and the
        // deletion goes on.
        if (auto u = serial_->UnbindInterface(c.ModbusInterface); !u) {
          log::Debugf("Unbinding RS485 has failed, error: {}", u.error().message);
        } else {
          log::Debug("Unbinding RS485 was successful");
        }
        ForgetLed(c.ModbusInterface);
      }
    }
    if (auto d = DeleteChargingStation(c.ParentUUID); !d) {
      log::Errorf("failed to delete evse {}: {}", c.ParentUUID, d.error().message);
      return rest::InternalError(Error{"failed deleting evse " + c.ParentUUID});
    }
    if (evse_.empty()) {
      std::lock_guard led(ledMutex_);
      reported_.clear();
    }
    (void)SaveConfiguration();  // already stored above; nothing changes here
    return rest::NewEmptyResponse();
  }

 private:
  // The caller holds mutex_, shared or exclusive; the pointer is good only as long as that lock is
  // held.
  ei::EVSE* Find(const std::string& uuid) {
    auto it = evse_.find(uuid);
    return it == evse_.end() ? nullptr : it->second.get();
  }

  // Refuses what must never reach a device path or the line: an interface
  // name that is not a plain name, a slave address outside 1 to 247.
  Result<void> CheckEntry(const EVSEConfig& e) {
    if (e.IP.empty() && !e.ModbusInterface.empty()) return ei::CheckSerialSettings(e);
    return {};
  }

  void Export(dbus::Service& service) {
    const std::string word = cfg::ServiceWord(manufacturer_);
    dbus::Interface iface(dbus::InterfaceName(word, kMaxChargingCurrent));
    // Captured by value in each method, so the anchor outlives the handler for as long as the
    // exported object exists.
    auto anchor = anchor_;
    iface
        .Method("SetMaxChargingCurrent", "stttbbb", "",
                [anchor](const std::string& uuid, std::uint64_t l1, std::uint64_t l2, std::uint64_t l3, bool u1,
                         bool u2, bool u3) -> Result<void> {
                  // Held until the call returns, so self cannot be destroyed in the middle of it.
                  std::shared_lock lock(anchor->mutex);
                  if (!anchor->self) return Fail(kNotFound);
                  return anchor->self->SetMaxChargingCurrent(uuid, l1, l2, l3, u1, u2, u3);
                })
        .Method("SetStateOverride", "sbt", "",
                [anchor](const std::string& uuid, bool override, std::uint64_t state) -> Result<void> {
                  std::shared_lock lock(anchor->mutex);
                  if (!anchor->self) return Fail(kNotFound);
                  return anchor->self->SetStateOverride(uuid, override, state);
                })
        .Method("SetPhaseUsageDBUS", "sy", "", [anchor](const std::string& uuid, std::uint8_t usage) -> Result<void> {
          std::shared_lock lock(anchor->mutex);
          if (!anchor->self) return Fail(kNotFound);
          return anchor->self->SetPhaseUsageDBUS(uuid, usage);
        });
    // A failed export is only logged; reading and REST work without it.
    if (auto r = service.Export(dbus::ObjectPath(word), std::move(iface)); !r) {
      log::Errorf("{} EVSE: exporting {} failed: {}", manufacturer_, kMaxChargingCurrent, r.error().message);
    }
  }

  // With no configured list at all, interfaces that the registry still lists
  // as ours are left over from an earlier configuration.
  void ReleaseStaleBindings() {
    if (!serial_) return;
    // The first failure ends the check; what was unbound before it stays unbound, and the start
    // goes on.
    auto fail = [&](const std::string& text) {
      log::Errorf("{} EVSE: checking the status of the serial interfaces failed: {}", manufacturer_, text);
    };
    auto list = serial_->ListInterfaces();
    if (!list) return fail("error listing serial interfaces: " + list.error().message);
    for (const auto& [name, state] : *list) {
      if (state != serial::BindState::Bound) continue;
      log::Debugf("serial interface {} is bound to this app, try unbinding it", name);
      if (auto u = serial_->UnbindInterface(name); !u) {
        return fail(fmt::format("unbinding of serial interface ({}) failed", name));
      }
      log::Debugf("serial interface ({}) unbound", name);
    }
  }

  void Cycle(std::stop_token stop) {
    const auto& clk = *options_.clock;
    const auto start = clk.Now();
    auto nextRead = start + options_.readInterval;
    auto nextDetails = start + options_.detailsInterval;
    // A tick that falls due while a step runs is kept (one at most); the
    // others are dropped, so a slow cycle does not pile up.
    auto advance = [&](clock::TimePoint& next, std::chrono::milliseconds period) {
      const auto now = clk.Now();
      // With a period of 10 s, a step due at 10 that ends at 35 first moves next to 20; since 30
      // is past as well, (35 - 20) / 10 = 1 whole period is added. The tick at 30 runs right away,
      // the one at 20 is dropped, and the grid of the start time is kept.
      next += period;
      if (next + period <= now) next += ((now - next) / period) * period;
    };
    while (!stop.stop_requested()) {
      const auto due = std::min(nextRead, nextDetails);
      if (!clk.SleepUntil(due, stop)) return;
      const auto now = clk.Now();
      // One step per pass, readings first. Details that are due at the same time stay due and wait
      // for a pass in which no reading is.
      if (now >= nextRead) {
        ReadPowerData();
        advance(nextRead, options_.readInterval);
      } else if (now >= nextDetails) {
        UpdateDetails();
        advance(nextDetails, options_.detailsInterval);
      }
    }
  }

  // Collects under the lock and publishes after it, so a slow broker does not hold up the routes
  // that change the table. With no wallboxes nothing is sent.
  void ReadPowerData() {
    GDRs batch;
    {
      std::shared_lock lock(mutex_);
      if (evse_.empty()) return;
      const bool timeValid = options_.deviceInfo->GetTimestampValidity();
      // Highest LED state per serial interface.
      std::map<std::string, std::uint8_t> leds;
      for (const auto& [uuid, w] : evse_) {
        ei::Reading reading = w->ReadDataAndStatus();
        // Values are read now; serial, model and version come from the details cached in details_.
        auto d = details_.find(uuid);
        (*batch.mutable_gdrs())[uuid] =
            BuildGDR(uuid, reading, d == details_.end() ? ei::Details{} : d->second, options_.clock->Now(), timeValid);
        const std::string iface = w->GetConfig().ModbusInterface;
        if (iface.empty()) continue;
        auto& led = leds[iface];
        led = std::max(led, LedState(reading.state));
      }
      ReportLeds(leds);
    }
    if (!mqtt_) return;
    // QoS 0 and not retained, unlike the configuration records: the next cycle brings fresh values
    // anyway.
    if (auto r = mqtt_->Publish(gdrsTopic_, 0, false, batch); !r) {
      log::Errorf("error while publishing GDRs: {}", r.error().message);
    }
  }

  // Each interface's state goes to the registry when it differs from the one
  // last sent for that interface, including the way back to 0, so that a
  // recovered line never keeps showing an old error.
  void ReportLeds(const std::map<std::string, std::uint8_t>& leds) {
    std::lock_guard lock(ledMutex_);
    for (const auto& [iface, state] : leds) {
      auto it = reported_.find(iface);
      // An interface not reported yet counts as 0, so a first state of 0 is not sent.
      const std::uint8_t old = it == reported_.end() ? 0 : it->second;
      if (state == old) continue;
      if (serial_) {
        if (auto r = serial_->SetOperState(iface, state); !r) {
          log::Error(std::string("SetOperState: Sending status for serial LED failed: ") + r.error().message);
        }
      }
      reported_[iface] = state;
    }
  }

  // After this a new binding starts from 0 again. If the entry were kept at 5, an interface bound
  // anew in state 5 would look already reported and get nothing.
  void ForgetLed(const std::string& iface) {
    std::lock_guard lock(ledMutex_);
    reported_.erase(iface);
  }

  void UpdateDetails() {
    // Exclusive because it writes details_. A wallbox that fails keeps its last good details.
    std::unique_lock lock(mutex_);
    for (const auto& [uuid, w] : evse_) {
      auto d = w->GetDetails();
      if (d) {
        details_[uuid] = *d;
      } else {
        log::Error(w->GetConfig().Label + " EVSE: UpdateDetails failed: " + d.error().message);
      }
    }
  }

  // --- helpers of the changing routes (write lock held) ----------------------

  // False when another station already uses the ip, or the interface with
  // the same slave address.  A further outlet is never a duplicate.
  bool ConnectionParameterIsFree(const EVSEConfig& e) {
    if (!e.UUID.empty() && e.UUID != e.ParentUUID) return true;
    for (const auto& [id, w] : evse_) {
      const EVSEConfig c = w->GetConfig();
      // Outlets share their station's address, so comparing stations is enough. Two stations on
      // one interface are fine with slave addresses 1 and 2, but not with 1 and 1; a match with
      // the entry's own uuid is no collision.
      if (c.UUID != c.ParentUUID) continue;
      const bool collides = (!e.IP.empty() && e.IP == c.IP) ||
                            (!e.ModbusInterface.empty() && e.ModbusInterface == c.ModbusInterface &&
                             e.SlaveAddr == c.SlaveAddr);
      if (collides && c.UUID != e.UUID) return false;
    }
    return true;
  }

  Result<std::unique_ptr<ei::EVSE>> CreateEVSE(const EVSEConfig& e) {
    // An ip wins over an interface when both are given. The wallbox returned is neither connected
    // nor in the table.
    if (!e.IP.empty()) {
      if (!options_.factory) return Fail(kNoFactory);
      return options_.factory->NewEVSE(e, manufacturer_);
    }
    if (!e.ModbusInterface.empty()) return newSerialEVSE_(e, lineLock_, manufacturer_);
    return Fail("new evse has no ip address and no modbus interface");
  }

  // Binds or releases an interface unless another wallbox (not `self`) uses
  // it.  Gives whether the registry was asked.
  Result<bool> AllocateDevice(const std::string& iface, const std::string& self, bool bind) {
    // Callers make sure that serial_ is set. False also stands for nothing to do: no interface
    // name, or another wallbox still uses it.
    if (iface.empty()) return false;
    for (const auto& [id, w] : evse_) {
      if (id != self && w->GetConfig().ModbusInterface == iface) return false;
    }
    const char* word = bind ? "binding RS485" : "unbinding RS485";
    Result<void> r = bind ? serial_->BindInterfaceRaw(iface, "null", false) : serial_->UnbindInterface(iface);
    if (!r) {
      log::Debugf("{} has failed, error: {}", word, r.error().message);
      return tl::unexpected(r.error());
    }
    log::Debugf("{} was successful", word);
    return true;
  }

  // Puts the wallboxes changed by a refused PUT back as they were: rebuilt
  // from their earlier entries, so that nothing of the change is left.
  void Restore(const std::vector<std::pair<std::string, EVSEConfig>>& before, const std::vector<std::string>& changed) {
    for (const auto& id : changed) {
      auto it = std::find_if(before.begin(), before.end(), [&](const auto& p) { return p.first == id; });
      if (it == before.end()) continue;
      // Built before the old one is destroyed, so a failed build leaves the changed wallbox in the
      // table rather than a gap.
      auto fresh = CreateEVSE(it->second);
      if (!fresh) {
        log::Errorf("restoring evse {} failed: {}", id, fresh.error().message);
        continue;
      }
      (void)evse_.at(id)->Destructor();
      (void)(*fresh)->Connect();
      evse_[id] = std::move(*fresh);
    }
  }

  // Removes the station and its outlets, found by their common parent_uuid. An entry goes even
  // when its Destructor fails; the failures come back joined in one error.
  Result<void> DeleteChargingStation(const std::string& parent) {
    std::string errors;
    for (auto it = evse_.begin(); it != evse_.end();) {
      if (it->second->GetConfig().ParentUUID != parent) {
        ++it;
        continue;
      }
      if (auto r = it->second->Destructor(); !r) {
        if (!errors.empty()) errors += "\n";
        errors += fmt::format("failed destroying evse {}: {}", parent, r.error().message);
      }
      it = evse_.erase(it);
    }
    if (!errors.empty()) return Fail(errors);
    return {};
  }

  // The table is the source of the list. The map gives it in uuid order, so an unchanged table has
  // an unchanged checksum and SetConfig writes nothing.
  Result<void> SaveConfiguration() {
    std::vector<EVSEConfig> list;
    for (const auto& [id, w] : evse_) list.push_back(w->GetConfig());
    return config_.SetConfig(list, "");
  }

  Result<std::uint8_t> GetNumberOfOutlets(const std::string& parent) {
    auto* w = Find(parent);
    if (!w) return Fail("error get numberOfOutlets: evse is not in map");
    auto n = w->GetNumberOfOutlets();
    if (!n) {
      log::Errorf("error reading number of outlets: {}", n.error().message);
      return n;
    }
    // Refused rather than cut down, as an outlet number past the slot table could not be tracked.
    if (*n > kMaxOutlets) {
      const std::string text = fmt::format("internal limitation of outlets: {}", kMaxOutlets);
      log::Error(text);
      return Fail(text);
    }
    return n;
  }

  // Counts the wallboxes of each station first and adds afterwards, so outlets just added do not
  // take part in the count. Goes over the whole table, so a station whose outlets could not be
  // made earlier gets another try with the next POST.
  void CheckAndCreateEvseChildren() {
    std::map<std::string, std::size_t> count;
    for (const auto& [id, w] : evse_) ++count[w->GetConfig().ParentUUID];
    for (const auto& [parent, c] : count) {
      auto n = GetNumberOfOutlets(parent);
      if (!n) {
        log::Errorf("error getting number of outlets: {}", n.error().message);
        continue;
      }
      if (c >= *n) continue;
      EVSEConfig station = evse_.at(parent)->GetConfig();
      station.NumberOfOutlets = *n;
      if (auto r = RegisterOutlets(station, *n); !r) log::Errorf("error registering outlet: {}", r.error().message);
    }
  }

  Result<void> RegisterOutlets(const EVSEConfig& station, std::uint8_t n) {
    if (auto again = GetNumberOfOutlets(station.ParentUUID); !again) {
      log::Errorf("error getting number of outlets: {}", again.error().message);
      return tl::unexpected(again.error());
    }
    // Indexed by outlet number, so only gaps are filled: with n = 3 and outlets 0 and 2 present,
    // only 1 is made. The first failure ends the loop, and outlets made before it stay.
    std::vector<std::string> slots(kMaxOutlets);
    for (const auto& [id, w] : evse_) {
      const EVSEConfig c = w->GetConfig();
      if (c.ParentUUID == station.ParentUUID && c.Outlet < kMaxOutlets) slots[c.Outlet] = id;
    }
    for (std::size_t i = 0; i < n && i < kMaxOutlets; ++i) {
      if (!slots[i].empty()) continue;
      EVSEConfig outlet = station;
      outlet.Outlet = static_cast<std::uint8_t>(i);
      if (auto r = AddOutlet(outlet); !r) {
        log::Errorf("error adding outlet: {}", r.error().message);
        return r;
      }
    }
    return {};
  }

  // The copy of the station's entry keeps its address and parent_uuid and gets its own uuid. A
  // failed connect does not keep the outlet out of the table.
  Result<void> AddOutlet(EVSEConfig e) {
    auto id = NewUUID();
    if (!id) return tl::unexpected(id.error());
    e.UUID = *id;
    e.LastChange = ei::ZonedTime::FromTimePoint(options_.clock->Now());
    auto w = CreateEVSE(e);
    if (!w) return tl::unexpected(w.error());
    (void)(*w)->Connect();
    ei::EVSE* added = w->get();
    evse_[e.UUID] = std::move(*w);
    if (auto p = added->UpdatePhaseRotation(); !p) log::Debug("Unable to update phase rotation");
    auto d = added->GetDetails();
    if (!d) log::Error(std::string(" EVSE: GetDetails failed: ") + d.error().message);
    details_[e.UUID] = d ? *d : ei::Details{};
    // Saved with the station that asked for it.
    return {};
  }

  cfg::Handler& config_;
  ei::SerialConstructor newSerialEVSE_;
  mqtt::Client* mqtt_;
  serial::Client* serial_;
  std::string manufacturer_;
  std::string gdrsTopic_;
  Options options_;
  // The one RS-485 line lock of the process, shared by every wallbox.
  std::shared_ptr<ei::LineLock> lineLock_ = std::make_shared<ei::LineLock>();

  // Guards evse_ and details_. Where locks are nested the order is the anchor's mutex, then this
  // one, then ledMutex_; another order could deadlock.
  std::shared_mutex mutex_;
  std::map<std::string, std::unique_ptr<ei::EVSE>> evse_;
  std::map<std::string, ei::Details> details_;

  // Needed besides mutex_, because ReportLeds writes reported_ while holding that one only shared.
  std::mutex ledMutex_;
  std::map<std::string, std::uint8_t> reported_;  // interface -> LED state last sent

  std::mutex taskMutex_;
  std::jthread task_;
  // Shared with the exported D-Bus methods, which may outlive the handler.
  std::shared_ptr<Anchor> anchor_ = std::make_shared<Anchor>();
};

}  // namespace

// The configuration handler and the clients are not owned and must outlive the result. mqtt,
// serialClient and service may be null; the work that needs them is then skipped.
std::unique_ptr<Handler> NewSerialEVSEHandler(cfg::Handler& config, ei::SerialConstructor newSerialEVSE,
                                              mqtt::Client* mqtt, serial::Client* serialClient,
                                              dbus::Service* service, const std::string& manufacturer,
                                              Options options) {
  auto h = std::make_unique<HandlerImpl>(config, std::move(newSerialEVSE), mqtt, serialClient, manufacturer,
                                         std::move(options));
  h->Start(service);
  return h;
}

}  // namespace hesk::evse::evsehandler
