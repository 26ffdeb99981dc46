#pragma once
// The REST route table of tavessa below "/api/tavessa".
#include <memory>
#include <vector>

#include "foundation/rest/rest.h"
#include "tavessa/config/routes.h"
#include "tavessa/evse/handler.h"
#include "tavessa/supervisor/supervisor.h"

namespace hesk::tavessa::backend {

// Fifteen routes, and the three probing routes while advanced settings are on.
std::vector<rest::Route> RouteTable(const config::HandlerRoutes& config, const evse::HandlerRoutes& evses,
                                    std::shared_ptr<supervisor::Supervisor> supervisor, bool advancedSettings);

}  // namespace hesk::tavessa::backend
