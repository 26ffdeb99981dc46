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

}  // namespace
}  // namespace dorv::usecase::grid::client
