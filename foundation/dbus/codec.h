#pragma once
// Typed reading and writing of D-Bus message bodies.  The D-Bus signature of a
// C++ type is fixed at compile time:
//   uint8_t y, bool b, int16_t n, uint16_t q, int32_t i, uint32_t u,
//   int64_t x, uint64_t t, double d, std::string s, Path o,
//   std::vector<T> aT, std::map<K, V> a{KV}, std::tuple<T...> (T...).
// Only the module's templates use these; programs see Interface and Proxy.
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <systemd/sd-bus.h>

namespace hesk::dbus {

// An object path argument ("o"), kept apart from a plain string ("s").
struct Path {
  std::string value;
  bool operator==(const Path&) const = default;
  bool operator<(const Path& o) const { return value < o.value; }
};

namespace codec {

template <class T>
struct Type;  // no signature for this C++ type

#define HESK_DBUS_BASIC(T, C)                          \
  template <>                                          \
  struct Type<T> {                                     \
    static constexpr char code = C;                    \
    static std::string Signature() { return {C}; }     \
  };
HESK_DBUS_BASIC(uint8_t, 'y')
HESK_DBUS_BASIC(bool, 'b')
HESK_DBUS_BASIC(int16_t, 'n')
HESK_DBUS_BASIC(uint16_t, 'q')
HESK_DBUS_BASIC(int32_t, 'i')
HESK_DBUS_BASIC(uint32_t, 'u')
HESK_DBUS_BASIC(int64_t, 'x')
HESK_DBUS_BASIC(uint64_t, 't')
HESK_DBUS_BASIC(double, 'd')
HESK_DBUS_BASIC(std::string, 's')
HESK_DBUS_BASIC(Path, 'o')
#undef HESK_DBUS_BASIC

template <class T>
struct Type<std::vector<T>> {
  static std::string Signature() { return "a" + Type<T>::Signature(); }
};
template <class K, class V>
struct Type<std::map<K, V>> {
  static std::string Entry() { return Type<K>::Signature() + Type<V>::Signature(); }
  static std::string Signature() { return "a{" + Entry() + "}"; }
};
template <class... T>
struct Type<std::tuple<T...>> {
  static std::string Contents() { return (std::string{} + ... + Type<T>::Signature()); }
  static std::string Signature() { return "(" + Contents() + ")"; }
};

// Signature of a list of values, e.g. Signature<std::string, uint8_t>() == "sy".
template <class... T>
std::string Signature() {
  return (std::string{} + ... + Type<std::decay_t<T>>::Signature());
}

// --- writing -----------------------------------------------------------------
inline int Append(sd_bus_message* m, const std::string& v) { return sd_bus_message_append_basic(m, 's', v.c_str()); }
inline int Append(sd_bus_message* m, const Path& v) { return sd_bus_message_append_basic(m, 'o', v.value.c_str()); }
inline int Append(sd_bus_message* m, bool v) {
  int i = v ? 1 : 0;
  return sd_bus_message_append_basic(m, 'b', &i);
}
template <class T>
  requires std::is_arithmetic_v<T>
int Append(sd_bus_message* m, T v) {
  return sd_bus_message_append_basic(m, Type<T>::code, &v);
}
template <class T>
int Append(sd_bus_message* m, const std::vector<T>& v);
template <class K, class V>
int Append(sd_bus_message* m, const std::map<K, V>& v);
template <class... T>
int Append(sd_bus_message* m, const std::tuple<T...>& v);

template <class T>
int Append(sd_bus_message* m, const std::vector<T>& v) {
  int r = sd_bus_message_open_container(m, 'a', Type<T>::Signature().c_str());
  for (const auto& e : v) {
    if (r < 0) return r;
    r = Append(m, e);
  }
  return r < 0 ? r : sd_bus_message_close_container(m);
}
template <class K, class V>
int Append(sd_bus_message* m, const std::map<K, V>& v) {
  const std::string entry = Type<std::map<K, V>>::Entry();
  int r = sd_bus_message_open_container(m, 'a', ("{" + entry + "}").c_str());
  for (const auto& [k, val] : v) {
    if (r >= 0) r = sd_bus_message_open_container(m, 'e', entry.c_str());
    if (r >= 0) r = Append(m, k);
    if (r >= 0) r = Append(m, val);
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  return r < 0 ? r : sd_bus_message_close_container(m);
}
template <class... T>
int Append(sd_bus_message* m, const std::tuple<T...>& v) {
  int r = sd_bus_message_open_container(m, 'r', Type<std::tuple<T...>>::Contents().c_str());
  std::apply([&](const auto&... e) { ((r = r < 0 ? r : Append(m, e)), ...); }, v);
  return r < 0 ? r : sd_bus_message_close_container(m);
}

// Appends every value in order; the first failure ends it.
template <class... T>
int AppendAll([[maybe_unused]] sd_bus_message* m, const T&... v) {
  int r = 0;
  ((r = r < 0 ? r : Append(m, v)), ...);
  return r;
}

// --- reading -----------------------------------------------------------------
inline int Read(sd_bus_message* m, std::string& v) {
  const char* s = nullptr;
  int r = sd_bus_message_read_basic(m, 's', &s);
  if (r > 0) v = s;
  return r;
}
inline int Read(sd_bus_message* m, Path& v) {
  const char* s = nullptr;
  int r = sd_bus_message_read_basic(m, 'o', &s);
  if (r > 0) v.value = s;
  return r;
}
inline int Read(sd_bus_message* m, bool& v) {
  int i = 0;
  int r = sd_bus_message_read_basic(m, 'b', &i);
  if (r > 0) v = i != 0;
  return r;
}
template <class T>
  requires std::is_arithmetic_v<T>
int Read(sd_bus_message* m, T& v) {
  return sd_bus_message_read_basic(m, Type<T>::code, &v);
}
template <class T>
int Read(sd_bus_message* m, std::vector<T>& v);
template <class K, class V>
int Read(sd_bus_message* m, std::map<K, V>& v);
template <class... T>
int Read(sd_bus_message* m, std::tuple<T...>& v);

// Every Read gives > 0 when a value was read, 0 at the end of the body or a
// container, < 0 on a type mismatch.
template <class T>
int Read(sd_bus_message* m, std::vector<T>& v) {
  int r = sd_bus_message_enter_container(m, 'a', Type<T>::Signature().c_str());
  if (r <= 0) return r < 0 ? r : -ENXIO;
  v.clear();
  for (;;) {
    T e{};
    r = Read(m, e);
    if (r < 0) return r;
    if (r == 0) break;
    v.push_back(std::move(e));
  }
  r = sd_bus_message_exit_container(m);
  return r < 0 ? r : 1;
}
template <class K, class V>
int Read(sd_bus_message* m, std::map<K, V>& v) {
  const std::string entry = Type<std::map<K, V>>::Entry();
  int r = sd_bus_message_enter_container(m, 'a', ("{" + entry + "}").c_str());
  if (r <= 0) return r < 0 ? r : -ENXIO;
  v.clear();
  for (;;) {
    r = sd_bus_message_enter_container(m, 'e', entry.c_str());
    if (r < 0) return r;
    if (r == 0) break;
    K key{};
    V val{};
    if ((r = Read(m, key)) <= 0 || (r = Read(m, val)) <= 0) return r < 0 ? r : -ENXIO;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    v.insert_or_assign(std::move(key), std::move(val));
  }
  r = sd_bus_message_exit_container(m);
  return r < 0 ? r : 1;
}
template <class... T>
int Read(sd_bus_message* m, std::tuple<T...>& v) {
  int r = sd_bus_message_enter_container(m, 'r', Type<std::tuple<T...>>::Contents().c_str());
  if (r <= 0) return r;
  std::apply([&](auto&... e) { ((r = r <= 0 ? r : Read(m, e)), ...); }, v);
  if (r <= 0) return r < 0 ? r : -ENXIO;
  r = sd_bus_message_exit_container(m);
  return r < 0 ? r : 1;
}

// Reads one value into each element of the tuple; 0 on success, < 0 otherwise.
template <class... T>
int ReadAll([[maybe_unused]] sd_bus_message* m, std::tuple<T...>& values) {
  int r = 1;
  std::apply([&](auto&... e) { ((r = r <= 0 ? r : Read(m, e)), ...); }, values);
  if constexpr (sizeof...(T) == 0) return 0;
  return r > 0 ? 0 : (r < 0 ? r : -ENXIO);
}

}  // namespace codec
}  // namespace hesk::dbus
