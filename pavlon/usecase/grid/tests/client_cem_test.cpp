// The grid client CEMs on a domain of a device that already knows remote
// devices, and without a domain: the start hands the known devices to the
// grid client, the detailed discovery comes from the domain, and a CEM that
// never joined a domain touches none when it goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pavlon/usecase/device/device_interface.h"
#include "pavlon/usecase/device/local_actor.h"
#include "pavlon/usecase/grid/client_cem.h"
#include "platform/dorv/framework/spine_device.h"
#include "platform/dorv/remote/remote_infos_feed.h"
#include "platform/dorv/remote/simulator.h"

namespace dorv::usecase::grid::client {
namespace {

namespace dd = dorv_datagram;

class KnownDevices final : public dorv::eebus::DeviceInterface {
 public:
  virtual ~KnownDevices() = default;
  void initialize() override {}
  void updateUseCaseData() override {}
  void propagateUseCaseDiscovery(const std::string&, const dd::UseCaseDiscovery&) override {}
  void setUseCaseDiscoveryListener(dorv::eebus::UseCaseDiscoveryListener*) override {}
};

dd::NodeManagementDetailedDiscoveryData discoveryOf(const std::string& device) {
  dd::NodeManagementDetailedDiscoveryData discovery;
  dd::NetworkManagementDeviceDescriptionData description;
  description.setDeviceAddress(device);
  discovery.setDeviceInformation(description);
  return discovery;
}

template <class C>
void startOnKnownDevices() {
  KnownDevices known;
  known.remoteInfos.setNodeIdentity("d:only-identity", "X", "x");
  known.remoteInfos.onRemoteDetailedDiscovery("d:meter", discoveryOf("d:meter"));
  known.remoteInfos.onRemoteDetailedDiscovery("d:gcp", discoveryOf("d:gcp"));
  Grid grid;
  grid.connect(&known);
  auto device = std::make_shared<dorv_spine::SmartDevice>();
  C cem;
  EXPECT_THROW(cem.getDetailedDiscovery("d:meter"), std::runtime_error);
  connectToDomain(grid, cem);
  grid.start(device);
  ASSERT_TRUE(cem.clientEntity.client);
  auto handed = cem.clientEntity.client->getDiscoveredDevices();
  std::sort(handed.begin(), handed.end());
  EXPECT_EQ(handed, (std::vector<std::string>{"d:gcp", "d:meter"}));
  EXPECT_EQ(cem.getDetailedDiscovery("d:gcp").getDeviceInformation().getDeviceAddress(), "d:gcp");
  EXPECT_THROW(cem.getDetailedDiscovery("d:unknown"), std::out_of_range);
  grid.stop();
}

TEST(GridClientCem, TheStartHandsTheKnownDevicesToTheGridClient) {
  startOnKnownDevices<FullCem>();
  startOnKnownDevices<GenericOnlyCem>();
  startOnKnownDevices<GcpOnlyCem>();
}

template <class C>
void neverConnected() {
  Grid grid;
  { C cem; }
  EXPECT_EQ(grid.deviceModelUpdates(), 0);
  EXPECT_EQ(grid.useCaseInfoUpdates(), 0);
  EXPECT_TRUE(grid.entityAddress().taken().empty());
}

TEST(GridClientCem, ACemThatNeverJoinedADomainTouchesNoneWhenItGoes) {
  neverConnected<FullCem>();
  neverConnected<GenericOnlyCem>();
  neverConnected<GcpOnlyCem>();
}

// The entities a CEM of the kind holds, as "<kind> <id>", after the run:
// a device known before the start with a grid connection point (entity 1)
// and a CEM (entity 2), a submeter found after it, a second submeter found
// and removed, and a grid connection point found once the CEM stopped.
template <class C>
std::vector<std::string> servedBy() {
  KnownDevices known;
  remote_sim::Simulator sim;
  remote_sim::feedRemoteInfos(sim, known.remoteInfos);
  Grid grid;
  grid.connect(&known);
  auto device = std::make_shared<dorv_spine::SmartDevice>();
  dd::NetworkManagementDeviceDescriptionData description;
  description.setDeviceAddress("d:engine");
  device->setDeviceDescription(description);
  auto discover = [&sim](const std::string& dev, std::uint32_t entity, dd::EntityType::Value type) {
    remote_sim::EntitySpec spec;
    spec.device = dev;
    spec.entity = {entity};
    spec.type = dd::EntityType(type);
    spec.shipId = "SHIP-" + dev;
    spec.ski = "ski-" + dev;
    return sim.discover(spec);
  };
  discover("d:early", 1, dd::EntityType::GridConnectionPointOfPremises);
  discover("d:early", 2, dd::EntityType::CEM);
  C cem;
  cem.remoteEntities = &sim;
  connectToDomain(grid, cem);
  grid.start(device);
  discover("d:late", 1, dd::EntityType::SubMeterElectricity);
  const std::string gone = discover("d:gone", 1, dd::EntityType::SubMeterElectricity);
  EXPECT_TRUE(sim.remove(gone));
  grid.stop();
  discover("d:after", 1, dd::EntityType::GridConnectionPointOfPremises);
  std::vector<std::string> held;
  for (const auto& id : cem.gcps().actorIds()) held.push_back("gcp " + id);
  for (const auto& id : cem.submeters().actorIds()) held.push_back("submeter " + id);
  for (const auto& id : cem.remoteCems().actorIds()) held.push_back("cem " + id);
  return held;
}

TEST(GridClientCem, EachKindTakesTheRemoteEntitiesItServesFromTheRun) {
  EXPECT_EQ(servedBy<FullCem>(),
            (std::vector<std::string>{"gcp d:early:[1]", "submeter d:late:[1]", "cem d:early:[2]"}));
  EXPECT_EQ(servedBy<GenericOnlyCem>(), (std::vector<std::string>{"submeter d:late:[1]", "cem d:early:[2]"}));
  EXPECT_EQ(servedBy<GcpOnlyCem>(), (std::vector<std::string>{"gcp d:early:[1]"}));
}

}  // namespace
}  // namespace dorv::usecase::grid::client
