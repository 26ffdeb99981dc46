#pragma once
// The JSON use case of the MPC client: its listener turns every value that a
// remote device's MPC reports into one notification about the remote actor
// (source: the host domain's transformer):
//   "generic.mpc.powerTotal"         {"power": measurement}
//   "generic.mpc.energyConsumedTotal", "generic.mpc.energyProducedTotal"
//                                    {"energy": measurement}
//   "generic.mpc.frequency"          {"frequency": measurement}
//   "generic.mpc.powerPhases"        {"power": {"a", "b", "c"}}
//   "generic.mpc.currentPhases"      {"current": {"a", "b", "c"}}
//   "generic.mpc.voltage"            {"voltage": {"a-n", "b-n", "c-n",
//                                                 "a-b", "b-c", "c-a"}}
//   "generic.mpc.<item>Constraints"  the constraints object, no key
// A phase without a name is left out with one "Unexpected phase." line at
// level 1.  Every operation first writes its signature at level 5.  One
// event, one notification: nothing is filtered, compared or kept.
//
// The listener runs on the thread that delivers the remote entity's data,
// takes no lock and uses nothing but its notify function, which the actor
// container sets before the listener is attached.
#include "pavlon/json_api/core/usecase_listener.h"
#include "pavlon/json_api/generic/client/measurement_notifications.h"
#include "pavlon/usecase/generic/client/mpc.h"

namespace dorv::json_api::generic::client {

namespace detail {

// _ApiUsecase: the JSON use case (client::Mpc<Host>); _ApiActor: the host.
template <class _ApiUsecase, class _ApiActor>
class Mpc {
 public:
  class Listener : public json_api::Usecase<usecase::generic::client::Mpc, _ApiActor>::Listener {
   public:
    void onPowerTotal(const usecase::Measurement& value) override {
      traceOperation(__PRETTY_FUNCTION__);
      notifyValue(this->notify, "generic.mpc.powerTotal", "power", measurementToJson(value));
    }
    void onPowerTotalConstraints(const usecase::MeasurementConstraints& value) override {
      traceOperation(__PRETTY_FUNCTION__);
      notifyConstraints(this->notify, "generic.mpc.powerTotalConstraints", value);
    }
    void onPowerPhases(const usecase::AcPower::Phases& value) override {
      traceOperation(__PRETTY_FUNCTION__);
      notifyPhases(this->notify, "generic.mpc.powerPhases", "power", value, UnexpectedPhase::log);
    }
    void onPowerPhasesConstraints(const usecase::MeasurementConstraints& value) override {
      traceOperation(__PRETTY_FUNCTION__);
      notifyConstraints(this->notify, "generic.mpc.powerPhasesConstraints", value);
    }
    void onEnergyConsumedTotal(const usecase::Measurement& value) override {
      traceOperation(__PRETTY_FUNCTION__);
      notifyValue(this->notify, "generic.mpc.energyConsumedTotal", "energy", measurementToJson(value));
    }
    void onEnergyConsumedTotalConstraints(const usecase::MeasurementConstraints& value) override {
      traceOperation(__PRETTY_FUNCTION__);
      notifyConstraints(this->notify, "generic.mpc.energyConsumedTotalConstraints", value);
    }
    void onEnergyProducedTotal(const usecase::Measurement& value) override {
      traceOperation(__PRETTY_FUNCTION__);
      notifyValue(this->notify, "generic.mpc.energyProducedTotal", "energy", measurementToJson(value));
    }
    void onEnergyProducedTotalConstraints(const usecase::MeasurementConstraints& value) override {
      traceOperation(__PRETTY_FUNCTION__);
      notifyConstraints(this->notify, "generic.mpc.energyProducedTotalConstraints", value);
    }
    void onCurrentPhases(const usecase::AcCurrent& value) override {
      traceOperation(__PRETTY_FUNCTION__);
      notifyPhases(this->notify, "generic.mpc.currentPhases", "current", value, UnexpectedPhase::log);
    }
    void onCurrentPhasesConstraints(const usecase::MeasurementConstraints& value) override {
      traceOperation(__PRETTY_FUNCTION__);
      notifyConstraints(this->notify, "generic.mpc.currentPhasesConstraints", value);
    }
    void onVoltage(const usecase::AcVoltage& value) override {
      traceOperation(__PRETTY_FUNCTION__);
      notifyPhases(this->notify, "generic.mpc.voltage", "voltage", value, UnexpectedPhase::log);
    }
    void onVoltageConstraints(const usecase::MeasurementConstraints& value) override {
      traceOperation(__PRETTY_FUNCTION__);
      notifyConstraints(this->notify, "generic.mpc.voltageConstraints", value);
    }
    void onFrequency(const usecase::Measurement& value) override {
      traceOperation(__PRETTY_FUNCTION__);
      notifyValue(this->notify, "generic.mpc.frequency", "frequency", measurementToJson(value));
    }
    void onFrequencyConstraints(const usecase::MeasurementConstraints& value) override {
      traceOperation(__PRETTY_FUNCTION__);
      notifyConstraints(this->notify, "generic.mpc.frequencyConstraints", value);
    }
  };
};

}  // namespace detail

// Listed among a remote actor kind's JSON use cases; no requests.
template <class Host>
class Mpc : public json_api::Usecase<usecase::generic::client::Mpc, Host> {
 public:
  using Listener = typename detail::Mpc<Mpc<Host>, Host>::Listener;
};

}  // namespace dorv::json_api::generic::client
