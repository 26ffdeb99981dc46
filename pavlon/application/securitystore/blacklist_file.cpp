/*
 * Keeps a list of SKIs in memory in step with a JSON file. init fills the list from the file; add
 * and remove then build a changed copy, hand it to save and take it over only on success. Lookups
 * answer from memory without touching the file. SKIs pass through normalizeSki before they are
 * stored or compared, so plain string equality is enough.
 */
#include "pavlon/application/securitystore/blacklist_file.h"

#include <algorithm>

#include <json/value.h>

#include "pavlon/application/securitystore/json_file.h"
#include "pavlon/application/securitystore/ski.h"
#include "platform/dorv/logging/logger.h"

namespace dorv_default_file_security_store {
namespace {

constexpr const char* kLogger = "dorv_default_file_security_store";
using dorv_logging::Level;
using dorv_logging::log;

}  // namespace

BlacklistFile::BlacklistFile(std::string fileName, JsonFileWriter writer)
    : fileName_(std::move(fileName)), writer_(std::move(writer)) {}

bool BlacklistFile::init() {
  std::lock_guard lock(mutex_);
  log(kLogger, Level::Debug, "bool dorv_default_file_security_store::BlacklistFile::init()");
  Json::Value document;
  if (!readOrCreateJsonFile(fileName_, document)) return false;

  // An object's member values count as entries and its names are ignored, so the empty object that
  // readOrCreateJsonFile puts in a new file gives an empty list. The pointers stay valid because
  // document is not changed below.
  std::vector<const Json::Value*> elements;
  if (document.isArray()) {
    for (const auto& element : document) elements.push_back(&element);
  } else if (document.isObject()) {
    for (const auto& name : document.getMemberNames()) elements.push_back(&document[name]);
  }
  std::vector<std::string> entries;
  for (const Json::Value* element : elements) {
    if (element->isArray() || element->isObject()) {
      log(kLogger, Level::Error, "Error parsing trust store file '", fileName_,
          "': a blacklist entry is not a text.");
      return false;
    }
    const std::string text = element->asString();
    const std::string ski = normalizeSki(text);
    if (ski.empty()) {
      log(kLogger, Level::Warning, "Blacklist entry '", text, "' is no valid SKI and is dropped.");
      continue;
    }
    // Of entries that normalise to the same text only the first is kept; remove erases a single
    // match and relies on this.
    if (std::find(entries.begin(), entries.end(), ski) == entries.end()) entries.push_back(ski);
  }
  // Reached only when no element was an array or object, so a refused file leaves the earlier list
  // in place. write locks the mutex a second time, which needs it to be recursive.
  entries_ = std::move(entries);
  write();
  return true;
}

bool BlacklistFile::write() const {
  std::lock_guard lock(mutex_);
  log(kLogger, Level::Debug, "bool dorv_default_file_security_store::BlacklistFile::write() const");
  return save(entries_);
}

// Takes no lock itself: its callers hold mutex_. Starting from arrayValue makes an empty list come
// out as an empty array instead of null.
bool BlacklistFile::save(const std::vector<std::string>& entries) const {
  Json::Value document(Json::arrayValue);
  for (const auto& entry : entries) document.append(entry);
  return writer_(fileName_, document);
}

// An invalid SKI gets the same answer as one that is not listed.
bool BlacklistFile::contains(const std::string& ski) const {
  const std::string normalized = normalizeSki(ski);
  if (normalized.empty()) return false;
  std::lock_guard lock(mutex_);
  return std::find(entries_.begin(), entries_.end(), normalized) != entries_.end();
}

bool BlacklistFile::add(const std::string& ski) {
  const std::string normalized = normalizeSki(ski);
  if (normalized.empty()) return false;
  std::lock_guard lock(mutex_);
  if (std::find(entries_.begin(), entries_.end(), normalized) != entries_.end()) return false;
  // The list changes only once the file holds the change.
  std::vector<std::string> changed = entries_;
  changed.push_back(normalized);
  if (!save(changed)) {
    log(kLogger, Level::Error, "SKI '", normalized, "' is not blacklisted: the blacklist could not be written.");
    return false;
  }
  entries_ = std::move(changed);
  return true;
}

bool BlacklistFile::remove(const std::string& ski) {
  const std::string normalized = normalizeSki(ski);
  if (normalized.empty()) return false;
  std::lock_guard lock(mutex_);
  auto it = std::find(entries_.begin(), entries_.end(), normalized);
  if (it == entries_.end()) return false;
  std::vector<std::string> changed = entries_;
  // The iterator belongs to entries_, so its offset is carried over to the copy: a match at index
  // 2 erases changed.begin() + 2.
  changed.erase(changed.begin() + (it - entries_.begin()));
  if (!save(changed)) {
    log(kLogger, Level::Error, "SKI '", normalized, "' stays blacklisted: the blacklist could not be written.");
    return false;
  }
  entries_ = std::move(changed);
  return true;
}

std::vector<std::string> BlacklistFile::getEntries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace dorv_default_file_security_store
