#pragma once
// A private mosquitto broker for tests: started on a free loopback port from a
// configuration generated in a temporary folder, with persistence in that
// folder (retained messages survive Stop/Start like on the device), able to
// stop and start again on the same port, and stopped when the object goes.
//
// The first broker of a test process moves the process into a network
// namespace of its own (when allowed, i.e. as root) with only loopback up, so
// broker traffic never reaches the machine's network.  Create the broker
// before other threads or servers that must share that namespace.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace hesk::testing {

// Best effort: unshare the network namespace and bring loopback up; true when
// the process now runs in a private namespace.  Called once per process.
bool EnterPrivateNetwork();

// A free TCP port on 127.0.0.1.
std::uint16_t FreeLoopbackPort();

// The descriptors of this process's TCP sockets connected to 127.0.0.1:port:
// the broker connections of the clients that the test runs in-process.
std::vector<int> ConnectionsTo(std::uint16_t port);
// Whether TCP_NODELAY (Nagle's algorithm off) is set on a TCP socket, as
// getsockopt reads it back; false when it cannot be read.
bool NoDelay(int fd);

struct MosquittoOptions {
  bool persistence = true;
  std::string extraConfig;  // appended to the generated configuration
};

class Mosquitto {
 public:
  explicit Mosquitto(MosquittoOptions options = {});  // starts; throws std::runtime_error on failure
  ~Mosquitto();
  Mosquitto(const Mosquitto&) = delete;
  Mosquitto& operator=(const Mosquitto&) = delete;

  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  bool Running() const;

  // Stops the broker (SIGTERM; it saves its retained messages) and waits for it.
  void Stop();
  // Starts it again on the same port and waits until it accepts connections.
  void Start();
  // Sends a signal to the broker (SIGSTOP/SIGCONT make it stop answering).
  void Signal(int sig) {
    if (process_) process_->Signal(sig);
  }
  void Restart() {
    Stop();
    Start();
  }

  // The broker's log of its current and earlier runs (connections,
  // subscriptions, unsubscriptions are logged).
  std::string Log() const;
  // Number of times `text` occurs in the log so far.
  int Count(const std::string& text) const;
  // Polls the log until `text` occurs at least `times` times.
  bool WaitForLog(const std::string& text, int times, std::chrono::milliseconds timeout) const;

  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string host_ = "127.0.0.1";
  std::uint16_t port_ = 0;
  std::string earlierLogs_;
  std::unique_ptr<Process> process_;
};

}  // namespace hesk::testing
