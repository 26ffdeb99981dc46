#pragma once
// JSON forms of the SHIP connector's records, as the SHIP pairing manager
// reads and writes them:
//   service:    {"brand", "hostname", "instanceName", "isRegister", "model",
//                "nodeId", "path", "port", "shipId", "ski", "type"}
//   trust:      {"userTrustLevel", "pkiTrustLevel", "secondFactorTrustLevel"}
//   connection: {"destUri", "ipAddr", "pinRequirement", "shipId", "ski",
//                "trustLevel", "isClient", "isConnected",
//                "isDataExchangeEnabled"}
#include "platform/dorv/framework/ship_records.h"
#include "platform/dorv/json_api/json.h"

namespace dorv_json_api::transformers {

class DorvShipMappings {
 public:
  static jsoncpp::Value shipServiceToJson(const dorv_uc_com_connector::ShipService& service);
  static jsoncpp::Value trustLevelToJson(const dorv_uc_com_connector::TrustLevel& trustLevel);
  // A missing level is 0.  std::invalid_argument "Invalid 'trustLevel'."
  // for a value that is not an object or a level that is not an integer
  // from 0 to 65535.
  static dorv_uc_com_connector::TrustLevel jsonToTrustLevel(const jsoncpp::Value& value);
  static jsoncpp::Value connectionToJson(const dorv_uc_com_connector::ConnectionInfo& connection);
};

}  // namespace dorv_json_api::transformers
