// The request maps of the MPC and MGCP servers: their names, the nacks of
// missing members, phases that count, and what "active" takes.
#include "pavlon/json_api/generic/server/measurement.h"
#include "platform/dorv/spine/tests/json_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace dorv::json_api::generic::server {
namespace {

using Phase = dorv_datagram::ElectricalConnectionPhaseName;

// A host passes itself to its base as a template argument. The tests cast it to the use case's own
// class to reach setActor, provider and isActive, while the request handlers take the host itself.
struct MpcHost : usecase::UsecaseHost<MpcHost, usecase::generic::server::Mpc> {};
struct MgcpHost : usecase::UsecaseHost<MgcpHost, usecase::generic::server::Mgcp> {};

// Request name to handler. In these tests a handler answers with a null value when it took the
// request and with a nack when it refused it; a failed conversion leaves it as an exception.
template <class Host>
using Map = std::map<std::string, std::function<jsoncpp::Value(Host&, const jsoncpp::Value&)>>;

jsoncpp::Value Parse(const std::string& text) { return dorv_test::parseJson(text); }

// Gives the use case an actor whose electrical connection has the phases a, b and c, which the
// requests by phase work on. The actor gets names by address, so the caller owns that object and
// has to keep it while requests are handled.
template <class Core>
void bindAbc(Core& core, usecase::core::server::ElectricalConnectionPhaseNameExtender& names) {
  dorv_datagram::EntityAddress address;
  address.setEntity({3});
  auto actor = std::make_shared<usecase::core::server::Actor>(nullptr, address, dorv_datagram::EntityType(35u));
  names.setElectricalConnectionPhaseNames({Phase::a, Phase::b, Phase::c});
  actor->setActorExtender(&names);
  core.setActor(actor);
}

TEST(MeasurementServerJson, TheMapsHoldTheirNames) {
  Map<MpcHost> mpc;
  Mpc<MpcHost>::addBindings(&mpc);
  Map<MgcpHost> mgcp;
  Mgcp<MgcpHost>::addBindings(&mgcp);
  std::vector<std::string> names;
  // A std::map is walked in key order, so the expected list has to be alphabetical, whatever the
  // order in which the bindings were added.
  for (const auto& [name, handler] : mgcp) names.push_back(name);
  EXPECT_EQ(mpc.size(), 14u);
  EXPECT_EQ(names, (std::vector<std::string>{"generic.mgcp.active", "generic.mgcp.consumedEnergy",
                                             "generic.mgcp.feedInEnergy", "generic.mgcp.gridFrequency",
                                             "generic.mgcp.gridVoltage", "generic.mgcp.momentaryCurrent",
                                             "generic.mgcp.momentaryPower", "generic.mgcp.pvFeedInLimit"}));
}

TEST(MeasurementServerJson, MpcNacksAndPhasesThatCount) {
  Map<MpcHost> map;
  Mpc<MpcHost>::addBindings(&map);
  MpcHost host;
  usecase::core::server::ElectricalConnectionPhaseNameExtender names;
  bindAbc(static_cast<usecase::generic::server::Mpc<MpcHost>&>(host), names);
  struct Case {
    std::string name, data, text;
  };
  // Two kinds of refusal: the member is missing, or it is there but no phase in it counts. A
  // member under another name is as good as missing, as "power" sent to energyConsumedTotal shows.
  // In powerPhases "b" has no value and "n" is not a phase taken here, so nothing is left to set.
  const std::vector<Case> cases = {
      {"generic.mpc.powerTotal", "{}", "Set total power failed: 'power' element not set"},
      {"generic.mpc.energyConsumedTotal", R"({"power": {}})", "Set total consumed energy failed: 'energy' element not set"},
      {"generic.mpc.energyProducedTotal", "{}", "Set total produced energy failed: 'energy' element not set"},
      {"generic.mpc.frequency", R"({"gridFrequency": {}})", "Set frequency failed: 'frequency' element not set"},
      {"generic.mpc.powerPhases", R"({"power": {"b": {}, "n": {"value": {"number": 1, "scale": 0}}}})",
       "Set phase power failed: phase elements not set"},
      {"generic.mpc.currentPhases", "{}", "Set phase current failed: 'current' element not set"},
      {"generic.mpc.currentPhases", R"({"current": {}})", "Set phase current failed: phase elements not set"},
      {"generic.mpc.voltage", R"({"voltage": {"a-n": {}}})", "Set phase voltage failed: phase elements not set"},
  };
  for (const auto& c : cases) {
    // A missing name makes at throw, so a lost binding fails the test here instead of passing
    // unnoticed. The answer is compared as a whole, including its source "mpc" and the error
    // number.
    const auto answer = map.at(c.name)(host, Parse(c.data));
    EXPECT_EQ(answer, messenger::MessageHelper::createNack("mpc", messenger::ErrorNumber::GeneralError, c.text))
        << c.name;
  }
  // "b-n" without a value is left out; "a-n" is taken.
  EXPECT_TRUE(map.at("generic.mpc.voltage")(
                     host, Parse(R"({"voltage": {"a-n": {"value": {"number": 230, "scale": 0}}, "b-n": {}}})"))
                  .isNull());
  // The null answer says only that the request was taken. Reading the provider shows what was
  // stored: 230 for a-n and nothing for b-n.
  dorv_datagram::MeasurementData an, bn;
  auto& provider = static_cast<usecase::generic::server::Mpc<MpcHost>&>(host).provider;
  provider.getVoltagePhaseANMeasurementData(an);
  provider.getVoltagePhaseBNMeasurementData(bn);
  EXPECT_EQ(an.getValue().getNumber(), 230);
  EXPECT_TRUE(bn.isEmpty());
}

TEST(MeasurementServerJson, MgcpMembersGoToTheConversion) {
  Map<MgcpHost> map;
  Mgcp<MgcpHost>::addBindings(&map);
  MgcpHost host;
  usecase::core::server::ElectricalConnectionPhaseNameExtender names;
  auto& core = static_cast<usecase::generic::server::Mgcp<MgcpHost>&>(host);
  bindAbc(core, names);
  // Unlike the MPC requests, which nack a missing "power", this one hands the absent member to the
  // conversion, which throws. A member that is null, as in the next line, ends the same way.
  EXPECT_THROW(map.at("generic.mgcp.momentaryPower")(host, Parse("{}")), std::invalid_argument);
  EXPECT_THROW(map.at("generic.mgcp.pvFeedInLimit")(host, Parse(R"({"pvFeedInLimit": null})")), std::invalid_argument);
  // "frequency", not "gridFrequency".
  EXPECT_TRUE(map.at("generic.mgcp.gridFrequency")(host, Parse(R"({"frequency": {"value": {"number": 50, "scale": 0}}})"))
                  .isNull());
  // An element present but empty counts and fails in the conversion.
  EXPECT_THROW(map.at("generic.mgcp.gridVoltage")(host, Parse(R"({"voltage": {"b-n": {}}})")), std::invalid_argument);
  // "d" is no known phase, so no element counts and the request is nacked before any conversion.
  // An empty "b-n" above does count for MGCP and throws, whereas MPC nacks an empty "a-n".
  EXPECT_EQ(map.at("generic.mgcp.momentaryCurrent")(host, Parse(R"({"momentaryCurrent": {"d": {}}})")),
            messenger::MessageHelper::createNack("mgcp", messenger::ErrorNumber::GeneralError,
                                                 "Set phase momentaryCurrent failed: phase elements not set"));
}

TEST(MeasurementServerJson, ActiveTakesBooleansNumbersAndNull) {
  Map<MgcpHost> map;
  Mgcp<MgcpHost>::addBindings(&map);
  MgcpHost host;
  usecase::core::server::ElectricalConnectionPhaseNameExtender names;
  auto& core = static_cast<usecase::generic::server::Mgcp<MgcpHost>&>(host);
  bindAbc(core, names);
  const auto active = map.at("generic.mgcp.active");
  // The nack names "active" as its source, not "mgcp". Only an absent member is refused like this;
  // a null one is present and is taken as false.
  EXPECT_EQ(active(host, Parse("{}")),
            messenger::MessageHelper::createNack("active", messenger::ErrorNumber::GeneralError,
                                                 "Could not activate/deactivate: Element 'active' missing"));
  EXPECT_TRUE(active(host, Parse(R"({"active": null})")).isNull());
  EXPECT_FALSE(core.isActive());
  // A number other than zero is taken as true. This also leaves the use case active for the loop
  // below.
  EXPECT_TRUE(active(host, Parse(R"({"active": 2})")).isNull());
  EXPECT_TRUE(core.isActive());
  // The text "false" is not read as a boolean. Each of these throws and must leave the state as it
  // was; since that is true by now, a handler that cleared it before throwing would be noticed.
  for (const char* bad : {R"({"active": "false"})", R"({"active": []})", R"({"active": {}})"}) {
    EXPECT_THROW(active(host, Parse(bad)), std::invalid_argument) << bad;
    EXPECT_TRUE(core.isActive()) << bad;
  }
}

}  // namespace
}  // namespace dorv::json_api::generic::server
