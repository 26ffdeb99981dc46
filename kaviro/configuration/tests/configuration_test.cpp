/*
 * Checks the wallbox list against a real broker: a handler gets a list, and an inbox subscribed to
 * the same topic shows what was published. The first test needs no broker and pins the uuid, the
 * hashes and the JSON text to fixed values, so a change in how they are derived shows up here. The
 * other two use a fixture that connects the client before each test. They cover which changes lead
 * to a publication, and that a uuid lookup returns while a publication still waits for the broker.
 */
#include "kaviro/configuration/configuration.h"

#include <signal.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "foundation/gdr/gdr.h"
#include "foundation/mqtt/mqtt.h"
#include "tests/support/mosquitto.h"
#include "tests/support/mqttinbox.h"

namespace hesk::kaviro::configuration {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTopic = "gdr/local/config/eebus/evse";
constexpr const char* kEmptySum = "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a";  // of "{}"

// The uuid is derived from the same actor and name as in the handler's real entries, so a test can
// compute the expected key again with MakeUUID.
EVSEConfig Entry(const std::string& actor, const std::string& name, clock::TimePoint at) {
  return {actor, MakeUUID(actor, name), name, "", at};
}

class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 3 s acknowledgement limit must stay well above the 200 ms pause of the lookup test, or
    // its publication would give up before the test looks.
    auto c = mqtt::NewClient(broker_.host(), broker_.port(), "kaviro-config-test", {.ackTimeout = 3000ms});
    ASSERT_TRUE(c);
    mqtt_ = std::move(*c);
  }
  void TearDown() override {
    if (mqtt_) mqtt_->Close();
  }
  // Needs at least one message in the inbox, since back() of an empty list is undefined; the tests
  // call WaitFor first.
  GCRs Last(testing::MqttInbox& inbox) {
    auto all = inbox.Messages();
    auto r = gdr::Decode<GCRs>(all.back().payload);
    EXPECT_TRUE(r);
    return r ? *r : GCRs{};
  }

  testing::Mosquitto broker_;
  std::shared_ptr<mqtt::Client> mqtt_;
  // The 250 ms part makes the record's nanoseconds non-zero: 1765000000.25 s must arrive as
  // 1765000000 seconds and 250000000 nanos.
  const clock::TimePoint at_ = clock::TimePoint{} + std::chrono::seconds(1765000000) + std::chrono::milliseconds(250);
};

TEST(Ids, UuidAndHashesFollowActorAndName) {
  EXPECT_EQ(MakeUUID("evse-1", "Driveway"), "30061147056a328c9c0a98a6f3b157c8fa24347540a6cb0263b34a24b00b542b");
  const EVSEConfig e{"evse-1", MakeUUID("evse-1", "Driveway"), "Driveway", "", clock::TimePoint{} + 5s};
  // The hash leaves out uuid and time.
  EXPECT_EQ(CfgHash(e), "43bd26488b29d7db86153491c15104a2bf501588fa9c8d779c1e438ece3ac592");
  EXPECT_EQ(GenerateSha256({}), kEmptySum);
  EXPECT_EQ(EntryJson(e),
            R"({"actorID":"evse-1","uuid":"30061147056a328c9c0a98a6f3b157c8fa24347540a6cb0263b34a24b00b542b",)"
            R"("label":"Driveway","ip":"","last_change":"1970-01-01T00:00:05Z"})");
  // Fractional seconds are written without trailing zeros: 1500 ms gives "01.5Z", not "01.500Z".
  const EVSEConfig frac{"a", "", "", "", clock::TimePoint{} + 1500ms};
  EXPECT_NE(EntryJson(frac).find("\"1970-01-01T00:00:01.5Z\""), std::string::npos);
}

TEST_F(Records, EmptySetAtStartThenOneRecordPerWallbox) {
  // Subscribed before the handler exists, so that the counts of 1, 2 and 3 messages below start
  // with the empty set.
  testing::MqttInbox inbox(broker_.host(), broker_.port(), kTopic);
  auto handler = NewHandler("config.json", mqtt_, "eebus");
  ASSERT_TRUE(inbox.WaitFor(1, 5s));
  GCRs first = Last(inbox);
  EXPECT_EQ(first.gcrs_size(), 0);
  EXPECT_EQ(first.config_uuid(), kEmptySum);

  handler->SetConfig({{"evse-1", Entry("evse-1", "Driveway", at_)}});
  ASSERT_TRUE(inbox.WaitFor(2, 5s));
  GCRs one = Last(inbox);
  ASSERT_EQ(one.gcrs_size(), 1);
  const std::string uuid = MakeUUID("evse-1", "Driveway");
  const GCR& r = one.gcrs().at(uuid);
  EXPECT_EQ(one.config_uuid(), handler->GetConfig().Checksum);
  EXPECT_EQ(r.id(), uuid);
  EXPECT_EQ(r.label(), "Driveway");
  EXPECT_EQ(r.class_(), CLASS_CONSUMER);
  EXPECT_EQ(r.devicetype(), DEVICE_TYPE_ELECTRIC_VEHICLE);
  std::vector<std::string> codes;
  for (auto k : r.codes()) codes.push_back(gdr::ObisText(k));
  EXPECT_EQ(codes, (std::vector<std::string>{"1-0:1.4.0*255", "1-0:1.8.0*255", "1-0:21.4.0*255", "1-0:41.4.0*255",
                                             "1-0:61.4.0*255", "1-0:31.4.0*255", "1-0:51.4.0*255",
                                             "1-0:71.4.0*255"}));
  EXPECT_EQ(r.meta().at("manufacturer"), "eebus");
  EXPECT_EQ(r.meta().at("dbus_interface_name"), "org.hesk.kaviro1");
  EXPECT_EQ(r.meta().at("dbus_path_name"), "/org/hesk/kaviro1");
  EXPECT_EQ(r.meta().at("cfg_hash"), "43bd26488b29d7db86153491c15104a2bf501588fa9c8d779c1e438ece3ac592");
  EXPECT_EQ(r.meta().size(), 4u);
  EXPECT_EQ(r.timestamp().seconds(), 1765000000);
  EXPECT_EQ(r.timestamp().nanos(), 250000000);
  ASSERT_EQ(r.flexdefinitions().size(), 6u);
  EXPECT_EQ(r.flexdefinitions().at("evse_session_duration").unit(), UNIT_SECOND);
  EXPECT_EQ(r.flexdefinitions().at("ev_imax").label(), "Ev max current");
  EXPECT_EQ(r.flexdefinitions().at("ev_imin").decimalpower(), -3);
  EXPECT_EQ(r.sources_size(), 0);

  // The same list again publishes nothing.
  handler->SetConfig({{"evse-1", Entry("evse-1", "Driveway", at_)}});
  // A publication that must not happen can't be waited for, so the test allows 300 ms and then
  // expects the count still to be 2.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(inbox.Size(), 2u);

  // A new device name: a new uuid, the old one gone.
  handler->SetConfig({{"evse-1", Entry("evse-1", "Front", at_ + 1s)}});
  ASSERT_TRUE(inbox.WaitFor(3, 5s));
  GCRs renamed = Last(inbox);
  ASSERT_EQ(renamed.gcrs_size(), 1);
  EXPECT_TRUE(renamed.gcrs().contains(MakeUUID("evse-1", "Front")));
  EXPECT_EQ(handler->GetActorIDfromUUID(MakeUUID("evse-1", "Front")), "evse-1");
  EXPECT_EQ(handler->GetActorIDfromUUID(uuid), "");
}

TEST_F(Records, LookupsDoNotWaitForAPublicationUnderWay) {
  auto handler = NewHandler("config.json", mqtt_, "eebus");
  handler->SetConfig({{"evse-1", Entry("evse-1", "Driveway", at_)}});
  // SIGSTOP freezes the broker process but leaves the connection open, so the publication hangs
  // instead of failing at once.
  broker_.Signal(SIGSTOP);  // the broker stops acknowledging
  auto publishing = std::async(std::launch::async, [&] {
    handler->SetConfig({{"evse-1", Entry("evse-1", "Driveway", at_)}, {"evse-2", Entry("evse-2", "Carport", at_)}});
  });
  // Gives the other thread time to store the new list and get as far as the publication.
  std::this_thread::sleep_for(200ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(handler->GetActorIDfromUUID(MakeUUID("evse-2", "Carport")), "evse-2");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  // Shows that the lookup ran during the publication and not after it; without this check a quick
  // publication would let the test pass for nothing.
  EXPECT_EQ(publishing.wait_for(0ms), std::future_status::timeout);  // still waiting for the broker
  // The broker must run again before the wait, so that the pending publication can be
  // acknowledged.
  broker_.Signal(SIGCONT);
  publishing.wait();
}

}  // namespace
}  // namespace hesk::kaviro::configuration
