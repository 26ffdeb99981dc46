/*
 * Binds each REST method and path, with the role it needs, to one handler method.
 */
#include "evse/evsehandler/evsehandler.h"

namespace hesk::evse::evsehandler {

// The lambdas capture the handler by reference, so it must outlive the returned vector and each
// copy of its functions that the server keeps.
std::vector<rest::Route> Routes(Handler& h) {
  return {
      {"GET", "/device", "user", [&h](const rest::Request& r) { return h.GetSerialConfiguration(r); }},
      {"GET", "/evse", "user", [&h](const rest::Request& r) { return h.GetEVSEListHTTP(r); }},
      {"GET", "/evse/{uuid}/details", "user", [&h](const rest::Request& r) { return h.GetEVSEDetailsHTTP(r); }},
      {"GET", "/evse/{uuid}", "user", [&h](const rest::Request& r) { return h.GetEVSEConfigHTTP(r); }},
      {"PUT", "/evse/{uuid}", "admin", [&h](const rest::Request& r) { return h.UpdateEVSEHTTP(r); }},
      {"POST", "/evse", "admin", [&h](const rest::Request& r) { return h.AddEVSEHTTP(r); }},
      {"DELETE", "/evse/{uuid}", "admin", [&h](const rest::Request& r) { return h.DeleteEVSEHTTP(r); }},
  };
}

}  // namespace hesk::evse::evsehandler
