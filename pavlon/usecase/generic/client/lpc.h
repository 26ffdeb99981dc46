#pragma once
// The client of the limitation of power consumption ("EnergyGuard"): learns
// the consumption power limit that a remote device applies, its failsafe
// values and its nominal maxima, and writes limits to it.
//
// A remote actor hosts it (any kind; the template only asks the host for
// getRemoteAccess()).  Its data come through the data ids of
// platform/dorv/framework/lpc_scenarios.h, whose selectors the framework
// makes once the client CEM registered the five scenarios for the entity's
// type (appendScenarios).
//
// Receiving side (receivedData, per datagram, on the framework's delivery
// thread, serialised with updateScenarioSupport):
//   17 key descriptions  -> cached failsafe values whose keyId a description
//                           selector under 10005 / 10007 names
//   18 key values        -> failsafe limit (10006), failsafe duration (10008)
//   24 characteristics   -> nominal maximum (10009), contractual (10004)
//   45 limit descriptions-> the first cached limit under 10003, once, on the
//                           first datagram after scenario 1 was newly announced
//   46 limits            -> the limits under 10003
// After every datagram the newly announced scenarios are forgotten, also
// when its handling throws.  Without
// a listener nothing is converted or logged.  A value that a conversion
// refuses (std::invalid_argument) is logged at level 2 on "dorv_uc_api" with
// its text and dropped; the next element goes on.  A received failsafe
// duration is taken in whole seconds (rounded toward zero); one below 0 or
// above 4294967295 s is refused that way.
//
// Writing side (the messenger's thread; shares only the data getter): the
// limit, the failsafe limit and the failsafe duration, each to the first
// selector's limitId or keyId; refused (Result false, nothing sent) for a
// negative value, a duration outside 7200..86400 s or no selector yet.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "pavlon/usecase/core/spine_data_access.h"
#include "pavlon/usecase/core/usecase.h"
#include "platform/dorv/framework/client_feature.h"
#include "platform/dorv/framework/lpc_scenarios.h"
#include "platform/dorv/framework/values.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/remote_engine_actor.h"
#include "platform/dorv/remote/result.h"
#include "platform/dorv/remote/scenario_support.h"
#include "platform/dorv/spine/deviceconfiguration.h"
#include "platform/dorv/spine/electricalconnection.h"
#include "platform/dorv/spine/loadcontrol.h"

namespace dorv::usecase::generic::client {

namespace detail {

inline constexpr const char* kUcLogger = "dorv_uc_api";
inline constexpr std::uint32_t kFailsafeDurationMin = 7200;
inline constexpr std::uint32_t kFailsafeDurationMax = 86400;

// Whole seconds of a received failsafe duration, measured from now;
// std::invalid_argument when it lies outside 0..4294967295 s.
std::uint32_t failsafeSeconds(const dorv_datagram::DeviceConfigurationKeyValueData& element);

// The write commands, as they go to the remote device.
dorv_datagram::Cmd limitWrite(const Limit& limit, const dorv_datagram::LoadControlLimitListDataSelectors& selector);
dorv_datagram::Cmd keyValueWrite(const dorv_datagram::DeviceConfigurationKeyValueListDataSelectors& selector,
                                 const dorv_datagram::DeviceConfigurationKeyValueValue& value);

// The five scenarios, registered for one entity type.
void appendLpcScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory);

}  // namespace detail

template <class Host>
class Lpc : public Usecase, public Crtp<Host, Lpc> {
 public:
  // The use case's events; it calls them on the delivery thread with a
  // temporary that the listener copies if it keeps it.  Owned by the JSON
  // side; never deleted through this interface.
  class EventListener {
   public:
    virtual void onConsumptionPowerLimit(const Limit& limit) = 0;
    virtual void onFailsafeConsumptionPowerLimit(const Number& value) = 0;
    virtual void onFailsafeDurationMinimum(std::uint32_t seconds) = 0;
    virtual void onPowerConsumptionNominalMax(const Number& value) = 0;
    virtual void onContractualConsumptionNominalMax(const Number& value) = 0;

   protected:
    ~EventListener() = default;
  };

  std::string getUseCaseName() const override { return "limitationOfPowerConsumption"; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return "release"; }
  std::string getUseCaseActor() const override { return "EnergyGuard"; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {1, 2, 3, 4}; }
  // The remote side's role, for the remote actor's node information.
  std::string getRemoteActorName() const { return "ControllableSystem"; }

  // Registers the five scenarios for the entity type with the factory.
  static void appendScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory) {
    detail::appendLpcScenarios(type, factory);
  }

  void setSpineDataGetter(std::shared_ptr<core::client::SpineDataGetter> getter) { dataGetter = std::move(getter); }

  // The use case's part of a datagram.  Exceptions other than the refused
  // values pass to the host; the newly announced scenarios are forgotten
  // all the same, so a later datagram does not take them as new again.
  void receivedData(dorv_datagram::CmdData::Type type, const std::shared_ptr<const dorv_datagram::CmdData>& data) {
    using Type = dorv_datagram::CmdData::Type;
    struct ForgetNew {
      std::set<std::uint32_t>& scenarios;
      ~ForgetNew() { scenarios.clear(); }
    } forget{newScenarios};
    switch (type) {
      case Type::deviceConfigurationKeyValueDescriptionListData:
        handleConfigurationDescriptions(data);
        break;
      case Type::deviceConfigurationKeyValueListData:
        handleConfigurations(data);
        break;
      case Type::electricalConnectionCharacteristicListData:
        handleElectricalConnections(data);
        break;
      case Type::loadControlLimitDescriptionListData:
        handleLimitDescriptions(data);
        break;
      case Type::loadControlLimitListData:
        handleLimits(data);
        break;
      default:
        break;
    }
  }

  // The remote device announced its scenarios: those it did not announce
  // last time count as new until the next datagram.
  void updateScenarioSupport(const core::client::ScenarioSupport& support) {
    const std::set<std::uint32_t> reported = support.getScenarioNumbers(getUseCaseName());
    for (std::uint32_t n : reported)
      if (supportedScenarios.count(n) == 0) newScenarios.insert(n);
    supportedScenarios = reported;
  }

  core::client::Result setConsumptionPowerLimit(const Limit& limit) {
    auto* remote = this->host().getRemoteAccess();
    if (limit.getValue() < "0"_sn) {
      dorv_logging::log(detail::kUcLogger, dorv_logging::Level::Error, "LPC power limit cannot be negative.");
      return core::client::Result(false);
    }
    const auto selectors = selectorsOf<dorv_datagram::LoadControlLimitListDataSelectors>(lpc_ids::kLimit);
    if (selectors.empty()) {
      dorv_logging::log(detail::kUcLogger, dorv_logging::Level::Debug,
                        "Cannot set LPC power limit: no selector is available.");
      return core::client::Result(false);
    }
    return send(remote, lpc_ids::kLimitWrite, detail::limitWrite(limit, *selectors.front()));
  }

  core::client::Result setFailsafeConsumptionPowerLimit(const Number& value) {
    if (value < "0"_sn) {
      dorv_logging::log(detail::kUcLogger, dorv_logging::Level::Error,
                        "LPC failsafe consumption power limit cannot be negative.");
      return core::client::Result(false);
    }
    auto* remote = this->host().getRemoteAccess();
    const auto selectors = selectorsOf<dorv_datagram::DeviceConfigurationKeyValueListDataSelectors>(lpc_ids::kFailsafeLimit);
    if (selectors.empty()) {
      dorv_logging::log(detail::kUcLogger, dorv_logging::Level::Debug, "Cannot set LPC failsafe limit (type ",
                        lpc_ids::kFailsafeLimit, "): no selector is available.");
      return core::client::Result(false);
    }
    dorv_datagram::DeviceConfigurationKeyValueValue keyValue;
    keyValue.setScaledNumber(value.toScaledNumber());
    return send(remote, lpc_ids::kFailsafeLimit, detail::keyValueWrite(*selectors.front(), keyValue));
  }

  core::client::Result setFailsafeDurationMinimum(std::uint32_t seconds) {
    auto* remote = this->host().getRemoteAccess();
    if (seconds < detail::kFailsafeDurationMin) {
      dorv_logging::log(detail::kUcLogger, dorv_logging::Level::Error, "Failsafe duration minimum must be at least ",
                        detail::kFailsafeDurationMin, " seconds. Ignoring argument ", seconds, ".");
      return core::client::Result(false);
    }
    if (seconds > detail::kFailsafeDurationMax) {
      dorv_logging::log(detail::kUcLogger, dorv_logging::Level::Error, "Failsafe duration minimum can be at most ",
                        detail::kFailsafeDurationMax, " seconds. Ignoring argument ", seconds, ".");
      return core::client::Result(false);
    }
    const auto selectors =
        selectorsOf<dorv_datagram::DeviceConfigurationKeyValueListDataSelectors>(lpc_ids::kFailsafeDuration);
    if (selectors.empty()) {
      dorv_logging::log(detail::kUcLogger, dorv_logging::Level::Debug,
                        "Cannot set LPC failsafe duration minimum: no selector is available.");
      return core::client::Result(false);
    }
    dorv_datagram::DeviceConfigurationKeyValueValue keyValue;
    keyValue.setDuration(dorv_datagram::DorvDuration(seconds, 0, false));
    return send(remote, lpc_ids::kFailsafeDuration, detail::keyValueWrite(*selectors.front(), keyValue));
  }

  // Set by the JSON side when it adds the remote actor (serialised with the
  // deliveries); not owned.
  EventListener* listener = nullptr;
  std::set<std::uint32_t> supportedScenarios;
  std::set<std::uint32_t> newScenarios;
  std::shared_ptr<core::client::SpineDataGetter> dataGetter;

 private:
  using KeyValue = dorv_datagram::DeviceConfigurationKeyValueData;
  using KeyValueList = dorv_datagram::DeviceConfigurationKeyValueListData;
  using KeyDescriptionList = dorv_datagram::DeviceConfigurationKeyValueDescriptionListData;
  using Characteristic = dorv_datagram::ElectricalConnectionCharacteristicData;
  using CharacteristicList = dorv_datagram::ElectricalConnectionCharacteristicListData;
  using LimitData = dorv_datagram::LoadControlLimitData;
  using LimitList = dorv_datagram::LoadControlLimitListData;

  template <class S>
  std::vector<std::shared_ptr<S>> selectorsOf(int id) const {
    if (!dataGetter) return {};
    return dataGetter->template getSelectors<S>(id);
  }

  static core::client::Result send(core::client::RemoteEngineActor* remote, int id, const dorv_datagram::Cmd& cmd) {
    if (remote == nullptr) return core::client::Result(false);
    return remote->sendWrite(id, cmd, dorv_datagram::Header());
  }

  // Runs one conversion: nothing without a listener; a refused value is
  // logged with `what` and dropped.
  template <class F>
  void convert(const char* what, F&& f) {
    if (listener == nullptr) return;
    try {
      f();
    } catch (const std::invalid_argument& e) {
      dorv_logging::log(detail::kUcLogger, dorv_logging::Level::Warning, what, e.what());
    }
  }

  void failsafeLimit(const KeyValue& element) {
    convert("Encountered invalid consumption failsafe value: ", [&] {
      listener->onFailsafeConsumptionPowerLimit(Number(element.getValue().getScaledNumber()));
    });
  }
  void failsafeDuration(const KeyValue& element) {
    convert("Encountered invalid failsafe duration minimum value: ",
            [&] { listener->onFailsafeDurationMinimum(detail::failsafeSeconds(element)); });
  }
  void nominalMax(const Characteristic& element) {
    convert("Encountered invalid power consumption nominal max: ",
            [&] { listener->onPowerConsumptionNominalMax(Number(element.getValue())); });
  }
  void contractualMax(const Characteristic& element) {
    convert("Encountered invalid contractual consumption nominal max: ",
            [&] { listener->onContractualConsumptionNominalMax(Number(element.getValue())); });
  }
  void limit(const LimitData& element) {
    convert("Encountered invalid active power limit: ", [&] { listener->onConsumptionPowerLimit(Limit(element)); });
  }

  // Description selector and key value name the same key.
  static bool sameKey(std::shared_ptr<const dorv_datagram::DeviceConfigurationKeyValueDescriptionListDataSelectors> s,
                      const KeyValue& value) {
    return s->getKeyIdIsSet() && value.getKeyIdIsSet() && s->getKeyId() == value.getKeyId();
  }

  void handleConfigurationDescriptions(std::shared_ptr<const dorv_datagram::CmdData> data) {
    const auto descriptions = core::client::castListData<KeyDescriptionList>(data);
    core::client::handleDescribedListData<KeyDescriptionList, KeyValueList>(
        dataGetter, descriptions, lpc_ids::kFailsafeLimitDescription, lpc_ids::kFailsafeLimit, &Lpc::sameKey,
        [this](const KeyValue& v) { failsafeLimit(v); });
    core::client::handleDescribedListData<KeyDescriptionList, KeyValueList>(
        dataGetter, descriptions, lpc_ids::kFailsafeDurationDescription, lpc_ids::kFailsafeDuration, &Lpc::sameKey,
        [this](const KeyValue& v) { failsafeDuration(v); });
  }

  void handleConfigurations(std::shared_ptr<const dorv_datagram::CmdData> data) {
    core::client::handleListData<KeyValueList>(dataGetter, data, lpc_ids::kFailsafeLimit,
                                              [this](const KeyValue& v) { failsafeLimit(v); });
    core::client::handleListData<KeyValueList>(dataGetter, data, lpc_ids::kFailsafeDuration,
                                              [this](const KeyValue& v) { failsafeDuration(v); });
  }

  void handleElectricalConnections(std::shared_ptr<const dorv_datagram::CmdData> data) {
    core::client::handleListData<CharacteristicList>(dataGetter, data, lpc_ids::kNominalMax,
                                                    [this](const Characteristic& c) { nominalMax(c); });
    core::client::handleListData<CharacteristicList>(dataGetter, data, lpc_ids::kContractualNominalMax,
                                                    [this](const Characteristic& c) { contractualMax(c); });
  }

  void handleLimits(std::shared_ptr<const dorv_datagram::CmdData> data) {
    core::client::handleListData<LimitList>(dataGetter, data, lpc_ids::kLimit,
                                           [this](const LimitData& l) { limit(l); });
  }

  // Only the first datagram after scenario 1 was newly announced reports
  // the limit in force; the descriptions themselves are not read.
  void handleLimitDescriptions(std::shared_ptr<const dorv_datagram::CmdData>) {
    if (newScenarios.count(1) == 0 || !dataGetter) return;
    const auto limits = dataGetter->template getData<LimitList>(lpc_ids::kLimit);
    if (limits.empty() || listener == nullptr) return;
    limit(limits.front());
  }
};

}  // namespace dorv::usecase::generic::client
