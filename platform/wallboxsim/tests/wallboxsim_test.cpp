#include "platform/wallboxsim/wallboxsim.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <modbus/modbus.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/tempdir.h"

extern char** environ;

namespace hesk::platform::wallboxsim {
namespace {

using namespace std::chrono_literals;

// A plain libmodbus master on the simulated line.
class Master {
 public:
  Master(const std::string& device, int slave) : ctx_(modbus_new_rtu(device.c_str(), 19200, 'E', 8, 1)) {
    modbus_set_slave(ctx_, slave);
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
  EXPECT_EQ(sim.Writes().size(), std::size(cases));
  EXPECT_EQ(sim.Overlaps(), 0);
  EXPECT_EQ(sim.Garbled(), 0);
  EXPECT_FALSE(sim.Execute("state 3 flying"));
  EXPECT_FALSE(sim.Execute("code 9 4"));
  EXPECT_TRUE(sim.Execute("code 3 11"));
  EXPECT_EQ(m.Input(5), 11);
}

TEST(WallboxSim, ProgramTakesCommandsAndLogsWrites) {
  testing::TempDir dir;
  std::string link = dir.str() + "/dev/ttyAPP2", fifo = dir.str() + "/control", logFile = dir.str() + "/writes.log";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> args = {WALLBOXSIM_BINARY, "--link", link,    "--slaves", "1,2",
                                   "--log",           logFile, "--control", fifo};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, WALLBOXSIM_BINARY, &fa, nullptr, argv.data(), environ), 0);
  // Ends the simulator however the test ends.
  struct Reaper {
    pid_t& pid;
    ~Reaper() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid};
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  pollfd p{out[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1) << "no ready line";
  char buf[256] = {};
  ASSERT_GT(::read(out[0], buf, sizeof buf - 1), 0);
  EXPECT_EQ(std::string(buf).rfind("ready /dev/pts/", 0), 0u) << buf;
  ::close(out[0]);

  {
    std::ofstream(fifo) << "state 2 charging\nfault 1 silence 1\n";
    std::this_thread::sleep_for(300ms);  // the program polls its control channel
    Master two(link, 2);
    ASSERT_TRUE(two.ok());
    EXPECT_TRUE(two.Write(261, 160));
    EXPECT_EQ(two.Input(5), 7);
    EXPECT_EQ(two.Input(6), 160);
    Master one(link, 1);  // a second master opens the line after an exchange
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one.Input(5), -1) << "one silent request";
    EXPECT_TRUE(one.Write(258, 4));
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(std::filesystem::exists(link)) << "the link goes with the simulator";

  std::stringstream log;
  log << std::ifstream(logFile).rdbuf();
  EXPECT_NE(log.str().find("slave=2 write register=261 value=160"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("slave=1 write register=258 value=4"), std::string::npos) << log.str();
}

}  // namespace
}  // namespace hesk::platform::wallboxsim
