#include "platform/dorv/framework/ohpcf_server.h"

#include <shared_mutex>
#include <utility>

#include "platform/dorv/logging/logger.h"

namespace dorv::usecase::hvac::server {
namespace {

using dorv_datagram::CmdClassifier;
using dorv_datagram::SpineResultErrors;
using Type = dorv_datagram::CmdData::Type;

constexpr std::uint32_t kServerRole = 1;

bool isClassifier(const dorv_datagram::Datagram& d, CmdClassifier::Value c) {
  const auto& header = d.getHeader();
  return header.getCmdClassifierIsSet() && header.getCmdClassifier() == CmdClassifier(c);
}

}  // namespace

// Where the feature reaches the provider: cleared (under the unique lock)
// when the use case stops serving, so a late read or write finds nothing.
struct OhpcfProviderGate {
  std::shared_mutex mutex;
  OptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServerInterface* provider = nullptr;
};

class UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer::Feature
    : public core::server::ProviderServerFeature {
 public:
  explicit Feature(std::shared_ptr<OhpcfProviderGate> gate) : gate_(std::move(gate)) {}

  bool allowRead(const dorv_datagram::FeatureAddress&) override { return true; }
  bool allowSubscription(const dorv_datagram::FeatureAddress& client) override {
    if (getClientRequestListener() != nullptr) return ProviderServerFeature::allowSubscription(client);
    return true;
  }
  bool allowWrite(const dorv_datagram::FeatureAddress&) override { return true; }

  bool onDatagram(const dorv_spine::DatagramRecord& record) override {
    const auto& datagram = record.getDatagram();
    if (isClassifier(datagram, CmdClassifier::read)) {
      if (datagram.getCmdDataType() != Type::smartEnergyManagementPsData) return false;
      auto answer = std::make_shared<dorv_datagram::SmartEnergyManagementPsData>();
      {
        std::shared_lock lock(gate_->mutex);
        if (gate_->provider == nullptr) return false;
        gate_->provider->readSmartEnergyManagementPsData(*answer);
      }
      sendDatagram(record.createReply(dorv_datagram::Cmd(answer)));
      return true;
    }
    if (isClassifier(datagram, CmdClassifier::write)) {
      SpineResultErrors result = SpineResultErrors::COMMAND_REJECTED;
      const auto data = datagram.getCmdData();
      try {
        std::shared_lock lock(gate_->mutex);
        if (gate_->provider != nullptr && data && data->getDataType() == Type::smartEnergyManagementPsData)
          result = gate_->provider->writeSmartEnergyManagementPsData(
              static_cast<const dorv_datagram::SmartEnergyManagementPsData&>(*data));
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

 private:
  const std::shared_ptr<OhpcfProviderGate> gate_;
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
  detach();
  if (!actor) return;
  auto gate = std::make_shared<OhpcfProviderGate>();
  gate->provider = provider_;
  const auto entity = actor->getEntity();
  auto feature = std::make_shared<Feature>(gate);
  dorv_datagram::NetworkManagementFeatureDescriptionData description;
  dorv_datagram::FeatureAddress address;
  address.setEntity(entity->getEntity());
  address.setFeature(kOhpcfSmartEnergyManagementPsFeatureIndex);
  description.setFeatureAddress(address);
  description.setFeatureType(dorv_datagram::FeatureType(dorv_datagram::FeatureType::SmartEnergyManagementPs));
  description.setRole(dorv_datagram::Role(kServerRole));
  description.setDescription("Smart energy management power sequences server feature");
  dorv_datagram::FunctionProperty function;
  function.setFunction(dorv_datagram::Function(dorv_datagram::Function::smartEnergyManagementPsData));
  function.setPossibleOperations(dorv_spine::ServerFeature::READ_WRITE);
  description.setSupportedFunction({function});
  feature->setFeatureDescription(description);
  entity->addFeature(feature);
  std::lock_guard lock(mutex_);
  actor_ = std::move(actor);
  gate_ = std::move(gate);
  feature_ = std::move(feature);
}

void UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer::detach() {
  std::shared_ptr<OhpcfProviderGate> gate;
  {
    std::lock_guard lock(mutex_);
    gate = std::exchange(gate_, nullptr);
    actor_.reset();
    feature_.reset();
    scheduled_.clear();
  }
  if (gate) {
    // Waits for a read or write that is being handled.
    std::unique_lock lock(gate->mutex);
    gate->provider = nullptr;
  }
}

void UseCaseOptimizationOfSelfConsumptionByHeatPumpCompressorFlexibilityServer::
    scheduleFlexibilitySettingsControlSmartEnergyManagementPsData(
        const dorv_datagram::SmartEnergyManagementPsData& data) {
  std::lock_guard lock(mutex_);
  scheduled_.push_back(data);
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
    records.swap(scheduled_);
    feature = feature_;
    calls_.push_back({partial ? Call::Kind::notify : Call::Kind::notifyFull, {}});
    while (calls_.size() > kHistoryLength) calls_.pop_front();
  }
  if (!feature) return;
  for (const auto& record : records) {
    dorv_datagram::Cmd cmd(std::make_shared<dorv_datagram::SmartEnergyManagementPsData>(record));
    if (partial) cmd.getFilter().push_back(dorv_datagram::Filter(dorv_datagram::CmdControl::PARTIAL, {}));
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
