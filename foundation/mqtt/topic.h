#pragma once
// Topic filters as the broker matches them: "+" stands for exactly one level
// (an empty one too), "#" as the last level for its parent and every level
// below.  A topic that begins with "$" (the broker's own) is matched by no
// wildcard in the first level.
#include <string_view>

namespace hesk::mqtt {

// Whether filter is a well-formed filter: not empty, "+" and "#" only as a
// whole level, "#" only as the last one, no NUL.
bool ValidFilter(std::string_view filter);

// Whether topic (a plain topic name, without wildcards) matches filter; false
// for a malformed filter or a topic that holds a wildcard or NUL.
bool TopicMatches(std::string_view filter, std::string_view topic);

}  // namespace hesk::mqtt
