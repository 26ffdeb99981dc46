// The HVAC server transformer with the local heat pump: heat pumps added and
// removed at run time, the refusals and their nacks, and requests reaching
// the right heat pump; with compressors: their requests, notifications and
// refusals, and the compressors that go with their heat pump.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pavlon/json_api/hvac/server/transformer.h"
#include "pavlon/usecase/core/tests/spine_json.h"
#include "platform/dorv/framework/recording_link.h"
#include "platform/dorv/json_api/messenger.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/transport/recording_transport.h"

namespace dorv::json_api::hvac::server {
namespace {

using usecase::test_support::parse;

class HvacServerJsonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dorv_datagram::NetworkManagementDeviceDescriptionData description;
    description.setDeviceAddress("d:engine");
    device->setDeviceDescription(description);
    device->setLink(link);
    transformer.bind(messenger);
    transformer.addActor("MyHeatpump", &transformer.heatPumps);
    transformer.attach(hvac);
    hvac.start(device);
  }
  void TearDown() override { hvac.stop(); }

  std::vector<jsoncpp::Value> sent(const std::string& type) {
    std::vector<jsoncpp::Value> out;
    for (const auto& s : transport->sent())
      if (s.type == type) out.push_back(parse(s.payload));
    return out;
  }
  jsoncpp::Value lastResult(const std::string& type) {
    const auto results = sent(type);
    return results.empty() ? jsoncpp::Value() : results.back()["data"];
  }
  void deliver(const std::string& type, const std::string& data) {
    transport->deliver(R"({"type": "org.hesk.)" + type + R"(", "id": "x", "data": )" + data + "}");
  }

  std::shared_ptr<dorv_json_api::transport::RecordingTransport> transport =
      std::make_shared<dorv_json_api::transport::RecordingTransport>();
  std::shared_ptr<messenger::JsonMessenger> messenger = std::make_shared<messenger::JsonMessenger>(transport);
  std::shared_ptr<dorv_spine::RecordingLink> link = std::make_shared<dorv_spine::RecordingLink>();
  std::shared_ptr<dorv_spine::SmartDevice> device = std::make_shared<dorv_spine::SmartDevice>();
  usecase::Hvac hvac;
  HeatPumpTransformer transformer;
};

TEST_F(HvacServerJsonTest, TheHeatPumpsRequestsAreRegistered) {
  const auto types = messenger->registrations();
  for (const char* type : {"org.hesk.hvac.addHeatPump", "org.hesk.hvac.removeHeatPump", "org.hesk.generic.heartbeat",
                           "org.hesk.generic.errorState", "org.hesk.generic.lpc.failsafeConsumptionPowerLimit",
                           "org.hesk.generic.mpc.powerTotal", "org.hesk.generic.mpc.voltageConstraints"})
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
}

TEST_F(HvacServerJsonTest, HeatPumpsComeAndGoAtRunTime) {
  deliver("hvac.addHeatPump", R"({"actorId": "HP2"})");
  EXPECT_EQ(lastResult("org.hesk.hvac.result")["errorNumber"], 0);
  ASSERT_EQ(transformer.heatPumps.count("HP2"), 1u);
  // Added to a running domain: started at once.
  const auto entity = transformer.heatPumps.at("HP2")->usecaseActor().entityId;
  ASSERT_TRUE(device->getEntity({entity}));
  EXPECT_EQ(device->getEntity({entity})->getEntityDescription().getEntityType().getValue(), 15u);
  const auto first = transformer.heatPumps.at("HP2");

  dorv_logging::CaptureSink capture;
  deliver("hvac.addHeatPump", R"({"actorId": "HP2"})");
  auto result = lastResult("org.hesk.hvac.result");
  EXPECT_EQ(result["errorNumber"], 1);
  EXPECT_EQ(result["description"], "Couldn't add: an actor with this ID already exists: HP2");
  EXPECT_EQ(sent("org.hesk.hvac.result").back()["source"], "HvacTransformer");
  EXPECT_EQ(transformer.heatPumps.at("HP2"), first) << "a refused add keeps the first heat pump";
  EXPECT_TRUE(capture.contains(dorv_logging::Level::Error,
                               "Error while attempting to add HeatPump (id: HP2)\nCaught exception: Couldn't add: an "
                               "actor with this ID already exists: HP2"));

  deliver("generic.heartbeat", R"({"actorId": "HP2", "heartbeatTimeout": 30})");
  EXPECT_EQ(lastResult("org.hesk.generic.result")["errorNumber"], 0);

  deliver("hvac.removeHeatPump", R"({"actorId": "HP2"})");
  EXPECT_EQ(lastResult("org.hesk.hvac.result")["errorNumber"], 0);
  EXPECT_FALSE(device->getEntity({entity}));
  deliver("hvac.removeHeatPump", R"({"actorId": "HP2"})");
  result = lastResult("org.hesk.hvac.result");
  EXPECT_EQ(result["errorNumber"], 1);
  EXPECT_EQ(result["description"], "Couldn't remove: an actor with this ID doesn't exist: HP2");
  EXPECT_TRUE(capture.contains(dorv_logging::Level::Error, "Error while attempting to remove HeatPump (id: HP2)\n"
                                                           "Caught exception: Couldn't remove: an actor with this "
                                                           "ID doesn't exist: HP2"));

  deliver("generic.heartbeat", R"({"actorId": "HP2", "heartbeatTimeout": 30})");
  EXPECT_EQ(lastResult("org.hesk.generic.result")["description"], "actor not found:HP2");
  EXPECT_EQ(transformer.heatPumps.count("MyHeatpump"), 1u);
}

TEST_F(HvacServerJsonTest, AnActorIdThatIsNoStringChangesNothing) {
  for (const char* type : {"hvac.addHeatPump", "hvac.removeHeatPump"}) {
    deliver(type, R"({"actorId": 7})");
    const auto result = lastResult("org.hesk.hvac.result");
    EXPECT_EQ(result["errorNumber"], 1) << type;
    EXPECT_EQ(result["description"], "Invalid 'actorId'.") << type;
  }
  deliver("hvac.removeHeatPump", R"({"actorId": ["MyHeatpump"]})");
  EXPECT_EQ(lastResult("org.hesk.hvac.result")["description"], "Invalid 'actorId'.");
  EXPECT_EQ(transformer.heatPumps.size(), 1u);
}


// ---- with compressors -------------------------------------------------------

// Heat pumps "MyHeatpump", "A.B" and "A", each with the compressor
// "MyCompressor", on a running hvac domain.
class HvacServerCompressorJsonTest : public HvacServerJsonTest {
 protected:
  void SetUp() override {
    dorv_datagram::NetworkManagementDeviceDescriptionData description;
    description.setDeviceAddress("d:engine");
    device->setDeviceDescription(description);
    device->setLink(link);
    withCompressors.bind(messenger);
    for (const char* id : {"MyHeatpump", "A.B", "A"}) {
      withCompressors.addActor(id, &withCompressors.heatPumps);
      withCompressors.addSubActor("MyCompressor", id, &withCompressors.compressors, &withCompressors.heatPumps);
    }
    withCompressors.attach(hvac);
    hvac.start(device);
  }

  usecase::hvac::server::Compressor& compressor(const std::string& key) {
    return withCompressors.compressors.at(key)->usecaseActor();
  }
  usecase::hvac::server::detail::OhpcfProvider& provider(const std::string& key) {
    return compressor(key).ohpcf().provider;
  }
  dorv_datagram::SmartEnergyManagementPsPowerSequence read(const std::string& key) {
    dorv_datagram::SmartEnergyManagementPsData data;
    provider(key).readSmartEnergyManagementPsData(data);
    return data.getAlternatives().at(0).getPowerSequence().at(0);
  }
  // A request to the compressor of MyHeatpump.
  void ask(const std::string& type, const std::string& members) {
    deliver(type, R"({"actorId": "MyCompressor", "parentId": "MyHeatpump")" + std::string(members.empty() ? "" : ", ") +
                      members + "}");
  }

  HeatPumpWithCompressorTransformer withCompressors;
};

TEST_F(HvacServerCompressorJsonTest, TheCompressorsRequestsAreRegisteredWithTheHeatPumps) {
  const auto types = messenger->registrations();
  for (const char* type : {"org.hesk.hvac.ohpcf.state", "org.hesk.hvac.ohpcf.flexibilitySettings",
                           "org.hesk.hvac.addHeatPump", "org.hesk.generic.mpc.powerTotal"})
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
  // Below its heat pump's entity.
  const auto& c = compressor("MyHeatpump.MyCompressor");
  const auto hp = withCompressors.heatPumps.at("MyHeatpump")->usecaseActor().entityId;
  ASSERT_TRUE(device->getEntity({hp, c.entityId}));
  EXPECT_EQ(device->getEntity({hp, c.entityId})->getEntityDescription().getEntityType().getValue(), 1u);
}

// What the application leaves out is not offered: a missing time is the
// Unix epoch, a missing "pausable" or "stoppable" false.
TEST_F(HvacServerCompressorJsonTest, FlexibilitySettingsReadWhatIsMissingAsEpochAndFalse) {
  ask("hvac.ohpcf.flexibilitySettings", R"("maxPower": {"value": {"number": 3000, "scale": 0}})");
  EXPECT_EQ(lastResult("org.hesk.hvac.result"), parse(R"({"errorNumber": 0, "description": ""})"));
  auto sequence = read("MyHeatpump.MyCompressor");
  EXPECT_EQ(sequence.getState().getState().getValue(), 5u);
  EXPECT_FALSE(sequence.getOperatingConstraintsInterrupt().getIsPausable());
  EXPECT_FALSE(sequence.getOperatingConstraintsInterrupt().getIsStoppable());
  ASSERT_TRUE(sequence.getScheduleConstraints().getEarliestStartTimeIsSet());
  ASSERT_TRUE(sequence.getScheduleConstraints().getLatestEndTimeIsSet());
  EXPECT_EQ(sequence.getScheduleConstraints().getEarliestStartTime().getDateTime().toSeconds(), 0);
  EXPECT_EQ(sequence.getScheduleConstraints().getLatestEndTime().getDateTime().toSeconds(), 0);
  ask("hvac.ohpcf.flexibilitySettings", R"("maxPower": {"value": {"number": 3000, "scale": 0}}, "stoppable": true)");
  sequence = read("MyHeatpump.MyCompressor");
  EXPECT_FALSE(sequence.getOperatingConstraintsInterrupt().getIsPausable());
  EXPECT_TRUE(sequence.getOperatingConstraintsInterrupt().getIsStoppable());

  ask("hvac.ohpcf.flexibilitySettings",
      R"("power": {"value": {"number": 1500, "scale": 0}}, "earliestStartTime": 1700000000, "latestEndTime": 0,
         "pausable": false, "stoppable": true, "activeDurationMin": 600, "pauseDurationMin": 300)");
  EXPECT_EQ(lastResult("org.hesk.hvac.result")["errorNumber"], 0);
  sequence = read("MyHeatpump.MyCompressor");
  EXPECT_EQ(sequence.getScheduleConstraints().getEarliestStartTime().getDateTime().toSeconds(), 1700000000);
  EXPECT_EQ(sequence.getScheduleConstraints().getLatestEndTime().getDateTime().toSeconds(), 0);
  EXPECT_FALSE(sequence.getOperatingConstraintsInterrupt().getIsPausable());
  EXPECT_TRUE(sequence.getOperatingConstraintsInterrupt().getIsStoppable());
  EXPECT_EQ(sequence.getOperatingConstraintsDuration().getPauseDurationMin().getSeconds(), 300u);
  // Only the addressed compressor changed.
  EXPECT_TRUE(read("A.MyCompressor").getOperatingConstraintsInterrupt().getIsPausable());
}

TEST_F(HvacServerCompressorJsonTest, UnfitRequestsAreRefusedAndChangeNothing) {
  ask("hvac.ohpcf.flexibilitySettings", R"("power": {"value": {"number": 1500, "scale": 0}}, "pausable": false)");
  const auto before = read("MyHeatpump.MyCompressor");
  const std::string power = R"("power": {"value": {"number": 1, "scale": 0}})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "must have either power or maxPower"},
      {R"("pausable": true)", "must have either power or maxPower"},
      {power + R"(, "pausable": "yes")", "Invalid 'pausable'."},
      {power + R"(, "stoppable": 1)", "Invalid 'stoppable'."},
      {power + R"(, "earliestStartTime": -5)", "Invalid 'earliestStartTime'."},
      {power + R"(, "latestEndTime": "tomorrow")", "Invalid 'latestEndTime'."},
      {power + R"(, "latestEndTime": 1.5)", "Invalid 'latestEndTime'."},
      {power + R"(, "earliestStartTime": 99999999999999999)", "Invalid 'earliestStartTime'."},
      {power + R"(, "activeDurationMin": -1)", "Invalid 'activeDurationMin'."},
      {power + R"(, "pauseDurationMin": 4294967296)", "Invalid 'pauseDurationMin'."},
      {R"("power": 1500)", "Invalid 'power'."},
      {R"("maxPower": {"value": {"number": "many", "scale": 0}})", "Invalid 'maxPower'."},
      {R"("maxPower": {"value": {"number": 1, "scale": 70000}})", "Invalid 'maxPower'."},
  };
  for (const auto& [members, text] : cases) {
    SCOPED_TRACE(members);
    ask("hvac.ohpcf.flexibilitySettings", members);
    const auto reply = sent("org.hesk.hvac.result").back();
    EXPECT_EQ(reply["source"], "ohpcfSource");
    EXPECT_EQ(reply["data"], parse(R"({"errorNumber": 1, "description": ")" + text + R"("})"));
    EXPECT_EQ(read("MyHeatpump.MyCompressor"), before);
  }
  for (const char* members : {R"("stateChange": "stop")", R"("stateChange": 2)", R"("stateChange": ["start"])", ""}) {
    SCOPED_TRACE(members);
    ask("hvac.ohpcf.state", members);
    const auto reply = sent("org.hesk.hvac.result").back();
    EXPECT_EQ(reply["source"], "ohpcfSource");
    EXPECT_EQ(reply["data"], parse(R"({"errorNumber": 1, "description": "unrecognized state change"})"));
    EXPECT_EQ(read("MyHeatpump.MyCompressor"), before);
  }
}

TEST_F(HvacServerCompressorJsonTest, RemoteDecisionsReachTheApplication) {
  ask("hvac.ohpcf.state", R"("stateChange": "start")");
  EXPECT_EQ(lastResult("org.hesk.hvac.result")["errorNumber"], 0);
  EXPECT_EQ(read("MyHeatpump.MyCompressor").getState().getState().getValue(), 0u);

  dorv_datagram::PowerSequenceStateData state;
  state.setState(dorv_datagram::PowerSequenceState(dorv_datagram::PowerSequenceState::paused));
  dorv_datagram::SmartEnergyManagementPsPowerSequence sequence;
  sequence.setState(state);
  dorv_datagram::SmartEnergyManagementPsAlternatives alternative;
  alternative.addPowerSequence(sequence);
  dorv_datagram::SmartEnergyManagementPsData data;
  data.addAlternatives(alternative);
  EXPECT_EQ(provider("MyHeatpump.MyCompressor").writeSmartEnergyManagementPsData(data),
            dorv_datagram::SpineResultErrors::OK);
  const auto notes = sent("org.hesk.hvac.ohpcf.state");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["source"], "compressorSource");
  EXPECT_EQ(notes[0]["data"],
            parse(R"({"stateChange": "pause", "actorId": "MyCompressor", "parentId": "MyHeatpump"})"));
}

TEST_F(HvacServerCompressorJsonTest, RemovingAHeatPumpRemovesOnlyItsOwnCompressor) {
  const auto& kept = compressor("A.B.MyCompressor");
  const auto keptPath = std::vector<std::uint32_t>{withCompressors.heatPumps.at("A.B")->usecaseActor().entityId,
                                                   kept.entityId};
  const auto goneHeatPump = withCompressors.heatPumps.at("A")->usecaseActor().entityId;
  deliver("hvac.removeHeatPump", R"({"actorId": "A"})");
  EXPECT_EQ(lastResult("org.hesk.hvac.result")["errorNumber"], 0);
  EXPECT_EQ(withCompressors.compressors.count("A.MyCompressor"), 0u);
  EXPECT_EQ(withCompressors.compressors.count("A.B.MyCompressor"), 1u);
  EXPECT_TRUE(device->getEntity(keptPath));
  EXPECT_FALSE(device->getEntity({goneHeatPump}));

  // "My" is no heat pump of its own: nothing of MyHeatpump goes.
  deliver("hvac.addHeatPump", R"({"actorId": "My"})");
  deliver("hvac.removeHeatPump", R"({"actorId": "My"})");
  EXPECT_EQ(lastResult("org.hesk.hvac.result")["errorNumber"], 0);
  ask("hvac.ohpcf.state", R"("stateChange": "start")");
  EXPECT_EQ(lastResult("org.hesk.hvac.result")["errorNumber"], 0);

  deliver("hvac.removeHeatPump", R"({"actorId": "MyHeatpump"})");
  EXPECT_EQ(lastResult("org.hesk.hvac.result")["errorNumber"], 0);
  ask("hvac.ohpcf.state", R"("stateChange": "start")");
  EXPECT_EQ(lastResult("org.hesk.hvac.result")["description"], "actor not found:MyCompressor");
  EXPECT_EQ(withCompressors.compressors.size(), 1u);
}

TEST_F(HvacServerCompressorJsonTest, AddingAndRemovingGivesEveryEntityNumberBack) {
  const auto before = hvac.entityAddress().taken();
  for (int i = 0; i < 1000; ++i) {
    deliver("hvac.addHeatPump", R"({"actorId": "HP2"})");
    deliver("hvac.removeHeatPump", R"({"actorId": "HP2"})");
  }
  EXPECT_EQ(hvac.entityAddress().taken(), before);
  EXPECT_EQ(lastResult("org.hesk.hvac.result")["errorNumber"], 0);

  // The compressor's number goes back to its heat pump when it is removed.
  auto& heatPump = withCompressors.heatPumps.at("A.B")->usecaseActor();
  EXPECT_EQ(heatPump.entityAddress().taken().size(), 1u);
  deliver("hvac.removeHeatPump", R"({"actorId": "A.B"})");
  EXPECT_EQ(hvac.entityAddress().taken().size(), before.size() - 1);
}

// Remote writes on the SPINE side while the application sends new settings
// and state changes: the provider keeps its fields consistent (run under
// ThreadSanitizer to see the locking).
TEST_F(HvacServerCompressorJsonTest, RemoteWritesAndSettingsRunSideBySide) {
  auto& p = provider("MyHeatpump.MyCompressor");
  std::atomic<bool> stop{false};
  std::thread spine([&] {
    dorv_datagram::PowerSequenceScheduleData schedule;
    schedule.setStartTime(dorv_datagram::AbsoluteOrRelativeTime(dorv_datagram::DorvDuration(60, 0)));
    dorv_datagram::SmartEnergyManagementPsPowerSequence sequence;
    sequence.setSchedule(schedule);
    dorv_datagram::SmartEnergyManagementPsAlternatives alternative;
    alternative.addPowerSequence(sequence);
    dorv_datagram::SmartEnergyManagementPsData data;
    data.addAlternatives(alternative);
    while (!stop.load()) {
      p.writeSmartEnergyManagementPsData(data);
      dorv_datagram::SmartEnergyManagementPsData read;
      p.readSmartEnergyManagementPsData(read);
      ASSERT_EQ(read.getAlternatives().size(), 1u);
    }
  });
  for (int i = 0; i < 300; ++i) {
    ask("hvac.ohpcf.flexibilitySettings", R"("maxPower": {"value": {"number": 3000, "scale": 0}})");
    if (i % 3 == 0) ask("hvac.ohpcf.state", R"("stateChange": "start")");
  }
  stop = true;
  spine.join();
  EXPECT_EQ(lastResult("org.hesk.hvac.result")["errorNumber"], 0);
  EXPECT_FALSE(sent("org.hesk.hvac.ohpcf.startTime").empty());
}

}  // namespace
}  // namespace dorv::json_api::hvac::server
