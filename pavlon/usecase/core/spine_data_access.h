// Reading a remote entity's SPINE data through the selectors that a client
// use case registered under its own numeric selector ids.
//
// Read side (member templates of SpineDataGetter, defined here):
//   getter->getData<dorv_datagram::MeasurementListData>(id)   picked elements, each once
//   getter->getSelectors<dorv_datagram::LoadControlLimitListDataSelectors>(id)
// Push side (free templates): handleListData, handlePartialListData and
// handleDescribedListData turn a received list into callback calls;
// castListData and castSelector check the class of data and selectors.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/dorv/framework/spine_data_getter.h"

namespace dorv::usecase::core::client {

template <class T>
std::vector<typename T::SelectorsType::TargetType> SpineDataGetter::getData(int id) const {
  using Selector = typename T::SelectorsType;
  using Element = typename Selector::TargetType;
  std::vector<Element> result;
  const std::shared_ptr<const dorv_datagram::CmdData> cached = getCachedData(id);
  if (!cached || cached->isEmpty()) return result;
  const std::shared_ptr<const T> data = std::dynamic_pointer_cast<const T>(cached);
  if (!data) return result;
  const SelectorList& selectors = getSelectorList(id);
  for (const auto& entry : selectors) {
    if (!entry) continue;
    const std::shared_ptr<const Selector> selector = std::dynamic_pointer_cast<const Selector>(entry);
    if (!selector) continue;
    for (const Element& element : data->getList()) {
      if (!selector->selects(element)) continue;
      // Each element once, by the element's own equality; order of first pick.
      if (std::find(result.begin(), result.end(), element) == result.end()) result.push_back(element);
    }
  }
  return result;
}

template <class S>
std::vector<std::shared_ptr<S>> SpineDataGetter::getSelectors(int id) const {
  using Plain = std::remove_const_t<S>;
  std::vector<std::shared_ptr<S>> result;
  const SelectorList& selectors = getSelectorList(id);
  for (const auto& entry : selectors) {
    std::shared_ptr<S> typed = std::dynamic_pointer_cast<S>(entry);
    if (!typed) {
      const std::string found =
          entry ? dorv_datagram::DataSelectors::getStringFromType(entry->getDataType()) : std::string("(none)");
      throw std::runtime_error("Could not cast selector from type " + found + " to " +
                               dorv_datagram::DataSelectors::getStringFromType(Plain().getDataType()));
    }
    result.push_back(std::move(typed));
  }
  return result;
}

// The data as a T, sharing ownership; std::runtime_error
// "<found> cannot be cast to <T>" otherwise.
template <class T>
std::shared_ptr<const T> castListData(const std::shared_ptr<const dorv_datagram::CmdData>& data) {
  std::shared_ptr<const T> typed = std::dynamic_pointer_cast<const T>(data);
  if (!typed) {
    const std::string found =
        data ? dorv_datagram::CmdData::getStringFromType(data->getDataType()) : std::string("(none)");
    throw std::runtime_error(found + " cannot be cast to " + dorv_datagram::CmdData::getStringFromType(T().getDataType()));
  }
  return typed;
}

// The registered selector as an S, sharing ownership; std::runtime_error
// "<found> cannot be cast to <S>" otherwise.
template <class S>
std::shared_ptr<S> castSelector(const std::shared_ptr<dorv_datagram::DataSelectors>& selector) {
  std::shared_ptr<S> typed = std::dynamic_pointer_cast<S>(selector);
  if (!typed) {
    const std::string found =
        selector ? dorv_datagram::DataSelectors::getStringFromType(selector->getDataType()) : std::string("(none)");
    throw std::runtime_error(found + " cannot be cast to " +
                             dorv_datagram::DataSelectors::getStringFromType(std::remove_const_t<S>().getDataType()));
  }
  return typed;
}

// Calls `callback` once per pair of a selector registered under `id` and an
// element of the received full list `data` that it picks: selectors in
// registration order, elements in list order, no de-duplication.  Nothing
// happens (and `data` is not looked at) while no selector is registered.
template <class T>
void handleListData(const std::shared_ptr<SpineDataGetter>& getter,
                    const std::shared_ptr<const dorv_datagram::CmdData>& data, int id,
                    const std::function<void(const typename T::ListType&)>& callback) {
  if (!getter || !getter->hasSelectors(id)) return;
  const std::shared_ptr<const T> list = castListData<T>(data);
  const SpineDataGetter::SelectorList& selectors = getter->getSelectorList(id);
  for (const auto& entry : selectors) {
    const auto selector = castSelector<typename T::SelectorsType>(entry);
    for (const auto& element : list->getList()) {
      if (selector->selects(element)) callback(element);
    }
  }
}

// The received list (partial or full) only triggers: when a registered
// selector picks one of its elements, handleListData runs once over the full
// list cached for `id`.
template <class T>
void handlePartialListData(const std::shared_ptr<SpineDataGetter>& getter,
                           const std::shared_ptr<const dorv_datagram::CmdData>& data, int id,
                           const std::function<void(const typename T::SelectorsType::TargetType&)>& callback) {
  if (!getter) return;
  const std::shared_ptr<const dorv_datagram::CmdData> cached = getter->getCachedData(id);
  if (!cached) return;
  if (!getter->hasSelectors(id)) return;
  const std::shared_ptr<const T> received = castListData<T>(data);
  const SpineDataGetter::SelectorList& selectors = getter->getSelectorList(id);
  for (const auto& entry : selectors) {
    const auto selector = castSelector<typename T::SelectorsType>(entry);
    for (const auto& element : received->getList()) {
      if (selector->selects(element)) {
        handleListData<T>(getter, cached, id, callback);
        return;
      }
    }
  }
}

// For every description selector under `descriptionId` and every received
// description it picks: every cached value under `valueId` that `match` pairs
// with the selector goes to `callback` (once per picked description).
template <class D, class V>
void handleDescribedListData(
    const std::shared_ptr<SpineDataGetter>& getter, const std::shared_ptr<const D>& descriptions, int descriptionId,
    int valueId,
    const std::function<bool(std::shared_ptr<const typename D::SelectorsType>, const typename V::ListType&)>& match,
    const std::function<void(const typename V::ListType&)>& callback) {
  if (!getter || !descriptions) return;
  const SpineDataGetter::SelectorList& selectors = getter->getSelectorList(descriptionId);
  if (selectors.empty()) return;
  for (const auto& entry : selectors) {
    const std::shared_ptr<const typename D::SelectorsType> selector =
        castSelector<typename D::SelectorsType>(entry);
    for (const auto& description : descriptions->getList()) {
      if (!selector->selects(description)) continue;
      if (!getter->hasCachedData(valueId)) continue;
      const std::shared_ptr<const dorv_datagram::CmdData> cached = getter->getCachedData(valueId);
      if (!cached) continue;  // dropped between the two questions: no values
      const std::shared_ptr<const V> values = castListData<V>(cached);
      for (const auto& value : values->getList()) {
        if (match(selector, value)) callback(value);
      }
    }
  }
}

}  // namespace dorv::usecase::core::client
