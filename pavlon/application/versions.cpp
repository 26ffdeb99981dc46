#include "pavlon/application/versions.h"

#include <cstdio>
#include <string_view>

namespace dorv_application {
namespace {

constexpr int kVersion[] = {5, 0, 0};

// Version data of the SPINE modules as the framework reports it.
struct ModuleVersion {
  std::string_view module, version, postfix;
};
constexpr ModuleVersion kModules[] = {{"framework", "1.0.0", ""}, {"spine", "1.3.0", ""}};

void replace(std::string& text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

// The pattern with "#version" and "#postfix" filled in for one module.
std::string moduleVersionInfo(std::string pattern, std::string_view module) {
  for (const auto& m : kModules) {
    if (m.module != module) continue;
    replace(pattern, "#version", m.version);
    replace(pattern, "#postfix", m.postfix);
  }
  return pattern;
}

}  // namespace

std::string printVersions() {
  std::string text = "Versions:\n";
  text += " - This application: " + std::to_string(kVersion[0]) + "." + std::to_string(kVersion[1]) + "." +
          std::to_string(kVersion[2]) + "\n";
  text += moduleVersionInfo(" - SPINE Framework:  #version", "framework") + "\n";
  text += moduleVersionInfo(" - SPINE Core Spec:  #version#postfix", "spine") + "\n";
  return text;
}

void printUsage() {
  const std::string text = "\npavlon <configurationFilename>\n" + printVersions();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace dorv_application
