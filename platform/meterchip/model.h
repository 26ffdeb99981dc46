#pragma once
// Simulated metering chip: the register map, status byte and command
// protocol of the chip's metering firmware, served through spidev ioctls.
// Samples come either from a load script (phase currents, voltages and power
// factors over time, interpolated and optionally looped) or, in tests, from
// a sample set explicitly.  Fault switches make the chip misbehave the ways
// the daemon has to survive.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hesk::meterchip {

inline constexpr uint16_t kIdataAddress = 0x0400;
inline constexpr uint16_t kRdataAddress = 0x0500;
inline constexpr uint16_t kCommandRegister = 0x0808;
inline constexpr uint16_t kResultRegister = 0x0812;
inline constexpr uint16_t kVersionRegister = 0x0810;
inline constexpr uint16_t kCeRegister = 0x2107;
inline constexpr uint16_t kMux5Register = 0x2100;

struct Faults {
  bool flash_mode = false;      // status byte says "FLASH MODE ACTIVE"
  bool transfer_error = false;  // every spidev message fails with EIO
  bool never_take = false;      // the command register never takes a command
  int take_after = 0;           // writes of a command that are not taken first
  bool command_fails = false;   // taken commands read back 255 (failed)
  bool never_complete = false;  // taken commands keep reading their code
  int busy_reads = 0;           // reads of the command code before it reads 0
  bool frozen = false;          // the sample counter stops
};

// Load of one phase at a point of the script.
struct PhaseLoad {
  int32_t current_ma = 0;
  int32_t voltage_mv = 230000;
  int32_t power_factor = 1000;  // thousandths; negative: the phase feeds in
};

struct Keyframe {
  int64_t at_ms = 0;
  std::array<PhaseLoad, 3> phase{};
  int32_t frequency_mhz = 50000;
};

struct Config {
  int interval_ms = 100;
  uint8_t version_major = 0x00;
  uint8_t version_minor = 0x12;
  int64_t loop_ms = 0;  // 0: hold the last point
  std::vector<Keyframe> script;
  // Initial energy counters (0.1 Wh/varh/VAh) by group 0..3 and index 0..5
  // (A+, A-, R+, R-, apparent with P > 0, with P < 0).
  std::array<std::array<uint64_t, 6>, 4> energy{};
  Faults faults;
};

// Parses the script text; on failure returns nullopt and sets *error.
//   interval <ms>                  sample interval (the chip's CE/MUX5 registers)
//   version <major>.<minor>        firmware version, hexadecimal bytes ("0.12")
//   loop <ms>                      repeat the points every <ms> (0: hold the last)
//   at <ms> [i=..] [u=..] [pf=..] [f=..]
//                                  a point of the load: currents mA, voltages mV,
//                                  power factors in thousandths (negative feeds in),
//                                  frequency mHz; one value for all phases or three
//                                  separated by commas; unset values carry over
//   energy <group 0-3> <quantity 1|2|3|4|9|10> <value>   initial counter, 0.1 Wh
//   fault <name> [<n>]             flash_mode, transfer_error, never_take,
//                                  take_after <n>, command_fails, never_complete,
//                                  busy_reads <n>, frozen
std::optional<Config> ParseScript(std::string_view text, std::string* error);

// What one sample holds, in the chip's own units (0.1 W, mA, mV, ...).
struct Phase {
  int32_t current = 0, voltage = 0, p = 0, q = 0, s = 0;
  int16_t power_factor = 0;
};
struct Sample {
  std::array<Phase, 3> phase{};
  int32_t p = 0, q = 0, s = 0;
  int16_t power_factor = 0;
  uint16_t frequency = 0;
  uint32_t counter = 0;
  // Energy counters by group and index, each high x 2,000,000,000 + low.
  std::array<std::array<uint64_t, 6>, 4> energy{};
  uint32_t runtime = 0;
};

class Model {
 public:
  using Now = std::function<std::chrono::nanoseconds()>;
  explicit Model(Now now, Config config = {});

  // Replaces the configuration; the sample counter and the energy counters
  // run on from where they are (initial energies apply only at creation).
  void Configure(const Config& config);
  Config config() const;
  void SetFaults(const Faults& faults);

  // One spidev ioctl as the kernel would serve it: -1 with errno on failure.
  int Ioctl(unsigned long request, void* arg);

  // Tests: a fixed sample served by the next updates instead of the script.
  void SetSample(const Sample& sample);
  // The sample most recently copied into the instantaneous data block.
  Sample LastSample() const;

  uint8_t Byte(uint16_t address) const;
  void SetByte(uint16_t address, uint8_t value);
  uint32_t speed_hz() const;
  uint8_t mode() const;
  uint8_t bits_per_word() const;
  int command_writes() const;   // writes to the command register so far
  int commands_taken(uint8_t code) const;

 private:
  void Apply(const Config& config);
  uint8_t StatusByte() const;
  void WriteCommand(uint8_t code);
  uint8_t ReadCommand();
  bool Execute(uint8_t code);
  Sample ScriptSample();
  void WriteIdata(const Sample& s);
  void WriteRdata(const Sample& s);
  void LoadRegisters();

  mutable std::mutex mutex_;
  Now now_;
  Config config_;
  std::array<uint8_t, 65536> memory_{};
  uint8_t mode_ = 0, bits_ = 0;
  uint32_t speed_ = 0;
  uint8_t command_state_ = 0;
  int busy_left_ = 0;
  int take_left_ = 0;
  uint8_t pending_code_ = 0;
  int command_writes_ = 0;
  std::array<int, 256> taken_{};
  std::optional<Sample> fixed_;
  Sample last_{};
  // Script time base: counter = base_counter_ + (now - base_time_) / interval.
  std::chrono::nanoseconds base_time_{0};
  uint32_t base_counter_ = 0;
  uint32_t counter_ = 0;
  std::chrono::nanoseconds start_{0};
  std::array<std::array<double, 6>, 4> energy_{};
};

}  // namespace hesk::meterchip
