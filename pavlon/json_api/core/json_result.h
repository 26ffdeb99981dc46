#pragma once
// What a client request handler returns: the answer's JSON value and the
// outcome of the use-case operation behind it.
//
// Made from a JSON value V: the value is V, and the outcome is success
// exactly when V is the null value (a nack reports failure).  Made from a
// use-case Result R: the value is null and the outcome a copy of R, which
// shares R's state, so a remote verdict that is still to come stays
// reachable.  A Result whose local() is true answers the request with
// success; the remote device's verdict follows as "ship.remoteResult".
#include <utility>

#include "platform/dorv/json_api/json.h"
#include "platform/dorv/remote/result.h"

namespace dorv::json_api::client {

struct JsonResult {
  JsonResult(jsoncpp::Value answer) : value(std::move(answer)), result(value.isNull()) {}
  JsonResult(dorv::usecase::core::client::Result outcome) : result(std::move(outcome)) {}

  jsoncpp::Value value;
  dorv::usecase::core::client::Result result;
};

}  // namespace dorv::json_api::client
