/*
 * Drives the simulated line from the master's end with libmodbus and checks what comes back. The
 * first test runs the simulator in-process, changes the vehicle through its setters and compares
 * the registers read over the terminal with a table. The second runs the program as a child
 * process, steers it with text commands and checks its log, its exit status and the removal of its
 * symlink.
 */
#include "platform/wallboxsim/wallboxsim.h"

#include <modbus/modbus.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/tempdir.h"
#include "tests/support/wallboxsim.h"

namespace hesk::platform::wallboxsim {
namespace {

using namespace std::chrono_literals;

// A plain libmodbus master on the simulated line.
class Master {
 public:
  Master(const std::string& device, int slave) : ctx_(modbus_new_rtu(device.c_str(), 19200, 'E', 8, 1)) {
    modbus_set_slave(ctx_, slave);
    // Half a second without an answer makes a request fail, which is how the silence fault shows
    // up as -1.
    modbus_set_response_timeout(ctx_, 0, 500000);
    ok_ = modbus_connect(ctx_) == 0;
  }
  ~Master() {
    modbus_close(ctx_);
    modbus_free(ctx_);
  }
  bool ok() const { return ok_; }
  int Input(int reg) {
    uint16_t v = 0;
    // Register values are unsigned 16-bit, so -1 cannot be mistaken for a reading.
    return modbus_read_input_registers(ctx_, reg, 1, &v) == 1 ? v : -1;
  }
  bool Write(int reg, uint16_t v) { return modbus_write_registers(ctx_, reg, 1, &v) == 1; }

 private:
  modbus_t* ctx_;
  bool ok_ = false;
};

TEST(WallboxSim, DrawnCurrentFollowsTheSetpoint) {
  testing::TempDir dir;
  auto s = Start({.slaves = {3}, .linkPath = dir.str() + "/dev/ttyAPP1"});
  ASSERT_TRUE(s) << s.error().message;
  auto& sim = **s;
  Master m(dir.str() + "/dev/ttyAPP1", 3);
  ASSERT_TRUE(m.ok());

  struct Case {
    Vehicle vehicle;
    int phases;
    uint16_t hwMax;
    uint16_t setpoint;
    int code, l1, l2, l3, power;
  };
  // Set-points and currents are in 0.1 A, power in W. In the two-phase row 320 is capped to 130 by
  // the 13 A hardware maximum, and 260 tenths of an ampere times 23 gives 5980 W. The set-point of
  // 59 is just below the 6 A minimum, so nothing is drawn.
  const Case cases[] = {
      {Vehicle::kAbsent, 3, 32, 160, 2, 0, 0, 0, 0},
      {Vehicle::kConnected, 3, 32, 160, 4, 0, 0, 0, 0},
      {Vehicle::kCharging, 3, 32, 160, 7, 160, 160, 160, 11040},
      {Vehicle::kCharging, 1, 32, 100, 7, 100, 0, 0, 2300},
      {Vehicle::kCharging, 3, 32, 59, 7, 0, 0, 0, 0},
      {Vehicle::kCharging, 2, 13, 320, 7, 130, 130, 0, 5980},
      {Vehicle::kError, 3, 32, 160, 9, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    sim.SetVehicle(3, c.vehicle);
    sim.SetPhases(3, c.phases);
    sim.SetHardwareMax(3, c.hwMax);
    ASSERT_TRUE(m.Write(261, c.setpoint));
    EXPECT_EQ(m.Input(5), c.code);
    EXPECT_EQ(m.Input(6), c.l1);
    EXPECT_EQ(m.Input(7), c.l2);
    EXPECT_EQ(m.Input(8), c.l3);
    EXPECT_EQ(m.Input(14), c.power);
    EXPECT_EQ(m.Input(100), c.hwMax);
  }
  // Each row wrote the set-point once, and only writes are recorded, not the reads.
  EXPECT_EQ(sim.Writes().size(), std::size(cases));
  EXPECT_EQ(sim.Overlaps(), 0);
  EXPECT_EQ(sim.Garbled(), 0);
  EXPECT_FALSE(sim.Execute("state 3 flying"));
  EXPECT_FALSE(sim.Execute("code 9 4"));
  // Code 11 matches no vehicle state, so reading it back shows that the override reaches the
  // register.
  EXPECT_TRUE(sim.Execute("code 3 11"));
  EXPECT_EQ(m.Input(5), 11);
}

TEST(WallboxSim, ProgramTakesCommandsAndLogsWrites) {
  testing::TempDir dir;
  std::string link;
  {
    testing::WallboxSimProcess p({.root = dir.path(), .interfaceName = "APP2", .slaves = "1,2"});
    link = p.LinkPath().string();
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(p.process().Stdout().rfind("ready /dev/pts/", 0), 0u) << p.process().Stdout();
    ASSERT_TRUE(p.Command("state 2 charging"));
    ASSERT_TRUE(p.Command("fault 1 silence 1"));
    EXPECT_FALSE(p.Command("state 7 charging")) << "no such slave";
    {
      Master two(link, 2);
      ASSERT_TRUE(two.ok());
      EXPECT_TRUE(two.Write(261, 160));
      EXPECT_EQ(two.Input(5), 7);
      EXPECT_EQ(two.Input(6), 160);
      Master one(link, 1);  // a second master opens the line after an exchange
      ASSERT_TRUE(one.ok());
      EXPECT_EQ(one.Input(5), -1) << "one silent request";
      // The fault was set for one request and the read above used it up, so this write is answered
      // and logged.
      EXPECT_TRUE(one.Write(258, 4));
    }
    EXPECT_NE(p.Log().find("slave=2 write register=261 value=160"), std::string::npos) << p.Log();
    EXPECT_NE(p.Log().find("slave=1 write register=258 value=4"), std::string::npos) << p.Log();
    EXPECT_TRUE(p.process().Stop(std::chrono::milliseconds(2000))) << "ends on SIGTERM";
    EXPECT_TRUE(p.process().Exited() && p.process().ExitStatus() == 0);
  }
  EXPECT_FALSE(std::filesystem::exists(link)) << "the link goes with the simulator";
}

}  // namespace
}  // namespace hesk::platform::wallboxsim
