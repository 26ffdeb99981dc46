#include "platform/dorv/json_api/ship_mappings.h"

#include <cstdint>
#include <stdexcept>

namespace dorv_json_api::transformers {
namespace {

constexpr const char* kUser = "userTrustLevel";
constexpr const char* kPki = "pkiTrustLevel";
constexpr const char* kSecondFactor = "secondFactorTrustLevel";

std::uint16_t level(const jsoncpp::Value& object, const char* name) {
  const jsoncpp::Value* value = object.find(name, name + std::char_traits<char>::length(name));
  if (value == nullptr || value->isNull()) return 0;
  if (!value->isIntegral() || !value->isUInt() || value->asUInt() > 65535)
    throw std::invalid_argument("Invalid 'trustLevel'.");
  return static_cast<std::uint16_t>(value->asUInt());
}

}  // namespace

jsoncpp::Value DorvShipMappings::shipServiceToJson(const dorv_uc_com_connector::ShipService& service) {
  jsoncpp::Value json(jsoncpp::objectValue);
  json["brand"] = service.brand;
  json["hostname"] = service.hostname;
  json["instanceName"] = service.instanceName;
  json["isRegister"] = service.isRegister;
  json["model"] = service.model;
  json["nodeId"] = service.nodeId;
  json["path"] = service.path;
  json["port"] = service.port;
  json["shipId"] = service.shipId;
  json["ski"] = service.ski;
  json["type"] = service.type;
  return json;
}

jsoncpp::Value DorvShipMappings::trustLevelToJson(const dorv_uc_com_connector::TrustLevel& trustLevel) {
  jsoncpp::Value json(jsoncpp::objectValue);
  json[kUser] = trustLevel.userTrust;
  json[kPki] = trustLevel.pkiTrust;
  json[kSecondFactor] = trustLevel.secondFactorTrust;
  return json;
}

dorv_uc_com_connector::TrustLevel DorvShipMappings::jsonToTrustLevel(const jsoncpp::Value& value) {
  if (!value.isObject()) throw std::invalid_argument("Invalid 'trustLevel'.");
  dorv_uc_com_connector::TrustLevel trustLevel;
  trustLevel.userTrust = level(value, kUser);
  trustLevel.pkiTrust = level(value, kPki);
  trustLevel.secondFactorTrust = level(value, kSecondFactor);
  return trustLevel;
}

jsoncpp::Value DorvShipMappings::connectionToJson(const dorv_uc_com_connector::ConnectionInfo& connection) {
  jsoncpp::Value json(jsoncpp::objectValue);
  json["destUri"] = connection.destUri;
  json["ipAddr"] = connection.ipAddr;
  json["pinRequirement"] = connection.pinRequirement;
  json["shipId"] = connection.shipId;
  json["ski"] = connection.ski;
  json["trustLevel"] = trustLevelToJson(connection.trustLevel);
  json["isClient"] = connection.isClient;
  json["isConnected"] = connection.isConnected;
  json["isDataExchangeEnabled"] = connection.isDataExchangeEnabled;
  return json;
}

}  // namespace dorv_json_api::transformers
