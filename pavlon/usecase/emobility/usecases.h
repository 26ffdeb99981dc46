/*
 * Takes what a remote wallbox or vehicle sends and hands it, typed, to one listener per use case.
 * In the shells a datagram enters through handleDatagram, the adapter interprets it and calls the
 * use case's override, and the override passes the values to the attached listener. Evsoc does
 * this work itself, from receivedData through its two handlers to handleListData. What a use case
 * holds is its listener pointer and its access to the entity's data, supplied through
 * setSpineDataGetter. The identity methods return constants and depend on none of that state.
 */
#pragma once
// The client use cases of EV charging that the EV charging client CEM runs
// against a remote wallbox (Evsecc, Evcs) and the vehicle plugged into it
// (Evcc, Evcem, Opev, Oscev, Cevc, Evsoc), each a base of the remote actor
// that hosts it.
//
// Seven are shells around the framework's adapters
// (platform/dorv/remote/emobility_adapters.h): the use case owns its adapter
// and is its Callback; every callback goes on, with its arguments unchanged,
// to the listener operation of the same position, or nowhere while no
// listener is attached.  Nothing is compared, kept, logged or caught on the
// way: what the listener throws reaches the adapter's caller (the remote
// actor, which logs it and goes on with the next use case).  Writes go
// through the adapter (`adapter.setChargingCurrentLimits(...)` ...).
//
// Evsoc (the vehicle's state of charge) has no adapter: it reads the data it
// receives through the selectors of the state-of-charge scenarios
// (platform/dorv/framework/evsoc_scenarios.h): measurements (type 51) under
// 44 (state of charge), 47 (state of health) and 50 (travel range), and the
// characteristics (type 24) under 41 (nominal capacity).  The listener is
// looked up afresh for every element.
//
// Threads: callbacks and Evsoc's handlers run on the thread that delivers the
// entity's datagrams; `eventListener` is an atomic pointer that the JSON side
// writes while that delivery is held off.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pavlon/usecase/core/spine_data_access.h"
#include "pavlon/usecase/core/usecase.h"
#include "pavlon/usecase/core/usecase_kinds.h"
#include "platform/dorv/framework/evsoc_scenarios.h"
#include "platform/dorv/remote/emobility_adapters.h"
#include "platform/dorv/spine/electricalconnection.h"
#include "platform/dorv/spine/measurement.h"

namespace dorv::usecase::emobility::client {

namespace detail {

// Identity, adapter plumbing and forwarding of an adapter-served use case.
template <class Adapter, class Listener>
class AdapterShell {
 public:
  // The argument is the use case itself while it is still being built. Its overrides are not in
  // force yet, so the adapter's constructor can keep the pointer but would not reach the use case
  // by calling through it.
  AdapterShell(typename Adapter::Callback* callback) : adapter(callback) {}

  void setSpineDataGetter(std::shared_ptr<core::client::SpineDataGetter> getter) { adapter.append(std::move(getter)); }
  // The command's filter goes along with type and data, because the data alone does not show
  // whether it is a full list, a partial update or a delete.
  void handleDatagram(const dorv_datagram::Datagram& datagram) {
    adapter.receivedDatagram(datagram.getCmdDataType(), datagram.getCmdData(), datagram.getCmd().getFilter());
  }

  // Not owned; set by the JSON side.
  std::atomic<Listener*> eventListener{nullptr};
  // It was given a pointer to the object that contains it, so a use case has to stay at one
  // address. The atomic listener pointer above already rules out copying and moving.
  Adapter adapter;

 protected:
  // Takes the listener operation as a member pointer and the values by const reference, so tables
  // and limits are not copied on the way. The values have to fit the operation's parameters in
  // number and order, otherwise the call does not compile.
  template <class Op, class... Args>
  void forward(Op operation, const Args&... args) {
    // Loaded once into a local, so the test and the call use the same pointer; a second load could
    // yield null if the listener were detached in between.
    if (Listener* l = eventListener.load()) (l->*operation)(args...);
  }
};

}  // namespace detail

// Writes the identity methods of one use case. The scenario numbers come last as variadic
// arguments and fill the braces of the returned vector, so lists of different length fit: Evcs
// passes 1 and returns {1}, Evsecc passes 1, 2 and returns {1, 2}. A comment inside the macro has
// to be a block comment, since a line comment would swallow the lines that the backslashes join to
// it.
#define DORV_EMOBILITY_IDENTITY(Name, Version, SubRevision, ActorName, RemoteRole, ...)                  \
  std::string getUseCaseName() const override { return Name; }                                         \
  std::string getUseCaseVersion() const override { return Version; }                                  \
  std::string getUseCaseDocumentSubRevision() const override { return SubRevision; }                   \
  std::string getUseCaseActor() const override { return ActorName; }                                   \
  std::vector<std::uint32_t> getScenarioSupport() const override { return {__VA_ARGS__}; }             \
  /* The remote entity's role in the use case (node information). */                                   \
  std::string getRemoteActorName() const { return RemoteRole; }

class EvseccEventListener {
 public:
  virtual void onManufacturerInformation(const ManufacturerInformation& information) = 0;

 protected:
  // Protected and not virtual, so code that holds this interface cannot delete the listener; its
  // owner destroys it as the concrete type. The other listener interfaces here follow the same
  // rule.
  ~EvseccEventListener() = default;
};

// The order of the bases matters: Callback stands before the shell, so it is constructed by the
// time the shell's constructor receives a pointer to it. EvseUsecase has no access specifier and
// is therefore a private base, which bars outside code from the conversion but does not hide it
// from std::is_base_of. The other shells are built the same way, with EvUsecase for those of the
// vehicle.
template <class Host>
class Evsecc : public Usecase,
               EvseUsecase,
               public Crtp<Host, Evsecc>,
               public EvseccAdapter::Callback,
               public detail::AdapterShell<EvseccAdapter, EvseccEventListener> {
 public:
  using EventListener = EvseccEventListener;
  Evsecc() : detail::AdapterShell<EvseccAdapter, EvseccEventListener>(this) {}
  DORV_EMOBILITY_IDENTITY("evseCommissioningAndConfiguration", "1.0.1", "release", "CEM", "EVSE", 1, 2)
  void onManufacturerInformation(const ManufacturerInformation& v) override {
    this->forward(&EventListener::onManufacturerInformation, v);
  }
};

class EvcsEventListener {
 public:
  virtual void onRequireBillUpdate(bool required) = 0;
  virtual void onChargingSessionSummary(const ChargingSummary& summary) = 0;

 protected:
  ~EvcsEventListener() = default;
};

template <class Host>
class Evcs : public Usecase,
             EvseUsecase,
             public Crtp<Host, Evcs>,
             public EvcsAdapter::Callback,
             public detail::AdapterShell<EvcsAdapter, EvcsEventListener> {
 public:
  using EventListener = EvcsEventListener;
  Evcs() : detail::AdapterShell<EvcsAdapter, EvcsEventListener>(this) {}
  DORV_EMOBILITY_IDENTITY("evChargingSummary", "1.0.1", "release", "CEM", "EVSE", 1)
  void onRequireBillUpdate(bool required) override {
    // Does by hand what forward does, with the flag passed by value.
    if (EventListener* l = this->eventListener.load()) l->onRequireBillUpdate(required);
  }
  void onChargingSessionSummary(const ChargingSummary& v) override {
    this->forward(&EventListener::onChargingSessionSummary, v);
  }
};

class EvccEventListener {
 public:
  virtual void onCommunicationStandard(const std::string& standard) = 0;
  virtual void onAsymmetricChargingSupported(bool supported) = 0;
  // Value and type come in one call, so a listener need not match them up across callbacks.
  virtual void onIdentification(const std::string& value, const EvIdentificationType& type) = 0;
  virtual void onManufacturerInformation(const ManufacturerInformation& information) = 0;
  virtual void onChargingPowerLimits(const PowerLimits& limits) = 0;
  virtual void onSleepMode(bool sleeping) = 0;

 protected:
  ~EvccEventListener() = default;
};

template <class Host>
class Evcc : public Usecase,
             EvUsecase,
             public Crtp<Host, Evcc>,
             public EvccAdapter::Callback,
             public detail::AdapterShell<EvccAdapter, EvccEventListener> {
 public:
  using EventListener = EvccEventListener;
  Evcc() : detail::AdapterShell<EvccAdapter, EvccEventListener>(this) {}
  // Eight scenarios stand against six callbacks, so the numbers do not pair off with listener
  // operations one by one.
  DORV_EMOBILITY_IDENTITY("evCommissioningAndConfiguration", "1.0.1", "release", "CEM", "EV", 1, 2, 3, 4, 5, 6, 7, 8)
  void onCommunicationStandard(const std::string& v) override { this->forward(&EventListener::onCommunicationStandard, v); }
  void onAsymmetricChargingSupported(bool v) override {
    if (EventListener* l = this->eventListener.load()) l->onAsymmetricChargingSupported(v);
  }
  void onIdentification(const std::string& value, const EvIdentificationType& type) override {
    this->forward(&EventListener::onIdentification, value, type);
  }
  void onManufacturerInformation(const ManufacturerInformation& v) override {
    this->forward(&EventListener::onManufacturerInformation, v);
  }
  void onChargingPowerLimits(const PowerLimits& v) override { this->forward(&EventListener::onChargingPowerLimits, v); }
  void onSleepMode(bool v) override {
    if (EventListener* l = this->eventListener.load()) l->onSleepMode(v);
  }
};

class EvcemEventListener {
 public:
  // Current and power are given by phase, energy as one optional value. The optional is passed on
  // even when it is empty, so the listener has to check it before use.
  virtual void onChargingMeasurementConstraints(const PhaseMeasurementConstraints& current,
                                                const PhaseMeasurementConstraints& power,
                                                const Optional<MeasurementConstraints>& energy) = 0;
  virtual void onChargingMeasurements(const PhaseNumbers& current, const PhaseNumbers& power,
                                      const Optional<Number>& energy) = 0;

 protected:
  ~EvcemEventListener() = default;
};

template <class Host>
class Evcem : public Usecase,
              EvUsecase,
              public Crtp<Host, Evcem>,
              public EvcemAdapter::Callback,
              public detail::AdapterShell<EvcemAdapter, EvcemEventListener> {
 public:
  using EventListener = EvcemEventListener;
  Evcem() : detail::AdapterShell<EvcemAdapter, EvcemEventListener>(this) {}
  DORV_EMOBILITY_IDENTITY("measurementOfElectricityDuringEvCharging", "1.0.1", "release", "CEM", "EV", 1, 2, 3)
  void onChargingMeasurementConstraints(const PhaseMeasurementConstraints& current,
                                        const PhaseMeasurementConstraints& power,
                                        const Optional<MeasurementConstraints>& energy) override {
    this->forward(&EventListener::onChargingMeasurementConstraints, current, power, energy);
  }
  void onChargingMeasurements(const PhaseNumbers& current, const PhaseNumbers& power,
                              const Optional<Number>& energy) override {
    this->forward(&EventListener::onChargingMeasurements, current, power, energy);
  }
};

class OpevEventListener {
 public:
  virtual void onCurrentConstraints(const PhaseConstraints& constraints) = 0;
  virtual void onChargingCurrentLimits(const PhaseLimits& limits) = 0;

 protected:
  ~OpevEventListener() = default;
};

// Opev and Oscev look alike, but each has its own adapter and its own listener pointer, so
// attaching a listener to one leaves the other without.
template <class Host>
class Opev : public Usecase,
             EvUsecase,
             public Crtp<Host, Opev>,
             public OpevAdapter::Callback,
             public detail::AdapterShell<OpevAdapter, OpevEventListener> {
 public:
  using EventListener = OpevEventListener;
  Opev() : detail::AdapterShell<OpevAdapter, OpevEventListener>(this) {}
  DORV_EMOBILITY_IDENTITY("overloadProtectionByEvChargingCurrentCurtailment", "1.0.1", "release", "CEM", "EV", 1, 2, 3)
  void onCurrentConstraints(const PhaseConstraints& v) override { this->forward(&EventListener::onCurrentConstraints, v); }
  void onChargingCurrentLimits(const PhaseLimits& v) override {
    this->forward(&EventListener::onChargingCurrentLimits, v);
  }
};

// Has onCurrentConstraints in common with OpevEventListener. A class that implements both
// interfaces has a single override for the two and cannot tell from the call which use case it
// came from; separate listener objects keep them apart.
class OscevEventListener {
 public:
  virtual void onCurrentConstraints(const PhaseConstraints& constraints) = 0;
  virtual void onSelfProducedCurrent(const PhaseLimits& limits) = 0;

 protected:
  ~OscevEventListener() = default;
};

template <class Host>
class Oscev : public Usecase,
              EvUsecase,
              public Crtp<Host, Oscev>,
              public OscevAdapter::Callback,
              public detail::AdapterShell<OscevAdapter, OscevEventListener> {
 public:
  using EventListener = OscevEventListener;
  Oscev() : detail::AdapterShell<OscevAdapter, OscevEventListener>(this) {}
  DORV_EMOBILITY_IDENTITY("optimizationOfSelfConsumptionDuringEvCharging", "1.0.1", "release", "CEM", "EV", 1, 2, 3)
  void onCurrentConstraints(const PhaseConstraints& v) override { this->forward(&EventListener::onCurrentConstraints, v); }
  void onSelfProducedCurrent(const PhaseLimits& v) override { this->forward(&EventListener::onSelfProducedCurrent, v); }
};

// Five of the twelve operations carry only a flag, the other seven a value. Flags and values are
// separate calls and no order between them is enforced here, so a listener must not count on a
// curve following onRequirePowerLimitationCurveUpdate.
class CevcEventListener {
 public:
  virtual void onEnergyDemandUpdateRequired(bool required) = 0;
  virtual void onChargingEnergyDemand(const DemandTable& demand) = 0;
  virtual void onPowerLimitationCurveConstraints(const PowerLimitationCurveConstraints& constraints) = 0;
  virtual void onPowerLimitationCurve(const PowerLimitationCurve& curve) = 0;
  virtual void onRequirePowerLimitationCurveUpdate(bool required) = 0;
  virtual void onIncentiveTableDescription(const IncentiveTableDescription& description) = 0;
  virtual void onIncentiveTableConstraints(const IncentiveTableConstraints& constraints) = 0;
  virtual void onIncentiveTable(const IncentiveTable& table) = 0;
  virtual void onRequireIncentiveTableUpdate(bool required) = 0;
  virtual void onIncentiveTableWriteable(bool writeable) = 0;
  virtual void onChargingPlanUpdateRequired(bool required) = 0;
  virtual void onChargingPlan(const ChargingPlan& plan) = 0;

 protected:
  ~CevcEventListener() = default;
};

template <class Host>
class Cevc : public Usecase,
             EvUsecase,
             public Crtp<Host, Cevc>,
             public CevcAdapter::Callback,
             public detail::AdapterShell<CevcAdapter, CevcEventListener> {
 public:
  using EventListener = CevcEventListener;
  Cevc() : detail::AdapterShell<CevcAdapter, CevcEventListener>(this) {}
  // The list returned here is constant; a CEM's scenarioOverrides can replace it in the
  // announcement, so the two may differ.
  DORV_EMOBILITY_IDENTITY("coordinatedEvCharging", "1.0.1", "release", "CEM", "EV", 1, 2, 3, 4, 5, 6, 7, 8)
  void onEnergyDemandUpdateRequired(bool v) override { flag(&EventListener::onEnergyDemandUpdateRequired, v); }
  void onChargingEnergyDemand(const DemandTable& v) override { this->forward(&EventListener::onChargingEnergyDemand, v); }
  void onPowerLimitationCurveConstraints(const PowerLimitationCurveConstraints& v) override {
    this->forward(&EventListener::onPowerLimitationCurveConstraints, v);
  }
  void onPowerLimitationCurve(const PowerLimitationCurve& v) override {
    this->forward(&EventListener::onPowerLimitationCurve, v);
  }
  void onRequirePowerLimitationCurveUpdate(bool v) override {
    flag(&EventListener::onRequirePowerLimitationCurveUpdate, v);
  }
  void onIncentiveTableDescription(const IncentiveTableDescription& v) override {
    this->forward(&EventListener::onIncentiveTableDescription, v);
  }
  void onIncentiveTableConstraints(const IncentiveTableConstraints& v) override {
    this->forward(&EventListener::onIncentiveTableConstraints, v);
  }
  void onIncentiveTable(const IncentiveTable& v) override { this->forward(&EventListener::onIncentiveTable, v); }
  void onRequireIncentiveTableUpdate(bool v) override { flag(&EventListener::onRequireIncentiveTableUpdate, v); }
  void onIncentiveTableWriteable(bool v) override { flag(&EventListener::onIncentiveTableWriteable, v); }
  void onChargingPlanUpdateRequired(bool v) override { flag(&EventListener::onChargingPlanUpdateRequired, v); }
  void onChargingPlan(const ChargingPlan& v) override { this->forward(&EventListener::onChargingPlan, v); }

 private:
  // The counterpart of forward for operations that take a single bool. It too loads the listener
  // once, for both the test and the call.
  void flag(void (EventListener::*operation)(bool), bool value) {
    if (EventListener* l = this->eventListener.load()) (l->*operation)(value);
  }
};

class EvsocEventListener {
 public:
  // Charge and capacity arrive as a bare number taken from the record's value, while health and
  // range arrive as a Measurement built from the whole record.
  virtual void onStateOfCharge(const Number& value) = 0;
  virtual void onNominalCapacity(const Number& value) = 0;
  virtual void onStateOfHealth(const Measurement& value) = 0;
  virtual void onTravelRange(const Measurement& value) = 0;

 protected:
  ~EvsocEventListener() = default;
};

// Has neither Callback nor AdapterShell, so it declares getter and listener pointer itself, under
// the names the shells use. Its entry point differs as well: receivedData takes type and data
// without the filter, where the shells take the whole datagram.
template <class Host>
class Evsoc : public Usecase, EvUsecase, public Crtp<Host, Evsoc> {
 public:
  using EventListener = EvsocEventListener;
  DORV_EMOBILITY_IDENTITY("evStateOfCharge", "1.0.0", "RC2", "MonitoringAppliance", "EV", 1, 2, 3, 4)

  void setSpineDataGetter(std::shared_ptr<core::client::SpineDataGetter> g) { getter = std::move(g); }
  // The command data of each datagram of the vehicle.
  void receivedData(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data) {
    // Data of another type falls through both branches and is ignored, so the caller need not sort
    // the commands beforehand.
    if (type == dorv_datagram::CmdData::Type::electricalConnectionCharacteristicListData)
      handleElectricalConnections(data);
    else if (type == dorv_datagram::CmdData::Type::measurementListData)
      handleMeasurements(data);
  }

  // Walks the same list three times, once for each selector, so the reports are grouped by kind:
  // with two charge values and one range in a datagram, both charge calls come first, wherever the
  // range stands in the list. A record that fits none of the selectors causes no call.
  void handleMeasurements(const std::shared_ptr<const dorv_datagram::CmdData>& data) {
    using List = dorv_datagram::MeasurementListData;
    core::client::handleListData<List>(getter, data, evsoc_ids::kStateOfCharge, [this](const dorv_datagram::MeasurementData& m) {
      if (EventListener* l = eventListener.load()) l->onStateOfCharge(Number(m.getValue()));
    });
    core::client::handleListData<List>(getter, data, evsoc_ids::kStateOfHealth, [this](const dorv_datagram::MeasurementData& m) {
      if (EventListener* l = eventListener.load()) l->onStateOfHealth(Measurement(m));
    });
    core::client::handleListData<List>(getter, data, evsoc_ids::kTravelRange, [this](const dorv_datagram::MeasurementData& m) {
      if (EventListener* l = eventListener.load()) l->onTravelRange(Measurement(m));
    });
  }

  // The list can hold characteristics of other kinds, so the selector has to single out the
  // nominal capacity. A value of 60 with scale 3 reaches the listener as 60e3.
  void handleElectricalConnections(const std::shared_ptr<const dorv_datagram::CmdData>& data) {
    core::client::handleListData<dorv_datagram::ElectricalConnectionCharacteristicListData>(
        getter, data, evsoc_ids::kNominalCapacity, [this](const dorv_datagram::ElectricalConnectionCharacteristicData& c) {
          if (EventListener* l = eventListener.load()) l->onNominalCapacity(Number(c.getValue()));
        });
  }

  // Received values are not stored in this class, so a listener attached late hears only of later
  // datagrams.
  std::atomic<EventListener*> eventListener{nullptr};
  // Goes into each handleListData call, because a measurement record alone does not settle which
  // selector it fits: it carries an id, and the scope of that id stands in the description list.
  std::shared_ptr<core::client::SpineDataGetter> getter;
};

#undef DORV_EMOBILITY_IDENTITY

}  // namespace dorv::usecase::emobility::client
