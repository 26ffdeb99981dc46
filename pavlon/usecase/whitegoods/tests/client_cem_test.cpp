// The white-goods client CEM on its own: what a CEM that never joined a
// domain touches when it goes, the replacement of an appliance discovered
// twice under one id, and the appliance's own answers (use-case
// information, scenario support, power sequences to its listener).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pavlon/usecase/device/device_interface.h"
#include "pavlon/usecase/whitegoods/client_cem.h"
#include "platform/dorv/framework/adapter_report.h"
#include "platform/dorv/remote/remote_infos_feed.h"
#include "platform/dorv/remote/simulator.h"

namespace dorv::usecase::whitegoods::client {
namespace {

namespace dd = dorv_datagram;

// Notes each washer event as "+id" or "-id", so a test can compare the exact order and number of
// reports and not just the final state.
class Listener : public detail::WasherContainer::DiscoveryListener {
 public:
  void onDiscovered(const std::string& id) override { events.push_back("+" + id); }
  void onRemoved(const std::string& id) override { events.push_back("-" + id); }
  std::vector<std::string> events;
};

// Notes the id of the preferred sequence in each report, or 0 when a report has none.
class Sequences : public Fswg<Washer>::EventListener {
 public:
  virtual ~Sequences() = default;
  void onPowerSequences(const PowerSequences& s) override { ids.push_back(s.getPreferred() ? s.getPreferred()->id : 0); }
  std::vector<std::uint32_t> ids;
};

// Its overrides do nothing; the start test needs the device for the remoteInfos that the simulator
// feeds.
class QuietDevice : public dorv::eebus::DeviceInterface {
 public:
  virtual ~QuietDevice() = default;
  void initialize() override {}
  void updateUseCaseData() override {}
  void propagateUseCaseDiscovery(const std::string&, const dd::UseCaseDiscovery&) override {}
  void setUseCaseDiscoveryListener(dorv::eebus::UseCaseDiscoveryListener*) override {}
};

// Started on a domain with the run's appliances: a washer known before the
// start is handed over, a dryer and a dishwasher found later are taken, a
// removed dryer goes, and once stopped nothing more arrives.
TEST(WhitegoodsCem, TheStartedCemTakesTheRunsAppliances) {
  // Locals go in reverse order, so the CEM leaves while the domain, the simulator and its engine
  // actors still exist.
  QuietDevice eebus;
  remote_sim::Simulator sim;
  remote_sim::feedRemoteInfos(sim, eebus.remoteInfos);
  Whitegoods domain;
  domain.connect(&eebus);
  auto device = std::make_shared<dorv_spine::SmartDevice>();
  dd::NetworkManagementDeviceDescriptionData description;
  description.setDeviceAddress("d:engine");
  device->setDeviceDescription(description);
  // Puts one entity at address {1} on the named device and returns its actor id. The identifiers
  // derive from the name, so "d:w" becomes "SHIP-d:w" and "ski-d:w" and devices stay distinct.
  auto discover = [&sim](const std::string& dev, dd::EntityType::Value type) {
    remote_sim::EntitySpec spec;
    spec.device = dev;
    spec.entity = {1};
    spec.type = dd::EntityType(type);
    spec.shipId = "SHIP-" + dev;
    spec.ski = "ski-" + dev;
    return sim.discover(spec);
  };
  // Found before the CEM watches the simulator. Since serve reports only later finds, this washer
  // can arrive only through the replay of known devices in onStart.
  const std::string washer = discover("d:w", dd::EntityType::Washer);
  Cem cem;
  Listener listener;
  // Set before the start because the replay reports the washer during domain.start.
  cem.washers().setListener(&listener);
  // onStart hands this pointer to watch, which returns at once on null, and then no appliance
  // would be reported.
  cem.remoteEntities = &sim;
  connectToDomain(domain, cem);
  domain.start(device);
  EXPECT_EQ(listener.events, (std::vector<std::string>{"+" + washer}));
  // These two arrive through the callbacks registered by watch, not through the replay.
  const std::string dryer = discover("d:d", dd::EntityType::Dryer);
  const std::string dishwasher = discover("d:x", dd::EntityType::Dishwasher);
  EXPECT_TRUE(cem.dryers().findActor(dryer));
  EXPECT_TRUE(cem.dishwashers().findActor(dishwasher));
  EXPECT_TRUE(sim.remove(dryer));
  EXPECT_FALSE(cem.dryers().findActor(dryer));
  domain.stop();
  // onStop has ended the watching, so this washer adds no event. The container still holds the
  // first one, because stopping does not empty it.
  discover("d:w2", dd::EntityType::Washer);
  EXPECT_EQ(listener.events, (std::vector<std::string>{"+" + washer}));
  EXPECT_EQ(cem.washers().actorIds(), (std::vector<std::string>{washer}));
}

// With owner still null, the CEM answers from itself or throws. The inner scope destroys it before
// the domain's counters are read, so its destructor is covered too.
TEST(WhitegoodsCem, ACemThatNeverJoinedADomainTouchesNoneWhenItGoes) {
  Whitegoods domain;
  {
    Cem cem;
    EXPECT_EQ(cem.getUseCaseInformation().size(), 3u);
    EXPECT_THROW(cem.getDetailedDiscovery("d:x"), std::runtime_error);
  }
  EXPECT_EQ(domain.deviceModelUpdates(), 0);
  EXPECT_EQ(domain.useCaseInfoUpdates(), 0);
  EXPECT_TRUE(domain.entityAddress().taken().empty());
}

TEST(WhitegoodsCem, ASecondDiscoveryReplacesTheApplianceAndNothingReachesTheOldOne) {
  remote_sim::Simulator sim;
  Cem cem;
  Listener listener;
  cem.washers().setListener(&listener);
  // Connects the simulator straight to the CEM without a WhitegoodsClient. As clientEntity.client
  // is null, no scenarios are set on the engine actor, and the simulator itself serves as the
  // source of node information.
  const int client = sim.serve(
      dd::EntityType::Washer,
      [&](const std::string& id, core::client::RemoteEngineActor* engine) { cem.washerDiscovered(id, engine, &sim); },
      [&](const std::string& id) { cem.washerRemoved(id); });
  remote_sim::EntitySpec spec;
  spec.device = "d:w";
  spec.entity = {1};
  spec.type = dd::EntityType::Washer;
  spec.shipId = "W";
  spec.ski = "1111111111111111111111111111111111111111";
  const std::string id = sim.discover(spec);
  // Held across the second discovery, so the replaced appliance stays alive and the pointer
  // comparison below sees two live objects.
  auto first = cem.washers().findActor(id);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->actorNames(), (std::set<std::string>{"SmartAppliance"}));
  Sequences oldSequences;
  first->listener = &oldSequences;
  sim.discover(spec);
  auto second = cem.washers().findActor(id);
  ASSERT_TRUE(second);
  EXPECT_NE(first.get(), second.get());
  Sequences sequences;
  second->listener = &sequences;
  // The report's names select the adapter and its callback, and the value must hold exactly a
  // PowerSequences. Preferred id 7 with no optional sequences should put 7 in the new listener
  // alone.
  auto report = std::make_shared<core::client::AdapterReport>(
      "flexibleStartForWhiteGoods", "powerSequencesReceived",
      std::any(PowerSequences(PreferredPowerSequence{{7, std::nullopt, std::nullopt, {}}}, {})));
  EXPECT_TRUE(sim.report(id, report));
  EXPECT_EQ(sequences.ids, (std::vector<std::uint32_t>{7}));
  EXPECT_TRUE(oldSequences.ids.empty());
  first.reset();
  // A replacement shows as a second "+" with no "-" in between.
  EXPECT_EQ(listener.events, (std::vector<std::string>{"+" + id, "+" + id}));
  sim.remove(id);
  // No entity was discovered under this id, and the list below shows that removing it adds no
  // event.
  sim.remove("d:w:[9]");
  EXPECT_EQ(listener.events, (std::vector<std::string>{"+" + id, "+" + id, "-" + id}));
  EXPECT_FALSE(cem.washers().findActor(id));
  second.reset();
  // The callbacks refer to the CEM by reference and the simulator outlives it, so they are
  // withdrawn first.
  sim.unserve(client);
}

TEST(WhitegoodsCem, WithoutTheUseCaseTheSupportPassesUnchanged) {
  Dishwasher appliance(nullptr);
  std::vector<core::client::ScenarioSupport> heard;
  appliance.setScenarioSupportListener([&](const core::client::ScenarioSupport& s) { heard.push_back(s); });
  core::client::ScenarioSupport support;
  // A foreign use case: amendScenarioSupport finds no entry under its own name and returns before
  // changing anything.
  support.setScenarioNumbers("somethingElse", {1, 2});
  appliance.scenarioSupportChanged(support);
  core::client::ScenarioSupport fswg;
  // Only scenario 4 is announced, so one entry is expected and not the four the client supports.
  // It gains the flag and the name "ConfigureCurrent".
  fswg.setScenarioNumbers("flexibleStartForWhiteGoods", {4});
  appliance.scenarioSupportChanged(fswg);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], support);
  const auto* entries = heard[1].getScenarios("flexibleStartForWhiteGoods");
  ASSERT_NE(entries, nullptr);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->at(4), (core::client::ScenarioSupport::Entry{true, {"ConfigureCurrent"}}));
  // Without an engine actor every command is refused.
  EXPECT_FALSE(appliance.pauseCurrent());
  EXPECT_FALSE(appliance.shiftPreferred(dd::DorvDateTime::ofEpochMilliSeconds(0)));
}

}  // namespace
}  // namespace dorv::usecase::whitegoods::client
