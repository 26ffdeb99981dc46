/*
 * Plays the engine's end of an MQTT exchange for tests. Requests on eebus/to_eebus reach Receive,
 * which records them, applies the faults a test has set and lets Answer build the reply from state
 * held in memory. Replies and notifications go into queue_, ordered by due time, and the worker
 * thread in Run publishes them. The setters, the queries, Receive and Run share this data under
 * mutex_; cond_ wakes both WaitForCount, when a request has come in, and Run, when the queue has
 * changed.
 */
#include "tests/support/fakeengine.h"

#include <algorithm>
#include <stdexcept>

namespace hesk::testing {
namespace {

constexpr const char* kPrefix = "org.hesk.";

// Changes ASCII letters only. Trusted, pre-trusted and connected identifiers are stored in this
// form and those in requests are converted before lookup, so their case does not matter.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Dots become slashes after the fixed part only: "ship.result" gives
// eebus/from_eebus/org/hesk/ship/result.
std::string TopicOf(const std::string& shortName) {
  std::string topic = std::string("eebus/from_eebus/") + kPrefix + shortName;
  for (size_t i = std::string("eebus/from_eebus/").size(); i < topic.size(); ++i)
    if (topic[i] == '.') topic[i] = '/';
  return topic;
}

// Among the answers built here, 0 goes with success and 1 with a refusal or a failed removal.
FakeEngine::Json Result(int errorNumber, const std::string& description) {
  FakeEngine::Json d = FakeEngine::Json::object();
  d["errorNumber"] = errorNumber;
  d["description"] = description;
  return d;
}

}  // namespace

FakeEngine::FakeEngine(const std::string& host, std::uint16_t port, std::string clientId) {
  auto c = mqtt::NewClient(host, port, clientId);
  if (!c) throw std::runtime_error("fake engine: " + c.error().message);
  client_ = std::move(*c);
  // The worker runs before the subscription exists, so a reply to the very first request already
  // has a thread to send it.
  worker_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  auto sub = client_->Subscribe("eebus/to_eebus", [this](const std::string&, const std::string& p) { Receive(p); });
  if (!sub) throw std::runtime_error("fake engine: " + sub.error().message);
  // Present, as the engine is on every connection.
  Json presence = {{"type", std::string(kPrefix) + "engine.state"},
                   {"source", "engine"},
                   {"specversion", "1.0"},
                   {"data", {{"online", true}, {"instance", clientId}}}};
  // Published directly and not through the queue, so that a failure reaches the caller as an
  // exception; Run ignores the outcome of what it publishes.
  if (auto r = client_->PublishRaw(TopicOf("engine.state"), 1, true, presence.dump()); !r)
    throw std::runtime_error("fake engine: " + r.error().message);
}

FakeEngine::~FakeEngine() {
  worker_.request_stop();
  cond_.notify_all();
  // Assigning an empty jthread requests the stop and joins the old thread. This has to come before
  // Close, because Run uses client_.
  worker_ = {};
  client_->Close();
}

// This setter and the ones after it change what later requests are told; they publish nothing
// themselves. A test that wants a notification sends it with Notify.
void FakeEngine::SetOwnSki(const std::string& ski) {
  std::lock_guard l(mutex_);
  ownSki_ = ski;
}
void FakeEngine::SetServer(bool on) {
  std::lock_guard l(mutex_);
  server_ = on;
}
void FakeEngine::SetDiscovery(bool on) {
  std::lock_guard l(mutex_);
  discovery_ = on;
}
void FakeEngine::SetAnnouncement(bool on) {
  std::lock_guard l(mutex_);
  announcement_ = on;
}
// While this is set, startServiceAnnouncement is still answered with success but leaves the
// announcement state as it was.
void FakeEngine::SetAnnouncementStaysOff(bool stays) {
  std::lock_guard l(mutex_);
  announcementStaysOff_ = stays;
}
void FakeEngine::AddDiscovered(const Node& node) {
  std::lock_guard l(mutex_);
  discovered_.push_back(node);
}
void FakeEngine::ClearDiscovered() {
  std::lock_guard l(mutex_);
  discovered_.clear();
}
void FakeEngine::AddPreTrust(const std::string& ski) {
  std::lock_guard l(mutex_);
  // Added without a look for duplicates, unlike the request addPreTrustEntry. PreTrust() returns a
  // set and shows a repeated entry once, while getPreTrustList lists it each time.
  preTrust_.push_back(Lower(ski));
}
void FakeEngine::AddTrusted(const std::string& ski, const std::string& shipId) {
  std::lock_guard l(mutex_);
  trusted_.emplace_back(Lower(ski), shipId);
}
void FakeEngine::SetConnected(const std::string& ski, bool connected) {
  std::lock_guard l(mutex_);
  if (connected)
    connected_.insert(Lower(ski));
  else
    connected_.erase(Lower(ski));
}
bool FakeEngine::IsServerOn() const {
  std::lock_guard l(mutex_);
  return server_;
}
bool FakeEngine::IsAnnouncementOn() const {
  std::lock_guard l(mutex_);
  return announcement_;
}
std::set<std::string> FakeEngine::PreTrust() const {
  std::lock_guard l(mutex_);
  return {preTrust_.begin(), preTrust_.end()};
}
std::set<std::string> FakeEngine::Trusted() const {
  std::lock_guard l(mutex_);
  std::set<std::string> out;
  for (const auto& t : trusted_) out.insert(t.first);
  return out;
}
void FakeEngine::SetConnectOnConnectTo(bool connect) {
  std::lock_guard l(mutex_);
  connectOnConnectTo_ = connect;
}
// The fault setters take the name after "org.hesk.", with its "ship." part, for example
// "ship.connectTo". A refused request gets errorNumber 1 with this description and changes no
// state.
void FakeEngine::SetRefuse(const std::string& shortName, const std::string& description) {
  std::lock_guard l(mutex_);
  refuse_[shortName] = description;
}
// A positive count swallows that many requests and is counted down, a negative one lasts until it
// is replaced or cleared, and 0 has no effect. Swallowed requests are still recorded.
void FakeEngine::SetSilence(const std::string& shortName, int count) {
  std::lock_guard l(mutex_);
  silence_[shortName] = count;
}
// The count works as in SetSilence: 2 delays the next two replies to this request, a negative
// number all of them until changed.
void FakeEngine::SetDelay(const std::string& shortName, std::chrono::milliseconds delay, int count) {
  std::lock_guard l(mutex_);
  delay_[shortName] = {delay, count};
}
void FakeEngine::SetDuplicate(const std::string& shortName, bool duplicate) {
  std::lock_guard l(mutex_);
  if (duplicate)
    duplicate_.insert(shortName);
  else
    duplicate_.erase(shortName);
}
// Replaces the whole payload of the reply; topic and timing stay as they would have been. A
// duplicate carries the same text.
void FakeEngine::SetGarbage(const std::string& shortName, const std::string& text) {
  std::lock_guard l(mutex_);
  garbage_[shortName] = text;
}
// The prepared data is sent in place of what Answer would build, so neither the state nor a
// refusal plays a part. Delay, garbage and duplication still apply.
void FakeEngine::SetAnswer(const std::string& shortName, const std::string& replyName, const Json& data) {
  std::lock_guard l(mutex_);
  answers_[shortName] = {replyName, data};
}
// Drops the faults and prepared answers only. Recorded requests, trust lists, connections and the
// switches for connectTo and the announcement stay.
void FakeEngine::ClearFaults() {
  std::lock_guard l(mutex_);
  refuse_.clear();
  silence_.clear();
  delay_.clear();
  duplicate_.clear();
  garbage_.clear();
  answers_.clear();
}

std::vector<FakeEngine::Request> FakeEngine::Requests() const {
  std::lock_guard l(mutex_);
  return requests_;
}

std::vector<FakeEngine::Request> FakeEngine::Requests(const std::string& shortName) const {
  std::lock_guard l(mutex_);
  std::vector<Request> out;
  for (const auto& r : requests_)
    if (r.shortName == shortName) out.push_back(r);
  return out;
}

size_t FakeEngine::Count(const std::string& shortName) const { return Requests(shortName).size(); }

// Counts all recorded requests of that name, including those from before the call. To wait for one
// more, pass Count() + 1.
bool FakeEngine::WaitForCount(const std::string& shortName, size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock l(mutex_);
  return cond_.wait_for(l, timeout, [&] {
    return size_t(std::count_if(requests_.begin(), requests_.end(),
                                [&](const Request& r) { return r.shortName == shortName; })) >= n;
  });
}

// Reads counter_, so the caller must hold mutex_. The relation is the id of the request, which
// lets the requester match the answer to it.
std::string FakeEngine::Reply(const std::string& replyName, const std::string& relation, const Json& data) const {
  Json j = Json::object();
  j["id"] = "fake-" + std::to_string(counter_);
  j["relation"] = relation;
  j["source"] = "ship";
  j["specversion"] = "1.0";
  j["type"] = std::string(kPrefix) + "ship." + replyName;
  j["data"] = data;
  return j.dump();
}

void FakeEngine::Receive(const std::string& payload) {
  Request r;
  r.at = std::chrono::steady_clock::now();
  try {
    r.envelope = Json::parse(payload);
    std::string type = r.envelope.value("type", "");
    // "org.hesk.ship.connectTo" is recorded as "ship.connectTo"; a type without the prefix is kept
    // as it is.
    if (type.rfind(kPrefix, 0) == 0) type = type.substr(std::string(kPrefix).size());
    r.shortName = type;
    r.id = r.envelope.value("id", "");
    r.relation = r.envelope.value("relation", "");
    r.source = r.envelope.value("source", "");
    if (auto it = r.envelope.find("data"); it != r.envelope.end()) r.data = *it;
  } catch (const std::exception&) {
    // Reached for text that is not JSON and also for JSON that is no object or has a field of the
    // wrong type. The raw text is kept for the test to look at, and no reply follows, since the
    // name lacks the "ship." part.
    r.shortName = "(garbage)";
    r.envelope = payload;
  }
  std::vector<Outgoing> out;
  {
    std::lock_guard l(mutex_);
    requests_.push_back(r);
    ++counter_;
    // Checked after the request is recorded, so that tests can count it, and before Answer, so
    // that a swallowed request changes no state.
    if (auto s = silence_.find(r.shortName); s != silence_.end() && s->second != 0) {
      if (s->second > 0) --s->second;
      cond_.notify_all();
      return;
    }
    std::string replyName;
    Json data;
    std::vector<Outgoing> extra;
    if (r.shortName == "discovery.announceActors") {
      // Nothing to announce: the answer alone.
      Json j = {{"id", "fake-" + std::to_string(counter_)}, {"relation", r.id}, {"source", "jsonMessenger"},
                {"specversion", "1.0"}, {"type", std::string(kPrefix) + "discovery.result"},
                {"data", Result(0, "")}};
      // replyName stays empty on this path, so delay, garbage and duplication do not touch this
      // answer.
      out.push_back({r.at, TopicOf("discovery.result"), j.dump()});
    } else if (auto a = answers_.find(r.shortName); a != answers_.end()) {
      replyName = a->second.first;
      data = a->second.second;
    } else if (!Answer(r, replyName, data, extra)) {
      // No reply is due, but a thread in WaitForCount still has to learn of the request.
      cond_.notify_all();
      return;
    }
    if (!replyName.empty()) {
      auto delay = std::chrono::milliseconds(0);
      if (auto d = delay_.find(r.shortName); d != delay_.end() && d->second.second != 0) {
        delay = d->second.first;
        if (d->second.second > 0) --d->second.second;
      }
      // Counted from the arrival of the request, not from the end of its handling.
      const auto due = r.at + delay;
      std::string text = garbage_.count(r.shortName) ? garbage_[r.shortName] : Reply(replyName, r.id, data);
      out.push_back({due, TopicOf("ship." + replyName), text});
      if (duplicate_.count(r.shortName)) out.push_back({due, TopicOf("ship." + replyName), text});
      for (auto& e : extra) {
        // What a request sets off follows 20 ms after its reply, so the requester sees the answer
        // first: with a delay of 100 ms the reply is due at 100 and the notification at 120.
        e.due = due + std::chrono::milliseconds(20);
        out.push_back(std::move(e));
      }
    }
    cond_.notify_all();
  }
  // Queue locks mutex_ itself, so it may be called only after the block above has released it.
  for (auto& o : out) Queue(std::move(o));
}

// Returns false when no reply is to be sent. Otherwise it fills in the reply name, without
// "ship.", and the data, and puts notifications to follow into extra. It reads and changes the
// shared state, so the caller must hold mutex_. Changes take effect at once, even if the reply is
// delayed.
bool FakeEngine::Answer(const Request& r, std::string& replyName, Json& data, std::vector<Outgoing>& extra) {
  const std::string& n = r.shortName;
  if (n.rfind("ship.", 0) != 0) return false;
  const std::string name = n.substr(5);
  const std::string ski = r.data.is_object() && r.data.contains("ski") && r.data["ski"].is_string()
                              ? Lower(r.data["ski"].get<std::string>())
                              : "";
  // Stands before the refusal check, so userTrust gets no reply even when a refusal is set for it.
  if (name == "userTrust") return false;
  if (auto ref = refuse_.find(n); ref != refuse_.end()) {
    replyName = "result";
    data = Result(1, ref->second);
    return true;
  }
  // Both helpers return true so that a handler can fill in its reply and leave in one statement.
  auto enabled = [&](const char* reply, bool on) {
    replyName = reply;
    data = Json::object();
    data["enabled"] = on;
    return true;
  };
  auto ok = [&] {
    replyName = "result";
    data = Result(0, "");
    return true;
  };
  if (name == "isShipServerStarted") return enabled("serverEnabled", server_);
  if (name == "isServiceDiscoveryStarted") return enabled("discoveryEnabled", discovery_);
  if (name == "isServiceAnnouncementStarted") return enabled("announcementEnabled", announcement_);
  if (name == "startShipServer") {
    server_ = true;
    return ok();
  }
  if (name == "stopShipServer") {
    server_ = false;
    return ok();
  }
  if (name == "startServiceDiscovery") {
    discovery_ = r.data.value("enable", false);
    return ok();
  }
  if (name == "startServiceAnnouncement") {
    if (!announcementStaysOff_) announcement_ = r.data.value("enable", false);
    return ok();
  }
  if (name == "initialize") return ok();
  if (name == "getOwnSki") {
    replyName = "ownSki";
    data = Json::object();
    data["ski"] = ownSki_;
    return true;
  }
  if (name == "getDiscoveredServices") {
    replyName = "discoveredServices";
    Json nodes = Json::array();
    for (const auto& d : discovered_) {
      Json e = Json::object();
      e["brand"] = d.brand;
      e["hostname"] = d.hostname;
      e["instanceName"] = d.shipId;
      e["isRegister"] = false;
      e["model"] = d.model;
      e["nodeId"] = d.nodeId;
      e["path"] = "/ship/";
      e["port"] = d.port;
      e["shipId"] = d.shipId;
      e["ski"] = d.ski;
      e["type"] = d.type;
      nodes.push_back(e);
    }
    data = Json::object();
    data["nodes"] = nodes;
    return true;
  }
  if (name == "getPreTrustList") {
    replyName = "preTrustList";
    Json nodes = Json::array();
    for (const auto& s : preTrust_) nodes.push_back(Json{{"ski", s}});
    data = Json::object();
    data["nodes"] = nodes;
    return true;
  }
  if (name == "getTrustedNodes") {
    replyName = "trustedNodes";
    Json nodes = Json::array();
    for (const auto& [s, id] : trusted_) {
      Json e = Json::object();
      e["shipId"] = id;
      e["ski"] = s;
      e["certificate"] = "3082";
      e["trustLevel"] = Json{{"userTrustLevel", 100}, {"pkiTrustLevel", 0}, {"secondFactorTrustLevel", 0}};
      nodes.push_back(e);
    }
    data = Json::object();
    data["nodes"] = nodes;
    return true;
  }
  if (name == "addPreTrustEntry") {
    // An entry that is already there is acknowledged with success and not added again.
    if (std::find(preTrust_.begin(), preTrust_.end(), ski) == preTrust_.end()) preTrust_.push_back(ski);
    return ok();
  }
  if (name == "removePreTrustEntry") {
    auto it = std::find(preTrust_.begin(), preTrust_.end(), ski);
    if (it == preTrust_.end()) {
      replyName = "result";
      data = Result(1, "Remove failed");
      return true;
    }
    preTrust_.erase(it);
    return ok();
  }
  if (name == "revokeTrustNode") {
    auto it = std::find_if(trusted_.begin(), trusted_.end(), [&](const auto& t) { return t.first == ski; });
    if (it == trusted_.end()) {
      replyName = "result";
      data = Result(1, "Remove failed");
      return true;
    }
    trusted_.erase(it);
    // Revoking trust also ends the connection, but without the onClose notification that
    // closeConnection sends.
    connected_.erase(ski);
    return ok();
  }
  if (name == "isConnected") {
    replyName = "connected";
    data = Json::object();
    data["ski"] = ski;
    data["connected"] = connected_.count(ski) > 0;
    return true;
  }
  if (name == "closeConnection") {
    // erase gives the number removed, so onClose follows only if there was a connection; the
    // request itself succeeds either way.
    if (connected_.erase(ski)) {
      Json note = Json::object();
      note["code"] = 1000;
      note["reason"] = "closed";
      note["connection"] = Connection(ski, "", true, 100);
      Json env = Json::object();
      env["id"] = "fake-close-" + std::to_string(counter_);
      env["source"] = "ship";
      env["specversion"] = "1.0";
      env["type"] = std::string(kPrefix) + "ship.onClose";
      env["data"] = note;
      // The due time is left empty here, because Receive sets it once it knows when the reply goes
      // out.
      extra.push_back({{}, TopicOf("ship.onClose"), env.dump()});
    }
    return ok();
  }
  if (name == "connectTo") {
    const std::string uri = r.data.value("uri", "");
    if (connectOnConnectTo_) {
      for (const auto& d : discovered_) {
        if (uri == "wss://" + d.hostname + ":" + std::to_string(d.port) + "/ship/") {
          connected_.insert(Lower(d.ski));
          Json note = Json::object();
          note["connection"] = Connection(d.ski, d.shipId, true, 100);
          Json env = Json::object();
          env["id"] = "fake-dx-" + std::to_string(counter_);
          env["source"] = "ship";
          env["specversion"] = "1.0";
          env["type"] = std::string(kPrefix) + "ship.onDataExchangeEnabled";
          env["data"] = note;
          extra.push_back({{}, TopicOf("ship.onDataExchangeEnabled"), env.dump()});
        }
      }
    }
    return ok();
  }
  // Other "ship." requests are simply acknowledged.
  return ok();
}

// Answers a recorded request from the state as it is now, not as it was on arrival. A refusal
// applies, since Answer checks it, but silence, delay, garbage, duplication and prepared answers
// are passed over, and so is anything in extra.
void FakeEngine::AnswerLate(const Request& request) {
  std::string replyName;
  Json data;
  std::vector<Outgoing> extra;
  std::string text;
  {
    std::lock_guard l(mutex_);
    if (!Answer(request, replyName, data, extra)) return;
    text = Reply(replyName, request.id, data);
  }
  Queue({std::chrono::steady_clock::now(), TopicOf("ship." + replyName), text});
}

std::string FakeEngine::Notify(const std::string& shortName, const Json& data, const std::string& source) {
  std::string id;
  {
    std::lock_guard l(mutex_);
    // Takes its number from the counter that Receive also advances, so two notifications do not
    // share an id.
    id = "fake-note-" + std::to_string(++counter_);
  }
  Json env = Json::object();
  env["id"] = id;
  env["source"] = source;
  env["specversion"] = "1.0";
  env["type"] = std::string(kPrefix) + shortName;
  env["data"] = data;
  Queue({std::chrono::steady_clock::now(), TopicOf(shortName), env.dump()});
  return id;
}

FakeEngine::Json FakeEngine::Connection(const std::string& ski, const std::string& shipId, bool connected,
                                        int userTrust) {
  Json c = Json::object();
  c["destUri"] = "";
  c["ipAddr"] = "";
  c["pinRequirement"] = "none";
  c["shipId"] = shipId;
  c["ski"] = ski;
  c["trustLevel"] = Json{{"userTrustLevel", userTrust}, {"pkiTrustLevel", 0}, {"secondFactorTrustLevel", 0}};
  c["isClient"] = true;
  c["isConnected"] = connected;
  c["isDataExchangeEnabled"] = connected;
  return c;
}

// The text goes out unchecked, so a test can send a payload that is not valid JSON.
void FakeEngine::PublishRaw(const std::string& shortName, const std::string& text) {
  Queue({std::chrono::steady_clock::now(), TopicOf(shortName), text});
}

void FakeEngine::Queue(Outgoing out) {
  std::lock_guard l(mutex_);
  // upper_bound places a message behind those with the same due time, so equal ones leave in the
  // order they were queued. With 10 and 20 waiting, another 10 goes between them.
  auto at = std::upper_bound(queue_.begin(), queue_.end(), out.due,
                             [](const auto& due, const Outgoing& o) { return due < o.due; });
  queue_.insert(at, std::move(out));
  cond_.notify_all();
}

void FakeEngine::Run(std::stop_token stop) {
  std::unique_lock l(mutex_);
  while (!stop.stop_requested()) {
    if (queue_.empty()) {
      // This wait also returns when a stop is requested; the loop condition then ends the thread.
      // Messages still queued at that point are not sent.
      cond_.wait(l, stop, [&] { return !queue_.empty(); });
      continue;
    }
    const auto due = queue_.front().due;
    if (std::chrono::steady_clock::now() < due) {
      // Wakes early only for a message due before the one it is waiting for. due is a copy,
      // because the front of the queue can change while the lock is released.
      cond_.wait_until(l, stop, due, [&] { return !queue_.empty() && queue_.front().due < due; });
      continue;
    }
    Outgoing out = std::move(queue_.front());
    queue_.pop_front();
    // The message is already off the queue, so the lock can be dropped while publishing and
    // requests and setters need not wait for the client. After locking again the loop looks at the
    // queue afresh.
    l.unlock();
    (void)client_->PublishRaw(out.topic, 0, false, out.payload);
    l.lock();
  }
}

}  // namespace hesk::testing
