/*
 * Turns member functions of one shared Handler into REST table entries. Each entry's closure
 * forwards the request to its member function and passes the answer through ToRest. The closures
 * hold their own shared_ptr copies, so the handler lives as long as a route does.
 */
#include "tavessa/config/routes.h"

namespace hesk::tavessa::config {

rest::Response ToRest(const HttpResponse& answer) {
  rest::Response r;
  r.ContentType = answer.ContentType;
  r.Status = answer.Status;
  r.Body = answer.Body;
  return r;
}

namespace {

rest::Route Get(std::shared_ptr<Handler> h, const char* pattern, HttpResponse (Handler::*op)()) {
  return rest::Route{"GET", pattern, std::string("user"),
                     [h, op](const rest::Request&) -> std::optional<rest::Response> { return ToRest(((*h).*op)()); }};
}

rest::Route Put(std::shared_ptr<Handler> h, const char* pattern, HttpResponse (Handler::*op)(const std::string&)) {
  return rest::Route{"PUT", pattern, std::string("admin"),
                     [h, op](const rest::Request& request) -> std::optional<rest::Response> {
                       // The body goes on unparsed; decoding or refusing it is left to the member
                       // function.
                       return ToRest(((*h).*op)(request.Body));
                     }};
}

}  // namespace

HandlerRoutes Routes(std::shared_ptr<Handler> h) {
  // Initialisation goes by position, so the order must match the fields of HandlerRoutes. They
  // share one type, and two swapped lines would still compile.
  return HandlerRoutes{
      Get(h, "/config/overloadprotection", &Handler::GetConfigCurrentControlAlgorithmHTTP),
      Put(h, "/config/overloadprotection", &Handler::SetConfigCurrentControlAlgorithmHTTP),
      Get(h, "/config/chargemode", &Handler::GetConfigChargeModeHTTP),
      Put(h, "/config/chargemode", &Handler::SetConfigChargeModeHTTP),
      Get(h, "/evselimit", &Handler::GetConfigEvseLimitHTTP),
      Get(h, "/timebasedCharge", &Handler::GetConfigTimebasedHTTP),
      Put(h, "/timebasedCharge", &Handler::SetConfigTimebasedHTTP),
      Get(h, "/config/probingparameters", &Handler::GetConfigProbingParametersHTTP),
      Put(h, "/config/probingparameters", &Handler::SetConfigProbingParametersHTTP),
  };
}

}  // namespace hesk::tavessa::config
