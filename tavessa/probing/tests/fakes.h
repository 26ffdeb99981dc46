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

class ProbedEVSE final : public types::EVSE {
 public:
  explicit ProbedEVSE(std::string id, types::State st = types::StateCharging) {
    info.ID = std::move(id);
    state = st;
  }
  types::Information info;
  types::State state;
  types::EvParameters ev;
  types::ProbingState probing = types::ProbingRequested;
  types::MeterReading current;
  std::uint64_t hwImax = 32000;
  bool overrideOn = false;
  types::State overrideState = 0;

  void CheckProtectiveTimeout(types::State) override {}
  void Destructor() override {}
  void DisableProtectiveTimeout(bool) override {}
  types::MeterReading GetCurrentMeasurement() override { return current; }
  types::Information GetEVSEInfo() override { return info; }
  types::EvParameters GetEvParameters() override { return ev; }
  std::uint64_t GetHwImax() override { return hwImax; }
  std::string GetModel() override { return {}; }
  types::EvPhaseUsed GetPhaseUsage() override { return 0; }
  types::PhaseUsageResult GetPhaseUsageResult() override { return 0; }
  types::PhaseUsageState GetPhaseUsageState() override { return 0; }
  types::MeterReading GetPowerMeasurement() override { return {}; }
  types::ProbingState GetProbingState() override { return probing; }
  types::State GetState() override { return state; }
  bool GetSupportsPhaseSwitching() override { return false; }
  bool GetUpdateable() override { return false; }
  bool IsCharging() override { return state == types::StateCharging; }
  bool ProtectiveTimeoutActive() override { return false; }
  Result<void> SendMaxCurrent(const types::Setpoints&) override { return {}; }
  void SetCurrentMeasurement(const types::MeterReading& c) override { current = c; }
  Result<void> SetDbusInfo(const std::string&, const std::string&) override { return {}; }
  Result<void> SetEVSEInfo(const types::Information& i) override {
    info = i;
    return {};
  }
  void SetEvParameters(const types::EvParameters& e) override { ev = e; }
  void SetHwImax(std::uint64_t h) override { hwImax = h; }
  void SetModel(const std::string&) override {}
  void SetPhaseUsage(types::EvPhaseUsed) override {}
  Result<void> SetPhaseUsageDBUS(types::PhaseUsage) override { return {}; }
  void SetPhaseUsageResult(types::PhaseUsageResult) override {}
  void SetPhaseUsageState(types::PhaseUsageState) override {}
  void SetPowerMeasurement(const types::MeterReading&) override {}
  void SetProbingState(types::ProbingState p) override { probing = p; }
  void SetState(types::State s) override { state = s; }
  Result<void> SetStateOverride(bool on, types::State s) override {
    overrideOn = on;
    overrideState = s;
    return {};
  }
  void SetSupportsPhaseSwitching(bool) override {}
  void SetUpdateable(bool) override {}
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
