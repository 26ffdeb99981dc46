// The SHIP connector stand-in with real state: server, discovery and
// announcement, the connection road against its network of SHIP nodes with
// the trust question, closing, trust kept by the security handler, PINs, and
// its events on its own thread, none after shutdown.
#include "platform/dorv/framework/uc_com_connector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "tests/support/certificates.h"

namespace {

using namespace std::chrono_literals;
using namespace dorv_uc_com_connector;

// Trust, blacklist and pre-trust list in memory; an SKI that is not 40
// characters gets no trust, as in the file store.
struct MemorySecurity : SecurityInterface {
  // One mutex covers the trust map and both lists, because the connector reaches this store from
  // its event thread while the test body reads and resets it.
  std::mutex mutex;
  std::map<std::string, std::pair<std::vector<unsigned char>, TrustLevel>> trust;  // "<ship id>.<ski>"
  std::vector<std::string> blacklist, preTrust;

  std::vector<unsigned char> getCertificate(const std::string& s, const std::string& k) override {
    std::lock_guard l(mutex);
    auto it = trust.find(s + "." + k);
    return it == trust.end() ? std::vector<unsigned char>{} : it->second.first;
  }
  // An unknown pair gives a default TrustLevel, whose userTrust the tests read as 0, so "never
  // stored" and "no trust" look the same to the caller.
  TrustLevel getTrustLevel(const std::string& s, const std::string& k) override {
    std::lock_guard l(mutex);
    auto it = trust.find(s + "." + k);
    return it == trust.end() ? TrustLevel{} : it->second.second;
  }
  std::string getShipIdByCertificate(const std::vector<unsigned char>&) override { return {}; }
  bool setTrustLevel(const std::string& s, const std::string& k, const std::vector<unsigned char>& c,
                     const TrustLevel& t) override {
    // Only the length is checked, before the lock is taken; a refused SKI leaves the map
    // untouched.
    if (k.size() != 40) return false;
    std::lock_guard l(mutex);
    // Replaces the whole entry of an existing pair, certificate included, so trust that was stored
    // without a certificate can gain one later.
    trust[s + "." + k] = {c, t};
    return true;
  }
  bool revokeTrust(const std::string& s, const std::string& k) override {
    std::lock_guard l(mutex);
    // erase returns the number of entries removed, 0 or 1 for a map, so revoking an unknown pair
    // reports false.
    return trust.erase(s + "." + k) == 1;
  }
  std::vector<std::string> getTrustStoreEntryIds() override {
    std::lock_guard l(mutex);
    std::vector<std::string> ids;
    // Hands out the joined map keys, in the map's sort order rather than in the order they were
    // stored.
    for (const auto& [id, entry] : trust) ids.push_back(id);
    return ids;
  }
  std::vector<unsigned char> getOwnCertificate() override { return {1}; }
  std::vector<unsigned char> getOwnPrivateKey() override { return {2}; }
  std::string getOwnSki() override { return "own"; }
  bool isBlacklisted(const std::string& k) override {
    std::lock_guard l(mutex);
    // The comparison is exact, upper and lower case included: an SKI is found only in the spelling
    // it was added with.
    return std::count(blacklist.begin(), blacklist.end(), k) > 0;
  }
  bool addBlacklistEntry(const std::string& k) override {
    std::lock_guard l(mutex);
    blacklist.push_back(k);
    return true;
  }
  bool removeBlacklistEntry(const std::string&) override { return false; }
  std::vector<std::string> getBlacklist() override {
    std::lock_guard l(mutex);
    return blacklist;
  }
  bool isPreTrusted(const std::string& k) override {
    std::lock_guard l(mutex);
    return std::count(preTrust.begin(), preTrust.end(), k) > 0;
  }
  bool addPreTrustEntry(const std::string& k) override {
    std::lock_guard l(mutex);
    preTrust.push_back(k);
    return true;
  }
  bool removePreTrustEntry(const std::string&) override { return false; }
  std::vector<std::string> getPreTrustList() override {
    std::lock_guard l(mutex);
    return preTrust;
  }
};

// Records the events with the thread they came on; answers the trust
// question with `answer`, or holds it until abandoned when `hold` is set.
struct Recorder : StatusInterface {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  std::vector<std::thread::id> threads;
  TrustLevel answer;
  bool hold = false;

  // Event text and thread id are added under one lock, so both vectors keep the same length and
  // index i in one belongs to index i in the other. The notification wakes waitFor, which counts
  // the events again.
  void note(std::string event) {
    std::lock_guard l(mutex);
    events.push_back(std::move(event));
    threads.push_back(std::this_thread::get_id());
    changed.notify_all();
  }
  void onClose(int code, const std::string& reason, const ConnectionInfo& c) override {
    // The suffix appears only when the connection still claims to be up, so an expected text
    // without "connected" also checks that the flag was already cleared.
    note("close " + std::to_string(code) + " " + reason + " " + c.ski + (c.isConnected ? " connected" : ""));
  }
  void onDataExchangeEnabled(const ConnectionInfo& c) override {
    // " up" needs both flags, so one string comparison checks address, trust and state together.
    note("enabled " + c.ski + " " + c.destUri + " trust " + std::to_string(c.trustLevel.userTrust) +
         (c.isConnected && c.isDataExchangeEnabled ? " up" : ""));
  }
  TrustLevel onTrustCertificate(const ConnectionInfo& c, const std::string& ski,
                                const std::vector<unsigned char>& certificate, std::stop_token abandon) override {
    // Noted before any waiting, so a test can use waitFor to learn that the question is pending
    // and only then act on it.
    note("trust? " + ski + " " + std::to_string(certificate.size()) + " " + c.shipId);
    if (hold) {
      std::unique_lock l(mutex);
      std::condition_variable_any wait;
      // The predicate is never true and nobody notifies this local condition variable, so only a
      // stop request on the token ends the wait. The mutex is released meanwhile, which keeps
      // waitFor and seen usable while the question hangs.
      wait.wait(l, abandon, [] { return false; });
      // An abandoned question is answered with a default level, which gives no trust.
      return {};
    }
    return answer;
  }
  // Returns as soon as at least n events are there, counted since the last clear, or false after
  // the timeout. It can't show that no further event follows; the tests sleep briefly and compare
  // the whole list for that.
  bool waitFor(std::size_t n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock l(mutex);
    return changed.wait_for(l, timeout, [&] { return events.size() >= n; });
  }
  std::vector<std::string> seen() {
    std::lock_guard l(mutex);
    return events;
  }
};

// Both SKIs have the 40 characters that MemorySecurity demands and differ only in the first one,
// so a comparison that skipped it would mix up the nodes.
const std::string kWb = "0123456789abcdef0123456789abcdef01234567";
const std::string kHp = "1123456789abcdef0123456789abcdef01234567";
// Scheme aside, the addresses repeat host, port and path of the nodes built in the fixture;
// connectTo finds a node by them, so both places must change together.
const std::string kWbUri = "wss://wb.local:4712/ship/";
const std::string kHpUri = "wss://hp.local:4712/ship/";

struct ConnectorTest : ::testing::Test {
  ConnectorTest() {
    ShipNode wb;
    wb.service = {"", "wb.local", "", false, "", "", "/ship/", 4712, "WB", kWb, ""};
    wb.certificate = {0x30, 1, 2};
    // WB starts disconnected and HP connected, which gives the tests one node to connect and one
    // to close without any preparation.
    wb.connected = false;
    ShipNode hp;
    hp.service = {"", "hp.local", "", false, "", "", "/ship/", 4712, "HP", kHp, ""};
    hp.connected = true;
    network->add(wb);
    network->add(hp);
    connector.setSecurityHandler(security);
    connector.setShipNetwork(network);
    connector.setStatusInterface(&recorder);
  }
  // Kept out of the constructor so that tests can also check the connector before initialize, when
  // its event thread isn't running yet.
  void initialize() { ASSERT_TRUE(connector.initialize(Configuration())); }

  std::shared_ptr<MemorySecurity> security = std::make_shared<MemorySecurity>();
  std::shared_ptr<ShipNetwork> network = std::make_shared<ShipNetwork>();
  // Declared before the connector, which holds a pointer to it: members are destroyed in reverse
  // order, so the connector goes first and the recorder outlives it.
  Recorder recorder;
  UcComConnector connector;
};

TEST_F(ConnectorTest, ServerAndConnectionsWaitForInitialize) {
  // The same two calls are refused before initialize and again after shutdown, so shutdown leads
  // back to refusing, not to a usable idle state.
  EXPECT_FALSE(connector.startShipServer());
  EXPECT_FALSE(connector.connectTo(kWbUri, ""));
  initialize();
  EXPECT_TRUE(connector.startShipServer());
  EXPECT_TRUE(connector.isShipServerStarted());
  connector.stopShipServer();
  EXPECT_FALSE(connector.isShipServerStarted());
  connector.shutdown();
  EXPECT_FALSE(connector.startShipServer());
  EXPECT_FALSE(connector.connectTo(kWbUri, ""));
}

TEST_F(ConnectorTest, DiscoveryListsTheNodesWhileItRuns) {
  EXPECT_TRUE(connector.getDiscoveredServices().empty());
  connector.startServiceDiscovery();
  EXPECT_TRUE(connector.isServiceDiscoveryStarted());
  auto services = connector.getDiscoveredServices();
  ASSERT_EQ(services.size(), 2u);
  // The nodes come in the order in which the fixture added them to the network, WB first.
  EXPECT_EQ(services[0].shipId, "WB");
  EXPECT_EQ(services[1].shipId, "HP");
  connector.stopServiceDiscovery();
  EXPECT_TRUE(connector.getDiscoveredServices().empty());
  connector.startServiceAnnouncement();
  EXPECT_TRUE(connector.isServiceAnnouncementStarted());
  connector.stopServiceAnnouncement();
  EXPECT_FALSE(connector.isServiceAnnouncementStarted());
  connector.setRegisterFlag(true);
  EXPECT_TRUE(connector.getRegisterFlag());
}

TEST_F(ConnectorTest, ConnectionRoad) {
  // The rows share one connector and one network, so the loop has to undo what the previous row
  // left. In the "trusted" row a stored trust of 40 comes out as 100, in the event as well as in
  // the store, while a freshly given 7 stays 7.
  struct Case {
    std::string name;
    std::function<void(MemorySecurity&)> before;
    // Used as userTrust in the recorder's answer. 0 and 150 both end in a refusal; a value that is
    // too high is not cut down to the maximum.
    std::uint16_t answer;
    std::string uri;
    // What connectTo returns, which says only that the attempt was taken up. A refused trust or an
    // unknown address still returns true and shows later as a close event; only the blacklisted
    // SKI is turned away at once, without an event.
    bool accepted;
    std::vector<std::string> events;
    std::uint16_t storedTrust;  // 0: nothing stored
  } cases[] = {
      {"blacklisted", [](MemorySecurity& s) { s.blacklist = {kWb}; }, 100, kWbUri, false, {}, 0},
      {"trusted", [](MemorySecurity& s) { s.setTrustLevel("WB", kWb, {}, {40, 0, 0}); }, 0, kWbUri, true,
       {"enabled " + kWb + " " + kWbUri + " trust 100 up"}, 100},
      {"pre-trusted", [](MemorySecurity& s) { s.preTrust = {kWb}; }, 0, kWbUri, true,
       {"enabled " + kWb + " " + kWbUri + " trust 100 up"}, 100},
      {"trust given", [](MemorySecurity&) {}, 100, kWbUri, true,
       {"trust? " + kWb + " 3 WB", "enabled " + kWb + " " + kWbUri + " trust 100 up"}, 100},
      {"some trust given", [](MemorySecurity&) {}, 7, kWbUri, true,
       {"trust? " + kWb + " 3 WB", "enabled " + kWb + " " + kWbUri + " trust 7 up"}, 7},
      {"trust refused", [](MemorySecurity&) {}, 0, kWbUri, true,
       {"trust? " + kWb + " 3 WB", "close 4001 trust refused " + kWb}, 0},
      {"trust beyond the user maximum", [](MemorySecurity&) {}, 150, kWbUri, true,
       {"trust? " + kWb + " 3 WB", "close 4001 trust refused " + kWb}, 0},
      {"no node at the address", [](MemorySecurity&) {}, 100, "wss://nowhere.local:4712/ship/", true,
       {"close 4002 no SHIP node at wss://nowhere.local:4712/ship/ "}, 0},
  };
  initialize();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The lock must end with this block: the "trusted" row calls setTrustLevel in its before
      // step, which takes the same non-recursive mutex and would otherwise deadlock.
      std::lock_guard l(security->mutex);
      security->trust.clear();
      security->blacklist.clear();
      security->preTrust.clear();
    }
    c.before(*security);
    // The previous row may have left WB connected, and a standing connection would hide whether
    // this row connects it.
    network->setConnected(kWb, false);
    {
      std::lock_guard l(recorder.mutex);
      recorder.events.clear();
      recorder.threads.clear();
      recorder.answer = TrustLevel{c.answer, 0, 0};
    }
    EXPECT_EQ(connector.connectTo(c.uri, ""), c.accepted);
    // A row without events has nothing to wait for; the sleep below then has to show that none
    // arrives.
    if (!c.events.empty()) {
      ASSERT_TRUE(recorder.waitFor(c.events.size()));
    }
    std::this_thread::sleep_for(20ms);  // nothing more follows
    EXPECT_EQ(recorder.seen(), c.events);
    EXPECT_EQ(security->getTrustLevel("WB", kWb).userTrust, c.storedTrust);
    // Over all the rows, connected and trusted go together: no connection stands without stored
    // trust, and no failed attempt leaves trust behind.
    EXPECT_EQ(connector.isConnected(kWb), c.storedTrust > 0);
    if (c.storedTrust > 0) {
      // Holds for the "trusted" row too, which stored its trust with an empty certificate:
      // connecting puts the node's own certificate into the store.
      EXPECT_EQ(security->getCertificate("WB", kWb), (std::vector<unsigned char>{0x30, 1, 2}));
    }
    for (auto id : recorder.threads) EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST_F(ConnectorTest, CloseEndsAStandingConnection) {
  initialize();
  EXPECT_TRUE(connector.isConnected(kHp));
  // The SKI is matched without regard to case, so the upper-case spelling finds the same
  // connection.
  EXPECT_TRUE(connector.isConnected("1123456789ABCDEF0123456789ABCDEF01234567"));
  connector.closeConnection(kWb);  // not connected: nothing
  connector.closeConnection(kHp);
  ASSERT_TRUE(recorder.waitFor(1));
  std::this_thread::sleep_for(20ms);
  // Exactly one event, so closing the unconnected WB produced none. Its text lacks the "connected"
  // suffix, as the connection is down by the time it is reported.
  EXPECT_EQ(recorder.seen(), std::vector<std::string>{"close 1000 connection closed " + kHp});
  EXPECT_FALSE(connector.isConnected(kHp));
}

// The network's observer: which connections were reported, in order.
struct Reports {
  // The observer can run on the event thread or, when that isn't running, on the caller's own, so
  // the list needs a lock.
  std::mutex mutex;
  std::vector<std::string> seen;
  void watch(ShipNetwork& network) {
    network.setConnectionObserver([this](const std::string& ski, bool connected) {
      std::lock_guard l(mutex);
      seen.push_back((connected ? "open " : "closed ") + ski);
    });
  }
  std::vector<std::string> get() {
    std::lock_guard l(mutex);
    return seen;
  }
};

TEST_F(ConnectorTest, PreTrustConnectsANodeThatDoesNotWaitForConnectTo) {
  Reports reports;
  reports.watch(*network);
  initialize();
  // The entry alone starts the connection: no connectTo is called, and the expected events hold no
  // trust question.
  ASSERT_TRUE(connector.addPreTrustEntry(kWb));
  ASSERT_TRUE(recorder.waitFor(1));
  EXPECT_EQ(recorder.seen(), std::vector<std::string>{"enabled " + kWb + " " + kWbUri + " trust 100 up"});
  EXPECT_TRUE(connector.isConnected(kWb));
  EXPECT_EQ(security->getTrustLevel("WB", kWb).userTrust, 100);
  // Reported after the status event, on the event thread.
  for (int i = 0; i < 500 && reports.get().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(reports.get(), std::vector<std::string>{"open " + kWb});
  // A standing connection is left as it is.
  ASSERT_TRUE(connector.addPreTrustEntry(kHp));
  // HP has been connected since the fixture was built, so both counts must stay at the one entry
  // each that WB caused.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(recorder.seen().size(), 1u);
  EXPECT_EQ(reports.get().size(), 1u);
}

TEST_F(ConnectorTest, ANodeThatWaitsForConnectToIsNotConnectedByPreTrust) {
  ShipNode waiting;
  waiting.service = {"", "wb.local", "", false, "", "", "/ship/", 4712, "WB", kWb, ""};
  waiting.connected = false;
  waiting.waitForConnectTo = true;
  // SKI, ship id and address equal those of the fixture's WB. The test relies on this entry taking
  // the place of the earlier one, which would otherwise be connected by pre-trust.
  network->add(waiting);
  initialize();
  ASSERT_TRUE(connector.addPreTrustEntry(kWb));
  // Nothing can be waited for when no event is expected, so the test gives a wrong connection 50
  // ms to show up.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(recorder.seen().empty());
  EXPECT_FALSE(connector.isConnected(kWb));
  // connectTo connects it, without the trust question.
  ASSERT_TRUE(connector.connectTo(kWbUri, ""));
  ASSERT_TRUE(recorder.waitFor(1));
  EXPECT_EQ(recorder.seen(), std::vector<std::string>{"enabled " + kWb + " " + kWbUri + " trust 100 up"});
}

TEST_F(ConnectorTest, ClosedAndRevokedNodesWaitForConnectTo) {
  Reports reports;
  reports.watch(*network);
  initialize();
  // Closing on purpose also marks the node as waiting for connectTo; without the mark the
  // pre-trust entry added below would bring it straight back.
  connector.closeConnection(kHp);
  ASSERT_TRUE(recorder.waitFor(1));
  EXPECT_TRUE(network->findBySki(kHp)->waitForConnectTo);
  // Pre-trust no longer connects it.
  ASSERT_TRUE(connector.addPreTrustEntry(kHp));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder.seen(), std::vector<std::string>{"close 1000 connection closed " + kHp});
  EXPECT_EQ(reports.get(), std::vector<std::string>{"closed " + kHp});

  // Revoking the trust of a connected node closes it; it then waits too.
  ASSERT_TRUE(connector.connectTo(kHpUri, ""));
  // The counts run over the whole test: event 1 is the close, 2 the new connection, 3 the close by
  // revocation. No question comes in between, because HP is pre-trusted by now.
  ASSERT_TRUE(recorder.waitFor(2));
  ASSERT_TRUE(connector.isConnected(kHp));
  EXPECT_FALSE(connector.revokeTrustNode("HP", "ffff"));  // not trusted: nothing closes
  // Revoking removes the stored trust and closes the connection with the same code 1000 as a plain
  // close; only the reason text tells them apart.
  ASSERT_TRUE(connector.revokeTrustNode("HP", kHp));
  ASSERT_TRUE(recorder.waitFor(3));
  EXPECT_FALSE(connector.isConnected(kHp));
  // The observer is told after the status event, so waitFor(3) may return before the third report
  // is there. Polls for up to 500 * 10 ms = 5 s.
  for (int i = 0; i < 500 && reports.get().size() < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(recorder.seen(), (std::vector<std::string>{"close 1000 connection closed " + kHp,
                                                       "enabled " + kHp + " " + kHpUri + " trust 100 up",
                                                       "close 1000 trust revoked " + kHp}));
  EXPECT_EQ(reports.get(), (std::vector<std::string>{"closed " + kHp, "open " + kHp, "closed " + kHp}));
  EXPECT_TRUE(network->findBySki(kHp)->waitForConnectTo);
}

TEST_F(ConnectorTest, AClosedConnectionIsReportedAlsoWithoutTheEventThread) {
  Reports reports;
  reports.watch(*network);
  // initialize was never called, so no thread can deliver events. The observer is told within this
  // call, which is why the report can be checked without waiting, and the status event is left
  // out.
  connector.closeConnection(kHp);
  EXPECT_FALSE(connector.isConnected(kHp));
  EXPECT_EQ(reports.get(), std::vector<std::string>{"closed " + kHp});
  EXPECT_TRUE(recorder.seen().empty());
  connector.closeConnection(kHp);  // closed already: nothing
  EXPECT_EQ(reports.get().size(), 1u);
}

TEST_F(ConnectorTest, ShutdownAbandonsThePendingTrustQuestionAndEndsTheEvents) {
  initialize();
  // Set before connectTo, so the event thread is certain to block in the question instead of
  // answering it.
  recorder.hold = true;
  ASSERT_TRUE(connector.connectTo(kWbUri, ""));
  // Makes sure that the question is really pending; a shutdown that came earlier would not test
  // abandoning it.
  ASSERT_TRUE(recorder.waitFor(1));
  const auto start = std::chrono::steady_clock::now();
  connector.shutdown();
  // The held question has no time limit of its own, so shutdown returns this soon only if it
  // requests a stop on the token handed to onTrustCertificate.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  connector.closeConnection(kHp);
  std::this_thread::sleep_for(20ms);
  // The abandoned question is followed by no "trust refused" close, and closing HP after shutdown
  // adds no event either.
  EXPECT_EQ(recorder.seen(), std::vector<std::string>{"trust? " + kWb + " 3 WB"});
  EXPECT_EQ(security->getTrustLevel("WB", kWb).userTrust, 0);
  EXPECT_FALSE(connector.isShipServerStarted());
}

TEST_F(ConnectorTest, TrustIsKeptByTheSecurityHandler) {
  const auto withSki = hesk::testing::MakeTestCertificate(hesk::testing::SkiBytes(3)).certificate;
  const auto withoutSki = hesk::testing::MakeTestCertificate(std::nullopt).certificate;
  // The node is given no SKI; the connector takes it from the certificate, and the entry is then
  // found under SkiText(3).
  TrustedNode node;
  node.setShipId("EVSE-3");
  node.setCertificate(withSki);
  node.setTrustLevel({100, 0, 32});
  EXPECT_TRUE(connector.setTrustNode(node));
  EXPECT_EQ(security->getTrustLevel("EVSE-3", hesk::testing::SkiText(3)), (TrustLevel{100, 0, 32}));
  node.setCertificate(withoutSki);
  // Without an SKI in the certificate there is no key to store the trust under, so the call fails;
  // the single node listed below shows that the earlier entry stays as it was.
  EXPECT_FALSE(connector.setTrustNode(node));
  auto nodes = connector.getTrustedNodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].getShipId(), "EVSE-3");
  EXPECT_EQ(nodes[0].getCertificate(), withSki);
  EXPECT_EQ(nodes[0].getTrustLevel(), (TrustLevel{100, 0, 32}));
  EXPECT_TRUE(connector.revokeTrustNode("EVSE-3", hesk::testing::SkiText(3)));
  EXPECT_TRUE(connector.getTrustedNodes().empty());
  EXPECT_TRUE(connector.addBlacklistEntry(kWb));
  EXPECT_EQ(connector.getBlacklist(), std::vector<std::string>{kWb});
  EXPECT_TRUE(connector.addPreTrustEntry(kHp));
  EXPECT_EQ(connector.getPreTrustList(), std::vector<std::string>{kHp});
}

TEST_F(ConnectorTest, PinsAndPenaltyTimesStayInTheConnector) {
  EXPECT_TRUE(connector.setPin(kWb, "2468"));
  // PINs are looked up without regard to the SKI's case, as connections are.
  EXPECT_TRUE(connector.checkPin("0123456789ABCDEF0123456789ABCDEF01234567", "2468"));
  EXPECT_FALSE(connector.checkPin(kWb, "2469"));
  EXPECT_FALSE(connector.checkPin(kHp, "2468"));
  // A negative time is kept as given, neither refused nor raised to 0; 0 is what a node without an
  // entry reads.
  EXPECT_TRUE(connector.setPinPenaltyTime(kWb, -5));
  EXPECT_EQ(connector.getPinPenaltyTime(kWb), -5);
  EXPECT_EQ(connector.getPinPenaltyTime(kHp), 0);
}

}  // namespace
