/*
 * Sends requests straight to the router, without a network connection, and checks the answers
 * along with their effects on the handler and on the fake driver. StartServer binds the routes to
 * the handler, so StartHandler has to run first. The single test is one long story: its rows share
 * the same wallboxes, pauses and driver failure, and the call counts at the end add up over the
 * whole test. A row moved or inserted can therefore change what later checks should expect.
 */
#include <set>

#include "tavessa/evse/tests/registryfixture.h"

#include "foundation/json/nlohmann.h"

namespace hesk::tavessa::evse::testing {
namespace {

using Call = FakeBrisko::Call;
using nlohmann::ordered_json;

struct Answer {
  int status;
  std::string contentType;
  std::string body;
  bool hasBody;
};

class RoutesTest : public RegistryTest {
 protected:
  void StartServer() {
    server_ = rest::MakeServer("/api/tavessa");
    for (const auto& r : Routes(handler_).All()) server_->AddRoute(r.Method, r.Pattern, r.Handler);
  }
  Answer Ask(const std::string& method, const std::string& path, const std::string& body = "") {
    rest::Request req;
    req.Method = method;
    req.Path = "/api/tavessa" + path;
    req.Body = body;
    rest::ResponseWriter out;
    server_->GetRouter().Dispatch(req, out);
    std::string type;
    for (const auto& [k, v] : out.headers)
      if (k == "Content-Type") type = v;
    return {out.status, type, out.body, !out.body.empty()};
  }
  std::unique_ptr<rest::Server> server_;
};

// Every answer of the wallbox routes, in the order a user might ask; each row
// may check what the request changed.
TEST_F(RoutesTest, AnswersOfTheWallboxRoutes) {
  StartHandler();
  StartServer();
  EXPECT_EQ(Ask("GET", "/evses").body, "[]");
  EXPECT_EQ(Ask("GET", "/evselist").body, "[]");
  EXPECT_EQ(Ask("GET", "/evparameterlist").body, "{}");

  // Listed as b2 before b1 on purpose of order: the answers below come sorted by id. The word
  // "zero" is no number, and b1 is expected with one outlet; lacking a parent_uuid, it is its own
  // parent.
  BriskoGcrs({{"b2", {{"number_of_outlets", "2"}, {"outlet", "1"}, {"parent_uuid", "p-1"}, {"ip", "10.0.0.7"}}},
              {"b1", {{"number_of_outlets", "zero"}}}});
  KaviroChange([&] { kaviro_->AddWallbox("k1", "Carport"); });
  BriskoGdrs({{"b1", {10, 8000}}});  // charging: paused for probing and listed
  ASSERT_EQ(Listed(), std::vector<std::string>{"b1"});

  // The 8000 mA on each phase set the three phase flags, while total stays false. The limits are
  // zero because no probing has succeeded yet.
  const std::string b1Ev =
      R"({"min_current":0,"max_current":0,"phases_used":{"total":false,"l1":true,"l2":true,"l3":true},"probing_successful":false})";
  const std::string noEv =
      R"({"min_current":0,"max_current":0,"phases_used":{"total":false,"l1":false,"l2":false,"l3":false},"probing_successful":false})";
  // The order of the keys matters: ordered_json keeps it and compares objects entry by entry, so a
  // reordered answer would fail.
  auto api = [](const std::string& uuid, const std::string& parent, const std::string& label, const std::string& ip,
                int state, const std::string& manufacturer, int outlets, int outlet) {
    return ordered_json{{"uuid", uuid},
                        {"parent_uuid", parent},
                        {"label", label},
                        {"ip", ip},
                        {"slave_addr", ""},
                        {"modbus_interface", ""},
                        {"state", state},
                        {"manufacturer", manufacturer},
                        {"model", ""},
                        {"updateable", false},
                        {"phase_usage_state", 0},
                        {"phase_usage_result", 0},
                        {"supports_phase_switching", false},
                        {"number_of_outlets", outlets},
                        {"outlet", outlet}};
  };
  const std::string evselist = ordered_json{api("b1", "b1", "Label b1", "", 10, "waltherwerke", 1, 0),
                                            api("b2", "p-1", "Label b2", "10.0.0.7", 0, "waltherwerke", 2, 1),
                                            api("k1", "k1", "Carport", "", 0, "eebus", 1, 0)}
                                   .dump();

  // A `want` of "*" accepts any JSON string, for texts that come from the decoder. `then` runs
  // after the answer is checked and before the next request, so it may also prepare the driver for
  // the following rows.
  struct Row {
    std::string method, path, body;
    int status;
    std::string want;  // the JSON answer; "" for no body
    std::function<void()> then = nullptr;
  };
  // The body is decoded before the id is looked up: zz without a body gets 400, but with a valid
  // body 404.
  const std::vector<Row> rows = {
      {"GET", "/evse/b1/ev", "", 200, b1Ev},
      {"GET", "/evse/zz/ev", "", 404, R"("invalid evse id: zz")"},
      {"GET", "/evse/b1/ischarging", "", 200, "true"},
      {"GET", "/evse/k1/ischarging", "", 200, "false"},
      {"GET", "/evse/zz/ischarging", "", 404, R"("invalid evse id: zz")"},
      {"GET", "/evselist", "", 200, evselist},
      {"GET", "/evparameterlist", "", 200, R"({"b1":)" + b1Ev + R"(,"b2":)" + noEv + R"(,"k1":)" + noEv + "}"},
      // Pause and resume by hand.
      {"PUT", "/evse/b1/setcharging", "", 400, "*"},
      {"PUT", "/evse/zz/setcharging", "", 400, "*"},
      {"PUT", "/evse/b1/setcharging", R"({"pause":"yes"})", 400, "*"},
      {"PUT", "/evse/b1/setcharging", "[1]", 400, "*"},
      {"PUT", "/evse/zz/setcharging", R"({"pause":true})", 404, R"("invalid evse id: zz")"},
      {"PUT", "/evse/b1/setcharging", R"({"pause":true,"other":1})", 204, "",
       [&] {
         EXPECT_TRUE(Listed().empty());
         EXPECT_TRUE(handler_->GetEvPausedState("b1"));
         EXPECT_EQ(Evse("b1")->GetState(), 14);
         auto calls = brisko_.Calls();
         // Guards the index size() - 2 below, which would wrap around with fewer than two calls.
         ASSERT_GE(calls.size(), 2u);
         // The override has to reach the driver before the zero currents, which are the last call
         // of a pause.
         EXPECT_EQ(calls[calls.size() - 2], (Call{"SetStateOverride", "b1", 14, 0, 0, true}));
         EXPECT_EQ(calls.back(), (Call{"SetMaxChargingCurrent", "b1", 0, 0, 0, true, true, true}));
       }},
      {"PUT", "/evse/b1/setcharging", R"({"pause":true})", 204, "",
       [&] { EXPECT_EQ(brisko_.Calls().back().method, "SetMaxChargingCurrent"); }},
      {"PUT", "/evse/b1/setcharging", "{}", 204, "",
       [&] {
         // A body without "pause" counts as false and so resumes: b1 is back in the list and its
         // override is lifted.
         EXPECT_EQ(Listed(), std::vector<std::string>{"b1"});
         EXPECT_FALSE(handler_->GetEvPausedState("b1"));
         EXPECT_EQ(Evse("b1")->GetState(), 0);
         EXPECT_EQ(brisko_.Calls().back(), (Call{"SetStateOverride", "b1", 0, 0, 0, false}));
         // Stays in force over the next rows and is cleared only after the phase usage row.
         brisko_.Fail("Modbus write failed");
       }},
      // The driver refuses: 502, nothing changes.
      {"PUT", "/evse/b1/setcharging", R"({"pause":true})", 502, R"("Modbus write failed")",
       [&] {
         EXPECT_EQ(Listed(), std::vector<std::string>{"b1"});
         EXPECT_FALSE(handler_->GetEvPausedState("b1"));
       }},
      // Phase usage: every known wallbox in the order of the ids; the first
      // refusal ends the request with its text.
      {"PUT", "/phaseusage", R"({"phase_usage":256})", 400, "*"},
      {"PUT", "/phaseusage", R"({"phase_usage":-1})", 400, "*"},
      {"PUT", "/phaseusage", "not json", 400, "*"},
      {"PUT", "/phaseusage", R"({"phase_usage":2})", 400, R"("Modbus write failed")",
       [&] {
         auto calls = brisko_.CallsOf("SetPhaseUsageDBUS");
         // A single call, although b2 is known too, shows that the refusal by b1 ended the loop.
         // It also shows that the three bad bodies before it, with 256 and -1 outside a byte's
         // range, never reached the driver.
         ASSERT_EQ(calls.size(), 1u);
         EXPECT_EQ(calls[0].id, "b1");
         brisko_.Fail("");
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method + " " + row.path + " " + row.body);
    Answer a = Ask(row.method, row.path, row.body);
    EXPECT_EQ(a.status, row.status) << a.body;
    if (row.want.empty()) {
      EXPECT_FALSE(a.hasBody) << a.body;
    } else {
      EXPECT_EQ(a.contentType, "application/json");
      // Parsing without exceptions turns bad JSON into a discarded value, so the test can report
      // the body instead of throwing.
      auto body = ordered_json::parse(a.body, nullptr, false);
      ASSERT_FALSE(body.is_discarded()) << a.body;
      if (row.want == "*") {
        EXPECT_TRUE(body.is_string()) << a.body;  // the decoder's own text
      } else {
        EXPECT_EQ(body, ordered_json::parse(row.want)) << a.body;
      }
    }
    if (row.then) row.then();
  }

  // GET /evses: identity, measured currents and state of every wallbox.
  auto evses = ordered_json::parse(Ask("GET", "/evses").body);
  ASSERT_EQ(evses.size(), 3u);
  EXPECT_EQ(evses[0]["manufacturer_data"]["id"], "b1");
  EXPECT_EQ(evses[0]["manufacturer_data"]["topic"], kBriskoConfig);
  // Only the three phase currents were published, so the total stays 0.
  EXPECT_EQ(evses[0]["charging_current"], (ordered_json{{"total", 0}, {"l1", 8000}, {"l2", 8000}, {"l3", 8000}}));
  // Still 0 from the resume, not the 10 published earlier, since no new values have come since.
  EXPECT_EQ(evses[0]["state"], 0);
  EXPECT_EQ(evses[2]["manufacturer_data"]["manufacturer"], "eebus");
  EXPECT_EQ(kaviro_->Calls().size(), 0u);

  // The EEBUS wallbox's driver offers no phase usage: the Walther-Werke
  // wallboxes before it take the setting, the answer is its refusal.
  Answer refused = Ask("PUT", "/phaseusage", "{}");
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("Unknown method"), std::string::npos) << refused.body;
  auto calls = brisko_.CallsOf("SetPhaseUsageDBUS");
  // One refused call from the table, then b1 and b2 from this request; k1 comes last in id order,
  // so both were served before its refusal. The empty object sets phase usage 0.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].id, "b1");
  EXPECT_EQ(calls[2].id, "b2");
  EXPECT_EQ(calls[2].a, 0u);
  // Without it, every wallbox takes it.
  KaviroChange([&] { kaviro_->RemoveWallbox("k1"); });
  // Checked first because the next request succeeds only when k1 is gone.
  ASSERT_EQ(Known(), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(Ask("PUT", "/phaseusage", R"({"phase_usage":3})").status, 204);
  calls = brisko_.CallsOf("SetPhaseUsageDBUS");
  // The three calls so far plus one each for b1 and b2.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[3].id, "b1");
  EXPECT_EQ(calls[4].id, "b2");
  EXPECT_EQ(calls[4].a, 3u);
}

}  // namespace
}  // namespace hesk::tavessa::evse::testing
