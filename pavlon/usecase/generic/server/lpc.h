#pragma once
// The server side of the limitation of power consumption ("ControllableSystem"):
// an energy guard elsewhere in the installation reads and writes the
// consumption power limit, the failsafe values and the nominal maxima of a
// local server actor (grid CEM, grid submeter, heat pump).  The framework's
// UseCaseLimitationOfPowerConsumptionServer does the SPINE side and asks the
// use case's Provider for every value; every remote write is put to the
// application (the EventListener) before it is taken.
//
// Where the values live: the host's value store, which no other use case of
// the host uses, under
//   0  Number    failsafe consumption power limit
//   2  uint32_t  failsafe duration minimum, whole seconds
//   3  Limit     consumption power limit (with the moment its duration
//                refers to; reads give the time that remains)
//   5  Number    contractual consumption nominal max
// and the power consumption nominal max in the Provider.  Nothing is stored
// until a remote client or the application sets it; nothing removes a value.
//
// Threads and locks:
// - remote reads and writes run on the SPINE delivery thread; a write blocks
//   that delivery while the listener asks the application (at most about a
//   second) and holds no lock meanwhile;
// - the application's setters run on the JSON API's thread;
// - limitMutex serialises every change of key 3 together with its
//   notification (the accepted remote write, ...Inactive, ...Expired), so
//   the store and the subscribers' last notification never disagree; the
//   other setters and writes take it too for their store and notification.
//   Getters never take it; the store guards itself;
// - the Provider's mutex guards only the nominal max.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pavlon/usecase/core/actor_value_store.h"
#include "pavlon/usecase/core/usecase.h"
#include "pavlon/usecase/core/usecase_kinds.h"
#include "platform/dorv/framework/domain.h"
#include "platform/dorv/framework/lpc_server.h"
#include "platform/dorv/framework/server_actor.h"
#include "platform/dorv/framework/values.h"

namespace dorv::usecase::generic::server {

// Who wrote a value remotely: the SPINE device address and, from the
// registry of remote devices, the SHIP id and SKI (empty when unknown).
struct Writer {
  std::string deviceAddress;
  std::string shipId;
  std::string ski;
};

// The application's say about a remote write; true accepts the value.  The
// JSON layer owns the object; it is never deleted through this interface.
class LpcEventListener {
 public:
  virtual bool onConsumptionPowerLimitWrite(const Limit& limit, const Writer& writer) = 0;
  virtual bool onFailsafeConsumptionPowerLimitWrite(const Number& value, const Writer& writer) = 0;
  virtual bool onFailsafeDurationMinimumWrite(std::uint32_t seconds, const Writer& writer) = 0;

 protected:
  ~LpcEventListener() = default;
};

namespace detail {

// Keys of the host's value store.
inline constexpr std::int32_t kFailsafeConsumptionPowerLimitKey = 0;
inline constexpr std::int32_t kFailsafeDurationMinimumKey = 2;
inline constexpr std::int32_t kConsumptionPowerLimitKey = 3;
inline constexpr std::int32_t kContractualConsumptionNominalMaxKey = 5;
// Bounds of the failsafe duration minimum, seconds.
inline constexpr std::uint32_t kFailsafeDurationMin = 7200;
inline constexpr std::uint32_t kFailsafeDurationMax = 86400;

class LpcServerCore;

class LpcProvider : public LimitationOfPowerConsumptionServerInterface {
 public:
  explicit LpcProvider(LpcServerCore* owner) : owner(owner) {}

  void getConsumptionPowerLimitLoadControlLimitDescriptionData(
      dorv_datagram::LoadControlLimitDescriptionData& data) override;
  void getConsumptionPowerLimitLoadControlLimitData(dorv_datagram::LoadControlLimitData& data) override;
  void getFailsafeConsumptionPowerLimitDeviceConfigurationKeyValueDescriptionData(
      dorv_datagram::DeviceConfigurationKeyValueDescriptionData& data) override;
  void getFailsafeConsumptionPowerLimitDeviceConfigurationKeyValueData(
      dorv_datagram::DeviceConfigurationKeyValueData& data) override;
  void getFailsafeDurationMinimumDeviceConfigurationKeyValueDescriptionData(
      dorv_datagram::DeviceConfigurationKeyValueDescriptionData& data) override;
  void getFailsafeDurationMinimumDeviceConfigurationKeyValueData(
      dorv_datagram::DeviceConfigurationKeyValueData& data) override;
  void getPowerConsumptionNominalMaxElectricalConnectionCharacteristicData(
      dorv_datagram::ElectricalConnectionCharacteristicData& data) override;
  void getPowerConsumptionNominalMaxElectricalConnectionParameterDescriptionData(
      dorv_datagram::ElectricalConnectionParameterDescriptionData&) override {}
  void getContractualConsumptionNominalMaxElectricalConnectionCharacteristicData(
      dorv_datagram::ElectricalConnectionCharacteristicData& data) override;
  dorv_datagram::SpineResultErrors writeConsumptionPowerLimitLoadControlLimitData(
      const dorv_datagram::LoadControlLimitData& data, const std::string& writer) override;
  dorv_datagram::SpineResultErrors writeFailsafeConsumptionPowerLimitDeviceConfigurationKeyValueData(
      const dorv_datagram::DeviceConfigurationKeyValueData& data, const std::string& writer) override;
  dorv_datagram::SpineResultErrors writeFailsafeDurationMinimumDeviceConfigurationKeyValueData(
      const dorv_datagram::DeviceConfigurationKeyValueData& data, const std::string& writer) override;

  // Guards powerConsumptionNominalMax only.
  std::mutex mutex;
  LpcServerCore* const owner;
  std::optional<Number> powerConsumptionNominalMax;
};

// What the use case does, the same for every host.
class LpcServerCore {
 public:
  using Provider = LpcProvider;
  using EventListener = LpcEventListener;

  LpcServerCore();
  LpcServerCore(const LpcServerCore&) = delete;
  LpcServerCore& operator=(const LpcServerCore&) = delete;

  // The application's values.  None asks the listener.  Each returns the
  // empty text when it took the value, else the text of the line with which
  // it refused (nothing changed then, nothing was notified).
  std::string setPowerConsumptionNominalMax(const Number& value);
  std::string setContractualConsumptionNominalMax(const Number& value);
  std::string setFailsafeConsumptionPowerLimit(const Number& value);
  std::string setFailsafeDurationMinimum(std::uint32_t seconds);
  // Only a limit that a remote client wrote can be made inactive or expired
  // (duration 0, inactive); it keeps its value.
  std::string setConsumptionPowerLimitInactive();
  std::string setConsumptionPowerLimitExpired();

  // The host's start: keeps the server actor and serves the use case there.
  void setActor(std::shared_ptr<core::server::Actor> serverActor);
  // Stops serving.
  void detachFromActor();

  // The framework's use case (for tests and the host).
  UseCaseLimitationOfPowerConsumptionServer& framework() { return *useCase; }

  std::shared_ptr<core::server::Actor> actor;
  std::atomic<EventListener*> listener{nullptr};
  Provider provider;
  const std::shared_ptr<UseCaseLimitationOfPowerConsumptionServer> useCase;

 protected:
  virtual ~LpcServerCore() = default;
  virtual ActorValueStore& lpcStore() = 0;
  // The registry of remote devices of the host's domain; null when none.
  virtual const util::RemoteInfos* lpcRemoteInfos() = 0;
  virtual bool lpcEnabled() const = 0;

 private:
  friend class LpcProvider;
  Writer writerOf(const std::string& deviceAddress);
  std::string changeLimit(bool expire);

  std::mutex limitMutex_;
};

}  // namespace detail

template <class Host>
class Lpc : public ServerUsecase,
            GenericUsecase,
            public Crtp<Host, Lpc>,
            public detail::LpcServerCore {
 public:
  using Provider = detail::LpcProvider;
  using EventListener = LpcEventListener;

  std::string getUseCaseName() const override { return "limitationOfPowerConsumption"; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return "release"; }
  std::string getUseCaseActor() const override { return "ControllableSystem"; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {1, 2, 3, 4}; }
  void detach() override { detachFromActor(); }

 protected:
  ActorValueStore& lpcStore() override { return static_cast<usecase::Actor&>(this->host()).getStore(); }
  const util::RemoteInfos* lpcRemoteInfos() override {
    Host& h = this->host();
    if constexpr (requires { h.remoteInfos(); })
      return h.remoteInfos();
    else if constexpr (requires { h.owner->remoteInfos(); })
      return h.owner ? h.owner->remoteInfos() : nullptr;
    else
      return nullptr;
  }
  bool lpcEnabled() const override { return enabled; }
};

}  // namespace dorv::usecase::generic::server
