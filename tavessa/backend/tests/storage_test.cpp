// tavessa's settings on a file system that refuses writes (read-only, or
// full), and a start on a configuration file it cannot read, seen from
// outside: REST on its TCP port, the files on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/json/nlohmann.h"
#include "tests/support/dbus.h"
#include "tests/support/http.h"
#include "tests/support/mosquitto.h"
#include "tests/support/mounts.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace hesk::tavessa::backend {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::HttpCall;

class TavessaStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.Write("etc/gatrin/tokens.json", R"({"tokens":{"admintoken":{"user":"admin","roles":["user","admin"]}}})");
    bus_.StartStandin("gatrin", {"--tokens", (root_.path() / "etc/gatrin/tokens.json").string()}, "org.hesk.gatrin1");
    bus_.StartStandin("vitomar", {}, "org.hesk.vitomar1");
    fs::create_directories(root_.path() / "cfglog/system");
  }
  void TearDown() override {
    if (tavessa_) tavessa_->Stop(10s);
  }

  // The application's folder on a file system of its own: the configuration
  // and the schedule lie there.
  bool MountFolder() {
    try {
      disk_ = std::make_unique<testing::SmallFileSystem>(Folder(), 256 * 1024);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "no file system of our own: " << e.what();
      return false;
    }
    return true;
  }
  fs::path Folder() const { return root_.path() / "cfglog/apps/tavessa"; }
  fs::path ConfigFile() const { return Folder() / "config.json"; }

  // Starts tavessa (only error lines on its console, unless told) and waits
  // until it serves.
  void Start(const std::string& loglevel = "error") {
    fs::create_directories(Folder());
    tavessa_ = std::make_unique<testing::Process>(testing::ProcessOptions{
        {testing::Built(TAVESSA_BINARY), "-logconsole", "-loglevel", loglevel, "-b", broker_.host(), "-bp",
         std::to_string(broker_.port()), "-c", ConfigFile().string(), "-listenprotocol", "tcp", "-listen",
         "127.0.0.1:" + std::to_string(port_)},
        {{"HESK_ROOT", root_.str()}}});
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (Get("/config/chargemode").status != 200) {
      ASSERT_TRUE(tavessa_->Running()) << tavessa_->Stderr();
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "tavessa does not serve: " << tavessa_->Stderr();
      std::this_thread::sleep_for(50ms);
    }
  }

  testing::HttpReply Get(const std::string& path) { return HttpCall(port_, "GET", "/api/tavessa" + path, "admintoken"); }
  testing::HttpReply Put(const std::string& path, const std::string& body) {
    return HttpCall(port_, "PUT", "/api/tavessa" + path, "admintoken", body);
  }
  Json File() const { return Json::parse(root_.Read(ConfigFile().lexically_relative(root_.path()).string())); }

  // The broker first: it moves the test into a network namespace of its own.
  testing::Mosquitto broker_;
  testing::PrivateBus bus_;
  testing::TempDir root_;
  int port_ = testing::FreeLoopbackPort();
  std::unique_ptr<testing::SmallFileSystem> disk_;
  std::unique_ptr<testing::Process> tavessa_;
};

// A change that cannot be stored is refused and not made: the answer names
// the write error, and what GET shows and what the file holds stay as they
// were, on a read-only and on a full file system alike.  Once the file
// system takes writes again the same change is made.
TEST_F(TavessaStorage, ChangeThatCannotBeStoredIsNotMade) {
  ASSERT_TRUE(MountFolder());
  Start();
  ASSERT_EQ(Put("/config/chargemode", R"({"mode":"pv"})").status, 204);
  ASSERT_EQ(Put("/timebasedCharge", R"([{"weekday":1,"start_hour":6,"charge_mode":2}])").status, 200);
  ASSERT_EQ(Put("/config/chargemode", R"({"mode":"pv"})").status, 204) << "back to the user";
  const std::string chargeMode = Get("/config/chargemode").body, protection = Get("/config/overloadprotection").body,
                    schedule = Get("/timebasedCharge").body, probing = Get("/config/probingparameters").body;
  const Json stored = File();
  const std::string storedSchedule = root_.Read("cfglog/apps/tavessa/timebasedCharge.csv");

  for (const auto& c : hesk::testing::WriteFaults(*disk_)) {
    SCOPED_TRACE(c.name);
    c.refuse();
    auto r = Put("/config/chargemode", R"({"mode":"hybrid"})");
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find(c.error), std::string::npos) << r.body;
    EXPECT_EQ(Put("/config/overloadprotection", R"({"grid_type":1,"main_fuse":[25000,0,0]})").status, 400);
    EXPECT_EQ(Put("/config/probingparameters", R"({"min_step_index":3})").status, 400);
    EXPECT_EQ(Put("/timebasedCharge", R"([{"weekday":2,"start_hour":7,"charge_mode":0}])").status, 500);
    EXPECT_EQ(Put("/timebasedCharge", "[]").status, 400) << "the schedule cannot take control";
    EXPECT_EQ(Get("/config/chargemode").body, chargeMode);
    EXPECT_EQ(Get("/config/overloadprotection").body, protection);
    EXPECT_EQ(Get("/config/probingparameters").body, probing);
    EXPECT_EQ(Get("/timebasedCharge").body, schedule);
    c.allow();
    EXPECT_EQ(File(), stored);
    EXPECT_EQ(root_.Read("cfglog/apps/tavessa/timebasedCharge.csv"), storedSchedule);
  }
  EXPECT_EQ(Put("/config/chargemode", R"({"mode":"hybrid"})").status, 204);
  EXPECT_EQ(Json::parse(Get("/config/chargemode").body)["mode"], "hybrid");
  EXPECT_EQ(File()["charge_mode"]["mode"], "hybrid");
  EXPECT_TRUE(tavessa_->Stop(10s));
  EXPECT_EQ(tavessa_->ExitStatus(), 0);
}

// A configuration file that cannot be read: tavessa starts on the defaults
// (a 16 A fuse) as before, and the file is kept beside the new one, named in
// one line at error level.
TEST_F(TavessaStorage, UnreadableConfigurationIsKeptAtStart) {
  const std::string broken = R"({"charge_mode":{"mode":"pv"},"overload_protection":{"grid_type":3,"main_fuse":[35000,)";
  fs::create_directories(Folder());
  root_.Write("cfglog/apps/tavessa/config.json", broken);
  Start();
  EXPECT_EQ(File()["overload_protection"]["main_fuse"], Json::parse("[16000,16000,16000]"));
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(Folder()))
    if (e.path().filename().string().starts_with("config.json.unreadable-")) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(root_.Read(kept[0].lexically_relative(root_.path()).string()), broken);
  bool named = false;
  std::istringstream lines(tavessa_->Stderr());
  for (std::string line; std::getline(lines, line);)
    named = named || (line.find(ConfigFile().string() + " ") != std::string::npos &&
                      line.find(kept[0].string()) != std::string::npos);
  EXPECT_TRUE(named) << tavessa_->Stderr();
  EXPECT_TRUE(tavessa_->Stop(10s));
}

// The program's own lines end without an escaped line feed: escaping is for
// the outside text a line carries, not for the line's own end.
TEST_F(TavessaStorage, OwnLogLinesEndWithoutAnEscapedLineFeed) {
  // A schedule of hybrid all week, handed control once tavessa runs.
  fs::create_directories(Folder());
  std::string week = "Weekday,StartHour,StartMinute,Chargemode\n";
  for (int day = 0; day <= 6; ++day) week += std::to_string(day) + ",0,0,3\n";
  std::ofstream(Folder() / "timebasedCharge.csv") << week;
  Start("debug");
  ASSERT_EQ(Put("/timebasedCharge", "[]").status, 200) << tavessa_->Stderr();
  std::string line;
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (line.empty() && std::chrono::steady_clock::now() < end) {
    std::istringstream err(tavessa_->Stderr());
    for (std::string l; std::getline(err, l);) {
      if (l.find("setting current chargemode from") != std::string::npos) line = l;
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(line.empty()) << tavessa_->Stderr();
  EXPECT_EQ(line.find("\\n"), std::string::npos) << line;
  EXPECT_NE(line.find("to hybrid"), std::string::npos) << line;
}

}  // namespace
}  // namespace hesk::tavessa::backend
