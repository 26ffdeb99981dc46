/*
 * Turns REST requests into calls on the pairing handler and its results into HTTP answers. A
 * request passes through the scan, the decoding of its body where it has one, and then the pairing
 * calls; the first failure ends it with its own answer. The handlers keep no state between
 * requests besides the shared pairing handler.
 */
#include "lumora/httprestcomm/httprestcomm.h"

#include "foundation/config/config.h"
#include "foundation/json/json.h"
#include "foundation/log/log.h"

namespace hesk::lumora::httprestcomm {
namespace {

namespace mt = msgtypes;
using Json = msghandler::Json;

rest::Response JsonAnswer(int status, const Json& value) {
  return rest::Response{"application/json", status, config::Marshal(value)};
}
// No content type and no body at all, which differs from a body holding an empty JSON value.
rest::Response Ok() { return rest::Response{"", 200, std::nullopt}; }
rest::Response EebusError(const Error& e) { return JsonAnswer(400, Json("EEBus error: " + e.message)); }

// Parser and decoder report bad input by throwing; catching here turns that into a Result, so the
// handlers need no try block of their own.
template <class T>
Result<T> DecodeBody(const std::string& body) {
  try {
    T out{};
    record::DecodeInto(jsonreader::Parse<Json>(body), out);
    return out;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

class RestHandler final : public Handler {
 public:
  explicit RestHandler(std::shared_ptr<shipinterface::Handler> pairing) : pairing_(std::move(pairing)) {}

  rest::Response HandlePostPreTrust(const rest::Request& request) override {
    if (auto failed = ScanFailure()) return *failed;
    auto body = DecodeBody<mt::Pretrustinfo>(request.Body);
    if (!body) return JsonAnswer(400, Json(body.error().message));
    if (auto r = pairing_->AddPreTrust(body->remotedevice); !r) return EebusError(r.error());
    return Ok();
  }

  rest::Response HandlePostRevokeTrust(const rest::Request& request) override {
    if (auto failed = ScanFailure()) return *failed;
    auto body = DecodeBody<mt::Pretrustinfo>(request.Body);
    if (!body) return JsonAnswer(400, Json(body.error().message));
    // The order matters: the trust is revoked, the trusted state is set, and only when the device
    // no longer counts as trusted is it disconnected. Steps already done are not undone, so a
    // failing Disconnect answers 400 although RevokeTrusts went through. A SetTrustedState error
    // goes out as its bare text, without the "EEBus error: " prefix.
    if (auto r = pairing_->RevokeTrusts(body->remotedevice.ski); !r) return EebusError(r.error());
    if (auto r = pairing_->SetTrustedState(); !r) return JsonAnswer(400, Json(r.error().message));
    if (pairing_->IsDeviceTrusted(body->remotedevice.ski))
      return JsonAnswer(400, Json("revoking trust failed. Please try again"));
    if (auto r = pairing_->Disconnect(body->remotedevice); !r) return EebusError(r.error());
    return Ok();
  }

  rest::Response HandleGetPairingRequest(const rest::Request&) override {
    if (auto failed = ScanFailure()) return *failed;
    mt::PairingResponse answer;
    answer.localDevices = pairing_->GetLocalDeviceIdentifier();
    answer.localSKI = pairing_->GetLocalSKI();
    // The tables are keyed by SKI, but the answer lists only the devices; the keys are dropped.
    for (auto& [ski, device] : pairing_->GetRemoteDevices()) answer.remoteDevices.push_back(device);
    for (auto& [ski, device] : pairing_->GetTrustedDevices()) answer.trustedDevices.push_back(device);
    return JsonAnswer(200, Json(answer));
  }

  rest::Response HandlePostConnectionRequest(const rest::Request& request) override {
    if (auto failed = ScanFailure()) return *failed;
    auto body = DecodeBody<mt::ConnectInfo>(request.Body);
    if (!body) return JsonAnswer(400, Json(body.error().message));
    if (auto r = pairing_->Connect(body->remotedevice); !r) return EebusError(r.error());
    return Ok();
  }

  rest::Response HandlePostDisconnectRequest(const rest::Request& request) override {
    if (auto failed = ScanFailure()) return *failed;
    auto body = DecodeBody<mt::ConnectInfo>(request.Body);
    if (!body) return JsonAnswer(400, Json(body.error().message));
    if (auto r = pairing_->Disconnect(body->remotedevice); !r) return EebusError(r.error());
    return Ok();
  }

  // Nothing to stop: the handler runs no task of its own.
  void Destructor() override {}

 private:
  // Nothing when the scan went well, else the answer to give.
  std::optional<rest::Response> ScanFailure() {
    // The result is inverted: a value means failure and is returned as it is. Since this runs
    // before the body is decoded, a request with both a failed scan and a bad body gets the 500.
    if (auto r = pairing_->ScanDiscoveredDevices(); !r) return rest::InternalError(r.error());
    return std::nullopt;
  }

  std::shared_ptr<shipinterface::Handler> pairing_;
};

}  // namespace

// pairing must not be null; the handlers use it without a check.
std::unique_ptr<Handler> NewHandler(std::shared_ptr<shipinterface::Handler> pairing) {
  return std::make_unique<RestHandler>(std::move(pairing));
}

}  // namespace hesk::lumora::httprestcomm
