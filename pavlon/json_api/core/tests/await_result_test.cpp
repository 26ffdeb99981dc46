// The waiter of a container's pending writes, on a messenger with a recording
// transport: each verdict published once and tied to its request, deadlines
// in their order, many writes pending on one thread, the cap refused so that
// the caller sees it, and a stop that leaves nothing behind.
#include "pavlon/json_api/core/await_result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dorv/logging/logger.h"
#include "platform/dorv/transport/recording_transport.h"
#include "tests/support/sanitizer.h"

namespace {

using namespace std::chrono_literals;
using dorv::json_api::detail::AwaitLimits;
using dorv::json_api::detail::VerdictWaiter;
using dorv::usecase::core::client::Result;
using dorv_json_api::transport::RecordingTransport;
using dorv_logging::CaptureSink;
using dorv_logging::Level;
using SteadyTime = std::chrono::steady_clock::time_point;

int threadCount() {
  hesk::testing::StartSanitizerThreads();
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

struct Published {
  std::string relation;
  int errorNumber;
  std::string description;
  bool operator==(const Published&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Published& p) {
  return out << "{" << p.relation << ", " << p.errorNumber << ", " << p.description << "}";
}

// A write whose verdict the test gives.
struct Write {
  std::promise<bool> verdict;
  Result result{true, verdict.get_future().share()};
};

class Waiter : public ::testing::Test {
 protected:
  // Deadlines are reckoned in a time that the test moves on.
  AwaitLimits limits(std::size_t cap = 20000) {
    AwaitLimits l;
    l.cap = cap;
    l.now = [this] { return SteadyTime(std::chrono::nanoseconds(time.load())); };
    return l;
  }
  void advance(std::chrono::milliseconds d) { time += std::chrono::nanoseconds(d).count(); }

  // The remote results published so far, in order.
  std::size_t publishedCount() const {
    const auto sent = transport->sent();
    return std::count_if(sent.begin(), sent.end(),
                         [](const auto& s) { return s.type == "org.hesk.ship.remoteResult"; });
  }
  bool publishedReach(std::size_t n, std::chrono::milliseconds timeout = 10s) const {
    return eventually([&] { return publishedCount() >= n; }, timeout);
  }

  std::vector<Published> published() const {
    std::vector<Published> out;
    for (const auto& sent : transport->sent()) {
      if (sent.type != "org.hesk.ship.remoteResult") continue;
      Json::Value v;
      Json::Reader().parse(sent.payload, v);
      EXPECT_EQ(v["source"].asString(), "actorContainer");
      EXPECT_EQ(v["specversion"].asString(), "1.0");
      out.push_back({v["relation"].asString(), v["data"]["errorNumber"].asInt(), v["data"]["description"].asString()});
    }
    return out;
  }

  std::atomic<std::int64_t> time{std::chrono::nanoseconds(24h).count()};
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  std::shared_ptr<dorv::json_api::messenger::JsonMessenger> messenger =
      std::make_shared<dorv::json_api::messenger::JsonMessenger>(transport);
};

TEST_F(Waiter, EachVerdictIsPublishedOnceForItsRequest) {
  CaptureSink capture;
  VerdictWaiter waiter(limits());
  struct Case {
    std::string id;
    std::optional<bool> verdict;  // none: abandoned (the remote actor went)
    std::vector<Published> expected;
  } cases[] = {
      {"accepted", true, {{"accepted", 0, "Remote accepted write"}}},
      {"rejected", false, {{"rejected", 1, "Remote rejected write"}}},
      {"", true, {{"", 0, "Remote accepted write"}}},
      {"abandoned", std::nullopt, {}},
  };
  for (auto& c : cases) {
    transport->clear();
    auto write = std::make_unique<Write>();
    ASSERT_TRUE(waiter.await(messenger, c.id, write->result));
    EXPECT_EQ(waiter.pending(), 1u);
    if (c.verdict)
      write->verdict.set_value(*c.verdict);
    else
      write.reset();
    ASSERT_TRUE(eventually([&] { return waiter.pending() == 0; })) << c.id;
    ASSERT_TRUE(publishedReach(c.expected.size())) << c.id;
    std::this_thread::sleep_for(60ms);  // a few more looks: nothing twice
    EXPECT_EQ(published(), c.expected) << c.id;
  }
  EXPECT_TRUE(capture.contains(Level::Notice, "Awaiting result aborted - remote actor destroyed"));
  // A result without a remote part is taken as abandoned, too.
  transport->clear();
  ASSERT_TRUE(waiter.await(messenger, "plain", Result(true)));
  ASSERT_TRUE(eventually([&] { return waiter.pending() == 0; }));
  EXPECT_TRUE(published().empty());
  // With nothing pending the thread ends.
  EXPECT_TRUE(eventually([&] { return !waiter.running(); }));
}

TEST_F(Waiter, AWriteWithoutVerdictByItsDeadlineIsReportedRejectedInDeadlineOrder) {
  CaptureSink capture;
  VerdictWaiter waiter(limits());
  std::map<std::string, Write> writes;
  // a at 0 s, b at 10 s, c at 20 s, d at 21 s; the bound is 30 s.
  const std::pair<std::string, std::chrono::seconds> sent[] = {{"a", 0s}, {"b", 10s}, {"c", 10s}, {"d", 1s}};
  for (const auto& [id, after] : sent) {
    advance(after);
    ASSERT_TRUE(waiter.await(messenger, id, writes[id].result));
  }
  advance(9s);  // 30 s: a's deadline reached
  ASSERT_TRUE(publishedReach(1));
  EXPECT_TRUE(eventually([&] { return waiter.pending() == 3; }));
  EXPECT_EQ(published(), (std::vector<Published>{{"a", 1, "Remote rejected write"}}));
  EXPECT_TRUE(capture.contains(Level::Warning,
                               "No remote verdict within 30 s - the write of request 'a' is reported as rejected"));
  // A verdict that came before its deadline counts, even when it is seen
  // after it; one that comes after its deadline is not published.
  writes["b"].verdict.set_value(true);
  writes["a"].verdict.set_value(true);
  advance(25s);  // 55 s: b, c and d are due
  ASSERT_TRUE(publishedReach(4));
  std::this_thread::sleep_for(60ms);
  const auto all = published();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1], (Published{"b", 0, "Remote accepted write"}));
  // Those that time out together are reported in the order of their deadlines.
  EXPECT_EQ(all[2], (Published{"c", 1, "Remote rejected write"}));
  EXPECT_EQ(all[3], (Published{"d", 1, "Remote rejected write"}));
}

TEST_F(Waiter, ManyPendingWritesCostMemoryNotThreads) {
  constexpr int kWrites = 10000;
  VerdictWaiter waiter(limits());
  const int before = threadCount();
  std::vector<std::unique_ptr<Write>> writes;
  for (int i = 0; i < kWrites; ++i) {
    writes.push_back(std::make_unique<Write>());
    ASSERT_TRUE(waiter.await(messenger, "w-" + std::to_string(i), writes.back()->result));
  }
  EXPECT_EQ(waiter.pending(), static_cast<std::size_t>(kWrites));
  EXPECT_LE(threadCount(), before + 1);
  // Verdicts come in another order than the writes went out.
  for (int i = kWrites - 1; i >= 0; --i) writes[i]->verdict.set_value(i % 3 != 0);
  ASSERT_TRUE(publishedReach(kWrites, 60s));
  EXPECT_LE(threadCount(), before + 1);
  const auto all = published();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kWrites));
  std::map<std::string, int> errorNumbers;
  for (const auto& p : all) EXPECT_TRUE(errorNumbers.emplace(p.relation, p.errorNumber).second) << p.relation;
  for (int i = 0; i < kWrites; ++i) EXPECT_EQ(errorNumbers["w-" + std::to_string(i)], i % 3 != 0 ? 0 : 1) << i;
  EXPECT_TRUE(eventually([&] { return threadCount() <= before; }));
}

TEST_F(Waiter, TheCapIsRefusedSoThatTheCallerSeesIt) {
  VerdictWaiter waiter(limits(2));
  Write a, b, c;
  ASSERT_TRUE(waiter.await(messenger, "a", a.result));
  ASSERT_TRUE(waiter.await(messenger, "b", b.result));
  try {
    waiter.await(messenger, "c", c.result);
    ADD_FAILURE() << "a third write was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Could not await result: already awaiting 2 remote verdicts");
  }
  EXPECT_EQ(waiter.pending(), 2u);
  a.verdict.set_value(true);
  ASSERT_TRUE(eventually([&] { return waiter.pending() == 1; }));
  EXPECT_TRUE(waiter.await(messenger, "c", c.result));
  c.verdict.set_value(true);
  ASSERT_TRUE(publishedReach(2));
  EXPECT_EQ(published(),
            (std::vector<Published>{{"a", 0, "Remote accepted write"}, {"c", 0, "Remote accepted write"}}));
}

TEST_F(Waiter, StopEndsTheThreadAndDropsPendingWritesUnpublished) {
  CaptureSink capture;
  const int before = threadCount();
  auto waiter = std::make_unique<VerdictWaiter>(limits());
  Write due, answered;
  ASSERT_TRUE(waiter->await(messenger, "due", due.result));
  ASSERT_TRUE(waiter->await(messenger, "answered", answered.result));
  answered.verdict.set_value(true);
  ASSERT_TRUE(publishedReach(1));
  const auto start = std::chrono::steady_clock::now();
  waiter->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(waiter->running());
  EXPECT_EQ(waiter->pending(), 0u);
  EXPECT_TRUE(eventually([&] { return threadCount() <= before; }, 2s));
  due.verdict.set_value(true);
  advance(1h);
  EXPECT_FALSE(waiter->await(messenger, "late", Write().result));
  waiter.reset();
  EXPECT_EQ(published(), (std::vector<Published>{{"answered", 0, "Remote accepted write"}}));
  EXPECT_FALSE(capture.contains(Level::Warning, "No remote verdict"));
}

}  // namespace
