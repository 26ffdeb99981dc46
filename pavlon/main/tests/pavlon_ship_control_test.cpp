// Black-box runs of the pavlon binary driven over the broker as the SHIP
// pairing manager drives it: a real own certificate and a scenario of two
// SHIP devices; the server, discovery and announcement states, discovered
// services, the blacklist, pre-trust and trusted-node round trips (also in
// the files), the connection road with the trust question, the own SKI, the
// validation throws, no PIN in the output, and a stop during a pending trust
// question.
#include <gtest/gtest.h>
#include <json/json.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "foundation/mqtt/mqtt.h"
#include "pavlon/main/tests/pavlon_run.h"
#include "tests/support/certificates.h"
#include "tests/support/mqttinbox.h"

namespace {

using namespace std::chrono_literals;
using hesk::testing::HexText;
using hesk::testing::MakeTestCertificate;
using hesk::testing::MqttMessage;
using hesk::testing::Process;
using hesk::testing::SkiBytes;
using hesk::testing::SkiText;

// The number given to SkiText ties an SKI to its certificate: the fixture makes the own
// certificate from SkiBytes(10), and those of the two devices from 11 and 12. Change both places
// together, or the SKIs in the answers no longer match. The tests use 13 and 14 for nodes outside
// the scenario.
const std::string kOwnSki = SkiText(10);
const char* const kPresenceTopic = "eebus/from_eebus/org/hesk/engine/state";
const std::string kWbSki = SkiText(11);
const std::string kHpSki = SkiText(12);
// The scenario gives d:wb no port and neither device a path, so 4712 and "/ship/" here are the
// values the engine is expected to fill in. Port 4713 of the other address is written in the
// scenario.
const std::string kWbUri = "wss://wb.local:4712/ship/";
const std::string kHpUri = "wss://hp.local:4713/ship/";

// The success flag of the parser is dropped, so a text that is not JSON raises no failure here; it
// shows up later as a value that differs from the expected one.
Json::Value parse(const std::string& text) {
  Json::Value v;
  Json::Reader().parse(text, v);
  return v;
}

// std::toupper is undefined for negative values, hence the step through unsigned char. The tests
// send SKIs and certificates in upper case to see that the engine treats both spellings as the
// same one.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Fixture of the tests below. The constructor lays out the files, start() brings up engine, inbox
// and client in that order, and request() and await() then read from the one inbox. A test calls
// stop() itself, because that is where the exit status is checked.
class PavlonShipControlTest : public pavlon_test::PavlonRun {
 protected:
  PavlonShipControlTest() {
    const auto own = MakeTestCertificate(SkiBytes(10));
    dir_.Write("prime256v1CertDER.bin", std::string(own.certificate.begin(), own.certificate.end()));
    dir_.Write("prime256v1KeyDER.bin", std::string(own.privateKey.begin(), own.privateKey.end()));
    wbCertificate_ = MakeTestCertificate(SkiBytes(11)).certificate;
    hpCertificate_ = MakeTestCertificate(SkiBytes(12)).certificate;
    // Both devices start unconnected. Each leaves out different members of "service": d:wb has no
    // port or isRegister, d:hp no brand, model, type, instanceName or nodeId.
    // DiscoveredServicesWhileDiscoveryRuns relies on these gaps to check the defaults, so filling
    // one in changes its expected text.
    scenario_ = dir_.Write("scenario.json", R"({"devices": [
        {"device": "d:wb", "shipId": "WB-1", "ski": ")" + kWbSki + R"(", "certificate": ")" +
                                                    HexText(wbCertificate_) + R"(", "connected": false,
         "waitForConnectTo": true,
         "service": {"hostname": "wb.local", "brand": "Walther", "model": "W1", "type": "EVSE",
                     "instanceName": "Garage", "nodeId": "n-wb"},
         "entities": [{"entity": [1], "type": "EVSE"}]},
        {"device": "d:hp", "shipId": "HP-1", "ski": ")" + kHpSki + R"(", "certificate": ")" +
                                                    HexText(hpCertificate_) + R"(", "connected": false,
         "service": {"hostname": "hp.local", "port": 4713, "isRegister": true}}]})")
                    .string();
  }

  // Starts the engine and waits until it listens.
  void start(const std::string& loggerConfig = "") {
    // Written before the run, so that the engine finds it when it starts. With the empty default
    // the base class's configuration at level notice stays in place.
    if (!loggerConfig.empty()) dir_.Write("logger.config", loggerConfig);
    // run() clears PAVLON_REMOTE_SCENARIO from the inherited environment unless the caller sets
    // it. Passing it here takes it off that list, so the engine sees this test's scenario and not
    // one from the developer's shell.
    engine_ = run({writeConfiguration("")}, {{"PAVLON_REMOTE_SCENARIO", scenario_}});
    // ASSERT macros return from the function they stand in and so need a void one. That is why
    // start(), stop() and publish() return nothing, while request() and await(), which give a
    // value back, use EXPECT.
    ASSERT_TRUE(engine_->WaitForOutput("We are connected.", 10s)) << engine_->Stderr();
    // One subscription covers answers, notifications and the presence message. It has to stand
    // before the first request, since both request() and await() look for their message in this
    // inbox.
    inbox_ = std::make_unique<hesk::testing::MqttInbox>(broker_.host(), broker_.port(), "eebus/from_eebus/#");
    // Requests go out once the engine is present: its presence follows its
    // subscriptions, and a request sent before them would be lost.
    ASSERT_TRUE(inbox_->WaitUntil([](const MqttMessage& m) { return m.topic == kPresenceTopic; }, 10s, 0))
        << engine_->Stderr();
    // A separate client sends the requests, in the role of the pairing manager. The check on the
    // next line must come before the dereference, as a failed connection leaves an error in place
    // of a client.
    auto client = hesk::mqtt::NewClient(broker_.host(), broker_.port(), "pairing-manager-under-test");
    ASSERT_TRUE(client) << client.error().message;
    client_ = std::move(*client);
  }

  // Does nothing when no engine was started. The engine object and the inbox are kept afterwards,
  // so a test can still read the complete output or count the messages once the process has ended.
  void stop() {
    if (!engine_) return;
    engine_->Signal(SIGTERM);
    ASSERT_TRUE(engine_->Wait(10s));
    EXPECT_EQ(engine_->ExitStatus(), 0) << engine_->Stderr();
  }

  // Sends to the RxTopic that writeConfiguration() puts in the INI file. Apart from request(), the
  // connection test uses it directly for the trust answer, which is a reply itself and has no
  // answer to wait for.
  void publish(const Json::Value& message) {
    ASSERT_TRUE(client_->PublishRaw("eebus/to_eebus", 0, false, Json::FastWriter().write(message)));
  }

  // Sends the request and returns the answer tied to it by "relation".
  Json::Value request(const std::string& shortName, const std::string& data = "{}") {
    // The counter gives each request of a test its own id, "req-1", "req-2" and so on, so a late
    // answer to an earlier request cannot be taken for the current one.
    const std::string id = "req-" + std::to_string(++counter_);
    Json::Value message;
    message["type"] = "org.hesk." + shortName;
    message["source"] = "pairing";
    message["specversion"] = "1.0";
    message["id"] = id;
    message["data"] = parse(data);
    // Taken before publishing: an answer that arrives before the wait begins still lies after this
    // position and is found.
    const size_t from = inbox_->Size();
    publish(message);
    Json::Value answer;
    EXPECT_TRUE(inbox_->WaitUntil(
        [&](const MqttMessage& m) {
          // Notifications may arrive between request and answer. Their "relation" is missing or
          // different; a missing one reads as an empty string, which is not equal to an id such as
          // "req-1", so they are passed over.
          Json::Value v = parse(m.payload);
          if (v["relation"].asString() != id) return false;
          answer = v;
          return true;
        },
        5s, from))
        << shortName;
    // Still null when no answer came within five seconds. The wait has then recorded a failure,
    // and the test goes on with the null value.
    return answer;
  }

  // The next message of the type (after `from` messages) as JSON.
  Json::Value await(const std::string& shortName, size_t from, std::chrono::milliseconds timeout = 5s) {
    // Unlike request(), this takes the name without "ship.": "onClose" becomes the topic
    // eebus/from_eebus/org/hesk/ship/onClose. The caller must read inbox_->Size() before the
    // action that causes the message, or a fast notification falls before `from` and is missed.
    Json::Value found;
    const std::string topic = "eebus/from_eebus/org/hesk/ship/" + shortName;
    EXPECT_TRUE(inbox_->WaitUntil(
        [&](const MqttMessage& m) {
          if (m.topic != topic) return false;
          found = parse(m.payload);
          return true;
        },
        timeout, from))
        << shortName;
    return found;
  }

  // Reads from the engine's working folder anew at each call, so the text is the state at that
  // moment. Call it after the answer to the change has come.
  std::string file(const std::string& name) const { return dir_.Read(name); }

  std::vector<unsigned char> wbCertificate_, hpCertificate_;
  std::string scenario_;
  // Members are destroyed in reverse order, and before those of the base class: client and inbox
  // go first, then the engine, and the broker and the folder they use last.
  std::unique_ptr<Process> engine_;
  std::unique_ptr<hesk::testing::MqttInbox> inbox_;
  std::unique_ptr<hesk::mqtt::Client> client_;
  int counter_ = 0;
};

// What an answer should hold. The data is kept as text and parsed before the comparison, so
// spacing and the order of object keys do not matter, while the order of array elements does.
struct Expected {
  std::string type;  // short name of the answer
  std::string data;  // JSON text
};
// Without arguments this is the success answer, errorNumber 0 with an empty description. A refusal
// such as result(1, "Add failed") must match the engine's wording exactly.
Expected result(int errorNumber = 0, const std::string& text = "") {
  Json::Value d;
  d["errorNumber"] = errorNumber;
  d["description"] = text;
  return {"ship.result", Json::FastWriter().write(d)};
}

// Compares the whole data object, so a missing member fails as well as an unexpected extra one.
// `what` names the step in the failure message, which matters in the tests that loop over a table.
void expectAnswer(const Json::Value& answer, const Expected& expected, const std::string& what) {
  EXPECT_EQ(answer["type"].asString(), "org.hesk." + expected.type) << what;
  EXPECT_EQ(answer["data"], parse(expected.data)) << what << ": " << answer.toStyledString();
}

// The steps run against one engine and each depends on the state left by those before it: stopping
// the server is refused first because it is not running, and works after the start. Inserting or
// moving a step changes the expected answers of later ones.
TEST_F(PavlonShipControlTest, ServerDiscoveryAndAnnouncementStates) {
  start();
  struct Step {
    std::string type, data;
    Expected answer;
  } steps[] = {
      {"ship.isShipServerStarted", "{}", {"ship.serverEnabled", R"({"enabled":false})"}},
      {"ship.stopShipServer", "{}", result(1, "ship server was not running")},
      {"ship.startShipServer", "{}", result()},
      {"ship.startShipServer", "{}", result(1, "ship server is already running")},
      {"ship.isShipServerStarted", "{}", {"ship.serverEnabled", R"({"enabled":true})"}},
      {"ship.stopShipServer", "{}", result()},
      {"ship.isShipServerStarted", "{}", {"ship.serverEnabled", R"({"enabled":false})"}},
      {"ship.startServiceDiscovery", R"({"enable":false})", result(1, "stopServiceDiscovery rejected")},
      {"ship.startServiceDiscovery", R"({"enable":true})", result()},
      {"ship.startServiceDiscovery", R"({"enable":true})", result(1, "startServiceDiscovery rejected")},
      {"ship.isServiceDiscoveryStarted", "{}", {"ship.discoveryEnabled", R"({"enabled":true})"}},
      {"ship.startServiceDiscovery", R"({"enable":false})", result()},
      {"ship.isServiceDiscoveryStarted", "{}", {"ship.discoveryEnabled", R"({"enabled":false})"}},
      {"ship.startServiceAnnouncement", R"({"enable":false})", result(1, "the service has already been stopped")},
      {"ship.startServiceAnnouncement", R"({"enable":true})", result()},
      {"ship.startServiceAnnouncement", R"({"enable":true})", result(1, "the service has already been started")},
      {"ship.isServiceAnnouncementStarted", "{}", {"ship.announcementEnabled", R"({"enabled":true})"}},
      {"ship.setRegisterFlag", R"({"enable":true})", result()},
      {"ship.initialize", R"({"host":"0.0.0.0","port":4712,"shipId":"HESK-1","instanceName":"cem",)"
                          R"("pinRequirement":"optional","brand":"hesk"})",
       result()},
      {"ship.getOwnSki", "{}", {"ship.ownSki", R"({"ski":")" + kOwnSki + R"("})"}},
  };
  for (const auto& step : steps) {
    const Json::Value answer = request(step.type, step.data);
    expectAnswer(answer, step.answer, step.type + " " + step.data);
    // The "source" is checked on state answers and on refusals, and skipped for a ship.result with
    // errorNumber 0. So result(1, ...) is checked and result() is not.
    if (step.answer.type != "ship.result" || answer["data"]["errorNumber"].asInt() != 0) {
      EXPECT_EQ(answer["source"].asString(), "ship") << step.type;
    }
  }
  stop();
}

TEST_F(PavlonShipControlTest, DiscoveredServicesWhileDiscoveryRuns) {
  start();
  // The devices are in the scenario from the beginning, yet the list is empty until discovery has
  // been started.
  expectAnswer(request("ship.getDiscoveredServices"), {"ship.discoveredServices", R"({"nodes":[]})"}, "before");
  request("ship.startServiceDiscovery", R"({"enable":true})");
  // Values missing from the scenario come back filled in: port 4712, path "/ship/", isRegister
  // false and empty strings. The nodes are expected in the order of the scenario, d:wb first.
  expectAnswer(request("ship.getDiscoveredServices"),
               {"ship.discoveredServices",
                R"({"nodes":[{"brand":"Walther","hostname":"wb.local","instanceName":"Garage","isRegister":false,)"
                R"("model":"W1","nodeId":"n-wb","path":"/ship/","port":4712,"shipId":"WB-1","ski":")" +
                    kWbSki + R"(","type":"EVSE"},)"
                             R"({"brand":"","hostname":"hp.local","instanceName":"","isRegister":true,"model":"",)"
                             R"("nodeId":"","path":"/ship/","port":4713,"shipId":"HP-1","ski":")" +
                    kHpSki + R"(","type":""}]})"},
               "while running");
  stop();
}

TEST_F(PavlonShipControlTest, BlacklistPreTrustAndTrustedNodesRoundTrips) {
  start();
  // Blacklist, normalised, in the file too.
  expectAnswer(request("ship.addBlacklistEntry", R"({"ski":")" + upper(kHpSki) + R"("})"), result(), "add");
  // The entry was added in upper case just before. Its refusal in lower case shows that both
  // spellings are one entry and that a duplicate is an error, not a silent success.
  expectAnswer(request("ship.addBlacklistEntry", R"({"ski":")" + kHpSki + R"("})"), result(1, "Add failed"),
               "again");
  expectAnswer(request("ship.getBlacklist"), {"ship.blacklist", R"({"entries":[")" + kHpSki + R"("]})"}, "list");
  // The file holds a bare array of SKIs, without the "entries" object that wraps the list in the
  // answer.
  EXPECT_EQ(parse(file("blacklist.json")), parse(R"([")" + kHpSki + R"("])"));
  expectAnswer(request("ship.removeBlacklistEntry", R"({"ski":")" + kHpSki + R"("})"), result(), "remove");
  expectAnswer(request("ship.removeBlacklistEntry", R"({"ski":")" + kHpSki + R"("})"), result(1, "Remove failed"),
               "remove again");
  // Removing the last entry leaves an empty array in the file. A missing or empty file would not
  // compare equal to it.
  EXPECT_EQ(parse(file("blacklist.json")), Json::Value(Json::arrayValue));

  // Pre-trust list.
  expectAnswer(request("ship.addPreTrustEntry", R"({"ski":")" + kWbSki + R"("})"), result(), "pre-trust");
  expectAnswer(request("ship.getPreTrustList"), {"ship.preTrustList", R"({"nodes":[{"ski":")" + kWbSki + R"("}]})"},
               "pre-trust list");
  expectAnswer(request("ship.removePreTrustEntry", R"({"ski":")" + kWbSki + R"("})"), result(), "un-pre-trust");
  // The second removal is refused, so the first one did take the entry out and was not merely
  // answered with success.
  expectAnswer(request("ship.removePreTrustEntry", R"({"ski":")" + kWbSki + R"("})"), result(1, "Remove failed"),
               "un-pre-trust again");
  expectAnswer(request("ship.getPreTrustList"), {"ship.preTrustList", R"({"nodes":[]})"}, "empty pre-trust list");

  // Trusted nodes, in the trust store's file.
  const auto node = MakeTestCertificate(SkiBytes(13)).certificate;
  // The request has no SKI of its own; the engine takes it from the certificate. pkiTrustLevel is
  // left out on purpose and is expected as 0 in the list below, where the certificate also comes
  // back in the spelling of HexText.
  expectAnswer(request("ship.setTrustNode", R"({"shipId":"EVSE-9","certificate":")" + upper(HexText(node)) +
                                                R"(","trustLevel":{"userTrustLevel":100,"secondFactorTrustLevel":32}})"),
               result(), "trust");
  // The store's keys are the SHIP id and the SKI joined by a dot, here "EVSE-9." followed by
  // SkiText(13). The level sent as userTrustLevel is stored under the name userTrust.
  const Json::Value store = parse(file("truststore.json"));
  ASSERT_TRUE(store.isMember("EVSE-9." + SkiText(13))) << file("truststore.json");
  EXPECT_EQ(store["EVSE-9." + SkiText(13)]["userTrust"].asInt(), 100);
  expectAnswer(request("ship.getTrustedNodes"),
               {"ship.trustedNodes", R"({"nodes":[{"shipId":"EVSE-9","ski":")" + SkiText(13) +
                                         R"(","certificate":")" + HexText(node) +
                                         R"(","trustLevel":{"userTrustLevel":100,"pkiTrustLevel":0,)"
                                         R"("secondFactorTrustLevel":32}}]})"},
               "trusted nodes");
  // A certificate without an SKI gives the engine nothing to identify the node by, so the request
  // is refused. The list checked at the end of the test would also show a node "X" left behind.
  const auto withoutSki = MakeTestCertificate(std::nullopt).certificate;
  expectAnswer(request("ship.setTrustNode", R"({"shipId":"X","certificate":")" + HexText(withoutSki) +
                                                R"(","trustLevel":{"userTrustLevel":100}})"),
               result(1, "Set failed"), "no SKI");
  expectAnswer(request("ship.revokeTrustNode", R"({"shipId":"EVSE-9","ski":")" + SkiText(13) + R"("})"), result(),
               "revoke");
  expectAnswer(request("ship.revokeTrustNode", R"({"shipId":"EVSE-9","ski":")" + SkiText(13) + R"("})"),
               result(1, "Remove failed"), "revoke again");
  EXPECT_FALSE(parse(file("truststore.json")).isMember("EVSE-9." + SkiText(13))) << file("truststore.json");
  expectAnswer(request("ship.getTrustedNodes"), {"ship.trustedNodes", R"({"nodes":[]})"}, "no trusted nodes");
  stop();
}

// A change that cannot be written is not made: the answer, the lists the
// engine gives and the files agree.  A folder in a file's place makes every
// write of it fail, as a full or read-only file system would.
TEST_F(PavlonShipControlTest, ChangesThatCannotBeWrittenAreNotMade) {
  start();
  const auto node = MakeTestCertificate(SkiBytes(13)).certificate;
  const std::string trustNode = R"({"shipId":"EVSE-9","certificate":")" + HexText(node) +
                                R"(","trustLevel":{"userTrustLevel":100,"secondFactorTrustLevel":32}})";
  const std::string nodeId = R"({"shipId":"EVSE-9","ski":")" + SkiText(13) + R"("})";
  expectAnswer(request("ship.addBlacklistEntry", R"({"ski":")" + kHpSki + R"("})"), result(), "add");
  expectAnswer(request("ship.setTrustNode", trustNode), result(), "trust");
  // Both texts are kept because block() deletes the files; unblock() later puts back exactly what
  // the engine had written.
  const std::string blacklist = file("blacklist.json"), truststore = file("truststore.json");
  // The file has to go first, since a folder cannot be created under a name that is taken by a
  // file.
  auto block = [&](const char* name) {
    std::filesystem::remove(dir_.path() / name);
    std::filesystem::create_directory(dir_.path() / name);
  };
  // std::filesystem::remove deletes a folder only when it is empty, so this works as long as
  // nothing was put inside while the name was blocked.
  auto unblock = [&](const char* name, const std::string& text) {
    std::filesystem::remove(dir_.path() / name);
    dir_.Write(name, text);
  };
  block("blacklist.json");
  expectAnswer(request("ship.addBlacklistEntry", R"({"ski":")" + kWbSki + R"("})"), result(1, "Add failed"),
               "add unwritten");
  expectAnswer(request("ship.removeBlacklistEntry", R"({"ski":")" + kHpSki + R"("})"), result(1, "Remove failed"),
               "remove unwritten");
  // Covers both failed changes at once: the d:wb entry was not added and the d:hp entry was not
  // removed, although each was refused for its file and not for its content.
  expectAnswer(request("ship.getBlacklist"), {"ship.blacklist", R"({"entries":[")" + kHpSki + R"("]})"},
               "list unchanged");
  block("truststore.json");
  const auto other = MakeTestCertificate(SkiBytes(14)).certificate;
  expectAnswer(request("ship.setTrustNode", R"({"shipId":"EVSE-8","certificate":")" + HexText(other) +
                                                R"(","trustLevel":{"userTrustLevel":100}})"),
               result(1, "Set failed"), "trust unwritten");
  expectAnswer(request("ship.revokeTrustNode", nodeId), result(1, "Remove failed"), "revoke unwritten");
  // One node has to remain: two would mean that EVSE-8 was kept in spite of the failed write, none
  // that EVSE-9 was revoked. The size check is an ASSERT because the next line reads element 0.
  const Json::Value nodes = request("ship.getTrustedNodes")["data"]["nodes"];
  ASSERT_EQ(nodes.size(), 1u) << nodes.toStyledString();
  EXPECT_EQ(nodes[0]["shipId"].asString(), "EVSE-9");

  // With the files back the same changes are made and written.
  unblock("blacklist.json", blacklist);
  unblock("truststore.json", truststore);
  // Success here also shows that the engine still held the entry. Had the failed removal dropped
  // it from memory, this would be answered with "Remove failed".
  expectAnswer(request("ship.removeBlacklistEntry", R"({"ski":")" + kHpSki + R"("})"), result(), "remove");
  expectAnswer(request("ship.revokeTrustNode", nodeId), result(), "revoke");
  EXPECT_EQ(parse(file("blacklist.json")), Json::Value(Json::arrayValue));
  EXPECT_FALSE(parse(file("truststore.json")).isMember("EVSE-9." + SkiText(13))) << file("truststore.json");
  stop();
}

// Temporary files of trust-store and blacklist writes cut off by a kill are
// removed at the next start, where their writer is gone; a live writer's
// file and files of other names stay.
TEST_F(PavlonShipControlTest, StartRemovesLeftoversOfInterruptedWrites) {
  // Gets a process id whose process has ended. The child leaves through _exit so that it neither
  // runs the test program's exit handlers nor flushes its copied output buffers. The waitpid below
  // is needed because an ended child keeps its id until it is collected.
  pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  // The id in the name, right after ".tmp.", is what tells a leftover from the file of a running
  // writer.
  auto temp = [](const std::string& name, pid_t pid) { return name + ".tmp." + std::to_string(pid) + ".4.0badf00d"; };
  const std::vector<std::string> leftovers = {temp("truststore.json", gone), temp("blacklist.json", gone)};
  // Each name is kept for a different reason: the first carries the id of this test process, which
  // is alive; the second belongs to neither store; the third has no ".tmp." part.
  const std::vector<std::string> kept = {temp("truststore.json", ::getpid()), temp("other.json", gone),
                                         "truststore.json.bak"};
  // The files must lie in the folder before start(), as the clean-up under test happens while the
  // engine starts.
  for (const auto& n : leftovers) dir_.Write(n, "{\"half");
  for (const auto& n : kept) dir_.Write(n, "{}\n");
  start();
  for (const auto& n : leftovers) {
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / n)) << n;
    EXPECT_TRUE(engine_->WaitForOutput(n + "', left by an interrupted write.", 5s)) << engine_->Stderr();
  }
  for (const auto& n : kept) EXPECT_TRUE(std::filesystem::exists(dir_.path() / n)) << n;
  // The store's own writes leave nothing beside the files.
  expectAnswer(request("ship.addBlacklistEntry", R"({"ski":")" + kHpSki + R"("})"), result(), "add");
  // The answer to the added entry has come by now, so its write is finished. A name with ".tmp."
  // is accepted only if it is one of those put there above.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.find(".tmp.") == std::string::npos ||
                std::find(kept.begin(), kept.end(), name) != kept.end())
        << name;
  }
  stop();
}

TEST_F(PavlonShipControlTest, ConnectionRoadWithTheTrustQuestion) {
  start();
  // Asks the engine for its present state, so call it after the notification that marks the
  // change, not right after connectTo or closeConnection.
  auto connected = [&](const std::string& ski) {
    return request("ship.isConnected", R"({"ski":")" + ski + R"("})")["data"]["connected"].asBool();
  };
  // Answered with trust 100: the trust is stored and data exchange follows.
  size_t from = inbox_->Size();
  // The success answer means only that the request was accepted. How the connection turns out is
  // told later by notifications, which is why `from` was taken before this line.
  expectAnswer(request("ship.connectTo", R"({"uri":")" + kWbUri + R"("})"), result(), "connect WB");
  Json::Value question = await("onTrustCertificate", from);
  EXPECT_FALSE(question["id"].asString().empty());
  EXPECT_EQ(question["source"].asString(), "ship");
  EXPECT_EQ(question["data"]["ski"].asString(), kWbSki);
  EXPECT_EQ(question["data"]["certificate"].asString(), HexText(wbCertificate_));
  EXPECT_EQ(question["data"]["connection"]["destUri"].asString(), kWbUri);
  // Here the roles are reversed: the engine asked, so the test's message carries the id of the
  // question in "relation". The object is used again below with a new relation and trust level.
  Json::Value answer;
  answer["type"] = "org.hesk.ship.userTrust";
  answer["source"] = "pairing";
  answer["specversion"] = "1.0";
  answer["relation"] = question["id"];
  answer["data"]["trustLevel"] = 100;
  publish(answer);
  Json::Value enabled = await("onDataExchangeEnabled", from);
  EXPECT_EQ(enabled["data"]["connection"]["ski"].asString(), kWbSki);
  EXPECT_TRUE(enabled["data"]["connection"]["isDataExchangeEnabled"].asBool());
  EXPECT_FALSE(enabled["id"].asString().empty());
  EXPECT_TRUE(connected(upper(kWbSki)));
  // The SHIP id "WB-1" in the key comes from the scenario; connectTo named nothing but the
  // address.
  EXPECT_EQ(parse(file("truststore.json"))["WB-1." + kWbSki]["userTrust"].asInt(), 100) << file("truststore.json");

  // Answered with 0: closed, nothing stored.
  from = inbox_->Size();
  expectAnswer(request("ship.connectTo", R"({"uri":")" + kHpUri + R"(","serverName":"hp"})"), result(), "connect HP");
  question = await("onTrustCertificate", from);
  // The relation must be replaced along with the level, or the message would refer to the earlier
  // question about the other device.
  answer["relation"] = question["id"];
  answer["data"]["trustLevel"] = 0;
  publish(answer);
  Json::Value closed = await("onClose", from);
  EXPECT_EQ(closed["data"]["connection"]["ski"].asString(), kHpSki);
  EXPECT_FALSE(connected(kHpSki));
  EXPECT_FALSE(parse(file("truststore.json")).isMember("HP-1." + kHpSki));

  // A trusted node connects again without the question.
  from = inbox_->Size();
  expectAnswer(request("ship.closeConnection", R"({"ski":")" + kWbSki + R"("})"), result(), "close WB");
  closed = await("onClose", from);
  EXPECT_EQ(closed["data"]["code"].asInt(), 1000);
  EXPECT_FALSE(connected(kWbSki));
  // Moved forward so that the wait below cannot be met by the onDataExchangeEnabled of the first
  // connection. Nobody answers a trust question in this part, so the connection has to come from
  // the stored trust.
  from = inbox_->Size();
  expectAnswer(request("ship.connectTo", R"({"uri":")" + kWbUri + R"("})"), result(), "reconnect WB");
  await("onDataExchangeEnabled", from);
  EXPECT_TRUE(connected(kWbSki));

  // Blacklisted, unknown and invalid addresses.
  request("ship.addBlacklistEntry", R"({"ski":")" + kHpSki + R"("})");
  // Three outcomes are told apart: a blacklisted node and an address that is not wss are refused
  // in the answer itself, while a well-formed address of no known device is accepted and then
  // reported by onClose.
  expectAnswer(request("ship.connectTo", R"({"uri":")" + kHpUri + R"("})"), result(1, "connectTo rejected"),
               "blacklisted");
  from = inbox_->Size();
  expectAnswer(request("ship.connectTo", R"({"uri":"wss://nowhere.local:4712/ship/"})"), result(), "unknown");
  EXPECT_EQ(await("onClose", from)["data"]["connection"]["destUri"].asString(), "wss://nowhere.local:4712/ship/");
  expectAnswer(request("ship.connectTo", R"({"uri":"https://wb.local/"})"), result(1, "invalid uri"), "invalid");
  stop();
  // No question was asked for the blacklisted node.
  size_t questions = 0;
  // Each comparison adds 0 or 1. The two questions are those of the first connections to d:wb and
  // d:hp; neither the reconnection nor the blacklisted attempt may add a third.
  for (const auto& m : inbox_->Messages()) questions += m.topic == "eebus/from_eebus/org/hesk/ship/onTrustCertificate";
  EXPECT_EQ(questions, 2u);
}

TEST_F(PavlonShipControlTest, ValidationThrowsAreAnsweredAsFailedRequests) {
  start();
  // Each case breaks one rule, except the setPin with a bad SKI and an empty PIN: its text shows
  // that the SKI is checked first. "Invalid 'data'." is the answer to a member the request does
  // not know.
  struct Case {
    std::string type, data, text;
  } cases[] = {
      {"ship.isConnected", R"({"ski":"xyz"})", "Invalid 'ski'."},
      {"ship.setPin", R"({"ski":"xyz","pin":""})", "Invalid 'ski'."},
      {"ship.setPin", R"({"ski":")" + kWbSki + R"(","pin":""})", "Invalid 'pin'."},
      {"ship.initialize", R"({"host":1,"port":4712,"shipId":"s","instanceName":"i"})", "Invalid 'host'."},
      {"ship.initialize", R"({"host":"h","port":4712,"shipId":"s","instanceName":"i","pinRequirement":"always"})",
       "Invalid 'pinRequirement'."},
      {"ship.startShipServer", R"({"unexpected":true})", "Invalid 'data'."},
      {"ship.setTrustNode", R"({"shipId":"s","certificate":"xyz","trustLevel":{}})", "Invalid 'certificate'."},
      {"ship.setPinPenaltyTime", R"({"ski":")" + kWbSki + R"(","penaltyTime":"soon"})", "Invalid 'penaltyTime'."},
  };
  for (const auto& c : cases) expectAnswer(request(c.type, c.data), result(1, c.text), c.type + " " + c.data);
  // The engine goes on.
  expectAnswer(request("ship.setPinPenaltyTime", R"({"ski":")" + kWbSki + R"(","penaltyTime":-30})"), result(),
               "penalty time");
  stop();
}

TEST_F(PavlonShipControlTest, NoPinInTheOutputAtDebugLevel) {
  // Replaces the whole logger configuration, including the base class's notice level for "pavlon",
  // so that the debug lines appear.
  start("[default]\nlevel = debug\n");
  expectAnswer(request("ship.setPin", R"({"ski":")" + kWbSki + R"(","pin":"86420971"})"), result(), "pin");
  // The refused request is sent too, because an error path could print the data it rejects.
  expectAnswer(request("ship.setPin", R"({"ski":"bad","pin":"86420971"})"), result(1, "Invalid 'ski'."), "bad pin");
  stop();
  // Guards the two checks after it: the request's type must appear in the log, otherwise an engine
  // that logged nothing would pass. The output is read after stop(), when it is complete.
  EXPECT_NE(engine_->Stderr().find("org.hesk.ship.setPin"), std::string::npos) << engine_->Stderr();
  EXPECT_EQ(engine_->Stderr().find("86420971"), std::string::npos);
  EXPECT_EQ(engine_->Stdout().find("86420971"), std::string::npos);
}

TEST_F(PavlonShipControlTest, StopDuringAPendingTrustQuestionEndsWith0) {
  start();
  const size_t from = inbox_->Size();
  request("ship.connectTo", R"({"uri":")" + kWbUri + R"("})");
  // Makes sure that the question is open before the stop. It is left unanswered on purpose.
  await("onTrustCertificate", from);
  const auto begin = std::chrono::steady_clock::now();
  stop();
  // Tighter than the ten seconds stop() allows, so an engine that ends properly but first sits out
  // a long wait for the answer fails here. The exit status is checked inside stop().
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
}

}  // namespace
