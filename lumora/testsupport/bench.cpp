#include "lumora/testsupport/bench.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "foundation/dbus/dbus.h"
#include "foundation/json/nlohmann.h"

namespace hesk::lumora::testing {

std::vector<std::string> NoteKeys(const std::string& recordFile) {
  std::vector<std::string> keys;
  std::ifstream in(recordFile);
  for (std::string line; std::getline(in, line);) {
    // Parsing without exceptions gives a discarded value for a broken line, which is no object and
    // so is skipped.
    auto note = nlohmann::json::parse(line, nullptr, false);
    if (note.is_object() && note.contains("key") && note["key"].is_string()) keys.push_back(note["key"]);
  }
  return keys;
}

size_t CountNotes(const std::string& recordFile, const std::string& key) {
  auto keys = NoteKeys(recordFile);
  return static_cast<size_t>(std::count(keys.begin(), keys.end(), key));
}

Bench::Bench() {
  record_ = (bus_.Dir().path() / "notes.jsonl").string();
  bus_.StartStandin("vitomar", {"--record", record_}, dbus::BusName("vitomar1"));
  auto n = notification::NewClient("lumora");
  if (!n) throw std::runtime_error("notification client: " + n.error().message);
  notes_ = std::move(*n);
  engine_ = std::make_unique<hesk::testing::FakeEngine>(broker_.host(), broker_.port());
  values_ = std::make_unique<hesk::testing::MqttInbox>(broker_.host(), broker_.port(), "eebus/local/values/#");
  auto c = mqtt::NewClient(broker_.host(), broker_.port(), "lumora-under-test");
  if (!c) throw std::runtime_error("MQTT client: " + c.error().message);
  client_ = std::move(*c);
}

Bench::~Bench() {
  if (client_) client_->Close();
}

bool Bench::LastValue(const std::string& topic, const std::string& text, std::chrono::milliseconds timeout) {
  return values_->WaitUntil(
      [&](const hesk::testing::MqttMessage& m) { return m.topic == topic && m.payload == text; }, timeout);
}

size_t Bench::Published(const std::string& topic) {
  // A count has no event to wait for, so late messages get 100 ms to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  size_t n = 0;
  for (const auto& m : values_->Messages()) n += m.topic == topic;
  return n;
}

}  // namespace hesk::lumora::testing
