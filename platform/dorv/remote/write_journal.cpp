#include "platform/dorv/remote/write_journal.h"

#include "platform/dorv/remote/scenario_spine.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace dorv::remote_sim {

WriteJournal::WriteJournal(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "we"), &std::fclose) {
  if (!file_) throw std::runtime_error("cannot open journal " + path + ": " + std::strerror(errno));
}

Json::Value writeJournalLine(const RecordedWrite& write) {
  Json::Value line(Json::objectValue);
  line["kind"] = "write";
  line["actorId"] = write.actorId;
  line["msgCounter"] = Json::Value::UInt64(write.write.msgCounter);
  line["dataId"] = write.write.id;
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
