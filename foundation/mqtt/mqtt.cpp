#include "foundation/mqtt/mqtt.h"

#include <mosquitto.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/gdr/gdr.h"
#include "foundation/log/log.h"

namespace hesk::mqtt {
namespace {

constexpr const char* kSubscribeArgs = "error during Subscription: empty topic or nil callback not allowed";
constexpr const char* kPublishFailed = "Failed to publish message";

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
// in Close, after the network thread has stopped, so the callbacks' user-data
// pointer is always valid while they run.
//
// Locks: `lock_` guards the subscriptions and the connection flag;
// `msgLock_` serialises every request handed to the library together with the
// set-up of its wait, and guards the handle's life.  The two are never held
// together.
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
  static void OnConnect(mosquitto*, void* obj, int) { static_cast<State*>(obj)->onConnect(); }
  static void OnDisconnect(mosquitto*, void* obj, int) { static_cast<State*>(obj)->onDisconnect(); }
  static void OnPubSub(mosquitto*, void* obj, int mid) { static_cast<State*>(obj)->onPubSub(mid); }
  static void OnSubscribe(mosquitto*, void* obj, int mid, int, const int*) {
    static_cast<State*>(obj)->onPubSub(mid);
  }
  static void OnMessage(mosquitto*, void* obj, const mosquitto_message* m) {
    static_cast<State*>(obj)->onMessage(m);
  }

  void onConnect();
  void onDisconnect();
  void onPubSub(int mid);
  void onMessage(const mosquitto_message* m);

  // Hands a subscribe request to the library; with wait, returns after the
  // broker's acknowledgement.
  Result<> doSubscribe(const std::string& filter, bool wait);
  // Called with msgLock_ held (by `lk`) right after the library accepted
  // request `mid`; waits for its acknowledgement.
  bool waitAck(std::unique_lock<std::mutex>& lk, int mid);
  void destroyHandle();

  const std::string host_;
  const unsigned port_;
  const Options options_;

  std::mutex lock_;
  std::condition_variable connectedCond_;
  bool connected_ = false;
  bool open_ = false;  // a handle is held and Close has not begun
  std::set<std::shared_ptr<SubscriptionImpl>> subscriptions_;
  std::map<std::string, int> subscribedTopics_;

  std::mutex msgLock_;
  std::condition_variable msgCond_;
  mosquitto* mosq_ = nullptr;  // the library handle; guarded by msgLock_
  bool closing_ = false;
  std::set<int> pending_;  // ids of requests whose acknowledgement is awaited
  std::set<int> acked_;
  // The last retained message published on each topic, with its QoS; guarded
  // by msgLock_, so that a republication never overtakes a newer message.
  std::map<std::string, std::pair<std::string, int>> retained_;
};

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

Result<> State::Start(const std::string& clientId) {
  auto fail = [&] {
    std::string text = "Unable to connect to MQTT broker " + host_ + ":" + std::to_string(port_);
    log::Error(text);
    return Fail(text);
  };
  mosquitto* m = mosquitto_new(clientId.c_str(), true, this);
  if (!m) return fail();
  // Requests and their replies are small: without this, Nagle's algorithm
  // holds one back until the broker's delayed acknowledgement (some 40 ms).
  // The option holds for every later reconnection too.
  if (mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1) != MOSQ_ERR_SUCCESS)
    log::Warning("MQTT: cannot switch Nagle's algorithm off; messages may be delayed");
  mosquitto_connect_callback_set(m, &State::OnConnect);
  mosquitto_disconnect_callback_set(m, &State::OnDisconnect);
  mosquitto_publish_callback_set(m, &State::OnPubSub);
  mosquitto_subscribe_callback_set(m, &State::OnSubscribe);
  mosquitto_message_callback_set(m, &State::OnMessage);
  if (mosquitto_connect(m, host_.c_str(), static_cast<int>(port_), options_.keepAliveSeconds) != MOSQ_ERR_SUCCESS) {
    mosquitto_destroy(m);
    return fail();
  }
  {
    std::lock_guard g(msgLock_);
    mosq_ = m;
  }
  {
    std::lock_guard g(lock_);
    open_ = true;
  }
  if (mosquitto_loop_start(m) != MOSQ_ERR_SUCCESS) {
    destroyHandle();
    return fail();
  }
  std::unique_lock lk(lock_);
  if (!connectedCond_.wait_for(lk, options_.connectTimeout, [&] { return connected_; })) {
    lk.unlock();
    // The broker took the connection but never confirmed it.
    Close();
    return fail();
  }
  return {};
}

void State::onConnect() {
  log::Debug("MQTT connection established");
  std::vector<std::string> filters;
  {
    std::lock_guard g(lock_);
    for (const auto& [filter, count] : subscribedTopics_) filters.push_back(filter);
  }
  // The session is clean: the broker forgot every subscription, so renew them
  // (without waiting: only this thread could deliver the acknowledgements).
  for (const auto& f : filters) {
    if (auto r = doSubscribe(f, false); !r) log::Error(r.error().message);
  }
  // A restarted broker may have lost the retained messages, and one published
  // while the connection was down never arrived: publish each again.
  {
    std::lock_guard g(msgLock_);
    for (const auto& [topic, message] : retained_) {
      const auto& [payload, qos] = message;
      if (closing_ || !mosq_) break;
      if (mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                            payload.empty() ? nullptr : payload.data(), qos, true) != MOSQ_ERR_SUCCESS) {
        log::Error("republishing the retained message on ", topic, " failed");
      } else {
        log::Debug("Republished the retained message on " + topic);
      }
    }
  }
  {
    std::lock_guard g(lock_);
    connected_ = true;
  }
  connectedCond_.notify_all();
}

void State::onDisconnect() {
  {
    std::lock_guard g(lock_);
    if (open_) {
      log::Warning("MQTT connection lost");
    } else {
      log::Debug("MQTT connection closed");
    }
    connected_ = false;
  }
  connectedCond_.notify_all();
}

void State::onPubSub(int mid) {
  {
    std::lock_guard g(msgLock_);
    if (!pending_.contains(mid)) return;  // nobody waits for it
    acked_.insert(mid);
  }
  msgCond_.notify_all();
}

void State::onMessage(const mosquitto_message* m) {
  if (!m || !m->topic) return;
  std::vector<Callback> callbacks;
  {
    std::lock_guard g(lock_);
    for (const auto& s : subscriptions_) {
      bool match = false;
      if (mosquitto_topic_matches_sub(s->Topic().c_str(), m->topic, &match) == MOSQ_ERR_SUCCESS && match)
        callbacks.push_back(s->callback());
    }
  }
  if (callbacks.empty()) return;
  const std::string topic(m->topic);
  const std::string payload(static_cast<const char*>(m->payload), m->payload ? m->payloadlen : 0);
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

bool State::waitAck(std::unique_lock<std::mutex>& lk, int mid) {
  pending_.insert(mid);
  bool ok = msgCond_.wait_for(lk, options_.ackTimeout, [&] { return acked_.contains(mid) || closing_; }) &&
            acked_.contains(mid);
  pending_.erase(mid);
  acked_.erase(mid);
  return ok;
}

Result<> State::doSubscribe(const std::string& filter, bool wait) {
  std::unique_lock lk(msgLock_);
  int mid = 0;
  if (closing_ || !mosq_ || mosquitto_subscribe(mosq_, wait ? &mid : nullptr, filter.c_str(), 2) != MOSQ_ERR_SUCCESS)
    return Fail(SubscribeFailed(filter));
  if (wait && !waitAck(lk, mid)) return Fail(SubscribeFailed(filter));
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
    if (auto r = doSubscribe(filter, true); !r) {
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
  std::lock_guard g(msgLock_);
  if (!closing_ && mosq_) mosquitto_unsubscribe(mosq_, nullptr, sub->Topic().c_str());
}

Result<> State::PublishRaw(const std::string& topic, std::uint8_t qos, bool retain, std::string_view payload) {
  if (qos > 2) return Fail(kPublishFailed);
  std::unique_lock lk(msgLock_);
  if (retain && !closing_) {
    // Kept even when this publication fails: the next connection sends it.
    if (payload.empty()) {
      retained_.erase(topic);
    } else {
      retained_[topic] = {std::string(payload), qos};
    }
  }
  int mid = 0;
  if (closing_ || !mosq_ ||
      mosquitto_publish(mosq_, qos > 0 ? &mid : nullptr, topic.c_str(), static_cast<int>(payload.size()),
                        payload.empty() ? nullptr : payload.data(), qos, retain) != MOSQ_ERR_SUCCESS)
    return Fail(kPublishFailed);
  if (qos == 0) return {};
  if (!waitAck(lk, mid)) return Fail(kPublishFailed);
  return {};
}

void State::destroyHandle() {
  mosquitto* m = nullptr;
  {
    std::lock_guard g(msgLock_);
    m = std::exchange(mosq_, nullptr);
  }
  if (m) {
    // The network thread ends by itself after a disconnect; no cancellation,
    // which would unwind through the callbacks.
    mosquitto_loop_stop(m, false);
    mosquitto_destroy(m);
  }
}

void State::Close() {
  mosquitto* m = nullptr;
  {
    // From here on every request fails and every waiting operation returns.
    std::lock_guard g(msgLock_);
    if (closing_) return;
    closing_ = true;
    m = mosq_;
  }
  msgCond_.notify_all();
  {
    std::unique_lock lk(lock_);
    open_ = false;
    // The handle stays valid: only destroyHandle below frees it.
    if (m && mosquitto_disconnect(m) == MOSQ_ERR_SUCCESS)
      connectedCond_.wait_for(lk, options_.connectTimeout, [&] { return !connected_; });
  }
  destroyHandle();
  std::lock_guard g(lock_);
  connected_ = false;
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
  InitLibrary();
  auto state = std::make_shared<State>(host, port, options);
  if (auto r = state->Start(clientId); !r) return tl::unexpected(r.error());
  return std::unique_ptr<Client>(std::make_unique<ClientImpl>(std::move(state)));
}

}  // namespace hesk::mqtt
