#pragma once
// A private D-Bus system bus for tests: a dbus-daemon of its own on a unix
// socket in a temporary folder, with the policy files of every program and
// stand-in of the tree (<program>/dbus/*.conf, platform/<stand-in>/dbus/*.conf).
// While it lives, DBUS_SYSTEM_BUS_ADDRESS of the test process (and of every
// child it starts) points at it.  Besides the shipped policies, root may own
// and call the names below "org.hesk.test" (e.g. "org.hesk.test.calc1") for
// services defined inside tests.  The daemon's own messages go to
// Dir()/dbus-daemon.log.
// dbus::SystemBus() keeps the process's connection while anyone holds it:
// drop every connection, service and client of one PrivateBus before a test
// starts the next.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace hesk::testing {

// Path of a built stand-in program of platform/ ("gatrin", "vitomar", "fennic").
std::string StandinBinary(const std::string& name);

struct CommandResult {
  int status = -1;  // exit status, or -1 when it did not end normally or in time
  std::string output;  // standard output and standard error
};

// Runs a program with an argument vector, bounded by a time-out.
CommandResult RunCommand(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

class PrivateBus {
 public:
  PrivateBus();  // throws std::runtime_error when the daemon does not start
  ~PrivateBus();  // stops every child it started, then the daemon
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& Address() const { return address_; }
  const TempDir& Dir() const { return dir_; }

  // Starts a program on this bus; extra environment entries are added to the
  // test process's own.  Returns the child's process id.
  pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
  // Starts a stand-in and waits until it owns its bus name and serves its
  // object (throws if not within 5 s).
  pid_t StartStandin(const std::string& name, const std::vector<std::string>& args,
                     const std::string& busName);
  // Ends a child started here (SIGTERM, then SIGKILL after 3 s); gives its exit status or -1.
  int Stop(pid_t pid);

  bool WaitForName(const std::string& busName, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool HasOwner(const std::string& busName) const;
  // True once the object at the name's path (/org/hesk/<word>) lists one of
  // the service's own interfaces: a service takes its name before it serves.
  bool WaitForObject(const std::string& busName, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // busctl --address=<this bus> <args...>
  CommandResult Busctl(const std::vector<std::string>& args) const;

 private:
  TempDir dir_;
  std::string address_;
  std::string previousAddress_;
  bool hadPrevious_ = false;
  pid_t daemon_ = -1;
  std::vector<pid_t> children_;
};

}  // namespace hesk::testing
