// The registry's REST listing, GET "/serial-interfaces" (role "user").
#include "foundation/rest/rest.h"
#include "norvane/serial/serial.h"

namespace hesk::norvane::serial {

rest::Handler ListingHandler(std::shared_ptr<ConfigHandler> registry) {
  return [registry = std::move(registry)](const rest::Request&) -> std::optional<rest::Response> {
    return rest::NewJSONResponse(registry->GetConfigurationHTTP());
  };
}

}  // namespace hesk::norvane::serial
