#pragma once
// The trusted remote nodes, persisted in a JSON file: one member per entry ID
// (SHIP ID, a dot, SKI) holding the node's certificate as hexadecimal text
// and its three trust levels.  Loaded once by init; every change rewrites
// the whole file, and a change whose file could not be written is not made:
// memory, file and answer agree.  All operations are serialised by one
// recursive mutex.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pavlon/application/securitystore/json_file.h"
#include "platform/dorv/framework/security_interface.h"

namespace dorv_default_file_security_store {

class TrustStoreFile {
 public:
  struct Entry {
    std::vector<unsigned char> certificate;
    dorv_uc_com_connector::TrustLevel trustLevel;
  };

  explicit TrustStoreFile(std::string fileName, JsonFileWriter writer = writeJsonFile);

  // Reads the file (creating it when it does not exist); false when it could
  // not be examined, created, read or understood.  The entries then stay.
  bool init();
  // Rewrites the file from memory; false when that failed.
  bool write() const;

  // The smallest entry ID whose certificate has exactly these bytes; an
  // empty certificate never matches.
  std::string getKeyByCertificate(const std::vector<unsigned char>& certificate) const;
  // Removes the entry; true when it was present and the file was rewritten.
  // When the file could not be rewritten the entry stays.
  bool revokeTrust(const std::string& entryId);
  dorv_uc_com_connector::TrustLevel getTrustLevel(const std::string& entryId) const;
  std::vector<unsigned char> getCertificate(const std::string& entryId) const;
  // Stores (or replaces) the entry; illegal user and second-factor levels
  // become 0.  True when the file was rewritten; otherwise the store is left
  // as it was.
  bool setTrustLevel(const std::string& entryId, const std::vector<unsigned char>& certificate,
                     const dorv_uc_com_connector::TrustLevel& trustLevel);
  std::vector<std::string> getKeys() const;

 private:
  using Entries = std::map<std::string, Entry>;
  // Writes these entries to the file (a change in the making, or the
  // current ones).
  bool save(const Entries& entries) const;

  mutable std::recursive_mutex mutex_;
  const std::string fileName_;
  const JsonFileWriter writer_;
  Entries entries_;
};

}  // namespace dorv_default_file_security_store
