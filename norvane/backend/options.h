#pragma once
// Command line of norvane, and the readiness message to systemd.
#include <string>
#include <vector>

#include "foundation/error/error.h"

namespace hesk::norvane::backend {

inline constexpr const char* kAppName = "norvane";            // notifications
inline constexpr const char* kServiceWord = "norvane1";       // D-Bus
inline constexpr const char* kClientId = "hesk-app-norvane";  // MQTT

struct Options {
  std::string loglevel = "info";
  bool logconsole = false;
  bool version = false;
  bool help = false;
  std::string config = "serial_config.json";
  std::string listen = ":5051";
  std::string listenprotocol = "tcp";
  std::string listengroup;
  std::string broker = "127.0.0.1";
  unsigned brokerPort = 1883;
};

// The arguments after the program name ("-name value", "-name=value", also
// with two dashes).  Unknown options and bad values give an error naming them.
Result<Options> ParseOptions(const std::vector<std::string>& args);

std::string Usage();

// Sends "READY=1" to systemd's notification socket and removes
// NOTIFY_SOCKET from the environment; without that variable nothing is sent
// and nothing fails.
Result<void> NotifyReady();

}  // namespace hesk::norvane::backend
