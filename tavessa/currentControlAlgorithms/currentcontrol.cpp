/*
 * Puts an inert object behind the Handler interface: NewHandler makes it, and its one calculation
 * logs an error and returns default set-points, whatever configuration was passed.
 */
#include "tavessa/currentControlAlgorithms/currentcontrol.h"

#include "foundation/log/log.h"

namespace hesk::tavessa::currentControlAlgorithms {

namespace {

class handler final : public Handler {
 public:
  explicit handler(std::shared_ptr<config::ConfigurationSource> cfg) : config_(std::move(cfg)) {}
  void Destructor() override {}
  types::Setpoints DetermineControlAlgorithmResult() override {
    hesk::log::Error("Error updating algorithm: ", "unknown algorithm");
    return types::Setpoints{};
  }

 private:
  // Held for shared ownership only; no method reads it, so null is accepted.
  std::shared_ptr<config::ConfigurationSource> config_;
};

}  // namespace

std::unique_ptr<Handler> NewHandler(std::shared_ptr<config::ConfigurationSource> config) {
  return std::make_unique<handler>(std::move(config));
}

}  // namespace hesk::tavessa::currentControlAlgorithms
