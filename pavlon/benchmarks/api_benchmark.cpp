// Latency and throughput of the engine's JSON API (a benchmark, not a test).
// For each N (1, 10, 100) the real pavlon runs on a private broker with a
// scenario of N wallboxes, each with a vehicle plugged in, both answering
// every write at once; beside it, on the same broker, an echo client on
// libmosquitto (a process of its own, as the engine is) sends back every
// request it gets: the floor that the broker and the clients set.  Every
// engine request is followed by one to the echo client; the engines are
// measured at the same time, in turn, in blocks of 50 rounds.  It prints,
// per N, beside its target:
//   "ship.getOwnSki" request -> reply: median and p99; the median at most
//       1.5 times the echo floor's;
//   LPC limit write ("generic.lpc.consumptionPowerLimit" to a wallbox) ->
//       reply and -> "ship.remoteResult": median <= 5 ms, p99 <= 20 ms;
//   opev write ("emobility.opev.chargingCurrentLimits" to a vehicle) ->
//       reply and -> verdict: the same;
//   report -> notification (a vehicle's identification reported through the
//       scenario's control FIFO, until its "emobility.evcc.identification"
//       arrives): median <= 2 ms;
//   requests a second with 32 outstanding ("ship.getOwnSki"): at least half
//       the echo floor's;
//   the engine's CPU time per request in that run (utime + stime of
//       /proc/<pid>/stat).
// Then the growth of the cost: the medians, the rate's share of the floor's
// and the CPU time at every N within 1.5 times of each other (p99s and the
// plain rates are shown beside them; the p99s are judged against their
// targets only: on a shared machine the slowest percent moves with the
// neighbours' load).
//
// The brokers and the requesters run on one CPU and each engine with its
// echo client on a CPU of its own (see Placement); --placement free leaves
// them to the scheduler.
//
//   pavlon_api_benchmark [--samples K] [--wallboxes 1,10,100] [--placement pinned|free]
//   pavlon_api_benchmark --broker HOST:PORT [--samples K]
//
// K samples per figure and N (default 1000); the run takes well under a
// minute.  With --broker no engine is started: the engine already serving
// that broker (requests on "eebus/to_eebus", replies below
// "eebus/from_eebus") is asked "ship.getOwnSki" beside the echo floor on
// that broker (default 300 samples), shown but not judged.  Exit status 0
// when every target holds, 1 when one is missed, 2 when the run could not be
// set up.
#include <fcntl.h>
#include <mosquitto.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "pavlon/main/tests/pavlon_run.h"
#include "tests/support/certificates.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kRequestTopic = "eebus/to_eebus";
constexpr const char* kReplyTopics = "eebus/from_eebus/#";
constexpr const char* kOwnSkiTopic = "eebus/from_eebus/org/hesk/ship/ownSki";
constexpr std::string_view kRemoteResultTopic = "eebus/from_eebus/org/hesk/ship/remoteResult";
constexpr std::string_view kActorAddedTopic = "eebus/from_eebus/org/hesk/actorAdded";
constexpr std::string_view kIdentificationTopic = "eebus/from_eebus/org/hesk/emobility/evcc/identification";
constexpr const char* kEchoRequestTopic = "bench/echo/request";
constexpr const char* kEchoReplyTopic = "bench/echo/reply";
constexpr auto kAnswerWithin = 5s;
constexpr int kOutstanding = 32;
constexpr double kFloorRatio = 1.5;
constexpr double kWriteMedianMs = 5, kWriteP99Ms = 20, kReportMedianMs = 2;
constexpr double kRateShare = 0.5;
constexpr double kGrowth = 1.5;
constexpr int kOwnSkiSeed = 52;

// The text or number that follows "name": in a JSON text, for the flat
// messages of this run (no escapes in the values looked for); empty when
// the member is not there.
std::string_view member(std::string_view json, std::string_view name) {
  const std::string key = "\"" + std::string(name) + "\"";
  std::size_t at = json.find(key);
  if (at == std::string_view::npos) return {};
  at = json.find_first_not_of(" \t\r\n", at + key.size());
  if (at == std::string_view::npos || json[at] != ':') return {};
  at = json.find_first_not_of(" \t\r\n", at + 1);
  if (at == std::string_view::npos) return {};
  if (json[at] == '"') {
    const std::size_t end = json.find('"', at + 1);
    return end == std::string_view::npos ? std::string_view{} : json.substr(at + 1, end - at - 1);
  }
  const std::size_t end = json.find_first_of(",} \t\r\n", at);
  return json.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

// A libmosquitto client with TCP_NODELAY and its own network thread,
// subscribed to `topics` (QoS 1) before the constructor returns.  `onMessage`
// runs on the network thread with the moment the message was taken.
class Link {
 public:
  using OnMessage = std::function<void(Clock::time_point, std::string_view topic, std::string_view payload)>;

  Link(const std::string& host, int port, const std::string& clientId, std::vector<std::string> topics,
       OnMessage onMessage)
      : topics_(std::move(topics)), onMessage_(std::move(onMessage)) {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
    handle_ = mosquitto_new(clientId.c_str(), true, this);
    if (!handle_) throw std::runtime_error("cannot create an MQTT client");
    if (mosquitto_int_option(handle_, MOSQ_OPT_TCP_NODELAY, 1) != MOSQ_ERR_SUCCESS) {
      mosquitto_destroy(handle_);
      throw std::runtime_error("cannot set TCP_NODELAY");
    }
    mosquitto_connect_callback_set(handle_, [](mosquitto* m, void* self, int rc) {
      if (rc != 0) return;
      for (const auto& t : static_cast<Link*>(self)->topics_) mosquitto_subscribe(m, nullptr, t.c_str(), 1);
    });
    mosquitto_subscribe_callback_set(handle_, [](mosquitto*, void* self, int, int, const int*) {
      auto* link = static_cast<Link*>(self);
      {
        std::lock_guard lock(link->mutex_);
        link->subscribed_++;
      }
      link->changed_.notify_all();
    });
    mosquitto_message_callback_set(handle_, [](mosquitto*, void* self, const mosquitto_message* m) {
      const auto at = Clock::now();
      auto* link = static_cast<Link*>(self);
      link->onMessage_(at, m->topic,
                       std::string_view(static_cast<const char*>(m->payload), m->payload ? m->payloadlen : 0));
    });
    if (mosquitto_connect(handle_, host.c_str(), port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(handle_) != MOSQ_ERR_SUCCESS) {
      mosquitto_destroy(handle_);
      throw std::runtime_error("no connection to the broker at " + host + ":" + std::to_string(port));
    }
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 10s, [&] { return subscribed_ >= topics_.size(); })) {
      lock.unlock();
      close();
      throw std::runtime_error("the broker did not take the subscriptions of " + clientId);
    }
  }
  ~Link() { close(); }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Queues a QoS 1 publication; the network thread or this call writes it.
  bool publish(const char* topic, std::string_view payload) {
    return mosquitto_publish(handle_, nullptr, topic, static_cast<int>(payload.size()), payload.data(), 1, false) ==
           MOSQ_ERR_SUCCESS;
  }

 private:
  void close() {
    if (!handle_) return;
    mosquitto_disconnect(handle_);
    mosquitto_loop_stop(handle_, false);
    mosquitto_destroy(handle_);
    handle_ = nullptr;
  }

  mosquitto* handle_ = nullptr;
  const std::vector<std::string> topics_;
  const OnMessage onMessage_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t subscribed_ = 0;
};

// Runs the calling thread on `cpu` while it lives; the threads and processes
// it starts meanwhile keep that CPU.  Nothing when `cpu` is none.
class OnCpu {
 public:
  explicit OnCpu(std::optional<int> cpu) {
    if (!cpu) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(*cpu, &one);
    cpu_set_t saved;
    if (::sched_getaffinity(0, sizeof saved, &saved) == 0 && ::sched_setaffinity(0, sizeof one, &one) == 0)
      saved_ = saved;
  }
  ~OnCpu() {
    if (saved_) ::sched_setaffinity(0, sizeof *saved_, &*saved_);
  }
  OnCpu(const OnCpu&) = delete;
  OnCpu& operator=(const OnCpu&) = delete;

 private:
  std::optional<cpu_set_t> saved_;
};

// Where the processes of a run go.  Left to the scheduler, the echo client,
// which only ever talks to the broker, soon runs on the broker's CPU, where
// a wake-up costs little, while the engine, with threads of its own, runs
// elsewhere and pays a wake-up across CPUs each way: the figures would
// compare placements, not answerers.  So the brokers and the requesters run
// on one CPU and each engine with its echo client on a CPU of its own (an
// engine beside another finds its caches emptied by the other's requests).
struct Placement {
  std::optional<int> broker;
  std::vector<int> answerers;
  std::optional<int> answerer(std::size_t i) const {
    if (answerers.empty()) return std::nullopt;
    return answerers[i % answerers.size()];
  }
};

// The floor: sends every request it gets back at once, unchanged.
class Echo {
 public:
  Echo(const std::string& host, int port)
      : link_(host, port, "api-benchmark-echo", {kEchoRequestTopic},
              [this](Clock::time_point, std::string_view, std::string_view payload) {
                link_.publish(kEchoReplyTopic, payload);
              }) {}

 private:
  Link link_;
};

// The echo client in a process of its own, as the engine is: this program
// again with --echo; it says "echoing" once it listens.
class EchoProcess {
 public:
  EchoProcess(const std::string& host, int port, std::optional<int> cpu) {
    hesk::testing::ProcessOptions o;
    o.argv = {"/proc/self/exe", "--echo", host + ":" + std::to_string(port)};
    {
      OnCpu on(cpu);
      process_ = std::make_unique<hesk::testing::Process>(std::move(o));
    }
    if (!process_->WaitForOutput("echoing", 10s, false))
      throw std::runtime_error("the echo client did not start: " + process_->Stderr());
  }
  ~EchoProcess() { process_->Stop(5s); }

 private:
  std::unique_ptr<hesk::testing::Process> process_;
};

// What came back for each request (by its id) and each report (by its
// value), taken on the requester's network thread.
class Requester {
 public:
  struct Answer {
    Clock::time_point sent;
    std::optional<Clock::time_point> reply, verdict;
    int replyError = -1, verdictError = -1;
    std::string text;  // the reply's text, when asked to keep it
  };

  Requester(const std::string& host, int port, std::vector<std::string> topics)
      : link_(host, port, "api-benchmark", std::move(topics),
              [this](Clock::time_point at, std::string_view topic, std::string_view payload) {
                heard(at, topic, payload);
              }) {}

  // Sends a request; `keep` keeps its reply's text.
  bool send(const std::string& id, const char* topic, const std::string& payload, bool keep = false) {
    {
      std::lock_guard lock(mutex_);
      Answer& a = answers_[id];
      a.sent = Clock::now();
      if (keep) keep_ = id;
    }
    return link_.publish(topic, payload);
  }
  // Marks a report as sent now (it goes out through the control FIFO).
  void reportSent(const std::string& value) {
    std::lock_guard lock(mutex_);
    answers_[value].sent = Clock::now();
  }

  // Waits for the reply (and the verdict, with `verdict`) to `id`; takes and
  // gives its answer, or none after kAnswerWithin.
  std::optional<Answer> await(const std::string& id, bool verdict) {
    std::unique_lock lock(mutex_);
    auto it = answers_.find(id);
    if (it == answers_.end()) return std::nullopt;
    const bool done = changed_.wait_for(lock, kAnswerWithin, [&] {
      return it->second.reply && (!verdict || it->second.verdict);
    });
    Answer a = std::move(it->second);
    answers_.erase(it);
    if (!done) return std::nullopt;
    return a;
  }

  // Requests in flight for the throughput run: counted down as replies come.
  void setFlight(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    flightPrefix_ = prefix;
    inFlight_ = 0;
    landed_ = 0;
  }
  bool sendInFlight(const char* topic, const std::string& payload) {
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, kAnswerWithin, [&] { return inFlight_ < kOutstanding; })) return false;
      inFlight_++;
    }
    return link_.publish(topic, payload);
  }
  std::size_t landed() {
    std::lock_guard lock(mutex_);
    return landed_;
  }
  bool drain() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kAnswerWithin, [&] { return inFlight_ == 0; });
  }
  std::size_t flightErrors() {
    std::lock_guard lock(mutex_);
    return flightErrors_;
  }

  std::size_t actorsAdded() {
    std::lock_guard lock(mutex_);
    return actorsAdded_;
  }

 private:
  void heard(Clock::time_point at, std::string_view topic, std::string_view payload) {
    std::string_view id;
    bool isVerdict = false;
    if (topic == kEchoReplyTopic) {
      id = member(payload, "id");
    } else if (topic == kIdentificationTopic) {
      id = member(payload, "value");
    } else if (topic == kActorAddedTopic) {
      std::lock_guard lock(mutex_);
      actorsAdded_++;
      return;
    } else {
      id = member(payload, "relation");
      isVerdict = topic == kRemoteResultTopic;
    }
    if (id.empty()) return;
    const std::string_view error = member(payload, "errorNumber");
    const int errorNumber = error.empty() ? 0 : std::atoi(std::string(error).c_str());
    {
      std::lock_guard lock(mutex_);
      if (!flightPrefix_.empty() && id.substr(0, flightPrefix_.size()) == flightPrefix_) {
        inFlight_--;
        landed_++;
        if (errorNumber != 0) flightErrors_++;
      } else {
        auto it = answers_.find(std::string(id));
        if (it == answers_.end()) return;
        Answer& a = it->second;
        if (isVerdict) {
          a.verdict = at;
          a.verdictError = errorNumber;
        } else {
          a.reply = at;
          a.replyError = errorNumber;
          if (keep_ == id) a.text = std::string(payload);
        }
      }
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<std::string, Answer> answers_;
  std::string keep_;
  std::string flightPrefix_;
  int inFlight_ = 0;
  std::size_t landed_ = 0, flightErrors_ = 0, actorsAdded_ = 0;
  // Last: its network thread ends before the members it fills go.
  Link link_;
};

std::string request(const std::string& type, const std::string& id, const std::string& data) {
  return R"({"type": "org.hesk.)" + type + R"(", "source": "api-benchmark", "specversion": "1.0", "id": ")" + id +
         R"(", "data": )" + data + "}";
}
// The echo's request: an envelope of the same shape as a "ship.getOwnSki".
std::string echoRequest(const std::string& id) { return request("bench.echo", id, "{}"); }

// Samples in milliseconds; percentiles by nearest rank.
struct Samples {
  std::vector<double> ms;
  void add(Clock::duration d) { ms.push_back(std::chrono::duration<double, std::milli>(d).count()); }
  double at(double p) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    const auto rank = static_cast<std::size_t>(p * static_cast<double>(ms.size()) + 0.999999);
    return ms[std::clamp<std::size_t>(rank, 1, ms.size()) - 1];
  }
  double median() { return at(0.5); }
  double p99() { return at(0.99); }
};

// utime + stime of a process, in seconds; none when it is gone.
std::optional<double> cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = std::stoull(field);
    if (n == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Verdict {
  bool ok = true;
  bool judging = true;  // false: targets are shown, not held
  const char* mark(bool holds) {
    ok = ok && holds;
    return holds ? "ok" : judging ? "MISSED" : "missed (shown only)";
  }
};

std::string fixed(double v, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

// One figure as printed and carried into the growth check.
struct Figure {
  std::string name;
  double median = 0, p99 = 0;
};

// The figures of one engine.
struct Outcome {
  int wallboxes = 0;
  std::vector<Figure> latencies;  // ms
  double rate = 0, floorRate = 0;
  double cpuPerRequestUs = 0;
};

// Measures one engine against the echo floor on its broker, a round or a
// slice at a time, so that the runs of several engines interleave.  Without
// a scenario (`wallboxes` 0) only "ship.getOwnSki" and the floor.
class Bench {
 public:
  // Listens from here on: the engine that starts after this announces its
  // wallboxes once.
  Bench(const std::string& host, int port, int wallboxes, std::optional<int> echoCpu)
      : wallboxes_(wallboxes),
        echo_(host, port, echoCpu),
        requester_(host, port,
                   wallboxes > 0 ? std::vector<std::string>{kReplyTopics, kEchoReplyTopic}
                                 : std::vector<std::string>{kOwnSkiTopic, kEchoReplyTopic}) {}
  ~Bench() {
    if (fifo_ >= 0) ::close(fifo_);
  }
  // The engine's process (for its CPU time) and its scenario's control FIFO.
  void attach(pid_t engine, const std::string& fifo) {
    engine_ = engine;
    openFifo(fifo);
  }

  // Waits until every wallbox and vehicle is announced and a write to each
  // is accepted; false when not within a minute.
  bool ready();
  // One request of each kind, each followed by one to the echo client;
  // counted unless it is a warm-up round.
  bool round(int n, bool counted);
  // Requests with 32 outstanding for `length`, to the engine or the echo.
  bool slice(bool engine, std::chrono::milliseconds length);
  // Prints the figures beside their targets.
  Outcome print(Verdict& verdict);

  const std::string& failure() const { return failure_; }

 private:
  void openFifo(const std::string& path);
  std::string wallbox(int k) const { return "d:wb" + std::to_string(k % wallboxes_); }
  std::string lpc(int k, int n) const {
    return R"({"actorId": ")" + wallbox(k) + R"(:[1]", "limit": {"value": {"number": )" + std::to_string(4000 + n % 1000) +
           R"(, "scale": 0}, "isActive": true}})";
  }
  std::string opev(int k, int n) const {
    std::string limits;
    for (const char* phase : {"a", "b", "c"})
      limits += std::string(limits.empty() ? "" : ", ") + "\"" + phase + R"(": {"value": {"number": )" +
                std::to_string(6 + n % 11) + R"(, "scale": 0}, "active": true})";
    return R"({"actorId": ")" + wallbox(k) + R"(:[1,1]", "limits": {)" + limits + "}}";
  }
  // One request and its answer (reply, and verdict with `verdict`).
  std::optional<Requester::Answer> exchange(const std::string& id, const std::string& type, const std::string& data,
                                            bool verdict, bool keep = false);
  // One round trip through the echo client into the floor's samples.
  bool echoOnce(bool counted);
  bool report(int k, Samples* s);

  const int wallboxes_;
  std::optional<pid_t> engine_;
  EchoProcess echo_;
  Requester requester_;
  int fifo_ = -1;
  long next_ = 0;
  Samples floor_, ownSki_, lpcReply_, lpcVerdict_, opevReply_, opevVerdict_, reports_;
  double engineSeconds_ = 0, echoSeconds_ = 0, cpuSeconds_ = 0;
  std::size_t engineCount_ = 0, echoCount_ = 0;
  std::string failure_;
};

void Bench::openFifo(const std::string& path) {
  // The engine makes the FIFO and keeps it open for reading.
  for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
    fifo_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fifo_ >= 0) break;
  }
  if (fifo_ < 0) throw std::runtime_error("the control FIFO " + path + " has no reader");
  ::fcntl(fifo_, F_SETFL, 0);
}

std::optional<Requester::Answer> Bench::exchange(const std::string& id, const std::string& type,
                                                 const std::string& data, bool verdict, bool keep) {
  if (!requester_.send(id, kRequestTopic, request(type, id, data), keep)) {
    failure_ = "publishing " + type + " failed";
    return std::nullopt;
  }
  auto a = requester_.await(id, verdict);
  if (!a) {
    failure_ = type + " " + data + ": no " + (verdict ? "reply and verdict" : "reply") + " within 5 s";
  } else if (a->replyError != 0 || (verdict && a->verdictError != 0)) {
    failure_ = type + " " + data + ": error number " + std::to_string(a->replyError) +
               (verdict ? ", verdict " + std::to_string(a->verdictError) : "");
    return std::nullopt;
  }
  return a;
}

bool Bench::echoOnce(bool counted) {
  const std::string id = "echo-" + std::to_string(++next_);
  if (!requester_.send(id, kEchoRequestTopic, echoRequest(id))) return false;
  const auto a = requester_.await(id, false);
  if (!a) {
    failure_ = "the echo client did not answer within 5 s";
    return false;
  }
  if (counted) floor_.add(*a->reply - a->sent);
  return true;
}

bool Bench::report(int k, Samples* s) {
  const std::string value = "rep-" + std::to_string(++next_);
  const std::string line = R"({"cmd": "report", "actorId": ")" + wallbox(k) +
                           R"(:[1,1]", "useCase": "evCommissioningAndConfiguration", "operation": "onIdentification", )"
                           R"("value": {"value": ")" + value + R"(", "type": "Other"}})" + "\n";
  requester_.reportSent(value);
  if (::write(fifo_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    failure_ = std::string("writing to the control FIFO failed: ") + std::strerror(errno);
    return false;
  }
  const auto a = requester_.await(value, false);
  if (!a) {
    failure_ = "the report " + value + " became no notification within 5 s";
    return false;
  }
  if (s) s->add(*a->reply - a->sent);
  return true;
}

bool Bench::ready() {
  const auto until = Clock::now() + 60s;
  while (requester_.actorsAdded() < static_cast<std::size_t>(2 * wallboxes_)) {
    if (Clock::now() > until) {
      failure_ = "only " + std::to_string(requester_.actorsAdded()) + " of " + std::to_string(2 * wallboxes_) +
                 " wallboxes and vehicles were announced";
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  // A wallbox's scenario support reaches its use cases right after its
  // announcement: a write may be refused until then.
  for (int k = 0; k < wallboxes_; ++k) {
    for (bool lpcWrite : {true, false}) {
      for (;;) {
        const std::string id = "ready-" + std::to_string(++next_);
        if (exchange(id, lpcWrite ? "generic.lpc.consumptionPowerLimit" : "emobility.opev.chargingCurrentLimits",
                     lpcWrite ? lpc(k, 0) : opev(k, 0), true))
          break;
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
      }
    }
  }
  failure_.clear();
  return true;
}

bool Bench::round(int n, bool counted) {
  const std::string id = "b" + std::to_string(++next_);
  const auto a = exchange(id + "-ski", "ship.getOwnSki", "{}", false, n == 0);
  if (!a) return false;
  // The engine of a run of its own answers with the SKI of the certificate
  // it was given.
  if (n == 0 && wallboxes_ > 0) {
    const std::string ski = hesk::testing::SkiText(kOwnSkiSeed);
    if (member(a->text, "ski") != ski) {
      failure_ = "\"ship.getOwnSki\" answered " + a->text + ", not the SKI " + ski;
      return false;
    }
  }
  if (counted) ownSki_.add(*a->reply - a->sent);
  if (!echoOnce(counted)) return false;
  if (wallboxes_ == 0) return true;

  const auto l = exchange(id + "-lpc", "generic.lpc.consumptionPowerLimit", lpc(n, n), true);
  if (!l) return false;
  if (counted) lpcReply_.add(*l->reply - l->sent), lpcVerdict_.add(*l->verdict - l->sent);
  if (!echoOnce(counted)) return false;

  const auto o = exchange(id + "-opev", "emobility.opev.chargingCurrentLimits", opev(n, n), true);
  if (!o) return false;
  if (counted) opevReply_.add(*o->reply - o->sent), opevVerdict_.add(*o->verdict - o->sent);
  if (!echoOnce(counted)) return false;

  return report(n, counted ? &reports_ : nullptr) && echoOnce(counted);
}

bool Bench::slice(bool engine, std::chrono::milliseconds length) {
  const std::string prefix = "flight-" + std::to_string(++next_) + "-";
  requester_.setFlight(prefix);
  const auto cpuBefore = engine && engine_ ? cpuSeconds(*engine_) : std::optional<double>(0);
  const auto start = Clock::now();
  for (long n = 0; Clock::now() - start < length; ++n) {
    const std::string id = prefix + std::to_string(n);
    const bool sent = engine ? requester_.sendInFlight(kRequestTopic, request("ship.getOwnSki", id, "{}"))
                             : requester_.sendInFlight(kEchoRequestTopic, echoRequest(id));
    if (!sent) {
      failure_ = std::string(engine ? "the engine" : "the echo client") + " stopped answering with " +
                 std::to_string(kOutstanding) + " outstanding";
      return false;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::size_t landed = requester_.landed();
  const auto cpuAfter = engine && engine_ ? cpuSeconds(*engine_) : std::optional<double>(0);
  const bool drained = requester_.drain() && requester_.flightErrors() == 0;
  requester_.setFlight("");
  if (!drained) {
    failure_ = "a request with 32 outstanding had no reply or an error";
    return false;
  }
  if (!cpuBefore || !cpuAfter) {
    failure_ = "the engine's /proc entry cannot be read";
    return false;
  }
  if (engine) {
    engineSeconds_ += seconds;
    engineCount_ += landed;
    cpuSeconds_ += *cpuAfter - *cpuBefore;
  } else {
    echoSeconds_ += seconds;
    echoCount_ += landed;
  }
  return true;
}

void printLatency(const char* what, Samples& s, const std::string& target) {
  std::printf("  %-44s median %7.3f ms   p99 %7.3f ms   %s\n", what, s.median(), s.p99(), target.c_str());
}

Outcome Bench::print(Verdict& verdict) {
  Outcome out;
  out.wallboxes = wallboxes_;
  const double ratio = ownSki_.median() / floor_.median();
  printLatency("echo floor: request -> reply", floor_, "(the floor)");
  printLatency("\"ship.getOwnSki\" request -> reply", ownSki_,
               "median / floor's " + fixed(ratio, 2) + " <= " + fixed(kFloorRatio, 1) + ": " +
                   verdict.mark(ratio <= kFloorRatio));
  out.latencies.push_back({"getOwnSki -> reply", ownSki_.median(), ownSki_.p99()});
  out.latencies.push_back({"echo floor", floor_.median(), floor_.p99()});
  if (wallboxes_ > 0) {
    const std::string writeTarget =
        "median <= " + fixed(kWriteMedianMs, 0) + " ms, p99 <= " + fixed(kWriteP99Ms, 0) + " ms: ";
    struct Row {
      const char* what;
      const char* name;
      Samples& s;
    };
    for (Row row : {Row{"LPC limit write -> reply", "LPC write -> reply", lpcReply_},
                    Row{"LPC limit write -> \"ship.remoteResult\"", "LPC write -> verdict", lpcVerdict_},
                    Row{"opev write -> reply", "opev write -> reply", opevReply_},
                    Row{"opev write -> verdict", "opev write -> verdict", opevVerdict_}}) {
      const bool holds = row.s.median() <= kWriteMedianMs && row.s.p99() <= kWriteP99Ms;
      printLatency(row.what, row.s, writeTarget + verdict.mark(holds));
      out.latencies.push_back({row.name, row.s.median(), row.s.p99()});
    }
    printLatency("report -> notification", reports_,
                 "median <= " + fixed(kReportMedianMs, 0) + " ms: " + verdict.mark(reports_.median() <= kReportMedianMs));
    out.latencies.push_back({"report -> notification", reports_.median(), reports_.p99()});
  }
  out.rate = static_cast<double>(engineCount_) / engineSeconds_;
  out.floorRate = static_cast<double>(echoCount_) / echoSeconds_;
  out.cpuPerRequestUs = engineCount_ > 0 ? cpuSeconds_ * 1e6 / static_cast<double>(engineCount_) : 0;
  const double share = out.rate / out.floorRate;
  std::printf("  %-44s engine %6.0f/s   floor %6.0f/s   engine / floor %.2f >= %.1f: %s\n",
              "requests a second, 32 outstanding", out.rate, out.floorRate, share, kRateShare,
              verdict.mark(share >= kRateShare));
  if (engine_) std::printf("  %-44s %.1f us\n", "engine CPU time per request (32 outstanding)", out.cpuPerRequestUs);
  std::fflush(stdout);
  return out;
}

// Rounds in blocks, then slices, of every bench in turn: a change of the
// machine's load falls on all of them and on their floors alike.  A block
// keeps its engine's CPU busy (a CPU that was left idle answers its first
// request late, whoever's it is); the first round of each block, and the
// first block, are not counted.
bool measureAll(const std::vector<Bench*>& benches, int samples) {
  constexpr int kBlock = 50;
  int n = 0;
  auto block = [&](int rounds, bool counted) {
    for (Bench* b : benches)
      for (int i = 0; i <= rounds; ++i)
        if (!b->round(n + i, counted && i > 0)) return false;
    n += rounds + 1;
    return true;
  };
  if (!block(std::max(10, samples / 10), false)) return false;
  for (int done = 0; done < samples; done += kBlock)
    if (!block(std::min(kBlock, samples - done), true)) return false;
  constexpr int kSlices = 4;
  constexpr auto kSlice = 500ms;
  for (int s = 0; s < kSlices; ++s)
    for (Bench* b : benches)
      if (!b->slice(true, kSlice) || !b->slice(false, kSlice)) return false;
  return true;
}

std::string scenario(int wallboxes) {
  std::string devices;
  for (int k = 0; k < wallboxes; ++k) {
    char ski[41];
    std::snprintf(ski, sizeof ski, "%040x", 0x5200 + k);
    const std::string wb = "d:wb" + std::to_string(k);
    devices += std::string(k ? ",\n" : "") + R"({"device": ")" + wb + R"(", "shipId": "WB-)" + std::to_string(k) +
               R"(", "ski": ")" + ski + R"(", "entities": [
  {"entity": [1], "type": "EVSE", "writeAnswer": 0,
   "scenarios": {"limitationOfPowerConsumption": [1, 2, 3, 4]},
   "data": {"LoadControlLimitDescriptionListData": {"loadControlLimitDescriptionData": [
              {"limitId": 3, "scopeType": "activePowerLimit", "limitDirection": "consume"}]},
            "DeviceConfigurationKeyValueDescriptionListData": {"deviceConfigurationKeyValueDescriptionData": [
              {"keyId": 1, "keyName": "failsafeConsumptionActivePowerLimit"},
              {"keyId": 2, "keyName": "failsafeDurationMinimum"}]}}},
  {"entity": [1, 1], "type": "EV", "parent": [1], "writeAnswer": 0,
   "scenarios": {"overloadProtectionByEvChargingCurrentCurtailment": [1, 2, 3]},
   "reports": [{"useCase": "overloadProtectionByEvChargingCurrentCurtailment", "operation": "onCurrentConstraints",
                "value": {"a": {"min": {"number": 6, "scale": 0}, "max": {"number": 16, "scale": 0}},
                          "b": {"min": {"number": 6, "scale": 0}, "max": {"number": 16, "scale": 0}},
                          "c": {"min": {"number": 6, "scale": 0}, "max": {"number": 16, "scale": 0}}}}],
   "vehicle": {"phases": ["a", "b", "c"], "minCurrent": 6, "maxCurrent": 16}}]})";
  }
  return R"({"control": "control.fifo", "devices": [)" + devices + "]}";
}

// The engine on a private broker of its own with a scenario of `wallboxes`
// wallboxes, each with a vehicle, and its bench.
class EngineRun : public pavlon_test::PavlonRun {
 public:
  void TestBody() override {}

  // Starts the engine and waits until its wallboxes are ready; false, with
  // why on stderr, when it does not get there.
  bool start(int wallboxes, std::optional<int> cpu);
  // SIGTERM; true when it ended cleanly.
  bool stop();
  Bench& bench() { return *bench_; }
  pid_t pid() const { return engine_->pid(); }
  std::string output() const { return engine_->Stderr(); }

 private:
  std::unique_ptr<Bench> bench_;
  std::unique_ptr<hesk::testing::Process> engine_;
};

bool EngineRun::start(int wallboxes, std::optional<int> cpu) {
  const auto own = hesk::testing::MakeTestCertificate(hesk::testing::SkiBytes(kOwnSkiSeed));
  dir_.Write("prime256v1CertDER.bin", std::string(own.certificate.begin(), own.certificate.end()));
  dir_.Write("prime256v1KeyDER.bin", std::string(own.privateKey.begin(), own.privateKey.end()));
  const std::string file = dir_.Write("scenario.json", scenario(wallboxes)).string();
  bench_ = std::make_unique<Bench>(broker_.host(), broker_.port(), wallboxes, cpu);
  {
    OnCpu on(cpu);
    engine_ = run({writeConfiguration("", "SpineDeviceAddress = d:engine\n")}, {{"PAVLON_REMOTE_SCENARIO", file}});
  }
  if (!engine_->WaitForOutput("We are connected.", 20s)) {
    std::fprintf(stderr, "pavlon did not connect:\n%s\n", engine_->Stderr().c_str());
    return false;
  }
  bench_->attach(engine_->pid(), (dir_.path() / "control.fifo").string());
  if (!bench_->ready()) {
    std::fprintf(stderr, "%d wallboxes: %s\n%s\n", wallboxes, bench_->failure().c_str(), engine_->Stderr().c_str());
    return false;
  }
  return true;
}

bool EngineRun::stop() {
  bench_.reset();
  engine_->Signal(SIGTERM);
  return engine_->Wait(20s) && engine_->ExitStatus() == 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: pavlon_api_benchmark [--samples K] [--wallboxes 1,10,100] [--placement pinned|free]\n"
               "       pavlon_api_benchmark --broker HOST:PORT [--samples K]\n");
  return 2;
}

std::optional<int> wholeNumber(const std::string& text, int least, int most) {
  char* rest = nullptr;
  const long n = std::strtol(text.c_str(), &rest, 10);
  if (text.empty() || *rest != '\0' || n < least || n > most) return std::nullopt;
  return static_cast<int>(n);
}

// The last `engines` + 1 CPUs this process may use (fewer when it has not
// that many, engines then sharing); none when it has only one.
Placement pinned(std::size_t engines) {
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  if (cpus.size() < 2) return {};
  const std::size_t first = cpus.size() - std::min(cpus.size(), engines + 1);
  return {cpus[first], std::vector<int>(cpus.begin() + static_cast<long>(first) + 1, cpus.end())};
}

// HOST:PORT; none when it is not that.
std::optional<std::pair<std::string, int>> address(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  const auto port = wholeNumber(text.substr(colon + 1), 1, 65535);
  if (!port) return std::nullopt;
  return std::pair{text.substr(0, colon), *port};
}

void printGrowth(const std::vector<Outcome>& runs, Verdict& verdict) {
  std::printf("\ncost growth: each figure at");
  for (const auto& r : runs) std::printf(" N=%d", r.wallboxes);
  std::printf(" (largest / smallest <= %.1f; p99s shown, judged against their targets above)\n", kGrowth);
  auto row = [&](const std::string& name, const std::vector<double>& values, const char* unit, bool judged) {
    std::printf("  %-36s", name.c_str());
    for (double v : values) std::printf(" %9.3f", v);
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    const double growth = *lo > 0 ? *hi / *lo : 0;
    std::printf(" %-3s  x%.2f", unit, growth);
    if (judged) std::printf("  %s", verdict.mark(*lo > 0 && growth <= kGrowth));
    std::printf("\n");
  };
  for (std::size_t i = 0; i < runs[0].latencies.size(); ++i) {
    std::vector<double> medians, p99s;
    for (const auto& r : runs) medians.push_back(r.latencies[i].median), p99s.push_back(r.latencies[i].p99);
    const bool floor = runs[0].latencies[i].name == "echo floor";
    row(runs[0].latencies[i].name + " median", medians, "ms", !floor);
    row(runs[0].latencies[i].name + " p99", p99s, "ms", false);
  }
  // The rate is judged as its share of the floor's: each engine has a CPU
  // of its own, and how busy the machine keeps that CPU moves the engine's
  // rate and its floor's alike.
  std::vector<double> rates, shares, cpus;
  for (const auto& r : runs)
    rates.push_back(r.rate), shares.push_back(r.rate / r.floorRate), cpus.push_back(r.cpuPerRequestUs);
  row("requests a second, 32 outstanding", rates, "/s", false);
  row("  the same, share of the floor's", shares, "", true);
  row("engine CPU time per request", cpus, "us", true);
}

// Every N at once, each engine on its own broker, measured in turn.
int benchmarkEngines(const std::vector<int>& wallboxes, int samples, const Placement& placement) {
  Verdict verdict;
  // The brokers and the requesters' network threads start here.
  OnCpu on(placement.broker);
  std::vector<std::unique_ptr<EngineRun>> runs;
  std::vector<Bench*> benches;
  const auto setup = Clock::now();
  for (std::size_t i = 0; i < wallboxes.size(); ++i) {
    runs.push_back(std::make_unique<EngineRun>());
    if (!runs.back()->start(wallboxes[i], placement.answerer(i))) return 2;
    benches.push_back(&runs.back()->bench());
  }
  if (placement.broker) {
    std::printf("brokers and requesters on CPU %d; engines with their echo clients on CPU", *placement.broker);
    for (std::size_t i = 0; i < wallboxes.size(); ++i) std::printf(" %d (N=%d)", *placement.answerer(i), wallboxes[i]);
    std::printf("\n");
  }
  std::printf("engines ready after %.1f s; %d samples a figure, taken in turn from each engine\n",
              std::chrono::duration<double>(Clock::now() - setup).count(), samples);
  std::fflush(stdout);
  const auto start = Clock::now();
  const bool measured = measureAll(benches, samples);
  std::vector<Outcome> outcomes;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::printf("\n%d wallbox%s with a vehicle each (pavlon pid %d)\n", wallboxes[i], wallboxes[i] == 1 ? "" : "es",
                static_cast<int>(runs[i]->pid()));
    if (!runs[i]->bench().failure().empty()) {
      std::printf("  FAILED: %s\n", runs[i]->bench().failure().c_str());
      std::fprintf(stderr, "%s\n", runs[i]->output().c_str());
      verdict.ok = false;
      continue;
    }
    if (measured) outcomes.push_back(runs[i]->bench().print(verdict));
  }
  if (measured && outcomes.size() > 1) printGrowth(outcomes, verdict);
  std::printf("\nmeasured in %.1f s\n", std::chrono::duration<double>(Clock::now() - start).count());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!runs[i]->stop()) {
      std::printf("pavlon with %d wallboxes did not stop cleanly\n", wallboxes[i]);
      verdict.ok = false;
    }
  }
  verdict.ok = verdict.ok && measured;
  std::printf("%s\n", verdict.ok ? "every target holds" : "a target was MISSED");
  return verdict.ok ? 0 : 1;
}

// The engine already serving a broker: "ship.getOwnSki" against the floor.
// Shown, not judged: that engine runs wherever the scheduler puts it.
int benchmarkRunningEngine(const std::string& host, int port, int samples) {
  Verdict shown{true, false};
  Bench bench(host, port, 0, std::nullopt);
  std::printf("the engine on %s:%d, %d samples (its placement is the scheduler's: the targets are judged by a "
              "run of its own)\n",
              host.c_str(), port, samples);
  if (!measureAll({&bench}, samples)) {
    std::printf("  FAILED: %s\n", bench.failure().c_str());
    return 1;
  }
  bench.print(shown);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<int> samples;
  std::vector<int> wallboxes = {1, 10, 100};
  std::string broker, echo;
  bool pin = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--samples") {
      samples = wholeNumber(value, 10, 1000000);
      if (!samples) return usage();
    } else if (arg == "--wallboxes") {
      wallboxes.clear();
      std::istringstream list(value);
      for (std::string item; std::getline(list, item, ',');) {
        const auto n = wholeNumber(item, 1, 1000);
        if (!n) return usage();
        wallboxes.push_back(*n);
      }
      if (wallboxes.empty()) return usage();
    } else if (arg == "--broker") {
      broker = value;
    } else if (arg == "--echo") {
      echo = value;
    } else if (arg == "--placement") {
      if (value != "pinned" && value != "free") return usage();
      pin = value == "pinned";
    } else {
      return usage();
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  try {
    if (!echo.empty()) {
      const auto at = address(echo);
      if (!at) return usage();
      Echo client(at->first, at->second);
      std::printf("echoing\n");
      std::fflush(stdout);
      ::pause();  // until the benchmark ends it
      return 0;
    }
    if (!broker.empty()) {
      const auto at = address(broker);
      if (!at) return usage();
      return benchmarkRunningEngine(at->first, at->second, samples.value_or(300));
    }
    return benchmarkEngines(wallboxes, samples.value_or(1000), pin ? pinned(wallboxes.size()) : Placement{});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pavlon_api_benchmark: %s\n", e.what());
    return 2;
  }
}
