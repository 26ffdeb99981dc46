#pragma once
// Stand-in of the framework's SPINE device model: the local device with its
// entities and features, the device-information entity with node management
// and device classification, and the module version texts.
//
// No SPINE traffic leaves this model.  It keeps what the engine puts into it
// so that tests can read it back (entities, features, published use-case
// data), journals the device-level calls, and has failure hooks for the
// operations whose refusal the engine must handle (initialise, add entity).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dorv/spine/nodemanagement.h"

namespace dorv_spine {

class Feature {
 public:
  virtual ~Feature();
  dorv_datagram::NetworkManagementFeatureDescriptionData getFeatureDescription() const;
  void setFeatureDescription(const dorv_datagram::NetworkManagementFeatureDescriptionData& description);
  // Feature address of the description (empty when none is set).
  dorv_datagram::FeatureAddress getFullFeatureAddress() const;

 protected:
  Feature() = default;

 private:
  mutable std::mutex mutex_;
  dorv_datagram::NetworkManagementFeatureDescriptionData description_;
};

class ServerFeature : public Feature {
 public:
  // Possible operations of a supported function: read only, read and write.
  static const dorv_datagram::PossibleOperations READ_ONLY;
  static const dorv_datagram::PossibleOperations READ_WRITE;
};

class ClientFeature : public Feature {};

class Entity {
 public:
  explicit Entity(const dorv_datagram::NetworkManagementEntityDescriptionData& description);
  virtual ~Entity();
  Entity(const Entity&) = delete;
  Entity& operator=(const Entity&) = delete;

  const dorv_datagram::NetworkManagementEntityDescriptionData& getEntityDescription() const { return description_; }
  // The entity's list of ids (its address without device).
  std::vector<std::uint32_t> getEntity() const;
  std::vector<std::shared_ptr<Feature>> getFeatures() const;
  void addFeature(std::shared_ptr<Feature> feature);
  // Removes the feature at that index; false when there is none.
  bool removeFeature(std::uint32_t featureIndex);

 private:
  const dorv_datagram::NetworkManagementEntityDescriptionData description_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Feature>> features_;
};

class PrimaryNodeManagementFeature : public ServerFeature {
 public:
  explicit PrimaryNodeManagementFeature(bool bindingsEnabled);
  bool bindingsEnabled() const { return bindingsEnabled_; }
  // Publishes the device's use-case discovery (the last one counts).
  void setUseCaseData(const dorv_datagram::NodeManagementUseCaseData& data);
  dorv_datagram::NodeManagementUseCaseData getUseCaseData() const;
  // How often setUseCaseData was called.
  int useCaseDataUpdates() const;

 private:
  const bool bindingsEnabled_;
  mutable std::mutex dataMutex_;
  dorv_datagram::NodeManagementUseCaseData useCaseData_;
  int updates_ = 0;
};

class DeviceClassificationFeature : public ServerFeature {
 public:
  void setDeviceClassificationManufacturerData(const dorv_datagram::DeviceClassificationManufacturerData& data);
  dorv_datagram::DeviceClassificationManufacturerData getDeviceClassificationManufacturerData() const;

 private:
  mutable std::mutex dataMutex_;
  dorv_datagram::DeviceClassificationManufacturerData data_;
};

// Entity 0 of every SPINE device: node management (feature 0) and device
// classification (feature 1).
class PrimaryDeviceInformationEntity : public Entity {
 public:
  static std::shared_ptr<PrimaryDeviceInformationEntity> createBasicDeviceInformationEntity();
  explicit PrimaryDeviceInformationEntity(const dorv_datagram::NetworkManagementEntityDescriptionData& description);

  void setNodeManagementFeature(std::shared_ptr<PrimaryNodeManagementFeature> feature);
  void setDeviceClassificationFeature(std::shared_ptr<DeviceClassificationFeature> feature);
  std::shared_ptr<PrimaryNodeManagementFeature> getNodeManagementFeature() const;
  std::shared_ptr<DeviceClassificationFeature> getDeviceClassificationFeature() const;

 private:
  mutable std::mutex partsMutex_;
  std::shared_ptr<PrimaryNodeManagementFeature> nodeManagement_;
  std::shared_ptr<DeviceClassificationFeature> classification_;
};

// Hears what the device learns about remote devices.
class DeviceCallbackListener {
 public:
  virtual ~DeviceCallbackListener() = default;
  virtual void onRemoteDetailedDiscovery(const std::string& remoteDevice,
                                         const dorv_datagram::NodeManagementDetailedDiscoveryData& discovery) = 0;
  virtual void onRemoteUseCaseData(const std::string& remoteDevice,
                                   const dorv_datagram::NodeManagementUseCaseData& data) = 0;
  virtual void onRemoteDeviceRemoved(const std::string& remoteDevice) = 0;
};

class SmartDevice {
 public:
  SmartDevice() = default;
  SmartDevice(const SmartDevice&) = delete;
  SmartDevice& operator=(const SmartDevice&) = delete;

  void setDeviceDescription(const dorv_datagram::NetworkManagementDeviceDescriptionData& description);
  dorv_datagram::NetworkManagementDeviceDescriptionData getDeviceDescription() const;
  void setPrimaryDeviceInformationEntity(std::shared_ptr<PrimaryDeviceInformationEntity> entity);
  std::shared_ptr<PrimaryDeviceInformationEntity> getPrimaryDeviceInformationEntity() const;
  void setDeviceCallbackListener(DeviceCallbackListener* listener);
  DeviceCallbackListener* getDeviceCallbackListener() const;

  // False when the failure hook says so.
  bool initialize();
  void close();
  bool isInitialized() const;

  // Adds an entity under its list of ids; false when an entity with the same
  // ids is already there or the refusal hook is set.
  bool addEntity(std::shared_ptr<Entity> entity);
  // Removes the entity with these ids; nothing when there is none.
  void removeEntity(const std::vector<std::uint32_t>& entityIds);
  // Removes one feature of an entity.
  void removeFeature(const std::vector<std::uint32_t>& entityIds, std::uint32_t featureIndex);
  std::shared_ptr<Entity> getEntity(const std::vector<std::uint32_t>& entityIds) const;
  // The added entities in the order they were added (not the information entity).
  std::vector<std::shared_ptr<Entity>> getEntities() const;
  // The device model as a remote device would discover it: device
  // description, information entity and added entities, their features.
  dorv_datagram::NodeManagementDetailedDiscoveryData getDetailedDiscovery() const;

  // Failure hooks for tests.
  void failInitialize(bool fail);
  void refuseEntities(bool refuse);
  // Device-level calls in order: "setDeviceDescription", "setPrimaryDeviceInformationEntity",
  // "setDeviceCallbackListener", "initialize", "close", "addEntity [1]", "removeEntity [1]", ...
  std::vector<std::string> journal() const;
  void clearJournal();

 private:
  void note(std::string entry);

  mutable std::mutex mutex_;
  dorv_datagram::NetworkManagementDeviceDescriptionData description_;
  std::shared_ptr<PrimaryDeviceInformationEntity> informationEntity_;
  DeviceCallbackListener* listener_ = nullptr;
  std::vector<std::shared_ptr<Entity>> entities_;
  bool initialized_ = false;
  bool failInitialize_ = false;
  bool refuseEntities_ = false;
  std::vector<std::string> journal_;
};

namespace util {

// Version texts of the framework's modules.
class Version {
 public:
  // "#version" and "#postfix" in the pattern are filled in per module.
  explicit Version(std::string pattern);
  // The pattern filled in for "framework" or "spine"; an unknown module
  // leaves the placeholders empty.
  std::string getModuleVersionInfo(const std::string& module) const;

 private:
  std::string pattern_;
};

}  // namespace util

}  // namespace dorv_spine
