/*
 * Checks how the build switches are read and how the firmware redirect finds its target. The
 * redirect is called directly with a request and a response writer, so no server or listener is
 * needed.
 */
#include "norvane/rest/rest.h"

#include <gtest/gtest.h>

namespace hesk::norvane::restapi {
namespace {

// The two readers agree on "true" alone among the true spellings. Mixed case such as "tRue" or a
// leading space is false for both.
TEST(BuildSwitches, TwoWaysOfReading) {
  struct Case {
    const char* text;
    bool asBool, exactlyTrue;
  };
  for (const auto& c : std::vector<Case>{{"true", true, true},   {"1", true, false},     {"t", true, false},
                                         {"T", true, false},      {"TRUE", true, false},  {"True", true, false},
                                         {"false", false, false}, {"yes", false, false},  {"", false, false},
                                         {"tRue", false, false},  {" true", false, false}}) {
    EXPECT_EQ(ParseBool(c.text), c.asBool) << c.text;
    EXPECT_EQ(IsTrue(c.text), c.exactlyTrue) << c.text;
  }
  EXPECT_EQ(BuiltFeatures().Version, "4.3.4");
}

TEST(FirmwareRedirect, ResolvedAgainstTheRequestPath) {
  EXPECT_EQ(ResolveReference("/api/norvane/firmware/update", "../../fennic/update"), "/api/fennic/update");
  EXPECT_EQ(ResolveReference("/a/b", "c"), "/a/c");
  // Climbing above the root stops there instead of failing.
  EXPECT_EQ(ResolveReference("/a", "../../x"), "/x");
  EXPECT_EQ(ResolveReference("/a/b", "/abs"), "/abs");

  rest::ResponseWriter w;
  rest::Request r;
  r.Method = "GET";
  r.Path = "/api/norvane/firmware/update";
  // No Response comes back, since the answer is in the writer.
  EXPECT_FALSE(RedirectFirmwareUpdateStatus(w, r));
  EXPECT_EQ(w.status, 301);
  // Stays false when there is no Location header at all, so a missing header fails too.
  bool found = false;
  for (const auto& [k, v] : w.headers)
    if (k == "Location") found = v == "/api/fennic/update";
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace hesk::norvane::restapi
