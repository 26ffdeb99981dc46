#include "tests/charging/road.h"

#include <stdlib.h>

#include <csignal>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "foundation/json/nlohmann.h"
#include "norvane/led/led.h"
#include "tests/support/process.h"

namespace hesk::testing {

using namespace std::chrono_literals;

ChargingRoad::ChargingRoad(MosquittoOptions broker, std::string slaves) : broker_(std::move(broker)) {
  ::setenv("HESK_ROOT", root_.str().c_str(), 1);
  root_.Write("etc/gatrin/tokens.json", R"({"tokens":{"admintoken":{"user":"admin","roles":["user","admin"]}}})");
  bus_.StartStandin("gatrin", {"--tokens", (root_.path() / "etc/gatrin/tokens.json").string()}, "org.hesk.gatrin1");
  bus_.StartStandin("vitomar", {}, "org.hesk.vitomar1");
  sim_ = std::make_unique<WallboxSimProcess>(WallboxSimOptions{root_.path(), "APP1", std::move(slaves)});
  auto conn = dbus::Connection::Open();
  if (!conn) throw std::runtime_error(conn.error().message);
  auto s = dbus::NewService(dbus::BusName("norvane1"), *conn);
  if (!s) throw std::runtime_error(s.error().message);
  norvane_ = std::move(*s);
  auto reg = norvane::serial::NewConfigHandler(*norvane_, (root_.path() / "serial_config.json").string(),
                                               norvane::led::NewEmptyHandler());
  if (!reg) throw std::runtime_error(reg.error().message);
  registry_ = *reg;
  if (auto r = norvane_->Serve(); !r) throw std::runtime_error(r.error().message);
  auto m = mqtt::NewClient(broker_.host(), broker_.port(), "smart-meter-test");
  if (!m) throw std::runtime_error(m.error().message);
  meterClient_ = std::move(*m);
  // Millivolts. The phases differ so that a power limit has a highest one to divide by: 11000000
  // mW / 232 V = 47413 mA.
  sample_.voltage[0] = 230000;
  sample_.voltage[1] = 232000;
  sample_.voltage[2] = 231000;
}

ChargingRoad::~ChargingRoad() {
  // Stops and joins the meter thread first, because it publishes through meterClient_, which is
  // closed below.
  meterTask_ = {};
  tavessa_.reset();
  brisko_.reset();
  if (meterClient_) meterClient_->Close();
  ::unsetenv("HESK_ROOT");
}

// Returns once brisko has logged its start-up line, else throws with its stderr. The config path
// is the same on each call, so a restarted brisko is given the same file.
void ChargingRoad::StartBrisko() {
  ProcessOptions o;
  o.argv = {hesk::testing::Built("brisko/backend/brisko"), "--logconsole", "--loglevel", "info", "-b",
            broker_.host(), "-m", std::to_string(broker_.port()), "-g", "", "-c",
            (root_.path() / "brisko-config.json").string()};
  o.env = {{"HESK_ROOT", root_.str()}};
  brisko_ = std::make_unique<Process>(o);
  if (!brisko_->WaitForOutput("SIGINT or SIGTERM to terminate the program", 10s)) {
    throw std::runtime_error("brisko did not start: " + brisko_->Stderr());
  }
}

// SIGKILL cannot be caught, so brisko gets no chance to shut down in order.
void ChargingRoad::KillBrisko() {
  if (!brisko_) return;
  brisko_->Signal(SIGKILL);
  brisko_->Wait(10s);
}

std::string ChargingRoad::AddWallbox(const std::string& label, const std::string& slave) {
  const std::string socket = (root_.path() / "run/hesk/apps/brisko/socket").string();
  auto r = RunCommand({"curl", "-sS", "--max-time", "10", "--unix-socket", socket, "-X", "POST", "-H",
                       "Authorization: Bearer admintoken", "-H", "Content-Type: application/json", "--data-binary",
                       nlohmann::json{{"label", label}, {"slave_addr", slave}, {"modbus_interface", "APP1"}}.dump(),
                       "http://localhost/api/brisko/evse"},
                      15s);
  if (r.status != 0) return "";
  // Parses without exceptions: curl exits with 0 on an HTTP error too, so a reply that is not JSON
  // or has no uuid must end as the empty string.
  auto j = nlohmann::json::parse(r.output, nullptr, false);
  if (!j.is_object() || !j.contains("uuid")) return "";
  return j["uuid"].get<std::string>();
}

void ChargingRoad::StartTavessa(const std::string& tcpListen) {
  const auto cfg = root_.path() / "tavessa-config.json";
  // Written only when absent, so a tavessa restarted within a test keeps the existing
  // configuration.
  if (!std::filesystem::exists(cfg)) {
    std::ofstream(cfg) << R"({"charge_mode":{"mode":"grid"},)"
                          R"("overload_protection":{"grid_type":3,"main_fuse":[32000,32000,32000]}})";
  }
  ProcessOptions o;
  o.argv = {hesk::testing::Built("tavessa/backend/tavessa"), "-logconsole", "-loglevel", "debug", "-b",
            broker_.host(), "-bp", std::to_string(broker_.port()), "-c", cfg.string(), "-listenprotocol", tcpListen.empty() ? "unix" : "tcp",
            "-listen", tcpListen.empty() ? (root_.path() / "run/tavessa.sock").string() : tcpListen};
  o.env = {{"HESK_ROOT", root_.str()}};
  tavessa_ = std::make_unique<Process>(o);
  if (!tavessa_->WaitForOutput("CTRL+C to terminate the program", 10s)) {
    throw std::runtime_error("tavessa did not start: " + tavessa_->Stderr());
  }
}

// Reaches tavessa only when it was started without tcpListen, on the unix socket.
std::string ChargingRoad::TavessaGet(const std::string& path) {
  auto r = RunCommand({"curl", "-sS", "--max-time", "5", "--unix-socket", (root_.path() / "run/tavessa.sock").string(),
                       "-H", "Authorization: Bearer admintoken", "http://localhost/api/tavessa" + path},
                      10s);
  return r.output;
}

bool ChargingRoad::StopTavessa() {
  const bool ended = tavessa_->Stop(10s);
  return ended && tavessa_->Exited() && tavessa_->ExitStatus() == 0;
}

// Takes milliamperes; consumed follows in milliwatts, e.g. 5000 mA * 230000 mV / 1000 = 1150000
// mW.
void ChargingRoad::SetMeter(std::uint64_t l1, std::uint64_t l2, std::uint64_t l3) {
  std::lock_guard lock(meterMutex_);
  sample_.current[0] = l1;
  sample_.current[1] = l2;
  sample_.current[2] = l3;
  // The charging control takes a phase's current as drawn only while the
  // phase consumes active power.
  for (int i = 0; i < 3; ++i) sample_.consumed[i] = sample_.current[i] * sample_.voltage[i] / 1000;
}

std::chrono::steady_clock::time_point ChargingRoad::PublishMeterNow() {
  platform::smartmeter::Sample s;
  bool error;
  {
    // Held only for the copy, so SetMeter does not wait while a record is being published.
    std::lock_guard lock(meterMutex_);
    s = sample_;
    error = meterError_;
  }
  // Taken before publishing, so a delay measured from it includes the publishing itself.
  const auto at = std::chrono::steady_clock::now();
  if (error) {
    (void)platform::smartmeter::PublishInError(*meterClient_);
  } else {
    (void)platform::smartmeter::Publish(*meterClient_, s);
  }
  std::lock_guard lock(meterMutex_);
  lastMeterRecord_ = at;
  return at;
}

// Joins the thread, so LastMeterRecord no longer moves once this returns.
void ChargingRoad::StopMeter() { meterTask_ = {}; }

void ChargingRoad::SetMeterError(bool error) {
  std::lock_guard lock(meterMutex_);
  meterError_ = error;
}

std::chrono::steady_clock::time_point ChargingRoad::LastMeterRecord() {
  std::lock_guard lock(meterMutex_);
  return lastMeterRecord_;
}

void ChargingRoad::StartMeter(std::chrono::milliseconds period) {
  meterTask_ = std::jthread([this, period](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    while (!stop.stop_requested()) {
      PublishMeterNow();
      std::unique_lock lock(m);
      // Nothing notifies cv, so this ends after the period or at once on a stop request; a plain
      // sleep would hold up StopMeter.
      cv.wait_for(lock, stop, period, [] { return false; });
    }
  });
}

// Values are tenths of an ampere (60 is 6 A), in log order; slave 0 takes every wallbox.
std::vector<int> ChargingRoad::Writes261(int slave) const {
  std::vector<int> out;
  std::istringstream in(sim_->Log());
  std::string line;
  const std::string key = "write register=261 value=";
  // The trailing space keeps slave 1 from matching slave=12.
  const std::string of = "slave=" + std::to_string(slave) + " ";
  while (std::getline(in, line)) {
    auto p = line.find(key);
    if (p == std::string::npos || (slave != 0 && line.find(of) == std::string::npos)) continue;
    out.push_back(std::atoi(line.c_str() + p + key.size()));
  }
  return out;
}

// Tests only the latest write: a value that already stands returns at once, and one overwritten
// between two polls is missed.
std::optional<int> ChargingRoad::WaitFor261(const std::function<bool(int)>& pred,
                                            std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    auto w = Writes261();
    if (!w.empty() && pred(w.back())) return w.back();
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

}  // namespace hesk::testing
