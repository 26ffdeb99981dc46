#pragma once
// The HVAC client part in each of its three variants.  Each variant's
// transformer is costly to compile, so each is built in a translation unit
// of its own (hvac_client*.cpp) and the three compile side by side.
#include <memory>

#include "pavlon/application/builders/client_part.h"
#include "pavlon/json_api/hvac/client.h"

namespace dorv_application::hvac_client {

// The HVAC client CEM with its transformer, in the variant of the
// composition; the CEM's discovery goes to the transformer's listener once
// both are built.  The CEM reports the run's remote heat pumps, compressors
// and immersion heaters once it is started.
template <class Transformer>
using Part = ClientPart<Transformer, dorv::usecase::Hvac, true>;

std::unique_ptr<DomainPart> buildFull(BuildContext& context);
std::unique_ptr<DomainPart> buildGenericOnly(BuildContext& context);

}  // namespace dorv_application::hvac_client
