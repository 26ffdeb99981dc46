#pragma once
// Settings of the SHIP connector: where its SHIP server listens and the
// identity it announces.
#include <string>

namespace dorv_uc_com_connector {

class Configuration {
 public:
  const std::string& getShipHostAddress() const { return shipHostAddress_; }
  void setShipHostAddress(const std::string& v) { shipHostAddress_ = v; }
  int getShipHostPort() const { return shipHostPort_; }
  void setShipHostPort(int v) { shipHostPort_ = v; }
  const std::string& getShipId() const { return shipId_; }
  void setShipId(const std::string& v) { shipId_ = v; }
  const std::string& getInstanceName() const { return instanceName_; }
  void setInstanceName(const std::string& v) { instanceName_ = v; }

 private:
  std::string shipHostAddress_;
  int shipHostPort_ = 0;
  std::string shipId_;
  std::string instanceName_;
};

}  // namespace dorv_uc_com_connector
