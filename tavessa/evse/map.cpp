// The registry map: wallbox id to wallbox object behind a reader-writer lock.
#include <mutex>
#include <shared_mutex>

#include "tavessa/evse/evse.h"

namespace hesk::tavessa::evse {
namespace {

class EvseMap final : public Map {
 public:
  explicit EvseMap(WallboxOptions options) : options_(std::move(options)) {}

  EVSEPtr AddEVSE(const std::string& id) override {
    // Made outside the map's lock: the registry's lock is never held while a
    // wallbox's lock is taken.
    EVSEPtr evse = NewEVSE(options_);
    std::unique_lock lock(mutex_);
    evses_[id] = evse;
    return evse;
  }
  void Destructor() override {}
  EVSEPtr GetEVSE(const std::string& id) override {
    std::shared_lock lock(mutex_);
    auto it = evses_.find(id);
    return it == evses_.end() ? nullptr : it->second;
  }
  std::map<std::string, EVSEPtr> GetEVSEs() override {
    std::shared_lock lock(mutex_);
    return evses_;
  }
  void RemoveEVSE(const std::string& id) override {
    std::unique_lock lock(mutex_);
    evses_.erase(id);
  }

 private:
  WallboxOptions options_;
  std::shared_mutex mutex_;
  std::map<std::string, EVSEPtr> evses_;
};

}  // namespace

std::shared_ptr<Map> NewMap(const WallboxOptions& options) { return std::make_shared<EvseMap>(options); }

}  // namespace hesk::tavessa::evse
