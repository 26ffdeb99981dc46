#pragma once
// A configuration source holding one record in memory, for the control
// computation without a configuration file (tests, benchmarks).
#include <mutex>

#include "tavessa/config/configuration.h"

namespace hesk::tavessa::config {

class StaticConfiguration final : public ConfigurationSource {
 public:
  explicit StaticConfiguration(Config cfg = DefaultConfig()) : cfg_(std::move(cfg)) {}
  Config GetConfiguration() override {
    std::lock_guard lock(mutex_);
    return cfg_;
  }
  void Set(Config cfg) {
    std::lock_guard lock(mutex_);
    cfg_ = std::move(cfg);
  }

 private:
  std::mutex mutex_;
  Config cfg_;
};

}  // namespace hesk::tavessa::config
