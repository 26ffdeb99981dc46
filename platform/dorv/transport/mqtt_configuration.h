#pragma once
// Settings of the JSON API's MQTT transport: broker, client id, TLS files,
// the topic on which requests arrive and how replies are published.
#include <string>
#include <vector>

namespace dorv_json_api::transport {

class MqttConfiguration {
 public:
  // How replies and notifications are published: below this topic, with this
  // QoS and retain flag.
  struct PublishInfo {
    std::string topic;
    int qos = 1;
    bool retain = false;
    bool operator==(const PublishInfo&) const = default;
  };

  const std::string& getClientId() const { return clientId_; }
  void setClientId(const std::string& v) { clientId_ = v; }
  const std::string& getHost() const { return host_; }
  void setHost(const std::string& v) { host_ = v; }
  int getPort() const { return port_; }
  void setPort(int v) { port_ = v; }
  // Topics subscribed for requests (the name is the library's own).
  const std::vector<std::string>& getSubscribtions() const { return subscriptions_; }
  void setSubscribtions(const std::vector<std::string>& v) { subscriptions_ = v; }
  const PublishInfo& getPublishInfo() const { return publishInfo_; }
  void setPublishInfo(const PublishInfo& v) { publishInfo_ = v; }

  // The owner's presence on the broker: on every connection `online` is
  // published retained below the publish topic under `type`; `offline` is
  // left with the broker as the last will (published when the connection
  // breaks off, as on a crash) and published at stop.  No type: none.
  struct PresenceInfo {
    std::string type;
    std::string online;
    std::string offline;
    bool operator==(const PresenceInfo&) const = default;
  };
  const PresenceInfo& getPresenceInfo() const { return presenceInfo_; }
  void setPresenceInfo(const PresenceInfo& v) { presenceInfo_ = v; }

  bool getUseTls() const { return useTls_; }
  void setUseTls(bool v) { useTls_ = v; }
  const std::string& getCaCertFile() const { return caCertFile_; }
  void setCaCertFile(const std::string& v) { caCertFile_ = v; }
  const std::string& getClientCertFile() const { return clientCertFile_; }
  void setClientCertFile(const std::string& v) { clientCertFile_ = v; }
  const std::string& getClientKeyFile() const { return clientKeyFile_; }
  void setClientKeyFile(const std::string& v) { clientKeyFile_ = v; }

  // Keep-alive interval and the longest pause between reconnection attempts,
  // in seconds.
  int getKeepAlive() const { return keepAlive_; }
  void setKeepAlive(int v) { keepAlive_ = v; }
  int getMaxReconnectDelay() const { return maxReconnectDelay_; }
  void setMaxReconnectDelay(int v) { maxReconnectDelay_ = v; }

 private:
  std::string clientId_;
  std::string host_ = "localhost";
  int port_ = 1883;
  std::vector<std::string> subscriptions_;
  PublishInfo publishInfo_;
  PresenceInfo presenceInfo_;
  bool useTls_ = false;
  std::string caCertFile_;
  std::string clientCertFile_;
  std::string clientKeyFile_;
  int keepAlive_ = 30;
  int maxReconnectDelay_ = 120;
};

}  // namespace dorv_json_api::transport
