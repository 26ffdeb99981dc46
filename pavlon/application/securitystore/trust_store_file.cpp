/*
 * Keeps certificates and trust levels in a map sorted by entry ID and mirrors that map to a JSON
 * file. init parses the file into a local map and swaps it in once the whole document has
 * converted; lookups then answer from memory. revokeTrust and setTrustLevel edit a copy of the
 * map, pass it to save and adopt the copy after the writer reports success. init has to come
 * first: a change made before it would save a document built from the still empty map. Public
 * operations hold mutex_ for their whole length, file access included, so a slow write delays
 * readers too.
 */
#include "pavlon/application/securitystore/trust_store_file.h"

#include <json/value.h>

#include "pavlon/application/securitystore/byte_buffer.h"
#include "pavlon/application/securitystore/json_file.h"
#include "platform/dorv/logging/logger.h"

namespace dorv_default_file_security_store {
namespace {

constexpr const char* kLogger = "dorv_default_file_security_store";
using dorv_uc_com_connector::TrustLevel;
using dorv_logging::Level;
using dorv_logging::log;

// Serves both the stored certificate text and the log lines; what save writes with it, init reads
// back through ByteBuffer::fromHexString.
std::string hex(const std::vector<unsigned char>& bytes) { return ByteBuffer(bytes).toHexString(); }

// A trust level member: missing or null is 0; a number in the 32-bit range
// keeps its low 16 bits.  False for members that hold no such number.
bool readLevel(const Json::Value& entry, const char* name, std::uint16_t& level) {
  // The const operator[] gives a null value for an absent name and adds nothing. It needs an
  // object, which init checks before calling here.
  const Json::Value& member = entry[name];
  if (member.isNull()) {
    level = 0;
    return true;
  }
  // Must precede asInt, which throws on a value it cannot convert. Booleans and fractions in range
  // pass: true reads as 1 and 2.9 as 2, while 3000000000 is above the signed range and is refused.
  if (member.isString() || member.isArray() || member.isObject() || !member.isConvertibleTo(Json::intValue)) {
    return false;
  }
  // Going through the unsigned type makes the cut well defined: 65537 (0x10001) becomes 1 and -1
  // becomes 65535.
  level = static_cast<std::uint16_t>(static_cast<std::uint32_t>(member.asInt()));
  return true;
}

}  // namespace

TrustStoreFile::TrustStoreFile(std::string fileName, JsonFileWriter writer)
    : fileName_(std::move(fileName)), writer_(std::move(writer)) {}

bool TrustStoreFile::init() {
  std::lock_guard lock(mutex_);
  log(kLogger, Level::Debug, "bool dorv_default_file_security_store::TrustStoreFile::init()");
  Json::Value document;
  if (!readOrCreateJsonFile(fileName_, document)) return false;

  // Parts that do not convert to an entry make the whole file unusable, as a
  // parse error does; nothing is half loaded.
  auto refuse = [&](const std::string& why) {
    log(kLogger, Level::Error, "Error parsing trust store file '", fileName_, "': ", why);
    return false;
  };
  // A null document is accepted because save writes one for an empty map; it has no member names,
  // so the loop below is skipped and the store loads empty.
  if (!document.isNull() && !document.isObject()) return refuse("the document is not an object.");
  std::map<std::string, Entry> entries;
  for (const auto& name : document.getMemberNames()) {
    const Json::Value& value = document[name];
    if (!value.isObject()) return refuse("entry '" + name + "' is not an object.");
    Entry entry;
    const Json::Value& certificate = value["certificate"];
    // asString throws on arrays and objects, so they are refused first. An absent or null
    // certificate passes and reads as an empty text.
    if (certificate.isArray() || certificate.isObject()) {
      return refuse("the certificate of entry '" + name + "' is not a text.");
    }
    entry.certificate = ByteBuffer::fromHexString(certificate.asString()).toVector();
    if (!readLevel(value, "userTrust", entry.trustLevel.userTrust) ||
        !readLevel(value, "pkiTrust", entry.trustLevel.pkiTrust) ||
        !readLevel(value, "secondFactorTrust", entry.trustLevel.secondFactorTrust)) {
      return refuse("a trust level of entry '" + name + "' is not a 32-bit integer.");
    }
    entries[name] = std::move(entry);
  }
  // Replaces the map rather than merging: a second init drops entries that are no longer in the
  // file.
  entries_ = std::move(entries);
  return true;
}

bool TrustStoreFile::write() const {
  std::lock_guard lock(mutex_);
  log(kLogger, Level::Debug, "bool dorv_default_file_security_store::TrustStoreFile::write() const");
  return save(entries_);
}

// Takes no lock itself; its callers already hold mutex_. It writes the map it is given, not
// entries_, so that a change can be tried on disk before memory takes it.
bool TrustStoreFile::save(const Entries& entries) const {
  Json::Value document;  // null when there are no entries
  for (const auto& [id, entry] : entries) {
    Json::Value member(Json::objectValue);
    member["certificate"] = hex(entry.certificate);
    member["userTrust"] = entry.trustLevel.userTrust;
    member["pkiTrust"] = entry.trustLevel.pkiTrust;
    member["secondFactorTrust"] = entry.trustLevel.secondFactorTrust;
    // The first assignment turns the null document into an object.
    document[id] = member;
  }
  return writer_(fileName_, document);
}

// Scans the map in ascending ID order and stops at the first equal certificate: if "A.1" and "B.1"
// hold the same bytes, the answer is "A.1". An empty result means no match.
std::string TrustStoreFile::getKeyByCertificate(const std::vector<unsigned char>& certificate) const {
  std::lock_guard lock(mutex_);
  log(kLogger, Level::Debug,
      "std::string dorv_default_file_security_store::TrustStoreFile::getKeyByCertificate(const "
      "std::vector<unsigned char>&) const");
  if (entries_.empty()) {
    log(kLogger, Level::Debug, "Trust store is empty. Returning empty key.");
    return {};
  }
  // Stored entries may have an empty certificate; without this check an empty argument would match
  // the first of them.
  if (!certificate.empty()) {
    for (const auto& [id, entry] : entries_) {
      if (entry.certificate == certificate) {
        log(kLogger, Level::Debug, "Matching key '", id, "' found in trust store for the given certificate.");
        return id;
      }
    }
  }
  log(kLogger, Level::Notice, "No matching key found in the trust store for the given certificate 0x[",
      hex(certificate), "] . Returning empty key.");
  return {};
}

bool TrustStoreFile::revokeTrust(const std::string& entryId) {
  std::lock_guard lock(mutex_);
  log(kLogger, Level::Debug, "bool dorv_default_file_security_store::TrustStoreFile::revokeTrust(const string&)");
  auto it = entries_.find(entryId);
  // An unknown ID returns before the copy and the save, so the file is not touched.
  if (it == entries_.end()) {
    log(kLogger, Level::Warning, "Trust store entry for '", entryId, "' does not exist. No trust to remove.");
    return false;
  }
  log(kLogger, Level::Notice, "Removing trust parameters for '", entryId, "'.");
  // The entry goes only once the file no longer holds it.
  Entries changed = entries_;
  changed.erase(entryId);
  if (!save(changed)) {
    log(kLogger, Level::Error, "Trust for '", entryId, "' is kept: the trust store could not be written.");
    return false;
  }
  entries_ = std::move(changed);
  return true;
}

// An unknown ID gives a default TrustLevel, the same answer as an entry stored with default
// levels; getKeys tells the two apart.
TrustLevel TrustStoreFile::getTrustLevel(const std::string& entryId) const {
  std::lock_guard lock(mutex_);
  log(kLogger, Level::Debug,
      "dorv_uc_com_connector::TrustLevel dorv_default_file_security_store::TrustStoreFile::getTrustLevel(const "
      "string&) const");
  auto it = entries_.find(entryId);
  if (it == entries_.end()) {
    log(kLogger, Level::Notice, "No trust store entry for '", entryId, "' found. Returning trust level 0.");
    return TrustLevel{};
  }
  return it->second.trustLevel;
}

std::vector<unsigned char> TrustStoreFile::getCertificate(const std::string& entryId) const {
  std::lock_guard lock(mutex_);
  log(kLogger, Level::Debug,
      "std::vector<unsigned char> dorv_default_file_security_store::TrustStoreFile::getCertificate(const string&) "
      "const");
  auto it = entries_.find(entryId);
  if (it == entries_.end()) {
    log(kLogger, Level::Warning, "No trust store entry for '", entryId, "' found. Returning empty certificate.");
    return {};
  }
  // Both empty answers look alike to the caller; the log text alone tells a missing entry from one
  // without a certificate.
  if (it->second.certificate.empty()) {
    log(kLogger, Level::Warning, "Trust store entry for '", entryId,
        "' exists, but it contains no certificate. Returning empty certificate.");
    return {};
  }
  return it->second.certificate;
}

bool TrustStoreFile::setTrustLevel(const std::string& entryId, const std::vector<unsigned char>& certificate,
                                   const TrustLevel& trustLevel) {
  std::lock_guard lock(mutex_);
  log(kLogger, Level::Debug,
      "bool dorv_default_file_security_store::TrustStoreFile::setTrustLevel(const string&, const "
      "std::vector<unsigned char>&, const dorv_uc_com_connector::TrustLevel&)");
  if (entries_.count(entryId) != 0) {
    log(kLogger, Level::Warning, "Trust store entry for '", entryId,
        "' already exists. Entry will be overwritten with new values.");
  }
  TrustLevel level = trustLevel;
  // The maximum itself is allowed. A larger value drops to 0 instead of being cut to the maximum,
  // so a bad number never ends up as the highest level. pkiTrust has no such limit and is stored
  // as given.
  if (level.userTrust > TrustLevel::TRUST_VALUE_USER_COMMISSIONED_MAX) {
    log(kLogger, Level::Error, "User trust level ", level.userTrust, " is illegal. It can at most take the value ",
        TrustLevel::TRUST_VALUE_USER_COMMISSIONED_MAX, ". Changing the value to 0.");
    level.userTrust = 0;
  }
  if (level.secondFactorTrust > TrustLevel::TRUST_VALUE_2NDFACTOR_PIN_SPECIAL) {
    log(kLogger, Level::Error, "Second factor trust level ", level.secondFactorTrust,
        " is illegal. It can at most take the value ", TrustLevel::TRUST_VALUE_2NDFACTOR_PIN_SPECIAL,
        ". Changing the value to 0.");
    level.secondFactorTrust = 0;
  }
  log(kLogger, Level::Notice, "Storing trust parameters for '", entryId, "'. Trust levels: user = ", level.userTrust,
      ", pki = ", level.pkiTrust, ", second factor = ", level.secondFactorTrust, ". Certificate=0x[",
      hex(certificate), "]");
  Entries changed = entries_;
  // Certificate and levels are replaced together; nothing of an earlier entry with this ID
  // survives.
  changed[entryId] = Entry{certificate, level};
  if (!save(changed)) {
    log(kLogger, Level::Error, "Trust parameters for '", entryId,
        "' are not stored: the trust store could not be written.");
    return false;
  }
  entries_ = std::move(changed);
  return true;
}

// Returns a copy in ascending order, which stays valid, though perhaps outdated, once the lock is
// released.
std::vector<std::string> TrustStoreFile::getKeys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  keys.reserve(entries_.size());
  for (const auto& entry : entries_) keys.push_back(entry.first);
  return keys;
}

}  // namespace dorv_default_file_security_store
