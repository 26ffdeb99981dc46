// The JSON forms of measurements and constraints: both ways, what is left
// out, and the values the readers refuse.
#include "platform/dorv/json_api/converters.h"
#include "platform/dorv/spine/tests/json_text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace dorv::json_api {
namespace {

using usecase::AcPhase;
using usecase::AcPhasePair;
using usecase::Measurement;
using usecase::MeasurementConstraints;
using usecase::Number;

jsoncpp::Value parse(const std::string& text) { return dorv_test::parseJson(text); }

std::string text(const jsoncpp::Value& value) {
  jsoncpp::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return jsoncpp::writeString(builder, value);
}

TEST(MeasurementConverters, MeasurementsBothWays) {
  struct Case {
    Measurement measurement;
    std::string json;
  };
  const std::vector<Case> cases = {
      {Measurement(Number(2305, -1)), R"({"value":{"number":2305,"scale":-1}})"},
      {Measurement(Number(-7, 3), Measurement::State(Measurement::State::normal)),
       R"({"value":{"number":-7,"scale":3},"valueState":"normal"})"},
      {Measurement(Number(0, 0), Measurement::State(Measurement::State::outOfRange)),
       R"({"value":{"number":0,"scale":0},"valueState":"outOfRange"})"},
      {Measurement(Number(1, 0), Measurement::State(Measurement::State::error)),
       R"({"value":{"number":1,"scale":0},"valueState":"error"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(text(measurementToJson(c.measurement)), c.json);
    EXPECT_EQ(toMeasurement(parse(c.json)), c.measurement);
    EXPECT_EQ(text(measurementToJson(toMeasurement(parse(c.json)))), c.json);
  }
}

TEST(MeasurementConverters, ConstraintsAreAlwaysAnObjectOfTheMembersSet) {
  EXPECT_EQ(text(measurementConstraintsToJson(MeasurementConstraints())), "{}");
  EXPECT_EQ(text(measurementConstraintsToJson(MeasurementConstraints(Number(0, 0), std::nullopt, Number(5, -1)))),
            R"({"min":{"number":0,"scale":0},"stepSize":{"number":5,"scale":-1}})");
  const MeasurementConstraints full(Number(-32, 0), Number(32, 0), Number(1, 0));
  EXPECT_EQ(toMeasurementConstraints(measurementConstraintsToJson(full)), full);
  // A constraint request carries the actor id beside them.
  EXPECT_EQ(toMeasurementConstraints(parse(R"({"actorId": "a1", "max": {"number": 11, "scale": 3}})")),
            MeasurementConstraints(std::nullopt, Number(11, 3), std::nullopt));
}

TEST(MeasurementConverters, MalformedValuesRaiseInvalidArgument) {
  const std::vector<std::string> measurements = {
      "null", "[]", "5", "{}", R"({"value": 230})", R"({"value": {"number": 230}})",
      R"({"value": {"number": 2.5, "scale": 0}})", R"({"value": {"number": "230", "scale": 0}})",
      R"({"value": {"number": 1, "scale": 40000}})", R"({"value": {"number": 1, "scale": 0}, "valueState": "fine"})",
      R"({"value": {"number": 1, "scale": 0}, "valueState": 0})",
  };
  for (const auto& m : measurements) EXPECT_THROW(toMeasurement(parse(m)), std::invalid_argument) << m;
  const std::vector<std::string> constraints = {
      "null", "[]", R"({"min": 1})", R"({"max": {"number": 1}})", R"({"stepSize": {"number": 1, "scale": 0.5}})",
  };
  for (const auto& c : constraints) EXPECT_THROW(toMeasurementConstraints(parse(c)), std::invalid_argument) << c;
}

TEST(MeasurementConverters, PhaseNames) {
  const std::vector<std::pair<AcPhase, std::string>> phases = {{AcPhase::a, "a"}, {AcPhase::b, "b"}, {AcPhase::c, "c"}};
  for (const auto& [phase, name] : phases) {
    EXPECT_EQ(std::string(toString(phase)), name);
    EXPECT_EQ(toAcPhase(name), phase);
  }
  const std::vector<std::pair<AcPhasePair, std::string>> pairs = {
      {AcPhasePair::an, "a-n"}, {AcPhasePair::bn, "b-n"}, {AcPhasePair::cn, "c-n"},
      {AcPhasePair::ab, "a-b"}, {AcPhasePair::bc, "b-c"}, {AcPhasePair::ca, "c-a"}};
  for (const auto& [pair, name] : pairs) {
    EXPECT_EQ(std::string(toString(pair)), name);
    EXPECT_EQ(toAcPhasePair(name), pair);
  }
  EXPECT_EQ(toString(static_cast<AcPhase>(3)), nullptr);
  EXPECT_EQ(toString(static_cast<AcPhasePair>(6)), nullptr);
  EXPECT_FALSE(toAcPhase("a-n"));
  EXPECT_FALSE(toAcPhasePair("A-N"));
}

}  // namespace
}  // namespace dorv::json_api
