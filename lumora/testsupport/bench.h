#pragma once
// The bench of the handler tests of lumora: a private broker, a private bus
// with the monitoring stand-in recording every notification, the
// notification client "lumora" on it, the fake engine on the broker, an
// inbox of the retained local values and an MQTT client for the handler
// under test.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/mqtt/mqtt.h"
#include "foundation/notification/notification.h"
#include "lumora/deviceinfo/deviceinfo.h"
#include "tests/support/dbus.h"
#include "tests/support/fakeengine.h"
#include "tests/support/mosquitto.h"
#include "tests/support/mqttinbox.h"

namespace hesk::lumora::testing {

// Device information with four fixed texts.
class FixedDevice final : public deviceinfo::Reader {
 public:
  FixedDevice(std::string product, std::string manufacturer, std::string code, std::string type)
      : product_(std::move(product)), manufacturer_(std::move(manufacturer)), code_(std::move(code)),
        type_(std::move(type)) {}
  std::string GetProductName() const override { return product_; }
  std::string GetManufacturerName() const override { return manufacturer_; }
  std::string GetProductCode() const override { return code_; }
  std::string GetDeviceType() const override { return type_; }

 private:
  std::string product_, manufacturer_, code_, type_;
};

// The keys of the notifications that the monitoring stand-in recorded in
// its file, in order.
std::vector<std::string> NoteKeys(const std::string& recordFile);
size_t CountNotes(const std::string& recordFile, const std::string& key);

class Bench {
 public:
  Bench();  // throws std::runtime_error when a part does not start
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  hesk::testing::Mosquitto& Broker() { return broker_; }
  hesk::testing::PrivateBus& Bus() { return bus_; }
  hesk::testing::FakeEngine& Engine() { return *engine_; }
  hesk::testing::MqttInbox& Values() { return *values_; }
  const std::shared_ptr<mqtt::Client>& Client() const { return client_; }
  const std::shared_ptr<notification::Client>& Notes() const { return notes_; }

  std::vector<std::string> NoteKeys() const { return testing::NoteKeys(record_); }
  size_t CountNotes(const std::string& key) const { return testing::CountNotes(record_, key); }
  // Waits until the last value published on the topic is `text`.
  bool LastValue(const std::string& topic, const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // How often the topic was published so far (after a short settling pause).
  size_t Published(const std::string& topic);

 private:
  hesk::testing::Mosquitto broker_;
  hesk::testing::PrivateBus bus_;
  std::string record_;
  std::shared_ptr<notification::Client> notes_;
  std::unique_ptr<hesk::testing::FakeEngine> engine_;
  std::unique_ptr<hesk::testing::MqttInbox> values_;
  std::shared_ptr<mqtt::Client> client_;
};

}  // namespace hesk::lumora::testing
