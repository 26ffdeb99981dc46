/*
 * Stands in for the measuring and the wallbox side of the charging control, holding state in
 * public fields that a test sets or reads directly. Readings go one way: the test stores them and
 * the code under test fetches them through the interface. Commands go the other way: the wallbox
 * object stores or appends what it is given, and the test looks at the fields afterwards. Setters
 * with an empty body drop their argument, and the matching getters answer with fixed values. The
 * fields have no lock, so a test must not touch them while another thread calls the object.
 */
#pragma once
// Test doubles of the charging control's internal seams: a grid connection
// with fixed readings and a wallbox object that records what it is sent.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tavessa/types/evse.h"
#include "tavessa/types/gridconnection.h"

namespace hesk::tavessa::testing {

class FakeGridConnection final : public types::GridConnection {
 public:
  types::MeasurementValues apparent, cons, prod;
  types::MeterReading voltage;
  int resets = 0;
  std::optional<std::string> missing;  // what MissingReading answers

  void Destructor() override {}
  types::MeasurementValues GetActiveCurrentCons() override { return cons; }
  types::MeasurementValues GetActiveCurrentProd() override { return prod; }
  types::MeasurementValues GetApparentCurrentCons() override { return apparent; }
  types::MeterReading GetVoltage() override { return voltage; }
  void ResetConsControlAlgorithm() override {}
  // Only this reset is counted; the separate resets for consumption and production leave the
  // number as it is.
  void ResetControlAlgorithm() override { ++resets; }
  void ResetProdControlAlgorithm() override {}
  std::optional<std::string> MissingReading() override { return missing; }

  // Sets raw and controlled to the same totals (phase values left 0).
  void Totals(std::uint64_t produced, std::uint64_t consumed) {
    // Writes four Total fields and nothing else, so phase values stored earlier stay. Totals(5000,
    // 2000) makes both totals of prod 5000 and both of cons 2000; apparent and voltage keep their
    // contents.
    prod.RawValues.Total = prod.ControlledValues.Total = produced;
    cons.RawValues.Total = cons.ControlledValues.Total = consumed;
  }
};

class FakeEVSE : public types::EVSE {
 public:
  // Probing counts as done unless the test says otherwise. Of the identity only the ID is filled.
  FakeEVSE(std::string id, types::State state, types::EvParameters ev,
           types::ProbingState probing = types::ProbingDone) {
    info.ID = std::move(id);
    // The parameters hide the members of the same name, so this-> is needed to reach the fields.
    this->state = state;
    this->ev = ev;
    this->probing = probing;
  }
  types::Information info;
  types::State state;
  types::EvParameters ev;
  types::ProbingState probing;
  types::MeterReading current;
  std::uint64_t hwImax = 0;
  bool overrideOn = false;
  types::State overrideState = 0;
  // Grows by one entry per SendMaxCurrent, oldest first; check that it is not empty before taking
  // back().
  std::vector<types::Setpoints> sent;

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
  // Derived from state, so SetState(StateCharging) turns it true, while StateProbing gives false.
  bool IsCharging() override { return state == types::StateCharging; }
  bool ProtectiveTimeoutActive() override { return false; }
  Result<void> SendMaxCurrent(const types::Setpoints& s) override {
    sent.push_back(s);
    return {};
  }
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
  // The override is recorded apart from state: GetState and IsCharging go on answering from state.
  Result<void> SetStateOverride(bool on, types::State s) override {
    overrideOn = on;
    overrideState = s;
    return {};
  }
  void SetSupportsPhaseSwitching(bool) override {}
  void SetUpdateable(bool) override {}
};

}  // namespace hesk::tavessa::testing
