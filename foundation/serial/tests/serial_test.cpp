/*
 * Tests the serial client end to end over a private bus, with a small in-memory registry answering
 * in place of the configuration service. The fixture starts the registry, then connects a client
 * named "brisko"; tests drive the client and compare both its results and the calls the registry
 * recorded. Further tests run without that registry, to see bus errors and a reply of the wrong
 * type, or check the JSON forms alone.
 */
#include "foundation/serial/serial.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "foundation/dbus/dbus.h"
#include "foundation/serial/serialcontrol/serialcontrol.h"
#include "tests/support/dbus.h"

namespace hesk::serial {
namespace {

// Line settings as a driver stores them with its binding.
struct Line {
  uint32_t baudrate = 9600;
  uint8_t databits = 7;
  Parity parity = Parity::None;
};
// BindInterface builds a nlohmann::ordered_json, so the encoder takes that type, and the keys
// appear in the text in the order given here. Parity goes through its own to_json, which throws on
// an invalid value.
void to_json(nlohmann::ordered_json& j, const Line& l) {
  j = {{"baudrate", l.baudrate}, {"databits", l.databits}, {"parity", l.parity}};
}
// Each key is tested first because at() throws on a missing one. Fields are set in turn, so an
// invalid parity throws after baudrate and databits have already been overwritten.
void from_json(const nlohmann::json& j, Line& l) {
  if (j.contains("baudrate")) j.at("baudrate").get_to(l.baudrate);
  if (j.contains("databits")) j.at("databits").get_to(l.databits);
  if (j.contains("parity")) j.at("parity").get_to(l.parity);
}

// A small registry on the bus, answering as the configuration service does,
// that records every call's arguments.
class Registry {
 public:
  // The names given here start free and are the ones BindInterface accepts. The handlers capture
  // this, so the object has to stay in place as long as the service runs.
  explicit Registry(std::vector<std::string> names) {
    for (auto& n : names) owners_[n] = std::nullopt;
    dbus::Interface iface(serialcontrol::InterfaceName());
    iface.Method("ListInterfaces", "s", "a{sy}", [this](const std::string& app) -> Result<std::map<std::string, uint8_t>> {
          std::lock_guard lock(mutex_);
          calls_.push_back("ListInterfaces " + app);
          std::map<std::string, uint8_t> out;
          // The state depends on who asks: with APP2 held by "otherapp", "brisko" gets 2 and
          // "otherapp" itself gets 1.
          for (const auto& [n, o] : owners_) out[n] = !o ? 0 : (o->first == app ? 1 : 2);
          return out;
        })
        .Method("GetInterface", "ss", "s", [this](const std::string& app, const std::string& name) -> Result<std::string> {
          std::lock_guard lock(mutex_);
          calls_.push_back("GetInterface " + app + " " + name);
          auto it = owners_.find(name);
          if (it == owners_.end() || !it->second || it->second->first != app) return Fail("interface not bound");
          return it->second->second;
        })
        .Method("BindInterface", "sssb", "",
                [this](const std::string& app, const std::string& name, const std::string& config, bool rebind) -> Result<void> {
                  std::lock_guard lock(mutex_);
                  // Recorded before any check, so refused calls appear in Calls() too.
                  calls_.push_back("BindInterface " + app + " " + name + " " + config + (rebind ? " rebind" : ""));
                  // With exceptions turned off, parse returns a discarded value for malformed
                  // text. The text "null" is valid JSON and passes.
                  if (app.empty() || nlohmann::json::parse(config, nullptr, false).is_discarded()) {
                    return Fail("invalid configuration");
                  }
                  auto it = owners_.find(name);
                  if (it == owners_.end()) return Fail("invalid interface name");
                  // A rebind needs the caller to be the present owner. A plain bind needs a free
                  // interface, so even the owner is refused without rebind.
                  if (rebind && (!it->second || it->second->first != app)) return Fail("interface not bound");
                  if (!rebind && it->second) return Fail("interface not available");
                  it->second = std::pair{app, config};
                  return {};
                })
        .Method("UnbindInterface", "ss", "", [this](const std::string& app, const std::string& name) -> Result<void> {
          std::lock_guard lock(mutex_);
          calls_.push_back("UnbindInterface " + app + " " + name);
          auto it = owners_.find(name);
          if (it == owners_.end() || !it->second || it->second->first != app) return Fail("interface not bound");
          it->second.reset();
          return {};
        })
        .Method("Reset", "ss", "", [this](const std::string& app, const std::string& name) -> Result<void> {
          std::lock_guard lock(mutex_);
          calls_.push_back("Reset " + app + " " + name);
          auto it = owners_.find(name);
          if (it == owners_.end() || !it->second || it->second->first != app) return Fail("interface not bound");
          // Only ownership is checked; the binding and its configuration stay as they are.
          return {};
        })
        .Method("SetOperState", "ssy", "", [this](const std::string& app, const std::string& name, uint8_t state) -> Result<void> {
          std::lock_guard lock(mutex_);
          // to_string promotes the byte to int, so state 4 is recorded as "4" and not as a
          // character.
          calls_.push_back("SetOperState " + app + " " + name + " " + std::to_string(state));
          auto it = owners_.find(name);
          if (it == owners_.end() || !it->second || it->second->first != app) return Fail("interface not bound");
          return {};
        });
    auto svc = dbus::NewService(dbus::BusName("norvane1"));
    if (!svc) throw std::runtime_error(svc.error().message);
    service_ = std::move(*svc);
    // The interface is exported before serving starts, and Serve is skipped if Export fails.
    // Failures throw because gtest's ASSERT macros cannot be used in a constructor.
    if (!service_->Export(dbus::ObjectPath("norvane1"), std::move(iface)) || !service_->Serve()) {
      throw std::runtime_error("cannot export the registry");
    }
  }

  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Sets an owner directly, without the bus: nothing is recorded or checked, and an existing
  // binding is replaced. Tests use it to prepare bindings the client could not make itself, such
  // as another application's.
  void Bind(const std::string& name, const std::string& app, const std::string& config) {
    std::lock_guard lock(mutex_);
    owners_[name] = std::pair{app, config};
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::optional<std::pair<std::string, std::string>>> owners_;
  std::vector<std::string> calls_;
  // Declared last, so it is destroyed first, while the mutex and maps its handlers use still
  // exist.
  std::unique_ptr<dbus::Service> service_;
};

// Gives each test a fresh bus, a registry with APP1 and APP2 free, and a connected client. bus_ is
// constructed before SetUp runs and outlives the other two, which TearDown releases client first.
class SerialClient : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = std::make_unique<Registry>(std::vector<std::string>{"APP1", "APP2"});
    auto c = NewClient("brisko");
    ASSERT_TRUE(c);
    client_ = std::move(*c);
  }
  void TearDown() override {
    client_.reset();
    registry_.reset();
  }

  testing::PrivateBus bus_;
  std::unique_ptr<Registry> registry_;
  std::unique_ptr<Client> client_;
};

TEST_F(SerialClient, ListShowsFreeAndTakenInterfaces) {
  registry_->Bind("APP2", "otherapp", "{}");
  auto list = client_->ListInterfaces();
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(*list, (std::map<std::string, BindState>{{"APP1", BindState::Unbound}, {"APP2", BindState::Unavailable}}));
  EXPECT_EQ(nlohmann::json(*list).dump(), R"({"APP1":"unbound","APP2":"unavailable"})");
  // The single entry also shows that Bind above left no record.
  EXPECT_EQ(registry_->Calls(), std::vector<std::string>{"ListInterfaces brisko"});
}

TEST_F(SerialClient, BindUseAndRelease) {
  ASSERT_TRUE(client_->BindInterface("APP1", nullptr, false));  // configuration "null"
  auto raw = client_->GetInterfaceRaw("APP1");
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, "null");
  Line line{19200, 8, Parity::Even};
  // APP1 is already bound by the first call, so rebind must be true; with false the registry would
  // answer "interface not available".
  ASSERT_TRUE(client_->BindInterface("APP1", line, true));
  // Starts at 9600 and no parity, so the 19200 and even checked below can only come from the
  // stored text.
  Line read;
  ASSERT_TRUE(client_->GetInterface("APP1", read));
  EXPECT_EQ(read.baudrate, 19200u);
  EXPECT_EQ(read.parity, Parity::Even);
  ASSERT_TRUE(client_->SetOperState("APP1", 4));
  ASSERT_TRUE(client_->Reset("APP1"));
  ASSERT_TRUE(client_->UnbindInterface("APP1"));
  EXPECT_EQ(registry_->Calls(), (std::vector<std::string>{
                                    "BindInterface brisko APP1 null",
                                    "GetInterface brisko APP1",
                                    R"(BindInterface brisko APP1 {"baudrate":19200,"databits":8,"parity":"even"} rebind)",
                                    "GetInterface brisko APP1",
                                    "SetOperState brisko APP1 4",
                                    "Reset brisko APP1",
                                    "UnbindInterface brisko APP1",
                                }));
}

TEST_F(SerialClient, RefusalsCarryTheRegistrysText) {
  registry_->Bind("APP2", "otherapp", "{}");
  struct Case {
    std::string what;
    std::function<Result<void>()> call;
    std::string error;
  };
  // Every call is refused and so changes nothing, which keeps the cases independent of their
  // order: APP1 stays free and APP2 stays with "otherapp".
  const std::vector<Case> cases = {
      {"rebind of an interface not bound", [&] { return client_->BindInterface("APP1", nullptr, true); }, "interface not bound"},
      {"bind of a taken interface", [&] { return client_->BindInterface("APP2", nullptr, false); }, "interface not available"},
      {"bind of an unknown name", [&] { return client_->BindInterface("APP9", nullptr, false); }, "invalid interface name"},
      {"unbind of another's interface", [&] { return client_->UnbindInterface("APP2"); }, "interface not bound"},
      {"reset of a free interface", [&] { return client_->Reset("APP1"); }, "interface not bound"},
      {"state of a free interface", [&] { return client_->SetOperState("APP1", 1); }, "interface not bound"},
      {"get of a free interface", [&]() -> Result<void> {
         Line l;
         return client_->GetInterface("APP1", l);
       }, "interface not bound"},
  };
  for (const auto& c : cases) {
    auto r = c.call();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, c.error) << c.what;
  }
}

// With "{}" none of the keys is found, so the values 4800, 5 and odd survive, although they differ
// from Line's defaults.
TEST_F(SerialClient, EmptyStoredConfigurationLeavesTargetAlone) {
  registry_->Bind("APP1", "brisko", "{}");
  Line line{4800, 5, Parity::Odd};
  ASSERT_TRUE(client_->GetInterface("APP1", line));
  EXPECT_EQ(line.baudrate, 4800u);
  EXPECT_EQ(line.databits, 5);
  EXPECT_EQ(line.parity, Parity::Odd);
  // Replaces the stored text. "mark" is no known parity, so ParseParity throws inside
  // GetInterface, which catches it and returns its message as the error.
  registry_->Bind("APP1", "brisko", R"({"parity":"mark"})");
  auto r = client_->GetInterface("APP1", line);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid parity");
}

TEST_F(SerialClient, EncodingErrorDoesNotReachTheRegistry) {
  // 3 is one past Parity::Odd, so ParityName throws while the configuration is being encoded,
  // before BindInterfaceRaw is called. The empty call list below confirms it.
  Line bad{19200, 8, static_cast<Parity>(3)};
  auto r2 = client_->BindInterface("APP1", bad, false);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().message, "invalid parity");
  EXPECT_TRUE(registry_->Calls().empty());
}

// A suite of its own, since gtest does not let TEST and TEST_F share a suite name. NewClient
// succeeds because it needs only the bus; the calls fail as nobody owns the registry's name.
TEST(SerialClientWithoutRegistry, CallsFailWithTheBusError) {
  testing::PrivateBus bus;
  auto client = NewClient("brisko");
  ASSERT_TRUE(client);
  EXPECT_FALSE((*client)->ListInterfaces());
  EXPECT_FALSE((*client)->SetOperState("APP1", 1));
}

TEST(SerialClientWithoutRegistry, ReplyOfOtherValuesIsAnError) {
  testing::PrivateBus bus;
  dbus::Interface wrong(serialcontrol::InterfaceName());
  // The value 0 would be a valid state, so it is the reply's type, a{su} where the proxy expects
  // a{sy}, that makes the call fail.
  wrong.Method("ListInterfaces", "s", "a{su}", [](const std::string&) -> Result<std::map<std::string, uint32_t>> {
    return std::map<std::string, uint32_t>{{"APP1", 0}};
  });
  auto svc = dbus::NewService(dbus::BusName("norvane1"));
  ASSERT_TRUE(svc);
  ASSERT_TRUE((*svc)->Export(dbus::ObjectPath("norvane1"), std::move(wrong)));
  ASSERT_TRUE((*svc)->Serve());
  auto client = NewClient("brisko");
  ASSERT_TRUE(client);
  EXPECT_FALSE((*client)->ListInterfaces());
}

TEST(SerialTypes, JsonForms) {
  EXPECT_EQ(nlohmann::json(BindState::Bound), "bound");
  EXPECT_THROW(nlohmann::json(static_cast<BindState>(3)), std::invalid_argument);
  EXPECT_EQ(nlohmann::json("unavailable").get<BindState>(), BindState::Unavailable);
  // Names are compared exactly, so a capital letter is enough to be refused.
  for (const char* bad : {R"("Bound")", R"("")", R"("free")"}) {
    try {
      nlohmann::json::parse(bad).get<BindState>();
      // Reached only if decoding did not throw, which would otherwise pass unnoticed.
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "invalid bind state");
    }
  }
  // A number fails in get_ref, before ParseBindState is called, hence the library's type_error
  // rather than invalid_argument.
  EXPECT_THROW(nlohmann::json(1).get<BindState>(), nlohmann::json::type_error);
  EXPECT_EQ(nlohmann::json(Parity::Odd), "odd");
  EXPECT_EQ(nlohmann::ordered_json(Parity::Even), "even");
  EXPECT_THROW(nlohmann::json("EVEN").get<Parity>(), std::invalid_argument);
}

}  // namespace
}  // namespace hesk::serial
