// Whole-program runs of gundrel: the real binary, started as a daemon on the
// simulated chip (spidev shim preloaded) against a private mosquitto broker.
#include <algorithm>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gdr.pb-c.h"
#include "gundrel/tests/scratch_dir.h"
#include "teridian.pb-c.h"
#include "tests/support/mosquitto.h"
#include "tests/support/process.h"

namespace gundrel_test {
namespace {

using namespace std::chrono_literals;
using hesk::testing::Mosquitto;
using hesk::testing::MosquittoOptions;
using hesk::testing::Process;
using hesk::testing::ProcessOptions;

const std::string& Gundrel() {
  static const std::string path = hesk::testing::Built(GUNDREL_BINARY);
  return path;
}

// LD_PRELOAD of the daemon's runs: the simulated chip's shim, after the
// sanitizers' runtime in a sanitizer build.
std::string ShimPreload() {
  const std::string runtime = GUNDREL_SANITIZER_PRELOAD;
  const std::string shim = hesk::testing::Built(GUNDREL_METERCHIP_SHIM);
  return runtime.empty() ? shim : runtime + " " + shim;
}

constexpr uint64_t Key(int c, int d) {
  return (uint64_t{1} << 40) | (uint64_t(c) << 24) | (uint64_t(d) << 16) | 0xFF;
}

struct Message {
  std::string topic;
  std::string payload;
  bool retain = false;
};

// A subscriber on the meter's three topics.
class Subscriber {
 public:
  explicit Subscriber(uint16_t port) {
    mosquitto_lib_init();
    client_ = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
      static_cast<Subscriber*>(self)->Add(m);
    });
    mosquitto_connect_callback_set(client_, [](mosquitto* c, void*, int) {
      mosquitto_subscribe(c, nullptr, "gdr/local/#", 2);
      mosquitto_subscribe(c, nullptr, "teridian-service/teridianvalues", 2);
    });
    EXPECT_EQ(mosquitto_connect(client_, "127.0.0.1", port, 20), MOSQ_ERR_SUCCESS);
    mosquitto_loop_start(client_);
  }
  ~Subscriber() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
  }

  // Waits until `count` messages on `topic` have arrived; returns them all.
  std::vector<Message> WaitFor(const std::string& topic, size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return CountLocked(topic) >= count; });
    std::vector<Message> out;
    for (const auto& m : messages_)
      if (m.topic == topic) out.push_back(m);
    return out;
  }

 private:
  void Add(const mosquitto_message* m) {
    std::lock_guard lock(mutex_);
    messages_.push_back(
        {m->topic, std::string(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)), m->retain});
    cv_.notify_all();
  }
  size_t CountLocked(const std::string& topic) const {
    size_t n = 0;
    for (const auto& m : messages_) n += m.topic == topic;
    return n;
  }

  mosquitto* client_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Message> messages_;
};

struct SyslogRecord {
  int priority = -1;  // -1: not in the form "<PRI>Mmm dd hh:mm:ss ident[pid]: text"
  std::string ident;
  pid_t pid = -1;
  std::string text;
  std::string raw;
};

SyslogRecord ParseSyslog(const std::string& raw) {
  static const std::regex form(R"(^<(\d+)>[A-Z][a-z]{2} [ 1-3]\d \d\d:\d\d:\d\d ([^ \[]+)\[(\d+)\]: ([\s\S]*)$)");
  SyslogRecord r;
  r.raw = raw;
  std::smatch m;
  if (!std::regex_match(raw, m, form)) return r;
  r.priority = std::stoi(m[1]);
  r.ident = m[2];
  r.pid = static_cast<pid_t>(std::stol(m[3]));
  r.text = m[4];
  return r;
}

// The local syslog for the daemon: a datagram socket at <root>/dev/log.  A
// thread keeps reading (as a syslog daemon does) unless `reading` is false;
// then the records pile up in the socket until its queue is full.
class SyslogSocket {
 public:
  explicit SyslogSocket(const std::filesystem::path& root, bool reading = true) {
    path_ = root / "dev" / "log";
    std::filesystem::create_directories(path_.parent_path());
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    if (reading) reader_ = std::jthread([this](std::stop_token stop) { Read(stop); });
  }
  ~SyslogSocket() {
    if (reader_.joinable()) {
      reader_.request_stop();
      reader_.join();
    }
    ::close(fd_);
    std::filesystem::remove(path_);
  }

  // Waits until a record with `text` has come; returns every record so far.
  std::vector<SyslogRecord> WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
    return WaitForRecord([&](const SyslogRecord& r) { return r.text == text; }, timeout);
  }
  // Waits until a record of `priority` has come; returns every record so far.
  std::vector<SyslogRecord> WaitForPriority(int priority, std::chrono::milliseconds timeout) {
    return WaitForRecord([&](const SyslogRecord& r) { return r.priority == priority; }, timeout);
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }
  // Every record once what is in the socket now has been read (the reader
  // has found it empty once).
  std::vector<SyslogRecord> Settled(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    const uint64_t idle = idle_;
    cv_.wait_for(lock, timeout, [&] { return idle_ > idle + 1; });
    return records_;
  }

 private:
  template <class Match>
  std::vector<SyslogRecord> WaitForRecord(Match match, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return std::any_of(records_.begin(), records_.end(), match); });
    return records_;
  }
  void Read(const std::stop_token& stop) {
    char buffer[4096];
    while (!stop.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) {
        std::lock_guard lock(mutex_);
        ++idle_;
        cv_.notify_all();
        continue;
      }
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) continue;
      std::lock_guard lock(mutex_);
      records_.push_back(ParseSyslog(std::string(buffer, static_cast<size_t>(n))));
      cv_.notify_all();
    }
  }

  std::filesystem::path path_;
  int fd_ = -1;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<SyslogRecord> records_;
  uint64_t idle_ = 0;  // polls that found the socket empty
  std::jthread reader_;
};

bool Has(const std::vector<SyslogRecord>& records, const std::string& text) {
  for (const auto& r : records)
    if (r.text == text) return true;
  return false;
}

std::string Dump(const std::vector<SyslogRecord>& records) {
  std::string out;
  for (const auto& r : records) out += r.raw + "\n";
  return out;
}

struct DecodedValues {
  int status = -1;
  int64_t seconds = 0;
  int32_t nanos = 0;
  std::map<uint64_t, uint64_t> values;
};

DecodedValues DecodeGdrs(const std::string& payload) {
  DecodedValues out;
  GDRs* gdrs = gdrs__unpack(nullptr, payload.size(), reinterpret_cast<const uint8_t*>(payload.data()));
  EXPECT_NE(gdrs, nullptr);
  if (!gdrs) return out;
  EXPECT_EQ(gdrs->n_gdrs, 1u);
  if (gdrs->n_gdrs == 1) {
    EXPECT_STREQ(gdrs->gdrs[0]->key, "smart-meter");
    const GDR* gdr = gdrs->gdrs[0]->value;
    out.status = gdr->status;
    if (gdr->timestamp) {
      out.seconds = gdr->timestamp->seconds;
      out.nanos = gdr->timestamp->nanos;
    }
    for (size_t i = 0; i < gdr->n_values; ++i) out.values[gdr->values[i]->key] = gdr->values[i]->value;
  }
  gdrs__free_unpacked(gdrs, nullptr);
  return out;
}

std::map<std::string, std::string> DecodeConfigMeta(const std::string& payload, size_t* n_codes) {
  std::map<std::string, std::string> meta;
  GCRs* gcrs = gcrs__unpack(nullptr, payload.size(), reinterpret_cast<const uint8_t*>(payload.data()));
  EXPECT_NE(gcrs, nullptr);
  if (!gcrs) return meta;
  EXPECT_EQ(gcrs->n_gcrs, 1u);
  const GCR* gcr = gcrs->gcrs[0]->value;
  EXPECT_STREQ(gcr->id, "smart-meter");
  EXPECT_STREQ(gcr->label, "Internal metering");
  EXPECT_EQ(gcr->class_, CLASS__CLASS_HYBRID);
  EXPECT_EQ(gcr->devicetype, DEVICE_TYPE__DEVICE_TYPE_GRID_CONNECTION_POINT);
  *n_codes = gcr->n_codes;
  for (size_t i = 0; i < gcr->n_meta; ++i) meta[gcr->meta[i]->key] = gcr->meta[i]->value;
  meta["#timestamp"] = gcr->timestamp ? std::to_string(gcr->timestamp->seconds) + "." +
                                            std::to_string(gcr->timestamp->nanos)
                                      : "";
  gcrs__free_unpacked(gcrs, nullptr);
  return meta;
}

// A steady three-phase load: L1 and L2 draw, L3 feeds in.
constexpr const char* kSteadyLoad =
    "interval 100\n"
    "at 0 i=10000,8000,6000 u=230000,231000,229000 pf=1000,1000,-1000 f=50020\n";

class DaemonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The daemon leaves its starting process; as subreaper the test can
    // still wait for it and see how it ended.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }

  void SetUp() override {
    root_.Write("dev/spidev0.0", "");
    std::filesystem::create_directories(root_.path() / "run");
    WriteScript(kSteadyLoad);
  }

  void TearDown() override {
    // Never leave a daemon behind.
    if (const pid_t pid = DaemonPid(); pid > 0 && ::kill(pid, 0) == 0) {
      ::kill(pid, SIGKILL);
      WaitForExit(pid, 5s);
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  void WriteScript(const std::string& text) { root_.Write("meterchip.txt", text); }

  // Runs the starting process to its end; returns its exit status.
  int Run(std::vector<std::string> args, const std::string& program = Gundrel()) {
    ProcessOptions o;
    o.argv = {program};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {{"HESK_ROOT", root_.str()},
             {"LD_PRELOAD", ShimPreload()},
             {"HESK_METERCHIP_SCRIPT", (root_.path() / "meterchip.txt").string()}};
    last_ = std::make_unique<Process>(std::move(o));
    if (!last_->Wait(25s)) return -1000;
    return last_->ExitStatus();
  }

  int Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-r", std::to_string(broker_->port())};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }

  std::filesystem::path PidFile(const std::string& name = "gundrel") const {
    return root_.path() / "run" / (name + ".pid");
  }

  // -1 without a PID file: check it before kill(), for which -1 means every
  // process the test may signal.
  pid_t DaemonPid(const std::string& name = "gundrel") const {
    std::ifstream in(PidFile(name));
    pid_t pid = -1;
    in >> pid;
    return pid;
  }

  // Waits for a (re-parented) daemon to end; its exit status, or -1.
  static int WaitForExit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (r < 0) return ::kill(pid, 0) == 0 ? -1 : -2;  // not ours: gone or still there
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  ScratchDir root_;
  std::unique_ptr<Mosquitto> broker_ = std::make_unique<Mosquitto>(MosquittoOptions{.persistence = false});
  std::unique_ptr<Process> last_;
};

TEST_F(DaemonTest, PublishesConfigurationAndSamplesAndEndsCleanlyOnSigterm) {
  ASSERT_EQ(Start(), 0) << last_->Stderr();
  const pid_t pid = DaemonPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, 0), 0);

  // Subscribed after the start: the configuration record is retained.
  Subscriber sub(broker_->port());
  auto config = sub.WaitFor("gdr/local/config/smart-meter", 1, 5s);
  ASSERT_EQ(config.size(), 1u);
  EXPECT_TRUE(config[0].retain);
  size_t n_codes = 0;
  auto meta = DecodeConfigMeta(config[0].payload, &n_codes);
  EXPECT_EQ(n_codes, 59u);
  EXPECT_EQ(meta["sample_interval"], "100");
  EXPECT_EQ(meta["ct_ratio"], "1:1");

  // The first read comes two seconds after the start, then one per sample.
  auto samples = sub.WaitFor("gdr/local/values/smart-meter", 12, 8s);
  ASSERT_GE(samples.size(), 12u);
  for (const auto& m : samples) EXPECT_FALSE(m.retain);
  const DecodedValues first = DecodeGdrs(samples[1].payload);
  EXPECT_EQ(first.status, STATUS__STATUS_OK);
  ASSERT_EQ(first.values.size(), 59u);
  EXPECT_EQ(first.values.at(Key(1, 4)), 2774000u);   // total import: 23000 + 18480 - 13740 (0.1 W), in mW
  EXPECT_EQ(first.values.at(Key(2, 4)), 0u);
  EXPECT_EQ(first.values.at(Key(21, 4)), 2300000u);  // L1: 230 V x 10 A
  EXPECT_EQ(first.values.at(Key(41, 4)), 1848000u);  // L2: 231 V x 8 A
  EXPECT_EQ(first.values.at(Key(61, 4)), 0u);
  EXPECT_EQ(first.values.at(Key(62, 4)), 1374000u);  // L3 feeds in 229 V x 6 A
  EXPECT_EQ(first.values.at(Key(31, 4)), 10000u);
  EXPECT_EQ(first.values.at(Key(51, 4)), 8000u);
  EXPECT_EQ(first.values.at(Key(71, 4)), 6000u);
  EXPECT_EQ(first.values.at(Key(32, 4)), 230000u);
  EXPECT_EQ(first.values.at(Key(52, 4)), 231000u);
  EXPECT_EQ(first.values.at(Key(72, 4)), 229000u);
  EXPECT_EQ(first.values.at(Key(73, 4)), 1000u);     // power factor -1000 without its sign
  EXPECT_EQ(first.values.at(Key(13, 4)), 1000u);
  EXPECT_EQ(first.values.at(Key(14, 4)), 50020u);

  // Energy counts up from sample to sample (0.1 Wh steps of the chip).
  const DecodedValues last = DecodeGdrs(samples.back().payload);
  EXPECT_GE(last.values.at(Key(1, 8)), first.values.at(Key(1, 8)));
  EXPECT_GT(last.values.at(Key(1, 8)), 0u);
  // Samples follow the chip's 100 ms interval.
  const double span = double(last.seconds - first.seconds) + (last.nanos - first.nanos) / 1e9;
  const double per_sample = span / double(samples.size() - 2);
  EXPECT_GT(per_sample, 0.08);
  EXPECT_LT(per_sample, 0.13);

  auto chip = sub.WaitFor("teridian-service/teridianvalues", 2, 1s);
  ASSERT_GE(chip.size(), 2u);
  TeridianValues* t = teridian_values__unpack(nullptr, chip[1].payload.size(),
                                              reinterpret_cast<const uint8_t*>(chip[1].payload.data()));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->n_values, 59u);
  EXPECT_STREQ(t->values[0]->obiscode, "1-0:1.4.0*255");
  EXPECT_EQ(t->values[0]->value, 27740u);
  EXPECT_EQ(t->values[0]->unitfactor, -1);
  EXPECT_EQ(t->values[0]->unit, 27u);
  teridian_values__free_unpacked(t, nullptr);

  // A hang-up is only logged: the samples go on.
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  EXPECT_GE(sub.WaitFor("gdr/local/values/smart-meter", samples.size() + 3, 2s).size(), samples.size() + 3);
  EXPECT_EQ(DaemonPid(), pid);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitForExit(pid, 5s), 0);
  EXPECT_FALSE(std::filesystem::exists(PidFile()));
}

TEST_F(DaemonTest, LogsToTheSyslogSocketBelowItsRootInTheBackground) {
  SyslogSocket syslog(root_.path());
  ASSERT_EQ(Start(), 0) << last_->Stderr();
  const pid_t pid = DaemonPid();
  ASSERT_GT(pid, 0);
  auto records = syslog.WaitFor("Sucessfully started", 5s);
  ASSERT_TRUE(Has(records, "Sucessfully started")) << Dump(records);
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  ASSERT_TRUE(Has(syslog.WaitFor("Got a HUP", 5s), "Got a HUP"));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitForExit(pid, 5s), 0);
  syslog.WaitFor("Exiting...", 5s);
  records = syslog.Settled();

  // In order, in the form syslog() writes, with the daemon facility and each
  // line's level, under the program's name and the daemon's process id.
  const std::vector<std::pair<int, std::string>> want = {
      {LOG_DAEMON | LOG_INFO, "Found a Teridian firmware with sample interval 100ms"},
      {LOG_DAEMON | LOG_INFO, "Sucessfully started"},
      {LOG_DAEMON | LOG_INFO, "Got a HUP"},
      {LOG_DAEMON | LOG_WARNING, "Got SIGINT, SIGQUIT or SIGTERM"},
      {LOG_DAEMON | LOG_INFO, "Exiting..."},
  };
  ASSERT_EQ(records.size(), want.size()) << Dump(records);
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(records[i].raw);
    EXPECT_EQ(records[i].priority, want[i].first);
    EXPECT_EQ(records[i].text, want[i].second);
    EXPECT_EQ(records[i].ident, "gundrel");
    EXPECT_EQ(records[i].pid, pid);
  }
  // A start that went well prints nothing.
  EXPECT_EQ(last_->Stderr(), "");
}

TEST_F(DaemonTest, LogLevelLimitsWhatReachesTheSyslogSocket) {
  struct Case {
    const char* level;
    int highest;  // the highest level that arrives
  };
  const Case cases[] = {{"debug", LOG_DEBUG}, {"info", LOG_INFO}, {"warning", LOG_WARNING}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    SyslogSocket syslog(root_.path());
    ASSERT_EQ(Start({"-v", c.level}), 0) << last_->Stderr();
    const pid_t pid = DaemonPid();
    ASSERT_GT(pid, 0);
    // The chip's debug lines come with the first read, 2 s after the start.
    if (c.highest == LOG_DEBUG) syslog.WaitForPriority(LOG_DAEMON | LOG_DEBUG, 6s);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(pid, 5s), 0);
    syslog.WaitFor("Got SIGINT, SIGQUIT or SIGTERM", 5s);
    const auto records = syslog.Settled();
    int highest = -1;
    for (const auto& r : records) {
      EXPECT_EQ(r.priority & LOG_FACMASK, LOG_DAEMON) << r.raw;
      highest = std::max(highest, LOG_PRI(r.priority));
    }
    EXPECT_EQ(highest, c.highest) << Dump(records);
    EXPECT_TRUE(Has(records, "Got SIGINT, SIGQUIT or SIGTERM")) << Dump(records);
    EXPECT_EQ(Has(records, "Sucessfully started"), c.highest >= LOG_INFO) << Dump(records);
  }
}

TEST_F(DaemonTest, RunsWithoutASyslogSocketAndReachesOneThatAppearsLater) {
  // At debug level every sample tries the socket that is not there.
  ASSERT_EQ(Start({"-v", "debug"}), 0) << last_->Stderr();
  const pid_t pid = DaemonPid();
  ASSERT_GT(pid, 0);
  Subscriber sub(broker_->port());
  ASSERT_GE(sub.WaitFor("gdr/local/values/smart-meter", 10, 8s).size(), 10u);
  SyslogSocket syslog(root_.path());
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  const auto records = syslog.WaitFor("Got a HUP", 5s);
  EXPECT_TRUE(Has(records, "Got a HUP")) << Dump(records);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitForExit(pid, 5s), 0);
}

TEST_F(DaemonTest, ASyslogThatStopsReadingDoesNotHoldUpTheSamples) {
  // Never read: the chip's debug lines fill the socket's queue at the first
  // sample, and every line after that finds it full.
  SyslogSocket syslog(root_.path(), /*reading=*/false);
  ASSERT_EQ(Start({"-v", "debug"}), 0) << last_->Stderr();
  const pid_t pid = DaemonPid();
  ASSERT_GT(pid, 0);
  Subscriber sub(broker_->port());
  const size_t first = sub.WaitFor("gdr/local/values/smart-meter", 1, 6s).size();
  ASSERT_GE(first, 1u);
  // 100 ms a sample: 20 more take 2 s.
  EXPECT_GE(sub.WaitFor("gdr/local/values/smart-meter", first + 20, 6s).size(), first + 20);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitForExit(pid, 5s), 0);
}

TEST_F(DaemonTest, SecondInstanceIsRefusedByPidFileAndByTheDeviceLock) {
  ASSERT_EQ(Start(), 0);
  const pid_t pid = DaemonPid();
  ASSERT_GT(pid, 0);

  // Same name: the PID file names a running daemon.
  EXPECT_EQ(Start(), 1);
  EXPECT_NE(last_->Stderr().find("Daemon already running on PID file " + std::to_string(pid)), std::string::npos)
      << last_->Stderr();

  // Another name (another PID file): the lock on the SPI node refuses it.
  const auto other = root_.path() / "gundrel-second";
  std::filesystem::create_symlink(Gundrel(), other);
  EXPECT_EQ(Run({"-r", std::to_string(broker_->port())}, other.string()), 6);
  EXPECT_FALSE(std::filesystem::exists(PidFile("gundrel-second")));

  // The first daemon is untouched.
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_EQ(DaemonPid(), pid);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitForExit(pid, 5s), 0);
}

TEST_F(DaemonTest, RelativeRootAndScriptKeepTheirMeaningInTheBackground) {
  ProcessOptions o;
  o.argv = {Gundrel(), "-r", std::to_string(broker_->port())};
  o.cwd = root_.path().parent_path();
  const std::string name = root_.path().filename().string();
  o.env = {{"HESK_ROOT", name},
           {"LD_PRELOAD", ShimPreload()},
           {"HESK_METERCHIP_SCRIPT", name + "/meterchip.txt"}};
  WriteScript("interval 100\nat 0 i=7000\n");
  Process start(std::move(o));
  ASSERT_TRUE(start.Wait(25s));
  ASSERT_EQ(start.ExitStatus(), 0);
  EXPECT_GT(DaemonPid(), 0);
  Subscriber sub(broker_->port());
  auto samples = sub.WaitFor("gdr/local/values/smart-meter", 1, 6s);
  ASSERT_GE(samples.size(), 1u);
  EXPECT_EQ(DecodeGdrs(samples[0].payload).values.at(Key(31, 4)), 7000u);
}

TEST_F(DaemonTest, PidFileOfAKilledDaemonDoesNotBlockTheNextStart) {
  ASSERT_EQ(Start(), 0);
  const pid_t pid = DaemonPid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  EXPECT_EQ(WaitForExit(pid, 5s), 128 + SIGKILL);
  ASSERT_TRUE(std::filesystem::exists(PidFile()));
  // The lock went with the process; the stale PID file is replaced.
  ASSERT_EQ(Start(), 0);
  const pid_t next = DaemonPid();
  EXPECT_NE(next, pid);
  EXPECT_EQ(::kill(next, 0), 0);
}

TEST_F(DaemonTest, QuitOptionStopsTheRunningDaemon) {
  EXPECT_EQ(Run({"-k"}), 1);  // nothing to stop
  ASSERT_EQ(Start(), 0);
  const pid_t pid = DaemonPid();
  ASSERT_GT(pid, 0);
  // -k waits for the daemon to be gone; here the test is the daemon's reaper,
  // so it reaps while -k waits.
  ProcessOptions o;
  o.argv = {Gundrel(), "-k"};
  o.env = {{"HESK_ROOT", root_.str()}};
  Process quit(std::move(o));
  EXPECT_EQ(WaitForExit(pid, 5s), 0);
  ASSERT_TRUE(quit.Wait(6s));
  EXPECT_EQ(quit.ExitStatus(), 0);
  EXPECT_FALSE(std::filesystem::exists(PidFile()));
}

TEST_F(DaemonTest, StartFailuresAreReportedToTheStartingProcess) {
  // The daemon logs why to syslog; the starting process says what it got
  // on standard error.
  SyslogSocket syslog(root_.path());
  const auto expectLogged = [&](const std::string& reason, int status) {
    const auto records = syslog.WaitFor("Exiting...", 5s);
    bool found = false;
    for (const auto& r : records) found = found || (r.text.rfind(reason, 0) == 0 && r.priority == (LOG_DAEMON | LOG_ERR));
    EXPECT_TRUE(found) << reason << " in\n" << Dump(records);
    EXPECT_NE(last_->Stderr().find("Daemon returned " + std::to_string(status) + " as return value."),
              std::string::npos)
        << last_->Stderr();
    syslog.Clear();
  };
  struct Case {
    const char* name;
    std::string script;
    int status;
    const char* logged;
  };
  const Case cases[] = {
      {"chip in flash mode", "fault flash_mode\n", 6, "Cannot connect meter: SFM is active"},
      {"firmware never takes a command", "fault never_take\n", 6, "SPI command timed out"},
      {"firmware reports failure", "fault command_fails\n", 6, "Firmware is incompatible"},
      {"sample interval 49 ms", "interval 49\n", 7, "Sample interval 49ms outside of supported range"},
      {"sample interval 1001 ms", "interval 1001\n", 7, "Sample interval 1001ms outside of supported range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteScript(c.script);
    EXPECT_EQ(Start(), c.status);
    EXPECT_FALSE(std::filesystem::exists(PidFile()));
    expectLogged(c.logged, c.status);
  }

  SCOPED_TRACE("no broker");
  WriteScript(kSteadyLoad);
  const uint16_t port = broker_->port();
  broker_.reset();
  EXPECT_EQ(Run({"-r", std::to_string(port)}), 8);
  EXPECT_FALSE(std::filesystem::exists(PidFile()));
  expectLogged("Could not open mqtt client connection: ", 8);

  SCOPED_TRACE("no place for the PID file");
  std::filesystem::remove_all(root_.path() / "run");
  EXPECT_EQ(Run({"-r", std::to_string(port)}), 1);
  expectLogged("Could not create PID file: ", 1);
}

TEST_F(DaemonTest, SampleIntervalsAtTheEdgesAreAccepted) {
  for (int ms : {50, 1000}) {
    SCOPED_TRACE(ms);
    WriteScript("interval " + std::to_string(ms) + "\nat 0 i=1000\n");
    ASSERT_EQ(Start(), 0);
    const pid_t pid = DaemonPid();
    ASSERT_GT(pid, 0);
    Subscriber sub(broker_->port());
    // The previous run's retained record may come first; wait for this run's.
    std::string interval;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (interval != std::to_string(ms) && std::chrono::steady_clock::now() < deadline) {
      auto config = sub.WaitFor("gdr/local/config/smart-meter", 1, 100ms);
      size_t n_codes = 0;
      if (!config.empty()) interval = DecodeConfigMeta(config.back().payload, &n_codes)["sample_interval"];
      if (interval != std::to_string(ms)) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(interval, std::to_string(ms));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitForExit(pid, 5s), 0);
  }
}

TEST_F(DaemonTest, TimeInvalidMarkerAtStartMarksEveryRecord) {
  root_.Write("run/hesk/system/time-invalid", "");
  ASSERT_EQ(Start(), 0);
  Subscriber sub(broker_->port());
  auto samples = sub.WaitFor("gdr/local/values/smart-meter", 2, 6s);
  ASSERT_GE(samples.size(), 2u);
  // Removed while running: the status stays until the next start.
  std::filesystem::remove(root_.path() / "run/hesk/system/time-invalid");
  samples = sub.WaitFor("gdr/local/values/smart-meter", samples.size() + 3, 3s);
  for (const auto& m : samples) EXPECT_EQ(DecodeGdrs(m.payload).status, STATUS__STATUS_WARNING);
}

TEST_F(DaemonTest, CtRatioScalesCurrentsAndPowersAndIsAnnounced) {
  ASSERT_EQ(Start({"-R", "200:5", "-Z", "2:2:2"}), 0);
  Subscriber sub(broker_->port());
  auto config = sub.WaitFor("gdr/local/config/smart-meter", 1, 5s);
  ASSERT_EQ(config.size(), 1u);
  size_t n_codes = 0;
  EXPECT_EQ(DecodeConfigMeta(config[0].payload, &n_codes)["ct_ratio"], "200:5");
  auto samples = sub.WaitFor("gdr/local/values/smart-meter", 1, 6s);
  ASSERT_GE(samples.size(), 1u);
  const auto v = DecodeGdrs(samples[0].payload).values;
  EXPECT_EQ(v.at(Key(31, 4)), 10000u / 2 * 40);        // prescaled, then CT-scaled
  EXPECT_EQ(v.at(Key(32, 4)), 230000u);                // voltages are not scaled
  EXPECT_EQ(v.at(Key(21, 4)), 23000u / 2 * 40 * 100);  // 0.1 W to mW
}

TEST_F(DaemonTest, SurvivesBrokerRestartAndRepublishesItsConfiguration) {
  ASSERT_EQ(Start(), 0);
  const pid_t pid = DaemonPid();
  {
    Subscriber sub(broker_->port());
    ASSERT_EQ(sub.WaitFor("gdr/local/config/smart-meter", 1, 5s).size(), 1u);
  }
  // Without persistence the broker forgets the retained record: only a new
  // publication on reconnect brings it back.
  broker_->Restart();
  Subscriber sub(broker_->port());
  auto config = sub.WaitFor("gdr/local/config/smart-meter", 1, 10s);
  ASSERT_EQ(config.size(), 1u);
  EXPECT_EQ(sub.WaitFor("gdr/local/values/smart-meter", 3, 6s).size(), 3u);
  EXPECT_EQ(::kill(pid, 0), 0);
}

TEST_F(DaemonTest, ChipFaultsWhileRunningAreRiddenOut) {
  ASSERT_EQ(Start(), 0);
  Subscriber sub(broker_->port());
  ASSERT_GE(sub.WaitFor("gdr/local/values/smart-meter", 2, 6s).size(), 2u);
  // The firmware stops answering commands: no samples, but the daemon lives.
  WriteScript(std::string(kSteadyLoad) + "fault never_complete\n");
  std::this_thread::sleep_for(1500ms);
  const size_t during = sub.WaitFor("gdr/local/values/smart-meter", 0, 0ms).size();
  std::this_thread::sleep_for(1500ms);
  EXPECT_LE(sub.WaitFor("gdr/local/values/smart-meter", 0, 0ms).size(), during + 1);
  // Back to normal: samples flow again.
  WriteScript("interval 100\nat 0 i=4000\n");
  auto samples = sub.WaitFor("gdr/local/values/smart-meter", during + 5, 6s);
  ASSERT_GE(samples.size(), during + 5);
  EXPECT_EQ(DecodeGdrs(samples.back().payload).values.at(Key(31, 4)), 4000u);
}

TEST(DaemonCommandLine, HelpVersionAndBadOptions) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // expected in stdout
    const char* err;  // expected in stderr
  };
  const Case cases[] = {
      {{"-h"}, 0, "", "Daemon for reading metering data from teridian chip"},
      {{"--help"}, 0, "", "\t-R, --ct-ratio    \tratio of the connected CTs (e.g. 200:5)\n"},
      {{"-V"}, 0, " (gundrel)\n", ""},
      {{"--bogus"}, 1, "", "Usage: "},
      {{"-d"}, 1, "", "Usage: "},
      {{"-R", "0:5"}, 1, "", "Usage: "},
      {{"-R", "200:x"}, 1, "", "Usage: "},
      {{"--ct-ratio=-3:1"}, 1, "", "Usage: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ProcessOptions o;
    o.argv = {Gundrel()};
    o.argv.insert(o.argv.end(), c.args.begin(), c.args.end());
    Process p(std::move(o));
    ASSERT_TRUE(p.Wait(5s));
    EXPECT_EQ(p.ExitStatus(), c.status);
    EXPECT_NE(p.Stdout().find(c.out), std::string::npos) << p.Stdout();
    EXPECT_NE(p.Stderr().find(c.err), std::string::npos) << p.Stderr();
  }
}

}  // namespace
}  // namespace gundrel_test
