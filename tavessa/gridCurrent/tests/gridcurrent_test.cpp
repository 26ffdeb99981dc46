/*
 * Checks the grid connection at two levels: ControlStep, RecordFault and AgeFault as plain
 * functions with tables of cases, and the whole connection against an MQTT broker. In the broker
 * tests one client belongs to the connection and a second publishes meter records. The fixture
 * wraps the connection's hooks to count handled and dropped payloads, and Feed waits on those
 * counters before a test looks at the values. Since a getter call moves the controlled value, the
 * number and order of getter calls in a test are part of what it expects.
 */
#include "tavessa/gridCurrent/gridcurrent.h"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/smartmeter/smartmeter.h"
#include "tests/support/mosquitto.h"

namespace hesk::tavessa::gridcurrent {
namespace {

using namespace std::chrono_literals;
using types::MeterReading;

// The smoothing steps, phase by phase, from the controlled value towards the raw one.
TEST(ControlStep, SequencesComeOutExactly) {
  struct Case {
    std::uint64_t raw, start, fraction;
    std::vector<std::uint64_t> steps;
  };
  // The second row of steps runs 6000 * 111 / 1000 = 666, then 5334 * 111 / 1000 = 592 for 1258,
  // then 4742 * 111 / 1000 = 526 for 1784. The rows with small differences pin down where rounding
  // stops the approach.
  const std::vector<Case> cases = {
      {6000, 0, kConsFraction, {996, 1826, 2518}},
      {6000, 0, kProdFraction, {666, 1258, 1784}},
      {9, 10, kConsFraction, {10, 10}},        // within 6 mA: stays
      {0, 6, kConsFraction, {6}},              // 6 * 166 < 1000
      {0, 7, kConsFraction, {6}},              // 7 * 166 = 1162: one down
      {0, 9, kProdFraction, {9}},              // within 9 mA for 111
      {0, 3000, kConsFraction, {2502, 2087}},  // downwards rounds the step down
  };
  for (const auto& c : cases) {
    // L1 and L2 carry the same case and L3 stays idle, so Total must come out as twice the step
    // and an idle phase must stay at 0.
    MeterReading controlled{0, c.start, c.start, 0};
    const MeterReading raw{0, c.raw, c.raw, 0};
    for (auto want : c.steps) {
      controlled = ControlStep(raw, controlled, c.fraction);
      EXPECT_EQ(controlled.L1, want) << "raw " << c.raw << " from " << c.start << " k " << c.fraction;
      EXPECT_EQ(controlled.L2, want);
      EXPECT_EQ(controlled.L3, 0u);
      EXPECT_EQ(controlled.Total, 2 * want);
    }
  }
}

// A meter record stamped `age` before the clock's time (negative: after it).
GDR RecordAged(const clock::ManualClock& clock, std::chrono::milliseconds age) {
  GDRs batch = platform::smartmeter::Record(platform::smartmeter::Values({}));
  GDR r = batch.gdrs().at(platform::smartmeter::kMeterKey);
  const auto stamp = clock.Now().time_since_epoch() - age;
  // The cast cuts towards zero and the rest goes into the nanoseconds. This needs a stamp at or
  // after the epoch; an earlier one would give negative nanoseconds, which RecordFault refuses.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(stamp);
  r.mutable_timestamp()->set_seconds(seconds.count());
  r.mutable_timestamp()->set_nanos(static_cast<std::int32_t>(std::chrono::nanoseconds(stamp - seconds).count()));
  return r;
}

// Which meter records count as a grid reading, on the manual clock.
TEST(RecordFault, FreshWholeRecordsOnly) {
  clock::ManualClock clock;
  // The change is applied after stamping, so it can overwrite the time stamp too; served means
  // that RecordFault finds nothing.
  struct Case {
    const char* name;
    std::chrono::milliseconds age;
    std::function<void(GDR&)> change;
    bool served;
  };
  // The age limit includes 5000 ms itself, and there is no tolerance for stamps ahead of the
  // clock, so even 1 ms is refused.
  const std::vector<Case> cases = {
      {"just received", 0ms, nullptr, true},
      {"4.9 s old", 4900ms, nullptr, true},
      {"5 s old", 5000ms, nullptr, true},
      {"5.1 s old", 5100ms, nullptr, false},
      {"a minute old", 60000ms, nullptr, false},
      {"stamped 1 s in the future", -1000ms, nullptr, false},
      {"stamped 1 ms in the future", -1ms, nullptr, false},
      {"status error", 0ms, [](GDR& r) { r.set_status(STATUS_ERROR); }, false},
      {"status error without values", 0ms,
       [](GDR& r) {
         r.set_status(STATUS_ERROR);
         r.clear_values();
       },
       false},
      {"status warning", 0ms, [](GDR& r) { r.set_status(STATUS_WARNING); }, true},
      {"no current on L2", 0ms, [](GDR& r) { r.mutable_values()->erase(gdr::PackObis(1, 0, 51, 4, 0)); }, false},
      {"no voltage on L3", 0ms, [](GDR& r) { r.mutable_values()->erase(gdr::PackObis(1, 0, 72, 4, 0)); }, false},
      {"no consumed power on L1", 0ms, [](GDR& r) { r.mutable_values()->erase(gdr::PackObis(1, 0, 21, 4, 0)); },
       false},
      {"no produced power on L3", 0ms, [](GDR& r) { r.mutable_values()->erase(gdr::PackObis(1, 0, 62, 4, 0)); },
       false},
      {"no values at all", 0ms, [](GDR& r) { r.clear_values(); }, false},
      {"totals missing only", 0ms,
       [](GDR& r) {
         // Codes 1 and 2 are the power totals. They are not among the phase codes RecordFault asks
         // for, so the record still counts without them.
         r.mutable_values()->erase(gdr::PackObis(1, 0, 1, 4, 0));
         r.mutable_values()->erase(gdr::PackObis(1, 0, 2, 4, 0));
       },
       true},
      {"no time stamp", 0ms, [](GDR& r) { r.clear_timestamp(); }, false},
      {"stamp beyond the clock's range", 0ms,
       [](GDR& r) { r.mutable_timestamp()->set_seconds(std::numeric_limits<std::int64_t>::max()); }, false},
      {"negative stamp", 0ms, [](GDR& r) { r.mutable_timestamp()->set_seconds(-1); }, false},
      {"nanoseconds out of range", 0ms, [](GDR& r) { r.mutable_timestamp()->set_nanos(-5); }, false},
  };
  // One reader serves the whole table, as in the connection. Values left over from an earlier
  // record would make the cases with missing values fail.
  gdr::DataRecordsReader reader;
  for (const auto& c : cases) {
    GDRs batch;
    GDR& r = (*batch.mutable_gdrs())[platform::smartmeter::kMeterKey] = RecordAged(clock, c.age);
    if (c.change) c.change(r);
    // As the connection reads it off the wire.
    ASSERT_TRUE(reader.Decode(gdr::Encode(batch))) << c.name;
    const auto fault = RecordFault(*reader.Find(platform::smartmeter::kMeterKey), clock.Now());
    EXPECT_EQ(!fault.has_value(), c.served) << c.name << ": " << fault.value_or("served");
  }
  // The age alone, as the connection judges its last record at each cycle.
  EXPECT_FALSE(AgeFault(clock.Now() - 4900ms, clock.Now()));
  EXPECT_TRUE(AgeFault(clock.Now() - 5100ms, clock.Now()));
  EXPECT_TRUE(AgeFault(clock.Now() + 100ms, clock.Now()));
}

// A grid connection on a private broker, fed by the smart-meter stand-in.
class GridConnectionTest : public ::testing::Test {
 protected:
  // The connection under test uses client_; meter_ plays the meter, so records really travel
  // through the broker.
  void SetUp() override {
    auto c = mqtt::NewClient(broker_.host(), broker_.port(), "tavessa");
    ASSERT_TRUE(c);
    client_ = std::move(*c);
    auto m = mqtt::NewClient(broker_.host(), broker_.port(), "meter");
    ASSERT_TRUE(m);
    meter_ = std::move(*m);
  }
  // The caller's hook runs before the counter goes up and outside mutex_. A hook that blocks
  // therefore holds back samples_, which the busy-worker test relies on.
  void Start(Hooks hooks = {}, std::shared_ptr<clock::Clock> clock = nullptr) {
    auto user = hooks.onSample;
    hooks.onSample = [this, user] {
      if (user) user();
      std::lock_guard lock(mutex_);
      ++samples_;
      cv_.notify_all();
    };
    auto userDrop = hooks.onDropped;
    hooks.onDropped = [this, userDrop] {
      if (userDrop) userDrop();
      std::lock_guard lock(mutex_);
      ++drops_;
      cv_.notify_all();
    };
    grid_ = NewGridConnection(*client_, std::move(hooks), std::move(clock));
  }
  // Publishes and waits until the worker has handled it; a record that met
  // the worker just before it waited again is dropped and sent again.
  void Feed(const std::function<Result<void>()>& publish) {
    // The counters are read before publishing, so a worker that is quicker than this thread is not
    // missed. If just the drop counter rose, the record goes out again after a pause that grows by
    // 10 ms per attempt.
    for (int attempt = 0; attempt < 8; ++attempt) {
      int before, drops;
      {
        std::lock_guard lock(mutex_);
        before = samples_;
        drops = drops_;
      }
      ASSERT_TRUE(publish());
      std::unique_lock lock(mutex_);
      // Either outcome ends the wait. A fatal assertion here leaves Feed alone, and the calling
      // test runs on.
      ASSERT_TRUE(cv_.wait_for(lock, 5s, [&] { return samples_ > before || drops_ > drops; }));
      if (samples_ > before) return;
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(10 * (attempt + 1)));
    }
    FAIL() << "sample never handled";
  }
  void Feed(const platform::smartmeter::Sample& s) {
    Feed([&] { return platform::smartmeter::Publish(*meter_, s); });
  }
  void TearDown() override {
    // The worker has to be joined here: its hook uses mutex_, cv_ and the counters, which are
    // declared after grid_ and so are destroyed before it. grid_ is null when Start was not
    // reached.
    if (grid_) grid_->Destructor();
  }

  testing::Mosquitto broker_;
  std::unique_ptr<mqtt::Client> client_, meter_;
  std::unique_ptr<types::GridConnection> grid_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int samples_ = 0;
  int drops_ = 0;
};

TEST_F(GridConnectionTest, ZerosBeforeTheFirstSample) {
  Start();
  auto a = grid_->GetApparentCurrentCons();
  EXPECT_EQ(a.RawValues, MeterReading{});
  EXPECT_EQ(a.ControlledValues, MeterReading{});
  EXPECT_EQ(grid_->GetVoltage(), MeterReading{});
  EXPECT_TRUE(grid_->MissingReading());
}

// The reading counts from a good record until it is too old, or until a
// record in error or without its values comes; an error record changes no value.
TEST_F(GridConnectionTest, ReadingMissingWhenOldOrFaulty) {
  auto clock = std::make_shared<clock::ManualClock>();
  Start({}, clock);
  // Gives a closure because Feed may publish more than once; the record is built anew on each
  // attempt. age and change are captured by copy, as they are parameters that end with this call.
  auto publish = [&](std::chrono::milliseconds age, const std::function<void(GDR&)>& change) {
    return [&, age, change] {
      // L1 gets consumed power along with its 7000 mA, since the apparent current of a phase that
      // consumes nothing reads as 0.
      GDR r = RecordAged(*clock, age);
      (*r.mutable_values())[gdr::PackObis(1, 0, 31, 4, 0)] = 7000;
      (*r.mutable_values())[gdr::PackObis(1, 0, 21, 4, 0)] = 1610000;
      if (change) change(r);
      GDRs batch;
      (*batch.mutable_gdrs())[platform::smartmeter::kMeterKey] = r;
      return meter_->Publish(platform::smartmeter::kValuesTopic, 0, false, batch);
    };
  };
  Feed(publish(0ms, nullptr));
  EXPECT_FALSE(grid_->MissingReading());
  EXPECT_EQ(grid_->GetApparentCurrentCons().RawValues.L1, 7000u);
  clock->Advance(4900ms);
  EXPECT_FALSE(grid_->MissingReading());
  // Together with the 4900 ms before, the record is now 5100 ms old and past the limit of 5 s,
  // with no new payload involved.
  clock->Advance(200ms);
  ASSERT_TRUE(grid_->MissingReading());
  EXPECT_NE(grid_->MissingReading()->find("old"), std::string::npos) << *grid_->MissingReading();

  Feed(publish(0ms, nullptr));
  EXPECT_FALSE(grid_->MissingReading());
  Feed(publish(0ms, [](GDR& r) {
    r.set_status(STATUS_ERROR);
    r.clear_values();
  }));
  EXPECT_TRUE(grid_->MissingReading());
  // The refused record had no values, yet the raw current of the earlier one is still there: the
  // fault shows in MissingReading and not in the getters.
  EXPECT_EQ(grid_->GetApparentCurrentCons().RawValues.L1, 7000u);
  Feed(publish(0ms, nullptr));
  EXPECT_FALSE(grid_->MissingReading());
  Feed(publish(-2000ms, nullptr));  // from the future
  EXPECT_TRUE(grid_->MissingReading());
}

TEST_F(GridConnectionTest, CurrentsFromTheSample) {
  Start();
  platform::smartmeter::Sample s;
  s.current[0] = 10000;
  // L2 carries current but consumes nothing, so its 8000 mA must not appear in the apparent
  // current.
  s.current[1] = 8000;
  s.voltage[0] = s.voltage[1] = s.voltage[2] = 230000;
  s.consumed[0] = 2300000;  // only L1 consumes
  s.produced[1] = 690000;
  Feed(s);
  auto apparent = grid_->GetApparentCurrentCons();
  EXPECT_EQ(apparent.RawValues, (MeterReading{10000, 10000, 0, 0}));
  // First getter call from 0: 10000 * 166 / 1000 = 1660.
  EXPECT_EQ(apparent.ControlledValues, (MeterReading{1660, 1660, 0, 0}));
  auto cons = grid_->GetActiveCurrentCons();
  EXPECT_EQ(cons.RawValues, (MeterReading{10000, 10000, 0, 0}));
  auto prod = grid_->GetActiveCurrentProd();
  // 690000 mW at 230000 mV is 3000 mA on L2, and the first step towards it is 3000 * 111 / 1000 =
  // 333.
  EXPECT_EQ(prod.RawValues, (MeterReading{3000, 0, 3000, 0}));
  EXPECT_EQ(prod.ControlledValues, (MeterReading{333, 0, 333, 0}));
  EXPECT_EQ(grid_->GetVoltage(), (MeterReading{0, 230000, 230000, 230000}));

  // A phase without voltage has no active current.
  s.voltage[1] = 0;
  Feed(s);
  EXPECT_EQ(grid_->GetActiveCurrentProd().RawValues, (MeterReading{0, 0, 0, 0}));

  // A reset sets the controlled values to the raw ones at once.
  s.voltage[1] = 230000;
  s.produced[1] = 2300000;
  Feed(s);
  grid_->ResetControlAlgorithm();
  auto after = grid_->GetActiveCurrentProd();
  EXPECT_EQ(after.RawValues, (MeterReading{10000, 0, 10000, 0}));
  EXPECT_EQ(after.ControlledValues, after.RawValues);
  // The current drawn from the grid is not reset.
  EXPECT_EQ(grid_->GetApparentCurrentCons().ControlledValues.L1, 1660u + (10000 - 1660) * 166 / 1000);
}

TEST_F(GridConnectionTest, FaultyRecordsChangeNothing) {
  Start();
  platform::smartmeter::Sample s;
  s.current[0] = 5000;
  s.consumed[0] = 1150000;
  s.voltage[0] = 230000;
  Feed(s);
  // Feed returns for bad payloads as well, because the worker calls onSample after a record it
  // could not use.
  Feed([&] { return platform::smartmeter::PublishWithoutSmartMeter(*meter_); });
  Feed([&] { return platform::smartmeter::PublishUndecodable(*meter_); });
  EXPECT_EQ(grid_->GetApparentCurrentCons().RawValues, (MeterReading{5000, 5000, 0, 0}));
  EXPECT_EQ(grid_->GetVoltage(), (MeterReading{0, 230000, 0, 0}));
}

// A record that arrives while the worker handles another is dropped; the
// next one is taken.
TEST_F(GridConnectionTest, RecordArrivingWhileBusyIsDropped) {
  std::mutex gate;
  std::condition_variable gateCv;
  bool hold = true, held = false, dropped = false;
  Hooks hooks;
  // Keeps the worker inside the hook, away from its wait, so that the next payload meets a busy
  // worker. The 5 s limit lets the thread go even if the test ends early and hold is not cleared.
  hooks.onSample = [&] {
    std::unique_lock lock(gate);
    held = true;
    gateCv.notify_all();
    gateCv.wait_for(lock, 5s, [&] { return !hold; });
  };
  hooks.onDropped = [&] {
    std::lock_guard lock(gate);
    dropped = true;
    gateCv.notify_all();
  };
  Start(hooks);
  platform::smartmeter::Sample first, second, third;
  first.current[0] = 1000;
  // 1 mW is enough to make the phase count as consuming; without it the apparent current would
  // read 0.
  first.consumed[0] = 1;
  second.current[0] = 2000;
  second.consumed[0] = 1;
  third.current[0] = 3000;
  third.consumed[0] = 1;
  // A record that meets the worker before it first waits is dropped as
  // well (on loopback a record can come before the worker's thread has run):
  // the first one is sent again, a little later, until the worker holds it.
  {
    std::unique_lock lock(gate);
    for (int attempt = 0; attempt < 100 && !held; ++attempt) {
      if (attempt > 0) {
        lock.unlock();
        std::this_thread::sleep_for(20ms);
        lock.lock();
      }
      // Cleared for each attempt, so that a drop from the attempt before does not end the next
      // wait. The gate is released while publishing because both hooks need it.
      dropped = false;
      lock.unlock();
      ASSERT_TRUE(platform::smartmeter::Publish(*meter_, first));
      lock.lock();
      ASSERT_TRUE(gateCv.wait_for(lock, 5s, [&] { return held || dropped; }));
    }
    ASSERT_TRUE(held);
    dropped = false;
  }
  ASSERT_TRUE(platform::smartmeter::Publish(*meter_, second));
  {
    std::unique_lock lock(gate);
    ASSERT_TRUE(gateCv.wait_for(lock, 5s, [&] { return dropped; }));
    hold = false;
    gateCv.notify_all();
  }
  std::unique_lock lock(mutex_);
  // The fixture counts a sample after the caller's hook has returned, so this shows that the
  // worker was let go.
  ASSERT_TRUE(cv_.wait_for(lock, 5s, [&] { return samples_ >= 1; }));
  lock.unlock();
  EXPECT_EQ(grid_->GetApparentCurrentCons().RawValues.L1, 1000u);
  // The worker may not be waiting again yet; Feed repeats the record if it is dropped.
  Feed(third);
  EXPECT_EQ(grid_->GetApparentCurrentCons().RawValues.L1, 3000u);
}

TEST_F(GridConnectionTest, NothingChangesAfterDestructor) {
  Start();
  platform::smartmeter::Sample s;
  s.current[0] = 1000;
  s.consumed[0] = 1;
  Feed(s);
  grid_->Destructor();
  s.current[0] = 9000;
  ASSERT_TRUE(platform::smartmeter::Publish(*meter_, s));
  // No hook will report a payload after the Destructor, so there is nothing to wait for but time.
  std::this_thread::sleep_for(200ms);
  // The getters still work after the Destructor and give the last stored values. TearDown then
  // calls it a second time.
  EXPECT_EQ(grid_->GetApparentCurrentCons().RawValues.L1, 1000u);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(samples_, 1);
}

}  // namespace
}  // namespace hesk::tavessa::gridcurrent
