// Composition of remote actor kinds: construction and destruction order,
// getter hand-over, actor names, datagram and use-case information walks.
#include <gtest/gtest.h>

#include "pavlon/usecase/remote/remote_actor_kind.h"
#include "pavlon/usecase/remote/tests/fake_usecases.h"

namespace {

using dorv::usecase::core::client::SpineDataGetter;
using fakes::Journal;

using Evse = dorv::usecase::emobility::client::remote::Evse<fakes::Evsecc, fakes::Evcs, fakes::Mpc, fakes::Lpc,
                                                            fakes::HeartbeatReceiver>;
using Ev = dorv::usecase::emobility::client::remote::Ev<fakes::Evcc, fakes::Evsoc, fakes::HeartbeatReceiver>;

// The order comes from C++ itself: bases are built in the order of the template arguments and
// destroyed in reverse.
TEST(RemoteActorKind, BuildsUseCasesInOrderAndTearsThemDownInReverse) {
  Journal::get().clear();
  {
    auto getter = std::make_shared<SpineDataGetter>();
    auto evse = std::make_shared<Evse>(getter);
    EXPECT_EQ(Journal::get().lines(), (std::vector<std::string>{"+evseCommissioningAndConfiguration",
                                                                "+evChargingSummary", "+monitoringOfPowerConsumption",
                                                                "+limitationOfPowerConsumption", "+HeartbeatReceiver"}));
    // The cast picks one hosted use case by its base class. Each holds its own shared pointer to
    // the same getter, handed over in the kind's constructor once all use cases exist.
    EXPECT_EQ(static_cast<fakes::Mpc<Evse>&>(*evse).getter, getter);
    EXPECT_EQ(static_cast<fakes::Evsecc<Evse>&>(*evse).getter, getter);
    EXPECT_EQ(evse->getSpineDataGetter(), getter);
    // Drops the construction entries, so the check after the block sees only what the destructors
    // write. The block's end releases the sole owner of the actor.
    Journal::get().clear();
  }
  EXPECT_EQ(Journal::get().lines(),
            (std::vector<std::string>{"-HeartbeatReceiver", "-limitationOfPowerConsumption",
                                      "-monitoringOfPowerConsumption", "-evChargingSummary",
                                      "-evseCommissioningAndConfiguration"}));
}

// Five use cases are hosted, but the heartbeat fake has no name and the two "EVSE" entries
// collapse in the set, which leaves three. The two "EV" names below collapse to one in the same
// way.
TEST(RemoteActorKind, ActorNamesLeaveOutTheEmptyOne) {
  Evse evse(std::make_shared<SpineDataGetter>());
  EXPECT_EQ(evse.actorNames(), (std::set<std::string>{"ControllableSystem", "EVSE", "MonitoredUnit"}));
  Ev ev(std::make_shared<SpineDataGetter>(), "d:wb:[1]");
  EXPECT_EQ(ev.actorNames(), std::set<std::string>{"EV"});
  EXPECT_EQ(ev.getParentId(), "d:wb:[1]");
}

TEST(RemoteActorKind, DatagramsAndUseCaseInformationWalkTheHostedUseCasesInOrder) {
  Evse evse(std::make_shared<SpineDataGetter>());
  Journal::get().clear();
  // An empty datagram is enough because the fakes ignore its content. The heartbeat fake has
  // neither handleDatagram nor receivedData, so both passes skip it and four entries remain.
  evse.receivedDatagram(dorv_datagram::Datagram());
  EXPECT_EQ(Journal::get().lines(),
            (std::vector<std::string>{"datagram evseCommissioningAndConfiguration", "datagram evChargingSummary",
                                      "datagram monitoringOfPowerConsumption", "datagram limitationOfPowerConsumption"}));
  auto infos = evse.getUseCaseInformation();
  // Must stop the test on a mismatch, since infos[3] below would otherwise read past the end.
  ASSERT_EQ(infos.size(), 4u);  // nothing for the heartbeat receiver
  EXPECT_EQ(infos[0].getUseCaseSupport().at(0).getUseCaseName(), "evseCommissioningAndConfiguration");
  EXPECT_EQ(infos[3].getUseCaseSupport().at(0).getUseCaseName(), "limitationOfPowerConsumption");

  dorv::usecase::core::client::ScenarioSupport seen, support;
  // Makes the support differ from the default-constructed one in seen, so the comparison can hold
  // only if the listener ran.
  support.setScenarioNumbers("evChargingSummary", {1});
  evse.setScenarioSupportListener([&](const auto& s) { seen = s; });
  // No hosted fake has amendScenarioSupport, so the kind takes the branch that passes the support
  // on unchanged.
  evse.scenarioSupportChanged(support);
  EXPECT_EQ(seen, support);
}

}  // namespace

namespace {

inline constexpr fakes::Identity kBroken{"brokenUseCase", "EVSE"};
// A use case whose datagram handling fails.
template <class Host>
class Broken : public fakes::ClientUsecase<Host, kBroken> {
 public:
  // Hides the base's version rather than overriding it. This works because the host calls through
  // the hosted type itself, Broken<Self>. It throws before anything reaches the journal, so the
  // use case leaves no "datagram" entry.
  void handleDatagram(const dorv_datagram::Datagram&) { throw std::invalid_argument("Phase value can only contain a single phase"); }
};

using BrokenEvse = dorv::usecase::emobility::client::remote::Evse<Broken, fakes::Evcs, fakes::HeartbeatReceiver>;

// Broken is hosted first, so the entry from evChargingSummary proves that the walk went on after
// the exception.
TEST(RemoteActorKind, AFailingUseCaseIsLoggedAndTheLaterOnesStillGetTheDatagram) {
  std::vector<dorv_logging::Record> records;
  auto& consumer = dorv_logging::Logger::getDefaultConsumer();
  // The sink holds a reference to the local records and the consumer outlives this test, so the
  // sink has to be removed before the function returns.
  const int sink = consumer.addSink([&records](const dorv_logging::Record& r) { records.push_back(r); });
  BrokenEvse evse(std::make_shared<SpineDataGetter>());
  Journal::get().clear();
  // A non-fatal check, so removeSink below still runs if an exception does escape.
  EXPECT_NO_THROW(evse.receivedDatagram(dorv_datagram::Datagram()));
  consumer.removeSink(sink);
  EXPECT_EQ(Journal::get().lines(), std::vector<std::string>{"datagram evChargingSummary"});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].logger, "dorv_uc_api");
  EXPECT_EQ(records[0].level, dorv_logging::Level::Error);
  // rfind with position 0 can match only at the very start, so this tests the prefix. The actor id
  // that follows it is left unchecked.
  EXPECT_EQ(records[0].text.rfind("Remote actor ", 0), 0u) << records[0].text;
  EXPECT_NE(records[0].text.find(" failed on a datagram: Phase value can only contain a single phase"), std::string::npos)
      << records[0].text;
}

}  // namespace
