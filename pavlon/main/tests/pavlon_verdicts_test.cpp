// Black-box run of pavlon with many writes pending at once: a scenario
// vehicle answers every write late ("writeAnswerAfter"), 10,000
// "org.hesk.emobility.opev.chargingCurrentLimits" requests are all answered
// before the first verdict comes (where the machine sends them faster than
// the vehicle answers), every one of them gets its one
// "org.hesk.ship.remoteResult", and the engine's thread count stays where it
// was.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <json/json.h>

#include "foundation/mqtt/mqtt.h"
#include "pavlon/main/tests/pavlon_json.h"
#include "pavlon/main/tests/pavlon_run.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using pavlon_test::parse;

constexpr int kWrites = 10000;
// Requests sent but not yet answered: the broker queues at most 1000
// messages for a client.
constexpr int kWindow = 500;
// The vehicle answers each write this long after it came: long enough for
// all writes to be out first on most machines (under the sanitizer build on
// a slow, busy one sending them took 16.4 s, on a slower one 23.8 s), within
// the engine's 30 s bound.
constexpr int kAnswerAfterS = 22;
// What the last replies may take after their writes went out.
constexpr std::chrono::seconds kReplyRoom{3};
constexpr const char* kEv = "d:wb:[1,1]";
// A second vehicle that answers at once, for the first write.
constexpr const char* kQuickEv = "d:wb:[1,2]";

constexpr const char* kScenario = R"({"journal": "journal.jsonl", "devices": [
  {"device": "d:wb", "shipId": "WB-1", "ski": "8888888888888888888888888888888888888888",
   "entities": [
    {"entity": [1], "type": "EVSE"},
    {"entity": [1, 1], "type": "EV", "parent": [1], "writeAnswer": 0, "writeAnswerAfter": ANSWER_AFTER,
     "scenarios": {"overloadProtectionByEvChargingCurrentCurtailment": [1, 2, 3]},
     "reports": [
       {"useCase": "overloadProtectionByEvChargingCurrentCurtailment", "operation": "onCurrentConstraints",
        "value": {"a": {"min": {"number": 6, "scale": 0}, "max": {"number": 16, "scale": 0}},
                  "b": {"min": {"number": 6, "scale": 0}, "max": {"number": 16, "scale": 0}},
                  "c": {"min": {"number": 6, "scale": 0}, "max": {"number": 16, "scale": 0}}}}]},
    {"entity": [1, 2], "type": "EV", "parent": [1], "writeAnswer": 0,
     "scenarios": {"overloadProtectionByEvChargingCurrentCurtailment": [1, 2, 3]},
     "reports": [
       {"useCase": "overloadProtectionByEvChargingCurrentCurtailment", "operation": "onCurrentConstraints",
        "value": {"a": {"min": {"number": 6, "scale": 0}, "max": {"number": 16, "scale": 0}},
                  "b": {"min": {"number": 6, "scale": 0}, "max": {"number": 16, "scale": 0}},
                  "c": {"min": {"number": 6, "scale": 0}, "max": {"number": 16, "scale": 0}}}}]}]}]})";

// A field of /proc/<pid>/status ("Threads:", "VmRSS:"); 0 when unread.
long statusOf(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  return 0;
}
long threadsOf(pid_t pid) { return statusOf(pid, "Threads:"); }

// Replies and verdicts by request id, as heard on the broker.
class Tally {
 public:
  struct Request {
    Clock::time_point sentAt, repliedAt, verdictAt;
    int replies = 0, verdicts = 0, replyError = -1, verdictError = -1;
  };
  struct Figures {
    int replied = 0, replyErrors = 0, verdicts = 0, rejected = 0, twice = 0, late = 0;
    // Writes of the batch replied before its first verdict came: pending all
    // at once.
    int pendingAtOnce = 0;
    std::optional<Clock::time_point> lastReply, firstVerdict;
    Clock::duration slowestVerdict{};
  };

  void sent(const std::string& id) {
    std::lock_guard lock(mutex_);
    requests_[id].sentAt = Clock::now();
  }
  void heard(const std::string& payload) {
    const auto now = Clock::now();
    const Json::Value v = parse(payload);
    if (!v["relation"].isString()) return;
    std::lock_guard lock(mutex_);
    auto it = requests_.find(v["relation"].asString());
    if (it == requests_.end()) return;
    Request& r = it->second;
    if (v["type"] == "org.hesk.ship.remoteResult") {
      r.verdicts++;
      r.verdictAt = now;
      r.verdictError = v["data"]["errorNumber"].asInt();
    } else {
      r.replies++;
      r.repliedAt = now;
      r.replyError = v["data"]["errorNumber"].asInt();
    }
  }
  bool verdictOf(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(id);
    return it != requests_.end() && it->second.verdicts > 0;
  }
  Figures figures() const {
    std::lock_guard lock(mutex_);
    Figures f;
    for (const auto& [id, r] : requests_) {
      f.twice += r.replies > 1 || r.verdicts > 1;
      if (id == "first") continue;  // the times are the batch's
      if (r.replies > 0) {
        f.replied++;
        f.replyErrors += r.replyError != 0;
        f.lastReply = std::max(f.lastReply.value_or(r.repliedAt), r.repliedAt);
      }
      if (r.verdicts > 0) {
        f.verdicts++;
        f.rejected += r.verdictError != 0;
        f.firstVerdict = std::min(f.firstVerdict.value_or(r.verdictAt), r.verdictAt);
        f.slowestVerdict = std::max(f.slowestVerdict, r.verdictAt - r.sentAt);
        f.late += r.verdictAt - r.sentAt > 30s;
      }
    }
    for (const auto& [id, r] : requests_)
      f.pendingAtOnce += id != "first" && r.replies > 0 && (!f.firstVerdict || r.repliedAt < *f.firstVerdict);
    return f;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Request> requests_;
};

std::string limitsRequest(const std::string& id, int amps, const char* ev = kEv) {
  std::string limits;
  for (const char* phase : {"a", "b", "c"})
    limits += std::string(limits.empty() ? "" : ", ") + "\"" + phase + R"(": {"value": {"number": )" +
              std::to_string(amps) + R"(, "scale": 0}, "active": true})";
  return R"({"type": "org.hesk.emobility.opev.chargingCurrentLimits", "source": "test", "specversion": "1.0", )"
         R"("id": ")" + id + R"(", "data": {"actorId": ")" + ev + R"(", "limits": {)" + limits + "}}}";
}

class PendingVerdicts : public pavlon_test::PavlonRun {
 protected:
  // The 10,000 verdicts come about as fast as the writes went out: no limit
  // on what the broker queues for the test's listener, which would otherwise
  // lose some of them past the broker's default of 1000 queued messages when
  // the machine is slow.
  PendingVerdicts() : PavlonRun({.extraConfig = "max_queued_messages 0"}) {}
};

TEST_F(PendingVerdicts, TenThousandWritesPendingAtOnceEachGetTheirVerdictOnFlatThreads) {
  Tally tally;
  int vehicles = 0;
  std::mutex vehicleMutex;
  auto listener = hesk::mqtt::NewClient(broker_.host(), broker_.port(), "verdicts-listener");
  auto sender = hesk::mqtt::NewClient(broker_.host(), broker_.port(), "verdicts-sender");
  ASSERT_TRUE(listener && sender);
  auto subscription = (*listener)->Subscribe("eebus/from_eebus/#", [&](const std::string&, const std::string& payload) {
    if (payload.find("\"relation\"") != std::string::npos) {
      tally.heard(payload);
    } else if (payload.find("org.hesk.actorAdded") != std::string::npos) {
      const Json::Value actorId = parse(payload)["data"]["actorId"];
      std::lock_guard lock(vehicleMutex);
      vehicles += actorId == kEv || actorId == kQuickEv;
    }
  });
  ASSERT_TRUE(subscription);

  std::string scenario = kScenario;
  scenario.replace(scenario.find("ANSWER_AFTER"), 12, std::to_string(kAnswerAfterS));
  const std::string file = dir_.Write("scenario.json", scenario).string();
  auto engine = run({writeConfiguration("", "SpineDeviceAddress = d:engine\n")}, {{"PAVLON_REMOTE_SCENARIO", file}});
  ASSERT_TRUE(engine->WaitForOutput("We are connected.", 10s)) << engine->Stderr();
  const pid_t pid = engine->pid();
  const auto eventually = [](const std::function<bool()>& condition, Clock::duration timeout) {
    for (const auto until = Clock::now() + timeout; !condition(); std::this_thread::sleep_for(20ms))
      if (Clock::now() > until) return false;
    return true;
  };
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard lock(vehicleMutex);
        return vehicles == 2;
      },
      10s))
      << engine->Stderr();

  // One write first, so that the engine has done each step once.
  tally.sent("first");
  ASSERT_TRUE((*sender)->PublishRaw("eebus/to_eebus", 1, false, limitsRequest("first", 10, kQuickEv)));
  ASSERT_TRUE(eventually([&] { return tally.verdictOf("first"); }, 20s)) << engine->Stderr();
  // Past the first write's waiting (its thread ends with it).
  std::this_thread::sleep_for(200ms);
  const long before = threadsOf(pid);
  ASSERT_GT(before, 0);
  const long rssBefore = statusOf(pid, "VmRSS:");

  long peak = before, rssPeak = rssBefore;
  std::jthread sampler([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      peak = std::max(peak, threadsOf(pid));
      rssPeak = std::max(rssPeak, statusOf(pid, "VmRSS:"));
      std::this_thread::sleep_for(20ms);
    }
  });
  const auto start = Clock::now();
  for (int n = 0; n < kWrites; ++n) {
    if (n % 100 == 0) {
      ASSERT_TRUE(eventually([&] { return tally.figures().replied >= n - kWindow; }, 30s)) << n;
    }
    const std::string id = "w-" + std::to_string(n);
    tally.sent(id);
    ASSERT_TRUE((*sender)->PublishRaw("eebus/to_eebus", 1, false, limitsRequest(id, 6 + n % 11)));
  }
  const auto allSent = Clock::now();
  ASSERT_TRUE(eventually([&] { return tally.figures().replied == kWrites; }, 30s));
  const bool allIn = eventually([&] { return tally.figures().verdicts == kWrites; }, 40s);
  const auto allVerdicts = Clock::now();
  std::this_thread::sleep_for(200ms);  // any second verdict would be in by now
  sampler.request_stop();
  sampler.join();
  eventually([&] { return threadsOf(pid) <= before; }, 5s);
  const long after = threadsOf(pid);

  const auto f = tally.figures();
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  std::printf("%d writes: sent in %.1f s, verdicts %d (rejected %d, twice %d, slowest %.1f s) %.1f s after the "
              "first request; threads before %ld, peak %ld, after %ld; VmRSS before %ld kB, peak %ld kB\n",
              kWrites, seconds(allSent - start), f.verdicts, f.rejected, f.twice, seconds(f.slowestVerdict),
              seconds(allVerdicts - start), before, peak, after, rssBefore, rssPeak);
  std::printf("%d writes pending at once\n", f.pendingAtOnce);
  EXPECT_TRUE(allIn) << kWrites - f.verdicts << " verdicts missing";
  EXPECT_EQ(f.replyErrors, 0);
  EXPECT_EQ(f.rejected, 0);
  EXPECT_EQ(f.twice, 0);
  EXPECT_EQ(f.late, 0);
  // The writes replied before the batch's first verdict were all pending at
  // once: all 10,000 where sending took less than the vehicle's answer time,
  // else those sent before its first answer (on a slow, busy machine under
  // the sanitizers sending took up to 23.8 s, past any answer time that
  // keeps within the engine's 30 s bound).  The last writes' replies need
  // a moment after their sending: sent 21.9 s into a 22 s answer time, 66 of
  // them came after the first verdict.
  ASSERT_TRUE(f.lastReply && f.firstVerdict);
  if (allSent - start < std::chrono::seconds(kAnswerAfterS) - kReplyRoom) {
    EXPECT_LT(*f.lastReply, *f.firstVerdict);
    EXPECT_EQ(f.pendingAtOnce, kWrites);
  }
  EXPECT_GE(f.pendingAtOnce, kWrites / 2);
  EXPECT_LE(peak, before + 2);
  EXPECT_LE(after, before);

  (*subscription)->Unsubscribe();
  engine->Signal(SIGTERM);
  ASSERT_TRUE(engine->Wait(10s));
  EXPECT_EQ(engine->ExitStatus(), 0);
}

}  // namespace
