#pragma once
// Stand-in of the framework's server side of the compressor flexibility use
// case: a SmartEnergyManagementPs server feature (feature 1040) on the
// compressor's entity, filled by a provider that the use case implements.
//
// Every remote client may read, subscribe and write.  A read is answered
// with what the provider's first read operation fills in; a write of a
// SmartEnergyManagementPsData record is handed to the provider's write
// operation and answered with a result carrying the SPINE error number it
// returns (any other write, and one whose write operation throws, logged,
// is rejected: COMMAND_REJECTED).
//
// The use case schedules whole records; notifyScheduledData sends each
// queued record, in order, as a partial notify, notifyScheduledDataFull as
// a full one, to every subscriber whose device is connected.  Every
// schedule and notify call is also kept (the latest kHistoryLength) for
// tests.
//
// Threads: reads and writes run on the thread that delivers SPINE traffic,
// holding the provider gate shared; the schedule and notify operations may
// be called from any thread, also from within the provider's write; no
// provider operation is called while the object's mutex is held.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dorv/framework/server_actor.h"
#include "platform/dorv/framework/server_features.h"
#include "platform/dorv/spine/smartenergymanagementps.h"

namespace dorv::usecase::hvac::server {

// What the framework asks of the use case.
class OptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServerInterface {
 public:
  virtual ~OptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServerInterface() = default;
  // The current data for a remote read.
  virtual void readSmartEnergyManagementPsData(dorv_datagram::SmartEnergyManagementPsData& data) = 0;
  virtual void fillSmartEnergyManagementPsData(dorv_datagram::SmartEnergyManagementPsData& data) = 0;
  // A remote client's write: OK or GENERAL_ERROR.
  virtual dorv_datagram::SpineResultErrors writeSmartEnergyManagementPsData(
      const dorv_datagram::SmartEnergyManagementPsData& data) = 0;
};

inline constexpr std::uint32_t kOhpcfSmartEnergyManagementPsFeatureIndex = 1040;

class UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer {
 public:
  // One schedule or notify call, as kept for tests.
  struct Call {
    enum class Kind { schedule, notify, notifyFull };
    Kind kind;
    // The record scheduled (empty for the notify calls).
    dorv_datagram::SmartEnergyManagementPsData data;
  };
  static constexpr std::size_t kHistoryLength = 64;

  // The provider must outlive this object.
  explicit UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer(
      OptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServerInterface* provider);
  virtual ~UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer();
  UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer(
      const UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer&) = delete;
  UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer& operator=(
      const UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer&) = delete;

  // Serves the use case on the actor's entity (adds the feature).
  virtual void setActor(std::shared_ptr<core::server::Actor> actor);
  // Stops serving: the queue is dropped, later notifications go nowhere,
  // reads and writes that still arrive are rejected.
  virtual void detach();

  void scheduleFlexibilitySettingsControlSmartEnergyManagementPsData(
      const dorv_datagram::SmartEnergyManagementPsData& data);
  // Send what is queued; the queue is empty afterwards.
  void notifyScheduledData();
  void notifyScheduledDataFull();

  std::vector<Call> calls() const;
  // The feature while served (null otherwise).
  std::shared_ptr<dorv_spine::ServerFeature> getFeature() const;

  class Feature;

 private:
  using Gate = core::server::FeatureGate<OptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServerInterface>;

  void send(bool partial);

  OptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServerInterface* const provider_;
  mutable std::mutex mutex_;
  std::shared_ptr<core::server::Actor> actor_;
  std::shared_ptr<Gate> gate_;
  std::shared_ptr<Feature> feature_;
  std::vector<dorv_datagram::SmartEnergyManagementPsData> scheduled_;
  std::deque<Call> calls_;
};

}  // namespace dorv::usecase::hvac::server
