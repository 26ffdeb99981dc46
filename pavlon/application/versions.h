#pragma once
// The engine's usage and version texts.
#include <string>

namespace dorv_application {

// "Versions:", this application's version and the version lines of the SPINE
// framework and the SPINE core, each ending in a line break.
std::string printVersions();
// Writes a line break, "pavlon <configurationFilename>", a line break and
// the version text to standard output.
void printUsage();

}  // namespace dorv_application
