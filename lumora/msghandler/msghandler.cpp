/*
 * Writes and reads the JSON envelopes and builds the type and topic names that go with them.
 * Requests and replies are both written by Write, which differs only in the "relation" key.
 * Reading goes through Parse and then Text for each envelope key, while "data" is carried over as
 * JSON for the caller to decode. Helpers below the readers may throw; each reader catches that and
 * returns an error.
 */
#include "lumora/msghandler/msghandler.h"

#include <uuid/uuid.h>

#include "foundation/json/json.h"

namespace hesk::lumora::msghandler {
namespace {

// A new version 4 UUID in its canonical lower-case text form.
Result<std::string> NewId() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters of text and the closing NUL.
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text);
}

// Prefix and word as topic levels: "ship" gives "org/hesk/ship". Dots inside the word become
// levels as well.
std::string TypePath(std::string_view useCase) {
  std::string path(kMessageTypePrefix);
  path += useCase;
  for (char& c : path)
    if (c == '.') c = '/';
  return path;
}

class Handler final : public MsgHandler {
 public:
  explicit Handler(std::string useCase) : MsgHandler(std::move(useCase)) {}

  Result<Marshalled> MarshalEebusMsg(const std::string& name, const std::string& source,
                                     const std::optional<Json>& data) const override {
    return Write(name, source, nullptr, data);
  }

  Result<Marshalled> MarshalEebusMsgReply(const std::string& name, const std::string& source,
                                          const std::string& relation, const std::optional<Json>& data) const override {
    return Write(name, source, &relation, data);
  }

 private:
  // A null relation marks a request and leaves the key out altogether. The id is returned beside
  // the text so that the caller can match the reply without parsing its own message.
  Result<Marshalled> Write(const std::string& name, const std::string& source, const std::string* relation,
                           const std::optional<Json>& data) const {
    // Only absent data is refused, before an id is drawn; a JSON null is let through and written
    // as "data": null.
    if (!data) return Fail("EEBus message cannot be empty");
    auto id = NewId();
    if (!id) return tl::unexpected(id.error());
    Json j = Json::object();
    j["id"] = *id;
    if (relation) j["relation"] = *relation;
    j["source"] = source;
    j["specversion"] = kSpecversion;
    j["type"] = MessageType(UseCase(), name);
    j["data"] = *data;
    try {
      return Marshalled{j.dump(), *id};
    } catch (const std::exception& e) {  // text that is not UTF-8
      return Fail(e.what());
    }
  }
};

Result<Json> Parse(const std::string& bytes) {
  try {
    return jsonreader::Parse<Json>(bytes);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

// A missing key is no error and leaves out as it was. A decoding error is thrown again with the
// key's name added, since the decoder sees only the value.
void Text(const Json& j, const char* key, std::string& out) {
  if (auto it = j.find(key); it != j.end()) {
    try {
      record::Decode(*it, out);
    } catch (const record::DecodeError& e) {
      throw record::DecodeError(std::string(e.what()) + " (key \"" + key + "\")");
    }
  }
}

}  // namespace

std::string MessageType(std::string_view useCase, std::string_view name) {
  std::string type(kMessageTypePrefix);
  type += useCase;
  type += '.';
  type += name;
  return type;
}

std::string FromEebusFilter(std::string_view useCase) {
  return std::string(kFromEebus) + "/" + TypePath(useCase) + "/#";
}

std::string FromEebusTopic(std::string_view useCase, std::string_view name) {
  std::string topic = std::string(kFromEebus) + "/" + TypePath(useCase) + "/";
  // Dots in the name become levels too: "a.b" ends the topic in "a/b".
  for (char c : name) topic.push_back(c == '.' ? '/' : c);
  return topic;
}

Result<EngineState> ReadEngineState(const std::string& bytes) {
  auto m = ReadMessage(&bytes);
  if (!m) return tl::unexpected(m.error());
  // Also catches a message without "data", whose Data is still null.
  if (!m->Data.is_object()) return Fail("engine state without data");
  const auto online = m->Data.find("online");
  const auto instance = m->Data.find("instance");
  // Both kinds are checked here, so the two get calls below cannot throw. An empty instance is
  // accepted.
  if (online == m->Data.end() || !online->is_boolean() || instance == m->Data.end() || !instance->is_string())
    return Fail("engine state without \"online\" or \"instance\"");
  return EngineState{online->get<bool>(), instance->get<std::string>()};
}

std::unique_ptr<MsgHandler> NewMsgHandler(std::string useCase) { return std::make_unique<Handler>(std::move(useCase)); }

Result<Message> ReadMessage(const std::string* bytes) {
  if (bytes == nullptr) return Fail("Cannot unmarshal eebus message with nil reader");
  auto j = Parse(*bytes);
  if (!j) return tl::unexpected(j.error());
  Message m;
  try {
    // The JSON text null counts as an empty envelope: the read succeeds with all fields at their
    // defaults.
    if (!j->is_null()) {
      record::detail::RequireObject(*j);
      Text(*j, "id", m.ID);
      Text(*j, "source", m.Source);
      Text(*j, "specversion", m.Specversion);
      Text(*j, "type", m.MsgType);
      if (auto it = j->find("data"); it != j->end()) m.Data = *it;
    }
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return m;
}

Result<void> ReadReplyMessage(const std::string* bytes, ReplyMessage* reply) {
  if (reply == nullptr) return Fail("Cannot unmarshal eebus messagee with nil pointer");
  if (bytes == nullptr) return Fail("Cannot unmarshal eebus message with nil reader");
  auto j = Parse(*bytes);
  if (!j) return tl::unexpected(j.error());
  // Decoding works on a copy, so a failure halfway leaves the caller's reply untouched. Keys
  // missing from the text keep the values the caller's reply had.
  ReplyMessage m = *reply;
  // Data is not kept in that way: otherwise HasData could report the data of an earlier reply when
  // the same record is used again.
  m.Data = nullptr;
  try {
    if (!j->is_null()) {
      record::detail::RequireObject(*j);
      Text(*j, "id", m.ID);
      Text(*j, "relation", m.Relation);
      Text(*j, "source", m.Source);
      Text(*j, "specversion", m.Specversion);
      Text(*j, "type", m.MsgType);
      if (auto it = j->find("data"); it != j->end()) m.Data = *it;
    }
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  *reply = std::move(m);
  return {};
}

}  // namespace hesk::lumora::msghandler
