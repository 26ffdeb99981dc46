// Long run of the engine under EV charging writes (a benchmark, not a test):
// the real pavlon on a private broker with a scenario wallbox and a
// plugged-in vehicle that answers every write 2 s after it came
// ("writeAnswerAfter"), and a client sending ten
// "org.hesk.emobility.opev.chargingCurrentLimits" requests a second.
//
//   pavlon_emobility_benchmark [seconds [warm-up seconds]]
//
// The run lasts `seconds` (default 600) from the first request; the first
// `warm-up` of them (default 30, at most half the run) let the engine grow to
// its working size.  At the end of the warm-up the engine's thread count, VmRSS
// and PSS are taken from /proc as the start figures, then every 5 s until the
// end, with its private dirty memory (Private_Dirty: heap and stacks, where
// a leak grows).  The figures stay flat when, at the end:
//   threads  <= start threads + 3 (and never above start + 6 in between; a
//               few short-lived threads come and go under the load);
//   VmRSS    <= start VmRSS + 1 MiB (a leak of 200 bytes a write shows);
//   private dirty <= start private dirty + 1 MiB.
// PSS is shown but not judged: the engine's share of the pages it shares
// with other processes (another pavlon maps the same program file) moves by
// megabytes as they come and go; so does Private_Clean.
// Every request must have its reply (error number 0) and its
// "org.hesk.ship.remoteResult" "Remote accepted write", and the journal a
// write for it, within 10 s after the last request.  Exit status 0 when
// all holds, 1 when a figure grew or an answer is missing, 2 when the run
// could not be set up.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "foundation/mqtt/mqtt.h"
#include "pavlon/main/tests/pavlon_json.h"
#include "pavlon/main/tests/pavlon_run.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using pavlon_test::parse;

constexpr int kRequestsPerSecond = 10;
constexpr auto kSampleEvery = 5s;
constexpr auto kAnswersWithin = 10s;
constexpr long kThreadSlackEnd = 3;
constexpr long kThreadSlackMax = 6;
constexpr long kMemorySlackKb = 1024;

constexpr const char* kEv = "d:wb:[1,1]";

// A wallbox and the vehicle plugged into it; the vehicle answers each write
// with 0 (accepted) two seconds after it came.
constexpr const char* kScenario = R"({"journal": "journal.jsonl", "devices": [
  {"device": "d:wb", "shipId": "WB-1", "ski": "8888888888888888888888888888888888888888",
   "entities": [
    {"entity": [1], "type": "EVSE"},
    {"entity": [1, 1], "type": "EV", "parent": [1], "writeAnswer": 0, "writeAnswerAfter": 2,
     "scenarios": {"overloadProtectionByEvChargingCurrentCurtailment": [1, 2, 3]},
     "reports": [
       {"useCase": "overloadProtectionByEvChargingCurrentCurtailment", "operation": "onCurrentConstraints",
        "value": {"a": {"min": {"number": 6, "scale": 0}, "max": {"number": 16, "scale": 0}},
                  "b": {"min": {"number": 6, "scale": 0}, "max": {"number": 16, "scale": 0}},
                  "c": {"min": {"number": 6, "scale": 0}, "max": {"number": 16, "scale": 0}}}}],
     "vehicle": {"phases": ["a", "b", "c"], "minCurrent": 6, "maxCurrent": 16}}]}]})";

// Threads, VmRSS, PSS and private dirty memory (kB) of a running process;
// none when its /proc entries cannot be read.
struct Usage {
  long threads = 0;
  long rssKb = 0;
  long pssKb = 0;
  long privateDirtyKb = 0;
};

long fieldOf(const std::filesystem::path& file, const std::string& name) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + name.size());
  return 0;
}

std::optional<Usage> usageOf(pid_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  Usage u{fieldOf(proc / "status", "Threads:"), fieldOf(proc / "status", "VmRSS:"),
          fieldOf(proc / "smaps_rollup", "Pss:"),
          fieldOf(proc / "smaps_rollup", "Private_Dirty:")};
  if (u.threads <= 0 || u.rssKb <= 0 || u.pssKb <= 0 || u.privateDirtyKb <= 0) return std::nullopt;
  return u;
}

std::string nameOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// What became of each request: its reply and its verdict, as heard on the
// broker (filled on the MQTT thread).
class Tally {
 public:
  struct Figures {
    std::size_t sent = 0, replied = 0, replyErrors = 0, verdicts = 0, rejected = 0, twice = 0;
    double fastestVerdictS = 0, slowestVerdictS = 0;
  };

  void sent(const std::string& id) {
    std::lock_guard lock(mutex_);
    requests_[id].sentAt = Clock::now();
  }
  void heard(const std::string& payload) {
    const Json::Value v = parse(payload);
    if (!v["relation"].isString()) return;
    std::lock_guard lock(mutex_);
    auto it = requests_.find(v["relation"].asString());
    if (it == requests_.end()) return;
    Request& r = it->second;
    if (v["type"] == "org.hesk.ship.remoteResult") {
      r.verdicts++;
      r.verdictError = v["data"]["errorNumber"].asInt();
      r.verdictAfter = Clock::now() - r.sentAt;
    } else {
      r.replies++;
      r.replyError = v["data"]["errorNumber"].asInt();
    }
  }
  Figures figures() const {
    std::lock_guard lock(mutex_);
    Figures f;
    f.sent = requests_.size();
    for (const auto& [id, r] : requests_) {
      if (r.replies > 0) f.replied++;
      if (r.replies > 0 && r.replyError != 0) f.replyErrors++;
      if (r.verdicts > 0) f.verdicts++;
      if (r.verdicts > 0 && r.verdictError != 0) f.rejected++;
      if (r.replies > 1 || r.verdicts > 1) f.twice++;  // answered twice: counted as a fault
      if (r.verdicts == 0) continue;
      const double after = std::chrono::duration<double>(r.verdictAfter).count();
      f.fastestVerdictS = f.verdicts == 1 ? after : std::min(f.fastestVerdictS, after);
      f.slowestVerdictS = std::max(f.slowestVerdictS, after);
    }
    return f;
  }
  bool complete() const {
    const Figures f = figures();
    return f.replied == f.sent && f.verdicts == f.sent;
  }

 private:
  struct Request {
    Clock::time_point sentAt;
    int replies = 0, verdicts = 0, replyError = 0, verdictError = 0;
    Clock::duration verdictAfter{};
  };
  mutable std::mutex mutex_;
  std::map<std::string, Request> requests_;
};

class EmobilityBenchmark : public pavlon_test::PavlonRun {
 public:
  void TestBody() override {}
  int measure(int seconds, int warmup);

 private:
  std::size_t journaledWrites() const;
};

std::size_t EmobilityBenchmark::journaledWrites() const {
  std::ifstream in(dir_.path() / "journal.jsonl");
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    const Json::Value v = parse(line);
    if (v["kind"] == "write" && v["actorId"] == kEv && v["operation"] == "setChargingCurrentLimits") n++;
  }
  return n;
}

void print(const char* what, double t, const Usage& u) {
  std::printf("%-6s t=%6.0f s  threads=%3ld  VmRSS=%7ld kB  private dirty=%7ld kB  PSS=%7ld kB\n", what, t,
              u.threads, u.rssKb, u.privateDirtyKb, u.pssKb);
  std::fflush(stdout);
}

int EmobilityBenchmark::measure(int seconds, int warmup) {
  // Fed by the listener's callbacks: declared before it, so they outlive it.
  Tally tally;
  bool vehicle = false;
  std::mutex vehicleMutex;
  auto listener = hesk::mqtt::NewClient(broker_.host(), broker_.port(), "emobility-benchmark-listener");
  auto sender = hesk::mqtt::NewClient(broker_.host(), broker_.port(), "emobility-benchmark");
  if (!listener || !sender) {
    std::fprintf(stderr, "no connection to the broker\n");
    return 2;
  }
  auto subscription = (*listener)->Subscribe("eebus/from_eebus/#", [&](const std::string&, const std::string& payload) {
    if (payload.find("\"relation\"") != std::string::npos) {
      tally.heard(payload);
    } else if (payload.find("org.hesk.actorAdded") != std::string::npos) {
      const Json::Value v = parse(payload);
      std::lock_guard lock(vehicleMutex);
      if (v["data"]["actorId"] == kEv) vehicle = true;
    }
  });
  if (!subscription) {
    std::fprintf(stderr, "no subscription at the broker\n");
    return 2;
  }

  const std::string scenario = dir_.Write("scenario.json", kScenario).string();
  auto engine = run({writeConfiguration("", "SpineDeviceAddress = d:engine\n")}, {{"PAVLON_REMOTE_SCENARIO", scenario}});
  if (!engine->WaitForOutput("We are connected.", 10s)) {
    std::fprintf(stderr, "pavlon did not connect:\n%s\n", engine->Stderr().c_str());
    return 2;
  }
  const pid_t pid = engine->pid();
  if (nameOf(pid) != "pavlon") {
    std::fprintf(stderr, "process %d is not pavlon but \"%s\"\n", static_cast<int>(pid), nameOf(pid).c_str());
    return 2;
  }
  for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
    std::lock_guard lock(vehicleMutex);
    if (vehicle) break;
  }
  {
    std::lock_guard lock(vehicleMutex);
    if (!vehicle) {
      std::fprintf(stderr, "the vehicle %s was not announced:\n%s\n", kEv, engine->Stderr().c_str());
      return 2;
    }
  }

  std::printf("pavlon (pid %d): %d requests a second for %d s, answered after 2 s; warm-up %d s\n",
              static_cast<int>(pid), kRequestsPerSecond, seconds, warmup);
  const int printEvery = std::max(10, seconds / 10);
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  const auto step = std::chrono::microseconds(1000000 / kRequestsPerSecond);
  auto nextSample = start + std::chrono::seconds(warmup);
  int lastPrinted = -printEvery;
  std::optional<Usage> first, last;
  Usage peak;
  int sendErrors = 0;
  auto next = start;
  for (int n = 1; next < end; ++n, next += step) {
    std::this_thread::sleep_until(next);
    const std::string id = "bench-" + std::to_string(n);
    const int amps = 6 + n % 11;
    std::string limits;
    for (const char* phase : {"a", "b", "c"})
      limits += std::string(limits.empty() ? "" : ", ") + "\"" + phase + R"(": {"value": {"number": )" +
                std::to_string(amps) + R"(, "scale": 0}, "active": true})";
    const std::string request = R"({"type": "org.hesk.emobility.opev.chargingCurrentLimits", "source": "bench", )"
                                R"("specversion": "1.0", "id": ")" + id + R"(", "data": {"actorId": ")" + kEv +
                                R"(", "limits": {)" + limits + "}}}";
    tally.sent(id);
    if (!(*sender)->PublishRaw("eebus/to_eebus", 1, false, request)) sendErrors++;

    const auto now = Clock::now();
    if (now < nextSample) continue;
    nextSample += kSampleEvery;
    const auto u = usageOf(pid);
    if (!u) {
      std::fprintf(stderr, "pavlon (pid %d) is gone or its /proc entries cannot be read\n%s\n", static_cast<int>(pid),
                   engine->Stderr().c_str());
      return 1;
    }
    const double t = std::chrono::duration<double>(now - start).count();
    if (!first) {
      first = u;
      peak = *u;
      print("start", t, *u);
      lastPrinted = static_cast<int>(t);
    } else if (static_cast<int>(t) - lastPrinted >= printEvery) {
      print("", t, *u);
      lastPrinted = static_cast<int>(t);
    }
    last = u;
    peak.threads = std::max(peak.threads, u->threads);
    peak.rssKb = std::max(peak.rssKb, u->rssKb);
    peak.pssKb = std::max(peak.pssKb, u->pssKb);
    peak.privateDirtyKb = std::max(peak.privateDirtyKb, u->privateDirtyKb);
  }
  // The figures at the end of the load, before the last answers come in.
  if (const auto u = usageOf(pid)) {
    last = u;
    peak.threads = std::max(peak.threads, u->threads);
    peak.rssKb = std::max(peak.rssKb, u->rssKb);
    peak.pssKb = std::max(peak.pssKb, u->pssKb);
    peak.privateDirtyKb = std::max(peak.privateDirtyKb, u->privateDirtyKb);
  }
  if (!first || !last) {
    std::fprintf(stderr, "no figures of pavlon were taken\n");
    return 1;
  }
  print("end", std::chrono::duration<double>(Clock::now() - start).count(), *last);

  for (auto until = Clock::now() + kAnswersWithin; Clock::now() < until && !tally.complete();)
    std::this_thread::sleep_for(100ms);
  const auto f = tally.figures();
  const std::size_t journaled = journaledWrites();

  const bool threadsFlat = last->threads <= first->threads + kThreadSlackEnd && peak.threads <= first->threads + kThreadSlackMax;
  const bool rssFlat = last->rssKb <= first->rssKb + kMemorySlackKb;
  const bool privateFlat = last->privateDirtyKb <= first->privateDirtyKb + kMemorySlackKb;
  const bool allAnswered = sendErrors == 0 && f.replied == f.sent && f.replyErrors == 0 && f.verdicts == f.sent &&
                           f.rejected == 0 && f.twice == 0 && journaled == f.sent;

  std::printf("\nthreads: start %ld, end %ld, max %ld (flat: end <= start + %ld, max <= start + %ld): %s\n",
              first->threads, last->threads, peak.threads, kThreadSlackEnd, kThreadSlackMax, threadsFlat ? "flat" : "GREW");
  std::printf("VmRSS:   start %ld kB, end %ld kB (%+ld), max %ld kB (flat: end <= start + %ld kB): %s\n", first->rssKb,
              last->rssKb, last->rssKb - first->rssKb, peak.rssKb, kMemorySlackKb, rssFlat ? "flat" : "GREW");
  std::printf("private dirty: start %ld kB, end %ld kB (%+ld), max %ld kB (flat: end <= start + %ld kB): %s\n",
              first->privateDirtyKb, last->privateDirtyKb, last->privateDirtyKb - first->privateDirtyKb,
              peak.privateDirtyKb, kMemorySlackKb, privateFlat ? "flat" : "GREW");
  std::printf("PSS:     start %ld kB, end %ld kB (%+ld), max %ld kB (not judged: it moves with other processes)\n",
              first->pssKb, last->pssKb, last->pssKb - first->pssKb, peak.pssKb);
  std::printf("requests: %zu sent (%d failed to publish); %zu replies (%zu missing, %zu with an error); %zu remote "
              "results (%zu missing, %zu rejected, %.1f..%.1f s after the request); %zu answered twice; %zu writes "
              "in the journal: %s\n",
              f.sent, sendErrors, f.replied, f.sent - f.replied, f.replyErrors, f.verdicts, f.sent - f.verdicts,
              f.rejected, f.fastestVerdictS, f.slowestVerdictS, f.twice, journaled,
              allAnswered ? "all answered" : "MISSES");

  (*subscription)->Unsubscribe();
  engine->Signal(SIGTERM);
  if (!engine->Wait(10s) || engine->ExitStatus() != 0) {
    std::fprintf(stderr, "pavlon did not stop cleanly\n");
    return 1;
  }
  return threadsFlat && rssFlat && privateFlat && allAnswered ? 0 : 1;
}

int usage() {
  std::fprintf(stderr, "usage: pavlon_emobility_benchmark [seconds [warm-up seconds]]   (defaults 600 and 30)\n");
  return 2;
}

std::optional<int> wholeNumber(const char* text) {
  char* rest = nullptr;
  const long n = std::strtol(text, &rest, 10);
  if (rest == text || *rest != '\0' || n < 0 || n > 86400) return std::nullopt;
  return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3) return usage();
  int seconds = 600;
  if (argc > 1) {
    const auto n = wholeNumber(argv[1]);
    if (!n || *n < 10) return usage();
    seconds = *n;
  }
  int warmup = std::min(30, seconds / 2);
  if (argc > 2) {
    const auto n = wholeNumber(argv[2]);
    if (!n || *n >= seconds) return usage();
    warmup = *n;
  }
  try {
    EmobilityBenchmark bench;
    return bench.measure(seconds, warmup);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pavlon_emobility_benchmark: %s\n", e.what());
    return 2;
  }
}
