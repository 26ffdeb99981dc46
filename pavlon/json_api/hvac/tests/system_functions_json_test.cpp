// The JSON side of the system functions of rooms and hot-water circuits:
// the notifications' data, and the mode and overrun requests with their
// nacks (a refused write, an invalid mode in any JSON form).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pavlon/json_api/hvac/system_functions.h"
#include "pavlon/usecase/core/tests/spine_json.h"
#include "pavlon/usecase/hvac/client_cem.h"
#include "platform/dorv/spine/json_form.h"

namespace dorv::json_api::hvac::client {
namespace {

namespace dd = dorv_datagram;
namespace uc = usecase::hvac::client;
using Mode = usecase::hvac::OperationMode;
using usecase::test_support::parse;
using usecase::test_support::record;

using Room = uc::remote::HvacRoom<uc::Mrcsf, uc::Mrhsf, uc::Crcsf, uc::Crhsf>;
using Dhw = uc::remote::DhwCircuit<uc::Mdsf, uc::Cdsf>;

// One recorded notification. Both members are copies, so they stay readable after the listener
// call that produced them has returned.
struct Sent {
  std::string name;
  jsoncpp::Value data;
};

// Replaces the listener's notify with a recorder and returns the list it fills. The list is a
// function-local static, so there is one per listener type L; a second capture of the same type
// empties it and shares it with the first. The recorder needs no capture for the same reason, and
// the returned reference never dangles.
template <class L>
std::vector<Sent>& capture(L& listener) {
  static std::vector<Sent> sent;
  sent.clear();
  listener.notify = [](const std::string& name, const jsoncpp::Value& data) {
    sent.push_back({name, data});
    return true;
  };
  return sent;
}

// Lets `events` call a listener of type L and checks what it notified, in
// order: each notification's name and data (JSON text).
template <class L, class Events>
void expectNotifications(Events events, const std::vector<std::pair<std::string, std::string>>& expected) {
  L listener;
  auto& sent = capture(listener);
  events(listener);
  // Stops here on a wrong count, because the loop below indexes sent by the positions of expected.
  ASSERT_EQ(sent.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(sent[i].name, expected[i].first) << i;
    // Both sides are compared as parsed values, so spacing and key order in the expected text do
    // not matter.
    EXPECT_EQ(sent[i].data, parse(expected[i].second)) << i;
  }
}

TEST(SystemFunctionsJson, NotificationsCarryModeTextsAndOverrunStates) {
  // A fatal assertion inside a helper only leaves the helper; the wrapper makes the test itself
  // stop as well. The last call below has nothing after it and does without.
  ASSERT_NO_FATAL_FAILURE(expectNotifications<detail::Mrcsf<Room>::Listener>(
      [](auto& cooling) { cooling.onCoolingOperationMode(Mode(Mode::Value::off)); },
      {{"hvac.mrcsf.operationMode", R"({"mode": "off"})"}}));
  ASSERT_NO_FATAL_FAILURE(expectNotifications<detail::Mrhsf<Room>::Listener>(
      [](auto& heating) { heating.onHeatingOperationMode(Mode(Mode::Value::auto_)); },
      {{"hvac.mrhsf.operationMode", R"({"mode": "auto"})"}}));
  using Status = usecase::hvac::OverrunStatus;
  ASSERT_NO_FATAL_FAILURE(expectNotifications<detail::Mdsf<Dhw>::Listener>(
      [](auto& dhw) {
        dhw.onOperationMode(Mode(Mode::Value::eco));
        for (auto s : {Status::Value::on, Status::Value::off, Status::Value::unexpectedOff}) dhw.onOverrun(Status(s));
      },
      {{"hvac.mdsf.operationMode", R"({"mode": "eco"})"},
       {"hvac.mdsf.overrun", R"({"status": "on"})"},
       {"hvac.mdsf.overrun", R"({"status": "off"})"},
       {"hvac.mdsf.overrun", R"({"status": "unexpectedOff"})"}}));
  expectNotifications<detail::Crhsf<Room>::Listener>(
      [](auto& supported) {
        // The modes are given as eco, auto but expected as auto, eco: the order in the
        // notification does not follow the order written here.
        supported.onSupportedHeatingOperationModes({Mode(Mode::Value::eco), Mode(Mode::Value::auto_)});
        supported.onSupportedHeatingOperationModes({Mode(Mode::Value::on)});
      },
      {{"hvac.crhsf.supportedOperationModes", R"({"modes": ["auto", "eco"]})"},
       {"hvac.crhsf.supportedOperationModes", R"({"modes": ["on"]})"}});
}

// The map that addBindings fills: full request name to a callable taking the actor and the
// request's data.
template <class Kind>
using Handlers = std::map<std::string, std::function<json_api::client::JsonResult(Kind&, const jsoncpp::Value&)>>;

// A room with its data selected as the framework's scenarios select it,
// writing into `writes`.
class RoomRequests : public ::testing::Test {
 protected:
  // The records are stored before makeSelectors is given the getter, then the room is started on
  // the engine and registered as its listener, and only then are both functions' requests bound
  // into the one map.
  RoomRequests() {
    // Function 1 is heating with modes 1 (auto) and 2 (eco), currently auto; function 2 is cooling
    // with mode 3 (off) alone. The tests rely on eco being known to heating and not to cooling.
    const char* kData[][2] = {
        {"HvacSystemFunctionDescriptionListData",
         R"({"hvacSystemFunctionDescriptionData": [{"systemFunctionId": 1, "systemFunctionType": "heating"},
             {"systemFunctionId": 2, "systemFunctionType": "cooling"}]})"},
        {"HvacSystemFunctionOperationModeRelationListData",
         R"({"hvacSystemFunctionOperationModeRelationData": [{"systemFunctionId": 1, "operationModeId": [1, 2]},
             {"systemFunctionId": 2, "operationModeId": [3]}]})"},
        {"HvacOperationModeDescriptionListData",
         R"({"hvacOperationModeDescriptionData": [{"operationModeId": 1, "operationModeType": "auto"},
             {"operationModeId": 2, "operationModeType": "eco"}, {"operationModeId": 3, "operationModeType": "off"}]})"},
        {"HvacSystemFunctionListData",
         R"({"hvacSystemFunctionData": [{"systemFunctionId": 1, "currentOperationModeId": 1},
             {"systemFunctionId": 2, "currentOperationModeId": 3}]})"},
    };
    for (const auto& [name, text] : kData) getter->storeReceivedData(record(name, text));
    uc::ConfigurationOfRoomHeatingSystemFunctionHeatingOperationMode().makeSelectors(*getter);
    uc::ConfigurationOfRoomCoolingSystemFunctionCoolingOperationMode().makeSelectors(*getter);
    room.start(&engine);
    engine.setListener(&room);
    detail::Crcsf<Room>::addBindings(&handlers);
    detail::Crhsf<Room>::addBindings(&handlers);
  }
  // The room is declared after the engine and so destroyed before it; clearing the listener first
  // keeps the engine from holding a pointer to a dead room.
  ~RoomRequests() override { engine.setListener(nullptr); }

  // Calls the bound handler directly, without a messenger. A name that was never bound makes at()
  // throw, so a misspelt request fails the test.
  json_api::client::JsonResult request(const std::string& name, const std::string& data) {
    return handlers.at(name)(room, parse(data));
  }

  std::shared_ptr<usecase::core::client::SpineDataGetter> getter =
      std::make_shared<usecase::core::client::SpineDataGetter>();
  // Declared before the engine, whose write callback appends to it, so that it outlives the
  // engine.
  std::vector<usecase::core::client::SentWrite> writes;
  usecase::core::client::RemoteEngineActor engine{dd::EntityAddress("d:room", {1}), {}, getter,
                                                  [this](const usecase::core::client::SentWrite& w) { writes.push_back(w); }};
  Room room{getter};
  Handlers<Room> handlers;
};

// Builds the whole expected reply, so a comparison covers source, error number and text together.
jsoncpp::Value nack(const char* source, const char* text) {
  return messenger::MessageHelper::createNack(source, messenger::ErrorNumber::GeneralError, text);
}

TEST_F(RoomRequests, AModeOfTheFunctionIsWritten) {
  // Heating lists modes 1 and 2, and eco is the type of mode 2, so the write below must carry
  // currentOperationModeId 2 for function 1.
  const auto answer = request("hvac.crhsf.operationMode", R"({"actorId": "d:room:[1]", "mode": "eco"})");
  EXPECT_TRUE(answer.value.isNull());
  EXPECT_TRUE(answer.result.local());
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].id, 27);
  EXPECT_EQ(dd::cmdDataToJson(*writes[0].cmd.getData()),
            parse(R"({"hvacSystemFunctionData": [{"systemFunctionId": 1, "currentOperationModeId": 2}]})"));
}

TEST_F(RoomRequests, InvalidModesAndRefusedWritesAreNackedAndSendNothing) {
  // In turn: an unknown text, an object, a number, a wrongly cased text, no mode at all, and data
  // that is an array or a plain string. "Off" shows that matching is case-sensitive, since "off"
  // is the one mode cooling has.
  const char* kInvalid[] = {R"({"mode": "nonsense"})", R"({"mode": {}})", R"({"mode": 1})", R"({"mode": "Off"})",
                            R"({"actorId": "d:room:[1]"})", R"([])", R"("mode")"};
  for (const char* data : kInvalid) {
    const auto answer = request("hvac.crcsf.operationMode", data);
    EXPECT_EQ(answer.value, nack("crcsf", "Could not set cooling operation mode (invalid mode)")) << data;
    EXPECT_FALSE(answer.result) << data;
  }
  EXPECT_EQ(request("hvac.crhsf.operationMode", R"({"mode": []})").value,
            nack("crhsf", "Could not set heating operation mode (invalid mode)"));
  // A mode the cooling function does not describe.
  EXPECT_EQ(request("hvac.crcsf.operationMode", R"({"mode": "eco"})").value,
            nack("crcsf", "Could not set cooling operation mode"));
  EXPECT_TRUE(writes.empty());
}

TEST(DhwRequests, OverrunWithoutCachedOverrunIsNacked) {
  auto getter = std::make_shared<usecase::core::client::SpineDataGetter>();
  std::vector<usecase::core::client::SentWrite> writes;
  usecase::core::client::RemoteEngineActor engine(dd::EntityAddress("d:dhw", {1}), {}, getter,
                                                  [&writes](const usecase::core::client::SentWrite& w) { writes.push_back(w); });
  Dhw dhw(getter);
  dhw.start(&engine);
  engine.setListener(&dhw);
  Handlers<Dhw> handlers;
  detail::Cdsf<Dhw>::addBindings(&handlers);
  // The three requests called below; binding another one to this use case changes the count.
  EXPECT_EQ(handlers.size(), 3u);
  // The getter is still empty, so none of the three requests has data to work on. "on" is a valid
  // mode text, hence the nack without "(invalid mode)".
  EXPECT_EQ(handlers.at("hvac.cdsf.startOverrun")(dhw, parse("{}")).value, nack("cdsf", "Could not start overrun"));
  EXPECT_EQ(handlers.at("hvac.cdsf.stopOverrun")(dhw, parse("{}")).value, nack("cdsf", "Could not stop overrun"));
  EXPECT_EQ(handlers.at("hvac.cdsf.operationMode")(dhw, parse(R"({"mode": "on"})")).value,
            nack("cdsf", "Could not set operation mode"));

  // Stores one inactive overrun with id 3, then selects its list, so that the same start request
  // now succeeds.
  getter->storeReceivedData(dd::cmdDataFromJsonByName(
      "HvacOverrunListData", parse(R"({"hvacOverrunData": [{"overrunId": 3, "overrunStatus": "inactive"}]})"), "o"));
  getter->pinSelectors(6, dd::Function::hvacOverrunListData, {std::make_shared<dd::HvacOverrunListDataSelectors>()});
  const auto answer = handlers.at("hvac.cdsf.startOverrun")(dhw, parse("{}"));
  EXPECT_TRUE(answer.value.isNull());
  ASSERT_EQ(writes.size(), 1u);
  // The id comes from the cached record and only the status changes, from inactive to active.
  EXPECT_EQ(dd::cmdDataToJson(*writes[0].cmd.getData()),
            parse(R"({"hvacOverrunData": [{"overrunId": 3, "overrunStatus": "active"}]})"));
  // dhw is destroyed before engine, being declared later, so the engine must let go of it first.
  engine.setListener(nullptr);
}

}  // namespace
}  // namespace dorv::json_api::hvac::client
