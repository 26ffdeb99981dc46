/*
 * Binds five URLs to methods of one shared Handler, then opens the listener and starts serving.
 * Routes are registered before the listener exists, so no request can meet a half-filled table.
 * Changing trust or connections needs the "admin" role, reading the pairing state "user".
 */
#include "lumora/rest/rest.h"

#include "foundation/log/log.h"

namespace hesk::lumora::restapi {

std::unique_ptr<rest::Server> StartRestAPI(const std::string& listen, const std::string& protocol,
                                           const std::string& group, std::shared_ptr<httprestcomm::Handler> handler) {
  auto server = rest::MakeServer(kBase);
  // The stored callback copies the handler's shared_ptr and the method pointer, so the handler
  // lives at least as long as the route does.
  auto route = [&](const char* method, const char* path, const char* role,
                   rest::Response (httprestcomm::Handler::*fn)(const rest::Request&)) {
    server->AddAuthRoute(method, path, std::string(role),
                         [handler, fn](const rest::Request& r) -> std::optional<rest::Response> {
                           return ((*handler).*fn)(r);
                         });
  };
  route("POST", "/pretrust", "admin", &httprestcomm::Handler::HandlePostPreTrust);
  route("POST", "/revoketrust", "admin", &httprestcomm::Handler::HandlePostRevokeTrust);
  route("GET", "/pairing", "user", &httprestcomm::Handler::HandleGetPairingRequest);
  route("POST", "/connect", "admin", &httprestcomm::Handler::HandlePostConnectionRequest);
  route("POST", "/disconnect", "admin", &httprestcomm::Handler::HandlePostDisconnectRequest);

  auto listener = rest::Listen(protocol, listen, group);
  if (!listener) log::Fatal("Cannot listen on", protocol + ":" + listen + ":", listener.error().message);
  // Taking the value out relies on log::Fatal having ended the program when the listener could not
  // be opened.
  server->SetListener(std::move(*listener));
  log::Info("Listening on: " + protocol + ":" + listen + " with URI: " + kBase);
  if (auto r = server->Start(); !r) log::Fatal("REST server stopped:", r.error().message);
  return server;
}

}  // namespace hesk::lumora::restapi
