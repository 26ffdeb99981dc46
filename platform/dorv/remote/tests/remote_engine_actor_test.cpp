// Engine actor and remote actor base: delivery to the listener, the write path
// with its verdicts, and the serialisation of delivery with setListener.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/remote_actor.h"
#include "platform/dorv/remote/remote_engine_actor.h"
#include "platform/dorv/spine/measurement.h"

namespace {

using namespace dorv::usecase::core::client;
using namespace std::chrono_literals;

// Counts a datagram first and then runs the hook on the delivering thread, so a test can block,
// throw or send from inside a delivery and still find the datagram counted.
class CountingActor : public RemoteActor {
 public:
  void receivedDatagram(const dorv_datagram::Datagram&) override {
    ++datagrams;
    if (hook) hook();
  }
  // Passes the support on to the function given to setScenarioSupportListener; the tests of
  // scenario support rely on this step.
  void scenarioSupportChanged(const ScenarioSupport& s) override { notifyScenarioSupport(s); }
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override { return {}; }

  // Atomic because one test delivers on a second thread while the count is read on the test's own.
  std::atomic<int> datagrams{0};
  std::function<void()> hook;
};

// The engine's send function only collects into sent, so a test plays the remote side itself with
// deliverResult or deliverTimeout. sent is declared before engine, whose lambda uses it, and so
// outlives it.
struct EngineActor : ::testing::Test {
  std::vector<SentWrite> sent;
  RemoteEngineActor engine{dorv_datagram::EntityAddress("d:ev", {1}), dorv_datagram::EntityAddress(),
                           std::make_shared<SpineDataGetter>(), [this](const SentWrite& w) { sent.push_back(w); }};
  dorv_datagram::Cmd cmd{std::make_shared<dorv_datagram::MeasurementListData>()};
};

TEST_F(EngineActor, WriteWithoutListenerIsNotSent) {
  Result r = engine.sendWrite(10002, cmd);
  EXPECT_FALSE(r);
  EXPECT_FALSE(r.local());
  // A refused write has no verdict to wait for: get() throws at once instead of blocking.
  EXPECT_THROW(r.remote().get(), std::future_error);
  EXPECT_TRUE(sent.empty());
}

// The cases run one after another on the same engine, each with a new actor. sent keeps growing
// across them, so back() is the write of the current case.
TEST_F(EngineActor, WriteVerdicts) {
  enum class Then { Accept, Reject, TimeOut, Destroy };
  struct Case {
    const char* name;
    Then then;
    bool accepted;  // when a verdict comes
  } cases[] = {{"accepted", Then::Accept, true},
               {"rejected", Then::Reject, false},
               {"timed out", Then::TimeOut, false},
               {"actor destroyed", Then::Destroy, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Held by pointer so that the last case can destroy the actor while its write is still
    // unanswered.
    auto actor = std::make_unique<CountingActor>();
    engine.setListener(actor.get());
    Result r = engine.sendWrite(10006, cmd);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r.local());
    ASSERT_FALSE(sent.empty());
    const auto counter = sent.back().msgCounter;
    EXPECT_EQ(sent.back().id, 10006);
    EXPECT_EQ(sent.back().destination.toString(), engine.getId().toString());
    // The counter in the header must equal the one recorded with the write, since the answer finds
    // its write by that number.
    EXPECT_EQ(sent.back().header.getMsgCounter(), counter);
    EXPECT_EQ(actor->pendingResults(), 1u);
    Result copy = r;  // copies share the verdict
    switch (c.then) {
      case Then::Accept: EXPECT_TRUE(engine.deliverResult(counter, 0)); break;
      case Then::Reject: EXPECT_TRUE(engine.deliverResult(counter, 7)); break;
      case Then::TimeOut: EXPECT_TRUE(engine.deliverTimeout(counter)); break;
      case Then::Destroy:
        // The listener is cleared before the actor goes, so the engine does not keep a dangling
        // pointer. The verdict still open dies with the actor, and waiting copies get an exception
        // rather than hanging.
        engine.setListener(nullptr);
        actor.reset();
        break;
    }
    // An abandoned verdict also counts as ready, so this check holds for all four cases; get()
    // below tells them apart.
    ASSERT_EQ(copy.remote().wait_for(1s), std::future_status::ready);
    if (c.then == Then::Destroy) {
      EXPECT_THROW(copy.remote().get(), std::future_error);
      EXPECT_FALSE(engine.deliverResult(counter, 0));  // nobody listens any more
    } else {
      EXPECT_EQ(copy.remote().get(), c.accepted);
      // The verdict takes the write off the pending list, which is why the second answer finds
      // nothing to change.
      EXPECT_EQ(actor->pendingResults(), 0u);
      EXPECT_TRUE(engine.deliverResult(counter, 0));  // a second answer is ignored
    }
    engine.setListener(nullptr);
  }
}

TEST_F(EngineActor, ScenarioSupportReachesTheListenerOfTheActor) {
  CountingActor actor;
  engine.setListener(&actor);
  ScenarioSupport seen;
  actor.setScenarioSupportListener([&](const ScenarioSupport& s) { seen = s; });
  ScenarioSupport support;
  support.setScenarioNumbers("limitationOfPowerConsumption", {1, 2, 3});
  EXPECT_TRUE(engine.deliverScenarioSupport(support));
  EXPECT_EQ(seen.getScenarioNumbers("limitationOfPowerConsumption"), (std::set<std::uint32_t>{1, 2, 3}));
  // A use case that was not announced reads as an empty set, not as an error.
  EXPECT_TRUE(seen.getScenarioNumbers("other").empty());
}

// setListener(nullptr) on one thread waits for a delivery running on another;
// once it returned, no further delivery reaches the old listener.
TEST_F(EngineActor, ClearingTheListenerWaitsForARunningDelivery) {
  CountingActor actor;
  // entered tells the test that the delivery is inside the listener; release lets it out again.
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future();
  actor.hook = [&] {
    entered.set_value();
    // The wait is bounded so that a failed check, which returns before release is set, cannot
    // leave the delivery thread stuck.
    releaseFuture.wait_for(5s);
  };
  engine.setListener(&actor);
  std::thread delivery([&] { engine.deliverDatagram(dorv_datagram::Datagram()); });
  // The clearer may start only once the delivery is known to be running; were it first, the
  // listener would be gone and there would be nothing to wait for.
  ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
  std::atomic<bool> cleared{false};
  std::thread clearer([&] {
    engine.setListener(nullptr);
    cleared = true;
  });
  // Gives the clearer time to get into setListener. If that call did not wait for the delivery,
  // cleared would be true by now.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(cleared.load());
  release.set_value();
  clearer.join();
  delivery.join();
  EXPECT_TRUE(cleared.load());
  // With no listener the delivery reports false, and the count below stays at the one delivery
  // from before.
  EXPECT_FALSE(engine.deliverDatagram(dorv_datagram::Datagram()));
  EXPECT_EQ(actor.datagrams.load(), 1);
}

TEST_F(EngineActor, AListenerMaySendFromInsideADelivery) {
  CountingActor actor;
  engine.setListener(&actor);
  // The send happens on the thread that is delivering. If it waited for the running delivery, as
  // setListener on another thread does, this would deadlock.
  actor.hook = [&] { EXPECT_TRUE(engine.sendWrite(10008, cmd)); };
  EXPECT_TRUE(engine.deliverDatagram(dorv_datagram::Datagram()));
  EXPECT_EQ(sent.size(), 1u);
  engine.setListener(nullptr);
}

}  // namespace

namespace {

// What a remote actor throws stays inside the delivery: logged, and the
// delivering thread goes on with the next call.
TEST_F(EngineActor, WhatAListenerThrowsIsLoggedAndTheDeliveryGoesOn) {
  dorv_logging::CaptureSink capture;
  CountingActor actor;
  engine.setListener(&actor);
  // An exception derived from std::exception: the log line is expected to end in its what() text.
  actor.hook = [] { throw std::bad_function_call(); };
  EXPECT_TRUE(engine.deliverDatagram(dorv_datagram::Datagram()));
  // An int has no what(), so the second expected line stops after "datagram".
  actor.hook = [] { throw 42; };
  EXPECT_TRUE(engine.deliverDatagram(dorv_datagram::Datagram()));
  actor.hook = nullptr;
  actor.setScenarioSupportListener([](const ScenarioSupport&) { throw std::runtime_error("no bundle"); });
  EXPECT_TRUE(engine.deliverScenarioSupport(ScenarioSupport()));
  EXPECT_TRUE(engine.deliverDatagram(dorv_datagram::Datagram()));
  // Three although two deliveries threw: the actor counts before it runs the hook, and the third
  // datagram came after all the failures.
  EXPECT_EQ(actor.datagrams.load(), 3);
  EXPECT_EQ(capture.texts("dorv_uc_api", dorv_logging::Level::Error),
            (std::vector<std::string>{"Remote actor d:ev:[1] failed on a datagram: bad_function_call",
                                      "Remote actor d:ev:[1] failed on a datagram",
                                      "Remote actor d:ev:[1] failed on its scenario support: no bundle"}));
  engine.setListener(nullptr);
}

// A scenario that makes its selectors from the entity's cached data.
class CachedLimitScenario : public Specialization {
 public:
  // Without a cached measurement list it replaces the selectors under key 7 by an empty list, so
  // hasSelectors(7) is false; with one cached it puts in a single selector.
  void makeSelectors(SpineDataGetter& getter) const override {
    ++runs;
    SpineDataGetter::SelectorList selectors;
    if (getter.getCachedDataByFunction(dorv_datagram::Function::measurementListData))
      selectors.push_back(std::make_shared<dorv_datagram::MeasurementListDataSelectors>());
    getter.replaceSelectors(7, dorv_datagram::Function::measurementListData, selectors);
  }
  // Mutable because makeSelectors is const.
  mutable int runs = 0;
};

TEST_F(EngineActor, ScenariosMakeTheirSelectorsBeforeEachDatagram) {
  auto scenario = std::make_shared<CachedLimitScenario>();
  engine.setSpecializations({scenario});
  // Setting the scenarios runs them once right away. Nothing is cached yet, so that run leaves key
  // 7 without selectors.
  EXPECT_EQ(scenario->runs, 1);
  auto getter = engine.getSpineDataGetter();
  EXPECT_FALSE(getter->hasSelectors(7));
  CountingActor actor;
  bool selectedWhenDelivered = false;
  // Samples the selectors from inside the delivery: checking them afterwards would not show that
  // they were made before the listener saw the datagram.
  actor.hook = [&] { selectedWhenDelivered = getter->hasSelectors(7); };
  engine.setListener(&actor);
  getter->storeReceivedData(std::make_shared<dorv_datagram::MeasurementListData>());
  EXPECT_TRUE(engine.deliverDatagram(dorv_datagram::Datagram()));
  EXPECT_TRUE(selectedWhenDelivered);
  // One run from setSpecializations and one from the delivery; storing the data did not cause a
  // run of its own.
  EXPECT_EQ(scenario->runs, 2);
  engine.setListener(nullptr);
  EXPECT_FALSE(engine.deliverDatagram(dorv_datagram::Datagram()));
  // A delivery without a listener makes no selectors either, so the count stays at two.
  EXPECT_EQ(scenario->runs, 2);
}

}  // namespace
