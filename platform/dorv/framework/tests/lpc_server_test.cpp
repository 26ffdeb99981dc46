// The framework's server side of the power-consumption limitation: its
// features on the actor's entity, reads answered by the provider, writes
// handed to it with the writer, and scheduled records notified to the
// connected subscribers.
#include "platform/dorv/framework/lpc_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dorv/framework/recording_link.h"

namespace dorv::usecase::generic::server {
namespace {

using dorv_datagram::CmdClassifier;
using dorv_datagram::FeatureAddress;
using dorv_datagram::SpineResultErrors;

// Answers every get with a recognisable value and every write with `answer`,
// keeping the writers.
class FakeProvider : public LimitationOfPowerConsumptionServerInterface {
 public:
  // None of these getters sets an id, so the ids found in replies have been filled in by the
  // server side.
  void getConsumptionPowerLimitLoadControlLimitDescriptionData(dorv_datagram::LoadControlLimitDescriptionData& d) override {
    d.setUnit(dorv_datagram::UnitOfMeasurement(10u));
  }
  void getConsumptionPowerLimitLoadControlLimitData(dorv_datagram::LoadControlLimitData& d) override {
    d.setValue(dorv_datagram::ScaledNumber(4200, 0));
  }
  void getFailsafeConsumptionPowerLimitDeviceConfigurationKeyValueDescriptionData(
      dorv_datagram::DeviceConfigurationKeyValueDescriptionData& d) override {
    // The two key descriptions get different names, 14 here and 31 below, so a test can tell from
    // a reply which getter filled which record.
    d.setKeyName(dorv_datagram::DeviceConfigurationKeyName(14u));
  }
  void getFailsafeConsumptionPowerLimitDeviceConfigurationKeyValueData(
      dorv_datagram::DeviceConfigurationKeyValueData& d) override {
    d.setIsValueChangeable(true);
  }
  void getFailsafeDurationMinimumDeviceConfigurationKeyValueDescriptionData(
      dorv_datagram::DeviceConfigurationKeyValueDescriptionData& d) override {
    d.setKeyName(dorv_datagram::DeviceConfigurationKeyName(31u));
  }
  void getFailsafeDurationMinimumDeviceConfigurationKeyValueData(dorv_datagram::DeviceConfigurationKeyValueData&) override {}
  void getPowerConsumptionNominalMaxElectricalConnectionCharacteristicData(
      dorv_datagram::ElectricalConnectionCharacteristicData& d) override {
    // Type 3 here and type 9 in the contractual getter tell the two characteristics apart in one
    // list.
    d.setCharacteristicType(dorv_datagram::ElectricalConnectionCharacteristicType(3u));
  }
  void getPowerConsumptionNominalMaxElectricalConnectionParameterDescriptionData(
      dorv_datagram::ElectricalConnectionParameterDescriptionData&) override {}
  void getContractualConsumptionNominalMaxElectricalConnectionCharacteristicData(
      dorv_datagram::ElectricalConnectionCharacteristicData& d) override {
    d.setCharacteristicType(dorv_datagram::ElectricalConnectionCharacteristicType(9u));
  }
  SpineResultErrors writeConsumptionPowerLimitLoadControlLimitData(const dorv_datagram::LoadControlLimitData&,
                                                                   const std::string& writer) override {
    // The text names both the method and the writer, so one comparison checks the routing, the
    // sender and the order of the writes.
    writes.push_back("limit by " + writer);
    return answer;
  }
  SpineResultErrors writeFailsafeConsumptionPowerLimitDeviceConfigurationKeyValueData(
      const dorv_datagram::DeviceConfigurationKeyValueData&, const std::string& writer) override {
    writes.push_back("failsafe limit by " + writer);
    return answer;
  }
  SpineResultErrors writeFailsafeDurationMinimumDeviceConfigurationKeyValueData(
      const dorv_datagram::DeviceConfigurationKeyValueData&, const std::string& writer) override {
    writes.push_back("failsafe duration by " + writer);
    return answer;
  }

  // Tests change this between requests to see the provider's result arrive at the writer.
  SpineResultErrors answer = SpineResultErrors::OK;
  std::vector<std::string> writes;
};

class LpcServerStandInTest : public ::testing::Test {
 protected:
  // Builds an engine device whose traffic ends in the recording link, with one connected peer. The
  // use case is tied to the actor before the actor's entity joins the device, so each test starts
  // with the features in place.
  void SetUp() override {
    dorv_datagram::NetworkManagementDeviceDescriptionData description;
    description.setDeviceAddress("d:engine");
    device->setDeviceDescription(description);
    device->setLink(link);
    // The peer d:guard is the only one marked as connected; a notification to any other device
    // should not be sent.
    link->setConnected("d:guard", true);
    useCase.setActor(actor);
    actor->addToDevice();
  }

  // Makes a request from the guard to a feature of entity 1. The message counter is fixed at 7,
  // and resultOf expects the answer to refer to it.
  dorv_datagram::Datagram request(std::uint32_t feature, CmdClassifier::Value classifier,
                                  std::shared_ptr<dorv_datagram::CmdData> data) {
    dorv_datagram::Header h;
    h.setAddressSource(guard);
    h.setAddressDestination(FeatureAddress("d:engine", {1}, feature));
    h.setCmdClassifier(classifier);
    h.setMsgCounter(7);
    return dorv_datagram::Datagram(h, dorv_datagram::Cmd(std::move(data)));
  }
  // The one datagram the engine sent since the last call.
  dorv_datagram::Datagram sentOne() {
    // Taking the datagrams also empties the link, so each call sees only what came after the one
    // before.
    auto sent = link->take();
    EXPECT_EQ(sent.size(), 1u);
    // With nothing sent, the expectation has failed already; the default datagram avoids indexing
    // an empty vector.
    return sent.empty() ? dorv_datagram::Datagram() : sent[0];
  }
  std::uint32_t resultOf(const dorv_datagram::Datagram& d) {
    EXPECT_EQ(d.getHeader().getCmdClassifier(), CmdClassifier::result);
    EXPECT_EQ(d.getHeader().getMsgCounterReference(), 7u);
    // The error number is 0 for OK and 7 for a rejected command. That 7 has nothing to do with the
    // message counter 7 checked above.
    return static_cast<const dorv_datagram::ResultData&>(*d.getCmdData()).getErrorNumber();
  }

  // Members are built in the order of declaration and destroyed in reverse. The use case holds a
  // pointer to the provider, so the provider has to stand before it.
  FakeProvider provider;
  UseCaseLimitationOfPowerConsumptionServer useCase{&provider};
  std::shared_ptr<dorv_spine::RecordingLink> link = std::make_shared<dorv_spine::RecordingLink>();
  std::shared_ptr<dorv_spine::SmartDevice> device = std::make_shared<dorv_spine::SmartDevice>();
  // Takes the device in its initialiser, so it has to be declared after it.
  std::shared_ptr<core::server::Actor> actor = std::make_shared<core::server::Actor>(
      device, dorv_datagram::EntityAddress(1u), dorv_datagram::EntityType(41u));
  const FeatureAddress guard{"d:guard", {1}, 2};
};

TEST_F(LpcServerStandInTest, FeaturesOnTheEntity) {
  const auto discovery = device->getDetailedDiscovery();
  std::vector<std::string> features;
  // Each feature becomes one text of address, type and number of supported functions, so a single
  // comparison covers all three and the order.
  for (const auto& f : discovery.getFeatureInformation())
    features.push_back(f.getFeatureAddress().toString() + " " + f.getFeatureType().toString() + " " +
                       std::to_string(f.getSupportedFunction().size()));
  EXPECT_EQ(features, (std::vector<std::string>{"d:engine:[1]:1010 LoadControl 2",
                                                "d:engine:[1]:1011 DeviceConfiguration 2",
                                                "d:engine:[1]:1012 ElectricalConnection 1"}));
}

TEST_F(LpcServerStandInTest, ReadsAreAnsweredByTheProviderWithTheIds) {
  using Type = dorv_datagram::CmdData::Type;
  // The request carries an empty list that only names the wanted data type; the provider's values
  // come back in the reply.
  device->receive(request(1010, CmdClassifier::read, dorv_datagram::CmdData::create(Type::loadControlLimitListData)));
  auto reply = sentOne();
  EXPECT_EQ(reply.getHeader().getCmdClassifier(), CmdClassifier::reply);
  EXPECT_EQ(reply.getHeader().getAddressDestination(), guard);
  const auto& limits = static_cast<const dorv_datagram::LoadControlLimitListData&>(*reply.getCmdData()).getList();
  ASSERT_EQ(limits.size(), 1u);
  // The provider set the value 4200 but no id, so the 0 was added on the server side.
  EXPECT_EQ(limits[0].getLimitId(), 0u);
  EXPECT_EQ(limits[0].getValue().getNumber(), 4200);

  device->receive(
      request(1011, CmdClassifier::read, dorv_datagram::CmdData::create(Type::deviceConfigurationKeyValueDescriptionListData)));
  // Kept in a variable because the list below is a reference into its data; a temporary could
  // leave that reference dangling.
  const auto keyReply = sentOne();
  const auto& keys =
      static_cast<const dorv_datagram::DeviceConfigurationKeyValueDescriptionListData&>(*keyReply.getCmdData()).getList();
  // Both keys come in one reply: the failsafe limit under id 0 and the failsafe duration under id
  // 1.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].getKeyId(), 0u);
  EXPECT_EQ(keys[0].getKeyName().getValue(), 14u);
  EXPECT_EQ(keys[1].getKeyId(), 1u);
  EXPECT_EQ(keys[1].getKeyName().getValue(), 31u);

  device->receive(
      request(1012, CmdClassifier::read, dorv_datagram::CmdData::create(Type::electricalConnectionCharacteristicListData)));
  const auto characteristicReply = sentOne();
  const auto& characteristics = static_cast<const dorv_datagram::ElectricalConnectionCharacteristicListData&>(
                                    *characteristicReply.getCmdData())
                                    .getList();
  ASSERT_EQ(characteristics.size(), 2u);
  // The contractual maximum stands second, after the nominal one, and its position matches its id
  // 1.
  EXPECT_EQ(characteristics[1].getCharacteristicId(), 1u);
  EXPECT_EQ(characteristics[1].getCharacteristicType().getValue(), 9u);

  // A record that the feature does not serve is not answered.
  device->receive(request(1012, CmdClassifier::read, dorv_datagram::CmdData::create(Type::loadControlLimitListData)));
  // Neither a reply nor a result is sent. A write that cannot be served is different: it gets a
  // rejection, as the next test shows.
  EXPECT_TRUE(link->take().empty());
}

TEST_F(LpcServerStandInTest, WritesGoToTheProviderWithTheWriterAndAreAnsweredWithItsResult) {
  auto limits = std::make_shared<dorv_datagram::LoadControlLimitListData>();
  dorv_datagram::LoadControlLimitData limit;
  limit.setLimitId(0);
  limits->addLoadControlLimitData(limit);
  device->receive(request(1010, CmdClassifier::write, limits));
  EXPECT_EQ(resultOf(sentOne()), 0u);
  // The request is the same as before, so only the provider's answer can turn the result from 0
  // into 7. The provider is asked both times, hence two limit entries below.
  provider.answer = SpineResultErrors::COMMAND_REJECTED;
  device->receive(request(1010, CmdClassifier::write, limits));
  EXPECT_EQ(resultOf(sentOne()), 7u);

  auto keys = std::make_shared<dorv_datagram::DeviceConfigurationKeyValueListData>();
  dorv_datagram::DeviceConfigurationKeyValueData key;
  // Key id 1 leads to the failsafe duration method; the failsafe limit has id 0.
  key.setKeyId(1);
  keys->addDeviceConfigurationKeyValueData(key);
  provider.answer = SpineResultErrors::OK;
  device->receive(request(1011, CmdClassifier::write, keys));
  EXPECT_EQ(resultOf(sentOne()), 0u);
  EXPECT_EQ(provider.writes, (std::vector<std::string>{"limit by d:guard", "limit by d:guard",
                                                       "failsafe duration by d:guard"}));

  // Ids the use case does not know, an empty list and a read-only feature
  // are rejected without asking the provider.
  limits->getLoadControlLimitData()[0].setLimitId(3);
  // The shared list was changed in place, so this sends limit id 3, while the use case has a
  // single limit with id 0.
  device->receive(request(1010, CmdClassifier::write, limits));
  EXPECT_EQ(resultOf(sentOne()), 7u);
  // The first id beyond the two known keys 0 and 1.
  keys->getDeviceConfigurationKeyValueData()[0].setKeyId(2);
  device->receive(request(1011, CmdClassifier::write, keys));
  EXPECT_EQ(resultOf(sentOne()), 7u);
  device->receive(request(1010, CmdClassifier::write, std::make_shared<dorv_datagram::LoadControlLimitListData>()));
  EXPECT_EQ(resultOf(sentOne()), 7u);
  device->receive(request(1012, CmdClassifier::write, std::make_shared<dorv_datagram::ElectricalConnectionCharacteristicListData>()));
  EXPECT_EQ(resultOf(sentOne()), 7u);
  // The provider's answer is OK at this point, so the rejections cannot come from it, and the
  // count stays at the three earlier writes.
  EXPECT_EQ(provider.writes.size(), 3u);
}

// Scheduling only queues records; notifyScheduledData sends them, gathered by feature, and empties
// the queue.
TEST_F(LpcServerStandInTest, ScheduledRecordsGoToConnectedSubscribersAsOnePartialNotifyPerFeature) {
  auto features = useCase.getFeatures();
  ASSERT_EQ(features.size(), 3u);
  features[0]->addSubscription(guard);
  // Subscribed to the same feature as the guard but not connected, so it must not add a datagram
  // to the count below.
  features[0]->addSubscription(FeatureAddress("d:offline", {1}, 2));
  features[1]->addSubscription(guard);
  dorv_datagram::LoadControlLimitData limit;
  limit.setValue(dorv_datagram::ScaledNumber(1, 3));
  useCase.scheduleConsumptionPowerLimitLoadControlLimitData(limit);
  // The duration is scheduled before the failsafe limit on purpose: the notification has to keep
  // this order, ids 1 and then 0, instead of sorting by id.
  useCase.scheduleFailsafeDurationMinimumDeviceConfigurationKeyValueData({});
  useCase.scheduleFailsafeConsumptionPowerLimitDeviceConfigurationKeyValueData({});
  EXPECT_TRUE(link->take().empty());
  useCase.notifyScheduledData();
  auto sent = link->take();
  // One datagram carries the limit and one carries both key records. The third feature has neither
  // a subscriber nor a record.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].getHeader().getCmdClassifier(), CmdClassifier::notify);
  EXPECT_EQ(sent[0].getHeader().getAddressSource().toString(), "d:engine:[1]:1010");
  EXPECT_EQ(sent[0].getHeader().getAddressDestination(), guard);
  // The partial mark tells the receiver that the list holds only some of the records and does not
  // replace the whole list.
  ASSERT_EQ(sent[0].getCmd().getFilter().size(), 1u);
  EXPECT_TRUE(sent[0].getCmd().getFilter()[0].getCmdControl().getPartialIsSet());
  EXPECT_EQ(static_cast<const dorv_datagram::LoadControlLimitListData&>(*sent[0].getCmdData()).getList()[0].getLimitId(),
            0u);
  const auto& keys = static_cast<const dorv_datagram::DeviceConfigurationKeyValueListData&>(*sent[1].getCmdData()).getList();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].getKeyId(), 1u);
  EXPECT_EQ(keys[1].getKeyId(), 0u);
  // A second call finds the queue empty, so no record goes out twice.
  useCase.notifyScheduledData();
  EXPECT_TRUE(link->take().empty());

  // The failure hook refuses and queues nothing.
  useCase.failScheduling(true);
  // The same record was accepted earlier, so the exception comes from the hook and not from the
  // data.
  EXPECT_THROW(useCase.scheduleConsumptionPowerLimitLoadControlLimitData(limit), std::invalid_argument);
  useCase.failScheduling(false);
  // The hook is off again and the guard is still subscribed, so a record queued despite the
  // exception would show up here.
  useCase.notifyScheduledData();
  EXPECT_TRUE(link->take().empty());
}

TEST_F(LpcServerStandInTest, AfterDetachNothingIsNotifiedAndWritesAreRejected) {
  // With the guard subscribed and connected, the silence after detach cannot be put down to a
  // missing receiver.
  useCase.getFeatures()[0]->addSubscription(guard);
  // Looked up while the use case is still attached; the closing assertion shows that the feature
  // was found then.
  auto feature = device->getEntity({1})->getFeature(1010);
  useCase.detach();
  EXPECT_TRUE(useCase.getFeatures().empty());
  // Scheduling without features must not raise an exception; the record just goes nowhere.
  useCase.scheduleConsumptionPowerLimitLoadControlLimitData({});
  useCase.notifyScheduledData();
  EXPECT_TRUE(link->take().empty());
  auto limits = std::make_shared<dorv_datagram::LoadControlLimitListData>();
  limits->addLoadControlLimitData({});
  // The write to the detached feature still gets an answer. The fake provider would have said OK,
  // so the 7 comes from the server side, and the empty list of writes confirms that it was not
  // asked.
  device->receive(request(1010, CmdClassifier::write, limits));
  EXPECT_EQ(resultOf(sentOne()), 7u);
  EXPECT_TRUE(provider.writes.empty());
  ASSERT_NE(feature, nullptr);
}

}  // namespace
}  // namespace dorv::usecase::generic::server
