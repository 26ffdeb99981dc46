// The EV charging client CEM in its three instantiations: the scenarios it
// registers per entity type, the use cases it announces (and their
// overrides), the replay of known devices at its start, the state of charge
// read through its selectors, and what its remote actors do with datagrams.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pavlon/usecase/device/device_interface.h"
#include "pavlon/usecase/emobility/client_cem.h"
#include "platform/dorv/framework/recording_link.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/remote_infos_feed.h"
#include "platform/dorv/remote/simulator.h"
#include "platform/dorv/spine/json_form.h"

namespace dorv::usecase::emobility::client {
namespace {

namespace dd = dorv_datagram;

// Turns a JSON text into the typed command data of the given name. A text that does not parse
// marks the test as failed but does not stop it, because the fatal ASSERT macros cannot be used in
// a function that returns a value.
std::shared_ptr<dd::CmdData> record(const std::string& name, const std::string& json) {
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(json.data(), json.data() + json.size(), &v, &errors)) << errors;
  return dd::cmdDataFromJsonByName(name, v, name);
}

// Records what the CEM's containers report.
class Recorder : public CombinedCem::EvseRegistry::DiscoveryListener, public CombinedCem::EvRegistry::DiscoveryListener {
 public:
  // The overloads with one argument serve the wallbox registry, those with two the vehicle
  // registry. Both append to one list, so a test can check the order of reports across the two
  // registries.
  void onDiscovered(const std::string& id) override { lines.push_back("evse+ " + id); }
  void onRemoved(const std::string& id) override { lines.push_back("evse- " + id); }
  void onDiscovered(const std::string& parent, const std::string& id) override {
    lines.push_back("ev+ " + id + " of " + parent);
  }
  void onRemoved(const std::string& parent, const std::string& id) override {
    lines.push_back("ev- " + id + " of " + parent);
  }
  std::vector<std::string> lines;
};

// The EEBUS device as far as a domain needs it: its registry of remote
// devices.
class FakeDevice : public dorv::eebus::DeviceInterface {
 public:
  virtual ~FakeDevice() = default;
  void initialize() override {}
  void updateUseCaseData() override {}
  void propagateUseCaseDiscovery(const std::string&, const dd::UseCaseDiscovery&) override {}
  void setUseCaseDiscoveryListener(dorv::eebus::UseCaseDiscoveryListener*) override {}
};

// Wires a domain and one CEM to simulated remote devices. The test itself connects the CEM to the
// domain and starts it, which lets it discover entities or set listeners before the start.
template <class CemT>
class Fixture {
 public:
  Fixture() {
    dd::NetworkManagementDeviceDescriptionData description;
    description.setDeviceAddress("d:engine");
    device->setDeviceDescription(description);
    device->setLink(link);
    // The simulator feeds the registry before the domain is connected, so entities discovered
    // before the start are already there for the replay.
    remote_sim::feedRemoteInfos(sim, eebus.remoteInfos);
    domain.connect(&eebus);
  }
  // Runs before any member is destroyed, so the domain stops while the CEM, the simulator and the
  // device still exist. It also runs after a test that has stopped the domain itself, so a second
  // stop has to be allowed.
  ~Fixture() { domain.stop(); }

  // Keeps the order in which the factory returns the scenarios, so the comparisons check order as
  // well as content.
  std::vector<std::string> scenariosOf(std::uint32_t type) {
    std::vector<std::string> out;
    for (const auto& s : cem.clientEntity.client->getFactory()->getUsecaseScenarios(dd::EntityType(type)))
      out.push_back(s->getIdentifier());
    return out;
  }

  std::shared_ptr<dorv_spine::RecordingLink> link = std::make_shared<dorv_spine::RecordingLink>();
  std::shared_ptr<dorv_spine::SmartDevice> device = std::make_shared<dorv_spine::SmartDevice>();
  FakeDevice eebus;
  remote_sim::Simulator sim;
  Emobility domain;
  CemT cem;
};

// The entities share one device address, SHIP id and SKI and differ in entity address, parent and
// type. The simulator's id combines device and entity address: d:wb with {1, 1} becomes
// d:wb:[1,1].
remote_sim::EntitySpec spec(const char* type, std::vector<std::uint32_t> entity, std::vector<std::uint32_t> parent = {}) {
  remote_sim::EntitySpec s;
  s.device = "d:wb";
  s.shipId = "WB-1";
  s.ski = "1111111111111111111111111111111111111111";
  s.entity = std::move(entity);
  s.parent = std::move(parent);
  s.type = dd::EntityType::fromString(type);
  return s;
}

TEST(EmobilityClientCem, RegistersTheScenariosOfWallboxesAndVehiclesInOrder) {
  Fixture<CombinedCem> f;
  f.cem.remoteDevices = &f.sim;
  connectToDomain(f.domain, f.cem);
  f.domain.start(f.device);
  EXPECT_EQ(f.scenariosOf(39),
            (std::vector<std::string>{"evseManufacturerData", "evseOperatingState", "evChargingSummary", "mpc",
                                      "lpcConsumptionPowerLimit", "lpcPowerConsumptionNominalMax",
                                      "lpcFailsafeDurationMinimum", "lpcFailsafeConsumptionPowerLimit",
                                      "lpcContractualConsumptionNominalMax", "heartbeat"}));
  EXPECT_EQ(f.scenariosOf(38),
            (std::vector<std::string>{"evCommissioning", "evChargingMeasurements", "opevCurrentLimits",
                                      "oscevSelfProducedCurrent", "cevcEnergyDemand", "cevcIncentives",
                                      "evsocStateOfCharge", "evsocStateOfHealth", "evsocTravelRange",
                                      "evsocNominalCapacity", "heartbeat"}));

  Fixture<GenericCem> g;
  connectToDomain(g.domain, g.cem);
  g.domain.start(g.device);
  EXPECT_EQ(g.scenariosOf(39).front(), "mpc");
  // The combined list has ten entries; without the three ahead of mpc, seven are left.
  EXPECT_EQ(g.scenariosOf(39).size(), 7u);
  EXPECT_TRUE(g.scenariosOf(38).empty());
}

// Flattens the announcement to one line for each supported use case: actor, name, version,
// sub-revision, then the scenario numbers. An entry with several supports gives several lines that
// start with the same actor.
std::vector<std::string> announced(std::vector<dd::UseCaseInformationData> infos) {
  std::vector<std::string> out;
  for (const auto& info : infos)
    for (const auto& support : info.getUseCaseSupport()) {
      std::string line = info.getActor() + " " + support.getUseCaseName() + " " + support.getUseCaseVersion() + " " +
                         support.getUseCaseDocumentSubRevision();
      for (auto n : support.getScenarioSupport()) line += " " + std::to_string(n);
      out.push_back(line);
    }
  return out;
}

TEST(EmobilityClientCem, AnnouncesItsUseCasesKindByKindWithTheOverridesApplied) {
  CombinedCem combined;
  // The key is the use case name, and the given list replaces the built-in one as a whole:
  // coordinatedEvCharging is announced with 2 3 in place of 1 to 8, while the other lines keep
  // their numbers.
  combined.scenarioOverrides["coordinatedEvCharging"] = {2, 3};
  EXPECT_EQ(announced(combined.getUseCaseInformation()),
            (std::vector<std::string>{
                "CEM evseCommissioningAndConfiguration 1.0.1 release 1 2", "CEM evChargingSummary 1.0.1 release 1",
                "MonitoringAppliance monitoringOfPowerConsumption 1.0.0 release 1 2 3 4 5",
                "EnergyGuard limitationOfPowerConsumption 1.0.0 release 1 2 3 4",
                "CEM evCommissioningAndConfiguration 1.0.1 release 1 2 3 4 5 6 7 8",
                "CEM measurementOfElectricityDuringEvCharging 1.0.1 release 1 2 3",
                "CEM overloadProtectionByEvChargingCurrentCurtailment 1.0.1 release 1 2 3",
                "CEM optimizationOfSelfConsumptionDuringEvCharging 1.0.1 release 1 2 3",
                "CEM coordinatedEvCharging 1.0.1 release 2 3",
                "MonitoringAppliance evStateOfCharge 1.0.0 RC2 1 2 3 4"}));
  EmobilityCem emobility;
  // Eight is the combined list of ten without the two power consumption lines that the generic CEM
  // announces.
  EXPECT_EQ(announced(emobility.getUseCaseInformation()).size(), 8u);
  GenericCem generic;
  EXPECT_EQ(announced(generic.getUseCaseInformation()),
            (std::vector<std::string>{"MonitoringAppliance monitoringOfPowerConsumption 1.0.0 release 1 2 3 4 5",
                                      "EnergyGuard limitationOfPowerConsumption 1.0.0 release 1 2 3 4"}));
}

TEST(EmobilityClientCem, ReportsWallboxesAndVehiclesAndReplaysThoseKnownBeforeItsStart) {
  Fixture<CombinedCem> f;
  Recorder recorder;
  // Attached before the start, since the replay would otherwise go unrecorded.
  f.cem.setDiscoveryListener(&recorder);
  f.cem.remoteDevices = &f.sim;
  f.sim.discover(spec("EV", {1, 1}, {1}));  // a vehicle before its wallbox
  f.sim.discover(spec("EVSE", {1}));
  // The domain knows the device through its registry of remote devices.
  connectToDomain(f.domain, f.cem);
  // The replay does not follow the order of discovery: the vehicle was found first, yet its
  // wallbox is reported ahead of it, so a listener knows the parent by the time the vehicle
  // appears.
  f.domain.start(f.device);
  f.sim.discover(spec("EVSE", {2}));
  // The wallbox goes before its vehicle, and the later ev- line still names d:wb:[1] as parent, so
  // the parent id has to outlive the wallbox's actor. The removal of the unknown [7] must leave no
  // line.
  f.sim.remove("d:wb:[1]");
  f.sim.remove("d:wb:[1,1]");
  f.sim.remove("d:wb:[7]");
  EXPECT_EQ(recorder.lines, (std::vector<std::string>{"evse+ d:wb:[1]", "ev+ d:wb:[1,1] of d:wb:[1]",
                                                      "evse+ d:wb:[2]", "evse- d:wb:[1]",
                                                      "ev- d:wb:[1,1] of d:wb:[1]"}));
  EXPECT_EQ(f.cem.evses().actorIds(), std::vector<std::string>{"d:wb:[2]"});
  // After the stop nothing more is reported; the actors stay.
  f.domain.stop();
  f.sim.discover(spec("EVSE", {3}));
  EXPECT_EQ(recorder.lines.size(), 5u);
  EXPECT_EQ(f.cem.evses().actorIds(), std::vector<std::string>{"d:wb:[2]"});
  // The recorder is declared after the fixture and so destroyed before it, and the fixture's
  // destructor stops the domain once more; the CEM must not hold the recorder by then.
  f.cem.setDiscoveryListener(static_cast<Recorder*>(nullptr));
}

class SocListener : public EvsocEventListener {
 public:
  virtual ~SocListener() = default;
  void onStateOfCharge(const Number& v) override { lines.push_back("soc " + v.toString()); }
  void onNominalCapacity(const Number& v) override { lines.push_back("capacity " + v.toString()); }
  void onStateOfHealth(const Measurement& v) override { lines.push_back("soh " + v.getValue().toString()); }
  void onTravelRange(const Measurement& v) override { lines.push_back("range " + v.getValue().toString()); }
  std::vector<std::string> lines;
};

TEST(EmobilityClientCem, TheStateOfChargeIsReadThroughItsSelectors) {
  Fixture<CombinedCem> f;
  f.cem.remoteDevices = &f.sim;
  connectToDomain(f.domain, f.cem);
  f.domain.start(f.device);
  auto ev = spec("EV", {1, 1}, {1});
  // The descriptions give the measurement ids their meaning: the selectors find id 1 through
  // stateOfCharge, 2 through stateOfHealth and 3 through travelRange.
  ev.data = {record("MeasurementDescriptionListData", R"({"measurementDescriptionData": [
                 {"measurementId": 1, "scopeType": "stateOfCharge"}, {"measurementId": 2, "scopeType": "stateOfHealth"},
                 {"measurementId": 3, "scopeType": "travelRange"}]})"),
             record("ElectricalConnectionCharacteristicListData", R"({"electricalConnectionCharacteristicData": [
                 {"characteristicContext": "entity", "characteristicType": "energyCapacityNominalMax",
                  "value": {"number": 60, "scale": 3}}]})")};
  const std::string id = f.sim.discover(ev);
  SocListener listener;
  auto actor = f.cem.evs().getActor(id);
  // The actor inherits an eventListener from several use cases, so the cast picks the one of
  // Evsoc. It is set after the discovery, so the capacity in the initial data leaves no line; the
  // one expected comes from the second notification.
  static_cast<Evsoc<CombinedCem::Ev>&>(*actor).eventListener.store(&listener);
  // Ids 1 and 3 (state of charge and travel range) but not 2.
  f.sim.notify(id, record("MeasurementListData", R"({"measurementData": [{"measurementId": 3, "value": {"number": 250, "scale": 0}},
      {"measurementId": 1, "value": {"number": 80, "scale": 0}}, {"measurementId": 9, "value": {"number": 1, "scale": 0}}]})"));
  // Only the first characteristic fits the nominal capacity selector; the 11 with scale 3 must not
  // show up as a capacity.
  f.sim.notify(id, record("ElectricalConnectionCharacteristicListData", R"({"electricalConnectionCharacteristicData": [
                 {"characteristicContext": "entity", "characteristicType": "energyCapacityNominalMax",
                  "value": {"number": 60, "scale": 3}},
                 {"characteristicContext": "entity", "characteristicType": "powerConsumptionNominalMax",
                  "value": {"number": 11, "scale": 3}}]})"));
  // Travel range stands first in the datagram but second here, because handleMeasurements walks
  // the list once per selector and starts with state of charge. Id 9 has no description and
  // matches no selector.
  EXPECT_EQ(listener.lines, (std::vector<std::string>{"soc 80e0", "range 250e0", "capacity 60e3"}));
  static_cast<Evsoc<CombinedCem::Ev>&>(*actor).eventListener.store(nullptr);
}

TEST(EmobilityClientCem, AHeartbeatOfAnotherClassGivesOneErrorLineAndTheNextIsHandled) {
  CombinedCem::Ev ev(std::make_shared<core::client::SpineDataGetter>(), "d:wb:[1]");
  struct Heartbeats : generic::server::HeartbeatEventListener {
    virtual ~Heartbeats() = default;
    void onHeartbeat(const std::string&, unsigned int timeout, const dd::DorvDateTime&) override { seen.push_back(timeout); }
    void onErrorState(const std::string&, bool) override {}
    std::vector<unsigned int> seen;
  } heartbeats;
  remote_sim::Simulator sim;
  const std::string id = sim.discover(spec("EV", {1, 1}, {1}));
  ev.start(sim.engine(id));
  static_cast<generic::server::HeartbeatReceiver<CombinedCem::Ev>&>(ev).listener = &heartbeats;
  std::vector<dorv_logging::Record> records;
  auto& consumer = dorv_logging::Logger::getDefaultConsumer();
  // The sink refers to the local records, so it has to be removed before they go out of scope. It
  // keeps only errors, so log lines of other levels do not disturb the count.
  const int sink = consumer.addSink([&records](const dorv_logging::Record& r) {
    if (r.level == dorv_logging::Level::Error) records.push_back(r);
  });
  dd::Header header;
  // A state record delivered as heartbeat data.
  struct Disguised : dd::DeviceDiagnosisStateData {
    // The type says heartbeat while the object is a state record, so a dispatch on the type picks
    // the heartbeat handling, where the cast then fails.
    Type getDataType() const override { return Type::deviceDiagnosisHeartbeatData; }
  };
  auto disguised = std::make_shared<Disguised>();
  ev.receivedDatagram(dd::Datagram(header, dd::Cmd(disguised)));
  ev.receivedDatagram(dd::Datagram(header, dd::Cmd(record("DeviceDiagnosisHeartbeatData",
      R"({"heartbeatTimeout": "PT30S", "heartbeatCounter": 1, "timestamp": {"dateTime": "2026-12-16T15:00:00.000Z"}})"))));
  consumer.removeSink(sink);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "Could not cast to DeviceDiagnosisHeartbeatData!");
  // PT30S arrives as 30 seconds. The single entry shows that the disguised record did not reach
  // the listener and did not keep the actor from handling the next datagram.
  EXPECT_EQ(heartbeats.seen, std::vector<unsigned int>{30});
  static_cast<generic::server::HeartbeatReceiver<CombinedCem::Ev>&>(ev).listener = nullptr;
}

TEST(EmobilityClientCem, TheLpcClientOfAWallboxTracksNewScenariosUntilTheNextDatagram) {
  CombinedCem::Evse evse(std::make_shared<core::client::SpineDataGetter>());
  auto& lpc = static_cast<generic::client::Lpc<CombinedCem::Evse>&>(evse);
  core::client::ScenarioSupport first, second;
  first.setScenarioNumbers("limitationOfPowerConsumption", {1, 2});
  second.setScenarioNumbers("limitationOfPowerConsumption", {1, 2, 3});
  int told = 0;
  evse.setScenarioSupportListener([&told](const auto&) { ++told; });
  evse.scenarioSupportChanged(first);
  EXPECT_EQ(lpc.newScenarios, (std::set<std::uint32_t>{1, 2}));
  evse.scenarioSupportChanged(second);
  // No datagram came in between, so 3 joins the 1 and 2 that are still marked as new.
  EXPECT_EQ(lpc.newScenarios, (std::set<std::uint32_t>{1, 2, 3}));
  evse.receivedDatagram(dd::Datagram());
  EXPECT_TRUE(lpc.newScenarios.empty());
  evse.scenarioSupportChanged(first);
  evse.scenarioSupportChanged(second);
  // New means absent from the support reported just before, not from all earlier ones. After {1,
  // 2, 3} the step back to {1, 2} adds nothing, and the following {1, 2, 3} brings 3 alone,
  // although 3 had been seen earlier.
  EXPECT_EQ(lpc.newScenarios, std::set<std::uint32_t>{3});
  // One for each scenarioSupportChanged call; the datagram in between does not count.
  EXPECT_EQ(told, 4);
}

}  // namespace
}  // namespace dorv::usecase::emobility::client
