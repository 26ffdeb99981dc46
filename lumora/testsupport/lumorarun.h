#pragma once
// Runs of the lumora binary for black-box tests: its root below a temporary
// folder (the preset, the device information, the "sudo" stand-in), a
// working folder of its own (where "trusted-devices.json" lies), a private
// bus with the token service (tokens "utok": role user, "atok": roles user
// and admin) and the monitoring stand-in recording every notification, and
// its REST server on a free loopback port.  The broker is the caller's.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/dbus/dbus.h"
#include "platform/tools/faketools.h"
#include "tests/support/dbus.h"
#include "tests/support/mosquitto.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace hesk::lumora::testing {

// The machine's host name: lumora's ship ID and local device identifier.
std::string HostName();

class LumoraRun {
 public:
  // The preset file's text (the file is left out when empty).
  explicit LumoraRun(const std::string& preset = R"({"max_nr_connections": 0})");
  LumoraRun(const LumoraRun&) = delete;
  LumoraRun& operator=(const LumoraRun&) = delete;

  // Starts lumora on the broker with more options; does not wait.
  std::unique_ptr<hesk::testing::Process> Start(const std::string& brokerHost, std::uint16_t brokerPort,
                                                const std::vector<std::string>& extra = {});
  // Starts it and waits until it serves both D-Bus interfaces and logs that it
  // waits for a signal (test failures otherwise).
  std::unique_ptr<hesk::testing::Process> StartReady(const std::string& brokerHost, std::uint16_t brokerPort);
  // SIGTERM; expects the end with status 0.
  static void Stop(hesk::testing::Process& p);

  // A method of lumora's D-Bus interfaces ("lumora_ship1"/"SHIP",
  // "lumora_heartbeat1"/"Heartbeat"): empty, or the error text.
  template <class... A>
  std::string Call(const std::string& word, const std::string& iface, const std::string& method,
                   const A&... args) const {
    auto conn = dbus::Connection::Open();
    if (!conn) return "no bus: " + conn.error().message;
    dbus::Proxy proxy(*conn, dbus::BusName(word), dbus::ObjectPath(word), std::chrono::seconds(30));
    auto r = proxy.Call(dbus::InterfaceName(word, iface), method, args...);
    return r ? std::string() : r.error().message;
  }

  std::vector<std::string> NoteKeys() const;
  size_t CountNotes(const std::string& key) const;

  int Port() const { return port_; }
  hesk::testing::PrivateBus& Bus() { return bus_; }
  const hesk::testing::TempDir& Root() const { return root_; }
  const hesk::testing::TempDir& Work() const { return work_; }
  const hesk::platform::FakeTools& Tools() const { return tools_; }

 private:
  hesk::testing::PrivateBus bus_;
  hesk::testing::TempDir root_;
  hesk::testing::TempDir work_;
  hesk::platform::FakeTools tools_{root_.path()};
  std::string notes_;
  int port_ = hesk::testing::FreeLoopbackPort();
};

}  // namespace hesk::lumora::testing
