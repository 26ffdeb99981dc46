/*
 * Checks how the use cases hosted on one actor become use-case information records: which of them
 * contribute, in what order, and what is left when one is disabled or throws. Small use-case
 * templates return fixed identities, and the actor classes combine them through UsecaseHost in
 * different orders. The tests run the walk through collectUseCaseInformation or
 * appendUseCaseInformation and compare the resulting lists. ServerLpc also logs its getter calls,
 * so a test can tell which getters ran.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "pavlon/usecase/core/usecase.h"
#include "pavlon/usecase/core/usecase_kinds.h"

namespace dorv::usecase {
namespace {

using dorv_datagram::UseCaseInformationData;
using Infos = std::vector<UseCaseInformationData>;

// Stand-in for the framework's actor base, which carries the virtual
// destructor of every actor.
class ActorBase {
 public:
  virtual ~ActorBase() = default;
};

// Counts the identity calls so the tests can see which were made, in order.
struct CallLog {
  // Entries are only ever added, so a second walk on the same object would follow the first one's
  // labels.
  std::vector<std::string> calls;
};

template <class Host>
class ClientLpc : public Usecase, generic::client::CemUsecase, public Crtp<Host, ClientLpc> {
 public:
  std::string getUseCaseName() const override { return "limitationOfPowerConsumption"; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return "release"; }
  std::string getUseCaseActor() const override { return "EnergyGuard"; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {1, 2, 3, 4}; }
};

template <class Host>
class ClientMpc : public Usecase, public Crtp<Host, ClientMpc> {
 public:
  std::string getUseCaseName() const override { return "monitoringOfPowerConsumption"; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return "release"; }
  std::string getUseCaseActor() const override { return "MonitoringAppliance"; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {1, 2, 3, 4, 5}; }
};

// Server use case that records its identity calls.
template <class Host>
class ServerLpc : public ServerUsecase, generic::server::GenericUsecase, public Crtp<Host, ServerLpc> {
 public:
  // Mutable because the getters that write to it are const.
  mutable CallLog log;
  std::string getUseCaseName() const override { return note("name", "limitationOfPowerConsumption"); }
  std::string getUseCaseVersion() const override { return note("version", "1.0.0"); }
  std::string getUseCaseDocumentSubRevision() const override { return note("subrevision", "release"); }
  std::string getUseCaseActor() const override { return note("actor", "ControllableSystem"); }
  std::vector<std::uint32_t> getScenarioSupport() const override {
    log.calls.push_back("scenarios");
    return {1, 2, 3, 4};
  }

 private:
  // Logs the label at the moment of the call, so the log order is the order in which the record is
  // built.
  std::string note(const char* what, const char* value) const {
    log.calls.push_back(what);
    return value;
  }
};

// A heartbeat use case: empty identity, never announced.
template <class Host>
class Heartbeat : public Usecase, generic::HybridUsecase, public Crtp<Host, Heartbeat> {
 public:
  std::string getUseCaseName() const override { return {}; }
  std::string getUseCaseVersion() const override { return {}; }
  std::string getUseCaseDocumentSubRevision() const override { return {}; }
  std::string getUseCaseActor() const override { return {}; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {}; }
  // This empty override keeps heartbeats out of the walk. The inherited version would append a
  // record even though the getters return empty values.
  void appendUseCaseInformation(Infos*) override {}
};

// Fails while building its record.
template <class Host>
class Failing : public Usecase, public Crtp<Host, Failing> {
 public:
  // Thrown after the actor getter has run but before the record is appended, so no half-built
  // record reaches the list.
  std::string getUseCaseName() const override { throw std::runtime_error("no name"); }
  std::string getUseCaseVersion() const override { return "1"; }
  std::string getUseCaseDocumentSubRevision() const override { return "r"; }
  std::string getUseCaseActor() const override { return "A"; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {}; }
};

// The heartbeat sits between two announcing use cases, so the walk has to pass over it and still
// reach ClientMpc.
class ServerActor : public UsecaseHost<ServerActor, ServerLpc, Heartbeat, ClientMpc>, public ActorBase {};
class RemoteEvse : public UsecaseHost<RemoteEvse, detail::tag<ClientMpc, emobility::client::EvseUsecase>::usecase,
                                      ClientLpc, Heartbeat>,
                   public ActorBase {};
class OtherRemote : public UsecaseHost<OtherRemote, ClientLpc>, public ActorBase {};
class HeartbeatOnly : public UsecaseHost<HeartbeatOnly, Heartbeat>, public ActorBase {};
// One use case before the failing one and one after it: the first record survives, the last is
// never built.
class WithFailure : public UsecaseHost<WithFailure, ClientLpc, Failing, ClientMpc>, public ActorBase {};

// Compares one record with the expected identity. Version and subrevision are fixed here, so it
// suits only use cases that return "1.0.0" and "release".
void ExpectRecord(const UseCaseInformationData& info, const std::string& actor, const std::string& name,
                  const std::vector<std::uint32_t>& scenarios) {
  // Use cases leave the address unset; the device fills it in when it builds its discovery data.
  EXPECT_FALSE(info.getAddressIsSet());
  EXPECT_TRUE(info.getActorIsSet());
  EXPECT_EQ(info.getActor(), actor);
  // Must precede front(), which is undefined on an empty list. A failure here leaves only this
  // helper, and the calling test goes on.
  ASSERT_EQ(info.getUseCaseSupport().size(), 1u);
  const auto& support = info.getUseCaseSupport().front();
  EXPECT_EQ(support.getUseCaseName(), name);
  EXPECT_EQ(support.getUseCaseVersion(), "1.0.0");
  EXPECT_EQ(support.getUseCaseDocumentSubRevision(), "release");
  EXPECT_TRUE(support.getUseCaseAvailableIsSet());
  EXPECT_TRUE(support.getUseCaseAvailable());
  EXPECT_EQ(support.getScenarioSupport(), scenarios);
}

TEST(UsecaseIdentity, ClientRecordCarriesTheIdentityAndNoAddress) {
  OtherRemote actor;
  Infos infos = actor.collectUseCaseInformation();
  ASSERT_EQ(infos.size(), 1u);
  ExpectRecord(infos[0], "EnergyGuard", "limitationOfPowerConsumption", {1, 2, 3, 4});
}

TEST(UsecaseIdentity, HostWalksUseCasesInDeclarationOrderSkippingHeartbeats) {
  ServerActor actor;
  Infos infos = actor.collectUseCaseInformation();
  ASSERT_EQ(infos.size(), 2u);
  ExpectRecord(infos[0], "ControllableSystem", "limitationOfPowerConsumption", {1, 2, 3, 4});
  ExpectRecord(infos[1], "MonitoringAppliance", "monitoringOfPowerConsumption", {1, 2, 3, 4, 5});
}

TEST(UsecaseIdentity, CallOnAnyUseCasePartReachesTheWholeWalk) {
  RemoteEvse actor;
  Infos viaMpc, viaLpc, viaHeartbeat;
  // The actor has one Usecase base per hosted use case, so a direct cast to Usecase would be
  // ambiguous; the concrete part is named first. The virtual call then lands in the outermost
  // UsecaseHost, which walks all parts.
  static_cast<Usecase&>(static_cast<detail::tag_usecase<RemoteEvse, ClientMpc, emobility::client::EvseUsecase>&>(actor))
      .appendUseCaseInformation(&viaMpc);
  static_cast<Usecase&>(static_cast<ClientLpc<RemoteEvse>&>(actor)).appendUseCaseInformation(&viaLpc);
  static_cast<Usecase&>(static_cast<Heartbeat<RemoteEvse>&>(actor)).appendUseCaseInformation(&viaHeartbeat);
  ASSERT_EQ(viaMpc.size(), 2u);
  // Equal lists mean the order also does not depend on the part that was called: ClientMpc first,
  // then ClientLpc, as declared.
  EXPECT_EQ(viaMpc, viaLpc);
  EXPECT_EQ(viaMpc, viaHeartbeat);
  EXPECT_EQ(viaMpc[0].getUseCaseSupport()[0].getUseCaseName(), "monitoringOfPowerConsumption");
  EXPECT_EQ(viaMpc[1].getUseCaseSupport()[0].getUseCaseName(), "limitationOfPowerConsumption");
}

TEST(UsecaseIdentity, TaggedUseCaseCarriesTheKindMarker) {
  RemoteEvse actor;
  // Compiles only while tag_usecase inherits the marker publicly. The is_base_of check below would
  // also hold for a private base.
  emobility::client::EvseUsecase& kind = actor;
  (void)kind;
  static_assert(std::is_base_of_v<emobility::client::EvseUsecase, RemoteEvse>);
  static_assert(std::is_base_of_v<generic::server::GenericUsecase, generic::HybridUsecase>);
  SUCCEED();
}

TEST(UsecaseIdentity, DisabledServerUseCaseAnnouncesNothing) {
  ServerActor actor;
  static_cast<ServerLpc<ServerActor>&>(actor).enabled = false;
  Infos infos = actor.collectUseCaseInformation();
  ASSERT_EQ(infos.size(), 1u);
  ExpectRecord(infos[0], "MonitoringAppliance", "monitoringOfPowerConsumption", {1, 2, 3, 4, 5});

  struct OnlyServer : UsecaseHost<OnlyServer, ServerLpc>, ActorBase {};
  OnlyServer only;
  only.enabled = false;
  EXPECT_TRUE(only.collectUseCaseInformation().empty());
  // The enabled flag is tested before any getter runs, so the log stays empty as well as the list.
  EXPECT_TRUE(only.log.calls.empty());
}

TEST(UsecaseIdentity, ScenarioOverrideReplacesScenariosWithoutAskingForThem) {
  struct OnlyServer : UsecaseHost<OnlyServer, ServerLpc>, ActorBase {};
  OnlyServer actor;
  // The unsorted value also shows that the override is announced as given, without sorting.
  actor.scenarioOverride = {4, 2};
  Infos infos = actor.collectUseCaseInformation();
  ASSERT_EQ(infos.size(), 1u);
  ExpectRecord(infos[0], "ControllableSystem", "limitationOfPowerConsumption", {4, 2});
  // No "scenarios" entry: the conditional expression evaluates getScenarioSupport() only when the
  // override is empty.
  EXPECT_EQ(actor.log.calls, (std::vector<std::string>{"actor", "name", "version", "subrevision"}));

  // A fresh object, because the first one's log already holds four entries. Without an override
  // the scenario getter runs last.
  OnlyServer plain;
  plain.collectUseCaseInformation();
  EXPECT_EQ(plain.log.calls, (std::vector<std::string>{"actor", "name", "version", "subrevision", "scenarios"}));
}

TEST(UsecaseIdentity, HeartbeatOnlyActorAndHeartbeatAskedDirectlyContributeNothing) {
  HeartbeatOnly actor;
  EXPECT_TRUE(actor.collectUseCaseInformation().empty());
  Infos infos;
  // The qualified name switches off virtual dispatch and runs Heartbeat's own override. An
  // unqualified call would go to the host's walk instead.
  static_cast<Heartbeat<HeartbeatOnly>&>(actor).Heartbeat<HeartbeatOnly>::appendUseCaseInformation(&infos);
  EXPECT_TRUE(infos.empty());
}

TEST(UsecaseIdentity, AppendingKeepsExistingEntriesInFront) {
  OtherRemote actor;
  UseCaseInformationData existing;
  existing.setActor("Existing");
  Infos infos{existing};
  // Appending does not clear the list, unlike collectUseCaseInformation, which starts from an
  // empty one.
  actor.appendUseCaseInformation(&infos);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0], existing);
  EXPECT_EQ(infos[1].getActor(), "EnergyGuard");
}

TEST(UsecaseIdentity, SameTemplateOnTwoActorsYieldsIdenticalRecords) {
  RemoteEvse evse;
  OtherRemote other;
  Infos a = evse.collectUseCaseInformation();
  Infos b = other.collectUseCaseInformation();
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 1u);
  // Index 1 because RemoteEvse hosts ClientMpc before ClientLpc. The records match since nothing
  // in them depends on the host type.
  EXPECT_EQ(a[1], b[0]);
}

TEST(UsecaseIdentity, FailureKeepsOnlyTheRecordsBeforeTheFailingUseCase) {
  WithFailure actor;
  Infos infos;
  // The exception passes through the walk uncaught, and what was appended before it stays in the
  // caller's list.
  EXPECT_THROW(actor.appendUseCaseInformation(&infos), std::runtime_error);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].getActor(), "EnergyGuard");
  // Here the list is local to the call, so the exception discards the finished record too and the
  // caller gets no partial result.
  EXPECT_THROW(actor.collectUseCaseInformation(), std::runtime_error);
}

}  // namespace
}  // namespace dorv::usecase
