#include "platform/dorv/framework/spine_device.h"

#include <algorithm>
#include <utility>

namespace dorv_spine {
namespace {

std::string idsText(const std::vector<std::uint32_t>& ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + std::to_string(ids[i]);
  return text + "]";
}

dorv_datagram::PossibleOperations operations(bool write) {
  dorv_datagram::PossibleOperations ops;
  ops.setRead(dorv_datagram::PossibleOperationsRead());
  if (write) ops.setWrite(dorv_datagram::PossibleOperationsWrite());
  return ops;
}

}  // namespace

// ---- features -------------------------------------------------------------

Feature::~Feature() = default;

dorv_datagram::NetworkManagementFeatureDescriptionData Feature::getFeatureDescription() const {
  std::lock_guard lock(mutex_);
  return description_;
}

void Feature::setFeatureDescription(const dorv_datagram::NetworkManagementFeatureDescriptionData& description) {
  std::lock_guard lock(mutex_);
  description_ = description;
}

dorv_datagram::FeatureAddress Feature::getFullFeatureAddress() const {
  std::lock_guard lock(mutex_);
  return description_.getFeatureAddress();
}

const dorv_datagram::PossibleOperations ServerFeature::READ_ONLY = operations(false);
const dorv_datagram::PossibleOperations ServerFeature::READ_WRITE = operations(true);

// ---- entities -------------------------------------------------------------

Entity::Entity(const dorv_datagram::NetworkManagementEntityDescriptionData& description)
    : description_(description) {}

Entity::~Entity() = default;

std::vector<std::uint32_t> Entity::getEntity() const { return description_.getEntityAddress().getEntity(); }

std::vector<std::shared_ptr<Feature>> Entity::getFeatures() const {
  std::lock_guard lock(mutex_);
  return features_;
}

void Entity::addFeature(std::shared_ptr<Feature> feature) {
  if (!feature) return;
  std::lock_guard lock(mutex_);
  features_.push_back(std::move(feature));
}

bool Entity::removeFeature(std::uint32_t featureIndex) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(features_.begin(), features_.end(), [&](const auto& f) {
    auto address = f->getFullFeatureAddress();
    return address.getFeatureIsSet() && address.getFeature() == featureIndex;
  });
  if (it == features_.end()) return false;
  features_.erase(it);
  return true;
}

PrimaryNodeManagementFeature::PrimaryNodeManagementFeature(bool bindingsEnabled) : bindingsEnabled_(bindingsEnabled) {}

void PrimaryNodeManagementFeature::setUseCaseData(const dorv_datagram::NodeManagementUseCaseData& data) {
  std::lock_guard lock(dataMutex_);
  useCaseData_ = data;
  ++updates_;
}

dorv_datagram::NodeManagementUseCaseData PrimaryNodeManagementFeature::getUseCaseData() const {
  std::lock_guard lock(dataMutex_);
  return useCaseData_;
}

int PrimaryNodeManagementFeature::useCaseDataUpdates() const {
  std::lock_guard lock(dataMutex_);
  return updates_;
}

void DeviceClassificationFeature::setDeviceClassificationManufacturerData(
    const dorv_datagram::DeviceClassificationManufacturerData& data) {
  std::lock_guard lock(dataMutex_);
  data_ = data;
}

dorv_datagram::DeviceClassificationManufacturerData DeviceClassificationFeature::getDeviceClassificationManufacturerData()
    const {
  std::lock_guard lock(dataMutex_);
  return data_;
}

std::shared_ptr<PrimaryDeviceInformationEntity> PrimaryDeviceInformationEntity::createBasicDeviceInformationEntity() {
  dorv_datagram::NetworkManagementEntityDescriptionData description;
  description.setEntityAddress(dorv_datagram::EntityAddress(0u));
  description.setEntityType(dorv_datagram::EntityType(dorv_datagram::EntityType::DeviceInformation));
  return std::make_shared<PrimaryDeviceInformationEntity>(description);
}

PrimaryDeviceInformationEntity::PrimaryDeviceInformationEntity(
    const dorv_datagram::NetworkManagementEntityDescriptionData& description)
    : Entity(description) {}

namespace {

template <class F>
void describe(F& feature, const std::vector<std::uint32_t>& entity, std::uint32_t index, std::uint32_t type) {
  auto description = feature.getFeatureDescription();
  dorv_datagram::FeatureAddress address;
  address.setEntity(entity);
  address.setFeature(index);
  description.setFeatureAddress(address);
  description.setFeatureType(dorv_datagram::FeatureType(type));
  description.setRole(dorv_datagram::Role(dorv_datagram::Role::server));
  feature.setFeatureDescription(description);
}

}  // namespace

void PrimaryDeviceInformationEntity::setNodeManagementFeature(std::shared_ptr<PrimaryNodeManagementFeature> feature) {
  if (feature) {
    describe(*feature, getEntity(), 0, dorv_datagram::FeatureType::NodeManagement);
    removeFeature(0);
    addFeature(feature);
  }
  std::lock_guard lock(partsMutex_);
  nodeManagement_ = std::move(feature);
}

void PrimaryDeviceInformationEntity::setDeviceClassificationFeature(std::shared_ptr<DeviceClassificationFeature> feature) {
  if (feature) {
    describe(*feature, getEntity(), 1, dorv_datagram::FeatureType::DeviceClassification);
    removeFeature(1);
    addFeature(feature);
  }
  std::lock_guard lock(partsMutex_);
  classification_ = std::move(feature);
}

std::shared_ptr<PrimaryNodeManagementFeature> PrimaryDeviceInformationEntity::getNodeManagementFeature() const {
  std::lock_guard lock(partsMutex_);
  return nodeManagement_;
}

std::shared_ptr<DeviceClassificationFeature> PrimaryDeviceInformationEntity::getDeviceClassificationFeature() const {
  std::lock_guard lock(partsMutex_);
  return classification_;
}

// ---- device ---------------------------------------------------------------

void SmartDevice::note(std::string entry) { journal_.push_back(std::move(entry)); }

void SmartDevice::setDeviceDescription(const dorv_datagram::NetworkManagementDeviceDescriptionData& description) {
  std::lock_guard lock(mutex_);
  description_ = description;
  note("setDeviceDescription");
}

dorv_datagram::NetworkManagementDeviceDescriptionData SmartDevice::getDeviceDescription() const {
  std::lock_guard lock(mutex_);
  return description_;
}

void SmartDevice::setPrimaryDeviceInformationEntity(std::shared_ptr<PrimaryDeviceInformationEntity> entity) {
  std::lock_guard lock(mutex_);
  informationEntity_ = std::move(entity);
  note("setPrimaryDeviceInformationEntity");
}

std::shared_ptr<PrimaryDeviceInformationEntity> SmartDevice::getPrimaryDeviceInformationEntity() const {
  std::lock_guard lock(mutex_);
  return informationEntity_;
}

void SmartDevice::setDeviceCallbackListener(DeviceCallbackListener* listener) {
  std::lock_guard lock(mutex_);
  listener_ = listener;
  note("setDeviceCallbackListener");
}

DeviceCallbackListener* SmartDevice::getDeviceCallbackListener() const {
  std::lock_guard lock(mutex_);
  return listener_;
}

bool SmartDevice::initialize() {
  std::lock_guard lock(mutex_);
  note("initialize");
  if (failInitialize_) return false;
  initialized_ = true;
  return true;
}

void SmartDevice::close() {
  std::lock_guard lock(mutex_);
  note("close");
  initialized_ = false;
}

bool SmartDevice::isInitialized() const {
  std::lock_guard lock(mutex_);
  return initialized_;
}

bool SmartDevice::addEntity(std::shared_ptr<Entity> entity) {
  if (!entity) return false;
  auto ids = entity->getEntity();
  std::lock_guard lock(mutex_);
  note("addEntity " + idsText(ids));
  if (refuseEntities_) return false;
  for (const auto& e : entities_)
    if (e->getEntity() == ids) return false;
  entities_.push_back(std::move(entity));
  return true;
}

void SmartDevice::removeEntity(const std::vector<std::uint32_t>& entityIds) {
  std::lock_guard lock(mutex_);
  note("removeEntity " + idsText(entityIds));
  std::erase_if(entities_, [&](const auto& e) { return e->getEntity() == entityIds; });
}

void SmartDevice::removeFeature(const std::vector<std::uint32_t>& entityIds, std::uint32_t featureIndex) {
  std::lock_guard lock(mutex_);
  note("removeFeature " + idsText(entityIds) + " " + std::to_string(featureIndex));
  for (const auto& e : entities_)
    if (e->getEntity() == entityIds) e->removeFeature(featureIndex);
}

std::shared_ptr<Entity> SmartDevice::getEntity(const std::vector<std::uint32_t>& entityIds) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : entities_)
    if (e->getEntity() == entityIds) return e;
  if (informationEntity_ && informationEntity_->getEntity() == entityIds) return informationEntity_;
  return nullptr;
}

std::vector<std::shared_ptr<Entity>> SmartDevice::getEntities() const {
  std::lock_guard lock(mutex_);
  return entities_;
}

dorv_datagram::NodeManagementDetailedDiscoveryData SmartDevice::getDetailedDiscovery() const {
  std::vector<std::shared_ptr<Entity>> entities;
  dorv_datagram::NodeManagementDetailedDiscoveryData discovery;
  {
    std::lock_guard lock(mutex_);
    discovery.setDeviceInformation(description_);
    if (informationEntity_) entities.push_back(informationEntity_);
    entities.insert(entities.end(), entities_.begin(), entities_.end());
  }
  const auto device = discovery.getDeviceInformation().getDeviceAddress();
  for (const auto& e : entities) {
    auto entity = e->getEntityDescription();
    auto address = entity.getEntityAddress();
    address.setDevice(device);
    entity.setEntityAddress(address);
    discovery.addEntityInformation(entity);
    for (const auto& f : e->getFeatures()) {
      auto feature = f->getFeatureDescription();
      auto featureAddress = feature.getFeatureAddress();
      featureAddress.setDevice(device);
      feature.setFeatureAddress(featureAddress);
      discovery.addFeatureInformation(feature);
    }
  }
  return discovery;
}

void SmartDevice::failInitialize(bool fail) {
  std::lock_guard lock(mutex_);
  failInitialize_ = fail;
}

void SmartDevice::refuseEntities(bool refuse) {
  std::lock_guard lock(mutex_);
  refuseEntities_ = refuse;
}

std::vector<std::string> SmartDevice::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

void SmartDevice::clearJournal() {
  std::lock_guard lock(mutex_);
  journal_.clear();
}

// ---- version --------------------------------------------------------------

namespace util {
namespace {

struct ModuleVersion {
  const char* module;
  const char* version;
  const char* postfix;
};
constexpr ModuleVersion kModules[] = {{"framework", "1.0.0", ""}, {"spine", "1.3.0", ""}};

void replaceAll(std::string& text, const std::string& placeholder, const std::string& value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

}  // namespace

Version::Version(std::string pattern) : pattern_(std::move(pattern)) {}

std::string Version::getModuleVersionInfo(const std::string& module) const {
  std::string version, postfix;
  for (const auto& m : kModules)
    if (module == m.module) {
      version = m.version;
      postfix = m.postfix;
    }
  std::string text = pattern_;
  replaceAll(text, "#version", version);
  replaceAll(text, "#postfix", postfix);
  return text;
}

}  // namespace util

}  // namespace dorv_spine
