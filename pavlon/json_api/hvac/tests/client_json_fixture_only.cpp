// The fixtures of the two variants with one side only (the HVAC use cases,
// the generic ones), compiled on their own: client_json_fixture.h.
#include "pavlon/json_api/hvac/tests/client_json_fixture.h"

namespace dorv::json_api::hvac::client::test_support {

template class HvacJsonTest<HvacOnlyTransformer>;
template class HvacJsonTest<GenericOnlyTransformer>;

}  // namespace dorv::json_api::hvac::client::test_support
