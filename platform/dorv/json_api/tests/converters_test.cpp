// The JSON forms of numbers and limits: what is written, what is read back,
// and what is refused.
#include "platform/dorv/json_api/converters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "foundation/clock/clock.h"
#include "platform/dorv/spine/engine_clock.h"

namespace dorv::json_api {
namespace {

using namespace std::chrono_literals;
using usecase::Limit;
using usecase::Number;

jsoncpp::Value parse(const std::string& text) {
  jsoncpp::Value v;
  EXPECT_TRUE(jsoncpp::Reader().parse(text, v)) << text;
  return v;
}

class ConvertersTest : public ::testing::Test {
 protected:
  ConvertersTest() { dorv_datagram::setEngineClock(clock); }
  ~ConvertersTest() override { dorv_datagram::setEngineClock(nullptr); }
  std::shared_ptr<hesk::clock::ManualClock> clock = std::make_shared<hesk::clock::ManualClock>();
};

TEST_F(ConvertersTest, NumbersRoundTrip) {
  for (const Number& n : {Number(0, 0), Number(-125, -1), Number(INT64_MAX, 32767), Number(INT64_MIN, -32768)}) {
    const jsoncpp::Value j = numberToJson(n);
    EXPECT_EQ(j["number"].asInt64(), n.getNumber());
    EXPECT_EQ(j["scale"].asInt(), n.getScale());
    const Number back = toNumber(j);
    EXPECT_EQ(back.getNumber(), n.getNumber());
    EXPECT_EQ(back.getScale(), n.getScale());
  }
  EXPECT_EQ(toNumber(parse(R"({"number": 42, "scale": -1, "unit": "W"})")), Number(42, -1));
}

TEST_F(ConvertersTest, BadNumbersAreRefused) {
  for (const char* bad : {R"(42)", R"({"number": 1})", R"({"scale": 1})", R"({"number": 1.5, "scale": 0})",
                          R"({"number": "1", "scale": 0})", R"({"number": 1, "scale": 32768})",
                          R"({"number": 18446744073709551615, "scale": 0})", R"({"number": 1, "scale": true})", "null"})
    EXPECT_THROW(toNumber(parse(bad)), std::invalid_argument) << bad;
}

TEST_F(ConvertersTest, LimitsCarryTheSecondsLeft) {
  Limit limit(Number(4200, 0), true);
  EXPECT_EQ(limitToJson(limit), parse(R"({"value": {"number": 4200, "scale": 0}, "isActive": true})"));
  limit.setDuration(7200);
  clock->Advance(1500ms);
  EXPECT_EQ(limitToJson(limit), parse(R"({"value": {"number": 4200, "scale": 0}, "isActive": true, "duration": 7198})"));
  clock->Advance(8000s);
  EXPECT_EQ(limitToJson(limit)["duration"], 0);

  const Limit read = toLimit(parse(R"({"value": {"number": 5, "scale": 3}, "isActive": false, "duration": 60, "x": 1})"));
  EXPECT_EQ(read.getValue(), Number(5, 3));
  EXPECT_FALSE(read.isActive());
  EXPECT_EQ(read.getRelativeToNow(), dorv_datagram::DorvDuration(60, 0));
  EXPECT_FALSE(toLimit(parse(R"({"value": {"number": 1, "scale": 0}, "isActive": true})")).hasDuration());
  EXPECT_EQ(toLimit(limitToJson(read)), read);
}

TEST_F(ConvertersTest, BadLimitsAreRefused) {
  for (const char* bad : {R"({"isActive": true})", R"({"value": {"number": 1, "scale": 0}})",
                          R"({"value": {"number": 1, "scale": 0}, "isActive": 1})",
                          R"({"value": 1, "isActive": true})",
                          R"({"value": {"number": 1, "scale": 0}, "isActive": true, "duration": -1})",
                          R"({"value": {"number": 1, "scale": 0}, "isActive": true, "duration": 1.5})",
                          R"({"value": {"number": 1, "scale": 0}, "isActive": true, "duration": "60"})",
                          R"({"value": {"number": 1, "scale": 0}, "isActive": true, "duration": 18446744073709551615})",
                          R"([])"})
    EXPECT_THROW(toLimit(parse(bad)), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace dorv::json_api
