/*
 * Serves the time settings over REST and applies changes to files, the system clock and the time
 * synchronisation unit. A PUT is parsed and range-checked in full first, then applied under a lock
 * in a fixed order: NTP, time zone, clock. Settings live in JSON files below the path root and are
 * read again when needed, so the handler keeps no copy of them. The free functions for the zone,
 * the zone list and the preset work without a handler and do not take its lock.
 */
#include "norvane/devconfig/time.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/timex.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>

#include <date/tz.h>
#include <fmt/format.h>

#include "foundation/config/config.h"
#include "foundation/device/device.h"
#include "foundation/json/json.h"
#include "foundation/json/nlohmann.h"
#include "foundation/log/log.h"
#include "foundation/paths/paths.h"
#include "norvane/util/command.h"
#include "norvane/util/tools.h"

namespace hesk::norvane::devconfig {

namespace {

// "servers" is left out when the list is empty, so switching NTP off without servers stores just
// {"enable":false}. The ordered type keeps "enable" first in files and answers.
nlohmann::ordered_json NtpJSON(const NtpConfig& c) {
  nlohmann::ordered_json j;
  j["enable"] = c.enable;
  if (!c.servers.empty()) j["servers"] = c.servers;
  return j;
}

// Changes only the fields that are present and not null, so the caller's starting values are the
// defaults: GetNtp() starts with enabled, a PUT with disabled. A value of the wrong type throws,
// and both callers catch it.
void FromJSON(const nlohmann::json& j, NtpConfig& c) {
  if (!j.is_object()) throw std::runtime_error("ntp: not an object");
  if (auto it = j.find("enable"); it != j.end() && !it->is_null()) c.enable = it->get<bool>();
  if (auto it = j.find("servers"); it != j.end() && !it->is_null()) c.servers = it->get<std::vector<std::string>>();
}

// The stored setting; the default (enabled, no servers) with the error when
// the file cannot be read.
std::pair<NtpConfig, Result<void>> GetNtp() {
  nlohmann::json j;
  if (auto r = config::ReadJSON(paths::Under(kNtpFile), j); !r) return {NtpConfig{}, tl::unexpected(r.error())};
  NtpConfig c;
  try {
    FromJSON(j, c);
  } catch (const std::exception& e) {
    return {NtpConfig{}, Fail(e.what())};
  }
  return {c, {}};
}

// Returns null and fills error when the name is refused or not found. Names with ".." or a leading
// slash or backslash are turned away before the lookup, so only names relative to the zone
// database reach it. The lookup reports an unknown zone by throwing, which ends here.
const date::time_zone* LoadZone(const std::string& name, std::string& error) {
  if (name.find("..") != std::string::npos || (!name.empty() && (name[0] == '/' || name[0] == '\\'))) {
    error = "unknown time zone " + name;
    return nullptr;
  }
  try {
    return date::locate_zone(name);
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
}

bool KernelSynced() {
  struct timex tx {};
  tx.modes = 0;  // read only
  // The call fills tx.status with the kernel's flags. A failed call gives -1 and counts as not
  // synchronised.
  int r = ::adjtimex(&tx);
  return r >= 0 && (tx.status & STA_UNSYNC) == 0;
}

Result<void> SystemSetClock(const timeval& tv) {
  if (::settimeofday(&tv, nullptr) != 0) return Fail(std::strerror(errno), errno);
  return {};
}

// What a PUT asks for. An absent optional means "leave as it is", and so does an empty timezone;
// sending "" therefore does not clear a stored zone.
struct TimeRequest {
  std::optional<double> time;
  std::optional<NtpConfig> ntp;
  std::string timezone;
};

class Handler final : public TimeConfigHandler {
 public:
  Handler(bool ntpFeature, bool timesyncFeature, TimeOptions options)
      : ntpFeature_(ntpFeature), timesyncFeature_(timesyncFeature), opt_(std::move(options)) {
    // Empty options get the real clock, setter and kernel query, so the methods below can call all
    // three without checking.
    if (!opt_.clock) opt_.clock = clock::NewSystemClock();
    if (!opt_.setClock) opt_.setClock = SystemSetClock;
    if (!opt_.ntpSynced) opt_.ntpSynced = KernelSynced;
  }

  rest::Response HandleGetTime(const rest::Request&) override { return TimeStatus(Now()); }

  rest::Response HandleGetLocalTime(const rest::Request&) override {
    double now = Now();
    auto zoneName = device::GetTimezone();
    std::string name = zoneName ? *zoneName : "";
    double offset = 0;
    if (!name.empty()) {
      std::string error;
      if (const auto* zone = LoadZone(name, error)) {
        // The offset is looked up for the present moment, so it follows summer time. It is then
        // added to the Unix time: 1705320000.5 in Berlin in winter is answered as 1705323600.5.
        auto at = std::chrono::time_point_cast<std::chrono::seconds>(opt_.clock->Now());
        offset = static_cast<double>(zone->get_info(at).offset.count());
      } else {
        // An unknown zone answers UTC.
        log::Error("failed to load timezone: " + error);
      }
    }
    return TimeStatus(now + offset);
  }

  rest::Response HandleGetTimeConfig(const rest::Request&) override {
    std::lock_guard lock(mutex_);
    // An unreadable file is not an error here: GetNtp() then gives the default, NTP enabled, and
    // "time" is answered as null.
    auto [ntp, ignored] = GetNtp();
    auto zone = device::GetTimezone();
    nlohmann::ordered_json j;
    j["time"] = ntp.enable ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(Now());
    j["ntp"] = NtpJSON(ntp);
    j["timezone"] = zone ? *zone : "";
    j["invalid"] = !device::GetTimestampValidity();
    return rest::NewOrderedJSONResponse(200, j);
  }

  rest::Response HandlePutTimeConfig(const rest::Request& r) override {
    TimeRequest req;
    try {
      auto j = jsonreader::Parse(r.Body);
      if (!j.is_object()) throw std::runtime_error("not an object");
      if (auto it = j.find("time"); it != j.end() && !it->is_null()) {
        if (!it->is_number()) throw std::runtime_error("time");
        req.time = it->get<double>();
        // Refused before anything is changed.
        if (!ToTimeval(*req.time)) return rest::NewOrderedJSONResponse(400, "time out of range");
      }
      if (auto it = j.find("ntp"); it != j.end() && !it->is_null()) {
        NtpConfig c;
        c.enable = false;  // a given object sets what it holds; a missing "enable" reads false
        FromJSON(*it, c);
        req.ntp = c;
      }
      if (auto it = j.find("timezone"); it != j.end() && !it->is_null()) req.timezone = it->get<std::string>();
      // Only the type is checked; the value is not used.
      if (auto it = j.find("invalid"); it != j.end() && !it->is_null() && !it->is_boolean()) {
        throw std::runtime_error("invalid");
      }
    } catch (const std::exception&) {
      return rest::NewJSONResponseWithStatus(400, "invalid parameters json format");
    }
    // Taken after parsing, so a bad body never waits. It covers the whole of Apply(), because
    // SetNtp() compares with the stored file and then writes it.
    std::lock_guard lock(mutex_);
    return Apply(req);
  }

  rest::Response HandleGetTimezones(const rest::Request&) override {
    auto list = CachedTimezoneList();
    if (!list) return rest::NewOrderedJSONResponse(500, list.error().message);
    return rest::NewJSONResponse(*list);
  }

 private:
  double Now() const {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(opt_.clock->Now().time_since_epoch()).count();
    // A double near today's times has steps of about 0.24 microseconds, so the nanoseconds are not
    // kept exactly.
    return static_cast<double>(ns) / 1e9;
  }

  rest::Response TimeStatus(double seconds) {
    nlohmann::ordered_json j;
    j["time"] = seconds;
    j["ntp_synced"] = opt_.ntpSynced();
    return rest::NewOrderedJSONResponse(200, j);
  }

  // Runs the steps in order and stops at the first failure. Nothing is rolled back: a zone stored
  // before a failing clock step stays stored.
  rest::Response Apply(const TimeRequest& req) {
    // The NTP state that will hold after this request: the requested one if given, else the stored
    // one.
    NtpConfig effective = req.ntp ? *req.ntp : GetNtp().first;
    if (effective.enable && req.time) {
      return rest::NewJSONResponseWithStatus(400, "attempted to set time with NTP enabled");
    }
    if (req.ntp && ntpFeature_) {
      if (auto r = SetNtp(*req.ntp); !r) return rest::InternalError(r.error());
    }
    if (!req.timezone.empty()) {
      if (auto r = SetTimezone(req.timezone); !r) return rest::InternalError(r.error());
    }
    if (req.time) {
      if (!timesyncFeature_) return rest::NewEmptyResponseWithStatus(404);
      if (auto r = SetTime(*req.time); !r) return rest::InternalError(r.error());
    }
    return rest::NewEmptyResponse();
  }

  Result<void> SetNtp(const NtpConfig& wanted) {
    auto [stored, readable] = GetNtp();
    // The readable check matters: for a missing file GetNtp() gives enabled without servers, and a
    // PUT asking for just that would otherwise count as unchanged and never be written.
    if (readable && stored == wanted) return {};
    // All names are checked before the write, so one bad entry leaves the file as it was.
    for (const auto& s : wanted.servers) {
      if (auto r = ValidateNtpServer(s); !r) return r;
    }
    if (auto r = config::WriteJSON<nlohmann::ordered_json>(paths::Under(kNtpFile), NtpJSON(wanted)); !r) return r;
    return UpdateNtp(wanted);
  }

  Result<void> UpdateNtp(const NtpConfig& c) {
    // Connecting comes first, so without a connection the tool is not run either.
    auto systemd = opt_.connectSystemd();
    if (!systemd) return tl::unexpected(systemd.error());
    if (c.enable) {
      // The unit is restarted only after the tool has succeeded; on failure it keeps running as
      // before.
      if (auto r = util::UpdateNtp(); !r) return r;
      return (*systemd)->RestartUnit(kTimesyncUnit, true);
    }
    return (*systemd)->StopUnit(kTimesyncUnit, true);
  }

  Result<void> SetTime(double seconds) {
    auto tv = ToTimeval(seconds);
    if (!tv) return Fail("time out of range");
    if (auto r = opt_.setClock(*tv); !r) return r;
    // Copies the new system time to the hardware clock, so it must follow setClock. If it fails,
    // the system clock has already changed.
    auto hw = util::RunChecked(paths::Under(kHwclock), {"-w"});
    if (!hw) {
      log::Error("error: device is missing a real time clock: " + hw.error().message);
      return tl::unexpected(hw.error());
    }
    return {};
  }

  bool ntpFeature_;
  bool timesyncFeature_;
  TimeOptions opt_;
  std::mutex mutex_;  // GET and PUT "/time/config"
};

}  // namespace

std::optional<timeval> ToTimeval(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= kLatestSettable) return std::nullopt;
  // Cutting to whole nanoseconds and adding 999 makes the later division by 1000 round up: 1100 ns
  // become 2099 and give 2 microseconds, while 1000 ns become 1999 and give 1. The range check
  // above keeps product and sum within 64 bits.
  long long ns = static_cast<long long>(std::trunc(seconds * 1e9)) + 999;
  long long sec = ns / 1000000000LL;
  long long rem = ns % 1000000000LL;
  if (rem < 0) {
    rem += 1000000000LL;
    sec -= 1;
  }
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(sec);
  tv.tv_usec = static_cast<suseconds_t>(rem / 1000);
  return tv;
}

Result<void> ValidateNtpServer(const std::string& name) {
  if (name.find(' ') != std::string::npos) return Fail("invalid character <space> in NTP server name");
  unsigned char buf[sizeof(in6_addr)];
  // Addresses are tried first because the label rule below would refuse the colons of IPv6. The
  // buffer has the size of the larger, IPv6 form; its content is not used.
  if (inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1) return {};
  // A label has 1 to 63 letters, digits or hyphens and neither starts nor ends with a hyphen.
  // Static, so the pattern is compiled once.
  static const std::regex label("^([A-Za-z0-9]|[A-Za-z0-9][A-Za-z0-9-]{0,61}[A-Za-z0-9])$");
  std::string host = name;
  // One closing dot is allowed and does not count towards the 253 characters: "ntp1." is checked
  // as "ntp1".
  if (!host.empty() && host.back() == '.') host.pop_back();
  bool ok = !host.empty() && host.size() <= 253;
  size_t start = 0;
  while (ok) {
    size_t dot = host.find('.', start);
    std::string part = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // An empty part does not match, so "a..b" is refused at its second round.
    ok = std::regex_match(part, label);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (!ok) return Fail(fmt::format("invalid NTP server name \"{}\"", name));
  return {};
}

Result<void> SetTimezone(const std::string& name) {
  std::string error;
  // An unknown name returns before the write, so the stored zone stays.
  if (!LoadZone(name, error)) return Fail(error);
  return config::WriteJSON<nlohmann::json>(paths::Under(device::kTimezoneFile), nlohmann::json(name));
}

Result<std::vector<std::string>> CachedTimezoneList() {
  // Serialises the start-up fill with requests, so the tool runs once.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::string cache = paths::Under(kTimezoneCache);
  std::string text;
  std::error_code ec;
  if (std::filesystem::exists(cache, ec)) {
    auto r = config::ReadFile(cache);
    if (!r) return tl::unexpected(r.error());
    text = *r;
  } else {
    auto out = util::RunChecked(paths::Under(kTimedatectl), {"list-timezones"});
    if (!out) return tl::unexpected(out.error());
    text = out->output;
    // Written only after a successful run: a failed one leaves no cache, and the next call tries
    // the tool again.
    if (auto w = config::WriteFileAtomic(cache, text); !w) return tl::unexpected(w.error());
    ::chmod(cache.c_str(), 0644);
  }
  while (!text.empty() && text.front() == '\n') text.erase(0, 1);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::vector<std::string> list;
  size_t start = 0;
  // With the outer newlines gone, "A\nB" gives "A" and then "B". A closing newline would have
  // added an empty name at the end.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    list.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return list;
}

void SetTimezoneFromPreset() {
  auto current = device::GetTimezone();
  // An unreadable setting and an empty one both count as not set.
  if (current && !current->empty()) return;
  log::Info("No time zone set, try to read it from the presets");
  std::string name;
  if (!config::ReadJSON(paths::Under(kTimezonePreset), name)) {
    log::Info("The time zone cannot be read from the presets, leave it unchanged.");
    return;
  }
  // Goes through the same database check as a PUT, so an unknown preset is logged and not stored.
  if (auto r = SetTimezone(name); !r) {
    log::Error("failed to set time zone from presets: " + r.error().message);
    return;
  }
  log::Info("Time zone set to " + name);
}

std::unique_ptr<TimeConfigHandler> NewTimeHandler(rest::Server& server, bool ntpFeature, bool timesyncFeature,
                                                  TimeOptions options) {
  auto h = std::make_unique<Handler>(ntpFeature, timesyncFeature, std::move(options));
  // The routes keep this plain pointer while the caller owns the handler, so the handler must
  // outlive the serving of requests.
  auto* p = h.get();
  server.AddAuthRoute("GET", "/time", "user", [p](const rest::Request& r) { return p->HandleGetTime(r); });
  server.AddAuthRoute("GET", "/local-time", "user", [p](const rest::Request& r) { return p->HandleGetLocalTime(r); });
  server.AddAuthRoute("GET", "/time/config", "user", [p](const rest::Request& r) { return p->HandleGetTimeConfig(r); });
  server.AddAuthRoute("PUT", "/time/config", "admin", [p](const rest::Request& r) { return p->HandlePutTimeConfig(r); });
  server.AddAuthRoute("GET", "/timezones", "user", [p](const rest::Request& r) { return p->HandleGetTimezones(r); });
  return h;
}

}  // namespace hesk::norvane::devconfig
