#pragma once
// The SKIs of refused remote nodes, persisted in a JSON file as an array of
// texts.  SKIs are kept normalised (lower case), so a node is refused
// whatever the case of the SKI it is asked about.  Loaded once by init;
// every change rewrites the whole file, and a change whose file could not
// be written is not made.  All operations hold one recursive mutex.
#include <mutex>
#include <string>
#include <vector>

#include "pavlon/application/securitystore/json_file.h"

namespace dorv_default_file_security_store {

class BlacklistFile {
 public:
  explicit BlacklistFile(std::string fileName, JsonFileWriter writer = writeJsonFile);

  // Reads the file (creating it when it does not exist) and rewrites it
  // normalised; false when it could not be examined, created, read or
  // understood.
  bool init();
  bool write() const;

  bool contains(const std::string& ski) const;
  // False for an invalid or already listed SKI (nothing written) and when
  // the file could not be rewritten (the list then stays as it was).
  bool add(const std::string& ski);
  // False for an SKI not in the list and when the file could not be
  // rewritten (the list then stays as it was).
  bool remove(const std::string& ski);
  std::vector<std::string> getEntries() const;

 private:
  bool save(const std::vector<std::string>& entries) const;

  mutable std::recursive_mutex mutex_;
  const std::string fileName_;
  const JsonFileWriter writer_;
  std::vector<std::string> entries_;
};

}  // namespace dorv_default_file_security_store
