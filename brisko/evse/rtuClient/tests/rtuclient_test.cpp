/*
 * Exercises the Modbus client end to end against a wallbox simulator that serves a device node in
 * a temporary directory. Each fixture test starts a simulator of its own, builds clients with
 * short time-outs and then checks both sides: what the client returned and what the simulator
 * counted or recorded. Faults are injected in the simulator, so the client meets them as replies
 * on the line. The pause table needs no line and is checked apart.
 */
#include "brisko/evse/rtuClient/rtuclient.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/log/log.h"
#include "platform/wallboxsim/wallboxsim.h"
#include "tests/support/tempdir.h"

namespace hesk::brisko::rtuclient {
namespace {

using namespace std::chrono_literals;
namespace sim = hesk::platform::wallboxsim;

class RtuClientTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests use sim_ without checking
  // it.
  void SetUp() override {
    auto s = sim::Start({.slaves = {1, 2, 12, 44}, .linkPath = link_});
    ASSERT_TRUE(s) << s.error().message;
    sim_ = std::move(*s);
  }

  Settings Make(const std::string& slave) {
    Settings s;
    s.device = link_;
    s.slaveAddress = slave;
    s.responseTimeout = 200ms;
    s.byteTimeout = 20ms;
    return s;
  }

  testing::TempDir dir_;
  // Built from dir_, so dir_ has to stay declared above it. sim_ comes last and is destroyed
  // first, while the directory still exists.
  std::string link_ = dir_.str() + "/dev/ttyAPP1";
  std::unique_ptr<sim::Simulator> sim_;
};

TEST_F(RtuClientTest, ReadsAndWritesTheWallboxRegisters) {
  auto c = NewRTUClient(Make("1"));
  sim_->SetVehicle(1, sim::Vehicle::kConnected);
  ASSERT_TRUE(c->Connect());
  auto code = c->ReadInputRegisters(5, 1);
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, (Bytes{0, 4}));

  auto single = c->WriteSingleRegister(258, 4);
  ASSERT_TRUE(single) << single.error().message;
  EXPECT_EQ(*single, (Bytes{0, 4}));
  auto multi = c->WriteMultipleRegisters(261, 1, Bytes{0, 160});
  ASSERT_TRUE(multi) << multi.error().message;
  EXPECT_EQ(*multi, (Bytes{0, 1}));
  EXPECT_EQ(*c->ReadHoldingRegisters(261, 1), (Bytes{0, 160}));
  EXPECT_EQ(sim_->Writes(), (std::vector<sim::WriteRecord>{{{}, 1, 258, 4}, {{}, 1, 261, 160}}));

  sim_->SetInput(1, 6, 0x1234);
  sim_->SetInput(1, 8, 0xfe01);
  // One request covers registers 6 to 8. Register 7 was not set and reads as 0, which shows that
  // each value keeps its own place in the reply.
  EXPECT_EQ(*c->ReadInputRegisters(6, 3), (Bytes{0x12, 0x34, 0, 0, 0xfe, 0x01}));

  // Malformed register data never reaches the line.
  EXPECT_FALSE(c->WriteMultipleRegisters(261, 2, Bytes{0, 1}));
  // Quantity 2 calls for four bytes and only two were given, so the record still holds just the
  // two writes made above.
  EXPECT_EQ(sim_->Writes().size(), 2u);
}

TEST_F(RtuClientTest, SlaveAddressMustBeDecimalOneTo247) {
  struct Case {
    const char* text;
    int slave;  // whose request counter must move; 0: no request at all
  };
  // Cut to eight bits, 300 would become 44 (300 - 256) and so would -212 (-212 + 256). That is why
  // slave 44 is on the line and its request counter is watched.
  const Case cases[] = {{"12", 12}, {"300", 0}, {"abc", 0}, {"0", 0}, {"-212", 0}, {"44", 44}};
  for (const auto& c : cases) {
    int before12 = sim_->Requests(12), before44 = sim_->Requests(44);
    auto client = NewRTUClient(Make(c.text));
    auto r = client->ReadInputRegisters(5, 1);
    EXPECT_EQ(r.has_value(), c.slave != 0) << c.text;
    if (!r) {
      EXPECT_NE(r.error().message.find("1 to 247"), std::string::npos) << r.error().message;
      EXPECT_FALSE(client->Connect());
    }
    EXPECT_EQ(sim_->Requests(12) - before12, c.slave == 12 ? 1 : 0) << c.text;
    EXPECT_EQ(sim_->Requests(44) - before44, c.slave == 44 ? 1 : 0) << c.text;
  }
}

TEST_F(RtuClientTest, InvalidSlaveAddressIsLoggedOnceAtConstruction) {
  log::InitLogger("error", true);
  ::testing::internal::CaptureStderr();
  auto c = NewRTUClient(Make("abc"));
  EXPECT_FALSE(c->ReadInputRegisters(5, 1));
  EXPECT_FALSE(c->ReadInputRegisters(5, 1));
  std::string err = ::testing::internal::GetCapturedStderr();
  // The exact comparison proves that the two failed requests added no line of their own.
  EXPECT_EQ(err, "invalid Slave Address: invalid slave address \"abc\": must be a decimal number from 1 to 247\n");
}

TEST_F(RtuClientTest, EveryInjectedFaultIsAnErrorAndTheNextRequestReopens) {
  struct Case {
    sim::Fault fault;
    const char* name;
  };
  const Case cases[] = {{sim::Fault::kSilence, "silence"},
                        {sim::Fault::kException, "exception"},
                        {sim::Fault::kWrongAddress, "wrong address"},
                        {sim::Fault::kBadCrc, "bad CRC"},
                        {sim::Fault::kShortFrame, "short frame"}};
  auto c = NewRTUClient(Make("2"));
  sim_->SetCode(2, 7);
  for (const auto& k : cases) {
    // A good read first makes sure the port is open, so that finding it closed after the fault
    // means something.
    ASSERT_TRUE(c->ReadInputRegisters(5, 1)) << k.name;
    ASSERT_TRUE(c->IsOpen());
    sim_->InjectFault(2, k.fault, 1);
    auto start = std::chrono::steady_clock::now();
    auto bad = c->ReadInputRegisters(5, 1);
    EXPECT_FALSE(bad) << k.name << " gave a value";
    if (!bad) continue;
    EXPECT_NE(bad.error().message.find("from slave 2"), std::string::npos) << bad.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms) << k.name;
    EXPECT_FALSE(c->IsOpen()) << k.name << ": a failed request leaves the port closed";
    // The write of a set-point is refused the same way.
    sim_->InjectFault(2, k.fault, 1);
    EXPECT_FALSE(c->WriteMultipleRegisters(261, 1, Bytes{0, 100})) << k.name;
    // No Connect comes before this read: the request itself has to open the port that the failed
    // write left closed.
    auto good = c->ReadInputRegisters(5, 1);
    ASSERT_TRUE(good) << k.name << ": " << good.error().message;
    EXPECT_EQ(*good, (Bytes{0, 7}));
    EXPECT_TRUE(c->IsOpen());
  }
}

TEST_F(RtuClientTest, MissingDeviceNodeGivesTheOpenError) {
  auto s = Make("1");
  s.device = dir_.str() + "/dev/ttyAPP9";
  auto c = NewRTUClient(s);
  auto r = c->Connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + s.device + ": No such file or directory");
  // A request opens the port by itself when needed, so it meets the same open error as Connect.
  auto req = c->ReadInputRegisters(5, 1);
  ASSERT_FALSE(req);
  EXPECT_EQ(req.error().message, r.error().message);
}

TEST_F(RtuClientTest, TwoClientsShareOneLine) {
  auto a = NewRTUClient(Make("1"));
  auto b = NewRTUClient(Make("2"));
  sim_->SetCode(1, 2);
  sim_->SetCode(2, 9);
  ASSERT_TRUE(a->Connect());
  ASSERT_TRUE(a->ReadInputRegisters(5, 1));
  ASSERT_TRUE(b->Connect()) << "the second open of an 8E1 line must not fail";
  // The requests alternate on one thread and cannot overlap, so no line lock is needed. The
  // different codes 2 and 9 would show a reply that reached the wrong client.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(*a->ReadInputRegisters(5, 1), (Bytes{0, 2}));
    EXPECT_EQ(*b->ReadInputRegisters(5, 1), (Bytes{0, 9}));
  }
  a->Close();
  EXPECT_FALSE(a->IsOpen());
  EXPECT_TRUE(a->Connect());
  EXPECT_EQ(*a->ReadInputRegisters(5, 1), (Bytes{0, 2}));
}

TEST_F(RtuClientTest, PortClosesAfterTheIdleTime) {
  auto clock = std::make_shared<clock::ManualClock>();
  auto s = Make("1");
  s.clock = clock;
  auto c = NewRTUClient(s);
  ASSERT_TRUE(c->ReadInputRegisters(5, 1));
  // The idle wait must already be running on the manual clock; time advanced before that would not
  // count towards it.
  ASSERT_TRUE(clock->WaitForSleepers(1, 2000ms));
  // The idle time is left at its default of 60 s: after 59 s the port must still be open, after 61
  // s it must close.
  clock->Advance(59s);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(c->IsOpen());
  clock->Advance(2s);
  // The close does not have to be finished when Advance returns, so the test polls for it in real
  // time.
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while (c->IsOpen() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(c->IsOpen());
  EXPECT_TRUE(c->ReadInputRegisters(5, 1)) << "the next request opens the port again";
}

TEST(RtuClientPause, FollowsTheBaudRate) {
  const std::pair<int, int> cases[] = {{2400, 16}, {4800, 8}, {9600, 4}, {19200, 2}, {115200, 2}};
  for (auto [baud, ms] : cases) EXPECT_EQ(PauseAfterRequest(baud).count(), ms) << baud;
}

}  // namespace
}  // namespace hesk::brisko::rtuclient
