#pragma once
// The device's network settings for the web front end: DHCP or a static IPv4
// address with mask, gateway and DNS servers, the host name, and the UPnP
// service.  Kept in the system's network file, applied by the configuration
// tool and by restarting the network and mDNS daemons.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error/error.h"
#include "foundation/rest/rest.h"
#include "norvane/devconfig/systemd.h"
#include "norvane/util/command.h"

namespace hesk::norvane::network {

// Below the path root.
inline constexpr const char* kNetworkFile = "/cfglog/system/network.json";
inline constexpr const char* kHostnameFile = "/etc/hostname";
inline constexpr const char* kNetworkUnit = "systemd-networkd.service";
inline constexpr const char* kAvahiUnit = "avahi-daemon.service";

// A second address that the REST interface neither shows nor changes.
struct Hidden {
  std::string Address;
  int PrefixLen = 0;
};

// The network file.
struct Config {
  std::string Mode;  // "dhcp" or "static"
  std::string Address;
  int PrefixLen = 0;
  std::string Gateway;
  std::vector<std::string> DNS;
  network::Hidden Hidden;
};

// Body of GET and PUT "/network".
struct Network {
  std::string Mode;
  std::string IP;
  std::string Mask;
  std::string Gateway;
  std::vector<std::string> DNS;
  std::string Hostname;
  bool UPnPAvailable = false;
  bool UPnPStatus = false;
};

struct Options {
  devconfig::SystemdFactory connectSystemd = [] { return devconfig::ConnectSystemd(); };
  // The running system's host name (gethostname / sethostname on the device;
  // tests give a seam and never touch the machine's name).
  std::function<Result<std::string>()> getHostname;
  std::function<Result<void>(const std::string&)> setHostname;
  // Between the answer and the daemon restarts.
  std::chrono::milliseconds restartDelay = std::chrono::seconds(1);
  // Bound of the UPnP status query, which every request runs under the
  // handler's lock.  The commands that change the system ("heskpkg
  // enable|disable upnp", "heskcfg update_network") have none: they are
  // waited for to their end.
  std::chrono::milliseconds statusTimeout = util::kCommandTimeout;
};

class Handler {
 public:
  virtual ~Handler() = default;
  // GET "/network" (role "user").
  virtual rest::Response HandleGetNetwork(const rest::Request&) = 0;
  // PUT "/network" (role "admin"): 204, 400 for a bad body, 500 when the UPnP
  // switch, storing or applying the settings ("heskcfg update_network") fails.
  virtual rest::Response HandlePutNetwork(const rest::Request&) = 0;
};

// Reads the network file once for its hidden address (a failure is logged
// and the handler starts empty).
std::unique_ptr<Handler> NewHandler(Options options = {});

// The first rule a record breaks ("invalid parameter Hostname", ...).
Result<void> ValidateNetwork(const Network& n);
// "255.255.255.0" -> 24; the error for a mask that is not one bits then zeros.
Result<int> PrefixOfMask(const std::string& mask);
bool IsIPv4(const std::string& text);

Result<Config> ReadConfigFile();

}  // namespace hesk::norvane::network
