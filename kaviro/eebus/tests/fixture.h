#pragma once
// The EEBUS client on a private broker, fed by the fake engine's
// notifications; the engine records the requests the client sends.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/clock/clock.h"
#include "foundation/mqtt/mqtt.h"
#include "kaviro/configuration/configuration.h"
#include "kaviro/eebus/eebus.h"
#include "tests/support/eventually.h"
#include "tests/support/fakeengine.h"
#include "tests/support/mosquitto.h"

namespace hesk::kaviro::eebus {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

using hesk::testing::Eventually;

class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<testing::FakeEngine>(broker_.host(), broker_.port());
    auto c = mqtt::NewClient(broker_.host(), broker_.port(), "hesk-app-kaviro");
    ASSERT_TRUE(c);
    mqtt_ = std::move(*c);
    config_ = configuration::NewHandler("config.json", mqtt_, "eebus");
    client_ = NewEEBus(mqtt_, config_, nullptr, clock_);
    // It has learnt what the engine holds (nothing): what comes next is new.
    ASSERT_TRUE(engine_->WaitForCount("discovery.announceActors", 1, 5s));
    ASSERT_TRUE(Eventually([&] { return !client_->AwaitingEngine(); }));
  }
  void TearDown() override {
    if (client_) client_->Destructor();
    if (mqtt_) mqtt_->Close();
  }

  // Notifications of the engine, and a marker that tells when the client has
  // handled everything sent before it (notifications arrive in order).
  void Notify(const std::string& shortName, const Json& data) { engine_->Notify(shortName, data, "emobilityTransformer"); }
  // Time for notifications that should change nothing.
  static void Settle() { std::this_thread::sleep_for(300ms); }

  void AddEvse(const std::string& id) { Notify("actorAdded", {{"actorId", id}, {"actorType", "EVSE"}, {"node", Json::object()}}); }
  void AddEv(const std::string& parent, const std::string& id) {
    Notify("actorAdded", {{"actorId", id}, {"parentId", parent}, {"actorType", "EV"}, {"node", Json::object()}});
  }
  void RemoveEvse(const std::string& id) { Notify("actorRemoved", {{"actorId", id}, {"actorType", "EVSE"}}); }
  void RemoveEv(const std::string& parent, const std::string& id) {
    Notify("actorRemoved", {{"actorId", id}, {"parentId", parent}, {"actorType", "EV"}});
  }
  void Maker(const std::string& id, const std::string& name = "Driveway") {
    Notify("emobility.evsecc.manufacturerInformation", {{"actorId", id}, {"deviceName", name}, {"vendorName", "Acme"}});
  }
  std::string Uuid(const std::string& id, const std::string& name = "Driveway") {
    return configuration::MakeUUID(id, name);
  }
  // Waits until the wallbox is registered with manufacturer data and its entry exists.
  void WallboxReady(const std::string& id, const std::string& name = "Driveway") {
    AddEvse(id);
    Maker(id, name);
    ASSERT_TRUE(Eventually([&] { return client_->GetActorIDfromUUID(Uuid(id, name)) == id; }));
  }
  std::vector<Json> LimitsTo(const std::string& evId) {
    std::vector<Json> out;
    for (const auto& r : engine_->Requests("emobility.opev.chargingCurrentLimits")) {
      if (r.data.value("actorId", "") == evId) out.push_back(r.data);
    }
    return out;
  }
  static Json Phase(std::int64_t number, std::int64_t scale, bool active) {
    return Json{{"value", {{"number", number}, {"scale", scale}}}, {"active", active}};
  }

  testing::Mosquitto broker_;
  std::unique_ptr<testing::FakeEngine> engine_;
  std::shared_ptr<mqtt::Client> mqtt_;
  std::shared_ptr<clock::ManualClock> clock_ = std::make_shared<clock::ManualClock>();
  std::shared_ptr<configuration::Handler> config_;
  std::shared_ptr<Handler> client_;
};

}  // namespace hesk::kaviro::eebus
