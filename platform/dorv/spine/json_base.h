// Building blocks of the records' JSON form (json_form.h, generated): the
// text forms of durations and date-times, checked reading of numbers,
// strings and lists, and the error that names the member at fault.
//
//   duration   "PT4S", "PT0.250S", "-PT90S"; read also "P1DT2H3M4.5S"
//   date-time  "2026-12-16T15:04:05.000Z" (DorvDateTime::toString); read
//              also without milliseconds or without the "Z"
//   date       "2026-12-16"; time "15:04:05.000" (milliseconds optional)
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dorv/spine/datagram_base.h"

namespace dorv_datagram::json_form {

// A JSON value that is not the form of the record; the text starts with the
// path of the member ("DeviceDiagnosisStateData.operatingState: ...").
class FormError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

std::string toText(const DorvDuration& d);
std::string toText(const DorvDateTime& t);
// Throw FormError (with `where`) for text that is not the form.
DorvDuration durationFromText(const std::string& text, const std::string& where);
DorvDateTime dateTimeFromText(const std::string& text, const std::string& where);
DorvDate dateFromText(const std::string& text, const std::string& where);
DorvTime timeFromText(const std::string& text, const std::string& where);

inline Json::Value write(const DorvDuration& d) { return Json::Value(toText(d)); }
inline Json::Value write(const DorvDateTime& t) { return Json::Value(toText(t)); }
inline Json::Value write(const DorvDate& d) { return Json::Value(d.toString()); }
inline Json::Value write(const DorvTime& t) { return Json::Value(t.toString()); }

[[noreturn]] void fail(const std::string& where, const std::string& what);

// An unsigned number as a JSON reader gives it back (signed while it fits),
// so that a written value equals the same value read from text.
inline Json::Value writeUnsigned(std::uint64_t v) {
  if (v <= static_cast<std::uint64_t>(std::numeric_limits<Json::Int64>::max()))
    return Json::Value(static_cast<Json::Int64>(v));
  return Json::Value(static_cast<Json::UInt64>(v));
}

bool readBool(const Json::Value& j, const std::string& where);
std::string readString(const Json::Value& j, const std::string& where);
DorvDuration readDuration(const Json::Value& j, const std::string& where);
DorvDateTime readDateTime(const Json::Value& j, const std::string& where);
DorvDate readDate(const Json::Value& j, const std::string& where);
DorvTime readTime(const Json::Value& j, const std::string& where);
// A flag member: {} (or true) sets it, false leaves it unset.
bool readFlag(const Json::Value& j, const std::string& where);
// An object whose members all are among `names`.
void checkMembers(const Json::Value& j, const std::string& where, std::initializer_list<const char*> names);

template <class T>
T readUnsigned(const Json::Value& j, const std::string& where) {
  if (!j.isIntegral() || !j.isUInt64() || j.asUInt64() > std::numeric_limits<T>::max())
    fail(where, "expected an integer from 0 to " + std::to_string(std::numeric_limits<T>::max()));
  return static_cast<T>(j.asUInt64());
}

template <class T>
T readSigned(const Json::Value& j, const std::string& where) {
  if (!j.isIntegral() || !j.isInt64() || j.asInt64() > std::numeric_limits<T>::max() ||
      j.asInt64() < std::numeric_limits<T>::min())
    fail(where, "expected an integer from " + std::to_string(std::numeric_limits<T>::min()) + " to " +
                    std::to_string(std::numeric_limits<T>::max()));
  return static_cast<T>(j.asInt64());
}

template <class T, class F>
Json::Value writeList(const std::vector<T>& list, F each) {
  Json::Value out(Json::arrayValue);
  for (const auto& e : list) out.append(each(e));
  return out;
}

template <class T, class F>
std::vector<T> readList(const Json::Value& j, const std::string& where, F each) {
  if (!j.isArray()) fail(where, "expected a list");
  std::vector<T> out;
  for (Json::ArrayIndex i = 0; i < j.size(); ++i) out.push_back(each(j[i], where + "[" + std::to_string(i) + "]"));
  return out;
}

// A polymorphic payload or selector as {"<its record name>": <its form>}.
template <class T, class F, class N>
Json::Value writeTagged(const std::shared_ptr<T>& p, F form, N name) {
  if (!p) return Json::Value();
  Json::Value out(Json::objectValue);
  out[name(*p)] = form(*p);
  return out;
}

template <class T>
std::shared_ptr<T> readTagged(const Json::Value& j, const std::string& where,
                              std::shared_ptr<T> (*byName)(const std::string&, const Json::Value&, const std::string&)) {
  if (!j.isObject() || j.size() != 1) fail(where, "expected {\"<record name>\": {...}}");
  const std::string name = j.getMemberNames().front();
  return byName(name, j[name], where + "." + name);
}

}  // namespace dorv_datagram::json_form
