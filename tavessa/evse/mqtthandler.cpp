// The record handler: turns the drivers' GCRs and GDRs into the registry.
// The MQTT network thread only hands records over: GCRs through a queue of
// two that never drops (the network thread waits), GDRs to the worker only
// when it waits for work at that moment (otherwise they are dropped; drivers
// publish them every second).  One worker handles one record at a time.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "foundation/dbus/dbus.h"
#include "foundation/gdr/gdr.h"
#include "foundation/log/log.h"
#include "tavessa/evse/evse.h"
#include "tavessa/types/format.h"

namespace hesk::tavessa::evse {

// Any word without an entry here gives "", which CheckTarget refuses, so the wallboxes of a new
// driver stay unknown until its topic word is added.
std::string DriverWord(const std::string& manufacturerWord) {
  if (manufacturerWord == "waltherwerke") return "brisko1";
  if (manufacturerWord == "eebus") return "kaviro1";
  return "";
}

// Returns "" unless the topic has exactly five parts with the fixed words in place.
// "gdr/local/config/eebus/evse" gives "eebus"; a trailing slash adds an empty sixth part and so
// gives "". The third part is not checked.
std::string ManufacturerWord(const std::string& topic) {
  // "gdr/local/<kind>/<word>/evse"
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto slash = topic.find('/', start);
    parts.push_back(topic.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.size() != 5 || parts[0] != "gdr" || parts[1] != "local" || parts[4] != "evse") return "";
  return parts[3];
}

namespace {

using gdr::PackObis;
using types::State;

// While the worker handles one record two more can wait; the next one holds the network thread in
// OnGcrs.
constexpr std::size_t kGcrQueueCapacity = 2;

struct GcrsTopic {
  std::string msg;
  std::string topic;
};

// What one GDR says about a wallbox.
struct EvseData {
  State state = 0;
  std::uint64_t hwImax = 0;
  std::string model;
  bool updateable = false;
  bool supportsPhaseSwitching = false;
  types::PhaseUsageState phaseUsageState = 0;
  types::PhaseUsageResult phaseUsageResult = 0;
  // Optional, so that a limit the driver left out differs from a reported 0: CheckProbing skips
  // probing only when both limits are present.
  std::optional<std::uint64_t> evImin, evImax;
  std::optional<types::EvPhaseUsed> phases;
  types::MeterReading power, currents;
};

// A plain cast would turn -1 into an enormous current, so negative readings become 0.
std::uint64_t NonNegative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// Flattens one record without touching the registry. Missing flex values become 0, false or an
// empty string, except the vehicle fields, which stay unset.
EvseData ExtractEvseDataFromGDR(const GDR& r) {
  EvseData d;
  const auto& flex = r.flexvalues();
  auto intValue = [&](const char* name) -> std::optional<std::int64_t> {
    auto it = flex.find(name);
    if (it == flex.end()) return std::nullopt;
    return it->second.int_value();
  };
  d.state = intValue("evse_status").value_or(0);
  d.hwImax = NonNegative(intValue("evse_hw_imax").value_or(0));
  if (auto it = flex.find("evse_model"); it != flex.end()) d.model = it->second.string_value();
  d.updateable = intValue("evse_updateable").value_or(0) != 0;
  d.supportsPhaseSwitching = intValue("evse_supports_phase_switching").value_or(0) != 0;
  // Only the low byte is kept: 257 would become 1.
  d.phaseUsageState = static_cast<types::PhaseUsageState>(intValue("evse_phase_usage_state").value_or(0) & 0xff);
  d.phaseUsageResult = static_cast<types::PhaseUsageResult>(intValue("evse_phase_usage_result").value_or(0) & 0xff);
  if (auto v = intValue("ev_imin")) d.evImin = NonNegative(*v);
  if (auto v = intValue("ev_imax")) d.evImax = NonNegative(*v);
  // A non-zero default maximum wins over ev_imax, so it must be read after it: ev_imax 16000 with
  // a default of 10000 gives 10000. It also supplies the maximum when ev_imax is missing.
  if (auto v = intValue("ev_imax_default"); v && *v != 0) d.evImax = NonNegative(*v);
  if (auto v = intValue("evse_ev_phases_used")) d.phases = *v;

  const auto& values = r.values();
  auto value = [&](gdr::ObisKey k) -> std::uint64_t {
    auto it = values.find(k);
    return it == values.end() ? 0 : it->second;
  };
  // Total first, then L1 to L3; a key the record lacks reads as 0.
  d.power = {value(PackObis(1, 0, 1, 4, 0)), value(PackObis(1, 0, 21, 4, 0)), value(PackObis(1, 0, 41, 4, 0)),
             value(PackObis(1, 0, 61, 4, 0))};
  d.currents = {value(PackObis(1, 0, 11, 4, 0)), value(PackObis(1, 0, 31, 4, 0)), value(PackObis(1, 0, 51, 4, 0)),
                value(PackObis(1, 0, 71, 4, 0))};
  return d;
}

// Used on both sides of a change: a new state outside this set takes the wallbox off the priority
// list, and an old state outside it makes the next charging, connected or manually paused report
// count as a new start.
bool TakesPart(State s) {
  return s == types::StateCharging || s == types::StateProbing || s == types::StateConnected ||
         s == types::StatePausedManual;
}

// Marks the three phases as used and leaves the currents at their defaults, so the driver gets 0
// mA on each phase. The first flag stays false, unlike in the set-point sent on removal from the
// priority list.
types::Setpoints PauseSetpoints() {
  types::Setpoints s;
  s.UsedPhases = {false, true, true, true};
  return s;
}

// Where the network thread hands records to the worker.  Shared with the
// callbacks, which the MQTT client may still be running while the handler goes.
struct Intake {
  // Guards the queue, the GDR slot and both flags. onGdrDropped is set before the worker and the
  // subscriptions exist and is read without the lock.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<GcrsTopic> gcrs;
  std::optional<std::string> gdr;
  bool workerWaiting = false;
  bool quit = false;
  std::function<void()> onGdrDropped;

  // Waits while two GCR payloads wait; never drops one (until the handler stops).
  void OnGcrs(const std::string& topic, const std::string& payload) {
    std::unique_lock lock(mutex);
    // Quit is part of the condition, so a network thread held here by a full queue is released
    // when the handler stops.
    changed.wait(lock, [&] { return quit || gcrs.size() < kGcrQueueCapacity; });
    if (quit) return;
    gcrs.push_back({payload, topic});
    // The worker and blocked writers wait on the same condition variable; waking only one could
    // pick a thread whose condition is still false.
    changed.notify_all();
  }

  // Hands the payload over only to a waiting worker.
  void OnGdrs(const std::string& payload) {
    bool dropped = false;
    {
      std::lock_guard lock(mutex);
      if (quit) return;
      // The flag stays true until the worker has woken up, so the slot is checked as well: a
      // second GDR arriving in that gap is dropped and does not replace the first.
      if (workerWaiting && !gdr) {
        gdr = payload;
        changed.notify_all();
      } else {
        dropped = true;
      }
    }
    // Called after the lock is released, so a slow hook does not hold up the worker.
    if (dropped && onGdrDropped) onGdrDropped();
  }
};

// Callbacks touch only the shared Intake, and the worker thread alone changes the registry on
// behalf of records. The map, the list and the paused set are shared with the code that passed
// them in, so each needs its own locking.
class EvseMqttHandler final : public MqttHandler {
 public:
  EvseMqttHandler(mqtt::Client& client, std::shared_ptr<types::NewChargingProcessQueue> queue,
                  std::shared_ptr<Map> evses, std::shared_ptr<PrioList> prio, std::shared_ptr<Map> paused,
                  MqttHandlerHooks hooks)
      : mqtt_(client),
        newChargingChannel_(std::move(queue)),
        evses_(std::move(evses)),
        prio_(std::move(prio)),
        paused_(std::move(paused)),
        hooks_(std::move(hooks)),
        intake_(std::make_shared<Intake>()) {
    intake_->onGdrDropped = hooks_.onGdrDropped;
  }

  ~EvseMqttHandler() override { Destructor(); }

  // The worker starts before the subscriptions, because retained configuration records can arrive
  // at once and would fill the queue with nobody to empty it.
  void Start() {
    worker_ = std::jthread([this](std::stop_token stop) { Run(stop); });
    // The callbacks capture this copy and not the handler, so one that still runs after the
    // handler is gone finds a living Intake.
    auto intake = intake_;
    Subscribe(kConfigTopicFilter, [intake](const std::string& topic, const std::string& payload) {
      intake->OnGcrs(topic, payload);
    });
    Subscribe(kValuesTopicFilter, [intake](const std::string&, const std::string& payload) { intake->OnGdrs(payload); });
  }

  // Ends the worker before unsubscribing; by then quit is set and late callbacks return at once. A
  // second call finds no joinable worker and no subscriptions, so calling it by hand before the
  // destructor does no harm.
  void Destructor() override {
    if (worker_.joinable()) {
      worker_.request_stop();  // also ends a wait on a full new-charging-process queue
      {
        // Setting the flag under the mutex keeps a thread that has just tested its condition from
        // missing the notification below.
        std::lock_guard lock(intake_->mutex);
        intake_->quit = true;
      }
      intake_->changed.notify_all();
      worker_.join();
    }
    for (auto& s : subs_) s->Unsubscribe();
    subs_.clear();
  }

 private:
  void Subscribe(const std::string& filter, mqtt::Callback cb) {
    auto sub = mqtt_.Subscribe(filter, std::move(cb));
    if (!sub) {
      // A failed subscription is only logged; the handler goes on without the records of that
      // filter.
      log::Error("Unable to subscribe to mqtt topic: " + filter + ", Error: " + sub.error().message);
      return;
    }
    subs_.push_back(*sub);
  }

  void Run(std::stop_token stop) {
    bool handled = false;
    while (true) {
      std::optional<GcrsTopic> gcrs;
      std::optional<std::string> gdrs;
      {
        Intake& in = *intake_;
        std::unique_lock lock(in.mutex);
        // Set under the lock that OnGdrs takes, so a GDR is accepted as soon as the wait below
        // releases it. onRecordDone runs with this lock held and must not wait for a record
        // callback.
        in.workerWaiting = true;
        // Told once the worker waits again, so the next GDR is taken.
        if (handled && hooks_.onRecordDone) hooks_.onRecordDone();
        in.changed.wait(lock, [&] { return in.quit || !in.gcrs.empty() || in.gdr.has_value(); });
        in.workerWaiting = false;
        // Checked before the records, so whatever still waits at the stop is discarded.
        if (in.quit) return;
        // Either may go first when both wait.
        if (in.gdr) {
          gdrs = std::move(in.gdr);
          // Moving out of an optional leaves it engaged. Without the reset the worker would see a
          // GDR again on its next round.
          in.gdr.reset();
        } else {
          gcrs = std::move(in.gcrs.front());
          in.gcrs.pop_front();
          in.changed.notify_all();  // room in the GCR queue
        }
      }
      // Handled without the intake lock, so meanwhile the network thread can still queue GCRs and
      // drop GDRs.
      if (gcrs) HandleGCRs(gcrs->msg, gcrs->topic, stop);
      if (gdrs) HandleGDRs(*gdrs, stop);
      handled = true;
    }
  }

  // A wallbox is taken only when its D-Bus target is the driver that the
  // topic names: the record must not send set-points to any other service.
  static bool CheckTarget(const std::string& topic, const std::string& key, const std::string& busName,
                          const std::string& path) {
    // Bus name and object path must both match the topic's driver. The check for an empty word
    // comes first, so a topic with an unknown manufacturer is refused whatever the record names.
    const std::string word = DriverWord(ManufacturerWord(topic));
    if (!word.empty() && busName == dbus::BusName(word) && path == dbus::ObjectPath(word)) return true;
    log::Errorf("Ignoring EVSE {} from {}: D-Bus target {} {} is not the driver of this topic", key, topic, busName,
                path);
    return false;
  }

  // Takes a payload as the complete set of its topic: it adds or updates what is described, then
  // removes the topic's other wallboxes. Decoding and checking come before any change, so a
  // refused payload leaves everything as it was.
  void HandleGCRs(const std::string& payload, const std::string& topic, std::stop_token) {
    auto decoded = gdr::Decode<GCRs>(payload);
    if (!decoded) {
      log::Error("Error reading protobuf: " + decoded.error().message);
      return;
    }
    // A broken or cleared record must not make the control forget the
    // wallboxes it knows: the last good set stays.
    if (auto checked = gdr::CheckConfigRecords(*decoded); !checked) {
      log::Errorf("Ignoring configuration record on {}: {}; the known wallboxes stay", topic, checked.error().message);
      return;
    }
    auto meta = [](const GCR& r, const char* key) -> std::string {
      auto it = r.meta().find(key);
      return it == r.meta().end() ? std::string() : it->second;
    };
    // Holds only entries that passed CheckTarget. A known wallbox of this topic whose entry now
    // names a foreign target is therefore forgotten below.
    std::set<std::string> described;
    for (const auto& [key, gcr] : decoded->gcrs()) {
      const std::string busName = meta(gcr, "dbus_interface_name"), path = meta(gcr, "dbus_path_name");
      if (!CheckTarget(topic, key, busName, path)) continue;
      described.insert(key);
      EVSEPtr evse = evses_->GetEVSE(key);
      // A known wallbox keeps its object, and with it its state and vehicle parameters, when its
      // driver publishes again.
      if (!evse) evse = evses_->AddEVSE(key);
      if (auto r = evse->SetDbusInfo(busName, path); !r) log::Error("Error creating dbus client: " + r.error().message);
      types::Information info;
      info.Label = gcr.label();
      info.ID = gcr.id();
      info.ParentUUID = meta(gcr, "parent_uuid");
      // Decides which topic may remove the wallbox later; a key described by two topics belongs to
      // the one handled last.
      info.Topic = topic;
      info.IP = meta(gcr, "ip");
      info.Manufacturer = meta(gcr, "manufacturer");
      info.SlaveAddr = meta(gcr, "slave_addr");
      info.ModbusInterface = meta(gcr, "modbus_interface");
      info.Product = meta(gcr, "product");
      info.NumberOfOutlets = meta(gcr, "number_of_outlets");
      info.Outlet = meta(gcr, "outlet");
      (void)evse->SetEVSEInfo(info);
      // A driver publishes its configuration when it (re)connects: it may
      // have lost the set-point it held.
      evse->DriverSeen();
    }
    // Forget what this topic described before and no longer does; wallboxes
    // of other topics stay.
    for (const auto& [key, evse] : evses_->GetEVSEs()) {
      // The loop runs over a copy of the registry, so removing entries inside it does not upset
      // the iteration.
      if (described.count(key) || evse->GetEVSEInfo().Topic != topic) continue;
      // The registry is keyed by the record key, the priority list and the paused set by the
      // wallbox's own ID. Leaving the list also sends the wallbox 0 mA.
      const std::string id = evse->GetEVSEInfo().ID;
      evses_->RemoveEVSE(key);
      prio_->RemoveEVSEFromPrioList(id);
      paused_->RemoveEVSE(id);
      if (log::Enabled(log::kDebug)) {
        std::vector<std::string> known, listed;
        for (const auto& [k, e] : evses_->GetEVSEs()) known.push_back(k);
        for (const auto& e : prio_->GetEVSEs()) listed.push_back(e->GetEVSEInfo().ID);
        log::Debugf("Removing EVSE from e.evses and e.evsesPrioList with ID: {}, e.evses: [{}], e.evsePrioList: [{}]",
                    id, fmt::join(known, " "), fmt::join(listed, " "));
      }
    }
  }

  // Updates only the wallboxes a GDR mentions; those it leaves out keep their values. A key no GCR
  // has described is skipped, never added.
  void HandleGDRs(const std::string& payload, std::stop_token stop) {
    auto decoded = gdr::Decode<GDRs>(payload);
    if (!decoded) {
      log::Error("Error reading protobuf: " + decoded.error().message);
      return;
    }
    for (const auto& [key, r] : decoded->gdrs()) {
      EVSEPtr evse = evses_->GetEVSE(key);
      if (!evse) continue;
      CheckProbingAndUpdateEVSE(evse, ExtractEvseDataFromGDR(r), stop);
    }
  }

  void CheckProbingAndUpdateEVSE(const EVSEPtr& w, const EvseData& d, std::stop_token stop) {
    // Must run before UpdateEVSE, because it compares the record with the values still stored. For
    // a change from state 1 to 10, updating first would make old and new both 10 and probing would
    // not start.
    CheckProbing(w, d, stop);
    if (!TakesPart(d.state)) {
      // Drops the limits of the vehicle that was there, so that an earlier successful probing does
      // not keep CheckProbing from starting one for the next vehicle.
      w->SetEvParameters({});
      prio_->RemoveEVSEFromPrioList(w->GetEVSEInfo().ID);
    }
    UpdateEVSE(w, d);
  }

  static void UpdateEVSE(const EVSEPtr& w, const EvseData& d) {
    w->SetState(d.state);
    w->SetPowerMeasurement(d.power);
    w->SetCurrentMeasurement(d.currents);
    w->SetHwImax(d.hwImax);
    w->SetModel(d.model);
    // A record without phase information leaves the stored value alone.
    if (d.phases) w->SetPhaseUsage(*d.phases);
    // For an unreachable wallbox the four settings below keep their last reported values, while
    // state, measurements, hardware maximum and model are already stored.
    if (d.state == types::StateUnreachable) return;
    w->SetUpdateable(d.updateable);
    w->SetSupportsPhaseSwitching(d.supportsPhaseSwitching);
    w->SetPhaseUsageState(d.phaseUsageState);
    w->SetPhaseUsageResult(d.phaseUsageResult);
  }

  void CheckProbing(const EVSEPtr& w, const EvseData& d, std::stop_token stop) {
    const types::EvParameters ev = w->GetEvParameters();
    bool newLimits = false;
    // One limit alone counts as none. With 6000 and 16000 stored, the same pair and phases end the
    // check here; a minimum of 7000 goes on as new limits.
    if (d.evImin && d.evImax) {
      if (*d.evImin == ev.MinCurrentPerPhase && *d.evImax == ev.MaxCurrentPerPhase &&
          w->GetPhaseUsage() == d.phases.value_or(0)) {
        return;
      }
      log::Debug("Found new EEBus-EVSE");
      newLimits = true;
    }
    // Once the vehicle's limits are known, state and hardware changes start nothing until the
    // parameters are cleared or the driver reports different limits.
    if (ev.ProbingSuccessful && !newLimits) return;

    bool trigger = newLimits;
    const types::Information info = w->GetEVSEInfo();
    const State oldState = w->GetState();
    // Only entering from outside the participating states counts: 1 to 10 triggers, 10 to 10 does
    // not. A report of the probing state itself is no start either.
    if ((d.state == types::StateCharging || d.state == types::StateConnected || d.state == types::StatePausedManual) &&
        !TakesPart(oldState)) {
      log::Infof("Triggering probing for changed state on evse: {} --> oldState: {} vs. newState: {}", info.Label,
                 oldState, d.state);
      trigger = true;
    }
    if (d.hwImax != w->GetHwImax() && d.state == types::StateCharging) {
      log::Info("Triggering probing for changed HwIMax on evse: " + info.Label);
      trigger = true;
    }
    if (!trigger) return;

    types::EvParameters params;
    params.MinCurrentPerPhase = d.evImin.value_or(0);
    params.MaxCurrentPerPhase = d.evImax.value_or(0);
    const types::EvPhaseUsed phases = d.phases.value_or(0);
    // Bit 0 is L1, bit 1 L2 and bit 2 L3: 3 means L1 and L2, 7 all three.
    params.PhasesUsed = {false, (phases & 1) != 0, (phases & 2) != 0, (phases & 4) != 0};
    if (newLimits) {
      TriggerNoProbing(w, info.ID, params, stop);
    } else {
      TriggerModbusProbing(w, info.ID, params, stop);
    }
  }

  void Pause(const EVSEPtr& w) {
    // A failed set-point is only logged; the callers still list and queue the wallbox.
    if (auto r = w->SendMaxCurrent(PauseSetpoints()); !r) log::Errorf("Failed sending max current: {}", r.error().message);
  }

  void Queue(const std::string& id, std::stop_token stop) {
    // Waits while the supervisor has ten ids to take; GCRs wait meanwhile and GDRs are dropped.
    if (!newChargingChannel_->Push(id, stop)) log::Info("New charging process of " + id + " not queued: stopping");
  }

  // The driver reports no vehicle limits: pause, then let the vehicle be probed.
  void TriggerModbusProbing(const EVSEPtr& w, const std::string& id, types::EvParameters params,
                            std::stop_token stop) {
    // Queue comes last because it can block, and because whoever takes the id should find the
    // wallbox paused, listed and with its parameters set. UpdateEVSE runs only after this returns,
    // so until then the wallbox still shows its old state.
    Pause(w);
    w->SetProbingState(types::ProbingRequested);
    params.ProbingSuccessful = false;
    w->SetEvParameters(params);
    prio_->AddEVSEtoPrioList(w);
    Queue(id, stop);
    log::Debugf("Running probing for new Modbus-EVSE with params: {}", params);
  }

  // The driver reported the vehicle's limits: no probing needed.
  void TriggerNoProbing(const EVSEPtr& w, const std::string& id, types::EvParameters params, std::stop_token stop) {
    w->SetProbingState(types::ProbingDone);
    params.ProbingSuccessful = true;
    w->SetEvParameters(params);
    // A listed wallbox has its new limits by now and goes on charging; only one that joins is
    // paused and queued.
    if (prio_->IsEVSEInPrioList(id)) return;
    Pause(w);
    prio_->AddEVSEtoPrioList(w);
    Queue(id, stop);
    log::Debugf("Running probing for new EEBus-EVSE with params: {}", params);
  }

  // Not owned: the client must outlive the handler, which unsubscribes through its subscriptions
  // when it stops.
  mqtt::Client& mqtt_;
  std::shared_ptr<types::NewChargingProcessQueue> newChargingChannel_;
  std::shared_ptr<Map> evses_;
  std::shared_ptr<PrioList> prio_;
  std::shared_ptr<Map> paused_;
  MqttHandlerHooks hooks_;
  std::vector<std::shared_ptr<mqtt::Subscription>> subs_;

  std::shared_ptr<Intake> intake_;
  std::jthread worker_;
};

}  // namespace

// Starting is separate from construction, so the worker sees a complete object. Records may
// already be handled before this returns.
std::unique_ptr<MqttHandler> NewEvseMqttHandler(mqtt::Client& client,
                                                std::shared_ptr<types::NewChargingProcessQueue> newChargingProcess,
                                                std::shared_ptr<Map> evses, std::shared_ptr<PrioList> prioList,
                                                std::shared_ptr<Map> paused, MqttHandlerHooks hooks) {
  auto h = std::make_unique<EvseMqttHandler>(client, std::move(newChargingProcess), std::move(evses),
                                             std::move(prioList), std::move(paused), std::move(hooks));
  h->Start();
  return h;
}

}  // namespace hesk::tavessa::evse
