#pragma once
// The base of a domain's client transformer, written once for every domain:
// the messenger it is bound to, its notify (every notification of its
// containers, its discovery listener and its CEM part goes out with the
// transformer's source word, the actor id and, when not empty, the parent
// id), and the discovery listener that it hands to its client CEM.
//
// Start-up (one thread, before the transport starts): the derived
// transformer's constructor wires its containers (wireClient in
// pavlon/json_api/containers/client_wiring.h, with bound() as the notify
// function); addBindings keeps the messenger and registers the request types
// of its parts in the order given (bindRequests).
//
// Tear-down: the derived transformer declares its containers, its CEM part,
// its CEM and last its listener, so that they go in reverse (the CEM and its
// remote actors before the containers' bundles).  Its destructor drops the
// messenger first: nothing is sent while its members go.
#include <memory>
#include <string>
#include <string_view>

#include "pavlon/json_api/core/actor_container.h"
#include "pavlon/json_api/core/discovery.h"
#include "pavlon/json_api/core/envelope.h"
#include "platform/dorv/json_api/json.h"
#include "platform/dorv/json_api/messenger.h"

namespace dorv::json_api::core::client {

// The discovery listener of a client transformer: the listener parts of its
// kinds and of its CEM part (each a DiscoveryInterface<Cem> at heart, or an
// empty placeholder for a kind the transformer lacks), the CEM they serve and
// the transformer's notify.  wireClient sets both.
template <class Cem, class... Parts>
class DiscoveryListenerOf : public virtual DiscoveryInterface<Cem>, public Parts... {
 public:
  virtual ~DiscoveryListenerOf() = default;
  Cem* getCem() override { return cem; }
  bool notify(const std::string& actorId, const std::string& parentId, const std::string& name,
              const jsoncpp::Value& data) override {
    return notifyFn(actorId, parentId, name, data);
  }

  Cem* cem = nullptr;
  ContainerNotify notifyFn;
};

class TransformerBase {
 public:
  TransformerBase(const TransformerBase&) = delete;
  TransformerBase& operator=(const TransformerBase&) = delete;

  // False while no messenger is bound.
  bool notify(const std::string& actorId, const std::string& parentId, const std::string& name,
              const jsoncpp::Value& data) {
    return notifyFromActor(messenger, source_, actorId, parentId, name, data);
  }

  std::shared_ptr<messenger::JsonMessenger> messenger;

 protected:
  // `source` is the transformer's word in every notification
  // ("gridTransformer"); it outlives the transformer.
  explicit TransformerBase(std::string_view source) : source_(source) {}
  ~TransformerBase() = default;

  // The notify function of the containers, the listener and the CEM part.
  ContainerNotify bound() {
    return [this](const std::string& actorId, const std::string& parentId, const std::string& name,
                  const jsoncpp::Value& data) { return notify(actorId, parentId, name, data); };
  }

  // Keeps the messenger, then registers each part's request types, in the
  // order given.
  template <class... Parts>
  void bindRequests(const std::shared_ptr<messenger::JsonMessenger>& m, Parts&... parts) {
    messenger = m;
    (parts.addBindings(m), ...);
  }

 private:
  std::string_view source_;
};

}  // namespace dorv::json_api::core::client
