#pragma once
// Stand-in of the framework's server side of the limitation of power
// consumption: the SPINE features that a local actor offers to an energy
// guard, filled by a provider that the use case implements.
//
// setActor puts three server features on the actor's entity: LoadControl
// (feature 1010: the consumption power limit and its description),
// DeviceConfiguration (1011: key 0 the failsafe consumption power limit,
// key 1 the failsafe duration minimum, and their descriptions) and
// ElectricalConnection (1012: characteristic 0 the power consumption nominal
// max, 1 the contractual consumption nominal max).  Every remote client may
// read and subscribe (a client-request listener of the feature, when one is
// set, decides about subscriptions and bindings).
//
// Reads are answered from the provider's get operations, the whole list at
// once.  A write of the limit (limit id 0) or of a key value (key 0 or 1) is
// handed to the provider's write operation, with the writer's device
// address, and answered with a result carrying the SPINE error number the
// provider returns; any other write, and one whose write operation throws
// (logged), is rejected (COMMAND_REJECTED).
//
// Threads: reads and writes run on the thread that delivers SPINE traffic;
// a write blocks that delivery for as long as the provider takes.  The
// schedule operations and notifyScheduledData may be called from any
// thread: records are queued under the object's own mutex and
// notifyScheduledData sends each feature's queued records, as one partial
// notify, to every subscriber whose device is connected.  No provider
// operation is called while the mutex is held.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dorv/framework/server_actor.h"
#include "platform/dorv/framework/server_features.h"
#include "platform/dorv/spine/deviceconfiguration.h"
#include "platform/dorv/spine/electricalconnection.h"
#include "platform/dorv/spine/loadcontrol.h"

namespace dorv::usecase::generic::server {

// What the framework asks of the use case, in this order.  A get operation
// fills the record it is given (fields it does not name stay as they are); a
// write operation decides about a record a remote client wrote and returns
// OK or COMMAND_REJECTED.
class LimitationOfPowerConsumptionServerInterface {
 public:
  virtual ~LimitationOfPowerConsumptionServerInterface() = default;
  virtual void getConsumptionPowerLimitLoadControlLimitDescriptionData(
      dorv_datagram::LoadControlLimitDescriptionData& data) = 0;
  virtual void getConsumptionPowerLimitLoadControlLimitData(dorv_datagram::LoadControlLimitData& data) = 0;
  virtual void getFailsafeConsumptionPowerLimitDeviceConfigurationKeyValueDescriptionData(
      dorv_datagram::DeviceConfigurationKeyValueDescriptionData& data) = 0;
  virtual void getFailsafeConsumptionPowerLimitDeviceConfigurationKeyValueData(
      dorv_datagram::DeviceConfigurationKeyValueData& data) = 0;
  virtual void getFailsafeDurationMinimumDeviceConfigurationKeyValueDescriptionData(
      dorv_datagram::DeviceConfigurationKeyValueDescriptionData& data) = 0;
  virtual void getFailsafeDurationMinimumDeviceConfigurationKeyValueData(
      dorv_datagram::DeviceConfigurationKeyValueData& data) = 0;
  virtual void getPowerConsumptionNominalMaxElectricalConnectionCharacteristicData(
      dorv_datagram::ElectricalConnectionCharacteristicData& data) = 0;
  // The parameter description of the nominal max; the framework sends it
  // nowhere yet.
  virtual void getPowerConsumptionNominalMaxElectricalConnectionParameterDescriptionData(
      dorv_datagram::ElectricalConnectionParameterDescriptionData& data) = 0;
  virtual void getContractualConsumptionNominalMaxElectricalConnectionCharacteristicData(
      dorv_datagram::ElectricalConnectionCharacteristicData& data) = 0;
  // `writer` is the SPINE device address of the client that wrote.
  virtual dorv_datagram::SpineResultErrors writeConsumptionPowerLimitLoadControlLimitData(
      const dorv_datagram::LoadControlLimitData& data, const std::string& writer) = 0;
  virtual dorv_datagram::SpineResultErrors writeFailsafeConsumptionPowerLimitDeviceConfigurationKeyValueData(
      const dorv_datagram::DeviceConfigurationKeyValueData& data, const std::string& writer) = 0;
  virtual dorv_datagram::SpineResultErrors writeFailsafeDurationMinimumDeviceConfigurationKeyValueData(
      const dorv_datagram::DeviceConfigurationKeyValueData& data, const std::string& writer) = 0;
};

// Feature indexes and data ids on the actor's entity.
inline constexpr std::uint32_t kLpcLoadControlFeatureIndex = 1010;
inline constexpr std::uint32_t kLpcDeviceConfigurationFeatureIndex = 1011;
inline constexpr std::uint32_t kLpcElectricalConnectionFeatureIndex = 1012;
inline constexpr std::uint32_t kConsumptionLimitId = 0;
inline constexpr std::uint32_t kFailsafeConsumptionPowerLimitKeyId = 0;
inline constexpr std::uint32_t kFailsafeDurationMinimumKeyId = 1;
inline constexpr std::uint32_t kPowerConsumptionNominalMaxCharacteristicId = 0;
inline constexpr std::uint32_t kContractualConsumptionNominalMaxCharacteristicId = 1;

class UseCaseLimitationOfPowerConsumptionServer {
 public:
  // The provider must outlive this object.
  explicit UseCaseLimitationOfPowerConsumptionServer(LimitationOfPowerConsumptionServerInterface* provider);
  virtual ~UseCaseLimitationOfPowerConsumptionServer();
  UseCaseLimitationOfPowerConsumptionServer(const UseCaseLimitationOfPowerConsumptionServer&) = delete;
  UseCaseLimitationOfPowerConsumptionServer& operator=(const UseCaseLimitationOfPowerConsumptionServer&) = delete;

  // Serves the use case on the actor's entity (adds the three features).
  virtual void setActor(std::shared_ptr<core::server::Actor> actor);
  // Stops serving: later notifications go nowhere, reads and writes that
  // still arrive are rejected.
  virtual void detach();

  void scheduleConsumptionPowerLimitLoadControlLimitData(const dorv_datagram::LoadControlLimitData& data);
  void scheduleFailsafeConsumptionPowerLimitDeviceConfigurationKeyValueData(
      const dorv_datagram::DeviceConfigurationKeyValueData& data);
  void scheduleFailsafeDurationMinimumDeviceConfigurationKeyValueData(
      const dorv_datagram::DeviceConfigurationKeyValueData& data);
  void schedulePowerConsumptionNominalMaxElectricalConnectionCharacteristicData(
      const dorv_datagram::ElectricalConnectionCharacteristicData& data);
  void scheduleContractualConsumptionNominalMaxElectricalConnectionCharacteristicData(
      const dorv_datagram::ElectricalConnectionCharacteristicData& data);
  // Sends what is queued; the queue is empty afterwards.
  void notifyScheduledData();

  // Failure hook for tests: while set, every schedule operation raises
  // std::invalid_argument and queues nothing.
  void failScheduling(bool fail);

  // The features while served (empty otherwise), for tests and the host.
  std::vector<std::shared_ptr<dorv_spine::ServerFeature>> getFeatures() const;

  class Feature;

 private:
  using Gate = core::server::FeatureGate<LimitationOfPowerConsumptionServerInterface>;

  // Under mutex_.
  void refuseIfFailing() const;
  // Queues the record (refused while scheduling fails).
  template <class Record>
  void queue(std::vector<Record>& scheduled, const Record& record);

  LimitationOfPowerConsumptionServerInterface* const provider_;
  mutable std::mutex mutex_;
  std::shared_ptr<core::server::Actor> actor_;
  std::shared_ptr<Gate> gate_;
  std::shared_ptr<Feature> loadControl_, deviceConfiguration_, electricalConnection_;
  bool failScheduling_ = false;
  std::vector<dorv_datagram::LoadControlLimitData> scheduledLimits_;
  std::vector<dorv_datagram::DeviceConfigurationKeyValueData> scheduledKeyValues_;
  std::vector<dorv_datagram::ElectricalConnectionCharacteristicData> scheduledCharacteristics_;
};

}  // namespace dorv::usecase::generic::server
