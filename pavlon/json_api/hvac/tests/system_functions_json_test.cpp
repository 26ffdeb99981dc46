// The JSON side of the system functions of rooms and hot-water circuits:
// the notifications' data, and the mode and overrun requests with their
// nacks (a refused write, an invalid mode in any JSON form).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pavlon/json_api/hvac/system_functions.h"
#include "pavlon/usecase/hvac/client_cem.h"
#include "platform/dorv/spine/json_form.h"

namespace dorv::json_api::hvac::client {
namespace {

namespace dd = dorv_datagram;
namespace uc = usecase::hvac::client;
using Mode = usecase::hvac::OperationMode;

jsoncpp::Value parse(const std::string& text) {
  jsoncpp::Value v;
  jsoncpp::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<jsoncpp::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
  return v;
}

using Room = uc::remote::HvacRoom<uc::Mrcsf, uc::Mrhsf, uc::Crcsf, uc::Crhsf>;
using Dhw = uc::remote::DhwCircuit<uc::Mdsf, uc::Cdsf>;

struct Sent {
  std::string name;
  jsoncpp::Value data;
};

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

TEST(SystemFunctionsJson, NotificationsCarryModeTextsAndOverrunStates) {
  detail::Mrcsf<Room>::Listener cooling;
  auto& sent = capture(cooling);
  cooling.onCoolingOperationMode(Mode(Mode::Value::off));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "hvac.mrcsf.operationMode");
  EXPECT_EQ(sent[0].data, parse(R"({"mode": "off"})"));

  detail::Mrhsf<Room>::Listener heating;
  auto& heatingSent = capture(heating);
  heating.onHeatingOperationMode(Mode(Mode::Value::auto_));
  ASSERT_EQ(heatingSent.size(), 1u);
  EXPECT_EQ(heatingSent[0].name, "hvac.mrhsf.operationMode");
  EXPECT_EQ(heatingSent[0].data, parse(R"({"mode": "auto"})"));

  detail::Mdsf<Dhw>::Listener dhw;
  auto& dhwSent = capture(dhw);
  dhw.onOperationMode(Mode(Mode::Value::eco));
  using Status = usecase::hvac::OverrunStatus;
  for (auto s : {Status::Value::on, Status::Value::off, Status::Value::unexpectedOff}) dhw.onOverrun(Status(s));
  ASSERT_EQ(dhwSent.size(), 4u);
  EXPECT_EQ(dhwSent[0].name, "hvac.mdsf.operationMode");
  EXPECT_EQ(dhwSent[0].data, parse(R"({"mode": "eco"})"));
  EXPECT_EQ(dhwSent[1].name, "hvac.mdsf.overrun");
  EXPECT_EQ(dhwSent[1].data, parse(R"({"status": "on"})"));
  EXPECT_EQ(dhwSent[2].data, parse(R"({"status": "off"})"));
  EXPECT_EQ(dhwSent[3].data, parse(R"({"status": "unexpectedOff"})"));

  detail::Crhsf<Room>::Listener supported;
  auto& supportedSent = capture(supported);
  supported.onSupportedHeatingOperationModes({Mode(Mode::Value::eco), Mode(Mode::Value::auto_)});
  supported.onSupportedHeatingOperationModes({Mode(Mode::Value::on)});
  ASSERT_EQ(supportedSent.size(), 2u);
  EXPECT_EQ(supportedSent[0].name, "hvac.crhsf.supportedOperationModes");
  EXPECT_EQ(supportedSent[0].data, parse(R"({"modes": ["auto", "eco"]})"));
  EXPECT_EQ(supportedSent[1].data, parse(R"({"modes": ["on"]})"));
}

template <class Kind>
using Handlers = std::map<std::string, std::function<json_api::client::JsonResult(Kind&, const jsoncpp::Value&)>>;

// A room with its data selected as the framework's scenarios select it,
// writing into `writes`.
class RoomRequests : public ::testing::Test {
 protected:
  RoomRequests() {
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
    for (const auto& [name, text] : kData) getter->storeReceivedData(dd::cmdDataFromJsonByName(name, parse(text), name));
    uc::ConfigurationOfRoomHeatingSystemFunctionHeatingOperationMode().makeSelectors(*getter);
    uc::ConfigurationOfRoomCoolingSystemFunctionCoolingOperationMode().makeSelectors(*getter);
    room.start(&engine);
    engine.setListener(&room);
    detail::Crcsf<Room>::addBindings(&handlers);
    detail::Crhsf<Room>::addBindings(&handlers);
  }
  ~RoomRequests() override { engine.setListener(nullptr); }

  json_api::client::JsonResult request(const std::string& name, const std::string& data) {
    return handlers.at(name)(room, parse(data));
  }

  std::shared_ptr<usecase::core::client::SpineDataGetter> getter =
      std::make_shared<usecase::core::client::SpineDataGetter>();
  std::vector<usecase::core::client::SentWrite> writes;
  usecase::core::client::RemoteEngineActor engine{dd::EntityAddress("d:room", {1}), {}, getter,
                                                  [this](const usecase::core::client::SentWrite& w) { writes.push_back(w); }};
  Room room{getter};
  Handlers<Room> handlers;
};

jsoncpp::Value nack(const char* source, const char* text) {
  return messenger::MessageHelper::createNack(source, messenger::ErrorNumber::GeneralError, text);
}

TEST_F(RoomRequests, AModeOfTheFunctionIsWritten) {
  const auto answer = request("hvac.crhsf.operationMode", R"({"actorId": "d:room:[1]", "mode": "eco"})");
  EXPECT_TRUE(answer.value.isNull());
  EXPECT_TRUE(answer.result.local());
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].id, 27);
  EXPECT_EQ(dd::cmdDataToJson(*writes[0].cmd.getData()),
            parse(R"({"hvacSystemFunctionData": [{"systemFunctionId": 1, "currentOperationModeId": 2}]})"));
}

TEST_F(RoomRequests, InvalidModesAndRefusedWritesAreNackedAndSendNothing) {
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
  EXPECT_EQ(handlers.size(), 3u);
  EXPECT_EQ(handlers.at("hvac.cdsf.startOverrun")(dhw, parse("{}")).value, nack("cdsf", "Could not start overrun"));
  EXPECT_EQ(handlers.at("hvac.cdsf.stopOverrun")(dhw, parse("{}")).value, nack("cdsf", "Could not stop overrun"));
  EXPECT_EQ(handlers.at("hvac.cdsf.operationMode")(dhw, parse(R"({"mode": "on"})")).value,
            nack("cdsf", "Could not set operation mode"));

  getter->storeReceivedData(dd::cmdDataFromJsonByName(
      "HvacOverrunListData", parse(R"({"hvacOverrunData": [{"overrunId": 3, "overrunStatus": "inactive"}]})"), "o"));
  getter->pinSelectors(6, dd::Function::hvacOverrunListData, {std::make_shared<dd::HvacOverrunListDataSelectors>()});
  const auto answer = handlers.at("hvac.cdsf.startOverrun")(dhw, parse("{}"));
  EXPECT_TRUE(answer.value.isNull());
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(dd::cmdDataToJson(*writes[0].cmd.getData()),
            parse(R"({"hvacOverrunData": [{"overrunId": 3, "overrunStatus": "active"}]})"));
  engine.setListener(nullptr);
}

}  // namespace
}  // namespace dorv::json_api::hvac::client
