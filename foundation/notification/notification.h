#pragma once
// Client of the device's monitoring service vitomar1: user-visible
// notifications, the device's performance figures and service logs.
//
//   auto notes = notification::NewClient("tavessa");          // fails only without a bus
//   (*notes)->Send(notification::Severity::Error, "tavessa.notification.writeconfigfailed", err.message);
//
// Message keys are the application's name, ".notification." and a word for
// the event.  Calls of one client are serialised; errors are returned, never
// retried.
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/clock/clock.h"
#include "foundation/error/error.h"
#include "foundation/json/nlohmann.h"

namespace hesk::notification {

// Sent on D-Bus as one byte.  JSON: "info", "warning", "error".
enum class Severity : uint8_t { Info = 0, Warning = 1, Error = 2 };

// "info", "warning", "error"; a number without a name gives "".
std::string SeverityName(Severity s);
// A name other than the three gives Info.
Severity ParseSeverity(const std::string& name);
template <class J>
void to_json(J& j, const Severity& s) {
  j = SeverityName(s);
}
// Anything but a JSON string throws the JSON reader's error.
template <class J>
void from_json(const J& j, Severity& s) {
  s = ParseSeverity(j.template get_ref<const typename J::string_t&>());
}

// The eight values of GetPerformance, in their order on the bus.
struct PerformanceValues {
  uint64_t CpuLoad = 0;
  uint64_t CpuTemp = 0;
  uint64_t RamFree = 0;
  uint64_t RamTotal = 0;
  uint64_t FlashAppFree = 0;
  uint64_t FlashAppTotal = 0;
  uint64_t FlashDataFree = 0;
  uint64_t FlashDataTotal = 0;
};

class Client {
 public:
  virtual ~Client() = default;
  // Sends application name, severity, key, detail and the current Unix time.
  virtual Result<void> Send(Severity severity, const std::string& key, const std::string& detail) = 0;
  virtual Result<PerformanceValues> GetPerformance() = 0;
  virtual Result<void> SendServiceLog(const std::string& first, const std::string& second) = 0;
};

// Fails only when the system bus cannot be reached.  The clock gives the
// notifications' time.
Result<std::unique_ptr<Client>> NewClient(const std::string& app,
                                          std::shared_ptr<clock::Clock> clock = clock::NewSystemClock());

}  // namespace hesk::notification
