// The JSON API's MQTT transport against a private broker: requests in,
// replies out under the type's topic path, connection states across a broker
// restart, start and stop in every order, and TLS with the broker's
// certificate (and the transport's own) checked.
#include "platform/dorv/transport/mqtt_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/mqtt/mqtt.h"
#include "tests/support/mosquitto.h"
#include "tests/support/mqttinbox.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace dorv_json_api::transport {
namespace {

using namespace std::chrono_literals;

TEST(PublishTopicTest, TypeDotsBecomeSlashesAndWildcardsAreRefused) {
  struct Case {
    std::string base, type, topic;
  } cases[] = {
      {"eebus/from_eebus", "org.hesk.ship.result", "eebus/from_eebus/org/hesk/ship/result"},
      {"eebus/from_eebus", "org.hesk.actorAdded", "eebus/from_eebus/org/hesk/actorAdded"},
      {"t", "single", "t/single"},
      {"t", "", ""},
      {"t", "org.hesk.#", ""},
      {"t", "org.+.x", ""},
      {"t", std::string("a\0b", 3), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(publishTopic(c.base, c.type), c.topic) << c.type;
}

// Collects what the transport reports, with bounded waits.
class Recorder {
 public:
  void add(const std::string& item) {
    {
      std::lock_guard g(mutex_);
      items_.push_back(item);
    }
    cond_.notify_all();
  }
  bool waitFor(const std::string& item, size_t from, std::chrono::milliseconds timeout) {
    std::unique_lock g(mutex_);
    return cond_.wait_for(g, timeout, [&] {
      for (size_t i = from; i < items_.size(); ++i)
        if (items_[i] == item) return true;
      return false;
    });
  }
  size_t size() {
    std::lock_guard g(mutex_);
    return items_.size();
  }
  std::vector<std::string> items() {
    std::lock_guard g(mutex_);
    return items_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<std::string> items_;
};

// The configuration the tests start from, and transports whose connection
// states and received payloads are recorded.
class TransportTest : public ::testing::Test {
 protected:
  static MqttConfiguration baseConfiguration(const std::string& clientId, const std::string& host, int port,
                                             int qos = 1, bool retain = false) {
    MqttConfiguration c;
    c.setClientId(clientId);
    c.setHost(host);
    c.setPort(port);
    c.setSubscribtions({"test/to_eebus"});
    c.setPublishInfo({"test/from_eebus", qos, retain});
    c.setKeepAlive(5);
    c.setMaxReconnectDelay(1);
    return c;
  }
  std::unique_ptr<MqttTransport> makeTransport(const MqttConfiguration& c) {
    auto t = std::make_unique<MqttTransport>(c);
    t->setConnectionStateCallback(
        [this](const ConnectionState& s) { states_.add(s == ConnectionState::Connected ? "connected" : "disconnected"); });
    t->setReceiveCallback([this](const std::string& payload) { received_.add(payload); });
    return t;
  }

  Recorder states_;
  Recorder received_;
};

class MqttTransportTest : public TransportTest {
 protected:
  MqttConfiguration configuration(bool retain = false, int qos = 1) {
    return baseConfiguration("transport-test", broker_.host(), broker_.port(), qos, retain);
  }
  std::unique_ptr<hesk::mqtt::Client> publisher() {
    auto c = hesk::mqtt::NewClient(broker_.host(), broker_.port(), "transport-test-app");
    EXPECT_TRUE(c.has_value());
    return c ? std::move(*c) : nullptr;
  }
  // Starts a fresh transport and waits until the broker has its request
  // subscription (check with ASSERT_NO_FATAL_FAILURE).
  void startSubscribed(MqttTransport& transport) {
    ASSERT_TRUE(transport.start());
    ASSERT_TRUE(states_.waitFor("connected", 0, 5s));
    ASSERT_TRUE(broker_.WaitForLog("test/to_eebus", 1, 5000ms));
  }

  // The broker keeps every message for a subscriber that falls behind (it
  // drops beyond 1000 by default): the tests count what arrives.
  hesk::testing::Mosquitto broker_{{.extraConfig = "max_queued_messages 0\n"}};
};

TEST_F(MqttTransportTest, RequestArrivesAndReplyIsPublishedUnderTheTypePath) {
  auto transport = makeTransport(configuration());
  hesk::testing::MqttInbox inbox(broker_.host(), broker_.port(), "test/from_eebus/#");
  ASSERT_TRUE(transport->start());
  EXPECT_TRUE(transport->isStarted());
  ASSERT_TRUE(states_.waitFor("connected", 0, 5s));
  ASSERT_TRUE(broker_.WaitForLog("test/to_eebus", 1, 5000ms));

  auto app = publisher();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->PublishRaw("test/to_eebus", 1, false, R"({"type":"org.hesk.x"})").has_value());
  ASSERT_TRUE(received_.waitFor(R"({"type":"org.hesk.x"})", 0, 5s));

  EXPECT_TRUE(transport->send("org.hesk.emobility.opev.chargingCurrentLimits", "{}"));
  ASSERT_TRUE(inbox.WaitFor(1, 5s));
  auto messages = inbox.Messages();
  EXPECT_EQ(messages[0].topic, "test/from_eebus/org/hesk/emobility/opev/chargingCurrentLimits");
  EXPECT_EQ(messages[0].payload, "{}");
  EXPECT_FALSE(transport->send("org.hesk.#", "{}"));
  app->Close();
}

TEST_F(MqttTransportTest, RetainFlagOfThePublishInfoIsUsed) {
  auto transport = makeTransport(configuration(/*retain=*/true, /*qos=*/2));
  ASSERT_TRUE(transport->start());
  ASSERT_TRUE(states_.waitFor("connected", 0, 5s));
  ASSERT_TRUE(transport->send("org.hesk.retained", "kept"));
  // A subscriber that comes later still gets it: it was retained.
  bool seen = false;
  for (int i = 0; i < 50 && !seen; ++i) {
    hesk::testing::MqttInbox late(broker_.host(), broker_.port(), "test/from_eebus/org/hesk/retained");
    seen = late.WaitFor(1, 100ms) && late.Messages()[0].payload == "kept";
  }
  EXPECT_TRUE(seen);
}

TEST_F(MqttTransportTest, ConnectionStatesFollowTheBroker) {
  auto transport = makeTransport(configuration());
  ASSERT_TRUE(transport->start());
  ASSERT_TRUE(states_.waitFor("connected", 0, 5s));
  // "connected" is reported when the subscription is queued, not when the
  // broker has it: the broker goes only after it logged the first one.
  ASSERT_TRUE(broker_.WaitForLog("test/to_eebus", 1, 5000ms)) << broker_.Log();
  size_t mark = states_.size();
  broker_.Stop();
  ASSERT_TRUE(states_.waitFor("disconnected", mark, 10s));
  // Failed attempts while the broker is away (one a second here) are not
  // reported again.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(states_.size(), mark + 1);
  mark = states_.size();
  broker_.Start();
  ASSERT_TRUE(states_.waitFor("connected", mark, 10s));
  // The request topic is subscribed again on the new connection.
  ASSERT_TRUE(broker_.WaitForLog("test/to_eebus", 2, 5000ms)) << broker_.Log();
  auto app = publisher();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->PublishRaw("test/to_eebus", 1, false, "after restart").has_value());
  EXPECT_TRUE(received_.waitFor("after restart", 0, 5s));
  app->Close();
}

// As the device's framework is configured: replies leave at once, not after
// the broker's delayed acknowledgement (Nagle's algorithm), on the first
// connection and on the one after a broker restart.
TEST_F(MqttTransportTest, NagleIsOffOnEveryConnectionToTheBroker) {
  auto transport = makeTransport(configuration());
  ASSERT_TRUE(transport->start());
  ASSERT_TRUE(states_.waitFor("connected", 0, 5s));
  auto sockets = hesk::testing::ConnectionsTo(broker_.port());
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_TRUE(hesk::testing::NoDelay(sockets[0]));

  const size_t mark = states_.size();
  broker_.Restart();
  ASSERT_TRUE(states_.waitFor("connected", mark, 15s));
  sockets = hesk::testing::ConnectionsTo(broker_.port());
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_TRUE(hesk::testing::NoDelay(sockets[0]));
}

TEST_F(MqttTransportTest, StartsWhileTheBrokerIsDownAndConnectsWhenItComes) {
  broker_.Stop();
  auto transport = makeTransport(configuration());
  ASSERT_TRUE(transport->start());
  broker_.Start();
  EXPECT_TRUE(states_.waitFor("connected", 0, 10s));
}

TEST_F(MqttTransportTest, StopIsIdempotentQuickAndEndsTheCallbacks) {
  broker_.Stop();
  auto transport = makeTransport(configuration());
  transport->stop();  // never started
  ASSERT_TRUE(transport->start());
  EXPECT_TRUE(transport->start());  // already running
  auto before = std::chrono::steady_clock::now();
  transport->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  EXPECT_FALSE(transport->isStarted());
  transport->stop();
  size_t mark = states_.size();
  broker_.Start();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(states_.size(), mark);
  EXPECT_FALSE(transport->send("org.hesk.x", "{}"));
  // It can be started again.
  ASSERT_TRUE(transport->start());
  EXPECT_TRUE(states_.waitFor("connected", mark, 10s));
}

// The engine sends as soon as the first connection is reported, on the
// network thread, which may come before start() has returned to its caller:
// such a message is published, not refused (a loaded machine lost the
// engine's first notifications so).  Each start is a new race.
TEST_F(MqttTransportTest, WhatTheConnectedCallbackSendsIsPublished) {
  constexpr int kStarts = 20;
  hesk::testing::MqttInbox inbox(broker_.host(), broker_.port(), "test/from_eebus/#");
  auto transport = std::make_unique<MqttTransport>(configuration());
  Recorder sent;
  transport->setConnectionStateCallback([&](const ConnectionState& s) {
    if (s == ConnectionState::Connected)
      sent.add(transport->send("org.hesk.hello", "{}") ? "sent" : "refused");
  });
  for (int i = 0; i < kStarts; ++i) {
    const size_t mark = sent.size();
    ASSERT_TRUE(transport->start());
    ASSERT_TRUE(sent.waitFor("sent", mark, 5s))
        << "start " << i << ": " << (sent.size() > mark ? sent.items().back() : std::string("nothing reported"));
    transport->stop();
  }
  EXPECT_TRUE(inbox.WaitFor(kStarts, 5s));
}

// A thread that sends while holding a lock that a request's handler waits
// for: the handler runs under the library's lock, which a publish waits for,
// so a send that published at once would stop both threads for good.
TEST_F(MqttTransportTest, ASendUnderALockTheHandlerWaitsForStopsNeither) {
  auto transport = makeTransport(configuration());
  std::mutex engine;
  std::atomic<bool> handling{false};
  transport->setReceiveCallback([&](const std::string& payload) {
    handling = true;
    std::lock_guard g(engine);
    received_.add(payload);
  });
  hesk::testing::MqttInbox inbox(broker_.host(), broker_.port(), "test/from_eebus/#");
  ASSERT_NO_FATAL_FAILURE(startSubscribed(*transport));

  std::promise<void> locked;
  auto sent = std::async(std::launch::async, [&] {
    std::lock_guard g(engine);
    locked.set_value();
    while (!handling) std::this_thread::sleep_for(1ms);
    // The handler now waits for this thread's lock.
    std::this_thread::sleep_for(50ms);
    bool all = true;
    for (int i = 0; i < 3; ++i) all = transport->send("org.hesk.notice", std::to_string(i)) && all;
    return all;
  });
  locked.get_future().wait();
  // QoS 0: the library of this process answers no acknowledgement while a
  // handler holds its lock.
  auto app = publisher();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->PublishRaw("test/to_eebus", 0, false, "request").has_value());
  if (sent.wait_for(10s) != std::future_status::ready) {
    // Neither thread can go on: end here rather than wait for the test's time-out.
    std::fprintf(stderr, "the sender and the handler wait for each other\n");
    std::abort();
  }
  EXPECT_TRUE(sent.get());
  EXPECT_TRUE(received_.waitFor("request", 0, 5s));
  ASSERT_TRUE(inbox.WaitFor(3, 5s));
  std::vector<std::string> payloads;
  for (const auto& m : inbox.Messages()) payloads.push_back(m.payload);
  EXPECT_EQ(payloads, (std::vector<std::string>{"0", "1", "2"}));
  app->Close();
}

// What other threads send waits for the transport's sending thread: it goes
// out in the order sent, before the goodbye of a stop that follows at once,
// and a handler that holds the library up costs a bounded queue whose
// overflow is refused to the sender, not lost unsaid.
TEST_F(MqttTransportTest, SendsFromOtherThreadsKeepTheirOrderAndABoundedQueue) {
  auto transport = makeTransport(configuration());
  std::mutex release;
  release.lock();
  transport->setReceiveCallback([&](const std::string& payload) {
    if (payload == "hold") std::lock_guard g(release);
  });
  hesk::testing::MqttInbox inbox(broker_.host(), broker_.port(), "test/from_eebus/#");
  ASSERT_NO_FATAL_FAILURE(startSubscribed(*transport));
  auto app = publisher();
  ASSERT_TRUE(app);
  // QoS 0: the library of this process answers no acknowledgement while a
  // handler holds its lock.
  ASSERT_TRUE(app->PublishRaw("test/to_eebus", 0, false, "hold").has_value());
  // The handler holds the library's lock until released; the queue fills.
  std::this_thread::sleep_for(200ms);
  int taken = 0;
  const auto before = std::chrono::steady_clock::now();
  while (transport->send("org.hesk.notice", std::to_string(taken)) && taken < 20000) ++taken;
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_GE(taken, 9999);
  EXPECT_LT(taken, 20000) << "the queue has no bound";
  release.unlock();
  ASSERT_TRUE(inbox.WaitFor(static_cast<size_t>(taken), 20s)) << inbox.Messages().size() << " of " << taken;
  // And what is sent right before a stop.
  constexpr int kLast = 100;
  for (int i = taken; i < taken + kLast; ++i) ASSERT_TRUE(transport->send("org.hesk.notice", std::to_string(i)));
  transport->stop();
  ASSERT_TRUE(inbox.WaitFor(static_cast<size_t>(taken + kLast), 10s)) << inbox.Messages().size();
  auto messages = inbox.Messages();
  for (int i = 0; i < taken + kLast; ++i) ASSERT_EQ(messages[static_cast<size_t>(i)].payload, std::to_string(i));
  app->Close();
}

// Replies sent from the receive callback leave once the library's thread
// has let go of its lock: every one of them, in the order sent.
TEST_F(MqttTransportTest, RepliesFromTheReceiveCallbackAllLeaveInOrder) {
  auto transport = makeTransport(configuration());
  transport->setReceiveCallback([&](const std::string& payload) {
    EXPECT_TRUE(transport->send("org.hesk.reply", payload + "a"));
    EXPECT_TRUE(transport->send("org.hesk.reply", payload + "b"));
  });
  hesk::testing::MqttInbox inbox(broker_.host(), broker_.port(), "test/from_eebus/#");
  ASSERT_NO_FATAL_FAILURE(startSubscribed(*transport));
  auto app = publisher();
  ASSERT_TRUE(app);
  constexpr int kRequests = 300;
  for (int i = 0; i < kRequests; ++i)
    ASSERT_TRUE(app->PublishRaw("test/to_eebus", 1, false, std::to_string(i)).has_value());
  ASSERT_TRUE(inbox.WaitFor(2 * kRequests, 10s)) << inbox.Messages().size();
  auto messages = inbox.Messages();
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(messages[2 * static_cast<size_t>(i)].payload, std::to_string(i) + "a");
    EXPECT_EQ(messages[2 * static_cast<size_t>(i) + 1].payload, std::to_string(i) + "b");
  }
  app->Close();
}

// A reply sent from a callback that is still running when the transport is
// stopped goes out before the goodbye; the library's thread, which comes to
// it only later, must not reach the transport that is gone then.
TEST_F(MqttTransportTest, AReplyFromACallbackThatOutlastsTheStopStillLeaves) {
  auto transport = makeTransport(configuration());
  hesk::testing::MqttInbox inbox(broker_.host(), broker_.port(), "test/from_eebus/#");
  std::promise<void> inCallback;
  std::promise<void> release;
  auto released = release.get_future().share();
  transport->setReceiveCallback([&, released](const std::string&) {
    transport->send("org.hesk.late", "{}");
    inCallback.set_value();
    released.wait();
  });
  ASSERT_NO_FATAL_FAILURE(startSubscribed(*transport));
  auto app = publisher();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->PublishRaw("test/to_eebus", 0, false, "request").has_value());
  inCallback.get_future().wait();
  // The callback ends while the stop waits for it, after the stop has let
  // go of the transport.
  std::thread releaser([&] {
    std::this_thread::sleep_for(3500ms);
    release.set_value();
  });
  transport->stop();
  transport.reset();
  releaser.join();
  ASSERT_TRUE(inbox.WaitFor(1, 5s));
  EXPECT_EQ(inbox.Messages()[0].topic, "test/from_eebus/org/hesk/late");
  // The library's thread goes on serving the process's other clients.
  auto again = makeTransport(configuration());
  ASSERT_TRUE(again->start());
  EXPECT_TRUE(states_.waitFor("connected", 1, 5s));
  app->Close();
}

TEST_F(MqttTransportTest, InvalidBrokerAddressFailsTheStart) {
  auto c = configuration();
  c.setPort(-5);
  auto transport = makeTransport(c);
  EXPECT_FALSE(transport->start());
  EXPECT_FALSE(transport->isStarted());
}

// A CA, a broker certificate for "localhost" and a client certificate signed
// by it, and a second CA that signed neither; PEM files made with openssl.
class TlsFiles {
 public:
  TlsFiles() {
    key("ca");
    openssl({"req", "-x509", "-new", "-key", path("ca.key"), "-out", path("ca.pem"), "-days", "30", "-subj",
             "/CN=transport test CA"});
    key("other-ca");
    openssl({"req", "-x509", "-new", "-key", path("other-ca.key"), "-out", path("other-ca.pem"), "-days", "30",
             "-subj", "/CN=another CA"});
    signedBy("ca", "server", "/CN=localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1");
    signedBy("ca", "client", "/CN=transport-test", "extendedKeyUsage=clientAuth");
  }
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

 private:
  void openssl(std::vector<std::string> args) const {
    args.insert(args.begin(), "openssl");
    hesk::testing::Process p({.argv = args});
    if (!p.Wait(std::chrono::seconds(30)) || p.ExitStatus() != 0)
      throw std::runtime_error("openssl " + args[1] + " failed: " + p.Stderr());
  }
  void key(const std::string& name) const {
    openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out", path(name + ".key")});
  }
  void signedBy(const std::string& ca, const std::string& name, const std::string& subject,
                const std::string& extension) const {
    key(name);
    openssl({"req", "-new", "-key", path(name + ".key"), "-out", path(name + ".csr"), "-subj", subject});
    dir_.Write(name + ".ext", extension + "\n");
    openssl({"x509", "-req", "-in", path(name + ".csr"), "-CA", path(ca + ".pem"), "-CAkey", path(ca + ".key"),
             "-CAcreateserial", "-out", path(name + ".pem"), "-days", "30", "-extfile", path(name + ".ext")});
  }

  hesk::testing::TempDir dir_;
};

// A broker with a TLS listener that asks for a client certificate from the
// CA, beside its plain one for the test's own clients.
class MqttTransportTlsTest : public TransportTest {
 protected:
  MqttConfiguration configuration(const std::string& ca, bool clientCertificate) {
    MqttConfiguration c = baseConfiguration("transport-tls-test", "localhost", tlsPort_);
    c.setUseTls(true);
    c.setCaCertFile(ca);
    if (clientCertificate) {
      c.setClientCertFile(files_.path("client.pem"));
      c.setClientKeyFile(files_.path("client.key"));
    }
    return c;
  }

  TlsFiles files_;
  std::uint16_t tlsPort_ = hesk::testing::FreeLoopbackPort();
  hesk::testing::Mosquitto broker_{{.persistence = false,
                                    .extraConfig = "listener " + std::to_string(tlsPort_) + " 127.0.0.1\n" +
                                                   "cafile " + files_.path("ca.pem") + "\n" + "certfile " +
                                                   files_.path("server.pem") + "\n" + "keyfile " +
                                                   files_.path("server.key") + "\n" + "require_certificate true\n"}};
};

TEST_F(MqttTransportTlsTest, RequestAndReplyTravelOverTls) {
  hesk::testing::MqttInbox inbox(broker_.host(), broker_.port(), "test/from_eebus/#");
  auto transport = makeTransport(configuration(files_.path("ca.pem"), true));
  ASSERT_TRUE(transport->start());
  ASSERT_TRUE(states_.waitFor("connected", 0, 10s)) << broker_.Log();
  ASSERT_TRUE(broker_.WaitForLog("test/to_eebus", 1, 5000ms));

  auto app = hesk::mqtt::NewClient(broker_.host(), broker_.port(), "transport-tls-app");
  ASSERT_TRUE(app.has_value());
  ASSERT_TRUE((*app)->PublishRaw("test/to_eebus", 1, false, "over tls").has_value());
  EXPECT_TRUE(received_.waitFor("over tls", 0, 5s));
  EXPECT_TRUE(transport->send("org.hesk.ship.result", "{}"));
  ASSERT_TRUE(inbox.WaitFor(1, 5s));
  EXPECT_EQ(inbox.Messages()[0].topic, "test/from_eebus/org/hesk/ship/result");
  (*app)->Close();
  transport->stop();
  EXPECT_EQ(states_.items(), (std::vector<std::string>{"connected", "disconnected"}));
}

// What is not trusted never connects: a broker whose certificate another CA
// signed, and (towards a broker that asks for one) no client certificate.
TEST_F(MqttTransportTlsTest, UntrustedPeersNeverConnect) {
  struct Case {
    const char* name;
    std::string ca;
    bool clientCertificate;
  } cases[] = {
      {"broker signed by another CA", files_.path("other-ca.pem"), true},
      {"no client certificate", files_.path("ca.pem"), false},
  };
  for (const auto& c : cases) {
    const size_t mark = states_.size();
    auto transport = makeTransport(configuration(c.ca, c.clientCertificate));
    ASSERT_TRUE(transport->start()) << c.name;
    EXPECT_FALSE(states_.waitFor("connected", mark, 3s)) << c.name;
    transport->stop();
  }
}

// TLS files that cannot be read fail the start, with nothing left running.
TEST_F(MqttTransportTlsTest, UnreadableFilesFailTheStart) {
  const std::string missing = files_.path("missing.pem");
  struct Case {
    const char* name;
    MqttConfiguration configuration;
  } cases[] = {
      {"CA", configuration(missing, false)},
      {"client certificate", configuration(files_.path("ca.pem"), true)},
  };
  cases[1].configuration.setClientCertFile(missing);
  for (auto& c : cases) {
    auto transport = makeTransport(c.configuration);
    EXPECT_FALSE(transport->start()) << c.name;
    EXPECT_FALSE(transport->isStarted()) << c.name;
  }
}

}  // namespace
}  // namespace dorv_json_api::transport
