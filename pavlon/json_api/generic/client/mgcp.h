#pragma once
// The JSON use case of the MGCP client: one notification about the remote
// grid connection point per value its MGCP reports:
//   "generic.mgcp.pvFeedInLimit"     {"pvFeedInLimit": number}
//   "generic.mgcp.momentaryPower"    {"momentaryPower": measurement}
//   "generic.mgcp.feedInEnergy"      {"feedInEnergy": measurement}
//   "generic.mgcp.consumedEnergy"    {"consumedEnergy": measurement}
//   "generic.mgcp.gridFrequency"     {"frequency": measurement}
//   "generic.mgcp.momentaryCurrent"  {"momentaryCurrent": {"a", "b", "c"}}
//   "generic.mgcp.gridVoltage"       {"voltage": {"a-n", ..., "c-a"}}
// A current of a phase without a name is left out silently, a voltage with
// one "Unexpected phase." line at level 1.  Otherwise as the MPC listener
// (mpc.h).
#include "pavlon/json_api/core/usecase_listener.h"
#include "pavlon/json_api/generic/client/measurement_notifications.h"
#include "pavlon/usecase/generic/client/mgcp.h"

namespace dorv::json_api::generic::client {

namespace detail {

// _ApiUsecase: the JSON use case (client::Mgcp<Host>); _ApiActor: the host.
template <class _ApiUsecase, class _ApiActor>
class Mgcp {
 public:
  class Listener : public json_api::Usecase<usecase::generic::client::Mgcp, _ApiActor>::Listener {
   public:
    void onPvFeedInLimit(const usecase::Number& value) override {
      traceOperation(__PRETTY_FUNCTION__);
      notifyValue(this->notify, "generic.mgcp.pvFeedInLimit", "pvFeedInLimit", numberToJson(value));
    }
    void onMomentaryPower(const usecase::Measurement& value) override {
      traceOperation(__PRETTY_FUNCTION__);
      notifyValue(this->notify, "generic.mgcp.momentaryPower", "momentaryPower", measurementToJson(value));
    }
    void onFeedInEnergy(const usecase::Measurement& value) override {
      traceOperation(__PRETTY_FUNCTION__);
      notifyValue(this->notify, "generic.mgcp.feedInEnergy", "feedInEnergy", measurementToJson(value));
    }
    void onConsumedEnergy(const usecase::Measurement& value) override {
      traceOperation(__PRETTY_FUNCTION__);
      notifyValue(this->notify, "generic.mgcp.consumedEnergy", "consumedEnergy", measurementToJson(value));
    }
    void onMomentaryCurrent(const usecase::AcCurrent& value) override {
      traceOperation(__PRETTY_FUNCTION__);
      notifyPhases(this->notify, "generic.mgcp.momentaryCurrent", "momentaryCurrent", value, UnexpectedPhase::skip);
    }
    void onGridVoltage(const usecase::AcVoltage& value) override {
      traceOperation(__PRETTY_FUNCTION__);
      notifyPhases(this->notify, "generic.mgcp.gridVoltage", "voltage", value, UnexpectedPhase::log);
    }
    void onGridFrequency(const usecase::Measurement& value) override {
      traceOperation(__PRETTY_FUNCTION__);
      notifyValue(this->notify, "generic.mgcp.gridFrequency", "frequency", measurementToJson(value));
    }
  };
};

}  // namespace detail

// Listed among a remote actor kind's JSON use cases; no requests.
template <class Host>
class Mgcp : public json_api::Usecase<usecase::generic::client::Mgcp, Host> {
 public:
  using Listener = typename detail::Mgcp<Mgcp<Host>, Host>::Listener;
};

}  // namespace dorv::json_api::generic::client
