#pragma once
// Builders of the engine's domain parts, one per JSON client transformer
// (with its client CEM) and per JSON server transformer (with its server
// actors).  The application start calls them in its fixed order; each
// domain's builders live in builders/, a translation unit or more each.
//
// A client builder takes the four steps of its domain: construct the
// transformer, point the client CEM's discovery callbacks at the
// transformer's listener, connect the client CEM to its domain, bind the
// transformer's requests to the messenger.  A server builder: construct the
// transformer, bind it to the messenger, add its actor(s) under the
// configured identifiers, attach it to its domain.
#include <memory>
#include <string>
#include <vector>

#include "pavlon/application/engine_device.h"
#include "platform/dorv/json_api/messenger.h"

namespace dorv_application {

// A built transformer; destroying it tears its actors down.
class DomainPart {
 public:
  virtual ~DomainPart() = default;
};

// Which use cases a client CEM carries: its domain's, its domain's and the
// generic ones, or the generic ones only.
enum class ClientComposition { DomainOnly, DomainWithGeneric, GenericOnly };

struct BuildContext {
  // The domains to connect actors to: device.eebusDevice()->getDomain<dorv::usecase::Grid>() and so on.
  EngineDevice& device;
  std::shared_ptr<dorv::json_api::messenger::JsonMessenger> messenger;
};

std::unique_ptr<DomainPart> buildEmobilityClient(ClientComposition composition, BuildContext& context);
std::unique_ptr<DomainPart> buildInverterClient(ClientComposition composition, BuildContext& context);
std::unique_ptr<DomainPart> buildHvacClient(ClientComposition composition, BuildContext& context);
std::unique_ptr<DomainPart> buildGridClient(ClientComposition composition, BuildContext& context);
std::unique_ptr<DomainPart> buildWhitegoodsClient(BuildContext& context);

std::unique_ptr<DomainPart> buildCemServer(const std::string& actorId, BuildContext& context);
std::unique_ptr<DomainPart> buildGcpServer(const std::string& actorId, BuildContext& context);
std::unique_ptr<DomainPart> buildSubmeterServer(const std::string& actorId, bool withLpc, BuildContext& context);
// compressorId empty: the heat pump alone.
std::unique_ptr<DomainPart> buildHeatpumpServer(const std::string& heatpumpId, const std::string& compressorId,
                                                BuildContext& context);

// A client side beyond the five domains: the application builds it after
// them.  The engine has none; a test build (pavlon_testkind) adds its own.
using ExtraClientBuilder = std::unique_ptr<DomainPart> (*)(BuildContext& context);
// The builders of the program being linked: pavlon/main/extra_builders.cpp
// for pavlon, the test domain's for pavlon_testkind.
std::vector<ExtraClientBuilder> extraClientBuilders();

}  // namespace dorv_application
