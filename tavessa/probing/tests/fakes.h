#pragma once
// A wallbox whose measured currents, probing state and state-override calls
// the probing tests set and watch, a registry over a few of them and a fixed
// configuration.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tavessa/config/configuration.h"
#include "tavessa/probing/probing.h"
#include "tavessa/types/tests/fakes.h"

namespace hesk::tavessa::testing {

// A wallbox whose vehicle waits to be probed.
class ProbedEVSE final : public FakeEVSE {
 public:
  explicit ProbedEVSE(std::string id, types::State st = types::StateCharging)
      : FakeEVSE(std::move(id), st, {}, types::ProbingRequested) {
    hwImax = 32000;
  }
};

class FakeRegistry final : public probing::Registry {
 public:
  probing::EVSEMap evses;
  std::vector<std::string> paused;
  std::vector<std::string> added, removed;
  probing::EVSEMap GetEVSEList() override { return evses; }
  bool GetEvPausedState(const std::string& id) override {
    return std::find(paused.begin(), paused.end(), id) != paused.end();
  }
  void RemoveEVSEFromPrioList(const std::string& id) override { removed.push_back(id); }
  void AddEVSEToPrioList(const probing::EVSEPtr& e) override { added.push_back(e->GetEVSEInfo().ID); }
};

class FixedConfig final : public config::ConfigurationSource {
 public:
  config::Config cfg = [] {
    config::Config c = config::DefaultConfig();
    c.ChargeMode.Mode = "grid";
    c.OverloadProtection.GridType = 3;
    return c;
  }();
  config::Config GetConfiguration() override { return cfg; }
};

// Overload-protection currents with the same value on every phase.
inline types::OverloadProtectionCurrents Available(std::uint64_t controlled, std::uint64_t raw) {
  types::OverloadProtectionCurrents op;
  op.ControlledValues.Currents = {0, controlled, controlled, controlled};
  op.RawValues.Currents = {0, raw, raw, raw};
  return op;
}

}  // namespace hesk::tavessa::testing
