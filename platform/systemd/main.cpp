// systemd: stand-in of systemd's manager on the system bus, for the units the
// configuration service starts, stops and restarts.
//
//   org.freedesktop.systemd1 /org/freedesktop/systemd1
//   org.freedesktop.systemd1.Manager
//     StartUnit(s name, s mode) -> o job
//     StopUnit(s name, s mode) -> o job
//     RestartUnit(s name, s mode) -> o job
//     signal JobRemoved(u id, o job, s unit, s result)
//
// Every call appends "<Method> <unit> <mode>" to the record file.  A job ends
// (JobRemoved) after the job delay with the result "done", or the result the
// options give for its unit.  Only the mode "replace" is taken, as the
// service uses it; other modes are recorded and refused.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "platform/standin/standin.h"

namespace {

constexpr const char* kUsage =
    "Usage: systemd [options]\n"
    "Stand-in of systemd's manager (org.freedesktop.systemd1) on the system bus.\n"
    "  --record FILE          append every call to FILE, one line each\n"
    "  --fail-unit UNIT       refuse calls for UNIT with org.freedesktop.systemd1.NoSuchUnit\n"
    "  --job-result UNIT=RES  end jobs of UNIT with RES (e.g. failed) instead of done\n"
    "  --job-delay-ms N       end each job N milliseconds after the call (default 50)\n"
    "  --help                 this text\n"
    "  --version              print the version\n";

using Clock = std::chrono::steady_clock;

struct Job {
  uint32_t id;
  std::string path, unit, result;
  Clock::time_point due;
};

struct State {
  std::string record;
  std::set<std::string> failUnits;
  std::map<std::string, std::string> results;
  std::chrono::milliseconds delay{50};
  uint32_t nextId = 1;
  std::vector<Job> pending;
};

int Handle(sd_bus_message* m, void* userdata, sd_bus_error* error, const char* method) {
  auto* st = static_cast<State*>(userdata);
  const char* unit = nullptr;
  const char* mode = nullptr;
  int r = sd_bus_message_read(m, "ss", &unit, &mode);
  if (r < 0) return r;
  if (!st->record.empty()) std::ofstream(st->record, std::ios::app) << method << " " << unit << " " << mode << "\n";
  if (st->failUnits.count(unit)) {
    return sd_bus_error_setf(error, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not found.", unit);
  }
  if (std::strcmp(mode, "replace") != 0) {
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "Job mode %s invalid.", mode);
  }
  Job job;
  job.id = st->nextId++;
  job.path = "/org/freedesktop/systemd1/job/" + std::to_string(job.id);
  job.unit = unit;
  auto it = st->results.find(unit);
  job.result = it == st->results.end() ? "done" : it->second;
  job.due = Clock::now() + st->delay;
  st->pending.push_back(job);
  return sd_bus_reply_method_return(m, "o", job.path.c_str());
}

int StartUnit(sd_bus_message* m, void* u, sd_bus_error* e) { return Handle(m, u, e, "StartUnit"); }
int StopUnit(sd_bus_message* m, void* u, sd_bus_error* e) { return Handle(m, u, e, "StopUnit"); }
int RestartUnit(sd_bus_message* m, void* u, sd_bus_error* e) { return Handle(m, u, e, "RestartUnit"); }

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("StartUnit", "ss", "o", StartUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StopUnit", "ss", "o", StopUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RestartUnit", "ss", "o", RestartUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("JobRemoved", "uoss", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
  namespace standin = hesk::platform::standin;
  State st;
  standin::OptionReader args(argc, argv, {kUsage, "systemd stand-in 1.0.0"});
  while (args.Next()) {
    if (args.Is("--record")) {
      st.record = args.Value();
    } else if (args.Is("--fail-unit")) {
      st.failUnits.insert(args.Value());
    } else if (args.Is("--job-result")) {
      std::string v = args.Value();
      auto eq = v.find('=');
      if (eq == std::string::npos) args.Fail();
      st.results[v.substr(0, eq)] = v.substr(eq + 1);
    } else if (args.Is("--job-delay-ms")) {
      st.delay = std::chrono::milliseconds(std::atoi(args.Value().c_str()));
    } else {
      args.Fail();
    }
  }

  standin::BlockStopSignals();
  int sigfd = standin::StopSignalFd();

  sd_bus* raw = nullptr;
  int r = sd_bus_open_system(&raw);  // honours DBUS_SYSTEM_BUS_ADDRESS
  std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> bus(raw, sd_bus_flush_close_unref);
  if (r < 0) {
    std::fprintf(stderr, "systemd stand-in: cannot connect to the system bus: %s\n", std::strerror(-r));
    return 1;
  }
  // The object's slot holds a reference on the bus: it goes first, so the bus is freed at exit.
  sd_bus_slot* rawSlot = nullptr;
  r = sd_bus_add_object_vtable(bus.get(), &rawSlot, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                               kVtable, &st);
  std::unique_ptr<sd_bus_slot, decltype(&sd_bus_slot_unref)> slot(rawSlot, sd_bus_slot_unref);
  if (r >= 0) r = sd_bus_request_name(bus.get(), "org.freedesktop.systemd1", 0);
  if (r < 0) {
    std::fprintf(stderr, "systemd stand-in: cannot serve: %s\n", std::strerror(-r));
    return 1;
  }
  std::fprintf(stderr, "systemd stand-in serving org.freedesktop.systemd1\n");

  for (;;) {
    // Jobs that are due end with their signal.
    auto now = Clock::now();
    for (auto it = st.pending.begin(); it != st.pending.end();) {
      if (it->due > now) {
        ++it;
        continue;
      }
      sd_bus_emit_signal(bus.get(), "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager", "JobRemoved",
                         "uoss", it->id, it->path.c_str(), it->unit.c_str(), it->result.c_str());
      it = st.pending.erase(it);
    }
    do {
      r = sd_bus_process(bus.get(), nullptr);
    } while (r > 0);
    if (r < 0) return 1;
    sd_bus_flush(bus.get());

    int timeout = -1;
    for (const auto& j : st.pending) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(j.due - Clock::now()).count();
      int ms = static_cast<int>(std::max<long long>(0, left));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    pollfd fds[2] = {{sd_bus_get_fd(bus.get()), static_cast<short>(sd_bus_get_events(bus.get())), 0},
                     {sigfd, POLLIN, 0}};
    poll(fds, 2, timeout);
    if (fds[1].revents & POLLIN) return 0;
  }
}
