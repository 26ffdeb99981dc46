#pragma once
// Client of the device's serial-interface registry (the configuration
// service's SerialControl interface), bound to one application name, which it
// passes first in every call.
//
//   auto serial = serial::NewClient("brisko");
//   auto list = (*serial)->ListInterfaces();              // "APP1" -> Bound, ...
//   (*serial)->BindInterface("APP1", nullptr, false);     // configuration "null"
//   (*serial)->SetOperState("APP1", 1);
//
// Nothing is cached or retried; the registry's refusals ("interface not
// bound", "interface not available", ...) come back as the error text.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/config/config.h"
#include "foundation/error/error.h"
#include "foundation/json/nlohmann.h"

namespace hesk::serial {

// 0 free, 1 bound to the asking application, 2 bound to another one.
// JSON: "unbound", "bound", "unavailable"; any other value fails to encode, and
// any other string to decode, with "invalid bind state".
enum class BindState : uint8_t { Unbound = 0, Bound = 1, Unavailable = 2 };
// Both throw std::invalid_argument("invalid bind state").
std::string BindStateName(BindState s);
BindState ParseBindState(const std::string& name);
template <class J>
void to_json(J& j, const BindState& s) {
  j = BindStateName(s);
}
template <class J>
void from_json(const J& j, BindState& s) {
  s = ParseBindState(j.template get_ref<const typename J::string_t&>());  // the reader's error for a non-string
}

// The operating state an application reports for an interface it has bound
// (0 to 5 are meaningful to the registry; sent as one byte).
using OperState = uint8_t;

// Line parity of the serial settings: JSON "none", "even", "odd"; anything
// else fails with "invalid parity".
enum class Parity : uint8_t { None = 0, Even = 1, Odd = 2 };
// Both throw std::invalid_argument("invalid parity").
std::string ParityName(Parity p);
Parity ParseParity(const std::string& name);
template <class J>
void to_json(J& j, const Parity& p) {
  j = ParityName(p);
}
template <class J>
void from_json(const J& j, Parity& p) {
  p = ParseParity(j.template get_ref<const typename J::string_t&>());
}

class Client {
 public:
  virtual ~Client() = default;

  virtual Result<std::map<std::string, BindState>> ListInterfaces() = 0;
  // The stored configuration text, unchanged.
  virtual Result<std::string> GetInterfaceRaw(const std::string& name) = 0;
  // The configuration as JSON text (compact, as configuration files encode it).
  virtual Result<void> BindInterfaceRaw(const std::string& name, const std::string& configJson, bool rebind) = 0;
  virtual Result<void> UnbindInterface(const std::string& name) = 0;
  virtual Result<void> Reset(const std::string& name) = 0;
  virtual Result<void> SetOperState(const std::string& name, OperState state) = 0;

  // GetInterfaceRaw, then the JSON decoded into target; keys the text lacks
  // leave target's fields as they were when its from_json only sets what it
  // finds.
  template <class T>
  Result<void> GetInterface(const std::string& name, T& target) {
    auto raw = GetInterfaceRaw(name);
    if (!raw) return tl::unexpected(raw.error());
    auto j = config::ParseFirst(*raw);
    if (!j) return tl::unexpected(j.error());
    try {
      j->get_to(target);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
    return {};
  }

  // Encodes the configuration; an encoding error is returned without asking
  // the registry.  rebind false claims a free interface, true replaces the
  // configuration of one this application has bound.
  template <class T>
  Result<void> BindInterface(const std::string& name, const T& configValue, bool rebind) {
    std::string text;
    try {
      text = config::Marshal(nlohmann::ordered_json(configValue));
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
    return BindInterfaceRaw(name, text, rebind);
  }
};

// Fails only when the system bus cannot be reached.
Result<std::unique_ptr<Client>> NewClient(const std::string& app);

}  // namespace hesk::serial
