#include "foundation/mqtt/topic.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hesk::mqtt {
namespace {

struct MatchCase {
  std::string filter;
  std::string topic;
  bool match;
};

// The broker's matching rules, with the topics the programs use.
TEST(TopicFilter, MatchesAsTheBrokerDoes) {
  const std::vector<MatchCase> cases = {
      {"gdr/local/values/+/evse", "gdr/local/values/waltherwerke/evse", true},
      {"gdr/local/values/+/evse", "gdr/local/config/waltherwerke/evse", false},
      {"gdr/local/values/+/evse", "gdr/local/values/a/b/evse", false},  // + is one level
      {"gdr/local/values/+/evse", "gdr/local/values/evse", false},
      {"gdr/local/values/+/evse", "gdr/local/values//evse", true},  // an empty level is a level
      {"gdr/#", "gdr/local/config/waltherwerke/evse", true},
      {"gdr/#", "gdr", true},  // # takes in its parent
      {"gdr/#", "gdr/", true},
      {"gdr/#", "gdrx/a", false},
      {"gdr/#", "other/gdr", false},
      {"#", "a/b/c", true},
      {"#", "/", true},
      {"+", "a", true},
      {"+", "a/b", false},
      {"+", "/a", false},
      {"+/+", "/a", true},
      {"+/#", "a", true},
      {"a/+/#", "a/b", true},
      {"a/+/#", "a", false},
      {"a/b", "a/b", true},
      {"a/b", "a/b/", false},
      {"a/b", "A/b", false},  // case counts
      {"a/b/", "a/b/", true},
      {"a/b/", "a/b", false},
      // The broker's own topics are not reached through a leading wildcard.
      {"#", "$SYS/broker/uptime", false},
      {"+/broker/uptime", "$SYS/broker/uptime", false},
      {"$SYS/#", "$SYS/broker/uptime", true},
      {"a/#", "a/$b", true},
      // Malformed filters match nothing.
      {"a/#/b", "a/x/b", false},
      {"a+", "a+", false},
      {"a/b#", "a/b#", false},
      {"", "a", false},
      {std::string("a\0b", 3), std::string("a\0b", 3), false},
      // Topics with wildcards or nothing are no topics.
      {"a/+", "a/+", false},
      {"#", "a/#", false},
      {"#", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TopicMatches(c.filter, c.topic), c.match) << c.filter << " ~ " << c.topic;
}

TEST(TopicFilter, ValidFiltersHaveWildcardsAsWholeLevelsOnly) {
  for (const std::string f : {"a", "a/b", "+", "#", "a/+/b", "a/#", "+/+/#", "/", "//", "$SYS/#"})
    EXPECT_TRUE(ValidFilter(f)) << f;
  for (const std::string f : {"", "a+", "+a", "a/b+", "a#", "#/a", "a/#/b", "##", "+#"})
    EXPECT_FALSE(ValidFilter(f)) << f;
}

}  // namespace
}  // namespace hesk::mqtt
