/*
 * Starts the scripts that announce the device's HTTP and Modbus services. Construction runs the
 * HTTP script once if it exists and, if the Modbus script exists, subscribes to a configuration
 * topic. Each message is decoded, reduced to one of the arguments "http", "https" or "none", and
 * passed to the script if it differs from the last one. A mutex guards that last argument, because
 * messages, queries and the shutdown may come from different threads. Destructor ends the
 * subscription before it withdraws the announcement and closes the client.
 */
#include "norvane/publish/publish.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "foundation/json/json.h"
#include "foundation/json/nlohmann.h"
#include "foundation/log/log.h"
#include "foundation/mqtt/mqtt.h"
#include "norvane/util/command.h"

namespace hesk::norvane::publish {

using json = nlohmann::json;

namespace {

// Only "does not exist" counts as missing; any other outcome of the test
// counts as present.
Result<void> Exists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    return Fail(fmt::format("stat {}: {}", path, std::strerror(ENOENT)));
  }
  return {};
}

// Type checks of one key; null counts as absent.
Result<void> Check(const json& obj, const char* key, const char* what, bool (*ok)(const json&)) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null() || ok(*it)) return {};
  // The message carries the offending value, so the log shows what was sent.
  return Fail(fmt::format("cannot read {} as {}: {}", key, what, it->dump()));
}
// Negative numbers and fractions are not unsigned integers in this JSON library, so -1, 502.0 and
// 65536 all fail.
bool IsU16(const json& v) { return v.is_number_unsigned() && v.get<uint64_t>() <= UINT16_MAX; }
bool IsBool(const json& v) { return v.is_boolean(); }
bool IsString(const json& v) { return v.is_string(); }
bool IsInt(const json& v) { return v.is_number_integer(); }
bool IsObject(const json& v) { return v.is_object(); }
bool IsList(const json& v) { return v.is_array(); }

}  // namespace

// Checks the type of more keys than it uses: a wrong type in any of them rejects the whole
// message, although only the slave's "enable" and "enabletls" end up in the result. A JSON null
// gives a record with its defaults.
Result<TCP> DecodeTCP(const std::string& payload) {
  json doc = jsonreader::ParseOrDiscard<json>(payload);
  if (doc.is_discarded()) return Fail("invalid JSON");
  TCP tcp;
  if (doc.is_null()) return tcp;
  if (!doc.is_object()) return Fail(fmt::format("cannot read {} as a record", doc.type_name()));
  // All the checks are evaluated while the list is built; the loop then returns the first error in
  // this order.
  for (auto r : {Check(doc, "version", "unsigned 16 bits", IsU16), Check(doc, "slave", "object", IsObject),
                 Check(doc, "master", "object", IsObject), Check(doc, "enabletls", "boolean", IsBool),
                 Check(doc, "tlsport", "unsigned 16 bits", IsU16),
                 Check(doc, "verificationconfig", "object", IsObject)}) {
    if (!r) return tl::unexpected(r.error());
  }
  if (auto it = doc.find("slave"); it != doc.end() && it->is_object()) {
    if (auto r = Check(*it, "enable", "boolean", IsBool); !r) return tl::unexpected(r.error());
    if (auto e = it->find("enable"); e != it->end() && e->is_boolean()) tcp.slaveEnable = e->get<bool>();
  }
  if (auto it = doc.find("master"); it != doc.end() && it->is_object()) {
    if (auto r = Check(*it, "slaves", "list", IsList); !r) return tl::unexpected(r.error());
    if (auto s = it->find("slaves"); s != it->end() && s->is_array()) {
      for (const auto& slave : *s) {
        // Null entries are skipped, just as a null key counts as absent.
        if (slave.is_null()) continue;
        if (!slave.is_object()) return Fail(fmt::format("cannot read slaves entry as object: {}", slave.dump()));
        for (auto r : {Check(slave, "server", "string", IsString), Check(slave, "port", "unsigned 16 bits", IsU16)}) {
          if (!r) return tl::unexpected(r.error());
        }
      }
    }
  }
  if (auto it = doc.find("verificationconfig"); it != doc.end() && it->is_object()) {
    for (auto r : {Check(*it, "verificationmode", "integer", IsInt), Check(*it, "cafile", "string", IsString)}) {
      if (!r) return tl::unexpected(r.error());
    }
  }
  if (auto it = doc.find("enabletls"); it != doc.end() && it->is_boolean()) tcp.enableTLS = it->get<bool>();
  return tcp;
}

std::string ModbusArgument(const TCP& tcp) {
  // The TLS flag matters only while the slave is enabled.
  if (!tcp.slaveEnable) return "none";
  return tcp.enableTLS ? "https" : "http";
}

namespace {

class Announcer final : public Handler {
 public:
  Announcer(std::shared_ptr<mqtt::Client> client, const std::string& dir) {
    const std::string http = dir + "/" + kHttpScript;
    const std::string modbus = dir + "/" + kModbusScript;
    // The result is true when the file exists. The empty argument starts the script without
    // arguments and leaves last_ alone.
    if (Exists(http)) Run(http, "");
    // Without the Modbus script there is nothing to announce, so the client is not kept and no
    // subscription is made.
    if (!Exists(modbus)) return;
    // Set before subscribing, because the callback uses it as soon as a message arrives.
    modbusScript_ = modbus;
    client_ = std::move(client);
    if (!client_) {
      log::Errorf("error while subscribing to topic: {}", "no MQTT client");
      return;
    }
    auto sub = client_->Subscribe(kTopic, [this](const std::string& topic, const std::string& payload) {
      OnMessage(topic, payload);
    });
    if (!sub) {
      log::Errorf("error while subscribing to topic: {}", sub.error().message);
      return;
    }
    subscription_ = *sub;
  }

  ~Announcer() override {
    if (subscription_) subscription_->Unsubscribe();
  }

  void OnMessage(const std::string&, const std::string& payload) override {
    auto tcp = DecodeTCP(payload);
    // An unreadable message leaves the current announcement as it is.
    if (!tcp) {
      log::Errorf("Failed to read modbus TCP config: {}", tcp.error().message);
      return;
    }
    // Tested again for each message, since the script may have been removed after construction.
    if (auto r = Exists(modbusScript_); !r) {
      log::Errorf("Failed to locate avahi publish script: {}", r.error().message);
      return;
    }
    Run(modbusScript_, ModbusArgument(*tcp));
  }

  void Destructor() override {
    // No message may come after the announcement is withdrawn.
    if (subscription_) subscription_->Unsubscribe();
    {
      std::lock_guard lock(mutex_);
      // Nothing is withdrawn if nothing was announced. RunLocked is called directly because mutex_
      // is already held and cannot be locked twice.
      if (!modbusScript_.empty() && last_ != "none") RunLocked(modbusScript_, "none");
    }
    if (client_) client_->Close();
  }

  std::string LastArgument() override {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  void Run(const std::string& script, const std::string& argument) {
    std::lock_guard lock(mutex_);
    RunLocked(script, argument);
  }

  // Runs the script only on a change of the announcement.  The new argument
  // is kept only once the script has started, so a failed start is tried
  // again on the next identical message.
  void RunLocked(const std::string& script, const std::string& argument) {
    if (argument.empty()) {
      if (auto r = util::Start(script, {}); !r) log::Errorf("error while executing command: {}", r.error().message);
      return;
    }
    // With the messages "http", "http", "https" the script starts twice, not three times.
    if (argument == last_) return;
    if (auto r = util::Start(script, {argument}); !r) {
      log::Errorf("error while executing command: {}", r.error().message);
      return;
    }
    last_ = argument;
  }

  std::mutex mutex_;
  std::string modbusScript_;
  // Starting with "none" means that a first message with the slave disabled runs nothing.
  std::string last_ = "none";
  std::shared_ptr<mqtt::Client> client_;
  std::shared_ptr<mqtt::Subscription> subscription_;
};

}  // namespace

std::unique_ptr<Handler> NewHandler(std::shared_ptr<mqtt::Client> client, const std::string& dir) {
  return std::make_unique<Announcer>(std::move(client), dir);
}

}  // namespace hesk::norvane::publish
