/*
 * Joins paths to a root that is read from the environment on every call.
 */
#include "foundation/paths/paths.h"

#include <cstdlib>

namespace hesk::paths {

std::string Root() {
  const char* env = std::getenv(kRootVariable);
  std::string root = env ? env : "";
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

std::string Under(std::string_view absolute) {
  std::string out = Root();
  // With the root "/t/", "x" becomes "/t/x" and "" gives "/t".
  if (!absolute.empty() && absolute.front() != '/') out.push_back('/');
  out.append(absolute);
  return out;
}

}  // namespace hesk::paths
