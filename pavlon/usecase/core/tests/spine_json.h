#pragma once
// For tests: JSON values and SPINE records written as JSON text.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/dorv/spine/json_form.h"

namespace dorv::usecase::test_support {

// The JSON text as a value; a text that does not parse fails the test.
inline Json::Value parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
  return v;
}

// The record of the SPINE data type `name` ("MeasurementListData") from its
// JSON form.
inline std::shared_ptr<dorv_datagram::CmdData> record(const std::string& name, const std::string& json) {
  return dorv_datagram::cmdDataFromJsonByName(name, parse(json), name);
}

}  // namespace dorv::usecase::test_support
