#pragma once
// Stand-in of the JSON library's use-case discoverer of a server transformer:
// bound to the messenger, attached to the transformer's domain.  It keeps
// both and publishes nothing.
#include <memory>
#include <utility>

#include "platform/dorv/json_api/messenger.h"

namespace dorv::usecase {
class Domain;
}

namespace dorv::json_api::core {

class UsecaseDiscoverer {
 public:
  void bind(std::shared_ptr<messenger::JsonMessenger> messenger) { messenger_ = std::move(messenger); }
  void attach(usecase::Domain& domain) { domain_ = &domain; }

  const std::shared_ptr<messenger::JsonMessenger>& getMessenger() const { return messenger_; }
  usecase::Domain* getDomain() const { return domain_; }

 private:
  std::shared_ptr<messenger::JsonMessenger> messenger_;
  usecase::Domain* domain_ = nullptr;
};

}  // namespace dorv::json_api::core
