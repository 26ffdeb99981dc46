#pragma once
// The SHIP security store of the engine: own certificate and private key
// (read once from two files), the trust store and the blacklist (JSON files)
// and the pre-trust list (memory only).  The SHIP connector calls it from
// any of its threads.
#include <memory>
#include <string>
#include <vector>

#include "pavlon/application/securitystore/byte_buffer.h"
#include "pavlon/application/securitystore/ski.h"
#include "platform/dorv/framework/security_interface.h"

namespace dorv_default_file_security_store {

class ShipSecurity : public dorv_uc_com_connector::SecurityInterface {
 public:
  ShipSecurity();
  ~ShipSecurity() override;
  ShipSecurity(const ShipSecurity&) = delete;
  ShipSecurity& operator=(const ShipSecurity&) = delete;

  // Reads own certificate and key and loads trust store and blacklist from
  // their files; false (with the reason logged) when any of it failed.  May
  // be called again; the pre-trust list stays.
  bool init(const std::string& certificateFile, const std::string& privateKeyFile,
            const std::string& trustStoreFile, const std::string& blacklistFile);

  // Trust by SHIP ID and SKI.  An SKI that is not valid in either case
  // reaches no entry: lookups give the defaults and changes fail.
  std::vector<unsigned char> getCertificate(const std::string& shipId, const std::string& ski) override;
  dorv_uc_com_connector::TrustLevel getTrustLevel(const std::string& shipId, const std::string& ski) override;
  std::string getShipIdByCertificate(const std::vector<unsigned char>& certificate) override;
  bool setTrustLevel(const std::string& shipId, const std::string& ski, const std::vector<unsigned char>& certificate,
                     const dorv_uc_com_connector::TrustLevel& trustLevel) override;
  bool revokeTrust(const std::string& shipId, const std::string& ski) override;
  std::vector<std::string> getTrustStoreEntryIds() override;

  std::vector<unsigned char> getOwnCertificate() override;
  std::vector<unsigned char> getOwnPrivateKey() override;
  std::string getOwnSki() override;

  bool isBlacklisted(const std::string& ski) override;
  bool addBlacklistEntry(const std::string& ski) override;
  bool removeBlacklistEntry(const std::string& ski) override;
  std::vector<std::string> getBlacklist() override;

  bool isPreTrusted(const std::string& ski) override;
  bool addPreTrustEntry(const std::string& ski) override;
  bool removePreTrustEntry(const std::string& ski) override;
  std::vector<std::string> getPreTrustList() override;

 private:
  class Pimpl;
  const std::unique_ptr<Pimpl> pimpl_;
};

}  // namespace dorv_default_file_security_store
