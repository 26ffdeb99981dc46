// Record behaviour the engine's own code relies on: defaults, copies of
// absent members, addresses, assignment, choice values, nested power
// sequences and incentive tables, date and time arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "foundation/clock/clock.h"
#include "platform/dorv/spine/engine_clock.h"

#include "platform/dorv/spine/testing/sample.h"

namespace dorv_datagram {
namespace {

// Getters may be called on absent members at any depth: they give zeros or empty records, and only
// the set flags tell that nothing was there.
TEST(Records, DefaultMeasurementHasNothingSet) {
  const MeasurementData m;
  EXPECT_TRUE(m.isEmpty());
  EXPECT_FALSE(m.getMeasurementIdIsSet());
  EXPECT_EQ(m.getMeasurementId(), 0u);
  EXPECT_FALSE(m.getValueIsSet());
  EXPECT_FALSE(m.getValue().getNumberIsSet());
  EXPECT_FALSE(m.getValue().getScaleIsSet());
  EXPECT_EQ(m.getValue().getNumber(), 0);
  EXPECT_EQ(m.getValue().getScale(), 0);
  EXPECT_FALSE(m.getTimestamp().getDurationIsSet());
  EXPECT_FALSE(m.getTimestamp().getDateTimeIsSet());
  EXPECT_FALSE(m.getEvaluationPeriod().getStartTimeIsSet());
  EXPECT_FALSE(m.getEvaluationPeriod().getEndTimeIsSet());
  EXPECT_FALSE(m.getValueSourceIsSet());
  EXPECT_FALSE(m.getValueTypeIsSet());
  EXPECT_FALSE(m.getValueStateIsSet());
}

TEST(Records, CopyKeepsAbsentFlagAndStoredValue) {
  LoadControlLimitData limit;
  limit.setLimitId(7);
  limit.setValue(ScaledNumber(11, 3));
  // Clears only the flag; the stored number 11 with scale 3 stays behind, and the copy is expected
  // to carry both the absent flag and that leftover value.
  limit.unsetValue();
  const LoadControlLimitData copy(limit);
  EXPECT_FALSE(copy.getValueIsSet());
  EXPECT_EQ(copy.getValue(), ScaledNumber(11, 3));
  EXPECT_TRUE(copy.getLimitIdIsSet());
  // An absent member does not take part in equality.
  LoadControlLimitData other;
  other.setLimitId(7);
  // The two differ in their stored values, but as neither has its value set, only the limit id 7
  // decides.
  EXPECT_TRUE(copy == other);
}

TEST(Records, EntityAddressCopiesIntoStorageOfItsOwn) {
  const EntityAddress none("d:_i:1", {});
  const EntityAddress noneCopy(none);
  // No capacity means that copying an empty list allocated nothing.
  EXPECT_EQ(noneCopy.getEntity().capacity(), 0u);

  const EntityAddress three("d:_i:1", {1, 2, 3});
  EntityAddress copy(three);
  EXPECT_EQ(copy.getEntity(), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(copy.getEntity().capacity(), 3u);
  // Different buffers are what makes the write of 9 below invisible to the original.
  EXPECT_NE(copy.getEntity().data(), three.getEntity().data());
  copy.getEntity()[0] = 9;
  EXPECT_EQ(three.getEntity()[0], 1u);
  EXPECT_EQ(three.toString(), "d:_i:1:[1,2,3]");
  EXPECT_EQ(EntityAddress(5).getEntity(), (std::vector<std::uint32_t>{5}));
}

TEST(Records, FeatureAddressFromEntityAndOrdering) {
  const FeatureAddress f(EntityAddress("dev", {2}), 1000);
  EXPECT_TRUE(f.getDeviceIsSet());
  EXPECT_EQ(f.getEntity(), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(f.getFeature(), 1000u);
  EXPECT_EQ(f.getEntityAddress(), EntityAddress("dev", {2}));
  // Same device and entity, so the features decide: 1 comes before 1000. The reverse comparison
  // must be false for a strict order.
  EXPECT_TRUE(FeatureAddress("dev", {2}, 1) < f);
  EXPECT_FALSE(f < FeatureAddress("dev", {2}, 1));
  // The entity outranks the feature: {1,5} sorts before {2}, whatever the feature numbers are.
  EXPECT_TRUE(FeatureAddress("dev", {1, 5}, 9) < f);
}

TEST(Records, MeasurementAssignmentReplacesEveryMember) {
  MeasurementData source;
  testing::fillSample(source, 4);
  source.setValueType(MeasurementValueType::fromString("vendorSpecificType"));
  MeasurementData target;
  // The target starts out filled, not empty, so a member that the assignment forgot would keep its
  // old content and break the equality.
  testing::fillSample(target, 5);
  target = source;
  EXPECT_TRUE(target == source);
  // A type name given as free text has to come through the assignment unchanged.
  EXPECT_EQ(target.getValueType().toString(), "vendorSpecificType");
  EXPECT_EQ(target.getEvaluationPeriod(), source.getEvaluationPeriod());
}

TEST(Records, KeyValueChoiceHoldsOnlyTheAlternativeSet) {
  const DeviceConfigurationKeyValueValue empty;
  // None of the eight flags is set, yet each getter below still answers with an empty value of its
  // kind.
  EXPECT_EQ(testing::flagsOf(empty), std::vector<bool>(8, false));
  EXPECT_FALSE(empty.getBoolean());
  EXPECT_EQ(empty.getInteger(), 0);
  EXPECT_EQ(empty.getString(), "");
  EXPECT_EQ(empty.getScaledNumber(), ScaledNumber());

  DeviceConfigurationKeyValueValue number;
  number.setScaledNumber(ScaledNumber(42, -1));
  const DeviceConfigurationKeyValueValue copy(number);
  EXPECT_TRUE(copy.getScaledNumberIsSet());
  const std::vector<bool> flags = testing::flagsOf(copy);
  // Counting the set flags proves more than asking for the scaled number alone: no second
  // alternative may appear set in the copy.
  EXPECT_EQ(std::count(flags.begin(), flags.end(), true), 1);
  // 42 with scale -1 is 4.2; the comparison allows for the rounding of the power of ten.
  EXPECT_DOUBLE_EQ(copy.getScaledNumber().toDouble(), 4.2);
}

TEST(Records, FeatureDescriptionCopiesNestedListsDeeply) {
  NetworkManagementFeatureDescriptionData d;
  EXPECT_TRUE(d.isEmpty());
  d.setFeatureAddress(FeatureAddress("", {3}, 1000));
  d.setFeatureType(FeatureType::DeviceDiagnosis);
  d.setRole(Role::server);
  d.setDescription("Device diagnosis server feature");
  FunctionProperty heartbeat;
  heartbeat.setFunction(Function::deviceDiagnosisHeartbeatData);
  PossibleOperations ops;
  ops.setRead(PossibleOperationsRead());
  heartbeat.setPossibleOperations(ops);
  // Starts as a copy of the heartbeat entry, so both functions carry the same possible operations
  // and differ only in the function named.
  FunctionProperty state(heartbeat);
  state.setFunction(Function::deviceDiagnosisStateData);
  d.setSupportedFunction({heartbeat, state});
  d.setSpecificUsage({FeatureSpecificUsage::Heartbeat});

  auto copy = std::make_unique<NetworkManagementFeatureDescriptionData>(d);
  EXPECT_TRUE(*copy == d);
  // Writes into a nested element of the copy; the original must still name the state data
  // afterwards, which fails if the lists share storage.
  copy->getSupportedFunction()[1].setFunction(Function::resultData);
  EXPECT_EQ(d.getSupportedFunction()[1].getFunction(), Function(Function::deviceDiagnosisStateData));
  // Walks through a write operation that was never set, so the chain of getters has to hold
  // without checks on the way.
  EXPECT_FALSE(d.getSupportedFunction()[0].getPossibleOperations().getWrite().getPartialIsSet());
  copy.reset();  // destroys each list element through its own destructor (checked under ASan)
}

TEST(Records, PowerSequenceWithoutSlotsCopiesWithoutBuffer) {
  SmartEnergyManagementPsPowerSequence seq;
  PowerSequenceDescriptionData description;
  description.setSequenceId(3);
  seq.setDescription(description);
  PowerSequenceStateData state;
  state.setState(PowerSequenceState::inactive);
  seq.setState(state);
  const SmartEnergyManagementPsPowerSequence copy(seq);
  EXPECT_TRUE(copy.getPowerTimeSlot().empty());
  EXPECT_EQ(copy.getPowerTimeSlot().capacity(), 0u);
  // The outer getState gives the state record, the inner one the enumeration in it, where inactive
  // has the value 5.
  EXPECT_EQ(copy.getState().getState().getValue(), 5u);
  EXPECT_TRUE(copy == seq);
}

TEST(Records, IncentiveTableCopyKeepsShapeAndOrder) {
  IncentiveTable table;
  TariffData tariff;
  tariff.setTariffId(1);
  // Deliberately out of order, so a copy that sorted the ids would be noticed.
  tariff.setActiveTierId({4, 2, 9});
  table.setTariff(tariff);
  std::vector<IncentiveTableIncentiveSlot> slots;
  for (std::uint32_t s = 0; s < 2; ++s) {
    IncentiveTableIncentiveSlot slot;
    TimeTableData interval;
    interval.setTimeSlotId(s);
    slot.setTimeInterval(interval);
    for (std::uint32_t t = 0; t < 3; ++t) {
      IncentiveTableTier tier;
      TierData data;
      // The id encodes the place, for example 12 for slot 1 and tier 2, so a tier that lands in
      // the wrong slot or position shows up.
      data.setTierId(s * 10 + t);
      tier.setTier(data);
      IncentiveData incentive;
      incentive.setValue(ScaledNumber(t, -2));
      tier.setIncentive({incentive});
      slot.addTier(tier);
    }
    slots.push_back(slot);
  }
  table.setIncentiveSlot(slots);

  IncentiveTable copy(table);
  // ASSERT rather than EXPECT, because the loop below indexes the slots and would run past the end
  // of a shorter list.
  ASSERT_EQ(copy.getIncentiveSlot().size(), 2u);
  for (std::uint32_t s = 0; s < 2; ++s) {
    const auto& tiers = copy.getIncentiveSlot()[s].getTier();
    ASSERT_EQ(tiers.size(), 3u);
    for (std::uint32_t t = 0; t < 3; ++t) EXPECT_EQ(tiers[t].getTier().getTierId(), s * 10 + t);
    // Each slot's tiers must lie in a buffer of their own, even two levels below the table.
    EXPECT_NE(tiers.data(), table.getIncentiveSlot()[s].getTier().data());
  }
  EXPECT_EQ(copy.getTariff().getActiveTierId(), (std::vector<std::uint32_t>{4, 2, 9}));
  // Changes the innermost value of the copy. The original keeps the number 2 with scale -2 that
  // the loop gave to tier 2.
  copy.getIncentiveSlot()[1].getTier()[2].getIncentive()[0].setValue(ScaledNumber(99, 0));
  EXPECT_FALSE(copy == table);
  EXPECT_EQ(table.getIncentiveSlot()[1].getTier()[2].getIncentive()[0].getValue(), ScaledNumber(2, -2));
}

TEST(Records, RecurringTimeWithOnlyDaysOfWeek) {
  AbsoluteOrRecurringTime time;
  DaysOfWeek days;
  days.setMonday();
  days.setFriday();
  time.setDaysOfWeek(days);
  const AbsoluteOrRecurringTime copy(time);
  EXPECT_EQ(testing::flagsOf(copy), (std::vector<bool>{false, false, false, false, false, true, false, false}));
  // Monday is the first flag and Friday the fifth, so the order of the days in the record is
  // checked as well.
  EXPECT_EQ(testing::flagsOf(copy.getDaysOfWeek()),
            (std::vector<bool>{true, false, false, false, true, false, false}));
}

TEST(Records, IncentiveTableSelectorPicksByTariff) {
  IncentiveTableDescription description;
  TariffDescriptionData tariff;
  tariff.setTariffId(3);
  description.setTariffDescription(tariff);
  IncentiveTableDescriptionDataSelectors selector;
  TariffDescriptionListDataSelectors bytariff;
  bytariff.setTariffId(3);
  selector.setTariff(bytariff);
  // The selector asks for tariff 3, which the description has; with 4 set in its place below, the
  // same description must no longer match.
  EXPECT_TRUE(selector.selects(description));
  bytariff.setTariffId(4);
  selector.setTariff(bytariff);
  EXPECT_FALSE(selector.selects(description));
}

TEST(Records, DatagramAccessors) {
  Header header;
  header.setCmdClassifier(CmdClassifier::notify);
  header.setAddressSource(FeatureAddress("remote", {1}, 5));
  auto data = std::make_shared<MeasurementListData>();
  const Datagram datagram(header, Cmd(data));
  EXPECT_TRUE(datagram.isNotify());
  EXPECT_FALSE(datagram.isResult());
  EXPECT_EQ(datagram.getCmdDataType(), CmdData::Type::measurementListData);
  // Comparing the pointers shows that the datagram hands out the very record it was given, not a
  // copy of it.
  EXPECT_EQ(datagram.getCmdData().get(), data.get());
  EXPECT_EQ(datagram.getSourceAddress().getFeature(), 5u);
  // A datagram without a command must still answer, with the type that stands for no data.
  EXPECT_EQ(Datagram().getCmdDataType(), Cmd::kNoData);

  // Built from a type alone, the command holds a record of that type with nothing set in it.
  const Cmd read(CmdData::Type::deviceDiagnosisStateData);
  EXPECT_EQ(read.getCmdDataType(), CmdData::Type::deviceDiagnosisStateData);
  // Has to stop the test on null, since the next line dereferences the pointer.
  ASSERT_NE(read.getData(), nullptr);
  EXPECT_TRUE(read.getData()->isEmpty());
  // A number outside the known types gives null instead of a record.
  EXPECT_EQ(CmdData::create(static_cast<CmdData::Type>(999)), nullptr);
  EXPECT_EQ(SpineResultErrors(SpineResultErrors::OK).getValue(), 0u);
  EXPECT_EQ(SpineResultErrors(SpineResultErrors::COMMAND_REJECTED).getValue(), 7u);

  // The ready-made constants must have exactly their own flag set, which is why partial is also
  // checked for not being a delete.
  const Filter partial(CmdControl::PARTIAL, {});
  EXPECT_TRUE(partial.getCmdControl().getPartialIsSet());
  EXPECT_FALSE(partial.getCmdControl().getDeleteIsSet());
  EXPECT_TRUE(CmdControl::DELETE.getDeleteIsSet());
}

TEST(Records, DateTimeArithmetic) {
  const DorvDateTime epoch = DorvDateTime::ofEpochMilliSeconds(0);
  EXPECT_EQ(epoch.toString(), "1970-01-01T00:00:00.000Z");
  // 951782400000 ms are 11016 whole days, which lead to 29 February 2000, a leap day because 2000
  // divides by 400. The 1234 ms on top give 00:00:01.234.
  const DorvDateTime leap = DorvDateTime::ofEpochMilliSeconds(951782400000LL + 1234);  // 2000-02-29
  EXPECT_EQ(leap.toString(), "2000-02-29T00:00:01.234Z");
  EXPECT_TRUE(leap.isValid());
  EXPECT_EQ(leap.toEpochMilliSeconds(), 951782400000LL + 1234);
  const DorvDateTime later = leap.addDuration(DorvDuration(86400, 0));
  EXPECT_EQ(later.getDate(), DorvDate(2000, 3, 1));
  // The duration runs from the object to the argument, so a later argument gives a positive result
  // and an earlier one a negative.
  EXPECT_EQ(leap.getDuration(later).toMilliSeconds(), 86400000);
  EXPECT_EQ(later.getDuration(leap).toMilliSeconds(), -86400000);
  // Before 1970 the day must be rounded down, not towards zero: -1 ms is the last millisecond of
  // 31 December 1969.
  EXPECT_EQ(DorvDateTime::ofEpochMilliSeconds(-1).toString(), "1969-12-31T23:59:59.999Z");
  EXPECT_FALSE(DorvDateTime().isValid());
  EXPECT_FALSE(DorvDate(2023, 2, 29).isValid());
  // Milliseconds of 1000 or more carry over into the seconds: 1 s and 1500 ms equal 2 s and 500
  // ms.
  EXPECT_EQ(DorvDuration(1, 1500), DorvDuration(2, 500));
}

TEST(Records, DurationInMillisecondsFromAMoment) {
  const DorvDateTime now = DorvDateTime::ofEpochMilliSeconds(1000);
  // The moment, 1000 ms after the epoch, does not enter the result: 7200 s give 7200000, not
  // 7201000.
  EXPECT_EQ(DorvDuration(7200, 0).getMilliSecondsRelativeTo(now), 7200000);
  // The sign covers both parts, so the result is -(1000 + 999).
  EXPECT_EQ(DorvDuration(1, 999, true).getMilliSecondsRelativeTo(now), -1999);
  // 9223372036854775 s and 807 ms make exactly the largest signed 64-bit number, and one
  // millisecond more has to throw.
  EXPECT_EQ(DorvDuration(9223372036854775ULL, 807).getMilliSecondsRelativeTo(now), INT64_MAX);
  EXPECT_THROW(DorvDuration(9223372036854775ULL, 808).getMilliSecondsRelativeTo(now), std::invalid_argument);
  // Here the seconds times 1000 would already wrap in 64 bits, so the overflow must be caught
  // before the multiplication can hide it.
  EXPECT_THROW(DorvDuration(UINT64_MAX, 0).getMilliSecondsRelativeTo(now), std::invalid_argument);
}

TEST(Records, NowIsTheEnginesClock) {
  auto clock = std::make_shared<hesk::clock::ManualClock>(hesk::clock::TimePoint{} + std::chrono::milliseconds(951782401234LL));
  setEngineClock(clock);
  EXPECT_EQ(DorvDateTime::now().toString(), "2000-02-29T00:00:01.234Z");
  // The test keeps its pointer to the clock it has set, so moving that clock on is seen by the
  // next now() without setting it again.
  clock->Advance(std::chrono::seconds(1));
  EXPECT_EQ(DorvDateTime::now().toString(), "2000-02-29T00:00:02.234Z");
  // The clock is shared by the whole process; without this reset, tests that run later would still
  // see the manual one.
  setEngineClock(nullptr);
  EXPECT_GT(DorvDateTime::now().getDate().getYear(), 2020);
}

}  // namespace
}  // namespace dorv_datagram
