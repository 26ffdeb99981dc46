#pragma once
// For tests: JSON values and SPINE records written as JSON text.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/dorv/spine/json_form.h"
#include "platform/dorv/spine/tests/json_text.h"

namespace dorv::usecase::test_support {

// The JSON text as a value; a text that does not parse fails the test.
inline Json::Value parse(const std::string& text) { return dorv_test::parseJson(text); }

// The record of the SPINE data type `name` ("MeasurementListData") from its
// JSON form.
inline std::shared_ptr<dorv_datagram::CmdData> record(const std::string& name, const std::string& json) {
  return dorv_datagram::cmdDataFromJsonByName(name, parse(json), name);
}

}  // namespace dorv::usecase::test_support
