#pragma once
// Stand-in of the framework's SPINE device model: the local device with its
// entities and features, the device-information entity with node management
// and device classification, and the module version texts.
//
// It keeps what the engine puts into it so that tests can read it back
// (entities, features, published use-case data), journals the device-level
// calls, and has failure hooks for the operations whose refusal the engine
// must handle (initialise, add entity).
//
// SPINE traffic: the features of the device's entities send through the
// device's SpineLink; what arrives for the device is handed in with
// receive() on the link's thread, which routes it: subscription, unsubscribe
// and binding calls to the node management (which asks the server feature's
// permission hooks and answers with a result; a read of its use-case data
// or detailed discovery gets the device's own), reads and other requests to
// the addressed server feature's read handler, replies and results to the
// memo of the request they answer (onResponse), everything else to the
// feature's onDatagram.  receive holds no lock of the device while it calls
// a feature's hook, and catches and logs what a hook throws.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dorv/spine/nodemanagement.h"

namespace dorv_spine {

// The network side of the SPINE device: where the datagrams that local
// features send go, and whether the SHIP connection to a remote device is
// up.  The remote-device simulator is one; a device without a link sends
// nothing.  transmit is called on the sending feature's thread and must not
// call back into the device's features on it.
class SpineLink {
 public:
  virtual ~SpineLink() = default;
  // Takes one datagram (source device and message counter are set); false
  // when it cannot leave.
  virtual bool transmit(const dorv_datagram::Datagram& datagram) = 0;
  virtual bool isConnected(const std::string& remoteDevice) const = 0;
};

// A received datagram as the device hands it to a feature.
class DatagramRecord {
 public:
  explicit DatagramRecord(dorv_datagram::Datagram datagram) : datagram_(std::move(datagram)) {}
  const dorv_datagram::Datagram& getDatagram() const { return datagram_; }
  // A reply to this request carrying `cmd`: from the request's destination to
  // its source, referring to its message counter.
  dorv_datagram::Datagram createReply(const dorv_datagram::Cmd& cmd) const;
  // The result of this request with a SPINE error number (0 OK).
  dorv_datagram::Datagram createResult(std::uint32_t errorNumber, const std::string& description = {}) const;

 private:
  dorv_datagram::Datagram datagram_;
};

// What a feature keeps of a request it sent, handed back with the response.
class DatagramMemo {
 public:
  DatagramMemo() = default;
  DatagramMemo(std::uint64_t msgCounter, dorv_datagram::CmdData::Type type, dorv_datagram::FeatureAddress destination,
               dorv_datagram::CmdClassifier classifier)
      : msgCounter_(msgCounter), type_(type), destination_(std::move(destination)), classifier_(classifier) {}
  std::uint64_t getMsgCounter() const { return msgCounter_; }
  // Data type of the request's command (74 for a subscription request).
  dorv_datagram::CmdData::Type getCmdDataType() const { return type_; }
  const dorv_datagram::FeatureAddress& getDestination() const { return destination_; }
  dorv_datagram::CmdClassifier getCmdClassifier() const { return classifier_; }

 private:
  std::uint64_t msgCounter_ = 0;
  dorv_datagram::CmdData::Type type_ = dorv_datagram::Cmd::kNoData;
  dorv_datagram::FeatureAddress destination_;
  dorv_datagram::CmdClassifier classifier_;
};

// One subscription of a remote client feature to a local server feature.
class Association {
 public:
  Association(std::uint32_t id, dorv_datagram::FeatureAddress client, dorv_datagram::FeatureAddress server)
      : id_(id), client_(std::move(client)), server_(std::move(server)) {}
  std::uint32_t getSubscriptionId() const { return id_; }
  const dorv_datagram::FeatureAddress& getClientAddress() const { return client_; }
  const dorv_datagram::FeatureAddress& getServerAddress() const { return server_; }

 private:
  std::uint32_t id_;
  dorv_datagram::FeatureAddress client_;
  dorv_datagram::FeatureAddress server_;
};

// A subscription request of a local client feature whose result is still to come.
class PendingSubscription {
 public:
  PendingSubscription(std::uint64_t msgCounter, dorv_datagram::NodeManagementSubscriptionRequestCall request)
      : msgCounter_(msgCounter), request_(std::move(request)) {}
  std::uint64_t getMsgCounter() const { return msgCounter_; }
  const dorv_datagram::NodeManagementSubscriptionRequestCall& getSubscriptionRequest() const { return request_; }

 private:
  std::uint64_t msgCounter_;
  dorv_datagram::NodeManagementSubscriptionRequestCall request_;
};

namespace detail {

// The sending side that a device shares with its entities and features.
class Outbox {
 public:
  void setLink(std::shared_ptr<SpineLink> link);
  std::shared_ptr<SpineLink> getLink() const;
  void setDeviceAddress(std::string address);
  std::string getDeviceAddress() const;
  std::uint64_t nextMsgCounter();
  // Fills in the source device when it is missing; false without a link or
  // when the link refuses.
  bool transmit(dorv_datagram::Datagram datagram);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<SpineLink> link_;
  std::string deviceAddress_;
  std::uint64_t msgCounter_ = 0;
};

}  // namespace detail

// A feature of a local entity.  Once its entity is on a device it sends
// through the device's link; the send operations answer 0 or false when the
// datagram could not leave.
class Feature {
 public:
  virtual ~Feature();
  dorv_datagram::NetworkManagementFeatureDescriptionData getFeatureDescription() const;
  void setFeatureDescription(const dorv_datagram::NetworkManagementFeatureDescriptionData& description);
  // Feature address of the description (empty when none is set), with the
  // device's address once the feature is on a device.
  dorv_datagram::FeatureAddress getFullFeatureAddress() const;

  // Sends the command as a read to a remote feature; its reply comes back
  // as a response.  Returns the message counter.
  std::uint64_t sendRead(const dorv_datagram::FeatureAddress& destination, const dorv_datagram::Cmd& cmd);
  // Sends a datagram as built (message counter and source filled in when
  // missing).
  bool sendDatagram(const dorv_datagram::Datagram& datagram);
  // Sends the command with a classifier; with ackRequest its result comes
  // back as a response.  Returns the message counter.
  std::uint64_t send(const dorv_datagram::FeatureAddress& destination, const dorv_datagram::Cmd& cmd,
                     dorv_datagram::CmdClassifier classifier, bool ackRequest);
  // Whether the SHIP connection to the remote device is up.
  bool isConnected(const std::string& remoteDevice) const;

  // The memo of an answered request, taken out (device side).
  std::optional<DatagramMemo> takeMemo(std::uint64_t msgCounter);

 protected:
  Feature() = default;
  // Sends and, when an answer is expected, keeps the memo before the
  // datagram leaves.  Returns the message counter, 0 when nothing left.
  // `beforeSend` sees the message counter before the datagram leaves.
  std::uint64_t sendRequest(const dorv_datagram::FeatureAddress& destination, const dorv_datagram::Cmd& cmd,
                            dorv_datagram::CmdClassifier classifier, bool expectAnswer,
                            const std::function<void(std::uint64_t)>& beforeSend = {});

 private:
  friend class Entity;
  friend class SmartDevice;
  void setOutbox(std::weak_ptr<detail::Outbox> outbox);
  std::shared_ptr<detail::Outbox> outbox() const;

  mutable std::mutex mutex_;
  dorv_datagram::NetworkManagementFeatureDescriptionData description_;
  std::weak_ptr<detail::Outbox> outbox_;
  std::map<std::uint64_t, DatagramMemo> memos_;
};

class ServerFeature : public Feature {
 public:
  // Possible operations of a supported function: read only, read and write.
  static const dorv_datagram::PossibleOperations READ_ONLY;
  static const dorv_datagram::PossibleOperations READ_WRITE;

  // The current subscriptions, in the order they were made.
  std::vector<Association> getSubscriptions() const;
  // Removes the subscription with the record's id, or, without an id, the
  // one of its client address; false when there is none.
  bool removeSubscription(const dorv_datagram::SubscriptionManagementDeleteCall& call);
  // Device side: a remote client's subscription was granted; returns its id.
  std::uint32_t addSubscription(const dorv_datagram::FeatureAddress& client);
  std::vector<dorv_datagram::FeatureAddress> getBindings() const;
  void addBinding(const dorv_datagram::FeatureAddress& client);

  // The read handler: every datagram addressed to the feature; true when
  // handled.  The base handles none.
  virtual bool onDatagram(const DatagramRecord& record);
  // Permission hooks that the device's node management asks for a remote
  // client: reads (granted by the base), subscriptions (refused by the base),
  // bindings (the base grants one bound client at a time), writes (refused).
  virtual bool allowRead(const dorv_datagram::FeatureAddress& client);
  virtual bool allowSubscription(const dorv_datagram::FeatureAddress& client);
  virtual bool allowBinding(const dorv_datagram::FeatureAddress& client);
  virtual bool allowWrite(const dorv_datagram::FeatureAddress& client);

 private:
  mutable std::mutex subscriptionsMutex_;
  std::vector<Association> subscriptions_;
  std::vector<dorv_datagram::FeatureAddress> bindings_;
  std::uint32_t nextSubscriptionId_ = 1;
};

class ClientFeature : public Feature {
 public:
  // Asks the server's device to subscribe this feature to the server feature
  // (with ackRequest its result comes back as a response and the request
  // stays pending until killPendingSubscription takes it).  Returns the
  // message counter, 0 when nothing left.
  std::uint64_t subscribe(const dorv_datagram::FeatureAddress& server, const dorv_datagram::FeatureType& type,
                          bool ackRequest);
  // Asks the server's device to end this feature's subscription.
  std::uint64_t unsubscribe(const dorv_datagram::FeatureAddress& server, bool ackRequest);
  // Takes the pending subscription request sent with that counter; null
  // when there is none.
  std::shared_ptr<PendingSubscription> killPendingSubscription(std::uint64_t msgCounter);
  std::vector<PendingSubscription> getPendingSubscriptions() const;

  // Hooks of the device; the base does nothing.
  virtual void onDetailedDiscovery(const std::string& remoteDevice,
                                   const dorv_datagram::NodeManagementDetailedDiscoveryData& discovery);
  virtual void onDetailedDiscoveryPartial(const std::string& remoteDevice,
                                          const dorv_datagram::NodeManagementDetailedDiscoveryData& discovery);
  virtual void onUseCaseDiscovery(const std::string& remoteDevice, const dorv_datagram::NodeManagementUseCaseData& data);
  virtual void onRemovedDevices(const std::vector<std::string>& remoteDevices);
  virtual void onClose();
  // A datagram that answers no request of the feature (notifications).
  virtual bool onDatagram(const DatagramRecord& record);
  // The reply or result to a request of the feature, with its memo.
  virtual bool onResponse(const DatagramRecord& record, const DatagramMemo& memo);
  // A request that got no answer in time.
  virtual void timeoutHandler(const DatagramMemo& memo);

 private:
  mutable std::mutex pendingMutex_;
  std::map<std::uint64_t, std::shared_ptr<PendingSubscription>> pending_;
};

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
  // The feature at that index; null when there is none.
  std::shared_ptr<Feature> getFeature(std::uint32_t featureIndex) const;

 private:
  friend class SmartDevice;
  // The device's outbox while the entity is on a device (empty otherwise);
  // given to every feature, also to those added later.
  void setOutbox(std::weak_ptr<detail::Outbox> outbox);

  const dorv_datagram::NetworkManagementEntityDescriptionData description_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Feature>> features_;
  std::weak_ptr<detail::Outbox> outbox_;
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

  // SPINE traffic (see the top of this file).  The device's own address is
  // the device address of its description.
  void setLink(std::shared_ptr<SpineLink> link);
  std::shared_ptr<SpineLink> getLink() const;
  std::string getDeviceAddress() const;
  // One datagram from a remote device, on the link's thread.
  void receive(const dorv_datagram::Datagram& datagram);

  // Failure hooks for tests.
  void failInitialize(bool fail);
  void refuseEntities(bool refuse);
  // Device-level calls in order: "setDeviceDescription", "setPrimaryDeviceInformationEntity",
  // "setDeviceCallbackListener", "initialize", "close", "addEntity [1]", "removeEntity [1]", ...
  std::vector<std::string> journal() const;
  void clearJournal();

 private:
  void note(std::string entry);
  std::shared_ptr<Feature> findFeature(const dorv_datagram::FeatureAddress& address) const;
  void nodeManagement(const dorv_datagram::Datagram& datagram);
  void deliver(const std::shared_ptr<Feature>& feature, const dorv_datagram::Datagram& datagram);
  // Sends from the node management (entity 0, feature 0).
  void answer(const dorv_datagram::Datagram& datagram);

  const std::shared_ptr<detail::Outbox> outbox_ = std::make_shared<detail::Outbox>();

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
