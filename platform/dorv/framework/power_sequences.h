// The power sequences of a white-goods appliance as the framework's
// FswgAdapter reports them: the preferred sequence the appliance plans to
// run and the optional sequences it could run instead.  A sequence has an id
// (what "select an optional sequence" names), an optional window in which it
// may start and must end (seconds since the Unix epoch), and its slots, each
// with its duration in seconds and, when known, its maximum power.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/dorv/framework/values.h"

namespace dorv::usecase::whitegoods {

struct PowerSequenceSlot {
  std::uint32_t duration = 0;
  std::optional<Number> maxPower;
  bool operator==(const PowerSequenceSlot&) const = default;
};

struct PowerSequence {
  std::uint32_t id = 0;
  std::optional<std::int64_t> earliestStartTime;
  std::optional<std::int64_t> latestEndTime;
  std::vector<PowerSequenceSlot> slots;
  bool operator==(const PowerSequence&) const = default;
};

struct PreferredPowerSequence : PowerSequence {};
struct OptionalPowerSequence : PowerSequence {};

class PowerSequences {
 public:
  PowerSequences() = default;
  PowerSequences(std::optional<PreferredPowerSequence> preferred, std::vector<OptionalPowerSequence> optionals)
      : preferred_(std::move(preferred)), optionals_(std::move(optionals)) {}

  const std::optional<PreferredPowerSequence>& getPreferred() const { return preferred_; }
  // In the appliance's order.
  const std::vector<OptionalPowerSequence>& getOptionals() const { return optionals_; }

 private:
  std::optional<PreferredPowerSequence> preferred_;
  std::vector<OptionalPowerSequence> optionals_;
};

}  // namespace dorv::usecase::whitegoods
