/*
 * Supplies the parts of the consumption limit client that need no template: the failsafe duration
 * in whole seconds, two write commands and the registration of the scenarios. The functions keep
 * no state; the two write functions only build a command, and sending it is up to the caller.
 */
#include "pavlon/usecase/generic/client/lpc.h"

#include <limits>

#include "platform/dorv/spine/functions.h"

namespace dorv::usecase::generic::client::detail {

std::uint32_t failsafeSeconds(const dorv_datagram::DeviceConfigurationKeyValueData& element) {
  const auto& value = element.getValue();
  if (!element.getValueIsSet() || !value.getDurationIsSet())
    throw std::invalid_argument("key value without a duration");
  // Measured from the present moment, because a duration in months or years has no fixed length
  // without a starting date.
  const std::int64_t ms = value.getDuration().getMilliSecondsRelativeTo(dorv_datagram::DorvDateTime::now());
  // Drops the fraction of a second: 1999 ms give 1 s. The range check works on the 64-bit value
  // before the cast, so a duration that is too long is refused and does not wrap round.
  const std::int64_t seconds = ms / 1000;
  if (seconds < 0 || seconds > std::numeric_limits<std::uint32_t>::max())
    throw std::invalid_argument("duration of " + std::to_string(ms) + " ms is outside 0 to 4294967295 s");
  return static_cast<std::uint32_t>(seconds);
}

dorv_datagram::Cmd limitWrite(const Limit& limit, const dorv_datagram::LoadControlLimitListDataSelectors& selector) {
  dorv_datagram::LoadControlLimitData record = limit.toLoadControlLimitData();
  // A selector without an id leaves the record without one too.
  if (selector.getLimitIdIsSet()) record.setLimitId(selector.getLimitId());
  auto list = std::make_shared<dorv_datagram::LoadControlLimitListData>();
  list->setLoadControlLimitData({record});
  dorv_datagram::Cmd cmd(list);
  cmd.setFunction(dorv_datagram::Function::loadControlLimitListData);
  // The time period of the addressed limit goes first, so a limit without
  // duration leaves no end of an earlier write behind.
  auto elements = std::make_shared<dorv_datagram::LoadControlLimitDataElements>();
  elements->setTimePeriod(dorv_datagram::TimePeriodElements());
  // PARTIAL makes the one record an update; without it the list would stand for the complete set
  // of limits.
  cmd.setFilter({dorv_datagram::Filter(dorv_datagram::CmdControl::DELETE, {selector.clone()}, elements),
                 dorv_datagram::Filter(dorv_datagram::CmdControl::PARTIAL, {})});
  return cmd;
}

dorv_datagram::Cmd keyValueWrite(const dorv_datagram::DeviceConfigurationKeyValueListDataSelectors& selector,
                                 const dorv_datagram::DeviceConfigurationKeyValueValue& value) {
  dorv_datagram::DeviceConfigurationKeyValueData record;
  if (selector.getKeyIdIsSet()) record.setKeyId(selector.getKeyId());
  record.setValue(value);
  auto list = std::make_shared<dorv_datagram::DeviceConfigurationKeyValueListData>();
  list->setDeviceConfigurationKeyValueData({record});
  dorv_datagram::Cmd cmd(list);
  cmd.setFunction(dorv_datagram::Function::deviceConfigurationKeyValueListData);
  // Partial again, so keys other than the one written stay as they are. No delete goes ahead of
  // it, unlike in limitWrite.
  cmd.setFilter({dorv_datagram::Filter(dorv_datagram::CmdControl::PARTIAL, {})});
  return cmd;
}

void appendLpcScenarios(dorv_datagram::EntityType::Value type, core::client::RemoteActorFactory& factory) {
  const dorv_datagram::EntityType entityType(type);
  // The client CEM test compares the scenarios in sequence, so reordering these calls changes a
  // checked result.
  factory.addUsecaseScenario(entityType, std::make_shared<LimitationOfPowerConsumptionConsumptionPowerLimit>());
  factory.addUsecaseScenario(entityType, std::make_shared<LimitationOfPowerConsumptionPowerConsumptionNominalMax>());
  factory.addUsecaseScenario(entityType, std::make_shared<LimitationOfPowerConsumptionFailsafeDurationMinimum>());
  factory.addUsecaseScenario(entityType, std::make_shared<LimitationOfPowerConsumptionFailsafeConsumptionPowerLimit>());
  factory.addUsecaseScenario(entityType,
                             std::make_shared<LimitationOfPowerConsumptionContractualConsumptionNominalMax>());
}

}  // namespace dorv::usecase::generic::client::detail
