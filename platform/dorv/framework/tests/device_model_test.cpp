// The device-model stand-in as the engine and its tests rely on it: entity
// ids, the SPINE device's entities and detailed discovery, the SHIP
// connector shell with its security handler and status events, remote infos
// and the settings taken from the device configuration.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dorv/framework/device_configuration.h"
#include "platform/dorv/framework/domain.h"
#include "platform/dorv/framework/server_actor.h"
#include "platform/dorv/framework/spine_device.h"
#include "platform/dorv/framework/uc_com_connector.h"
#include "platform/dorv/spine/nodemanagement.h"

namespace {

// An id that was given back is handed out again before a new one is opened. After 1, 2 and 3 the
// next new id would be 4, but the returned 2 fills the gap first.
TEST(AddressorTest, HandsOutTheLowestFreeIdFromOne) {
  dorv::util::Addressor addressor;
  EXPECT_EQ(addressor.get(), 1u);
  EXPECT_EQ(addressor.get(), 2u);
  EXPECT_EQ(addressor.get(), 3u);
  addressor.remit(2);
  EXPECT_EQ(addressor.get(), 2u);
  EXPECT_EQ(addressor.get(), 4u);
}

// Builds a device from its description and its information entity, adds one more entity and checks
// that the detailed discovery shows both. Removal and refusal come last because they change the
// state that the earlier checks read.
TEST(SmartDeviceTest, EntitiesByIdsAndTheDetailedDiscovery) {
  dorv_spine::SmartDevice device;
  dorv_datagram::NetworkManagementDeviceDescriptionData description;
  description.setDeviceAddress("d:_i:1_hems");
  device.setDeviceDescription(description);
  auto info = dorv_spine::PrimaryDeviceInformationEntity::createBasicDeviceInformationEntity();
  // These two features are the ones the discovery lists further down, in the order in which they
  // are set here.
  info->setNodeManagementFeature(std::make_shared<dorv_spine::PrimaryNodeManagementFeature>(false));
  info->setDeviceClassificationFeature(std::make_shared<dorv_spine::DeviceClassificationFeature>());
  device.setPrimaryDeviceInformationEntity(info);

  dorv_datagram::EntityAddress address;
  address.setEntity({3});
  // The actor is made without a device, so its entity reaches the device through the explicit
  // addEntity call.
  dorv::usecase::core::server::Actor actor(nullptr, address, dorv_datagram::EntityType(35u));
  EXPECT_TRUE(device.addEntity(actor.getEntity()));
  // The twin differs in its entity type but has the same id list {3}, so the refusal shows that
  // the ids alone decide.
  dorv::usecase::core::server::Actor twin(nullptr, address, dorv_datagram::EntityType(29u));
  EXPECT_FALSE(device.addEntity(twin.getEntity())) << "one entity per id list";

  // The information entity comes first with id 0, then the actor's entity. The actor's address was
  // built without a device, yet its entry carries the device address from the description.
  auto discovery = device.getDetailedDiscovery();
  ASSERT_EQ(discovery.getEntityInformation().size(), 2u);
  EXPECT_EQ(discovery.getEntityInformation()[0].getEntityAddress().getEntity(), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(discovery.getEntityInformation()[1].getEntityAddress().getDevice(), "d:_i:1_hems");
  // Both features belong to the information entity; nothing in this test puts a feature on the
  // actor's entity.
  ASSERT_EQ(discovery.getFeatureInformation().size(), 2u);
  EXPECT_EQ(discovery.getFeatureInformation()[0].getFeatureType().getValue(),
            static_cast<std::uint32_t>(dorv_datagram::FeatureType::NodeManagement));

  // Removing {3} leaves the information entity at {0} in place and frees the ids for a later
  // addEntity.
  device.removeEntity({3});
  EXPECT_EQ(device.getEntity({3}), nullptr);
  EXPECT_EQ(device.getEntity({0}), info);
  // The ids {3} are free again at this point, so the refusal below comes from the switch and not
  // from a duplicate.
  device.refuseEntities(true);
  EXPECT_FALSE(device.addEntity(actor.getEntity()));
}

TEST(VersionTest, FillsTheModulePattern) {
  // The argument names the module whose version goes in. Only the #version mark is replaced; the
  // text around it stays, including both spaces after the colon.
  EXPECT_EQ(dorv_spine::util::Version(" - SPINE Framework:  #version").getModuleVersionInfo("framework"),
            " - SPINE Framework:  1.0.0");
  EXPECT_EQ(dorv_spine::util::Version("#version#postfix").getModuleVersionInfo("unknown"), "");
}

// A security handler reduced to what initialisation depends on. The three fields are public so
// that a test case can take the certificate or the key away or turn the key engine on; the other
// overrides return empty or false answers.
struct Security : dorv_uc_com_connector::SecurityInterface {
  std::vector<unsigned char> certificate{1, 2, 3};
  std::vector<unsigned char> key{4};
  bool tpm = false;
  std::vector<unsigned char> getCertificate(const std::string&, const std::string&) override { return {}; }
  dorv_uc_com_connector::TrustLevel getTrustLevel(const std::string&, const std::string&) override { return {}; }
  std::string getShipIdByCertificate(const std::vector<unsigned char>&) override { return {}; }
  bool setTrustLevel(const std::string&, const std::string&, const std::vector<unsigned char>&,
                     const dorv_uc_com_connector::TrustLevel&) override {
    return false;
  }
  bool revokeTrust(const std::string&, const std::string&) override { return false; }
  std::vector<std::string> getTrustStoreEntryIds() override { return {}; }
  std::vector<unsigned char> getOwnCertificate() override { return certificate; }
  std::vector<unsigned char> getOwnPrivateKey() override { return key; }
  std::string getOwnSki() override { return "ab"; }
  bool isBlacklisted(const std::string&) override { return false; }
  bool addBlacklistEntry(const std::string&) override { return false; }
  bool removeBlacklistEntry(const std::string&) override { return false; }
  std::vector<std::string> getBlacklist() override { return {}; }
  bool isPreTrusted(const std::string&) override { return false; }
  bool addPreTrustEntry(const std::string&) override { return false; }
  bool removePreTrustEntry(const std::string&) override { return false; }
  std::vector<std::string> getPreTrustList() override { return {}; }
  // When this is true the connector accepts an empty private key, as the key engine case below
  // shows.
  bool useTPM2Engine() const override { return tpm; }
};

// Each failing row departs from the full identity in just one point, so a wrong result points to
// its cause. The key engine row departs in two, an empty key and the engine turned on, and still
// has to initialise.
TEST(UcComConnectorTest, InitialisesOnlyWithAnOwnIdentity) {
  struct Case {
    const char* name;
    bool handler;
    bool certificate;
    bool key;
    bool tpm;
    bool hook;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"full identity", true, true, true, false, false, true},
      {"no handler", false, true, true, false, false, false},
      {"no certificate", true, false, true, false, false, false},
      {"no key", true, true, false, false, false, false},
      {"key in a key engine", true, true, false, true, false, true},
      {"failure hook", true, true, true, false, true, false},
  };
  for (const auto& c : cases) {
    // Handler and connector are made anew for each row, so a cleared key or an earlier
    // initialisation cannot carry over.
    auto security = std::make_shared<Security>();
    if (!c.certificate) security->certificate.clear();
    if (!c.key) security->key.clear();
    security->tpm = c.tpm;
    dorv_uc_com_connector::UcComConnector connector;
    if (c.handler) connector.setSecurityHandler(security);
    // Set before initialize, since it makes that call fail even with a full identity.
    connector.failInitialize(c.hook);
    dorv_uc_com_connector::Configuration configuration;
    configuration.setShipId("HESK-1");
    EXPECT_EQ(connector.initialize(configuration), c.expected) << c.name;
    // The return value and the stored state have to agree, in the failing rows too.
    EXPECT_EQ(connector.isInitialized(), c.expected) << c.name;
    if (c.expected) {
      EXPECT_EQ(connector.getOwnSki(), "ab") << c.name;
      EXPECT_EQ(connector.getConfiguration().getShipId(), "HESK-1") << c.name;
    }
  }
}

TEST(UcComConnectorTest, CallsAreJournalled) {
  // The connector gets a plain pointer to this object. It is declared before the connector and
  // therefore destroyed after it, so the pointer stays valid for the connector's whole life.
  struct Silent : dorv_uc_com_connector::StatusInterface {
    void onClose(int, const std::string&, const dorv_uc_com_connector::ConnectionInfo&) override {}
    void onDataExchangeEnabled(const dorv_uc_com_connector::ConnectionInfo&) override {}
    dorv_uc_com_connector::TrustLevel onTrustCertificate(const dorv_uc_com_connector::ConnectionInfo&,
                                                         const std::string&, const std::vector<unsigned char>&,
                                                         std::stop_token) override {
      return {};
    }
  } silent;
  dorv_uc_com_connector::UcComConnector connector;
  connector.setStatusInterface(&silent);
  connector.shutdown();
  EXPECT_TRUE(connector.isShutDown());
  // The journal keeps the order of the calls. The isShutDown query just before leaves no entry.
  EXPECT_EQ(connector.journal(), (std::vector<std::string>{"setStatusInterface", "shutdown"}));
}

TEST(RemoteInfosTest, KeepsWhatRemoteDevicesReportUntilCleared) {
  dorv::util::RemoteInfos infos;
  // A device that has reported nothing raises an exception here. Once a discovery has arrived,
  // even a default-constructed one, the same call succeeds.
  EXPECT_THROW(infos.getDetailedDiscovery("d:_i:wallbox"), std::out_of_range);
  infos.setNodeIdentity("d:_i:wallbox", "WB-1", "cafe");
  infos.onRemoteDetailedDiscovery("d:_i:wallbox", dorv_datagram::NodeManagementDetailedDiscoveryData());
  // Use-case data without a device to pass it to is only kept.
  infos.onRemoteUseCaseData("d:_i:wallbox", dorv_datagram::NodeManagementUseCaseData());
  EXPECT_EQ(infos.getRemoteDevices(), (std::vector<std::string>{"d:_i:wallbox"}));
  EXPECT_EQ(infos.getShipId("d:_i:wallbox"), "WB-1");
  EXPECT_EQ(infos.getSki("d:_i:wallbox"), "cafe");
  EXPECT_NO_THROW(infos.getDetailedDiscovery("d:_i:wallbox"));
  // Removal takes the device off the list; clear, further down, also drops an identity that was
  // set without any discovery.
  infos.onRemoteDeviceRemoved("d:_i:wallbox");
  EXPECT_TRUE(infos.getRemoteDevices().empty());
  infos.setNodeIdentity("d:_i:heatpump", "HP", "beef");
  infos.clear();
  EXPECT_EQ(infos.getShipId("d:_i:heatpump"), "");
}

TEST(DeviceConfigurationTest, DeviceSettingsFromTheGeneralAndShipSections) {
  // The outer keys are the sections and the inner ones the settings. Vendor is present but empty
  // and no brand is given at all; both leave their field unset.
  const dorv::eebus::DeviceConfiguration configuration{
      {"General", {{"SpineDeviceAddress", "d:_i:1_hems"}, {"DeviceName", "HEMS"}, {"Vendor", ""}, {"Model", "M1"}}},
      {"SHIP", {{"ShipId", "HESK-1"}, {"InstanceName", "hems"}, {"HostAddress", "localhost"}, {"Port", "4711"}}}};
  EXPECT_EQ(configuration.getSpineAddress(), "d:_i:1_hems");
  const auto data = configuration.getManufacturerData();
  EXPECT_EQ(data.getDeviceName(), "HEMS");
  // The Model setting is delivered as the device code.
  EXPECT_EQ(data.getDeviceCode(), "M1");
  EXPECT_FALSE(data.getVendorNameIsSet()) << "an empty value leaves its field unset";
  EXPECT_FALSE(data.getBrandNameIsSet());
  const auto ship = configuration.getUcComConfiguration();
  EXPECT_EQ(ship.getShipId(), "HESK-1");
  EXPECT_EQ(ship.getInstanceName(), "hems");
  EXPECT_EQ(ship.getShipHostAddress(), "localhost");
  EXPECT_EQ(ship.getShipHostPort(), 4711);

  // Text after the digits spoils the whole port: the result is 0, not 47. The General section is
  // absent here, which the SHIP settings do not need.
  const dorv::eebus::DeviceConfiguration badPort{{"SHIP", {{"Port", "47x"}}}};
  EXPECT_EQ(badPort.getUcComConfiguration().getShipHostPort(), 0);
}

}  // namespace
