// Room and hot-water temperatures: degrees Celsius from the described unit,
// what is dropped and logged, and the cache served after scenario 1 was
// newly announced.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pavlon/usecase/hvac/client_cem.h"
#include "pavlon/usecase/hvac/tests/hvac_test_support.h"
#include "platform/dorv/logging/logger.h"

namespace dorv::usecase::hvac::client {
namespace {

using namespace test_support;

using Room = HvacRoomOf<FullVariant>;
using RoomMrt = Mrt<Room>;

class Recorder : public RoomMrt::EventListener {
 public:
  virtual ~Recorder() = default;
  // The text keeps number and scale, so 26.85 degrees reads "2685e-2" and the comparison is exact,
  // without floating point.
  void onTemperature(const Measurement& m) override { events.push_back("t " + m.getValue().toString()); }
  void onTemperatureConstraints(const MeasurementConstraints& c) override {
    std::string text = "c";
    // The order is minimum, maximum, step size, with "-" for one that is not set; "c - 2685e-2 -"
    // thus means a maximum only.
    for (const auto& n : {c.getMin(), c.getMax(), c.getStepSize()}) text += " " + (n ? n->toString() : "-");
    events.push_back(text);
  }
  std::vector<std::string> events;
};

constexpr const char* kDescription = R"({"measurementDescriptionData": [
    {"measurementId": 1, "unit": "K", "scopeType": "roomAirTemperature"}]})";

class RoomTemperature : public UcLogTest {
 protected:
  void SetUp() override {
    // The base class is set up first, as overriding SetUp would otherwise skip its part.
    UcLogTest::SetUp();
    mrt().listener = &listener;
  }

  RoomMrt& mrt() { return room; }
  // Caches the record as the entity's and delivers it as the framework does
  // (selectors first).
  void deliver(const std::string& name, const std::string& text) {
    auto data = record(name, text);
    getter->storeReceivedData(data);
    // The selectors are made from the cache that was just updated, so a new description already
    // counts when the datagram reaches the room.
    MonitoringOfRoomTemperatureTemperature().makeSelectors(*getter);
    room.receivedDatagram(datagramOf(data));
  }
  // Stores without delivering, so the room is not told about the record.
  void cache(const std::string& name, const std::string& text) { getter->storeReceivedData(record(name, text)); }
  void announce() {
    ScenarioSupport support;
    support.setScenarioNumbers("monitoringOfRoomTemperature", {1});
    room.scenarioSupportChanged(support);
  }

  // Declared before the room, which takes it at construction.
  std::shared_ptr<SpineDataGetter> getter = std::make_shared<SpineDataGetter>();
  Room room{getter};
  Recorder listener;
};

TEST_F(RoomTemperature, ATemperatureBeforeAnyUnitIsDroppedAndLogged) {
  deliver("MeasurementDescriptionListData", R"({"measurementDescriptionData": [
      {"measurementId": 1, "scopeType": "roomAirTemperature"}]})");
  deliver("MeasurementListData", R"({"measurementData": [{"measurementId": 1, "value": {"number": 300, "scale": 0}}]})");
  EXPECT_TRUE(listener.events.empty());
  EXPECT_TRUE(logs.contains(dorv_logging::Level::Debug, "Ignoring invalid room air temperature: no temperature unit"));
  // The description takes its unit and republishes the cached temperature.
  deliver("MeasurementDescriptionListData", kDescription);
  // 300 K - 273.15 = 26.85. The value was dropped as a report but stayed in the cache, so the
  // unit's arrival is enough to publish it.
  EXPECT_EQ(listener.events, std::vector<std::string>{"t 2685e-2"});
}

TEST_F(RoomTemperature, ConstraintsReportWhatIsSetAndNothingWhenOneBoundIsRefused) {
  deliver("MeasurementDescriptionListData", kDescription);
  deliver("MeasurementConstraintsListData", R"({"measurementConstraintsData": [
      {"measurementId": 1, "valueRangeMax": {"number": 300, "scale": 0}}]})");
  deliver("MeasurementConstraintsListData", R"({"measurementConstraintsData": [{"measurementId": 1}]})");
  deliver("MeasurementConstraintsListData", R"({"measurementConstraintsData": [
      {"measurementId": 1, "valueRangeMin": {"scale": 0}, "valueRangeMax": {"number": 300, "scale": 0}}]})");
  // Three deliveries, one event: 300 K becomes 26.85, the entry without bounds reports nothing,
  // and the minimum without a number also suppresses the valid maximum next to it.
  EXPECT_EQ(listener.events, std::vector<std::string>{"c - 2685e-2 -"});
  EXPECT_TRUE(logs.contains(dorv_logging::Level::Debug, "Ignoring invalid Hvac Room temperature constraints: "
                                                        "Scaled number without a number"));
}

TEST_F(RoomTemperature, WithoutListenerNothingIsReportedButTheUnitIsTaken) {
  mrt().listener = nullptr;
  deliver("MeasurementDescriptionListData", kDescription);
  // The value is cached although nobody hears of it; the last step of this test publishes it.
  deliver("MeasurementListData", R"({"measurementData": [{"measurementId": 1, "value": {"number": 1, "scale": 0}}]})");
  EXPECT_EQ(mrt().unit, static_cast<std::uint32_t>(dd::UnitOfMeasurement::K));
  EXPECT_TRUE(logs.texts("dorv_uc_api").empty());
  // A description without a unit keeps the one held.
  mrt().listener = &listener;
  deliver("MeasurementDescriptionListData", R"({"measurementDescriptionData": [
      {"measurementId": 1, "scopeType": "roomAirTemperature"}]})");
  // 1 K - 273.15 = -272.15, which proves that kelvin was kept although this description names no
  // unit.
  EXPECT_EQ(listener.events, std::vector<std::string>{"t -27215e-2"});
}

TEST_F(RoomTemperature, ScenarioOneServesTheCacheWithTheDescribedUnitOnTheNextDatagram) {
  cache("MeasurementDescriptionListData", kDescription);
  cache("MeasurementConstraintsListData", R"({"measurementConstraintsData": [
      {"measurementId": 1, "valueRangeMin": {"number": 283, "scale": 0}, "valueStepSize": {"number": 5, "scale": -1}}]})");
  // Two entries have the same id; the first one is served, 293.15 K = 20.00 degrees, and the
  // second is not reported.
  cache("MeasurementListData", R"({"measurementData": [
      {"measurementId": 1, "value": {"number": 29315, "scale": -2}}, {"measurementId": 1, "value": {"number": 1, "scale": 0}}]})");
  announce();
  // The announcement only marks scenario 1 as pending. The cache is served with the next datagram.
  EXPECT_EQ(mrt().pendingScenarios, std::set<std::uint32_t>{1});
  // Any kind of datagram.
  deliver("DeviceDiagnosisHeartbeatData", "{}");
  // Constraints come before the temperature. The minimum is shifted, 283 - 273.15 = 9.85, but the
  // step size is a difference and stays 0.5.
  EXPECT_EQ(listener.events, (std::vector<std::string>{"c 985e-2 - 5e-1", "t 2000e-2"}));
  EXPECT_TRUE(mrt().pendingScenarios.empty());
  // With nothing pending, a measurement takes the ordinary path, and the unit found in the cache
  // still applies.
  deliver("MeasurementListData", R"({"measurementData": [{"measurementId": 1, "value": {"number": 300, "scale": 0}}]})");
  EXPECT_EQ(listener.events.back(), "t 2685e-2");
  announce();
  EXPECT_TRUE(mrt().pendingScenarios.empty()) << "scenario 1 is not new any more";
}

}  // namespace
}  // namespace dorv::usecase::hvac::client
