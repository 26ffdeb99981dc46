#pragma once
// Settings of the SHIP connector: where its SHIP server listens, the
// identity it announces and how it treats PINs and connections.  Settings
// that were never set stay unset (the optional ones), so the connector can
// tell them from an empty text.
#include <optional>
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
  // "ok", "optional" or "required"; unset means none.
  const std::optional<std::string>& getShipPinRequirement() const { return shipPinRequirement_; }
  void setShipPinRequirement(const std::string& v) { shipPinRequirement_ = v; }
  // 0: no limit.
  int getMaxConnections() const { return maxConnections_; }
  void setMaxConnections(int v) { maxConnections_ = v; }
  const std::optional<std::string>& getBrand() const { return brand_; }
  void setBrand(const std::string& v) { brand_ = v; }
  const std::optional<std::string>& getModel() const { return model_; }
  void setModel(const std::string& v) { model_ = v; }
  const std::optional<std::string>& getType() const { return type_; }
  void setType(const std::string& v) { type_ = v; }

 private:
  std::string shipHostAddress_;
  int shipHostPort_ = 0;
  std::string shipId_;
  std::string instanceName_;
  std::optional<std::string> shipPinRequirement_;
  int maxConnections_ = 0;
  std::optional<std::string> brand_;
  std::optional<std::string> model_;
  std::optional<std::string> type_;
};

}  // namespace dorv_uc_com_connector
