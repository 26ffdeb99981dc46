// Access to the SPINE data that one remote entity reported, as the framework
// keeps it: per selector id, the selectors a client use case registered and the
// full list data of the SPINE function behind that id.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/dorv/spine/core.h"

namespace dorv::usecase::core::client {

class SpineDataGetter {
 public:
  using SelectorList = std::vector<std::shared_ptr<dorv_datagram::DataSelectors>>;

  SpineDataGetter() = default;
  SpineDataGetter(const SpineDataGetter&) = delete;
  SpineDataGetter& operator=(const SpineDataGetter&) = delete;
  virtual ~SpineDataGetter();

  // Binds a selector id to the SPINE function whose list it reads (without
  // registering a selector).  An id is bound to one function for its life; a
  // second binding to another function raises std::invalid_argument.
  virtual void bindFunction(int id, const dorv_datagram::Function& function);
  // Registers a selector under an id bound to `function` (binding it when it
  // is not yet bound); selectors keep their registration order.  Nothing
  // changes for a pinned id (below).
  virtual void registerSelector(int id, const dorv_datagram::Function& function,
                                std::shared_ptr<dorv_datagram::DataSelectors> selector);
  // Drops the selectors of an id; its binding and the cache stay.
  virtual void clearSelectors(int id);
  // Puts `selectors` in place of the id's selectors (binding the id to
  // `function`) in one step; false, changing nothing, when they are the
  // same selectors already.
  virtual bool replaceSelectors(int id, const dorv_datagram::Function& function, SelectorList selectors);
  // Puts `selectors` in place of the id's selectors for good: later
  // registrations, clears and replacements of the id change nothing.  The
  // function binds the id as above; without one (an empty list) the id's
  // binding stays as it is.
  virtual void pinSelectors(int id, const std::optional<dorv_datagram::Function>& function, SelectorList selectors);
  // Replaces the full list data cached for a function (an empty handle clears
  // it).  Every id bound to the function sees the new data.
  virtual void storeData(const dorv_datagram::Function& function, std::shared_ptr<const dorv_datagram::CmdData> data);
  // The same, for the function that the payload's type carries.
  void storeReceivedData(std::shared_ptr<const dorv_datagram::CmdData> data);

  // Read side.  The selector list is a copy: registration on another thread
  // does not change what a caller walks.
  virtual bool hasCachedData(int id) const;
  virtual std::shared_ptr<const dorv_datagram::CmdData> getCachedDataByFunction(
      const dorv_datagram::Function& function) const;
  virtual std::shared_ptr<const dorv_datagram::CmdData> getCachedData(int id) const;
  virtual bool hasSelectors(int id) const;
  virtual SelectorList getSelectorList(int id) const;

  // Copies of the cached list elements of list class T that the selectors
  // under `id` pick, each once.  Defined by the engine
  // (pavlon/usecase/core/spine_data_access.h).
  template <class T>
  std::vector<typename T::SelectorsType::TargetType> getData(int id) const;

  // The selectors registered under `id`, typed as S (S may be const); raises
  // std::runtime_error for an entry of another class.  Defined by the engine
  // (pavlon/usecase/core/spine_data_access.h).
  template <class S>
  std::vector<std::shared_ptr<S>> getSelectors(int id) const;

 private:
  struct Entry {
    dorv_datagram::Function function;
    SelectorList selectors;
  };

  const Entry* find(int id) const;
  bool isPinned(int id) const;

  mutable std::mutex mutex_;
  std::map<int, Entry> entries_;
  std::set<int> pinned_;
  std::map<dorv_datagram::Function, std::shared_ptr<const dorv_datagram::CmdData>> cache_;
};

}  // namespace dorv::usecase::core::client
