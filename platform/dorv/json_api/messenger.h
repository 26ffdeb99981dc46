#pragma once
// The JSON API's messenger: carries requests from the transport to the
// payload handlers registered for their message type and publishes their
// answers as replies, publishes the engine's notifications, and sends the
// engine's own requests and waits for their replies.
//
// Envelope (after CloudEvents 1.0): "type" (full message type), "source",
// "specversion" "1.0", "data", "id" on requests, "relation" (the request's
// "id") on replies.
//
// Requests are handled on the transport's thread, one at a time.  When
// several handlers registered one type, every one of them runs: a handler
// that does not hold the request's actor throws std::out_of_range, and the
// reply is the answer of the first handler that did not.  When none held it,
// the reply is the one that the first ActorNotHeld among the throws makes
// (below), else the nack "actor not found:<actorId>".  Any other exception of
// a handler is answered as a nack with its text; nothing reaches the
// transport.
//
// A handler answers with the null value (success), a nack from
// MessageHelper::createNack, or a whole reply with "type", "source" and
// "data".  Success and nacks are published as the reply
// "<prefix><first word of the request's short name>.result" with data
// {"errorNumber", "description"} (0 and "" on success), so "ship.initialize"
// is answered by "ship.result".
//
// Request payloads are never logged: they can carry a PIN.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/dorv/json_api/json.h"
#include "platform/dorv/transport/transport.h"

namespace dorv::json_api::messenger {

using PayloadHandler = std::function<jsoncpp::Value(const jsoncpp::Value& request)>;

enum class ErrorNumber : int { Ok = 0, GeneralError = 1 };

// The source word of the answers that the messenger builds itself.
inline constexpr const char* kMessengerSource = "jsonMessenger";

class MessageHelper {
 public:
  // A nack: {"source": source, "data": {"errorNumber": n, "description": text}}.
  static jsoncpp::Value createNack(const std::string& source, ErrorNumber errorNumber, const std::string& text);
  static bool isNack(const jsoncpp::Value& answer);
  // A fresh message id, as the messenger gives its own requests.
  static std::string newId();

  // A rule for one member of a request's "data".
  enum class Type { Integer, String, Boolean, Object };
  struct Rule {
    std::string name;
    Type type;
    bool optional = false;
  };
  // Throw std::invalid_argument ("Invalid '<name>'.") when data breaks a rule;
  // validateEmpty when data is neither null nor an empty object.
  static void validate(const jsoncpp::Value& data, const Rule& rule);
  static void validate(const jsoncpp::Value& data, const std::vector<Rule>& rules);
  static void validateEmpty(const jsoncpp::Value& data);
};

// Thrown by a payload handler that does not hold the request's actor and
// has its own answer for an actor that nobody holds: to the dispatch still
// "not mine" (an out_of_range), so the other handlers of the type run.  The
// answer (which may also log) is made only when no handler held the actor,
// once per request.
class ActorNotHeld : public std::out_of_range {
 public:
  using Answer = std::function<jsoncpp::Value()>;
  ActorNotHeld(const std::string& what, Answer answer)
      : std::out_of_range(what), answer_(std::make_shared<const Answer>(std::move(answer))) {}
  jsoncpp::Value answer() const { return *answer_ ? (*answer_)() : jsoncpp::Value(); }

 private:
  // Shared, so that copying the exception cannot throw.
  std::shared_ptr<const Answer> answer_;
};

// The reply to one of the engine's own requests.
class Reply {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    std::string type;
    jsoncpp::Value data;
    // Stopped when the reply came: it ends a wait on the engine's clock.
    std::stop_source arrived;
  };
  explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // 0 when the reply came within the time, 1 otherwise; the time is that of
  // the engine's clock (platform/dorv/spine/engine_clock.h).
  int waitFor(std::chrono::milliseconds timeout) const;
  // The reply's full type and its "data"; empty before it came.
  std::pair<std::string, jsoncpp::Value> getValue() const;

 private:
  std::shared_ptr<State> state_;
};

class JsonMessenger {
 public:
  explicit JsonMessenger(std::shared_ptr<dorv_json_api::transport::Transport> transport);
  ~JsonMessenger();
  JsonMessenger(const JsonMessenger&) = delete;
  JsonMessenger& operator=(const JsonMessenger&) = delete;

  // Registers a handler for a full message type (before the transport starts).
  void addPayloadHandler(const std::string& messageType, PayloadHandler handler);
  // The full types of every registration so far, in the order they came.
  std::vector<std::string> registrations() const;
  // Publishes a notification; std::domain_error when the transport refuses it.
  void notify(jsoncpp::Value& envelope);
  // Gives the envelope a fresh "id", publishes it and returns the reply to
  // come; std::domain_error when the transport refuses it.
  Reply request(jsoncpp::Value& envelope);

  // One message as the transport delivers it (public for the transport's
  // callback and for tests).
  void receive(const std::string& payload);

 private:
  jsoncpp::Value dispatch(const std::string& type, const jsoncpp::Value& request);
  void publish(const jsoncpp::Value& envelope);

  std::shared_ptr<dorv_json_api::transport::Transport> transport_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<PayloadHandler>> handlers_;
  std::vector<std::string> registrations_;
  std::map<std::string, std::weak_ptr<Reply::State>> pending_;
};

}  // namespace dorv::json_api::messenger
