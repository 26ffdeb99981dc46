/*
 * Reads the node's own certificate and private key into memory and keeps a trust store, a
 * blacklist and a pre-trust list beside them. The public methods forward to one Pimpl, whose mutex
 * is held while a pointer or the own data is copied or the pre-trust list is searched, but not
 * while a file-backed store does its work. Until init has put a store in place, calls that need it
 * give empty or default values or false. Trust calls first join SHIP ID and SKI into one key
 * through entryId. The pre-trust list needs no init.
 */
#include "pavlon/application/securitystore/ship_security.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "pavlon/application/securitystore/blacklist_file.h"
#include "pavlon/application/securitystore/trust_store_file.h"
#include "platform/dorv/logging/logger.h"

namespace dorv_default_file_security_store {
namespace {

constexpr const char* kLogger = "dorv_default_file_security_store";
using dorv_uc_com_connector::TrustLevel;
using dorv_logging::Level;
using dorv_logging::log;

// Every byte of a file; false when it cannot be opened or read (a folder).
bool readBytes(const std::string& path, std::vector<unsigned char>& bytes) {
  // Opening a folder read-only succeeds, so that case only shows up as a failing read below.
  // O_CLOEXEC keeps the descriptor from leaking into a program that another thread starts
  // meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Collected apart from the caller's vector, which therefore stays as it was when a later read
  // fails.
  std::vector<unsigned char> content;
  unsigned char buffer[4096];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal that arrives before any data makes read fail with EINTR; that is no error of the
    // file, so the read is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    // Zero marks the end of the file, so an empty file is a success with no bytes.
    if (n <= 0) break;
    content.insert(content.end(), buffer, buffer + n);
  }
  ::close(fd);
  if (ok) bytes = std::move(content);
  return ok;
}

}  // namespace

class ShipSecurity::Pimpl {
 public:
  // Works in the order own data, trust store, blacklist and stops at the first failure. Each part
  // is put in place once it is loaded, so when the blacklist fails, the new own data and trust
  // store are already in use and the previous blacklist, if any, remains.
  bool init(const std::string& certificateFile, const std::string& privateKeyFile,
            const std::string& trustStoreFile, const std::string& blacklistFile) {
    if (!initOwnSecurityData(certificateFile, privateKeyFile)) {
      log(kLogger, Level::Error, "Reading own certificate and key failed.");
      return false;
    }
    // The new store is loaded before it is published, so other threads go on with the previous one
    // during the file access and do not meet a half-loaded store.
    auto trustStore = std::make_shared<TrustStoreFile>(trustStoreFile);
    if (!trustStore->init()) {
      log(kLogger, Level::Error, "Failed to initialize the trust store.");
      return false;
    }
    setTrustStore(std::move(trustStore));
    auto blacklist = std::make_shared<BlacklistFile>(blacklistFile);
    if (!blacklist->init()) {
      log(kLogger, Level::Error, "Failed to initialize the blacklist.");
      return false;
    }
    // The lock is taken this late because initOwnSecurityData and setTrustStore lock the same
    // mutex themselves, and std::mutex must not be locked twice by one thread.
    std::lock_guard lock(mutex_);
    blacklist_ = std::move(blacklist);
    return true;
  }

  // Takes the bytes of both files as they are, without parsing them. A file that holds no
  // certificate therefore passes here and is noticed when getOwnSki reads it.
  bool initOwnSecurityData(const std::string& certificateFile, const std::string& privateKeyFile) {
    log(kLogger, Level::Debug,
        "bool dorv_default_file_security_store::ShipSecurity::Pimpl::initOwnSecurityData(const string&, const "
        "string&)");
    log(kLogger, Level::Debug, "Attempting to read certificate from file '", certificateFile, "'.");
    std::vector<unsigned char> certificate;
    if (!readBytes(certificateFile, certificate)) {
      log(kLogger, Level::Error, "Unable to read certificate from file '", certificateFile, "'.");
      return false;
    }
    {
      // The inner block releases the mutex before the key file is read, so readers do not wait for
      // the disk and the lock further down does not meet one already held.
      std::lock_guard lock(mutex_);
      ownCertificate_ = std::move(certificate);
    }
    log(kLogger, Level::Debug, "Attempting to read private key from file '", privateKeyFile, "'.");
    std::vector<unsigned char> key;
    if (!readBytes(privateKeyFile, key)) {
      log(kLogger, Level::Error, "Unable to read private key from file '", privateKeyFile, "'.");
      return false;
    }
    std::lock_guard lock(mutex_);
    ownPrivateKey_ = std::move(key);
    return true;
  }

  // The store in use; an operation keeps it alive even if init replaces it.
  std::shared_ptr<TrustStoreFile> trustStore() const {
    // Copying a shared_ptr while setTrustStore assigns to it would be a data race, hence the lock
    // even for this short read.
    std::lock_guard lock(mutex_);
    if (!trustStore_) log(kLogger, Level::Error, "The trust store is not initialized.");
    return trustStore_;
  }
  void setTrustStore(std::shared_ptr<TrustStoreFile> store) {
    std::lock_guard lock(mutex_);
    trustStore_ = std::move(store);
  }
  std::shared_ptr<BlacklistFile> blacklist() const {
    std::lock_guard lock(mutex_);
    if (!blacklist_) log(kLogger, Level::Error, "The blacklist is not initialized.");
    return blacklist_;
  }

  std::vector<unsigned char> ownCertificate() const {
    // The copy is made under the lock, because a further init may replace the vector at any time;
    // a reference would outlive that protection.
    std::lock_guard lock(mutex_);
    return ownCertificate_;
  }
  std::vector<unsigned char> ownPrivateKey() const {
    std::lock_guard lock(mutex_);
    return ownPrivateKey_;
  }

  bool isPreTrusted(const std::string& ski) const {
    // compareSki turns each invalid text into an empty one, so two invalid texts compare as equal.
    // This check and the one in addPreTrustEntry keep an invalid SKI from matching anything.
    if (normalizeSki(ski).empty()) return false;
    std::lock_guard lock(mutex_);
    return std::any_of(preTrust_.begin(), preTrust_.end(),
                       [&](const std::string& entry) { return compareSki(entry, ski) == 0; });
  }
  // True means that the SKI is in the list afterwards, whether it was added now or was there
  // before. The text is stored in the spelling handed in, so preTrustList may return upper-case
  // letters; the comparisons normalise both sides.
  bool addPreTrustEntry(const std::string& ski) {
    if (normalizeSki(ski).empty()) {
      log(kLogger, Level::Error, "SKI '", ski, "' is not valid and cannot be pre-trusted.");
      return false;
    }
    // Search and insertion share one lock, otherwise two threads could both miss the SKI and add
    // it twice.
    std::lock_guard lock(mutex_);
    for (const auto& entry : preTrust_) {
      if (compareSki(entry, ski) == 0) return true;
    }
    preTrust_.push_back(ski);
    return true;
  }
  bool removePreTrustEntry(const std::string& ski) {
    if (normalizeSki(ski).empty()) return false;
    std::lock_guard lock(mutex_);
    auto it = std::find_if(preTrust_.begin(), preTrust_.end(),
                           [&](const std::string& entry) { return compareSki(entry, ski) == 0; });
    if (it == preTrust_.end()) return false;
    // Erasing one element is enough, since addPreTrustEntry lets each SKI in only once.
    preTrust_.erase(it);
    return true;
  }
  std::vector<std::string> preTrustList() const {
    std::lock_guard lock(mutex_);
    return preTrust_;
  }

 private:
  // Guards the two stores' pointers, the pre-trust list and the own data;
  // the stores guard their own content.
  mutable std::mutex mutex_;
  // Null until init has loaded the store; the accessors above log that case and hand the null on
  // to their callers.
  std::shared_ptr<TrustStoreFile> trustStore_;
  std::shared_ptr<BlacklistFile> blacklist_;
  std::vector<std::string> preTrust_;
  std::vector<unsigned char> ownCertificate_;
  std::vector<unsigned char> ownPrivateKey_;
};

namespace {

// The trust store's key of a node, or empty when the SKI is not valid.
std::string entryId(const std::string& shipId, const std::string& ski) {
  // Normalising first gives both spellings of an SKI the same key, so "AB..." and "ab..." reach
  // one entry.
  const std::string normalized = normalizeSki(ski);
  if (normalized.empty()) {
    log(kLogger, Level::Error, "SKI '", ski, "' of SHIP ID '", shipId, "' is not valid. No trust is given to it.");
    return {};
  }
  // The SKI part is 40 hexadecimal characters without a dot, so the last dot of the key is the
  // separator even if the SHIP ID has dots of its own. getShipIdByCertificate relies on this.
  return shipId + "." + normalized;
}

}  // namespace

ShipSecurity::ShipSecurity() : pimpl_(std::make_unique<Pimpl>()) {}

ShipSecurity::~ShipSecurity() = default;

bool ShipSecurity::init(const std::string& certificateFile, const std::string& privateKeyFile,
                        const std::string& trustStoreFile, const std::string& blacklistFile) {
  return pimpl_->init(certificateFile, privateKeyFile, trustStoreFile, blacklistFile);
}

std::vector<unsigned char> ShipSecurity::getCertificate(const std::string& shipId, const std::string& ski) {
  // Store and key are both fetched before the test, so a missing store and an invalid SKI are each
  // logged.
  auto store = pimpl_->trustStore();
  const std::string id = entryId(shipId, ski);
  if (!store || id.empty()) return {};
  return store->getCertificate(id);
}

TrustLevel ShipSecurity::getTrustLevel(const std::string& shipId, const std::string& ski) {
  auto store = pimpl_->trustStore();
  const std::string id = entryId(shipId, ski);
  if (!store || id.empty()) return TrustLevel{};
  return store->getTrustLevel(id);
}

std::string ShipSecurity::getShipIdByCertificate(const std::vector<unsigned char>& certificate) {
  auto store = pimpl_->trustStore();
  if (!store) return {};
  const std::string key = store->getKeyByCertificate(certificate);
  // Searching from the end splits "ship.with.dots.<ski>" into "ship.with.dots" and the SKI;
  // searching from the front would give just "ship". An empty key or one without a dot gives an
  // empty SHIP ID.
  const auto dot = key.rfind('.');
  if (key.empty() || dot == std::string::npos) return {};
  std::string shipId = key.substr(0, dot);
  log(kLogger, Level::Debug, "Got entry ID '", key, "' from the trust store, which results in SHIP ID '", shipId,
      "'.");
  return shipId;
}

bool ShipSecurity::setTrustLevel(const std::string& shipId, const std::string& ski,
                                 const std::vector<unsigned char>& certificate, const TrustLevel& trustLevel) {
  auto store = pimpl_->trustStore();
  const std::string id = entryId(shipId, ski);
  if (!store || id.empty()) return false;
  return store->setTrustLevel(id, certificate, trustLevel);
}

bool ShipSecurity::revokeTrust(const std::string& shipId, const std::string& ski) {
  auto store = pimpl_->trustStore();
  const std::string id = entryId(shipId, ski);
  if (!store || id.empty()) return false;
  return store->revokeTrust(id);
}

std::vector<std::string> ShipSecurity::getTrustStoreEntryIds() {
  auto store = pimpl_->trustStore();
  return store ? store->getKeys() : std::vector<std::string>{};
}

std::vector<unsigned char> ShipSecurity::getOwnCertificate() { return pimpl_->ownCertificate(); }

std::vector<unsigned char> ShipSecurity::getOwnPrivateKey() { return pimpl_->ownPrivateKey(); }

// The certificate is parsed anew on each call, so the result follows a further init, and an
// unreadable certificate is logged each time.
std::string ShipSecurity::getOwnSki() { return getSKIFromX509Structure(pimpl_->ownCertificate()); }

bool ShipSecurity::isBlacklisted(const std::string& ski) {
  auto list = pimpl_->blacklist();
  return list && list->contains(ski);
}

bool ShipSecurity::addBlacklistEntry(const std::string& ski) {
  auto list = pimpl_->blacklist();
  // False stands both for a blacklist that is not loaded and for an entry that the list itself
  // refused.
  return list && list->add(ski);
}

bool ShipSecurity::removeBlacklistEntry(const std::string& ski) {
  auto list = pimpl_->blacklist();
  return list && list->remove(ski);
}

std::vector<std::string> ShipSecurity::getBlacklist() {
  auto list = pimpl_->blacklist();
  return list ? list->getEntries() : std::vector<std::string>{};
}

bool ShipSecurity::isPreTrusted(const std::string& ski) { return pimpl_->isPreTrusted(ski); }

bool ShipSecurity::addPreTrustEntry(const std::string& ski) { return pimpl_->addPreTrustEntry(ski); }

bool ShipSecurity::removePreTrustEntry(const std::string& ski) { return pimpl_->removePreTrustEntry(ski); }

std::vector<std::string> ShipSecurity::getPreTrustList() { return pimpl_->preTrustList(); }

}  // namespace dorv_default_file_security_store
