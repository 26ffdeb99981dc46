#pragma once
// The HVAC client tests' fixture: a transformer variant started as the
// application starts it, on a recording transport and simulated entities.
// Its start-up instantiates the whole variant, the costliest code of the
// tests to compile: it is compiled once per variant, in
// client_json_fixture_full.cpp and client_json_fixture_only.cpp (one
// translation unit with all three needed 1.63 GiB under clang).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pavlon/json_api/hvac/client.h"
#include "pavlon/usecase/core/tests/spine_json.h"
#include "pavlon/usecase/device/device_interface.h"
#include "platform/dorv/json_api/messenger.h"
#include "platform/dorv/remote/remote_infos_feed.h"
#include "platform/dorv/remote/simulator.h"
#include "platform/dorv/spine/json_form.h"
#include "platform/dorv/transport/recording_transport.h"

namespace dorv::json_api::hvac::client::test_support {

class QuietDevice : public dorv::eebus::DeviceInterface {
 public:
  virtual ~QuietDevice() = default;
  void initialize() override {}
  void updateUseCaseData() override {}
  void propagateUseCaseDiscovery(const std::string&, const dorv_datagram::UseCaseDiscovery&) override {}
  void setUseCaseDiscoveryListener(dorv::eebus::UseCaseDiscoveryListener*) override {}
};

// The start-up of the application: construct, setDiscoveryListener, join the
// domain, addBindings; then the domain starts.
template <class T>
class HvacJsonTest : public ::testing::Test {
 protected:
  HvacJsonTest();
  ~HvacJsonTest() override;

  std::vector<jsoncpp::Value> sent(const std::string& type) {
    std::vector<jsoncpp::Value> out;
    for (const auto& s : transport->sent())
      if (s.type == type) out.push_back(usecase::test_support::parse(s.payload));
    return out;
  }
  std::string discover(std::vector<std::uint32_t> entity, dorv_datagram::EntityType::Value type,
                       std::vector<std::shared_ptr<const dorv_datagram::CmdData>> data = {}) {
    remote_sim::EntitySpec spec;
    spec.device = "d:hp";
    spec.entity = entity;
    spec.type = dorv_datagram::EntityType(type);
    spec.shipId = "HP-1";
    spec.ski = "1111111111111111111111111111111111111111";
    if (entity.size() > 1) spec.parent = {entity.front()};
    spec.data = std::move(data);
    return sim.discover(spec);
  }
  void discoverAll() {
    discover({1}, dorv_datagram::EntityType::HeatPumpAppliance);
    discover({1, 1}, dorv_datagram::EntityType::Compressor);
    discover({1, 2}, dorv_datagram::EntityType::ElectricalImmersionHeater);
  }

  std::shared_ptr<dorv_json_api::transport::RecordingTransport> transport =
      std::make_shared<dorv_json_api::transport::RecordingTransport>();
  std::shared_ptr<messenger::JsonMessenger> messenger = std::make_shared<messenger::JsonMessenger>(transport);
  std::shared_ptr<dorv_spine::SmartDevice> device = std::make_shared<dorv_spine::SmartDevice>();
  QuietDevice eebus;
  remote_sim::Simulator sim;
  usecase::Hvac domain;
  T transformer;
};

template <class T>
HvacJsonTest<T>::HvacJsonTest() {
  dorv_datagram::NetworkManagementDeviceDescriptionData description;
  description.setDeviceAddress("d:engine");
  device->setDeviceDescription(description);
  domain.connect(&eebus);
  remote_sim::feedRemoteInfos(sim, eebus.remoteInfos);
  transformer.cem.setDiscoveryListener(&transformer.listener);
  transformer.cem.remoteEntities = &sim;
  usecase::connectToDomain(domain, transformer.cem);
  transformer.addBindings(messenger);
  domain.start(device);
}

template <class T>
HvacJsonTest<T>::~HvacJsonTest() {
  domain.stop();
}

// Compiled in client_json_fixture_full.cpp and client_json_fixture_only.cpp.
extern template class HvacJsonTest<FullTransformer>;
extern template class HvacJsonTest<HvacOnlyTransformer>;
extern template class HvacJsonTest<GenericOnlyTransformer>;

}  // namespace dorv::json_api::hvac::client::test_support
