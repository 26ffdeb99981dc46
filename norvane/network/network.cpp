/*
 * Reads, checks, stores and applies the device's network settings. A PUT goes through parsing,
 * validation, the UPnP switch, the files and then the configuration tool, and each step that fails
 * ends the request before the next one starts. The files are the source of truth: a GET reads them
 * afresh, and applying reads the host name back from its file. One mutex serialises the requests,
 * while the daemon restarts run later on background threads that the handler stops and joins when
 * it is destroyed.
 */
#include "norvane/network/network.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <regex>

#include "foundation/config/config.h"
#include "foundation/json/json.h"
#include "foundation/json/nlohmann.h"
#include "foundation/log/log.h"
#include "foundation/paths/paths.h"
#include "norvane/devconfig/devinfos.h"
#include "norvane/util/tools.h"

namespace hesk::norvane::network {

namespace {

// One label of 1 to 63 characters without dots: a first and a last letter or digit with up to 61
// characters between them, where hyphens are allowed too. An empty name matches neither
// alternative.
const std::regex& HostnamePattern() {
  static const std::regex re("^([A-Za-z0-9]|[A-Za-z0-9][A-Za-z0-9-]{0,61}[A-Za-z0-9])$");
  return re;
}

const std::regex& IPv4Pattern() {
  static const std::regex re(
      "^(([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])\\.){3}"
      "([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])$");
  return re;
}

template <class J>
void Put(J& j, const char* key, const std::string& v) {
  // Empty strings are left out of the object, so a reader sees an absent key instead of "".
  if (!v.empty()) j[key] = v;
}

nlohmann::ordered_json ToJSON(const Config& c) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  Put(j, "mode", c.Mode);
  Put(j, "address", c.Address);
  if (c.PrefixLen != 0) j["prefixlen"] = c.PrefixLen;
  Put(j, "gateway", c.Gateway);
  if (!c.DNS.empty()) j["dns"] = c.DNS;
  nlohmann::ordered_json hidden = nlohmann::ordered_json::object();
  Put(hidden, "address", c.Hidden.Address);
  if (c.Hidden.PrefixLen != 0) hidden["prefixlen"] = c.Hidden.PrefixLen;
  // Written even when empty, so a file without a hidden address holds "hidden":{}.
  j["hidden"] = std::move(hidden);
  return j;
}

template <class T>
void Get(const nlohmann::json& j, const char* key, T& out) {
  auto it = j.find(key);
  // An absent or null key leaves the default in place; a value of the wrong type makes get_to
  // throw, which the callers turn into an error.
  if (it != j.end() && !it->is_null()) it->get_to(out);
}

Config ConfigFromJSON(const nlohmann::json& j) {
  if (!j.is_object()) throw std::runtime_error("network file: not an object");
  Config c;
  Get(j, "mode", c.Mode);
  Get(j, "address", c.Address);
  Get(j, "prefixlen", c.PrefixLen);
  Get(j, "gateway", c.Gateway);
  Get(j, "dns", c.DNS);
  // A "hidden" value that is not an object is passed over, unlike a wrong type inside it, which
  // throws.
  if (auto it = j.find("hidden"); it != j.end() && it->is_object()) {
    Get(*it, "address", c.Hidden.Address);
    Get(*it, "prefixlen", c.Hidden.PrefixLen);
  }
  return c;
}

// Unknown keys are ignored. The exceptions thrown here reach the client as a 400 with their text.
Network NetworkFromJSON(const nlohmann::json& j) {
  if (!j.is_object()) throw std::runtime_error("json: cannot unmarshal " + std::string(j.type_name()) + " into Network");
  Network n;
  Get(j, "mode", n.Mode);
  Get(j, "ip", n.IP);
  Get(j, "mask", n.Mask);
  Get(j, "gateway", n.Gateway);
  Get(j, "dns", n.DNS);
  Get(j, "hostname", n.Hostname);
  Get(j, "upnpavailable", n.UPnPAvailable);
  Get(j, "upnpstatus", n.UPnPStatus);
  return n;
}

nlohmann::ordered_json ToJSON(const Network& n) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  Put(j, "mode", n.Mode);
  Put(j, "ip", n.IP);
  Put(j, "mask", n.Mask);
  Put(j, "gateway", n.Gateway);
  if (!n.DNS.empty()) j["dns"] = n.DNS;
  Put(j, "hostname", n.Hostname);
  // Both flags are written even when false, unlike the empty strings above.
  j["upnpavailable"] = n.UPnPAvailable;
  j["upnpstatus"] = n.UPnPStatus;
  return j;
}

std::string Trim(std::string s) {
  const char* ws = " \t\r\n\v\f";
  // For a string of nothing but white space the search gives npos and the erase empties the
  // string; the second search then finds nothing and erases from 0.
  s.erase(0, s.find_first_not_of(ws));
  auto end = s.find_last_not_of(ws);
  s.erase(end == std::string::npos ? 0 : end + 1);
  return s;
}

// An unreadable file gives an empty name: GET then leaves the host name out, Store sees a
// difference and writes the file, and Reload sets nothing.
std::string ReadHostnameFile() {
  auto text = config::ReadFile(paths::Under(kHostnameFile));
  return text ? Trim(*text) : "";
}

Result<std::string> SystemHostname() {
  // The buffer is zeroed and its last byte withheld from the call, so the text ends with a zero
  // even if the name was cut.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return Fail(std::strerror(errno), errno);
  return std::string(host);
}

Result<void> SetSystemHostname(const std::string& name) {
  if (::sethostname(name.data(), name.size()) != 0) return Fail(std::strerror(errno), errno);
  return {};
}

class NetworkHandler final : public Handler {
 public:
  explicit NetworkHandler(Options options) : opt_(std::move(options)) {
    if (!opt_.getHostname) opt_.getHostname = SystemHostname;
    if (!opt_.setHostname) opt_.setHostname = SetSystemHostname;
    auto c = ReadConfigFile();
    if (!c) {
      log::Error("failed to read config file: " + c.error().message);
    } else {
      config_ = *c;
    }
  }

  ~NetworkHandler() override {
    // The stop request goes to all tasks before the first join, which happens when the local list
    // is destroyed. Waiting tasks then end at once instead of one delay after another; a task
    // already restarting units is waited for.
    std::vector<std::jthread> tasks;
    {
      std::lock_guard lock(tasksMutex_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t.request_stop();
  }

  rest::Response HandleGetNetwork(const rest::Request&) override {
    std::lock_guard lock(mutex_);
    auto c = ReadConfigFile();
    if (!c) return rest::InternalError(Error{"failed to read network config file: " + c.error().message});
    Network n;
    n.Mode = c->Mode;
    // Addresses are shown for "static" alone, even if a dhcp file still contains some.
    if (c->Mode == "static") {
      n.IP = c->Address;
      n.Mask = devconfig::MaskOfPrefix(c->PrefixLen);
      n.Gateway = c->Gateway;
      n.DNS = c->DNS;
    }
    n.Hostname = ReadHostnameFile();
    auto upnp = util::GetUpnpStatus(opt_.statusTimeout);
    n.UPnPAvailable = upnp.available;
    n.UPnPStatus = upnp.enabled;
    return rest::NewOrderedJSONResponse(200, ToJSON(n));
  }

  rest::Response HandlePutNetwork(const rest::Request& r) override {
    std::lock_guard lock(mutex_);
    Network n;
    try {
      n = NetworkFromJSON(jsonreader::Parse(r.Body));
    } catch (const std::exception& e) {
      return rest::NewOrderedJSONResponse(400, std::string("invalid JSON body: ") + e.what());
    }
    // Validation comes before the first command or write, so a rejected body changes nothing.
    if (auto v = ValidateNetwork(n); !v) {
      return rest::NewOrderedJSONResponse(400, "failed to validate config: " + v.error().message);
    }
    // Without an available UPnP service the requested flag is ignored. With one, the command runs
    // on each PUT, even if the service is already in the wanted state.
    if (util::GetUpnpStatus(opt_.statusTimeout).available) {
      log::Infof("trying to {} UPnP", n.UPnPStatus ? "enable" : "disable");
      if (auto u = util::SetUpnp(n.UPnPStatus); !u) {
        return rest::InternalError(Error{"failed to update UPnP status: " + u.error().message});
      }
    }
    if (auto s = Store(n); !s) return rest::InternalError(Error{"failed to store network config: " + s.error().message});
    // Settings that were stored but not applied are no success.
    if (auto a = Reload(); !a) return rest::InternalError(Error{"error updating network: " + a.error().message});
    return rest::NewEmptyResponse();
  }

 private:
  Result<void> Store(const Network& n) {
    // The host name file is touched only on a change.
    if (ReadHostnameFile() != n.Hostname) {
      std::string file = paths::Under(kHostnameFile);
      std::error_code ec;
      // Checked before the write, since afterwards the file exists in either case; the mode is set
      // here for a new file only.
      bool existed = std::filesystem::exists(file, ec);
      auto w = config::WriteFileAtomic(file, n.Hostname + "\n");
      if (!w) return Fail("failed to store hostname: failed to write hostname to file: " + w.error().message);
      if (!existed) ::chmod(file.c_str(), 0644);
    }
    Config c;
    // The hidden address survives a PUT only if it is usable: a prefix length of 33 drops it and
    // "hidden":{} is written.
    if (IsIPv4(config_.Hidden.Address) && config_.Hidden.PrefixLen >= 1 && config_.Hidden.PrefixLen <= 32) {
      c.Hidden = config_.Hidden;
    }
    // The record is built from scratch, so switching to dhcp removes the former static address,
    // gateway and DNS servers from the file.
    c.Mode = n.Mode;
    if (n.Mode == "static") {
      c.Address = n.IP;
      c.PrefixLen = PrefixOfMask(n.Mask).value_or(0);
      c.Gateway = n.Gateway;
      c.DNS = n.DNS;
    }
    auto w = config::WriteJSON<nlohmann::ordered_json>(paths::Under(kNetworkFile), ToJSON(c));
    if (!w) return Fail("failed to write network config JSON to file: " + w.error().message);
    return {};
  }

  // Fails when the configuration tool did not apply the stored settings; the
  // host name and the daemon restarts are only logged.
  Result<void> Reload() {
    std::string wanted = ReadHostnameFile();
    auto running = opt_.getHostname();
    // The kernel's name is set only if it is known and differs from the file.
    if (!wanted.empty() && running && *running != wanted) {
      if (auto s = opt_.setHostname(wanted); !s) log::Error("error while setting the hostname: " + s.error().message);
    }
    // Returns before a restart is scheduled, so the daemons are left alone when the tool fails.
    if (auto u = util::UpdateNetwork(); !u) return u;
    std::lock_guard lock(tasksMutex_);
    // The task copies the factory and the delay and does not use the handler's members. Running it
    // later lets the answer leave before the network goes down.
    tasks_.emplace_back([connect = opt_.connectSystemd, delay = opt_.restartDelay](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock l(m);
      // The predicate stays false, so the wait ends by the delay or by a stop request; nothing
      // ever notifies cv, which is why it can be local.
      cv.wait_for(l, stop, delay, [] { return false; });
      if (stop.stop_requested()) return;
      auto systemd = connect();
      if (!systemd) {
        log::Error("failed to reload network config: could not init systemd bus connection: " + systemd.error().message);
        return;
      }
      if (auto r = (*systemd)->RestartUnit(kNetworkUnit, false); !r) {
        log::Error("failed to reload network config: could not restart systemd network daemon: " + r.error().message);
        return;
      }
      if (auto r = (*systemd)->RestartUnit(kAvahiUnit, false); !r) {
        log::Error("failed to reload network config: could not restart avahi daemon unit: " + r.error().message);
      }
    });
    return {};
  }

  Options opt_;
  Config config_;  // as read at construction; only its hidden address is used
  std::mutex mutex_;
  std::mutex tasksMutex_;
  std::vector<std::jthread> tasks_;
};

}  // namespace

bool IsIPv4(const std::string& text) { return std::regex_match(text, IPv4Pattern()); }

Result<int> PrefixOfMask(const std::string& mask) {
  if (!IsIPv4(mask)) return Fail("invalid parameter Mask: parsing failed");
  in_addr a{};
  if (inet_pton(AF_INET, mask.c_str(), &a) != 1) return Fail("invalid parameter Mask: parsing failed");
  uint32_t m = ntohl(a.s_addr);
  uint32_t inverted = ~m;
  if ((inverted & (inverted + 1)) != 0) return Fail("invalid parameter Mask: wrong size");
  return __builtin_popcount(m);
}

Result<void> ValidateNetwork(const Network& n) {
  if (!std::regex_match(n.Hostname, HostnamePattern())) return Fail("invalid parameter Hostname");
  // The address fields of a dhcp record are not checked, and Store does not write them.
  if (n.Mode == "dhcp") return {};
  if (n.Mode != "static") return Fail("invalid parameter Mode");
  if (!IsIPv4(n.IP)) return Fail("invalid parameter IP");
  if (auto p = PrefixOfMask(n.Mask); !p) return tl::unexpected(p.error());
  // The gateway may be empty and the DNS list may have no entries; both are optional for a static
  // address.
  if (!n.Gateway.empty() && !IsIPv4(n.Gateway)) return Fail("invalid parameter Gateway");
  for (const auto& d : n.DNS) {
    if (!IsIPv4(d)) return Fail("invalid parameter DNS");
  }
  return {};
}

Result<Config> ReadConfigFile() {
  nlohmann::json j;
  if (auto r = config::ReadJSON(paths::Under(kNetworkFile), j); !r) return tl::unexpected(r.error());
  try {
    return ConfigFromJSON(j);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

std::unique_ptr<Handler> NewHandler(Options options) { return std::make_unique<NetworkHandler>(std::move(options)); }

}  // namespace hesk::norvane::network
