// smartmeter: publishes smart-meter value records like the metering daemon
// does, at a fixed period, for tests and the demo.
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/log/log.h"
#include "foundation/mqtt/mqtt.h"
#include "platform/smartmeter/smartmeter.h"
#include "platform/standin/standin.h"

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

// Reads exactly the form "1000,2000,3000". With "1000,2000" the second separator cannot be read,
// the stream fails and the result is false. Numbers are stored as they are read, so out may be
// partly overwritten on failure; the callers here then call args.Fail().
bool Triple(const std::string& text, std::uint64_t out[3]) {
  std::istringstream in(text);
  char c1 = 0, c2 = 0;
  return static_cast<bool>(in >> out[0] >> c1 >> out[1] >> c2 >> out[2]) && c1 == ',' && c2 == ',';
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  unsigned port = 1883;
  // A negative count means no limit, which is why it starts at -1; --count 0 publishes nothing.
  long interval = 1000, count = -1;
  bool without = false, undecodable = false;
  hesk::platform::smartmeter::Sample sample;
  // Sample itself starts with zero voltages, so the default promised in the usage text is set
  // here, before the options can replace it.
  for (auto& v : sample.voltage) v = 230000;
  namespace standin = hesk::platform::standin;
  standin::OptionReader args(argc, argv, {kUsage, "smartmeter 1.0.0"});
  while (args.Next()) {
    if (args.Is("--without-smart-meter")) {
      without = true;
    } else if (args.Is("--undecodable")) {
      undecodable = true;
    } else if (args.Is("--mqtt-server")) {
      host = args.Value();
    } else if (args.Is("--mqtt-port")) {
      port = static_cast<unsigned>(std::atoi(args.Value().c_str()));
    } else if (args.Is("--interval")) {
      interval = std::atol(args.Value().c_str());
    } else if (args.Is("--count")) {
      count = std::atol(args.Value().c_str());
    } else if (args.Is("--current")) {
      if (!Triple(args.Value(), sample.current)) args.Fail();
    } else if (args.Is("--voltage")) {
      if (!Triple(args.Value(), sample.voltage)) args.Fail();
    } else if (args.Is("--consumed")) {
      if (!Triple(args.Value(), sample.consumed)) args.Fail();
    } else if (args.Is("--produced")) {
      if (!Triple(args.Value(), sample.produced)) args.Fail();
    } else {
      args.Fail();
    }
  }
  hesk::log::InitLogger("info", true);
  // Threads inherit the signal mask of the thread that creates them, so this has to come before
  // the client is made, in case the client starts threads of its own.
  standin::BlockStopSignals();
  auto client = hesk::mqtt::NewClient(host, port, "smartmeter");
  // The loop dereferences client without another check and so relies on Fatal not returning.
  if (!client) hesk::log::Fatal("smartmeter: cannot connect:", client.error().message);
  for (long n = 0; count < 0 || n < count; ++n) {
    hesk::Result<void> r;
    // With both switches given, --undecodable wins. Neither faulty form uses the sample, so the
    // current, voltage and power options have no effect on them.
    if (undecodable) {
      r = hesk::platform::smartmeter::PublishUndecodable(**client);
    } else if (without) {
      r = hesk::platform::smartmeter::PublishWithoutSmartMeter(**client);
    } else {
      r = hesk::platform::smartmeter::Publish(**client, sample);
    }
    // A failed publish is logged and the loop goes on; the attempt still counts towards --count.
    if (!r) hesk::log::Error("smartmeter: publishing failed:", r.error().message);
    // This wait is both the period timer and the way out on a stop signal. It also follows the
    // last record: --count 3 with --interval 1000 takes about three seconds before the client is
    // closed. The time spent publishing adds to the period.
    if (standin::WaitForStopSignalFor(std::chrono::milliseconds(interval))) break;
  }
  (*client)->Close();
  return 0;
}
