#include "platform/dorv/transport/mqtt_transport.h"

#include <MQTTAsync.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <utility>

#include "foundation/dl/library.h"
#include "foundation/mqtt/paho_socket.h"
#include "platform/dorv/logging/logger.h"

namespace dorv_json_api::transport {

// The library's calls that the transport makes.  Plain MQTT goes through the
// copy linked into the program, which has no TLS; a configuration with TLS
// goes through Debian's shared library with TLS, opened only then, so that
// the TLS libraries (some 0.9 MB of mapped and relocated pages) cost only a
// transport that speaks TLS.
struct PahoCalls {
  decltype(&MQTTAsync_createWithOptions) createWithOptions = nullptr;
  decltype(&MQTTAsync_setCallbacks) setCallbacks = nullptr;
  decltype(&MQTTAsync_setConnected) setConnected = nullptr;
  decltype(&MQTTAsync_connect) connect = nullptr;
  decltype(&MQTTAsync_sendMessage) sendMessage = nullptr;
  decltype(&MQTTAsync_subscribe) subscribe = nullptr;
  decltype(&MQTTAsync_disconnect) disconnect = nullptr;
  decltype(&MQTTAsync_destroy) destroy = nullptr;
  decltype(&MQTTAsync_freeMessage) freeMessage = nullptr;
  decltype(&MQTTAsync_free) free = nullptr;
  decltype(&MQTTAsync_strerror) strerror = nullptr;
  decltype(&MQTTAsync_getPendingTokens) getPendingTokens = nullptr;
};

namespace {

using dorv_logging::Level;
using dorv_logging::log;

constexpr const char* kTlsLibrary = "libpaho-mqtt3as.so.1";

const PahoCalls& linkedCalls() {
  static const PahoCalls calls{&MQTTAsync_createWithOptions, &MQTTAsync_setCallbacks, &MQTTAsync_setConnected,
                               &MQTTAsync_connect,           &MQTTAsync_sendMessage,  &MQTTAsync_subscribe,
                               &MQTTAsync_disconnect,        &MQTTAsync_destroy,      &MQTTAsync_freeMessage,
                               &MQTTAsync_free,              &MQTTAsync_strerror,     &MQTTAsync_getPendingTokens};
  return calls;
}

struct TlsCalls {
  PahoCalls calls;
  std::string error;  // empty when loaded
};

TlsCalls loadTlsCalls() {
  TlsCalls t;
  hesk::dl::Library library(kTlsLibrary);
  if (!library.error().empty()) {
    t.error = library.error();
    return t;
  }
  PahoCalls& c = t.calls;
  const bool all = library.Resolve("MQTTAsync_createWithOptions", c.createWithOptions) &&
                   library.Resolve("MQTTAsync_setCallbacks", c.setCallbacks) &&
                   library.Resolve("MQTTAsync_setConnected", c.setConnected) &&
                   library.Resolve("MQTTAsync_connect", c.connect) &&
                   library.Resolve("MQTTAsync_sendMessage", c.sendMessage) &&
                   library.Resolve("MQTTAsync_subscribe", c.subscribe) &&
                   library.Resolve("MQTTAsync_disconnect", c.disconnect) &&
                   library.Resolve("MQTTAsync_destroy", c.destroy) &&
                   library.Resolve("MQTTAsync_freeMessage", c.freeMessage) &&
                   library.Resolve("MQTTAsync_free", c.free) && library.Resolve("MQTTAsync_strerror", c.strerror) &&
                   library.Resolve("MQTTAsync_getPendingTokens", c.getPendingTokens);
  if (!all) t.error = std::string(kTlsLibrary) + " lacks a function the transport calls";
  // Stays loaded: its threads and what it handed out outlive any transport.
  library.Keep();
  return t;
}

// Opened by the first transport with TLS, once, whichever thread that is;
// null with the reason in `error` when it cannot be.
const PahoCalls* tlsCalls(std::string& error) {
  static const TlsCalls tls = loadTlsCalls();
  error = tls.error;
  return tls.error.empty() ? &tls.calls : nullptr;
}

constexpr const char* kLogger = "dorv_json_api";
// Replies held back while the connection is down: enough for a burst; one
// more is refused.
constexpr int kMaxQueued = 10000;

std::string serverUri(const std::string& host, int port, bool tls) {
  // A numeric IPv6 address stands in brackets.
  const bool v6 = host.find(':') != std::string::npos && (host.empty() || host.front() != '[');
  return std::string(tls ? "ssl://" : "tcp://") + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

int publish(const PahoCalls& paho, MQTTAsync handle, const std::string& topic, const std::string& payload, int qos,
            bool retain) {
  MQTTAsync_message m = MQTTAsync_message_initializer;
  // The library copies the payload; it does not write through this pointer.
  m.payload = const_cast<char*>(payload.data());
  m.payloadlen = static_cast<int>(payload.size());
  m.qos = qos;
  m.retained = retain ? 1 : 0;
  return paho.sendMessage(handle, topic.c_str(), &m, nullptr);
}

// One completion awaited by a thread.  The library answers it at the latest
// while the handle is destroyed, which the waiting thread does itself.
class Done {
 public:
  void set() {
    {
      std::lock_guard g(mutex_);
      done_ = true;
    }
    cond_.notify_all();
  }
  void wait(std::chrono::milliseconds timeout) {
    std::unique_lock g(mutex_);
    cond_.wait_for(g, timeout, [&] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool done_ = false;
};

constexpr std::chrono::milliseconds kGoodbyeTimeout{2000};

// Set while one of the library's callbacks runs on this thread: it holds the
// library's lock and may publish itself.
thread_local bool inLibraryCallback = false;

class CallbackScope {
 public:
  CallbackScope() : outer_(std::exchange(inLibraryCallback, true)) {
    // What the callbacks before deferred goes first (it still waits when the
    // library had more to do than wait).
    if (!outer_) hesk::mqtt::RunDeferred();
  }
  ~CallbackScope() { inLibraryCallback = outer_; }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

 private:
  bool outer_;
};

}  // namespace

struct MqttCallbacks {
  static void onConnect(void* self, char* cause);
  static void onConnectFailure(void* self, MQTTAsync_failureData* data);
  static void onConnectionLost(void* self, char* cause);
  static int onMessage(void* self, char* topic, int topicLength, MQTTAsync_message* message);
};

std::string publishTopic(const std::string& baseTopic, const std::string& messageType) {
  if (messageType.empty() || messageType.find_first_of(std::string("+#\0", 3)) != std::string::npos) return {};
  std::string path = messageType;
  std::replace(path.begin(), path.end(), '.', '/');
  return baseTopic + "/" + path;
}

MqttTransport::MqttTransport(MqttConfiguration configuration) : configuration_(std::move(configuration)) {}

MqttTransport::~MqttTransport() { stop(); }

bool MqttTransport::start() {
  std::lock_guard lifecycle(lifecycleMutex_);
  if (started_) return true;
  const int port = configuration_.getPort();
  if (port < 0 || port > 65535) {
    log(kLogger, Level::Error, "MQTT transport: invalid broker address ", configuration_.getHost(), ":", port);
    return false;
  }
  const bool tls = configuration_.getUseTls();
  const PahoCalls* paho = &linkedCalls();
  MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
  if (tls) {
    std::string error;
    paho = tlsCalls(error);
    if (!paho) {
      log(kLogger, Level::Error, "MQTT transport: TLS set-up failed: ", error);
      return false;
    }
    // The files are read at each connection; one that cannot be read now
    // would fail every attempt.
    for (const std::string* file :
         {&configuration_.getCaCertFile(), &configuration_.getClientCertFile(), &configuration_.getClientKeyFile()}) {
      if (!file->empty() && ::access(file->c_str(), R_OK) != 0) {
        log(kLogger, Level::Error, "MQTT transport: TLS set-up failed: cannot read ", *file);
        return false;
      }
    }
    // The broker's certificate is checked against the CA and the host name.
    ssl.trustStore = configuration_.getCaCertFile().c_str();
    if (!configuration_.getClientCertFile().empty() && !configuration_.getClientKeyFile().empty()) {
      ssl.keyStore = configuration_.getClientCertFile().c_str();
      ssl.privateKey = configuration_.getClientKeyFile().c_str();
    }
    ssl.enableServerCertAuth = 1;
    ssl.verify = 1;
  }
  // QoS 1/2 replies made while the connection is down go out on the next
  // one, as the device's framework does; QoS 0 ones are refused (send).
  MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer;
  create.sendWhileDisconnected = 1;
  create.maxBufferedMessages = kMaxQueued;
  create.MQTTVersion = MQTTVERSION_3_1_1;
  MQTTAsync handle = nullptr;
  // Port 0 is the MQTT port.
  const std::string uri = serverUri(configuration_.getHost(), port == 0 ? (tls ? 8883 : 1883) : port, tls);
  if (paho->createWithOptions(&handle, uri.c_str(), configuration_.getClientId().c_str(), MQTTCLIENT_PERSISTENCE_NONE,
                              nullptr, &create) != MQTTASYNC_SUCCESS) {
    log(kLogger, Level::Error, "MQTT transport: cannot create a client");
    return false;
  }
  paho->setCallbacks(handle, this, &MqttCallbacks::onConnectionLost, &MqttCallbacks::onMessage, nullptr);
  paho->setConnected(handle, this, &MqttCallbacks::onConnect);

  MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
  options.keepAliveInterval = std::max(5, configuration_.getKeepAlive());
  options.cleansession = 1;
  options.MQTTVersion = MQTTVERSION_3_1_1;
  options.automaticReconnect = 1;
  options.minRetryInterval = 1;
  options.maxRetryInterval = std::max(1, configuration_.getMaxReconnectDelay());
  options.onFailure = &MqttCallbacks::onConnectFailure;
  options.context = this;
  if (tls) options.ssl = &ssl;
  const auto& presence = configuration_.getPresenceInfo();
  const std::string presenceTopic = publishTopic(configuration_.getPublishInfo().topic, presence.type);
  MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
  if (!presenceTopic.empty()) {
    will.topicName = presenceTopic.c_str();
    will.message = nullptr;
    will.payload.data = presence.offline.data();
    will.payload.len = static_cast<int>(presence.offline.size());
    will.qos = 1;
    will.retained = 1;
    options.will = &will;
  }
  {
    std::unique_lock g(handleMutex_);
    handle_ = handle;
    paho_ = paho;
    alive_ = std::make_shared<Alive>();
    alive_->transport = this;
  }
  {
    std::lock_guard g(deferredMutex_);
    deferred_.clear();
    deferring_ = true;
  }
  {
    std::lock_guard g(outgoingMutex_);
    outgoing_.clear();
    sendingEnds_ = false;
  }
  sender_ = std::thread([this] { sendLoop(); });
  connected_ = false;
  // Started before the first connection can be reported: what the
  // connection-state callback sends then is published, even before this
  // thread is back from the connect below.
  started_ = true;
  if (int rc = paho->connect(handle, &options); rc != MQTTASYNC_SUCCESS) {
    log(kLogger, Level::Error, "MQTT transport: cannot connect: ", paho->strerror(rc));
    started_ = false;
    endSending();
    {
      std::unique_lock g(handleMutex_);
      handle_ = nullptr;
    }
    paho->destroy(&handle);
    return false;
  }
  return true;
}

bool MqttTransport::isStarted() const { return started_; }

void MqttTransport::stop() {
  std::lock_guard lifecycle(lifecycleMutex_);
  if (!started_) return;
  started_ = false;
  // What was sent before goes out before the presence and the goodbye: what
  // the callbacks sent and the library's thread has not published yet too.
  // The library's thread, publishing it meanwhile, is waited for; later it
  // finds the transport gone.
  {
    std::lock_guard g(alive_->mutex);
    alive_->transport = nullptr;
    std::scoped_lock q(deferredMutex_, outgoingMutex_);
    deferring_ = false;
    for (auto& message : deferred_) outgoing_.push_back(std::move(message));
    deferred_.clear();
  }
  endSending();
  Done goodbye;
  bool waitGoodbye = false;
  {
    // Shared only: a callback that sends meanwhile holds the library's lock,
    // which the library's calls below may wait for.
    std::shared_lock g(handleMutex_);
    MQTTAsync handle = handle_;
    const PahoCalls& paho = *paho_;
    // Gone on purpose: said before the goodbye, which leaves the will unsent.
    const auto& presence = configuration_.getPresenceInfo();
    const std::string presenceTopic = publishTopic(configuration_.getPublishInfo().topic, presence.type);
    if (!presenceTopic.empty() && connected_) publish(paho, handle, presenceTopic, presence.offline, 0, true);
    // What was sent goes out, and the broker acknowledges what it must, before
    // the goodbye (which would drop what is in flight), for up to its bound.
    // The library's own wait for it ends only at its next time-out check, a
    // second or so later.
    for (const auto until = std::chrono::steady_clock::now() + kGoodbyeTimeout;
         connected_ && std::chrono::steady_clock::now() < until;) {
      MQTTAsync_token* pending = nullptr;
      if (paho.getPendingTokens(handle, &pending) != MQTTASYNC_SUCCESS) break;
      const bool none = !pending || pending[0] == -1;
      if (pending) paho.free(pending);
      if (none) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    MQTTAsync_disconnectOptions disconnect = MQTTAsync_disconnectOptions_initializer;
    disconnect.timeout = 0;
    disconnect.onSuccess = [](void* done, MQTTAsync_successData*) { static_cast<Done*>(done)->set(); };
    disconnect.onFailure = [](void* done, MQTTAsync_failureData*) { static_cast<Done*>(done)->set(); };
    disconnect.context = &goodbye;
    if (paho.disconnect(handle, &disconnect) == MQTTASYNC_SUCCESS) waitGoodbye = true;
  }
  // The goodbye leaves after what was queued before it (the presence); the
  // handle's destruction would drop both if they had not.
  if (waitGoodbye) goodbye.wait(kGoodbyeTimeout);
  MQTTAsync handle = nullptr;
  {
    std::unique_lock g(handleMutex_);
    handle = std::exchange(handle_, nullptr);
  }
  // Waits for a callback that runs (the library's lock); none comes after.
  paho_.load()->destroy(&handle);
  // The library reports no loss for a goodbye of its own; the end of the
  // connection is reported here, as on a loss.
  if (connected_.exchange(false)) reportState(ConnectionState::Disconnected);
}

void MqttTransport::setReceiveCallback(ReceiveCallback callback) {
  std::lock_guard g(receiveMutex_);
  receive_ = std::move(callback);
}

void MqttTransport::setConnectionStateCallback(ConnectionStateCallback callback) {
  std::lock_guard g(stateMutex_);
  stateCallback_ = std::move(callback);
}

bool MqttTransport::send(const std::string& messageType, const std::string& payload) {
  const std::string topic = publishTopic(configuration_.getPublishInfo().topic, messageType);
  if (topic.empty()) {
    log(kLogger, Level::Warning, "MQTT transport: refused to publish a message without a usable type");
    return false;
  }
  std::shared_lock g(handleMutex_);
  if (!handle_ || !started_) return false;
  const auto& info = configuration_.getPublishInfo();
  const int qos = std::clamp(info.qos, 0, 2);
  if (qos == 0 && !connected_) {
    log(kLogger, Level::Warning, "MQTT transport: publishing on ", topic, " failed: not connected");
    return false;
  }
  if (!inLibraryCallback) return queueSend(topic, payload);
  if (paho_ == &linkedCalls()) return deferSend(topic, payload);
  const PahoCalls& paho = *paho_;
  int rc = publish(paho, handle_, topic, payload, qos, info.retain);
  if (rc != MQTTASYNC_SUCCESS) {
    log(kLogger, Level::Warning, "MQTT transport: publishing on ", topic, " failed: ", paho.strerror(rc));
    return false;
  }
  return true;
}

bool MqttTransport::queueSend(std::string topic, const std::string& payload) {
  bool first = false;
  {
    std::lock_guard g(outgoingMutex_);
    if (sendingEnds_) return false;
    if (outgoing_.size() >= static_cast<std::size_t>(kMaxQueued)) {
      log(kLogger, Level::Warning, "MQTT transport: publishing on ", topic, " failed: too many messages wait");
      return false;
    }
    first = outgoing_.empty();
    outgoing_.push_back(Outgoing{std::move(topic), payload});
  }
  if (first) outgoingCond_.notify_one();
  return true;
}

void MqttTransport::sendLoop() {
  for (;;) {
    Outgoing message;
    {
      std::unique_lock g(outgoingMutex_);
      outgoingCond_.wait(g, [&] { return sendingEnds_ || !outgoing_.empty(); });
      if (outgoing_.empty()) return;
      message = std::move(outgoing_.front());
      outgoing_.pop_front();
    }
    publishNow(message.topic, message.payload);
  }
}

bool MqttTransport::deferSend(std::string topic, const std::string& payload) {
  bool first = false;
  {
    std::lock_guard g(deferredMutex_);
    if (!deferring_) return false;
    first = deferred_.empty();
    deferred_.push_back(Outgoing{std::move(topic), payload});
  }
  if (first) {
    hesk::mqtt::DeferUntilUnlocked([alive = alive_] {
      // Held while publishing: a stop that begins meanwhile waits for it.
      std::lock_guard g(alive->mutex);
      if (alive->transport) alive->transport->publishDeferred();
    });
  }
  return true;
}

void MqttTransport::publishDeferred() {
  std::vector<Outgoing> batch;
  {
    std::lock_guard g(deferredMutex_);
    batch.swap(deferred_);
  }
  for (const auto& message : batch) publishNow(message.topic, message.payload);
}

void MqttTransport::publishNow(const std::string& topic, const std::string& payload) {
  const auto& info = configuration_.getPublishInfo();
  std::shared_lock g(handleMutex_);
  if (!handle_) return;
  const PahoCalls& paho = *paho_;
  // Taken when it was sent; a failure now can only be told here.
  if (int rc = publish(paho, handle_, topic, payload, std::clamp(info.qos, 0, 2), info.retain); rc != MQTTASYNC_SUCCESS)
    log(kLogger, Level::Warning, "MQTT transport: publishing on ", topic, " failed: ", paho.strerror(rc));
}

void MqttTransport::endSending() {
  {
    std::lock_guard g(outgoingMutex_);
    sendingEnds_ = true;
  }
  outgoingCond_.notify_one();
  if (sender_.joinable()) sender_.join();
}

void MqttTransport::reportState(ConnectionState state) {
  std::lock_guard g(stateMutex_);
  if (!stateCallback_) return;
  try {
    stateCallback_(state);
  } catch (const std::exception& e) {
    log(kLogger, Level::Error, "MQTT transport: connection-state callback failed: ", e.what());
  } catch (...) {
    log(kLogger, Level::Error, "MQTT transport: connection-state callback failed");
  }
}

void MqttCallbacks::onConnect(void* self, char*) {
  CallbackScope scope;
  auto* transport = static_cast<MqttTransport*>(self);
  log(kLogger, Level::Notice, "MQTT transport: connected to ", transport->configuration_.getHost(), ":",
      transport->configuration_.getPort());
  {
    std::shared_lock g(transport->handleMutex_);
    MQTTAsync handle = transport->handle_;
    if (!handle) return;
    const PahoCalls& paho = *transport->paho_;
    transport->connected_ = true;
    // Subscriptions are renewed on every connection: the session is clean.
    for (const auto& topic : transport->configuration_.getSubscribtions()) {
      int src = paho.subscribe(handle, topic.c_str(), 1, nullptr);
      if (src != MQTTASYNC_SUCCESS)
        log(kLogger, Level::Error, "MQTT transport: subscribing ", topic, " failed: ", paho.strerror(src));
    }
    // Present after subscribing and before anything the connection brings:
    // the broker takes a connection's packets in order, so a client that
    // answers the presence with a request finds the subscription in place.
    const auto& presence = transport->configuration_.getPresenceInfo();
    const std::string presenceTopic = publishTopic(transport->configuration_.getPublishInfo().topic, presence.type);
    if (!presenceTopic.empty()) {
      int prc = publish(paho, handle, presenceTopic, presence.online, 1, true);
      if (prc != MQTTASYNC_SUCCESS)
        log(kLogger, Level::Error, "MQTT transport: publishing the presence failed: ", paho.strerror(prc));
    }
  }
  transport->reportState(ConnectionState::Connected);
}

void MqttCallbacks::onConnectFailure(void* self, MQTTAsync_failureData*) {
  // Only the first attempt reports here; the library goes on trying.
  auto* transport = static_cast<MqttTransport*>(self);
  log(kLogger, Level::Warning, "MQTT transport: broker ", transport->configuration_.getHost(), ":",
      transport->configuration_.getPort(), " not reachable, retrying");
}

void MqttCallbacks::onConnectionLost(void* self, char*) {
  CallbackScope scope;
  auto* transport = static_cast<MqttTransport*>(self);
  if (!transport->connected_.exchange(false)) return;
  log(kLogger, Level::Warning, "MQTT transport: connection to the broker lost, reconnecting");
  transport->reportState(ConnectionState::Disconnected);
}

int MqttCallbacks::onMessage(void* self, char* topic, int, MQTTAsync_message* message) {
  CallbackScope scope;
  auto* transport = static_cast<MqttTransport*>(self);
  std::string payload;
  if (message->payload && message->payloadlen > 0)
    payload.assign(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
  const PahoCalls& paho = *transport->paho_;
  paho.freeMessage(&message);
  paho.free(topic);
  std::lock_guard g(transport->receiveMutex_);
  if (!transport->receive_) return 1;
  try {
    transport->receive_(payload);
  } catch (const std::exception& e) {
    log(kLogger, Level::Error, "MQTT transport: message handling failed: ", e.what());
  } catch (...) {
    log(kLogger, Level::Error, "MQTT transport: message handling failed");
  }
  return 1;  // taken
}

}  // namespace dorv_json_api::transport
