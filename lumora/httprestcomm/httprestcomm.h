#pragma once
// The REST handlers of the pairing manager.  Every handler scans first (a
// failed scan is 500 without body); bodies are one JSON value (400 with the
// decoder's text as a JSON string when they do not decode); pairing errors
// are 400 with the JSON string "EEBus error: <text>"; a success without data
// is 200 without body.
#include <memory>

#include "foundation/rest/rest.h"
#include "lumora/shipinterface/shipinterface.h"

namespace hesk::lumora::httprestcomm {

class Handler {
 public:
  virtual ~Handler() = default;
  virtual rest::Response HandlePostPreTrust(const rest::Request& request) = 0;
  virtual rest::Response HandlePostRevokeTrust(const rest::Request& request) = 0;
  virtual rest::Response HandleGetPairingRequest(const rest::Request& request) = 0;
  virtual rest::Response HandlePostConnectionRequest(const rest::Request& request) = 0;
  virtual rest::Response HandlePostDisconnectRequest(const rest::Request& request) = 0;
  virtual void Destructor() = 0;
};

std::unique_ptr<Handler> NewHandler(std::shared_ptr<shipinterface::Handler> pairing);

}  // namespace hesk::lumora::httprestcomm
