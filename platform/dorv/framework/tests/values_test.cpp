#include <gtest/gtest.h>

#include "platform/dorv/framework/values.h"

namespace dorv::usecase {
namespace {

TEST(Number, ComparesByValueAcrossScales) {
  struct Case {
    Number a, b;
    bool equal, less;
  };
  const std::vector<Case> cases = {
      {Number(10, 0), Number(1, 1), true, false},
      {Number(15, -1), Number(2, 0), false, true},
      {Number(-3, 0), Number(-30, -1), true, false},
      {Number(1, 30), Number(1, 0), false, false},
      {Number(INT64_MAX, 0), Number(INT64_MAX, 1), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.toString() + " vs " + c.b.toString());
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.a < c.b, c.less);
  }
  EXPECT_EQ(Number(dorv_datagram::ScaledNumber(42, -1)).toScaledNumber(), dorv_datagram::ScaledNumber(42, -1));
}

TEST(Limit, ConvertsToAndFromTheSpineRecord) {
  const Limit limit(Number(4200, 0), true, dorv_datagram::DorvDuration(7200, 0));
  const auto record = limit.toLoadControlLimitData();
  EXPECT_TRUE(record.getIsLimitActive());
  EXPECT_EQ(record.getTimePeriod().getEndTime().getDuration(), dorv_datagram::DorvDuration(7200, 0));
  EXPECT_EQ(Limit(record), limit);
  EXPECT_THROW(Limit(dorv_datagram::LoadControlLimitData()), std::invalid_argument);
}

}  // namespace
}  // namespace dorv::usecase
