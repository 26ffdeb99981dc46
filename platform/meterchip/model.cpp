/*
 * Simulates a metering chip behind the ioctl calls of a Linux SPI device. Ioctl turns a message
 * into reads and writes of a byte memory, and a write to the command register runs WriteCommand
 * and Execute, which put samples and energies into that memory. The samples come from a scripted
 * load, read by ParseScript, or from one fixed by SetSample. Command 5 writes out the energies of
 * the sample that command 4 took before it. Ioctl, Configure and the accessors lock mutex_, and
 * the helpers they call rely on that lock.
 */
#include "platform/meterchip/model.h"

#include <linux/spi/spidev.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace hesk::meterchip {
namespace {

// An energy is kept as a high byte that counts this unit and a 32-bit rest: 5000000000 becomes 2
// and 1000000000.
constexpr uint64_t kHighUnit = 2000000000ULL;

// The chip's memory holds the most significant byte first, whatever the byte order of the host.
void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

uint32_t GetBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// CE count n and MUX5 divider d whose interval (n x (2d + 1) / 32768 s,
// rounded to ms) is the wanted one.
std::pair<int, int> IntervalRegisters(int ms) {
  std::pair<int, int> best{1, 0};
  int best_error = 1 << 30;
  for (int d = 0; d < 16; ++d) {
    const int mult = 2 * d + 1;
    // The count nearest to the wanted interval for this divider; its two neighbours are tried too,
    // since the check below rounds to whole ms. For 1000 ms the dividers 0 and 1 need counts above
    // 0x1FFF, and divider 2 gives the guess 6554, of which the neighbour 6553 already fits.
    const int guess = static_cast<int>(std::lround(ms * 32768.0 / (1000.0 * mult)));
    for (int n = guess - 1; n <= guess + 1; ++n) {
      // The count has 13 bits in the CE register and the divider 4 bits in MUX5, which bounds both
      // loops.
      if (n < 1 || n > 0x1FFF) continue;
      // Adding half of 32768 before the shift rounds to the nearest ms. The product stays below
      // 2^28, so int is wide enough.
      const int got = (n * mult * 1000 + 16384) >> 15;
      const int error = std::abs(got - ms);
      if (error < best_error) {
        best_error = error;
        best = {n, d};
      }
      // The first exact match ends the search, so the smallest divider that fits wins.
      if (error == 0) return best;
    }
  }
  return best;
}

// Holds a value at the end of the 32-bit range instead of letting it wrap to the other sign.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Reads one value for all three phases or one for each: "5" gives 5, 5, 5 with count 1, and
// "1,2,3" gives count 3. Two values, more than three or none are refused, and then out and count
// stay untouched.
bool ParseTriple(const std::string& text, std::array<int32_t, 3>* out, int* count) {
  std::array<int32_t, 3> v{};
  int n = 0;
  std::stringstream ss(text);
  std::string part;
  while (std::getline(ss, part, ',')) {
    if (n == 3 || part.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long x = std::strtoll(part.c_str(), &end, 10);
    // errno shows a number too large for long long, and *end shows text left behind the digits.
    if (errno || *end || x < INT32_MIN || x > INT32_MAX) return false;
    v[n++] = static_cast<int32_t>(x);
  }
  if (n != 1 && n != 3) return false;
  if (n == 1) v = {v[0], v[0], v[0]};
  *out = v;
  *count = n;
  return true;
}

}  // namespace

// Starts from the default Config and changes it line by line. The first bad line ends the parse:
// the result is empty and error, if given, holds the line number and the reason.
std::optional<Config> ParseScript(std::string_view text, std::string* error) {
  Config config;
  std::stringstream in{std::string(text)};
  std::string line;
  int number = 0;
  // Lives outside the loop, so a point takes over what it does not name from the point before:
  // after "at 0 i=1000", the line "at 5000 u=230000" still has 1000 mA.
  Keyframe current;
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(number) + ": " + why;
    return std::nullopt;
  };
  while (std::getline(in, line)) {
    ++number;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::stringstream words(line);
    std::string word;
    // Blank and comment lines are skipped after they were counted, so the number in an error
    // matches the file.
    if (!(words >> word)) continue;
    if (word == "interval") {
      if (!(words >> config.interval_ms) || config.interval_ms < 1 || config.interval_ms > 8000)
        return fail("interval needs milliseconds between 1 and 8000");
    } else if (word == "version") {
      std::string v;
      unsigned major = 0, minor = 0;
      // Both parts are hexadecimal: 0.12 gives the minor version 0x12, which WriteRdata prints as
      // 12 again.
      if (!(words >> v) || std::sscanf(v.c_str(), "%x.%x", &major, &minor) != 2 || major > 255 || minor > 255)
        return fail("version needs <major>.<minor> in hexadecimal");
      config.version_major = static_cast<uint8_t>(major);
      config.version_minor = static_cast<uint8_t>(minor);
    } else if (word == "loop") {
      if (!(words >> config.loop_ms) || config.loop_ms < 0) return fail("loop needs milliseconds");
    } else if (word == "at") {
      if (!(words >> current.at_ms) || current.at_ms < 0) return fail("at needs milliseconds");
      // Times must rise strictly, as ScriptSample divides by the difference of two neighbouring
      // points.
      if (!config.script.empty() && current.at_ms <= config.script.back().at_ms)
        return fail("points must come in rising time");
      std::string item;
      while (words >> item) {
        const auto eq = item.find('=');
        if (eq == std::string::npos) return fail("expected key=value, got " + item);
        const std::string key = item.substr(0, eq);
        std::array<int32_t, 3> v{};
        int n = 0;
        if (!ParseTriple(item.substr(eq + 1), &v, &n)) return fail("bad value in " + item);
        if (key == "i") {
          for (int p = 0; p < 3; ++p) current.phase[p].current_ma = v[p];
        } else if (key == "u") {
          for (int p = 0; p < 3; ++p) current.phase[p].voltage_mv = v[p];
        } else if (key == "pf") {
          for (int p = 0; p < 3; ++p) {
            if (v[p] < -1000 || v[p] > 1000) return fail("power factor outside -1000..1000");
            current.phase[p].power_factor = v[p];
          }
        } else if (key == "f" && n == 1) {
          current.frequency_mhz = v[0];
        } else {
          return fail("unknown key " + key);
        }
      }
      config.script.push_back(current);
    } else if (word == "energy") {
      int group = -1, quantity = 0;
      unsigned long long value = 0;
      if (!(words >> group >> quantity >> value) || group < 0 || group > 3) return fail("energy <group> <quantity> <value>");
      // The place in this list is the column in the energy table: quantity 9 goes to column 4.
      static const int kQuantities[] = {1, 2, 3, 4, 9, 10};
      const auto it = std::find(std::begin(kQuantities), std::end(kQuantities), quantity);
      if (it == std::end(kQuantities)) return fail("energy quantity must be 1, 2, 3, 4, 9 or 10");
      config.energy[group][it - std::begin(kQuantities)] = value;
    } else if (word == "fault") {
      std::string name;
      words >> name;
      Faults& f = config.faults;
      if (name == "flash_mode") f.flash_mode = true;
      else if (name == "transfer_error") f.transfer_error = true;
      else if (name == "never_take") f.never_take = true;
      else if (name == "command_fails") f.command_fails = true;
      else if (name == "never_complete") f.never_complete = true;
      else if (name == "frozen") f.frozen = true;
      else if (name == "take_after") { if (!(words >> f.take_after) || f.take_after < 0) return fail("take_after <n>"); }
      else if (name == "busy_reads") { if (!(words >> f.busy_reads) || f.busy_reads < 0) return fail("busy_reads <n>"); }
      else return fail("unknown fault " + name);
    } else {
      return fail("unknown word " + word);
    }
  }
  return config;
}

// The script's energies are loaded here and not in Apply, so a later Configure keeps what has been
// counted. base_time_ must be set before Apply, which measures the elapsed time from it.
Model::Model(Now now, Config config) : now_(std::move(now)) {
  start_ = now_();
  base_time_ = start_;
  for (int g = 0; g < 4; ++g)
    for (int i = 0; i < 6; ++i) energy_[g][i] = static_cast<double>(config.energy[g][i]);
  Apply(config);
}

void Model::Configure(const Config& config) {
  std::lock_guard lock(mutex_);
  Apply(config);
}

void Model::Apply(const Config& config) {
  // Keep the counter running on from where it is under the new interval.
  const auto now = now_();
  // Counts the intervals finished under the old setting, so this must come before config_ is
  // replaced. After 10.4 s at 1000 ms the counter moves on by 10; the begun interval is dropped
  // and the new one starts now.
  if (!config_.faults.frozen && config_.interval_ms > 0)
    counter_ = base_counter_ + static_cast<uint32_t>((now - base_time_) / std::chrono::milliseconds(config_.interval_ms));
  base_counter_ = counter_;
  base_time_ = now;
  config_ = config;
  take_left_ = config_.faults.take_after;

  memory_[kVersionRegister] = config_.version_major;
  memory_[kVersionRegister + 1] = config_.version_minor;
  // Writes the interval where a driver can read it back and leaves the other bits of these
  // registers alone. For 1000 ms, n = 6553 (0x1999) puts 0x19 into the low five bits and 0x99 into
  // the next byte, and d = 2 goes into the high half of MUX5.
  const auto [n, d] = IntervalRegisters(config_.interval_ms);
  memory_[kCeRegister] = static_cast<uint8_t>((memory_[kCeRegister] & 0xE0) | ((n >> 8) & 0x1F));
  memory_[kCeRegister + 1] = static_cast<uint8_t>(n & 0xFF);
  memory_[kMux5Register] = static_cast<uint8_t>((memory_[kMux5Register] & 0x0F) | (d << 4));
}

Config Model::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

// Unlike Configure this leaves the interval registers and the counter's base as they are, but it
// starts the take_after count afresh.
void Model::SetFaults(const Faults& faults) {
  std::lock_guard lock(mutex_);
  config_.faults = faults;
  take_left_ = faults.take_after;
}

// From the next command 4 on this sample takes the place of the script; LastSample shows it after
// that command.
void Model::SetSample(const Sample& sample) {
  std::lock_guard lock(mutex_);
  fixed_ = sample;
}

Sample Model::LastSample() const {
  std::lock_guard lock(mutex_);
  return last_;
}

uint8_t Model::Byte(uint16_t address) const {
  std::lock_guard lock(mutex_);
  return memory_[address];
}

// Goes straight to the memory, so setting the command register this way runs no command.
void Model::SetByte(uint16_t address, uint8_t value) {
  std::lock_guard lock(mutex_);
  memory_[address] = value;
}

uint32_t Model::speed_hz() const {
  std::lock_guard lock(mutex_);
  return speed_;
}

uint8_t Model::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

uint8_t Model::bits_per_word() const {
  std::lock_guard lock(mutex_);
  return bits_;
}

int Model::command_writes() const {
  std::lock_guard lock(mutex_);
  return command_writes_;
}

// Counts the commands accepted, including those that failed or did not complete afterwards.
int Model::commands_taken(uint8_t code) const {
  std::lock_guard lock(mutex_);
  return taken_[code];
}

// The state of the last command sits in bits 2 to 4, so a command taken (state 1) shows as 0x04;
// flash mode sets the two lowest bits.
uint8_t Model::StatusByte() const {
  uint8_t status = static_cast<uint8_t>((command_state_ & 0x07) << 2);
  if (config_.faults.flash_mode) status |= 0x03;
  return status;
}

// Leaves the outcome in the command register, where the driver polls it: 0 for done, 0xFF for
// failed, and the code itself while the command is not taken or not finished.
void Model::WriteCommand(uint8_t code) {
  ++command_writes_;
  pending_code_ = code;
  // With take_after 2 the first two writes are refused and the third is taken; the count is then
  // refilled, so the next command is refused twice as well.
  if (config_.faults.never_take || take_left_ > 0) {
    if (take_left_ > 0) --take_left_;
    command_state_ = 0;
    memory_[kCommandRegister] = code;
    return;
  }
  take_left_ = config_.faults.take_after;
  // State and count are set before the failure cases, since a command that fails has still been
  // taken.
  command_state_ = 1;
  ++taken_[code];
  if (config_.faults.command_fails) {
    memory_[kCommandRegister] = 0xFF;
    return;
  }
  if (config_.faults.never_complete) {
    memory_[kCommandRegister] = code;
    return;
  }
  if (!Execute(code)) {
    memory_[kCommandRegister] = 0xFF;  // a command the firmware does not know
    return;
  }
  // Execute has already stored its results, so a busy command delays just the sign of completion.
  busy_left_ = config_.faults.busy_reads;
  memory_[kCommandRegister] = busy_left_ > 0 ? code : 0;
}

// Returns the value from before the countdown: with busy_reads 2, two reads show the code and the
// third shows 0.
uint8_t Model::ReadCommand() {
  const uint8_t value = memory_[kCommandRegister];
  if (busy_left_ > 0 && --busy_left_ == 0) memory_[kCommandRegister] = 0;
  return value;
}

// Commands 2 and 3 answer with the address of a data block, 4 takes a sample into IDATA, 5 writes
// its energies to RDATA and 8 loads energies from RDATA. 7 is accepted without effect, and false
// stands for an unknown code.
bool Model::Execute(uint8_t code) {
  switch (code) {
    case 2:
      PutBe32(&memory_[kResultRegister], kIdataAddress);
      break;
    case 3:
      PutBe32(&memory_[kResultRegister], kRdataAddress);
      break;
    case 4:
      // A fixed sample bypasses ScriptSample, so counter, runtime and energies do not advance with
      // it.
      last_ = fixed_ ? *fixed_ : ScriptSample();
      WriteIdata(last_);
      break;
    case 5:
      WriteRdata(last_);
      break;
    case 7:
      break;
    case 8:
      LoadRegisters();
      break;
    default:
      return false;
  }
  return true;
}

// Works out the load at this moment, derives the powers from it and adds the energy since the last
// call. It changes counter_ and energy_, so calling it is not a mere read.
Sample Model::ScriptSample() {
  const auto now = now_();
  const uint32_t previous = counter_;
  if (!config_.faults.frozen)
    counter_ = base_counter_ + static_cast<uint32_t>((now - base_time_) / std::chrono::milliseconds(config_.interval_ms));

  // Load at this moment: linear between the script's points.
  int64_t t = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
  // Wraps the script's time alone: with loop 10000 the load at 12000 ms is that of 2000 ms, while
  // counter, energy and runtime run on.
  if (config_.loop_ms > 0) t %= config_.loop_ms;
  Keyframe load;
  const auto& points = config_.script;
  if (!points.empty()) {
    // Before the first point and after the last the load stays at that point's values.
    if (t <= points.front().at_ms) {
      load = points.front();
    } else if (t >= points.back().at_ms) {
      load = points.back();
    } else {
      // t lies strictly between the first and the last point here, so there are at least two
      // points and the search stops in range.
      size_t i = 1;
      while (points[i].at_ms < t) ++i;
      const Keyframe& a = points[i - 1];
      const Keyframe& b = points[i];
      const double x = static_cast<double>(t - a.at_ms) / static_cast<double>(b.at_ms - a.at_ms);
      // A quarter of the way from 1000 to 3000, x is 0.25 and the result 1500.
      auto mix = [x](int32_t u, int32_t v) { return static_cast<int32_t>(std::lround(u + (v - u) * x)); };
      for (int p = 0; p < 3; ++p) {
        load.phase[p].current_ma = mix(a.phase[p].current_ma, b.phase[p].current_ma);
        load.phase[p].voltage_mv = mix(a.phase[p].voltage_mv, b.phase[p].voltage_mv);
        load.phase[p].power_factor = mix(a.phase[p].power_factor, b.phase[p].power_factor);
      }
      load.frequency_mhz = mix(a.frequency_mhz, b.frequency_mhz);
    }
  }

  Sample s;
  int64_t sum_p = 0, sum_q = 0;
  for (int p = 0; p < 3; ++p) {
    const PhaseLoad& l = load.phase[p];
    // mV x mA = uW; the chip counts in 0.1 VA.
    const int64_t apparent = static_cast<int64_t>(l.voltage_mv) * std::abs(l.current_ma) / 100000;
    const int64_t active = apparent * l.power_factor / 1000;
    // The remaining side of the power triangle: 11500 apparent at power factor 800 gives 9200
    // active and 6900 reactive. The root makes it zero or positive, and max keeps a negative
    // difference out of the root.
    const int64_t reactive = std::llround(std::sqrt(std::max<double>(0.0, double(apparent) * apparent - double(active) * active)));
    s.phase[p].current = l.current_ma;
    s.phase[p].voltage = l.voltage_mv;
    s.phase[p].p = Clamp32(active);
    s.phase[p].q = Clamp32(reactive);
    s.phase[p].s = Clamp32(apparent);
    s.phase[p].power_factor = static_cast<int16_t>(l.power_factor);
    sum_p += active;
    sum_q += reactive;
  }
  s.p = Clamp32(sum_p);
  s.q = Clamp32(sum_q);
  // Built from the summed active and reactive power, not from the phases' apparent powers, so
  // phases that feed in offset those that draw.
  const double total_s = std::sqrt(double(sum_p) * sum_p + double(sum_q) * sum_q);
  s.s = Clamp32(std::llround(total_s));
  // Without any power the factor is set to 1000, which avoids a division by zero.
  s.power_factor = static_cast<int16_t>(total_s > 0 ? std::lround(1000.0 * double(sum_p) / total_s) : 1000);
  s.frequency = static_cast<uint16_t>(std::clamp(load.frequency_mhz, 0, 65535));
  s.counter = counter_;

  // Energy of the samples since the last update, at this sample's power.
  const uint32_t elapsed = counter_ - previous;
  const double hours = static_cast<double>(elapsed) * config_.interval_ms / 3600000.0;
  // Columns 0 and 1 take active energy by sign, 2 and 3 reactive energy, and 4 and 5 apparent
  // energy by the sign of the active power. An hour at 9200 adds 9200 to column 0.
  auto add = [&](int g, int32_t p, int32_t q, int32_t sv) {
    if (p > 0) energy_[g][0] += p * hours;
    if (p < 0) energy_[g][1] += -double(p) * hours;
    if (q > 0) energy_[g][2] += q * hours;
    if (q < 0) energy_[g][3] += -double(q) * hours;
    if (p > 0) energy_[g][4] += std::abs(double(sv)) * hours;
    if (p < 0) energy_[g][5] += std::abs(double(sv)) * hours;
  };
  add(0, s.p, s.q, s.s);
  // Row 0 is the total and rows 1 to 3 are the phases.
  for (int p = 0; p < 3; ++p) add(p + 1, s.phase[p].p, s.phase[p].q, s.phase[p].s);
  // The running sums stay in double and are cut to whole units in the sample alone. 11500 over one
  // second is about 3.19, whose fraction would otherwise be lost each time.
  for (int g = 0; g < 4; ++g)
    for (int i = 0; i < 6; ++i) s.energy[g][i] = static_cast<uint64_t>(energy_[g][i]);
  s.runtime = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now - start_).count());
  return s;
}

// Each phase takes 22 bytes, five 32-bit values and a 16-bit power factor; the totals follow at 66
// and the counter at 82.
void Model::WriteIdata(const Sample& s) {
  uint8_t* b = &memory_[kIdataAddress];
  for (int p = 0; p < 3; ++p) {
    uint8_t* q = b + 22 * p;
    PutBe32(q + 0, static_cast<uint32_t>(s.phase[p].current));
    PutBe32(q + 4, static_cast<uint32_t>(s.phase[p].voltage));
    PutBe32(q + 8, static_cast<uint32_t>(s.phase[p].p));
    PutBe32(q + 12, static_cast<uint32_t>(s.phase[p].q));
    PutBe32(q + 16, static_cast<uint32_t>(s.phase[p].s));
    PutBe16(q + 20, static_cast<uint16_t>(s.phase[p].power_factor));
  }
  PutBe32(b + 66, static_cast<uint32_t>(s.p));
  PutBe32(b + 70, static_cast<uint32_t>(s.q));
  PutBe32(b + 74, static_cast<uint32_t>(s.s));
  PutBe16(b + 78, static_cast<uint16_t>(s.power_factor));
  PutBe16(b + 80, s.frequency);
  PutBe32(b + 82, s.counter);
}

void Model::WriteRdata(const Sample& s) {
  char text[8];
  // Two digits for the minor version make the text comparison follow the version order: 0.09 comes
  // before 0.12.
  std::snprintf(text, sizeof(text), "%x.%02x", config_.version_major, config_.version_minor);
  const bool old_layout = std::strcmp(text, "0.12") < 0;
  uint8_t* b = &memory_[kRdataAddress];
  // The block is cleared first, as the old layout ends after 100 bytes and the new one after 124,
  // so nothing older stays behind.
  std::memset(b, 0, 128);
  const int group_size = old_layout ? 24 : 30;
  for (int g = 0; g < 4; ++g) {
    uint8_t* q = b + group_size * g;
    for (int i = 0; i < 6; ++i) {
      const uint64_t v = s.energy[g][i];
      // The old layout keeps just the low 32 bits. The new one stores the rest here and the
      // multiple of kHighUnit in a byte behind the group's six values.
      PutBe32(q + 4 * i, static_cast<uint32_t>(old_layout ? v : v % kHighUnit));
      if (!old_layout) q[24 + i] = static_cast<uint8_t>(std::min<uint64_t>(v / kHighUnit, 255));
    }
  }
  PutBe32(b + (old_layout ? 96 : 120), s.runtime);
}

// Takes the energies from what the driver has written to RDATA before command 8. They also go into
// last_ and fixed_, so the next command 5 shows them and a fixed sample does not bring the old
// ones back.
void Model::LoadRegisters() {
  const uint8_t* b = &memory_[kRdataAddress];
  for (int g = 0; g < 4; ++g)
    for (int i = 0; i < 6; ++i) {
      const uint8_t* q = b + 30 * g;
      const uint64_t v = uint64_t{q[24 + i]} * kHighUnit + GetBe32(q + 4 * i);
      energy_[g][i] = static_cast<double>(v);
      last_.energy[g][i] = v;
      if (fixed_) fixed_->energy[g][i] = v;
    }
}

// Answers like the system call: -1 with errno set on failure, 0 for a setting and the number of
// bytes for a message.
int Model::Ioctl(unsigned long request, void* arg) {
  std::lock_guard lock(mutex_);
  if (_IOC_TYPE(request) != SPI_IOC_MAGIC) {
    errno = ENOTTY;
    return -1;
  }
  switch (request) {
    case SPI_IOC_WR_MODE: mode_ = *static_cast<uint8_t*>(arg); return 0;
    case SPI_IOC_RD_MODE: *static_cast<uint8_t*>(arg) = mode_; return 0;
    case SPI_IOC_WR_BITS_PER_WORD: bits_ = *static_cast<uint8_t*>(arg); return 0;
    case SPI_IOC_RD_BITS_PER_WORD: *static_cast<uint8_t*>(arg) = bits_; return 0;
    case SPI_IOC_WR_MAX_SPEED_HZ: speed_ = *static_cast<uint32_t*>(arg); return 0;
    case SPI_IOC_RD_MAX_SPEED_HZ: *static_cast<uint32_t*>(arg) = speed_; return 0;
    default: break;
  }
  // A message request carries its size in its code, so it cannot be one case label above; dividing
  // that size by one transfer's size gives the number of transfers.
  if (_IOC_NR(request) != 0 || _IOC_DIR(request) != _IOC_WRITE) {
    errno = ENOTTY;
    return -1;
  }
  const size_t n = _IOC_SIZE(request) / sizeof(spi_ioc_transfer);
  auto* xfer = static_cast<spi_ioc_transfer*>(arg);
  // Checked after the settings, so with this fault the device can still be set up and its messages
  // fail.
  if (config_.faults.transfer_error) {
    errno = EIO;
    return -1;
  }

  // The message as one full-duplex byte stream under one chip select.
  std::vector<uint8_t> tx;
  for (size_t i = 0; i < n; ++i) {
    const auto* src = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(xfer[i].tx_buf));
    // A transfer without a send buffer clocks out zeros.
    for (uint32_t k = 0; k < xfer[i].len; ++k) tx.push_back(src ? src[k] : 0);
  }
  std::vector<uint8_t> rx(tx.size(), 0);
  // The first four bytes are the header: the address in two, the read flag as the top bit of the
  // third, and a fourth during which the status comes back. A shorter message reaches no register
  // and returns zeros.
  if (tx.size() >= 4) {
    const uint16_t address = static_cast<uint16_t>((tx[0] << 8) | tx[1]);
    const bool read = (tx[2] & 0x80) != 0;
    // Taken before the data bytes are handled, so a message that writes a command still shows the
    // state of the one before.
    rx[3] = StatusByte();
    const size_t length = tx.size() - 4;
    if (read) {
      for (size_t k = 0; k < length; ++k) {
        const uint16_t a = static_cast<uint16_t>(address + k);
        // The command register counts its reads even inside a longer block, so a block read over
        // it uses up one busy read.
        rx[4 + k] = a == kCommandRegister ? ReadCommand() : memory_[a];
      }
    } else {
      for (size_t k = 0; k < length; ++k) {
        const uint16_t a = static_cast<uint16_t>(address + k);
        // Bytes take effect in the order of the stream, so a command finds what the same message
        // wrote before it.
        if (a == kCommandRegister)
          WriteCommand(tx[4 + k]);
        else
          memory_[a] = tx[4 + k];
      }
    }
  }
  size_t pos = 0;
  for (size_t i = 0; i < n; ++i) {
    auto* dst = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(xfer[i].rx_buf));
    // Splits the answer along the same transfers. pos moves on even without a receive buffer, or
    // later transfers would get the wrong bytes.
    if (dst) std::memcpy(dst, rx.data() + pos, xfer[i].len);
    pos += xfer[i].len;
  }
  return static_cast<int>(tx.size());
}

}  // namespace hesk::meterchip
