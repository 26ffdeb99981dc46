// The MPC and MGCP server use cases: the provider's descriptions against
// phase sets, its copy rules, the setters' scheduling orders, refused
// per-phase requests, the constraints records, switching MGCP off and on,
// and calls back into the provider from inside the server.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pavlon/usecase/generic/server/measurement.h"

namespace dorv::usecase::generic::server {
namespace {

using dorv_datagram::ElectricalConnectionPhaseName;
using dorv_datagram::MeasurementData;
using Phase = ElectricalConnectionPhaseName;

// The host passes itself as template argument and so becomes the base of its own use case. mpc()
// returns that base, through which the tests reach the setters, the provider and the framework.
struct MpcHost : UsecaseHost<MpcHost, Mpc> {
  Mpc<MpcHost>& mpc() { return *this; }
};
struct MgcpHost : UsecaseHost<MgcpHost, Mgcp> {
  Mgcp<MgcpHost>& mgcp() { return *this; }
  // Stays null in every test here, so MGCP is switched off and on without a domain.
  Domain* owner = nullptr;
};

// The extender belongs to the caller and is handed on by address. Calling this again with the same
// extender overwrites its phase list in place, which is how tests rebind a host to another phase
// set.
std::shared_ptr<core::server::Actor> actorWith(core::server::ElectricalConnectionPhaseNameExtender& names,
                                               std::vector<ElectricalConnectionPhaseName::Value> phases) {
  dorv_datagram::EntityAddress address;
  address.setEntity({7});
  auto actor = std::make_shared<core::server::Actor>(nullptr, address, dorv_datagram::EntityType(29u));
  names.setElectricalConnectionPhaseNames(std::move(phases));
  actor->setActorExtender(&names);
  return actor;
}

Measurement measured(std::int64_t number) {
  return Measurement(Number(number, 0), dorv_datagram::MeasurementValueState(dorv_datagram::MeasurementValueState::normal));
}

class MpcServerTest : public ::testing::Test {
 protected:
  // Recording starts only after the actor is set, so calls caused by the binding itself stay out
  // of the log and a test sees just what its own requests trigger.
  void bind(std::vector<ElectricalConnectionPhaseName::Value> phases) {
    host.mpc().setActor(actorWith(names, std::move(phases)));
    host.mpc().framework().recordCalls(true);
  }
  std::vector<std::string> calls() { return host.mpc().framework().calls(); }

  // Declared before the host, so the host is destroyed first and the extender is still there while
  // the host goes away.
  core::server::ElectricalConnectionPhaseNameExtender names;
  MpcHost host;
};

TEST_F(MpcServerTest, IdentityOfBothUseCases) {
  MgcpHost g;
  EXPECT_EQ(host.getUseCaseName(), "monitoringOfPowerConsumption");
  EXPECT_EQ(host.getUseCaseActor(), "MonitoredUnit");
  EXPECT_EQ(host.getUseCaseVersion(), "1.0.0");
  EXPECT_EQ(host.getUseCaseDocumentSubRevision(), "release");
  EXPECT_EQ(host.getScenarioSupport(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(g.getUseCaseName(), "monitoringOfGridConnectionPoint");
  EXPECT_EQ(g.getUseCaseActor(), "GridConnectionPoint");
  EXPECT_EQ(g.getScenarioSupport(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(MpcServerTest, PerPhaseDescriptionsFollowThePhaseSet) {
  struct Case {
    std::vector<ElectricalConnectionPhaseName::Value> phases;
    // The raw number of the requested phase. Number 6 is asked twice: the set a, b, c does not
    // hold it and the seven-phase set does, so the same question gets both answers.
    std::uint32_t asked;
    bool powerParameter, powerDescription, currentParameter;
  };
  const std::vector<Case> cases = {
      {{}, 0, false, false, false},
      {{Phase::a, Phase::b, Phase::c}, 1, true, true, true},
      {{Phase::a, Phase::b, Phase::c}, 6, false, false, false},
      {{Phase::a, Phase::b, Phase::c, Phase::ab, Phase::bc, Phase::ca, Phase::abc}, 6, true, true, true},
      {{Phase::a, Phase::b, Phase::c, Phase::ab, Phase::bc, Phase::ca, Phase::abc}, 7, false, false, false},
  };
  for (const auto& c : cases) {
    // A new host and extender for each case, so no phase set carries over into the next one.
    MpcHost h;
    core::server::ElectricalConnectionPhaseNameExtender n;
    h.mpc().setActor(actorWith(n, c.phases));
    auto& p = h.mpc().provider;
    // These start empty, and a getter that does not support the phase leaves its argument
    // untouched. That is why isEmpty() serves as the answer below.
    ElectricalConnectionParameterDescriptionData power, current;
    MeasurementDescriptionData powerDescription, currentDescription;
    p.getPowerPhasesElectricalConnectionParameterDescriptionData(Phase(c.asked), power);
    p.getPowerPhasesMeasurementDescriptionData(Phase(c.asked), powerDescription);
    p.getCurrentPhasesElectricalConnectionParameterDescriptionData(Phase(c.asked), current);
    p.getCurrentPhasesMeasurementDescriptionData(Phase(c.asked), currentDescription);
    EXPECT_EQ(!power.isEmpty(), c.powerParameter) << c.asked;
    EXPECT_EQ(!powerDescription.isEmpty(), c.powerDescription) << c.asked;
    EXPECT_EQ(!current.isEmpty(), c.currentParameter) << c.asked;
    // The current's measurement description is filled for any phase.
    EXPECT_EQ(currentDescription.getMeasurementType().getValue(), 8u);
    EXPECT_EQ(currentDescription.getScopeType().getValue(), 40u);
    if (c.powerParameter) {
      EXPECT_EQ(power.getAcMeasuredPhases().getValue(), c.asked);
      EXPECT_EQ(power.getAcMeasuredInReferenceTo().getValue(), 7u);
    }
  }
}

TEST_F(MpcServerTest, TotalsCopyOnlyValueStateSourceAndType) {
  bind({Phase::a, Phase::b, Phase::c});
  // Before the first setPowerTotal() the provider has nothing to copy, and the record stays empty.
  MeasurementData untouched;
  host.mpc().provider.getPowerTotalMeasurementData(untouched);
  EXPECT_TRUE(untouched.isEmpty());

  auto withTimestamp = measured(1200).toMeasurementData();
  // A source other than 0 goes in, so the 0 read back below can only come from the provider, which
  // puts its own source and type in place of the given ones.
  withTimestamp.setValueSource(dorv_datagram::MeasurementValueSource(2u));
  host.mpc().setPowerTotal(Measurement(withTimestamp));
  MeasurementData data;
  host.mpc().provider.getPowerTotalMeasurementData(data);
  EXPECT_EQ(data.getValue().getNumber(), 1200);
  EXPECT_EQ(data.getValueSource().getValue(), 0u);
  EXPECT_EQ(data.getValueType().getValue(), 0u);
  EXPECT_TRUE(data.getValueStateIsSet());
  EXPECT_FALSE(data.getMeasurementIdIsSet());
  // One request gives one data call for the changed value and then one notification.
  EXPECT_EQ(calls(), (std::vector<std::string>{"data 0", "notify"}));
}

TEST_F(MpcServerTest, ConstraintRequestsScheduleInOrderAndNotifyOnce) {
  struct Case {
    std::vector<ElectricalConnectionPhaseName::Value> phases;
    // The setters are members of the common core class. A pointer to one can still be applied to
    // h.mpc(), since Mpc derives from that core.
    void (detail::MpcServerCore::*set)(const MeasurementConstraints&);
    std::vector<std::string> expected;
  };
  using C = detail::MpcServerCore;
  // Power goes abc first, then the phase pairs, then the single phases: 7, then 4 to 6, then 1 to
  // 3, leaving out what the set lacks. For voltages with only a and b, 13 (a-n), 14 (b-n) and 16
  // (a-b) remain, as the other three need c. An empty set schedules nothing but still notifies
  // once.
  const std::vector<Case> cases = {
      {{}, &C::setCurrentPhasesConstraints, {"notify"}},
      {{Phase::a, Phase::b, Phase::c, Phase::abc}, &C::setPowerPhasesConstraints,
       {"constraints 7", "constraints 1", "constraints 2", "constraints 3", "notify"}},
      {{Phase::a, Phase::b, Phase::c, Phase::ab, Phase::bc, Phase::ca, Phase::abc}, &C::setPowerPhasesConstraints,
       {"constraints 7", "constraints 4", "constraints 5", "constraints 6", "constraints 1", "constraints 2",
        "constraints 3", "notify"}},
      // Voltages: a-n ... c-a, each when the set holds its phases.
      {{Phase::a, Phase::b, Phase::c}, &C::setVoltageConstraints,
       {"constraints 13", "constraints 14", "constraints 15", "constraints 16", "constraints 17", "constraints 18",
        "notify"}},
      {{Phase::a, Phase::b}, &C::setVoltageConstraints, {"constraints 13", "constraints 14", "constraints 16", "notify"}},
      {{Phase::a, Phase::b, Phase::c}, &C::setFrequencyConstraints, {"constraints 19", "notify"}},
  };
  for (const auto& c : cases) {
    MpcHost h;
    core::server::ElectricalConnectionPhaseNameExtender n;
    h.mpc().setActor(actorWith(n, c.phases));
    h.mpc().framework().recordCalls(true);
    (h.mpc().*c.set)(MeasurementConstraints(Number(0, 0), Number(400, 0), std::nullopt));
    EXPECT_EQ(h.mpc().framework().calls(), c.expected);
  }
}

TEST_F(MpcServerTest, AConstraintsRequestReplacesTheWholeRecordForEveryPhaseAndVoltage) {
  bind({Phase::a, Phase::b, Phase::c});
  host.mpc().setVoltageConstraints(MeasurementConstraints(Number(200, 0), Number(250, 0), Number(1, 0)));
  // Only a maximum is given this time. If the request were merged into the stored record, the
  // minimum 200 and step 1 of the first one would survive; the checks below expect both unset and
  // the maximum at 260.
  host.mpc().setVoltageConstraints(MeasurementConstraints(std::nullopt, Number(260, 0), std::nullopt));
  auto& p = host.mpc().provider;
  std::vector<MeasurementConstraintsData> six(6);
  p.getVoltagePhaseANMeasurementConstraintsData(six[0]);
  p.getVoltagePhaseBNMeasurementConstraintsData(six[1]);
  p.getVoltagePhaseCNMeasurementConstraintsData(six[2]);
  p.getVoltagePhaseABMeasurementConstraintsData(six[3]);
  p.getVoltagePhaseBCMeasurementConstraintsData(six[4]);
  p.getVoltagePhaseCAMeasurementConstraintsData(six[5]);
  for (const auto& c : six) {
    EXPECT_FALSE(c.getValueRangeMinIsSet());
    EXPECT_FALSE(c.getValueStepSizeIsSet());
    EXPECT_EQ(c.getValueRangeMax().getNumber(), 260);
  }
  host.mpc().setCurrentPhasesConstraints(MeasurementConstraints(std::nullopt, Number(32, 0), std::nullopt));
  // Phase abc is not in the bound set, yet the getter fills in the maximum 32. Unlike the
  // per-phase values and descriptions, the constraints are answered without regard to the phase
  // set.
  MeasurementConstraintsData outside;
  p.getCurrentPhasesMeasurementConstraintsData(Phase::abc, outside);
  EXPECT_EQ(outside.getValueRangeMax().getNumber(), 32);
}

TEST_F(MpcServerTest, PhaseRequestsScheduleInPhaseOrderAndReplaceTheMap) {
  bind({Phase::a, Phase::b, Phase::c});
  // Given as b, a, c but scheduled as 1, 2, 3: the order of the phases decides, not the order in
  // the request. All three share one notification.
  host.mpc().setPowerPhases({{AcPhase::b, measured(2)}, {AcPhase::a, measured(1)}, {AcPhase::c, measured(3)}});
  // Phase b is left out, so its earlier value 2 is dropped rather than kept: only data 1 and data
  // 3 are scheduled, and a later read of b stays empty while a reads 10.
  host.mpc().setPowerPhases({{AcPhase::a, measured(10)}, {AcPhase::c, measured(30)}});
  EXPECT_EQ(calls(), (std::vector<std::string>{"data 1", "data 2", "data 3", "notify", "data 1", "data 3", "notify"}));
  MeasurementData b, a;
  host.mpc().provider.getPowerPhasesMeasurementData(Phase::b, b);
  host.mpc().provider.getPowerPhasesMeasurementData(Phase::a, a);
  EXPECT_TRUE(b.isEmpty());
  EXPECT_EQ(a.getValue().getNumber(), 10);

  host.mpc().framework().clearCalls();
  // The same ordering holds for voltages: a-b is listed first, but a-n (13) is scheduled before
  // a-b (16).
  host.mpc().setVoltage({{AcPhasePair::ab, measured(400)}, {AcPhasePair::an, measured(230)}});
  EXPECT_EQ(calls(), (std::vector<std::string>{"data 13", "data 16", "notify"}));
}

TEST_F(MpcServerTest, ARefusedPhaseLeavesEveryMapAsItWas) {
  bind({Phase::a});
  // Each of the three maps gets an accepted value first, so that a refused request would have
  // something to damage.
  host.mpc().setPowerPhases({{AcPhase::a, measured(1)}});
  host.mpc().setCurrentPhases({{AcPhase::a, measured(6)}});
  host.mpc().setVoltage({{AcPhasePair::an, measured(230)}});
  host.mpc().framework().clearCalls();
  // The lambda runs at once and its lock ends with it. The provider's mutex is therefore free
  // again when the setters below are called.
  const auto before = [&] {
    auto& p = host.mpc().provider;
    std::lock_guard lock(p.mutex);
    return std::vector<detail::PhaseMap>{p.powers, p.currents, p.voltages};
  }();
  // Phase a is supported and b is not. The request must fail as a whole: the new value 2 for a may
  // not replace the stored 1. The maps are named variables because commas inside braces would
  // split the arguments of EXPECT_THROW.
  const std::map<AcPhase, Measurement> powers = {{AcPhase::a, measured(2)}, {AcPhase::b, measured(2)}};
  const std::map<AcPhase, Measurement> currents = {{AcPhase::c, measured(7)}};
  // The pair a-b needs phase b as well, so the voltage request fails although a-n alone would be
  // accepted.
  const std::map<AcPhasePair, Measurement> voltages = {{AcPhasePair::an, measured(231)}, {AcPhasePair::ab, measured(400)}};
  EXPECT_THROW(host.mpc().setPowerPhases(powers), std::invalid_argument);
  EXPECT_THROW(host.mpc().setCurrentPhases(currents), std::invalid_argument);
  EXPECT_THROW(host.mpc().setVoltage(voltages), std::invalid_argument);
  auto& p = host.mpc().provider;
  // Held until the test ends, which works because no setter or provider getter is called after
  // this line.
  std::lock_guard lock(p.mutex);
  EXPECT_EQ((std::vector<detail::PhaseMap>{p.powers, p.currents, p.voltages}), before);
  // The phases are checked before anything reaches the framework, so a refused request neither
  // schedules nor notifies.
  EXPECT_TRUE(calls().empty());
}

TEST_F(MpcServerTest, VoltagesNeedEveryPhaseTheyAreMeasuredOn) {
  bind({Phase::a, Phase::b});
  host.mpc().setVoltage({{AcPhasePair::an, measured(230)}, {AcPhasePair::ab, measured(400)}});
  // The set shrinks after both voltages were stored. The phases are checked again on reading: a-n
  // still answers 230, while a-b stays empty because b is gone.
  host.mpc().setActor(actorWith(names, {Phase::a}));
  MeasurementData an, ab;
  host.mpc().provider.getVoltagePhaseANMeasurementData(an);
  host.mpc().provider.getVoltagePhaseABMeasurementData(ab);
  EXPECT_EQ(an.getValue().getNumber(), 230);
  EXPECT_TRUE(ab.isEmpty());
}

TEST_F(MpcServerTest, TheServerMayAskTheProviderFromInsideEveryCall) {
  bind({Phase::a, Phase::b, Phase::c});
  // From here on the framework asks the provider back during the calls it receives. A setter that
  // kept the provider's mutex while scheduling or notifying would block such a question.
  host.mpc().framework().setReentrantProbe(true);
  host.mpc().setPowerTotal(measured(1));
  host.mpc().setPowerPhases({{AcPhase::a, measured(1)}});
  host.mpc().setCurrentPhases({{AcPhase::b, measured(1)}});
  host.mpc().setVoltage({{AcPhasePair::ca, measured(1)}});
  host.mpc().setVoltageConstraints(MeasurementConstraints(Number(1, 0), std::nullopt, std::nullopt));
  host.mpc().setPowerPhasesConstraints(MeasurementConstraints(Number(1, 0), std::nullopt, std::nullopt));
  // Without this lower bound, zero blocked probes could simply mean that none were made.
  EXPECT_GT(host.mpc().framework().probes(), 10);
  EXPECT_EQ(host.mpc().framework().blockedProbes(), 0);
}

TEST_F(MpcServerTest, FixedDescriptionsOfBothProvidersAgree) {
  bind({Phase::a, Phase::b, Phase::c});
  // This host never gets an actor. The MGCP descriptions compared below are fixed and have to be
  // complete without one.
  MgcpHost g;
  auto& mpc = host.mpc().provider;
  auto& mgcp = g.mgcp().provider;
  using P = ElectricalConnectionParameterDescriptionData;
  using MpcOp = void (detail::MpcProvider::*)(P&);
  using MgcpOp = void (detail::MgcpProvider::*)(P&);
  // Pairs the MPC getter of a voltage with its MGCP counterpart. The two numbers are the phase
  // measured and the phase it is measured against: a-b is 0 against 1, c-a is 2 against 0, and the
  // three phase-to-neutral voltages share the reference 7.
  struct Row {
    MpcOp mpcOp;
    MgcpOp mgcpOp;
    std::uint32_t measured, reference;
  };
  const std::vector<Row> rows = {
      {&detail::MpcProvider::getVoltagePhaseANElectricalConnectionParameterDescriptionData,
       &detail::MgcpProvider::getGridVoltagePhaseANElectricalConnectionParameterDescriptionData, 0, 7},
      {&detail::MpcProvider::getVoltagePhaseBNElectricalConnectionParameterDescriptionData,
       &detail::MgcpProvider::getGridVoltagePhaseBNElectricalConnectionParameterDescriptionData, 1, 7},
      {&detail::MpcProvider::getVoltagePhaseCNElectricalConnectionParameterDescriptionData,
       &detail::MgcpProvider::getGridVoltagePhaseCNElectricalConnectionParameterDescriptionData, 2, 7},
      {&detail::MpcProvider::getVoltagePhaseABElectricalConnectionParameterDescriptionData,
       &detail::MgcpProvider::getGridVoltagePhaseABElectricalConnectionParameterDescriptionData, 0, 1},
      {&detail::MpcProvider::getVoltagePhaseBCElectricalConnectionParameterDescriptionData,
       &detail::MgcpProvider::getGridVoltagePhaseBCElectricalConnectionParameterDescriptionData, 1, 2},
      {&detail::MpcProvider::getVoltagePhaseCAElectricalConnectionParameterDescriptionData,
       &detail::MgcpProvider::getGridVoltagePhaseCAElectricalConnectionParameterDescriptionData, 2, 0},
  };
  for (const auto& row : rows) {
    P a, b;
    (mpc.*row.mpcOp)(a);
    (mgcp.*row.mgcpOp)(b);
    // Once both records are equal, checking the fields of one covers the other.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.getAcMeasuredPhases().getValue(), row.measured);
    EXPECT_EQ(a.getAcMeasuredInReferenceTo().getValue(), row.reference);
    EXPECT_EQ(a.getAcMeasurementType().getValue(), 2u);
    EXPECT_EQ(a.getAcMeasurementVariant().getValue(), 1u);
    EXPECT_EQ(a.getVoltageType().getValue(), 0u);
  }
  // Frequency: the voltage type alone.
  P frequency;
  mpc.getFrequencyElectricalConnectionParameterDescriptionData(frequency);
  EXPECT_FALSE(frequency.getAcMeasurementTypeIsSet());
  EXPECT_TRUE(frequency.getVoltageTypeIsSet());
  // Energy scopes: consumed 67, produced 68; grid feed-in 35, consumption 34.
  MeasurementDescriptionData consumed, produced, feedIn, gridConsumed;
  mpc.getEnergyConsumedTotalMeasurementDescriptionData(consumed);
  mpc.getEnergyProducedTotalMeasurementDescriptionData(produced);
  mgcp.getFeedInEnergyMeasurementDescriptionData(feedIn);
  mgcp.getConsumedEnergyMeasurementDescriptionData(gridConsumed);
  EXPECT_EQ(consumed.getScopeType().getValue(), 67u);
  EXPECT_EQ(produced.getScopeType().getValue(), 68u);
  EXPECT_EQ(feedIn.getScopeType().getValue(), 35u);
  EXPECT_EQ(gridConsumed.getScopeType().getValue(), 34u);
  EXPECT_EQ(feedIn.getUnit().getValue(), 11u);
  DeviceConfigurationKeyValueDescriptionData limit;
  mgcp.getPvFeedInLimitDeviceConfigurationKeyValueDescriptionData(limit);
  EXPECT_EQ(limit.getKeyName().getValue(), 1u);
  EXPECT_EQ(limit.getValueType().getValue(), 6u);
  EXPECT_EQ(limit.getUnit().getValue(), 24u);
}

class MgcpServerTest : public ::testing::Test {
 protected:
  // Runs before each test. A test that binds another actor afterwards does so with recording
  // already on, so it has to clear the log before checking its own calls.
  void SetUp() override {
    host.mgcp().setActor(actorWith(names, {Phase::a, Phase::b, Phase::c}));
    host.mgcp().framework().recordCalls(true);
  }
  std::vector<std::string> calls() { return host.mgcp().framework().calls(); }

  core::server::ElectricalConnectionPhaseNameExtender names;
  MgcpHost host;
};

TEST_F(MgcpServerTest, AFreshUseCaseAnswersOnlyItsPvLimit) {
  auto& p = host.mgcp().provider;
  MeasurementData power, current, voltage;
  MeasurementConstraintsData constraints;
  p.getMomentaryPowerMeasurementData(power);
  p.getMomentaryCurrentMeasurementData(Phase::a, current);
  p.getGridVoltagePhaseANMeasurementData(voltage);
  p.getMomentaryPowerMeasurementConstraintsData(constraints);
  // None of these has a stored value yet, so all four records stay as empty as they were passed
  // in.
  EXPECT_TRUE(power.isEmpty() && current.isEmpty() && voltage.isEmpty() && constraints.isEmpty());
  DeviceConfigurationKeyValueData limit;
  p.getPvFeedInLimitDeviceConfigurationKeyValueData(limit);
  // The feed-in limit is the exception: it answers 0 with scale 0 before any request has set it.
  EXPECT_EQ(limit.getValue().getScaledNumber().getNumber(), 0);
  EXPECT_EQ(limit.getValue().getScaledNumber().getScale(), 0);
}

TEST_F(MgcpServerTest, TotalsAreRecordCopiesWithSourceAndTypeZero) {
  auto record = measured(5).toMeasurementData();
  // Source 2 and type 3 go in and both come back as 0.
  record.setValueSource(dorv_datagram::MeasurementValueSource(2u));
  record.setValueType(dorv_datagram::MeasurementValueType(3u));
  record.setTimestamp(dorv_datagram::AbsoluteOrRelativeTime());
  host.mgcp().setFeedInEnergy(Measurement(record));
  MeasurementData data;
  host.mgcp().provider.getFeedInEnergyMeasurementData(data);
  EXPECT_EQ(data.getValue().getNumber(), 5);
  EXPECT_EQ(data.getValueSource().getValue(), 0u);
  EXPECT_EQ(data.getValueType().getValue(), 0u);
  // MGCP copies the record and then overwrites source and type, so other fields such as the
  // timestamp come along. The MPC totals take over only a few chosen fields.
  EXPECT_TRUE(data.getTimestampIsSet());
}

TEST_F(MgcpServerTest, GridVoltageNamesTheFirstMissingPhaseAndChangesNothing) {
  host.mgcp().setActor(actorWith(names, {Phase::a, Phase::b}));
  host.mgcp().setGridVoltage({{AcPhasePair::an, measured(230)}});
  host.mgcp().framework().clearCalls();
  try {
    // Phases a and b are available, so b-n would be accepted alone, but c-a lacks c. The whole
    // request is refused: b-n stays empty, a-n keeps its 230 and nothing is scheduled.
    host.mgcp().setGridVoltage({{AcPhasePair::bn, measured(231)}, {AcPhasePair::ca, measured(400)}});
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unsupported AcPhase: c");
  }
  MeasurementData an, bn;
  host.mgcp().provider.getGridVoltagePhaseANMeasurementData(an);
  host.mgcp().provider.getGridVoltagePhaseBNMeasurementData(bn);
  EXPECT_EQ(an.getValue().getNumber(), 230);
  EXPECT_TRUE(bn.isEmpty());
  EXPECT_TRUE(calls().empty());
  // Now a is the missing phase, and the same pair c-a is refused with a in the message instead of
  // c.
  host.mgcp().setActor(actorWith(names, {Phase::b, Phase::c}));
  const std::map<AcPhasePair, Measurement> ca = {{AcPhasePair::ca, measured(400)}};
  try {
    host.mgcp().setGridVoltage(ca);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unsupported AcPhase: a");
  }
}

TEST_F(MgcpServerTest, MomentaryCurrentSkipsUnsupportedPhases) {
  host.mgcp().setActor(actorWith(names, {Phase::a}));
  host.mgcp().framework().clearCalls();
  // Where MPC refuses the request with an exception, MGCP drops the unsupported phase b and
  // carries on with a, which gives data 3 and one notification.
  host.mgcp().setMomentaryCurrent({{AcPhase::a, measured(16)}, {AcPhase::b, measured(17)}});
  EXPECT_EQ(calls(), (std::vector<std::string>{"data 3", "notify"}));
  host.mgcp().framework().clearCalls();
  // Nothing supported is left in this request. It then ends without a notification and without
  // replacing the stored map, so phase a still reads 16 below.
  host.mgcp().setMomentaryCurrent({{AcPhase::c, measured(17)}});
  EXPECT_TRUE(calls().empty());
  MeasurementData a;
  host.mgcp().provider.getMomentaryCurrentMeasurementData(Phase::a, a);
  EXPECT_EQ(a.getValue().getNumber(), 16);
  EXPECT_EQ(a.getValueSource().getValue(), 0u);
}

TEST_F(MgcpServerTest, SwitchingOffAndOnDeletesAndSendsTheStoredValuesAgain) {
  EXPECT_TRUE(host.mgcp().isActive());
  // The use case is active from the start, so activating it again must leave no trace in the log.
  host.mgcp().activate();
  EXPECT_TRUE(calls().empty());
  host.mgcp().setMomentaryPower(measured(1));
  host.mgcp().deactivate();
  EXPECT_FALSE(host.mgcp().isActive());
  EXPECT_TRUE(host.collectUseCaseInformation().empty());
  // Switching off twice is the same as once: the expected log holds a single deleteAll, notify and
  // release.
  host.mgcp().deactivate();
  // A setter still stores its value while the use case is off, and its data 2 and notify show up
  // in the log. The activation that follows binds, schedules everything and notifies, and the
  // value 2 can be read afterwards.
  host.mgcp().setConsumedEnergy(measured(2));
  host.mgcp().activate();
  EXPECT_EQ(calls(), (std::vector<std::string>{"data 0", "notify", "deleteAll", "notify", "release", "data 2", "notify",
                                               "bind", "scheduleAll", "notify"}));
  EXPECT_EQ(host.collectUseCaseInformation().size(), 1u);
  MeasurementData consumed;
  host.mgcp().provider.getConsumedEnergyMeasurementData(consumed);
  EXPECT_EQ(consumed.getValue().getNumber(), 2);
}

TEST_F(MgcpServerTest, ActivationBeforeAnActorIsStoredDoesNothing) {
  MgcpHost fresh;
  // Without an actor there is nothing to switch off, so the use case still reports itself active.
  // The activation after it does not bind the framework either.
  fresh.mgcp().deactivate();
  EXPECT_TRUE(fresh.mgcp().isActive());
  fresh.mgcp().activate();
  EXPECT_TRUE(fresh.mgcp().isActive());
  EXPECT_FALSE(fresh.mgcp().framework().isBound());
}

TEST_F(MgcpServerTest, TogglingWhileAnotherThreadReadsTheProvider) {
  std::atomic<bool> stop{false};
  // The reader ignores what it gets; the test is about provider reads running while the use case
  // is switched. It captures local variables by reference, so it has to be joined before they go
  // out of scope.
  std::thread reader([&] {
    while (!stop.load()) {
      MeasurementData d;
      host.mgcp().provider.getMomentaryCurrentMeasurementData(Phase::b, d);
      host.mgcp().provider.getGridVoltagePhaseABMeasurementData(d);
      ElectricalConnectionParameterDescriptionData p;
      host.mgcp().provider.getMomentaryCurrentElectricalConnectionParameterDescriptionData(Phase::a, p);
    }
  });
  for (int i = 0; i < 200; ++i) {
    host.mgcp().deactivate();
    // The value is set while the use case is off, for the same phase b that the reader asks for,
    // so storing and reading meet on the same map.
    host.mgcp().setMomentaryCurrent({{AcPhase::b, measured(i)}});
    host.mgcp().activate();
  }
  // The flag must be set before the join, since the reader loops until it sees it. A thread still
  // joinable at its destruction would end the process.
  stop = true;
  reader.join();
  // Each round ends with an activation, so the use case has to be active after the last one.
  EXPECT_TRUE(host.mgcp().isActive());
}

}  // namespace
}  // namespace dorv::usecase::generic::server
