// The JSON side of remote actors on the test domain, driven through the
// remote-device simulator and a messenger on a recording transport:
// discovery notifications, request execution and remote verdicts, the CEM's
// own requests, and the detach of bundles before they are reused or freed.
#include "pavlon/json_api/core/actor_container.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pavlon/json_api/testkind/testkind_json.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/simulator.h"
#include "platform/dorv/transport/recording_transport.h"
#include "tests/support/sanitizer.h"

namespace {

using namespace std::chrono_literals;
using dorv::json_api::testkind::client::detail::Transformer;
using dorv::remote_sim::EntitySpec;
using dorv::remote_sim::Simulator;
using dorv::usecase::core::client::RemoteEngineActor;
using dorv::usecase::testkind::client::TestActor;
using dorv_datagram::EntityType;
using dorv_json_api::transport::RecordingTransport;
using dorv_logging::CaptureSink;
using dorv_logging::Level;

// Both specs carry this value, and the discovery test expects it back unchanged as the node's
// "ski".
const std::string kSki = "0123456789abcdef0123456789abcdef01234567";

// The last field is empty here, while childSpec gives {1}, the address of this entity. That link
// is why the discovery test expects this actor's id as the child's "parentId", so the two specs
// have to change together.
EntitySpec actorSpec() { return {"d:dev", {1}, EntityType::Generic, "DEV-1", kSki, {}}; }
EntitySpec childSpec() { return {"d:dev", {1, 1}, EntityType::Generic, "DEV-1", kSki, {1}}; }

Json::Value parse(const std::string& text) {
  Json::Value v;
  Json::Reader().parse(text, v);
  return v;
}

// Sorted, so that a test can compare the whole list at once: a member too many fails it just as a
// missing one does.
std::vector<std::string> members(const Json::Value& v) {
  auto names = v.getMemberNames();
  std::sort(names.begin(), names.end());
  return names;
}

// A datagram that carries one load-control limit (with or without value).
dorv_datagram::Datagram limitDatagram(std::optional<std::int64_t> value) {
  dorv_datagram::LoadControlLimitData limit;
  // With scale 0 the number stands for itself: limitDatagram(7) arrives as 7 in "test.value". With
  // nullopt the list still holds one limit, whose value stays unset.
  if (value) limit.setValue(dorv_datagram::ScaledNumber(*value, 0));
  auto data = std::make_shared<dorv_datagram::LoadControlLimitListData>();
  data->setLoadControlLimitData({limit});
  dorv_datagram::Header header;
  header.setCmdClassifier(dorv_datagram::CmdClassifier::notify);
  return dorv_datagram::Datagram(header, dorv_datagram::Cmd(data));
}

// Records what is sent, but raises out_of_range for one message type.
class OutOfRangeTransport : public RecordingTransport {
 public:
  bool send(const std::string& type, const std::string& payload) override {
    // Thrown before the base class records anything, so the message does not show up in sent() and
    // published() cannot find it either.
    if (type == throwOn) throw std::out_of_range("no such slot");
    return RecordingTransport::send(type, payload);
  }
  // The full message type, prefix included ("org.hesk.actorAdded"), unlike the short types that
  // published() and request() take. While it is empty, messages with a type pass through.
  std::string throwOn;
};

// Joins both ends of the client side: a test acts through the simulator or request() and reads the
// outcome from what the transport recorded.
class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bound before the simulator serves, so that the first discovery already finds a transformer
    // that has its messenger. The two callbacks read the transformer pointer when they run, hence
    // a test that resets it must unserve first.
    transformer->addBindings(messenger);
    client = sim.serve(
        EntityType::Generic,
        [this](const std::string& id, RemoteEngineActor* engine) { transformer->cem.discover(id, engine, &sim); },
        [this](const std::string& id) { transformer->cem.remove(id); });
  }
  void TearDown() override { sim.unserve(client); }

  // Published messages of one short type, parsed, in order.
  std::vector<Json::Value> published(const std::string& shortType) {
    // Parsed copies of the messages recorded so far. The full type has to match, and messages that
    // the transport refused or threw on are missing.
    std::vector<Json::Value> out;
    for (const auto& [type, text] : transport->sent())
      if (type == "org.hesk." + shortType) out.push_back(parse(text));
    return out;
  }

  // Delivers a request and returns its reply.
  Json::Value request(const std::string& shortType, const Json::Value& data, const std::string& id = "\"r1\"") {
    // Remembers how much was already recorded, so that the search below cannot take the reply to
    // an earlier request for this one's.
    const auto before = transport->sent().size();
    // Put together by hand because the id goes in as raw JSON: "\"r1\"" becomes a string, 42 a
    // number, and an empty id leaves the member out. The newline that FastWriter appends is only
    // white space between the members.
    std::string text = R"({"type":"org.hesk.)" + shortType + R"(","source":"app","specversion":"1.0","data":)" +
                       Json::FastWriter().write(data);
    if (!id.empty()) text += R"(,"id":)" + id;
    text += "}";
    transport->deliver(text);
    const auto sent = transport->sent();
    // Handling a request may also send notifications, so the reply is picked out by its "relation"
    // and the ending ".result". A verdict has a "relation" too, but "ship.remoteResult" does not
    // end in ".result" and is passed over. A request without an id still needs a reply that has
    // the member; its text is then empty.
    for (auto i = before; i < sent.size(); ++i) {
      auto v = parse(sent[i].payload);
      if (v.isMember("relation") && v["type"].asString().ends_with(".result")) return v;
    }
    // The ASSERT macros need a function that returns void, so this only records the failure. The
    // caller goes on with a null value, and its own expectations may fail as well.
    ADD_FAILURE() << "no reply to " << shortType;
    return {};
  }

  static Json::Value write(const std::string& actorId, int value) {
    Json::Value data;
    data["actorId"] = actorId;
    data["value"] = value;
    return data;
  }

  // Waits until the container's waiting tasks have ended.
  bool idle(std::chrono::milliseconds timeout = 5s) {
    // Verdicts are published by a waiting task and not by the call that answers the write, so
    // tests come through here before they read "ship.remoteResult". The deadline turns a task that
    // hangs into a false result instead of a test that never ends.
    auto until = std::chrono::steady_clock::now() + timeout;
    while (transformer->testActors.awaiting() != 0 || transformer->testChildren.awaiting() != 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // Declared first and so destroyed last: the transformer's cem is handed a pointer to it with
  // each discovery.
  Simulator sim;
  std::shared_ptr<OutOfRangeTransport> transport = std::make_shared<OutOfRangeTransport>();
  std::shared_ptr<dorv::json_api::messenger::JsonMessenger> messenger =
      std::make_shared<dorv::json_api::messenger::JsonMessenger>(transport);
  // Held by pointer so that a test can destroy the whole client side while the simulator and the
  // messenger live on.
  std::unique_ptr<Transformer> transformer = std::make_unique<Transformer>();
  // The handle that serve returned; TearDown gives it back, so that the simulator lets go of the
  // callbacks before the members they use are destroyed.
  int client = 0;
};

// An out_of_range raised after the look-up (here by the announcement) ends
// the discovery like an unknown id does: logged with the kind's words.
TEST_F(Road, AnOutOfRangeLaterInTheDiscoveryIsLoggedAsForAnUnknownId) {
  CaptureSink capture;
  transport->throwOn = "org.hesk.actorAdded";
  // The call returns an id as usual: the exception raised in the announcement ends inside the
  // discovery and does not reach the simulator's caller.
  const auto id = sim.discover(actorSpec());
  EXPECT_TRUE(published("actorAdded").empty());
  EXPECT_EQ(capture.texts("pavlon", Level::Error),
            std::vector<std::string>{"TestActor with id '" + id + "' was just discovered but is unknown: no such slot"});
  // Later discoveries go on as before.
  transport->throwOn.clear();
  // Exactly one announcement is expected afterwards, the child's. The parent's was never recorded
  // and is not made up for later.
  const auto childId = sim.discover(childSpec());
  ASSERT_EQ(published("actorAdded").size(), 1u);
  EXPECT_EQ(published("actorAdded")[0]["data"]["actorId"].asString(), childId);
}

TEST_F(Road, DiscoveryAnnouncesActorsWithTheirNodeAndRemovalWithout) {
  CaptureSink capture;
  const auto id = sim.discover(actorSpec());
  const auto childId = sim.discover(childSpec());
  auto added = published("actorAdded");
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0]["source"].asString(), "testTransformer");
  EXPECT_EQ(added[0]["specversion"].asString(), "1.0");
  EXPECT_EQ(members(added[0]["data"]), (std::vector<std::string>{"actorId", "actorType", "node"}));
  EXPECT_EQ(added[0]["data"]["actorType"].asString(), "TestActor");
  EXPECT_EQ(added[0]["data"]["actorId"].asString(), id);
  const auto& node = added[0]["data"]["node"];
  EXPECT_EQ(members(node), (std::vector<std::string>{"deviceAddress", "shipId", "ski", "usecases"}));
  EXPECT_EQ(node["shipId"].asString(), "DEV-1");
  EXPECT_EQ(node["ski"].asString(), kSki);
  EXPECT_EQ(node["deviceAddress"].asString(), "d:dev");
  EXPECT_TRUE(node["usecases"].isArray());
  // Only the sub-actor has a "parentId"; the member list of the first announcement shows that a
  // top-level actor leaves it out instead of sending it empty.
  EXPECT_EQ(members(added[1]["data"]), (std::vector<std::string>{"actorId", "actorType", "node", "parentId"}));
  EXPECT_EQ(added[1]["data"]["actorType"].asString(), "TestChild");
  EXPECT_EQ(added[1]["data"]["parentId"].asString(), id);
  EXPECT_TRUE(capture.contains(Level::Notice, "Found TestActor, id: '" + id + "'"));

  // Every scenario-support report is announced, identical ones too.
  dorv::usecase::core::client::ScenarioSupport support;
  support.setScenarioNumbers("testWrite", {1, 2});
  ASSERT_TRUE(sim.deliverScenarioSupport(childId, support));
  ASSERT_TRUE(sim.deliverScenarioSupport(childId, support));
  auto scenarios = published("discovery.scenarioSupport");
  ASSERT_EQ(scenarios.size(), 2u);
  // The whole text is compared, which also pins that "details" is absent: scenarios 1 and 2 were
  // given neither a flag nor names. FastWriter puts the members in key order and ends with the
  // newline added here.
  EXPECT_EQ(Json::FastWriter().write(scenarios[1]["data"]),
            R"({"actorId":")" + childId + R"(","parentId":")" + id +
                R"(","usecases":[{"name":"testWrite","scenarios":[1,2]}]})" + "\n");

  ASSERT_TRUE(sim.remove(childId));
  auto removed = published("actorRemoved");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(members(removed[0]["data"]), (std::vector<std::string>{"actorId", "actorType", "parentId"}));
  EXPECT_FALSE(transformer->testChildren.hasBundle(childId));
  // A removal of an id without a bundle is announced all the same.
  transformer->cem.remove("d:none:[5]");
  EXPECT_EQ(published("actorRemoved").size(), 2u);
}

TEST_F(Road, AnEventReachesItsActorsBundleAndAnOptionalOneToo) {
  const auto id = sim.discover(actorSpec());
  // The registry hands out the actor itself, so the test can feed it datagrams directly, without
  // going through the simulator.
  auto actor = static_cast<dorv::usecase::testkind::client::TestActorRegistry&>(transformer->cem).getActor(id);
  actor->receivedDatagram(limitDatagram(7));
  actor->receivedDatagram(limitDatagram(std::nullopt));
  auto values = published("test.value");
  // Two datagrams but one "test.value": the limit without a value must not be published as a
  // number.
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0]["data"]["value"].asInt(), 7);
  EXPECT_EQ(values[0]["data"]["actorId"].asString(), id);
  EXPECT_EQ(published("test.note").size(), 1u);
}

TEST_F(Road, RequestTypesOfTwoContainersReachTheContainerThatHoldsTheActor) {
  const auto id = sim.discover(actorSpec());
  const auto childId = sim.discover(childSpec());
  // The same type is sent to an id of each container. The source "testSource" shows that the use
  // case's handler ran both times; a failed look-up would be answered by "clientActorSource".
  for (const auto& target : {id, childId}) {
    Json::Value data;
    data["actorId"] = target;
    auto reply = request("test.refuse", data);
    EXPECT_EQ(reply["type"].asString(), "org.hesk.test.result");
    EXPECT_EQ(reply["source"].asString(), "testSource") << target;
    EXPECT_EQ(reply["data"]["errorNumber"].asInt(), 1);
    EXPECT_EQ(reply["data"]["description"].asString(), "Refused");
  }
  // Each container registers its types in ascending order, then the CEM
  // (its heartbeat requests and its probe).
  EXPECT_EQ(messenger->registrations(),
            (std::vector<std::string>{"org.hesk.test.refuse", "org.hesk.test.write", "org.hesk.test.refuse",
                                      "org.hesk.test.write", "org.hesk.generic.errorState",
                                      "org.hesk.generic.heartbeat", "org.hesk.test.cemProbe"}));
}

// Both containers register the type and neither holds the id: one answer
// and one log line, the containers' own; an id that the second container
// holds is answered by it, and nothing is logged as missing.
TEST_F(Road, AnIdNoContainerHoldsGetsTheContainersActorNotFoundOnce) {
  CaptureSink capture;
  auto reply = request("test.write", write("d:none:[9]", 1));
  EXPECT_EQ(reply["data"]["errorNumber"].asInt(), 1);
  // This text has no space after the colon, while the CEM's "actor not found: CemActor" has one.
  // Both are compared literally.
  EXPECT_EQ(reply["data"]["description"].asString(), "actor not found:d:none:[9]");
  EXPECT_EQ(reply["source"].asString(), "clientActorSource");
  EXPECT_EQ(capture.texts("pavlon", Level::Error), std::vector<std::string>{"No actor found with id: d:none:[9]"});

  sim.discover(actorSpec());
  const auto childId = sim.discover(childSpec());
  // Drops the error line of the first half, so that the empty list below speaks only for the
  // request that the second container answers.
  capture.clear();
  Json::Value data;
  data["actorId"] = childId;
  reply = request("test.refuse", data);
  EXPECT_EQ(reply["source"].asString(), "testSource");
  EXPECT_TRUE(capture.texts("pavlon", Level::Error).empty());
}

TEST_F(Road, OutOfRangeInsideAHandlerIsAFailureNotActorNotFound) {
  const auto id = sim.discover(actorSpec());
  // A failed look-up throws out_of_range as well, so the two cases must be kept apart. Here the
  // actor exists, and the answer has to carry the handler's own text; the empty list of writes
  // shows that -1 never went out.
  auto reply = request("test.write", write(id, -1));
  EXPECT_EQ(reply["data"]["errorNumber"].asInt(), 1);
  EXPECT_EQ(reply["data"]["description"].asString(), "value out of range");
  EXPECT_TRUE(sim.writes().empty());

  Json::Value probe;
  probe["fail"] = true;
  reply = request("test.cemProbe", probe);
  EXPECT_EQ(reply["data"]["description"].asString(), "probe failed");
}

TEST_F(Road, AWriteIsAnsweredAtOnceAndItsVerdictFollowsTiedByTheRequestId) {
  const auto id = sim.discover(actorSpec());
  struct Case {
    std::string id;        // as written in the request; empty: none
    std::string relation;  // of the remote result
    std::optional<std::uint32_t> answer;  // none: time-out
    int errorNumber;
    std::string description;
  } cases[] = {
      {R"("w-1")", "w-1", 0, 0, "Remote accepted write"},
      {"42", "42", 7, 1, "Remote rejected write"},
      {"", "", std::nullopt, 1, "Remote rejected write"},
  };
  // The cases share one actor, so results add up and are counted from "before". The first,
  // answered 0, gives error number 0. The second is answered 7 but reported as 1: the remote's own
  // number is not passed on, and the numeric id 42 is compared as the text "42". The third has no
  // id and times out, which counts as rejected with an empty "relation".
  for (const auto& c : cases) {
    const auto before = published("ship.remoteResult").size();
    auto reply = request("test.write", write(id, 16), c.id);
    // Error number 0 here only says that the write went out. The remote has not answered yet: the
    // write is still pending and no further result has been published.
    EXPECT_EQ(reply["data"]["errorNumber"].asInt(), 0) << c.id;
    EXPECT_EQ(reply["relation"].asString(), c.relation);
    ASSERT_EQ(sim.pendingWrites(id).size(), 1u);
    EXPECT_EQ(published("ship.remoteResult").size(), before);
    // Asks whether there is an answer, not whether it differs from 0: the first case holds 0,
    // which is an acceptance, and must take this branch.
    if (c.answer)
      ASSERT_TRUE(sim.answerOldestWrite(id, *c.answer));
    else
      ASSERT_TRUE(sim.timeOutOldestWrite(id));
    ASSERT_TRUE(idle());
    auto results = published("ship.remoteResult");
    ASSERT_EQ(results.size(), before + 1) << c.id;
    const auto& r = results.back();
    // The message has no "id" of its own; "relation" is the only tie to the request.
    EXPECT_EQ(members(r), (std::vector<std::string>{"data", "relation", "source", "specversion", "type"}));
    EXPECT_EQ(r["relation"].asString(), c.relation);
    EXPECT_EQ(r["source"].asString(), "actorContainer");
    EXPECT_EQ(r["data"]["errorNumber"].asInt(), c.errorNumber);
    EXPECT_EQ(r["data"]["description"].asString(), c.description);
  }
  const auto writes = sim.writes(id);  // a copy: the reference must not outlive it
  ASSERT_FALSE(writes.empty());
  const auto& write0 = writes.at(0).write;
  EXPECT_EQ(write0.id, dorv::usecase::testkind::kTestDataId);
  EXPECT_EQ(dorv_datagram::CmdData::getStringFromType(write0.cmd.getData()->getDataType()), "LoadControlLimitListData");
}

TEST_F(Road, AnAbandonedVerdictIsNotPublished) {
  CaptureSink capture;
  const auto id = sim.discover(actorSpec());
  EXPECT_EQ(request("test.write", write(id, 1))["data"]["errorNumber"].asInt(), 0);
  ASSERT_TRUE(sim.remove(id));  // the actor goes, its verdict with it
  ASSERT_TRUE(idle());
  // Unlike a time-out, which is published as a rejection, a verdict whose actor has gone is only
  // logged.
  EXPECT_TRUE(published("ship.remoteResult").empty());
  EXPECT_TRUE(capture.contains(Level::Notice, "Awaiting result aborted - remote actor destroyed"));
}

TEST_F(Road, VerdictsAreAwaitedWithinABoundAndUpToACap) {
  CaptureSink capture;
  // Wait 100 ms at most, for one verdict at a time. The second request below has to arrive within
  // that time, while the first still fills the only place.
  transformer->testActors.setAwaitLimits({std::chrono::milliseconds(100), 1});
  const auto id = sim.discover(actorSpec());
  EXPECT_EQ(request("test.write", write(id, 1), R"("a")")["data"]["errorNumber"].asInt(), 0);
  EXPECT_EQ(transformer->testActors.awaiting(), 1u);
  // Beyond the cap the write has gone out, but its verdict cannot be
  // awaited: the request fails, so that the caller knows.
  auto refused = request("test.write", write(id, 2), R"("b")");
  EXPECT_EQ(refused["source"].asString(), "jsonMessenger");
  EXPECT_EQ(refused["data"]["errorNumber"].asInt(), 1);
  EXPECT_EQ(refused["data"]["description"].asString(), "Could not await result: already awaiting 1 remote verdicts");
  // Both writes reached the remote, although the second request was answered with an error. A
  // caller must not take that error to mean that nothing was sent.
  EXPECT_EQ(sim.pendingWrites(id).size(), 2u);
  // Past the bound the write counts as rejected, once; its verdict coming
  // later is not published.
  ASSERT_TRUE(idle());
  EXPECT_TRUE(capture.contains(Level::Warning,
                               "No remote verdict within 100 ms - the write of request 'a' is reported as rejected"));
  auto results = published("ship.remoteResult");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["relation"].asString(), "a");
  EXPECT_EQ(results[0]["data"]["errorNumber"].asInt(), 1);
  EXPECT_EQ(results[0]["data"]["description"].asString(), "Remote rejected write");
  ASSERT_TRUE(sim.answerOldestWrite(id, 0));
  ASSERT_TRUE(sim.answerOldestWrite(id, 0));
  // That something does not happen cannot be polled for, so the test allows some time for a
  // wrongly published late verdict to appear.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(published("ship.remoteResult").size(), 1u);
}

// Threads of this process, from /proc.
int threadCount() {
  // Called ahead of each count, so that the threads it starts are in the first reading as well as
  // in later ones and cancel out.
  hesk::testing::StartSanitizerThreads();
  std::ifstream status("/proc/self/status");
  // The wanted line is "Threads:", white space and the number. substr(8) cuts off the eight
  // characters of the label and stoi skips the white space. Without such a line the result is -1.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// A container that goes (the engine ends) stops its waiter: nothing is left
// logging or publishing while the program ends, even for a verdict that is
// still due.
TEST_F(Road, StoppingEndsTheWaitingOfVerdictsStillDue) {
  CaptureSink capture;
  auto waiter = std::make_unique<dorv::json_api::detail::VerdictWaiter>();
  // Taken before await, so a thread that await starts has to be gone again for the final count to
  // match.
  const int before = threadCount();
  std::promise<bool> verdict;
  const std::shared_future<bool> due = verdict.get_future().share();
  ASSERT_TRUE(waiter->await(messenger, "due", {true, due}));
  EXPECT_EQ(waiter->pending(), 1u);
  const auto start = std::chrono::steady_clock::now();
  waiter->stop();
  // The promise is still unset at this point, so stop must break off the wait instead of sitting
  // it out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(waiter->pending(), 0u);
  EXPECT_FALSE(waiter->running());
  // A thread that has ended may stay in the count of /proc for a moment, hence up to two seconds
  // of polling before the comparison.
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (threadCount() > before && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(threadCount(), before);
  verdict.set_value(true);
  // Once stopped, nothing more is awaited.
  EXPECT_FALSE(waiter->await(messenger, "late", {true, due}));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(published("ship.remoteResult").empty());
  EXPECT_FALSE(capture.contains(Level::Warning, "No remote verdict"));
}

TEST_F(Road, ARefusedVerdictPublicationIsLoggedAndTheEngineGoesOn) {
  CaptureSink capture;
  // The exception's text is logged at Debug level, which the test has to switch on to see it. The
  // default consumer is shared by the whole process, so the levels are cleared again for later
  // tests.
  dorv_logging::Logger::getDefaultConsumer().setLevel("pavlon", Level::Debug);
  const auto id = sim.discover(actorSpec());
  request("test.write", write(id, 1));
  // Switched on only after the request, so that its reply still gets out and just the verdict is
  // refused. The wait for idle must come before the refusal is lifted, or the verdict could be
  // published after all.
  transport->refuse(true);
  ASSERT_TRUE(sim.answerOldestWrite(id, 0));
  ASSERT_TRUE(idle());
  transport->refuse(false);
  dorv_logging::Logger::getDefaultConsumer().clearLevels();
  EXPECT_TRUE(capture.contains(Level::Warning, "notify failed"));
  EXPECT_TRUE(capture.contains(Level::Debug, "Caught exception 'transport refused org.hesk.ship.remoteResult'"));
  EXPECT_EQ(request("test.refuse", write(id, 1))["data"]["description"].asString(), "Refused");
}

// A remote actor that outlives its bundle (a request still holds it, or the
// framework delivers late) must not reach the erased, reused or destroyed
// bundle: it is detached first.
TEST_F(Road, EventsAfterRemovalOrReplacementReachNoBundle) {
  using Uc = dorv::usecase::testkind::client::TestWrite<TestActor>;
  auto& registry = static_cast<dorv::usecase::testkind::client::TestActorRegistry&>(transformer->cem);
  const auto id = sim.discover(actorSpec());

  // Keeps the actor alive beyond its removal, as a running request would, so that the listener
  // pointer can still be examined afterwards.
  auto held = registry.getActor(id);
  ASSERT_NE(static_cast<Uc&>(*held).listener, nullptr);
  ASSERT_TRUE(sim.remove(id));
  EXPECT_EQ(static_cast<Uc&>(*held).listener, nullptr);
  // Neither call may touch the erased bundle. That the value 1 was not published shows further
  // down, where 3 is the only "test.value".
  held->receivedDatagram(limitDatagram(1));
  held->notifyScenarioSupport({});

  // Rediscovery under the same id: the new actor takes the bundle, the old
  // one (still held) is withdrawn from it.
  sim.discover(actorSpec());
  auto first = registry.getActor(id);
  sim.discover(actorSpec());
  auto second = registry.getActor(id);
  // If both were the same object, the listener checks below would contradict each other. The first
  // is still held, so its address cannot have been reused.
  ASSERT_NE(first, second);
  EXPECT_EQ(static_cast<Uc&>(*first).listener, nullptr);
  EXPECT_NE(static_cast<Uc&>(*second).listener, nullptr);
  first->receivedDatagram(limitDatagram(2));
  second->receivedDatagram(limitDatagram(3));
  auto values = published("test.value");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0]["data"]["value"].asInt(), 3);

  // The whole client side goes (the application rebuilds it): the actor
  // still held is withdrawn from the freed bundles.
  sim.unserve(client);
  // Comes after unserve, because the simulator's callbacks use the transformer. The actor in
  // "second" outlives it, and the value 4 must not be published.
  transformer.reset();
  EXPECT_EQ(static_cast<Uc&>(*second).listener, nullptr);
  second->receivedDatagram(limitDatagram(4));
  second->notifyScenarioSupport({});
  EXPECT_EQ(published("test.value").size(), 1u);
}

TEST(ContainerBinding, WithoutMessengerOneWarningAndALaterCallBinds) {
  CaptureSink capture;
  Transformer transformer;
  // A container only warns when the messenger is null and can be bound later, whereas the CEM part
  // throws std::logic_error, as the next test shows.
  transformer.testActors.addBindings(nullptr);
  EXPECT_EQ(capture.texts("pavlon", Level::Warning), std::vector<std::string>{"No messenger provided to add bindings"});
  auto messenger = std::make_shared<dorv::json_api::messenger::JsonMessenger>(std::make_shared<RecordingTransport>());
  transformer.testActors.addBindings(messenger);
  // Two types only, since a single container was bound and not the whole transformer.
  EXPECT_EQ(messenger->registrations(), (std::vector<std::string>{"org.hesk.test.refuse", "org.hesk.test.write"}));
  EXPECT_EQ(capture.texts("pavlon", Level::Warning).size(), 1u);
}

TEST(CemActorRequests, WithoutItsCemTheRequestIsActorNotFound) {
  CaptureSink capture;
  auto transport = std::make_shared<RecordingTransport>();
  auto messenger = std::make_shared<dorv::json_api::messenger::JsonMessenger>(transport);
  // Used on its own, without the transformer that would give it a CEM. Its request type can still
  // be registered, and the missing CEM shows only when a request arrives.
  Transformer::CemPart cemActor;
  EXPECT_THROW(cemActor.addBindings(nullptr), std::logic_error);
  cemActor.addBindings(messenger);
  transport->deliver(R"({"type":"org.hesk.test.cemProbe","id":"c1","data":{"actorId":"x"}})");
  ASSERT_EQ(transport->sent().size(), 1u);
  auto reply = parse(transport->sent()[0].payload);
  EXPECT_EQ(reply["source"].asString(), "clientActorSource");
  EXPECT_EQ(reply["data"]["errorNumber"].asInt(), 1);
  EXPECT_EQ(reply["data"]["description"].asString(), "actor not found: CemActor");
  EXPECT_EQ(capture.texts("pavlon", Level::Error), std::vector<std::string>{"No actor found: CemActor"});
}

TEST_F(Road, TheCemsRequestReadsNoActorId) {
  Json::Value data;
  // No actor has these ids. A container would answer "actor not found", so the success shows that
  // the CEM's request looks at neither.
  data["actorId"] = "whatever";
  data["parentId"] = "p";
  auto reply = request("test.cemProbe", data);
  EXPECT_EQ(reply["data"]["errorNumber"].asInt(), 0);
}

}  // namespace

namespace {

// A kind whose registry still names an actor that is already gone.
class GoneActors : public dorv::json_api::testkind::client::TestActorContainer {
 public:
  // Tells two kinds of absence apart: an unknown id throws out_of_range, while the one known id
  // yields an empty weak_ptr. There the look-up succeeds and only locking the pointer gives null.
  std::weak_ptr<TestActor> getActor(const std::string& actorId) override {
    if (actorId != "d:gone:[1]") throw std::out_of_range("map::at");
    return {};
  }
};

TEST(RequestExecution, AnActorAlreadyGoneIsAnsweredActorNotFound) {
  CaptureSink capture;
  auto transport = std::make_shared<RecordingTransport>();
  auto messenger = std::make_shared<dorv::json_api::messenger::JsonMessenger>(transport);
  GoneActors container;
  container.addBindings(messenger);
  transport->deliver(R"({"type":"org.hesk.test.write","id":"g","data":{"actorId":"d:gone:[1]","value":1}})");
  ASSERT_EQ(transport->sent().size(), 1u);
  auto reply = parse(transport->sent()[0].payload);
  EXPECT_EQ(reply["source"].asString(), "clientActorSource");
  // The same answer and log line as for an id that no container holds, so the caller sees no
  // difference between a vanished actor and an unknown one.
  EXPECT_EQ(reply["data"]["description"].asString(), "actor not found:d:gone:[1]");
  EXPECT_EQ(capture.texts("pavlon", Level::Error), std::vector<std::string>{"No actor found with id: d:gone:[1]"});
}

}  // namespace
