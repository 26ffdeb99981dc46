/*
 * Parses single journal lines, given as JSON, into charging limits or a failsafe flag, and works
 * out what current a vehicle draws under them.
 */
#include "demo/common/journal.h"

#include <algorithm>
#include <cmath>

#include "foundation/json/nlohmann.h"

namespace hesk::demo {

std::optional<ChargingLimits> ParseChargingLimits(const std::string& line) {
  // With exceptions switched off, broken JSON comes back as a discarded value and is rejected
  // below.
  const auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object() || j.value("kind", "") != "write" ||
      j.value("operation", "") != "setChargingCurrentLimits")
    return std::nullopt;
  const auto value = j.find("value");
  if (value == j.end() || !value->is_object()) return std::nullopt;
  ChargingLimits limits;
  const char* phases[] = {"a", "b", "c"};
  for (int p = 0; p < 3; ++p) {
    const auto limit = value->find(phases[p]);
    // An inactive or incomplete phase stays without a limit; the other phases still count.
    if (limit == value->end() || !limit->is_object() || !limit->value("active", false)) continue;
    const auto v = limit->find("value");
    if (v == limit->end() || !v->is_object()) continue;
    const auto number = v->find("number");
    const auto scale = v->find("scale");
    if (number == v->end() || scale == v->end() || !number->is_number() || !scale->is_number_integer()) continue;
    // The value is number times ten to the power of scale: 160 with scale -1 gives 16.
    limits[p] = number->get<double>() * std::pow(10.0, scale->get<int>());
  }
  return limits;
}

std::optional<bool> ParseFailsafe(const std::string& line) {
  const auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object() || j.value("kind", "") != "failsafe") return std::nullopt;
  const auto flag = j.find("failsafe");
  if (flag == j.end() || !flag->is_boolean()) return std::nullopt;
  return flag->get<bool>();
}

// 4140 W on three phases gives 4140 / 230 / 3 = 6 A per phase.
double FailsafeCurrent(double watts, int phases) { return phases > 0 ? watts / 230.0 / phases : 0.0; }

// The lowest cap wins, and a result below least means no charging at all: with least 6 and most
// 16, a limit of 10 gives 10, but a failsafe of 5 brings it to 0.
double VehicleDraw(const std::optional<double>& limit, double least, double most,
                   const std::optional<double>& failsafe) {
  double draw = limit ? std::min(*limit, most) : most;
  if (failsafe) draw = std::min(draw, *failsafe);
  return draw < least ? 0.0 : draw;
}

}  // namespace hesk::demo
