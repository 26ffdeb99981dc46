#include "lumora/testsupport/lumorarun.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "lumora/testsupport/bench.h"
#include "tests/support/http.h"
#include "tests/support/process.h"

namespace hesk::lumora::testing {

using namespace std::chrono_literals;

std::string HostName() {
  // The zeroed buffer and the length less one keep the name terminated even when it is cut to 255
  // characters.
  char name[256] = {};
  gethostname(name, sizeof(name) - 1);
  return name;
}

LumoraRun::LumoraRun(const std::string& preset) {
  root_.Write("etc/quillon.conf",
              "product_name=home controller\nmanufacturer_name=hesk\nproduct_code=HC1\ndevice_type=hesk-hc1\n");
  if (!preset.empty()) root_.Write("apps/installed/presets/apps/lumora/config.json", preset);
  tools_.Install("/usr/bin/sudo");
  bus_.Dir().Write("tokens.json",
                   R"({"tokens":{"utok":{"user":"u","roles":["user"]},"atok":{"user":"a","roles":["user","admin"]}}})");
  bus_.StartStandin("gatrin", {"--tokens", (bus_.Dir().path() / "tokens.json").string()}, dbus::BusName("gatrin1"));
  notes_ = (bus_.Dir().path() / "notes.jsonl").string();
  bus_.StartStandin("vitomar", {"--record", notes_}, dbus::BusName("vitomar1"));
}

std::unique_ptr<hesk::testing::Process> LumoraRun::Start(const std::string& brokerHost, std::uint16_t brokerPort,
                                                         const std::vector<std::string>& extra) {
  hesk::testing::ProcessOptions o;
  o.argv = {hesk::testing::Built(LUMORA_BINARY), "-b", brokerHost, "-m", std::to_string(brokerPort), "-listen",
            "127.0.0.1:" + std::to_string(port_), "-logconsole", "-loglevel", "debug"};
  // The caller's options come after the fixed ones on the command line.
  o.argv.insert(o.argv.end(), extra.begin(), extra.end());
  o.env = {{"HESK_ROOT", root_.str()}};
  o.cwd = work_.path();
  return std::make_unique<hesk::testing::Process>(o);
}

std::unique_ptr<hesk::testing::Process> LumoraRun::StartReady(const std::string& brokerHost,
                                                              std::uint16_t brokerPort) {
  auto p = Start(brokerHost, brokerPort);
  // EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT; the
  // process is handed back even when a wait fails, with its stderr in the message.
  EXPECT_TRUE(bus_.WaitForObject("org.hesk.lumora_ship1", 10s)) << p->Stderr();
  EXPECT_TRUE(bus_.WaitForObject("org.hesk.lumora_heartbeat1", 10s)) << p->Stderr();
  EXPECT_TRUE(p->WaitForOutput("SIGINT or SIGTERM to terminate the program", 10s)) << p->Stderr();
  return p;
}

void LumoraRun::Stop(hesk::testing::Process& p) {
  p.Signal(SIGTERM);
  // If the process has not ended within 10 s, the function returns here, as there is no exit
  // status to check.
  ASSERT_TRUE(p.Wait(10s));
  EXPECT_EQ(p.ExitStatus(), 0) << p.Stderr();
}

std::vector<std::string> LumoraRun::NoteKeys() const { return testing::NoteKeys(notes_); }
size_t LumoraRun::CountNotes(const std::string& key) const { return testing::CountNotes(notes_, key); }

}  // namespace hesk::lumora::testing
