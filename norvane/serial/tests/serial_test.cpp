/*
 * Exercises the registry in process, without a bus, against a temporary folder that serves as the
 * path root. Tests lay out device nodes, presets and a registry file, build a registry from them,
 * and then check its answers, the file it leaves behind and the LED calls it makes. Building is
 * itself a step under test, because discovery, migration, renaming, presets and the write-back all
 * happen there. A restart is acted out by building a second registry on the same file. LED output
 * goes to a recorder, except in the last test, which drives real LED files with a manual clock.
 */
#include "norvane/serial/serial.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "foundation/rest/rest.h"
#include "platform/leds/ledtree.h"
#include "tests/support/tempdir.h"

namespace hesk::norvane::serial {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using json = nlohmann::json;

// Records the pair calls the registry makes.
class RecordingLed final : public led::Handler {
 public:
  void Destructor() override {}
  Result<void> LedDBus(int, int) override { return {}; }
  // Reports success each time, so a caller that makes two calls for one state gets to make the
  // second.
  Result<void> SetLEDMode(int mode, int colour) override {
    calls.emplace_back(mode, colour);
    return {};
  }
  std::vector<std::pair<int, int>> calls;
};

// The path root is set before any test body runs and cleared afterwards, so nodes and presets must
// be written before Make, not before the fixture.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("HESK_ROOT", dir.str().c_str(), 1); }
  void TearDown() override { ::unsetenv("HESK_ROOT"); }

  // Takes full node names such as "ttyAPP1", not interface names, and only adds: nodes from an
  // earlier call stay.
  void Nodes(std::initializer_list<const char*> names) {
    for (auto n : names) dir.Write(std::string("dev/") + n, "");
  }
  // The path is kPresetsFile below the path root and has to follow it if that constant changes.
  void Presets(const std::string& text) {
    dir.Write("apps/installed/presets/apps/norvane/serial_config.json", text);
  }
  // Uses the present value of file, which a test may change. A failed build is recorded as a test
  // failure and gives nullptr, so callers assert the pointer before using it.
  std::unique_ptr<ConfigHandler> Make() {
    auto h = MakeConfigHandler(file.string(), led);
    EXPECT_TRUE(h) << (h ? "" : h.error().message);
    return h ? std::move(*h) : nullptr;
  }
  json FileJson() { return json::parse(dir.Read("serial_config.json")); }

  hesk::testing::TempDir dir;
  fs::path file = dir.path() / "serial_config.json";
  // Shared by all registries a test builds, so the calls add up across restarts.
  std::shared_ptr<RecordingLed> led = std::make_shared<RecordingLed>();
};

TEST_F(RegistryTest, DiscoversTtyAppNodesSorted) {
  EXPECT_TRUE(DiscoverInterfaces().empty());
  // Names sort as text, not as numbers, so APP10 comes before APP2. ttyS0 and ttyUSB0 lack the
  // ttyAPP prefix and are left out.
  Nodes({"ttyAPP2", "ttyS0", "ttyAPP10", "ttyAPP1", "ttyUSB0"});
  EXPECT_EQ(DiscoverInterfaces(), (std::vector<std::string>{"APP1", "APP10", "APP2"}));
}

TEST_F(RegistryTest, WithoutNodesNothingCanBeBound) {
  auto reg = Make();
  ASSERT_TRUE(reg);
  EXPECT_TRUE(reg->ListInterfaces("brisko").empty());
  // The application and the configuration are both acceptable here, so the refusal rests on the
  // name alone.
  auto r = reg->BindInterface("brisko", "APP1", "{}", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid interface name");
}

TEST_F(RegistryTest, RefusalsCarryTheRegistryTexts) {
  Nodes({"ttyAPP1", "ttyAPP2"});
  auto reg = Make();
  ASSERT_TRUE(reg);
  ASSERT_TRUE(reg->BindInterface("brisko", "APP1", R"({"baudrate":19200})", false));
  struct Case {
    const char *app, *name, *config;
    bool rebind;
    const char* error;  // nullptr: success
  };
  // Well-formed JSON, 257 arrays deep, so it is the nesting that gets it refused.
  const std::string deep = std::string(257, '[') + std::string(257, ']');
  // The cases share one registry and run in order. A plain bind of APP1 fails even for its owner,
  // who has to ask for a rebind; the accepted rebind stands last because it replaces the
  // configuration the others leave alone.
  const std::vector<Case> cases{
      {"", "APP2", "{}", false, "invalid configuration"},
      {"x", "APP2", "{bad", false, "invalid configuration"},
      {"x", "APP2", deep.c_str(), false, "invalid configuration"},
      {"x", "APP2", "", false, "invalid configuration"},
      {"x", "APP9", "{}", false, "invalid interface name"},
      {"other", "APP1", "{}", false, "interface not available"},
      {"other", "APP1", "{}", true, "interface not bound"},
      {"brisko", "APP2", "{}", true, "interface not bound"},
      {"brisko", "APP1", "{}", false, "interface not available"},
      {"brisko", "APP1", R"({"baudrate":9600})", true, nullptr},
  };
  for (const auto& c : cases) {
    auto r = reg->BindInterface(c.app, c.name, c.config, c.rebind);
    std::string what = std::string(c.app) + " " + c.name + " " + c.config;
    if (c.error) {
      ASSERT_FALSE(r) << what;
      EXPECT_EQ(r.error().message, c.error) << what;
    } else {
      EXPECT_TRUE(r) << what;
    }
  }
  EXPECT_EQ(*reg->GetInterface("brisko", "APP1"), R"({"baudrate":9600})");
  // The same binding reads 1 for its owner and 2 for anyone else, while an unbound interface reads
  // 0 for both.
  EXPECT_EQ(reg->ListInterfaces("brisko"), (std::map<std::string, uint8_t>{{"APP1", 1}, {"APP2", 0}}));
  EXPECT_EQ(reg->ListInterfaces("other"), (std::map<std::string, uint8_t>{{"APP1", 2}, {"APP2", 0}}));

  // Everything but binding asks for an interface the caller owns.
  for (auto [app, name] : {std::pair{"brisko", "APP9"}, {"brisko", "APP2"}, {"other", "APP1"}}) {
    // The three pairs are an unknown name, an unbound interface and one owned by another
    // application. All get the same text, so a caller cannot tell them apart by the error.
    EXPECT_EQ(reg->GetInterface(app, name).error().message, "interface not bound");
    EXPECT_EQ(reg->Reset(app, name).error().message, "interface not bound");
    EXPECT_EQ(reg->SetOperState(app, name, 1).error().message, "interface not bound");
    EXPECT_EQ(reg->UnbindInterface(app, name).error().message, "interface not bound");
  }
  EXPECT_TRUE(reg->Reset("brisko", "APP1"));
  EXPECT_TRUE(led->calls.empty());  // the LED pair is untouched until a state comes
}

TEST_F(RegistryTest, BindingSurvivesARestartAsJsonInTheFile) {
  Nodes({"ttyAPP1", "ttyAPP2"});
  {
    // The inner scope destroys the first registry, so the second one can know the bindings only
    // from the file.
    auto reg = Make();
    ASSERT_TRUE(reg->BindInterface("brisko", "APP1", R"({ "a" : "<b>" })", false));
    ASSERT_TRUE(reg->BindInterface("kaviro", "APP2", "null", false));
    // In memory the text stays byte for byte.
    EXPECT_EQ(*reg->GetInterface("brisko", "APP1"), R"({ "a" : "<b>" })");
    EXPECT_EQ(*reg->GetInterface("kaviro", "APP2"), "null");
  }
  // The file holds the configuration as JSON, not as quoted text, so spaces go and the angle
  // brackets are escaped. A null configuration inside an entry is a binding; an unbound interface
  // has null in place of the whole entry.
  EXPECT_EQ(dir.Read("serial_config.json"),
            R"({"version":1,"interfaces":{"APP1":{"app":"brisko","config":{"a":"\u003cb\u003e"}},)"
            R"("APP2":{"app":"kaviro","config":null}}})"
            "\n");
  auto reg = Make();
  // After a restart the text is written out afresh from the parsed value: equal as JSON to what
  // was bound, but without its spaces.
  EXPECT_EQ(*reg->GetInterface("brisko", "APP1"), R"({"a":"<b>"})");
  EXPECT_EQ(*reg->GetInterface("kaviro", "APP2"), "null");
  ASSERT_TRUE(reg->UnbindInterface("kaviro", "APP2"));
  EXPECT_TRUE(FileJson()["interfaces"]["APP2"].is_null());
  EXPECT_EQ(reg->GetConfigurationHTTP(),
            json::parse(R"([{"name":"APP1","app":"brisko"},{"name":"APP2","app":null}])"));
  // Ownership moves into the shared pointer here, so reg must not be used below this line.
  auto listing = ListingHandler(std::shared_ptr<ConfigHandler>(std::move(reg)))(rest::Request{});
  ASSERT_TRUE(listing && listing->Body);
  EXPECT_EQ(listing->Status, 200);
  EXPECT_EQ(json::parse(*listing->Body),
            json::parse(R"([{"name":"APP1","app":"brisko"},{"name":"APP2","app":null}])"));
}

TEST_F(RegistryTest, VersionZeroFilesAreMigrated) {
  Nodes({"ttyAPP1", "ttyAPP2", "ttyAPP3", "ttyAPP4", "ttyAPP5", "ttyAPP6"});
  // The old format is a list, with the owner in "boundTo" and the settings beside it. The entries
  // cover a full set of settings, an unknown parity, an empty owner, preset fields, no settings,
  // and a name that occurs twice.
  dir.Write("serial_config.json", R"({"interfaces":[
    {"name":"APP1","boundTo":"brisko","baudrate":19200,"databits":8,"parity":1,"stopbits":1},
    {"name":"APP2","boundTo":"brisko","baudrate":9600,"databits":8,"parity":3,"stopbits":1},
    {"name":"APP3","boundTo":"","baudrate":9600},
    {"name":"APP4","boundTo":"old","presetID":2,"address":5,"boundID":"wb1"},
    {"name":"APP5","boundTo":"old"},
    {"name":"APP6","boundTo":"first"},
    {"name":"APP6","boundTo":"second","parity":2}
  ]})");
  auto reg = Make();
  ASSERT_TRUE(reg);
  struct Case {
    const char *name, *app, *config;  // app nullptr: unbound
  };
  // Parity 1 becomes "even" and 2 "odd"; 3 has no name, so APP2 keeps its owner but gets a null
  // configuration. An empty owner means unbound, whatever settings stand beside it. For APP6 the
  // later entry wins, and the numbers it lacks become 0.
  const std::vector<Case> cases{
      {"APP1", "brisko", R"({"serial":{"baudrate":19200,"databits":8,"parity":"even","stopbits":1}})"},
      {"APP2", "brisko", "null"},
      {"APP3", nullptr, nullptr},
      {"APP4", "old", R"({"legacy":{"presetID":2,"address":5,"boundID":"wb1"}})"},
      {"APP5", "old", "{}"},
      {"APP6", "second", R"({"serial":{"baudrate":0,"databits":0,"parity":"odd","stopbits":0}})"},
  };
  // Building the registry has already written the migrated file, before any bind.
  auto file_ = FileJson();
  EXPECT_EQ(file_["version"], 1);
  for (const auto& c : cases) {
    if (!c.app) {
      EXPECT_EQ(reg->ListInterfaces("x")[c.name], kUnbound) << c.name;
      EXPECT_TRUE(file_["interfaces"][c.name].is_null()) << c.name;
      continue;
    }
    auto got = reg->GetInterface(c.app, c.name);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.config) << c.name;
    EXPECT_EQ(file_["interfaces"][c.name]["app"], c.app) << c.name;
    // The registry's text is compared exactly, the file's value as parsed JSON, so the spacing of
    // the file plays no part.
    EXPECT_EQ(file_["interfaces"][c.name]["config"], json::parse(c.config)) << c.name;
  }
}

TEST_F(RegistryTest, OldNodeNamesMoveToTheNewOnes) {
  struct Case {
    std::vector<const char*> nodes;
    const char* stored;
    // Names left out of this map have to be unbound after the start.
    std::map<std::string, std::string> owners;  // after start
  };
  // The move takes exactly the nodes APP1 and APP2 and exactly two stored entries. Then APP4
  // becomes APP1 and APP0 becomes APP2, so "four" ends up on APP1 and "zero" on APP2.
  const std::vector<Case> cases{
      {{"ttyAPP1", "ttyAPP2"},
       R"({"version":1,"interfaces":{"APP0":{"app":"zero","config":{}},"APP4":{"app":"four","config":{}}}})",
       {{"APP1", "four"}, {"APP2", "zero"}}},
      // a third node: nothing moves, the new names take the (empty) presets
      {{"ttyAPP1", "ttyAPP2", "ttyAPP3"},
       R"({"version":1,"interfaces":{"APP0":{"app":"zero","config":{}},"APP4":{"app":"four","config":{}}}})",
       {}},
      // a third stored entry: nothing moves
      {{"ttyAPP1", "ttyAPP2"},
       R"({"version":1,"interfaces":{"APP0":{"app":"zero","config":{}},"APP4":{"app":"four","config":{}},"APP1":null}})",
       {}},
  };
  for (const auto& c : cases) {
    // Clears the nodes of the previous case; otherwise its ttyAPP3 would stay for the next one and
    // stop the move for the wrong reason.
    fs::remove_all(dir.path() / "dev");
    for (auto n : c.nodes) dir.Write(std::string("dev/") + n, "");
    dir.Write("serial_config.json", c.stored);
    auto reg = Make();
    ASSERT_TRUE(reg);
    // Holds in the cases without a move too: new names are added there, which causes a rewrite,
    // and undiscovered names are not written back.
    EXPECT_FALSE(FileJson()["interfaces"].contains("APP4"));  // rewritten with the new names
    const json listing = reg->GetConfigurationHTTP();
    for (const auto& entry : listing) {
      auto n = entry["name"].get<std::string>();
      auto it = c.owners.find(n);
      if (it == c.owners.end()) {
        EXPECT_TRUE(entry["app"].is_null()) << c.stored << " " << n;
      } else {
        EXPECT_EQ(entry["app"], it->second) << n;
      }
    }
  }
}

TEST_F(RegistryTest, PresetsFillInterfacesTheFileLacks) {
  Nodes({"ttyAPP1", "ttyAPP2", "ttyAPP3"});
  // APP1 and APP2 are missing from the registry file and so come from here. APP3 is in the file
  // and keeps its own binding.
  Presets(R"({"version":1,"interfaces":{"APP1":{"app":"brisko","config":{"p":1}},"APP2":{"app":"","config":{}}}})");
  dir.Write("serial_config.json",
            R"({"version":1,"interfaces":{"APP3":{"app":"mine","config":{"m":1}},"APP9":null}})");
  auto reg = Make();
  ASSERT_TRUE(reg);
  EXPECT_EQ(*reg->GetInterface("brisko", "APP1"), R"({"p":1})");
  EXPECT_EQ(reg->ListInterfaces("x")["APP2"], kUnbound);  // empty owner: unbound
  EXPECT_EQ(*reg->GetInterface("mine", "APP3"), R"({"m":1})");
  auto f = FileJson();
  // The three are APP1 to APP3; APP9 has no node and is dropped.
  EXPECT_EQ(f["interfaces"].size(), 3u);  // undiscovered names leave with the rewrite
  EXPECT_EQ(f["interfaces"]["APP1"]["app"], "brisko");
}

TEST_F(RegistryTest, UnchangedFileIsNotRewritten) {
  Nodes({"ttyAPP1"});
  // APP1 is listed, though as null, so nothing has to be filled in. APP9 has no node, but that
  // alone does not cause a rewrite, and its binding stays in the file.
  const std::string text = R"({"version":1,"interfaces":{"APP1":null,"APP9":{"app":"gone","config":{}}}})";
  dir.Write("serial_config.json", text);
  ASSERT_TRUE(Make());
  // Compares the raw text, so even a rewrite with the same content but other formatting would
  // show, such as one that ends in a newline.
  EXPECT_EQ(dir.Read("serial_config.json"), text);
}

// A registry file that neither version can read is not lost by the start:
// the registry starts over as before, and the file is kept beside the new
// one; a missing file or the presets are never moved.
TEST_F(RegistryTest, UnreadableFileIsKeptAtStart) {
  Nodes({"ttyAPP1"});
  const std::string presets = R"({"version":1,"interfaces":{"APP1":{"app":"brisko","config":{}}}})";
  Presets(presets);
  // The first text breaks off and does not parse at all. The second parses, but is neither an
  // object with interfaces nor a list with usable names.
  for (const std::string& broken : {std::string(R"({"version":1,"interfaces":)"), std::string(R"([{"name":5}])")}) {
    SCOPED_TRACE(broken);
    // Removes the registry file and the copy kept in the previous round, so that the count below
    // covers one start only.
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("serial_config.json")) fs::remove(e.path());
    dir.Write("serial_config.json", broken);
    ASSERT_TRUE(Make());
    EXPECT_EQ(FileJson()["interfaces"]["APP1"]["app"], "brisko") << "started over from the presets";
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("serial_config.json.unreadable-")) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    // The kept copy has to be the broken text byte for byte, since it is the only trace of the old
    // bindings.
    EXPECT_EQ(dir.Read(kept[0].filename().string()), broken);
  }
  EXPECT_EQ(dir.Read("apps/installed/presets/apps/norvane/serial_config.json"), presets);
}

TEST_F(RegistryTest, WriteFailures) {
  Nodes({"ttyAPP1"});
  // The parent folder does not exist, and the build is expected to fail instead of creating it.
  file = dir.path() / "missing-folder/serial_config.json";
  auto failed = MakeConfigHandler(file.string(), led);
  EXPECT_FALSE(failed);  // nothing to read, and the new file cannot be written

  file = dir.path() / "serial_config.json";
  auto reg = Make();
  ASSERT_TRUE(reg);
  fs::remove(file);
  // A directory in the file's place makes the write fail whatever user runs the test, which
  // permissions would not do for root.
  fs::create_directory(file);  // the next write fails
  // The bind is reported as failed, yet it has taken effect in memory, so a caller must not read
  // this error as "nothing changed".
  auto r = reg->BindInterface("brisko", "APP1", "{}", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "internal error");
  EXPECT_EQ(*reg->GetInterface("brisko", "APP1"), "{}");  // kept in memory
}

TEST_F(RegistryTest, HighestStateDrivesTheSensorPair) {
  using Calls = std::vector<std::pair<int, int>>;
  struct Case {
    OperState state;
    Calls calls;
  };
  using namespace led;
  // The order of the calls is compared too. States 1 to 3 switch red off before they set green,
  // and 4 sets both with one call so that they blink together. Values above 5 make no call, which
  // leaves the pair as it was.
  const std::vector<Case> cases{
      {0, {{kOff, kBoth}}},
      {1, {{kOff, kRed}, {kOn, kGreen}}},
      {2, {{kOff, kRed}, {kBlinkFast, kGreen}}},
      {3, {{kOff, kRed}, {kBlinkSlow, kGreen}}},
      {4, {{kBlinkFast, kBoth}}},
      {5, {{kOn, kRed}, {kOff, kGreen}}},
      {6, {}},
      {255, {}},
  };
  for (const auto& c : cases) {
    RecordingLed rec;
    auto r = ShowOperState(rec, c.state);
    // The cast makes the message print a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(rec.calls, c.calls) << int(c.state);
    if (c.state > 5) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "invalid state (" + std::to_string(c.state) + ") requested");
    }
  }
}

TEST_F(RegistryTest, StatesShowOnTheLedFilesAndBadStatesAreRefused) {
  Nodes({"ttyAPP1", "ttyAPP2"});
  platform::CreateLedTree(dir.path(), platform::StandardBoardLeds());
  // Blinking advances only when the test moves this clock, so the dark and lit phases can be
  // checked without racing real time.
  auto clock = std::make_shared<clock::ManualClock>();
  auto pair = std::shared_ptr<led::Handler>(led::NewRGHandler(led::SensorPairPaths(), clock));
  auto made = MakeConfigHandler(file.string(), pair);
  ASSERT_TRUE(made);
  auto& reg = *made;
  auto green = [&] { return platform::ReadLed(dir.path(), "quarmel:green:sensor", "brightness"); };
  auto red = [&] { return platform::ReadLed(dir.path(), "quarmel:red:sensor", "brightness"); };

  ASSERT_TRUE(reg->BindInterface("brisko", "APP1", "{}", false));
  ASSERT_TRUE(reg->BindInterface("other", "APP2", "{}", false));
  ASSERT_TRUE(reg->SetOperState("brisko", "APP1", 1));
  EXPECT_EQ(green(), "1");
  EXPECT_EQ(red(), "0");
  // The pair shows the highest state of all interfaces: 1 on APP1 and 4 on APP2 give 4.
  ASSERT_TRUE(reg->SetOperState("other", "APP2", 4));  // both blink together, fast
  EXPECT_EQ(green(), "0");
  // The blinker has to be asleep on the clock before time is moved, or the advance could pass
  // before it waits and the phase would not change.
  ASSERT_TRUE(clock->WaitForSleepers(1, 2s));
  clock->Advance(250ms);
  // The LED files are written by the woken blinker, not by Advance, so this polls for up to 2000
  // rounds of 1 ms, about two seconds.
  for (int i = 0; i < 2000 && (green() != "1" || red() != "1"); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(green(), "1");
  EXPECT_EQ(red(), "1");

  // A state the pair cannot show is refused and not stored.
  auto bad = reg->SetOperState("brisko", "APP1", 6);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "error setting led state: invalid state (6) requested");

  ASSERT_TRUE(reg->UnbindInterface("other", "APP2"));  // its state goes to 0: green steady
  // The highest state left is APP1's 1, which also shows that the refused 6 did not replace it.
  EXPECT_EQ(green(), "1");
  EXPECT_EQ(red(), "0");
  // No sleeper left means the blinking has ended by the time the unbind returns, so nothing can
  // overwrite the steady state.
  EXPECT_EQ(clock->Sleepers(), 0);
  ASSERT_TRUE(reg->SetOperState("brisko", "APP1", 5));
  EXPECT_EQ(green(), "0");
  EXPECT_EQ(red(), "1");
  // An ordinary virtual method in spite of its name, so it does not run by itself and is called by
  // hand.
  pair->Destructor();
}

}  // namespace
}  // namespace hesk::norvane::serial
