/*
 * Asks the validation service over the system bus and turns its reply into a user, handing a
 * connection or call error on unchanged.
 */
#include "foundation/auth/auth.h"

#include <algorithm>

#include "foundation/dbus/dbus.h"

namespace hesk::auth {

bool User::HasRole(std::string_view role) const {
  return std::find(Roles.begin(), Roles.end(), role) != Roles.end();
}

Result<User> ValidateAuthToken(const std::string& token) {
  auto conn = dbus::SystemBus();
  if (!conn) return tl::unexpected(conn.error());
  const std::string name = dbus::BusName("gatrin1");
  dbus::Proxy gatrin(*conn, name, dbus::ObjectPath("gatrin1"));
  auto reply = gatrin.Call<std::string, std::vector<std::string>>(name, "ValidateAuthToken", token);
  if (!reply) return tl::unexpected(reply.error());
  // Reached only with a valid reply, whose strings are moved out, not copied.
  return User{std::move(std::get<0>(*reply)), std::move(std::get<1>(*reply))};
}

}  // namespace hesk::auth
