/*
 * Checks the words for charge modes, including two numbers outside 0 to 3, and the JSON field
 * names of a power limit.
 */
#include "evse/emobilityconfig/emobilityconfig.h"

#include <gtest/gtest.h>

namespace e = hesk::evse::emobilityconfig;

TEST(ChargemodeTest, Names) {
  const std::pair<e::Chargemode, const char*> cases[] = {
      {0, "lock"}, {1, "grid"}, {2, "pv"}, {3, "hybrid"}, {7, "unknown"}, {-1, "unknown"}};
  for (auto [mode, name] : cases) EXPECT_EQ(e::String(mode), name) << mode;
}

TEST(PowerLimitTest, JsonUsesFieldNames) {
  EXPECT_EQ(nlohmann::ordered_json(e::PowerLimit{true, 4200}).dump(), R"({"Active":true,"Power":4200})");
  e::PowerLimit p;
  // Active is left out here and keeps its default, false.
  nlohmann::json::parse(R"({"Power":7})").get_to(p);
  EXPECT_EQ(p, (e::PowerLimit{false, 7}));
}
