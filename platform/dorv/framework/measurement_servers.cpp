/*
 * Answers remote reads of measurement, electrical connection and device configuration data from a
 * provider object, and sends queued values, constraints and key values to subscribers. The base
 * class does the work for both use cases; the two derived servers supply feature indexes, fixed
 * measurement ids and a list of items whose callables fetch the provider's records. A read arrives
 * at a feature, passes the gate and asks the provider afresh, while the schedule calls only fill
 * queues that notifyScheduledData later empties. Queues, binding state and features share one
 * mutex, which is released before the provider or the subscribers are called. setActor must come
 * first: without a binding, reads give empty lists and scheduled data is dropped.
 */
#include "platform/dorv/framework/measurement_servers.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace dorv::usecase::generic::server {
namespace detail {

namespace {

using FeatureType = dorv_datagram::FeatureType;
using Type = dorv_datagram::CmdData::Type;

// Both the connection description and every parameter description carry this id, which is what
// ties the parameters to the one connection that is served.
constexpr std::uint32_t kElectricalConnectionId = 0;

// Reads reach the server through the gate, which the server closes when it
// goes; writes are refused.
class Feature : public core::server::GatedServerFeature<MeasurementServerBase> {
 public:
  // The type is kept because one read function serves several features, and it needs to know which
  // of them was asked.
  Feature(std::shared_ptr<Gate> gate, FeatureType::Value type)
      : GatedServerFeature(std::move(gate), false), type_(type) {}

 private:
  // The feature's own type goes along with the requested data type, so that the server can refuse
  // data that belongs to another feature.
  std::shared_ptr<dorv_datagram::CmdData> read(MeasurementServerBase& server,
                                               const dorv_datagram::Datagram& datagram) override {
    return server.read(type_, datagram.getCmdDataType());
  }

  const FeatureType::Value type_;
};

// Creates a feature and registers it on the entity. The returned share goes into features_, where
// notifyScheduledData looks up the feature whose subscribers it tells.
std::shared_ptr<Feature> makeFeature(const std::shared_ptr<Feature::Gate>& gate, dorv_spine::Entity& entity,
                                     FeatureType::Value type, std::uint32_t index, const std::string& text,
                                     std::vector<dorv_datagram::FunctionProperty> functions) {
  auto feature = std::make_shared<Feature>(gate, type);
  core::server::addServerFeature(entity, feature, type, index, text, std::move(functions));
  return feature;
}

dorv_datagram::FunctionProperty readOnly(dorv_datagram::Function::Value f) {
  return core::server::serverFunction(f, false);
}

// Lets the provider fill a record and tells whether anything was put in. Callers must set the ids
// after this call: an id set before it would count as content, and an untouched record would no
// longer be left out. An empty callable counts as nothing filled.
template <class Record, class Fill>
bool filled(Record& record, Fill&& fill) {
  if (!fill) return false;
  fill(record);
  return !record.isEmpty();
}

}  // namespace

// The gate holds a plain pointer to this server and is shared with the features, which may live
// longer than the server because others hold shares of them.
MeasurementServerBase::MeasurementServerBase()
    : gate_(std::make_shared<core::server::FeatureGate<MeasurementServerBase>>(this)) {}

// The derived destructors have already closed the gate by the time this runs, so close() is called
// twice on that path.
MeasurementServerBase::~MeasurementServerBase() { close(); }

void MeasurementServerBase::close() { gate_->close(); }

// Binds the server to an actor and makes its features on the actor's entity; a null actor is
// ignored and leaves an earlier binding as it was. The features are built under the mutex, so
// featureIndex, which is called from here, must not lock it.
void MeasurementServerBase::setActor(std::shared_ptr<core::server::Actor> actor) {
  if (!actor) return;
  std::lock_guard lock(mutex_);
  if (recordCalls_) calls_.push_back("bind");
  // Binding the same actor again, for instance after detach(), keeps the features already
  // registered and only sets bound_ again. Without this test they would be added to the entity a
  // second time.
  if (actor_ != actor) {
    features_.clear();
    auto& entity = *actor->getEntity();
    using F = dorv_datagram::Function;
    features_[FeatureType::Measurement] =
        makeFeature(gate_, entity, FeatureType::Measurement, featureIndex(FeatureType::Measurement),
                    "Measurement server feature",
                    {readOnly(F::measurementConstraintsListData), readOnly(F::measurementDescriptionListData),
                     readOnly(F::measurementListData)});
    features_[FeatureType::ElectricalConnection] = makeFeature(
        gate_, entity, FeatureType::ElectricalConnection, featureIndex(FeatureType::ElectricalConnection),
        "Electrical connection server feature",
        {readOnly(F::electricalConnectionDescriptionListData),
         readOnly(F::electricalConnectionParameterDescriptionListData)});
    // An index of 0 means that the use case has no such feature. The power consumption server
    // returns 0 here and gets two features, the grid connection point server gets three.
    if (const auto index = featureIndex(FeatureType::DeviceConfiguration); index != 0)
      features_[FeatureType::DeviceConfiguration] =
          makeFeature(gate_, entity, FeatureType::DeviceConfiguration, index, "Device configuration server feature",
                      {readOnly(F::deviceConfigurationKeyValueDescriptionListData),
                       readOnly(F::deviceConfigurationKeyValueListData)});
    actor_ = std::move(actor);
  }
  bound_ = true;
}

// Ends the binding but keeps the actor and its features, so that a later setActor with the same
// actor can go on with them. Queued data and a pending deletion are dropped, so nothing from this
// binding is sent in the next one.
void MeasurementServerBase::detach() {
  std::lock_guard lock(mutex_);
  if (recordCalls_) calls_.push_back("release");
  bound_ = false;
  measurements_.clear();
  constraints_.clear();
  keyValues_.clear();
  deletePending_ = false;
}

bool MeasurementServerBase::isBound() const {
  std::lock_guard lock(mutex_);
  return bound_;
}

// Builds a separate list under the lock, so the caller can walk it while setActor replaces the
// features.
std::vector<std::shared_ptr<dorv_spine::ServerFeature>> MeasurementServerBase::getFeatures() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<dorv_spine::ServerFeature>> features;
  for (const auto& [type, feature] : features_) features.push_back(feature);
  return features;
}

// Gives the phase values the actor reports, in rising order and without duplicates: 2, 0, 2
// becomes 0, 2. The list is empty without an actor or when its extender offers no phase names;
// items() then lists no per-phase measurements.
std::vector<std::uint32_t> MeasurementServerBase::actorPhases() const {
  std::shared_ptr<core::server::Actor> actor;
  {
    // Only the actor pointer is taken under the lock. The share keeps the actor alive while its
    // extender is asked with the mutex free.
    std::lock_guard lock(mutex_);
    actor = actor_;
  }
  std::vector<std::uint32_t> phases;
  if (!actor) return phases;
  auto* extender = dynamic_cast<core::server::ElectricalConnectionPhaseNameExtender*>(actor->getActorExtender());
  if (extender == nullptr) return phases;
  for (auto name : extender->getElectricalConnectionPhaseNames()) phases.push_back(name);
  // std::unique removes neighbouring duplicates only, so the sort has to come first. A phase left
  // in twice would give two items with the same measurement id.
  std::sort(phases.begin(), phases.end());
  phases.erase(std::unique(phases.begin(), phases.end()), phases.end());
  return phases;
}

// Builds the answer to one remote read. Null means that the feature does not serve this data type;
// an unbound server answers a matching request with an empty list instead. The provider is called
// without the mutex held, so a getter may call back into this server.
std::shared_ptr<dorv_datagram::CmdData> MeasurementServerBase::read(FeatureType::Value feature, Type type) {
  // Read once, so that the whole answer follows one state even if detach() runs meanwhile. A read
  // that has begun may therefore still deliver data just after the binding ends.
  const bool bound = isBound();
  switch (type) {
    case Type::measurementDescriptionListData:
    case Type::measurementConstraintsListData:
    case Type::measurementListData: {
      if (feature != FeatureType::Measurement) return nullptr;
      auto descriptions = std::make_shared<dorv_datagram::MeasurementDescriptionListData>();
      auto constraints = std::make_shared<dorv_datagram::MeasurementConstraintsListData>();
      auto values = std::make_shared<dorv_datagram::MeasurementListData>();
      if (bound) {
        // Each item carries one callable per record type, and only the one for the requested type
        // is run. Reading the values does not trigger the provider's description or constraints
        // getters.
        for (const auto& item : items(actorPhases())) {
          if (type == Type::measurementDescriptionListData) {
            MeasurementDescriptionData d;
            // A measurement for which the provider fills nothing is left out of the list. The id
            // is set afterwards and replaces whatever id the provider may have written.
            if (filled(d, item.description)) {
              d.setMeasurementId(item.measurementId);
              descriptions->addMeasurementDescriptionData(d);
            }
          } else if (type == Type::measurementConstraintsListData) {
            MeasurementConstraintsData d;
            if (filled(d, item.constraints)) {
              d.setMeasurementId(item.measurementId);
              constraints->addMeasurementConstraintsData(d);
            }
          } else {
            MeasurementData d;
            if (filled(d, item.data)) {
              d.setMeasurementId(item.measurementId);
              values->addMeasurementData(d);
            }
          }
        }
      }
      if (type == Type::measurementDescriptionListData) return descriptions;
      if (type == Type::measurementConstraintsListData) return constraints;
      return values;
    }
    case Type::electricalConnectionDescriptionListData: {
      if (feature != FeatureType::ElectricalConnection) return nullptr;
      auto list = std::make_shared<dorv_datagram::ElectricalConnectionDescriptionListData>();
      if (bound) {
        // Unlike the measurement records, this one is added even if the provider leaves it
        // untouched; it then carries just the connection id.
        ElectricalConnectionDescriptionData d;
        electricalConnectionDescription(d);
        d.setElectricalConnectionId(kElectricalConnectionId);
        list->addElectricalConnectionDescriptionData(d);
      }
      return list;
    }
    case Type::electricalConnectionParameterDescriptionListData: {
      if (feature != FeatureType::ElectricalConnection) return nullptr;
      auto list = std::make_shared<dorv_datagram::ElectricalConnectionParameterDescriptionListData>();
      if (bound) {
        for (const auto& item : items(actorPhases())) {
          ElectricalConnectionParameterDescriptionData d;
          // A measurement without parameter data is skipped here but can still appear in the
          // measurement lists, since each record type is judged on its own.
          if (!filled(d, item.parameter)) continue;
          d.setElectricalConnectionId(kElectricalConnectionId);
          // The measurement id doubles as the parameter id. Measurement ids are unique within a
          // server, so the parameter ids are too, and each parameter points to the measurement of
          // the same number.
          d.setParameterId(item.measurementId);
          d.setMeasurementId(item.measurementId);
          list->addElectricalConnectionParameterDescriptionData(d);
        }
      }
      return list;
    }
    case Type::deviceConfigurationKeyValueDescriptionListData: {
      if (feature != FeatureType::DeviceConfiguration) return nullptr;
      auto list = std::make_shared<dorv_datagram::DeviceConfigurationKeyValueDescriptionListData>();
      DeviceConfigurationKeyValueDescriptionData d;
      // keyValue fills just the record whose pointer is given, so the description is read here
      // without fetching the value. Its result decides whether the key is listed at all.
      if (bound && keyValue(&d, nullptr)) {
        d.setKeyId(kPvFeedInLimitKeyId);
        list->addDeviceConfigurationKeyValueDescriptionData(d);
      }
      return list;
    }
    case Type::deviceConfigurationKeyValueListData: {
      if (feature != FeatureType::DeviceConfiguration) return nullptr;
      auto list = std::make_shared<dorv_datagram::DeviceConfigurationKeyValueListData>();
      DeviceConfigurationKeyValueData d;
      // The same key id as in the description, so that a reader can match the value to it.
      if (bound && keyValue(nullptr, &d)) {
        d.setKeyId(kPvFeedInLimitKeyId);
        list->addDeviceConfigurationKeyValueData(d);
      }
      return list;
    }
    default:
      return nullptr;
  }
}

// Stores one value for the next notifyScheduledData; nothing is sent here. The id argument
// replaces any id in the data. When unbound the value is dropped without an error, though the call
// is still recorded.
void MeasurementServerBase::queueMeasurement(std::uint32_t id, const MeasurementData& data) {
  // Has to run before the lock is taken. The probe's thread locks the same mutex in actorPhases,
  // so holding it here would make the thread wait and count as a blocked probe.
  probe();
  auto record = data;
  record.setMeasurementId(id);
  std::lock_guard lock(mutex_);
  if (recordCalls_) calls_.push_back("data " + std::to_string(id));
  // Values are appended, not merged: two calls for the same id put two records into the next
  // message, in call order.
  if (bound_) measurements_.push_back(record);
}

// Works like queueMeasurement but fills its own queue, which is sent as a separate message after
// the values.
void MeasurementServerBase::queueConstraints(std::uint32_t id, const MeasurementConstraintsData& data) {
  probe();
  auto record = data;
  record.setMeasurementId(id);
  std::lock_guard lock(mutex_);
  if (recordCalls_) calls_.push_back("constraints " + std::to_string(id));
  if (bound_) constraints_.push_back(record);
}

// The key id is fixed because there is just one key to serve; an id in the caller's data is
// overwritten.
void MeasurementServerBase::queueKeyValue(const DeviceConfigurationKeyValueData& data) {
  probe();
  auto record = data;
  record.setKeyId(kPvFeedInLimitKeyId);
  std::lock_guard lock(mutex_);
  if (recordCalls_) calls_.push_back("keyValue");
  if (bound_) keyValues_.push_back(record);
}

// Queues the provider's present values, constraints and key value as if each had been scheduled
// singly. They are added behind what is already queued, so an id scheduled earlier can appear
// twice, the later record being the fresh one. Descriptions and parameters are not part of it.
void MeasurementServerBase::scheduleAll() {
  probe();
  {
    std::lock_guard lock(mutex_);
    if (recordCalls_) calls_.push_back("scheduleAll");
  }
  // Spares the provider a full round of getter calls when the result would be thrown away.
  if (!isBound()) return;
  std::vector<MeasurementData> values;
  std::vector<MeasurementConstraintsData> constraints;
  std::vector<DeviceConfigurationKeyValueData> keyValues;
  // The records are gathered in local lists because the getters must run without the mutex: one
  // that called a schedule function from inside the lock would block on it.
  for (const auto& item : items(actorPhases())) {
    MeasurementData d;
    if (filled(d, item.data)) {
      d.setMeasurementId(item.measurementId);
      values.push_back(d);
    }
    MeasurementConstraintsData c;
    if (filled(c, item.constraints)) {
      c.setMeasurementId(item.measurementId);
      constraints.push_back(c);
    }
  }
  DeviceConfigurationKeyValueData keyValueData;
  if (keyValue(nullptr, &keyValueData)) {
    keyValueData.setKeyId(kPvFeedInLimitKeyId);
    keyValues.push_back(keyValueData);
  }
  std::lock_guard lock(mutex_);
  // Asked again because detach() may have run while the provider was being read; without this the
  // queues it emptied would be filled again.
  if (!bound_) return;
  measurements_.insert(measurements_.end(), values.begin(), values.end());
  constraints_.insert(constraints_.end(), constraints.begin(), constraints.end());
  keyValues_.insert(keyValues_.end(), keyValues.begin(), keyValues.end());
}

// Drops what is queued and notes that subscribers are to be told of a deletion. Nothing is sent
// until notifyScheduledData, and several calls before it lead to a single deletion.
void MeasurementServerBase::deleteAll() {
  probe();
  std::lock_guard lock(mutex_);
  if (recordCalls_) calls_.push_back("deleteAll");
  if (!bound_) return;
  measurements_.clear();
  constraints_.clear();
  keyValues_.clear();
  deletePending_ = true;
}

// Sends what has been queued, in a fixed order: deletion, values, constraints, key values. Empty
// queues send nothing, so a call without scheduled data is harmless.
void MeasurementServerBase::notifyScheduledData() {
  probe();
  std::vector<MeasurementData> values;
  std::vector<MeasurementConstraintsData> constraints;
  std::vector<DeviceConfigurationKeyValueData> keyValues;
  std::shared_ptr<dorv_spine::ServerFeature> measurement, deviceConfiguration;
  bool deletion = false;
  {
    std::lock_guard lock(mutex_);
    if (recordCalls_) calls_.push_back("notify");
    // Swapping takes the queued data out and leaves the queues empty in one step under the lock.
    // Data scheduled while the messages go out lands in the next notification, and two concurrent
    // calls cannot send the same record.
    values.swap(measurements_);
    constraints.swap(constraints_);
    keyValues.swap(keyValues_);
    // Reads and resets the flag together, so one deleteAll causes one deletion.
    deletion = std::exchange(deletePending_, false);
    if (!bound_) return;
    // Copies of the shares are taken so that the features stay alive after the lock is released,
    // even if setActor swaps them out.
    if (auto it = features_.find(FeatureType::Measurement); it != features_.end()) measurement = it->second;
    if (auto it = features_.find(FeatureType::DeviceConfiguration); it != features_.end())
      deviceConfiguration = it->second;
  }
  // The deletion must go first. deleteAll emptied the queues, so whatever is in them now was
  // scheduled after it: for "schedule A, deleteAll, schedule B" subscribers get the deletion and
  // then B. The other order would wipe out B.
  if (deletion) {
    core::server::notifySubscribers(measurement, std::make_shared<dorv_datagram::MeasurementListData>(),
                                    dorv_datagram::CmdControl::DELETE);
    // The power consumption server has no device configuration feature, so the pointer is null
    // there.
    if (deviceConfiguration)
      core::server::notifySubscribers(deviceConfiguration,
                                      std::make_shared<dorv_datagram::DeviceConfigurationKeyValueListData>(),
                                      dorv_datagram::CmdControl::DELETE);
  }
  if (!values.empty()) {
    auto list = std::make_shared<dorv_datagram::MeasurementListData>();
    list->setMeasurementData(std::move(values));
    // Sent as a partial update, because the list holds just the scheduled measurements and not the
    // full set.
    core::server::notifySubscribers(measurement, list, dorv_datagram::CmdControl::PARTIAL);
  }
  if (!constraints.empty()) {
    auto list = std::make_shared<dorv_datagram::MeasurementConstraintsListData>();
    list->setMeasurementConstraintsData(std::move(constraints));
    core::server::notifySubscribers(measurement, list, dorv_datagram::CmdControl::PARTIAL);
  }
  if (!keyValues.empty()) {
    auto list = std::make_shared<dorv_datagram::DeviceConfigurationKeyValueListData>();
    list->setDeviceConfigurationKeyValueData(std::move(keyValues));
    core::server::notifySubscribers(deviceConfiguration, list, dorv_datagram::CmdControl::PARTIAL);
  }
}

void MeasurementServerBase::setReentrantProbe(bool on) { probe_.store(on); }

// Returns a copy made under the lock, so the caller's list does not change as further calls are
// recorded.
std::vector<std::string> MeasurementServerBase::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Switching recording off keeps the entries made so far; clearCalls removes them.
void MeasurementServerBase::recordCalls(bool on) {
  std::lock_guard lock(mutex_);
  recordCalls_ = on;
}

void MeasurementServerBase::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// Runs the provider's getters for all items and discards the results; what matters is that the
// calls return. Per-phase getters are reached only for phases the actor reports. It takes the
// mutex briefly in actorPhases, so it must not be called with it held.
void MeasurementServerBase::readEverything() {
  for (const auto& item : items(actorPhases())) {
    ElectricalConnectionParameterDescriptionData p;
    MeasurementConstraintsData c;
    MeasurementDescriptionData d;
    MeasurementData v;
    filled(p, item.parameter);
    filled(c, item.constraints);
    filled(d, item.description);
    filled(v, item.data);
  }
  ElectricalConnectionDescriptionData e;
  electricalConnectionDescription(e);
  DeviceConfigurationKeyValueDescriptionData kd;
  DeviceConfigurationKeyValueData kv;
  keyValue(&kd, &kv);
}

// When switched on, checks at each schedule, delete and notify call that the provider can be read
// at that moment. The read is tried on a second thread and then on the caller's own, which shows
// whether a getter can be entered again from within a provider's call.
void MeasurementServerBase::probe() {
  if (!probe_.load()) return;
  ++probes_;
  // Another thread first: a caller that holds the provider's lock makes it
  // wait, which is seen here instead of hanging the caller.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  // The thread shares ownership of the promise. If the wait times out and this function returns,
  // the promise still exists when the thread finally sets it.
  std::thread([this, done] {
    readEverything();
    done->set_value();
  }).detach();
  // After two seconds the read counts as blocked and the caller goes on. The read on the caller's
  // own thread is skipped, since it could hang on the same lock.
  if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
    ++blockedProbes_;
    return;
  }
  readEverything();
}

}  // namespace detail

// ---- MPC --------------------------------------------------------------------

namespace {

using Phase = ElectricalConnectionPhaseName;
using FeatureType = dorv_datagram::FeatureType;

// The ids leave room for every phase and pair, so ranges never overlap: power phases take 1 to 7,
// currents 10 to 12, voltages 13 to 18. Moving one base means checking the range before and after
// it. items() and the schedule functions must use the same ids, or notifications would not match
// what was read.
constexpr std::uint32_t kMpcPowerTotal = 0;
constexpr std::uint32_t kMpcPowerPhases = 1;  // + phase value 0..6
constexpr std::uint32_t kMpcEnergyConsumed = 8;
constexpr std::uint32_t kMpcEnergyProduced = 9;
constexpr std::uint32_t kMpcCurrentPhases = 10;  // + phase value 0..2
constexpr std::uint32_t kMpcVoltage = 13;        // + pair 0..5
constexpr std::uint32_t kMpcFrequency = 19;

// A numbering of its own that also starts at 0, since each server answers for its own feature.
// Currents take 3 to 5 and grid voltages 6 to 11.
constexpr std::uint32_t kMgcpMomentaryPower = 0;
constexpr std::uint32_t kMgcpFeedInEnergy = 1;
constexpr std::uint32_t kMgcpConsumedEnergy = 2;
constexpr std::uint32_t kMgcpMomentaryCurrent = 3;  // + phase value 0..2
constexpr std::uint32_t kMgcpGridVoltage = 6;       // + pair 0..5
constexpr std::uint32_t kMgcpGridFrequency = 12;

// Turns a phase into a measurement id and throws if the phase lies above the highest allowed.
// Current phase 2 gives 10 + 2 = 12; a phase value of 3 would give 13, the id of the first
// voltage, so it is rejected. Callers evaluate this before queueing, so a bad phase leaves no
// trace in the queue or the recorded calls.
std::uint32_t phaseId(std::uint32_t base, const Phase& phase, std::uint32_t highest) {
  if (phase.getValue() > highest) throw std::invalid_argument("Phase " + phase.toString() + " names no measurement");
  return base + phase.getValue();
}

}  // namespace

// The provider is neither owned nor checked for null, and each read calls it. It has to stay valid
// as long as the server can be read.
UseCaseMonitoringOfPowerConsumptionServer::UseCaseMonitoringOfPowerConsumptionServer(
    MonitoringOfPowerConsumptionServerInterface* provider)
    : provider_(provider) {}

// The gate must close here and not just in the base destructor. Once this part is destroyed, a
// read coming through would call items() on an object that no longer has this override.
UseCaseMonitoringOfPowerConsumptionServer::~UseCaseMonitoringOfPowerConsumptionServer() { close(); }

// Types not listed give 0, which setActor takes as "do not make this feature".
std::uint32_t UseCaseMonitoringOfPowerConsumptionServer::featureIndex(FeatureType::Value type) const {
  if (type == FeatureType::Measurement) return kMpcMeasurementFeatureIndex;
  if (type == FeatureType::ElectricalConnection) return kMpcElectricalConnectionFeatureIndex;
  return 0;
}

void UseCaseMonitoringOfPowerConsumptionServer::electricalConnectionDescription(
    ElectricalConnectionDescriptionData& data) {
  provider_->getElectricalConnectionDescriptionData(data);
}

// Builds an item from four provider getters whose names are pasted together around Name. The
// callables stand in the order of Item's members: parameter, constraints, description, value. They
// hold the provider pointer and call it only when run, so making the list reads nothing.
#define DORV_TOTAL_ITEM(p, Name, id)                                                          \
  Item {                                                                                      \
    id, [p](auto& d) { p->get##Name##ElectricalConnectionParameterDescriptionData(d); },      \
        [p](auto& d) { p->get##Name##MeasurementConstraintsData(d); },                        \
        [p](auto& d) { p->get##Name##MeasurementDescriptionData(d); },                        \
        [p](auto& d) { p->get##Name##MeasurementData(d); }                                    \
  }
// The phase is captured by copy because it is a loop variable that is gone by the time the
// callable runs.
#define DORV_PHASE_ITEM(p, Name, id, phase)                                                   \
  Item {                                                                                      \
    id, [p, phase](auto& d) { p->get##Name##ElectricalConnectionParameterDescriptionData(phase, d); }, \
        [p, phase](auto& d) { p->get##Name##MeasurementConstraintsData(phase, d); },          \
        [p, phase](auto& d) { p->get##Name##MeasurementDescriptionData(phase, d); },          \
        [p, phase](auto& d) { p->get##Name##MeasurementData(phase, d); }                      \
  }

// Lists the measurements to serve for the given phases. With phases 0 and 6, power gets ids 1 and
// 7 but current only id 10, because currents exist for single phases alone.
std::vector<detail::MeasurementServerBase::Item> UseCaseMonitoringOfPowerConsumptionServer::items(
    const std::vector<std::uint32_t>& phases) const {
  auto* p = provider_;
  std::vector<Item> list;
  list.push_back(DORV_TOTAL_ITEM(p, PowerTotal, kMpcPowerTotal));
  for (auto value : phases) {
    // A phase outside the range is passed over here, whereas phaseId throws for it: the actor may
    // report phases this measurement does not have, but scheduling one is a caller's error.
    if (value > Phase::abc) continue;
    const Phase phase(value);
    list.push_back(DORV_PHASE_ITEM(p, PowerPhases, kMpcPowerPhases + value, phase));
  }
  list.push_back(DORV_TOTAL_ITEM(p, EnergyConsumedTotal, kMpcEnergyConsumed));
  list.push_back(DORV_TOTAL_ITEM(p, EnergyProducedTotal, kMpcEnergyProduced));
  for (auto value : phases) {
    // The limit is lower than for power. A combined phase such as value 6 would give 16 and
    // collide with a voltage id.
    if (value > Phase::c) continue;
    const Phase phase(value);
    list.push_back(DORV_PHASE_ITEM(p, CurrentPhases, kMpcCurrentPhases + value, phase));
  }
  // Voltages are listed whatever phases the actor reports. Pairs the provider does not fill drop
  // out later through filled().
  list.push_back(DORV_TOTAL_ITEM(p, VoltagePhaseAN, kMpcVoltage + 0));
  list.push_back(DORV_TOTAL_ITEM(p, VoltagePhaseBN, kMpcVoltage + 1));
  list.push_back(DORV_TOTAL_ITEM(p, VoltagePhaseCN, kMpcVoltage + 2));
  list.push_back(DORV_TOTAL_ITEM(p, VoltagePhaseAB, kMpcVoltage + 3));
  list.push_back(DORV_TOTAL_ITEM(p, VoltagePhaseBC, kMpcVoltage + 4));
  list.push_back(DORV_TOTAL_ITEM(p, VoltagePhaseCA, kMpcVoltage + 5));
  list.push_back(DORV_TOTAL_ITEM(p, Frequency, kMpcFrequency));
  return list;
}

// Like the other schedule functions, this only picks the id and queues the data; it goes out with
// the next notifyScheduledData.
void UseCaseMonitoringOfPowerConsumptionServer::schedulePowerTotalMeasurementData(const MeasurementData& data) {
  queueMeasurement(kMpcPowerTotal, data);
}
// Accepts single and combined phases up to value 6 and throws std::invalid_argument above that.
void UseCaseMonitoringOfPowerConsumptionServer::schedulePowerPhasesMeasurementData(const Phase& phase,
                                                                                   const MeasurementData& data) {
  queueMeasurement(phaseId(kMpcPowerPhases, phase, Phase::abc), data);
}
void UseCaseMonitoringOfPowerConsumptionServer::scheduleEnergyConsumedTotalMeasurementData(
    const MeasurementData& data) {
  queueMeasurement(kMpcEnergyConsumed, data);
}
void UseCaseMonitoringOfPowerConsumptionServer::scheduleEnergyProducedTotalMeasurementData(
    const MeasurementData& data) {
  queueMeasurement(kMpcEnergyProduced, data);
}
// Only phase values 0 to 2 are accepted here; a combined phase that is valid for power throws.
void UseCaseMonitoringOfPowerConsumptionServer::scheduleCurrentPhasesMeasurementData(const Phase& phase,
                                                                                     const MeasurementData& data) {
  queueMeasurement(phaseId(kMpcCurrentPhases, phase, Phase::c), data);
}
// The offset is the pair's position in the order AN, BN, CN, AB, BC, CA, as in items(). BC, for
// example, is 13 + 4 = 17.
void UseCaseMonitoringOfPowerConsumptionServer::scheduleVoltagePhaseANMeasurementData(const MeasurementData& data) {
  queueMeasurement(kMpcVoltage + 0, data);
}
void UseCaseMonitoringOfPowerConsumptionServer::scheduleVoltagePhaseBNMeasurementData(const MeasurementData& data) {
  queueMeasurement(kMpcVoltage + 1, data);
}
void UseCaseMonitoringOfPowerConsumptionServer::scheduleVoltagePhaseCNMeasurementData(const MeasurementData& data) {
  queueMeasurement(kMpcVoltage + 2, data);
}
void UseCaseMonitoringOfPowerConsumptionServer::scheduleVoltagePhaseABMeasurementData(const MeasurementData& data) {
  queueMeasurement(kMpcVoltage + 3, data);
}
void UseCaseMonitoringOfPowerConsumptionServer::scheduleVoltagePhaseBCMeasurementData(const MeasurementData& data) {
  queueMeasurement(kMpcVoltage + 4, data);
}
void UseCaseMonitoringOfPowerConsumptionServer::scheduleVoltagePhaseCAMeasurementData(const MeasurementData& data) {
  queueMeasurement(kMpcVoltage + 5, data);
}
void UseCaseMonitoringOfPowerConsumptionServer::scheduleFrequencyMeasurementData(const MeasurementData& data) {
  queueMeasurement(kMpcFrequency, data);
}

// The constraints functions use the same ids as the value functions, which is how a subscriber
// relates a constraint to its measurement.
void UseCaseMonitoringOfPowerConsumptionServer::schedulePowerTotalMeasurementConstraintsData(
    const MeasurementConstraintsData& data) {
  queueConstraints(kMpcPowerTotal, data);
}
void UseCaseMonitoringOfPowerConsumptionServer::schedulePowerPhasesMeasurementConstraintsData(
    const Phase& phase, const MeasurementConstraintsData& data) {
  queueConstraints(phaseId(kMpcPowerPhases, phase, Phase::abc), data);
}
void UseCaseMonitoringOfPowerConsumptionServer::scheduleEnergyConsumedTotalMeasurementConstraintsData(
    const MeasurementConstraintsData& data) {
  queueConstraints(kMpcEnergyConsumed, data);
}
void UseCaseMonitoringOfPowerConsumptionServer::scheduleEnergyProducedTotalMeasurementConstraintsData(
    const MeasurementConstraintsData& data) {
  queueConstraints(kMpcEnergyProduced, data);
}
void UseCaseMonitoringOfPowerConsumptionServer::scheduleCurrentPhasesMeasurementConstraintsData(
    const Phase& phase, const MeasurementConstraintsData& data) {
  queueConstraints(phaseId(kMpcCurrentPhases, phase, Phase::c), data);
}
void UseCaseMonitoringOfPowerConsumptionServer::scheduleVoltagePhaseANMeasurementConstraintsData(
    const MeasurementConstraintsData& data) {
  queueConstraints(kMpcVoltage + 0, data);
}
void UseCaseMonitoringOfPowerConsumptionServer::scheduleVoltagePhaseBNMeasurementConstraintsData(
    const MeasurementConstraintsData& data) {
  queueConstraints(kMpcVoltage + 1, data);
}
void UseCaseMonitoringOfPowerConsumptionServer::scheduleVoltagePhaseCNMeasurementConstraintsData(
    const MeasurementConstraintsData& data) {
  queueConstraints(kMpcVoltage + 2, data);
}
void UseCaseMonitoringOfPowerConsumptionServer::scheduleVoltagePhaseABMeasurementConstraintsData(
    const MeasurementConstraintsData& data) {
  queueConstraints(kMpcVoltage + 3, data);
}
void UseCaseMonitoringOfPowerConsumptionServer::scheduleVoltagePhaseBCMeasurementConstraintsData(
    const MeasurementConstraintsData& data) {
  queueConstraints(kMpcVoltage + 4, data);
}
void UseCaseMonitoringOfPowerConsumptionServer::scheduleVoltagePhaseCAMeasurementConstraintsData(
    const MeasurementConstraintsData& data) {
  queueConstraints(kMpcVoltage + 5, data);
}
void UseCaseMonitoringOfPowerConsumptionServer::scheduleFrequencyMeasurementConstraintsData(
    const MeasurementConstraintsData& data) {
  queueConstraints(kMpcFrequency, data);
}

// ---- MGCP -------------------------------------------------------------------

UseCaseMonitoringOfGridConnectionPointServer::UseCaseMonitoringOfGridConnectionPointServer(
    MonitoringOfGridConnectionPointServerInterface* provider)
    : provider_(provider) {}

// Closes the gate while this class's overrides still exist, for the same reason as in the power
// consumption server.
UseCaseMonitoringOfGridConnectionPointServer::~UseCaseMonitoringOfGridConnectionPointServer() { close(); }

// The one server that gives a nonzero index for device configuration, so setActor makes the
// feature that carries the feed-in limit.
std::uint32_t UseCaseMonitoringOfGridConnectionPointServer::featureIndex(FeatureType::Value type) const {
  if (type == FeatureType::Measurement) return kMgcpMeasurementFeatureIndex;
  if (type == FeatureType::ElectricalConnection) return kMgcpElectricalConnectionFeatureIndex;
  if (type == FeatureType::DeviceConfiguration) return kMgcpDeviceConfigurationFeatureIndex;
  return 0;
}

void UseCaseMonitoringOfGridConnectionPointServer::electricalConnectionDescription(
    ElectricalConnectionDescriptionData& data) {
  provider_->getElectricalConnectionDescriptionData(data);
}

// Fills the records whose pointers are given and skips null ones. The result is true even if the
// provider writes nothing, so a bound server lists the key in each read.
bool UseCaseMonitoringOfGridConnectionPointServer::keyValue(DeviceConfigurationKeyValueDescriptionData* description,
                                                            DeviceConfigurationKeyValueData* value) {
  if (description) provider_->getPvFeedInLimitDeviceConfigurationKeyValueDescriptionData(*description);
  if (value) provider_->getPvFeedInLimitDeviceConfigurationKeyValueData(*value);
  return true;
}

// Follows the same pattern with its own ids. For phases 0, 1 and 6 it lists currents 3 and 4 and
// skips 6, as 3 + 6 = 9 is the id of a voltage pair.
std::vector<detail::MeasurementServerBase::Item> UseCaseMonitoringOfGridConnectionPointServer::items(
    const std::vector<std::uint32_t>& phases) const {
  auto* p = provider_;
  std::vector<Item> list;
  list.push_back(DORV_TOTAL_ITEM(p, MomentaryPower, kMgcpMomentaryPower));
  list.push_back(DORV_TOTAL_ITEM(p, FeedInEnergy, kMgcpFeedInEnergy));
  list.push_back(DORV_TOTAL_ITEM(p, ConsumedEnergy, kMgcpConsumedEnergy));
  for (auto value : phases) {
    if (value > Phase::c) continue;
    const Phase phase(value);
    list.push_back(DORV_PHASE_ITEM(p, MomentaryCurrent, kMgcpMomentaryCurrent + value, phase));
  }
  list.push_back(DORV_TOTAL_ITEM(p, GridVoltagePhaseAN, kMgcpGridVoltage + 0));
  list.push_back(DORV_TOTAL_ITEM(p, GridVoltagePhaseBN, kMgcpGridVoltage + 1));
  list.push_back(DORV_TOTAL_ITEM(p, GridVoltagePhaseCN, kMgcpGridVoltage + 2));
  list.push_back(DORV_TOTAL_ITEM(p, GridVoltagePhaseAB, kMgcpGridVoltage + 3));
  list.push_back(DORV_TOTAL_ITEM(p, GridVoltagePhaseBC, kMgcpGridVoltage + 4));
  list.push_back(DORV_TOTAL_ITEM(p, GridVoltagePhaseCA, kMgcpGridVoltage + 5));
  list.push_back(DORV_TOTAL_ITEM(p, GridFrequency, kMgcpGridFrequency));
  return list;
}

#undef DORV_TOTAL_ITEM
#undef DORV_PHASE_ITEM

// The limit is a configuration key and not a measurement, so it goes through its own queue and is
// sent to the subscribers of the device configuration feature.
void UseCaseMonitoringOfGridConnectionPointServer::schedulePvFeedInLimitDeviceConfigurationKeyValueData(
    const DeviceConfigurationKeyValueData& data) {
  queueKeyValue(data);
}
void UseCaseMonitoringOfGridConnectionPointServer::scheduleMomentaryPowerMeasurementData(const MeasurementData& data) {
  queueMeasurement(kMgcpMomentaryPower, data);
}
void UseCaseMonitoringOfGridConnectionPointServer::scheduleFeedInEnergyMeasurementData(const MeasurementData& data) {
  queueMeasurement(kMgcpFeedInEnergy, data);
}
void UseCaseMonitoringOfGridConnectionPointServer::scheduleConsumedEnergyMeasurementData(const MeasurementData& data) {
  queueMeasurement(kMgcpConsumedEnergy, data);
}
// Throws for a phase value above 2, before anything is queued.
void UseCaseMonitoringOfGridConnectionPointServer::scheduleMomentaryCurrentMeasurementData(
    const Phase& phase, const MeasurementData& data) {
  queueMeasurement(phaseId(kMgcpMomentaryCurrent, phase, Phase::c), data);
}
// The pair offsets match those in items(): AN is 6 + 0 and CA is 6 + 5 = 11, just below the
// frequency's id 12.
void UseCaseMonitoringOfGridConnectionPointServer::scheduleGridVoltagePhaseANMeasurementData(
    const MeasurementData& data) {
  queueMeasurement(kMgcpGridVoltage + 0, data);
}
void UseCaseMonitoringOfGridConnectionPointServer::scheduleGridVoltagePhaseBNMeasurementData(
    const MeasurementData& data) {
  queueMeasurement(kMgcpGridVoltage + 1, data);
}
void UseCaseMonitoringOfGridConnectionPointServer::scheduleGridVoltagePhaseCNMeasurementData(
    const MeasurementData& data) {
  queueMeasurement(kMgcpGridVoltage + 2, data);
}
void UseCaseMonitoringOfGridConnectionPointServer::scheduleGridVoltagePhaseABMeasurementData(
    const MeasurementData& data) {
  queueMeasurement(kMgcpGridVoltage + 3, data);
}
void UseCaseMonitoringOfGridConnectionPointServer::scheduleGridVoltagePhaseBCMeasurementData(
    const MeasurementData& data) {
  queueMeasurement(kMgcpGridVoltage + 4, data);
}
void UseCaseMonitoringOfGridConnectionPointServer::scheduleGridVoltagePhaseCAMeasurementData(
    const MeasurementData& data) {
  queueMeasurement(kMgcpGridVoltage + 5, data);
}
void UseCaseMonitoringOfGridConnectionPointServer::scheduleGridFrequencyMeasurementData(const MeasurementData& data) {
  queueMeasurement(kMgcpGridFrequency, data);
}

}  // namespace dorv::usecase::generic::server
