#include "foundation/mqtt/mqtt.h"

#include <MQTTAsync.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/gdr/gdr.h"
#include "foundation/log/log.h"
#include "foundation/mqtt/topic.h"

namespace hesk::mqtt {
namespace {

constexpr const char* kSubscribeArgs = "error during Subscription: empty topic or nil callback not allowed";
constexpr const char* kPublishFailed = "Failed to publish message";

// Requests handed to the library and not yet sent: enough for a burst while
// the connection is down; one more fails at once.
constexpr int kMaxQueued = 10000;

std::string SubscribeFailed(const std::string& filter) { return "Subscription of topic '" + filter + "' failed"; }

class State;

class SubscriptionImpl final : public Subscription, public std::enable_shared_from_this<SubscriptionImpl> {
 public:
  SubscriptionImpl(std::weak_ptr<State> client, std::string topic, Callback callback)
      : client_(std::move(client)), topic_(std::move(topic)), callback_(std::move(callback)) {}
  void Unsubscribe() override;
  const std::string& Topic() const override { return topic_; }
  const Callback& callback() const { return callback_; }

 private:
  std::weak_ptr<State> client_;
  const std::string topic_;
  const Callback callback_;
};

// The client's state.  It outlives the library handle: the handle is destroyed
// in Close, and the library runs its callbacks under its own lock, which its
// destruction takes too, so no callback runs on a state that is gone.
//
// Locks.  The library delivers messages and acknowledgements holding its own
// lock, and takes that lock in a request that needs a message id (QoS 1/2
// publications, subscriptions) from any other thread: so no lock of ours
// that a callback takes is ever held while a request is handed to the
// library.  `lock_` guards the subscriptions, the connection flags and the
// count of requests being handed over (`users_`); `ackLock_` the waits for
// acknowledgements; `retainedLock_` the retained messages, and is held only by
// the callback that republishes them while it hands them over (a callback
// takes no lock of the library again).
class State : public std::enable_shared_from_this<State> {
 public:
  State(std::string host, unsigned port, Options options)
      : host_(std::move(host)), port_(port), options_(options) {}

  Result<> Start(const std::string& clientId);
  void Close();

  Result<std::shared_ptr<Subscription>> Subscribe(const std::string& filter, Callback callback);
  void Unsubscribe(const std::shared_ptr<SubscriptionImpl>& sub);
  Result<> PublishRaw(const std::string& topic, std::uint8_t qos, bool retain, std::string_view payload);

 private:
  // One request whose acknowledgement is awaited; the library's callbacks get
  // it as their context.  Owned by the state (waiters_) until the library has
  // answered, so a late answer after a time-out finds it still there.
  struct Waiter {
    State* state;
    bool answered = false;
    bool ok = false;
    bool abandoned = false;  // its caller gave up waiting
  };

  // The handle, for handing one request to the library; empty once Close has
  // begun.  Close destroys the handle only after the last Use has ended.
  class Use {
   public:
    explicit Use(State* s) : s_(s) {
      std::lock_guard g(s_->lock_);
      if (s_->closing_ || !s_->handle_) return;
      handle_ = s_->handle_;
      ++s_->users_;
    }
    ~Use() {
      if (!handle_) return;
      {
        std::lock_guard g(s_->lock_);
        --s_->users_;
      }
      s_->connectedCond_.notify_all();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    MQTTAsync handle() const { return handle_; }

   private:
    State* s_;
    MQTTAsync handle_ = nullptr;
  };

  static void OnConnected(void* ctx, char*) { static_cast<State*>(ctx)->onConnect(); }
  static void OnConnectFailure(void* ctx, MQTTAsync_failureData*) { static_cast<State*>(ctx)->onConnectFailure(); }
  static void OnConnectionLost(void* ctx, char*) { static_cast<State*>(ctx)->onDisconnect(); }
  static void OnDisconnected(void* ctx, MQTTAsync_successData*) { static_cast<State*>(ctx)->onDisconnect(); }
  static void OnDisconnectFailure(void* ctx, MQTTAsync_failureData*) { static_cast<State*>(ctx)->onDisconnect(); }
  static void OnDone(void* ctx, MQTTAsync_successData*) { Answer(static_cast<Waiter*>(ctx), true); }
  static void OnSubscribed(void* ctx, MQTTAsync_successData* data) {
    // A granted QoS of 0x80 is the broker's refusal.
    Answer(static_cast<Waiter*>(ctx), data && data->alt.qos != 0x80);
  }
  static void OnFailed(void* ctx, MQTTAsync_failureData*) { Answer(static_cast<Waiter*>(ctx), false); }
  static int OnMessage(void* ctx, char* topic, int topicLen, MQTTAsync_message* m) {
    static_cast<State*>(ctx)->onMessage(topic, topicLen, m);
    MQTTAsync_freeMessage(&m);
    MQTTAsync_free(topic);
    return 1;  // taken
  }
  static void Answer(Waiter* w, bool ok);

  void onConnect();
  void onConnectFailure();
  void onDisconnect();
  void onMessage(const char* topic, int topicLen, const MQTTAsync_message* m);

  // Hands a subscribe request to the library; with wait, returns after the
  // broker's acknowledgement.
  Result<> doSubscribe(MQTTAsync handle, const std::string& filter, bool wait);
  // Hands a publication to the library; with a waiter, the library answers it.
  static int send(MQTTAsync handle, const std::string& topic, int qos, bool retain, std::string_view payload,
                  Waiter* waiter);
  Waiter* newWaiter();
  // Waits for the library's answer to w, then lets it go.
  bool waitAck(Waiter* w);
  void destroyHandle();

  const std::string host_;
  const unsigned port_;
  const Options options_;

  std::mutex lock_;
  std::condition_variable connectedCond_;
  bool connected_ = false;
  bool refused_ = false;  // the first connection attempt failed
  bool open_ = false;     // a handle is held and Close has not begun
  // Set once Close begins: from then on every request fails and every wait
  // returns.  Written under lock_, read anywhere.
  std::atomic<bool> closing_{false};
  MQTTAsync handle_ = nullptr;  // the library handle, set in Start and cleared in Close
  int users_ = 0;               // Uses of the handle
  // connected_ for readers that hold no lock_; the library's own flag would
  // take the lock under which it delivers messages.
  std::atomic<bool> up_{false};
  std::set<std::shared_ptr<SubscriptionImpl>> subscriptions_;
  std::map<std::string, int> subscribedTopics_;

  std::mutex ackLock_;
  std::condition_variable ackCond_;
  std::map<Waiter*, std::unique_ptr<Waiter>> waiters_;

  // The last retained message published on each topic, with its QoS.  A
  // publication enters it before it is handed over, and the republication
  // reads and hands over each under the lock, so that it never overtakes a
  // newer message.
  std::mutex retainedLock_;
  std::map<std::string, std::pair<std::string, int>> retained_;
};

std::string ServerUri(const std::string& host, unsigned port) {
  // A numeric IPv6 address stands in brackets.
  const bool v6 = host.find(':') != std::string::npos && host.front() != '[';
  return std::string("tcp://") + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Result<> State::Start(const std::string& clientId) {
  auto fail = [&] {
    std::string text = "Unable to connect to MQTT broker " + host_ + ":" + std::to_string(port_);
    log::Error(text);
    return Fail(text);
  };
  // Publications at QoS 1/2 made while the connection is down wait in the
  // library and go out on the next connection (until their acknowledgement
  // time-out); QoS 0 ones fail at once (PublishRaw), as nobody waits for them.
  MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer;
  create.sendWhileDisconnected = 1;
  create.maxBufferedMessages = kMaxQueued;
  create.MQTTVersion = MQTTVERSION_3_1_1;
  MQTTAsync h = nullptr;
  if (MQTTAsync_createWithOptions(&h, ServerUri(host_, port_).c_str(), clientId.c_str(), MQTTCLIENT_PERSISTENCE_NONE,
                                  nullptr, &create) != MQTTASYNC_SUCCESS)
    return fail();
  MQTTAsync_setCallbacks(h, this, &State::OnConnectionLost, &State::OnMessage, nullptr);
  MQTTAsync_setConnected(h, this, &State::OnConnected);
  {
    std::lock_guard g(lock_);
    handle_ = h;
    open_ = true;
  }
  MQTTAsync_connectOptions co = MQTTAsync_connectOptions_initializer;
  co.keepAliveInterval = options_.keepAliveSeconds;
  co.cleansession = 1;
  co.MQTTVersion = MQTTVERSION_3_1_1;
  // The library's own limit in whole seconds; ours, finer, is the wait below.
  co.connectTimeout = static_cast<int>(
      std::max<std::chrono::seconds::rep>(1, std::chrono::ceil<std::chrono::seconds>(options_.connectTimeout).count()));
  // After a loss, a new attempt every second until the broker is back.
  co.automaticReconnect = 1;
  co.minRetryInterval = 1;
  co.maxRetryInterval = 1;
  co.onFailure = &State::OnConnectFailure;
  co.context = this;
  if (MQTTAsync_connect(h, &co) != MQTTASYNC_SUCCESS) {
    Close();
    return fail();
  }
  std::unique_lock lk(lock_);
  if (!connectedCond_.wait_for(lk, options_.connectTimeout, [&] { return connected_ || refused_; }) || !connected_) {
    lk.unlock();
    // Refused, or the broker took the connection but never confirmed it.
    Close();
    return fail();
  }
  return {};
}

void State::onConnect() {
  log::Debug("MQTT connection established");
  MQTTAsync h = nullptr;
  std::vector<std::string> filters;
  {
    std::lock_guard g(lock_);
    h = handle_;
    for (const auto& [filter, count] : subscribedTopics_) filters.push_back(filter);
  }
  // The session is clean: the broker forgot every subscription, so renew them
  // (without waiting: only this thread could deliver the acknowledgements).
  for (const auto& f : filters) {
    if (auto r = doSubscribe(h, f, false); !r) log::Error(r.error().message);
  }
  // A restarted broker may have lost the retained messages, and one published
  // while the connection was down never arrived: publish each again.
  {
    std::lock_guard g(retainedLock_);
    for (const auto& [topic, message] : retained_) {
      const auto& [payload, qos] = message;
      if (closing_ || !h) break;
      if (send(h, topic, qos, true, payload, nullptr) != MQTTASYNC_SUCCESS) {
        log::Error("republishing the retained message on ", topic, " failed");
      } else {
        log::Debug("Republished the retained message on " + topic);
      }
    }
  }
  {
    std::lock_guard g(lock_);
    connected_ = true;
    up_ = true;
  }
  connectedCond_.notify_all();
}

void State::onConnectFailure() {
  {
    std::lock_guard g(lock_);
    // Later failures are those of reconnection attempts, retried by the library.
    if (connected_) return;
    refused_ = true;
  }
  connectedCond_.notify_all();
}

void State::onDisconnect() {
  {
    std::lock_guard g(lock_);
    if (!connected_) return;
    if (open_) {
      log::Warning("MQTT connection lost");
    } else {
      log::Debug("MQTT connection closed");
    }
    connected_ = false;
    up_ = false;
  }
  connectedCond_.notify_all();
}

void State::Answer(Waiter* w, bool ok) {
  if (!w) return;
  State* s = w->state;
  {
    std::lock_guard g(s->ackLock_);
    if (w->abandoned) {
      s->waiters_.erase(w);
      return;
    }
    w->answered = true;
    w->ok = ok;
  }
  s->ackCond_.notify_all();
}

void State::onMessage(const char* rawTopic, int topicLen, const MQTTAsync_message* m) {
  if (!rawTopic || !m) return;
  // A length of zero means a NUL-terminated topic.
  const std::string topic =
      topicLen > 0 ? std::string(rawTopic, static_cast<std::size_t>(topicLen)) : std::string(rawTopic);
  std::vector<Callback> callbacks;
  {
    std::lock_guard g(lock_);
    for (const auto& s : subscriptions_)
      if (TopicMatches(s->Topic(), topic)) callbacks.push_back(s->callback());
  }
  if (callbacks.empty()) return;
  const std::string payload =
      m->payload && m->payloadlen > 0
          ? std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen))
          : std::string();
  for (const auto& cb : callbacks) {
    // A callback's failure must not unwind into the library's C code.
    try {
      cb(topic, payload);
    } catch (const std::exception& e) {
      log::Error("MQTT callback for topic ", topic, " failed: ", e.what());
    } catch (...) {
      log::Error("MQTT callback for topic ", topic, " failed");
    }
  }
}

State::Waiter* State::newWaiter() {
  auto w = std::make_unique<Waiter>();
  w->state = this;
  Waiter* raw = w.get();
  std::lock_guard g(ackLock_);
  waiters_.emplace(raw, std::move(w));
  return raw;
}

bool State::waitAck(Waiter* w) {
  std::unique_lock lk(ackLock_);
  ackCond_.wait_for(lk, options_.ackTimeout, [&] { return w->answered || closing_; });
  const bool ok = w->answered && w->ok;
  if (w->answered) {
    waiters_.erase(w);
  } else {
    w->abandoned = true;  // the library's late answer lets it go
  }
  return ok;
}

Result<> State::doSubscribe(MQTTAsync handle, const std::string& filter, bool wait) {
  if (closing_ || !handle) return Fail(SubscribeFailed(filter));
  MQTTAsync_responseOptions ro = MQTTAsync_responseOptions_initializer;
  Waiter* w = nullptr;
  if (wait) {
    w = newWaiter();
    ro.onSuccess = &State::OnSubscribed;
    ro.onFailure = &State::OnFailed;
    ro.context = w;
  }
  if (MQTTAsync_subscribe(handle, filter.c_str(), 2, &ro) != MQTTASYNC_SUCCESS) {
    if (w) {
      std::lock_guard g(ackLock_);
      waiters_.erase(w);
    }
    return Fail(SubscribeFailed(filter));
  }
  if (w && !waitAck(w)) return Fail(SubscribeFailed(filter));
  log::Debug("Subscribed on topic: " + filter);
  return {};
}

Result<std::shared_ptr<Subscription>> State::Subscribe(const std::string& filter, Callback callback) {
  if (filter.empty() || !callback) return Fail(kSubscribeArgs);
  auto sub = std::make_shared<SubscriptionImpl>(weak_from_this(), filter, std::move(callback));
  bool first = false;
  {
    std::lock_guard g(lock_);
    subscriptions_.insert(sub);
    first = ++subscribedTopics_[filter] == 1;
  }
  if (first) {
    Result<> r = [&] {
      Use use(this);
      return doSubscribe(use.handle(), filter, true);
    }();
    if (!r) {
      std::lock_guard g(lock_);
      subscriptions_.erase(sub);
      if (auto it = subscribedTopics_.find(filter); it != subscribedTopics_.end() && --it->second <= 0)
        subscribedTopics_.erase(it);
      return tl::unexpected(r.error());
    }
  }
  return sub;
}

void State::Unsubscribe(const std::shared_ptr<SubscriptionImpl>& sub) {
  bool last = false;
  {
    std::lock_guard g(lock_);
    if (subscriptions_.erase(sub) == 0) return;
    auto it = subscribedTopics_.find(sub->Topic());
    if (it != subscribedTopics_.end() && --it->second <= 0) {
      subscribedTopics_.erase(it);
      last = true;
    }
  }
  if (!last) return;
  Use use(this);
  if (use.handle()) MQTTAsync_unsubscribe(use.handle(), sub->Topic().c_str(), nullptr);
}

int State::send(MQTTAsync handle, const std::string& topic, int qos, bool retain, std::string_view payload,
                Waiter* waiter) {
  MQTTAsync_responseOptions ro = MQTTAsync_responseOptions_initializer;
  if (waiter) {
    ro.onSuccess = &State::OnDone;
    ro.onFailure = &State::OnFailed;
    ro.context = waiter;
  }
  MQTTAsync_message m = MQTTAsync_message_initializer;
  // The library copies the payload; it does not write through this pointer.
  m.payload = const_cast<char*>(payload.data());
  m.payloadlen = static_cast<int>(payload.size());
  m.qos = qos;
  m.retained = retain ? 1 : 0;
  return MQTTAsync_sendMessage(handle, topic.c_str(), &m, &ro);
}

Result<> State::PublishRaw(const std::string& topic, std::uint8_t qos, bool retain, std::string_view payload) {
  if (qos > 2) return Fail(kPublishFailed);
  if (retain && !closing_) {
    // Kept even when this publication fails: the next connection sends it.
    std::lock_guard g(retainedLock_);
    if (payload.empty()) {
      retained_.erase(topic);
    } else {
      retained_[topic] = {std::string(payload), qos};
    }
  }
  Waiter* w = nullptr;
  {
    Use use(this);
    if (!use.handle()) return Fail(kPublishFailed);
    // Nobody would learn that a QoS 0 message held back for a later
    // connection ever left: it fails while the connection is down.
    if (qos == 0 && !up_) return Fail(kPublishFailed);
    if (qos > 0) w = newWaiter();
    if (send(use.handle(), topic, qos, retain, payload, w) != MQTTASYNC_SUCCESS) {
      if (w) {
        std::lock_guard g(ackLock_);
        waiters_.erase(w);
      }
      return Fail(kPublishFailed);
    }
  }
  if (w && !waitAck(w)) return Fail(kPublishFailed);
  return {};
}

void State::destroyHandle() {
  MQTTAsync h = nullptr;
  {
    // No request is being handed over once the last Use has ended.
    std::unique_lock lk(lock_);
    connectedCond_.wait(lk, [&] { return users_ == 0; });
    h = std::exchange(handle_, nullptr);
  }
  // Waits for a callback that runs (the library's lock); none comes after.
  if (h) MQTTAsync_destroy(&h);
}

void State::Close() {
  MQTTAsync h = nullptr;
  {
    std::lock_guard g(lock_);
    if (closing_) return;
    closing_ = true;
    open_ = false;
    h = handle_;
  }
  {
    // Every waiting operation returns with its failure.
    std::lock_guard g(ackLock_);
  }
  ackCond_.notify_all();
  if (h) {
    // The handle stays valid: only destroyHandle below frees it.  The
    // disconnect also ends the library's reconnection attempts.
    MQTTAsync_disconnectOptions dop = MQTTAsync_disconnectOptions_initializer;
    dop.timeout = 0;
    dop.onSuccess = &State::OnDisconnected;
    dop.onFailure = &State::OnDisconnectFailure;
    dop.context = this;
    if (MQTTAsync_disconnect(h, &dop) == MQTTASYNC_SUCCESS) {
      std::unique_lock lk(lock_);
      connectedCond_.wait_for(lk, options_.connectTimeout, [&] { return !connected_; });
    }
  }
  destroyHandle();
  std::lock_guard g(lock_);
  connected_ = false;
  up_ = false;
}

void SubscriptionImpl::Unsubscribe() {
  if (auto c = client_.lock()) {
    c->Unsubscribe(shared_from_this());
  }
}

class ClientImpl final : public Client {
 public:
  explicit ClientImpl(std::shared_ptr<State> s) : state_(std::move(s)) {}
  ~ClientImpl() override { state_->Close(); }
  void Close() override { state_->Close(); }
  Result<std::shared_ptr<Subscription>> Subscribe(const std::string& filter, Callback callback) override {
    return state_->Subscribe(filter, std::move(callback));
  }
  Result<> PublishRaw(const std::string& topic, std::uint8_t qos, bool retain, std::string_view payload) override {
    return state_->PublishRaw(topic, qos, retain, payload);
  }
  Result<> Publish(const std::string& topic, std::uint8_t qos, bool retain,
                   const google::protobuf::MessageLite& message) override {
    // Data records, the busiest messages, have an encoder of their own.
    if (const auto* records = dynamic_cast<const ::GDRs*>(&message))
      return state_->PublishRaw(topic, qos, retain, gdr::Encode(*records));
    std::string bytes;
    if (!message.SerializeToString(&bytes)) log::Panic("encoding ", message.GetTypeName(), " failed");
    return state_->PublishRaw(topic, qos, retain, bytes);
  }
  Result<> PublishEmpty(const std::string& topic, std::uint8_t qos, bool retain) override {
    return state_->PublishRaw(topic, qos, retain, {});
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

Result<std::unique_ptr<Client>> NewClient(const std::string& host, unsigned port, const std::string& clientId,
                                          const Options& options) {
  auto state = std::make_shared<State>(host, port, options);
  if (auto r = state->Start(clientId); !r) return tl::unexpected(r.error());
  return std::unique_ptr<Client>(std::make_unique<ClientImpl>(std::move(state)));
}

}  // namespace hesk::mqtt
