// What the use-case scenarios of the stand-in tell the remote-actor factory
// (identifier, name, flags, the functions they need, the data types they
// take) and the selectors each makes from one entity cache that holds a bit
// of everything: the temperature, system-function, incentive-table, power
// limitation and state-of-charge scenarios.
#include <gtest/gtest.h>

#include <json/json.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/dorv/framework/evsoc_scenarios.h"
#include "platform/dorv/framework/itpcm_scenarios.h"
#include "platform/dorv/framework/lpc_scenarios.h"
#include "platform/dorv/framework/system_function_scenarios.h"
#include "platform/dorv/framework/temperature_scenarios.h"
#include "platform/dorv/spine/functions.h"
#include "platform/dorv/spine/json_form.h"

namespace dorv::usecase::core::client {
namespace {

namespace dd = dorv_datagram;
namespace hvac = dorv::usecase::hvac::client;
namespace generic = dorv::usecase::generic::client;
namespace emobility = dorv::usecase::emobility::client;

// Builds all thirty scenarios anew on each call, so the two tests share no instance. The position
// in this list is also the row number in both expected tables, because the tests compare whole
// vectors. A scenario that is added, dropped or moved here needs the same change at the same place
// in both tables, or every row after it is held against the wrong neighbour.
std::vector<std::shared_ptr<Specialization>> allScenarios() {
  return {std::make_shared<hvac::MonitoringOfRoomTemperatureTemperature>(),
          std::make_shared<hvac::MonitoringOfDhwTemperatureTemperature>(),
          std::make_shared<hvac::ConfigurationOfRoomHeatingTemperatureHeatingTemperatureSetpoint>(),
          std::make_shared<hvac::ConfigurationOfRoomCoolingTemperatureCoolingTemperatureSetpoint>(),
          std::make_shared<hvac::ConfigurationOfDhwTemperatureTemperatureSetpoint>(),
          std::make_shared<hvac::ConfigurationOfRoomCoolingSystemFunctionCoolingOperationMode>(),
          std::make_shared<hvac::ConfigurationOfRoomHeatingSystemFunctionHeatingOperationMode>(),
          std::make_shared<hvac::MonitoringOfDhwSystemFunctionOperationMode>(),
          std::make_shared<hvac::MonitoringOfDhwSystemFunctionOverrun>(),
          std::make_shared<hvac::ConfigurationOfDhwSystemFunctionOperationMode>(),
          std::make_shared<hvac::ConfigurationOfDhwSystemFunctionOverrun>(),
          std::make_shared<hvac::IncentiveTableBasedPowerConsumptionManagementConcurrentSimulationCapability>(),
          std::make_shared<hvac::IncentiveTableBasedPowerConsumptionManagementMaxSimulationCycles>(),
          std::make_shared<hvac::IncentiveTableBasedPowerConsumptionManagementTimeoutIncentiveRequest>(),
          std::make_shared<hvac::IncentiveTableBasedPowerConsumptionManagementTimeoutWaitWriteable>(),
          std::make_shared<hvac::IncentiveTableBasedPowerConsumptionManagementCommittedIncentiveTable>(),
          std::make_shared<hvac::IncentiveTableBasedPowerConsumptionManagementCommittedPowerPlan>(),
          std::make_shared<hvac::IncentiveTableBasedPowerConsumptionManagementPreliminaryIncentiveTable>(),
          std::make_shared<hvac::IncentiveTableBasedPowerConsumptionManagementPreliminaryPowerPlan>(),
          std::make_shared<hvac::IncentiveTableBasedPowerConsumptionManagementCommittedIncentiveTableUnsolicitedUpdate>(),
          std::make_shared<hvac::IncentiveTableBasedPowerConsumptionManagementCommittedPowerPlanUnsolicitedUpdate>(),
          std::make_shared<generic::LimitationOfPowerConsumptionConsumptionPowerLimit>(),
          std::make_shared<generic::LimitationOfPowerConsumptionPowerConsumptionNominalMax>(),
          std::make_shared<generic::LimitationOfPowerConsumptionFailsafeDurationMinimum>(),
          std::make_shared<generic::LimitationOfPowerConsumptionFailsafeConsumptionPowerLimit>(),
          std::make_shared<generic::LimitationOfPowerConsumptionContractualConsumptionNominalMax>(),
          std::make_shared<emobility::EvStateOfChargeStateOfCharge>(),
          std::make_shared<emobility::EvStateOfChargeStateOfHealth>(),
          std::make_shared<emobility::EvStateOfChargeTravelRange>(),
          std::make_shared<emobility::EvStateOfChargeNominalCapacity>()};
}

// Turns a JSON value into one line of text that can be set against a literal in an expected row.
// JsonCpp keeps object members sorted by name, so characteristicContext comes before
// characteristicType no matter in which order the selector was filled.
std::string compact(const Json::Value& v) {
  Json::StreamWriterBuilder builder;
  // An empty indentation makes the JsonCpp writer leave out line breaks and padding. With its
  // default the text would span several lines, and no expected row that contains a selector would
  // match.
  builder["indentation"] = "";
  return Json::writeString(builder, v);
}

// "identifier|name|mandatory subscription read binding|needed functions|
// taken functions", a function as featureType:function/mandatory writable.
std::string answersOf(const Specialization& s) {
  std::ostringstream out;
  // The stream prints a bool as 0 or 1, so the four flags form one group. 1110 is a mandatory
  // scenario that needs subscription and read but no binding, and 0110 is the same for one that is
  // not mandatory.
  out << s.getIdentifier() << '|' << s.getName() << '|' << s.isMandatory() << s.needsSubscription() << s.needsRead()
      << s.needsBinding() << '|';
  // Properties are written in the order in which getProperties returns them, so their order is
  // checked as well. For example 18:setpointListData/11 is a mandatory, writable function on
  // feature type 18, while 18:setpointConstraintsListData/00 is listed by the scenario but is
  // neither mandatory nor writable.
  for (const auto& p : s.getProperties())
    out << p.featureType.getValue() << ':' << p.function.toString() << '/' << p.mandatory << p.writable << ' ';
  out << '|';
  // The taken functions are found by probing: each known function is mapped to its data type and
  // offered to handlesDataType. They therefore come out in the order of Function::values() and not
  // in the scenario's own order. That is why itpcmCommittedIncentiveTable names its constraints
  // first among the needed functions but last among the taken ones.
  for (const std::uint32_t value : dd::Function::values()) {
    const auto type = dd::typeOfFunction(dd::Function(value));
    // The optional is empty for a function that has no data type, such as alarmListData, so it
    // must be tested before it is dereferenced. Such a function can never show up among the taken
    // ones.
    if (type && s.handlesDataType(*type)) out << dd::Function(value).toString() << ' ';
  }
  return out.str();
}

// Checks what each scenario declares about itself. No cache is involved, so a failure here points
// to the scenario's declarations and not to the way it makes selectors.
TEST(Scenarios, EveryScenarioKeepsItsAnswers) {
  // The blank after each function is part of the format, so every row ends in a space. The six
  // system-function rows take the same six hvac functions although each needs just four of them:
  // an operation mode scenario also takes overrun data, and an overrun scenario also takes
  // operation mode data. A change to what one of them takes shows up in the last part of its row.
  const std::vector<std::string> expected = {
      "mrtTemperature|mrtTemperature|1110|11:measurementDescriptionListData/10 11:measurementListData/10 "
      "11:measurementConstraintsListData/00 |measurementConstraintsListData measurementDescriptionListData "
      "measurementListData ",
      "mdtTemperature|mdtTemperature|1110|11:measurementDescriptionListData/10 11:measurementListData/10 "
      "11:measurementConstraintsListData/00 |measurementConstraintsListData measurementDescriptionListData "
      "measurementListData ",
      "crhtHeatingTemperatureSetpoint|crhtHeatingTemperatureSetpoint|1110|"
      "9:hvacSystemFunctionDescriptionListData/10 9:hvacOperationModeDescriptionListData/10 "
      "9:hvacSystemFunctionSetpointRelationListData/10 18:setpointListData/11 "
      "18:setpointConstraintsListData/00 |hvacOperationModeDescriptionListData "
      "hvacSystemFunctionDescriptionListData hvacSystemFunctionSetpointRelationListData "
      "setpointConstraintsListData setpointListData ",
      "crctCoolingTemperatureSetpoint|crctCoolingTemperatureSetpoint|1110|"
      "9:hvacSystemFunctionDescriptionListData/10 9:hvacOperationModeDescriptionListData/10 "
      "9:hvacSystemFunctionSetpointRelationListData/10 18:setpointListData/11 "
      "18:setpointConstraintsListData/00 |hvacOperationModeDescriptionListData "
      "hvacSystemFunctionDescriptionListData hvacSystemFunctionSetpointRelationListData "
      "setpointConstraintsListData setpointListData ",
      "cdtTemperatureSetpoint|cdtTemperatureSetpoint|1110|9:hvacSystemFunctionDescriptionListData/10 "
      "9:hvacOperationModeDescriptionListData/10 9:hvacSystemFunctionSetpointRelationListData/10 "
      "18:setpointListData/11 18:setpointConstraintsListData/00 |hvacOperationModeDescriptionListData "
      "hvacSystemFunctionDescriptionListData hvacSystemFunctionSetpointRelationListData "
      "setpointConstraintsListData setpointListData ",
      "crcsfOperationMode|Cooling operation mode|1110|9:hvacSystemFunctionDescriptionListData/10 "
      "9:hvacSystemFunctionListData/11 9:hvacSystemFunctionOperationModeRelationListData/10 "
      "9:hvacOperationModeDescriptionListData/10 |hvacOperationModeDescriptionListData "
      "hvacOverrunDescriptionListData hvacOverrunListData hvacSystemFunctionDescriptionListData "
      "hvacSystemFunctionListData hvacSystemFunctionOperationModeRelationListData ",
      "crhsfOperationMode|Heating operation mode|1110|9:hvacSystemFunctionDescriptionListData/10 "
      "9:hvacSystemFunctionListData/11 9:hvacSystemFunctionOperationModeRelationListData/10 "
      "9:hvacOperationModeDescriptionListData/10 |hvacOperationModeDescriptionListData "
      "hvacOverrunDescriptionListData hvacOverrunListData hvacSystemFunctionDescriptionListData "
      "hvacSystemFunctionListData hvacSystemFunctionOperationModeRelationListData ",
      "mdsfOperationMode|DHW operation mode|1110|9:hvacSystemFunctionDescriptionListData/10 "
      "9:hvacSystemFunctionListData/11 9:hvacSystemFunctionOperationModeRelationListData/10 "
      "9:hvacOperationModeDescriptionListData/10 |hvacOperationModeDescriptionListData "
      "hvacOverrunDescriptionListData hvacOverrunListData hvacSystemFunctionDescriptionListData "
      "hvacSystemFunctionListData hvacSystemFunctionOperationModeRelationListData ",
      "mdsfOverrun|DHW overrun|1110|9:hvacSystemFunctionDescriptionListData/10 "
      "9:hvacSystemFunctionListData/10 9:hvacOverrunDescriptionListData/10 9:hvacOverrunListData/11 |"
      "hvacOperationModeDescriptionListData hvacOverrunDescriptionListData hvacOverrunListData "
      "hvacSystemFunctionDescriptionListData hvacSystemFunctionListData "
      "hvacSystemFunctionOperationModeRelationListData ",
      "cdsfOperationMode|DHW operation mode|1110|9:hvacSystemFunctionDescriptionListData/10 "
      "9:hvacSystemFunctionListData/11 9:hvacSystemFunctionOperationModeRelationListData/10 "
      "9:hvacOperationModeDescriptionListData/10 |hvacOperationModeDescriptionListData "
      "hvacOverrunDescriptionListData hvacOverrunListData hvacSystemFunctionDescriptionListData "
      "hvacSystemFunctionListData hvacSystemFunctionOperationModeRelationListData ",
      "cdsfOverrun|DHW overrun|1110|9:hvacSystemFunctionDescriptionListData/10 "
      "9:hvacSystemFunctionListData/10 9:hvacOverrunDescriptionListData/10 9:hvacOverrunListData/11 |"
      "hvacOperationModeDescriptionListData hvacOverrunDescriptionListData hvacOverrunListData "
      "hvacSystemFunctionDescriptionListData hvacSystemFunctionListData "
      "hvacSystemFunctionOperationModeRelationListData ",
      "itpcmConcurrentSimulationCapability|itpcmConcurrentSimulationCapability|0110|"
      "24:deviceConfigurationKeyValueDescriptionListData/10 24:deviceConfigurationKeyValueListData/10 |"
      "deviceConfigurationKeyValueDescriptionListData deviceConfigurationKeyValueListData ",
      "itpcmMaxSimulationCycles|itpcmMaxSimulationCycles|0110|"
      "24:deviceConfigurationKeyValueDescriptionListData/10 24:deviceConfigurationKeyValueListData/10 |"
      "deviceConfigurationKeyValueDescriptionListData deviceConfigurationKeyValueListData ",
      "itpcmTimeoutIncentiveRequest|itpcmTimeoutIncentiveRequest|0110|"
      "24:deviceConfigurationKeyValueDescriptionListData/10 24:deviceConfigurationKeyValueListData/10 |"
      "deviceConfigurationKeyValueDescriptionListData deviceConfigurationKeyValueListData ",
      "itpcmTimeoutWaitWriteable|itpcmTimeoutWaitWriteable|0110|"
      "24:deviceConfigurationKeyValueDescriptionListData/10 24:deviceConfigurationKeyValueListData/10 |"
      "deviceConfigurationKeyValueDescriptionListData deviceConfigurationKeyValueListData ",
      "itpcmCommittedIncentiveTable|itpcmCommittedIncentiveTable|1110|28:incentiveTableConstraintsData/10 "
      "28:incentiveTableDescriptionData/11 28:incentiveTableData/11 |incentiveTableData "
      "incentiveTableDescriptionData incentiveTableConstraintsData ",
      "itpcmCommittedPowerPlan|itpcmCommittedPowerPlan|0110|26:timeSeriesDescriptionListData/00 "
      "26:timeSeriesListData/00 |timeSeriesDescriptionListData timeSeriesListData ",
      "itpcmPreliminaryIncentiveTable|itpcmPreliminaryIncentiveTable|0110|"
      "28:incentiveTableConstraintsData/00 28:incentiveTableDescriptionData/01 28:incentiveTableData/01 |"
      "incentiveTableData incentiveTableDescriptionData incentiveTableConstraintsData ",
      "itpcmPreliminaryPowerPlan|itpcmPreliminaryPowerPlan|0110|26:timeSeriesDescriptionListData/00 "
      "26:timeSeriesListData/00 |timeSeriesDescriptionListData timeSeriesListData ",
      "itpcmCommittedIncentiveTableUnsolicitedUpdate|itpcmCommittedIncentiveTableUnsolicitedUpdate|0110|"
      "28:incentiveTableConstraintsData/00 28:incentiveTableDescriptionData/01 28:incentiveTableData/01 |"
      "incentiveTableData incentiveTableDescriptionData incentiveTableConstraintsData ",
      "itpcmCommittedPowerPlanUnsolicitedUpdate|itpcmCommittedPowerPlanUnsolicitedUpdate|0110|"
      "26:timeSeriesDescriptionListData/00 26:timeSeriesListData/00 |timeSeriesDescriptionListData "
      "timeSeriesListData ",
      "lpcConsumptionPowerLimit|Consumption power limit|1110|10:loadControlLimitDescriptionListData/10 "
      "10:loadControlLimitListData/11 |loadControlLimitDescriptionListData loadControlLimitListData ",
      "lpcPowerConsumptionNominalMax|Power consumption nominal maximum|0110|"
      "7:electricalConnectionCharacteristicListData/00 |electricalConnectionCharacteristicListData ",
      "lpcFailsafeDurationMinimum|Failsafe duration minimum|0110|"
      "24:deviceConfigurationKeyValueDescriptionListData/00 24:deviceConfigurationKeyValueListData/01 |"
      "deviceConfigurationKeyValueDescriptionListData deviceConfigurationKeyValueListData ",
      "lpcFailsafeConsumptionPowerLimit|Failsafe consumption power limit|0110|"
      "24:deviceConfigurationKeyValueDescriptionListData/00 24:deviceConfigurationKeyValueListData/01 |"
      "deviceConfigurationKeyValueDescriptionListData deviceConfigurationKeyValueListData ",
      "lpcContractualConsumptionNominalMax|Contractual consumption nominal maximum|0110|"
      "7:electricalConnectionCharacteristicListData/00 |electricalConnectionCharacteristicListData ",
      "evsocStateOfCharge|evsocStateOfCharge|1110|11:measurementDescriptionListData/10 "
      "11:measurementListData/10 |measurementDescriptionListData measurementListData ",
      "evsocStateOfHealth|evsocStateOfHealth|0110|11:measurementDescriptionListData/10 "
      "11:measurementListData/10 |measurementDescriptionListData measurementListData ",
      "evsocTravelRange|evsocTravelRange|0110|11:measurementDescriptionListData/10 "
      "11:measurementListData/10 |measurementDescriptionListData measurementListData ",
      "evsocNominalCapacity|evsocNominalCapacity|0110|7:electricalConnectionCharacteristicListData/00 |"
      "electricalConnectionCharacteristicListData ",
  };
  std::vector<std::string> actual;
  // The name alone does not tell scenarios apart: mdsfOperationMode and cdsfOperationMode are both
  // called DHW operation mode, and their rows differ in the identifier only. Look for the
  // identifier when reading a failure.
  for (const auto& s : allScenarios()) actual.push_back(answersOf(*s));
  EXPECT_EQ(actual, expected);
}

// A record of the named class from its JSON form (a malformed text throws).
std::shared_ptr<dd::CmdData> record(const std::string& name, const std::string& text) {
  Json::Value v;
  std::istringstream in(text);
  in >> v;
  // The class name and not the text decides which data type is built, so the name has to fit the
  // array key inside the JSON. MeasurementDescriptionListData goes with
  // measurementDescriptionData, for instance, and IncentiveTableData with incentiveTable.
  return dd::cmdDataFromJsonByName(name, v, name);
}

// One cache with data for every scenario, with entries that no scenario
// picks (no id, another scope, type or name, another context).
void fillCache(SpineDataGetter& getter) {
  // Room temperature picks ids 1 and 3, and DHW temperature picks 2. The entry without an id and
  // id 4, which has no scope, yield nothing. Id 5 stands here twice and evsocStateOfCharge makes a
  // selector for each, so that scenario keeps duplicates, unlike the setpoint, operation mode and
  // overrun lists further down.
  getter.storeReceivedData(record("MeasurementDescriptionListData", R"({"measurementDescriptionData": [
      {"measurementId": 1, "scopeType": "roomAirTemperature"}, {"measurementId": 2, "scopeType": "dhwTemperature"},
      {"measurementId": 3, "scopeType": "roomAirTemperature"}, {"scopeType": "roomAirTemperature"},
      {"measurementId": 4}, {"measurementId": 5, "scopeType": "stateOfCharge"},
      {"measurementId": 6, "scopeType": "stateOfHealth"}, {"measurementId": 7, "scopeType": "travelRange"},
      {"measurementId": 5, "scopeType": "stateOfCharge"}]})"));
  // Heating is listed as 4 and then 1, yet the heating scenarios are expected to select 1 and then
  // 4, so their function ids come out in ascending order and not in cache order. Cooling gives 2
  // and dhw gives 3. Ids 5, 6 and 7 have another type, a bare number as type and no type, and the
  // last dhw entry has no id; none of these is selected.
  getter.storeReceivedData(record("HvacSystemFunctionDescriptionListData", R"({"hvacSystemFunctionDescriptionData": [
      {"systemFunctionId": 4, "systemFunctionType": "heating"},
      {"systemFunctionId": 2, "systemFunctionType": "cooling"},
      {"systemFunctionId": 3, "systemFunctionType": "dhw"}, {"systemFunctionId": 1, "systemFunctionType": "heating"},
      {"systemFunctionId": 5, "systemFunctionType": "ventilation"}, {"systemFunctionType": "dhw"},
      {"systemFunctionId": 6, "systemFunctionType": 4294967295}, {"systemFunctionId": 7}]})"));
  // Setpoints are gathered over all functions of the wanted type, and a repeated id keeps its
  // first place only. Heating has functions 1 and 4, so 12, 10, 12 followed by 11, 10 becomes 12,
  // 10, 11. Setpoint 50 belongs to the ventilation function and 99 to no function, so neither
  // appears in an expected row.
  getter.storeReceivedData(record("HvacSystemFunctionSetpointRelationListData",
                                  R"({"hvacSystemFunctionSetpointRelationData": [
      {"systemFunctionId": 1, "setpointId": [12, 10, 12]}, {"systemFunctionId": 4, "setpointId": [11, 10]},
      {"systemFunctionId": 2, "setpointId": [20]}, {"systemFunctionId": 3, "setpointId": [30, 31]},
      {"setpointId": [99]}, {"systemFunctionId": 5, "setpointId": [50]}]})"));
  // The same gathering applies to operation modes: for heating 3, 1, 3 followed by 2, 1 becomes 3,
  // 1, 2. DHW keeps the order 7, 6 as given, so the modes themselves are not sorted. Mode 9 has no
  // system function and is left out.
  getter.storeReceivedData(record("HvacSystemFunctionOperationModeRelationListData",
                                  R"({"hvacSystemFunctionOperationModeRelationData": [
      {"systemFunctionId": 1, "operationModeId": [3, 1, 3]}, {"systemFunctionId": 4, "operationModeId": [2, 1]},
      {"systemFunctionId": 2, "operationModeId": [5]}, {"systemFunctionId": 3, "operationModeId": [7, 6]},
      {"operationModeId": [9]}]})"));
  // An overrun counts for DHW when function 3 is among those it affects, even if it affects others
  // too, so 1 is picked with its list of 1 and 3. The result is 2, 1: cache order, with the second
  // entry for 2 dropped. Overrun 4 affects only the cooling function, and the last entry has no
  // id.
  getter.storeReceivedData(record("HvacOverrunDescriptionListData", R"({"hvacOverrunDescriptionData": [
      {"overrunId": 2, "affectedSystemFunctionId": [3]}, {"overrunId": 1, "affectedSystemFunctionId": [1, 3]},
      {"overrunId": 2, "affectedSystemFunctionId": [3]}, {"overrunId": 4, "affectedSystemFunctionId": [2]},
      {"affectedSystemFunctionId": [3]}]})"));
  // The three incentive tables carry different tariff ids, 7, 9 and 8, so the expected selectors
  // reveal which table a scenario reads. The committed table scenario selects 7 under all of its
  // ids, which means that it takes the tariff from the description. Entries without a tariff id
  // are skipped.
  getter.storeReceivedData(record("IncentiveTableDescriptionData", R"({"incentiveTableDescription": [
      {"tariffDescription": {"tariffId": 7}}, {"tariffDescription": {}}, {}]})"));
  // Tariff 9 occurs in no expected row, so no scenario derives its selectors from the incentive
  // data itself.
  getter.storeReceivedData(record("IncentiveTableData", R"({"incentiveTable": [
      {"tariff": {"tariffId": 9}}, {"tariff": {}}]})"));
  // The preliminary table scenario selects tariff 8 under all of its ids, and this record is the
  // only one that holds it.
  getter.storeReceivedData(record("IncentiveTableConstraintsData", R"({"incentiveTableConstraints": [
      {"tariff": {"tariffId": 8}}, {}]})"));
  // Two series have the type plan and an id, 6 and 4. The preliminary plan scenario selects 6 and
  // the committed one selects 4, so each settles on a single plan. Note that 6 is both the first
  // and the higher id, and 4 both the last and the lower: changing these entries can change which
  // plan goes to which scenario.
  getter.storeReceivedData(record("TimeSeriesDescriptionListData", R"({"timeSeriesDescriptionData": [
      {"timeSeriesId": 6, "timeSeriesType": "plan"}, {"timeSeriesId": 2, "timeSeriesType": "singleDemand"},
      {"timeSeriesId": 4, "timeSeriesType": "plan"}, {"timeSeriesId": 1}, {"timeSeriesType": "plan"}]})"));
  // Scenarios find their key by name and use its id in the selectors. A name that occurs twice
  // gives both ids: the failsafe power limit selects 5 and 7. The duration entry without an id is
  // ignored, which leaves 6 alone, and id 8 has no name to match.
  getter.storeReceivedData(record("DeviceConfigurationKeyValueDescriptionListData",
                                  R"({"deviceConfigurationKeyValueDescriptionData": [
      {"keyId": 1, "keyName": "incentivesSimulationConcurrent"},
      {"keyId": 2, "keyName": "incentivesSimulationCyclesMax"},
      {"keyId": 3, "keyName": "incentivesTimeoutIncentiveRequest"},
      {"keyId": 4, "keyName": "incentivesWaitIncentiveWriteable"},
      {"keyId": 5, "keyName": "failsafeConsumptionActivePowerLimit"},
      {"keyId": 6, "keyName": "failsafeDurationMinimum"},
      {"keyId": 7, "keyName": "failsafeConsumptionActivePowerLimit"}, {"keyName": "failsafeDurationMinimum"},
      {"keyId": 8}]})"));
  // The selectors made for these records hold the context and the type but no characteristicId.
  // Ids 2 and 3 share both values, and the nominal maximum scenario still has just one selector.
  // The entry with the device context and the one without a context lead to no selector of their
  // own.
  getter.storeReceivedData(record("ElectricalConnectionCharacteristicListData",
                                  R"({"electricalConnectionCharacteristicData": [
      {"characteristicId": 1, "characteristicContext": "device", "characteristicType": "powerConsumptionNominalMax"},
      {"characteristicId": 2, "characteristicContext": "entity", "characteristicType": "powerConsumptionNominalMax"},
      {"characteristicId": 3, "characteristicContext": "entity", "characteristicType": "powerConsumptionNominalMax"},
      {"characteristicId": 4, "characteristicContext": "entity",
       "characteristicType": "contractualConsumptionNominalMax"},
      {"characteristicId": 5, "characteristicContext": "entity", "characteristicType": "energyCapacityNominalMax"},
      {"characteristicId": 6, "characteristicType": "energyCapacityNominalMax"}]})"));
  // A limit has to match in scope and in direction. Ids 1 and 5 do; 2 has the other direction, 3
  // has none and 4 has no scope, so the consumption limit scenario selects 1 and 5.
  getter.storeReceivedData(record("LoadControlLimitDescriptionListData", R"({"loadControlLimitDescriptionData": [
      {"limitId": 1, "scopeType": "activePowerLimit", "limitDirection": "consume"},
      {"limitId": 2, "scopeType": "activePowerLimit", "limitDirection": "produce"},
      {"limitId": 3, "scopeType": "activePowerLimit"}, {"limitId": 4, "limitDirection": "consume"},
      {"limitId": 5, "scopeType": "activePowerLimit", "limitDirection": "consume"}]})"));
}

// "identifier: id=[selectors] ..." for every id that holds selectors.
std::string selectorsOf(const Specialization& s) {
  // Each scenario needs a getter of its own, because scenarios reuse ids for different functions.
  // Id 47 is a configuration key for itpcmMaxSimulationCycles and a measurement for
  // evsocStateOfHealth, and a getter throws when an id that is bound to one function is registered
  // for another.
  SpineDataGetter getter;
  fillCache(getter);
  // The cache has to be filled before this call, since the ids in the selectors are taken from the
  // cached records.
  s.makeSelectors(getter);
  std::ostringstream out;
  out << s.getIdentifier() << ':';
  // The getter is probed id by id. The highest id in the expected rows is 10009, so the bound has
  // to be raised if a scenario gets an id above 10010; its selectors would otherwise go unnoticed
  // here.
  for (int id = 0; id <= 10010; ++id) {
    if (!getter.hasSelectors(id)) continue;
    out << ' ' << id << "=[";
    // Selectors follow each other without a separator and in the order in which the getter holds
    // them, so a changed order or a repeated selector makes the row differ.
    for (const auto& selector : getter.getSelectorList(id)) out << compact(dd::selectorsToJson(*selector));
    out << ']';
  }
  return out.str();
}

TEST(Scenarios, EveryScenarioMakesItsSelectorsFromTheCache) {
  // Several ids of a scenario can hold the same kind of selector: for the heating setpoint, 31
  // selects system functions while 32 and 34 both select setpoints. The two unsolicited update
  // rows end at the colon because those scenarios make no selectors. The monitoring and
  // configuration overruns pick the same overruns, but only mdsfOverrun also selects a system
  // function, under 69.
  const std::vector<std::string> expected = {
      R"(mrtTemperature: 84=[{"measurementId":1}{"measurementId":3}] )"
      R"(85=[{"measurementId":1}{"measurementId":3}] 86=[{"measurementId":1}{"measurementId":3}])",
      R"(mdtTemperature: 70=[{"measurementId":2}] 71=[{"measurementId":2}] 72=[{"measurementId":2}])",
      R"(crhtHeatingTemperatureSetpoint: 31=[{"systemFunctionId":1}{"systemFunctionId":4}] )"
      R"(32=[{"setpointId":12}{"setpointId":10}{"setpointId":11}] )"
      R"(34=[{"setpointId":12}{"setpointId":10}{"setpointId":11}])",
      R"(crctCoolingTemperatureSetpoint: 21=[{"systemFunctionId":2}] 22=[{"setpointId":20}] )"
      R"(24=[{"setpointId":20}])",
      R"(cdtTemperatureSetpoint: 11=[{"systemFunctionId":3}] 12=[{"setpointId":30}{"setpointId":31}] )"
      R"(14=[{"setpointId":30}{"setpointId":31}])",
      R"(crcsfOperationMode: 15=[{"operationModeId":5}] 17=[{"systemFunctionId":2}] )"
      R"(18=[{"systemFunctionId":2}])",
      R"(crhsfOperationMode: 25=[{"operationModeId":3}{"operationModeId":1}{"operationModeId":2}] )"
      R"(27=[{"systemFunctionId":1}{"systemFunctionId":4}] 28=[{"systemFunctionId":1}{"systemFunctionId":4}])",
      R"(mdsfOperationMode: 62=[{"operationModeId":7}{"operationModeId":6}] 64=[{"systemFunctionId":3}])",
      R"(mdsfOverrun: 67=[{"overrunId":2}{"overrunId":1}] 69=[{"systemFunctionId":3}])",
      R"(cdsfOperationMode: 1=[{"operationModeId":7}{"operationModeId":6}] 3=[{"systemFunctionId":3}] )"
      R"(4=[{"systemFunctionId":3}])",
      R"(cdsfOverrun: 6=[{"overrunId":2}{"overrunId":1}])",
      R"(itpcmConcurrentSimulationCapability: 45=[{"keyId":1}] 46=[{"keyId":1}])",
      R"(itpcmMaxSimulationCycles: 47=[{"keyId":2}] 48=[{"keyId":2}])",
      R"(itpcmTimeoutIncentiveRequest: 54=[{"keyId":3}] 55=[{"keyId":3}])",
      R"(itpcmTimeoutWaitWriteable: 56=[{"keyId":4}] 57=[{"keyId":4}])",
      R"(itpcmCommittedIncentiveTable: 35=[{"tariff":{"tariffId":7}}] 36=[{"tariff":{"tariffId":7}}] )"
      R"(37=[{"tariff":{"tariffId":7}}])",
      R"(itpcmCommittedPowerPlan: 41=[{"timeSeriesId":4}] 42=[{"timeSeriesId":4}])",
      R"(itpcmPreliminaryIncentiveTable: 49=[{"tariff":{"tariffId":8}}] 50=[{"tariff":{"tariffId":8}}] )"
      R"(51=[{"tariff":{"tariffId":8}}])",
      R"(itpcmPreliminaryPowerPlan: 52=[{"timeSeriesId":6}] 53=[{"timeSeriesId":6}])",
      R"(itpcmCommittedIncentiveTableUnsolicitedUpdate:)",
      R"(itpcmCommittedPowerPlanUnsolicitedUpdate:)",
      R"(lpcConsumptionPowerLimit: 10003=[{"limitId":1}{"limitId":5}])",
      R"(lpcPowerConsumptionNominalMax: )"
      R"(10009=[{"characteristicContext":"entity","characteristicType":"powerConsumptionNominalMax"}])",
      R"(lpcFailsafeDurationMinimum: 10007=[{"keyId":6}] 10008=[{"keyId":6}])",
      R"(lpcFailsafeConsumptionPowerLimit: 10005=[{"keyId":5}{"keyId":7}] 10006=[{"keyId":5}{"keyId":7}])",
      R"(lpcContractualConsumptionNominalMax: )"
      R"(10004=[{"characteristicContext":"entity","characteristicType":"contractualConsumptionNominalMax"}])",
      R"(evsocStateOfCharge: 44=[{"measurementId":5}{"measurementId":5}])",
      R"(evsocStateOfHealth: 47=[{"measurementId":6}])",
      R"(evsocTravelRange: 50=[{"measurementId":7}])",
      R"(evsocNominalCapacity: )"
      R"(41=[{"characteristicContext":"entity","characteristicType":"energyCapacityNominalMax"}])",
  };
  std::vector<std::string> actual;
  for (const auto& s : allScenarios()) actual.push_back(selectorsOf(*s));
  EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace dorv::usecase::core::client
