/*
 * Supplies a device under test with its own certificate, private key and SKI, and keeps no trust
 * data at all. Lookups therefore give empty or default results, and requests to change trust or
 * the blacklist return false. Tests edit the public certificate field between starts, and the next
 * read returns the new bytes.
 */
#pragma once
// A security handler with a fixed own identity; an empty certificate stands
// for a store that could not give one.
#include <string>
#include <vector>

#include "platform/dorv/framework/security_interface.h"

namespace dorv::usecase::testing {

class FakeSecurity : public dorv_uc_com_connector::SecurityInterface {
 public:
  // The device tests start with these bytes and also with the single byte 0x30; clearing the
  // vector makes the start fail with "Cannot initialize SHIP".
  std::vector<unsigned char> ownCertificate{0x30, 0x82, 0x01};
  // Counts certificate reads only; reading the private key or the SKI leaves it unchanged.
  int ownIdentityReads = 0;

  std::vector<unsigned char> getCertificate(const std::string&, const std::string&) override { return {}; }
  dorv_uc_com_connector::TrustLevel getTrustLevel(const std::string&, const std::string&) override { return {}; }
  std::string getShipIdByCertificate(const std::vector<unsigned char>&) override { return {}; }
  bool setTrustLevel(const std::string&, const std::string&, const std::vector<unsigned char>&,
                     const dorv_uc_com_connector::TrustLevel&) override {
    return false;
  }
  bool revokeTrust(const std::string&, const std::string&) override { return false; }
  std::vector<std::string> getTrustStoreEntryIds() override { return {}; }
  std::vector<unsigned char> getOwnCertificate() override {
    ++ownIdentityReads;
    return ownCertificate;
  }
  std::vector<unsigned char> getOwnPrivateKey() override { return {0x01}; }
  // Forty hex digits, that is 20 bytes. The value does not depend on ownCertificate, so it stays
  // the same when a test changes the certificate.
  std::string getOwnSki() override { return "00112233445566778899aabbccddeeff00112233"; }
  bool isBlacklisted(const std::string&) override { return false; }
  bool addBlacklistEntry(const std::string&) override { return false; }
  bool removeBlacklistEntry(const std::string&) override { return false; }
  std::vector<std::string> getBlacklist() override { return {}; }
  bool isPreTrusted(const std::string&) override { return false; }
  bool addPreTrustEntry(const std::string&) override { return false; }
  bool removePreTrustEntry(const std::string&) override { return false; }
  std::vector<std::string> getPreTrustList() override { return {}; }
};

}  // namespace dorv::usecase::testing
