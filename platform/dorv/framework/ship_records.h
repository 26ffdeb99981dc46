#pragma once
// Records of the SHIP connector: a discovered SHIP service, a trusted remote
// node, and what the connector tells about one connection.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dorv/framework/security_interface.h"

namespace dorv_uc_com_connector {

// A SHIP service as service discovery finds it.
struct ShipService {
  std::string brand;
  std::string hostname;
  std::string instanceName;
  bool isRegister = false;
  std::string model;
  std::string nodeId;
  std::string path;
  std::uint16_t port = 0;
  std::string shipId;
  std::string ski;
  std::string type;

  bool operator==(const ShipService&) const = default;
};

// The address of a service's SHIP server: "wss://<hostname>:<port><path>".
std::string serviceUri(const ShipService& service);

// A remote node and the trust given to it.
class TrustedNode {
 public:
  void setCertificate(const std::vector<unsigned char>& certificate) { certificate_ = certificate; }
  const std::vector<unsigned char>& getCertificate() const { return certificate_; }
  void setShipId(const std::string& shipId) { shipId_ = shipId; }
  const std::string& getShipId() const { return shipId_; }
  void setTrustLevel(const TrustLevel& trustLevel) { trustLevel_ = trustLevel; }
  const TrustLevel& getTrustLevel() const { return trustLevel_; }

 private:
  std::vector<unsigned char> certificate_;
  std::string shipId_;
  TrustLevel trustLevel_;
};

// One SHIP connection as the connector reports it in its status events.
struct ConnectionInfo {
  std::string destUri;
  std::string ipAddr;
  std::string pinRequirement;
  std::string shipId;
  std::string ski;
  TrustLevel trustLevel;
  bool isClient = false;
  bool isConnected = false;
  bool isDataExchangeEnabled = false;
};

}  // namespace dorv_uc_com_connector
