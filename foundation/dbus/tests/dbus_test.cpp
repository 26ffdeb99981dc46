/*
 * Checks the D-Bus layer with real traffic: a service and its callers talk over a bus the test
 * brings up, and outside tools such as busctl look at the same service from their own processes.
 * The fixture builds two interfaces from signature tables and handlers, exports both at one path,
 * serves them and then opens the proxy that the calls go through. A call travels from the proxy
 * over the bus to a handler, and its value or error text comes back as a Result. Several tests
 * compare elapsed times, so the sleeps in the handlers and the bounds in the tests depend on each
 * other. Name ownership, the bus policy and signals are covered as well.
 */
#include "foundation/dbus/dbus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <future>
#include <thread>

#include "tests/support/dbus.h"

namespace hesk::dbus {
namespace {

using namespace std::chrono_literals;
using testing::PrivateBus;

TEST(DbusNames, FormedFromThePrefix) {
  EXPECT_EQ(BusName("tavessa1"), "org.hesk.tavessa1");
  EXPECT_EQ(ObjectPath("tavessa1"), "/org/hesk/tavessa1");
  EXPECT_EQ(InterfaceName("norvane1", "SerialControl"), "org.hesk.norvane1.SerialControl");
}

// The signature strings are compared with the C++ types of the handler. Several results are
// returned as one tuple without a struct on the wire, so "sas" is a string followed by an array of
// strings, while the parentheses in "s(ib)" make a struct that arrives as a tuple argument.
TEST(DbusInterface, HandlerTypesMustMatchTheTable) {
  Interface ok("org.hesk.test.unit1.A");
  // Widening a before the addition keeps the sum in 64 bits, so two large uint32_t values do not
  // wrap.
  ok.Method("Sum", "uu", "t", [](uint32_t a, uint32_t b) -> Result<uint64_t> { return uint64_t{a} + b; })
      .Method("Pairs", "a{sy}", "as",
              [](const std::map<std::string, uint8_t>&) -> Result<std::vector<std::string>> { return {}; })
      .Method("Two", "", "sas",
              []() -> Result<std::tuple<std::string, std::vector<std::string>>> { return {}; })
      .Method("None", "s(ib)", "", [](std::string, std::tuple<int32_t, bool>) -> Result<void> { return {}; });
  EXPECT_EQ(ok.Fault(), "");

  // The second "i" stands for int32_t while the handler takes uint32_t. The equal width does not
  // help: a difference in sign alone must be reported, and it shows in Fault() rather than at the
  // call to Method.
  Interface bad("org.hesk.test.unit1.B");
  bad.Method("Sum", "ui", "t", [](uint32_t, uint32_t) -> Result<uint64_t> { return 0; });
  EXPECT_NE(bad.Fault(), "");
}

class DbusService : public ::testing::Test {
 protected:
  static constexpr const char* kName = "org.hesk.test.unit1";
  static constexpr const char* kPath = "/org/hesk/test/unit1";
  static constexpr const char* kCalc = "org.hesk.test.unit1.Calc";
  static constexpr const char* kText = "org.hesk.test.unit1.Text";

  // Both interfaces are exported before Serve, and the proxy is made once the service is up. A
  // failed ASSERT here ends the set-up, and the test body is then not run.
  void SetUp() override {
    Interface calc(kCalc);
    calc.Method("Add", "ii", "i", [](int32_t a, int32_t b) -> Result<int32_t> { return a + b; })
        .Method("Fail", "s", "", [](const std::string& why) -> Result<void> { return Fail(why); })
        .Method("Sleep", "u", "u",
                [](uint32_t ms) -> Result<uint32_t> {
                  // Blocks the handler for as long as the caller asks, which lets a test choose
                  // how far a reply falls behind its time-out.
                  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                  return ms;
                })
        .Method("Wait", "", "b",
                [this]() -> Result<bool> { return released_.get_future().wait_for(5s) == std::future_status::ready; })
        .Method("Release", "", "", [this]() -> Result<void> {
          // A promise can be set once and hands out its future once, so a test may call "Wait" and
          // "Release" one time each. Every test gets a new fixture and with it a new promise.
          released_.set_value();
          return {};
        });
    Interface text(kText);
    text.Method("Split", "s", "as",
                [](const std::string& s) -> Result<std::vector<std::string>> {
                  std::vector<std::string> out;
                  // Builds a string of length one from each character, so "abc" becomes "a", "b",
                  // "c", and an empty input gives an empty array.
                  for (char c : s) out.emplace_back(1, c);
                  return out;
                })
        .Method("Count", "a{sy}", "ua{sy}",
                [](const std::map<std::string, uint8_t>& m) -> Result<std::tuple<uint32_t, std::map<std::string, uint8_t>>> {
                  auto copy = m;
                  // The values are uint8_t and wrap: 1 becomes 2, but 255 becomes 0.
                  for (auto& [k, v] : copy) ++v;
                  return std::tuple{static_cast<uint32_t>(m.size()), copy};
                });
    auto svc = NewService(kName);
    ASSERT_TRUE(svc) << svc.error().message;
    service_ = std::move(*svc);
    ASSERT_TRUE(service_->Export(kPath, std::move(calc)));
    ASSERT_TRUE(service_->Export(kPath, std::move(text)));
    ASSERT_TRUE(service_->Serve());
    auto conn = SystemBus();
    ASSERT_TRUE(conn);
    proxy_ = std::make_unique<Proxy>(*conn, kName, kPath);
  }

  // Members are destroyed in reverse order, so the proxy and the service go before the promise
  // their handlers use, and the bus goes last. Keep this order when adding members.
  PrivateBus bus_;
  std::promise<void> released_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<Proxy> proxy_;
};

TEST_F(DbusService, CallsCarryValuesBothWays) {
  // The template argument names the expected reply type, and the argument types decide the
  // signature that is sent, hence the explicit int32_t and std::string values.
  auto sum = proxy_->Call<int32_t>(kCalc, "Add", int32_t{40}, int32_t{2});
  ASSERT_TRUE(sum) << sum.error().message;
  EXPECT_EQ(*sum, 42);

  auto parts = proxy_->Call<std::vector<std::string>>(kText, "Split", std::string("abc"));
  ASSERT_TRUE(parts);
  EXPECT_EQ(*parts, (std::vector<std::string>{"a", "b", "c"}));

  // With more than one reply type the call yields a tuple, whose parts are read with std::get.
  auto counted = proxy_->Call<uint32_t, std::map<std::string, uint8_t>>(
      kText, "Count", std::map<std::string, uint8_t>{{"x", 1}, {"y", 255}});
  ASSERT_TRUE(counted);
  EXPECT_EQ(std::get<0>(*counted), 2u);
  EXPECT_EQ(std::get<1>(*counted), (std::map<std::string, uint8_t>{{"x", 2}, {"y", 0}}));
}

// The handler's text has to arrive unchanged, both through the proxy and for clients that do not
// use this library. busctl shows the text, and dbus-send also prints the error name, which must be
// org.freedesktop.DBus.Error.Failed.
TEST_F(DbusService, HandlerErrorIsFailedWithItsText) {
  auto r = proxy_->Call(kCalc, "Fail", std::string("interface not bound"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "interface not bound");

  auto out = bus_.Busctl({"call", kName, kPath, kCalc, "Fail", "s", "nope"});
  EXPECT_NE(out.status, 0);
  EXPECT_NE(out.output.find("nope"), std::string::npos) << out.output;
  auto raw = testing::RunCommand({"dbus-send", "--bus=" + bus_.Address(), "--print-reply", "--dest=" + std::string(kName),
                                  kPath, std::string(kCalc) + ".Fail", "string:nope"});
  EXPECT_NE(raw.output.find("org.freedesktop.DBus.Error.Failed: nope"), std::string::npos) << raw.output;
}

TEST_F(DbusService, WrongArgumentsAndReplyTypesAreErrors) {
  auto wrongArgs = proxy_->Call<int32_t>(kCalc, "Add", std::string("x"));
  EXPECT_FALSE(wrongArgs);
  // The arguments are right here, so the service answers with an int32_t. It is the caller's side
  // that finds the reply does not fit the string it asked for.
  auto wrongReply = proxy_->Call<std::string>(kCalc, "Add", int32_t{1}, int32_t{2});
  ASSERT_FALSE(wrongReply);
  EXPECT_NE(wrongReply.error().message.find("signature"), std::string::npos);
  auto unknown = proxy_->Call(kCalc, "Nothing");
  EXPECT_FALSE(unknown);
  // The service still answers.
  EXPECT_EQ(proxy_->Call<int32_t>(kCalc, "Add", int32_t{1}, int32_t{2}).value_or(0), 3);
}

TEST_F(DbusService, SecondOwnerIsRefusedWithoutQueueing) {
  // The rival needs a connection of its own, because the bus treats a repeated request from the
  // present owner differently from one made by somebody else.
  auto other = Connection::Open();
  ASSERT_TRUE(other);
  auto start = std::chrono::steady_clock::now();
  auto svc = NewService(kName, *other);
  ASSERT_FALSE(svc);
  EXPECT_EQ(svc.error().message, "Name already taken");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Not queued: when the owner goes, the name is free rather than passed on.
  service_.reset();
  // The rival connection is still open at this point, so a request left in the queue would have
  // made it the new owner.
  EXPECT_FALSE(bus_.HasOwner(kName));
}

TEST_F(DbusService, IntrospectionListsIntrospectableAndBothInterfaces) {
  auto out = bus_.Busctl({"introspect", kName, kPath});
  ASSERT_EQ(out.status, 0) << out.output;
  for (const char* want : {"org.freedesktop.DBus.Introspectable", kCalc, kText, ".Add", ".Count"}) {
    EXPECT_NE(out.output.find(want), std::string::npos) << want << "\n" << out.output;
  }
  // Signatures as in the table.
  EXPECT_NE(out.output.find("a{sy}"), std::string::npos);
  EXPECT_NE(out.output.find("ua{sy}"), std::string::npos);
  // Introspectable first, then the interfaces in the order they were exported.
  auto xml = bus_.Busctl({"introspect", "--xml-interface", kName, kPath});
  ASSERT_EQ(xml.status, 0) << xml.output;
  // Searching with the quotes matches the complete attribute value, not a longer name that merely
  // contains it. The positions found then give the order of the interfaces.
  auto intro = xml.output.find("\"org.freedesktop.DBus.Introspectable\"");
  auto calc = xml.output.find(std::string("\"") + kCalc + "\"");
  auto text = xml.output.find(std::string("\"") + kText + "\"");
  ASSERT_NE(intro, std::string::npos);
  EXPECT_LT(intro, calc);
  EXPECT_LT(calc, text) << xml.output;
}

TEST_F(DbusService, LateReplyAfterTimeOutIsDiscarded) {
  auto start = std::chrono::steady_clock::now();
  // The caller gives up after 200 ms while the handler sleeps for 800 ms. The 700 ms bound below
  // shows that the call returned on its time-out and did not wait for the answer.
  auto slow = proxy_->CallWithTimeout<uint32_t>(200ms, kCalc, "Sleep", uint32_t{800});
  EXPECT_FALSE(slow);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 700ms);
  std::this_thread::sleep_for(800ms);  // the late reply arrives now
  // By now about 1000 ms have passed, so the old answer of 800 has been sent. Getting 5 shows that
  // it was not taken for the reply to this call.
  auto next = proxy_->Call<int32_t>(kCalc, "Add", int32_t{2}, int32_t{3});
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, 5);
}

// A watched call given up after its time-out stays awaited until its late
// answer has come, and that answer reaches nobody.
TEST_F(DbusService, WatchedCallIsAwaitedUntilItsLateAnswer) {
  auto watch = std::make_shared<CallWatch>();
  auto start = std::chrono::steady_clock::now();
  auto slow = proxy_->CallWatched<uint32_t>(watch, 200ms, kCalc, "Sleep", uint32_t{800});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message, "Method call timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 700ms);
  EXPECT_TRUE(watch->Awaited());
  while (watch->Awaited() && std::chrono::steady_clock::now() - start < 5s) std::this_thread::sleep_for(10ms);
  // The loop above stops after 5 s at the latest, so a watch that never clears fails here instead
  // of hanging the test.
  EXPECT_FALSE(watch->Awaited());
  // The handler sleeps for 800 ms, so a watch that clears much sooner did not wait for the answer.
  // The 50 ms below that are slack for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 750ms);

  // Answered in time: never awaited, the values come back.
  auto quick = proxy_->CallWatched<int32_t>(watch, 1s, kCalc, "Add", int32_t{2}, int32_t{3});
  ASSERT_TRUE(quick) << quick.error().message;
  EXPECT_EQ(*quick, 5);
  EXPECT_FALSE(watch->Awaited());
  // An error reply is an answer too, so it must leave the watch clear just as a value does.
  auto failed = proxy_->CallWatched<>(watch, 1s, kCalc, "Fail", std::string("no"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no");
  EXPECT_FALSE(watch->Awaited());
}

TEST_F(DbusService, CallsRunConcurrently) {
  // "Wait" blocks until "Release" has run: only possible when each incoming
  // call has a task of its own.
  auto waiting = std::async(std::launch::async, [&] { return proxy_->Call<bool>(kCalc, "Wait"); });
  // Gives "Wait" time to reach its handler first. The async launch policy matters as well: a
  // deferred call would start only at get(), after "Release", and would succeed without the two
  // ever overlapping.
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(proxy_->Call(kCalc, "Release"));
  auto r = waiting.get();
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
}

TEST_F(DbusService, ExportRefusesMismatchedTable) {
  Interface bad("org.hesk.test.unit1.Bad");
  bad.Method("X", "s", "", [](uint32_t) -> Result<void> { return {}; });
  // Method has no way to stop the chain, so the mismatch between "s" and uint32_t surfaces as a
  // failed Export.
  auto r = service_->Export(kPath, std::move(bad));
  EXPECT_FALSE(r);
}

// This test must run as root, since it owns a name reserved by the policy and uses setpriv to
// become another user.
TEST(DbusPolicy, OnlyServiceUsersMayCallAndOwn) {
  PrivateBus bus;
  // root may own the configuration service's name and call it.
  Interface led(InterfaceName("norvane1", "LED"));
  led.Method("Ping", "", "s", []() -> Result<std::string> { return std::string("pong"); });
  auto svc = NewService(BusName("norvane1"));
  ASSERT_TRUE(svc) << svc.error().message;
  ASSERT_TRUE((*svc)->Export(ObjectPath("norvane1"), std::move(led)));
  ASSERT_TRUE((*svc)->Serve());
  auto asRoot = bus.Busctl({"call", BusName("norvane1"), ObjectPath("norvane1"), InterfaceName("norvane1", "LED"), "Ping"});
  EXPECT_EQ(asRoot.status, 0) << asRoot.output;
  // Another user is refused by the bus.
  auto asNobody = testing::RunCommand({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "busctl",
                                       "--address=" + bus.Address(), "call", BusName("norvane1"), ObjectPath("norvane1"),
                                       InterfaceName("norvane1", "LED"), "Ping"});
  EXPECT_NE(asNobody.status, 0);
  // Leaving out the first letter accepts both "Access" and "access" in the tool's message.
  EXPECT_NE(asNobody.output.find("ccess"), std::string::npos) << asNobody.output;
  // A name without a policy cannot be owned, not even by root.
  auto other = NewService(BusName("nopolicy1"));
  EXPECT_FALSE(other);
}

}  // namespace
}  // namespace hesk::dbus

namespace hesk::dbus {
namespace {

TEST(DbusSignals, SubscribersGetTypedSignalsInOrderUntilDropped) {
  testing::PrivateBus bus;
  auto emitter = Connection::Open();
  auto listener = Connection::Open();
  ASSERT_TRUE(emitter && listener);
  // These three are declared before the subscription and so outlive it, which the handler needs
  // because it holds references to them.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> seen;
  // The sender is given as the emitter's unique name, so the match is bound to that one
  // connection.
  const SignalMatch match{(*emitter)->UniqueName(), "/org/hesk/test/unit1", "org.hesk.test.unit1.Jobs", "JobRemoved"};
  auto sub = Subscribe<uint32_t, Path, std::string, std::string>(
      **listener, match, [&](uint32_t id, const Path& job, const std::string& unit, const std::string& result) {
        std::lock_guard lock(mutex);
        seen.push_back(std::to_string(id) + " " + job.value + " " + unit + " " + result);
        cv.notify_all();
      });
  ASSERT_TRUE(sub) << sub.error().message;
  // The match is in place once a call sent after it has been answered.
  Proxy busDriver(*listener, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  // The call has to go through the listener's own connection, since the bus keeps order only among
  // messages of the same connection.
  ASSERT_TRUE(busDriver.Call<std::string>("org.freedesktop.DBus", "GetId"));

  for (uint32_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(EmitSignal(**emitter, match.path, match.iface, "JobRemoved", i, Path{"/job/" + std::to_string(i)},
                           std::string("gundrel.service"), std::string("done")));
  }
  // Other member and other argument types are not delivered.
  ASSERT_TRUE(EmitSignal(**emitter, match.path, match.iface, "JobNew", uint32_t{9}, Path{"/job/9"}, std::string("x")));
  // This signal fits the match in sender, path, interface and member, so only the check of its
  // argument types can hold it back.
  ASSERT_TRUE(EmitSignal(**emitter, match.path, match.iface, "JobRemoved", std::string("wrong")));
  {
    std::unique_lock lock(mutex);
    // The predicate is tested before waiting, so signals that came earlier are not missed. Using
    // >= lets a surplus delivery through to the exact comparison below.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= 3; }));
  }
  // The two unwanted signals were sent after the three good ones, so they get a moment to show up
  // before the list is compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"1 /job/1 gundrel.service done", "2 /job/2 gundrel.service done",
                                              "3 /job/3 gundrel.service done"}));
  }
  // Resets the subscription held inside the Result, not the Result itself. The signal sent next
  // must then leave the count at three.
  sub->reset();
  ASSERT_TRUE(EmitSignal(**emitter, match.path, match.iface, "JobRemoved", uint32_t{4}, Path{"/job/4"},
                         std::string("u"), std::string("done")));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace hesk::dbus
