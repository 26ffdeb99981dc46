// The scenario run's control FIFO and write journal: a run from a file with
// both, commands from writers that come and go, bad lines, and a stop that
// waits for no writer.
#include "platform/dorv/remote/scenario_control.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/dorv/framework/adapter_report.h"
#include "platform/dorv/framework/measurement_values.h"
#include "platform/dorv/framework/spine_device.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/remote_actor.h"
#include "platform/dorv/remote/scenario_file.h"
#include "platform/dorv/spine/devicediagnosis.h"
#include "platform/dorv/spine/functions.h"
#include "platform/dorv/spine/loadcontrol.h"

namespace {

using namespace std::chrono_literals;
using dorv::remote_sim::ScenarioRun;
using dorv::remote_sim::Simulator;
using dorv::usecase::core::client::AdapterReport;
using dorv::usecase::core::client::RemoteEngineActor;
using dorv_datagram::EntityType;

// A remote actor that keeps the verdicts of its writes, the scenario
// supports it is told of and the adapter reports it receives.
class Listener : public dorv::usecase::core::client::RemoteActor {
 public:
  void receivedDatagram(const dorv_datagram::Datagram& datagram) override {
    // Datagrams of other types are dropped here, so reports holds nothing but adapter reports.
    if (datagram.getCmdDataType() != AdapterReport::kType) return;
    std::lock_guard lock(mutex);
    reports.push_back(std::dynamic_pointer_cast<const AdapterReport>(datagram.getCmdData()));
  }
  // Returns a copy taken under the lock, so a test can go through it while deliveries continue;
  // told() does the same.
  std::vector<std::shared_ptr<const AdapterReport>> received() {
    std::lock_guard lock(mutex);
    return reports;
  }
  void scenarioSupportChanged(const dorv::usecase::core::client::ScenarioSupport& support) override {
    std::lock_guard lock(mutex);
    supports.push_back(support);
  }
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override { return {}; }
  std::vector<dorv::usecase::core::client::ScenarioSupport> told() {
    std::lock_guard lock(mutex);
    return supports;
  }

  // Guards both vectors, which are filled by deliveries and read by the test's thread.
  std::mutex mutex;
  std::vector<dorv::usecase::core::client::ScenarioSupport> supports;
  std::vector<std::shared_ptr<const AdapterReport>> reports;
};

// Commands are carried out some time after they are written to the FIFO, so tests poll for their
// effect. The condition is tried at least once and then about every 2 ms until it holds or the
// timeout has passed.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A file that cannot be opened reads as the empty text.
std::string read(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives a test its own directory, a simulator and a run, and records what a client serving Generic
// entities is told. The relative names in a scenario file refer to the directory of that file,
// which is where the tests look for the FIFO and the journal.
class ScenarioRunTest : public ::testing::Test {
 protected:
  ScenarioRunTest() {
    // Process id and test name make the directory unique, so tests running in parallel do not
    // share a FIFO.
    dir = std::filesystem::temp_directory_path() / ("scenario-run-" + std::to_string(getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    // Served before a test starts its run, so the entity discovered during the load is recorded as
    // the first event.
    client = sim.serve(
        EntityType::Generic,
        [this](const std::string& id, RemoteEngineActor* engine) {
          std::lock_guard lock(mutex);
          events.push_back("discovered " + id);
          auto& listener = listeners[id];
          // The listener is created before the engine learns of it and is kept in the map, so it
          // stays valid for as long as the fixture does unless its id is discovered again.
          listener = std::make_unique<Listener>();
          engine->setListener(listener.get());
        },
        [this](const std::string& id) {
          // The listener is not erased on removal, so the pointer the engine was given stays good.
          std::lock_guard lock(mutex);
          events.push_back("removed " + id);
        });
  }
  ~ScenarioRunTest() override {
    // The order matters: the run stops first so that no command arrives during the teardown, then
    // the callbacks that use this fixture are withdrawn, and the directory with the FIFO and
    // journal goes last.
    run.stop();
    sim.unserve(client);
    std::filesystem::remove_all(dir);
  }

  std::string write(const std::string& file, const std::string& text) {
    std::ofstream(dir / file) << text;
    return (dir / file).string();
  }
  // One writer: opens the FIFO, writes the lines, goes.
  void command(const std::string& lines) {
    // Opening a FIFO for writing waits until a reader has it open, so the run must have been
    // started, with a control FIFO in its file, before a test calls this.
    int fd = ::open((dir / "ctl.fifo").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The whole text goes out in one write, and a short count fails the test instead of leaving
    // half a command behind.
    ASSERT_EQ(::write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ::close(fd);
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Writes straight through the engine, with an empty limit list. 4242 is the id the journal shows
  // as "dataId".
  dorv::usecase::core::client::Result sendWrite(const std::string& id) {
    auto data = std::make_shared<dorv_datagram::LoadControlLimitListData>();
    return sim.engine(id)->sendWrite(4242, dorv_datagram::Cmd(data));
  }

  std::filesystem::path dir;
  Simulator sim;
  // Declared after sim, which it is built on, and therefore destroyed before it.
  ScenarioRun run{sim};
  int client = 0;
  std::mutex mutex;
  std::vector<std::string> events;
  std::map<std::string, std::unique_ptr<Listener>> listeners;
};

// The smallest useful scenario: one Generic entity, known as "d:dev:[1]", with control FIFO and
// journal in the fixture's directory.
constexpr const char* kScenario = R"({"control": "ctl.fifo", "journal": "journal.jsonl",
  "devices": [{"device": "d:dev", "shipId": "DEV", "ski": "0123456789abcdef0123456789abcdef01234567",
               "entities": [{"entity": [1], "type": "Generic"}]}]})";

TEST_F(ScenarioRunTest, TheJournalIsEmptiedAtLoadAndGetsOneLinePerWrite) {
  write("journal.jsonl", "left over from an earlier run\n");
  auto load = run.start(write("scenario.json", kScenario));
  ASSERT_TRUE(load.ok) << load.error;
  // Checked before the first write, so it is the load that threw the old text away.
  EXPECT_EQ(read(dir / "journal.jsonl"), "");
  ASSERT_TRUE(sendWrite("d:dev:[1]").local());
  ASSERT_TRUE(sendWrite("d:dev:[1]").local());
  // Read without waiting, so a line has to be in the file by the time sendWrite returns. The keys
  // are in alphabetical order, the empty list gives an empty "data" object, and msgCounter goes
  // from 1 to 2.
  EXPECT_EQ(read(dir / "journal.jsonl"),
            R"({"actorId":"d:dev:[1]","data":{},"dataId":4242,"filter":[],"kind":"write","msgCounter":1,)"
            R"("record":"LoadControlLimitListData"})"
            "\n"
            R"({"actorId":"d:dev:[1]","data":{},"dataId":4242,"filter":[],"kind":"write","msgCounter":2,)"
            R"("record":"LoadControlLimitListData"})"
            "\n");
  // The journal is the run's record: the simulator keeps nothing that grows
  // with a long run, and records again once the run stopped.
  EXPECT_TRUE(sim.writes().empty());
  EXPECT_TRUE(sim.received("d:dev:[1]").empty());
  run.stop();
  ASSERT_TRUE(sendWrite("d:dev:[1]").local());
  // The two journaled writes are not made up for after the stop: the single entry is the write
  // sent since.
  EXPECT_EQ(sim.writes().size(), 1u);
}

TEST_F(ScenarioRunTest, NotifyAndSpineKeysOfDiscoverAndDatagramLines) {
  auto load = run.start(write("scenario.json", kScenario));
  ASSERT_TRUE(load.ok) << load.error;
  // Installed after the load, so the captured warnings belong to the commands.
  dorv_logging::CaptureSink capture;
  // Two good lines enclose two bad ones, an unknown record and an unknown entity, to show that
  // reading goes on after a refusal.
  command(R"({"cmd": "notify", "actorId": "d:dev:[1]", "record": "DeviceDiagnosisStateData", "data": {"operatingState": "failure"}})"
          "\n"
          R"({"cmd": "notify", "actorId": "d:dev:[1]", "record": "Nothing", "data": {}})"
          "\n"
          R"({"cmd": "notify", "actorId": "d:dev:[9]", "record": "DeviceDiagnosisStateData", "data": {}})"
          "\n"
          R"({"cmd": "discover", "device": "d:dev", "entity": [2], "type": "Generic",)"
          R"( "data": {"DeviceDiagnosisStateData": {"operatingState": "standby"}}})"
          "\n");
  // Reads the state cached for an entity. The value -1 stands for no such entity or nothing
  // cached, which keeps it apart from the expected 1 for "standby" and 2 for "failure".
  auto stateOf = [&](const std::string& id) -> std::int64_t {
    auto getter = sim.getter(id);
    auto data = getter ? getter->getCachedDataByFunction(dorv_datagram::Function::deviceDiagnosisStateData) : nullptr;
    return data ? static_cast<const dorv_datagram::DeviceDiagnosisStateData&>(*data).getOperatingState().getValue()
                : -1;
  };
  // Lines are carried out in the order written, so once the last one has taken effect the state
  // set by the first can be checked without waiting.
  ASSERT_TRUE(eventually([&] { return stateOf("d:dev:[2]") == 1; }));
  EXPECT_EQ(stateOf("d:dev:[1]"), 2);
  EXPECT_TRUE(eventually([&] {
    return capture.contains(dorv_logging::Level::Warning,
                            R"(Scenario control: Nothing: unknown record "Nothing"; skipped: {"cmd": "notify", "actorId": "d:dev:[1]", "record": "Nothing", "data": {}})");
  }));
  // The warning gives the reason and then the skipped line word for word, so the faulty command
  // can be found again.
  EXPECT_TRUE(capture.contains(dorv_logging::Level::Warning,
                               R"(Scenario control: unknown actor; skipped: {"cmd": "notify", "actorId": "d:dev:[9]", "record": "DeviceDiagnosisStateData", "data": {}})"));

  // What the engine sends a simulated device is journaled as a datagram.
  auto engine = std::make_shared<dorv_spine::SmartDevice>();
  // The engine needs an address of its own, since the journal names it as the sender under "from".
  dorv_datagram::NetworkManagementDeviceDescriptionData description;
  description.setDeviceAddress("d:engine");
  engine->setDeviceDescription(description);
  sim.attachEngine(engine);
  auto link = engine->getLink();
  dorv_datagram::Header header;
  header.setAddressSource(dorv_datagram::FeatureAddress("d:engine", {1}, 1001));
  header.setAddressDestination(dorv_datagram::FeatureAddress("d:dev", {1}, 1));
  header.setCmdClassifier(dorv_datagram::CmdClassifier::read);
  // A read carries the type of data it asks for but no data, hence the empty "data" object in the
  // journal line.
  ASSERT_TRUE(link->transmit(dorv_datagram::Datagram(
      header, dorv_datagram::Cmd(dorv_datagram::CmdData::Type::deviceDiagnosisStateData))));
  // This is the journal's single line: the notify and discover commands above left none, as they
  // are not something the engine sent.
  EXPECT_EQ(read(dir / "journal.jsonl"),
            R"({"classifier":"read","data":{},"device":"d:dev","from":"d:engine:[1]:1001","kind":"datagram",)"
            R"("record":"DeviceDiagnosisStateData","to":"d:dev:[1]:1"})"
            "\n");
  sim.detachEngine();
}

// A server feature of a local actor: replies to reads with an empty list of
// the type read and answers writes with result 7, keeping what was written.
class LocalFeature : public dorv_spine::ServerFeature {
 public:
  bool allowSubscription(const dorv_datagram::FeatureAddress&) override { return true; }
  bool onDatagram(const dorv_spine::DatagramRecord& record) override {
    const auto& d = record.getDatagram();
    // Writes are told apart first because they get a result instead of a reply. The lock is there
    // because the test's thread reads written.
    if (d.getHeader().getCmdClassifier() == dorv_datagram::CmdClassifier::write) {
      std::lock_guard lock(mutex);
      written.push_back(d);
      return sendDatagram(record.createResult(7));
    }
    // The reply names the type that was read and holds nothing more, which shows up as "data":{}
    // in the journal.
    return sendDatagram(record.createReply(dorv_datagram::Cmd(d.getCmdDataType())));
  }
  std::mutex mutex;
  std::vector<dorv_datagram::Datagram> written;
};

TEST_F(ScenarioRunTest, ClientCommandsReachALocalActorAndItsAnswersAreJournaled) {
  auto load = run.start(write("scenario.json", kScenario));
  ASSERT_TRUE(load.ok) << load.error;
  auto engine = std::make_shared<dorv_spine::SmartDevice>();
  dorv_datagram::NetworkManagementDeviceDescriptionData description;
  description.setDeviceAddress("d:engine");
  engine->setDeviceDescription(description);
  dorv_datagram::NetworkManagementEntityDescriptionData e;
  // Entity path 7 is the link between the parts: the feature below carries it in its address, and
  // nameLocalActor ties the name used in the commands to it.
  e.setEntityAddress(dorv_datagram::EntityAddress(7u));
  auto entity = std::make_shared<dorv_spine::Entity>(e);
  auto feature = std::make_shared<LocalFeature>();
  dorv_datagram::NetworkManagementFeatureDescriptionData f;
  f.setFeatureAddress(dorv_datagram::FeatureAddress("", {7}, 1010));
  // The feature type decides which records reach this feature: a command about
  // LoadControlLimitListData finds it, one about MeasurementListData finds no feature.
  f.setFeatureType(dorv_datagram::FeatureType(dorv_datagram::FeatureType::LoadControl));
  f.setRole(dorv_datagram::Role(1u));
  feature->setFeatureDescription(f);
  entity->addFeature(feature);
  ASSERT_TRUE(engine->addEntity(entity));
  sim.attachEngine(engine);
  sim.nameLocalActor("MyServerCem", {7});

  dorv_logging::CaptureSink capture;
  // Three commands that work, followed by three that must fail for different reasons: a local
  // actor nobody named, a record without a matching feature, and a write without data.
  command(R"({"cmd": "subscribe", "actorId": "d:dev:[1]", "localActorId": "MyServerCem", "record": "LoadControlLimitListData"})"
          "\n"
          R"({"cmd": "read", "actorId": "d:dev:[1]", "localActorId": "MyServerCem", "record": "LoadControlLimitListData"})"
          "\n"
          R"({"cmd": "write", "actorId": "d:dev:[1]", "localActorId": "MyServerCem", "record": "LoadControlLimitListData",)"
          R"( "data": {"loadControlLimitData": [{"limitId": 0, "value": {"number": 4200, "scale": 0}}]}})"
          "\n"
          R"({"cmd": "read", "actorId": "d:dev:[1]", "localActorId": "Nobody", "record": "LoadControlLimitListData"})"
          "\n"
          R"({"cmd": "read", "actorId": "d:dev:[1]", "localActorId": "MyServerCem", "record": "MeasurementListData"})"
          "\n"
          R"({"cmd": "write", "actorId": "d:dev:[1]", "localActorId": "MyServerCem", "record": "LoadControlLimitListData"})"
          "\n");
  // The bad lines come last, so the third warning means that the good ones before them have been
  // read too.
  ASSERT_TRUE(eventually([&] { return capture.texts("dorv_uc_api", dorv_logging::Level::Warning).size() == 3; }));
  // The warnings show that the lines were read, not that the answers of the engine have arrived,
  // so the simulator settles before the checks.
  sim.settle();
  ASSERT_EQ(feature->getSubscriptions().size(), 1u);
  // The commands act as feature 2 of the simulated entity, the same address that the journaled
  // answers below go to.
  EXPECT_EQ(feature->getSubscriptions()[0].getClientAddress().toString(), "d:dev:[1]:2");
  {
    std::lock_guard lock(feature->mutex);
    ASSERT_EQ(feature->written.size(), 1u);
    EXPECT_TRUE(feature->written[0].getHeader().getAckRequest());
  }
  // What is journaled is the answers, in the order of the commands. The subscription is answered
  // with result 0 from address [0]:0 of the engine's device, the read and the write by the feature
  // itself, at [7]:1010.
  EXPECT_EQ(read(dir / "journal.jsonl"),
            R"({"classifier":"result","data":{"errorNumber":0},"device":"d:dev","from":"d:engine:[0]:0","kind":"datagram",)"
            R"("record":"ResultData","to":"d:dev:[1]:2"})"
            "\n"
            R"({"classifier":"reply","data":{},"device":"d:dev","from":"d:engine:[7]:1010","kind":"datagram",)"
            R"("record":"LoadControlLimitListData","to":"d:dev:[1]:2"})"
            "\n"
            R"({"classifier":"result","data":{"errorNumber":7},"device":"d:dev","from":"d:engine:[7]:1010","kind":"datagram",)"
            R"("record":"ResultData","to":"d:dev:[1]:2"})"
            "\n");
  const auto warnings = capture.texts("dorv_uc_api", dorv_logging::Level::Warning);
  // rfind with position 0 matches at the start alone, so this compares the beginning of the
  // warning and leaves out the quoted command.
  EXPECT_EQ(warnings[0].rfind("Scenario control: unknown local actor; skipped: ", 0), 0u);
  EXPECT_EQ(warnings[1].rfind("Scenario control: no such feature; skipped: ", 0), 0u);
  EXPECT_EQ(warnings[2].rfind("Scenario control: bad \"data\"; skipped: ", 0), 0u);
  sim.detachEngine();
}

TEST_F(ScenarioRunTest, ScenariosReplaceWhatTheEntityAnnounces) {
  auto load = run.start(write("scenario.json", R"({"control": "ctl.fifo",
    "devices": [{"device": "d:dev", "shipId": "DEV", "ski": "0123456789abcdef0123456789abcdef01234567",
                 "entities": [{"entity": [1], "type": "Generic", "scenarios": {"testWrite": [1]}}]}]})"));
  ASSERT_TRUE(load.ok) << load.error;
  dorv_logging::CaptureSink capture;
  // An unknown actor and a negative scenario number come first and must change nothing. The good
  // line comes last, its numbers out of order on purpose: 4, 1, 2, 3 has to read as the set 1 to
  // 4.
  command(R"({"cmd": "scenarios", "actorId": "d:dev:[9]", "scenarios": {}})" "\n"
          R"({"cmd": "scenarios", "actorId": "d:dev:[1]", "scenarios": {"x": [-1]}})" "\n"
          R"({"cmd": "scenarios", "actorId": "d:dev:[1]", "scenarios": {"limitationOfPowerConsumption": [4, 1, 2, 3]}})"
          "\n");
  // The map is looked into under the fixture's lock. The pointer may be used afterwards because no
  // command here discovers the entity again.
  Listener* listener = nullptr;
  {
    std::lock_guard lock(mutex);
    listener = listeners.at("d:dev:[1]").get();
  }
  // One notice comes from the file's scenarios at load and one from the good command; the two
  // refused lines cause none.
  ASSERT_TRUE(eventually([&] { return listener->told().size() == 2; }));
  dorv::usecase::core::client::ScenarioSupport expected;
  expected.setScenarioNumbers("limitationOfPowerConsumption", {1, 2, 3, 4});
  EXPECT_EQ(listener->told().front().getScenarioNumbers("testWrite"), (std::set<std::uint32_t>{1}));
  // Compares the whole support, so "testWrite" from the file must be gone and not merged with the
  // new use case.
  EXPECT_EQ(listener->told().back(), expected);
  EXPECT_EQ(sim.announcedScenarios("d:dev:[1]"), expected);
  const auto warnings = capture.texts("dorv_uc_api", dorv_logging::Level::Warning);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].rfind("Scenario control: unknown actor; skipped: ", 0), 0u);
  EXPECT_EQ(warnings[1].rfind("Scenario control: bad scenario list of x; skipped: ", 0), 0u);
}

TEST_F(ScenarioRunTest, CommandsFromWritersThatComeAndGo) {
  auto load = run.start(write("scenario.json", kScenario));
  ASSERT_TRUE(load.ok) << load.error;
  // Both writes are pending before the first command, so the commands also show the order: the
  // answer settles the older write, and the timeout is left with the newer.
  auto first = sendWrite("d:dev:[1]");
  auto second = sendWrite("d:dev:[1]");

  command(R"({"cmd": "answer", "actorId": "d:dev:[1]", "result": 0})" "\n");
  ASSERT_EQ(first.remote().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(first.remote().get());
  // The first writer has closed the FIFO by now, and this is a new one: the reader has to survive
  // the end of input between them.
  command(R"({"cmd": "timeout", "actorId": "d:dev:[1]"})" "\n");
  ASSERT_EQ(second.remote().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(second.remote().get());

  // Any per-entity key of the file comes along with a discovery.
  command(R"({"cmd": "discover", "device": "d:dev", "entity": [1, 2], "type": "Generic", "parent": [1], "writeAnswer": 3})"
          "\n"
          R"({"cmd": "remove", "actorId": "d:dev:[1]"})" "\n");
  // One event from the load and two from the commands; the order shows that the discovery was
  // carried out before the removal.
  ASSERT_TRUE(eventually([&] { return seen().size() == 3; }));
  EXPECT_EQ(seen(), (std::vector<std::string>{"discovered d:dev:[1]", "discovered d:dev:[1,2]", "removed d:dev:[1]"}));
  auto answered = sendWrite("d:dev:[1,2]");
  // The entity was discovered with "writeAnswer" 3 and no delay, so the verdict is there as soon
  // as sendWrite returns, and a result other than 0 rejects.
  ASSERT_EQ(answered.remote().wait_for(0s), std::future_status::ready);
  EXPECT_FALSE(answered.remote().get());
  // The child is still there after its parent was removed, and it keeps the parent's address.
  EXPECT_EQ(sim.engine("d:dev:[1,2]")->getParentId().toString(), "d:dev:[1]");
}

TEST_F(ScenarioRunTest, BadLinesAreLoggedAndSkipped) {
  // Installed before the load, so the exact count of six further down also shows that a good file
  // loads without warnings.
  dorv_logging::CaptureSink capture;
  auto load = run.start(write("scenario.json", kScenario));
  ASSERT_TRUE(load.ok) << load.error;
  // Six bad lines and one good one. The good line is last and serves as the end mark: once entity
  // 3 is discovered, the warnings for the lines before it have been logged.
  command("not json\n"
          R"({"cmd": "dance"})" "\n"
          R"({"cmd": "remove", "actorId": "d:none:[1]"})" "\n"
          R"({"cmd": "answer", "actorId": "d:dev:[1]", "result": 0})" "\n"
          R"({"cmd": "discover", "device": "d:other", "entity": [2], "type": "Generic"})" "\n"
          R"({"cmd": "discover", "device": "d:dev", "entity": [], "type": "Generic"})" "\n"
          R"({"cmd": "discover", "device": "d:dev", "entity": [3], "type": "Generic"})" "\n");
  ASSERT_TRUE(eventually([&] { return seen().size() == 2; }));
  EXPECT_EQ(seen().back(), "discovered d:dev:[3]");
  const auto warnings = capture.texts("dorv_uc_api", dorv_logging::Level::Warning);
  ASSERT_EQ(warnings.size(), 6u);
  EXPECT_EQ(warnings[0], "Scenario control: not a JSON object; skipped: not json");
  EXPECT_EQ(warnings[1], R"(Scenario control: unknown command; skipped: {"cmd": "dance"})");
  EXPECT_EQ(warnings[2].rfind("Scenario control: unknown actor; skipped: ", 0), 0u);
  // The actor exists here but has no write waiting, which gets the same message as an unknown
  // actor.
  EXPECT_EQ(warnings[3].rfind("Scenario control: unknown actor or no pending write; skipped: ", 0), 0u);
  EXPECT_EQ(warnings[4].rfind("Scenario control: unknown device; skipped: ", 0), 0u);
  EXPECT_EQ(warnings[5].rfind("Scenario control: bad \"entity\" path; skipped: ", 0), 0u);
}

TEST_F(ScenarioRunTest, ReportsReachTheRemoteActorReadAsTheCallbackTakesThem) {
  dorv_logging::CaptureSink capture;
  auto load = run.start(write("scenario.json", kScenario));
  ASSERT_TRUE(load.ok) << load.error;
  // Eight commands: the first two are good and the other six are each wrong in their own way, so
  // six warnings and two reports must come out.
  command(R"({"cmd": "report", "actorId": "d:dev:[1]", "useCase": "monitoringOfPowerConsumption",)"
          R"( "operation": "onCurrentPhases", "value": {"a": {"value": {"number": 16, "scale": 0}},)"
          R"( "c": {"value": {"number": -15, "scale": -1}, "valueState": "error"}}})" "\n"
          R"({"cmd": "report", "actorId": "d:dev:[1]", "useCase": "monitoringOfGridConnectionPoint",)"
          R"( "operation": "onPvFeedInLimit", "value": {"number": 70, "scale": 0}})" "\n"
          R"({"cmd": "report", "actorId": "d:dev:[1]", "useCase": "dancing", "operation": "onPowerTotal", "value": {}})" "\n"
          R"({"cmd": "report", "actorId": "d:dev:[1]", "useCase": "monitoringOfPowerConsumption", "operation": "onDance"})" "\n"
          R"({"cmd": "report", "actorId": "d:dev:[1]", "useCase": "monitoringOfPowerConsumption",)"
          R"( "operation": "onVoltage", "value": {"a-x": {"value": {"number": 1, "scale": 0}}}})" "\n"
          R"({"cmd": "report", "actorId": "d:dev:[1]", "useCase": "monitoringOfPowerConsumption",)"
          R"( "operation": "onFrequency", "value": {"value": {"number": 50.5, "scale": 0}}})" "\n"
          R"({"cmd": "report", "actorId": "d:dev:[9]", "useCase": "monitoringOfPowerConsumption",)"
          R"( "operation": "onFrequency", "value": {"value": {"number": 50, "scale": 0}}})" "\n"
          R"({"cmd": "report", "actorId": "d:dev:[1]", "operation": "onFrequency"})" "\n");
  // The last command is a bad one, so the sixth warning means that the two good ones at the front
  // have been delivered already.
  ASSERT_TRUE(eventually([&] { return capture.texts("dorv_uc_api", dorv_logging::Level::Warning).size() == 6; }));
  const auto reports = listeners.at("d:dev:[1]")->received();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]->getUseCase(), "monitoringOfPowerConsumption");
  EXPECT_EQ(reports[0]->getOperation(), "onCurrentPhases");
  using dorv::usecase::AcCurrent;
  using dorv::usecase::AcPhase;
  using dorv::usecase::Measurement;
  using dorv::usecase::Number;
  // A "valueState" left out gives the same Measurement as one built from the number alone, while
  // "error" is carried over. -15 with scale -1 stands for -1.5.
  EXPECT_EQ(std::any_cast<const AcCurrent&>(reports[0]->getValue()),
            (AcCurrent{{AcPhase::a, Measurement(Number(16, 0))},
                       {AcPhase::c, Measurement(Number(-15, -1), Measurement::State(Measurement::State::error))}}));
  EXPECT_EQ(reports[1]->getOperation(), "onPvFeedInLimit");
  // The operation decides the type of the value: here a bare Number, where the phases above were
  // read as an AcCurrent.
  EXPECT_EQ(std::any_cast<const Number&>(reports[1]->getValue()), Number(70, 0));
  const auto warnings = capture.texts("dorv_uc_api", dorv_logging::Level::Warning);
  EXPECT_EQ(warnings[0].rfind("Scenario control: unknown use case; skipped: ", 0), 0u);
  EXPECT_EQ(warnings[1].rfind("Scenario control: unknown operation; skipped: ", 0), 0u);
  EXPECT_EQ(warnings[2].rfind("Scenario control: bad \"value\": unknown phase \"a-x\"; skipped: ", 0), 0u);
  // The number 50.5 is refused because fractions belong in the scale; it would be written as 505
  // with scale -1.
  EXPECT_EQ(warnings[3].rfind("Scenario control: bad \"value\": \"number\" is no 64-bit integer; skipped: ", 0),
            0u);
  EXPECT_EQ(warnings[4].rfind("Scenario control: unknown actor; skipped: ", 0), 0u);
  // The last command has no "useCase" key, which is reported differently from the unknown name
  // "dancing".
  EXPECT_EQ(warnings[5].rfind("Scenario control: bad \"useCase\"; skipped: ", 0), 0u);
}

TEST_F(ScenarioRunTest, StopWaitsForNoWriterAndAnExistingFifoIsUsed) {
  // Made before the run, so start() has to accept a FIFO that is already there instead of failing
  // to create it.
  ASSERT_EQ(mkfifo((dir / "ctl.fifo").c_str(), 0600), 0);
  auto load = run.start(write("scenario.json", kScenario));
  ASSERT_TRUE(load.ok) << load.error;
  const auto start = std::chrono::steady_clock::now();
  // No writer has opened the FIFO. A reader blocked on it would not wake by itself, so a stop that
  // waited for one would hang or miss the limit of 1 s.
  run.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(ScenarioRunTest, AJournalThatCannotBeOpenedFailsTheLoad) {
  // A directory in the journal's place cannot be opened for writing, whatever rights the test runs
  // with.
  std::filesystem::create_directories(dir / "journal.jsonl");
  auto load = run.start(write("scenario.json", kScenario));
  EXPECT_FALSE(load.ok);
  EXPECT_NE(load.error.find("cannot open journal"), std::string::npos) << load.error;
  // The load has to fail before the first discovery, so that a client is not told of entities from
  // a run that did not start.
  EXPECT_TRUE(seen().empty());
}

}  // namespace
