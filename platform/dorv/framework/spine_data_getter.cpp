/*
 * Keeps two tables under one mutex: selector ids with their bound function and selectors, and the
 * latest list data per function. A read by id goes through the entry to its function and from
 * there to the cache, so ids bound to the same function share one payload. Data may be stored
 * before or after an id is bound. Pinned ids form a third set, which the selector methods consult
 * before they change anything.
 */
#include "platform/dorv/framework/spine_data_getter.h"

#include <algorithm>
#include <stdexcept>

#include "platform/dorv/spine/functions.h"

namespace dorv::usecase::core::client {

SpineDataGetter::~SpineDataGetter() = default;

void SpineDataGetter::bindFunction(int id, const dorv_datagram::Function& function) {
  std::lock_guard lock(mutex_);
  // try_emplace leaves an existing entry alone, so binding an id again to the same function keeps
  // its selectors.
  auto [it, inserted] = entries_.try_emplace(id, Entry{function, {}});
  if (!inserted && !(it->second.function == function)) {
    throw std::invalid_argument("Selector id " + std::to_string(id) + " is bound to " +
                                it->second.function.toString() + ", not " + function.toString());
  }
}

bool SpineDataGetter::isPinned(int id) const {
  std::lock_guard lock(mutex_);
  return pinned_.count(id) != 0;
}

void SpineDataGetter::registerSelector(int id, const dorv_datagram::Function& function,
                                       std::shared_ptr<dorv_datagram::DataSelectors> selector) {
  if (isPinned(id)) return;
  bindFunction(id, function);
  // Locked only here because isPinned and bindFunction lock the same mutex, which is not
  // recursive.
  std::lock_guard lock(mutex_);
  entries_.at(id).selectors.push_back(std::move(selector));
}

void SpineDataGetter::clearSelectors(int id) {
  std::lock_guard lock(mutex_);
  if (pinned_.count(id) != 0) return;
  if (auto it = entries_.find(id); it != entries_.end()) it->second.selectors.clear();
}

bool SpineDataGetter::replaceSelectors(int id, const dorv_datagram::Function& function, SelectorList selectors) {
  if (isPinned(id)) return false;
  bindFunction(id, function);
  std::lock_guard lock(mutex_);
  SelectorList& current = entries_.at(id).selectors;
  // Order counts: the same two selectors in swapped places are a change. Null handles are equal
  // only to each other, and others are compared by content.
  const bool same = current.size() == selectors.size() &&
                    std::equal(current.begin(), current.end(), selectors.begin(), [](const auto& a, const auto& b) {
                      return a == b || (a && b && a->equals(*b));
                    });
  if (same) return false;
  current = std::move(selectors);
  return true;
}

void SpineDataGetter::pinSelectors(int id, const std::optional<dorv_datagram::Function>& function,
                                   SelectorList selectors) {
  // Binding comes before pinning, so a conflicting function throws while the id is still unpinned.
  if (function) bindFunction(id, *function);
  std::lock_guard lock(mutex_);
  pinned_.insert(id);
  // An id that has no entry is pinned all the same, but the selectors are not kept, as there is no
  // function to file them under.
  if (auto it = entries_.find(id); it != entries_.end()) it->second.selectors = std::move(selectors);
}

void SpineDataGetter::storeData(const dorv_datagram::Function& function,
                                std::shared_ptr<const dorv_datagram::CmdData> data) {
  std::lock_guard lock(mutex_);
  if (data) {
    cache_[function] = std::move(data);
  } else {
    cache_.erase(function);
  }
}

void SpineDataGetter::storeReceivedData(std::shared_ptr<const dorv_datagram::CmdData> data) {
  if (!data) return;
  // The function is read before the handle is moved away in the next call.
  const dorv_datagram::Function function = dorv_datagram::functionOfType(data->getDataType());
  storeData(function, std::move(data));
}

// The caller must hold mutex_ and be done with the entry before releasing it.
const SpineDataGetter::Entry* SpineDataGetter::find(int id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

bool SpineDataGetter::hasCachedData(int id) const { return getCachedData(id) != nullptr; }

std::shared_ptr<const dorv_datagram::CmdData> SpineDataGetter::getCachedDataByFunction(
    const dorv_datagram::Function& function) const {
  std::lock_guard lock(mutex_);
  auto it = cache_.find(function);
  // The returned handle keeps its payload alive even when storeData replaces or erases the cache
  // entry afterwards.
  return it == cache_.end() ? nullptr : it->second;
}

std::shared_ptr<const dorv_datagram::CmdData> SpineDataGetter::getCachedData(int id) const {
  std::lock_guard lock(mutex_);
  const Entry* entry = find(id);
  if (entry == nullptr) return nullptr;
  auto it = cache_.find(entry->function);
  return it == cache_.end() ? nullptr : it->second;
}

bool SpineDataGetter::hasSelectors(int id) const {
  std::lock_guard lock(mutex_);
  const Entry* entry = find(id);
  return entry != nullptr && !entry->selectors.empty();
}

SpineDataGetter::SelectorList SpineDataGetter::getSelectorList(int id) const {
  std::lock_guard lock(mutex_);
  const Entry* entry = find(id);
  return entry == nullptr ? SelectorList{} : entry->selectors;
}

}  // namespace dorv::usecase::core::client
