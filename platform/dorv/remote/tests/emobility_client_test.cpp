// The stand-in's EV charging client and adapters: which simulated entities
// reach the client CEM (and with which ids), the replay of known devices, the
// end of reports, and how an adapter's write is journaled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dorv/remote/adapter_reports.h"
#include "platform/dorv/remote/emobility_adapters.h"
#include "platform/dorv/remote/emobility_client.h"
#include "platform/dorv/remote/remote_actor.h"
#include "platform/dorv/remote/simulator.h"
#include "platform/dorv/remote/write_journal.h"

namespace {

using dorv::remote_sim::EntitySpec;
using dorv::remote_sim::Simulator;
using dorv::usecase::core::client::RemoteActorFactory;
using dorv::usecase::core::client::RemoteEngineActor;
using namespace dorv::usecase::emobility::client;

// Turns the four discovery and removal callbacks into text lines in call order, so one vector
// comparison checks kind, id, parent and sequence together.
class RecordingCem : public EMobilityClientInterface {
 public:
  void onEvseDiscovered(const std::string& id, RemoteEngineActor* engine) override {
    lines.push_back("evse+ " + id + " parent " + engine->getParentId().toString());
  }
  void onEvseRemoved(const std::string& id) override { lines.push_back("evse- " + id); }
  void onEvDiscovered(const std::string& id, RemoteEngineActor* engine) override {
    lines.push_back("ev+ " + id + " parent " + engine->getParentId().toString());
  }
  void onEvRemoved(const std::string& id) override { lines.push_back("ev- " + id); }
  dorv_datagram::NodeManagementDetailedDiscoveryData getDetailedDiscovery(const std::string&) override { return {}; }
  std::vector<std::string> lines;
};

// The entities made here share the device "d:wb", so an id is that name plus the entity path:
// spec("EV", {1, 1}, {1}) is known as "d:wb:[1,1]" with parent "d:wb:[1]". With the parent left
// out, the parent's text is ":[]".
EntitySpec spec(const char* type, std::vector<std::uint32_t> entity, std::vector<std::uint32_t> parent = {}) {
  EntitySpec s;
  s.device = "d:wb";
  s.shipId = "WB";
  s.ski = "1234";
  s.entity = std::move(entity);
  s.parent = std::move(parent);
  s.type = dorv_datagram::EntityType::fromString(type);
  return s;
}

TEST(EMobilityClient, ReportsTheSimulatorsWallboxesAndVehiclesByTheirAddressText) {
  Simulator simulator;
  RecordingCem cem;
  EMobilityClient client(std::make_shared<RemoteActorFactory>(), &cem);
  client.attach(&simulator);
  simulator.discover(spec("EVSE", {1}));
  simulator.discover(spec("EV", {1, 1}, {1}));
  // The sub meter is simulated like the others but must leave no line: the expected list goes from
  // the vehicle's discovery straight to its removal.
  simulator.discover(spec("SubMeterElectricity", {2}));
  simulator.remove("d:wb:[1,1]");
  simulator.remove("d:wb:[1]");
  EXPECT_EQ(cem.lines, (std::vector<std::string>{"evse+ d:wb:[1] parent :[]", "ev+ d:wb:[1,1] parent d:wb:[1]",
                                                 "ev- d:wb:[1,1]", "evse- d:wb:[1]"}));
  client.detach();
  // After detach the client must be deaf to the simulator, so a new wallbox leaves the count at
  // the four lines from before.
  simulator.discover(spec("EVSE", {3}));
  EXPECT_EQ(cem.lines.size(), 4u);
}

// Both entities exist before the client does, and the vehicle is discovered before its wallbox.
// The expected lines still name the wallbox first, so parents come before children whatever the
// order of discovery.
TEST(EMobilityClient, TheReplayOfADeviceReportsWhatWasNotReportedWithItsEngineActor) {
  Simulator simulator;
  simulator.discover(spec("EV", {1, 1}, {1}));
  simulator.discover(spec("EVSE", {1}));
  RecordingCem cem;
  EMobilityClient client(std::make_shared<RemoteActorFactory>(), &cem);
  client.attach(&simulator);
  client.onDetailedDiscovery("d:wb", simulator.detailedDiscovery("d:wb"));
  // A second replay with the same engine actors must add nothing; a client that did not remember
  // what it reported would give four lines here.
  client.onDetailedDiscovery("d:wb", simulator.detailedDiscovery("d:wb"));
  EXPECT_EQ(cem.lines, (std::vector<std::string>{"evse+ d:wb:[1] parent :[]", "ev+ d:wb:[1,1] parent d:wb:[1]"}));
  // A rediscovered vehicle has a new engine actor: reported once more.
  simulator.discover(spec("EV", {1, 1}, {1}));
  client.onDetailedDiscovery("d:wb", simulator.detailedDiscovery("d:wb"));
  // Two lines from before plus one for the vehicle's new actor. The wallbox kept its actor and is
  // not repeated.
  EXPECT_EQ(cem.lines.size(), 3u);
  EXPECT_EQ(client.getDiscoveredDevices(), std::vector<std::string>{"d:wb"});
}

// Its overrides do nothing, since a write needs a listener merely to take its verdict, which the
// RemoteActor base handles.
class WritingActor : public dorv::usecase::core::client::RemoteActor {
 public:
  void receivedDatagram(const dorv_datagram::Datagram&) override {}
  void scenarioSupportChanged(const dorv::usecase::core::client::ScenarioSupport&) override {}
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override { return {}; }
};

TEST(EmobilityAdapters, AWriteGoesOutWithItsUseCaseOperationAndValue) {
  Simulator simulator;
  const std::string id = simulator.discover(spec("EV", {1, 1}, {1}));
  RemoteEngineActor* engine = simulator.engine(id);
  // Phase b is left out on purpose, and c is present but inactive: the journal must tell an absent
  // phase from an inactive limit.
  PhaseLimits limits{{dorv::usecase::AcPhase::a, {dorv::usecase::Number(16, 0), true}},
                     {dorv::usecase::AcPhase::c, {dorv::usecase::Number(6, 0), false}}};
  struct Callback : OpevAdapter::Callback {
    void onCurrentConstraints(const PhaseConstraints&) override {}
    void onChargingCurrentLimits(const PhaseLimits&) override {}
  } callback;
  OpevAdapter adapter(&callback);
  EXPECT_FALSE(adapter.setChargingCurrentLimits(engine, limits)) << "no remote actor takes the verdict";
  // A null engine is refused with a false result rather than dereferenced.
  EXPECT_FALSE(adapter.setChargingCurrentLimits(nullptr, limits));
  WritingActor actor;
  // The listener is the one thing that changed since the refused call with this engine, so it is
  // what makes the next call succeed.
  engine->setListener(&actor);
  auto result = adapter.setChargingCurrentLimits(engine, limits);
  EXPECT_TRUE(result);
  const auto writes = simulator.writes(id);
  // One entry, not two: the attempt refused for want of a listener was not recorded as a write.
  ASSERT_EQ(writes.size(), 1u);
  const Json::Value line = dorv::remote_sim::writeJournalLine(writes[0]);
  EXPECT_EQ(line["useCase"], "overloadProtectionByEvChargingCurrentCurtailment");
  EXPECT_EQ(line["operation"], "setChargingCurrentLimits");
  EXPECT_EQ(writes[0].write.id, emobility_ids::kChargingCurrentLimits);
  Json::Value value;
  // The expected JSON keys limits by phase letter and keeps number and scale apart, so Number(16,
  // 0) becomes 16 and 0. The inactive limit of c appears with active false.
  value["a"]["value"]["number"] = 16;
  value["a"]["value"]["scale"] = 0;
  value["a"]["active"] = true;
  value["c"]["value"]["number"] = 6;
  value["c"]["value"]["scale"] = 0;
  value["c"]["active"] = false;
  EXPECT_EQ(line["value"], value);
  // Result 0 accepts the write and makes the verdict true. The answer has to be given before
  // get(), which would otherwise block the test.
  EXPECT_TRUE(simulator.answerOldestWrite(id, 0));
  EXPECT_TRUE(result.remote().get());
  // actor is declared after simulator and dies before it, so the engine must let go of it first.
  engine->setListener(nullptr);
}

TEST(EmobilityAdapters, ReportsAreReadFromTheirJsonForms) {
  std::string error;
  Json::Value id;
  id["value"] = "00:11:22:33:44:55";
  id["type"] = "Eui64";
  auto report = dorv::remote_sim::makeAdapterReport("evCommissioningAndConfiguration", "onIdentification", id, error);
  ASSERT_TRUE(report) << error;
  // any_cast to a reference throws if the report holds another type, so this line also checks that
  // the JSON was read as an EvIdentification.
  const auto& read = std::any_cast<const EvIdentification&>(report->getValue());
  EXPECT_EQ(read.value, "00:11:22:33:44:55");
  EXPECT_EQ(read.type, dorv::usecase::emobility::EvIdentificationType::eui64);

  // The refusals below share one error string, which is compared after each call, before the next
  // one overwrites it.
  EXPECT_FALSE(dorv::remote_sim::makeAdapterReport("evCommissioningAndConfiguration", "onSleepMode", Json::Value(3), error));
  EXPECT_EQ(error, "bad \"value\": not a bool");
  EXPECT_FALSE(dorv::remote_sim::makeAdapterReport("evCommissioningAndConfiguration", "onFly", Json::Value(), error));
  EXPECT_EQ(error, "unknown operation");
  Json::Value limits;
  // The number and scale are well formed, so that the phase key "x" is what the message has to
  // name.
  limits["x"]["value"]["number"] = 1;
  limits["x"]["value"]["scale"] = 0;
  EXPECT_FALSE(dorv::remote_sim::makeAdapterReport("overloadProtectionByEvChargingCurrentCurtailment",
                                                   "onChargingCurrentLimits", limits, error));
  EXPECT_EQ(error, "bad \"value\": unknown phase \"x\"");
}

}  // namespace
