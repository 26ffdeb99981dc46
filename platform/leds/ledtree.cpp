/*
 * Keeps LED settings as plain files at the paths where Linux shows LEDs, below a root folder the
 * caller chooses. CreateLedTree makes the folders and start values; WriteLed and ReadLed then
 * reach the same paths through LedFile. The files are the only LED state, so the tree must exist
 * before WriteLed can store anything.
 */
#include "platform/leds/ledtree.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace hesk::platform {

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference.
const std::vector<std::string>& StandardBoardLeds() {
  static const std::vector<std::string> leds{"quarmel:green:network", "quarmel:red:network",
                                             "quarmel:green:sensor", "quarmel:red:sensor"};
  return leds;
}

const std::vector<std::string>& GatewayBoardLeds() {
  static const std::vector<std::string> leds{"vexa:red_br", "vexa:red_dk", "vexa:blue",
                                             "vexa:green_br", "vexa:green_dk"};
  return leds;
}

static fs::path LedFile(const fs::path& root, std::string_view led, std::string_view file) {
  return root / "sys/class/leds" / std::string(led) / std::string(file);
}

void CreateLedTree(const fs::path& root, const std::vector<std::string>& leds) {
  for (const auto& led : leds) {
    // The folder comes first, since an output stream creates a file but not its folder.
    fs::create_directories(root / "sys/class/leds" / led);
    WriteLed(root, led, "trigger", "[none] timer heartbeat");
    WriteLed(root, led, "brightness", "0");
  }
}

std::string ReadLed(const fs::path& root, std::string_view led, std::string_view file) {
  std::ifstream in(LedFile(root, led, file), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteLed(const fs::path& root, std::string_view led, std::string_view file,
              std::string_view text) {
  std::ofstream(LedFile(root, led, file), std::ios::binary | std::ios::trunc) << text;
}

}  // namespace hesk::platform
