/*
 * Checks the severity names in JSON, then the client against a simulated vitomar1 on a private
 * bus. That service writes the calls it gets to a record file, and Received reads them back, so
 * the tests compare what arrived and not only what the client returned. The last test does without
 * the fixture because it needs a bus that cannot be reached.
 */
#include "foundation/notification/notification.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "foundation/dbus/dbus.h"
#include "foundation/notification/monitoring/monitoring.h"
#include "tests/support/dbus.h"

namespace hesk::notification {
namespace {

using namespace std::chrono_literals;

TEST(NotificationSeverity, JsonForms) {
  EXPECT_EQ(nlohmann::json(Severity::Info), "info");
  EXPECT_EQ(nlohmann::json(Severity::Warning), "warning");
  EXPECT_EQ(nlohmann::json(Severity::Error), "error");
  // The enum has a fixed underlying type, so casting 7 is well defined although no enumerator has
  // that value.
  EXPECT_EQ(nlohmann::json(static_cast<Severity>(7)), "");
  EXPECT_EQ(nlohmann::ordered_json(Severity::Error), "error");

  const std::vector<std::pair<std::string, Severity>> reads = {
      {R"("info")", Severity::Info}, {R"("warning")", Severity::Warning}, {R"("error")", Severity::Error},
      {R"("fatal")", Severity::Info}, {R"("Error")", Severity::Info}, {R"("")", Severity::Info},
  };
  for (const auto& [text, want] : reads) EXPECT_EQ(nlohmann::json::parse(text).get<Severity>(), want) << text;
  // The number 2 is Error on D-Bus, but JSON takes names only: asking a number, null or array for
  // its string throws.
  for (const char* bad : {"2", "null", "[\"error\"]"}) {
    EXPECT_THROW(nlohmann::json::parse(bad).get<Severity>(), nlohmann::json::exception) << bad;
  }
}

class NotificationClient : public ::testing::Test {
 protected:
  // Optional arguments change how the service behaves; a test may make its client before calling
  // this.
  void StartVitomar(std::vector<std::string> extra = {}) {
    record_ = (bus_.Dir().path() / "received.jsonl").string();
    std::vector<std::string> args = {"--record", record_};
    args.insert(args.end(), extra.begin(), extra.end());
    bus_.StartStandin("vitomar", args, dbus::BusName("vitomar1"));
  }

  // Gives one JSON value per line, in file order. A file that does not exist gives an empty list,
  // since the first getline then fails.
  std::vector<nlohmann::json> Received() {
    std::vector<nlohmann::json> out;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  testing::PrivateBus bus_;
  std::string record_;
  // The extra 900 ms tell truncation from rounding: a rounded time would be 1765880001.
  std::shared_ptr<clock::ManualClock> clock_ =
      std::make_shared<clock::ManualClock>(clock::TimePoint{} + std::chrono::seconds(1765880000) + 900ms);
};

TEST_F(NotificationClient, SendCarriesAllFields) {
  StartVitomar();
  auto client = NewClient("tavessa", clock_);
  ASSERT_TRUE(client);
  ASSERT_TRUE((*client)->Send(Severity::Warning, "tavessa.notification.writeconfigfailed", "disk full"));
  ASSERT_TRUE((*client)->SendServiceLog("log.txt", "contents"));
  auto got = Received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["method"], "Send");
  EXPECT_EQ(got[0]["app"], "tavessa");
  EXPECT_EQ(got[0]["severity"], 1);
  EXPECT_EQ(got[0]["key"], "tavessa.notification.writeconfigfailed");
  EXPECT_EQ(got[0]["detail"], "disk full");
  EXPECT_EQ(got[0]["time"], 1765880000);  // whole seconds
  EXPECT_EQ(got[1]["method"], "SendServiceLog");
  EXPECT_EQ(got[1]["args"], nlohmann::json({"log.txt", "contents"}));
}

TEST_F(NotificationClient, PerformanceHasEightFigures) {
  StartVitomar();
  auto client = NewClient("norvane", clock_);
  ASSERT_TRUE(client);
  auto perf = (*client)->GetPerformance();
  ASSERT_TRUE(perf) << perf.error().message;
  EXPECT_GT(perf->RamTotal, 0u);
  // A total read in the place of its free figure would fail here, unless the two are equal.
  EXPECT_LE(perf->RamFree, perf->RamTotal);
  EXPECT_LE(perf->FlashAppFree, perf->FlashAppTotal);
  EXPECT_LE(perf->FlashDataFree, perf->FlashDataTotal);
}

TEST_F(NotificationClient, ServiceErrorsAreReturned) {
  auto client = NewClient("brisko", clock_);
  ASSERT_TRUE(client);  // the bus is there, the service is not
  EXPECT_FALSE((*client)->Send(Severity::Error, "brisko.notification.writeconfigfailed", "x"));
  EXPECT_FALSE((*client)->GetPerformance());

  // The client from above is used again, so it must reach a service that appeared after it was
  // made.
  StartVitomar({"--fail"});
  auto r = (*client)->Send(Severity::Error, "brisko.notification.writeconfigfailed", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Monitoring service unavailable");
  EXPECT_EQ(Received().size(), 1u);  // sent once, not retried
}

TEST_F(NotificationClient, CallsOfOneClientAreSerialised) {
  StartVitomar({"--delay-ms", "200"});
  auto client = NewClient("lumora", clock_);
  ASSERT_TRUE(client);
  // Declared after client, so if the next assertion leaves the test early, the future's destructor
  // waits for the task while client still exists.
  auto other = std::async(std::launch::async, [&] { return (*client)->Send(Severity::Info, "lumora.notification.a", ""); });
  ASSERT_TRUE((*client)->Send(Severity::Info, "lumora.notification.b", ""));
  ASSERT_TRUE(other.get());
  auto got = Received();
  ASSERT_EQ(got.size(), 2u);
  // Either call may come first. Without the lock both would arrive almost together; with it the
  // second waits for the first one's delayed reply. The bound of 190 leaves 10 ms of slack below
  // the 200.
  EXPECT_GE(got[1]["received_ms"].get<int64_t>() - got[0]["received_ms"].get<int64_t>(), 190);
}

TEST(NotificationNoBus, NewClientFailsWithoutBus) {
  testing::TempDir dir;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir.path() / "none").string()).c_str(), 1);
  // An EXPECT, not an ASSERT, so that the variable, which holds for the whole process, is unset
  // even when this fails.
  EXPECT_FALSE(NewClient("tavessa"));
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace hesk::notification
