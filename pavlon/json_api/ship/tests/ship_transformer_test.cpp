// The 25 SHIP control handlers against a recording connector, through the
// messenger: the exact connector calls (none after a throw or a state nack),
// the answers, the configuration built by "ship.initialize", and the trusted
// nodes with real and broken certificates.
#include "pavlon/json_api/ship/ship_transformer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/dorv/logging/logger.h"
#include "platform/dorv/transport/recording_transport.h"
#include "tests/support/certificates.h"

namespace {

using dorv_json_api::transport::RecordingTransport;
using dorv_uc_com_connector::Configuration;
using dorv_uc_com_connector::ShipService;
using dorv_uc_com_connector::TrustedNode;
using dorv_uc_com_connector::TrustLevel;

// Records every call with its arguments; answers from its fields.
struct RecordingConnector {
  // One text per call, the method's name followed by its arguments, in the order of the calls. The
  // tests compare the whole list, so an extra, missing or reordered call fails.
  std::vector<std::string> calls;
  // Calls without a result record themselves just the same when this is false.
  bool result = true;  // what every operation with a result gives
  // Fixed answers: starting or stopping something does not change them. A case that needs a
  // running server has to set the flag itself.
  bool server = false, discovery = false, announcement = false, connected = true;
  std::vector<ShipService> services;
  std::vector<std::string> blacklist, preTrust;
  std::vector<TrustedNode> trusted;
  // Holds default values until initialize is called.
  Configuration configuration;
  // Set by bind. Giving the connector a fresh value between cases makes it null again, which does
  // no harm because the handlers do not use it.
  dorv_uc_com_connector::StatusInterface* status = nullptr;

  void note(std::string call) { calls.push_back(std::move(call)); }
  // Not recorded in calls, so the list is still empty after the fixture has bound the transformer.
  void setStatusInterface(dorv_uc_com_connector::StatusInterface* s) { status = s; }
  bool initialize(const Configuration& c) {
    note("initialize");
    // Kept even when the call is then refused, so a test can look at what was passed in either
    // case.
    configuration = c;
    return result;
  }
  // The comma operator records the call first and then yields the answer, which keeps these
  // methods on one line.
  bool startShipServer() { return note("startShipServer"), result; }
  void stopShipServer() { note("stopShipServer"); }
  bool isShipServerStarted() { return note("isShipServerStarted"), server; }
  void startServiceDiscovery() { note("startServiceDiscovery"); }
  void stopServiceDiscovery() { note("stopServiceDiscovery"); }
  bool isServiceDiscoveryStarted() { return note("isServiceDiscoveryStarted"), discovery; }
  void startServiceAnnouncement() { note("startServiceAnnouncement"); }
  void stopServiceAnnouncement() { note("stopServiceAnnouncement"); }
  bool isServiceAnnouncementStarted() { return note("isServiceAnnouncementStarted"), announcement; }
  void setRegisterFlag(bool flag) { note(std::string("setRegisterFlag ") + (flag ? "true" : "false")); }
  std::vector<ShipService> getDiscoveredServices() { return note("getDiscoveredServices"), services; }
  // The quotes make an empty server name visible in the record: a call without one ends in ''.
  bool connectTo(const std::string& uri, const std::string& serverName) {
    return note("connectTo " + uri + " '" + serverName + "'"), result;
  }
  bool isConnected(const std::string& ski) { return note("isConnected " + ski), connected; }
  void closeConnection(const std::string& ski) { note("closeConnection " + ski); }
  bool addBlacklistEntry(const std::string& ski) { return note("addBlacklistEntry " + ski), result; }
  bool removeBlacklistEntry(const std::string& ski) { return note("removeBlacklistEntry " + ski), result; }
  std::vector<std::string> getBlacklist() { return note("getBlacklist"), blacklist; }
  bool addPreTrustEntry(const std::string& ski) { return note("addPreTrustEntry " + ski), result; }
  bool removePreTrustEntry(const std::string& ski) { return note("removePreTrustEntry " + ski), result; }
  std::vector<std::string> getPreTrustList() { return note("getPreTrustList"), preTrust; }
  // Mixed case and blanks on purpose: if the handler normalised this text, the expected answer
  // would no longer match.
  std::string getOwnSki() { return note("getOwnSki"), "Own-SKI as the connector has it"; }
  // The levels are written in the order user/PKI/second factor, as in "100/0/32", and the
  // certificate in lower-case hex. "30820AFF" in a request therefore shows up as 30820aff. An
  // empty certificate leaves two blanks in a row.
  bool setTrustNode(const TrustedNode& n) {
    const auto& t = n.getTrustLevel();
    note("setTrustNode " + n.getShipId() + " " + hesk::testing::HexText(n.getCertificate()) + " " +
         std::to_string(t.userTrust) + "/" + std::to_string(t.pkiTrust) + "/" + std::to_string(t.secondFactorTrust));
    return result;
  }
  bool revokeTrustNode(const std::string& shipId, const std::string& ski) {
    return note("revokeTrustNode " + shipId + " " + ski), result;
  }
  std::vector<TrustedNode> getTrustedNodes() { return note("getTrustedNodes"), trusted; }
  // The PIN is part of the record so that a test can see that it arrives unchanged.
  bool setPin(const std::string& ski, const std::string& pin) { return note("setPin " + ski + " " + pin), result; }
  // Takes 64 bits, so a sign lost while widening would show as a large positive number in the
  // text.
  bool setPinPenaltyTime(const std::string& ski, std::int64_t time) {
    return note("setPinPenaltyTime " + ski + " " + std::to_string(time)), result;
  }
};

using Transformer = dorv_json_api::transformers::detail::ShipTransformer<RecordingConnector>;

// The same 40 digits as below in upper case. Requests send this form and the expected calls use
// the other, which shows that the handlers normalise before they call.
const std::string kSkiUpper = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string kSki = "0123456789abcdef0123456789abcdef01234567";

// A parse error is reported with the text but does not stop the test; the caller goes on with what
// was parsed.
jsoncpp::Value parse(const std::string& text) {
  jsoncpp::Value v;
  EXPECT_TRUE(jsoncpp::Reader().parse(text, v)) << text;
  return v;
}

// The expected answer. The data is parsed before it is compared, so neither the order of the keys
// nor the spacing matters.
struct Answer {
  std::string type, source, data;  // data: JSON text
};
// What the messenger publishes when a handler returns a null value.
Answer success() { return {"ship.result", "jsonMessenger", R"({"errorNumber":0,"description":""})"}; }
// The text is put into the JSON without escaping, so it must not hold double quotes or
// backslashes.
Answer nack(const std::string& text) {
  return {"ship.result", "ship", R"({"errorNumber":1,"description":")" + text + R"("})"};
}
// The same as a nack but for the source. This is how the cases tell a handler that threw from one
// that refused.
Answer thrown(const std::string& text) {
  return {"ship.result", "jsonMessenger", R"({"errorNumber":1,"description":")" + text + R"("})"};
}
Answer reply(const std::string& type, const std::string& data) { return {type, "ship", data}; }

// The framework builds a new fixture for each test, so no test sees the calls or the binding of
// another.
class ShipTransformerTest : public ::testing::Test {
 protected:
  // Binding here means that every test starts with all handlers registered. Console output is
  // turned off first to keep the log lines out of the test output.
  ShipTransformerTest() {
    dorv_logging::Logger::getDefaultConsumer().setConsoleEnabled(false);
    transformer_.bind(connector_, messenger_);
  }
  // The log consumer is shared by the whole process, so levels and console output are restored for
  // the tests that follow, even after a failure.
  ~ShipTransformerTest() override {
    dorv_logging::Logger::getDefaultConsumer().clearLevels();
    dorv_logging::Logger::getDefaultConsumer().setConsoleEnabled(true);
  }

  // Sends the request; the one reply that the messenger published.
  jsoncpp::Value send(const std::string& shortName, const std::string& data) {
    // Forgets earlier messages, so that the count below covers this request alone.
    transport_->clear();
    // Empty data leaves the "data" key out altogether, which is not the same request as "{}". The
    // name gets the prefix here, so the cases can use the short form. The id "r1" is what the
    // answer must refer back to.
    transport_->deliver(R"({"type":"org.hesk.)" + shortName + R"(","source":"test","specversion":"1.0","id":"r1")" +
                        (data.empty() ? std::string() : ",\"data\":" + data) + "}");
    // Read straight after deliver, so the helper relies on the request having been handled by the
    // time that call returns.
    auto sent = transport_->sent();
    EXPECT_EQ(sent.size(), 1u) << shortName;
    // With nothing sent the caller gets a null value, so its own checks fail instead of an access
    // past the end.
    return sent.empty() ? jsoncpp::Value() : parse(sent[0].payload);
  }

  // The fixture keeps a strong reference, so the weak pointer that bind receives can be locked.
  std::shared_ptr<RecordingConnector> connector_ = std::make_shared<RecordingConnector>();
  std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
  // Declared after transport_ because members are initialised in this order and the messenger
  // needs a finished transport.
  std::shared_ptr<dorv::json_api::messenger::JsonMessenger> messenger_ =
      std::make_shared<dorv::json_api::messenger::JsonMessenger>(transport_);
  // A direct member, as the class can be neither copied nor moved.
  Transformer transformer_;
};

// Each row names a request, the state of the connector, the exact calls and the answer. An empty
// list of calls is as strong a check as a filled one: it shows that the request was refused before
// the connector was reached.
TEST_F(ShipTransformerTest, EveryRequestMakesItsCallsAndAnswers) {
  using Setup = std::function<void(RecordingConnector&)>;
  // Leaves the defaults: operations succeed and nothing is running.
  const Setup none = [](RecordingConnector&) {};
  // Only calls with a result can refuse. The rows for the register flag and for closing a
  // connection use this to show that they succeed all the same.
  const Setup refusing = [](RecordingConnector& c) { c.result = false; };
  // Sets all three flags at once, so the same setup serves the server, discovery and announcement
  // rows.
  const Setup running = [](RecordingConnector& c) { c.server = c.discovery = c.announcement = true; };
  // The closing brace is missing on purpose: a row adds either "}" or further keys and then the
  // brace.
  const std::string init = R"({"host":"0.0.0.0","port":4712,"shipId":"HESK","instanceName":"cem")";
  // The setup runs on a fresh connector before the request is sent.
  struct Case {
    std::string name, type, data;
    Setup setup;
    std::vector<std::string> calls;
    Answer answer;
  } cases[] = {
      {"initialize", "ship.initialize", init + "}", none, {"initialize"}, success()},
      {"initialize refused", "ship.initialize", init + "}", refusing, {"initialize"}, nack("initialize rejected")},
      {"initialize without port", "ship.initialize", R"({"host":"h","shipId":"s","instanceName":"i"})", none, {},
       thrown("Invalid 'port'.")},
      {"pin requirement of another case", "ship.initialize", init + R"(,"pinRequirement":"None"})", none, {},
       thrown("Invalid 'pinRequirement'.")},
      {"server started", "ship.startShipServer", "{}", none, {"isShipServerStarted", "startShipServer"}, success()},
      {"server already running", "ship.startShipServer", "{}", running, {"isShipServerStarted"},
       nack("ship server is already running")},
      {"server does not start", "ship.startShipServer", "{}", refusing, {"isShipServerStarted", "startShipServer"},
       nack("could not start ship server")},
      {"data on a request without", "ship.startShipServer", R"({"x":1})", none, {}, thrown("Invalid 'data'.")},
      {"server stopped", "ship.stopShipServer", "", running, {"isShipServerStarted", "stopShipServer"}, success()},
      {"server not running", "ship.stopShipServer", "{}", none, {"isShipServerStarted"},
       nack("ship server was not running")},
      {"server state", "ship.isShipServerStarted", "{}", running, {"isShipServerStarted"},
       reply("ship.serverEnabled", R"({"enabled":true})")},
      {"discovery started", "ship.startServiceDiscovery", R"({"enable":true})", none,
       {"isServiceDiscoveryStarted", "startServiceDiscovery"}, success()},
      {"discovery already running", "ship.startServiceDiscovery", R"({"enable":true})", running,
       {"isServiceDiscoveryStarted"}, nack("startServiceDiscovery rejected")},
      {"discovery stopped", "ship.startServiceDiscovery", R"({"enable":false})", running,
       {"isServiceDiscoveryStarted", "stopServiceDiscovery"}, success()},
      {"discovery not running", "ship.startServiceDiscovery", R"({"enable":false})", none,
       {"isServiceDiscoveryStarted"}, nack("stopServiceDiscovery rejected")},
      {"discovery flag of the wrong type", "ship.startServiceDiscovery", R"({"enable":"yes"})", none, {},
       thrown("Invalid 'enable'.")},
      {"discovery state", "ship.isServiceDiscoveryStarted", "{}", none, {"isServiceDiscoveryStarted"},
       reply("ship.discoveryEnabled", R"({"enabled":false})")},
      {"announcement started", "ship.startServiceAnnouncement", R"({"enable":true})", none,
       {"isServiceAnnouncementStarted", "startServiceAnnouncement"}, success()},
      {"announcement already running", "ship.startServiceAnnouncement", R"({"enable":true})", running,
       {"isServiceAnnouncementStarted"}, nack("the service has already been started")},
      {"announcement stopped", "ship.startServiceAnnouncement", R"({"enable":false})", running,
       {"isServiceAnnouncementStarted", "stopServiceAnnouncement"}, success()},
      {"announcement not running", "ship.startServiceAnnouncement", R"({"enable":false})", none,
       {"isServiceAnnouncementStarted"}, nack("the service has already been stopped")},
      {"announcement state", "ship.isServiceAnnouncementStarted", "{}", running, {"isServiceAnnouncementStarted"},
       reply("ship.announcementEnabled", R"({"enabled":true})")},
      {"register flag", "ship.setRegisterFlag", R"({"enable":true})", refusing, {"setRegisterFlag true"}, success()},
      {"no services", "ship.getDiscoveredServices", "{}", none, {"getDiscoveredServices"},
       reply("ship.discoveredServices", R"({"nodes":[]})")},
      {"services", "ship.getDiscoveredServices", "{}",
       [](RecordingConnector& c) {
         // The values are assigned by position, and each differs from the others, so a mix-up of
         // two fields in the mapping would show in the answer.
         c.services = {{"B", "h.local", "I", true, "M", "n", "/ship/", 4712, "S", "ski", "T"}};
       },
       {"getDiscoveredServices"},
       reply("ship.discoveredServices",
             R"({"nodes":[{"brand":"B","hostname":"h.local","instanceName":"I","isRegister":true,"model":"M",)"
             R"("nodeId":"n","path":"/ship/","port":4712,"shipId":"S","ski":"ski","type":"T"}]})")},
      {"connect without server name", "ship.connectTo", R"({"uri":"wss://wb.local:4712/ship/"})", none,
       {"connectTo wss://wb.local:4712/ship/ ''"}, success()},
      {"connect with server name", "ship.connectTo", R"({"uri":"wss://[fe80::1]:4712/ship/","serverName":"wb"})",
       none, {"connectTo wss://[fe80::1]:4712/ship/ 'wb'"}, success()},
      {"connect refused", "ship.connectTo", R"({"uri":"wss://wb.local:4712/ship/"})", refusing,
       {"connectTo wss://wb.local:4712/ship/ ''"}, nack("connectTo rejected")},
      {"invalid uri", "ship.connectTo", R"({"uri":"http://wb.local/ship/"})", none, {}, nack("invalid uri")},
      {"uri of the wrong type", "ship.connectTo", R"({"uri":5})", none, {}, thrown("Invalid 'uri'.")},
      {"server name of the wrong type", "ship.connectTo", R"({"uri":"wss://a","serverName":1})", none, {},
       thrown("Invalid 'serverName'.")},
      {"connected echoes the normalised SKI", "ship.isConnected", R"({"ski":")" + kSkiUpper + R"("})", none,
       {"isConnected " + kSki}, reply("ship.connected", R"({"ski":")" + kSki + R"(","connected":true})")},
      {"no SKI", "ship.isConnected", R"({"ski":"0123"})", none, {}, thrown("Invalid 'ski'.")},
      {"close whatever the connector says", "ship.closeConnection", R"({"ski":")" + kSki + R"("})", refusing,
       {"closeConnection " + kSki}, success()},
      {"blacklist add", "ship.addBlacklistEntry", R"({"ski":")" + kSkiUpper + R"("})", none,
       {"addBlacklistEntry " + kSki}, success()},
      {"blacklist add refused", "ship.addBlacklistEntry", R"({"ski":")" + kSki + R"("})", refusing,
       {"addBlacklistEntry " + kSki}, nack("Add failed")},
      {"blacklist remove refused", "ship.removeBlacklistEntry", R"({"ski":")" + kSki + R"("})", refusing,
       {"removeBlacklistEntry " + kSki}, nack("Remove failed")},
      {"blacklist", "ship.getBlacklist", "{}", [](RecordingConnector& c) { c.blacklist = {"a", "b"}; },
       {"getBlacklist"}, reply("ship.blacklist", R"({"entries":["a","b"]})")},
      {"empty blacklist", "ship.getBlacklist", "{}", none, {"getBlacklist"},
       reply("ship.blacklist", R"({"entries":[]})")},
      {"pre-trust add refused", "ship.addPreTrustEntry", R"({"ski":")" + kSki + R"("})", refusing,
       {"addPreTrustEntry " + kSki}, nack("Add failed")},
      {"own SKI as it is", "ship.getOwnSki", "{}", none, {"getOwnSki"},
       reply("ship.ownSki", R"({"ski":"Own-SKI as the connector has it"})")},
      {"pre-trust remove refused", "ship.removePreTrustEntry", R"({"ski":")" + kSki + R"("})", refusing,
       {"removePreTrustEntry " + kSki}, nack("Remove failed")},
      {"pre-trust list", "ship.getPreTrustList", "{}", [](RecordingConnector& c) { c.preTrust = {"a"}; },
       {"getPreTrustList"}, reply("ship.preTrustList", R"({"nodes":[{"ski":"a"}]})")},
      {"trust node", "ship.setTrustNode",
       R"({"shipId":"HP","certificate":"30820AFF","trustLevel":{"userTrustLevel":100,"secondFactorTrustLevel":32}})",
       none, {"setTrustNode HP 30820aff 100/0/32"}, success()},
      {"trust node refused", "ship.setTrustNode", R"({"shipId":"HP","certificate":"","trustLevel":{}})", refusing,
       {"setTrustNode HP  0/0/0"}, nack("Set failed")},
      {"certificate that is not hex", "ship.setTrustNode",
       R"({"shipId":"HP","certificate":"30zz","trustLevel":{"userTrustLevel":100}})", none, {},
       thrown("Invalid 'certificate'.")},
      {"trust level out of range", "ship.setTrustNode",
       R"({"shipId":"HP","certificate":"30","trustLevel":{"userTrustLevel":-1}})", none, {},
       thrown("Invalid 'trustLevel'.")},
      {"trust level of the wrong type", "ship.setTrustNode", R"({"shipId":"HP","certificate":"30","trustLevel":3})",
       none, {}, thrown("Invalid 'trustLevel'.")},
      {"revoke", "ship.revokeTrustNode", R"({"ski":")" + kSkiUpper + R"(","shipId":"HP"})", none,
       {"revokeTrustNode HP " + kSki}, success()},
      {"revoke refused", "ship.revokeTrustNode", R"({"ski":")" + kSki + R"(","shipId":"HP"})", refusing,
       {"revokeTrustNode HP " + kSki}, nack("Remove failed")},
      {"revoke without SHIP id", "ship.revokeTrustNode", R"({"ski":")" + kSki + R"("})", none, {},
       thrown("Invalid 'shipId'.")},
      {"no trusted nodes", "ship.getTrustedNodes", "{}", none, {"getTrustedNodes"},
       reply("ship.trustedNodes", R"({"nodes":[]})")},
      {"pin", "ship.setPin", R"({"ski":")" + kSki + R"(","pin":"8765"})", none, {"setPin " + kSki + " 8765"},
       success()},
      {"pin refused", "ship.setPin", R"({"ski":")" + kSki + R"(","pin":"8765"})", refusing,
       {"setPin " + kSki + " 8765"}, nack("Set failed")},
      {"bad SKI before empty pin", "ship.setPin", R"({"ski":"x","pin":""})", none, {}, thrown("Invalid 'ski'.")},
      {"empty pin", "ship.setPin", R"({"ski":")" + kSki + R"(","pin":""})", none, {}, thrown("Invalid 'pin'.")},
      {"negative penalty time sign-extended", "ship.setPinPenaltyTime",
       R"({"ski":")" + kSki + R"(","penaltyTime":-5})", none, {"setPinPenaltyTime " + kSki + " -5"}, success()},
      {"lowest penalty time", "ship.setPinPenaltyTime", R"({"ski":")" + kSki + R"(","penaltyTime":-2147483648})",
       none, {"setPinPenaltyTime " + kSki + " -2147483648"}, success()},
      {"penalty time refused", "ship.setPinPenaltyTime", R"({"ski":")" + kSki + R"(","penaltyTime":60})",
       refusing, {"setPinPenaltyTime " + kSki + " 60"}, nack("Set failed")},
      {"penalty time of the wrong type", "ship.setPinPenaltyTime", R"({"ski":")" + kSki + R"(","penaltyTime":"1"})",
       none, {}, thrown("Invalid 'penaltyTime'.")},
  };
  // The rows share one messenger and one binding, which also shows that a refused request does not
  // disturb the next one.
  for (const auto& c : cases) {
    // Adds the row's name to each failure in this round. The connector is then reset by assigning
    // to the object and not by making a new one, because the registered handlers hold a reference
    // to that very object.
    SCOPED_TRACE(c.name);
    *connector_ = RecordingConnector();
    // Comes after the reset, which would otherwise wipe out what it sets.
    c.setup(*connector_);
    const jsoncpp::Value answer = send(c.type, c.data);
    // Compares number, order and arguments of the calls.
    EXPECT_EQ(connector_->calls, c.calls);
    EXPECT_EQ(answer["type"].asString(), "org.hesk." + c.answer.type);
    EXPECT_EQ(answer["source"].asString(), c.answer.source);
    // Compared as JSON values; the whole answer is printed on failure so that an unexpected error
    // text can be read.
    EXPECT_EQ(answer["data"], parse(c.answer.data)) << answer.toStyledString();
    // Must be the id that send puts into the request; it is checked for replies, nacks and errors
    // alike.
    EXPECT_EQ(answer["relation"].asString(), "r1");
  }
}

// 4294967296 is 2 to the power of 32, and its low 32 bits are all 0. A handler that cut the number
// down would call the connector with 0, so the empty list of calls is what matters here.
TEST_F(ShipTransformerTest, PenaltyTimeBeyond32BitsIsRefusedBeforeTheConnector) {
  const jsoncpp::Value answer =
      send("ship.setPinPenaltyTime", R"({"ski":")" + kSki + R"(","penaltyTime":4294967296})");
  // Only the number is checked, not the wording of the error.
  EXPECT_EQ(answer["data"]["errorNumber"].asInt(), 1);
  EXPECT_TRUE(connector_->calls.empty());
}

// Looks at what the connector received rather than at the answer, which would be the same success
// for every row.
TEST_F(ShipTransformerTest, InitializeBuildsTheConfiguration) {
  struct Case {
    std::string name, extra;
    // No value means that the handler must leave the field unset, which is different from setting
    // an empty text.
    std::optional<std::string> pin;
    // Not optional, because the handler sets it every time: 0 stands for a request without the
    // key.
    int maxConnections;
    std::optional<std::string> brand, model, type;
  } cases[] = {
      {"only the required keys", "", std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt},
      {"pin requirement none, empty texts", R"(,"pinRequirement":"none","brand":"","model":"","type":"")",
       std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt},
      {"everything",
       R"(,"pinRequirement":"required","maxConnections":3,"brand":"hesk","model":"m1","type":"EnergyManagementSystem")",
       "required", 3, "hesk", "m1", "EnergyManagementSystem"},
      {"pin optional", R"(,"pinRequirement":"optional","model":"m")", "optional", 0, std::nullopt, "m", std::nullopt},
      {"pin ok", R"(,"pinRequirement":"ok")", "ok", 0, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *connector_ = RecordingConnector();
    // The required keys are the same in every round; extra starts with a comma so that it can
    // follow them directly.
    send("ship.initialize", R"({"host":"10.0.0.2","port":4711,"shipId":"HESK-1","instanceName":"cem")" + c.extra + "}");
    // Stops the test if initialize was not reached, since the configuration would then hold only
    // defaults and each check below would fail for the wrong reason.
    ASSERT_EQ(connector_->calls, std::vector<std::string>{"initialize"});
    const Configuration& got = connector_->configuration;
    EXPECT_EQ(got.getShipHostAddress(), "10.0.0.2");
    EXPECT_EQ(got.getShipHostPort(), 4711);
    EXPECT_EQ(got.getShipId(), "HESK-1");
    EXPECT_EQ(got.getInstanceName(), "cem");
    // Compares optionals, so "none" and an absent key must both come out as no value, while "ok",
    // "optional" and "required" must arrive as sent.
    EXPECT_EQ(got.getShipPinRequirement(), c.pin);
    EXPECT_EQ(got.getMaxConnections(), c.maxConnections);
    EXPECT_EQ(got.getBrand(), c.brand);
    EXPECT_EQ(got.getModel(), c.model);
    EXPECT_EQ(got.getType(), c.type);
  }
}

// Two nodes in one list show that a certificate that cannot be parsed affects neither the node
// before it nor the rest of its own entry.
TEST_F(ShipTransformerTest, TrustedNodesWithARealAndABrokenCertificate) {
  // Made for a known SKI, so the text that the handler reads from the certificate can be compared
  // with SkiText(1).
  const auto real = hesk::testing::MakeTestCertificate(hesk::testing::SkiBytes(1)).certificate;
  TrustedNode good;
  good.setShipId("WB-1");
  good.setCertificate(real);
  // The three values differ within each node, and the nodes differ from each other, so swapped
  // levels or mixed-up entries would be noticed.
  good.setTrustLevel({100, 0, 32});
  TrustedNode broken;
  broken.setShipId("HP-1");
  // Too short to be a certificate, but not empty: this covers bytes that are present and do not
  // parse.
  broken.setCertificate({0x30, 0x03, 0x01});
  broken.setTrustLevel({50, 1, 0});
  connector_->trusted = {good, broken};
  // Created before the request so that it catches the warning that the handler writes.
  dorv_logging::CaptureSink log;
  const jsoncpp::Value answer = send("ship.getTrustedNodes", "{}");
  EXPECT_EQ(answer["type"].asString(), "org.hesk.ship.trustedNodes");
  // The second node has neither "ski" nor "certificate". As the values are compared as a whole, an
  // empty text or a null under one of these keys would fail too.
  const jsoncpp::Value expected = parse(
      R"({"nodes":[{"shipId":"WB-1","ski":")" + hesk::testing::SkiText(1) + R"(","certificate":")" +
      hesk::testing::HexText(real) +
      R"(","trustLevel":{"userTrustLevel":100,"pkiTrustLevel":0,"secondFactorTrustLevel":32}},)"
      R"({"shipId":"HP-1","trustLevel":{"userTrustLevel":50,"pkiTrustLevel":1,"secondFactorTrustLevel":0}}]})");
  EXPECT_EQ(answer["data"], expected);
  // Exactly one warning: the broken node causes it and the good one must not.
  EXPECT_EQ(log.texts("pavlon", dorv_logging::Level::Warning),
            std::vector<std::string>{"There is a trusted node without certificate"});
}

TEST_F(ShipTransformerTest, EveryRequestIsLoggedAtDebugLevelWithoutItsPin) {
  // The request lines are written at debug level, so the level has to let them through before
  // anything is sent.
  dorv_logging::Logger::getDefaultConsumer().setDefaultLevel(dorv_logging::Level::Debug);
  dorv_logging::CaptureSink log;
  send("ship.setPin", R"({"ski":")" + kSki + R"(","pin":"97531"})");
  // Fails on its SKI, yet must be logged as well, because the type is written before the handler
  // checks anything.
  send("ship.setPin", R"({"ski":"bad","pin":"97531"})");
  // Set back before the checks, so that later messages are not let through at debug level.
  dorv_logging::Logger::getDefaultConsumer().setDefaultLevel(dorv_logging::Level::Notice);
  // One line for each request, holding the prefixed type and nothing else.
  EXPECT_EQ(log.texts("pavlon"), (std::vector<std::string>{"org.hesk.ship.setPin", "org.hesk.ship.setPin"}));
  // Goes through the records of every logger, not just "pavlon", so a PIN written anywhere while
  // the requests were handled would be found.
  for (const auto& record : log.records()) EXPECT_EQ(record.text.find("97531"), std::string::npos) << record.text;
}

// The fixture has already bound transformer_, so the first check looks at the result of that
// binding.
TEST_F(ShipTransformerTest, BindMakesTheStatusHandlerTheConnectorsStatusInterfaceOnce) {
  EXPECT_EQ(connector_->status, &transformer_.statusHandler());
  // Valid arguments, so the refusal can only come from the earlier binding.
  EXPECT_THROW(transformer_.bind(connector_, messenger_), std::logic_error);
  // A second transformer is needed because the bound one would throw for being bound before it
  // looked at the connector.
  Transformer unbound;
  // An empty weak pointer cannot be locked, just like one whose connector is gone. The other
  // exception type tells this case from a repeated bind.
  EXPECT_THROW(unbound.bind(std::weak_ptr<RecordingConnector>(), messenger_), std::runtime_error);
}

}  // namespace
