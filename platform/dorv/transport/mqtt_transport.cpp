#include "platform/dorv/transport/mqtt_transport.h"

#include <mosquitto.h>

#include <algorithm>
#include <utility>

#include "platform/dorv/logging/logger.h"

namespace dorv_json_api::transport {
namespace {

using dorv_logging::Level;
using dorv_logging::log;

constexpr const char* kLogger = "dorv_json_api";

void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

const char* orNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

std::string publishTopic(const std::string& baseTopic, const std::string& messageType) {
  if (messageType.empty() || messageType.find_first_of(std::string("+#\0", 3)) != std::string::npos) return {};
  std::string path = messageType;
  std::replace(path.begin(), path.end(), '.', '/');
  return baseTopic + "/" + path;
}

MqttTransport::MqttTransport(MqttConfiguration configuration) : configuration_(std::move(configuration)) {
  initLibrary();
}

MqttTransport::~MqttTransport() { stop(); }

bool MqttTransport::start() {
  std::lock_guard lifecycle(lifecycleMutex_);
  if (started_) return true;
  const std::string& clientId = configuration_.getClientId();
  mosquitto* handle = mosquitto_new(orNull(clientId), true, this);
  if (!handle) {
    log(kLogger, Level::Error, "MQTT transport: cannot create a client");
    return false;
  }
  auto fail = [&](const char* what, int rc) {
    log(kLogger, Level::Error, "MQTT transport: ", what, ": ", mosquitto_strerror(rc));
    mosquitto_destroy(handle);
    return false;
  };
  // The device's framework is configured so: a reply leaves at once instead
  // of waiting for the broker's delayed acknowledgement (Nagle's algorithm).
  if (int orc = mosquitto_int_option(handle, MOSQ_OPT_TCP_NODELAY, 1); orc != MOSQ_ERR_SUCCESS)
    return fail("cannot set TCP_NODELAY", orc);
  mosquitto_connect_callback_set(handle, &MqttTransport::onConnect);
  mosquitto_disconnect_callback_set(handle, &MqttTransport::onDisconnect);
  mosquitto_message_callback_set(handle, &MqttTransport::onMessage);
  const int maxDelay = std::max(1, configuration_.getMaxReconnectDelay());
  mosquitto_reconnect_delay_set(handle, 1, static_cast<unsigned>(maxDelay), true);
  const auto& presence = configuration_.getPresenceInfo();
  const std::string presenceTopic = publishTopic(configuration_.getPublishInfo().topic, presence.type);
  if (!presenceTopic.empty()) {
    int rc = mosquitto_will_set(handle, presenceTopic.c_str(), static_cast<int>(presence.offline.size()),
                                presence.offline.data(), 1, true);
    if (rc != MOSQ_ERR_SUCCESS) return fail("setting the last will failed", rc);
  }
  if (configuration_.getUseTls()) {
    int rc = mosquitto_tls_set(handle, orNull(configuration_.getCaCertFile()), nullptr,
                               orNull(configuration_.getClientCertFile()), orNull(configuration_.getClientKeyFile()),
                               nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return fail("TLS set-up failed", rc);
  }
  {
    std::unique_lock g(handleMutex_);
    handle_ = handle;
  }
  connected_ = false;
  unreachableLogged_ = false;
  // Started before the network thread runs: its first connection can be
  // reported, and what the connection-state callback sends then published,
  // before this thread is back from the connect below.
  started_ = true;
  // The network thread first: it retries a first attempt that fails at once.
  int rc = mosquitto_loop_start(handle);
  if (rc != MOSQ_ERR_SUCCESS) {
    started_ = false;
    std::unique_lock g(handleMutex_);
    handle_ = nullptr;
    return fail("cannot start the network thread", rc);
  }
  rc = mosquitto_connect_async(handle, configuration_.getHost().c_str(), configuration_.getPort(),
                               std::max(5, configuration_.getKeepAlive()));
  if (rc == MOSQ_ERR_INVAL) {
    log(kLogger, Level::Error, "MQTT transport: invalid broker address ", configuration_.getHost(), ":",
        configuration_.getPort());
    started_ = false;
    mosquitto_disconnect(handle);
    mosquitto_loop_stop(handle, false);
    std::unique_lock g(handleMutex_);
    handle_ = nullptr;
    mosquitto_destroy(handle);
    return false;
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    log(kLogger, Level::Warning, "MQTT transport: broker ", configuration_.getHost(), ":",
        configuration_.getPort(), " not reachable, retrying");
  }
  return true;
}

bool MqttTransport::isStarted() const { return started_; }

void MqttTransport::stop() {
  std::lock_guard lifecycle(lifecycleMutex_);
  if (!started_) return;
  started_ = false;
  mosquitto* handle = nullptr;
  {
    std::shared_lock g(handleMutex_);
    handle = handle_;
  }
  // Gone on purpose: said before the goodbye, which leaves the will unsent.
  const auto& presence = configuration_.getPresenceInfo();
  const std::string presenceTopic = publishTopic(configuration_.getPublishInfo().topic, presence.type);
  if (!presenceTopic.empty() && connected_)
    mosquitto_publish(handle, nullptr, presenceTopic.c_str(), static_cast<int>(presence.offline.size()),
                      presence.offline.data(), 0, true);
  // A disconnect ends the network thread after it has sent its goodbye; the
  // thread is joined, not cancelled, so no callback is cut short.
  mosquitto_disconnect(handle);
  mosquitto_loop_stop(handle, false);
  std::unique_lock g(handleMutex_);
  handle_ = nullptr;
  mosquitto_destroy(handle);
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
  int rc = mosquitto_publish(handle_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                             std::clamp(info.qos, 0, 2), info.retain);
  if (rc != MOSQ_ERR_SUCCESS) {
    log(kLogger, Level::Warning, "MQTT transport: publishing on ", topic, " failed: ", mosquitto_strerror(rc));
    return false;
  }
  return true;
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

void MqttTransport::onConnect(mosquitto* handle, void* self, int rc) {
  auto* transport = static_cast<MqttTransport*>(self);
  if (rc != 0) {
    log(kLogger, Level::Error, "MQTT transport: broker refused the connection: ", mosquitto_connack_string(rc));
    return;
  }
  log(kLogger, Level::Notice, "MQTT transport: connected to ", transport->configuration_.getHost(), ":",
      transport->configuration_.getPort());
  transport->connected_ = true;
  transport->unreachableLogged_ = false;
  // Subscriptions are renewed on every connection: the session is clean.
  for (const auto& topic : transport->configuration_.getSubscribtions()) {
    int src = mosquitto_subscribe(handle, nullptr, topic.c_str(), 1);
    if (src != MOSQ_ERR_SUCCESS)
      log(kLogger, Level::Error, "MQTT transport: subscribing ", topic, " failed: ", mosquitto_strerror(src));
  }
  // Present after subscribing and before anything the connection brings:
  // the broker takes a connection's packets in order, so a client that
  // answers the presence with a request finds the subscription in place.
  const auto& presence = transport->configuration_.getPresenceInfo();
  const std::string presenceTopic = publishTopic(transport->configuration_.getPublishInfo().topic, presence.type);
  if (!presenceTopic.empty()) {
    int prc = mosquitto_publish(handle, nullptr, presenceTopic.c_str(), static_cast<int>(presence.online.size()),
                                presence.online.data(), 1, true);
    if (prc != MOSQ_ERR_SUCCESS)
      log(kLogger, Level::Error, "MQTT transport: publishing the presence failed: ", mosquitto_strerror(prc));
  }
  transport->reportState(ConnectionState::Connected);
}

void MqttTransport::onDisconnect(mosquitto*, void* self, int rc) {
  auto* transport = static_cast<MqttTransport*>(self);
  if (!transport->connected_) {
    // A failed attempt: said once until the next connection, not on every retry.
    if (!transport->unreachableLogged_ && rc != 0)
      log(kLogger, Level::Warning, "MQTT transport: broker ", transport->configuration_.getHost(), ":",
          transport->configuration_.getPort(), " not reachable, retrying");
    transport->unreachableLogged_ = true;
    return;
  }
  transport->connected_ = false;
  if (rc != 0) log(kLogger, Level::Warning, "MQTT transport: connection to the broker lost, reconnecting");
  transport->reportState(ConnectionState::Disconnected);
}

void MqttTransport::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* transport = static_cast<MqttTransport*>(self);
  std::string payload;
  if (message->payload && message->payloadlen > 0)
    payload.assign(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
  std::lock_guard g(transport->receiveMutex_);
  if (!transport->receive_) return;
  try {
    transport->receive_(payload);
  } catch (const std::exception& e) {
    log(kLogger, Level::Error, "MQTT transport: message handling failed: ", e.what());
  } catch (...) {
    log(kLogger, Level::Error, "MQTT transport: message handling failed");
  }
}

}  // namespace dorv_json_api::transport
