/*
 * Builds the version text from the application's own number, here 5.0.0, and the lines of the
 * SPINE version helper; the usage text ends with that same version text.
 */
#include "pavlon/application/versions.h"

#include <cstdio>

#include "platform/dorv/framework/spine_device.h"

namespace dorv_application {
namespace {

constexpr int kVersion[] = {5, 0, 0};

}  // namespace

std::string printVersions() {
  std::string text = "Versions:\n";
  text += " - This application: " + std::to_string(kVersion[0]) + "." + std::to_string(kVersion[1]) + "." +
          std::to_string(kVersion[2]) + "\n";
  text += dorv_spine::util::Version(" - SPINE Framework:  #version").getModuleVersionInfo("framework") + "\n";
  text += dorv_spine::util::Version(" - SPINE Core Spec:  #version#postfix").getModuleVersionInfo("spine") + "\n";
  return text;
}

void printUsage() {
  const std::string text = "\npavlon <configurationFilename>\n" + printVersions();
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushes at once, so that the text does not wait in the buffer when output goes to a pipe.
  std::fflush(stdout);
}

}  // namespace dorv_application
