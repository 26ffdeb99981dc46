/*
 * Connects one shared eebus::Handler to the outside: a background thread drives its periodic work,
 * a REST lookup reads from it, and D-Bus calls are forwarded to it with their results passed back
 * unchanged. NewEVSE builds the object, whose constructor already starts the thread, and then
 * exports the interface if there is a service. Routes is called separately with the finished
 * object. At the end the thread has to stop before the client is shut down.
 */
#include "kaviro/evsehandler/evsehandler.h"

#include <thread>

#include "evse/configuration/wallboxes/wallboxes.h"
#include "evse/evseinterface/types.h"
#include "foundation/log/log.h"
#include "kaviro/eebus/usecaseapi/usecaseapi.h"

namespace hesk::kaviro::evsehandler {
namespace {

class EebusEVSE final : public EVSE {
 public:
  EebusEVSE(std::shared_ptr<eebus::Handler> client, std::shared_ptr<clock::Clock> clock)
      : client_(std::move(client)),
        clock_(clock ? std::move(clock) : clock::NewSystemClock()),
        topic_(evse::configuration::ValuesTopic(kManufacturer)) {
    // Started in the constructor body, when client_, clock_ and topic_ are already set, because
    // Run uses all three at once.
    loop_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }
  ~EebusEVSE() override { StopLoop(); }

  void Destructor() override {
    // Joined first, so that no heartbeat of the loop can follow the check-out below.
    StopLoop();
    if (auto r = client_->Destructor(); !r)
      log::Errorf("Failed to check out of EEBus heartbeat management: {}", r.error().message);
  }

  std::optional<rest::Response> GetEVSEDetailsHTTP(const rest::Request& request) override {
    const std::string uuid = request.Param("uuid");
    const std::string actorId = client_->GetActorIDfromUUID(uuid);
    // An unknown uuid, an actor without an EVSE and an EVSE without manufacturer data all end in
    // the same 404.
    auto evse = actorId.empty() ? nullptr : client_->GetEVSE(actorId);
    auto data = evse ? evse->GetManufacturerData() : std::nullopt;
    if (!data) return rest::NewOrderedJSONResponse(404, usecaseapi::Json("Resource not found: " + uuid));
    return rest::NewOrderedJSONResponse(200, usecaseapi::Json(*data));
  }

 private:
  // Both tickers on one task: a slow check-in delays the next records, and
  // ticks that fall due meanwhile are dropped.
  void Run(std::stop_token stop) {
    // Example: at 2 s both are due, records first. If that heartbeat takes until 5.5 s, the
    // records due at 3 s go out then, and both next times become 6 s.
    const auto start = clock_->Now();
    auto nextValues = start + std::chrono::seconds(1);
    auto nextBeat = start + std::chrono::seconds(2);
    for (;;) {
      const auto due = std::min(nextValues, nextBeat);
      if (!clock_->SleepUntil(due, stop)) return;
      const auto now = clock_->Now();
      if (now >= nextValues) {
        client_->PublishEEBusGDRs(topic_);
        nextValues = Next(nextValues, std::chrono::seconds(1), clock_->Now());
      }
      if (now >= nextBeat) {
        if (auto r = client_->SendHeartbeat(); !r)
          log::Errorf("Failed to check in to EEBus heartbeat management: {}", r.error().message);
        nextBeat = Next(nextBeat, std::chrono::seconds(2), clock_->Now());
      }
    }
  }
  // Steps along the original grid, at least once, to the first time after now: due 3 s, period 1
  // s, now 5.5 s gives 6 s. A late run therefore causes no drift.
  static clock::TimePoint Next(clock::TimePoint due, clock::Duration period, clock::TimePoint now) {
    do due += period;
    while (due <= now);
    return due;
  }
  // May run twice, from Destructor and again from ~EebusEVSE: once joined, the thread is no longer
  // joinable.
  void StopLoop() {
    if (!loop_.joinable()) return;
    loop_.request_stop();
    loop_.join();
  }

  const std::shared_ptr<eebus::Handler> client_;
  const std::shared_ptr<clock::Clock> clock_;
  const std::string topic_;
  std::jthread loop_;
};

}  // namespace

dbus::Interface MaxChargingCurrentInterface(std::shared_ptr<eebus::Handler> client) {
  dbus::Interface iface(dbus::InterfaceName(kServiceWord, evse::evseinterface::kMaxChargingCurrent));
  // The signature must match the lambda's parameters in order: s is a string, t an unsigned 64-bit
  // integer, b a boolean.
  iface.Method("SetMaxChargingCurrent", "stttbbb", "",
               [client](const std::string& uuid, std::uint64_t l1, std::uint64_t l2, std::uint64_t l3, bool a1, bool a2,
                        bool a3) -> Result<void> { return client->SetMaxChargingCurrent(uuid, l1, l2, l3, a1, a2, a3); });
  iface.Method("SetStateOverride", "sbt", "",
               [client](const std::string& uuid, bool override, std::uint64_t state) -> Result<void> {
                 return client->SetStateOverride(uuid, override, state);
               });
  return iface;
}

std::vector<rest::Route> Routes(std::shared_ptr<EVSE> evse) {
  return {{"GET", "/evse/{uuid}/details", "user",
           [evse](const rest::Request& r) { return evse->GetEVSEDetailsHTTP(r); }}};
}

Result<std::shared_ptr<EVSE>> NewEVSE(std::shared_ptr<eebus::Handler> client, dbus::Service* service,
                                      std::shared_ptr<clock::Clock> clock) {
  auto evse = std::make_shared<EebusEVSE>(client, std::move(clock));
  if (service) {
    // On failure the error return drops the last reference to evse, whose destructor ends the
    // running loop.
    if (auto r = service->Export(dbus::ObjectPath(kServiceWord), MaxChargingCurrentInterface(client)); !r)
      return tl::unexpected(r.error());
  }
  return std::shared_ptr<EVSE>(evse);
}

}  // namespace hesk::kaviro::evsehandler
