#pragma once
// What the SHIP connector asks of the security store that the application
// hands it: own certificate, key and SKI, trust in remote nodes, and the
// lists of refused and pre-trusted SKIs.
#include <cstdint>
#include <string>
#include <vector>

struct engine_st;  // OpenSSL's key engine (ENGINE)

namespace dorv_uc_com_connector {

// Trust given to one remote node: user trust, PKI trust, second-factor trust.
struct TrustLevel {
  // Highest legal user trust (a user commissioned the node) and highest legal
  // second-factor trust (a special PIN).
  static constexpr std::uint16_t TRUST_VALUE_USER_COMMISSIONED_MAX = 100;
  static constexpr std::uint16_t TRUST_VALUE_2NDFACTOR_PIN_SPECIAL = 32;

  std::uint16_t userTrust = 0;
  std::uint16_t pkiTrust = 0;
  std::uint16_t secondFactorTrust = 0;

  bool operator==(const TrustLevel&) const = default;
};

class SecurityInterface {
 public:
  virtual ~SecurityInterface() = default;

  virtual std::vector<unsigned char> getCertificate(const std::string& shipId, const std::string& ski) = 0;
  virtual TrustLevel getTrustLevel(const std::string& shipId, const std::string& ski) = 0;
  virtual std::string getShipIdByCertificate(const std::vector<unsigned char>& certificate) = 0;
  virtual bool setTrustLevel(const std::string& shipId, const std::string& ski,
                             const std::vector<unsigned char>& certificate, const TrustLevel& trustLevel) = 0;
  virtual bool revokeTrust(const std::string& shipId, const std::string& ski) = 0;
  virtual std::vector<std::string> getTrustStoreEntryIds() = 0;
  virtual std::vector<unsigned char> getOwnCertificate() = 0;
  virtual std::vector<unsigned char> getOwnPrivateKey() = 0;
  virtual std::string getOwnSki() = 0;
  virtual bool isBlacklisted(const std::string& ski) = 0;
  virtual bool addBlacklistEntry(const std::string& ski) = 0;
  virtual bool removeBlacklistEntry(const std::string& ski) = 0;
  virtual std::vector<std::string> getBlacklist() = 0;
  virtual bool isPreTrusted(const std::string& ski) = 0;
  virtual bool addPreTrustEntry(const std::string& ski) = 0;
  virtual bool removePreTrustEntry(const std::string& ski) = 0;
  virtual std::vector<std::string> getPreTrustList() = 0;

  // Stores that keep their private key in a hardware key engine say so here.
  virtual bool useTPM2Engine() const { return false; }
  virtual engine_st* getEngine() const { return nullptr; }
  virtual std::string getEnginePrivateKeyIndex() const { return {}; }
};

}  // namespace dorv_uc_com_connector
