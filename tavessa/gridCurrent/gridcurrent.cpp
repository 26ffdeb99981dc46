/*
 * Turns smart-meter payloads from MQTT into per-phase currents for the charging control. The MQTT
 * callback offers a payload to a one-slot Intake; the worker thread takes it, decodes and checks
 * it, and stores currents, voltages and powers under mutex_. The current getters derive their raw
 * values from those fields when called and move the matching controlled field one step, so
 * smoothing advances with the callers' polling and not with arriving records. Freshness is judged
 * apart from the values: MissingReading has to be asked, since the getters go on returning what
 * was stored last.
 */
#include "tavessa/gridCurrent/gridcurrent.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "foundation/log/log.h"
#include "tavessa/types/arith.h"
#include "tavessa/types/format.h"

namespace hesk::tavessa::gridcurrent {

using types::MeasurementValues;
using types::MeterReading;

namespace {

// One step of a smoothed value towards the raw one; the raw and the new
// smoothed values are the answer.  Called under the connection's lock.
MeasurementValues Smoothed(const char* name, const MeterReading& raw, MeterReading& controlled,
                           std::uint64_t fraction) {
  MeasurementValues v;
  v.RawValues = raw;
  controlled = ControlStep(raw, controlled, fraction);
  v.ControlledValues = controlled;
  log::Debugf("{}: {}", name, v);
  return v;
}

// The two branches keep the unsigned difference from wrapping. With raw 6000, controlled 0 and k
// 166 the first step adds 996 and the second 5004 * 166 / 1000 = 830, giving 1826. As the step
// rounds down, a small gap stays open: at k 166 a difference of 6 moves nothing.
std::uint64_t Step(std::uint64_t raw, std::uint64_t controlled, std::uint64_t k) {
  if (controlled < raw) return controlled + types::MulDiv(raw - controlled, k, 1000);
  return controlled - types::MulDiv(controlled - raw, k, 1000);
}

// mW * 1000 / mV = mA, 0 without voltage.
std::uint64_t Current(std::uint64_t power, std::uint64_t voltage) {
  return voltage == 0 ? 0 : types::MulDiv(power, 1000, voltage);
}

// The phase values read from a record: currents, voltages, consumed and
// produced power of L1, L2 and L3 (OBIS C codes).
constexpr std::uint8_t kPhaseCodes[] = {31, 51, 71, 32, 52, 72, 21, 41, 61, 22, 42, 62};

// Stamps after this (year 2255) are refused before they are converted.
constexpr std::int64_t kLatestStampSeconds = 9'000'000'000;

// Only for a stamp RecordFault accepted.
clock::TimePoint StampOf(const gdr::DataRecord& record) {
  // The sum is formed in nanoseconds: 9'000'000'000 s is 9.0e18 ns, still under the signed 64-bit
  // limit of about 9.22e18, which is why the bounds must be checked first.
  return clock::TimePoint{} + std::chrono::duration_cast<clock::Duration>(std::chrono::seconds(record.seconds) +
                                                                          std::chrono::nanoseconds(record.nanos));
}

// Total is the sum of the phase currents and not a division of power.Total, because voltage_ holds
// 0 as its Total.
MeterReading ActiveCurrent(const MeterReading& power, const MeterReading& voltage) {
  MeterReading r;
  for (auto L : types::kPhases) r.*L = Current(power.*L, voltage.*L);
  r.Total = types::PhaseSum(r);
  return r;
}

// Where the network thread hands payloads to the worker; shared with the
// callback, which the MQTT client may still run while the handler goes.
struct Intake {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> payload;
  bool waiting = false;
  bool closed = false;
  std::function<void()> onDropped;

  // Runs on the network thread and does not wait for the worker to finish a record. The slot must
  // also be empty: waiting stays true until the woken worker has the lock again, so a second
  // payload in that gap would otherwise overwrite the first.
  void Offer(const std::string& p) {
    bool dropped = false;
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      if (waiting && !payload) {
        payload = p;
        changed.notify_all();
      } else {
        dropped = true;
      }
    }
    if (dropped && onDropped) onDropped();
  }
};

class SmartMeterHandler final : public types::GridConnection {
 public:
  SmartMeterHandler(mqtt::Client& client, Hooks hooks, std::shared_ptr<clock::Clock> clock)
      : onSample_(std::move(hooks.onSample)), clock_(clock ? std::move(clock) : clock::NewSystemClock()),
        intake_(std::make_shared<Intake>()) {
    // Set before the subscription exists, because Offer reads it without the lock.
    intake_->onDropped = std::move(hooks.onDropped);
    worker_ = std::jthread([this] { Run(); });
    // The callback gets its own share of the intake and no pointer to the handler, so a call that
    // comes late still finds a live object, with closed set.
    auto intake = intake_;
    std::unique_lock lock(mutex_);
    auto sub = client.Subscribe(kSmartMeterTopic, [intake](const std::string&, const std::string& p) { intake->Offer(p); });
    if (!sub) {
      log::Error(std::string("Unable to subscribe to mqtt topic: ") + kSmartMeterTopic + ", Error: " + sub.error().message);
    } else {
      subscription_ = *sub;
    }
  }
  ~SmartMeterHandler() override { Destructor(); }

  // Holds mutex_ just for the subscription and gives it up before the join, as the worker may need
  // it to finish its record. A second call finds no subscription and no joinable thread, so the
  // C++ destructor may follow an explicit call. Must not be called from onSample, where the worker
  // would join itself.
  void Destructor() override {
    {
      std::unique_lock lock(mutex_);
      if (subscription_) subscription_->Unsubscribe();
      subscription_.reset();
    }
    {
      std::lock_guard lock(intake_->mutex);
      intake_->closed = true;
    }
    intake_->changed.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  // Takes the exclusive lock although it is a getter, because Smoothed writes the controlled
  // field.
  MeasurementValues GetActiveCurrentCons() override {
    std::unique_lock lock(mutex_);
    return Smoothed("currentCons", ActiveCurrent(powerCons_, voltage_), currentControlCons_, kConsFraction);
  }

  MeasurementValues GetActiveCurrentProd() override {
    std::unique_lock lock(mutex_);
    return Smoothed("currentProd", ActiveCurrent(powerProd_, voltage_), currentControlProd_, kProdFraction);
  }

  MeasurementValues GetApparentCurrentCons() override {
    std::unique_lock lock(mutex_);
    return Smoothed("apparentCurrent", ApparentRaw(), apparentCurrentControlled_, kConsFraction);
  }

  MeterReading GetVoltage() override {
    std::shared_lock lock(mutex_);
    return voltage_;
  }

  void ResetConsControlAlgorithm() override {
    std::unique_lock lock(mutex_);
    currentControlCons_ = ActiveCurrent(powerCons_, voltage_);
  }
  void ResetProdControlAlgorithm() override {
    std::unique_lock lock(mutex_);
    currentControlProd_ = ActiveCurrent(powerProd_, voltage_);
  }
  // Resets the two active currents and leaves apparentCurrentControlled_ alone. It takes no lock
  // itself, since both calls lock mutex_ and that mutex is not recursive.
  void ResetControlAlgorithm() override {
    ResetConsControlAlgorithm();
    ResetProdControlAlgorithm();
  }

  // A refused record outweighs an earlier good one that is still young enough. A payload that
  // cannot be decoded or lacks the meter key sets no fault, so then the age of the last good
  // record decides.
  std::optional<std::string> MissingReading() override {
    std::shared_lock lock(mutex_);
    if (recordFault_) return recordFault_;
    if (!stamp_) return std::string("no meter record received");
    return AgeFault(*stamp_, clock_->Now());
  }

 private:
  // The current drawn from the grid: a phase counts only while it consumes.
  MeterReading ApparentRaw() const {
    MeterReading r;
    for (auto L : types::kPhases) r.*L = powerCons_.*L != 0 ? apparentCurrentRaw_.*L : 0;
    r.Total = types::PhaseSum(r);
    return r;
  }

  void Run() {
    while (true) {
      std::string payload;
      {
        std::unique_lock lock(intake_->mutex);
        intake_->waiting = true;
        intake_->changed.wait(lock, [&] { return intake_->closed || intake_->payload.has_value(); });
        intake_->waiting = false;
        if (intake_->closed) return;
        payload = std::move(*intake_->payload);
        // A moved-from optional still has a value; without the reset the next wait would return at
        // once.
        intake_->payload.reset();
      }
      HandleSmartMeterGDRs(payload);
      // No lock is held here, so the hook may call the getters.
      if (onSample_) onSample_();
    }
  }

  // Holds mutex_ from decoding to the last assignment, so readers see the values of one record and
  // not a mix of two.
  void HandleSmartMeterGDRs(const std::string& payload) {
    std::unique_lock lock(mutex_);
    if (auto decoded = reader_.Decode(payload); !decoded) {
      log::Error(decoded.error().message);
      return;
    }
    const gdr::DataRecord* record = reader_.Find(kSmartMeterKey);
    if (!record) {
      log::Error("smart-meter gdrs not found");
      return;
    }
    // A record that may not be used leaves the values as they were; the
    // charging control sees the reading missing until a good one comes.
    if (auto fault = RecordFault(*record, clock_->Now())) {
      log::Debugf("smart-meter record not used: {}", *fault);
      recordFault_ = std::move(fault);
      return;
    }
    recordFault_.reset();
    stamp_ = StampOf(*record);
    // Once RecordFault has passed the record, just the totals (codes 1 and 2) can still be
    // missing, and they read as 0.
    auto value = [&](std::uint8_t c) -> std::uint64_t {
      const std::uint64_t* v = record->values.Find(gdr::PackObis(1, 0, c, 4, 0));
      return v ? *v : 0;
    };
    MeterReading current{0, value(31), value(51), value(71)};
    current.Total = types::PhaseSum(current);
    apparentCurrentRaw_ = current;
    voltage_ = {0, value(32), value(52), value(72)};
    powerCons_ = {value(1), value(21), value(41), value(61)};
    powerProd_ = {value(2), value(22), value(42), value(62)};
  }

  std::function<void()> onSample_;
  std::shared_ptr<clock::Clock> clock_;
  mutable std::shared_mutex mutex_;
  std::optional<clock::TimePoint> stamp_;         // time stamp of the last record used
  std::optional<std::string> recordFault_;        // why the latest record was not used
  gdr::DataRecordsReader reader_;                 // used again for every record
  MeterReading apparentCurrentRaw_;
  MeterReading currentControlCons_;
  MeterReading currentControlProd_;
  MeterReading apparentCurrentControlled_;
  MeterReading voltage_;
  MeterReading powerProd_;
  MeterReading powerCons_;
  std::shared_ptr<mqtt::Subscription> subscription_;
  std::shared_ptr<Intake> intake_;
  std::jthread worker_;
};

}  // namespace

MeterReading ControlStep(const MeterReading& raw, const MeterReading& controlled, std::uint64_t fraction) {
  MeterReading r;
  for (auto L : types::kPhases) r.*L = Step(raw.*L, controlled.*L, fraction);
  r.Total = types::PhaseSum(r);
  return r;
}

// Both limits are strict: a stamp equal to now and one exactly kMaxRecordAge old pass, while one
// 5100 ms old is a fault.
std::optional<std::string> AgeFault(clock::TimePoint stamp, clock::TimePoint now) {
  using std::chrono::milliseconds;
  if (stamp > now) {
    return fmt::format("meter record stamped {} ms ahead of the clock",
                       std::chrono::duration_cast<milliseconds>(stamp - now).count());
  }
  if (now - stamp > kMaxRecordAge) {
    return fmt::format("last meter record is {} ms old", std::chrono::duration_cast<milliseconds>(now - stamp).count());
  }
  return std::nullopt;
}

// Gives the first fault found. Values are checked for presence and not for size, so a 0 passes.
// The range check has to come before StampOf, which converts without looking.
std::optional<std::string> RecordFault(const gdr::DataRecord& record, clock::TimePoint now) {
  if (record.status == STATUS_ERROR) return std::string("meter reports status error");
  for (std::uint8_t c : kPhaseCodes) {
    const gdr::ObisKey key = gdr::PackObis(1, 0, c, 4, 0);
    if (!record.values.Contains(key)) return "meter record without " + gdr::ObisText(key);
  }
  if (!record.hasTimestamp) return std::string("meter record without time stamp");
  // Beyond these bounds the stamp would not fit the clock's time points.
  if (record.seconds < 0 || record.seconds > kLatestStampSeconds || record.nanos < 0 || record.nanos > 999'999'999) {
    return std::string("meter record with an invalid time stamp");
  }
  return AgeFault(StampOf(record), now);
}

std::unique_ptr<types::GridConnection> NewGridConnection(mqtt::Client& client, Hooks hooks,
                                                         std::shared_ptr<clock::Clock> clock) {
  return std::make_unique<SmartMeterHandler>(client, std::move(hooks), std::move(clock));
}

}  // namespace hesk::tavessa::gridcurrent
