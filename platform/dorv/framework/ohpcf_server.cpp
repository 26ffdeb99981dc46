/*
 * Links a use case's provider to the SPINE feature that remote clients read, write and subscribe
 * to. Incoming requests pass a gate and become provider calls; outgoing records wait in a queue
 * until a notify call sends them. setActor creates gate and feature together and detach drops
 * both, with one mutex guarding the pair, the queue and the call history. Because setActor
 * detaches first, records queued before it are dropped, so schedule only after the actor is set.
 */
#include "platform/dorv/framework/ohpcf_server.h"

#include <utility>

namespace dorv::usecase::hvac::server {
namespace {

using Type = dorv_datagram::CmdData::Type;
using Provider = OptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServerInterface;

}  // namespace

// Reads and writes reach the provider through the gate, which detach closes.
class UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer::Feature
    : public core::server::GatedServerFeature<Provider> {
 public:
  explicit Feature(std::shared_ptr<Gate> gate) : GatedServerFeature(std::move(gate), true) {}

 private:
  // The null return keeps the provider from being asked about a function it cannot fill. Each read
  // fills a new object, so two answers never share data.
  std::shared_ptr<dorv_datagram::CmdData> read(Provider& provider, const dorv_datagram::Datagram& datagram) override {
    if (datagram.getCmdDataType() != Type::smartEnergyManagementPsData) return nullptr;
    auto answer = std::make_shared<dorv_datagram::SmartEnergyManagementPsData>();
    provider.readSmartEnergyManagementPsData(*answer);
    return answer;
  }

  dorv_datagram::SpineResultErrors write(Provider& provider, const dorv_datagram::Datagram& datagram) override {
    const auto data = datagram.getCmdData();
    // This check is what makes the static_cast below valid: past it, the data is present and its
    // type tag names the class cast to.
    if (!data || data->getDataType() != Type::smartEnergyManagementPsData)
      return dorv_datagram::SpineResultErrors::COMMAND_REJECTED;
    return provider.writeSmartEnergyManagementPsData(
        static_cast<const dorv_datagram::SmartEnergyManagementPsData&>(*data));
  }
};

UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer::
    UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer(
        OptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServerInterface* provider)
    : provider_(provider) {}

UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer::
    ~UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer() {
  detach();
}

void UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer::setActor(
    std::shared_ptr<core::server::Actor> actor) {
  // Runs before the null check, so a null actor amounts to a plain detach, and a second actor
  // takes over only after the first one's gate is closed.
  detach();
  if (!actor) return;
  auto gate = std::make_shared<Gate>(provider_);
  auto feature = std::make_shared<Feature>(gate);
  core::server::addServerFeature(
      *actor->getEntity(), feature, dorv_datagram::FeatureType::SmartEnergyManagementPs,
      kOhpcfSmartEnergyManagementPsFeatureIndex, "Smart energy management power sequences server feature",
      {core::server::serverFunction(dorv_datagram::Function::smartEnergyManagementPsData, true)});
  // The mutex is taken only after the feature has been added, so the framework call runs without
  // it. Until the three members are set, send finds no feature.
  std::lock_guard lock(mutex_);
  actor_ = std::move(actor);
  gate_ = std::move(gate);
  feature_ = std::move(feature);
}

void UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer::detach() {
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard lock(mutex_);
    // Taking the gate out under the mutex makes a repeated detach harmless, as the destructor's
    // call then finds null. The gate is closed after the mutex is released, because a provider
    // write running under the gate may itself schedule or notify and need that mutex.
    gate = std::exchange(gate_, nullptr);
    actor_.reset();
    feature_.reset();
    scheduled_.clear();
  }
  if (gate) gate->close();
}

void UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer::
    scheduleFlexibilitySettingsControlSmartEnergyManagementPsData(
        const dorv_datagram::SmartEnergyManagementPsData& data) {
  std::lock_guard lock(mutex_);
  scheduled_.push_back(data);
  // The history is separate from the queue and survives detach and send. With a length of 64, the
  // 65th call pushes out the oldest one.
  calls_.push_back({Call::Kind::schedule, data});
  while (calls_.size() > kHistoryLength) calls_.pop_front();
}

void UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer::notifyScheduledData() { send(true); }

void UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer::notifyScheduledDataFull() {
  send(false);
}

void UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer::send(bool partial) {
  std::shared_ptr<Feature> feature;
  std::vector<dorv_datagram::SmartEnergyManagementPsData> records;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the queue even when no feature is served, so those records are discarded,
    // not kept for a later actor. The local copies of queue and feature pointer let the loop below
    // send without the mutex, and keep the feature alive if detach runs meanwhile.
    records.swap(scheduled_);
    feature = feature_;
    calls_.push_back({partial ? Call::Kind::notify : Call::Kind::notifyFull, {}});
    while (calls_.size() > kHistoryLength) calls_.pop_front();
  }
  if (!feature) return;
  for (const auto& record : records) {
    auto data = std::make_shared<dorv_datagram::SmartEnergyManagementPsData>(record);
    if (partial)
      core::server::notifySubscribers(feature, data, dorv_datagram::CmdControl::PARTIAL);
    else
      core::server::notifySubscribers(feature, data);
  }
}

std::vector<UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer::Call>
UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer::calls() const {
  std::lock_guard lock(mutex_);
  return std::vector<Call>(calls_.begin(), calls_.end());
}

std::shared_ptr<dorv_spine::ServerFeature>
UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer::getFeature() const {
  std::lock_guard lock(mutex_);
  return feature_;
}

}  // namespace dorv::usecase::hvac::server
