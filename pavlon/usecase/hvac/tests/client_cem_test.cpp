// The HVAC client CEM in its three variants: the scenarios it registers, the
// use cases it announces, the remote actors it builds from the simulator's
// entities (names, parent ids, replacements, removals), its replay of known
// devices at start, and its life on a domain.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "pavlon/usecase/device/device_interface.h"
#include "pavlon/usecase/hvac/client_cem.h"
#include "platform/dorv/remote/remote_infos_feed.h"
#include "platform/dorv/remote/simulator.h"

namespace dorv::usecase::hvac::client {
namespace {

namespace dd = dorv_datagram;

// What the framework calls back into on a domain; nothing to do here.
class QuietDevice : public dorv::eebus::DeviceInterface {
 public:
  virtual ~QuietDevice() = default;
  void initialize() override {}
  void updateUseCaseData() override {}
  void propagateUseCaseDiscovery(const std::string&, const dd::UseCaseDiscovery&) override {}
  void setUseCaseDiscoveryListener(dorv::eebus::UseCaseDiscoveryListener*) override {}
};

// Records what the CEM reports, as "+<kind> <parent>/<id>" and "-<kind> ...".
template <class C>
class Recorder : public C::DiscoveryListener {
 public:
  // Heat pump and child reports go into this one list in order of arrival, so a comparison with it
  // also checks how the two kinds interleave.
  std::vector<std::string> lines;
};

// For a variant whose listener hears of children as well. The overloads differ by their number of
// ids: one id is a heat pump, two are a parent and its child. The members are reached through
// this-> because the base depends on C, and an unqualified name would not be looked up there.
template <class C>
class FullRecorder : public Recorder<C> {
 public:
  void onDiscovered(const std::string& id) override { this->lines.push_back("+HeatPump " + id); }
  void onRemoved(const std::string& id) override { this->lines.push_back("-HeatPump " + id); }
  void onDiscovered(const std::string& parent, const std::string& id) override {
    this->lines.push_back("+Child " + parent + "/" + id);
  }
  void onRemoved(const std::string& parent, const std::string& id) override {
    this->lines.push_back("-Child " + parent + "/" + id);
  }
};

// Has no overrides with two ids. That it can still be instantiated shows that this variant's
// listener leaves no child callback to implement.
template <class C>
class HvacOnlyRecorder : public Recorder<C> {
 public:
  void onDiscovered(const std::string& id) override { this->lines.push_back("+HeatPump " + id); }
  void onRemoved(const std::string& id) override { this->lines.push_back("-HeatPump " + id); }
};

using FullCem = Cem<FullVariant>;
using HvacOnlyCem = Cem<HvacOnlyVariant>;
using GenericOnlyCem = Cem<GenericOnlyVariant>;

// The CEMs under test are locals of the test bodies, while the device, simulator and domain live
// here. A test can therefore discover entities before a CEM exists, or stop and restart the domain
// under a living one.
class HvacCemTest : public ::testing::Test {
 protected:
  // Wires up the surroundings but starts nothing: the domain starts in start() or in the test
  // itself, so a test chooses what happens before that.
  HvacCemTest() {
    dd::NetworkManagementDeviceDescriptionData description;
    description.setDeviceAddress("d:engine");
    device->setDeviceDescription(description);
    domain.connect(&eebus);
    remote_sim::feedRemoteInfos(sim, eebus.remoteInfos);
  }
  // Runs after the test body has ended, so a CEM declared there is already destroyed when the
  // domain stops.
  ~HvacCemTest() override { domain.stop(); }

  // Announces one entity through the simulator. The ship id and SKI are derived from the device
  // name, so "d:hp" gives "SHIP-d:hp" and "ski-d:hp", which the identity test compares. The tests
  // find entity {1, 1} of that device under the id "d:hp:[1,1]". An entity without a parent leaves
  // the last argument out.
  std::string discover(const std::string& dev, std::vector<std::uint32_t> entity, dd::EntityType::Value type,
                       std::vector<std::uint32_t> parent = {}) {
    remote_sim::EntitySpec spec;
    spec.device = dev;
    spec.entity = std::move(entity);
    spec.type = dd::EntityType(type);
    spec.shipId = "SHIP-" + dev;
    spec.ski = "ski-" + dev;
    spec.parent = std::move(parent);
    return sim.discover(spec);
  }

  // The usual order: first the source of remote entities, then the connection, then the domain's
  // start. Entities discovered before this call reach the CEM through the replay at start, later
  // ones as they are discovered.
  template <class C>
  void start(C& cem) {
    cem.remoteEntities = &sim;
    connectToDomain(domain, cem);
    domain.start(device);
  }

  QuietDevice eebus;
  std::shared_ptr<dorv_spine::SmartDevice> device = std::make_shared<dorv_spine::SmartDevice>();
  remote_sim::Simulator sim;
  // Declared last and so destroyed first, while the device interface, the device and the simulator
  // still exist.
  Hvac domain;
};

// Per entity type, the identifiers of the registered scenarios in order.
std::map<std::uint32_t, std::vector<std::string>> registrations(void (*reg)(core::client::RemoteActorFactory&)) {
  core::client::RemoteActorFactory factory;
  reg(factory);
  std::map<std::uint32_t, std::vector<std::string>> out;
  // A key comes into being with its first scenario, so a type without scenarios is missing from
  // the map instead of holding an empty list. The expected maps rely on this: the hvac-only one
  // has no entries for 1 and 7.
  for (std::uint32_t type : {15u, 20u, 3u, 30u, 1u, 7u})
    for (const auto& s : factory.getUsecaseScenarios(dd::EntityType(type))) out[type].push_back(s->getIdentifier());
  return out;
}

TEST(HvacCemRegistration, EachVariantRegistersItsKindsScenariosInHostingOrder) {
  const std::vector<std::string> lpc = {"lpcConsumptionPowerLimit", "lpcPowerConsumptionNominalMax",
                                        "lpcFailsafeDurationMinimum", "lpcFailsafeConsumptionPowerLimit",
                                        "lpcContractualConsumptionNominalMax"};
  // Built by a lambda that is called at once: "mpc", the five lpc scenarios, then "heartbeat",
  // seven identifiers in all.
  auto withLpc = [&lpc] {
    std::vector<std::string> v = {"mpc"};
    v.insert(v.end(), lpc.begin(), lpc.end());
    v.push_back("heartbeat");
    return v;
  }();
  // Types 15 and 1 share the list with the power limit, while type 7 gets monitoring and the
  // heartbeat without it.
  const std::map<std::uint32_t, std::vector<std::string>> generic = {
      {15, withLpc}, {1, withLpc}, {7, {"mpc", "heartbeat"}}};
  const std::vector<std::string> itpcm = {
      "itpcmConcurrentSimulationCapability", "itpcmMaxSimulationCycles", "itpcmTimeoutIncentiveRequest",
      "itpcmTimeoutWaitWriteable", "itpcmCommittedIncentiveTable", "itpcmCommittedPowerPlan",
      "itpcmPreliminaryIncentiveTable", "itpcmPreliminaryPowerPlan", "itpcmCommittedIncentiveTableUnsolicitedUpdate",
      "itpcmCommittedPowerPlanUnsolicitedUpdate"};
  // Both insertions go to the front, so the later one ends up first. The list for type 15 becomes
  // "mcsgrc", the ten itpcm scenarios, then the seven generic ones: 18 identifiers.
  auto full = generic;
  full[15].insert(full[15].begin(), itpcm.begin(), itpcm.end());
  full[15].insert(full[15].begin(), "mcsgrc");
  const std::vector<std::string> room = {"mrtTemperature",     "crhtHeatingTemperatureSetpoint",
                                         "crctCoolingTemperatureSetpoint", "mrcsf", "mrhsf", "crcsfOperationMode",
                                         "crhsfOperationMode"};
  const std::vector<std::string> dhw = {"mdsfOperationMode", "mdsfOverrun", "cdsfOperationMode", "cdsfOverrun",
                                        "mdtTemperature",    "cdtTemperatureSetpoint"};
  const std::vector<std::string> outdoor = {"mot"};
  full[20] = room;
  full[20].push_back("heartbeat");
  full[3] = dhw;
  full[3].push_back("heartbeat");
  full[30] = outdoor;
  full[30].push_back("heartbeat");
  // Put together separately because this variant has neither the lpc scenarios nor the heartbeat:
  // 1 + 10 + 1 = 12 identifiers for type 15.
  std::vector<std::string> hvacOnly = {"mcsgrc"};
  hvacOnly.insert(hvacOnly.end(), itpcm.begin(), itpcm.end());
  hvacOnly.push_back("mpc");
  struct Case {
    const char* name;
    void (*reg)(core::client::RemoteActorFactory&);
    std::map<std::uint32_t, std::vector<std::string>> expected;
  } cases[] = {
      {"full", &FullCem::registerScenarios, full},
      {"generic-only", &GenericOnlyCem::registerScenarios, generic},
      // No heartbeat and nothing on compressors (1) and immersion heaters (7).
      {"hvac-only", &HvacOnlyCem::registerScenarios, {{15, hvacOnly}, {20, room}, {3, dhw}, {30, outdoor}}},
  };
  // The variant's name is added to the message, since a failure in this loop would otherwise not
  // tell which case it belongs to.
  for (const auto& c : cases) EXPECT_EQ(registrations(c.reg), c.expected) << c.name;
}

// Flattens the announcement into use-case names in their order. Repeated names are kept, because a
// use case hosted by several kinds is expected several times.
std::vector<std::string> announced(std::vector<dd::UseCaseInformationData> infos) {
  std::vector<std::string> out;
  for (const auto& info : infos)
    for (const auto& support : info.getUseCaseSupport()) out.push_back(support.getUseCaseName());
  return out;
}

TEST(HvacCemAnnouncement, EachHostedUseCaseOnceKindByKindWithoutTheHeartbeat) {
  const std::string mpc = "monitoringOfPowerConsumption", lpc = "limitationOfPowerConsumption";
  const std::string sg = "monitoringAndControlOfSmartGridReadyConditions";
  const std::string it = "incentiveTableBasedPowerConsumptionManagement";
  const std::string mrcsf = "monitoringOfRoomCoolingSystemFunction", mrhsf = "monitoringOfRoomHeatingSystemFunction";
  const std::string crcsf = "configurationOfRoomCoolingSystemFunction",
                    crhsf = "configurationOfRoomHeatingSystemFunction";
  const std::string mdsf = "monitoringOfDhwSystemFunction", cdsf = "configurationOfDhwSystemFunction";
  const std::string mrt = "monitoringOfRoomTemperature", mdt = "monitoringOfDhwTemperature",
                    mot = "monitoringOfOutdoorTemperature";
  const std::string crht = "configurationOfRoomHeatingTemperature", crct = "configurationOfRoomCoolingTemperature",
                    cdt = "configurationOfDhwTemperature";
  // Read kind by kind: four names for the heat pump, seven for the room, four for hot water, one
  // for the outdoor sensor, two for the compressor and one for the immersion heater, 19 in all.
  // "Once" holds within a kind, so mpc appears three times. A use case with several scenarios,
  // such as lpc with five, still gives one name.
  EXPECT_EQ(announced(FullCem().getUseCaseInformation()),
            (std::vector<std::string>{sg, it, mpc, lpc, mrt, crht, crct, mrcsf, mrhsf, crcsf, crhsf, mdsf, cdsf, mdt,
                                      cdt, mot, mpc, lpc, mpc}));
  EXPECT_EQ(announced(GenericOnlyCem().getUseCaseInformation()), (std::vector<std::string>{mpc, lpc, mpc, lpc, mpc}));
  EXPECT_EQ(announced(HvacOnlyCem().getUseCaseInformation()),
            (std::vector<std::string>{sg, it, mpc, mrt, crht, crct, mrcsf, mrhsf, crcsf, crhsf, mdsf, cdsf, mdt, cdt,
                                      mot}));
}

TEST_F(HvacCemTest, StartBuildsTheClientEntityAndTheHeartbeatServer) {
  FullCem cem;
  start(cem);
  auto entity = device->getEntity({cem.entityId});
  ASSERT_TRUE(entity);
  EXPECT_EQ(entity->getEntityDescription().getEntityType().getValue(), 41u);
  EXPECT_TRUE(entity->getFeature(1));
  EXPECT_TRUE(entity->getFeature(1000));
  // Connected while the domain is already running: its entity must be on the device right away,
  // without another start.
  HvacOnlyCem bare;
  connectToDomain(domain, bare);
  auto bareEntity = device->getEntity({bare.entityId});
  ASSERT_TRUE(bareEntity);
  EXPECT_TRUE(bareEntity->getFeature(1));
  EXPECT_FALSE(bareEntity->getFeature(1000)) << "no heartbeat sender in the hvac-only variant";
}

TEST_F(HvacCemTest, ActorsCarryTheirUseCasesNamesAndTheirDevicesIdentity) {
  FullCem full;
  start(full);
  discover("d:hp", {1}, dd::EntityType::HeatPumpAppliance);
  discover("d:hp", {1, 1}, dd::EntityType::Compressor, {1});
  discover("d:hp", {1, 2}, dd::EntityType::ElectricalImmersionHeater, {1});
  // The names are the union over the hosted use cases. The smaller actors below show the parts:
  // the immersion heater, with mpc alone, is a "MonitoredUnit", and lpc adds "ControllableSystem"
  // on the compressor. The heartbeat adds no name.
  const auto hp = full.heatPumps().getActor("d:hp:[1]")->getNodeInfo();
  EXPECT_EQ(hp.actorNames,
            (std::set<std::string>{"ControllableSystem", "EnergyConsumer", "HeatPump", "MonitoredUnit"}));
  EXPECT_EQ(hp.shipId, "SHIP-d:hp");
  EXPECT_EQ(hp.ski, "ski-d:hp");
  EXPECT_EQ(full.compressors().getActor("d:hp:[1,1]")->getNodeInfo().actorNames,
            (std::set<std::string>{"ControllableSystem", "MonitoredUnit"}));
  EXPECT_EQ(full.compressors().getActor("d:hp:[1,1]")->getParentId(), "d:hp:[1]");
  EXPECT_EQ(full.electricalImmersionHeaters().getActor("d:hp:[1,2]")->getNodeInfo().actorNames,
            std::set<std::string>{"MonitoredUnit"});

  // The first CEM is still alive and was not disconnected, so the second joins it on the same
  // domain and device. A different device name keeps the new entities apart from the earlier ones.
  domain.stop();
  HvacOnlyCem hvacOnly;
  start(hvacOnly);
  discover("d:hp2", {1}, dd::EntityType::HeatPumpAppliance);
  discover("d:hp2", {1, 1}, dd::EntityType::Compressor, {1});
  // Without lpc in this variant, "ControllableSystem" is missing from the heat pump's names.
  EXPECT_EQ(hvacOnly.heatPumps().getActor("d:hp2:[1]")->getNodeInfo().actorNames,
            (std::set<std::string>{"EnergyConsumer", "HeatPump", "MonitoredUnit"}));
  EXPECT_TRUE(hvacOnly.compressors().actorIds().empty()) << "the hvac-only variant serves no compressor";
}

TEST_F(HvacCemTest, AddsReplaceRemovalsReportAndUnknownChildrenChangeNothing) {
  FullCem cem;
  FullRecorder<FullCem> listener;
  cem.setDiscoveryListener(&listener);
  start(cem);
  discover("d:hp", {1}, dd::EntityType::HeatPumpAppliance);
  auto first = cem.heatPumps().getActor("d:hp:[1]");
  // The second announcement of the same id is reported again as a discovery, with no removal in
  // between, although one actor remains stored.
  discover("d:hp", {1}, dd::EntityType::HeatPumpAppliance);
  auto second = cem.heatPumps().getActor("d:hp:[1]");
  EXPECT_NE(first, second) << "the same id twice: the second actor is stored";
  EXPECT_EQ(cem.heatPumps().actorIds().size(), 1u);
  discover("d:hp", {1, 1}, dd::EntityType::Compressor, {1});
  sim.remove("d:hp:[1,1]");
  // Unknown ids are treated differently by kind: the removal of an unknown heat pump is still
  // reported, that of an unknown compressor is not. The expected lines therefore contain
  // "d:nothing:[9]" but not "d:nothing:[9,1]".
  cem.heatPumpRemoved("d:nothing:[9]");
  cem.compressorRemoved("d:nothing:[9,1]");
  sim.remove("d:hp:[1]");
  EXPECT_EQ(listener.lines,
            (std::vector<std::string>{"+HeatPump d:hp:[1]", "+HeatPump d:hp:[1]", "+Child d:hp:[1]/d:hp:[1,1]",
                                      "-Child d:hp:[1]/d:hp:[1,1]", "-HeatPump d:nothing:[9]", "-HeatPump d:hp:[1]"}));
  EXPECT_TRUE(cem.heatPumps().actorIds().empty());

  // Without a listener the actor is still stored.
  cem.setDiscoveryListener(nullptr);
  discover("d:hp", {2}, dd::EntityType::HeatPumpAppliance);
  EXPECT_TRUE(cem.heatPumps().findActor("d:hp:[2]"));
  EXPECT_EQ(listener.lines.size(), 6u);
}

TEST_F(HvacCemTest, AVariantIgnoresTheKindsItLacks) {
  HvacOnlyCem cem;
  HvacOnlyRecorder<HvacOnlyCem> listener;
  cem.setDiscoveryListener(&listener);
  start(cem);
  sim.discover([] {
    remote_sim::EntitySpec spec;
    spec.device = "d:hp";
    spec.entity = {1};
    spec.type = dd::EntityType(dd::EntityType::HeatPumpAppliance);
    return spec;
  }());
  // The child handlers are called directly, with the heat pump's engine standing in for the
  // children's. The calls must compile and do nothing in this variant, so the heat pump's line
  // stays the sole one.
  cem.compressorAdded("d:hp:[1,1]", sim.engine("d:hp:[1]"));
  cem.compressorRemoved("d:hp:[1,1]");
  cem.electricalImmersionHeaterAdded("d:hp:[1,2]", sim.engine("d:hp:[1]"));
  EXPECT_EQ(listener.lines, std::vector<std::string>{"+HeatPump d:hp:[1]"});
}

// The devices are discovered as c, a, b but replayed as a, b, c, so the order comes from the
// domain's device names and not from the time of discovery. A device's child follows its parent
// before the next device starts.
TEST_F(HvacCemTest, StartReplaysTheDevicesTheDomainKnowsInTheirOrder) {
  discover("d:c", {1}, dd::EntityType::HeatPumpAppliance);
  discover("d:a", {1}, dd::EntityType::HeatPumpAppliance);
  discover("d:b", {1}, dd::EntityType::HeatPumpAppliance);
  discover("d:b", {1, 1}, dd::EntityType::Compressor, {1});
  FullCem cem;
  FullRecorder<FullCem> listener;
  cem.setDiscoveryListener(&listener);
  start(cem);
  EXPECT_EQ(cem.clientEntity.client->getDiscoveredDevices(), (std::vector<std::string>{"d:a", "d:b", "d:c"}));
  EXPECT_EQ(listener.lines, (std::vector<std::string>{"+HeatPump d:a:[1]", "+HeatPump d:b:[1]",
                                                      "+Child d:b:[1]/d:b:[1,1]", "+HeatPump d:c:[1]"}));
  // Stopped: the actors stay and no report arrives; started again, the
  // devices are replayed anew.
  domain.stop();
  EXPECT_EQ(cem.heatPumps().actorIds().size(), 3u);
  discover("d:d", {1}, dd::EntityType::HeatPumpAppliance);
  EXPECT_EQ(listener.lines.size(), 4u);
  domain.start(device);
  // The four earlier lines plus five from the new replay: d:a, d:b, the child of d:b, d:c, and
  // d:d, which was discovered while the domain was stopped.
  EXPECT_EQ(listener.lines.size(), 9u);
  EXPECT_TRUE(cem.heatPumps().findActor("d:d:[1]"));
}

TEST_F(HvacCemTest, ARefusedClientEntityFailsTheStartAndRegistersNothing) {
  device->refuseEntities(true);
  // The domain is started before connecting, unlike in start(), so that the refusal comes out of
  // connectToDomain itself.
  domain.start(device);
  FullCem cem;
  cem.remoteEntities = &sim;
  try {
    connectToDomain(domain, cem);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Could not add client to device");
  }
  EXPECT_FALSE(cem.clientEntity.client);
  // An entity discovered after the failed connection must not reach the CEM, which shows that no
  // callback was left registered.
  discover("d:hp", {1}, dd::EntityType::HeatPumpAppliance);
  EXPECT_TRUE(cem.heatPumps().actorIds().empty());
}

TEST_F(HvacCemTest, DetailedDiscoveryNeedsADomainAndTheIdGoesBackAtTheEnd) {
  {
    FullCem cem;
    try {
      cem.getDetailedDiscovery("d:hp");
      FAIL() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "CEM needs to be attached to a domain");
    }
  }
  discover("d:hp", {1}, dd::EntityType::HeatPumpAppliance);
  // Kept outside the inner scope, because the id is checked once more after the CEM is destroyed.
  std::uint32_t id = 0;
  {
    FullCem cem;
    start(cem);
    id = cem.entityId;
    EXPECT_NO_THROW(cem.getDetailedDiscovery("d:hp"));
    EXPECT_TRUE(domain.isRegistered(&cem));
    EXPECT_EQ(domain.entityAddress().taken().count(id), 1u);
    cem.disconnect();
    EXPECT_THROW(cem.getDetailedDiscovery("d:hp"), std::runtime_error);
    cem.owner = &domain;  // as connected, for the destructor's release
  }
  // The CEM's destructor has run by now: its entity id is free again and the domain holds no
  // pointer to the destroyed object.
  EXPECT_EQ(domain.entityAddress().taken().count(id), 0u);
  EXPECT_TRUE(domain.getActors().empty());
}

}  // namespace
}  // namespace dorv::usecase::hvac::client
