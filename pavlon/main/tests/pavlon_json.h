#pragma once
// JSON texts as the black-box tests and the benchmarks read them: messages
// from the broker, journal lines and texts written in a test.
#include <memory>
#include <string>

#include <json/json.h>

namespace pavlon_test {

// Reads `text` into `value`; false, with the reader's account in `errors`,
// when it is no JSON text.
inline bool parseInto(const std::string& text, Json::Value& value, std::string& errors) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}

// A JSON text, or null when it is not one.
inline Json::Value parse(const std::string& text) {
  Json::Value v;
  std::string errors;
  if (!parseInto(text, v, errors)) return Json::Value();
  return v;
}

}  // namespace pavlon_test
