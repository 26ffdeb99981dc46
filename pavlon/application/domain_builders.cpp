#include "pavlon/application/domain_builders.h"

namespace dorv_application {
namespace {

std::unique_ptr<DomainPart> emptyPart() { return std::make_unique<DomainPart>(); }

}  // namespace

std::unique_ptr<DomainPart> buildEmobilityClient(ClientComposition, BuildContext&) { return emptyPart(); }
std::unique_ptr<DomainPart> buildInverterClient(ClientComposition, BuildContext&) { return emptyPart(); }
std::unique_ptr<DomainPart> buildHvacClient(ClientComposition, BuildContext&) { return emptyPart(); }
std::unique_ptr<DomainPart> buildGridClient(ClientComposition, BuildContext&) { return emptyPart(); }
std::unique_ptr<DomainPart> buildWhitegoodsClient(BuildContext&) { return emptyPart(); }

std::unique_ptr<DomainPart> buildCemServer(const std::string&, BuildContext&) { return emptyPart(); }
std::unique_ptr<DomainPart> buildGcpServer(const std::string&, BuildContext&) { return emptyPart(); }
std::unique_ptr<DomainPart> buildSubmeterServer(const std::string&, bool, BuildContext&) { return emptyPart(); }
std::unique_ptr<DomainPart> buildHeatpumpServer(const std::string&, const std::string&, BuildContext&) {
  return emptyPart();
}

}  // namespace dorv_application
