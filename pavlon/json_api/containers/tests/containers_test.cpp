// Per-kind containers driven through the remote-device simulator: the node
// information of a discovery, replacement under the same id, removal, late
// deliveries after removal, and the listener outside the container's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pavlon/json_api/containers/actor_container.h"
#include "pavlon/usecase/remote/remote_actor_kind.h"
#include "pavlon/usecase/remote/tests/fake_usecases.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/remote_infos_feed.h"
#include "platform/dorv/remote/simulator.h"
#include "platform/dorv/spine/measurement.h"

namespace {

using namespace dorv::usecase::detail;
using dorv::remote_sim::EntitySpec;
using dorv::remote_sim::Simulator;
using dorv::usecase::core::client::RemoteEngineActor;
using dorv_datagram::EntityType;
using namespace std::chrono_literals;

using Evse = dorv::usecase::emobility::client::remote::Evse<fakes::Evsecc, fakes::Evcs, fakes::Mpc, fakes::Lpc,
                                                            fakes::HeartbeatReceiver>;
using Ev = dorv::usecase::emobility::client::remote::Ev<fakes::Evcc, fakes::Evsoc, fakes::HeartbeatReceiver>;

// Top-level kind: its listener gets only the actor's id, while the child kind below also passes
// the parent's id, ahead of the actor's own.
class EvseContainer : public ActorContainer<Evse, dorv::usecase::emobility::client::EvseUsecase> {};
class EvContainer : public ChildActorContainer<Ev, dorv::usecase::emobility::client::EvUsecase> {};

const std::string kSki = "0123456789abcdef0123456789abcdef01234567";
// Both specs name the same device, SHIP id and SKI. The EVSE sits at entity {1} and the EV at {1,
// 1} beneath it, so the tests expect "d:wallbox:[1]" as the EV's parent id.
EntitySpec evseSpec() { return {"d:wallbox", {1}, EntityType::EVSE, "WB-1", kSki, {}}; }
EntitySpec evSpec() { return {"d:wallbox", {1, 1}, EntityType::EV, "WB-1", kSki, {1}}; }

// Keeps the callbacks as text in call order, so a test can compare the whole sequence. The hook
// lets a test act from inside the callback.
struct EvseListener : EvseContainer::DiscoveryListener {
  std::vector<std::string> events;
  std::function<void(const std::string&)> onDiscoveredHook;
  void onDiscovered(const std::string& id) override {
    events.push_back("discovered " + id);
    // Calling an empty std::function would throw std::bad_function_call, and most tests set no
    // hook.
    if (onDiscoveredHook) onDiscoveredHook(id);
  }
  void onRemoved(const std::string& id) override { events.push_back("removed " + id); }
};

struct EvListener : EvContainer::DiscoveryListener {
  std::vector<std::string> events;
  void onDiscovered(const std::string& p, const std::string& id) override { events.push_back("discovered " + p + " " + id); }
  void onRemoved(const std::string& p, const std::string& id) override { events.push_back("removed " + p + " " + id); }
};

// The simulator outlives the containers, as the framework outlives the
// client CEMs.
struct Containers : ::testing::Test {
  // Declared first, so destroyed last: the registries' destructors still call setListener(nullptr)
  // on engine actors that come from the simulator.
  Simulator sim;
  ClientElement<EvseContainer> evses;
  ClientElement<EvContainer> evs;
  EvseListener evseListener;
  EvListener evListener;

  void SetUp() override {
    // Listeners go in before the simulator can report anything; a discovery without one would only
    // be logged.
    evses.setListener(&evseListener);
    evs.setListener(&evListener);
    // From here sim.discover and sim.remove drive the containers through these two callbacks. The
    // simulator is also passed as the source of SHIP id and SKI.
    sim.serve(
        EntityType::EVSE, [this](const std::string& id, RemoteEngineActor* e) { evses.discover(id, e, &sim); },
        [this](const std::string& id) { evses.remove(id); });
    sim.serve(
        EntityType::EV, [this](const std::string& id, RemoteEngineActor* e) { evs.discover(id, e, &sim); },
        [this](const std::string& id) { evs.remove(id); });
  }
};

// Follows one discovery through build() and store(): node information, the link from actor to
// engine actor, the listener link back, and the report.
TEST_F(Containers, DiscoveryBuildsTheNodeInfoAndHooksTheActorToItsEngineActor) {
  const auto id = sim.discover(evseSpec());
  auto evse = evses.getActor(id);
  auto info = evse->getNodeInfo();
  EXPECT_EQ(info.shipId, "WB-1");
  EXPECT_EQ(info.ski, kSki);
  EXPECT_EQ(info.entityAddress.toString(), "d:wallbox:[1]");
  EXPECT_EQ(info.remoteInfos, nullptr);  // the simulator is no RemoteInfos
  // Compared as a set, so the order in which the five use-case types contribute their names does
  // not matter.
  EXPECT_EQ(info.actorNames, (std::set<std::string>{"ControllableSystem", "EVSE", "MonitoredUnit"}));
  EXPECT_EQ(evse->getRemoteAccess(), sim.engine(id));
  EXPECT_EQ(sim.engine(id)->getListener(), evse.get());
  EXPECT_EQ(evse->getSpineDataGetter(), sim.getter(id));
  EXPECT_EQ(evseListener.events, std::vector<std::string>{"discovered " + id});

  // An EV before its EVSE is known is stored and reported all the same.
  const auto evId = sim.discover(evSpec());
  auto ev = evs.getActor(evId);
  EXPECT_EQ(ev->getNodeInfo().actorNames, std::set<std::string>{"EV"});
  EXPECT_EQ(ev->getParentId(), "d:wallbox:[1]");
  EXPECT_EQ(evListener.events, std::vector<std::string>{"discovered d:wallbox:[1] " + evId});
}

// Covers three replacements: by a new engine actor, on the same engine actor, and while someone
// still holds the old actor.
TEST_F(Containers, ASecondDiscoveryReplacesTheActorAndUnhooksTheOldOne) {
  const auto id = sim.discover(evseSpec());
  RemoteEngineActor* firstEngine = sim.engine(id);
  // Weak on purpose: a shared_ptr here would keep the old actor alive and expired() could not
  // become true.
  std::weak_ptr<Evse> first = evses.getActor(id);
  sim.discover(evseSpec());  // the framework gives the entity a new engine actor
  EXPECT_TRUE(first.expired());
  auto second = evses.getActor(id);
  EXPECT_EQ(evses.actorIds(), std::vector<std::string>{id});
  // Reads the first engine actor after its replacement, so this relies on the simulator keeping it
  // alive.
  EXPECT_EQ(firstEngine->getListener(), nullptr);
  EXPECT_EQ(sim.engine(id)->getListener(), second.get());
  // A replacement is reported as a second discovery, with no removal in between.
  EXPECT_EQ(evseListener.events, (std::vector<std::string>{"discovered " + id, "discovered " + id}));

  // The same engine actor reported again: the new actor takes its deliveries.
  RemoteEngineActor* engine = sim.engine(id);
  std::weak_ptr<Evse> old = second;
  // Drops the test's own reference; otherwise the old actor would outlive the replacement and the
  // check on expired() would fail.
  second.reset();
  // Called directly, because sim.discover would bring a new engine actor. Here unhook() sees that
  // old and new actor share one engine actor and leaves the listener alone; clearing it would cut
  // off the successor.
  evses.discover(id, engine, &sim);
  EXPECT_TRUE(old.expired());
  EXPECT_EQ(engine->getListener(), evses.getActor(id).get());

  // An actor the JSON side still holds survives its replacement, unhooked.
  auto held = evses.getActor(id);
  sim.discover(evseSpec());
  // The held actor still knows its former engine actor, whose listener is cleared even though the
  // actor itself lives on.
  EXPECT_EQ(held->getRemoteAccess()->getListener(), nullptr);
  EXPECT_NE(evses.getActor(id), held);
}

TEST_F(Containers, RemovalErasesUnhooksAndTellsTheListener) {
  const auto id = sim.discover(evseSpec());
  const auto evId = sim.discover(evSpec());
  RemoteEngineActor* engine = sim.engine(id);
  // Weak, so that the registry's reference is the last one and the removal really destroys the
  // actor.
  std::weak_ptr<Evse> evse = evses.getActor(id);

  ASSERT_TRUE(sim.remove(id));
  EXPECT_TRUE(evse.expired());
  EXPECT_THROW(evses.getActor(id), std::out_of_range);
  EXPECT_EQ(engine->getListener(), nullptr);
  EXPECT_EQ(evseListener.events.back(), "removed " + id);
  // EVs of a removed EVSE stay until their own removal, which reports the
  // parent they were created with.
  EXPECT_EQ(evs.actorIds(), std::vector<std::string>{evId});
  ASSERT_TRUE(sim.remove(evId));
  EXPECT_EQ(evListener.events.back(), "removed d:wallbox:[1] " + evId);

  // Unknown ids: the top-level listener still hears of it, the child one not.
  evses.remove("d:none:[7]");
  EXPECT_EQ(evseListener.events.back(), "removed d:none:[7]");
  // The count is taken first, since an unchanged last event alone would not show that nothing was
  // added.
  const auto evEvents = evListener.events.size();
  evs.remove("d:none:[7]");
  EXPECT_EQ(evListener.events.size(), evEvents);
  // Unlike remove(), which passes over an unknown child id, removeStored() throws, and it does so
  // before any report.
  EXPECT_THROW(evs.removeStored("d:none:[7]"), std::out_of_range);
  EXPECT_EQ(evListener.events.size(), evEvents);
}

// Removes an entity while another thread delivers to it and a write still awaits its verdict, then
// tries each kind of late delivery.
TEST_F(Containers, LateDeliveriesAfterRemovalAreDropped) {
  const auto id = sim.discover(evseSpec());
  auto evse = evses.getActor(id);
  dorv_datagram::Cmd cmd(std::make_shared<dorv_datagram::MeasurementListData>());
  auto pending = evse->getRemoteAccess()->sendWrite(10002, cmd);
  ASSERT_TRUE(pending.local());
  // Noted before the removal, so that the late answer and time-out below can name this very write.
  const auto counter = sim.writes(id).at(0).write.msgCounter;
  // Without this the test would keep the actor alive past its removal, and its pending verdict
  // with it.
  evse.reset();

  // A framework thread keeps delivering while the entity goes.
  std::atomic<bool> stop{false};
  // Counts only deliveries that were taken. Atomic, like the stop flag, because both threads use
  // it.
  std::atomic<int> delivered{0};
  std::thread framework([&] {
    while (!stop) {
      if (sim.deliverDatagram(id, dorv_datagram::Datagram())) ++delivered;
    }
  });
  // At least one delivery before the removal, also on a loaded machine.
  for (auto until = std::chrono::steady_clock::now() + 5s;
       delivered.load() == 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(1ms);
  // Lets deliveries run on for a while, so that the removal happens amid them and not just after
  // the first.
  std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(sim.remove(id));
  stop = true;
  framework.join();
  EXPECT_GT(delivered.load(), 0);

  // Cleared only after the join, so a line found below could come only from the three late calls.
  fakes::Journal::get().clear();
  EXPECT_FALSE(sim.deliverDatagram(id, dorv_datagram::Datagram()));
  EXPECT_FALSE(sim.answerWrite(id, counter, 0));
  EXPECT_FALSE(sim.timeOutWrite(id, counter));
  EXPECT_TRUE(fakes::Journal::get().lines().empty());
  // The verdict was abandoned with the actor.
  ASSERT_EQ(pending.remote().wait_for(1s), std::future_status::ready);
  // A promise destroyed without a value makes its future ready, and get() then throws
  // std::future_error instead of returning a verdict.
  EXPECT_THROW(pending.remote().get(), std::future_error);
}

TEST_F(Containers, TheListenerRunsAfterTheLockIsReleased) {
  bool lockFree = false;
  std::shared_ptr<Evse> seen;
  evseListener.onDiscoveredHook = [&](const std::string& id) {
    // Another thread, as the JSON side's look-up would be, gets the lock.
    std::thread other([&] {
      // try_lock fails instead of blocking, so a held lock shows up as a failed check and not as a
      // hang. It needs the second thread because std::mutex forbids it to the thread that already
      // owns the lock.
      if (evses.getMutex().try_lock()) {
        lockFree = true;
        evses.getMutex().unlock();
      }
    });
    // The join also makes the write to lockFree visible before the test reads it.
    other.join();
    // Takes the same mutex on the listener's thread, and shows that the actor is already stored
    // when the listener hears of it.
    seen = evses.getActor(id);
  };
  const auto id = sim.discover(evseSpec());
  EXPECT_TRUE(lockFree);
  EXPECT_EQ(seen, evses.getActor(id));
}

// As a client CEM runs it: SHIP id and SKI come from the domain's registry of
// remote devices, which the node information points to.
TEST(ContainersOnRemoteInfos, NodeInfoTakesIdentityFromTheRegistry) {
  dorv::util::RemoteInfos infos;
  Simulator sim;
  // Connected before the discovery, because build() reads SHIP id and SKI at that moment.
  dorv::remote_sim::feedRemoteInfos(sim, infos);
  EvContainer evs;
  sim.serve(
      EntityType::EV, [&](const std::string& id, RemoteEngineActor* e) { evs.discover(id, e, &infos); },
      [&](const std::string& id) { evs.remove(id); });
  const auto id = sim.discover(evSpec());
  auto info = evs.getActor(id)->getNodeInfo();
  // Passing a RemoteInfos makes build() keep the pointer; with the simulator as source it stays
  // null.
  EXPECT_EQ(info.remoteInfos, &infos);
  EXPECT_EQ(info.shipId, "WB-1");
  EXPECT_EQ(info.ski, kSki);
  EXPECT_EQ(info.entityAddress.toString(), "d:wallbox:[1,1]");
  // Removing the device takes its EV out of the container and its identity out of the registry,
  // which then answers with an empty SHIP id.
  sim.removeDevice("d:wallbox");
  EXPECT_TRUE(evs.actorIds().empty());
  EXPECT_EQ(infos.getShipId("d:wallbox"), "");
}

TEST(ContainersWithoutListener, DiscoveryLogsAndStoresRemovalIsSilent) {
  Simulator sim;
  EvseContainer evses;
  sim.serve(
      EntityType::EVSE, [&](const std::string& id, RemoteEngineActor* e) { evses.discover(id, e, &sim); },
      [&](const std::string& id) { evses.remove(id); });
  // In place before the discovery, so that its warning is captured.
  dorv_logging::CaptureSink capture;
  const auto id = sim.discover(evseSpec());
  EXPECT_NE(evses.findActor(id), nullptr);
  EXPECT_EQ(capture.texts("dorv_uc_api", dorv_logging::Level::Warning),
            std::vector<std::string>{"A remote actor was discovered, but no DiscoveryListener was set"});
  sim.remove(id);
  EXPECT_EQ(evses.findActor(id), nullptr);
  // Counts lines of every level: the one from the discovery is still alone, so the removal logged
  // nothing.
  EXPECT_EQ(capture.texts("dorv_uc_api").size(), 1u);
}

TEST(ContainersPlaceholder, AKindNotHostedMakesNoActor) {
  Simulator sim;
  ClientElement<EvContainer, false> none;
  // Checked at compile time: the false argument selects the placeholder base.
  static_assert(std::is_base_of_v<DummyActorContainer<EvContainer>, decltype(none)>);
  sim.serve(
      EntityType::EV, [&](const std::string& id, RemoteEngineActor* e) { none.discover(id, e, &sim); },
      [&](const std::string& id) { none.remove(id); });
  const auto id = sim.discover(evSpec());
  EXPECT_TRUE(none.actorIds().empty());
  // The simulator did create the entity, but nobody hooked a listener to its engine actor.
  EXPECT_EQ(sim.engine(id)->getListener(), nullptr);
}

TEST(CemContainer, ScenarioOverridesReplaceTheAnnouncedScenariosByName) {
  CemContainer<int> cem;
  cem.scenarioOverrides["limitationOfPowerConsumption"] = {3};
  // Two entries, with the overridden use case in the second, so the search has to go past the
  // first.
  std::vector<dorv_datagram::UseCaseInformationData> infos(2);
  dorv_datagram::UseCaseSupport lpc, mpc;
  lpc.setUseCaseName("limitationOfPowerConsumption");
  lpc.setScenarioSupport({1, 2, 3, 4});
  mpc.setUseCaseName("monitoringOfPowerConsumption");
  mpc.setScenarioSupport({1, 2});
  infos[0].setUseCaseSupport({mpc});
  infos[1].setUseCaseSupport({lpc});
  cem.applyScenarioOverrides(infos);
  EXPECT_EQ(infos[0].getUseCaseSupport()[0].getScenarioSupport(), (std::vector<std::uint32_t>{1, 2}));
  // The override replaces the list and is not merged with it: {1, 2, 3, 4} becomes {3}, while the
  // use case without an override keeps {1, 2}.
  EXPECT_EQ(infos[1].getUseCaseSupport()[0].getScenarioSupport(), std::vector<std::uint32_t>{3});
}

}  // namespace
