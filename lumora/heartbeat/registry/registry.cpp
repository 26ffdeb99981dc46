/*
 * Keeps one expiry time per name in a map under a reader-writer lock. Nothing expires by itself:
 * an entry past its time still counts in RegCount until Clean takes it out, so a caller that wants
 * only live entries calls Clean first.
 */
#include "lumora/heartbeat/registry/registry.h"

#include <map>
#include <shared_mutex>

#include "foundation/log/log.h"

namespace hesk::lumora::heartbeat {
namespace {

class Registry final : public UseCaseRegistry {
 public:
  explicit Registry(std::shared_ptr<clock::Clock> clock) : clock_(std::move(clock)) {}

  void CheckIn(const std::string& name, std::uint32_t timeoutSeconds) override {
    // A timeout of 0 gives an expiry equal to now, which Clean drops once the clock has moved on.
    const auto expiry = clock_->Now() + std::chrono::seconds(timeoutSeconds);
    std::unique_lock lock(mutex_);
    auto [it, added] = endTime_.insert_or_assign(name, expiry);
    // A renewal overwrites the expiry and leaves added false, so only new names are logged.
    if (added) log::Infof("EEBus heartbeat management: registered new use case '{}'", name);
  }

  Result<void> CheckOut(const std::string& name) override {
    std::unique_lock lock(mutex_);
    auto it = endTime_.find(name);
    if (it == endTime_.end()) {
      std::string err = "use case '" + name + "' is not registered";
      log::Errorf("EEBus heartbeat management: failed to check out: {}", err);
      return Fail(err);
    }
    log::Infof("EEBus heartbeat management: unregistered use case '{}'", name);
    endTime_.erase(it);
    return {};
  }

  void Clean() override {
    const auto now = clock_->Now();
    std::unique_lock lock(mutex_);
    for (auto it = endTime_.begin(); it != endTime_.end();) {
      if (it->second < now) {
        log::Errorf("EEBus heartbeat registration of use case '{}' timed out", it->first);
        // erase returns the following entry, as the erased iterator must not be advanced. The name
        // is logged first, while the entry still exists.
        it = endTime_.erase(it);
      } else {
        ++it;
      }
    }
  }

  size_t RegCount() override {
    std::shared_lock lock(mutex_);
    return endTime_.size();
  }

 private:
  std::shared_ptr<clock::Clock> clock_;
  std::shared_mutex mutex_;
  std::map<std::string, clock::TimePoint> endTime_;
};

}  // namespace

std::unique_ptr<UseCaseRegistry> NewRegistry(std::shared_ptr<clock::Clock> clock) {
  return std::make_unique<Registry>(std::move(clock));
}

}  // namespace hesk::lumora::heartbeat
