// The pairing handler against the fake engine (exchanges on the real clock
// with short time-outs) on the shared bench.
#include "lumora/eebus/eebus.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "lumora/testsupport/bench.h"
#include "tests/support/tempdir.h"

namespace {

using namespace std::chrono_literals;
namespace mt = hesk::lumora::msgtypes;
namespace eb = hesk::lumora::eebus;
using hesk::testing::FakeEngine;
using Json = nlohmann::json;

// The letters at the front matter: the first test sends this SKI back in capitals, which would
// change nothing in an SKI of digits alone.
const std::string kSkiA = "aa00000000000000000000000000000000000001";
const std::string kSkiB = "bb00000000000000000000000000000000000002";

// Builds a bench with a fake engine and a temporary folder for one test. The constructor sets up
// the engine, and the handler does not exist until the test calls Make(), so a test can first
// write the trusted file or change what the engine discovers. Tests then act through `pairing_` or
// through the engine's reports, and check the engine's request counts, the published values and
// the file.
class PairingTest : public ::testing::Test {
 protected:
  // Runs before Make(), so the engine already has its own SKI and two discoverable devices when
  // the new handler first talks to it.
  PairingTest() {
    engine_->SetOwnSki("own");
    engine_->AddDiscovered({kSkiA, "WB-A", "wba.local", 4712, "Walther", "W1", "n-a", "EVSE"});
    engine_->AddDiscovered({kSkiB, "WB-B", "wbb.local", 4713, "Walther", "W2", "n-b", "EVSE"});
  }
  void TearDown() override {
    // Stops the handler while the bench, the engine and the folder still exist. The check covers a
    // test that ended before Make() had created it.
    if (pairing_) pairing_->Destructor();
    pairing_.reset();
  }

  // With the default of 0 pre-trust is not limited: tests that use it expect AddPreTrust to
  // succeed with no connection standing, which a limit of zero connections would refuse.
  void Make(int maxConnections = 0) {
    eb::Options o;
    o.clock = hesk::clock::NewSystemClock();
    // Replies come from the fake engine in real time, so the channel needs a running clock. The
    // time-out must stay well above the 150 ms delay that the close-during-connect test sets.
    o.channel = {.clock = hesk::clock::NewSystemClock(), .replyTimeout = 300ms, .retryPause = 50ms};
    // Initialisation and heartbeat share a clock that no test here moves, so real time passing
    // does not bring their timed steps into the request counts.
    o.init.clock = manual_;
    o.init.hostname = [] { return hesk::Result<std::string>("lumora-host"); };
    o.heartbeat.clock = manual_;
    // Left empty, this would read the device data through libquillon, and the host name below
    // would come from gethostname; fixed values keep the tests independent of the machine.
    o.device = std::make_shared<hesk::lumora::testing::FixedDevice>("p", "m", "c", "t");
    // The trust question test expects this name as the source of the replies.
    o.hostname = [] { return hesk::Result<std::string>("lumora-host"); };
    o.revokePause = 10ms;
    // The cast is needed because braces refuse to narrow an int to std::uint8_t. The path leads
    // into the temporary folder, so tests do not see each other's trusted devices.
    auto cfg = hesk::lumora::configuration::NewHandler(
        {.max_nr_connections = static_cast<std::uint8_t>(maxConnections), .require_external_init = 0}, TrustedFile());
    pairing_ = eb::NewHandler(bench_.Client(), bench_.Notes(), std::move(cfg), hesk::lumora::localmqttpublish::NewHandler(bench_.Client()), o);
    // After its start the handler asks the engine which devices stand
    // connected and publishes them; the tests begin once it has.
    ASSERT_TRUE(values_->WaitUntil(
        [](const hesk::testing::MqttMessage& m) { return m.topic == "eebus/local/values/connectedDevices"; }, 5s));
  }
  std::filesystem::path TrustedFile() const { return dir_.path() / "trusted-devices.json"; }
  // Gives a null JSON value when there is no file, so that a test can tell "not written yet" from
  // an empty table.
  Json TrustedOnDisk() const {
    std::ifstream in(TrustedFile());
    if (!in) return nullptr;
    return Json::parse(in);
  }
  // Carries the SKI alone, so whatever else a call needs has to come from what the handler learnt
  // in its scans.
  mt::RemoteDevice Device(const std::string& ski) { return mt::RemoteDevice{.ski = ski}; }
  bool LastValue(const std::string& topic, const std::string& text) { return bench_.LastValue(topic, text); }
  // The value published on the topic after the first `from` values.
  bool NextValue(const std::string& topic, const std::string& text, size_t from) {
    // Take `from` with values_->Size() before causing the change. Otherwise an equal value
    // published earlier, such as an empty list, would end the wait at once.
    return values_->WaitUntil(
        [&](const hesk::testing::MqttMessage& m) { return m.topic == topic && m.payload == text; }, 5s, from);
  }
  // Makes a device connected both in the engine's state and by its report. The state is set first,
  // so that a handler asking "isConnected" gets an answer that agrees with the report. The wait is
  // needed because the report is handled on another thread.
  void Connected(const std::string& ski, const std::string& shipId, int trust = 100) {
    engine_->SetConnected(ski, true);
    engine_->Notify("ship.onDataExchangeEnabled", {{"connection", FakeEngine::Connection(ski, shipId, true, trust)}});
    ASSERT_TRUE(values_->WaitUntil(
        [&](const hesk::testing::MqttMessage& m) {
          // Looks for the SKI inside the text, since the list may name other devices too: after A
          // and then B connect, B's list holds both.
          return m.topic == "eebus/local/values/connectedDevices" && m.payload.find(ski) != std::string::npos;
        },
        5s));
  }

  // Must stay ahead of `engine_` and `values_`, which are initialised from it in order of
  // declaration. Being first, it is also destroyed last, after `pairing_`.
  hesk::lumora::testing::Bench bench_;
  FakeEngine* engine_ = &bench_.Engine();
  hesk::testing::MqttInbox* values_ = &bench_.Values();
  hesk::testing::TempDir dir_;
  std::shared_ptr<hesk::clock::ManualClock> manual_ = std::make_shared<hesk::clock::ManualClock>();
  std::unique_ptr<hesk::lumora::shipinterface::Handler> pairing_;
};

TEST_F(PairingTest, PreTrustedDeviceEntersTheTrustedTableWhenTheEngineTrustsIt) {
  Make();
  ASSERT_TRUE(pairing_->ScanDiscoveredDevices());
  auto devs = pairing_->GetRemoteDevices();
  ASSERT_EQ(devs.size(), 2u);
  // The record joins the discovery entry's address, names and ship id with two flags, both still
  // false after a first scan. The "EVSE" of the entry has no place in it.
  EXPECT_EQ(devs[kSkiA], (mt::RemoteDevice{"wba.local", kSkiA, "Walther", "W1", "n-a", 4712, false, false, "WB-A"}));
  ASSERT_TRUE(pairing_->AddPreTrust(Device(kSkiA)));
  // Pre-trust counts as trust here, yet the table and the file stay as they were until the engine
  // itself lists the device as trusted and a scan sees it.
  EXPECT_TRUE(pairing_->IsDeviceTrusted(kSkiA));
  EXPECT_EQ(engine_->PreTrust(), (std::set<std::string>{kSkiA}));
  EXPECT_TRUE(pairing_->GetTrustedDevices().empty());
  EXPECT_TRUE(TrustedOnDisk().is_null());
  // The engine connects it and lists it as trusted (in capitals).
  std::string upper = kSkiA;
  // The cast to unsigned char is required: std::toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  engine_->AddTrusted(upper, "WB-A");
  ASSERT_TRUE(pairing_->ScanDiscoveredDevices());
  ASSERT_EQ(pairing_->GetTrustedDevices().size(), 1u);
  // The key is the lowered SKI although the engine sent capitals. The host name can only come from
  // the discovery entry, as the engine's trust entry was given just an SKI and a ship id.
  EXPECT_EQ(TrustedOnDisk()[kSkiA]["hostname"], "wba.local");
  EXPECT_EQ(TrustedOnDisk()[kSkiA]["trusted"], true);
  // Discovery loses it: still listed, still trusted.
  engine_->ClearDiscovered();
  ASSERT_TRUE(pairing_->ScanDiscoveredDevices());
  devs = pairing_->GetRemoteDevices();
  ASSERT_EQ(devs.size(), 1u);
  EXPECT_TRUE(devs[kSkiA].trusted);
  EXPECT_EQ(engine_->Count("ship.addPreTrustEntry"), 1u);
  // No scan found "cc" and the table does not hold it, so there is no device to pre-trust.
  EXPECT_FALSE(pairing_->AddPreTrust(Device("cc")));
}

TEST_F(PairingTest, TrustedDevicesOfTheFileStayListedAfterARestart) {
  {
    // A separate configuration handler writes the file before Make(), as an earlier run would have
    // left it.
    mt::DeviceTable t;
    // Stored with both flags true. The check for "offline" below shows that a connected flag from
    // the file does not count as a standing connection.
    t[kSkiB] = mt::RemoteDevice{"wbb.local", kSkiB, "Walther", "W2", "n-b", 4713, true, true, "WB-B"};
    ASSERT_TRUE(hesk::lumora::configuration::NewHandler({}, TrustedFile())->WriteTrustedDevices(t));
  }
  engine_->ClearDiscovered();
  engine_->AddDiscovered({kSkiA, "WB-A", "wba.local", 4712, "", "", "", ""});
  engine_->AddTrusted(kSkiA, "WB-A");
  Make();
  // Just B from the file: the engine already trusts A, but the table learns that from the scan
  // that follows.
  EXPECT_EQ(pairing_->GetTrustedDevices().size(), 1u);
  ASSERT_TRUE(pairing_->ScanDiscoveredDevices());
  auto trusted = pairing_->GetTrustedDevices();
  ASSERT_EQ(trusted.size(), 2u);
  EXPECT_FALSE(trusted[kSkiB].connected) << "offline";
  EXPECT_TRUE(pairing_->GetRemoteDevices()[kSkiB].trusted);
  auto disk = TrustedOnDisk();
  EXPECT_TRUE(disk.contains(kSkiA));
  EXPECT_TRUE(disk.contains(kSkiB)) << "the first change keeps the device of the file";
}

TEST_F(PairingTest, ConnectionLimit) {
  Make(1);
  ASSERT_TRUE(pairing_->ScanDiscoveredDevices());
  Connected(kSkiA, "WB-A");
  // One connection stands and one is allowed, so B is refused before anything is sent; the count
  // of 0 at the end confirms it.
  auto r = pairing_->AddPreTrust(Device(kSkiB));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Maximum number of EEBus Connections reached");
  engine_->AddTrusted(kSkiA, "WB-A");
  ASSERT_TRUE(pairing_->ScanDiscoveredDevices());
  // A is already trusted, so this succeeds without a request even though the limit is reached.
  EXPECT_TRUE(pairing_->AddPreTrust(Device(kSkiA)));
  EXPECT_EQ(engine_->Count("ship.addPreTrustEntry"), 0u);
}

TEST_F(PairingTest, ConnectNeedsTrustAndTakesTheAddressFromDiscovery) {
  Make();
  ASSERT_TRUE(pairing_->ScanDiscoveredDevices());
  auto untrusted = pairing_->Connect(Device(kSkiA));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().message, "Device has to be trusted first (EebusErrCode:1)");
  EXPECT_EQ(untrusted.error().code, 1);
  ASSERT_TRUE(pairing_->AddPreTrust(Device(kSkiA)));
  // A false address on purpose: the request must carry wba.local and 4712 from the scan, not this
  // host and port 1.
  mt::RemoteDevice body{.hostname = "elsewhere.example", .ski = kSkiA, .port = 1};
  ASSERT_TRUE(pairing_->Connect(body));
  auto sent = engine_->Requests("ship.connectTo");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data["uri"], "wss://wba.local:4712/ship/");
  EXPECT_FALSE(pairing_->Connect(Device("unknown")));
  EXPECT_EQ(eb::ShipUri("wb.local", 4712).value(), "wss://wb.local:4712/ship/");
  // Pasted into a URI, "a/b" would become host "a" with a longer path, and "user@host" would turn
  // "user" into user information; the empty name leaves no host at all.
  for (std::string bad : {"", "a/b", "user@host", "h?x", "h#x", "h x", "h\tx"}) EXPECT_FALSE(eb::ShipUri(bad, 1)) << bad;
}

TEST_F(PairingTest, CloseDuringConnectDoesNotStallIt) {
  Make();
  ASSERT_TRUE(pairing_->ScanDiscoveredDevices());
  ASSERT_TRUE(pairing_->AddPreTrust(Device(kSkiA)));
  // Half of the 300 ms reply time-out: long enough for the close report to arrive in between,
  // short enough for the first try to be answered.
  engine_->SetDelay("ship.connectTo", 150ms);
  auto f = std::async(std::launch::async, [&] { return pairing_->Connect(Device(kSkiA)); });
  // The request must have reached the engine before the close is sent, or the two would not
  // overlap.
  ASSERT_TRUE(engine_->WaitForCount("ship.connectTo", 1, 5s));
  // Connect holds the pairing lock while it waits. If handling this report needed that lock, the
  // network thread would block and could not deliver the reply; the first try would time out and
  // the count below would exceed 1.
  engine_->Notify("ship.onClose", {{"code", 4001}, {"reason", "x"}, {"connection", FakeEngine::Connection(kSkiB, "", true, 100)}});
  ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(f.get());
  EXPECT_EQ(engine_->Count("ship.connectTo"), 1u) << "answered on the first try";
}

TEST_F(PairingTest, DisconnectAsksTheEngineFirst) {
  Make();
  Connected(kSkiA, "WB-A");
  Connected(kSkiB, "WB-B");
  engine_->AddTrusted(kSkiA, "WB-A");
  ASSERT_TRUE(pairing_->ScanDiscoveredDevices());
  ASSERT_TRUE(pairing_->GetRemoteDevices()[kSkiA].connected);
  // Changes the engine's state alone, so the handler still lists B as connected. Disconnect must
  // find out by asking, and then sends no close.
  engine_->SetConnected(kSkiB, false);  // gone without a report
  ASSERT_TRUE(pairing_->Disconnect(Device(kSkiB)));
  EXPECT_EQ(engine_->Count("ship.closeConnection"), 0u);
  ASSERT_TRUE(pairing_->Disconnect(Device(kSkiA)));
  EXPECT_EQ(engine_->Count("ship.closeConnection"), 1u);
  EXPECT_FALSE(pairing_->GetRemoteDevices()[kSkiA].connected);
  // A's entry is gone, while B's stays because no close report came for it.
  EXPECT_TRUE(LastValue("eebus/local/values/connectedDevices", R"({"devices":[{"ski":")" + kSkiB + R"(","shipId":"WB-B"}]})"));
}

TEST_F(PairingTest, CloseWithoutUserTrustWarnsAndRepublishes) {
  Make();
  Connected(kSkiA, "WB-A");
  const size_t from = values_->Size();
  // The last argument is the trust level: 0 here, against the 100 that Connected() reported. An
  // empty list is published as null, not as [].
  engine_->Notify("ship.onClose", {{"code", 4001}, {"reason", "no trust"},
                                   {"connection", FakeEngine::Connection(kSkiA, "WB-A", true, 0)}});
  EXPECT_TRUE(NextValue("eebus/local/values/connectedDevices", R"({"devices":null})", from));
  EXPECT_EQ(bench_.CountNotes(eb::kNoteConnectionError), 1u);
}

TEST_F(PairingTest, EveryTrustQuestionIsAnsweredWithLevelZero) {
  Make();
  const auto a = engine_->Notify("ship.onTrustCertificate",
                                 {{"connection", FakeEngine::Connection(kSkiA, "", false, 0)}, {"ski", kSkiA}, {"certificate", "30"}});
  const auto b = engine_->Notify("ship.onTrustCertificate",
                                 {{"connection", FakeEngine::Connection(kSkiB, "", false, 0)}, {"ski", kSkiB}, {"certificate", "30"}});
  ASSERT_TRUE(engine_->WaitForCount("ship.userTrust", 2, 5s));
  auto replies = engine_->Requests("ship.userTrust");
  std::set<std::string> relations;
  for (const auto& r : replies) {
    // Notify returns the id of its question and a reply names it as its relation. Collected in a
    // set, two replies to the same question would leave one id and fail the comparison.
    relations.insert(r.relation);
    EXPECT_EQ(r.data.dump(), R"({"trustLevel":0})");
    EXPECT_EQ(r.source, "lumora-host");
  }
  EXPECT_EQ(relations, (std::set<std::string>{a, b}));
}

TEST_F(PairingTest, RevokeRemovesPreTrustAndTrust) {
  Make();
  ASSERT_TRUE(pairing_->ScanDiscoveredDevices());
  ASSERT_TRUE(pairing_->AddPreTrust(Device(kSkiA)));
  // Together with the pre-trust above, A now stands in both of the engine's lists, so the revoke
  // has to clear both.
  engine_->AddTrusted(kSkiA, "WB-A");
  ASSERT_TRUE(pairing_->ScanDiscoveredDevices());
  ASSERT_EQ(TrustedOnDisk().size(), 1u);
  ASSERT_TRUE(pairing_->RevokeTrusts(kSkiA));
  EXPECT_TRUE(engine_->PreTrust().empty());
  EXPECT_TRUE(engine_->Trusted().empty());
  EXPECT_FALSE(pairing_->IsDeviceTrusted(kSkiA));
  EXPECT_TRUE(pairing_->GetTrustedDevices().empty());
  EXPECT_TRUE(TrustedOnDisk().empty());
  ASSERT_EQ(engine_->Requests("ship.revokeTrustNode").size(), 1u);
  // Compared as text, so the order of the members counts too: "ski" before "shipId".
  EXPECT_EQ(engine_->Requests("ship.revokeTrustNode")[0].data.dump(), R"({"ski":")" + kSkiA + R"(","shipId":"WB-A"})");
  // An SKI in neither list sends nothing more and succeeds; a refusal fails.
  EXPECT_TRUE(pairing_->RevokeTrusts(kSkiB));
  engine_->AddTrusted(kSkiB, "WB-B");
  engine_->SetRefuse("ship.revokeTrustNode", "Remove failed");
  // No scan ran since the engine began to trust B, so the revoke must ask for the engine's present
  // list to find it. The engine's own refusal text is replaced by the handler's message.
  auto refused = pairing_->RevokeTrusts(kSkiB);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Revoke of trust failed");
}

// The trusted table takes a change only once "trusted-devices.json" holds
// it: with the file unwritable (a folder in its place, as a full or
// read-only file system would refuse it) a device the engine trusts is shown
// trusted, as the engine says, but stays out of the table until a scan can
// store it; a revoke whose removal cannot be stored fails and the next one
// removes it without asking the engine again.
TEST_F(PairingTest, TrustedTableChangesOnlyOnceStored) {
  Make();
  ASSERT_TRUE(pairing_->ScanDiscoveredDevices());
  ASSERT_TRUE(pairing_->AddPreTrust(Device(kSkiA)));
  engine_->AddTrusted(kSkiA, "WB-A");
  std::filesystem::create_directory(TrustedFile());
  ASSERT_TRUE(pairing_->ScanDiscoveredDevices());
  EXPECT_TRUE(pairing_->IsDeviceTrusted(kSkiA));
  EXPECT_TRUE(pairing_->GetTrustedDevices().empty()) << "not stored, not taken";
  // Removes the empty folder, so that the next scan can store the table.
  std::filesystem::remove(TrustedFile());
  ASSERT_TRUE(pairing_->ScanDiscoveredDevices());
  ASSERT_EQ(pairing_->GetTrustedDevices().size(), 1u);
  EXPECT_TRUE(TrustedOnDisk().contains(kSkiA));

  // Kept because the file has to make way for the folder; written back below, it still lists A, as
  // after a write that failed.
  const std::string stored = dir_.Read("trusted-devices.json");
  std::filesystem::remove(TrustedFile());
  std::filesystem::create_directory(TrustedFile());
  auto r = pairing_->RevokeTrusts(kSkiA);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Revoke of trust failed");
  EXPECT_TRUE(engine_->Trusted().empty()) << "the engine revoked it";
  EXPECT_FALSE(pairing_->IsDeviceTrusted(kSkiA));
  EXPECT_EQ(pairing_->GetTrustedDevices().size(), 1u) << "the file still lists it";
  std::filesystem::remove(TrustedFile());
  dir_.Write("trusted-devices.json", stored);
  ASSERT_TRUE(pairing_->RevokeTrusts(kSkiA));
  EXPECT_TRUE(pairing_->GetTrustedDevices().empty());
  EXPECT_TRUE(TrustedOnDisk().empty());
  // Still the request of the first revoke: by the second, the engine no longer trusts A and just
  // the stored entry is left to remove.
  EXPECT_EQ(engine_->Requests("ship.revokeTrustNode").size(), 1u);
}

// The engine's presence keeps the published connections true: gone, no
// connection stands; a new run (another instance) is initialised again at
// once and tells its trust anew; a reconnection of the same run changes
// nothing.  A trusted device that is not connected is not pre-trusted again:
// the new run connects the devices it trusts by itself.
TEST_F(PairingTest, TheEnginesPresenceKeepsTheConnectionsTrueAndANewRunIsInitialisedAgain) {
  // Builds the presence message as a CloudEvents envelope. The instance is what tells a new run
  // from a reconnection of the same one.
  auto presence = [](bool online, const std::string& instance) {
    return Json{{"type", "org.hesk.engine.state"}, {"source", "engine"}, {"specversion", "1.0"},
                {"data", {{"online", online}, {"instance", instance}}}}
        .dump();
  };
  Make();
  ASSERT_TRUE(pairing_->ScanDiscoveredDevices());
  ASSERT_TRUE(pairing_->AddPreTrust(Device(kSkiA)));
  Connected(kSkiA, "WB-A");
  ASSERT_EQ(engine_->Count("ship.initialize"), 1u);
  const size_t from = values_->Size();
  engine_->PublishRaw("engine.state", presence(false, "first-run"));
  EXPECT_TRUE(NextValue("eebus/local/values/connectedDevices", R"({"devices":null})", from));
  EXPECT_EQ(engine_->Count("ship.initialize"), 1u);

  // Must come before the new presence: the handler then asks which devices stand connected, and A
  // would otherwise be listed again.
  engine_->SetConnected(kSkiA, false);
  engine_->PublishRaw("engine.state", presence(true, "second-run"));
  ASSERT_TRUE(engine_->WaitForCount("ship.initialize", 2, 5s)) << "initialised again at once";
  // Trusted but not connected: already trusted, nothing is sent.
  ASSERT_TRUE(pairing_->ScanDiscoveredDevices());
  EXPECT_TRUE(pairing_->IsDeviceTrusted(kSkiA));
  ASSERT_TRUE(pairing_->AddPreTrust(Device(kSkiA)));
  EXPECT_EQ(engine_->Count("ship.addPreTrustEntry"), 1u);
  // The same run once more (a reconnection): nothing is initialised.
  engine_->PublishRaw("engine.state", presence(true, "second-run"));
  // Something that must not happen cannot be waited for, so this allows time for a wrong
  // initialisation to show up in the count.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(engine_->Count("ship.initialize"), 2u);
}

}  // namespace
