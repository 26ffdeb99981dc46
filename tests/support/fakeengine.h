#pragma once
// A small stand-in of the EEBUS engine's JSON API for the tests of the
// programs that drive it (lumora, kaviro): an MQTT peer that takes requests
// on "eebus/to_eebus", records them, and answers the SHIP control requests
// from a little state of its own (server, discovery, announcement, own SKI,
// discovered services, pre-trust list, trusted nodes, connections) under
// "eebus/from_eebus/org/hesk/ship/<reply>" with "relation" = the request's id.
// Other requests ("generic.heartbeat", ...) are only recorded.
//
// Faults are set per request name: silence (never answered, or only the
// first n), a delay, the answer twice, garbage instead of the answer, or a
// fixed answer of one's own; and notifications ("onClose",
// "onDataExchangeEnabled", "onTrustCertificate", any type) are published on
// demand.  Answers go out from a task of the engine's own, never from the
// MQTT network thread, so a delay holds nothing up.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json/nlohmann.h"
#include "foundation/mqtt/mqtt.h"

namespace hesk::testing {

class FakeEngine {
 public:
  using Json = nlohmann::ordered_json;

  struct Request {
    std::string shortName;  // "ship.getOwnSki", "generic.heartbeat": the type without the prefix
    std::string id;
    std::string relation;
    std::string source;
    Json data;
    Json envelope;  // the whole message as received
    std::chrono::steady_clock::time_point at;
  };

  // A remote SHIP service that discovery finds.
  struct Node {
    std::string ski;
    std::string shipId;
    std::string hostname;
    std::uint16_t port = 4712;
    std::string brand;
    std::string model;
    std::string nodeId;
    std::string type;
  };

  // Connects to the broker, subscribes and publishes its presence
  // ("engine.state" online, retained, its client id as the instance); it
  // answers "discovery.announceActors" with success and nothing announced.
  // Throws std::runtime_error on failure.
  FakeEngine(const std::string& host, std::uint16_t port, std::string clientId = "fake-engine");
  ~FakeEngine();
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  // --- state the SHIP answers come from
  void SetOwnSki(const std::string& ski);
  void SetServer(bool on);
  void SetDiscovery(bool on);
  void SetAnnouncement(bool on);
  // "ship.startServiceAnnouncement" is acknowledged but leaves it off.
  void SetAnnouncementStaysOff(bool stays);
  void AddDiscovered(const Node& node);
  void ClearDiscovered();
  void AddPreTrust(const std::string& ski);
  void AddTrusted(const std::string& ski, const std::string& shipId);
  void SetConnected(const std::string& ski, bool connected);
  bool IsServerOn() const;
  bool IsAnnouncementOn() const;
  std::set<std::string> PreTrust() const;
  std::set<std::string> Trusted() const;
  // "ship.connectTo" of a discovered node also connects it (and publishes
  // "onDataExchangeEnabled" with user trust 100).
  void SetConnectOnConnectTo(bool connect);
  // Refuse the request (errorNumber 1 with the text) instead of doing it.
  void SetRefuse(const std::string& shortName, const std::string& description);

  // --- faults, per request short name ("ship.getOwnSki")
  // The first `count` requests get no answer (-1: none ever does).
  void SetSilence(const std::string& shortName, int count = -1);
  // The first `count` answers come this late (-1: every answer).
  void SetDelay(const std::string& shortName, std::chrono::milliseconds delay, int count = -1);
  void SetDuplicate(const std::string& shortName, bool duplicate = true);
  // The answer's text is replaced by this (on the same topic).
  void SetGarbage(const std::string& shortName, const std::string& text);
  // The answer is this reply name and data instead.
  void SetAnswer(const std::string& shortName, const std::string& replyName, const Json& data);
  void ClearFaults();

  // --- what came
  std::vector<Request> Requests() const;
  std::vector<Request> Requests(const std::string& shortName) const;
  size_t Count(const std::string& shortName) const;
  bool WaitForCount(const std::string& shortName, size_t n, std::chrono::milliseconds timeout) const;
  // Sends the answer that a request would have had now (for silenced ones).
  void AnswerLate(const Request& request);

  // --- notifications: "eebus/from_eebus/org/hesk/<type with slashes>"
  // Publishes {"id","source","specversion","type","data"}; returns the id.
  std::string Notify(const std::string& shortName, const Json& data, const std::string& source = "ship");
  // A "connection" record of the SHIP notifications.
  static Json Connection(const std::string& ski, const std::string& shipId, bool connected, int userTrust);
  // Publishes raw text on the topic of a short name.
  void PublishRaw(const std::string& shortName, const std::string& text);

 private:
  struct Outgoing {
    std::chrono::steady_clock::time_point due;
    std::string topic;
    std::string payload;
  };
  void Receive(const std::string& payload);
  // The reply name and data of a SHIP request from the state; false: none.
  bool Answer(const Request& r, std::string& replyName, Json& data, std::vector<Outgoing>& extra);
  void Queue(Outgoing out);
  void Run(std::stop_token stop);
  std::string Reply(const std::string& replyName, const std::string& relation, const Json& data) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable_any cond_;
  std::unique_ptr<mqtt::Client> client_;
  std::vector<Request> requests_;
  std::deque<Outgoing> queue_;

  std::string ownSki_;
  bool server_ = false, discovery_ = false, announcement_ = false, announcementStaysOff_ = false;
  bool connectOnConnectTo_ = false;
  std::vector<Node> discovered_;
  std::vector<std::string> preTrust_;
  std::vector<std::pair<std::string, std::string>> trusted_;  // ski, shipId
  std::set<std::string> connected_;
  std::map<std::string, std::string> refuse_;
  std::map<std::string, int> silence_;
  std::map<std::string, std::pair<std::chrono::milliseconds, int>> delay_;
  std::set<std::string> duplicate_;
  std::map<std::string, std::string> garbage_;
  std::map<std::string, std::pair<std::string, Json>> answers_;
  std::uint64_t counter_ = 0;
  std::jthread worker_;
};

}  // namespace hesk::testing
