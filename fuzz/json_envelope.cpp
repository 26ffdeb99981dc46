// The engine's JSON API input: an MQTT payload as the messenger takes it
// (envelope, dispatch to the handlers of its type, validation of "data",
// replies to the engine's own requests).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/dorv/json_api/messenger.h"

namespace {

using dorv::json_api::messenger::JsonMessenger;
using dorv::json_api::messenger::MessageHelper;
using Rule = MessageHelper::Rule;
using Type = MessageHelper::Type;

// Reports itself started and every send as successful, so the messenger never sees a transport
// failure from it, and what it sends is dropped.
class SilentTransport : public dorv_json_api::transport::Transport {
 public:
  bool start() override { return true; }
  bool isStarted() const override { return true; }
  void stop() override {}
  // The callback is not kept, so payloads reach the messenger only through the direct receive()
  // call below.
  void setReceiveCallback(ReceiveCallback) override {}
  bool send(const std::string&, const std::string&) override { return true; }
};

// Built on the first call and never deleted, so one messenger serves all inputs of the process,
// and state one payload leaves in it is still there for the next.
JsonMessenger& Messenger() {
  static auto* messenger = [] {
    auto* m = new JsonMessenger(std::make_shared<SilentTransport>());
    m->addPayloadHandler("org.hesk.ship.initialize", [](const jsoncpp::Value& request) {
      MessageHelper::validate(request["data"], std::vector<Rule>{{"ski", Type::String},
                                                                 {"pin", Type::String, true},
                                                                 {"port", Type::Integer, true},
                                                                 {"trusted", Type::Boolean, true},
                                                                 {"options", Type::Object, true}});
      return jsoncpp::Value();
    });
    m->addPayloadHandler("org.hesk.generic.actors", [](const jsoncpp::Value& request) {
      MessageHelper::validateEmpty(request["data"]);
      return jsoncpp::Value();
    });
    // A second handler under the type registered just above; it throws whatever the request holds,
    // while the first throws only if validation does.
    m->addPayloadHandler("org.hesk.generic.actors", [](const jsoncpp::Value&) -> jsoncpp::Value {
      throw std::out_of_range("not this actor");
    });
    return m;
  }();
  return *messenger;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The explicit size keeps zero bytes inside the payload. Nothing is caught here, so an exception
  // that leaves receive() ends the run.
  Messenger().receive(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
