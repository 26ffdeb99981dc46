/*
 * Checks the smart meter at two levels. One test turns a hand-filled sample into a record and
 * looks its values up by packed OBIS code; the other runs the built program against a test broker
 * and decodes the payloads it published. Both look under kMeterKey, which a run without a meter
 * leaves out.
 */
#include "platform/smartmeter/smartmeter.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/mosquitto.h"
#include "tests/support/mqttinbox.h"
#include "tests/support/process.h"

namespace hesk::platform::smartmeter {
namespace {

using namespace std::chrono_literals;
using gdr::PackObis;

TEST(SmartMeterRecord, ValuesByObisCode) {
  Sample s;
  s.current[0] = 10000;
  s.voltage[2] = 231000;
  s.consumed[0] = 100;
  s.consumed[1] = 200;
  s.produced[2] = 690000;
  s.producedTotal = 5;
  auto batch = Record(Values(s));
  ASSERT_EQ(batch.gdrs().count(kMeterKey), 1u);
  const auto& v = batch.gdrs().at(kMeterKey).values();
  // Six fields are set, yet 14 values are expected, so readings left at their defaults belong in
  // the record too.
  EXPECT_EQ(v.size(), 14u);
  EXPECT_EQ(v.at(PackObis(1, 0, 31, 4, 0)), 10000u);
  EXPECT_EQ(v.at(PackObis(1, 0, 72, 4, 0)), 231000u);
  EXPECT_EQ(v.at(PackObis(1, 0, 1, 4, 0)), 300u);  // sum of the phases
  EXPECT_EQ(v.at(PackObis(1, 0, 62, 4, 0)), 690000u);
  // The given total of 5 wins over the phase sum, which would be 690000.
  EXPECT_EQ(v.at(PackObis(1, 0, 2, 4, 0)), 5u);  // given total
}

// The program publishes what its options say, as often as told.
TEST(SmartMeterProgram, PublishesItsRecordsAndFaultyForms) {
  hesk::testing::Mosquitto broker;
  hesk::testing::MqttInbox records(broker.host(), broker.port(), kValuesTopic);
  const std::string binary = hesk::testing::Built("platform/smartmeter/smartmeter");
  const std::string port = std::to_string(broker.port());
  for (const auto& extra : std::vector<std::vector<std::string>>{
           {"--current", "1000,2000,3000"}, {"--without-smart-meter"}, {"--undecodable"}}) {
    std::vector<std::string> argv = {binary, "--mqtt-port", port, "--interval", "10", "--count", "2"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    hesk::testing::Process p({argv});
    // Each run ends before the next begins, which keeps the payloads grouped: 0 and 1 from the
    // first run, 2 and 3 without a meter, 4 and 5 undecodable.
    ASSERT_TRUE(p.Wait(5s));
    EXPECT_EQ(p.ExitStatus(), 0) << p.Stderr();
  }
  ASSERT_TRUE(records.WaitFor(6, 5s));
  std::vector<std::string> payloads;
  for (const auto& m : records.Messages()) payloads.push_back(m.payload);
  auto first = gdr::Decode<GDRs>(payloads[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->gdrs().at(kMeterKey).values().at(PackObis(1, 0, 51, 4, 0)), 2000u);
  // No option sets the voltage, so 230000 is what the program uses by default.
  EXPECT_EQ(first->gdrs().at(kMeterKey).values().at(PackObis(1, 0, 32, 4, 0)), 230000u);
  auto without = gdr::Decode<GDRs>(payloads[2]);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->gdrs().count(kMeterKey), 0u);
  EXPECT_FALSE(gdr::Decode<GDRs>(payloads[4]));
}

}  // namespace
}  // namespace hesk::platform::smartmeter
