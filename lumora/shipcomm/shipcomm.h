#pragma once
// The channel of SHIP requests between the pairing manager and the engine.
//
// Requests and commands are published on "eebus/to_eebus" (QoS 0, not
// retained) with the channel's source word; one subscription to
// "eebus/from_eebus/org/hesk/ship/#" takes every reply and notification.
// DoMqttReply runs one exchange at a time (the exchange lock is held from
// writing the request to taking its reply, through the wait) and matches the
// reply by its "relation"; without a reply within the reply time-out (1.5 s)
// it pauses (1 s, holding no lock, so another caller's exchange may run) and
// tries once more with a new id.  A request that is never answered thus
// fails after about 4 s.
//
// Threads: the receiving routine runs on the MQTT client's network thread and
// never waits: it stores the decoded reply in the waiting slot and signals it
// (a slot takes one reply; a second with the same relation, or one whose
// exchange has ended, is dropped).  The slot table has a lock of its own that
// both sides hold only while touching the table, never the exchange lock.
// The connection and trust-certificate callbacks run on the network thread
// too: they must not wait for a lock that some caller holds across an
// exchange, since that exchange's reply arrives on the very same thread.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "foundation/clock/clock.h"
#include "foundation/error/error.h"
#include "foundation/mqtt/mqtt.h"
#include "lumora/msghandler/msghandler.h"
#include "lumora/msgtypes/msgtypes.h"

namespace hesk::lumora::shipcomm {

using ConnectionCallback = std::function<void(const msgtypes::ConnectionInfo&)>;
// The trust question with its envelope (its "id" is the relation of the answer).
using TrustCertificateCallback =
    std::function<void(const msghandler::Message&, const msgtypes::OnTrustCertificateMessage&)>;

struct Options {
  std::shared_ptr<clock::Clock> clock = clock::NewSystemClock();
  std::chrono::milliseconds replyTimeout{1500};
  std::chrono::milliseconds retryPause{1000};
};

class Handler {
 public:
  virtual ~Handler() = default;
  // Unsubscribes; exchanges after it time out.
  virtual void Destructor() = 0;
  // A command: written and published, nothing awaited, no lock taken.
  virtual Result<void> DoMqtt(const std::string& name, const msghandler::Json& data) = 0;
  // A request and its reply, retried once; the caller tests which record it got.
  virtual Result<msgtypes::Reply> DoMqttReply(const std::string& name, const msghandler::Json& data) = 0;
  // Publishes ready JSON text on "eebus/to_eebus".
  virtual Result<void> SendMQTT(const std::string& bytes) = 0;

  template <class T>
  Result<void> Command(const std::string& name, const T& data) {
    return DoMqtt(name, msghandler::Json(data));
  }
  template <class T>
  Result<msgtypes::Reply> Request(const std::string& name, const T& data) {
    return DoMqttReply(name, msghandler::Json(data));
  }
};

// Subscribes at once; a failed subscription is logged and the channel goes on
// without one (its exchanges then time out).
std::unique_ptr<Handler> NewShipCommHandler(std::shared_ptr<mqtt::Client> client,
                                            std::shared_ptr<msghandler::MsgHandler> ship,
                                            ConnectionCallback onConnection, TrustCertificateCallback onTrust,
                                            std::string source, Options options = {});

// The text of a reply's record kind, for log lines and errors ("result",
// "serverEnabled", ...; "none" for an empty slot).
std::string ReplyName(const msgtypes::Reply& reply);

}  // namespace hesk::lumora::shipcomm
