#pragma once
// Stand-in of the framework's server side of the two measurement use cases:
// monitoring of power consumption (MPC) and of the grid connection point
// (MGCP).  Each server answers remote reads and subscriptions from a
// provider that the use case implements, and sends what the use case
// schedules to the subscribers.
//
// setActor (binding) puts the server features on the actor's entity, once
// per entity: MPC Measurement (feature 1020) and ElectricalConnection
// (1021); MGCP Measurement (1030), ElectricalConnection (1031) and
// DeviceConfiguration (1032, key 0 the PV feed-in limit).  Binding again to
// the same actor reuses them.  detach (release) stops serving but keeps the
// features on the entity and their subscriptions: reads are then answered
// with empty lists, schedule operations queue nothing and
// notifyScheduledData sends nothing.
//
// Measurement ids (also the parameter ids of the electrical connection 0):
//   MPC   0 power total, 1..7 power per phase a, b, c, ab, bc, ca, abc,
//         8 energy consumed, 9 energy produced, 10..12 current a, b, c,
//         13..18 voltage a-n, b-n, c-n, a-b, b-c, c-a, 19 frequency
//   MGCP  0 momentary power, 1 feed-in energy, 2 consumed energy,
//         3..5 momentary current a, b, c, 6..11 grid voltage a-n ... c-a,
//         12 grid frequency
// Per-phase items exist for the phases that the actor's
// ElectricalConnectionPhaseNameExtender holds at the read (power: any of
// the seven, current: a, b, c).
//
// Reads are answered from the provider, the whole list at once: a record
// the provider leaves untouched is left out.  The order of the provider's
// calls is the interface's.
//
// Threads: reads run on the thread that delivers SPINE traffic; schedule
// operations and notifyScheduledData may be called from any thread.  No
// provider operation is called while the server's own mutex is held, so a
// provider may be asked from inside a schedule or notify call.
// notifyScheduledData sends, per feature, a pending deletion (deleteAll:
// one notify with cmdControl delete and an empty list) and then the queued
// records as one partial notify to every subscriber whose device is
// connected.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dorv/framework/server_actor.h"
#include "platform/dorv/framework/server_features.h"
#include "platform/dorv/spine/deviceconfiguration.h"
#include "platform/dorv/spine/electricalconnection.h"
#include "platform/dorv/spine/measurement.h"

namespace dorv::usecase::generic::server {

using dorv_datagram::DeviceConfigurationKeyValueData;
using dorv_datagram::DeviceConfigurationKeyValueDescriptionData;
using dorv_datagram::ElectricalConnectionDescriptionData;
using dorv_datagram::ElectricalConnectionParameterDescriptionData;
using dorv_datagram::ElectricalConnectionPhaseName;
using dorv_datagram::MeasurementConstraintsData;
using dorv_datagram::MeasurementData;
using dorv_datagram::MeasurementDescriptionData;

// What the MPC server asks of the use case, in this order.  Every operation
// fills the record it is given; fields it does not name stay as they are.
class MonitoringOfPowerConsumptionServerInterface {
 public:
  virtual ~MonitoringOfPowerConsumptionServerInterface() = default;
  virtual void getElectricalConnectionDescriptionData(ElectricalConnectionDescriptionData& data) = 0;

  virtual void getPowerTotalElectricalConnectionParameterDescriptionData(
      ElectricalConnectionParameterDescriptionData& data) = 0;
  virtual void getPowerTotalMeasurementConstraintsData(MeasurementConstraintsData& data) = 0;
  virtual void getPowerTotalMeasurementDescriptionData(MeasurementDescriptionData& data) = 0;
  virtual void getPowerTotalMeasurementData(MeasurementData& data) = 0;

  virtual void getPowerPhasesElectricalConnectionParameterDescriptionData(
      const ElectricalConnectionPhaseName& phase, ElectricalConnectionParameterDescriptionData& data) = 0;
  virtual void getPowerPhasesMeasurementConstraintsData(const ElectricalConnectionPhaseName& phase,
                                                        MeasurementConstraintsData& data) = 0;
  virtual void getPowerPhasesMeasurementDescriptionData(const ElectricalConnectionPhaseName& phase,
                                                        MeasurementDescriptionData& data) = 0;
  virtual void getPowerPhasesMeasurementData(const ElectricalConnectionPhaseName& phase, MeasurementData& data) = 0;

  virtual void getEnergyConsumedTotalElectricalConnectionParameterDescriptionData(
      ElectricalConnectionParameterDescriptionData& data) = 0;
  virtual void getEnergyConsumedTotalMeasurementConstraintsData(MeasurementConstraintsData& data) = 0;
  virtual void getEnergyConsumedTotalMeasurementDescriptionData(MeasurementDescriptionData& data) = 0;
  virtual void getEnergyConsumedTotalMeasurementData(MeasurementData& data) = 0;

  virtual void getEnergyProducedTotalElectricalConnectionParameterDescriptionData(
      ElectricalConnectionParameterDescriptionData& data) = 0;
  virtual void getEnergyProducedTotalMeasurementConstraintsData(MeasurementConstraintsData& data) = 0;
  virtual void getEnergyProducedTotalMeasurementDescriptionData(MeasurementDescriptionData& data) = 0;
  virtual void getEnergyProducedTotalMeasurementData(MeasurementData& data) = 0;

  virtual void getCurrentPhasesElectricalConnectionParameterDescriptionData(
      const ElectricalConnectionPhaseName& phase, ElectricalConnectionParameterDescriptionData& data) = 0;
  virtual void getCurrentPhasesMeasurementConstraintsData(const ElectricalConnectionPhaseName& phase,
                                                          MeasurementConstraintsData& data) = 0;
  virtual void getCurrentPhasesMeasurementDescriptionData(const ElectricalConnectionPhaseName& phase,
                                                          MeasurementDescriptionData& data) = 0;
  virtual void getCurrentPhasesMeasurementData(const ElectricalConnectionPhaseName& phase, MeasurementData& data) = 0;

#define DORV_MPC_VOLTAGE_ITEM(Pair)                                                                         \
  virtual void getVoltagePhase##Pair##ElectricalConnectionParameterDescriptionData(                          \
      ElectricalConnectionParameterDescriptionData& data) = 0;                                              \
  virtual void getVoltagePhase##Pair##MeasurementConstraintsData(MeasurementConstraintsData& data) = 0;     \
  virtual void getVoltagePhase##Pair##MeasurementDescriptionData(MeasurementDescriptionData& data) = 0;     \
  virtual void getVoltagePhase##Pair##MeasurementData(MeasurementData& data) = 0;
  DORV_MPC_VOLTAGE_ITEM(AN)
  DORV_MPC_VOLTAGE_ITEM(BN)
  DORV_MPC_VOLTAGE_ITEM(CN)
  DORV_MPC_VOLTAGE_ITEM(AB)
  DORV_MPC_VOLTAGE_ITEM(BC)
  DORV_MPC_VOLTAGE_ITEM(CA)
#undef DORV_MPC_VOLTAGE_ITEM

  virtual void getFrequencyElectricalConnectionParameterDescriptionData(
      ElectricalConnectionParameterDescriptionData& data) = 0;
  virtual void getFrequencyMeasurementConstraintsData(MeasurementConstraintsData& data) = 0;
  virtual void getFrequencyMeasurementDescriptionData(MeasurementDescriptionData& data) = 0;
  virtual void getFrequencyMeasurementData(MeasurementData& data) = 0;
};

// What the MGCP server asks of the use case, in this order.
class MonitoringOfGridConnectionPointServerInterface {
 public:
  virtual ~MonitoringOfGridConnectionPointServerInterface() = default;
  virtual void getPvFeedInLimitDeviceConfigurationKeyValueDescriptionData(
      DeviceConfigurationKeyValueDescriptionData& data) = 0;
  virtual void getPvFeedInLimitDeviceConfigurationKeyValueData(DeviceConfigurationKeyValueData& data) = 0;
  virtual void getElectricalConnectionDescriptionData(ElectricalConnectionDescriptionData& data) = 0;

#define DORV_MGCP_ITEM(Item)                                                                                \
  virtual void get##Item##ElectricalConnectionParameterDescriptionData(                                     \
      ElectricalConnectionParameterDescriptionData& data) = 0;                                              \
  virtual void get##Item##MeasurementConstraintsData(MeasurementConstraintsData& data) = 0;                 \
  virtual void get##Item##MeasurementDescriptionData(MeasurementDescriptionData& data) = 0;                 \
  virtual void get##Item##MeasurementData(MeasurementData& data) = 0;
  DORV_MGCP_ITEM(MomentaryPower)
  DORV_MGCP_ITEM(FeedInEnergy)
  DORV_MGCP_ITEM(ConsumedEnergy)

  virtual void getMomentaryCurrentElectricalConnectionParameterDescriptionData(
      const ElectricalConnectionPhaseName& phase, ElectricalConnectionParameterDescriptionData& data) = 0;
  virtual void getMomentaryCurrentMeasurementConstraintsData(const ElectricalConnectionPhaseName& phase,
                                                             MeasurementConstraintsData& data) = 0;
  virtual void getMomentaryCurrentMeasurementDescriptionData(const ElectricalConnectionPhaseName& phase,
                                                             MeasurementDescriptionData& data) = 0;
  virtual void getMomentaryCurrentMeasurementData(const ElectricalConnectionPhaseName& phase,
                                                  MeasurementData& data) = 0;

  DORV_MGCP_ITEM(GridVoltagePhaseAN)
  DORV_MGCP_ITEM(GridVoltagePhaseBN)
  DORV_MGCP_ITEM(GridVoltagePhaseCN)
  DORV_MGCP_ITEM(GridVoltagePhaseAB)
  DORV_MGCP_ITEM(GridVoltagePhaseBC)
  DORV_MGCP_ITEM(GridVoltagePhaseCA)
  DORV_MGCP_ITEM(GridFrequency)
#undef DORV_MGCP_ITEM
};

namespace detail {

// What both servers share: features, binding, queues, notifications.
class MeasurementServerBase {
 public:
  MeasurementServerBase(const MeasurementServerBase&) = delete;
  MeasurementServerBase& operator=(const MeasurementServerBase&) = delete;
  virtual ~MeasurementServerBase();

  // Binding: serves the use case on the actor's entity.
  virtual void setActor(std::shared_ptr<core::server::Actor> actor);
  // Release: stops serving; features and subscriptions stay.
  virtual void detach();
  bool isBound() const;

  // Queues every value (and constraints, key values) the provider answers.
  void scheduleAll();
  // Deletes the data at the subscribers with the next notifyScheduledData.
  void deleteAll();
  // Sends what is queued; the queue is empty afterwards.
  void notifyScheduledData();

  // The features on the bound actor (empty before the first binding).
  std::vector<std::shared_ptr<dorv_spine::ServerFeature>> getFeatures() const;

  // Test mode: every schedule and notify call first asks the provider for
  // everything it answers, on the calling thread and on a second thread;
  // a second thread that does not get through within two seconds counts
  // as blocked.
  void setReentrantProbe(bool on);
  int blockedProbes() const { return blockedProbes_.load(); }
  // Test mode: while on, every call of the use case is recorded in order:
  // "data <id>",
  // "constraints <id>", "keyValue", "scheduleAll", "deleteAll",
  // "notify", "bind", "release".
  void recordCalls(bool on);
  std::vector<std::string> calls() const;
  void clearCalls();
  int probes() const { return probes_.load(); }

  // For the features: the answer to a read of that type (empty list when
  // not bound; null for a type the feature does not serve).
  std::shared_ptr<dorv_datagram::CmdData> read(dorv_datagram::FeatureType::Value feature,
                                               dorv_datagram::CmdData::Type type);

 protected:
  MeasurementServerBase();
  // Cuts the features off the server; the derived server's destructor calls
  // it first, so that no read reaches a server that is being destroyed.
  void close();

  // One measurement of the server with the provider's four operations
  // for it (a per-phase item has its phase bound in).
  struct Item {
    std::uint32_t measurementId;
    std::function<void(ElectricalConnectionParameterDescriptionData&)> parameter;
    std::function<void(MeasurementConstraintsData&)> constraints;
    std::function<void(MeasurementDescriptionData&)> description;
    std::function<void(MeasurementData&)> data;
  };
  // The items of the server for the actor's current phases.
  virtual std::vector<Item> items(const std::vector<std::uint32_t>& phases) const = 0;
  virtual void electricalConnectionDescription(ElectricalConnectionDescriptionData& data) = 0;
  // MGCP only: the key value and its description; false for MPC.
  virtual bool keyValue(DeviceConfigurationKeyValueDescriptionData*, DeviceConfigurationKeyValueData*) {
    return false;
  }
  // Feature indexes: Measurement, ElectricalConnection, DeviceConfiguration (0: none).
  virtual std::uint32_t featureIndex(dorv_datagram::FeatureType::Value type) const = 0;

  void queueMeasurement(std::uint32_t id, const MeasurementData& data);
  void queueConstraints(std::uint32_t id, const MeasurementConstraintsData& data);
  void queueKeyValue(const DeviceConfigurationKeyValueData& data);

 private:
  std::vector<std::uint32_t> actorPhases() const;
  void probe();
  void readEverything();

  mutable std::mutex mutex_;
  // Where the features reach the server; closed by close().
  const std::shared_ptr<core::server::FeatureGate<MeasurementServerBase>> gate_;
  std::shared_ptr<core::server::Actor> actor_;
  bool bound_ = false;
  std::map<dorv_datagram::FeatureType::Value, std::shared_ptr<dorv_spine::ServerFeature>> features_;
  std::vector<MeasurementData> measurements_;
  std::vector<MeasurementConstraintsData> constraints_;
  std::vector<DeviceConfigurationKeyValueData> keyValues_;
  bool deletePending_ = false;
  bool recordCalls_ = false;
  std::vector<std::string> calls_;
  std::atomic<bool> probe_{false};
  std::atomic<int> blockedProbes_{0};
  std::atomic<int> probes_{0};
};

}  // namespace detail

inline constexpr std::uint32_t kMpcMeasurementFeatureIndex = 1020;
inline constexpr std::uint32_t kMpcElectricalConnectionFeatureIndex = 1021;
inline constexpr std::uint32_t kMgcpMeasurementFeatureIndex = 1030;
inline constexpr std::uint32_t kMgcpElectricalConnectionFeatureIndex = 1031;
inline constexpr std::uint32_t kMgcpDeviceConfigurationFeatureIndex = 1032;
inline constexpr std::uint32_t kPvFeedInLimitKeyId = 0;

class UseCaseMonitoringOfPowerConsumptionServer : public detail::MeasurementServerBase {
 public:
  // The provider must outlive this object.
  explicit UseCaseMonitoringOfPowerConsumptionServer(MonitoringOfPowerConsumptionServerInterface* provider);
  ~UseCaseMonitoringOfPowerConsumptionServer() override;

  // A phase that names no item of its kind raises std::invalid_argument.
  void schedulePowerTotalMeasurementData(const MeasurementData& data);
  void schedulePowerPhasesMeasurementData(const ElectricalConnectionPhaseName& phase, const MeasurementData& data);
  void scheduleEnergyConsumedTotalMeasurementData(const MeasurementData& data);
  void scheduleEnergyProducedTotalMeasurementData(const MeasurementData& data);
  void scheduleCurrentPhasesMeasurementData(const ElectricalConnectionPhaseName& phase, const MeasurementData& data);
  void scheduleVoltagePhaseANMeasurementData(const MeasurementData& data);
  void scheduleVoltagePhaseBNMeasurementData(const MeasurementData& data);
  void scheduleVoltagePhaseCNMeasurementData(const MeasurementData& data);
  void scheduleVoltagePhaseABMeasurementData(const MeasurementData& data);
  void scheduleVoltagePhaseBCMeasurementData(const MeasurementData& data);
  void scheduleVoltagePhaseCAMeasurementData(const MeasurementData& data);
  void scheduleFrequencyMeasurementData(const MeasurementData& data);

  void schedulePowerTotalMeasurementConstraintsData(const MeasurementConstraintsData& data);
  void schedulePowerPhasesMeasurementConstraintsData(const ElectricalConnectionPhaseName& phase,
                                                     const MeasurementConstraintsData& data);
  void scheduleEnergyConsumedTotalMeasurementConstraintsData(const MeasurementConstraintsData& data);
  void scheduleEnergyProducedTotalMeasurementConstraintsData(const MeasurementConstraintsData& data);
  void scheduleCurrentPhasesMeasurementConstraintsData(const ElectricalConnectionPhaseName& phase,
                                                       const MeasurementConstraintsData& data);
  void scheduleVoltagePhaseANMeasurementConstraintsData(const MeasurementConstraintsData& data);
  void scheduleVoltagePhaseBNMeasurementConstraintsData(const MeasurementConstraintsData& data);
  void scheduleVoltagePhaseCNMeasurementConstraintsData(const MeasurementConstraintsData& data);
  void scheduleVoltagePhaseABMeasurementConstraintsData(const MeasurementConstraintsData& data);
  void scheduleVoltagePhaseBCMeasurementConstraintsData(const MeasurementConstraintsData& data);
  void scheduleVoltagePhaseCAMeasurementConstraintsData(const MeasurementConstraintsData& data);
  void scheduleFrequencyMeasurementConstraintsData(const MeasurementConstraintsData& data);

 protected:
  std::vector<Item> items(const std::vector<std::uint32_t>& phases) const override;
  void electricalConnectionDescription(ElectricalConnectionDescriptionData& data) override;
  std::uint32_t featureIndex(dorv_datagram::FeatureType::Value type) const override;

 private:
  MonitoringOfPowerConsumptionServerInterface* const provider_;
};

class UseCaseMonitoringOfGridConnectionPointServer : public detail::MeasurementServerBase {
 public:
  explicit UseCaseMonitoringOfGridConnectionPointServer(MonitoringOfGridConnectionPointServerInterface* provider);
  ~UseCaseMonitoringOfGridConnectionPointServer() override;

  void schedulePvFeedInLimitDeviceConfigurationKeyValueData(const DeviceConfigurationKeyValueData& data);
  void scheduleMomentaryPowerMeasurementData(const MeasurementData& data);
  void scheduleFeedInEnergyMeasurementData(const MeasurementData& data);
  void scheduleConsumedEnergyMeasurementData(const MeasurementData& data);
  // A phase other than a, b, c raises std::invalid_argument.
  void scheduleMomentaryCurrentMeasurementData(const ElectricalConnectionPhaseName& phase,
                                               const MeasurementData& data);
  void scheduleGridVoltagePhaseANMeasurementData(const MeasurementData& data);
  void scheduleGridVoltagePhaseBNMeasurementData(const MeasurementData& data);
  void scheduleGridVoltagePhaseCNMeasurementData(const MeasurementData& data);
  void scheduleGridVoltagePhaseABMeasurementData(const MeasurementData& data);
  void scheduleGridVoltagePhaseBCMeasurementData(const MeasurementData& data);
  void scheduleGridVoltagePhaseCAMeasurementData(const MeasurementData& data);
  void scheduleGridFrequencyMeasurementData(const MeasurementData& data);

 protected:
  std::vector<Item> items(const std::vector<std::uint32_t>& phases) const override;
  void electricalConnectionDescription(ElectricalConnectionDescriptionData& data) override;
  bool keyValue(DeviceConfigurationKeyValueDescriptionData* description,
                DeviceConfigurationKeyValueData* value) override;
  std::uint32_t featureIndex(dorv_datagram::FeatureType::Value type) const override;

 private:
  MonitoringOfGridConnectionPointServerInterface* const provider_;
};

}  // namespace dorv::usecase::generic::server
