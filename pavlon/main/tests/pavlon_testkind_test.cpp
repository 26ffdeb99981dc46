// Black-box road of remote actors through the test build pavlon_testkind on a
// private broker, with a scenario file, its control FIFO and its journal:
// discovery notifications, the write road with its remote verdicts, an
// abandoned verdict, an unknown id, a refused request, and a broker that
// goes away while a verdict is pending.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/mqtt/mqtt.h"
#include "tests/support/mosquitto.h"
#include "tests/support/mqttinbox.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace {

using namespace std::chrono_literals;
using hesk::testing::MqttMessage;

// The topics are named from the engine's side: the configuration gives kRx as its RxTopic and kTx
// as its TxTopic, so the test publishes on kRx and listens below kTx.
constexpr const char* kRx = "eebus/to_eebus";
constexpr const char* kTx = "eebus/from_eebus";
// These ids join the scenario's device name and entity address, so they must change together with
// scenario.json.
const std::string kActor = "d:dev:[1]";
const std::string kChild = "d:dev:[1,1]";
const std::string kAuto = "d:dev:[2]";

// The parser's status is dropped, so malformed text shows up through the callers' checks on the
// fields they expect.
Json::Value parse(const std::string& text) {
  Json::Value v;
  Json::Reader().parse(text, v);
  return v;
}

// Sorted, so that a comparison with a literal list checks for both missing and extra members
// whatever order they came in.
std::vector<std::string> members(const Json::Value& v) {
  auto names = v.getMemberNames();
  std::sort(names.begin(), names.end());
  return names;
}

// Dots become topic levels: "ship.remoteResult" gives
// "eebus/from_eebus/org/hesk/ship/remoteResult".
std::string topicOf(const std::string& shortType) {
  std::string path = "org.hesk." + shortType;
  std::replace(path.begin(), path.end(), '.', '/');
  return std::string(kTx) + "/" + path;
}

// Sets up the broker, the engine's files and both MQTT ends, but leaves starting the engine to the
// test body, so the inbox exists before the first discovery notification can be sent.
class TestkindRoad : public ::testing::Test {
 protected:
  TestkindRoad() {
    // The explicit length keeps the trailing zero byte, which would end a plain C string after
    // three bytes.
    dir_.Write("prime256v1CertDER.bin", std::string("\x30\x82\x01\x00", 4));
    dir_.Write("prime256v1KeyDER.bin", std::string("\x30\x77\x02\x01", 4));
    dir_.Write("logger.config", "[default]\nlevel = notice\n");
    dir_.Write("pavlon.ini", "[DeviceConfiguration]\nShipId = TEST\n\n[MqttConfiguration]\nClientId = testkind\nHost = " +
                                 broker_.host() + "\nPort = " + std::to_string(broker_.port()) + "\nRxTopic = " + kRx +
                                 "\nTxTopic = " + kTx + "\n");
    // The control and journal names are relative, so they resolve in the directory that start()
    // makes the working directory. Entity [2] has a "writeAnswer"; for [1] the test gives the
    // verdict itself through the FIFO.
    dir_.Write("scenario.json", R"({"control": "control.fifo", "journal": "journal.jsonl", "devices": [
      {"device": "d:dev", "shipId": "DEV-1", "ski": "0123456789abcdef0123456789abcdef01234567",
       "entities": [{"entity": [1], "type": "Generic", "scenarios": {"testWrite": [1, 2]}},
                    {"entity": [1, 1], "type": "Generic", "parent": [1]},
                    {"entity": [2], "type": "Generic", "writeAnswer": 0}]}]})");
    auto client = hesk::mqtt::NewClient(broker_.host(), broker_.port(), "testkind-requester");
    // Throws because gtest's fatal assertions return from the function and so cannot be used in a
    // constructor.
    if (!client) throw std::runtime_error(client.error().message);
    requester_ = std::move(*client);
  }
  ~TestkindRoad() override {
    if (requester_) requester_->Close();
  }

  // The caller owns the process. Held as a local of the test body, it is gone before the fixture's
  // broker and directory are.
  std::unique_ptr<hesk::testing::Process> start() {
    hesk::testing::ProcessOptions options;
    options.argv = {hesk::testing::Built(PAVLON_TESTKIND_BINARY), (dir_.path() / "pavlon.ini").string()};
    options.env = {{"PAVLON_REMOTE_SCENARIO", (dir_.path() / "scenario.json").string()}};
    options.cwd = dir_.path();
    return std::make_unique<hesk::testing::Process>(options);
  }

  // Publishes a request; `id` as JSON text ("" for none).  False while the
  // requester is not connected.
  bool trySend(const std::string& shortType, const Json::Value& data, const std::string& id) {
    // FastWriter ends its output with a newline, which lands between two members and is plain
    // whitespace to a JSON parser.
    std::string text = R"({"type":"org.hesk.)" + shortType + R"(","source":"test","specversion":"1.0","data":)" +
                       Json::FastWriter().write(data);
    // The id is pasted in unquoted: 42 goes out as a number, while "no" must bring its own quotes.
    // An empty id leaves the member out altogether.
    if (!id.empty()) text += R"(,"id":)" + id;
    text += "}";
    return requester_->PublishRaw(kRx, 1, false, text).has_value();
  }
  // A fatal assertion needs a void function and leaves just this helper, so the test body runs on
  // after a failure and stops at its next wait for the reply.
  void send(const std::string& shortType, const Json::Value& data, const std::string& id) {
    ASSERT_TRUE(trySend(shortType, data, id)) << shortType;
  }

  // The first message of the short type after `from` whose "relation" (or,
  // with an empty relation wanted, nothing else) matches.
  std::optional<Json::Value> await(const std::string& shortType, const std::function<bool(const Json::Value&)>& match,
                                   std::chrono::milliseconds timeout = 10s) {
    // Filled inside the predicate, so the caller gets the parsed message that matched; it stays
    // empty when the wait times out.
    std::optional<Json::Value> found;
    inbox_.WaitUntil(
        [&](const MqttMessage& m) {
          if (m.topic != topicOf(shortType)) return false;
          auto v = parse(m.payload);
          if (!match(v)) return false;
          found = v;
          return true;
        },
        timeout);
    return found;
  }
  std::optional<Json::Value> reply(const std::string& relation, std::chrono::milliseconds timeout = 10s) {
    // asString() turns a numeric relation into text, so "42" matches whether the id comes back as
    // 42 or "42".
    return await(
        "test.result", [&](const Json::Value& v) { return v["relation"].asString() == relation; }, timeout);
  }
  std::optional<Json::Value> remoteResult(const std::string& relation, std::chrono::milliseconds timeout = 10s) {
    // A null or absent relation also reads as "", so asking for "" matches a verdict without one.
    return await(
        "ship.remoteResult", [&](const Json::Value& v) { return v["relation"].asString() == relation; }, timeout);
  }

  void control(const std::string& line) {
    // Nothing here creates the FIFO, and opening it for writing blocks until a reader has it open.
    int fd = ::open((dir_.path() / "control.fifo").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string text = line + "\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }

  // Reads the file as it stands, without waiting; a file that cannot be opened gives an empty
  // list.
  std::vector<Json::Value> journal() {
    std::ifstream in(dir_.path() / "journal.jsonl");
    std::vector<Json::Value> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(parse(line));
    return lines;
  }

  static Json::Value write(const std::string& actorId, int value) {
    Json::Value data;
    data["actorId"] = actorId;
    data["value"] = value;
    return data;
  }

  // The order matters: the inbox is built from the broker's host and port, and reverse destruction
  // takes both clients down before the broker.
  hesk::testing::Mosquitto broker_;
  hesk::testing::TempDir dir_;
  hesk::testing::MqttInbox inbox_{broker_.host(), broker_.port(), std::string(kTx) + "/#"};
  std::unique_ptr<hesk::mqtt::Client> requester_;
};

TEST_F(TestkindRoad, RemoteActorsOnTheJsonApi) {
  auto p = start();
  ASSERT_TRUE(p->WaitForOutput("We are connected.", 10s)) << p->Stderr();

  // Discovery: exactly actorType, node and actorId; parentId for the child.
  auto added = await("actorAdded", [&](const Json::Value& v) { return v["data"]["actorId"] == kActor; });
  ASSERT_TRUE(added) << p->Stderr();
  EXPECT_EQ(members((*added)["data"]), (std::vector<std::string>{"actorId", "actorType", "node"}));
  EXPECT_EQ((*added)["data"]["actorType"].asString(), "TestActor");
  EXPECT_EQ((*added)["data"]["node"]["shipId"].asString(), "DEV-1");
  EXPECT_EQ((*added)["data"]["node"]["deviceAddress"].asString(), "d:dev");
  auto child = await("actorAdded", [&](const Json::Value& v) { return v["data"]["actorId"] == kChild; });
  ASSERT_TRUE(child);
  EXPECT_EQ(members((*child)["data"]), (std::vector<std::string>{"actorId", "actorType", "node", "parentId"}));
  EXPECT_EQ((*child)["data"]["parentId"].asString(), kActor);
  auto support = await("discovery.scenarioSupport", [&](const Json::Value& v) { return v["data"]["actorId"] == kActor; });
  ASSERT_TRUE(support);
  // The newline after the raw literal is the one FastWriter appends.
  EXPECT_EQ(Json::FastWriter().write((*support)["data"]["usecases"]), R"([{"name":"testWrite","scenarios":[1,2]}])" "\n");

  // The write road: success at once, the verdict later, tied by the id.
  send("test.write", write(kActor, 16), "42");
  auto answer = reply("42");
  ASSERT_TRUE(answer) << p->Stderr();
  EXPECT_EQ((*answer)["data"]["errorNumber"].asInt(), 0);
  // The journal is read once, right after the reply, so the engine must have written its line by
  // then. This is the run's first write, hence exactly one line.
  auto lines = journal();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["kind"].asString(), "write");
  EXPECT_EQ(lines[0]["actorId"].asString(), kActor);
  EXPECT_EQ(lines[0]["dataId"].asInt(), 4242);
  EXPECT_EQ(lines[0]["record"].asString(), "LoadControlLimitListData");
  // The command names the actor and not the request, so the test keeps one write at a time pending
  // on this actor.
  control(R"({"cmd": "answer", "actorId": "d:dev:[1]", "result": 0})");
  auto verdict = remoteResult("42");
  ASSERT_TRUE(verdict) << p->Stderr();
  EXPECT_EQ((*verdict)["source"].asString(), "actorContainer");
  EXPECT_EQ((*verdict)["data"]["errorNumber"].asInt(), 0);
  EXPECT_EQ((*verdict)["data"]["description"].asString(), "Remote accepted write");

  send("test.write", write(kActor, 17), R"("no")");
  ASSERT_TRUE(reply("no"));
  control(R"({"cmd": "answer", "actorId": "d:dev:[1]", "result": 1})");
  verdict = remoteResult("no");
  ASSERT_TRUE(verdict);
  EXPECT_EQ((*verdict)["data"]["errorNumber"].asInt(), 1);

  // Without an id (an entity that answers at once): "relation" "".
  send("test.write", write(kAuto, 1), "");
  verdict = remoteResult("");
  ASSERT_TRUE(verdict) << p->Stderr();
  EXPECT_EQ((*verdict)["data"]["errorNumber"].asInt(), 0);

  // An abandoned verdict: the actor goes, no notification follows.
  send("test.write", write(kChild, 3), R"("gone")");
  ASSERT_TRUE(reply("gone"));
  control(R"({"cmd": "remove", "actorId": "d:dev:[1,1]"})");
  // Waiting for the removal first makes the 500 ms of silence below count from a point where the
  // actor is already gone.
  auto removed = await("actorRemoved", [&](const Json::Value& v) { return v["data"]["actorId"] == kChild; });
  ASSERT_TRUE(removed);
  EXPECT_EQ(members((*removed)["data"]), (std::vector<std::string>{"actorId", "actorType", "parentId"}));
  EXPECT_FALSE(remoteResult("gone", 500ms));

  // An unknown id, and a refused request.
  send("test.write", write("d:none:[9]", 1), R"("unknown")");
  answer = reply("unknown");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["data"]["description"].asString(), "actor not found:d:none:[9]");
  EXPECT_EQ((*answer)["source"].asString(), "clientActorSource");
  // The actor exists this time, so the refusal comes from a different source than the unknown id
  // above.
  send("test.refuse", write(kActor, 1), R"("refused")");
  answer = reply("refused");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["source"].asString(), "testSource");
  EXPECT_EQ((*answer)["data"]["description"].asString(), "Refused");

  // The broker goes while a verdict is pending: the engine lives on and
  // serves once the broker is back.
  send("test.write", write(kActor, 5), R"("late")");
  // The reply shows that the engine has taken the write before the broker stops, so the verdict is
  // really pending.
  ASSERT_TRUE(reply("late"));
  broker_.Stop();
  control(R"({"cmd": "answer", "actorId": "d:dev:[1]", "result": 0})");
  // Gives the engine time to handle the verdict while it has no broker to publish to.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(p->Running()) << p->Stderr();
  broker_.Start();
  // Sends anew on each try, since a request may go out before the engine is listening again. The
  // id can repeat because any one reply will do.
  auto again = [&] {
    if (!trySend("test.refuse", write(kActor, 1), R"("after")")) {
      std::this_thread::sleep_for(200ms);
      return false;
    }
    return reply("after", 2s).has_value();
  };
  bool served = false;
  // With 25 tries this waits about 5 s if publishing keeps failing at 200 ms a try, and about 50 s
  // if each request goes out but its 2 s reply wait expires.
  for (int i = 0; i < 25 && !served; ++i) served = again();
  EXPECT_TRUE(served) << p->Stderr();

  // The exit status also covers shutdown after a lost and restored connection.
  p->Signal(SIGTERM);
  ASSERT_TRUE(p->Wait(10s));
  EXPECT_EQ(p->ExitStatus(), 0) << p->Stderr();
}

}  // namespace
