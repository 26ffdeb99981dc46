// pavlon builds the client sides of its domains only.
#include "pavlon/application/domain_builders.h"

namespace dorv_application {

std::vector<ExtraClientBuilder> extraClientBuilders() { return {}; }

}  // namespace dorv_application
