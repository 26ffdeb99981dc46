#pragma once
// The REST interface of lumora under "/api/lumora": five routes behind the
// token check, served from the REST server's own tasks.
#include <memory>
#include <string>

#include "foundation/rest/rest.h"
#include "lumora/httprestcomm/httprestcomm.h"

namespace hesk::lumora::restapi {

inline constexpr const char* kBase = "/api/lumora";

// Sets up the routes, listens (a listener that cannot be opened ends the
// program with status 1) and starts serving; the server is returned so that
// it lives as long as the caller keeps it.
std::unique_ptr<rest::Server> StartRestAPI(const std::string& listen, const std::string& protocol,
                                           const std::string& group, std::shared_ptr<httprestcomm::Handler> handler);

}  // namespace hesk::lumora::restapi
