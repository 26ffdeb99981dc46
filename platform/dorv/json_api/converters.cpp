#include "platform/dorv/json_api/converters.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace dorv::json_api {
namespace {

const jsoncpp::Value& member(const jsoncpp::Value& object, const char* name, const char* form) {
  if (!object.isObject()) throw std::invalid_argument(std::string("A ") + form + " is an object");
  const jsoncpp::Value* found = object.find(name, name + std::char_traits<char>::length(name));
  if (found == nullptr) throw std::invalid_argument(std::string("A ") + form + " needs \"" + name + "\"");
  return *found;
}

}  // namespace

jsoncpp::Value numberToJson(const usecase::Number& number) {
  jsoncpp::Value out(jsoncpp::objectValue);
  out["number"] = jsoncpp::Value::Int64(number.getNumber());
  out["scale"] = number.getScale();
  return out;
}

usecase::Number toNumber(const jsoncpp::Value& value) {
  const jsoncpp::Value& number = member(value, "number", "number");
  const jsoncpp::Value& scale = member(value, "scale", "number");
  if (!number.isIntegral() || !number.isInt64()) throw std::invalid_argument("\"number\" is no 64-bit integer");
  if (!scale.isIntegral() || !scale.isInt() || scale.asInt() < std::numeric_limits<std::int16_t>::min() ||
      scale.asInt() > std::numeric_limits<std::int16_t>::max())
    throw std::invalid_argument("\"scale\" is no integer from -32768 to 32767");
  return usecase::Number(number.asInt64(), static_cast<std::int16_t>(scale.asInt()));
}

jsoncpp::Value limitToJson(const usecase::Limit& limit) {
  jsoncpp::Value out(jsoncpp::objectValue);
  out["value"] = numberToJson(limit.getValue());
  out["isActive"] = limit.isActive();
  // Seconds left always fit a signed count (the limit's milliseconds do), so
  // the value reads back as the same integer type.
  if (auto left = limit.getRelativeToNow()) out["duration"] = jsoncpp::Value::Int64(left->getSeconds());
  return out;
}

usecase::Limit toLimit(const jsoncpp::Value& value) {
  const usecase::Number number = toNumber(member(value, "value", "limit"));
  const jsoncpp::Value& active = member(value, "isActive", "limit");
  if (!active.isBool()) throw std::invalid_argument("\"isActive\" is no boolean");
  usecase::Limit limit(number, active.asBool());
  if (const jsoncpp::Value* duration = value.find("duration", "duration" + 8)) {
    if (!duration->isIntegral() || !duration->isUInt64())
      throw std::invalid_argument("\"duration\" is no whole number of seconds from 0");
    limit.setDuration(duration->asUInt64());
  }
  return limit;
}

}  // namespace dorv::json_api
