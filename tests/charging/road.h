#pragma once
// The charging road on real parts: a private broker and bus with the token,
// notification and serial-registry services, brisko with the simulated
// wallbox line, tavessa, and a smart-meter publisher.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/dbus/dbus.h"
#include "foundation/mqtt/mqtt.h"
#include "norvane/serial/serial.h"
#include "platform/smartmeter/smartmeter.h"
#include "tests/support/dbus.h"
#include "tests/support/mosquitto.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tests/support/wallboxsim.h"

namespace hesk::testing {

class ChargingRoad {
 public:
  // broker, bus, stand-ins, wallbox line, serial registry; throws when one fails
  // `slaves`: the simulated wallboxes on the line, e.g. "1,2".
  explicit ChargingRoad(MosquittoOptions broker = {}, std::string slaves = "1");
  ~ChargingRoad();

  // Starts brisko (again, after KillBrisko) and waits until it runs.
  void StartBrisko();
  // SIGKILL to brisko; returns once it has ended.
  void KillBrisko();
  // Creates the wallbox over brisko's REST; gives its uuid ("" on failure).
  std::string AddWallbox(const std::string& label = "Garage", const std::string& slave = "1");
  // Starts tavessa (grid mode, fuses 32 A) and waits until it serves its bus
  // name; its REST server listens on a Unix socket, or on `tcpListen`
  // ("127.0.0.1:PORT") when given.
  void StartTavessa(const std::string& tcpListen = "");
  // SIGTERM; true when it ended with status 0.
  bool StopTavessa();
  // GET below /api/tavessa with an admin token; the body.
  std::string TavessaGet(const std::string& path);
  Process& Tavessa() { return *tavessa_; }
  bool Sim(const std::string& command) { return sim_->Command(command); }

  // Meter samples, published every `period` from a task of the road.
  void SetMeter(std::uint64_t l1, std::uint64_t l2, std::uint64_t l3);
  void StartMeter(std::chrono::milliseconds period = std::chrono::milliseconds(1000));
  // Ends the meter task (the meter goes silent).
  void StopMeter();
  // From now on the meter publishes records with status error and no values
  // (false: good records again).
  void SetMeterError(bool error);
  // The moment the last meter record was handed to the broker.
  std::chrono::steady_clock::time_point LastMeterRecord();
  // Publishes one sample now; gives the moment it was handed to the broker.
  std::chrono::steady_clock::time_point PublishMeterNow();

  // The register writes of 261 so far (0.1 A each), in order; of one slave
  // when given, else of all.
  std::vector<int> Writes261(int slave = 0) const;
  // Waits until the last write of 261 satisfies pred; gives it, or nullopt.
  std::optional<int> WaitFor261(const std::function<bool(int)>& pred, std::chrono::milliseconds timeout) const;

  PrivateBus& Bus() { return bus_; }
  Mosquitto& Broker() { return broker_; }
  // A client of the test's own on the broker (the meter's).
  mqtt::Client& Mqtt() { return *meterClient_; }
  const TempDir& Root() const { return root_; }

 private:
  Mosquitto broker_;
  PrivateBus bus_;
  TempDir root_;
  std::unique_ptr<WallboxSimProcess> sim_;
  std::unique_ptr<dbus::Service> norvane_;
  std::shared_ptr<norvane::serial::ConfigHandler> registry_;
  std::unique_ptr<Process> brisko_;
  std::unique_ptr<Process> tavessa_;
  std::unique_ptr<mqtt::Client> meterClient_;
  std::mutex meterMutex_;
  platform::smartmeter::Sample sample_;
  bool meterError_ = false;
  std::chrono::steady_clock::time_point lastMeterRecord_{};
  std::jthread meterTask_;
};

}  // namespace hesk::testing
