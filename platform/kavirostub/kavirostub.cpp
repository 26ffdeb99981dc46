/*
 * Simulates a set of wallboxes that publish configuration and values over MQTT and take charging
 * limits and state overrides over D-Bus. The wallbox map is the shared state: the stub's methods,
 * called directly or through the text commands of Execute, and the bus handlers change it, and
 * PublishValues turns it into records, on request or from a periodic task. Configuration goes out
 * at start and after a wallbox is added or removed; other changes show in the next values. Start
 * runs Init before it hands out the stub. Publishing happens after mutex_ is released.
 */
#include "platform/kavirostub/kavirostub.h"

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "evse/configuration/wallboxes/wallboxes.h"
#include "evse/evseinterface/types.h"
#include "foundation/dbus/dbus.h"
#include "foundation/gdr/gdr.h"
#include "foundation/json/nlohmann.h"
#include "foundation/log/log.h"
#include "foundation/mqtt/mqtt.h"

namespace hesk::platform::kaviro {
namespace {

using gdr::PackObis;

// Codes of the wallbox records: total and phase powers (mW), energy, phase currents (mA).
constexpr gdr::ObisKey kPowerTotal = PackObis(1, 0, 1, 4, 0);
constexpr gdr::ObisKey kEnergy = PackObis(1, 0, 1, 8, 0);
constexpr gdr::ObisKey kPowerL1 = PackObis(1, 0, 21, 4, 0);
constexpr gdr::ObisKey kPowerL2 = PackObis(1, 0, 41, 4, 0);
constexpr gdr::ObisKey kPowerL3 = PackObis(1, 0, 61, 4, 0);
constexpr gdr::ObisKey kCurrentL1 = PackObis(1, 0, 31, 4, 0);
constexpr gdr::ObisKey kCurrentL2 = PackObis(1, 0, 51, 4, 0);
constexpr gdr::ObisKey kCurrentL3 = PackObis(1, 0, 71, 4, 0);
constexpr std::uint64_t kPhaseVoltage = 230;  // V, for the simulated powers

// One simulated vehicle. phases is a bit mask, 1 for L1, 2 for L2 and 4 for L3, so 7 charges on
// all three; current is in mA for each phase used.
struct Vehicle {
  std::int64_t phases = 7;
  std::uint64_t current = 6000;
  // Both must be set before the vehicle's own state leaves 11 and before ev_imin and ev_imax
  // appear in the values.
  std::optional<std::uint64_t> imin, imax;
  bool charging = true;
  // Taken from the steady clock, so setting the system time does not disturb the session duration.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::uint64_t energy = 0;  // mWh
};

struct Wallbox {
  std::string label;
  // When false, PublishValues leaves the wallbox out and SetMaxChargingCurrent is refused; the
  // configuration still lists it.
  bool manufacturerData = true;
  bool unreachable = false;
  bool override = false;
  std::uint64_t overrideState = 0;
  std::optional<Vehicle> vehicle;
  // The last accepted SetMaxChargingCurrent call. It is kept for Limits and does not change the
  // simulated currents.
  std::optional<Call> limits;
};

std::string Sha256Hex(const std::string& text) { return evse::configuration::HexSha256(text); }

void Stamp(google::protobuf::Timestamp* ts) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  ts->set_seconds(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

class StubImpl final : public Stub {
 public:
  StubImpl(Options options, std::unique_ptr<mqtt::Client> mqtt) : options_(std::move(options)), mqtt_(std::move(mqtt)) {}
  ~StubImpl() override { Stop(); }

  // Serves the bus object before publishing the configuration, which names its address, and starts
  // the periodic task last. The handlers capture this and may run from Serve on, before Init has
  // returned.
  Result<void> Init() {
    auto conn = dbus::Connection::Open();
    if (!conn) return tl::unexpected(conn.error());
    dbus::Interface iface(dbus::InterfaceName(kServiceWord, evse::evseinterface::kMaxChargingCurrent));
    iface
        .Method("SetMaxChargingCurrent", "stttbbb", "",
                [this](const std::string& id, std::uint64_t l1, std::uint64_t l2, std::uint64_t l3, bool u1, bool u2,
                       bool u3) -> Result<void> {
                  Call c{"SetMaxChargingCurrent", id, l1, l2, l3, u1, u2, u3, false, 0};
                  // Noted before the checks, so refused calls are recorded too, and the reply
                  // delay passes before the limits change.
                  Note(c);
                  return OnSetMaxChargingCurrent(c);
                })
        .Method("SetStateOverride", "sbt", "", [this](const std::string& id, bool override, std::uint64_t state) -> Result<void> {
          Call c{"SetStateOverride", id, 0, 0, 0, false, false, false, override, state};
          Note(c);
          return OnSetStateOverride(c);
        });
    auto svc = dbus::NewService(dbus::BusName(kServiceWord), *conn);
    if (!svc) return tl::unexpected(svc.error());
    if (auto r = (*svc)->Export(dbus::ObjectPath(kServiceWord), std::move(iface)); !r) return r;
    if (auto r = (*svc)->Serve(); !r) return r;
    service_ = std::move(*svc);
    if (auto r = PublishConfig(); !r) return r;
    // Without a positive interval there is no task, and values go out only when PublishValues is
    // called.
    if (options_.interval.count() > 0) {
      task_ = std::jthread([this](std::stop_token stop) { Run(stop); });
    }
    return {};
  }

  void AddWallbox(const std::string& id, const std::string& label, bool manufacturerData) override {
    {
      std::lock_guard lock(mutex_);
      // Adding a known id again changes only its label and manufacturerData; vehicle, override and
      // limits stay.
      auto& w = wallboxes_[id];
      w.label = label;
      w.manufacturerData = manufacturerData;
    }
    // Must stay outside the lock: PublishConfig takes mutex_ itself, and a std::mutex cannot be
    // locked twice by one thread.
    Republish();
  }
  void RemoveWallbox(const std::string& id) override {
    {
      std::lock_guard lock(mutex_);
      wallboxes_.erase(id);
    }
    Republish();
  }
  void SetManufacturerData(const std::string& id, bool present) override {
    Change(id, [&](Wallbox& w) { w.manufacturerData = present; });
  }
  void SetUnreachable(const std::string& id, bool unreachable) override {
    Change(id, [&](Wallbox& w) { w.unreachable = unreachable; });
  }
  // Replaces a vehicle that is already there, which restarts the session and clears its limits, so
  // its own state is 11 until VehicleLimits is called.
  void VehicleArrives(const std::string& id, std::int64_t phases, std::uint64_t current) override {
    Change(id, [&](Wallbox& w) {
      Vehicle v;
      v.phases = phases;
      v.current = current;
      w.vehicle = v;
    });
  }
  void VehicleLimits(const std::string& id, std::uint64_t imin, std::uint64_t imax) override {
    Change(id, [&](Wallbox& w) {
      // Limits without a vehicle bring in a default one: three phases, 6000 mA, charging, with the
      // session starting now.
      if (!w.vehicle) w.vehicle = Vehicle{};
      w.vehicle->imin = imin;
      w.vehicle->imax = imax;
    });
  }
  void VehicleCharging(const std::string& id, bool charging) override {
    Change(id, [&](Wallbox& w) {
      if (w.vehicle) w.vehicle->charging = charging;
    });
  }
  void VehicleDeparts(const std::string& id) override {
    Change(id, [&](Wallbox& w) { w.vehicle.reset(); });
  }
  void SetReplyDelay(std::chrono::milliseconds delay) override {
    std::lock_guard lock(mutex_);
    delay_ = delay;
  }

  // Runs one text command through the matching method. Blank lines and lines starting with #
  // succeed without effect, and so does a flag, vehicle or remove command for an unknown id.
  Result<void> Execute(const std::string& line) override {
    std::istringstream in(line);
    std::string cmd, id;
    in >> cmd;
    if (cmd.empty() || cmd[0] == '#') return {};
    auto needId = [&]() -> bool { return static_cast<bool>(in >> id); };
    if (cmd == "wallbox") {
      if (!needId()) return Fail("wallbox: missing id");
      std::string label;
      // The label is the rest of the line, spaces included: "wallbox w1 Left garage" gives the id
      // w1 and the label "Left garage". Without a label the id is used.
      std::getline(in >> std::ws, label);
      AddWallbox(id, label.empty() ? id : label, true);
    } else if (cmd == "remove") {
      if (!needId()) return Fail("remove: missing id");
      RemoveWallbox(id);
    } else if (cmd == "manufacturer" || cmd == "unreachable" || cmd == "charging") {
      int flag = 0;
      if (!needId() || !(in >> flag)) return Fail(cmd + ": expected ID 0|1");
      if (cmd == "manufacturer") SetManufacturerData(id, flag != 0);
      if (cmd == "unreachable") SetUnreachable(id, flag != 0);
      if (cmd == "charging") VehicleCharging(id, flag != 0);
    } else if (cmd == "arrive") {
      if (!needId()) return Fail("arrive: missing id");
      std::int64_t phases = 7;
      std::uint64_t current = 6000;
      // Omitted numbers keep their defaults: "arrive w1" means phases 7 at 6000 mA, "arrive w1 3"
      // means L1 and L2 at 6000 mA.
      if (in >> phases) in >> current;
      VehicleArrives(id, phases, current);
    } else if (cmd == "limits") {
      std::uint64_t imin = 0, imax = 0;
      if (!needId() || !(in >> imin >> imax)) return Fail("limits: expected ID IMIN IMAX");
      VehicleLimits(id, imin, imax);
    } else if (cmd == "depart") {
      if (!needId()) return Fail("depart: missing id");
      VehicleDeparts(id);
    } else if (cmd == "delay") {
      long ms = 0;
      if (!(in >> ms) || ms < 0) return Fail("delay: expected milliseconds");
      SetReplyDelay(std::chrono::milliseconds(ms));
    } else if (cmd == "publish") {
      return PublishValues();
    } else {
      return Fail("unknown command: " + cmd);
    }
    return {};
  }

  // Builds the batch under the lock and publishes it afterwards, so a slow publish does not hold
  // up bus calls. Without wallboxes nothing is sent; if there are some but none has manufacturer
  // data, an empty batch is.
  Result<void> PublishValues() override {
    GDRs batch;
    {
      std::lock_guard lock(mutex_);
      if (wallboxes_.empty()) return {};
      for (auto& [id, w] : wallboxes_) {
        if (!w.manufacturerData) continue;
        GDR& r = (*batch.mutable_gdrs())[id];
        r.set_id(id);
        r.set_status(STATUS_OK);
        Stamp(r.mutable_timestamp());
        auto& values = *r.mutable_values();
        // Zeros first, so a wallbox without a vehicle still reports these codes; a vehicle
        // overwrites them below.
        for (auto k : {kEnergy, kPowerL1, kPowerL2, kPowerL3, kCurrentL1, kCurrentL2, kCurrentL3}) values[k] = 0;
        auto& flex = *r.mutable_flexvalues();
        flex["evse_status"].set_int_value(ReportedState(w));
        std::int64_t duration = 0;
        if (w.vehicle) {
          const Vehicle& v = *w.vehicle;
          duration = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - v.start).count();
          // A vehicle that is not charging draws no current but keeps its phases, limits and
          // session duration in the record.
          std::uint64_t c = v.charging ? v.current : 0;
          // Current in mA times volts gives mW. With phases 3 and 6000 mA, c1 and c2 are 6000 and
          // c3 is 0, so L1 and L2 show 1380000 mW each and the total is 2760000 mW.
          std::uint64_t c1 = (v.phases & 1) ? c : 0, c2 = (v.phases & 2) ? c : 0, c3 = (v.phases & 4) ? c : 0;
          values[kCurrentL1] = c1;
          values[kCurrentL2] = c2;
          values[kCurrentL3] = c3;
          values[kPowerL1] = c1 * kPhaseVoltage;
          values[kPowerL2] = c2 * kPhaseVoltage;
          values[kPowerL3] = c3 * kPhaseVoltage;
          values[kPowerTotal] = (c1 + c2 + c3) * kPhaseVoltage;
          values[kEnergy] = v.energy;
          flex["evse_ev_phases_used"].set_int_value(v.phases);
          if (v.imin && v.imax) {
            flex["ev_imax"].set_int_value(static_cast<std::int64_t>(*v.imax));
            flex["ev_imin"].set_int_value(static_cast<std::int64_t>(*v.imin));
          }
        }
        flex["evse_session_duration"].set_int_value(duration);
      }
    }
    return mqtt_->Publish(kValuesTopic, 0, false, batch);
  }

  std::vector<Call> Calls() const override {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Empty both for an unknown id and for a wallbox that has accepted no limits yet.
  std::optional<Call> Limits(const std::string& id) const override {
    std::lock_guard lock(mutex_);
    auto it = wallboxes_.find(id);
    if (it == wallboxes_.end()) return std::nullopt;
    return it->second.limits;
  }

  // The task is joined first because it publishes through mqtt_, which is closed last. The
  // destructor also comes here after a failed Init, when there may be no task or service.
  void Stop() override {
    if (task_.joinable()) {
      task_.request_stop();
      {
        std::lock_guard lock(mutex_);
      }
      wake_.notify_all();
      task_.join();
    }
    service_.reset();
    if (mqtt_) mqtt_->Close();
  }

 private:
  // The state a record shows (the driver's rules): a wallbox that does not
  // report wins, then an override; 11 (no complete current range yet)
  // replaces only the vehicle's own state.
  static std::int64_t ReportedState(const Wallbox& w) {
    if (w.unreachable) return 21;
    if (w.override) return static_cast<std::int64_t>(w.overrideState);
    // A vehicle that has just arrived gives 11, then 10 once its limits are set, and 12 when
    // charging is switched off.
    if (!w.vehicle) return 1;
    if (!(w.vehicle->imin && w.vehicle->imax)) return 11;
    return w.vehicle->charging ? 10 : 12;
  }

  // Runs f on the wallbox under mutex_ and ignores an unknown id. f must not call a method that
  // locks mutex_, or it would deadlock.
  template <class F>
  void Change(const std::string& id, F f) {
    std::lock_guard lock(mutex_);
    auto it = wallboxes_.find(id);
    if (it != wallboxes_.end()) f(it->second);
  }

  // Keeps the call in memory and, if a record file is set, appends it there as one JSON line, then
  // holds up the handler by the reply delay. It sleeps on a copy of delay_ after unlocking, so the
  // other methods stay usable meanwhile.
  void Note(const Call& c) {
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(c);
      delay = delay_;
      if (!options_.recordFile.empty()) {
        nlohmann::json j = {{"method", c.method}, {"id", c.id}};
        if (c.method == "SetMaxChargingCurrent") {
          j["currents"] = {c.l1, c.l2, c.l3};
          j["use"] = {c.useL1, c.useL2, c.useL3};
        } else {
          j["override"] = c.override;
          j["state"] = c.state;
        }
        std::ofstream(options_.recordFile, std::ios::app) << j.dump() << "\n";
      }
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
  }

  Result<void> OnSetMaxChargingCurrent(const Call& c) {
    // With no phase selected the call succeeds without looking up the id, and earlier limits stay.
    if (!c.useL1 && !c.useL2 && !c.useL3) return {};
    std::lock_guard lock(mutex_);
    auto it = wallboxes_.find(c.id);
    if (it == wallboxes_.end()) return Fail("EEBus EVSE with ID  does not exist");
    if (!it->second.manufacturerData) return Fail("No ManufacturerData found for EVSE ID:" + c.id);
    // Replaces the earlier call as a whole, including the values of phases not selected; nothing
    // is merged.
    it->second.limits = c;
    return {};
  }

  Result<void> OnSetStateOverride(const Call& c) {
    std::lock_guard lock(mutex_);
    auto it = wallboxes_.find(c.id);
    if (it == wallboxes_.end()) return Fail("EEBus EVSE with ID  does not exist");
    it->second.override = c.override;
    it->second.overrideState = c.state;
    return {};
  }

  // Sends the complete set each time, so a removed wallbox is simply absent from the next batch.
  // Callers must not hold mutex_.
  Result<void> PublishConfig() {
    GCRs batch;
    {
      std::lock_guard lock(mutex_);
      // The batch is versioned by a checksum of the whole set, "{}" when empty.
      nlohmann::json set = nlohmann::json::object();
      // The JSON object sorts its keys, so equal ids and labels give the same checksum whatever
      // the order of adding. A change of vehicle, override or manufacturerData does not alter it.
      for (const auto& [id, w] : wallboxes_) set[id] = w.label;
      batch.set_config_uuid(Sha256Hex(set.dump()));
      for (const auto& [id, w] : wallboxes_) {
        GCR& r = (*batch.mutable_gcrs())[id];
        r.set_id(id);
        r.set_label(w.label);
        r.set_class_(CLASS_CONSUMER);
        r.set_devicetype(DEVICE_TYPE_ELECTRIC_VEHICLE);
        for (auto k : {kPowerTotal, kEnergy, kPowerL1, kPowerL2, kPowerL3, kCurrentL1, kCurrentL2, kCurrentL3}) {
          r.add_codes(k);
        }
        auto& meta = *r.mutable_meta();
        meta["manufacturer"] = "eebus";
        meta["dbus_interface_name"] = dbus::BusName(kServiceWord);
        meta["dbus_path_name"] = dbus::ObjectPath(kServiceWord);
        meta["cfg_hash"] = Sha256Hex(nlohmann::json({{"id", id}, {"label", w.label}}).dump());
        Stamp(r.mutable_timestamp());
        auto& defs = *r.mutable_flexdefinitions();
        // The decimal power scales the integer: with UNIT_AMPERE and -3, a value of 6000 stands
        // for 6 A.
        auto def = [&](const char* name, ::Unit unit, int power) {
          FlexDefinition& d = defs[name];
          d.set_label(name);
          d.set_type(FLEX_VALUE_TYPE_INTEGER);
          d.set_unit(unit);
          d.set_decimalpower(power);
        };
        def("evse_status", UNIT_UNKNOWN, 0);
        def("evse_session_duration", UNIT_SECOND, 0);
        def("evse_hw_imax", UNIT_AMPERE, -3);
        def("ev_imax", UNIT_AMPERE, -3);
        def("ev_imin", UNIT_AMPERE, -3);
        def("evse_ev_phases_used", UNIT_UNKNOWN, 0);
      }
    }
    return mqtt_->Publish(kConfigTopic, 2, true, batch);
  }

  // The callers return nothing, so a failure is only logged and the change to the map stays.
  void Republish() {
    if (auto r = PublishConfig(); !r) log::Error("kaviro stand-in: publishing the GCRs failed:", r.error().message);
  }

  void Run(std::stop_token stop) {
    std::unique_lock lock(wakeMutex_);
    while (!stop.stop_requested()) {
      // The predicate is constantly false, so a spurious wake-up does not publish early: the wait
      // ends after the full interval or on a stop request. The first values therefore go out one
      // interval after the start.
      wake_.wait_for(lock, stop, options_.interval, [] { return false; });
      if (stop.stop_requested()) break;
      lock.unlock();
      if (auto r = PublishValues(); !r) log::Error("kaviro stand-in: publishing the GDRs failed:", r.error().message);
      lock.lock();
    }
  }

  Options options_;
  std::unique_ptr<mqtt::Client> mqtt_;
  std::unique_ptr<dbus::Service> service_;
  // Guards wallboxes_, calls_, delay_ and writes to the record file.
  mutable std::mutex mutex_;
  std::map<std::string, Wallbox> wallboxes_;
  std::vector<Call> calls_;
  std::chrono::milliseconds delay_{0};
  // Used only for the wait in Run, so the waiting task does not touch the lock of the wallbox
  // data.
  std::mutex wakeMutex_;
  // The _any type is needed because std::condition_variable has no wait that takes a stop token.
  std::condition_variable_any wake_;
  std::jthread task_;
};

}  // namespace

// Returns a stub that is already serving and has published its configuration. If Init fails, the
// stub is destroyed here, its destructor stops what was set up, and the caller gets the error.
Result<std::unique_ptr<Stub>> Start(const Options& options) {
  auto client = mqtt::NewClient(options.mqttHost, options.mqttPort, "hesk-app-kaviro");
  if (!client) return tl::unexpected(client.error());
  auto stub = std::make_unique<StubImpl>(options, std::move(*client));
  if (auto r = stub->Init(); !r) return tl::unexpected(r.error());
  return std::unique_ptr<Stub>(std::move(stub));
}

}  // namespace hesk::platform::kaviro
