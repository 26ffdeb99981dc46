#pragma once
// For tests: a JSON text read as a value.  A text that does not parse fails
// the calling test with the reader's account and the text itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <json/json.h>

namespace dorv_test {

inline Json::Value parseJson(const std::string& text) {
  Json::Value value;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors << text;
  return value;
}

}  // namespace dorv_test
