#pragma once
// The board's LED class tree as a folder of plain files, for tests and the
// demo: <root>/sys/class/leds/<led>/{trigger,brightness}.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hesk::platform {

// LED names of the standard board's two red/green pairs and of the gateway
// board's RGB LED.
const std::vector<std::string>& StandardBoardLeds();
const std::vector<std::string>& GatewayBoardLeds();

// Creates the folders and files of the given LEDs (trigger "[none] timer",
// brightness "0") below root.
void CreateLedTree(const std::filesystem::path& root, const std::vector<std::string>& leds);

// Content of one file of an LED ("trigger" or "brightness"); empty when missing.
std::string ReadLed(const std::filesystem::path& root, std::string_view led, std::string_view file);
void WriteLed(const std::filesystem::path& root, std::string_view led, std::string_view file,
              std::string_view text);

}  // namespace hesk::platform
