/*
 * Turns publish and subscribe messaging into request and reply. A caller's thread registers a slot
 * under the id of its request, publishes it and sleeps; the network thread decodes the incoming
 * message, finds the slot by the reply's relation, stores the record and ends the sleep. Topics
 * that are not replies go to the connection and trust callbacks instead. exchangeMutex_ keeps
 * exchanges one at a time and is taken before slotsMutex_, the only lock the receiving side needs.
 */
#include "lumora/shipcomm/shipcomm.h"

#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "foundation/log/log.h"
#include "lumora/eebuserror/eebuserror.h"

namespace hesk::lumora::shipcomm {
namespace {

namespace mt = msgtypes;
using msghandler::Json;

constexpr const char* kUseCase = "ship";

// A waiting exchange: the reply that came for it and the signal that it came.
struct Slot {
  // Used as a one-time event: a stop request stays set, so a reply that arrives before the caller
  // begins to sleep is not missed.
  std::stop_source signal;
  // Empty until a reply is delivered; still empty after the wait means time-out.
  std::optional<mt::Reply> reply;
};

// How the receiving routine reads one reply kind.
struct ReplyKind {
  const char* logText;  // followed by the decoder's error
  std::function<Result<mt::Reply>(const std::string&, msghandler::ReplyMessage&)> decode;
};

// Builds the table entry for one record type. The lambda decodes into a fresh T, fills the
// envelope in reply as a side effect, and wraps the record so that all kinds share one signature.
template <class T>
ReplyKind Kind(const char* logText) {
  return {logText, [](const std::string& bytes, msghandler::ReplyMessage& reply) -> Result<mt::Reply> {
            T record{};
            if (auto r = msghandler::UnmarshalEebusMsgReply(&bytes, &reply, &record); !r)
              return tl::unexpected(r.error());
            return mt::Reply(std::move(record));
          }};
}

// Maps the last part of the topic to its decoder. The table is built on first use and only read
// afterwards, so it needs no lock.
const std::map<std::string, ReplyKind>& ReplyKinds() {
  static const std::map<std::string, ReplyKind> kinds = {
      {"ownSki", Kind<mt::GetOwnSkiReply>("Error unmarshalling getOwnSkiReply message failed with err: ")},
      {"result", Kind<mt::ResultMessage>("Error unmarshalling result message failed with err: ")},
      {"connected", Kind<mt::ConnectedReply>("Error unmarshalling connectedReply message failed with err: ")},
      {"preTrustList", Kind<mt::PreTrustListReply>("Error unmarshalling preTrustListReply message failed with err: ")},
      {"trustedNodes", Kind<mt::TrustedNodesReply>("Error unmarshalling trustedNodesReply message failed with err: ")},
      {"serverEnabled",
       Kind<mt::ServerEnabledReply>("Error unmarshalling serverEnabledReply message failed with err: ")},
      {"discoveryEnabled",
       Kind<mt::DiscoveryEnabledReply>("Error unmarshalling discoveryEnabledReply message failed with err: ")},
      {"discoveredServices",
       Kind<mt::GetDiscoveredServicesReply>("Error unmarshalling discoveredServices message failed with err: ")},
      {"announcementEnabled",
       Kind<mt::AnnouncementEnabledReply>("Error unmarshalling announcementEnabledReply message failed with err: ")},
  };
  return kinds;
}

class Channel final : public Handler {
 public:
  Channel(std::shared_ptr<mqtt::Client> client, std::shared_ptr<msghandler::MsgHandler> ship,
          ConnectionCallback onConnection, TrustCertificateCallback onTrust, std::string source, Options options)
      : client_(std::move(client)),
        ship_(std::move(ship)),
        onConnection_(std::move(onConnection)),
        onTrust_(std::move(onTrust)),
        source_(std::move(source)),
        options_(std::move(options)) {
    // A caller may pass Options with a null clock, and both waits dereference it.
    if (!options_.clock) options_.clock = clock::NewSystemClock();
    const std::string filter = msghandler::FromEebusFilter(kUseCase);
    // For example "eebus/from_eebus/org/hesk/ship/#" becomes "eebus/from_eebus/org/hesk/ship/", so
    // cutting it off a topic leaves a name such as "result". It is set before subscribing because
    // Receive reads it and may run as soon as the subscription exists.
    prefix_ = filter.substr(0, filter.size() - 1);  // without the "#"
    auto sub = client_->Subscribe(filter, [this](const std::string& topic, const std::string& payload) {
      Receive(topic, payload);
    });
    if (!sub) {
      log::Error("Unable to subscribe to", filter + ":", sub.error().message);
    } else {
      std::lock_guard lock(subscriptionsMutex_);
      subscriptions_.push_back(std::move(*sub));
    }
  }

  // The subscription's callback holds a bare this, so it has to be ended before the members go.
  // Calling Destructor earlier is allowed: the second call finds an empty list.
  ~Channel() override { Destructor(); }

  void Destructor() override {
    std::vector<std::shared_ptr<mqtt::Subscription>> subs;
    {
      std::lock_guard lock(subscriptionsMutex_);
      // The list is emptied under the lock but unsubscribed after it, so the lock is not held
      // during calls into the MQTT client.
      subs.swap(subscriptions_);
    }
    for (auto& s : subs) s->Unsubscribe();
  }

  Result<void> DoMqtt(const std::string& name, const Json& data) override {
    auto m = ship_->MarshalEebusMsg(name, source_, data);
    if (!m) {
      log::Errorf("Cannot Marshal message for {} message", name);
      return tl::unexpected(m.error());
    }
    return SendMQTT(m->bytes);
  }

  Result<mt::Reply> DoMqttReply(const std::string& name, const Json& data) override {
    auto first = Exchange(name, data);
    // Any failure leads to the second try, including a failed publish, not just a time-out. A
    // "result" with a nonzero errorNumber counts as a reply and is returned without a retry.
    if (first) return first;
    // The empty stop token means that nothing cuts this pause short.
    options_.clock->SleepFor(options_.retryPause, std::stop_token{});
    return Exchange(name, data);
  }

  Result<void> SendMQTT(const std::string& bytes) override {
    return client_->PublishRaw(msghandler::kToEebus, 0, false, bytes);
  }

 private:
  Result<mt::Reply> Exchange(const std::string& name, const Json& data) {
    // Held to the end of the function, so other callers queue here while this one waits for its
    // reply.
    std::lock_guard exchange(exchangeMutex_);
    auto m = ship_->MarshalEebusMsg(name, source_, data);
    if (!m) {
      log::Errorf("Cannot Marshal message for {} message", name);
      return tl::unexpected(m.error());
    }
    // Shared ownership keeps the slot valid for this function even after its table entry is
    // erased.
    auto slot = std::make_shared<Slot>();
    {
      std::lock_guard lock(slotsMutex_);
      // Registered before publishing: a fast reply would otherwise find no slot and be dropped.
      slots_[m->id] = slot;
    }
    auto forget = [&] {
      std::lock_guard lock(slotsMutex_);
      slots_.erase(m->id);
    };
    if (auto r = SendMQTT(m->bytes); !r) {
      forget();
      return tl::unexpected(r.error());
    }
    // Returns at the time-out or when Deliver signals. Which of the two happened is judged by the
    // slot's content below, not by the sleep itself.
    options_.clock->SleepFor(options_.replyTimeout, slot->signal.get_token());
    std::optional<mt::Reply> reply;
    {
      std::lock_guard lock(slotsMutex_);
      // Taking the reply and erasing the entry under one lock settles the race at the deadline: a
      // late reply is either stored before this point and used, or finds no slot.
      reply = std::move(slot->reply);
      slots_.erase(m->id);
    }
    if (!reply) {
      log::Error("MQTT reply: timeout");
      return eebuserror::FailEebus("Request to eebus stack has timed out", 0);
    }
    log::Info("Successfully awaited MQTT response");
    // An empty variant is a reply without a record and is reported as an error, distinct from the
    // time-out above.
    if (std::holds_alternative<std::monostate>(*reply))
      return Fail("Illegal reply received. Aborting Mqtt msg request for msgType: " + name);
    return std::move(*reply);
  }

  // On the network thread: never waits for anything but the slot table.
  void Receive(const std::string& topic, const std::string& payload) {
    if (topic.rfind(prefix_, 0) != 0) return;
    const std::string name = topic.substr(prefix_.size());
    if (auto kind = ReplyKinds().find(name); kind != ReplyKinds().end()) {
      msghandler::ReplyMessage reply;
      auto record = kind->second.decode(payload, reply);
      if (!record) {
        log::Error(std::string(kind->second.logText) + record.error().message);
        // Dropping an unreadable reply leaves its slot empty, so the caller finds out through the
        // time-out.
        return;
      }
      if (name == "result") {
        // Without data the record would still hold its default errorNumber of 0 and look like
        // success, so it is not delivered.
        if (!reply.HasData()) {
          log::Error("Cannot read eebus result reply message");
          return;
        }
        const auto& result = std::get<mt::ResultMessage>(*record);
        if (result.errorNumber != 0)
          log::Warningf("Result message - error: {}, description: {}", result.errorNumber, result.description);
      }
      // A result that carries an error is delivered too; the caller has to look at errorNumber.
      Deliver(reply.Relation, std::move(*record));
      return;
    }
    if (name == "onClose") {
      mt::OnCloseMessage m;
      if (auto r = msghandler::UnmarshalEebusMsg(&payload, &m); !r) {
        log::Error("Error unmarshalling onClose message failed with err: " + r.error().message);
        return;
      }
      // The closed state is set here whatever the message says, so the callback can rely on the
      // flag.
      m.connection.isConnected = false;
      if (onConnection_) onConnection_(m.connection);
    } else if (name == "onDataExchangeEnabled") {
      mt::OnDataExchangeEnabledMessage m;
      if (auto r = msghandler::UnmarshalEebusMsg(&payload, &m); !r) {
        log::Error("Error unmarshalling onDataExchangeEnabled message failed with err: " + r.error().message);
        return;
      }
      if (onConnection_) onConnection_(m.connection);
    } else if (name == "onTrustCertificate") {
      auto envelope = msghandler::ReadMessage(&payload);
      mt::OnTrustCertificateMessage m;
      // The record is read only if the envelope was, and one check then covers both, so *envelope
      // below is valid.
      Result<void> r = envelope ? msghandler::UnmarshalEebusMsg(&payload, &m)
                                : Result<void>(tl::unexpected(envelope.error()));
      if (!r) {
        log::Error("Error unmarshalling onTrustCertificate message failed with err: " + r.error().message);
        return;
      }
      if (onTrust_) onTrust_(*envelope, m);
    }
  }

  void Deliver(const std::string& relation, mt::Reply record) {
    std::lock_guard lock(slotsMutex_);
    auto it = slots_.find(relation);
    // The first reply wins: a second with the same relation, arriving before the caller has taken
    // the first, must not overwrite it.
    if (it == slots_.end() || it->second->reply) return;  // no such exchange, or answered already
    it->second->reply = std::move(record);
    // Signalled after storing, and the woken caller takes slotsMutex_ before reading, so it sees
    // the complete record.
    it->second->signal.request_stop();
  }

  std::shared_ptr<mqtt::Client> client_;
  std::shared_ptr<msghandler::MsgHandler> ship_;
  ConnectionCallback onConnection_;
  TrustCertificateCallback onTrust_;
  const std::string source_;
  Options options_;
  std::string prefix_;

  std::mutex exchangeMutex_;
  std::mutex slotsMutex_;
  // Keyed by request id. As entries are added only under exchangeMutex_ and removed before it is
  // released, there is normally at most one.
  std::map<std::string, std::shared_ptr<Slot>> slots_;
  std::mutex subscriptionsMutex_;
  std::vector<std::shared_ptr<mqtt::Subscription>> subscriptions_;
};

}  // namespace

std::unique_ptr<Handler> NewShipCommHandler(std::shared_ptr<mqtt::Client> client,
                                            std::shared_ptr<msghandler::MsgHandler> ship,
                                            ConnectionCallback onConnection, TrustCertificateCallback onTrust,
                                            std::string source, Options options) {
  return std::make_unique<Channel>(std::move(client), std::move(ship), std::move(onConnection), std::move(onTrust),
                                   std::move(source), std::move(options));
}

std::string ReplyName(const msgtypes::Reply& reply) {
  // Indexed by the variant's position, so the order must follow the alternatives of
  // msgtypes::Reply: index 0 is monostate, "none", and index 5 is GetOwnSkiReply, "ownSki". A new
  // alternative needs its word at the same place, or the later names shift.
  static const char* names[] = {"none",          "result",       "serverEnabled",     "discoveryEnabled",
                                "announcementEnabled", "ownSki", "connected", "discoveredServices",
                                "preTrustList",  "trustedNodes"};
  return names[reply.index()];
}

}  // namespace hesk::lumora::shipcomm
