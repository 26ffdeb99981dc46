/*
 * Puts together the REST routes of the charging control from ready-made entries of the
 * configuration and EVSE handlers, plus lambdas that answer for the supervisor and for probing.
 * The advanced settings flag is looked at only while the table is built, so a table already
 * returned does not change with it.
 */
#include "tavessa/backend/routes.h"

#include "tavessa/probing/probinginterface/probing.h"

namespace hesk::tavessa::backend {

std::vector<rest::Route> RouteTable(const config::HandlerRoutes& c, const evse::HandlerRoutes& e,
                                    std::shared_ptr<supervisor::Supervisor> s, bool advancedSettings) {
  // The "/state" lambda holds its own shared pointer, so the supervisor lives at least as long as
  // a copy of that route.
  std::vector<rest::Route> table{
      c.GetOverloadProtection,
      c.PutOverloadProtection,
      c.GetChargeMode,
      c.PutChargeMode,
      e.GetEvses,
      e.GetEvseList,
      e.GetEvParameters,
      e.GetEvParameterList,
      c.GetEvseLimit,
      {"GET", "/state", "user", [s](const rest::Request& r) -> std::optional<rest::Response> { return s->GetStateHTTP(r); }},
      c.GetTimebasedCharge,
      c.PutTimebasedCharge,
      e.IsEvCharging,
      e.SetEvCharging,
      e.SetPhaseUsage,
  };
  // While the flag is off the probing paths are absent from the table altogether, not present and
  // refusing.
  if (advancedSettings) {
    table.push_back({"GET", "/probing/currentsteps", "user",
                     [](const rest::Request& r) -> std::optional<rest::Response> {
                       return probing::GetCurrentStepsHTTP(r);
                     }});
    table.push_back(c.GetProbingParameters);
    table.push_back(c.PutProbingParameters);
  }
  return table;
}

}  // namespace hesk::tavessa::backend
