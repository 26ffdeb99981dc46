/*
 * Turns a JSON value into text and hands it to the shared MQTT client, whose own result goes back
 * to the caller unchanged.
 */
#include "lumora/localmqttpublish/localmqttpublish.h"

#include "foundation/config/config.h"

namespace hesk::lumora::localmqttpublish {
namespace {

class Publisher final : public Handler {
 public:
  explicit Publisher(std::shared_ptr<mqtt::Client> client) : client_(std::move(client)) {}

  Result<void> PublishLocalMessage(const std::string& topic, const msghandler::Json& value, bool retain) override {
    std::string text;
    // A value that cannot be written as text becomes an error here, and the client is not called.
    try {
      text = config::Marshal(value);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
    return client_->PublishRaw(topic, 0, retain, text);
  }

  void Destructor() override {}

 private:
  std::shared_ptr<mqtt::Client> client_;
};

}  // namespace

std::unique_ptr<Handler> NewHandler(std::shared_ptr<mqtt::Client> client) {
  return std::make_unique<Publisher>(std::move(client));
}

}  // namespace hesk::lumora::localmqttpublish
