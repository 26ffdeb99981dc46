/*
 * Keeps a registry of the wallboxes and vehicles that the EEBUS engine announces over MQTT, and
 * links it to the charging control. A notification is decoded, changes the registry under its lock
 * and leaves work in a queue; one publisher thread then rewrites limits and updates the
 * configuration list in that order. Set-points and overrides come in by uuid, which the
 * configuration turns into an actor id, and measurements go out as GDRs built from the registry.
 * When the engine comes online it is asked to announce what it holds, and the first configuration
 * records wait for its answer or a deadline.
 */
#include "kaviro/eebus/eebus.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

#include "foundation/dbus/dbus.h"
#include "foundation/log/log.h"
#include "foundation/mqtt/mqtt.h"
#include "kaviro/configuration/configuration.h"
#include "lumora/msghandler/msghandler.h"

namespace hesk::kaviro::eebus {
namespace {

namespace api = usecaseapi;
namespace msghandler = lumora::msghandler;
using emobility::EV;
using emobility::EVSE;
using evse::evseinterface::State;

constexpr State kStateCharging = evse::evseinterface::StateCharging;
constexpr State kStateConnected = evse::evseinterface::StateConnected;
constexpr State kStateNoConstraint = evse::evseinterface::StateProbing;  // 11

// Work of the publisher task, in the order the handlers queued it.
struct OpReset {
  // The wallbox is named by id and looked up when the work runs, so one removed in the meantime
  // gives a logged error.
  std::string evseId;
};
struct RemoveEntry {
  std::string evseId;
};
struct AddEntry {
  // Holds the wallbox itself, so it outlives its removal from the registry until the work is done.
  // Its manufacturer data are read when the work runs, not when it is queued.
  std::shared_ptr<EVSE> evse;
};
// What the engine held has been told: the configuration records go out as
// they stand unless a change published them already.
struct Learnt {};
// Ends the publisher loop. Work queued behind it is not carried out.
struct Quit {};
using Work = std::variant<OpReset, RemoveEntry, AddEntry, Learnt, Quit>;

// The longest the first configuration records wait for the engine to tell
// what it holds.
constexpr std::chrono::seconds kLearnDeadline{10};

// M(x): the scaled value times 1000, 0 when negative, rounded half away from zero.
std::uint64_t Milli(double value) {
  const double v = value * 1000.0;
  // Written as a negation so that NaN, for which each comparison is false, also gives 0 and does
  // not reach llround. Examples: 16.0 gives 16000, 0.0625 gives 62.5 and so 63, -3.0 gives 0.
  if (!(v > 0)) return 0;
  return static_cast<std::uint64_t>(std::llround(v));
}
// A phase that was not reported counts as 0, so the sum over three phases also works for a vehicle
// charging on one.
double Phase(const std::optional<api::PhaseValue>& p) { return p ? api::GetScaledValue(p->value) : 0.0; }

// Three locks share the work: registry_ for the wallboxes, vehicles and subscriptions, queueMutex_
// for the publisher's queue, and learnMutex_ for the id of the open announcement request. AddEv
// takes learnMutex_ while registry_ is held, so code holding learnMutex_ must not ask for
// registry_.
class Client final : public Handler, public std::enable_shared_from_this<Client> {
 public:
  Client(std::shared_ptr<mqtt::Client> mqtt, std::shared_ptr<configuration::Handler> config,
         std::shared_ptr<dbus::Proxy> heartbeat, std::shared_ptr<clock::Clock> clock)
      : mqtt_(std::move(mqtt)),
        msg_(msghandler::NewMsgHandler("emobility")),
        discovery_(msghandler::NewMsgHandler("discovery")),
        config_(std::move(config)),
        clock_(clock ? std::move(clock) : clock::NewSystemClock()),
        heartbeat_(std::move(heartbeat)),
        started_(clock_->Now()) {}

  // Separate from the constructor because weak_from_this() yields nothing until a shared_ptr owns
  // the object. The publisher starts first, so work from the very first notification finds a
  // thread to run it.
  void Start() {
    publisher_ = std::thread([this] { Publisher(); });
    using Member = void (Client::*)(const std::string&);
    const std::vector<std::pair<std::string, Member>> table = {
        {"actorAdded", &Client::OnActorAdded},
        {"actorRemoved", &Client::OnActorRemoved},
        {"emobility/evsecc/manufacturerInformation", &Client::OnEVSEmanufacturerInformation},
        {"generic/errorState", &Client::OnEVSEerrorState},
        {"emobility/evcc/communicationStandard", &Client::OnCommunicationStandardEV},
        {"emobility/evcc/asymmetricChargingSupported", &Client::OnAsymmetricChargingSupportedEV},
        {"emobility/evcc/identification", &Client::OnIdentificationEV},
        {"emobility/evcc/manufacturerInformation", &Client::OnManufacturerInformationEV},
        {"emobility/evcc/chargingPowerLimits", &Client::OnChargingPowerLimitsEV},
        {"emobility/evcc/sleepMode", &Client::OnSleepModeEV},
        {"emobility/evcem/chargingMeasurements", &Client::OnMeasurementEV},
        {"emobility/opev/currentConstraints", &Client::OnChargingCurrentConstraints},
        // Last: the engine's presence (retained) asks it to announce what it
        // holds, and every answer must find its subscription in place.
        {"discovery/result", &Client::OnAnnounced},
        {std::string(msghandler::kEngineStateWord) + "/" + msghandler::kEngineStateName, &Client::OnEngineState},
    };
    if (!mqtt_) return;
    // The callbacks hold the client weakly: a subscription must not keep its own client alive, and
    // a message that arrives after the client's end is dropped.
    std::weak_ptr<Client> weak = weak_from_this();
    for (const auto& [suffix, member] : table) {
      auto sub = mqtt_->Subscribe(NotificationTopic(suffix), [weak, member](const std::string&, const std::string& p) {
        if (auto self = weak.lock()) ((*self).*member)(p);
      });
      // One failed subscription is logged and the others are still tried, so the driver runs on
      // without that kind of notification.
      if (!sub) {
        log::Error(sub.error().message);
        continue;
      }
      std::lock_guard g(registry_);
      subscriptions_.push_back(std::move(*sub));
    }
  }

  ~Client() override { StopPublisher(); }

  // Work already queued is finished first, then the notifications stop, and the check-out from the
  // heartbeat comes last. A failed check-out is returned, but by then the rest has been shut down.
  Result<void> Destructor() override {
    StopPublisher();
    std::vector<std::shared_ptr<mqtt::Subscription>> subs;
    {
      // The subscriptions are swapped out so that Unsubscribe runs without registry_; a
      // notification handler still under way can then take the lock and finish.
      std::lock_guard g(registry_);
      subs.swap(subscriptions_);
    }
    for (auto& s : subs) s->Unsubscribe();
    auto r = CallHeartbeat("CheckOutClient", [&](const dbus::Proxy& p, const std::string& iface) {
      return p.CallWithTimeout<>(kHeartbeatCallTimeout, iface, "CheckOutClient", std::string(kHeartbeatClient));
    });
    if (!r) return Fail("send heartbeat to eebus failed with D-Bus error: " + r.error().message);
    return {};
  }

  // An unknown uuid, or a client without configuration, gives an empty string. The callers pass it
  // on to GetEVSE like any other id.
  std::string GetActorIDfromUUID(const std::string& uuid) override {
    std::lock_guard g(registry_);
    return config_ ? config_->GetActorIDfromUUID(uuid) : std::string();
  }

  // Returns a copy of the pointers in ascending order of id. The caller can walk it without the
  // lock, and a vehicle removed meanwhile stays alive as long as the copy does.
  std::vector<std::shared_ptr<EV>> GetEVList() override {
    std::lock_guard g(registry_);
    std::vector<std::shared_ptr<EV>> out;
    for (const auto& [id, ev] : evs_) out.push_back(ev);
    return out;
  }

  std::vector<std::shared_ptr<EVSE>> GetEVSEList() override {
    std::lock_guard g(registry_);
    std::vector<std::shared_ptr<EVSE>> out;
    for (const auto& [id, evse] : evses_) out.push_back(evse);
    return out;
  }

  std::shared_ptr<EVSE> GetEVSE(const std::string& actorId) override {
    std::lock_guard g(registry_);
    auto it = evses_.find(actorId);
    return it == evses_.end() ? nullptr : it->second;
  }

  // registry_ is held for the lookup alone. The wallbox then does its work without it, so
  // notifications and lookups need not wait. Runs on the publisher thread for queued resets and on
  // the caller's thread for set-points.
  Result<void> HandleOpLimits(const std::string& actorId) override {
    auto evse = GetEVSE(actorId);
    if (!evse) return Fail(NoSuchEvse(actorId));
    return evse->HandleOpLimits();
  }

  // Builds one record per wallbox that has manufacturer data. The configuration is fetched once up
  // front, so the uuids and the checksum in one set of records come from the same list.
  GDRs GenerateGDRs() override {
    GDRs out;
    const configuration::Config cfg = config_ ? config_->GetConfig() : configuration::Config{};
    out.set_config_uuid(cfg.Checksum);
    for (const auto& evse : GetEVSEList()) {
      const auto evs = evse->GetEvs();
      if (!evse->GetManufacturerData()) continue;
      const emobility::StateDetail state = evse->GetStateDetail();
      std::string id;
      if (auto it = cfg.EVSEs.find(evse->GetEvseID()); it != cfg.EVSEs.end()) id = it->second.UUID;
      const auto now = clock_->Now();

      GDR r;
      r.set_id(id);
      r.set_status(STATUS_OK);
      const auto since = now.time_since_epoch();
      // Splits the time into whole seconds and the rest: 1765000000.25 s becomes 1765000000 and
      // 250000000 ns. Rounding down, not towards zero, keeps the nanoseconds from going negative
      // for times before 1970.
      const auto secs = std::chrono::floor<std::chrono::seconds>(since);
      r.mutable_timestamp()->set_seconds(secs.count());
      r.mutable_timestamp()->set_nanos(
          static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count()));
      auto& flex = *r.mutable_flexvalues();
      // Writes or overwrites by name, so the values set here first are defaults that the vehicle
      // loop below can replace.
      auto setFlex = [&](const std::string& name, std::int64_t v) {
        FlexValue f;
        f.set_int_value(v);
        flex[name] = f;
      };
      setFlex("evse_status", state.state);
      setFlex("evse_session_duration", 0);
      auto& values = *r.mutable_values();
      for (auto [c, d] : {std::pair{1, 8}, {21, 4}, {41, 4}, {61, 4}, {31, 4}, {51, 4}, {71, 4}})
        values[Obis(c, d)] = 0;
      for (const auto& ev : evs) {
        const api::PhaseValues current = ev->GetLatestCurrentMeasurement();
        const api::PhaseValues power = ev->GetLatestPowerMeasurement();
        const api::EnergyValue energy = ev->GetLatestEnergyMeasurement();
        // The phases are added before scaling and rounding, so the total can differ from the sum
        // of the single values: three phases of 0.0004 give 1.2 and so 1, while each alone gives
        // 0. A negative phase lowers the total too, though its own value is reported as 0.
        values[Obis(1, 4)] = Milli(Phase(power.a) + Phase(power.b) + Phase(power.c));
        values[Obis(1, 8)] = Milli(api::GetScaledValue(energy.value));
        values[Obis(21, 4)] = Milli(Phase(power.a));
        values[Obis(41, 4)] = Milli(Phase(power.b));
        values[Obis(61, 4)] = Milli(Phase(power.c));
        values[Obis(31, 4)] = Milli(Phase(current.a));
        values[Obis(51, 4)] = Milli(Phase(current.b));
        values[Obis(71, 4)] = Milli(Phase(current.c));
        // Whole seconds with the fraction cut off: 59.9 s is reported as 59.
        setFlex("evse_session_duration",
                std::chrono::duration_cast<std::chrono::seconds>(clock_->Since(ev->GetTimestampStarted())).count());
        setFlex("evse_ev_phases_used", ev->GetPhasesUsed());
        const api::CurrentConstraint c = ev->GetCurrentConstraint();
        // Half a range counts as none: both ends must be known before either is reported. The
        // values are in thousandths, so a maximum of 16 goes out as 16000.
        if (c.min && c.max) {
          setFlex("ev_imax", static_cast<std::int64_t>(Milli(api::GetScaledValue(*c.max))));
          setFlex("ev_imin", static_cast<std::int64_t>(Milli(api::GetScaledValue(*c.min))));
        } else if (state.fromVehicle && (state.state == kStateCharging || state.state == kStateConnected)) {
          // Only a vehicle's own state gives way to "no complete range yet";
          // an error or an override of the charging control stays.
          setFlex("evse_status", kStateNoConstraint);
        }
      }
      (*out.mutable_gdrs())[id] = std::move(r);
    }
    return out;
  }

  void PublishEEBusGDRs(const std::string& topic) override {
    // There is no timer for the deadline; it is checked on each call here. With no answer from the
    // engine, a call after 9 s queues nothing and one after 10 s releases the records. This does
    // not end Learning(), which still waits for the engine's answer. Should OnAnnounced queue a
    // Learnt at the same moment, the second one finds the records published and does nothing.
    if (!learnt_ && clock_->Since(started_) >= kLearnDeadline) {
      learnt_ = true;
      Enqueue({Learnt{}});
    }
    GDRs records = GenerateGDRs();
    // With no wallbox to report nothing is sent, not even an empty set.
    if (records.gdrs_size() == 0 || !mqtt_) return;
    if (auto r = mqtt_->Publish(topic, 0, false, records); !r)
      log::Errorf("cannot publish EEBus GDRs: {}", r.error().message);
  }

  Result<void> SendHeartbeat() override {
    auto r = CallHeartbeat("CheckInClient", [&](const dbus::Proxy& p, const std::string& iface) {
      return p.CallWithTimeout<>(kHeartbeatCallTimeout, iface, "CheckInClient", std::string(kHeartbeatClient),
                                 kHeartbeatTimeoutSeconds);
    });
    if (!r) return Fail("failed to check in to heartbeat management: " + r.error().message);
    return {};
  }

  // Stores the set-point on the wallbox and then has the limits handled at once on the caller's
  // thread, not through the queue, so the caller learns of a failure. With no phase active it
  // returns success before even looking up the uuid.
  Result<void> SetMaxChargingCurrent(const std::string& uuid, std::uint64_t l1, std::uint64_t l2, std::uint64_t l3,
                                     bool a1, bool a2, bool a3) override {
    if (!a1 && !a2 && !a3) return {};
    const std::string actorId = GetActorIDfromUUID(uuid);
    log::Debug("Received Setpoints for EVSE: " + actorId);
    log::Debugf("Received new Setpoints: L1: {} -> Active: {}, L2: {} -> Active {}, L3: {} -> Active {}", l1, a1, l2,
                a2, l3, a3);
    auto evse = GetEVSE(actorId);
    if (!evse) return Fail(NoSuchEvse(actorId));
    if (auto r = evse->SetMaxChargingCurrent(l1, l2, l3, a1, a2, a3); !r) return r;
    {
      std::lock_guard g(registry_);
      // Noted before the limits are handled, so it stays even if that fails. From now on AddEv
      // resets the limits for new vehicles on this wallbox even while the engine's announcements
      // are awaited.
      setpointSeen_.insert(actorId);
    }
    return HandleOpLimits(actorId);
  }

  // The override is only stored on the wallbox; no limits are handled and no work is queued.
  Result<void> SetStateOverride(const std::string& uuid, bool override, std::uint64_t state) override {
    const std::string actorId = GetActorIDfromUUID(uuid);
    log::Debugf("Received new State overwrite: {}", state);
    auto evse = GetEVSE(actorId);
    if (!evse) return Fail(NoSuchEvse(actorId));
    evse->SetProbingState({override, static_cast<State>(state)});
    return {};
  }

  bool AwaitingEngine() override { return Learning(); }

  // Waits for the work queued up to this call and not for what follows: with 7 queued and 5 done
  // it returns at 7 done, even if 9 are queued by then. stopped_ ends the wait for work that came
  // in behind Quit. Called from the publisher thread it would wait for itself.
  void WaitIdle() override {
    std::unique_lock lk(queueMutex_);
    const std::uint64_t target = queued_;
    queueCond_.wait(lk, [&] { return done_ >= target || stopped_; });
  }

 private:
  static std::string NoSuchEvse(const std::string& id) { return "EEBus EVSE with ID " + id + " does not exist"; }
  // Only the third and fourth groups vary: Obis(21, 4) is the key of 1-0:21.4.0.
  static gdr::ObisKey Obis(int c, int d) {
    return gdr::PackObis(1, 0, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d), 0);
  }

  // Gives check-in and check-out the same guard for a missing bus connection and the same
  // interface name; the actual call is left to the caller's function.
  template <class F>
  Result<void> CallHeartbeat(const char*, F call) {
    if (!heartbeat_) return Fail("No connection to the system bus");
    return call(*heartbeat_, dbus::InterfaceName("lumora_heartbeat1", "Heartbeat"));
  }

  // ---- publisher task

  void Enqueue(std::vector<Work> work) {
    // Most notifications leave no work, and then neither the lock nor a wake-up is needed.
    if (work.empty()) return;
    {
      std::lock_guard g(queueMutex_);
      for (auto& w : work) queue_.push_back(std::move(w));
      // The elements have been moved out, but the vector keeps its size, so this still counts the
      // whole batch. Queue and counter change under one lock, so WaitIdle sees them in step.
      queued_ += work.size();
    }
    // The publisher and the callers of WaitIdle wait on the same condition; waking just one thread
    // could pick the wrong one.
    queueCond_.notify_all();
  }

  // Can be called again: both Destructor and ~Client do so, and a thread never started or already
  // told to quit makes it return. Quit goes to the end of the queue, so earlier work is still done
  // before the join.
  void StopPublisher() {
    {
      std::lock_guard g(queueMutex_);
      if (!publisher_.joinable() || quitting_) return;
      quitting_ = true;
      queue_.push_back(Quit{});
      ++queued_;
    }
    queueCond_.notify_all();
    // A thread can't join itself, so the publisher thread is left out here.
    if (publisher_.get_id() != std::this_thread::get_id()) publisher_.join();
  }

  // Takes one piece of work at a time and runs it without queueMutex_, so the handlers can go on
  // queueing while a publication waits for the broker.
  void Publisher() {
    for (;;) {
      Work work;
      {
        std::unique_lock lk(queueMutex_);
        queueCond_.wait(lk, [&] { return !queue_.empty(); });
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      const bool quit = std::holds_alternative<Quit>(work);
      if (!quit) std::visit([this](auto& w) { Do(w); }, work);
      {
        std::lock_guard g(queueMutex_);
        // Counted after the work and not when it is taken, so WaitIdle returns once the effects
        // are in place.
        ++done_;
        if (quit) stopped_ = true;
      }
      queueCond_.notify_all();
      if (quit) return;
    }
  }

  void Do(const OpReset& w) {
    if (auto r = HandleOpLimits(w.evseId); !r) log::Errorf("error in handling OP limits: {}", r.error().message);
  }
  // Reads the list, changes the copy and stores it whole. No lock spans these steps; they hold
  // together because the publisher thread is the one place in this class that calls SetConfig.
  // Another thread doing the same could undo a change.
  void Do(const RemoveEntry& w) {
    if (!config_) return;
    auto cfg = config_->GetConfig();
    // A wallbox that never reported manufacturer data has no entry, so its removal changes nothing
    // in the list.
    if (cfg.EVSEs.erase(w.evseId) == 0) return;
    config_->SetConfig(cfg.EVSEs);
  }
  void Do(const AddEntry& w) {
    if (!config_) return;
    auto md = w.evse->GetManufacturerData();
    if (!md) return;
    const std::string id = w.evse->GetEvseID();
    configuration::EVSEConfig entry{id, configuration::MakeUUID(id, md->deviceName), md->deviceName, "", {}};
    auto cfg = config_->GetConfig();
    // The uuid follows from actor id and device name, so an equal uuid means nothing has changed.
    // Leaving before LastChange is set matters: a new time would change the checksum, and each
    // repeated announcement would be published. A wallbox renamed from "Driveway" to "Front" gets
    // past this line and replaces its entry under the same id.
    if (auto it = cfg.EVSEs.find(id); it != cfg.EVSEs.end() && it->second.UUID == entry.UUID) return;
    entry.LastChange = clock_->Now();
    cfg.EVSEs[id] = entry;
    config_->SetConfig(cfg.EVSEs);
  }
  void Do(const Learnt&) {
    if (config_) config_->PublishUnlessPublished();
  }
  void Do(const Quit&) {}

  // ---- learning what the engine holds

  // On the network thread.  The engine (again) on the broker: it is asked to
  // announce its wallboxes and vehicles again, with their last data, so that
  // a driver that starts, or a broker that restarted, misses none of them.
  void OnEngineState(const std::string& payload) {
    auto state = msghandler::ReadEngineState(payload);
    if (!state) {
      log::Error("Cannot read the EEBus stack's state: " + state.error().message);
      return;
    }
    // An engine that goes offline changes nothing here: the registry keeps its wallboxes and
    // vehicles.
    if (!state->online || !mqtt_) return;
    auto request = discovery_->MarshalEebusMsg("announceActors", "backend", msghandler::Json::object());
    if (!request) {
      log::Error("Cannot marshal the request of the EEBus actors: " + request.error().message);
      return;
    }
    {
      std::lock_guard g(learnMutex_);
      // Stored before the request goes out, so the answer can't arrive while its id is still
      // unknown. A newer request replaces the id, and the answer to the older one is then ignored.
      announceId_ = request->id;
    }
    log::Info("Asking the EEBus stack for the wallboxes and vehicles it holds");
    if (auto r = mqtt_->PublishRaw(msghandler::kToEebus, 0, false, request->bytes); !r)
      log::Error("Cannot request the EEBus actors: " + r.error().message);
  }

  // Whether the announcements of what the engine holds are awaited.
  bool Learning() {
    std::lock_guard g(learnMutex_);
    return !announceId_.empty();
  }

  // On the network thread: the engine has told all it holds (its answer
  // follows the announcements).
  void OnAnnounced(const std::string& payload) {
    msghandler::ReplyMessage reply;
    if (!msghandler::ReadReplyMessage(&payload, &reply)) return;
    {
      std::lock_guard g(learnMutex_);
      // The test for an empty id keeps a reply without a relation from matching when no request is
      // open.
      if (announceId_.empty() || reply.Relation != announceId_) return;
      announceId_.clear();
    }
    log::Info("The EEBus stack has announced the wallboxes and vehicles it holds");
    // Queued the first time only, not after later announcements. The announcements came in before
    // this answer and queued their AddEntry work first, so the list is filled when Learnt runs.
    if (!learnt_.exchange(true)) Enqueue({Learnt{}});
  }

  // ---- notification handlers: decode, then work on the registry under its
  // lock; what the publisher is to do is queued after the lock is released.

  template <class Record, class Body>
  void Handle(const std::string& payload, Body body) {
    // Decoded before the lock: the D-Bus handlers, which take the registry
    // lock too, never wait while a message is being read.
    Record rec;
    // A message that can't be decoded is logged and dropped before it touches the registry.
    if (auto r = msghandler::UnmarshalEebusMsg(&payload, &rec); !r) {
      log::Error(r.error().message);
      return;
    }
    std::vector<Work> work;
    {
      std::lock_guard g(registry_);
      body(rec, work);
    }
    Enqueue(std::move(work));
  }

  // For use with registry_ already held, like FindEvse. The public GetEVSE takes the lock itself,
  // and since std::mutex is not recursive, calling it from a handler body would deadlock.
  std::shared_ptr<EV> FindEv(const std::string& id) {
    auto it = evs_.find(id);
    return it == evs_.end() ? nullptr : it->second;
  }
  std::shared_ptr<EVSE> FindEvse(const std::string& id) {
    auto it = evses_.find(id);
    return it == evses_.end() ? nullptr : it->second;
  }

  void OnActorAdded(const std::string& payload) {
    Handle<api::ActorAddedData>(payload, [&](const api::ActorAddedData& d, std::vector<Work>& work) {
      if (d.actorType == "EVSE") {
        AddEvse(d.actorId, work);
      } else if (d.actorType == "EV") {
        AddEv(d.parentId, d.actorId, work);
      }
    });
  }

  void AddEvse(const std::string& id, std::vector<Work>& work) {
    log::Infof("Adding EEBus EVSE {}", id);
    // Announced again: the object stays, with its vehicles, data, set-point
    // and override.
    if (!evses_.contains(id)) evses_[id] = emobility::NewEvse(id);
    // The ids are collected first because AddEv erases from pendingEvs_, which would invalidate
    // the iterator of the loop above.
    std::vector<std::string> adopted;
    for (const auto& [evId, pending] : pendingEvs_) {
      if (pending.parentId == id) adopted.push_back(evId);
    }
    for (const auto& evId : adopted) AddEv(id, evId, work);
  }

  void AddEv(const std::string& parentId, const std::string& id, std::vector<Work>& work) {
    auto evse = FindEvse(parentId);
    if (!evse) {
      log::Warningf("Received add notification for EV {} on unknown EEBus EVSE {}, EV registration is pending...", id,
                    parentId);
      // A vehicle may be announced before its wallbox. It is kept under its own id until AddEvse
      // takes it up, and a later announcement with another parent replaces this one.
      pendingEvs_[id] = api::EvConnectData{parentId, id};
      return;
    }
    log::Infof("Adding EEBus EV {} on EVSE {}", id, parentId);
    pendingEvs_.erase(id);
    if (auto known = FindEv(id)) {
      if (known->GetEVSE() == evse) {
        // Announced again on the same wallbox: the object stays (a new one
        // would leave the wallbox holding the old, whose data no longer change).
        work.push_back(OpReset{parentId});
        return;
      }
      // Moved to another wallbox.
      if (auto old = known->GetEVSE()) {
        // The old wallbox must let go of the vehicle and have its limits handled again. The code
        // below then creates a new vehicle object for the new wallbox, which replaces the old one
        // in evs_.
        old->RemoveEv(id);
        work.push_back(OpReset{old->GetEvseID()});
      }
    }
    auto ev = emobility::NewEv(id, evse, clock_->Now(), msg_, mqtt_);
    evs_[id] = ev;
    // A vehicle that the engine held before this driver started keeps the
    // limit last written to it until the charging control sends a set-point:
    // a request without limits would lift it.
    if (!Learning() || setpointSeen_.contains(parentId)) work.push_back(OpReset{parentId});
    // Runs after the reset was added to the work, yet in time: the work reaches the queue once
    // registry_ is released, so the publisher finds the vehicle in place.
    evse->AddEv(ev);
  }

  void OnActorRemoved(const std::string& payload) {
    Handle<api::ActorRemovedData>(payload, [&](const api::ActorRemovedData& d, std::vector<Work>& work) {
      if (d.actorType == "EVSE") {
        auto evse = FindEvse(d.actorId);
        if (!evse) {
          log::Warningf("Received disconnect notification for unknown EEBus EVSE {}", d.actorId);
          return;
        }
        log::Infof("Removing EEBus EVSE {}", d.actorId);
        for (const auto& ev : evse->GetEvs()) {
          // The comparison of the objects matters as well as the id: a vehicle registered anew
          // under the same id on another wallbox must stay in the registry.
          if (auto it = evs_.find(ev->GetEvID()); it != evs_.end() && it->second == ev) evs_.erase(it);
        }
        evses_.erase(d.actorId);
        work.push_back(RemoveEntry{d.actorId});
      } else if (d.actorType == "EV") {
        auto ev = FindEv(d.actorId);
        if (!ev) {
          log::Warningf("Received disconnect notification for unknown EV {}", d.actorId);
          // The vehicle may still be waiting for its wallbox. Without this, AddEvse would later
          // register a vehicle that has already left.
          pendingEvs_.erase(d.actorId);
          return;
        }
        log::Infof("Removing EEBus EV {}", d.actorId);
        evs_.erase(d.actorId);
        // The local pointer keeps the vehicle alive although it is already out of evs_. The
        // wallbox is given the reset because its set of vehicles has changed.
        work.push_back(OpReset{ev->GetEvseID()});
        if (auto evse = ev->GetEVSE()) evse->RemoveEv(d.actorId);
      }
    });
  }

  void OnEVSEmanufacturerInformation(const std::string& payload) {
    Handle<api::EvseManufacturerInformationData>(
        payload, [&](const api::EvseManufacturerInformationData& d, std::vector<Work>& work) {
          log::Info("Manufacturer information from EEBus EVSE " + d.actorId);
          auto evse = FindEvse(d.actorId);
          if (!evse) return;
          evse->SetManufacturerData(d);
          // Queued for each report, changed or not; the publisher compares the uuid and drops
          // repeats.
          work.push_back(AddEntry{evse});
        });
  }

  void OnEVSEerrorState(const std::string& payload) {
    Handle<api::EvseErrorStateData>(payload, [&](const api::EvseErrorStateData& d, std::vector<Work>&) {
      log::Infof("Error state from EEBus EVSE {}: Error: {}, ", d.actorId, d.error);
      if (auto evse = FindEvse(d.actorId)) evse->SetEVSEErrorState(d);
    });
  }

  // A vehicle handler: the vehicle by the record's actorId, or the warning.
  template <class Record, class Store>
  void HandleEv(const std::string& payload, const char* unknown, Store store) {
    Handle<Record>(payload, [&](const Record& d, std::vector<Work>&) {
      auto ev = FindEv(d.actorId);
      if (!ev) {
        // The format text comes in as a parameter, so it is checked at run time and not by the
        // compiler. A text passed in here may use one placeholder, for the actor id; more would
        // throw.
        log::Warning(fmt::format(fmt::runtime(unknown), d.actorId));
        return;
      }
      // Runs with registry_ held, so the stored function must not call anything that takes that
      // lock.
      store(d, *ev);
    });
  }

  void OnCommunicationStandardEV(const std::string& payload) {
    HandleEv<api::EvCommunicationStandardData>(
        payload, "Received communication standard notification for unknown EEBus EV {}",
        [](const api::EvCommunicationStandardData& d, EV& ev) {
          log::Infof("Communication standard from EEBus EV {}: {}", d.actorId, d.communicationStandard);
          ev.SetCommunicationStandard(d);
        });
  }
  void OnAsymmetricChargingSupportedEV(const std::string& payload) {
    HandleEv<api::EvAsymmetricChargingSupportedData>(
        payload, "Received asymmetric charging support notification for unknown EEBus EV {}",
        [](const api::EvAsymmetricChargingSupportedData& d, EV& ev) {
          log::Infof("Asymmetric charging support from EEBus EV {}: {}", d.actorId, d.supported);
          ev.SetAsymmetricChargingSupported(d.supported);
        });
  }
  void OnIdentificationEV(const std::string& payload) {
    HandleEv<api::EvIdentificationData>(payload, "Received identification notification for unknown EEBus EV {}",
                                        [](const api::EvIdentificationData& d, EV& ev) {
                                          log::Infof("Identification from EEBus EV {}: type {}, value: {}", d.actorId,
                                                     d.type, d.value);
                                          ev.SetIdentification(d);
                                        });
  }
  void OnManufacturerInformationEV(const std::string& payload) {
    HandleEv<api::EvManufacturerInformationData>(payload, "Received manufacturer information for unknown EEBus EV {}",
                                                 [](const api::EvManufacturerInformationData& d, EV& ev) {
                                                   log::Infof("Manufacturer information from EEBus EV {}", d.actorId);
                                                   ev.SetManufacturerData(d);
                                                 });
  }
  void OnChargingPowerLimitsEV(const std::string& payload) {
    HandleEv<api::EvChargingPowerLimitsData>(payload, "Received charging power limits for unknown EEBus EV {}",
                                             [](const api::EvChargingPowerLimitsData& d, EV& ev) {
                                               log::Infof("Charging power limits from EEBus EV {} with limits: {}",
                                                          d.actorId, api::Describe(d.limits));
                                               ev.SetOPParameters(d);
                                             });
  }
  void OnSleepModeEV(const std::string& payload) {
    HandleEv<api::EvSleepModeData>(payload, "Received sleep mode notification for unknown EEBus EV {}",
                                   [](const api::EvSleepModeData& d, EV& ev) {
                                     log::Infof("Sleep mode from EEBus EV {}: {}", d.actorId, d.sleeping);
                                     ev.SetSleepMode(d.sleeping);
                                     // The sleep notification also sets the vehicle's state:
                                     // asleep counts as connected, awake as charging. GenerateGDRs
                                     // tests for these two states when a vehicle has no complete
                                     // current range.
                                     ev.SetState(d.sleeping ? kStateConnected : kStateCharging);
                                   });
  }
  void OnMeasurementEV(const std::string& payload) {
    HandleEv<api::EvCemChargingMeasurementsData>(
        payload, "Received charging measurement notification for unknown EEBus EV {}",
        [](const api::EvCemChargingMeasurementsData& d, EV& ev) {
          // Each part of the record is optional, and one that is absent leaves the last
          // measurement as it was. Current and power are merged into the earlier values, while
          // energy is replaced.
          if (d.current) ev.MergeCurrentMeasurement(*d.current);
          if (d.power) ev.MergePowerMeasurement(*d.power);
          if (d.energy) ev.SetLatestEnergyMeasurement(*d.energy);
        });
  }
  void OnChargingCurrentConstraints(const std::string& payload) {
    Handle<api::ChargingCurrentConstraintsData>(
        payload, [&](const api::ChargingCurrentConstraintsData& d, std::vector<Work>&) {
          auto ev = FindEv(d.actorId);
          if (!ev) return;  // not (yet) a registered vehicle: ignored
          ev->SetCurrentConstraints(d);
          // Must follow the line above, so that the range read by GenerateGDRs is worked out from
          // the new constraints.
          ev->DetermineCurrentConstraint();
          log::Debug("CurrentConstraints: " + api::Describe(d));
        });
  }

  const std::shared_ptr<mqtt::Client> mqtt_;
  // Guards subscriptions_, evses_, evs_, pendingEvs_ and setpointSeen_. It is released before work
  // is queued.
  std::mutex registry_;
  const std::shared_ptr<const msghandler::MsgHandler> msg_;
  const std::shared_ptr<const msghandler::MsgHandler> discovery_;
  std::vector<std::shared_ptr<mqtt::Subscription>> subscriptions_;
  const std::shared_ptr<configuration::Handler> config_;
  const std::shared_ptr<clock::Clock> clock_;
  const std::shared_ptr<dbus::Proxy> heartbeat_;
  std::map<std::string, std::shared_ptr<EVSE>> evses_;
  std::map<std::string, std::shared_ptr<EV>> evs_;
  // Vehicles announced before their wallbox, by vehicle id.
  std::map<std::string, api::EvConnectData> pendingEvs_;
  std::set<std::string> setpointSeen_;  // wallboxes given a set-point in this run
  // Set from clock_ in the constructor, so it must stay declared after it: members are initialised
  // in the order of declaration.
  const clock::TimePoint started_;
  // Atomic because the network thread sets it in OnAnnounced while the caller of PublishEEBusGDRs
  // reads and sets it without a lock.
  std::atomic<bool> learnt_{false};  // the first configuration records are due
  std::mutex learnMutex_;
  // Empty when no answer is awaited; guarded by learnMutex_.
  std::string announceId_;  // the request of the announcements awaited

  std::mutex queueMutex_;
  std::condition_variable queueCond_;
  std::deque<Work> queue_;
  // Running totals that are not reset; their difference is the work still open, including the
  // piece being carried out.
  std::uint64_t queued_ = 0, done_ = 0;
  // quitting_ is set when Quit is queued, stopped_ when the publisher has reached it.
  bool quitting_ = false, stopped_ = false;
  std::thread publisher_;
};

}  // namespace

// Only the dots of the prefix become slashes; the suffix is appended unchanged. With a prefix
// "a.b." the suffix "actorAdded" ends in "/a/b/actorAdded".
std::string NotificationTopic(const std::string& suffix) {
  std::string prefix(msghandler::kMessageTypePrefix);
  for (char& c : prefix) {
    if (c == '.') c = '/';
  }
  return std::string(msghandler::kFromEebus) + "/" + prefix + suffix;
}

// The same twelve suffixes as the first twelve rows of the table in Start, so a change there
// belongs here too. The discovery answer and the engine's state, which Start also subscribes to,
// are not listed.
const std::vector<std::string>& NotificationSuffixes() {
  static const std::vector<std::string> suffixes = {
      "actorAdded",
      "actorRemoved",
      "emobility/evsecc/manufacturerInformation",
      "generic/errorState",
      "emobility/evcc/communicationStandard",
      "emobility/evcc/asymmetricChargingSupported",
      "emobility/evcc/identification",
      "emobility/evcc/manufacturerInformation",
      "emobility/evcc/chargingPowerLimits",
      "emobility/evcc/sleepMode",
      "emobility/evcem/chargingMeasurements",
      "emobility/opev/currentConstraints",
  };
  return suffixes;
}

// Start follows make_shared because it needs the owning pointer. A null clock is replaced by the
// system clock, and without an MQTT client the object still works but receives no notifications.
std::shared_ptr<Handler> NewEEBus(std::shared_ptr<mqtt::Client> mqtt, std::shared_ptr<configuration::Handler> config,
                                  std::shared_ptr<dbus::Proxy> heartbeat, std::shared_ptr<clock::Clock> clock) {
  auto client = std::make_shared<Client>(std::move(mqtt), std::move(config), std::move(heartbeat), std::move(clock));
  client->Start();
  return client;
}

}  // namespace hesk::kaviro::eebus
