// The inverter client CEM on its own: the use cases it announces per
// composition, children reported with their parent, and a battery removed
// and discovered again from two threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pavlon/usecase/inverter/client_cem.h"

namespace dorv::usecase::inverter::client {
namespace {

namespace dd = dorv_datagram;

template <Composition C>
std::vector<std::string> names(Cem<C>& cem) {
  std::vector<std::string> out;
  for (auto& info : cem.getUseCaseInformation())
    for (auto& support : info.getUseCaseSupport()) out.push_back(support.getUseCaseName());
  return out;
}

TEST(InverterCem, EachCompositionAnnouncesItsUseCasesKindByKind) {
  Cem<Composition::Full> full;
  EXPECT_EQ(names(full), (std::vector<std::string>{"controlOfBattery", "monitoringOfInverter", "monitoringOfBattery",
                                                   "visualizationOfAggregatedBatteryData", "monitoringOfPvString",
                                                   "visualizationOfAggregatedPhotovoltaicData"}));
  Cem<Composition::FullWithGeneric> withGeneric;
  EXPECT_EQ(names(withGeneric),
            (std::vector<std::string>{"controlOfBattery", "monitoringOfInverter", "monitoringOfPowerConsumption",
                                      "limitationOfPowerConsumption", "monitoringOfBattery",
                                      "visualizationOfAggregatedBatteryData", "monitoringOfPvString",
                                      "visualizationOfAggregatedPhotovoltaicData"}));
  Cem<Composition::GenericOnly> genericOnly;
  EXPECT_EQ(names(genericOnly),
            (std::vector<std::string>{"monitoringOfPowerConsumption", "limitationOfPowerConsumption"}));
  EXPECT_THROW(genericOnly.getDetailedDiscovery("d:x"), std::runtime_error);
}

class ChildEvents : public detail::BatteryContainer::DiscoveryListener {
 public:
  void onDiscovered(const std::string& parent, const std::string& id) override {
    std::lock_guard lock(mutex);
    events.push_back("+" + parent + " " + id);
  }
  void onRemoved(const std::string& parent, const std::string& id) override {
    std::lock_guard lock(mutex);
    events.push_back("-" + parent + " " + id);
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

TEST(InverterCem, ABatteryIsReportedWithItsParentAndAnUnknownRemovalTellsNobody) {
  // The engine actor outlives the CEM, whose end unhooks what it still holds.
  core::client::RemoteEngineActor engine(dd::EntityAddress("d:inv", {1, 1}), dd::EntityAddress("d:inv", {1}), nullptr,
                                         nullptr);
  Cem<Composition::Full> cem;
  ChildEvents events;
  cem.batteries().setListener(&events);
  const std::string id = "d:inv:[1,1]";
  cem.batteryDiscovered(id, &engine);
  auto battery = cem.batteries().findActor(id);
  ASSERT_TRUE(battery);
  EXPECT_EQ(battery->getParentId(), "d:inv:[1]");
  battery.reset();
  cem.batteryRemoved("d:inv:[7]");
  cem.batteryRemoved(id);
  cem.batteryRemoved(id);
  EXPECT_EQ(events.events, (std::vector<std::string>{"+d:inv:[1] " + id, "-d:inv:[1] " + id}));

  // The generic-only composition serves no batteries.
  Cem<Composition::GenericOnly> genericOnly;
  genericOnly.batteryDiscovered(id, &engine);
  genericOnly.batteryRemoved(id);
}

TEST(InverterCem, ABatteryRemovedAndRediscoveredOnTwoThreadsEndsConsistently) {
  // The engine actor outlives the CEM, whose end unhooks what it still holds.
  core::client::RemoteEngineActor engine(dd::EntityAddress("d:inv", {1, 1}), dd::EntityAddress("d:inv", {1}), nullptr,
                                         nullptr);
  Cem<Composition::Full> cem;
  ChildEvents events;
  cem.batteries().setListener(&events);
  const std::string id = "d:inv:[1,1]";
  cem.batteryDiscovered(id, &engine);
  std::atomic<bool> go{false};
  std::thread remover([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) cem.batteryRemoved(id);
  });
  std::thread discoverer([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) cem.batteryDiscovered(id, &engine);
  });
  go = true;
  remover.join();
  discoverer.join();
  // Every discovery was told; every removal that found the battery was told
  // once, with its parent.
  std::size_t added = 0, removed = 0;
  for (const auto& e : events.events) (e[0] == '+' ? added : removed)++;
  EXPECT_EQ(added, 201u);
  EXPECT_LE(removed, 200u);
  for (const auto& e : events.events) EXPECT_EQ(e.substr(1), "d:inv:[1] " + id);
}

}  // namespace
}  // namespace dorv::usecase::inverter::client
