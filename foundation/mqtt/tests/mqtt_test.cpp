/*
 * Runs the client against a real broker process that the tests stop, freeze and restart, and
 * checks both what callers get back and what the broker logged. An Inbox carries messages from the
 * library's receiving thread to the test thread: its callback appends under a lock and WaitFor
 * blocks until enough have come. Connect makes the clients, and StderrCapture lets two tests read
 * the log text. Since callbacks point into objects of the test, those objects are declared before
 * the client that calls them, so that they are destroyed after it. Where a test proves that
 * something does not happen, it first waits for a related event, sleeps briefly and then counts.
 */
#include "foundation/mqtt/mqtt.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/gdr/gdr.h"
#include "foundation/log/log.h"
#include "tests/support/mosquitto.h"
#include "tests/support/tempdir.h"

namespace hesk::mqtt {
namespace {

using namespace std::chrono_literals;
using testing::Mosquitto;

// Collects what a subscription receives.
class Inbox {
 public:
  // The returned function holds a bare pointer to this Inbox, so the Inbox must outlive every
  // client it is subscribed on. One Inbox may serve several subscriptions.
  Callback callback() {
    return [this](const std::string& topic, const std::string& payload) {
      {
        // Held only for the append; the notification comes after the release, so a woken waiter
        // does not run straight into a locked mutex.
        std::lock_guard g(mutex_);
        messages_.emplace_back(topic, payload);
      }
      cond_.notify_all();
    };
  }
  // Counts from the start of the Inbox and not from the call: after one message already received,
  // WaitFor(2) waits for one more. More than n also satisfies it, so tests that need an exact
  // number check the size afterwards. False means the time ran out.
  bool WaitFor(size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lk(mutex_);
    return cond_.wait_for(lk, timeout, [&] { return messages_.size() >= n; });
  }
  // Returns a copy made under the lock, so a test can walk through it while the receiving thread
  // goes on appending.
  std::vector<std::pair<std::string, std::string>> messages() {
    std::lock_guard g(mutex_);
    return messages_;
  }
  size_t size() {
    std::lock_guard g(mutex_);
    return messages_.size();
  }

 private:
  // Guards messages_, which the receiving thread writes and the test thread reads.
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<std::pair<std::string, std::string>> messages_;
};

// Standard error of this process, captured into a file while the object lives.
class StderrCapture {
 public:
  StderrCapture() {
    file_ = dir_.path() / "stderr";
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Keeps the real standard error open under another descriptor, for Restore to put back.
    saved_ = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { Restore(); }
  // Reads the file, not the descriptor, so it works after Restore too, as long as the object and
  // its directory live.
  std::string Text() { return dir_.Read("stderr"); }
  void Restore() {
    // Setting saved_ to -1 makes a second call do nothing; tests call Restore early and the
    // destructor calls it again.
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
  }

 private:
  testing::TempDir dir_;
  std::filesystem::path file_;
  int saved_ = -1;
};

// A failed connection is recorded with EXPECT, because gtest's ASSERT macros cannot be used in a
// function that returns a value. The caller then gets a null pointer.
std::unique_ptr<Client> Connect(const Mosquitto& broker, const std::string& id, Options o = {}) {
  auto c = NewClient(broker.host(), broker.port(), id, o);
  EXPECT_TRUE(c) << (c ? "" : c.error().message);
  return c ? std::move(*c) : nullptr;
}

TEST(MqttClient, BrokerDownFailsToStart) {
  testing::EnterPrivateNetwork();
  StderrCapture err;
  auto port = testing::FreeLoopbackPort();
  auto c = NewClient("127.0.0.1", port, "hesk-test");
  err.Restore();
  ASSERT_FALSE(c);
  std::string want = "Unable to connect to MQTT broker 127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(c.error().message, want);
  EXPECT_NE(err.Text().find(want), std::string::npos) << err.Text();
}

TEST(MqttClient, SilentBrokerFailsAfterConnectTimeout) {
  // The socket listens but accept is not called: the kernel completes the TCP handshake by itself,
  // so the connect succeeds and only the wait for the CONNACK can fail.
  testing::EnterPrivateNetwork();
  // Accepts the connection but never answers the MQTT connect request.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so bind picks a free one; getsockname below reads back which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  Options o;
  o.connectTimeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto c = NewClient("127.0.0.1", ntohs(a.sin_port), "hesk-test", o);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, "Unable to connect to MQTT broker 127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  // The default connectTimeout is 5 s, so ending sooner shows that the 300 ms from the options
  // were used.
  EXPECT_LT(took, 5s);
  ::close(fd);
}

TEST(MqttClient, WildcardSubscriptionGetsMatchingTopicsOnly) {
  Mosquitto broker;
  Inbox values, all;
  auto sub = Connect(broker, "hesk-sub");
  auto pub = Connect(broker, "hesk-pub");
  ASSERT_TRUE(sub && pub);
  ASSERT_TRUE(sub->Subscribe("gdr/local/values/+/evse", values.callback()));
  ASSERT_TRUE(sub->Subscribe("gdr/#", all.callback()));
  ASSERT_TRUE(pub->PublishRaw("gdr/local/config/waltherwerke/evse", 2, false, "c"));
  // The length is given because a plain C string would end at the zero byte and send only "v".
  ASSERT_TRUE(pub->PublishRaw("gdr/local/values/waltherwerke/evse", 2, false, std::string("v\0x", 3)));
  // The catch-all filter must see both messages, so the one on the config topic has certainly
  // reached this client before the narrower filter's count is checked.
  ASSERT_TRUE(all.WaitFor(2));
  ASSERT_TRUE(values.WaitFor(1));
  std::this_thread::sleep_for(100ms);
  auto got = values.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "gdr/local/values/waltherwerke/evse");
  EXPECT_EQ(got[0].second, std::string("v\0x", 3)) << "payloads are bytes";
}

TEST(MqttClient, SubscriptionsAreCountedPerFilter) {
  Mosquitto broker;
  Inbox a, b;
  auto c = Connect(broker, "hesk-count");
  ASSERT_TRUE(c);
  const std::string filter = "gdr/local/config/+/evse";
  auto s1 = c->Subscribe(filter, a.callback());
  auto s2 = c->Subscribe(filter, b.callback());
  ASSERT_TRUE(s1 && s2);
  // The broker logs a subscription as client id, QoS and filter, and an unsubscription without the
  // QoS. The two search strings therefore cannot match each other's lines.
  ASSERT_TRUE(broker.WaitForLog("hesk-count 2 " + filter, 1, 5s)) << broker.Log();

  auto pub = Connect(broker, "hesk-pub");
  ASSERT_TRUE(pub->PublishRaw("gdr/local/config/eebus/evse", 1, false, "x"));
  ASSERT_TRUE(a.WaitFor(1));
  ASSERT_TRUE(b.WaitFor(1)) << "one message reaches every matching subscription";

  (*s1)->Unsubscribe();
  (*s1)->Unsubscribe();  // harmless
  // If the repeated Unsubscribe of the first handle were counted again, the filter's count would
  // go 2, 1, 0 and "y" would not reach b.
  ASSERT_TRUE(pub->PublishRaw("gdr/local/config/eebus/evse", 1, false, "y"));
  ASSERT_TRUE(b.WaitFor(2)) << "the filter stays subscribed for the second subscription";
  EXPECT_EQ(a.size(), 1u);
  (*s2)->Unsubscribe();
  ASSERT_TRUE(broker.WaitForLog("hesk-count " + filter, 1, 5s)) << broker.Log();
  // Leaves time for a surplus request to appear in the log before the exact counts.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(broker.Count("hesk-count 2 " + filter), 1) << "one subscribe request only";
  EXPECT_EQ(broker.Count("hesk-count " + filter), 1) << "one unsubscribe request only";
}

TEST(MqttClient, SubscribeRejectsEmptyFilterOrCallback) {
  Mosquitto broker;
  Inbox in;
  auto c = Connect(broker, "hesk-empty");
  for (auto r : {c->Subscribe("", in.callback()), c->Subscribe("a/b", Callback{})}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "error during Subscription: empty topic or nil callback not allowed");
  }
  std::this_thread::sleep_for(100ms);
  // Any QoS 2 subscription of this client would be logged with this beginning, so a count of zero
  // shows that the rejected calls sent nothing.
  EXPECT_EQ(broker.Count("hesk-empty 2"), 0) << broker.Log();
}

TEST(MqttClient, ResubscribesAfterBrokerRestartAndGetsRetainedAgain) {
  Mosquitto broker;
  Inbox later;
  Inbox in;
  auto sub = Connect(broker, "hesk-tavessa");
  auto pub = Connect(broker, "hesk-brisko");
  ASSERT_TRUE(sub && pub);

  ::GCRs batch;
  (*batch.mutable_gcrs())["wb1"].set_label("garage");
  batch.set_config_uuid("cfg-1");
  ASSERT_TRUE(pub->Publish("gdr/local/config/waltherwerke/evse", 2, true, batch));
  // With the publisher closed, the second delivery cannot be its own republication on
  // reconnecting; it must come from the message the broker retained.
  pub->Close();

  ASSERT_TRUE(sub->Subscribe("gdr/local/config/+/evse", in.callback()));
  ASSERT_TRUE(in.WaitFor(1));

  broker.Restart();
  // One delivery from the first subscription and one from its renewal make two.
  ASSERT_TRUE(in.WaitFor(2, 15s)) << broker.Log();
  for (const auto& [topic, payload] : in.messages()) {
    EXPECT_EQ(topic, "gdr/local/config/waltherwerke/evse");
    auto got = gdr::Decode<::GCRs>(payload);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->config_uuid(), "cfg-1");
    EXPECT_EQ(got->gcrs().at("wb1").label(), "garage");
  }
  // The original request and one renewal.
  EXPECT_EQ(broker.Count("hesk-tavessa 2 gdr/local/config/+/evse"), 2) << broker.Log();

  // The client works normally on the new connection.
  ASSERT_TRUE(sub->Subscribe("after/restart", later.callback()));
  ASSERT_TRUE(sub->PublishRaw("after/restart", 2, false, "ok"));
  EXPECT_TRUE(later.WaitFor(1));
}

// A broker that lost its retained messages in a restart holds the client's
// again once it has reconnected: the latest of each topic, not the cleared
// ones, and no message that was not retained.
TEST(MqttClient, RepublishesItsRetainedMessagesAfterReconnecting) {
  Mosquitto broker(testing::MosquittoOptions{false, ""});
  auto c = Connect(broker, "hesk-brisko");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->PublishRaw("r/config", 2, true, "v1"));
  ASSERT_TRUE(c->PublishRaw("r/config", 2, true, "v2"));
  // Retained messages sent at QoS 0 are remembered for republication as well.
  ASSERT_TRUE(c->PublishRaw("r/values", 0, true, "q0"));
  ASSERT_TRUE(c->PublishRaw("r/cleared", 1, true, "old"));
  ASSERT_TRUE(c->PublishEmpty("r/cleared", 1, true));
  ASSERT_TRUE(c->PublishRaw("r/plain", 1, false, "not retained"));

  broker.Restart();
  // Poll with fresh readers until the republished messages are there.
  std::map<std::string, std::string> got;
  const auto end = std::chrono::steady_clock::now() + 15s;
  // A round may run before the client has reconnected and find nothing or only part. Each round
  // therefore starts with a new reader and an emptied map, so the result is what a single reader
  // saw.
  while (got.size() < 2 && std::chrono::steady_clock::now() < end) {
    Inbox in;
    auto reader = Connect(broker, "hesk-reader");
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->Subscribe("r/#", in.callback()));
    // The result is ignored on purpose: a time-out here only leads to another round.
    in.WaitFor(2, 500ms);
    // Gives a topic that should be absent, such as r/cleared, the chance to arrive and spoil the
    // comparison below.
    std::this_thread::sleep_for(100ms);
    got.clear();
    for (const auto& [topic, payload] : in.messages()) got[topic] = payload;
    reader->Close();
  }
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"r/config", "v2"}, {"r/values", "q0"}})) << broker.Log();
}

TEST(MqttClient, ConcurrentQos2PublishesAllReturn) {
  Mosquitto broker;
  Inbox in;
  auto c = Connect(broker, "hesk-pub2");
  auto sub = Connect(broker, "hesk-sub2");
  ASSERT_TRUE(sub->Subscribe("q2/#", in.callback()));
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::future<int>> results;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; ok is local to
    // each thread, so the count needs no lock.
    results.push_back(std::async(std::launch::async, [&, t] {
      int ok = 0;
      for (int i = 0; i < kEach; ++i)
        if (c->PublishRaw("q2/" + std::to_string(t), 2, false, std::to_string(i))) ++ok;
      return ok;
    }));
  }
  for (auto& r : results) {
    ASSERT_EQ(r.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(r.get(), kEach);
  }
  // 4 threads with 25 messages each make 100 deliveries.
  EXPECT_TRUE(in.WaitFor(kThreads * kEach));
}

TEST(MqttClient, Qos2PublishWaitsForTheBroker) {
  Mosquitto broker;
  Options o;
  o.ackTimeout = 400ms;
  auto c = Connect(broker, "hesk-wait", o);
  ASSERT_TRUE(c->PublishRaw("t", 2, false, "a"));
  // A stopped process keeps its sockets open, so the connection stays up and only the
  // acknowledgement is missing.
  broker.Signal(SIGSTOP);
  auto start = std::chrono::steady_clock::now();
  auto r = c->PublishRaw("t", 2, false, "b");
  auto took = std::chrono::steady_clock::now() - start;
  // Resumed before the assertions, so that a failing one does not leave the broker frozen.
  broker.Signal(SIGCONT);
  ASSERT_FALSE(r) << "no acknowledgement, no success";
  EXPECT_EQ(r.error().message, "Failed to publish message");
  // Slightly below the 400 ms of ackTimeout, to allow for timer differences.
  EXPECT_GE(took, 350ms);
  EXPECT_TRUE(c->PublishRaw("t", 0, false, "c")) << "qos 0 does not wait";
}

TEST(MqttClient, PublishEmptyClearsRetained) {
  Mosquitto broker;
  Inbox in;
  auto c = Connect(broker, "hesk-clear");
  ASSERT_TRUE(c->PublishRaw("r/cleared", 1, true, "old"));
  ASSERT_TRUE(c->PublishRaw("r/kept", 1, true, "kept"));
  ASSERT_TRUE(c->PublishEmpty("r/cleared", 1, true));

  auto reader = Connect(broker, "hesk-reader");
  ASSERT_TRUE(reader->Subscribe("r/#", in.callback()));
  ASSERT_TRUE(in.WaitFor(1));
  std::this_thread::sleep_for(300ms);
  auto got = in.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "r/kept");
}

TEST(MqttClient, CloseEndsEverythingAndLogsQuietly) {
  log::InitLogger("debug", true);
  Mosquitto broker;
  Inbox in;
  StderrCapture err;
  auto c = Connect(broker, "hesk-close");
  auto s = c->Subscribe("x/#", in.callback());
  ASSERT_TRUE(s);
  broker.Restart();
  // Wait for the renewed subscription before closing.
  ASSERT_TRUE(broker.WaitForLog("hesk-close 2 x/#", 2, 10s)) << broker.Log();
  c->Close();
  c->Close();
  err.Restore();
  std::string text = err.Text();
  EXPECT_NE(text.find("MQTT connection established"), std::string::npos) << text;
  EXPECT_NE(text.find("Subscribed on topic: x/#"), std::string::npos) << text;
  // The first and last occurrence being the same means at most one. Both are npos when there is
  // none, which is why the next check is needed too.
  EXPECT_EQ(text.find("MQTT connection lost"), text.rfind("MQTT connection lost")) << "lost once, at the restart";
  EXPECT_NE(text.find("MQTT connection lost"), std::string::npos) << text;
  EXPECT_NE(text.find("MQTT connection closed"), std::string::npos) << text;

  // After Close even QoS 0 fails, and with the same text as a missing acknowledgement.
  EXPECT_EQ(c->PublishRaw("x/1", 1, false, "a").error().message, "Failed to publish message");
  EXPECT_EQ(c->PublishRaw("x/1", 0, false, "a").error().message, "Failed to publish message");
  EXPECT_EQ(c->Subscribe("y", in.callback()).error().message, "Subscription of topic 'y' failed");
  (*s)->Unsubscribe();  // no effect, no crash
}

TEST(MqttClient, CallbackMayPublishAtQos0AndUnsubscribe) {
  Mosquitto broker;
  Inbox echoes;
  std::shared_ptr<Subscription> self;
  std::mutex m;
  auto c = Connect(broker, "hesk-cb");
  ASSERT_TRUE(c->Subscribe("echo", echoes.callback()));
  auto r = c->Subscribe("ping", [&](const std::string&, const std::string& payload) {
    c->PublishRaw("echo", 0, false, payload);
    std::lock_guard g(m);
    // The callback can run before Subscribe has handed over its handle, so self may still be null;
    // m guards it between the two threads.
    if (self) self->Unsubscribe();
  });
  ASSERT_TRUE(r);
  {
    // The lock must be released before the publish below: the callback takes m on the receiving
    // thread, which also has to deliver the acknowledgement that the publish waits for.
    std::lock_guard g(m);
    self = *r;
  }
  ASSERT_TRUE(c->PublishRaw("ping", 1, false, "1"));
  ASSERT_TRUE(echoes.WaitFor(1));
  ASSERT_TRUE(broker.WaitForLog("hesk-cb ping", 1, 5s)) << broker.Log();
  ASSERT_TRUE(c->PublishRaw("ping", 1, false, "2"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(echoes.size(), 1u);
}

}  // namespace
}  // namespace hesk::mqtt

namespace hesk::mqtt {
namespace {

TEST(MqttClient, ReconnectsAfterOutageAndClosesQuicklyWhileBrokerIsDown) {
  Mosquitto broker;
  Inbox in;
  auto c = Connect(broker, "hesk-outage");
  ASSERT_TRUE(c->Subscribe("o/#", in.callback()));
  broker.Stop();
  // Requests during the outage fail or complete later; none may hang.
  auto r = c->PublishRaw("o/1", 0, false, "x");
  (void)r;
  std::this_thread::sleep_for(1500ms);  // at least one reconnect attempt against a closed port
  broker.Start();
  // The second subscription in the log is the renewal, so the client is connected again from here
  // on.
  ASSERT_TRUE(broker.WaitForLog("hesk-outage 2 o/#", 2, 10s)) << broker.Log();
  ASSERT_TRUE(c->PublishRaw("o/2", 1, false, "back"));
  ASSERT_TRUE(in.WaitFor(1));
  // Looks at the last message only, since the outcome of the publish during the outage is left
  // open.
  EXPECT_EQ(in.messages().back().second, "back");

  broker.Stop();
  auto start = std::chrono::steady_clock::now();
  c.reset();  // the destructor closes
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// While the broker is away a QoS 0 message fails at once (nobody would learn
// of its loss), and one at QoS 1 waits and goes out on the next connection,
// within the acknowledgement time-out.
TEST(MqttClient, PublicationsDuringAnOutageFailAtQos0AndWaitAtQos1) {
  Mosquitto broker;
  Options o;
  // Long enough to cover the broker's restart and the client's reconnection while the QoS 1
  // message waits.
  o.ackTimeout = 20s;
  auto c = Connect(broker, "hesk-queued", o);
  ASSERT_TRUE(c);
  broker.Stop();
  // The client learns of the loss when its connection breaks.
  const auto end = std::chrono::steady_clock::now() + 10s;
  Result<> r0;
  // Publishes succeed until the client notices the loss, so this repeats while they do, for 10 s
  // at most.
  while ((r0 = c->PublishRaw("q/0", 0, false, "lost")) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(r0) << "qos 0 fails while the connection is down";
  EXPECT_EQ(r0.error().message, "Failed to publish message");
  // Runs on its own thread because the call blocks until the broker is back. The message is
  // retained so that the reader that joins afterwards still gets it.
  auto queued = std::async(std::launch::async, [&] { return c->PublishRaw("q/1", 1, true, "kept"); });
  EXPECT_EQ(queued.wait_for(500ms), std::future_status::timeout) << "qos 1 waits for the broker";
  broker.Start();
  // Longer than the 20 s of ackTimeout, so the call has returned by then either way and the next
  // check tells success from failure.
  ASSERT_EQ(queued.wait_for(25s), std::future_status::ready);
  EXPECT_TRUE(queued.get()) << "sent and acknowledged on the new connection";
  Inbox in;
  auto reader = Connect(broker, "hesk-reader");
  ASSERT_TRUE(reader && reader->Subscribe("q/#", in.callback()));
  ASSERT_TRUE(in.WaitFor(1));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(in.messages(), (std::vector<std::pair<std::string, std::string>>{{"q/1", "kept"}}));
}

// Nagle's algorithm would hold a request back until the broker's delayed
// acknowledgement of the one before (some 40 ms): the client's broker
// socket has TCP_NODELAY, on its first connection and after a reconnection.
TEST(MqttClient, NagleIsOffOnEveryConnectionToTheBroker) {
  Mosquitto broker;
  {
    // A plain connection reads as Nagle on: the check tells them apart.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(broker.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(testing::ConnectionsTo(broker.port()), std::vector<int>{fd});
    EXPECT_FALSE(testing::NoDelay(fd));
    ::close(fd);
  }
  auto c = Connect(broker, "hesk-nagle");
  ASSERT_TRUE(c);
  auto sockets = testing::ConnectionsTo(broker.port());
  // The plain socket above is closed by now, so the one connection left is the client's.
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_TRUE(testing::NoDelay(sockets[0]));

  broker.Restart();
  ASSERT_TRUE(broker.WaitForLog(" as hesk-nagle ", 2, 15s)) << broker.Log();
  // Returns only once acknowledged, so the new connection is in use when its socket is looked up.
  ASSERT_TRUE(c->PublishRaw("n/after", 1, false, "x"));
  sockets = testing::ConnectionsTo(broker.port());
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_TRUE(testing::NoDelay(sockets[0]));
}

}  // namespace
}  // namespace hesk::mqtt
