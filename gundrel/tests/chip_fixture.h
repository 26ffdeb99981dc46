#pragma once
// A simulated metering chip behind the SPI layer's transport seam, on a
// node file in a temporary folder (so opening and locking are real).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "gundrel/chip/chip.h"
#include "gundrel/chip/spi.h"
#include "platform/meterchip/model.h"
#include "gundrel/tests/scratch_dir.h"

namespace gundrel_test {

// Debug messages of the chip module, collected for one test.
inline std::vector<std::string>& DebugLines() {
  static std::vector<std::string> lines;
  return lines;
}

inline void CollectDebug(const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof(text), format, args);
  DebugLines().emplace_back(text);
}

class ChipFixture : public ::testing::Test {
 protected:
  ChipFixture() : model_([this] { return now_; }) {}

  void SetUp() override {
    node_ = dir_.Write("dev/spidev0.0", "").string();
    chip_spi_set_transport(&ChipFixture::Serve, &model_);
    DebugLines().clear();
    chip_init(&ctx_, node_.c_str(), 0);
  }
  void TearDown() override {
    chip_close(&ctx_);
    chip_spi_set_transport(nullptr, nullptr);
  }

  static int Serve(void* user, int, unsigned long request, void* arg) {
    return static_cast<hesk::meterchip::Model*>(user)->Ioctl(request, arg);
  }

  // Opens the chip through chip_open with the debug messages collected.
  void OpenChip() {
    chip_init(&ctx_, node_.c_str(), 0);
    chip_set_log_callback(&ctx_, CollectDebug);
    ASSERT_EQ(chip_open(&ctx_), 0);
  }

  void Advance(std::chrono::milliseconds d) { now_ += d; }

  ScratchDir dir_;
  std::string node_;
  std::chrono::nanoseconds now_{std::chrono::hours(1)};
  hesk::meterchip::Model model_;
  chip_ctx ctx_{};
};

// A sample with distinct values in every field.
inline hesk::meterchip::Sample SampleWithCounter(uint32_t counter) {
  hesk::meterchip::Sample s;
  for (int p = 0; p < 3; ++p) {
    s.phase[p] = {10000 + p, 230000 + p, 23000 + p, 100 + p, 23010 + p, static_cast<int16_t>(990 + p)};
  }
  s.p = 69003;
  s.q = 303;
  s.s = 69033;
  s.power_factor = 995;
  s.frequency = 50010;
  s.counter = counter;
  for (int g = 0; g < 4; ++g)
    for (int i = 0; i < 6; ++i) s.energy[g][i] = 1000u * (g + 1) + i;
  s.runtime = 3600;
  return s;
}

}  // namespace gundrel_test
