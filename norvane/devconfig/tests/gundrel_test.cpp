// The current-transformer ratio road: stop the daemon's unit, clear the chip,
// write the file, start the unit; over REST with the systemd stand-in.
#include "norvane/devconfig/gundrel.h"

#include <thread>

#include "foundation/json/nlohmann.h"
#include "norvane/devconfig/tests/resttest.h"

namespace hesk::norvane::devconfig {
namespace {

using namespace std::chrono_literals;

// Relative to the temporary root, for use with root.Write and ReadRoot.
constexpr const char* kFile = "cfglog/apps/gundrel/config.json";

class GundrelRatio : public testing::RestTest {
 protected:
  void Start(SystemdFactory connect = [] { return ConnectSystemd(5s); }) {
    handler = NewGundrelHandler(std::move(connect));
    auto* h = handler.get();
    server->AddAuthRoute("GET", "/gundrel/config", "admin", [h](const rest::Request& r) { return h->HandleGetGundrelConfig(r); });
    server->AddAuthRoute("PUT", "/gundrel/config", "admin", [h](const rest::Request& r) { return h->HandlePutGundrelConfig(r); });
    Serve();
  }
  // The routes use a raw pointer to handler, which is destroyed before the base destructor runs;
  // stopping the server here keeps requests from reaching a dead handler.
  ~GundrelRatio() override { server->Stop(); }
  std::unique_ptr<GundrelHandler> handler;
};

TEST_F(GundrelRatio, ChangeStopsClearsWritesAndStarts) {
  StartSystemd();
  tools.Install(kRendatTool);
  Start();
  auto r = Http("PUT", "/gundrel/config", kAdmin, R"({"ct_ratio":{"primary":100,"secondary":5}})");
  EXPECT_EQ(r.status, 204) << r.body;
  // This shows only the order of the unit calls. Where the clearing and the writing fall between
  // them is checked by StepsInOrder.
  EXPECT_EQ(SystemdCalls(), (std::vector<std::string>{"StopUnit hesk-app-gundrel.service replace",
                                                      "StartUnit hesk-app-gundrel.service replace"}));
  EXPECT_EQ(tools.Calls("rendat"), (std::vector<std::vector<std::string>>{{"SPI_CMD_CLEAR_REGISTERS"}}));
  EXPECT_EQ(ReadRoot(kFile), "{\"ct_ratio\":{\"primary\":100,\"secondary\":5}}\n");
  // The mask keeps the nine permission bits, so the folder must be exactly 0700: no access for
  // group or others.
  EXPECT_EQ((std::filesystem::status(root.path() / "cfglog/apps/gundrel").permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_all);
  r = Http("GET", "/gundrel/config", kAdmin);
  EXPECT_EQ(r.status, 200);
  // The stored text ends in a newline, the reply does not.
  EXPECT_EQ(r.body, R"({"ct_ratio":{"primary":100,"secondary":5}})");
  EXPECT_EQ(Http("GET", "/gundrel/config", kUser).status, 401);
}

TEST_F(GundrelRatio, BadBodiesTouchNothing) {
  StartSystemd();
  tools.Install(kRendatTool);
  Start();
  struct Case {
    std::string body;
    std::string answer;  // JSON text, or a prefix of it when it ends in "*"
  };
  // The cases fall into two kinds: well-formed records with values out of range answer "invalid
  // ct_ratio", and bodies that do not match the record answer with a decoding error.
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, and the byte 0xff is
  // not valid UTF-8.
  const std::vector<Case> cases = {
      {R"({"ct_ratio":{"primary":-1,"secondary":5}})", R"("invalid ct_ratio")"},
      {R"({"ct_ratio":{"primary":100,"secondary":0}})", R"("invalid ct_ratio")"},
      {R"({"ct_ratio":{"secondary":5}})", R"("invalid ct_ratio")"},
      {R"({"ct_ratio":{"primary":100,"secondary":-5}})", R"("invalid ct_ratio")"},
      {R"({"ct_ratio":{"primary":"100","secondary":5}})", R"("could not decode request body: *)"},
      {R"({"ct_ratio":)", R"("could not decode request body: *)"},
      {R"([1])", R"("could not decode request body: *)"},
      // Only the record itself: no other key, no null, 64-bit integers.
      {"{}", R"("could not decode request body: json: missing field \"ct_ratio\"")"},
      {R"({"mode":1})", R"("could not decode request body: json: unknown field \"mode\"")"},
      {R"({"ct_ratio":{"primary":100,"secondary":5},"mode":1})",
       R"("could not decode request body: json: unknown field \"mode\"")"},
      {R"({"ct_ratio":{"primary":100,"secondary":5,"tertiary":1}})",
       R"("could not decode request body: json: unknown field \"ct_ratio.tertiary\"")"},
      {R"({"ct_ratio":null})", R"("could not decode request body: json: cannot unmarshal null into ct_ratio")"},
      {R"({"ct_ratio":{"primary":null,"secondary":5}})", R"("could not decode request body: *)"},
      {R"({"ct_ratio":{"primary":100.5,"secondary":5}})", R"("could not decode request body: *)"},
      {R"({"ct_ratio":{"primary":9223372036854775808,"secondary":5}})", R"("could not decode request body: *)"},
      {"{\"ct_ratio\":\"\xff\"}", R"("could not decode request body: *)"},
  };
  for (const auto& c : cases) {
    auto r = Http("PUT", "/gundrel/config", kAdmin, c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    if (c.answer.back() == '*') {
      // The star is cut off and the search starts at position 0, so the result is 0 only when the
      // reply begins with the expected text.
      EXPECT_EQ(r.body.rfind(c.answer.substr(0, c.answer.size() - 1), 0), 0u) << r.body;
    } else {
      EXPECT_EQ(r.body, c.answer);
    }
  }
  // Checked once after all cases, since the records add up: one stray call by any body would show
  // here.
  EXPECT_TRUE(SystemdCalls().empty());
  EXPECT_TRUE(tools.Calls("rendat").empty());
  EXPECT_FALSE(std::filesystem::exists(root.path() / kFile));
}

TEST_F(GundrelRatio, EmptyRatioClearsTheRatio) {
  StartSystemd();
  tools.Install(kRendatTool);
  root.Write(kFile, "{\"ct_ratio\":{\"primary\":50,\"secondary\":5}}\n");
  Start();
  // An empty ratio is valid although one with only "secondary" is not: the two numbers come
  // together or not at all.
  EXPECT_EQ(Http("PUT", "/gundrel/config", kAdmin, R"({"ct_ratio":{}})").status, 204);
  // Going from 50/5 to no ratio is a real change, so the chip is cleared as for any other.
  EXPECT_EQ(tools.Calls("rendat").size(), 1u);
  EXPECT_EQ(ReadRoot(kFile), "{\"ct_ratio\":{}}\n");
  EXPECT_EQ(Http("GET", "/gundrel/config", kAdmin).body, R"({"ct_ratio":{}})");
}

// The ratio already in place: the daemon keeps running, the chip keeps its
// registers.
TEST_F(GundrelRatio, SameRatioTouchesNothing) {
  StartSystemd();
  tools.Install(kRendatTool);
  Start();
  struct Case {
    std::string file;  // empty: no file
    std::string body;
  };
  // A missing file counts as no ratio, which equals both the empty object and 0/0. The last case
  // has the keys swapped, so the comparison has to be by value and not by text.
  const std::vector<Case> cases = {
      {"", R"({"ct_ratio":{}})"},
      {"", R"({"ct_ratio":{"primary":0,"secondary":0}})"},
      {"{\"ct_ratio\":{\"primary\":100,\"secondary\":5}}\n", R"({"ct_ratio":{"primary":100,"secondary":5}})"},
      {"{\"ct_ratio\":{\"primary\":100,\"secondary\":5}}\n", R"({"ct_ratio":{"secondary":5,"primary":100}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Removes what the case before left, so that "no file" really means none.
    std::filesystem::remove(root.path() / kFile);
    if (!c.file.empty()) root.Write(kFile, c.file);
    EXPECT_EQ(Http("PUT", "/gundrel/config", kAdmin, c.body).status, 204);
    EXPECT_TRUE(SystemdCalls().empty());
    EXPECT_TRUE(tools.Calls("rendat").empty());
    // An unchanged ratio must not create the file either.
    EXPECT_EQ(std::filesystem::exists(root.path() / kFile), !c.file.empty());
  }
  // A file that cannot be read is no proof of the same ratio.
  root.Write(kFile, "{broken");
  EXPECT_EQ(Http("PUT", "/gundrel/config", kAdmin, R"({"ct_ratio":{}})").status, 204);
  // The cases above made no call, so this single one belongs to the unreadable file, which is then
  // replaced by a good one.
  EXPECT_EQ(tools.Calls("rendat").size(), 1u);
  EXPECT_EQ(ReadRoot(kFile), "{\"ct_ratio\":{}}\n");
}

TEST_F(GundrelRatio, ClearingFailureStartsTheUnitAgainAndKeepsTheFile) {
  StartSystemd();
  tools.Install(kRendatTool);
  // Makes the tool fail after the unit has already been stopped, the point at which giving up
  // would leave the daemon down.
  tools.SetFail("rendat", 1);
  root.Write(kFile, "{\"ct_ratio\":{\"primary\":50,\"secondary\":5}}\n");
  Start();
  auto r = Http("PUT", "/gundrel/config", kAdmin, R"({"ct_ratio":{"primary":100,"secondary":5}})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "");
  // The unit is started again in spite of the error, and the daemon goes on with its former ratio
  // of 50/5, as the file is untouched.
  EXPECT_EQ(SystemdCalls(), (std::vector<std::string>{"StopUnit hesk-app-gundrel.service replace",
                                                      "StartUnit hesk-app-gundrel.service replace"}));
  EXPECT_EQ(ReadRoot(kFile), "{\"ct_ratio\":{\"primary\":50,\"secondary\":5}}\n");
}

TEST_F(GundrelRatio, FailedStopDoesNothingFurther) {
  StartSystemd({"--fail-unit", kGundrelUnit});
  tools.Install(kRendatTool);
  Start();
  EXPECT_EQ(Http("PUT", "/gundrel/config", kAdmin, R"({"ct_ratio":{"primary":100,"secondary":5}})").status, 500);
  // With no successful stop there is nothing to start again, and the chip must not be cleared
  // under a daemon that may still be running.
  EXPECT_EQ(SystemdCalls(), (std::vector<std::string>{"StopUnit hesk-app-gundrel.service replace"}));
  EXPECT_TRUE(tools.Calls("rendat").empty());
}

TEST_F(GundrelRatio, OverlappingChangesDoNotInterleave) {
  // Slow jobs stretch each change, so the two requests are likely to overlap.
  StartSystemd({"--job-delay-ms", "100"});
  tools.Install(kRendatTool);
  Start();
  std::vector<long> status(2);
  // The two ratios differ from each other and from the initial state, so whichever request comes
  // second is still a change and goes through all the steps. Each thread writes only its own
  // element of status, which is read after both joins.
  std::thread a([&] { status[0] = Http("PUT", "/gundrel/config", kAdmin, R"({"ct_ratio":{"primary":100,"secondary":5}})").status; });
  std::thread b([&] { status[1] = Http("PUT", "/gundrel/config", kAdmin, R"({"ct_ratio":{"primary":200,"secondary":5}})").status; });
  a.join();
  b.join();
  EXPECT_EQ(status, (std::vector<long>{204, 204}));
  const std::string stop = "StopUnit hesk-app-gundrel.service replace", start = "StartUnit hesk-app-gundrel.service replace";
  // Interleaved changes would show as stop, stop or as start, start. Which request went first is
  // left open.
  EXPECT_EQ(SystemdCalls(), (std::vector<std::string>{stop, start, stop, start}));
}

// The order of the steps as the daemon's unit sees them: the chip is cleared
// while the unit is stopped, and the file is in place before it starts.
class StepRecorder final : public Systemd {
 public:
  // The log is held by reference, so every recorder the factory makes adds to the same list.
  StepRecorder(std::vector<std::string>& log, const platform::FakeTools& tools, std::filesystem::path file)
      : log_(log), tools_(tools), file_(std::move(file)) {}
  Result<void> StartUnit(const std::string& unit, bool) override { return Note("start " + unit); }
  Result<void> StopUnit(const std::string& unit, bool) override { return Note("stop " + unit); }
  Result<void> RestartUnit(const std::string& unit, bool) override { return Note("restart " + unit); }

 private:
  // Takes a snapshot at the moment of the unit call: how often the tool has run and whether the
  // file exists. It always succeeds, so the handler goes through its full sequence.
  Result<void> Note(const std::string& what) {
    log_.push_back(what + " rendat=" + std::to_string(tools_.Calls("rendat").size()) +
                   " file=" + (std::filesystem::exists(file_) ? "yes" : "no"));
    return {};
  }
  std::vector<std::string>& log_;
  const platform::FakeTools& tools_;
  std::filesystem::path file_;
};

TEST_F(GundrelRatio, StepsInOrder) {
  tools.Install(kRendatTool);
  std::vector<std::string> steps;
  // Replaces the bus connection altogether, which is why StartSystemd is not called here.
  Start([&]() -> Result<std::unique_ptr<Systemd>> {
    return std::make_unique<StepRecorder>(steps, tools, root.path() / kFile);
  });
  EXPECT_EQ(Http("PUT", "/gundrel/config", kAdmin, R"({"ct_ratio":{"primary":100,"secondary":5}})").status, 204);
  // Between the two calls the count goes from 0 to 1 and the file appears, so both steps lie after
  // the stop and before the start.
  EXPECT_EQ(steps, (std::vector<std::string>{"stop hesk-app-gundrel.service rendat=0 file=no",
                                             "start hesk-app-gundrel.service rendat=1 file=yes"}));
}

}  // namespace
}  // namespace hesk::norvane::devconfig
