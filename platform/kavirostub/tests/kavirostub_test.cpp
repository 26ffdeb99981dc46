// The kavirostub program as the demo runs it: a script of wallboxes and
// vehicles, its records on the broker and its D-Bus interface.
#include <chrono>
#include <fstream>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/dbus/dbus.h"
#include "foundation/gdr/gdr.h"
#include "platform/kavirostub/kavirostub.h"
#include "tests/support/dbus.h"
#include "tests/support/mosquitto.h"
#include "tests/support/mqttinbox.h"

namespace hesk::platform::kaviro {
namespace {

using namespace std::chrono_literals;

// Checks the program from outside in one pass: what it publishes from the script, how it answers
// bus calls and what it writes to the record file.
TEST(KaviroStubProgram, ScriptedWallboxOnBrokerAndBus) {
  hesk::testing::Mosquitto broker;
  hesk::testing::PrivateBus bus;
  const auto script = bus.Dir().path() / "script.txt";
  const auto record = bus.Dir().path() / "calls.jsonl";
  // The temporary stream closes at the end of the statement, so the script is complete before the
  // program starts. Mask 3 puts the vehicle on L1 and L2.
  std::ofstream(script) << "# one wallbox with a vehicle that knows its limits\n"
                           "wallbox k1 Carport\narrive k1 3 7000\nlimits k1 6000 16000\n";

  // The inboxes close their clients before their messages go: a callback
  // of a bare client could write into the test's locals after they are gone.
  hesk::testing::MqttInbox configs(broker.host(), broker.port(), kConfigTopic);
  hesk::testing::MqttInbox valueRecords(broker.host(), broker.port(), kValuesTopic);
  std::optional<GCRs> config;
  std::optional<GDRs> values;

  bus.StartStandin("kavirostub",
                   {"--mqtt-port", std::to_string(broker.port()), "--script", script.string(), "--interval", "100",
                    "--record", record.string()},
                   "org.hesk.kaviro1");
  ASSERT_TRUE(configs.WaitUntil(
      [&](const hesk::testing::MqttMessage& m) {
        auto d = gdr::Decode<GCRs>(m.payload);
        // The program publishes an empty set first, so the wait goes on until a set names k1.
        if (d && d->gcrs().count("k1")) config = *d;
        return config.has_value();
      },
      5s))
      << "the broker's log:\n" << broker.Log();
  ASSERT_TRUE(valueRecords.WaitUntil(
      [&](const hesk::testing::MqttMessage& m) {
        auto d = gdr::Decode<GDRs>(m.payload);
        // With a period of 100 ms a record can go out before the script's limits line has run;
        // ev_imin marks one made after it.
        if (d && d->gdrs().count("k1") && d->gdrs().at("k1").flexvalues().count("ev_imin")) values = *d;
        return values.has_value();
      },
      5s))
      << "the broker's log:\n" << broker.Log();
  const GCR& gcr = config->gcrs().at("k1");
  EXPECT_EQ(gcr.label(), "Carport");
  EXPECT_EQ(gcr.meta().at("manufacturer"), "eebus");
  EXPECT_EQ(gcr.meta().at("dbus_interface_name"), "org.hesk.kaviro1");
  EXPECT_EQ(gcr.meta().at("dbus_path_name"), "/org/hesk/kaviro1");
  EXPECT_EQ(gcr.meta().at("cfg_hash").size(), 64u);
  EXPECT_EQ(gcr.codes_size(), 8);
  const GDR& gdr = values->gdrs().at("k1");
  // 10 and not 11, because the vehicle's limits are known by now.
  EXPECT_EQ(gdr.flexvalues().at("evse_status").int_value(), 10);
  EXPECT_EQ(gdr.flexvalues().at("ev_imin").int_value(), 6000);
  EXPECT_EQ(gdr.flexvalues().at("ev_imax").int_value(), 16000);
  EXPECT_EQ(gdr.flexvalues().at("evse_ev_phases_used").int_value(), 3);
  // Mask 3 leaves L3 without current: its value is present and 0, while L1 has the 7000 of the
  // arrive line.
  EXPECT_EQ(gdr.values().at(gdr::PackObis(1, 0, 31, 4, 0)), 7000u);
  EXPECT_EQ(gdr.values().at(gdr::PackObis(1, 0, 71, 4, 0)), 0u);
  EXPECT_EQ(gdr.values().count(gdr::PackObis(1, 0, 11, 4, 0)), 0u);  // no total current

  // The signature stttbbb stands for the id, three currents and three use flags, both in the order
  // L1, L2, L3.
  auto ok = bus.Busctl({"call", "org.hesk.kaviro1", "/org/hesk/kaviro1", "org.hesk.kaviro1.MaxChargingCurrent",
                        "SetMaxChargingCurrent", "stttbbb", "k1", "6000", "6000", "0", "true", "true", "false"});
  EXPECT_EQ(ok.status, 0) << ok.output;
  // The stub does not offer this method, so busctl must end with an error.
  auto phase = bus.Busctl({"call", "org.hesk.kaviro1", "/org/hesk/kaviro1", "org.hesk.kaviro1.MaxChargingCurrent",
                           "SetPhaseUsageDBUS", "sy", "k1", "1"});
  EXPECT_NE(phase.status, 0);
  auto unknown = bus.Busctl({"call", "org.hesk.kaviro1", "/org/hesk/kaviro1", "org.hesk.kaviro1.MaxChargingCurrent",
                             "SetStateOverride", "sbt", "nobody", "true", "14"});
  EXPECT_NE(unknown.status, 0);
  // Two blanks follow ID in the expected text and no id stands between them, though the call named
  // nobody; the search needs that spacing.
  EXPECT_NE(unknown.output.find("EEBus EVSE with ID  does not exist"), std::string::npos) << unknown.output;

  // The program still runs here, so the line must be in the file without waiting for its exit. The
  // whole text is compared, which fixes the order of the keys as well.
  std::ifstream in(record);
  std::string first;
  ASSERT_TRUE(std::getline(in, first));
  EXPECT_EQ(first, R"({"currents":[6000,6000,0],"id":"k1","method":"SetMaxChargingCurrent","use":[true,true,false]})");
}

// The state rule of the records: an override (like an error) wins; 11 only
// replaces the vehicle's own state while its range is missing.
TEST(KaviroStub, OverrideWinsOverTheMissingRange) {
  hesk::testing::Mosquitto broker;
  hesk::testing::PrivateBus bus;
  hesk::testing::MqttInbox records(broker.host(), broker.port(), kValuesTopic);
  // The state of k1 in the first record from message `from` on; -1 if none came.
  auto stateFrom = [&](size_t from) {
    std::int64_t state = -1;
    records.WaitUntil(
        [&](const hesk::testing::MqttMessage& m) {
          auto d = gdr::Decode<GDRs>(m.payload);
          if (!d || !d->gdrs().count("k1")) return false;
          state = d->gdrs().at("k1").flexvalues().at("evse_status").int_value();
          return true;
        },
        5s, from);
    return state;
  };
  // Interval 0 turns the periodic records off, so the records here come from the PublishValues
  // calls in stateAfter.
  auto stub = Start({.mqttHost = broker.host(), .mqttPort = broker.port(), .interval = std::chrono::milliseconds(0)});
  ASSERT_TRUE(stub);
  // The state of the record published after the command (none: just publish).
  auto stateAfter = [&](const std::string& command) {
    if (!command.empty()) {
      EXPECT_TRUE((*stub)->Execute(command));
    }
    // Taken before publishing, so this index is that of the new record even if it arrives at once.
    const size_t before = records.Size();
    EXPECT_TRUE((*stub)->PublishValues());
    return stateFrom(before);
  };
  EXPECT_EQ(stateAfter("wallbox k1 Carport"), 1);
  EXPECT_EQ(stateAfter("arrive k1 3 6000"), 11);
  auto conn = dbus::Connection::Open();
  ASSERT_TRUE(conn);
  dbus::Proxy proxy(*conn, "org.hesk.kaviro1", "/org/hesk/kaviro1", 2s);
  ASSERT_TRUE(proxy.Call("org.hesk.kaviro1.MaxChargingCurrent", "SetStateOverride", std::string("k1"), true,
                         std::uint64_t(14)));
  EXPECT_EQ(stateAfter(""), 14);
  // Unreachable beats the override but does not clear it: 14 is back in the next step.
  EXPECT_EQ(stateAfter("unreachable k1 1"), 21);
  EXPECT_EQ(stateAfter("unreachable k1 0"), 14);
  ASSERT_TRUE(proxy.Call("org.hesk.kaviro1.MaxChargingCurrent", "SetStateOverride", std::string("k1"), false,
                         std::uint64_t(0)));
  // The limits are still missing, so releasing the override shows 11 again; the limits line then
  // leads to 10.
  EXPECT_EQ(stateAfter(""), 11);
  EXPECT_EQ(stateAfter("limits k1 6000 16000"), 10);
  (*stub)->Stop();
}

}  // namespace
}  // namespace hesk::platform::kaviro
