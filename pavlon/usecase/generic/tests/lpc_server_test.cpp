// The power-limitation server on a small host with a real value store: what
// an energy guard reads before and after writes, which writes are taken
// after the application's approval, the application's own values, the time
// left of a limit, a failure after the approval, and a remote write racing
// the application's "inactive".
#include "pavlon/usecase/generic/server/lpc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock/clock.h"
#include "platform/dorv/framework/recording_link.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/spine/engine_clock.h"

namespace dorv::usecase::generic::server {
namespace {

using dorv_datagram::CmdClassifier;
using dorv_datagram::FeatureAddress;
using Type = dorv_datagram::CmdData::Type;
using namespace std::chrono_literals;

// Joins the server side under test with the Actor interface, whose use case information is
// answered from what the base collects. The other overrides are empty because these tests need
// nothing from them.
class Host : public UsecaseHost<Host, Lpc>, public Actor {
 public:
  void disconnect() override {}
  std::vector<dorv_datagram::UseCaseInformationData> getUseCaseInformation() override {
    return collectUseCaseInformation();
  }
  void onStart() override {}
  void onStop() override {}
  // Where the base finds the identity behind a device address. SetUp() registers d:guard here, and
  // the Writer given to the application carries the registered ids.
  util::RemoteInfos* remoteInfos() { return &infos; }

  util::RemoteInfos infos;
};

// The application's answers; keeps what it was asked.
class Approver : public LpcEventListener {
 public:
  virtual ~Approver() = default;
  // Each question is kept as text with the value as the server parsed it, for example "limit
  // 4200e0", so one list shows both the order and the content of what was asked.
  bool onConsumptionPowerLimitWrite(const Limit& limit, const Writer& writer) override {
    return ask("limit " + limit.getValue().toString(), writer);
  }
  bool onFailsafeConsumptionPowerLimitWrite(const Number& value, const Writer& writer) override {
    return ask("failsafe limit " + value.toString(), writer);
  }
  bool onFailsafeDurationMinimumWrite(std::uint32_t seconds, const Writer& writer) override {
    return ask("failsafe duration " + std::to_string(seconds), writer);
  }
  // Returns a copy made under the lock, because writes may arrive on another thread, as in the
  // racing test.
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex);
    return calls;
  }

  std::atomic<bool> accept{true};
  std::atomic<bool> fail{false};
  // Set under the mutex by ask(); read it after the write has returned.
  Writer lastWriter;

 private:
  // The question is recorded before the answer is decided, so asked() also lists writes that are
  // then refused or end in the exception. The lock is released on the throw as well.
  bool ask(const std::string& what, const Writer& writer) {
    std::lock_guard lock(mutex);
    calls.push_back(what);
    lastWriter = writer;
    if (fail) throw std::runtime_error("application gone");
    return accept.load();
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

// Without seconds the record has no time period at all, which is different from 0 seconds, a limit
// that ends at once. Given seconds become a relative end time, so 3600 means an hour from the
// write.
dorv_datagram::LoadControlLimitData limitRecord(std::int64_t value, std::optional<std::uint64_t> seconds = {},
                                                bool active = true) {
  dorv_datagram::LoadControlLimitData limit;
  limit.setLimitId(0);
  limit.setIsLimitActive(active);
  limit.setValue(dorv_datagram::ScaledNumber(value, 0));
  if (seconds) {
    dorv_datagram::TimePeriod period;
    period.setEndTime(dorv_datagram::AbsoluteOrRelativeTime(dorv_datagram::DorvDuration(*seconds, 0, false)));
    limit.setTimePeriod(period);
  }
  return limit;
}

// The sign is a separate flag because the seconds are unsigned: a duration of minus 7200 is 7200
// with negative set. Key 1 is the failsafe duration, key 0 the failsafe limit.
dorv_datagram::DeviceConfigurationKeyValueData durationRecord(std::uint64_t seconds, bool negative = false) {
  dorv_datagram::DeviceConfigurationKeyValueValue value;
  value.setDuration(dorv_datagram::DorvDuration(seconds, 0, negative));
  dorv_datagram::DeviceConfigurationKeyValueData data;
  data.setKeyId(1);
  data.setValue(value);
  return data;
}

dorv_datagram::DeviceConfigurationKeyValueData failsafeLimitRecord(std::int64_t number) {
  dorv_datagram::DeviceConfigurationKeyValueValue value;
  value.setScaledNumber(dorv_datagram::ScaledNumber(number, 0));
  dorv_datagram::DeviceConfigurationKeyValueData data;
  data.setKeyId(0);
  data.setValue(value);
  return data;
}

class LpcServerTest : public ::testing::Test {
 protected:
  // Builds the server at entity 1 of d:engine and makes d:guard a connected, known and subscribed
  // client. The features are subscribed to after the actor is on the device, and each of them gets
  // the guard, so a change in any one shows up in the link.
  void SetUp() override {
    // The engine clock is global. TearDown() takes it back, so that a later test does not run on
    // this fixture's clock.
    dorv_datagram::setEngineClock(clock);
    dorv_datagram::NetworkManagementDeviceDescriptionData description;
    description.setDeviceAddress("d:engine");
    device->setDeviceDescription(description);
    device->setLink(link);
    link->setConnected("d:guard", true);
    host.infos.setNodeIdentity("d:guard", "GUARD-1", "0123abcd");
    host.setActor(actor);
    actor->addToDevice();
    for (const auto& feature : host.framework().getFeatures()) feature->addSubscription(guard);
    host.listener = &approver;
  }
  void TearDown() override { dorv_datagram::setEngineClock(nullptr); }

  // A remote write; its result's error number.  The notifications it caused
  // are kept in `notified`.
  std::uint32_t write(std::uint32_t feature, std::shared_ptr<dorv_datagram::CmdData> data) {
    dorv_datagram::Header h;
    h.setAddressSource(guard);
    h.setAddressDestination(FeatureAddress("d:engine", {1}, feature));
    h.setCmdClassifier(CmdClassifier::write);
    // Asks for a result on success too; the helper relies on it to return 0 for an accepted write.
    h.setAckRequest(true);
    h.setMsgCounter(++counter);
    device->receive(dorv_datagram::Datagram(h, dorv_datagram::Cmd(std::move(data))));
    // Stands for "no result came". It differs from the 0 and 7 the tests compare with, so a
    // missing result fails them.
    std::uint32_t result = 99;
    // Empties the link, so that nothing from this write is left for read(), which expects exactly
    // one datagram there. What is not a result is kept for notifiedLimits().
    for (const auto& d : link->take()) {
      if (d.getHeader().getCmdClassifier() == CmdClassifier::result)
        result = static_cast<const dorv_datagram::ResultData&>(*d.getCmdData()).getErrorNumber();
      else
        notified.push_back(d);
    }
    return result;
  }
  // Limits are written as a list with one entry to feature 1010; the two failsafe keys go to
  // feature 1011 in the same way.
  std::uint32_t writeLimit(const dorv_datagram::LoadControlLimitData& limit) {
    auto list = std::make_shared<dorv_datagram::LoadControlLimitListData>();
    list->addLoadControlLimitData(limit);
    return write(1010, list);
  }
  std::uint32_t writeKey(const dorv_datagram::DeviceConfigurationKeyValueData& key) {
    auto list = std::make_shared<dorv_datagram::DeviceConfigurationKeyValueListData>();
    list->addDeviceConfigurationKeyValueData(key);
    return write(1011, list);
  }
  // List must be the class that belongs to type, as the cast is not checked. The link has to be
  // empty before the call: after calling a setter of the host directly, take its notifications
  // first, or they are counted as answers.
  template <class List>
  List read(std::uint32_t feature, Type type) {
    dorv_datagram::Header h;
    h.setAddressSource(guard);
    h.setAddressDestination(FeatureAddress("d:engine", {1}, feature));
    h.setCmdClassifier(CmdClassifier::read);
    h.setMsgCounter(++counter);
    device->receive(dorv_datagram::Datagram(h, dorv_datagram::Cmd(type)));
    auto sent = link->take();
    EXPECT_EQ(sent.size(), 1u);
    // An absent answer gives an empty list, so the failed expectation is reported and the test can
    // go on. The list is returned by value because sent ends here.
    return sent.empty() ? List() : static_cast<const List&>(*sent[0].getCmdData());
  }
  // An empty list gives a default record, in which no member is set.
  dorv_datagram::LoadControlLimitData readLimit() {
    auto list = read<dorv_datagram::LoadControlLimitListData>(1010, Type::loadControlLimitListData);
    return list.getList().empty() ? dorv_datagram::LoadControlLimitData() : list.getList()[0];
  }
  std::vector<dorv_datagram::DeviceConfigurationKeyValueData> readKeys() {
    return read<dorv_datagram::DeviceConfigurationKeyValueListData>(1011, Type::deviceConfigurationKeyValueListData)
        .getList();
  }
  std::vector<dorv_datagram::ElectricalConnectionCharacteristicData> readCharacteristics() {
    return read<dorv_datagram::ElectricalConnectionCharacteristicListData>(
               1012, Type::electricalConnectionCharacteristicListData)
        .getList();
  }
  // The limits notified so far, in order; empties `notified`.
  std::vector<dorv_datagram::LoadControlLimitData> notifiedLimits() {
    std::vector<dorv_datagram::LoadControlLimitData> out;
    // The exchange leaves notified empty before the loop starts, so a second call returns just
    // what came in between. Notifications of other types, such as the failsafe keys, are dropped
    // here too.
    for (const auto& d : std::exchange(notified, {}))
      if (d.getCmdDataType() == Type::loadControlLimitListData)
        for (const auto& l : static_cast<const dorv_datagram::LoadControlLimitListData&>(*d.getCmdData()).getList())
          out.push_back(l);
    return out;
  }
  static std::int64_t secondsLeft(const dorv_datagram::LoadControlLimitData& limit) {
    // No end time gives -1, which keeps "unlimited" apart from 0, "run out". Parts of a second are
    // cut off: 2400999 ms would read as 2400.
    if (!limit.getTimePeriodIsSet() || !limit.getTimePeriod().getEndTimeIsSet()) return -1;
    return limit.getTimePeriod().getEndTime().getDuration().toMilliSeconds() / 1000;
  }

  // Stands still until a test advances it, so times left can be compared exactly.
  std::shared_ptr<hesk::clock::ManualClock> clock = std::make_shared<hesk::clock::ManualClock>();
  Host host;
  Approver approver;
  std::shared_ptr<dorv_spine::RecordingLink> link = std::make_shared<dorv_spine::RecordingLink>();
  std::shared_ptr<dorv_spine::SmartDevice> device = std::make_shared<dorv_spine::SmartDevice>();
  // The entity address must agree with the {1} in the addresses built by write() and read().
  std::shared_ptr<core::server::Actor> actor = std::make_shared<core::server::Actor>(
      device, dorv_datagram::EntityAddress(1u), dorv_datagram::EntityType(41u));
  // The device part must match the name registered in SetUp(), both for the connection and for the
  // writer's identity.
  const FeatureAddress guard{"d:guard", {1}, 2};
  std::vector<dorv_datagram::Datagram> notified;
  std::uint64_t counter = 0;
};

TEST_F(LpcServerTest, IdentityAndAnnouncement) {
  EXPECT_EQ(host.getUseCaseName(), "limitationOfPowerConsumption");
  EXPECT_EQ(host.getUseCaseVersion(), "1.0.0");
  EXPECT_EQ(host.getUseCaseDocumentSubRevision(), "release");
  EXPECT_EQ(host.getUseCaseActor(), "ControllableSystem");
  EXPECT_EQ(host.getScenarioSupport(), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  ASSERT_EQ(host.getUseCaseInformation().size(), 1u);
  // Switching the use case off takes it out of the announcement, here leaving none.
  host.enabled = false;
  EXPECT_TRUE(host.getUseCaseInformation().empty());
}

TEST_F(LpcServerTest, ReadsBeforeAnyWrite) {
  // The limit can be read before anything is written: inactive, changeable, 0 and without a time
  // period. Reading must not be taken as proof that a limit was stored.
  const auto limit = readLimit();
  EXPECT_FALSE(limit.getIsLimitActive());
  EXPECT_TRUE(limit.getIsLimitChangeable());
  EXPECT_EQ(limit.getValue(), dorv_datagram::ScaledNumber(0, 0));
  EXPECT_FALSE(limit.getTimePeriodIsSet());

  const auto keys = readKeys();
  // Both keys are listed from the start but have no value, and the changeable flag is absent as
  // well; it comes together with a value.
  ASSERT_EQ(keys.size(), 2u);
  for (const auto& key : keys) {
    EXPECT_FALSE(key.getValueIsSet());
    EXPECT_FALSE(key.getIsValueChangeableIsSet());
  }
  const auto characteristics = readCharacteristics();
  ASSERT_EQ(characteristics.size(), 2u);
  // The two entries differ while unset: the first lacks even its type, the second already has
  // context, type and unit and lacks just the value. Their positions are fixed, so readers may
  // index them.
  EXPECT_FALSE(characteristics[0].getCharacteristicTypeIsSet());
  EXPECT_FALSE(characteristics[0].getValueIsSet());
  EXPECT_EQ(characteristics[1].getCharacteristicContext().getValue(), 1u);
  EXPECT_EQ(characteristics[1].getCharacteristicType().getValue(), 9u);
  EXPECT_EQ(characteristics[1].getUnit().getValue(), 10u);
  EXPECT_FALSE(characteristics[1].getValueIsSet());

  const auto descriptions =
      read<dorv_datagram::LoadControlLimitDescriptionListData>(1010, Type::loadControlLimitDescriptionListData).getList();
  ASSERT_EQ(descriptions.size(), 1u);
  EXPECT_EQ(descriptions[0].getLimitType().getValue(), 2u);
  EXPECT_EQ(descriptions[0].getLimitCategory().getValue(), 0u);
  EXPECT_EQ(descriptions[0].getLimitDirection().getValue(), 0u);
  EXPECT_EQ(descriptions[0].getUnit().getValue(), 10u);
  EXPECT_EQ(descriptions[0].getScopeType().getValue(), 73u);
}

TEST_F(LpcServerTest, RemoteWritesOfTheFailsafeDuration) {
  dorv_logging::CaptureSink capture;
  struct Case {
    std::uint64_t seconds;
    bool negative;
    std::uint32_t result;
    std::uint32_t stored;  // 0: nothing stored
  };
  // The rows run in order against one store, so stored is what is left after all rows so far:
  // 86401 is refused and 86400 stays. Both bounds, 7200 and 86400, are themselves accepted. In the
  // last row the amount is in range but the sign is negative, so 9000 stays.
  const Case cases[] = {{7199, false, 7, 0},  {7200, false, 0, 7200}, {86400, false, 0, 86400},
                        {86401, false, 7, 86400}, {9000, false, 0, 9000}, {7200, true, 7, 9000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(writeKey(durationRecord(c.seconds, c.negative)), c.result);
    const auto key = readKeys()[1];
    if (c.stored == 0) {
      EXPECT_FALSE(key.getValueIsSet());
    } else {
      EXPECT_EQ(key.getValue().getDuration(), dorv_datagram::DorvDuration(c.stored, 0, false));
      // The value is kept in the store under id 2 as plain seconds, and the record read by the
      // guard must agree with it.
      EXPECT_EQ(host.getStore().get<std::uint32_t>(2), c.stored);
    }
  }
  // Three questions for six writes: the range is checked first, so the application is not bothered
  // with values it could not accept anyway.
  EXPECT_EQ(approver.asked(), (std::vector<std::string>{"failsafe duration 7200", "failsafe duration 86400",
                                                        "failsafe duration 9000"}));
  EXPECT_TRUE(capture.contains(dorv_logging::Level::Error,
                               "Client attempts to write a failsafe duration minimum of 7199 seconds which is below "
                               "the acceptable range. Rejecting the write operation."));
  EXPECT_TRUE(capture.contains(dorv_logging::Level::Error,
                               "Client attempts to write a failsafe duration minimum of 86401 seconds which is above "
                               "the acceptable range. Rejecting the write operation."));
}

TEST_F(LpcServerTest, RemoteWritesOfTheLimitAndTheFailsafeLimit) {
  dorv_logging::CaptureSink capture;
  // Refused before the application is asked.
  EXPECT_EQ(writeLimit(limitRecord(-1)), 7u);
  EXPECT_TRUE(capture.contains(dorv_logging::Level::Warning, "Rejecting LPC power limit (value is negative)"));
  EXPECT_EQ(writeKey(failsafeLimitRecord(-5)), 7u);
  EXPECT_TRUE(capture.contains(dorv_logging::Level::Warning,
                               "Rejecting LPC failsafe consumption power limit (value is negative)"));
  // An entry that names the limit but has no value must be refused, not read as a limit of 0,
  // which would be a valid one.
  dorv_datagram::LoadControlLimitData noValue;
  noValue.setLimitId(0);
  EXPECT_EQ(writeLimit(noValue), 7u);
  EXPECT_TRUE(capture.contains(dorv_logging::Level::Warning, "Rejecting LPC power limit (invalid value)"));
  EXPECT_TRUE(approver.asked().empty());

  // Rejected by the application: nothing stored, nothing notified.
  approver.accept = false;
  EXPECT_EQ(writeLimit(limitRecord(4200)), 7u);
  EXPECT_EQ(writeKey(failsafeLimitRecord(3000)), 7u);
  // Ids in the store: 3 is the limit, 0 the failsafe limit. An empty result means that the refused
  // write left no trace.
  EXPECT_FALSE(host.getStore().get<Limit>(3));
  EXPECT_FALSE(host.getStore().get<Number>(0));
  EXPECT_TRUE(notified.empty());

  // Accepted: stored, notified and read back; zero is a limit too.
  approver.accept = true;
  // Zero passes the check that refuses -1, so it must be stored and notified like any other value.
  EXPECT_EQ(writeLimit(limitRecord(0)), 0u);
  EXPECT_EQ(writeLimit(limitRecord(4200)), 0u);
  EXPECT_EQ(writeKey(failsafeLimitRecord(3000)), 0u);
  const auto limits = notifiedLimits();
  // Two although three writes were accepted: the failsafe limit is notified as a key value, which
  // notifiedLimits() leaves out.
  ASSERT_EQ(limits.size(), 2u);
  EXPECT_EQ(limits[1].getValue(), dorv_datagram::ScaledNumber(4200, 0));
  EXPECT_TRUE(readLimit().getIsLimitActive());
  EXPECT_EQ(readLimit().getValue(), dorv_datagram::ScaledNumber(4200, 0));
  EXPECT_EQ(readKeys()[0].getValue().getScaledNumber(), dorv_datagram::ScaledNumber(3000, 0));
  // The first two entries stem from the writes the application turned down; the negative and the
  // missing value do not appear.
  EXPECT_EQ(approver.asked(), (std::vector<std::string>{"limit 4200e0", "failsafe limit 3000e0", "limit 0e0",
                                                        "limit 4200e0", "failsafe limit 3000e0"}));
  EXPECT_EQ(approver.lastWriter.deviceAddress, "d:guard");
  EXPECT_EQ(approver.lastWriter.shipId, "GUARD-1");
  EXPECT_EQ(approver.lastWriter.ski, "0123abcd");

  // An application that throws while it is asked: rejected, nothing stored.
  approver.fail = true;
  // The exception must not escape from the delivery of the datagram. The guard gets the same 7 as
  // for a refusal, and the log tells the two apart.
  EXPECT_EQ(writeLimit(limitRecord(10)), 7u);
  EXPECT_EQ(writeKey(durationRecord(7200)), 7u);
  approver.fail = false;
  EXPECT_TRUE(capture.contains(dorv_logging::Level::Error, "Write to d:engine:[1]:1010 failed: application gone"));
  EXPECT_EQ(readLimit().getValue(), dorv_datagram::ScaledNumber(4200, 0));
  // Still unset, since the one duration written so far met the exception.
  EXPECT_FALSE(readKeys()[1].getValueIsSet());

  // Without a listener every write is rejected.
  host.listener = nullptr;
  EXPECT_EQ(writeLimit(limitRecord(10)), 7u);
  EXPECT_EQ(writeKey(durationRecord(7200)), 7u);
  EXPECT_EQ(readLimit().getValue(), dorv_datagram::ScaledNumber(4200, 0));
}

TEST_F(LpcServerTest, ALimitReadsTheTimeLeftOnTheEnginesClock) {
  ASSERT_EQ(writeLimit(limitRecord(4200, 3600)), 0u);
  EXPECT_EQ(secondsLeft(readLimit()), 3600);
  // 3600 s less 20 minutes (1200 s) leaves 2400. The next step brings the total to 7200 s, twice
  // the duration, and the time left stops at 0 instead of turning negative.
  clock->Advance(20min);
  EXPECT_EQ(secondsLeft(readLimit()), 2400);
  clock->Advance(100min);
  EXPECT_EQ(secondsLeft(readLimit()), 0);
  // The stored limit itself does not change.
  EXPECT_EQ(host.getStore().get<Limit>(3)->getDuration(), dorv_datagram::DorvDuration(3600, 0, false));
}

TEST_F(LpcServerTest, InactiveAndExpiredOnlyChangeAWrittenLimit) {
  dorv_logging::CaptureSink capture;
  // Both calls need a stored limit to change. Without one they return a message, store nothing and
  // notify nobody; an empty string is the sign of success.
  EXPECT_EQ(host.setConsumptionPowerLimitInactive(),
            "Cannot set limit as inactive because no limit ever has been written");
  EXPECT_EQ(host.setConsumptionPowerLimitExpired(), "Cannot set limit as expired because no limit ever has been written");
  EXPECT_TRUE(capture.contains(dorv_logging::Level::Warning,
                               "Cannot set limit as expired because no limit ever has been written"));
  EXPECT_FALSE(host.getStore().get<Limit>(3));
  EXPECT_TRUE(link->take().empty());

  ASSERT_EQ(writeLimit(limitRecord(4200, 3600)), 0u);
  // Drops the notification of the write itself, so that the next one counted comes from the host's
  // own call.
  notified.clear();
  EXPECT_EQ(host.setConsumptionPowerLimitInactive(), "");
  // A call on the host does not pass through write(), so its notifications are still in the link
  // and have to be moved by hand.
  for (const auto& d : link->take()) notified.push_back(d);
  auto limits = notifiedLimits();
  ASSERT_EQ(limits.size(), 1u);
  // Just the active flag changes. The value and the remaining time are kept, so the guard still
  // sees 4200 and 3600 s.
  EXPECT_FALSE(limits[0].getIsLimitActive());
  EXPECT_EQ(limits[0].getValue(), dorv_datagram::ScaledNumber(4200, 0));
  EXPECT_EQ(secondsLeft(readLimit()), 3600);

  EXPECT_EQ(host.setConsumptionPowerLimitExpired(), "");
  for (const auto& d : link->take()) notified.push_back(d);
  limits = notifiedLimits();
  ASSERT_EQ(limits.size(), 1u);
  // The clock has not moved, so the 0 comes from the call itself. The limit was already inactive
  // and stays so, with its value kept.
  EXPECT_EQ(secondsLeft(limits[0]), 0);
  EXPECT_FALSE(readLimit().getIsLimitActive());
  EXPECT_EQ(readLimit().getValue(), dorv_datagram::ScaledNumber(4200, 0));
  EXPECT_EQ(secondsLeft(readLimit()), 0);
}

TEST_F(LpcServerTest, TheApplicationsOwnValues) {
  dorv_logging::CaptureSink capture;
  struct Case {
    const char* what;
    // The setter is wrapped so that it runs inside the loop, under its own trace, and not while
    // the table is built.
    std::function<std::string()> set;
    std::string refusal;
  };
  // One row per rule: no negative value for the three powers, and a duration from 7200 to 86400.
  // Number(-1, 3) checks that the sign counts whatever the scale.
  const Case refused[] = {
      {"nominal max", [&] { return host.setPowerConsumptionNominalMax(Number(-5, 0)); },
       "LPC power consumption nominal max value cannot be negative"},
      {"contractual", [&] { return host.setContractualConsumptionNominalMax(Number(-1, 0)); },
       "LPC contractual power consumption nominal max value cannot be negative"},
      {"failsafe limit", [&] { return host.setFailsafeConsumptionPowerLimit(Number(-1, 3)); },
       "LPC failsafe consumption power limit cannot be negative."},
      {"short duration", [&] { return host.setFailsafeDurationMinimum(3600); },
       "Failsafe duration minimum must be at least 7200 seconds."},
      {"long duration", [&] { return host.setFailsafeDurationMinimum(86401); },
       "Failsafe duration minimum can be at most 86400 seconds."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.set(), c.refusal);
    // The text returned to the caller is also logged as an error, word for word.
    EXPECT_TRUE(capture.contains(dorv_logging::Level::Error, c.refusal));
  }
  EXPECT_TRUE(link->take().empty());

  EXPECT_EQ(host.setPowerConsumptionNominalMax(Number(11, 3)), "");
  EXPECT_EQ(host.setContractualConsumptionNominalMax(Number(22, 3)), "");
  EXPECT_EQ(host.setFailsafeConsumptionPowerLimit(Number(4, 3)), "");
  EXPECT_EQ(host.setFailsafeDurationMinimum(7200), "");
  // One notification for each accepted setter. Taking them also clears the link for the reads that
  // follow.
  EXPECT_EQ(link->take().size(), 4u);
  // The approval is for remote writes; the application is not asked about values it sets itself.
  EXPECT_TRUE(approver.asked().empty());
  const auto characteristics = readCharacteristics();
  // The first characteristic had no type before; it appears together with the value.
  EXPECT_EQ(characteristics[0].getCharacteristicType().getValue(), 3u);
  EXPECT_EQ(characteristics[0].getValue(), dorv_datagram::ScaledNumber(11, 3));
  EXPECT_EQ(characteristics[1].getValue(), dorv_datagram::ScaledNumber(22, 3));
  const auto keys = readKeys();
  EXPECT_EQ(keys[0].getValue().getScaledNumber(), dorv_datagram::ScaledNumber(4, 3));
  EXPECT_TRUE(keys[0].getIsValueChangeable());
  EXPECT_EQ(keys[1].getValue().getDuration(), dorv_datagram::DorvDuration(7200, 0, false));
}

TEST_F(LpcServerTest, AFailureAfterTheApprovalLeavesTheLimitAndTheSubscribersAsTheyWere) {
  ASSERT_EQ(writeLimit(limitRecord(4200)), 0u);
  notified.clear();
  dorv_logging::CaptureSink capture;
  // Makes the framework's scheduling fail while the application still agrees, so the write breaks
  // off after the approval. The guard must then get a rejection, and the stored 4200 must not give
  // way to 1000.
  host.framework().failScheduling(true);
  EXPECT_EQ(writeLimit(limitRecord(1000)), 7u);
  // This late failure is logged with the same text as a record without a value, so the message
  // alone does not tell the cause.
  EXPECT_TRUE(capture.contains(dorv_logging::Level::Warning, "Rejecting LPC power limit (invalid value)"));
  EXPECT_EQ(host.getStore().get<Limit>(3)->getValue(), Number(4200, 0));
  EXPECT_TRUE(notified.empty());
  // Also when no limit was there before.
  Host fresh;
  fresh.listener = &approver;
  fresh.framework().failScheduling(true);
  dorv_datagram::LoadControlLimitData record = limitRecord(1000);
  // This host is on no device, so the provider is called directly and its return value is checked
  // in place of a result datagram.
  EXPECT_EQ(fresh.provider.writeConsumptionPowerLimitLoadControlLimitData(record, "d:guard"),
            dorv_datagram::SpineResultErrors::COMMAND_REJECTED);
  // With no earlier limit to go back to, the store must be empty again and not hold the 1000.
  EXPECT_FALSE(fresh.getStore().get<Limit>(3));
  host.framework().failScheduling(false);
  EXPECT_EQ(readLimit().getValue(), dorv_datagram::ScaledNumber(4200, 0));
}

TEST_F(LpcServerTest, ARemoteWriteRacingInactiveEndsWithStoreAndNotificationAgreeing) {
  // Repeated because the order of the two threads differs from round to round; both outcomes are
  // valid, as long as the store and the last notification tell the same one.
  for (int round = 0; round < 1000; ++round) {
    std::thread writer([&] {
      auto list = std::make_shared<dorv_datagram::LoadControlLimitListData>();
      // Alternates the value, so that one left over from the round before is noticed.
      list->addLoadControlLimitData(limitRecord(round % 2 == 0 ? 4200 : 4300));
      // Goes to the provider and not through write(), which would use counter and notified from
      // two threads.
      EXPECT_EQ(host.provider.writeConsumptionPowerLimitLoadControlLimitData(list->getList()[0], "d:guard"),
                dorv_datagram::SpineResultErrors::OK);
    });
    // The return value is ignored: in the first round this call may come before any limit has been
    // written and then changes nothing.
    host.setConsumptionPowerLimitInactive();
    // Join before the ASSERT checks: they leave the function on failure, and destroying a thread
    // that is still joinable ends the program.
    writer.join();
    for (const auto& d : link->take()) notified.push_back(d);
    const auto limits = notifiedLimits();
    ASSERT_FALSE(limits.empty());
    const auto stored = host.getStore().get<Limit>(3)->toLoadControlLimitData();
    // If the write came last, both must say active; if "inactive" came last, both must say
    // inactive, with this round's value. A store holding 4300 as inactive while the last
    // notification says active would leave the guard with a wrong picture until the next change.
    ASSERT_EQ(limits.back().getIsLimitActive(), stored.getIsLimitActive()) << "round " << round;
    ASSERT_EQ(limits.back().getValue(), stored.getValue()) << "round " << round;
  }
}

TEST_F(LpcServerTest, TwoHostsKeepTheirOwnValues) {
  // Uses the same store ids 3 and 2 as the fixture's host, so values kept in anything shared would
  // show up here.
  Host other;
  other.listener = &approver;
  ASSERT_EQ(writeLimit(limitRecord(4200)), 0u);
  EXPECT_EQ(host.setFailsafeDurationMinimum(7200), "");
  EXPECT_FALSE(other.getStore().get<Limit>(3));
  EXPECT_FALSE(other.getStore().get<std::uint32_t>(2));
  // Filled in by the provider directly, as this host has no device to send a read to.
  dorv_datagram::LoadControlLimitData record;
  other.provider.getConsumptionPowerLimitLoadControlLimitData(record);
  EXPECT_FALSE(record.getIsLimitActive());
  EXPECT_EQ(other.setConsumptionPowerLimitInactive(),
            "Cannot set limit as inactive because no limit ever has been written");
}

}  // namespace
}  // namespace dorv::usecase::generic::server
