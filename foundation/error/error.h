#pragma once
// Errors travel beside results in the service programs: a function that can
// fail returns hesk::Result<T>, whose error carries the system's own message.
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace hesk {

struct Error {
  std::string message;
  int code = 0;  // optional detail (errno, HTTP status, ...) where a caller needs it

  const std::string& what() const { return message; }
  bool operator==(const Error&) const = default;
};

template <class T = void>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> Fail(std::string message, int code = 0) {
  return tl::unexpected<Error>(Error{std::move(message), code});
}

}  // namespace hesk
