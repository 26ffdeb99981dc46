#pragma once
// The envelope of the engine's JSON API as the service programs (lumora,
// kaviro) write and read it.  A handler is made for one use-case word
// ("ship", "generic", "emobility"...); it turns a message name, a source word
// and a data record into the JSON text of a request (Message) or a reply
// (ReplyMessage), and reads such texts back into a record the caller gives.
// It publishes nothing: callers publish the bytes on "eebus/to_eebus" and
// match replies by their "relation".
//
// A handler holds only its word; every operation may run on several threads
// at once (the ids come from libuuid's random source, which is thread-safe).
//
//   auto ship = msghandler::NewMsgHandler("ship");
//   auto text = ship->MarshalEebusMsg("getOwnSki", "lumora-host", EmptyRecord{});
//   // publish text->bytes, wait for the reply whose "relation" is text->id
//   msghandler::ReplyMessage reply;
//   OwnSkiReply data;
//   auto r = msghandler::UnmarshalEebusMsgReply(ship.get(), &payload, &reply, &data);
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/error/error.h"
#include "lumora/msghandler/record.h"

namespace hesk::lumora::msghandler {

using Json = record::Json;

// The system's message-type prefix: the type of every message is this, the
// use-case word, a dot and the message name ("org.hesk.ship.getOwnSki").
inline constexpr std::string_view kMessageTypePrefix = "org.hesk.";
inline constexpr std::string_view kSpecversion = "1.0";
// Requests go here; replies and notifications come under kFromEebus, a slash
// and the type with its dots as slashes.
inline constexpr const char* kToEebus = "eebus/to_eebus";
inline constexpr const char* kFromEebus = "eebus/from_eebus";

// The full type of a message of a use-case word.
std::string MessageType(std::string_view useCase, std::string_view name);
// "eebus/from_eebus/org/hesk/<useCase>/#": everything the engine publishes
// for one use-case word.
std::string FromEebusFilter(std::string_view useCase);
// The topic of one reply or notification: "eebus/from_eebus/org/hesk/<useCase>/<name>".
std::string FromEebusTopic(std::string_view useCase, std::string_view name);

// The envelope of a request, a command or a notification.
struct Message {
  std::string ID;
  std::string Source;
  std::string Specversion;
  std::string MsgType;
  Json Data;  // null when the text carried none
};

// The envelope of an answer to a message that carried an "id".
struct ReplyMessage {
  std::string ID;
  std::string Relation;
  std::string Source;
  std::string Specversion;
  std::string MsgType;
  Json Data;  // null when the text carried none: the caller's record is untouched
  bool HasData() const { return !Data.is_null(); }
};

// A written message: its text and the id it carries.
struct Marshalled {
  std::string bytes;
  std::string id;
};

class MsgHandler {
 public:
  virtual ~MsgHandler() = default;

  // A request/notification of the handler's word.  No data at all (nullopt)
  // fails with "EEBus message cannot be empty"; nothing is drawn or written.
  virtual Result<Marshalled> MarshalEebusMsg(const std::string& name, const std::string& source,
                                             const std::optional<Json>& data) const = 0;
  // The same as a reply to the message whose id is `relation`.
  virtual Result<Marshalled> MarshalEebusMsgReply(const std::string& name, const std::string& source,
                                                  const std::string& relation,
                                                  const std::optional<Json>& data) const = 0;

  // The records' form of the two above: any record with a JSON form.
  template <class T>
  Result<Marshalled> Marshal(const std::string& name, const std::string& source, const T& data) const {
    auto j = ToJson(data);
    if (!j) return tl::unexpected(j.error());
    return MarshalEebusMsg(name, source, *j);
  }
  template <class T>
  Result<Marshalled> MarshalReply(const std::string& name, const std::string& source, const std::string& relation,
                                  const T& data) const {
    auto j = ToJson(data);
    if (!j) return tl::unexpected(j.error());
    return MarshalEebusMsgReply(name, source, relation, *j);
  }

  const std::string& UseCase() const { return useCase_; }

 protected:
  explicit MsgHandler(std::string useCase) : useCase_(std::move(useCase)) {}

 private:
  template <class T>
  static Result<Json> ToJson(const T& data) {
    try {
      return Json(data);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  }
  std::string useCase_;
};

std::unique_ptr<MsgHandler> NewMsgHandler(std::string useCase);

// Reading.  The envelope is read whole; its "type" and "specversion" are not
// checked (callers tell messages apart by topic or relation).  A decoding
// error (not JSON, a key of the wrong kind, a number that does not fit) is
// returned with the decoder's text.

// The envelope with its data left as JSON.  Absent bytes fail with
// "Cannot unmarshal eebus message with nil reader".
Result<Message> ReadMessage(const std::string* bytes);
// Reads a reply envelope into `reply`.  An absent reply fails with
// "Cannot unmarshal eebus messagee with nil pointer".
Result<void> ReadReplyMessage(const std::string* bytes, ReplyMessage* reply);

// Reads a Message and decodes its "data" into *target (a data of null leaves
// it untouched).  Absent bytes or target fail with "Cannot unmarshal eebus
// message with nil reader" / "... with nil interface".
template <class T>
Result<void> UnmarshalEebusMsg(const std::string* bytes, T* target) {
  if (bytes == nullptr) return Fail("Cannot unmarshal eebus message with nil reader");
  if (target == nullptr) return Fail("Cannot unmarshal eebus message with nil interface");
  auto m = ReadMessage(bytes);
  if (!m) return tl::unexpected(m.error());
  try {
    record::DecodeInto(m->Data, *target);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return {};
}

// The engine's presence, "engine.state" {"online", "instance"}, published
// retained on every connection of the engine (and as its last will, offline,
// when its connection breaks off); the instance is drawn once per run of the
// engine, so a new one tells a restarted engine.
struct EngineState {
  bool online = false;
  std::string instance;
};
inline constexpr const char* kEngineStateWord = "engine";
inline constexpr const char* kEngineStateName = "state";
Result<EngineState> ReadEngineState(const std::string& bytes);

// Reads a ReplyMessage into *reply and its "data" into *data (untouched when
// the reply carried no data: reply->HasData() is then false).
template <class T>
Result<void> UnmarshalEebusMsgReply(const std::string* bytes, ReplyMessage* reply, T* data) {
  if (reply == nullptr) return Fail("Cannot unmarshal eebus messagee with nil pointer");
  if (auto r = ReadReplyMessage(bytes, reply); !r) return r;
  if (data == nullptr || !reply->HasData()) return {};
  try {
    record::DecodeInto(reply->Data, *data);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return {};
}

}  // namespace hesk::lumora::msghandler
