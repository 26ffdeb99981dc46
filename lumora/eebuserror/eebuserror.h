#pragma once
// An error of an exchange with the engine: a text and a code.  Its message is
// "<text> (EebusErrCode:<code>)"; callers that care read the code from
// Error::code.
#include <string>

#include <fmt/format.h>

#include "foundation/error/error.h"

namespace hesk::lumora::eebuserror {

struct EebusError {
  std::string Err;
  long ErrCode = 0;

  std::string Text() const { return fmt::format("{} (EebusErrCode:{})", Err, ErrCode); }
  Error AsError() const { return Error{Text(), static_cast<int>(ErrCode)}; }
};

inline tl::unexpected<Error> FailEebus(std::string err, long code) {
  return tl::unexpected<Error>(EebusError{std::move(err), code}.AsError());
}

}  // namespace hesk::lumora::eebuserror
