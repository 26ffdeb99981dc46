/*
 * Parses incoming text, tells replies from requests by their "relation" member, and publishes the
 * chosen handler answer as an envelope. receive is the entry point: a reply fills the Reply::State
 * found in pending_, while a request goes through dispatch to the handlers of its type. request
 * works the other way: it enters its id in pending_, publishes, and leaves the caller to block in
 * Reply::waitFor. mutex_ guards handlers_, registrations_ and pending_ and is released before a
 * handler runs or a message is sent; each State has a mutex of its own.
 */
#include "platform/dorv/json_api/messenger.h"

#include <uuid/uuid.h>

#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "platform/dorv/json_api/message_type.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/spine/engine_clock.h"

namespace dorv::json_api::messenger {
namespace {

using dorv_logging::Level;
using dorv_logging::log;
// Message types are outside input: they pass through loggable.
using dorv_logging::loggable;

constexpr const char* kLogger = "dorv_json_api";

// The writer's and the reader's settings, made once: building them is a
// good part of a small message's cost.
const jsoncpp::StreamWriterBuilder& writerSettings() {
  static const jsoncpp::StreamWriterBuilder builder = [] {
    jsoncpp::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return b;
  }();
  return builder;
}

const jsoncpp::CharReaderBuilder& readerSettings() {
  static const jsoncpp::CharReaderBuilder builder = [] {
    jsoncpp::CharReaderBuilder b;
    b["collectComments"] = false;
    b["rejectDupKeys"] = false;
    // The service programs' bound of 256 levels of arrays and objects; the
    // reader counts the innermost value as one more.
    b["stackLimit"] = 257;
    return b;
  }();
  return builder;
}

std::string toText(const jsoncpp::Value& envelope) { return jsoncpp::writeString(writerSettings(), envelope); }

bool parse(const std::string& text, jsoncpp::Value& value) {
  std::unique_ptr<jsoncpp::CharReader> reader(readerSettings().newCharReader());
  std::string errors;
  try {
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  } catch (const std::exception&) {
    return false;  // e.g. nesting deeper than the reader's stack limit
  }
}

// A member by name without inserting it.
const jsoncpp::Value& member(const jsoncpp::Value& object, const char* name) {
  // The shared null lets calls be chained, as in member(member(request, "data"), "actorId"), with
  // no checks between. A found member is a reference into object and lives no longer than it.
  static const jsoncpp::Value null;
  if (!object.isObject()) return null;
  const jsoncpp::Value* found = object.find(name, name + std::char_traits<char>::length(name));
  return found ? *found : null;
}

// "id" and "relation" as text: strings as they are, numbers written out.
std::string idText(const jsoncpp::Value& value) {
  if (value.isString()) return value.asString();
  // The number 42 becomes "42". Null, arrays and objects fall through to the empty text.
  if (value.isIntegral() || value.isDouble() || value.isBool()) return value.asString();
  return {};
}

// "org.hesk.ship.initialize" -> "org.hesk.ship.result".
std::string resultType(const std::string& requestType) {
  std::string shortName = requestType;
  // rfind from position 0 matches the prefix only at the start. A type without it is handled too:
  // "ship.initialize" also gives "org.hesk.ship.result". One with no dot in its short name, such
  // as "org.hesk.ping", gives "org.hesk.result".
  if (shortName.rfind(kMessageTypePrefix, 0) == 0) shortName.erase(0, kMessageTypePrefix.size());
  auto dot = shortName.find('.');
  if (dot == std::string::npos) return prefixedMessageType("result");
  return prefixedMessageType(shortName.substr(0, dot) + ".result");
}

}  // namespace

// Sets no "type": isNack tells a nack from a whole reply by that absence, and receive adds the
// type when it builds the reply.
jsoncpp::Value MessageHelper::createNack(const std::string& source, ErrorNumber errorNumber, const std::string& text) {
  jsoncpp::Value nack(jsoncpp::objectValue);
  nack["source"] = source;
  nack["data"]["errorNumber"] = static_cast<int>(errorNumber);
  nack["data"]["description"] = text;
  return nack;
}

std::string MessageHelper::newId() {
  uuid_t uuid;
  uuid_generate(uuid);
  char text[37];
  uuid_unparse_lower(uuid, text);
  return text;
}

bool MessageHelper::isNack(const jsoncpp::Value& answer) {
  return answer.isObject() && !answer.isMember("type") && member(answer, "data").isMember("errorNumber");
}

void MessageHelper::validate(const jsoncpp::Value& data, const Rule& rule) {
  // member gives null for an absent name, for an explicit null and for data that is no object, so
  // all three pass only an optional rule. Type::Integer accepts 3.0 as well as 3, since JsonCpp
  // counts both as integral; 3.5 fails.
  const jsoncpp::Value& value = member(data, rule.name.c_str());
  bool ok = false;
  if (value.isNull()) {
    ok = rule.optional;
  } else {
    switch (rule.type) {
      case Type::Integer: ok = value.isIntegral(); break;
      case Type::String: ok = value.isString(); break;
      case Type::Boolean: ok = value.isBool(); break;
      case Type::Object: ok = value.isObject(); break;
    }
  }
  if (!ok) throw std::invalid_argument("Invalid '" + rule.name + "'.");
}

void MessageHelper::validate(const jsoncpp::Value& data, const std::vector<Rule>& rules) {
  for (const auto& rule : rules) validate(data, rule);
}

void MessageHelper::validateEmpty(const jsoncpp::Value& data) {
  // Null and {} pass; an empty array does not.
  if (!(data.isNull() || (data.isObject() && data.empty()))) throw std::invalid_argument("Invalid 'data'.");
}

int Reply::waitFor(std::chrono::milliseconds timeout) const {
  if (!state_) return 1;
  {
    std::lock_guard g(state_->mutex);
    if (state_->done) return 0;
  }
  const auto clock = dorv_datagram::engineClock();
  // Sleeps without the mutex, so that receive can store the reply meanwhile. A stop request stays
  // set, so the token still shows a reply that came between the check above and this call. done is
  // read again afterwards, because the sleep also ends when the time is up.
  clock->SleepUntil(clock->Now() + timeout, state_->arrived.get_token());
  std::lock_guard g(state_->mutex);
  return state_->done ? 0 : 1;
}

std::pair<std::string, jsoncpp::Value> Reply::getValue() const {
  if (!state_) return {};
  std::lock_guard g(state_->mutex);
  return {state_->type, state_->data};
}

JsonMessenger::JsonMessenger(std::shared_ptr<dorv_json_api::transport::Transport> transport)
    : transport_(std::move(transport)) {
  if (!transport_) throw std::invalid_argument("JsonMessenger needs a transport");
  // The callback holds a bare this, so the destructor has to take it back before the members are
  // destroyed.
  transport_->setReceiveCallback([this](const std::string& payload) { receive(payload); });
}

JsonMessenger::~JsonMessenger() {
  // Waits for a message that is being handled; none comes afterwards.
  transport_->setReceiveCallback(nullptr);
}

void JsonMessenger::addPayloadHandler(const std::string& messageType, PayloadHandler handler) {
  if (!handler) throw std::invalid_argument("empty payload handler for " + messageType);
  std::lock_guard g(mutex_);
  // The order of registration is kept, and it decides in dispatch whose answer wins.
  // registrations_ lists a type once per handler, so it can repeat.
  handlers_[messageType].push_back(std::move(handler));
  registrations_.push_back(messageType);
}

std::vector<std::string> JsonMessenger::registrations() const {
  std::lock_guard g(mutex_);
  return registrations_;
}

void JsonMessenger::publish(const jsoncpp::Value& envelope) {
  const jsoncpp::Value& type = member(envelope, "type");
  if (!type.isString()) throw std::domain_error("message without a type");
  if (!transport_->send(type.asString(), toText(envelope)))
    throw std::domain_error("transport refused " + loggable(type.asString()));
}

void JsonMessenger::notify(jsoncpp::Value& envelope) { publish(envelope); }

Reply JsonMessenger::request(jsoncpp::Value& envelope) {
  auto state = std::make_shared<Reply::State>();
  const std::string id = MessageHelper::newId();
  envelope["id"] = id;
  {
    std::lock_guard g(mutex_);
    // Forget requests whose caller gave up.
    for (auto it = pending_.begin(); it != pending_.end();) it = it->second.expired() ? pending_.erase(it) : ++it;
    // Entered before publish, because the reply may arrive on the transport's thread before
    // publish returns. Only a weak pointer is kept: the Reply owns the state, and dropping it
    // abandons the request.
    pending_[id] = state;
  }
  try {
    publish(envelope);
  } catch (...) {
    // The request was not sent, so no reply would come to remove its entry.
    std::lock_guard g(mutex_);
    pending_.erase(id);
    throw;
  }
  return Reply(state);
}

jsoncpp::Value JsonMessenger::dispatch(const std::string& type, const jsoncpp::Value& request) {
  // Copied under the lock and run without it: mutex_ is not recursive, so a handler that calls
  // request or addPayloadHandler would otherwise lock it twice on one thread.
  std::vector<PayloadHandler> handlers;
  {
    std::lock_guard g(mutex_);
    auto it = handlers_.find(type);
    if (it != handlers_.end()) handlers = it->second;
  }
  // Kept apart from answer, because null is itself a valid answer: success. The first outcome
  // wins, failures included. If the first handler throws std::out_of_range, the second
  // std::runtime_error and the third returns null, the reply is the second's nack, though the
  // third still ran.
  bool answered = false;
  jsoncpp::Value answer;
  std::optional<ActorNotHeld> notHeld;
  for (const auto& handler : handlers) {
    try {
      jsoncpp::Value value = handler(request);
      if (!answered) {
        answer = std::move(value);
        answered = true;
      }
    } catch (const ActorNotHeld& e) {
      // The catch clauses go from derived to base: ActorNotHeld, std::out_of_range,
      // std::exception. In another order, "not mine" would become a nack or the handler's own
      // answer would be lost.
      if (!notHeld) notHeld.emplace(e);
    } catch (const std::out_of_range&) {
      // This handler does not hold the request's actor.
    } catch (const std::exception& e) {
      log(kLogger, Level::Error, "Handling ", loggable(type), " failed: ", e.what());
      if (!answered) {
        answer = MessageHelper::createNack(kMessengerSource, ErrorNumber::GeneralError, e.what());
        answered = true;
      }
    } catch (...) {
      log(kLogger, Level::Error, "Handling ", loggable(type), " failed");
      if (!answered) {
        answer = MessageHelper::createNack(kMessengerSource, ErrorNumber::GeneralError, "request failed");
        answered = true;
      }
    }
  }
  // If making this answer throws, answered stays false and the plain nack below is used.
  if (!answered && notHeld) {
    try {
      answer = notHeld->answer();
      answered = true;
    } catch (const std::exception& e) {
      log(kLogger, Level::Error, "Handling ", loggable(type), " failed: ", e.what());
    }
  }
  if (!answered) {
    const jsoncpp::Value& actorId = member(member(request, "data"), "actorId");
    answer = MessageHelper::createNack(kMessengerSource, ErrorNumber::GeneralError,
                                       "actor not found:" + (actorId.isString() ? actorId.asString() : std::string()));
  }
  return answer;
}

void JsonMessenger::receive(const std::string& payload) {
  jsoncpp::Value message;
  if (!parse(payload, message) || !message.isObject()) {
    log(kLogger, Level::Warning, "Dropped a message that is not a JSON object");
    return;
  }
  const jsoncpp::Value& relation = member(message, "relation");
  if (!relation.isNull()) {
    // A reply to one of our own requests; late or unknown replies are dropped.
    std::shared_ptr<Reply::State> state;
    {
      std::lock_guard g(mutex_);
      auto it = pending_.find(idText(relation));
      if (it != pending_.end()) {
        state = it->second.lock();
        // Erased whether or not the caller still waits, so a second reply with the same relation
        // finds nothing. lock gave null if the caller has dropped its Reply.
        pending_.erase(it);
      }
    }
    if (state) {
      {
        std::lock_guard g(state->mutex);
        const jsoncpp::Value& type = member(message, "type");
        state->type = type.isString() ? type.asString() : std::string();
        state->data = member(message, "data");
        state->done = true;
      }
      state->cond.notify_all();
      // Comes after done is set: waitFor reads done as soon as it wakes, and would report a
      // timeout if it were still false.
      state->arrived.request_stop();
    }
    return;
  }
  const jsoncpp::Value& typeValue = member(message, "type");
  if (!typeValue.isString()) {
    log(kLogger, Level::Warning, "Dropped a message without a type");
    return;
  }
  const std::string type = typeValue.asString();
  {
    std::lock_guard g(mutex_);
    // A type that nobody registered gets a log line and no reply. The lock ends with this scope,
    // since dispatch takes it again.
    if (!handlers_.count(type)) {
      log(kLogger, Level::Warning, "No handler for message type ", loggable(type));
      return;
    }
  }
  jsoncpp::Value answer = dispatch(type, message);

  jsoncpp::Value reply(jsoncpp::objectValue);
  if (answer.isObject() && member(answer, "type").isString()) {
    reply = answer;
    if (!reply.isMember("source")) reply["source"] = kMessengerSource;
    if (!reply.isMember("data")) reply["data"] = jsoncpp::Value(jsoncpp::objectValue);
  } else {
    reply["type"] = resultType(type);
    if (answer.isNull()) {
      reply["source"] = kMessengerSource;
      reply["data"]["errorNumber"] = 0;
      reply["data"]["description"] = "";
    } else if (MessageHelper::isNack(answer)) {
      const jsoncpp::Value& source = member(answer, "source");
      reply["source"] = source.isString() ? source.asString() : std::string(kMessengerSource);
      reply["data"] = member(answer, "data");
    } else {
      // Any other value a handler returns becomes the "data" of the result type as it stands.
      reply["source"] = kMessengerSource;
      reply["data"] = answer;
    }
  }
  // Set last for every form of answer, so these two members replace whatever a handler put there.
  // The relation is text even for a numeric id: a request with id 42 is answered with "42".
  reply["specversion"] = "1.0";
  reply["relation"] = idText(member(message, "id"));
  try {
    publish(reply);
  } catch (const std::exception& e) {
    log(kLogger, Level::Warning, "Reply to ", loggable(type), " not sent: ", e.what());
  }
}

}  // namespace dorv::json_api::messenger
