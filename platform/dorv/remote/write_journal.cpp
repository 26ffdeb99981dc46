#include "platform/dorv/remote/write_journal.h"

#include "platform/dorv/remote/adapter_reports.h"
#include "platform/dorv/remote/scenario_spine.h"

#include <any>

#include "platform/dorv/framework/adapter_write.h"
#include "platform/dorv/remote/fswg_adapter.h"
#include "platform/dorv/remote/mcsgrc_adapter.h"
#include "platform/dorv/framework/inverter_values.h"
#include "platform/dorv/json_api/converters.h"
#include "platform/dorv/json_api/inverter_converters.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace dorv::remote_sim {

WriteJournal::WriteJournal(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "we"), &std::fclose) {
  if (!file_) throw std::runtime_error("cannot open journal " + path + ": " + std::strerror(errno));
}

namespace {

// The argument of an adapter's command as the journal shows it: nothing as
// null, a point in time as its milliseconds since the Unix epoch, a
// selection of a power sequence as {"idPowerSequence", "startTime"}, a
// number {"number", "scale"}, a set-point {"value", "isActive"}, a control
// mode, a duration in seconds and a smart-grid-ready condition as their
// numbers.
Json::Value adapterValue(const std::any& value) {
  if (!value.has_value()) return Json::Value();
  if (const auto* time = std::any_cast<dorv_datagram::DorvDateTime>(&value))
    return Json::Value::Int64(time->toEpochMilliSeconds());
  if (const auto* selection = std::any_cast<usecase::whitegoods::client::FswgSelection>(&value)) {
    Json::Value out(Json::objectValue);
    out["idPowerSequence"] = Json::Value::UInt(selection->id);
    out["startTime"] = Json::Value::Int64(selection->startTime.toEpochMilliSeconds());
    return out;
  }
  if (const auto* number = std::any_cast<usecase::Number>(&value)) return json_api::numberToJson(*number);
  if (const auto* setpoint = std::any_cast<usecase::inverter::Setpoint>(&value))
    return json_api::inverter::setpointToJson(*setpoint);
  if (const auto* mode = std::any_cast<usecase::inverter::ControlMode>(&value))
    return Json::Value::UInt(static_cast<std::uint32_t>(mode->getValue()));
  if (const auto* seconds = std::any_cast<std::uint32_t>(&value)) return Json::Value::UInt(*seconds);
  if (const auto* condition = std::any_cast<usecase::hvac::SmartGridReadyCondition>(&value))
    return Json::Value::UInt(condition->raw());
  Json::Value written = adapterWriteToJson(value);
  if (!written.isNull()) return written;
  return Json::Value("<unknown>");
}

}  // namespace

Json::Value writeJournalLine(const RecordedWrite& write) {
  Json::Value line(Json::objectValue);
  line["kind"] = "write";
  line["actorId"] = write.actorId;
  line["msgCounter"] = Json::Value::UInt64(write.write.msgCounter);
  // A command of a use-case adapter: its use case, operation and argument.
  if (const auto* command = dynamic_cast<const usecase::core::client::AdapterWrite*>(write.write.cmd.getData().get())) {
    line["useCase"] = command->getUseCase();
    line["operation"] = command->getOperation();
    line["value"] = adapterValue(command->getValue());
    return line;
  }
  line["dataId"] = write.write.id;
  if (write.write.cmd.getFunctionIsSet()) line["function"] = Json::Value::UInt(write.write.cmd.getFunction().getValue());
  const auto& data = write.write.cmd.getData();
  line["record"] = data ? dorv_datagram::CmdData::getStringFromType(data->getDataType()) : std::string();
  addWriteData(line, write.write.cmd);
  return line;
}

void WriteJournal::recordWrite(const RecordedWrite& write) { append(writeJournalLine(write)); }

void WriteJournal::append(const Json::Value& line) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  const std::string text = Json::writeString(builder, line) + "\n";
  std::lock_guard lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), file_.get());
  std::fflush(file_.get());
}

}  // namespace dorv::remote_sim
