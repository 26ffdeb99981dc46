#include "platform/dorv/remote/scenario_spine.h"

#include "platform/dorv/spine/json_form.h"

namespace dorv::remote_sim {

bool readEntitySpineKeys(const Json::Value& entity, EntitySpec& spec, std::string& error) {
  if (entity.isMember("data")) {
    const Json::Value& data = entity["data"];
    if (!data.isObject()) {
      error = "bad \"data\" (an object of records by name)";
      return false;
    }
    for (const auto& name : data.getMemberNames()) {
      auto record = readRecord(name, data[name], error);
      if (!record) return false;
      spec.data.push_back(std::move(record));
    }
  }
  if (entity.isMember("subscribeDeviceDiagnosis")) {
    if (!entity["subscribeDeviceDiagnosis"].isBool()) {
      error = "bad \"subscribeDeviceDiagnosis\"";
      return false;
    }
    spec.subscribeDeviceDiagnosis = entity["subscribeDeviceDiagnosis"].asBool();
  }
  if (entity.isMember("subscriptionAnswer")) {
    if (!entity["subscriptionAnswer"].isUInt()) {
      error = "bad \"subscriptionAnswer\"";
      return false;
    }
    spec.subscriptionAnswer = entity["subscriptionAnswer"].asUInt();
  }
  return true;
}

std::shared_ptr<dorv_datagram::CmdData> readRecord(const std::string& recordName, const Json::Value& data,
                                                   std::string& error) {
  try {
    return dorv_datagram::cmdDataFromJsonByName(recordName, data, recordName);
  } catch (const dorv_datagram::json_form::FormError& e) {
    error = e.what();
    return nullptr;
  }
}

Json::Value datagramJournalLine(const std::string& device, const dorv_datagram::Datagram& datagram) {
  const auto& header = datagram.getHeader();
  Json::Value line(Json::objectValue);
  line["kind"] = "datagram";
  line["device"] = device;
  line["from"] = header.getAddressSource().toString();
  line["to"] = header.getAddressDestination().toString();
  line["classifier"] = toJson(header.getCmdClassifier());
  if (const auto data = datagram.getCmdData()) {
    line["record"] = dorv_datagram::CmdData::getStringFromType(data->getDataType());
    line["data"] = dorv_datagram::cmdDataToJson(*data);
  }
  return line;
}

void addWriteData(Json::Value& line, const dorv_datagram::Cmd& cmd) {
  line["data"] = cmd.getData() ? dorv_datagram::cmdDataToJson(*cmd.getData()) : Json::Value(Json::objectValue);
  Json::Value filters(Json::arrayValue);
  for (const auto& filter : cmd.getFilter()) filters.append(toJson(filter));
  line["filter"] = filters;
}

}  // namespace dorv::remote_sim
