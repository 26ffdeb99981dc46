#pragma once
// Who an access token belongs to, as the device's token-validation service
// gatrin1 says.  Every checked REST request asks the service again; nothing
// is cached.
#include <string>
#include <string_view>
#include <vector>

#include "foundation/error/error.h"

namespace hesk::auth {

struct User {
  std::string Name;
  std::vector<std::string> Roles;
  // True when the role is among Roles, compared exactly.
  bool HasRole(std::string_view role) const;
};

// Calls ValidateAuthToken (s) -> (s as) of org.hesk.gatrin1 at /org/hesk/gatrin1
// on the system bus.  A D-Bus error, an unreachable bus or a reply of another
// signature is the error.
Result<User> ValidateAuthToken(const std::string& token);

}  // namespace hesk::auth
