#pragma once
// The current-control handler.  The supervisor creates one and tears it down;
// no step of the control cycle consults it, since no current-control
// algorithm exists in the system.
#include <memory>

#include "tavessa/config/configuration.h"
#include "tavessa/types/types.h"

namespace hesk::tavessa::currentControlAlgorithms {

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void Destructor() = 0;
  // Logs "unknown algorithm" and gives zero set-points.
  virtual types::Setpoints DetermineControlAlgorithmResult() = 0;
};

std::unique_ptr<Handler> NewHandler(std::shared_ptr<config::ConfigurationSource> config);

}  // namespace hesk::tavessa::currentControlAlgorithms
