// The meter's MQTT client against a private broker, served as the sample
// loop serves it: its broker socket has TCP_NODELAY, so that a sample's
// records leave at once instead of after the broker's delayed
// acknowledgement, on the first connection and after a reconnection.
#include "gundrel/mqtt/mqtt.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "gundrel/tests/chip_fixture.h"
#include "tests/support/mosquitto.h"

namespace gundrel_test {
namespace {

using namespace std::chrono_literals;

class MeterMqttTest : public ChipFixture {
 protected:
  void TearDown() override {
    mqtt_stop();
    ChipFixture::TearDown();
  }

  // Polls the client's socket and services it until `done` holds; false
  // when it does not within `timeout`.
  bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    int wait = 0;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      pollfd p{mqtt_socket(), static_cast<short>(POLLIN | (mqtt_want_write() ? POLLOUT : 0)), 0};
      if (::poll(&p, 1, std::clamp(wait, 0, 20)) < 0) return false;
      wait = mqtt_service(p.revents & (POLLIN | POLLERR | POLLHUP), p.revents & POLLOUT);
    }
    return true;
  }
  bool Connections(int n, std::chrono::milliseconds timeout) {
    return ServeUntil([&] { return broker_.Count(std::string(" as ") + METER_CLIENT_ID + " ") >= n; }, timeout);
  }

  hesk::testing::Mosquitto broker_;
};

TEST_F(MeterMqttTest, NagleIsOffOnEveryConnectionToTheBroker) {
  OpenChip();
  ASSERT_EQ(mqtt_start(&ctx_, broker_.host().c_str(), broker_.port(), 1000, 1, 1), 0);
  ASSERT_TRUE(Connections(1, 10s)) << broker_.Log();
  ASSERT_GE(mqtt_socket(), 0);
  EXPECT_TRUE(hesk::testing::NoDelay(mqtt_socket()));

  broker_.Restart();
  ASSERT_TRUE(Connections(2, 20s)) << broker_.Log();
  ASSERT_GE(mqtt_socket(), 0);
  EXPECT_TRUE(hesk::testing::NoDelay(mqtt_socket()));
}

}  // namespace
}  // namespace gundrel_test
