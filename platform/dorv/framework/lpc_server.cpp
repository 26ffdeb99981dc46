#include "platform/dorv/framework/lpc_server.h"

#include <shared_mutex>
#include <stdexcept>
#include <utility>

#include "platform/dorv/logging/logger.h"

namespace dorv::usecase::generic::server {
namespace {

using dorv_datagram::CmdClassifier;
using Type = dorv_datagram::CmdData::Type;
using dorv_datagram::SpineResultErrors;

constexpr std::uint32_t kServerRole = 1;

dorv_datagram::FunctionProperty function(dorv_datagram::Function::Value f, bool writable) {
  dorv_datagram::FunctionProperty property;
  property.setFunction(dorv_datagram::Function(f));
  property.setPossibleOperations(writable ? dorv_spine::ServerFeature::READ_WRITE
                                          : dorv_spine::ServerFeature::READ_ONLY);
  return property;
}

bool isClassifier(const dorv_datagram::Datagram& d, CmdClassifier::Value c) {
  const auto& header = d.getHeader();
  return header.getCmdClassifierIsSet() && header.getCmdClassifier() == CmdClassifier(c);
}

}  // namespace

// Where a feature reaches the provider: cleared (under the unique lock) when
// the use case stops serving, so a late read or write finds nothing.
struct ProviderGate {
  std::shared_mutex mutex;
  LimitationOfPowerConsumptionServerInterface* provider = nullptr;
};

class UseCaseLimitationOfPowerConsumptionServer::Feature : public core::server::ProviderServerFeature {
 public:
  Feature(std::shared_ptr<ProviderGate> gate, dorv_datagram::FeatureType::Value type)
      : gate_(std::move(gate)), type_(type) {}

  bool allowRead(const dorv_datagram::FeatureAddress&) override { return true; }
  bool allowSubscription(const dorv_datagram::FeatureAddress& client) override {
    if (getClientRequestListener() != nullptr) return ProviderServerFeature::allowSubscription(client);
    return true;
  }
  bool allowWrite(const dorv_datagram::FeatureAddress&) override { return true; }

  bool onDatagram(const dorv_spine::DatagramRecord& record) override {
    const auto& datagram = record.getDatagram();
    if (isClassifier(datagram, CmdClassifier::read)) {
      std::shared_ptr<dorv_datagram::CmdData> answer;
      {
        std::shared_lock lock(gate_->mutex);
        if (gate_->provider == nullptr) return false;
        answer = read(*gate_->provider, datagram.getCmdDataType());
      }
      if (!answer) return false;
      sendDatagram(record.createReply(dorv_datagram::Cmd(answer)));
      return true;
    }
    if (isClassifier(datagram, CmdClassifier::write)) {
      SpineResultErrors result = SpineResultErrors::COMMAND_REJECTED;
      try {
        std::shared_lock lock(gate_->mutex);
        if (gate_->provider != nullptr)
          result = write(*gate_->provider, datagram, datagram.getSourceAddress().getDevice());
      } catch (const std::exception& e) {
        // The writer still gets its answer.
        dorv_logging::log("dorv_spine", dorv_logging::Level::Error, "Write to ", getFullFeatureAddress().toString(),
                          " failed: ", e.what());
        result = SpineResultErrors::COMMAND_REJECTED;
      }
      sendDatagram(record.createResult(result.getValue()));
      return true;
    }
    return false;
  }

  dorv_datagram::FeatureType::Value type() const { return type_; }

 private:
  std::shared_ptr<dorv_datagram::CmdData> read(LimitationOfPowerConsumptionServerInterface& p, Type type) const {
    switch (type) {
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
  // use case knows is rejected.
  SpineResultErrors write(LimitationOfPowerConsumptionServerInterface& p, const dorv_datagram::Datagram& d,
                          const std::string& writer) const {
    const auto data = d.getCmdData();
    if (!data) return SpineResultErrors::COMMAND_REJECTED;
    bool any = false;
    SpineResultErrors result = SpineResultErrors::OK;
    const auto take = [&](SpineResultErrors r) {
      any = true;
      if (result == SpineResultErrors::OK) result = r;
    };
    if (data->getDataType() == Type::loadControlLimitListData && type_ == dorv_datagram::FeatureType::LoadControl) {
      for (const auto& limit : static_cast<const dorv_datagram::LoadControlLimitListData&>(*data).getList()) {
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
    return any ? result : SpineResultErrors(SpineResultErrors::COMMAND_REJECTED);
  }

  const std::shared_ptr<ProviderGate> gate_;
  const dorv_datagram::FeatureType::Value type_;
};

namespace {

std::shared_ptr<UseCaseLimitationOfPowerConsumptionServer::Feature> makeFeature(
    const std::shared_ptr<ProviderGate>& gate, const std::shared_ptr<dorv_spine::Entity>& entity,
    dorv_datagram::FeatureType::Value type, std::uint32_t index, const std::string& text,
    std::vector<dorv_datagram::FunctionProperty> functions) {
  auto feature = std::make_shared<UseCaseLimitationOfPowerConsumptionServer::Feature>(gate, type);
  dorv_datagram::NetworkManagementFeatureDescriptionData description;
  dorv_datagram::FeatureAddress address;
  address.setEntity(entity->getEntity());
  address.setFeature(index);
  description.setFeatureAddress(address);
  description.setFeatureType(dorv_datagram::FeatureType(type));
  description.setRole(dorv_datagram::Role(kServerRole));
  description.setDescription(text);
  description.setSupportedFunction(std::move(functions));
  feature->setFeatureDescription(description);
  entity->addFeature(feature);
  return feature;
}

// One partial notify of the records to every connected subscriber.
void notifyFeature(const std::shared_ptr<UseCaseLimitationOfPowerConsumptionServer::Feature>& feature,
                   const std::shared_ptr<dorv_datagram::CmdData>& data) {
  if (!feature) return;
  dorv_datagram::Cmd cmd(data);
  cmd.getFilter().push_back(dorv_datagram::Filter(dorv_datagram::CmdControl::PARTIAL, {}));
  dorv_datagram::Header header;
  header.setAddressSource(feature->getFullFeatureAddress());
  header.setCmdClassifier(CmdClassifier::notify);
  for (const auto& subscription : feature->getSubscriptions()) {
    const auto& client = subscription.getClientAddress();
    if (!feature->isConnected(client.getDevice())) continue;
    header.setAddressDestination(client);
    if (!feature->sendDatagram(dorv_datagram::Datagram(header, cmd)))
      dorv_logging::log("dorv_spine", dorv_logging::Level::Warning, "Could not notify ", client.toString());
  }
}

}  // namespace

UseCaseLimitationOfPowerConsumptionServer::UseCaseLimitationOfPowerConsumptionServer(
    LimitationOfPowerConsumptionServerInterface* provider)
    : provider_(provider) {}

UseCaseLimitationOfPowerConsumptionServer::~UseCaseLimitationOfPowerConsumptionServer() { detach(); }

void UseCaseLimitationOfPowerConsumptionServer::setActor(std::shared_ptr<core::server::Actor> actor) {
  detach();
  if (!actor) return;
  auto gate = std::make_shared<ProviderGate>();
  gate->provider = provider_;
  const auto entity = actor->getEntity();
  using F = dorv_datagram::Function;
  auto loadControl = makeFeature(gate, entity, dorv_datagram::FeatureType::LoadControl, kLpcLoadControlFeatureIndex,
                                 "Load control server feature",
                                 {function(F::loadControlLimitDescriptionListData, false),
                                  function(F::loadControlLimitListData, true)});
  auto deviceConfiguration =
      makeFeature(gate, entity, dorv_datagram::FeatureType::DeviceConfiguration, kLpcDeviceConfigurationFeatureIndex,
                  "Device configuration server feature",
                  {function(F::deviceConfigurationKeyValueDescriptionListData, false),
                   function(F::deviceConfigurationKeyValueListData, true)});
  auto electricalConnection =
      makeFeature(gate, entity, dorv_datagram::FeatureType::ElectricalConnection, kLpcElectricalConnectionFeatureIndex,
                  "Electrical connection server feature",
                  {function(F::electricalConnectionCharacteristicListData, false)});
  std::lock_guard lock(mutex_);
  actor_ = std::move(actor);
  gate_ = gate;
  loadControl_ = std::move(loadControl);
  deviceConfiguration_ = std::move(deviceConfiguration);
  electricalConnection_ = std::move(electricalConnection);
}

void UseCaseLimitationOfPowerConsumptionServer::detach() {
  std::shared_ptr<ProviderGate> gate;
  {
    std::lock_guard lock(mutex_);
    gate = std::exchange(gate_, nullptr);
    actor_.reset();
    loadControl_.reset();
    deviceConfiguration_.reset();
    electricalConnection_.reset();
    scheduledLimits_.clear();
    scheduledKeyValues_.clear();
    scheduledCharacteristics_.clear();
  }
  if (gate) {
    // Waits for a read or write that is being handled.
    std::unique_lock lock(gate->mutex);
    gate->provider = nullptr;
  }
}

void UseCaseLimitationOfPowerConsumptionServer::scheduleConsumptionPowerLimitLoadControlLimitData(
    const dorv_datagram::LoadControlLimitData& data) {
  auto record = data;
  record.setLimitId(kConsumptionLimitId);
  std::lock_guard lock(mutex_);
  refuseIfFailing();
  scheduledLimits_.push_back(record);
}

void UseCaseLimitationOfPowerConsumptionServer::scheduleFailsafeConsumptionPowerLimitDeviceConfigurationKeyValueData(
    const dorv_datagram::DeviceConfigurationKeyValueData& data) {
  auto record = data;
  record.setKeyId(kFailsafeConsumptionPowerLimitKeyId);
  std::lock_guard lock(mutex_);
  refuseIfFailing();
  scheduledKeyValues_.push_back(record);
}

void UseCaseLimitationOfPowerConsumptionServer::scheduleFailsafeDurationMinimumDeviceConfigurationKeyValueData(
    const dorv_datagram::DeviceConfigurationKeyValueData& data) {
  auto record = data;
  record.setKeyId(kFailsafeDurationMinimumKeyId);
  std::lock_guard lock(mutex_);
  refuseIfFailing();
  scheduledKeyValues_.push_back(record);
}

void UseCaseLimitationOfPowerConsumptionServer::schedulePowerConsumptionNominalMaxElectricalConnectionCharacteristicData(
    const dorv_datagram::ElectricalConnectionCharacteristicData& data) {
  auto record = data;
  record.setCharacteristicId(kPowerConsumptionNominalMaxCharacteristicId);
  std::lock_guard lock(mutex_);
  refuseIfFailing();
  scheduledCharacteristics_.push_back(record);
}

void UseCaseLimitationOfPowerConsumptionServer::
    scheduleContractualConsumptionNominalMaxElectricalConnectionCharacteristicData(
        const dorv_datagram::ElectricalConnectionCharacteristicData& data) {
  auto record = data;
  record.setCharacteristicId(kContractualConsumptionNominalMaxCharacteristicId);
  std::lock_guard lock(mutex_);
  refuseIfFailing();
  scheduledCharacteristics_.push_back(record);
}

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
    limits.swap(scheduledLimits_);
    keyValues.swap(scheduledKeyValues_);
    characteristics.swap(scheduledCharacteristics_);
    loadControl = loadControl_;
    deviceConfiguration = deviceConfiguration_;
    electricalConnection = electricalConnection_;
  }
  if (!limits.empty()) {
    auto list = std::make_shared<dorv_datagram::LoadControlLimitListData>();
    list->setLoadControlLimitData(std::move(limits));
    notifyFeature(loadControl, list);
  }
  if (!keyValues.empty()) {
    auto list = std::make_shared<dorv_datagram::DeviceConfigurationKeyValueListData>();
    list->setDeviceConfigurationKeyValueData(std::move(keyValues));
    notifyFeature(deviceConfiguration, list);
  }
  if (!characteristics.empty()) {
    auto list = std::make_shared<dorv_datagram::ElectricalConnectionCharacteristicListData>();
    list->setElectricalConnectionCharacteristicData(std::move(characteristics));
    notifyFeature(electricalConnection, list);
  }
}

std::vector<std::shared_ptr<dorv_spine::ServerFeature>> UseCaseLimitationOfPowerConsumptionServer::getFeatures()
    const {
  std::lock_guard lock(mutex_);
  if (!loadControl_) return {};
  return {loadControl_, deviceConfiguration_, electricalConnection_};
}

}  // namespace dorv::usecase::generic::server
