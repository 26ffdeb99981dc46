/*
 * Checks how registered selectors turn cached or received lists into results, callback calls or
 * errors. Small builders make measurement elements, lists and selectors; Getter() combines them
 * into a SpineDataGetter, and table-driven tests run one case after another against a fresh
 * getter. The read side is compared by returned elements, the push side by what the callback
 * recorded. Load control lists and selectors serve as the wrong class throughout, to show where a
 * mismatch is skipped, where it raises an error and where it goes unnoticed because an earlier
 * check returns first.
 */
#include <gtest/gtest.h>

#include "pavlon/usecase/core/spine_data_access.h"
#include "platform/dorv/spine/deviceconfiguration.h"
#include "platform/dorv/spine/incentivetable.h"
#include "platform/dorv/spine/loadcontrol.h"
#include "platform/dorv/spine/measurement.h"

namespace dorv::usecase::core::client {
namespace {

namespace dd = dorv_datagram;
using Selectors = std::vector<std::shared_ptr<dd::DataSelectors>>;

// Getter() binds and registers under this id alone, which leaves kId + 1 free to act as an unknown
// id.
constexpr int kId = 86;

// Elements a, b, c carry ids 1, 2, 3; a and c are averages, b a plain value,
// so a value-type selector picks a and c.
dd::MeasurementData M(std::uint32_t id, std::int64_t value = 0) {
  dd::MeasurementData m;
  m.setMeasurementId(id);
  m.setValueType(id == 2 ? dd::MeasurementValueType::value : dd::MeasurementValueType::averageValue);
  // With the default value of 0, two calls with the same id build equal elements, which the
  // de-duplication case needs.
  m.setValue(dd::ScaledNumber(value, 0));
  return m;
}

// Returned as the base class, as the getter hands out cached data, so the code under test has to
// cast it down itself.
std::shared_ptr<const dd::CmdData> List(std::vector<dd::MeasurementData> elements) {
  auto list = std::make_shared<dd::MeasurementListData>();
  list->setMeasurementData(std::move(elements));
  return list;
}

std::shared_ptr<dd::DataSelectors> ById(std::uint32_t id) {
  auto s = std::make_shared<dd::MeasurementListDataSelectors>();
  s->setMeasurementId(id);
  return s;
}

std::shared_ptr<dd::DataSelectors> Averages() {
  auto s = std::make_shared<dd::MeasurementListDataSelectors>();
  s->setValueType(dd::MeasurementValueType::averageValue);
  return s;
}

// Shares the DataSelectors base but not the measurement selector class, so a dynamic cast to the
// latter yields null.
std::shared_ptr<dd::DataSelectors> LimitSelector() {
  auto s = std::make_shared<dd::LoadControlLimitListDataSelectors>();
  s->setLimitId(1);
  return s;
}

// The wrong-class counterpart for data: a well-formed list that fails the cast to
// MeasurementListData.
std::shared_ptr<const dd::CmdData> LimitList() {
  auto l = std::make_shared<dd::LoadControlLimitListData>();
  dd::LoadControlLimitData limit;
  limit.setLimitId(1);
  l->setLoadControlLimitData({limit});
  return l;
}

const dd::Function kFunction = dd::Function::measurementListData;

// A null `cached` gives the cases in which nothing is cached. Selectors are registered in the
// order of the vector, and the expected orders of results and calls depend on that.
std::shared_ptr<SpineDataGetter> Getter(const Selectors& selectors, std::shared_ptr<const dd::CmdData> cached) {
  auto getter = std::make_shared<SpineDataGetter>();
  getter->bindFunction(kId, kFunction);
  for (const auto& s : selectors) getter->registerSelector(kId, kFunction, s);
  getter->storeData(kFunction, std::move(cached));
  return getter;
}

// Keeps order and repetitions, so the comparison also catches an element returned twice.
std::vector<std::uint32_t> Ids(const std::vector<dd::MeasurementData>& elements) {
  std::vector<std::uint32_t> ids;
  for (const auto& e : elements) ids.push_back(e.getMeasurementId());
  return ids;
}

TEST(SpineDataGetterGetData, Cases) {
  // One handle registered twice, as opposed to { ById(2), ById(2) }, which registers two separate
  // objects with the same content.
  const auto shared = ById(2);
  struct Case {
    const char* name;
    Selectors selectors;
    std::shared_ptr<const dd::CmdData> cached;
    std::vector<std::uint32_t> expected;
  };
  // In "order of first pick", ById(3) yields 3, then Averages() finds 1 and again 3, which is
  // already in the result: {3, 1}. Null handles and selectors of another class are passed over
  // here, while getSelectors raises an error for them.
  const std::vector<Case> cases = {
      {"nothing cached", {ById(1)}, nullptr, {}},
      {"cached data of another list type", {ById(1)}, LimitList(), {}},
      {"cached data without selectors", {}, List({M(1), M(2)}), {}},
      {"empty cached list", {ById(1)}, List({}), {}},
      {"selectors all of another class", {LimitSelector(), LimitSelector()}, List({M(1)}), {}},
      {"two selectors pick the same element", {ById(2), ById(2)}, List({M(1), M(2), M(3)}), {2}},
      {"order of first pick", {ById(3), Averages()}, List({M(1), M(2), M(3)}), {3, 1}},
      {"equal elements in the cache", {ById(2)}, List({M(2), M(2)}), {2}},
      {"same selector object twice", {shared, shared}, List({M(1), M(2)}), {2}},
      {"empty handle skipped", {nullptr, ById(1), LimitSelector(), ById(3)}, List({M(1), M(2), M(3)}), {1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto getter = Getter(c.selectors, c.cached);
    EXPECT_EQ(Ids(getter->getData<dd::MeasurementListData>(kId)), c.expected);
  }
}

TEST(SpineDataGetterGetData, UnknownIdYieldsNothing) {
  auto getter = Getter({ById(1)}, List({M(1)}));
  EXPECT_TRUE(getter->getData<dd::MeasurementListData>(kId + 1).empty());
  EXPECT_TRUE(getter->getSelectors<dd::MeasurementListDataSelectors>(kId + 1).empty());
}

TEST(SpineDataGetterGetData, ResultIsACopyOfTheCache) {
  auto getter = Getter({ById(1)}, List({M(1, 10)}));
  auto first = getter->getData<dd::MeasurementListData>(kId);
  // Must stop the test on failure, since first[0] would be out of range on an empty vector.
  ASSERT_EQ(first.size(), 1u);
  first[0].setValue(dd::ScaledNumber(99, 0));
  EXPECT_EQ(getter->getData<dd::MeasurementListData>(kId)[0].getValue().getNumber(), 10);

  // Replacing the cached list must not reach back into the earlier result: `first` keeps its 99
  // while a new query sees 20.
  getter->storeData(kFunction, List({M(1, 20)}));
  EXPECT_EQ(first[0].getValue().getNumber(), 99);
  EXPECT_EQ(getter->getData<dd::MeasurementListData>(kId)[0].getValue().getNumber(), 20);
}

TEST(SpineDataGetterGetSelectors, ReturnsTheRegisteredObjectsInOrder) {
  const auto shared = ById(2);
  // No data is needed, because getSelectors reads only the registrations.
  auto getter = Getter({shared, ById(5), shared}, nullptr);
  auto selectors = getter->getSelectors<dd::MeasurementListDataSelectors>(kId);
  ASSERT_EQ(selectors.size(), 3u);
  // Compares addresses, not content: callers get the registered objects themselves, and a handle
  // registered twice comes back twice, unlike the elements from getData.
  EXPECT_EQ(selectors[0].get(), shared.get());
  EXPECT_EQ(selectors[2].get(), shared.get());
  EXPECT_EQ(selectors[1]->getMeasurementId(), 5u);

  // Asked as a constant type, as the incentive-table writes do.
  auto tariffs = std::make_shared<SpineDataGetter>();
  auto sel = std::make_shared<dd::IncentiveTableDescriptionDataSelectors>();
  dd::TariffDescriptionListDataSelectors tariff;
  tariff.setTariffId(4);
  sel->setTariff(tariff);
  tariffs->registerSelector(37, dd::Function::incentiveTableDescriptionData, sel);
  // S is const here, so the cast only adds const to the shared pointer; getSelectors strips it
  // again to build the plain object that names the type in its error.
  auto constSelectors = tariffs->getSelectors<const dd::IncentiveTableDescriptionDataSelectors>(37);
  ASSERT_EQ(constSelectors.size(), 1u);
  EXPECT_EQ(constSelectors[0]->getTariff().getTariffId(), 4u);
}

TEST(SpineDataGetterGetSelectors, EntryOfAnotherClassRaisesNamingBothTypes) {
  // The first entry casts well, but the second makes the whole call throw, so no partial vector
  // comes back.
  auto getter = Getter({ById(1), LimitSelector(), ById(2)}, nullptr);
  try {
    getter->getSelectors<dd::MeasurementListDataSelectors>(kId);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Could not cast selector from type LoadControlLimitListDataSelectors to MeasurementListDataSelectors");
  }
}

// ---- push side -------------------------------------------------------------

struct Recorder {
  std::vector<std::pair<std::uint32_t, std::int64_t>> calls;  // id, value
  // The returned function captures `this`, so the Recorder must outlive it and must not be moved
  // or copied in the meantime.
  std::function<void(const dd::MeasurementData&)> callback() {
    return [this](const dd::MeasurementData& m) { calls.emplace_back(m.getMeasurementId(), m.getValue().getNumber()); };
  }
  std::vector<std::uint32_t> ids() const {
    std::vector<std::uint32_t> out;
    for (const auto& c : calls) out.push_back(c.first);
    return out;
  }
};

TEST(HandleListData, Cases) {
  struct Case {
    const char* name;
    Selectors selectors;
    std::shared_ptr<const dd::CmdData> received;
    std::vector<std::uint32_t> calls;
    // Empty means that no exception is expected.
    std::string error;
  };
  // Selectors are cast one by one inside the loop, so with {Averages(), LimitSelector()} the
  // callback has already seen 1 and 3 when the second cast throws. Without selectors the function
  // returns before it casts the data, hence no error for the limit list. Repeated picks are passed
  // on again: ById(3) gives 3, Averages() gives 1 and 3.
  const std::vector<Case> cases = {
      {"no selectors, data of another class", {}, LimitList(), {}, ""},
      {"data of another class", {ById(1)}, LimitList(), {},
       "LoadControlLimitListData cannot be cast to MeasurementListData"},
      {"second selector of another class", {Averages(), LimitSelector()}, List({M(1), M(2), M(3)}), {1, 3},
       "LoadControlLimitListDataSelectors cannot be cast to MeasurementListDataSelectors"},
      {"one element picked by two selectors", {ById(3), Averages()}, List({M(1), M(2), M(3)}), {3, 1, 3}, ""},
      {"empty list", {ById(1), Averages()}, List({}), {}, ""},
      {"unpicked elements are not passed", {ById(9)}, List({M(1), M(2)}), {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing is cached, because handleListData works on the received list alone.
    auto getter = Getter(c.selectors, nullptr);
    Recorder rec;
    try {
      handleListData<dd::MeasurementListData>(getter, c.received, kId, rec.callback());
      // Reached only when nothing was thrown, so a case that expects an error fails here if the
      // error does not come.
      EXPECT_EQ(c.error, "");
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    // Stands after the try block so that calls made before a throw are checked as well.
    EXPECT_EQ(rec.ids(), c.calls);
  }
}

TEST(HandleListData, EmptyCallbackFailsOnlyWhenSomethingIsPassed) {
  auto getter = Getter({ById(1)}, nullptr);
  // Element 2 is not picked by ById(1), so the empty std::function is not invoked; with element 1
  // below it is, and throws std::bad_function_call.
  EXPECT_NO_THROW(handleListData<dd::MeasurementListData>(getter, List({M(2)}), kId, {}));
  EXPECT_THROW(handleListData<dd::MeasurementListData>(getter, List({M(1)}), kId, {}), std::bad_function_call);
}

TEST(HandlePartialListData, Cases) {
  // The cached list and the received one differ in the values, so the calls
  // show which list the callback saw.
  const auto cached = List({M(1, 10), M(2, 20), M(3, 30)});
  struct Case {
    const char* name;
    Selectors selectors;
    std::shared_ptr<const dd::CmdData> cached;
    std::shared_ptr<const dd::CmdData> received;
    std::vector<std::pair<std::uint32_t, std::int64_t>> calls;
    std::string error;
  };
  // A missing cache or missing selectors return before the received data is cast, so the limit
  // list causes no error in the first two cases. With ById(1) and ById(3), the pick of element 1
  // runs handleListData over the cache, giving {1, 10} and {3, 30}, and returns; without that
  // return, the pick of element 3 would repeat both calls. A cached list of the wrong class is
  // noticed only in that inner run, after a received element was picked.
  const std::vector<Case> cases = {
      {"nothing cached", {ById(1)}, nullptr, LimitList(), {}, ""},
      {"no selectors", {}, cached, LimitList(), {}, ""},
      {"picked received element triggers a run over the cache", {ById(2)}, cached, List({M(2, 99)}), {{2, 20}}, ""},
      {"selector picking two cached elements", {Averages()}, cached, List({M(3, 99)}), {{1, 10}, {3, 30}}, ""},
      {"two picks by two selectors: one run", {ById(1), ById(3)}, cached, List({M(1, 99), M(3, 99)}),
       {{1, 10}, {3, 30}}, ""},
      {"nothing picked in the received list", {ById(1)}, cached, List({M(2, 99)}), {}, ""},
      {"received data of another class", {ById(1)}, cached, LimitList(), {},
       "LoadControlLimitListData cannot be cast to MeasurementListData"},
      {"cached data of another class", {ById(1)}, LimitList(), List({M(1, 99)}), {},
       "LoadControlLimitListData cannot be cast to MeasurementListData"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto getter = Getter(c.selectors, c.cached);
    Recorder rec;
    try {
      handlePartialListData<dd::MeasurementListData>(getter, c.received, kId, rec.callback());
      EXPECT_EQ(c.error, "");
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    // Compares values too: 20 instead of 99 proves that the element came from the cache.
    EXPECT_EQ(rec.calls, c.calls);
  }
}

// ---- described lists ---------------------------------------------------------

constexpr int kDescriptionId = 47;
// Selectors are registered under the description id only; the values under this id are paired
// through the match function instead.
constexpr int kValueId = 48;

dd::DeviceConfigurationKeyValueDescriptionData Description(std::uint32_t keyId, dd::DeviceConfigurationKeyName name) {
  dd::DeviceConfigurationKeyValueDescriptionData d;
  d.setKeyId(keyId);
  d.setKeyName(name);
  return d;
}

dd::DeviceConfigurationKeyValueData Value(std::optional<std::uint32_t> keyId, std::int64_t v) {
  dd::DeviceConfigurationKeyValueData d;
  // Without a key id the field stays unset, which KeyIdMatch has to tell apart from an id that is
  // present.
  if (keyId) d.setKeyId(*keyId);
  dd::DeviceConfigurationKeyValueValue value;
  value.setInteger(v);
  d.setValue(value);
  return d;
}

bool KeyIdMatch(std::shared_ptr<const dd::DeviceConfigurationKeyValueDescriptionListDataSelectors> selector,
                const dd::DeviceConfigurationKeyValueData& value) {
  // Both ids must be set before they are compared, so a selector that carries only a key name
  // pairs with no value.
  return selector->getKeyIdIsSet() && value.getKeyIdIsSet() && selector->getKeyId() == value.getKeyId();
}

TEST(HandleDescribedListData, Cases) {
  using D = dd::DeviceConfigurationKeyValueDescriptionListData;
  using V = dd::DeviceConfigurationKeyValueListData;
  // The explicit base-class pointer lets the result stand directly in a Selectors list.
  const auto byKey = [](std::uint32_t key) {
    auto s = std::make_shared<dd::DeviceConfigurationKeyValueDescriptionListDataSelectors>();
    s->setKeyId(key);
    return std::shared_ptr<dd::DataSelectors>(s);
  };
  const auto byName = [](dd::DeviceConfigurationKeyName name) {
    auto s = std::make_shared<dd::DeviceConfigurationKeyValueDescriptionListDataSelectors>();
    s->setKeyName(name);
    return std::shared_ptr<dd::DataSelectors>(s);
  };
  const auto values = [](std::vector<dd::DeviceConfigurationKeyValueData> v) {
    auto l = std::make_shared<V>();
    l->setDeviceConfigurationKeyValueData(std::move(v));
    return std::shared_ptr<const dd::CmdData>(l);
  };
  // Key 7 appears twice on purpose, so that one selector picks two descriptions. The name
  // failsafeDurationMinimum is shared by the second and third entries.
  auto descriptions = std::make_shared<D>();
  descriptions->setDeviceConfigurationKeyValueDescriptionData(
      {Description(7, dd::DeviceConfigurationKeyName::failsafeConsumptionActivePowerLimit),
       Description(7, dd::DeviceConfigurationKeyName::failsafeDurationMinimum),
       Description(8, dd::DeviceConfigurationKeyName::failsafeDurationMinimum)});

  struct Case {
    const char* name;
    Selectors selectors;
    std::shared_ptr<const dd::CmdData> values;
    std::vector<std::int64_t> calls;
    std::string error;
  };
  // For key 7, each of the two picked descriptions runs through the cached values and matches 1
  // and 3, giving 1, 3, 1, 3. The selector by name also picks two descriptions, but the match
  // function receives the selector and not the description, so the key ids 7 and 8 found there do
  // not help and nothing is passed. A selector of another class raises its error before the values
  // are consulted.
  const std::vector<Case> cases = {
      {"key 7 picks two descriptions: matches twice over", {byKey(7)}, values({Value(7, 1), Value(8, 2), Value(7, 3)}),
       {1, 3, 1, 3}, ""},
      {"selector without key id passes nothing",
       {byName(dd::DeviceConfigurationKeyName::failsafeDurationMinimum)}, values({Value(7, 1), Value(std::nullopt, 2)}),
       {}, ""},
      {"value without key id never passes", {byKey(8)}, values({Value(std::nullopt, 1), Value(8, 2)}), {2}, ""},
      {"no cached values", {byKey(7)}, nullptr, {}, ""},
      {"no selectors: values not looked at", {}, LimitList(), {}, ""},
      {"cached values of another class", {byKey(7)}, LimitList(), {},
       "LoadControlLimitListData cannot be cast to DeviceConfigurationKeyValueListData"},
      {"selector of another class", {LimitSelector()}, values({}), {},
       "LoadControlLimitListDataSelectors cannot be cast to DeviceConfigurationKeyValueDescriptionListDataSelectors"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Getter() binds a single id, whereas this test needs one for the descriptions and one for the
    // values.
    auto getter = std::make_shared<SpineDataGetter>();
    getter->bindFunction(kDescriptionId, dd::Function::deviceConfigurationKeyValueDescriptionListData);
    for (const auto& s : c.selectors) {
      getter->registerSelector(kDescriptionId, dd::Function::deviceConfigurationKeyValueDescriptionListData, s);
    }
    getter->bindFunction(kValueId, dd::Function::deviceConfigurationKeyValueListData);
    // Data is stored by function; the binding above is what lets kValueId lead to it.
    getter->storeData(dd::Function::deviceConfigurationKeyValueListData, c.values);
    std::vector<std::int64_t> calls;
    try {
      // The descriptions are handed over directly and are not stored in the getter; only the
      // values come from its cache.
      handleDescribedListData<D, V>(getter, descriptions, kDescriptionId, kValueId, KeyIdMatch,
                                    [&calls](const dd::DeviceConfigurationKeyValueData& v) {
                                      calls.push_back(v.getValue().getInteger());
                                    });
      EXPECT_EQ(c.error, "");
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(CastListData, DerivedAndSharedOwnership) {
  const auto data = List({M(1)});
  auto typed = castListData<dd::MeasurementListData>(data);
  EXPECT_EQ(typed.get(), data.get());
  // The two owners are `data` and `typed`: the cast shares the control block and copies no list.
  EXPECT_EQ(data.use_count(), 2);
  try {
    // A null handle raises the same kind of error as a wrong class, with "(none)" in place of the
    // found type.
    castListData<dd::MeasurementListData>(nullptr);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "(none) cannot be cast to MeasurementListData");
  }
}

}  // namespace
}  // namespace dorv::usecase::core::client
