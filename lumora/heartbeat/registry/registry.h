#pragma once
// Check-ins of the heartbeat manager: name -> expiry.  A check-in lives until
// its expiry (removed by the first Clean after it) or its CheckOut.  Any
// thread may call; the registry's own lock guards the table.
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/clock/clock.h"
#include "foundation/error/error.h"

namespace hesk::lumora::heartbeat {

class UseCaseRegistry {
 public:
  virtual ~UseCaseRegistry() = default;
  // Sets the name's expiry to now + timeout, replacing an older one (even a later one).
  virtual void CheckIn(const std::string& name, std::uint32_t timeoutSeconds) = 0;
  // Error "use case '<name>' is not registered" for an unknown name.
  virtual Result<void> CheckOut(const std::string& name) = 0;
  // Removes every entry whose expiry lies before now (one equal to now stays).
  virtual void Clean() = 0;
  virtual size_t RegCount() = 0;
};

std::unique_ptr<UseCaseRegistry> NewRegistry(std::shared_ptr<clock::Clock> clock);

}  // namespace hesk::lumora::heartbeat
