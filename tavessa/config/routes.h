#pragma once
// The configuration handler's REST routes, below "/api/tavessa", for the
// program's route table ("user" reads, "admin" writes).  The probing-parameter
// routes belong in the table only while advanced settings are enabled.
#include <memory>

#include "foundation/rest/rest.h"
#include "tavessa/config/handler.h"

namespace hesk::tavessa::config {

rest::Response ToRest(const HttpResponse& answer);

struct HandlerRoutes {
  rest::Route GetOverloadProtection;    // GET  /config/overloadprotection
  rest::Route PutOverloadProtection;    // PUT  /config/overloadprotection
  rest::Route GetChargeMode;            // GET  /config/chargemode
  rest::Route PutChargeMode;            // PUT  /config/chargemode
  rest::Route GetEvseLimit;             // GET  /evselimit
  rest::Route GetTimebasedCharge;       // GET  /timebasedCharge
  rest::Route PutTimebasedCharge;       // PUT  /timebasedCharge
  rest::Route GetProbingParameters;     // GET  /config/probingparameters
  rest::Route PutProbingParameters;     // PUT  /config/probingparameters
};

HandlerRoutes Routes(std::shared_ptr<Handler> handler);

}  // namespace hesk::tavessa::config
