/*
 * Turns the SPINE keys of an entity's JSON into EntitySpec fields, and turns datagrams and
 * commands back into journal JSON. Each optional key is checked for its shape before it is read,
 * and an absent key leaves the spec's default in place. Faults in the JSON forms arrive as
 * FormError exceptions, which are caught here and become a false or null return with the text in
 * error. Reading stops at the first fault, so the spec keeps whatever was read before it.
 */
#include "platform/dorv/remote/scenario_spine.h"

#include <cstdlib>
#include <string_view>

#include "platform/dorv/spine/functions.h"
#include "platform/dorv/spine/json_form.h"

#include <algorithm>

namespace dorv::remote_sim {
namespace {

// A data id as the key of "selectors": decimal digits that fit an int.
bool readDataId(const std::string& text, int& id) {
  // Nine digits give at most 999999999, which a 32-bit int holds, so atoi below cannot overflow. A
  // ten-digit key is refused even if its value would fit.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  id = std::atoi(text.c_str());
  return true;
}

// "selectors": {"<data id>": [{"<selectors class>": {...}}, ...]}; all
// selectors of one id of one class, whose list record names the function.
bool readPinnedSelectors(const Json::Value& value, EntitySpec& spec, std::string& error) {
  if (!value.isObject()) {
    error = "bad \"selectors\" (an object of selector lists by data id)";
    return false;
  }
  for (const auto& key : value.getMemberNames()) {
    int id = 0;
    if (!readDataId(key, id)) {
      error = "bad data id \"" + key + "\" in \"selectors\"";
      return false;
    }
    const Json::Value& list = value[key];
    if (!list.isArray()) {
      error = "bad selector list of data id " + key;
      return false;
    }
    EntitySpec::PinnedSelectors pinned;
    std::string className;
    for (const auto& item : list) {
      try {
        auto selector = dorv_datagram::json_form::readTagged<dorv_datagram::DataSelectors>(
            item, "selectors." + key, &dorv_datagram::selectorsFromJsonByName);
        // The name is copied because getMemberNames returns a temporary vector.
        const std::string name = item.getMemberNames().front();
        if (!className.empty() && name != className) {
          error = "selectors of more than one class under data id " + key;
          return false;
        }
        className = name;
        pinned.selectors.push_back(std::move(selector));
      } catch (const dorv_datagram::json_form::FormError& e) {
        error = e.what();
        return false;
      }
    }
    // An empty list skips this block: no class names a function, so pinned.function stays unset.
    // The id still gets its entry below, which differs from leaving the id out.
    if (!className.empty()) {
      constexpr std::string_view kSuffix = "Selectors";
      // Cuts the nine characters of the suffix: "XyzListDataSelectors" (20) becomes "XyzListData"
      // (11). A name must be longer than the suffix, so the record name looked up is never empty.
      const auto type = className.size() > kSuffix.size()
                            ? dorv_datagram::cmdDataTypeOfName(className.substr(0, className.size() - kSuffix.size()))
                            : std::nullopt;
      if (!type) {
        error = "no list record for " + className;
        return false;
      }
      pinned.function = dorv_datagram::functionOfType(*type);
    }
    // This assigns rather than merges. "7" and "07" are both id 7, and the one read later replaces
    // the other.
    spec.selectors[id] = std::move(pinned);
  }
  return true;
}

}  // namespace

bool readEntitySpineKeys(const Json::Value& entity, EntitySpec& spec, std::string& error) {
  if (entity.isMember("data")) {
    const Json::Value& data = entity["data"];
    if (!data.isObject()) {
      error = "bad \"data\" (an object of records by name)";
      return false;
    }
    for (const auto& name : data.getMemberNames()) {
      auto record = readRecord(name, data[name], error);
      // readRecord has already set error, so the null only needs passing on.
      if (!record) return false;
      spec.data.push_back(std::move(record));
    }
  }
  if (entity.isMember("selectors") && !readPinnedSelectors(entity["selectors"], spec, error)) return false;
  if (entity.isMember("subscribeDeviceDiagnosis")) {
    // Only a JSON true or false passes; a number such as 1 is refused.
    if (!entity["subscribeDeviceDiagnosis"].isBool()) {
      error = "bad \"subscribeDeviceDiagnosis\"";
      return false;
    }
    spec.subscribeDeviceDiagnosis = entity["subscribeDeviceDiagnosis"].asBool();
  }
  if (entity.isMember("subscriptionAnswer")) {
    // Negative numbers and fractions fail here, so asUInt below cannot throw for its range.
    if (!entity["subscriptionAnswer"].isUInt()) {
      error = "bad \"subscriptionAnswer\"";
      return false;
    }
    spec.subscriptionAnswer = entity["subscriptionAnswer"].asUInt();
  }
  return true;
}

// Only FormError becomes a null result; any other exception passes through to the caller.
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
  // A command that deletes data shows its filters, as a write does.
  const auto& filters = datagram.getCmd().getFilter();
  // One DELETE filter is enough to list all filters of the command. getCmdControlIsSet is tested
  // first, so the control is read only from a filter that has one.
  const bool deletes = std::any_of(filters.begin(), filters.end(), [](const auto& f) {
    return f.getCmdControlIsSet() && f.getCmdControl() == dorv_datagram::CmdControl::DELETE;
  });
  if (deletes) {
    Json::Value list(Json::arrayValue);
    for (const auto& filter : filters) list.append(toJson(filter));
    line["filter"] = list;
  }
  return line;
}

// Both keys are set in every case: no payload gives {} and no filters give [], so a reader of the
// line need not test for them.
void addWriteData(Json::Value& line, const dorv_datagram::Cmd& cmd) {
  line["data"] = cmd.getData() ? dorv_datagram::cmdDataToJson(*cmd.getData()) : Json::Value(Json::objectValue);
  Json::Value filters(Json::arrayValue);
  for (const auto& filter : cmd.getFilter()) filters.append(toJson(filter));
  line["filter"] = filters;
}

}  // namespace dorv::remote_sim
