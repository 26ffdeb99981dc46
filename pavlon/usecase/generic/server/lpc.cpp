/*
 * Serves a consumption power limit and its companion values to remote SPINE clients and lets the
 * local side change them. LpcProvider fills the records and decides on remote writes;
 * LpcServerCore holds the local setters. A remote write is checked, put to the listener, then
 * stored and notified, while a local setter skips the listener. Both run their schedule and notify
 * steps under limitMutex_, so one change is sent before the next begins. The values live in the
 * actor's store, except the nominal maximum, which the provider keeps under its own mutex.
 */
#include "pavlon/usecase/generic/server/lpc.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "platform/dorv/logging/logger.h"

namespace dorv::usecase::generic::server::detail {
namespace {

using dorv_datagram::SpineResultErrors;
using dorv_logging::Level;
using dorv_logging::log;

constexpr const char* kLogger = "dorv_uc_api";

// SPINE enumeration values of the use case's fixed descriptions.
constexpr std::uint32_t kSignDependentAbsValueLimit = 2;
// Equal numbers below belong to different enumerations and are not interchangeable: kObligation
// and kConsume are both 0, kDurationType and kPowerConsumptionNominalMax are both 3.
constexpr std::uint32_t kObligation = 0;
constexpr std::uint32_t kConsume = 0;
constexpr std::uint32_t kWatt = 10;
constexpr std::uint32_t kActivePowerLimit = 73;
constexpr std::uint32_t kFailsafeConsumptionActivePowerLimit = 14;
constexpr std::uint32_t kFailsafeDurationMinimumKeyName = 31;
constexpr std::uint32_t kScaledNumberType = 6;
constexpr std::uint32_t kDurationType = 3;
constexpr std::uint32_t kDeviceContext = 1;
constexpr std::uint32_t kPowerConsumptionNominalMax = 3;
constexpr std::uint32_t kContractualConsumptionNominalMax = 9;

// These texts are logged and also returned to the caller, so a change of wording shows in both
// places.
const std::string kNominalMaxNegative = "LPC power consumption nominal max value cannot be negative";
const std::string kContractualNegative = "LPC contractual power consumption nominal max value cannot be negative";
const std::string kFailsafeLimitNegative = "LPC failsafe consumption power limit cannot be negative.";
const std::string kNoLimitForInactive = "Cannot set limit as inactive because no limit ever has been written";
const std::string kNoLimitForExpired = "Cannot set limit as expired because no limit ever has been written";

// Built on the first call, so it does not depend on the initialization order of other globals. The
// sign checks use a strict less-than against it: 0 is accepted, -1 is refused.
const Number& zero() {
  static const Number kZero = "0"_sn;
  return kZero;
}

// Lets a setter log and report a refusal in one statement. The setters return an empty string for
// success, so the text passed here must not be empty.
std::string refuse(Level level, const std::string& text) {
  log(kLogger, level, text);
  return text;
}

// Fills just the value and the changeable flag, the same two fields the provider's getter fills
// for a stored duration, so a notification and a later read have the same shape.
dorv_datagram::DeviceConfigurationKeyValueData durationKeyValue(std::uint32_t seconds) {
  dorv_datagram::DeviceConfigurationKeyValueValue value;
  value.setDuration(dorv_datagram::DorvDuration(seconds, 0, false));
  dorv_datagram::DeviceConfigurationKeyValueData data;
  data.setValue(value);
  data.setIsValueChangeable(true);
  return data;
}

dorv_datagram::DeviceConfigurationKeyValueData numberKeyValue(const Number& number) {
  dorv_datagram::DeviceConfigurationKeyValueValue value;
  value.setScaledNumber(number.toScaledNumber());
  dorv_datagram::DeviceConfigurationKeyValueData data;
  data.setValue(value);
  data.setIsValueChangeable(true);
  return data;
}

// An absent value still yields context, type and unit, so a read before the first contractual
// value describes the characteristic without giving it a number.
void contractualCharacteristic(dorv_datagram::ElectricalConnectionCharacteristicData& data,
                               const std::optional<Number>& value) {
  data.setCharacteristicContext(dorv_datagram::ElectricalConnectionCharacteristicContext(kDeviceContext));
  data.setCharacteristicType(dorv_datagram::ElectricalConnectionCharacteristicType(kContractualConsumptionNominalMax));
  data.setUnit(dorv_datagram::UnitOfMeasurement(kWatt));
  if (value) data.setValue(value->toScaledNumber());
}

void nominalMaxCharacteristic(dorv_datagram::ElectricalConnectionCharacteristicData& data, const Number& value) {
  data.setCharacteristicContext(dorv_datagram::ElectricalConnectionCharacteristicContext(kDeviceContext));
  data.setCharacteristicType(dorv_datagram::ElectricalConnectionCharacteristicType(kPowerConsumptionNominalMax));
  data.setUnit(dorv_datagram::UnitOfMeasurement(kWatt));
  data.setValue(value.toScaledNumber());
}

// Puts the earlier content of a key back when a change fails after the
// store (also when there was none: the key is emptied again).
template <class T>
class StoreRollback {
 public:
  // The earlier content is read here, so the object must be created before the put it protects.
  // Created after it, it would save the new value and restore nothing.
  StoreRollback(ActorValueStore& store, std::int32_t key) : store_(store), key_(key), earlier_(store.get<T>(key)) {}
  // Runs on every exit without commit(), including an exception from the schedule or notify step.
  // restore() must not throw, because an exception leaving a destructor ends the program.
  ~StoreRollback() {
    if (!done_) store_.restore(key_, earlier_);
  }
  StoreRollback(const StoreRollback&) = delete;
  StoreRollback& operator=(const StoreRollback&) = delete;
  // Belongs after the last step that can fail; from then on the destructor leaves the new value in
  // place.
  void commit() { done_ = true; }

 private:
  // Held by reference, so the store has to outlive the rollback object.
  ActorValueStore& store_;
  const std::int32_t key_;
  const std::optional<T> earlier_;
  bool done_ = false;
};

}  // namespace

// ---- provider: fixed descriptions and current values ---------------------

void LpcProvider::getConsumptionPowerLimitLoadControlLimitDescriptionData(
    dorv_datagram::LoadControlLimitDescriptionData& data) {
  data.setLimitType(dorv_datagram::LoadControlLimitType(kSignDependentAbsValueLimit));
  data.setLimitCategory(dorv_datagram::LoadControlCategory(kObligation));
  data.setLimitDirection(dorv_datagram::EnergyDirection(kConsume));
  data.setUnit(dorv_datagram::UnitOfMeasurement(kWatt));
  data.setScopeType(dorv_datagram::ScopeType(kActivePowerLimit));
}

void LpcProvider::getConsumptionPowerLimitLoadControlLimitData(dorv_datagram::LoadControlLimitData& data) {
  if (auto limit = owner->lpcStore().get<Limit>(kConsumptionPowerLimitKey)) {
    data = limit->toLoadControlLimitData();
  } else {
    // With nothing stored, the reader gets an inactive limit of 0 instead of an empty record.
    data.setIsLimitActive(false);
    data.setValue(dorv_datagram::ScaledNumber(0, 0));
  }
  // Has to follow the branch: the assignment from the stored limit replaces the whole record and
  // would overwrite a flag set earlier.
  data.setIsLimitChangeable(true);
}

void LpcProvider::getFailsafeConsumptionPowerLimitDeviceConfigurationKeyValueDescriptionData(
    dorv_datagram::DeviceConfigurationKeyValueDescriptionData& data) {
  data.setKeyName(dorv_datagram::DeviceConfigurationKeyName(kFailsafeConsumptionActivePowerLimit));
  data.setValueType(dorv_datagram::DeviceConfigurationKeyValueType(kScaledNumberType));
  data.setUnit(dorv_datagram::UnitOfMeasurement(kWatt));
}

void LpcProvider::getFailsafeConsumptionPowerLimitDeviceConfigurationKeyValueData(
    dorv_datagram::DeviceConfigurationKeyValueData& data) {
  // With nothing stored, the record stays as the caller passed it, with neither value nor
  // changeable flag added.
  if (auto value = owner->lpcStore().get<Number>(kFailsafeConsumptionPowerLimitKey)) {
    dorv_datagram::DeviceConfigurationKeyValueValue v;
    v.setScaledNumber(value->toScaledNumber());
    data.setValue(v);
    data.setIsValueChangeable(true);
  }
}

void LpcProvider::getFailsafeDurationMinimumDeviceConfigurationKeyValueDescriptionData(
    dorv_datagram::DeviceConfigurationKeyValueDescriptionData& data) {
  data.setKeyName(dorv_datagram::DeviceConfigurationKeyName(kFailsafeDurationMinimumKeyName));
  data.setValueType(dorv_datagram::DeviceConfigurationKeyValueType(kDurationType));
}

void LpcProvider::getFailsafeDurationMinimumDeviceConfigurationKeyValueData(
    dorv_datagram::DeviceConfigurationKeyValueData& data) {
  if (auto seconds = owner->lpcStore().get<std::uint32_t>(kFailsafeDurationMinimumKey)) {
    dorv_datagram::DeviceConfigurationKeyValueValue v;
    v.setDuration(dorv_datagram::DorvDuration(*seconds, 0, false));
    data.setValue(v);
    data.setIsValueChangeable(true);
  }
}

void LpcProvider::getPowerConsumptionNominalMaxElectricalConnectionCharacteristicData(
    dorv_datagram::ElectricalConnectionCharacteristicData& data) {
  // The setter changes this optional under the same mutex, so the test and the use of the value
  // must both stay inside the lock.
  std::lock_guard lock(mutex);
  if (powerConsumptionNominalMax) nominalMaxCharacteristic(data, *powerConsumptionNominalMax);
}

void LpcProvider::getContractualConsumptionNominalMaxElectricalConnectionCharacteristicData(
    dorv_datagram::ElectricalConnectionCharacteristicData& data) {
  contractualCharacteristic(data, owner->lpcStore().get<Number>(kContractualConsumptionNominalMaxKey));
}

// ---- provider: remote writes ----------------------------------------------

SpineResultErrors LpcProvider::writeConsumptionPowerLimitLoadControlLimitData(
    const dorv_datagram::LoadControlLimitData& data, const std::string& writer) {
  // Loaded once, so the null check and the later call use the same pointer even if another thread
  // changes the listener in between. Without a listener nobody can consent, and the write is
  // rejected.
  LpcEventListener* listener = owner->listener.load();
  if (listener == nullptr) return SpineResultErrors::COMMAND_REJECTED;
  // A std::invalid_argument from any step in the block, the listener call included, becomes a
  // rejected write. By the time the handler runs, the locals are destroyed: the rollback has
  // restored the store and the mutex is free again.
  try {
    const Limit limit(data);
    // Tested before the listener is asked, so the application never has to judge a negative limit.
    if (limit.getValue() < zero()) {
      log(kLogger, Level::Warning, "Rejecting LPC power limit (value is negative)");
      return SpineResultErrors::COMMAND_REJECTED;
    }
    // The application is asked without any lock held.
    if (!listener->onConsumptionPowerLimitWrite(limit, owner->writerOf(writer)))
      return SpineResultErrors::COMMAND_REJECTED;
    // The record is built before anything is stored, and a failure after the
    // store puts the earlier limit back: a rejected write leaves nothing.
    const auto record = limit.toLoadControlLimitData();
    auto& useCase = *owner->useCase;
    // The setters lock the same mutex, so taking it only after the listener has returned leaves
    // the listener free to call them.
    std::lock_guard lock(owner->limitMutex_);
    // Declared after the lock and therefore destroyed before it: the earlier limit is put back
    // while the mutex is still held, and no other change can be overwritten by the restore.
    StoreRollback<Limit> rollback(owner->lpcStore(), kConsumptionPowerLimitKey);
    owner->lpcStore().put(kConsumptionPowerLimitKey, limit);
    useCase.scheduleConsumptionPowerLimitLoadControlLimitData(record);
    useCase.notifyScheduledData();
    rollback.commit();
    return SpineResultErrors::OK;
  } catch (const std::invalid_argument&) {
    log(kLogger, Level::Warning, "Rejecting LPC power limit (invalid value)");
    return SpineResultErrors::COMMAND_REJECTED;
  }
}

SpineResultErrors LpcProvider::writeFailsafeConsumptionPowerLimitDeviceConfigurationKeyValueData(
    const dorv_datagram::DeviceConfigurationKeyValueData& data, const std::string& writer) {
  LpcEventListener* listener = owner->listener.load();
  // The tests run left to right and stop at the first failure, so each nested part is accessed
  // only once its parent is known to be set. An incomplete record is rejected before a Number is
  // made from it.
  if (listener == nullptr || !data.getValueIsSet() || !data.getValue().getScaledNumberIsSet() ||
      !data.getValue().getScaledNumber().getNumberIsSet())
    return SpineResultErrors::COMMAND_REJECTED;
  const Number value(data.getValue().getScaledNumber());
  if (value < zero()) {
    log(kLogger, Level::Warning, "Rejecting LPC failsafe consumption power limit (value is negative)");
    return SpineResultErrors::COMMAND_REJECTED;
  }
  if (!listener->onFailsafeConsumptionPowerLimitWrite(value, owner->writerOf(writer)))
    return SpineResultErrors::COMMAND_REJECTED;
  auto& useCase = *owner->useCase;
  std::lock_guard lock(owner->limitMutex_);
  // Same order as for the limit: lock, save the earlier value, store, schedule, notify, commit.
  // Moving commit() forward would leave the new value stored after a failed notification.
  StoreRollback<Number> rollback(owner->lpcStore(), kFailsafeConsumptionPowerLimitKey);
  owner->lpcStore().put(kFailsafeConsumptionPowerLimitKey, value);
  useCase.scheduleFailsafeConsumptionPowerLimitDeviceConfigurationKeyValueData(data);
  useCase.notifyScheduledData();
  rollback.commit();
  return SpineResultErrors::OK;
}

SpineResultErrors LpcProvider::writeFailsafeDurationMinimumDeviceConfigurationKeyValueData(
    const dorv_datagram::DeviceConfigurationKeyValueData& data, const std::string& writer) {
  LpcEventListener* listener = owner->listener.load();
  if (listener == nullptr || !data.getValueIsSet() || !data.getValue().getDurationIsSet())
    return SpineResultErrors::COMMAND_REJECTED;
  // Whole seconds, the low 32 bits: a negative duration reads as a very
  // large one and is refused as above the range.
  const std::int64_t milliseconds = data.getValue().getDuration().toMilliSeconds();
  // The division drops the fraction: 7200999 ms gives 7200. For -1000 ms the quotient is -1, which
  // becomes 4294967295 after the casts.
  const auto seconds = static_cast<std::uint32_t>(static_cast<std::uint64_t>(milliseconds / 1000));
  // Both bounds are inclusive, and setFailsafeDurationMinimum tests the same two constants, so
  // remote and local changes obey one range.
  if (seconds < kFailsafeDurationMin) {
    log(kLogger, Level::Error, "Client attempts to write a failsafe duration minimum of ", seconds,
        " seconds which is below the acceptable range. Rejecting the write operation.");
    return SpineResultErrors::COMMAND_REJECTED;
  }
  if (seconds > kFailsafeDurationMax) {
    log(kLogger, Level::Error, "Client attempts to write a failsafe duration minimum of ", seconds,
        " seconds which is above the acceptable range. Rejecting the write operation.");
    return SpineResultErrors::COMMAND_REJECTED;
  }
  // The listener sees the truncated whole seconds, the same number that is stored below.
  if (!listener->onFailsafeDurationMinimumWrite(seconds, owner->writerOf(writer)))
    return SpineResultErrors::COMMAND_REJECTED;
  auto& useCase = *owner->useCase;
  std::lock_guard lock(owner->limitMutex_);
  StoreRollback<std::uint32_t> rollback(owner->lpcStore(), kFailsafeDurationMinimumKey);
  owner->lpcStore().put(kFailsafeDurationMinimumKey, seconds);
  useCase.scheduleFailsafeDurationMinimumDeviceConfigurationKeyValueData(data);
  useCase.notifyScheduledData();
  rollback.commit();
  return SpineResultErrors::OK;
}

// ---- the use case ---------------------------------------------------------

LpcServerCore::LpcServerCore()
    : provider(this), useCase(std::make_shared<UseCaseLimitationOfPowerConsumptionServer>(&provider)) {}

// The actor is kept in either case, but the use case receives it only when lpcEnabled() holds. The
// call passes the member because the parameter is empty after the move.
void LpcServerCore::setActor(std::shared_ptr<core::server::Actor> serverActor) {
  actor = std::move(serverActor);
  if (lpcEnabled()) useCase->setActor(actor);
}

void LpcServerCore::detachFromActor() { useCase->detach(); }

// The device address is always filled in. Without a discovery cache shipId and ski keep their
// default values, so a listener cannot count on them.
Writer LpcServerCore::writerOf(const std::string& deviceAddress) {
  Writer writer;
  writer.deviceAddress = deviceAddress;
  if (const util::RemoteInfos* infos = lpcRemoteInfos()) {
    writer.shipId = infos->getShipId(deviceAddress);
    writer.ski = infos->getSki(deviceAddress);
  }
  return writer;
}

// Returns an empty string on success and the refusal text otherwise, as the other setters do. This
// value does not go to the actor's store; it exists only in the provider's member.
std::string LpcServerCore::setPowerConsumptionNominalMax(const Number& value) {
  if (value < zero()) return refuse(Level::Error, kNominalMaxNegative);
  dorv_datagram::ElectricalConnectionCharacteristicData record;
  {
    // This scope ends before limitMutex_ is taken, so the method never holds both mutexes and sets
    // no lock order between them.
    std::lock_guard lock(provider.mutex);
    provider.powerConsumptionNominalMax = value;
    nominalMaxCharacteristic(record, value);
  }
  std::lock_guard lock(limitMutex_);
  useCase->schedulePowerConsumptionNominalMaxElectricalConnectionCharacteristicData(record);
  useCase->notifyScheduledData();
  return {};
}

std::string LpcServerCore::setContractualConsumptionNominalMax(const Number& value) {
  if (value < zero()) return refuse(Level::Error, kContractualNegative);
  dorv_datagram::ElectricalConnectionCharacteristicData record;
  // The number is converted before the lock and the put, so an exception from the conversion
  // leaves the stored value untouched.
  contractualCharacteristic(record, value);
  std::lock_guard lock(limitMutex_);
  // Stored before the notification goes out, so a subscriber that reads in response gets the new
  // value.
  lpcStore().put(kContractualConsumptionNominalMaxKey, value);
  useCase->scheduleContractualConsumptionNominalMaxElectricalConnectionCharacteristicData(record);
  useCase->notifyScheduledData();
  return {};
}

// The listener is not asked here: its consent is needed for remote writes only.
std::string LpcServerCore::setFailsafeConsumptionPowerLimit(const Number& value) {
  if (value < zero()) return refuse(Level::Error, kFailsafeLimitNegative);
  const auto record = numberKeyValue(value);
  std::lock_guard lock(limitMutex_);
  lpcStore().put(kFailsafeConsumptionPowerLimitKey, value);
  useCase->scheduleFailsafeConsumptionPowerLimitDeviceConfigurationKeyValueData(record);
  useCase->notifyScheduledData();
  return {};
}

std::string LpcServerCore::setFailsafeDurationMinimum(std::uint32_t seconds) {
  // The range is checked before the record is built, and the messages take their numbers from the
  // constants, so they follow a change of the bounds.
  if (seconds < kFailsafeDurationMin)
    return refuse(Level::Error,
                  "Failsafe duration minimum must be at least " + std::to_string(kFailsafeDurationMin) + " seconds.");
  if (seconds > kFailsafeDurationMax)
    return refuse(Level::Error,
                  "Failsafe duration minimum can be at most " + std::to_string(kFailsafeDurationMax) + " seconds.");
  const auto record = durationKeyValue(seconds);
  std::lock_guard lock(limitMutex_);
  lpcStore().put(kFailsafeDurationMinimumKey, seconds);
  useCase->scheduleFailsafeDurationMinimumDeviceConfigurationKeyValueData(record);
  useCase->notifyScheduledData();
  return {};
}

// Only the active flag changes; value and duration stay, so an active limit of 4200 W is
// afterwards an inactive one of 4200 W.
std::string LpcServerCore::setConsumptionPowerLimitInactive() { return changeLimit(false); }
// Sets the duration to 0 and clears the active flag as well, while the value stays.
std::string LpcServerCore::setConsumptionPowerLimitExpired() { return changeLimit(true); }

// Read, change, store and notify under limitMutex, so that an accepted remote
// write cannot come between the read and the store, and the subscribers'
// last notification is what the store holds.
std::string LpcServerCore::changeLimit(bool expire) {
  std::lock_guard lock(limitMutex_);
  auto limit = lpcStore().get<Limit>(kConsumptionPowerLimitKey);
  // An inactive or expired limit needs an earlier one to derive from. With none stored, nothing is
  // stored or sent, and the caller gets the text that fits the request.
  if (!limit) return refuse(Level::Warning, expire ? kNoLimitForExpired : kNoLimitForInactive);
  if (expire) limit->setDuration(0);
  limit->setActive(false);
  // Built before the put, so a failing conversion leaves the stored limit as it was.
  const auto record = limit->toLoadControlLimitData();
  // Takes the earlier limit from the store, not from the local variable, which has already been
  // changed at this point.
  StoreRollback<Limit> rollback(lpcStore(), kConsumptionPowerLimitKey);
  lpcStore().put(kConsumptionPowerLimitKey, *limit);
  useCase->scheduleConsumptionPowerLimitLoadControlLimitData(record);
  useCase->notifyScheduledData();
  rollback.commit();
  return {};
}

}  // namespace dorv::usecase::generic::server::detail
