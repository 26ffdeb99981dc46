// smartmeter: publishes smart-meter value records like the metering daemon
// does, at a fixed period, for tests and the demo.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/log/log.h"
#include "foundation/mqtt/mqtt.h"
#include "platform/smartmeter/smartmeter.h"

namespace {

constexpr const char* kUsage =
    "Usage: smartmeter [options]\n"
    "Publishes GDRs on gdr/local/values/smart-meter every period.\n"
    "  --mqtt-server HOST      broker host (default 127.0.0.1)\n"
    "  --mqtt-port PORT        broker port (default 1883)\n"
    "  --interval MS           period (default 1000)\n"
    "  --count N               stop after N records (default: until SIGTERM)\n"
    "  --current A,B,C         phase currents in mA\n"
    "  --voltage A,B,C         phase voltages in mV (default 230000 each)\n"
    "  --consumed A,B,C        consumed active power per phase in mW\n"
    "  --produced A,B,C        produced active power per phase in mW\n"
    "  --without-smart-meter   send batches without the \"smart-meter\" record\n"
    "  --undecodable           send payloads that are no records\n"
    "  --help | --version\n";

bool Triple(const std::string& text, std::uint64_t out[3]) {
  std::istringstream in(text);
  char c1 = 0, c2 = 0;
  return static_cast<bool>(in >> out[0] >> c1 >> out[1] >> c2 >> out[2]) && c1 == ',' && c2 == ',';
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  unsigned port = 1883;
  long interval = 1000, count = -1;
  bool without = false, undecodable = false;
  hesk::platform::smartmeter::Sample sample;
  for (auto& v : sample.voltage) v = 230000;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::puts("smartmeter 1.0.0");
      return 0;
    } else if (a == "--without-smart-meter") {
      without = true;
    } else if (a == "--undecodable") {
      undecodable = true;
    } else if (hasValue && a == "--mqtt-server") {
      host = argv[++i];
    } else if (hasValue && a == "--mqtt-port") {
      port = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (hasValue && a == "--interval") {
      interval = std::atol(argv[++i]);
    } else if (hasValue && a == "--count") {
      count = std::atol(argv[++i]);
    } else if (hasValue && a == "--current" && Triple(argv[i + 1], sample.current)) {
      ++i;
    } else if (hasValue && a == "--voltage" && Triple(argv[i + 1], sample.voltage)) {
      ++i;
    } else if (hasValue && a == "--consumed" && Triple(argv[i + 1], sample.consumed)) {
      ++i;
    } else if (hasValue && a == "--produced" && Triple(argv[i + 1], sample.produced)) {
      ++i;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  hesk::log::InitLogger("info", true);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  auto client = hesk::mqtt::NewClient(host, port, "smartmeter");
  if (!client) hesk::log::Fatal("smartmeter: cannot connect:", client.error().message);
  for (long n = 0; count < 0 || n < count; ++n) {
    hesk::Result<void> r;
    if (undecodable) {
      r = hesk::platform::smartmeter::PublishUndecodable(**client);
    } else if (without) {
      r = hesk::platform::smartmeter::PublishWithoutSmartMeter(**client);
    } else {
      r = hesk::platform::smartmeter::Publish(**client, sample);
    }
    if (!r) hesk::log::Error("smartmeter: publishing failed:", r.error().message);
    timespec wait{interval / 1000, (interval % 1000) * 1000000};
    siginfo_t info;
    if (sigtimedwait(&signals, &info, &wait) > 0) break;
  }
  (*client)->Close();
  return 0;
}
