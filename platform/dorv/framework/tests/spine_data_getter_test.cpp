/*
 * Checks a cache that holds one data object per function and hands it out through numeric ids. An
 * id is tied to a function by bindFunction or by registering a selector, and ids with the same
 * function see the same object. Selectors belong to the id and not to the function. The last test
 * reads the cache while a second thread writes to it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/spine/functions.h"
#include "platform/dorv/spine/loadcontrol.h"
#include "platform/dorv/spine/measurement.h"

namespace dorv::usecase::core::client {
namespace {

namespace dd = dorv_datagram;

std::shared_ptr<const dd::CmdData> Limits() { return std::make_shared<dd::LoadControlLimitListData>(); }

TEST(SpineDataGetter, IdsSeeTheDataOfTheirFunction) {
  SpineDataGetter getter;
  const auto selector = std::make_shared<dd::LoadControlLimitListDataSelectors>();
  getter.registerSelector(1, dd::Function::loadControlLimitListData, selector);
  // Registering also binds id 1 to the function. The same selector given twice is kept twice,
  // hence the list size of 2 below.
  getter.registerSelector(1, dd::Function::loadControlLimitListData, selector);
  getter.bindFunction(2, dd::Function::loadControlLimitListData);
  getter.bindFunction(3, dd::Function::measurementListData);

  EXPECT_FALSE(getter.hasCachedData(1));
  EXPECT_EQ(getter.getCachedData(1), nullptr);
  const auto data = Limits();
  getter.storeData(dd::Function::loadControlLimitListData, data);
  EXPECT_EQ(getter.getCachedData(1), data);
  EXPECT_EQ(getter.getCachedData(2), data);
  EXPECT_TRUE(getter.hasCachedData(2));
  EXPECT_FALSE(getter.hasCachedData(3));
  EXPECT_FALSE(getter.hasCachedData(99));
  EXPECT_EQ(getter.getCachedDataByFunction(dd::Function::loadControlLimitListData), data);

  EXPECT_TRUE(getter.hasSelectors(1));
  EXPECT_FALSE(getter.hasSelectors(2));
  EXPECT_FALSE(getter.hasSelectors(99));
  EXPECT_EQ(getter.getSelectorList(1).size(), 2u);
  EXPECT_TRUE(getter.getSelectorList(99).empty());

  // Storing null empties the function's slot, so the ids bound to it report no data again.
  getter.storeData(dd::Function::loadControlLimitListData, nullptr);
  EXPECT_FALSE(getter.hasCachedData(1));
  getter.clearSelectors(1);
  EXPECT_FALSE(getter.hasSelectors(1));
}

TEST(SpineDataGetter, ReceivedDataIsCachedUnderItsFunction) {
  SpineDataGetter getter;
  getter.bindFunction(7, dd::Function::measurementListData);
  const auto data = std::make_shared<dd::MeasurementListData>();
  getter.storeReceivedData(data);
  EXPECT_EQ(getter.getCachedData(7), data);
  EXPECT_EQ(dd::typeOfFunction(dd::Function::setpointListData), dd::CmdData::Type::setpointListData);
  EXPECT_EQ(dd::typeOfFunction(dd::Function::alarmListData), std::nullopt);
  EXPECT_EQ(dd::functionOfType(dd::CmdData::Type::incentiveTableData).getValue(), 129u);
}

TEST(SpineDataGetter, AnIdStaysWithItsFunction) {
  SpineDataGetter getter;
  getter.bindFunction(5, dd::Function::measurementListData);
  EXPECT_NO_THROW(getter.bindFunction(5, dd::Function::measurementListData));
  EXPECT_THROW(getter.bindFunction(5, dd::Function::setpointListData), std::invalid_argument);
  // A bound id refuses another function through either call, and the refused selector is not added
  // to the list.
  EXPECT_THROW(getter.registerSelector(5, dd::Function::setpointListData, nullptr), std::invalid_argument);
  EXPECT_TRUE(getter.getSelectorList(5).empty());
}

TEST(SpineDataGetter, CacheUpdatesFromAnotherThreadAreSafe) {
  SpineDataGetter getter;
  getter.bindFunction(1, dd::Function::loadControlLimitListData);
  // Declared after the getter, so the jthread is joined in its destructor before the getter it
  // refers to goes away.
  std::jthread writer([&getter] {
    for (int i = 0; i < 2000; ++i) getter.storeData(dd::Function::loadControlLimitListData, Limits());
  });
  for (int i = 0; i < 2000; ++i) {
    // The shared pointer keeps this object alive while the writer replaces it in the cache. Null
    // only means that nothing has been stored yet.
    auto data = getter.getCachedData(1);
    if (data) {
      EXPECT_TRUE(data->isEmpty());
    }
  }
}

}  // namespace
}  // namespace dorv::usecase::core::client
