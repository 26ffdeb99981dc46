/*
 * Puts one provider behind three SPINE features. All three are objects of one feature class: the
 * type each was built with and the data type of a datagram together pick the branch that answers.
 * setActor builds them around a shared gate, so closing that gate in detach cuts off all three. In
 * the other direction, the schedule operations stamp a record with its fixed id and queue it, and
 * notifyScheduledData takes the queues under the mutex and sends them after releasing it.
 */
#include "platform/dorv/framework/lpc_server.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace dorv::usecase::generic::server {
namespace {

using Type = dorv_datagram::CmdData::Type;
using dorv_datagram::SpineResultErrors;

}  // namespace

// Reads and writes reach the provider through the gate, which detach closes.
class UseCaseLimitationOfPowerConsumptionServer::Feature
    : public core::server::GatedServerFeature<LimitationOfPowerConsumptionServerInterface> {
 public:
  Feature(std::shared_ptr<Gate> gate, dorv_datagram::FeatureType::Value type)
      : GatedServerFeature(std::move(gate), true), type_(type) {}

  dorv_datagram::FeatureType::Value type() const { return type_; }

 private:
  // Each case first checks that the data belongs to this feature, so limit data asked of the
  // DeviceConfiguration feature gives nullptr, as does a data type without a case. Queued records
  // play no part in the answer.
  std::shared_ptr<dorv_datagram::CmdData> read(LimitationOfPowerConsumptionServerInterface& p,
                                               const dorv_datagram::Datagram& datagram) override {
    switch (datagram.getCmdDataType()) {
      case Type::loadControlLimitDescriptionListData: {
        if (type_ != dorv_datagram::FeatureType::LoadControl) return nullptr;
        dorv_datagram::LoadControlLimitDescriptionData d;
        d.setLimitId(kConsumptionLimitId);
        p.getConsumptionPowerLimitLoadControlLimitDescriptionData(d);
        auto list = std::make_shared<dorv_datagram::LoadControlLimitDescriptionListData>();
        list->addLoadControlLimitDescriptionData(d);
        return list;
      }
      case Type::loadControlLimitListData: {
        if (type_ != dorv_datagram::FeatureType::LoadControl) return nullptr;
        dorv_datagram::LoadControlLimitData d;
        p.getConsumptionPowerLimitLoadControlLimitData(d);
        // Set after the provider's call, whereas the description gets its id before it: an id the
        // provider left in the value is replaced, so the limit goes out with the same id 0 that
        // write accepts.
        d.setLimitId(kConsumptionLimitId);
        auto list = std::make_shared<dorv_datagram::LoadControlLimitListData>();
        list->addLoadControlLimitData(d);
        return list;
      }
      case Type::deviceConfigurationKeyValueDescriptionListData: {
        if (type_ != dorv_datagram::FeatureType::DeviceConfiguration) return nullptr;
        dorv_datagram::DeviceConfigurationKeyValueDescriptionData limit, duration;
        limit.setKeyId(kFailsafeConsumptionPowerLimitKeyId);
        duration.setKeyId(kFailsafeDurationMinimumKeyId);
        p.getFailsafeConsumptionPowerLimitDeviceConfigurationKeyValueDescriptionData(limit);
        p.getFailsafeDurationMinimumDeviceConfigurationKeyValueDescriptionData(duration);
        auto list = std::make_shared<dorv_datagram::DeviceConfigurationKeyValueDescriptionListData>();
        list->setDeviceConfigurationKeyValueDescriptionData({limit, duration});
        return list;
      }
      case Type::deviceConfigurationKeyValueListData: {
        if (type_ != dorv_datagram::FeatureType::DeviceConfiguration) return nullptr;
        dorv_datagram::DeviceConfigurationKeyValueData limit, duration;
        p.getFailsafeConsumptionPowerLimitDeviceConfigurationKeyValueData(limit);
        p.getFailsafeDurationMinimumDeviceConfigurationKeyValueData(duration);
        limit.setKeyId(kFailsafeConsumptionPowerLimitKeyId);
        duration.setKeyId(kFailsafeDurationMinimumKeyId);
        auto list = std::make_shared<dorv_datagram::DeviceConfigurationKeyValueListData>();
        list->setDeviceConfigurationKeyValueData({limit, duration});
        return list;
      }
      case Type::electricalConnectionCharacteristicListData: {
        if (type_ != dorv_datagram::FeatureType::ElectricalConnection) return nullptr;
        dorv_datagram::ElectricalConnectionCharacteristicData nominal, contractual;
        p.getPowerConsumptionNominalMaxElectricalConnectionCharacteristicData(nominal);
        p.getContractualConsumptionNominalMaxElectricalConnectionCharacteristicData(contractual);
        nominal.setCharacteristicId(kPowerConsumptionNominalMaxCharacteristicId);
        contractual.setCharacteristicId(kContractualConsumptionNominalMaxCharacteristicId);
        auto list = std::make_shared<dorv_datagram::ElectricalConnectionCharacteristicListData>();
        list->setElectricalConnectionCharacteristicData({nominal, contractual});
        return list;
      }
      default:
        return nullptr;
    }
  }

  // Every element of the written list goes to its write operation; the
  // first rejection answers the write.  A list without an element that the
  // use case knows is rejected.  Each write operation gets the device
  // address of the writing client.
  SpineResultErrors write(LimitationOfPowerConsumptionServerInterface& p, const dorv_datagram::Datagram& d) override {
    const std::string writer = d.getSourceAddress().getDevice();
    const auto data = d.getCmdData();
    if (!data) return SpineResultErrors::COMMAND_REJECTED;
    bool any = false;
    SpineResultErrors result = SpineResultErrors::OK;
    // Keeps the first result that is not OK but does not stop the loop: if three elements return
    // OK, COMMAND_REJECTED and OK, the answer is COMMAND_REJECTED, yet the third has still reached
    // the provider.
    const auto take = [&](SpineResultErrors r) {
      any = true;
      if (result == SpineResultErrors::OK) result = r;
    };
    if (data->getDataType() == Type::loadControlLimitListData && type_ == dorv_datagram::FeatureType::LoadControl) {
      for (const auto& limit : static_cast<const dorv_datagram::LoadControlLimitListData&>(*data).getList()) {
        // With a single limit, an element without an id can only mean that one and passes, as id 0
        // does; id 3 ends the write. Key values need their id because there are two keys.
        if (limit.getLimitIdIsSet() && limit.getLimitId() != kConsumptionLimitId) return SpineResultErrors::COMMAND_REJECTED;
        take(p.writeConsumptionPowerLimitLoadControlLimitData(limit, writer));
      }
    } else if (data->getDataType() == Type::deviceConfigurationKeyValueListData &&
               type_ == dorv_datagram::FeatureType::DeviceConfiguration) {
      for (const auto& value : static_cast<const dorv_datagram::DeviceConfigurationKeyValueListData&>(*data).getList()) {
        if (!value.getKeyIdIsSet()) return SpineResultErrors::COMMAND_REJECTED;
        if (value.getKeyId() == kFailsafeConsumptionPowerLimitKeyId)
          take(p.writeFailsafeConsumptionPowerLimitDeviceConfigurationKeyValueData(value, writer));
        else if (value.getKeyId() == kFailsafeDurationMinimumKeyId)
          take(p.writeFailsafeDurationMinimumDeviceConfigurationKeyValueData(value, writer));
        else
          return SpineResultErrors::COMMAND_REJECTED;
      }
    }
    // Without any, an empty list or data sent to the wrong feature would be answered with the
    // initial OK. The explicit conversion gives both arms of the conditional the same type.
    return any ? result : SpineResultErrors(SpineResultErrors::COMMAND_REJECTED);
  }

  const dorv_datagram::FeatureType::Value type_;
};

namespace {

// Passes the same type to the feature, which checks datagrams against it, and to the registration
// on the entity, so the two cannot disagree.
std::shared_ptr<UseCaseLimitationOfPowerConsumptionServer::Feature> makeFeature(
    const std::shared_ptr<UseCaseLimitationOfPowerConsumptionServer::Feature::Gate>& gate, dorv_spine::Entity& entity,
    dorv_datagram::FeatureType::Value type, std::uint32_t index, const std::string& text,
    std::vector<dorv_datagram::FunctionProperty> functions) {
  auto feature = std::make_shared<UseCaseLimitationOfPowerConsumptionServer::Feature>(gate, type);
  core::server::addServerFeature(entity, feature, type, index, text, std::move(functions));
  return feature;
}

}  // namespace

UseCaseLimitationOfPowerConsumptionServer::UseCaseLimitationOfPowerConsumptionServer(
    LimitationOfPowerConsumptionServerInterface* provider)
    : provider_(provider) {}

// In a destructor the virtual call resolves to this class's detach; an override in a derived class
// does not run from here.
UseCaseLimitationOfPowerConsumptionServer::~UseCaseLimitationOfPowerConsumptionServer() { detach(); }

// A second call replaces the actor, since detach first closes the old gate and releases the old
// features. A null actor just stops serving.
void UseCaseLimitationOfPowerConsumptionServer::setActor(std::shared_ptr<core::server::Actor> actor) {
  detach();
  if (!actor) return;
  auto gate = std::make_shared<Gate>(provider_);
  auto& entity = *actor->getEntity();
  using F = dorv_datagram::Function;
  using core::server::serverFunction;
  // The flag is true for the two lists that Feature::write has a branch for, this limit list and
  // the key values below.
  auto loadControl = makeFeature(gate, entity, dorv_datagram::FeatureType::LoadControl, kLpcLoadControlFeatureIndex,
                                 "Load control server feature",
                                 {serverFunction(F::loadControlLimitDescriptionListData, false),
                                  serverFunction(F::loadControlLimitListData, true)});
  auto deviceConfiguration =
      makeFeature(gate, entity, dorv_datagram::FeatureType::DeviceConfiguration, kLpcDeviceConfigurationFeatureIndex,
                  "Device configuration server feature",
                  {serverFunction(F::deviceConfigurationKeyValueDescriptionListData, false),
                   serverFunction(F::deviceConfigurationKeyValueListData, true)});
  auto electricalConnection =
      makeFeature(gate, entity, dorv_datagram::FeatureType::ElectricalConnection, kLpcElectricalConnectionFeatureIndex,
                  "Electrical connection server feature",
                  {serverFunction(F::electricalConnectionCharacteristicListData, false)});
  // The features are built without the lock and stored under it together, so another thread sees
  // none or all three. getFeatures relies on this when it tests loadControl_ alone.
  std::lock_guard lock(mutex_);
  actor_ = std::move(actor);
  gate_ = gate;
  loadControl_ = std::move(loadControl);
  deviceConfiguration_ = std::move(deviceConfiguration);
  electricalConnection_ = std::move(electricalConnection);
}

void UseCaseLimitationOfPowerConsumptionServer::detach() {
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard lock(mutex_);
    // Leaves null behind, so a repeated detach, such as the destructor's after an explicit one,
    // finds no gate to close.
    gate = std::exchange(gate_, nullptr);
    actor_.reset();
    loadControl_.reset();
    deviceConfiguration_.reset();
    electricalConnection_.reset();
    // Unsent records are dropped, not carried over to the next actor. As setActor starts with
    // detach, records scheduled before it are dropped too.
    scheduledLimits_.clear();
    scheduledKeyValues_.clear();
    scheduledCharacteristics_.clear();
  }
  // Called after the mutex is released, so a provider operation still under way can schedule a
  // record, which needs the mutex, while the gate closes.
  if (gate) gate->close();
}

// Appends without merging: two limits scheduled before one notify both go out, in call order.
// Callers must not hold the mutex, which is not recursive. If refuseIfFailing throws, the vector
// is unchanged.
template <class Record>
void UseCaseLimitationOfPowerConsumptionServer::queue(std::vector<Record>& scheduled, const Record& record) {
  std::lock_guard lock(mutex_);
  refuseIfFailing();
  scheduled.push_back(record);
}

// The id is overwritten in a copy, so the caller's record stays untouched and whatever id it
// carries is ignored.
void UseCaseLimitationOfPowerConsumptionServer::scheduleConsumptionPowerLimitLoadControlLimitData(
    const dorv_datagram::LoadControlLimitData& data) {
  auto record = data;
  record.setLimitId(kConsumptionLimitId);
  queue(scheduledLimits_, record);
}

void UseCaseLimitationOfPowerConsumptionServer::scheduleFailsafeConsumptionPowerLimitDeviceConfigurationKeyValueData(
    const dorv_datagram::DeviceConfigurationKeyValueData& data) {
  auto record = data;
  record.setKeyId(kFailsafeConsumptionPowerLimitKeyId);
  queue(scheduledKeyValues_, record);
}

// Shares its queue with the failsafe limit. Scheduling the limit and then the duration leads to
// one notify holding key 0 followed by key 1.
void UseCaseLimitationOfPowerConsumptionServer::scheduleFailsafeDurationMinimumDeviceConfigurationKeyValueData(
    const dorv_datagram::DeviceConfigurationKeyValueData& data) {
  auto record = data;
  record.setKeyId(kFailsafeDurationMinimumKeyId);
  queue(scheduledKeyValues_, record);
}

void UseCaseLimitationOfPowerConsumptionServer::schedulePowerConsumptionNominalMaxElectricalConnectionCharacteristicData(
    const dorv_datagram::ElectricalConnectionCharacteristicData& data) {
  auto record = data;
  record.setCharacteristicId(kPowerConsumptionNominalMaxCharacteristicId);
  queue(scheduledCharacteristics_, record);
}

void UseCaseLimitationOfPowerConsumptionServer::
    scheduleContractualConsumptionNominalMaxElectricalConnectionCharacteristicData(
        const dorv_datagram::ElectricalConnectionCharacteristicData& data) {
  auto record = data;
  record.setCharacteristicId(kContractualConsumptionNominalMaxCharacteristicId);
  queue(scheduledCharacteristics_, record);
}

// Acts on later scheduling only: records already queued stay and can still be sent. detach does
// not reset the flag.
void UseCaseLimitationOfPowerConsumptionServer::failScheduling(bool fail) {
  std::lock_guard lock(mutex_);
  failScheduling_ = fail;
}

void UseCaseLimitationOfPowerConsumptionServer::refuseIfFailing() const {
  if (failScheduling_) throw std::invalid_argument("Scheduling refused");
}

void UseCaseLimitationOfPowerConsumptionServer::notifyScheduledData() {
  std::shared_ptr<Feature> loadControl, deviceConfiguration, electricalConnection;
  std::vector<dorv_datagram::LoadControlLimitData> limits;
  std::vector<dorv_datagram::DeviceConfigurationKeyValueData> keyValues;
  std::vector<dorv_datagram::ElectricalConnectionCharacteristicData> characteristics;
  {
    std::lock_guard lock(mutex_);
    // Swapping with the empty local vectors takes the records and clears the queues in one step; a
    // record scheduled during the sending waits for the next call, and none is sent twice.
    limits.swap(scheduledLimits_);
    keyValues.swap(scheduledKeyValues_);
    characteristics.swap(scheduledCharacteristics_);
    // These copies keep the features alive if detach resets the members while the lists are being
    // sent.
    loadControl = loadControl_;
    deviceConfiguration = deviceConfiguration_;
    electricalConnection = electricalConnection_;
  }
  if (!limits.empty()) {
    auto list = std::make_shared<dorv_datagram::LoadControlLimitListData>();
    list->setLoadControlLimitData(std::move(limits));
    // PARTIAL marks the list as changes, not the full set: a notify with key 1 alone does not
    // remove key 0 at the receiver.
    core::server::notifySubscribers(loadControl, list, dorv_datagram::CmdControl::PARTIAL);
  }
  if (!keyValues.empty()) {
    auto list = std::make_shared<dorv_datagram::DeviceConfigurationKeyValueListData>();
    list->setDeviceConfigurationKeyValueData(std::move(keyValues));
    core::server::notifySubscribers(deviceConfiguration, list, dorv_datagram::CmdControl::PARTIAL);
  }
  if (!characteristics.empty()) {
    auto list = std::make_shared<dorv_datagram::ElectricalConnectionCharacteristicListData>();
    list->setElectricalConnectionCharacteristicData(std::move(characteristics));
    core::server::notifySubscribers(electricalConnection, list, dorv_datagram::CmdControl::PARTIAL);
  }
}

std::vector<std::shared_ptr<dorv_spine::ServerFeature>> UseCaseLimitationOfPowerConsumptionServer::getFeatures()
    const {
  std::lock_guard lock(mutex_);
  if (!loadControl_) return {};
  return {loadControl_, deviceConfiguration_, electricalConnection_};
}

}  // namespace dorv::usecase::generic::server
