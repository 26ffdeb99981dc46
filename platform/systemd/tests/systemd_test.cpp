// The systemd manager stand-in as a unit-starting client meets it: a job
// path for each call, then JobRemoved for that job.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "tests/support/dbus.h"

namespace {

using namespace std::chrono_literals;

// One JobRemoved signal as received. The strings are copies, since those read from a message live
// only as long as it does.
struct Removed {
  uint32_t id;
  std::string job, unit, result;
};

class SystemdStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus.StartStandin("systemd",
                     {"--record", record, "--job-result", "bad.service=failed", "--fail-unit", "missing.service"},
                     "org.freedesktop.systemd1");
    sd_bus* raw = nullptr;
    ASSERT_GE(sd_bus_open_system(&raw), 0);
    conn.reset(raw);
    // The match is in place before a test makes its first call, so no job can end unseen. With no
    // slot asked for, it lives as long as the connection.
    ASSERT_GE(sd_bus_add_match(conn.get(), nullptr,
                               "type='signal',sender='org.freedesktop.systemd1',"
                               "interface='org.freedesktop.systemd1.Manager',member='JobRemoved'",
                               OnRemoved, &removed),
              0);
  }

  static int OnRemoved(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Removed r;
    const char *job, *unit, *result;
    if (sd_bus_message_read(m, "uoss", &r.id, &job, &unit, &result) < 0) return 0;
    r.job = job;
    r.unit = unit;
    r.result = result;
    static_cast<std::vector<Removed>*>(userdata)->push_back(r);
    return 0;
  }

  // Calls a method; gives the job path or the error name.
  std::string Call(const char* method, const char* unit, const char* mode = "replace") {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(conn.get(), "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                               "org.freedesktop.systemd1.Manager", method, &error, &reply, "ss", unit, mode);
    std::string out;
    if (r < 0) {
      // out takes a copy of the name before sd_bus_error_free() releases it.
      out = error.name ? error.name : "error";
    } else {
      const char* path = nullptr;
      sd_bus_message_read(reply, "o", &path);
      out = path ? path : "";
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return out;
  }

  bool WaitForRemoved(size_t n) {
    auto until = std::chrono::steady_clock::now() + 3s;
    // Handles everything already queued before sleeping, at most 50 ms at a time (the argument is
    // in microseconds), so the 3 s limit is checked regularly.
    while (removed.size() < n && std::chrono::steady_clock::now() < until) {
      while (sd_bus_process(conn.get(), nullptr) > 0) {
      }
      sd_bus_wait(conn.get(), 50000);
    }
    return removed.size() >= n;
  }

  std::vector<std::string> Recorded() {
    std::vector<std::string> lines;
    std::ifstream in(record);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  // Members are destroyed in reverse order, so conn closes before bus goes away. bus must also
  // come first because record is built from bus.Dir().
  hesk::testing::PrivateBus bus;
  std::string record = (bus.Dir().path() / "systemd.calls").string();
  std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> conn{nullptr, sd_bus_flush_close_unref};
  std::vector<Removed> removed;
};

TEST_F(SystemdStandinTest, JobsEndWithJobRemovedAndCallsAreRecorded) {
  std::string stop = Call("StopUnit", "gundrel.service");
  std::string start = Call("StartUnit", "gundrel.service");
  std::string restart = Call("RestartUnit", "bad.service");
  ASSERT_EQ(stop.rfind("/org/freedesktop/systemd1/job/", 0), 0u) << stop;
  ASSERT_TRUE(WaitForRemoved(3));
  EXPECT_EQ(removed[0].job, stop);
  EXPECT_EQ(removed[0].unit, "gundrel.service");
  EXPECT_EQ(removed[0].result, "done");
  EXPECT_EQ(removed[1].job, start);
  EXPECT_EQ(removed[2].job, restart);
  EXPECT_EQ(removed[2].result, "failed");

  EXPECT_EQ(Call("StartUnit", "missing.service"), "org.freedesktop.systemd1.NoSuchUnit");
  EXPECT_EQ(Call("StartUnit", "gundrel.service", "fail"), "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"StopUnit gundrel.service replace",
                                                  "StartUnit gundrel.service replace",
                                                  "RestartUnit bad.service replace",
                                                  "StartUnit missing.service replace",
                                                  "StartUnit gundrel.service fail"}));
}

}  // namespace
