// The fixture of the full variant (HVAC use cases with the generic ones),
// compiled on its own: client_json_fixture.h.
#include "pavlon/json_api/hvac/tests/client_json_fixture.h"

namespace dorv::json_api::hvac::client::test_support {

template class HvacJsonTest<FullTransformer>;

}  // namespace dorv::json_api::hvac::client::test_support
