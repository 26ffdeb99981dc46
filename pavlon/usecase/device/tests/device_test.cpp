/*
 * Drives an EebusDevice through configure, setSecurityHandler, start and stop, and checks what a
 * success or failure at each stage leaves behind. A start first needs the configuration, then
 * brings up the SPINE model and the domains with their actors, then needs the security handler for
 * the connector, and initialises the SPINE device last. Use-case names travel from the actors
 * through the domains into the node management feature; remote discoveries come in through
 * remoteInfos and go out to the actors and an optional listener. Results are read from journals,
 * counters and captured log messages.
 */
#include "pavlon/usecase/device/device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pavlon/usecase/device/tests/fake_security.h"
#include "pavlon/usecase/device/tests/test_actors.h"
#include "platform/dorv/logging/logger.h"

namespace dorv::eebus {
namespace {

using dorv::usecase::Emobility;
using dorv::usecase::Grid;
using dorv::usecase::Hvac;
using dorv::usecase::InverterDomain;
using dorv::usecase::Whitegoods;
using dorv::usecase::testing::ClientCem;
using dorv::usecase::testing::ExtensionActor;
using dorv::usecase::testing::FakeSecurity;
using dorv::usecase::testing::ParentActor;
using dorv::usecase::testing::ServerActor;
using dorv_datagram::UseCaseInformationData;

constexpr const char* kAddress = "d:_i:19667_HEMS";

// Holds the settings a start needs. The port is given as text and reaches the connector as the
// number 4712. No vendor name is given, so the manufacturer data must leave that field unset.
DeviceConfiguration configuration() {
  return DeviceConfiguration{
      {"General",
       {{"SpineDeviceAddress", kAddress}, {"DeviceName", "Controller"}, {"Brand", "Hesk"}, {"SerialNumber", "42"}}},
      {"SHIP", {{"ShipId", "HESK-1"}, {"InstanceName", "hems"}, {"HostAddress", "127.0.0.1"}, {"Port", "4712"}}}};
}

// Flattens the records into one list of names, keeping order and duplicates. A record with two
// supported use cases gives two names, and one with none gives nothing.
std::vector<std::string> names(const std::vector<UseCaseInformationData>& infos) {
  std::vector<std::string> out;
  for (const auto& info : infos)
    for (const auto& support : info.getUseCaseSupport()) out.push_back(support.getUseCaseName());
  return out;
}

// Reads what the device currently announces. The node management feature is dereferenced
// unchecked, so call this only after a start has built the model.
std::vector<std::string> published(const EebusDevice& device) {
  return names(device.getNodeManagementFeature()->getUseCaseData().getUseCaseInformation());
}

// Members are destroyed in reverse order, so the log sink still captures while the device shuts
// down. Actors declared inside a test body go before the fixture's device, so their destructors
// still find the domain they are connected to.
class DeviceTest : public ::testing::Test {
 protected:
  dorv_logging::CaptureSink log;
  std::shared_ptr<FakeSecurity> security = std::make_shared<FakeSecurity>();
  EebusDevice device;
};

// The configuration is checked before anything is built, which is why there is no SPINE device
// afterwards and the Grid domain has not started.
TEST_F(DeviceTest, StartWithoutConfigurationFailsAndChangesNothing) {
  device.setSecurityHandler(security);
  try {
    device.start();
    FAIL() << "start must fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Configure your device before starting it");
  }
  EXPECT_FALSE(device.isStarted());
  EXPECT_EQ(device.getSmartDevice(), nullptr);
  EXPECT_FALSE(device.getDomain<Grid>().started.load());
}

// The handler is needed only after the model and domains are up, so both remain when the start
// fails. The device does not count as started, so stop() returns early and the SPINE device
// records no close.
TEST_F(DeviceTest, StartWithoutSecurityHandlerFailsButLeavesTheModelUp) {
  device.configure(configuration());
  try {
    device.start();
    FAIL() << "start must fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Security handler was not set");
  }
  EXPECT_FALSE(device.isStarted());
  ASSERT_NE(device.getSmartDevice(), nullptr);
  EXPECT_NE(device.getNodeManagementFeature(), nullptr);
  EXPECT_TRUE(device.getDomain<Hvac>().started.load());
  EXPECT_THROW(device.getConnector(), std::runtime_error);
  // Stop on a device that is not started does nothing.
  device.stop();
  auto journal = device.getSmartDevice()->journal();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "close"), 0);
}

TEST_F(DeviceTest, EmptySecurityHandlerStartsWithoutShip) {
  device.configure(configuration());
  // Passing null counts as a decision to run without SHIP, unlike never calling the setter, which
  // makes start throw. The connector exists but records no calls, and the SPINE device is still
  // initialised.
  device.setSecurityHandler(nullptr);
  device.start();
  EXPECT_TRUE(device.isStarted());
  EXPECT_TRUE(log.contains(dorv_logging::Level::Warning, "Security handler was set to nullptr, proceeding without SHIP"));
  EXPECT_TRUE(device.getConnector()->journal().empty());
  EXPECT_TRUE(device.getSmartDevice()->isInitialized());
}

TEST_F(DeviceTest, ConnectorThatCannotStartShipFailsTheStart) {
  // The device shares this handler with the fixture, so emptying the certificate here and
  // restoring it below takes effect without calling setSecurityHandler again.
  security->ownCertificate.clear();
  device.configure(configuration());
  device.setSecurityHandler(security);
  try {
    device.start();
    FAIL() << "start must fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot initialize SHIP");
  }
  EXPECT_FALSE(device.isStarted());
  // A second try runs every step again.
  security->ownCertificate = {0x30};
  device.start();
  EXPECT_TRUE(device.isStarted());
}

TEST_F(DeviceTest, SmartDeviceThatCannotInitialiseLeavesTheDeviceStarted) {
  device.configure(configuration());
  device.setSecurityHandler(security);
  device.start();
  // The SPINE device exists only after a first start, so the test runs one full cycle to get hold
  // of it. The failure set on it reaches the next start because that start uses the same object.
  auto spine = device.getSmartDevice();
  device.stop();
  spine->failInitialize(true);
  try {
    device.start();
    FAIL() << "start must fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Could not initialize SmartDevice");
  }
  // The started flag is set before the SPINE device is initialised, so it stays true although
  // start threw. A further start() would only log until stop() has run.
  EXPECT_TRUE(device.isStarted());
  EXPECT_EQ(device.getSmartDevice(), spine) << "the SPINE device is reused";
}

TEST_F(DeviceTest, StartBuildsTheDeviceInformationEntityAndTheConnector) {
  device.configure(configuration());
  device.setSecurityHandler(security);
  device.start();

  auto spine = device.getSmartDevice();
  auto description = spine->getDeviceDescription();
  EXPECT_EQ(description.getDeviceAddress(), kAddress);
  EXPECT_EQ(description.getDeviceType(), "Generic");
  EXPECT_EQ(description.getNetworkFeatureSet(), "smart");
  EXPECT_EQ(description.getLastStateChange().getValue(), 0u);

  auto entity = device.getDeviceInformationEntity();
  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(spine->getPrimaryDeviceInformationEntity(), entity);
  EXPECT_EQ(entity->getNodeManagementFeature(), device.getNodeManagementFeature());
  auto manufacturer = entity->getDeviceClassificationFeature()->getDeviceClassificationManufacturerData();
  EXPECT_EQ(manufacturer.getDeviceName(), "Controller");
  EXPECT_EQ(manufacturer.getBrandName(), "Hesk");
  EXPECT_EQ(manufacturer.getSerialNumber(), "42");
  EXPECT_FALSE(manufacturer.getVendorNameIsSet());

  auto connector = device.getConnector();
  // The handler has to reach the connector before initialize, which depends on the handler's
  // certificate.
  EXPECT_EQ(connector->journal(), (std::vector<std::string>{"setSecurityHandler", "initialize"}));
  EXPECT_EQ(connector->getConfiguration().getShipId(), "HESK-1");
  EXPECT_EQ(connector->getConfiguration().getShipHostPort(), 4712);
  EXPECT_EQ(connector->getOwnSki(), security->getOwnSki());
  EXPECT_EQ(device.remoteInfos.getConnector(), connector);
  EXPECT_EQ(device.remoteInfos.getSpineDevice(), spine);
  // This registration is the way in for remote data: the SPINE device calls remoteInfos, which
  // passes discoveries on to the device.
  EXPECT_EQ(spine->getDeviceCallbackListener(), &device.remoteInfos);
  // Initialisation is the last entry because the entities and the connector must be in place by
  // then.
  EXPECT_EQ(spine->journal().back(), "initialize");
}

// One actor in every domain: a client CEM, server actors and a heat pump
// with its compressor.  The device publishes their use cases domain by
// domain and takes their entities down again when it stops.
TEST_F(DeviceTest, ActorsOfEveryDomainStartAnnounceTheirUseCasesAndStop) {
  ServerActor evse("evseUseCase");
  ServerActor gcp("gcpUseCase");
  ClientCem cem("gridCemUseCase");
  ServerActor washer("washerUseCase");
  ServerActor inverter("inverterUseCase");
  ParentActor heatPump("heatPumpUseCase");
  ExtensionActor compressor("compressorUseCase");
  // No domain is running yet, so connecting only assigns ids and registers the actors;
  // device.start() is what starts them.
  usecase::connectToDomain(device.getDomain<Emobility>(), evse);
  usecase::connectToDomain(device.getDomain<Grid>(), gcp);
  usecase::connectToDomain(device.getDomain<Grid>(), cem);
  usecase::connectToDomain(device.getDomain<Whitegoods>(), washer);
  usecase::connectToDomain(device.getDomain<InverterDomain>(), inverter);
  usecase::connectToDomain(device.getDomain<Hvac>(), heatPump);
  // The compressor takes its id from the heat pump and not from the device-wide pool, so it is
  // found below under the two-part path of parent id and own id.
  usecase::connectToActor(heatPump, compressor);

  device.configure(configuration());
  device.setSecurityHandler(security);
  device.start();

  // The two Grid actors appear side by side in the order they were connected, and the compressor
  // directly follows its heat pump.
  EXPECT_EQ(published(device),
            (std::vector<std::string>{"evseUseCase", "gcpUseCase", "gridCemUseCase", "washerUseCase", "inverterUseCase",
                                      "heatPumpUseCase", "compressorUseCase"}));
  const auto data = device.getNodeManagementFeature()->getUseCaseData();
  for (const auto& info : data.getUseCaseInformation()) {
    ASSERT_TRUE(info.getAddressIsSet());
    EXPECT_EQ(info.getAddress().getDevice(), kAddress);
  }
  auto spine = device.getSmartDevice();
  EXPECT_NE(spine->getEntity({gcp.entityId}), nullptr);
  EXPECT_NE(spine->getEntity({cem.entityId}), nullptr);
  EXPECT_NE(spine->getEntity({heatPump.entityId, compressor.entityId}), nullptr);
  // Seven actors give seven entities; the compressor's nested entity counts like the others.
  EXPECT_EQ(spine->getEntities().size(), 7u);
  EXPECT_EQ(compressor.starts, 1);
  // Two actors of one domain have different ids.
  EXPECT_NE(gcp.entityId, cem.entityId);

  device.stop();
  EXPECT_FALSE(device.isStarted());
  EXPECT_TRUE(spine->getEntities().empty());
  EXPECT_EQ(evse.stops, 1);
  // The compressor is stopped through its parent, and exactly once.
  EXPECT_EQ(compressor.stops, 1);
  EXPECT_EQ(cem.parts.entity, nullptr);
  // The close comes last, after the actors have removed their entities from the SPINE device.
  EXPECT_EQ(spine->journal().back(), "close");
  EXPECT_EQ(device.remoteInfos.getConnector(), nullptr);
  EXPECT_THROW(device.getConnector(), std::runtime_error);
  // What was published stays.
  EXPECT_EQ(published(device).size(), 7u);
}

TEST_F(DeviceTest, SecondStartOnlyLogs) {
  ServerActor gcp("gcpUseCase");
  usecase::connectToDomain(device.getDomain<Grid>(), gcp);
  device.configure(configuration());
  device.setSecurityHandler(security);
  device.start();
  device.start();
  EXPECT_TRUE(log.contains(dorv_logging::Level::Notice, "Device already started, doing nothing"));
  // Both counters stay at one: the second call returns before it reaches the domains or publishes
  // again.
  EXPECT_EQ(device.getNodeManagementFeature()->useCaseDataUpdates(), 1);
  EXPECT_EQ(gcp.starts, 1);
}

TEST_F(DeviceTest, NewSecurityHandlerRestartsTheDevice) {
  ServerActor gcp("gcpUseCase");
  ServerActor washer("washerUseCase");
  usecase::connectToDomain(device.getDomain<Grid>(), gcp);
  usecase::connectToDomain(device.getDomain<Whitegoods>(), washer);
  device.configure(configuration());
  device.setSecurityHandler(security);
  device.start();
  auto firstFeature = device.getNodeManagementFeature();
  auto firstConnector = device.getConnector();

  // Replacing the handler on a running device causes a full stop and start, hence two starts and
  // one stop for the actor. The node management feature and the connector are rebuilt, while the
  // actors stay registered and are announced again.
  device.setSecurityHandler(std::make_shared<FakeSecurity>());
  EXPECT_TRUE(device.isStarted());
  EXPECT_NE(device.getNodeManagementFeature(), firstFeature);
  EXPECT_NE(device.getConnector(), firstConnector);
  EXPECT_EQ(published(device), (std::vector<std::string>{"gcpUseCase", "washerUseCase"}));
  EXPECT_EQ(gcp.starts, 2);
  EXPECT_EQ(gcp.stops, 1);
}

TEST_F(DeviceTest, UpdateUseCaseDataOnlyOnAStartedDevice) {
  ServerActor gcp("gcpUseCase");
  usecase::connectToDomain(device.getDomain<Grid>(), gcp);
  device.updateUseCaseData();  // not started: nothing, and no crash
  device.configure(configuration());
  device.setSecurityHandler(security);
  device.start();
  device.stop();
  device.updateUseCaseData();
  // The single update comes from the start; the call after stop() added none. The feature itself
  // can still be read after a stop.
  EXPECT_EQ(device.getNodeManagementFeature()->useCaseDataUpdates(), 1);

  device.start();
  // Names are read from the actors on each update, so a change made after the start shows up
  // without a restart.
  gcp.useCaseName = "renamed";
  device.updateUseCaseData();
  EXPECT_EQ(published(device), (std::vector<std::string>{"renamed"}));
}

TEST(NodeManagementUseCaseDataTest, RecordsGetTheDeviceAddressWhereTheyNameNone) {
  // The device field is used only when hasDevice is set. A false expectEntityKept means the
  // resulting address must not carry entity 7.
  struct Case {
    const char* name;
    bool hasAddress;
    bool hasDevice;
    std::string device;
    std::string expectedDevice;
    bool expectEntityKept;
  };
  const std::vector<Case> cases = {
      {"no address", false, false, "", kAddress, false},
      {"address without device", true, false, "", kAddress, true},
      {"address naming a device", true, true, "d:_i:other", "d:_i:other", true},
  };
  for (const auto& c : cases) {
    std::vector<UseCaseInformationData> infos(1);
    if (c.hasAddress) {
      dorv_datagram::FeatureAddress address;
      address.setEntity({7});
      if (c.hasDevice) address.setDevice(c.device);
      infos[0].setAddress(address);
    }
    // Only a missing device part is filled in. Entity 7 without a device becomes entity 7 on
    // kAddress, while a record naming d:_i:other keeps that name. The records passed in are
    // changed too, so infos[0] must afterwards equal the result.
    auto data = detail::buildNodeManagementUseCaseData(kAddress, infos);
    ASSERT_EQ(data.getUseCaseInformation().size(), 1u) << c.name;
    const auto& address = data.getUseCaseInformation()[0].getAddress();
    EXPECT_EQ(address.getDevice(), c.expectedDevice) << c.name;
    // Comparing two truth values lets one line cover both outcomes: without an input address the
    // entity list differs from {7}, and that is expected.
    EXPECT_EQ(address.getEntity() == std::vector<std::uint32_t>{7}, c.expectEntityKept) << c.name;
    EXPECT_FALSE(address.getFeatureIsSet()) << c.name;
    EXPECT_EQ(infos[0].getAddress(), address) << c.name << ": changed in place";
  }
}

// Keeps the remote address and the number of records for each discovery. The interface's
// destructor is protected, so the device cannot delete a listener through its pointer; the test
// owns it.
struct RecordingListener : UseCaseDiscoveryListener {
  virtual ~RecordingListener() = default;
  std::vector<std::pair<std::string, std::size_t>> calls;
  void onRemoteDeviceAdded(const std::string&) override {}
  void onRemoteDeviceRemoved(const std::string&) override {}
  void onRemoteUseCaseInformation(const std::string& remote,
                                  const std::vector<UseCaseInformationData>& infos) override {
    calls.emplace_back(remote, infos.size());
  }
};

TEST_F(DeviceTest, RemoteUseCaseDataReachesTheDomainsActorsAndTheListener) {
  RecordingListener listener;
  ServerActor evse("evseUseCase");
  ParentActor heatPump("heatPumpUseCase");
  ExtensionActor compressor("compressorUseCase");
  usecase::connectToDomain(device.getDomain<Emobility>(), evse);
  usecase::connectToDomain(device.getDomain<Hvac>(), heatPump);
  usecase::connectToActor(heatPump, compressor);
  device.configure(configuration());
  device.setSecurityHandler(security);
  device.start();
  dorv_datagram::NodeManagementUseCaseData remote;
  remote.setUseCaseInformation(std::vector<UseCaseInformationData>(2));

  // Without a listener only the domains hear it.
  device.remoteInfos.onRemoteUseCaseData("d:_i:remote", remote);
  device.setUseCaseDiscoveryListener(&listener);
  device.remoteInfos.onRemoteUseCaseData("d:_i:remote", remote);
  // Null takes the listener off again, so only the second of the three deliveries reaches it,
  // while the actors hear all three.
  device.setUseCaseDiscoveryListener(nullptr);
  device.remoteInfos.onRemoteUseCaseData("d:_i:remote", remote);
  EXPECT_EQ(evse.heardDiscoveries.size(), 3u);
  EXPECT_EQ(heatPump.heardDiscoveries.size(), 3u);
  // The compressor is attached to the heat pump and not to a domain, yet it must hear each
  // discovery as well.
  EXPECT_EQ(compressor.heardDiscoveries.size(), 3u);
  ASSERT_EQ(listener.calls.size(), 1u);
  EXPECT_EQ(listener.calls[0], (std::pair<std::string, std::size_t>{"d:_i:remote", 2}));
}

TEST(DeviceLifetimeTest, DestroyingAStartedDeviceStopsItsActorsAndClosesTheSpineDevice) {
  auto security = std::make_shared<FakeSecurity>();
  // Declared outside the block so that the SPINE device outlives the EebusDevice and its journal
  // can be read afterwards. With no explicit stop() call, the close must come from the destructor.
  std::shared_ptr<dorv_spine::SmartDevice> spine;
  {
    EebusDevice device;
    device.configure(configuration());
    device.setSecurityHandler(security);
    device.start();
    spine = device.getSmartDevice();
  }
  EXPECT_EQ(spine->journal().back(), "close");
}

}  // namespace
}  // namespace dorv::eebus
