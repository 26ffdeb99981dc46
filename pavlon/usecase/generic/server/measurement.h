#pragma once
// The server side of the two measurement use cases: monitoring of power
// consumption (Mpc, "MonitoredUnit": grid submeter, heat pump) and of the
// grid connection point (Mgcp, "GridConnectionPoint": grid connection
// point).  The application sends the values over the JSON API; the setters
// keep them in the use case's Provider and hand them to the framework's
// server (UseCaseMonitoringOf...Server), which sends them to subscribed
// remote clients and asks the Provider whenever it reads.
//
// What the Provider holds, all behind its own mutex: the phase set (the
// phase names of the hosting actor's electrical connection, set by
// setActor), the last value of every total, the per-phase maps (phase name
// value -> record; voltages under a, b, c for A-N, B-N, C-N and ab, bc, ca
// for A-B, B-C, C-A) and, for Mpc, one constraints record per item (one for
// all phases of a per-phase item, one for all six voltages).
//
// Values are answered from what is stored at the moment of the call: a
// value never set, a phase outside the phase set or without a value leaves
// the caller's record as it was.  A voltage is answered only when the phase
// set holds every phase it is measured on.
//
// Threads and locks: the framework calls the Provider on the SPINE
// delivery thread; the setters run on the JSON API's thread.  A setter holds
// the Provider's mutex only while it checks and stores and calls the server
// after releasing it, so the server may ask the Provider from inside a
// schedule or notify call.  A per-phase setter checks every phase before it
// touches a stored map: a refused request changes nothing.
//
// Mgcp can be switched off and on at run time ("generic.mgcp.active"):
// switched off it is no longer announced and its data is deleted at the
// subscribers; its values stay in the Provider and the setters go on
// storing; switched on again the server sends every stored value.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pavlon/usecase/core/usecase.h"
#include "pavlon/usecase/core/usecase_kinds.h"
#include "platform/dorv/framework/domain.h"
#include "platform/dorv/framework/measurement_servers.h"
#include "platform/dorv/framework/measurement_values.h"
#include "platform/dorv/framework/server_actor.h"
#include "platform/dorv/framework/values.h"

namespace dorv::usecase::generic::server {

namespace detail {

using PhaseSet = std::set<std::uint32_t>;
using PhaseMap = std::map<std::uint32_t, dorv_datagram::MeasurementData>;

// The phase values of the actor's ElectricalConnectionPhaseNameExtender,
// each once; empty without one.
PhaseSet phaseNamesOf(const core::server::Actor& actor);

class MpcServerCore;

class MpcProvider : public MonitoringOfPowerConsumptionServerInterface {
 public:
  explicit MpcProvider(MpcServerCore* owner) : owner(owner) {}
  ~MpcProvider() override = default;

  void getElectricalConnectionDescriptionData(ElectricalConnectionDescriptionData& data) override;

  void getPowerTotalElectricalConnectionParameterDescriptionData(
      ElectricalConnectionParameterDescriptionData& data) override;
  void getPowerTotalMeasurementConstraintsData(MeasurementConstraintsData& data) override;
  void getPowerTotalMeasurementDescriptionData(MeasurementDescriptionData& data) override;
  void getPowerTotalMeasurementData(MeasurementData& data) override;

  void getPowerPhasesElectricalConnectionParameterDescriptionData(
      const ElectricalConnectionPhaseName& phase, ElectricalConnectionParameterDescriptionData& data) override;
  void getPowerPhasesMeasurementConstraintsData(const ElectricalConnectionPhaseName& phase,
                                                MeasurementConstraintsData& data) override;
  void getPowerPhasesMeasurementDescriptionData(const ElectricalConnectionPhaseName& phase,
                                                MeasurementDescriptionData& data) override;
  void getPowerPhasesMeasurementData(const ElectricalConnectionPhaseName& phase, MeasurementData& data) override;

  void getEnergyConsumedTotalElectricalConnectionParameterDescriptionData(
      ElectricalConnectionParameterDescriptionData& data) override;
  void getEnergyConsumedTotalMeasurementConstraintsData(MeasurementConstraintsData& data) override;
  void getEnergyConsumedTotalMeasurementDescriptionData(MeasurementDescriptionData& data) override;
  void getEnergyConsumedTotalMeasurementData(MeasurementData& data) override;

  void getEnergyProducedTotalElectricalConnectionParameterDescriptionData(
      ElectricalConnectionParameterDescriptionData& data) override;
  void getEnergyProducedTotalMeasurementConstraintsData(MeasurementConstraintsData& data) override;
  void getEnergyProducedTotalMeasurementDescriptionData(MeasurementDescriptionData& data) override;
  void getEnergyProducedTotalMeasurementData(MeasurementData& data) override;

  void getCurrentPhasesElectricalConnectionParameterDescriptionData(
      const ElectricalConnectionPhaseName& phase, ElectricalConnectionParameterDescriptionData& data) override;
  void getCurrentPhasesMeasurementConstraintsData(const ElectricalConnectionPhaseName& phase,
                                                  MeasurementConstraintsData& data) override;
  void getCurrentPhasesMeasurementDescriptionData(const ElectricalConnectionPhaseName& phase,
                                                  MeasurementDescriptionData& data) override;
  void getCurrentPhasesMeasurementData(const ElectricalConnectionPhaseName& phase, MeasurementData& data) override;

#define DORV_MPC_VOLTAGE_OPS(Pair)                                                                           \
  void getVoltagePhase##Pair##ElectricalConnectionParameterDescriptionData(                                  \
      ElectricalConnectionParameterDescriptionData& data) override;                                          \
  void getVoltagePhase##Pair##MeasurementConstraintsData(MeasurementConstraintsData& data) override;         \
  void getVoltagePhase##Pair##MeasurementDescriptionData(MeasurementDescriptionData& data) override;         \
  void getVoltagePhase##Pair##MeasurementData(MeasurementData& data) override;
  DORV_MPC_VOLTAGE_OPS(AN)
  DORV_MPC_VOLTAGE_OPS(BN)
  DORV_MPC_VOLTAGE_OPS(CN)
  DORV_MPC_VOLTAGE_OPS(AB)
  DORV_MPC_VOLTAGE_OPS(BC)
  DORV_MPC_VOLTAGE_OPS(CA)
#undef DORV_MPC_VOLTAGE_OPS

  void getFrequencyElectricalConnectionParameterDescriptionData(
      ElectricalConnectionParameterDescriptionData& data) override;
  void getFrequencyMeasurementConstraintsData(MeasurementConstraintsData& data) override;
  void getFrequencyMeasurementDescriptionData(MeasurementDescriptionData& data) override;
  void getFrequencyMeasurementData(MeasurementData& data) override;

  // Guards every field below but the owner.
  std::mutex mutex;
  MpcServerCore* const owner;
  PhaseSet phases;
  MeasurementData powerTotal, energyConsumedTotal, energyProducedTotal, frequency;
  MeasurementConstraintsData powerTotalConstraints, powerPhasesConstraints, energyConsumedTotalConstraints,
      energyProducedTotalConstraints, frequencyConstraints, voltageConstraints, currentPhasesConstraints;
  PhaseMap currents, voltages, powers;

 private:
  void voltage(std::uint32_t pair, MeasurementData& data);
  void copyConstraints(const MeasurementConstraintsData& stored, MeasurementConstraintsData& data);
  void fieldCopy(const MeasurementData& stored, MeasurementData& data);
};

// What the MPC use case does, the same for every host.
class MpcServerCore {
 public:
  using Provider = MpcProvider;

  MpcServerCore();
  MpcServerCore(const MpcServerCore&) = delete;
  MpcServerCore& operator=(const MpcServerCore&) = delete;

  // The host's start: keeps the actor; while enabled takes its phase names
  // into the phase set and binds the server to it.
  void setActor(std::shared_ptr<core::server::Actor> serverActor);
  // Releases the server's binding.
  void detachFromActor();

  // Totals: stored, then scheduled with value source and type 0 and notified.
  void setPowerTotal(const Measurement& value);
  void setEnergyConsumedTotal(const Measurement& value);
  void setEnergyProducedTotal(const Measurement& value);
  void setFrequency(const Measurement& value);
  // Per-phase values: every phase must be in the phase set (else
  // std::invalid_argument "Invalid AcPhase" and nothing changes).  Power and
  // current replace the whole stored map; voltages replace the given pairs.
  void setPowerPhases(const std::map<AcPhase, Measurement>& values);
  void setCurrentPhases(const std::map<AcPhase, Measurement>& values);
  void setVoltage(const std::map<AcPhasePair, Measurement>& values);
  // Constraints: replace the item's whole record, schedule it for the item
  // (per-phase: each phase of the phase set; voltages: each voltage whose
  // phases the set holds) and notify once.
  void setPowerTotalConstraints(const MeasurementConstraints& value);
  void setPowerPhasesConstraints(const MeasurementConstraints& value);
  void setEnergyConsumedTotalConstraints(const MeasurementConstraints& value);
  void setEnergyProducedTotalConstraints(const MeasurementConstraints& value);
  void setCurrentPhasesConstraints(const MeasurementConstraints& value);
  void setVoltageConstraints(const MeasurementConstraints& value);
  void setFrequencyConstraints(const MeasurementConstraints& value);

  UseCaseMonitoringOfPowerConsumptionServer& framework() { return *useCase; }
  PhaseSet phaseSet();

  std::shared_ptr<core::server::Actor> actor;
  Provider provider;
  const std::shared_ptr<UseCaseMonitoringOfPowerConsumptionServer> useCase;

 protected:
  virtual ~MpcServerCore() = default;
  virtual bool mpcEnabled() const = 0;

 private:
  void setTotal(MeasurementData MpcProvider::*stored, const Measurement& value,
                void (UseCaseMonitoringOfPowerConsumptionServer::*schedule)(const MeasurementData&));
  void setPhases(PhaseMap MpcProvider::*stored, const std::map<AcPhase, Measurement>& values,
                 void (UseCaseMonitoringOfPowerConsumptionServer::*schedule)(const ElectricalConnectionPhaseName&,
                                                                            const MeasurementData&));
  MeasurementConstraintsData storeConstraints(MeasurementConstraintsData MpcProvider::*stored,
                                              const MeasurementConstraints& value, PhaseSet* phases);
};

class MgcpServerCore;

class MgcpProvider : public MonitoringOfGridConnectionPointServerInterface {
 public:
  explicit MgcpProvider(MgcpServerCore* owner) : owner(owner) {}
  ~MgcpProvider() override = default;

  void getPvFeedInLimitDeviceConfigurationKeyValueDescriptionData(
      DeviceConfigurationKeyValueDescriptionData& data) override;
  void getPvFeedInLimitDeviceConfigurationKeyValueData(DeviceConfigurationKeyValueData& data) override;
  void getElectricalConnectionDescriptionData(ElectricalConnectionDescriptionData& data) override;

#define DORV_MGCP_OPS(Item)                                                                                  \
  void get##Item##ElectricalConnectionParameterDescriptionData(ElectricalConnectionParameterDescriptionData& data) \
      override;                                                                                              \
  void get##Item##MeasurementConstraintsData(MeasurementConstraintsData&) override {}                        \
  void get##Item##MeasurementDescriptionData(MeasurementDescriptionData& data) override;                     \
  void get##Item##MeasurementData(MeasurementData& data) override;
  DORV_MGCP_OPS(MomentaryPower)
  DORV_MGCP_OPS(FeedInEnergy)
  DORV_MGCP_OPS(ConsumedEnergy)

  void getMomentaryCurrentElectricalConnectionParameterDescriptionData(
      const ElectricalConnectionPhaseName& phase, ElectricalConnectionParameterDescriptionData& data) override;
  void getMomentaryCurrentMeasurementConstraintsData(const ElectricalConnectionPhaseName&,
                                                     MeasurementConstraintsData&) override {}
  void getMomentaryCurrentMeasurementDescriptionData(const ElectricalConnectionPhaseName& phase,
                                                     MeasurementDescriptionData& data) override;
  void getMomentaryCurrentMeasurementData(const ElectricalConnectionPhaseName& phase, MeasurementData& data) override;

  DORV_MGCP_OPS(GridVoltagePhaseAN)
  DORV_MGCP_OPS(GridVoltagePhaseBN)
  DORV_MGCP_OPS(GridVoltagePhaseCN)
  DORV_MGCP_OPS(GridVoltagePhaseAB)
  DORV_MGCP_OPS(GridVoltagePhaseBC)
  DORV_MGCP_OPS(GridVoltagePhaseCA)
  DORV_MGCP_OPS(GridFrequency)
#undef DORV_MGCP_OPS

  // Guards every field below but the owner.
  std::mutex mutex;
  MgcpServerCore* const owner;
  PhaseSet phases;
  Number pvFeedInLimit{0, 0};
  MeasurementData momentaryPower, feedInEnergy, consumedEnergy, gridFrequency;
  PhaseMap currents, voltages;

 private:
  void total(const MeasurementData& stored, MeasurementData& data);
  void voltage(std::uint32_t pair, MeasurementData& data);
};

// What the MGCP use case does.
class MgcpServerCore {
 public:
  using Provider = MgcpProvider;

  MgcpServerCore();
  MgcpServerCore(const MgcpServerCore&) = delete;
  MgcpServerCore& operator=(const MgcpServerCore&) = delete;

  void setActor(std::shared_ptr<core::server::Actor> serverActor);
  void detachFromActor();

  // Switching on: only when off and an actor is stored; binds again, sends
  // every stored value and announces the use case again.
  void activate();
  // Switching off: only when on and an actor is stored; no longer
  // announced, the data deleted at the subscribers, the binding released.
  void deactivate();
  bool isActive() const;

  void setMomentaryPower(const Measurement& value);
  void setFeedInEnergy(const Measurement& value);
  void setConsumedEnergy(const Measurement& value);
  void setGridFrequency(const Measurement& value);
  void setPvFeedInLimit(const Number& value);
  // Every pair's phases must be in the phase set, else
  // std::invalid_argument ("Unsupported AcPhase: <first missing phase>",
  // "Invalid AcPhase: <name>" for a value that is no pair) and nothing
  // changes.
  void setGridVoltage(const std::map<AcPhasePair, Measurement>& values);
  // A phase outside the phase set is logged and skipped; notified once
  // when at least one phase was sent.
  void setMomentaryCurrent(const std::map<AcPhase, Measurement>& values);

  UseCaseMonitoringOfGridConnectionPointServer& framework() { return *useCase; }
  PhaseSet phaseSet();

  std::shared_ptr<core::server::Actor> actor;
  Provider provider;
  const std::shared_ptr<UseCaseMonitoringOfGridConnectionPointServer> useCase;

 protected:
  virtual ~MgcpServerCore() = default;
  virtual bool mgcpEnabled() const = 0;
  virtual void setMgcpEnabled(bool on) = 0;
  // The hosting actor's domain; null while not connected.
  virtual Domain* mgcpDomain() = 0;

 private:
  void setTotal(MeasurementData MgcpProvider::*stored, const Measurement& value,
                void (UseCaseMonitoringOfGridConnectionPointServer::*schedule)(const MeasurementData&));
};

}  // namespace detail

template <class Host>
class Mpc : public ServerUsecase, GenericUsecase, public Crtp<Host, Mpc>, public detail::MpcServerCore {
 public:
  using Provider = detail::MpcProvider;

  std::string getUseCaseName() const override { return "monitoringOfPowerConsumption"; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return "release"; }
  std::string getUseCaseActor() const override { return "MonitoredUnit"; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {1, 2, 3, 4, 5}; }
  void detach() override { detachFromActor(); }

 protected:
  bool mpcEnabled() const override { return enabled; }
};

template <class Host>
class Mgcp : public ServerUsecase, GenericUsecase, public Crtp<Host, Mgcp>, public detail::MgcpServerCore {
 public:
  using Provider = detail::MgcpProvider;

  std::string getUseCaseName() const override { return "monitoringOfGridConnectionPoint"; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return "release"; }
  std::string getUseCaseActor() const override { return "GridConnectionPoint"; }
  std::vector<std::uint32_t> getScenarioSupport() const override {
    static constexpr std::uint32_t kScenarios[] = {1, 2, 3, 4, 5, 6, 7};
    return {std::begin(kScenarios), std::end(kScenarios)};
  }
  void detach() override { detachFromActor(); }

 protected:
  bool mgcpEnabled() const override { return enabled; }
  void setMgcpEnabled(bool on) override { enabled = on; }
  Domain* mgcpDomain() override {
    Host& h = this->host();
    if constexpr (requires { h.owner; })
      return h.owner;
    else
      return nullptr;
  }
};

}  // namespace dorv::usecase::generic::server
