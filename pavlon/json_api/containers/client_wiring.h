#pragma once
// Wiring of a domain's client transformer, written once for every domain.
//
// The transformer's discovery listener is given the CEM and the notify
// function.  Each kind's JSON container is hooked to the transformer's discovery
// listener (the listener's part for the kind points at the container, the
// container at the listener) and gets the transformer's notify function;
// then the CEM part takes the listener and the notify function; last, the
// client CEM's registry of each kind is given the listener, so that no
// discovery can reach a container before it is hooked.
//
// Usage, in the transformer's constructor:
//   wireClient(listener, cem, cemActor, bound(),
//              hook<GcpDiscovery, GcpRegistry>(gcps), hook<...>(...));
// A CEM part without prepareListeners (a placeholder) is skipped.

namespace dorv::json_api::detail {

// One kind: `Discovery` is the listener's part for the kind, `Registry` the
// client CEM's use-case side container of the kind, `Container` the JSON
// container (a ClientElement).
template <class Discovery, class Registry, class Container>
struct ContainerHook {
  Container* container;

  template <class Listener, class Notify>
  void attach(Listener& listener, const Notify& notify) const {
    static_cast<Discovery&>(listener).container = container;
    container->discovery = &listener;
    container->setNotify(notify);
  }

  template <class Cem, class Listener>
  void listen(Cem& cem, Listener& listener) const {
    static_cast<Registry&>(cem).setListener(&listener);
  }
};

template <class Discovery, class Registry, class Container>
ContainerHook<Discovery, Registry, Container> hook(Container& container) {
  return {&container};
}

template <class Listener, class Cem, class CemPart, class Notify, class... Hooks>
void wireClient(Listener& listener, Cem& cem, CemPart& cemActor, const Notify& notify, const Hooks&... hooks) {
  listener.cem = &cem;
  listener.notifyFn = notify;
  (hooks.attach(listener, notify), ...);
  if constexpr (requires { cemActor.prepareListeners(&listener, notify); }) cemActor.prepareListeners(&listener, notify);
  (hooks.listen(cem, listener), ...);
}

}  // namespace dorv::json_api::detail
