#pragma once
// MQTT client of the service programs, over Paho's asynchronous C library
// (without TLS: the programs speak plain MQTT to the local broker) with its
// two threads.  One Client per program, connected once at start-up; it
// reconnects by itself when the broker goes away (within about three seconds
// of its return: the library looks that often) and renews every live
// subscription on each new connection (the broker then delivers the retained
// messages again).
// It also publishes again, on each new connection, the last retained message
// it published on every topic (until a retained empty message clears it), so
// a restarted broker holds the program's retained records again.
//
// Publications at QoS 1 or 2 and new subscriptions return only after the
// broker has acknowledged them (or fail after the acknowledgement time-out);
// one at QoS 1/2 made while the connection is down goes out on the next one,
// within that time-out.  One at QoS 0 fails while the connection is down.
//
// Callbacks run on the library's receiving thread, one at a time, under the
// library's own lock (a slow callback holds up every other client's QoS 1/2
// requests and subscriptions in the process meanwhile).  A callback must not Subscribe or publish at QoS 1/2 on
// its own client (the acknowledgement could only be delivered by the thread
// that would wait); QoS 0 publications and Unsubscribe are fine; Close is not.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/message_lite.h>

#include "foundation/error/error.h"

namespace hesk::mqtt {

// Topic and payload (raw bytes) of a received message.  The payload is the
// callback's own copy: it may keep (copy or move from) it.
using Callback = std::function<void(const std::string& topic, const std::string& payload)>;

class Subscription {
 public:
  virtual ~Subscription() = default;
  // Ends this subscription; the filter is unsubscribed at the broker when its
  // last subscription ends.  Calling it twice, or after the client is closed,
  // is harmless.  Dropping the handle does NOT unsubscribe.
  virtual void Unsubscribe() = 0;
  virtual const std::string& Topic() const = 0;
};

class Client {
 public:
  virtual ~Client() = default;  // the implementation closes on destruction

  // Disconnects, stops the network thread and frees the library handle.
  // Waiting operations return with their failure.  Idempotent.
  virtual void Close() = 0;

  // filter may hold the wildcards + and #.  The first subscription of a filter
  // subscribes at QoS 2 and waits for the broker's acknowledgement; further
  // subscriptions of the same filter send nothing and return at once.
  // Errors: "error during Subscription: empty topic or nil callback not allowed",
  //         "Subscription of topic '<filter>' failed".
  virtual Result<std::shared_ptr<Subscription>> Subscribe(const std::string& filter, Callback callback) = 0;

  // qos 0, 1 or 2.  qos 0 returns once the library has queued the message;
  // qos 1/2 once the broker has acknowledged it.  Error: "Failed to publish message".
  virtual Result<> PublishRaw(const std::string& topic, std::uint8_t qos, bool retain, std::string_view payload) = 0;

  // Encodes a protobuf message (a gdr record) and publishes it as PublishRaw.
  virtual Result<> Publish(const std::string& topic, std::uint8_t qos, bool retain,
                           const google::protobuf::MessageLite& message) = 0;

  // Payload of length zero; with retain set it clears the topic's retained message.
  virtual Result<> PublishEmpty(const std::string& topic, std::uint8_t qos, bool retain) = 0;
};

struct Options {
  int keepAliveSeconds = 10;
  // Longest wait for the first connection in NewClient.
  std::chrono::milliseconds connectTimeout{5000};
  // Longest wait for the broker's acknowledgement of a subscription or a QoS 1/2 publication.
  std::chrono::milliseconds ackTimeout{10000};
};

// Connects to host:port (synchronously; then waits for the broker's CONNACK)
// and starts the network thread.  On failure logs
// "Unable to connect to MQTT broker <host>:<port>" at error and returns the
// same text; a program treats this as a failed start-up (Fatal).
Result<std::unique_ptr<Client>> NewClient(const std::string& host, unsigned port, const std::string& clientId,
                                          const Options& options = {});

}  // namespace hesk::mqtt
