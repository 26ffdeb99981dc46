/*
 * Simulates Modbus RTU slaves on the master side of a pseudo-terminal. Init builds the terminal,
 * one register map per slave and the symlink, then starts a thread that cuts the incoming bytes
 * into requests and answers them. Handle lets libmodbus apply a request to the map and encode the
 * reply into a socket pair, from which it is taken, altered if a fault is set, and written to the
 * line. Setters and text commands come from other threads and change the same boxes under one
 * mutex; after each change the input registers are computed anew from the vehicle and the
 * set-point.
 */
#include "platform/wallboxsim/wallboxsim.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <modbus/modbus.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

namespace hesk::platform::wallboxsim {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The tables must stay larger than the highest register used below, since UpdateRegisters indexes
// them without a check: 261 for holding registers, 100 for input registers.
constexpr int kHoldingCount = 300;
constexpr int kInputCount = 128;
constexpr std::uint16_t kRegCode = 5, kRegL1 = 6, kRegPower = 14, kRegHwMax = 100, kRegSetpoint = 261;
// A request that stays incomplete this long is garbage.
constexpr auto kFrameGap = std::chrono::milliseconds(20);

// The Modbus CRC, computed bit by bit with the low bit first, hence the right shift and the
// reflected polynomial 0xA001.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t n) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

// The low byte of the CRC travels first: 0xCDC5 is sent as c5 cd. Four bytes are the least a frame
// can have, an address, a function and the CRC; the check also keeps size() - 2 from wrapping
// around.
bool CrcOk(const std::vector<std::uint8_t>& f) {
  if (f.size() < 4) return false;
  std::uint16_t crc = Crc16(f.data(), f.size() - 2);
  return f[f.size() - 2] == (crc & 0xff) && f[f.size() - 1] == (crc >> 8);
}

// Overwrites the last two bytes, so the frame must already have room for its CRC.
void SetCrc(std::vector<std::uint8_t>& f) {
  std::uint16_t crc = Crc16(f.data(), f.size() - 2);
  f[f.size() - 2] = static_cast<std::uint8_t>(crc & 0xff);
  f[f.size() - 1] = static_cast<std::uint8_t>(crc >> 8);
}

// Registers travel high byte first: 00 a0 reads as 160. The caller makes sure that at + 1 lies
// within the frame.
std::uint16_t Word(const std::vector<std::uint8_t>& f, std::size_t at) {
  return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]);
}

std::string Hex(const std::vector<std::uint8_t>& f) {
  std::string s;
  for (auto b : f) s += fmt::format("{:02x}", b);
  return s;
}

// State of one slave. The struct is copied into boxes_ with its raw map pointer, so it must not
// free the map itself; the destructor of Sim does that once per entry.
struct Box {
  modbus_mapping_t* map = nullptr;
  Vehicle vehicle = Vehicle::kAbsent;
  // When set, replaces the code derived from the vehicle until the next SetVehicle.
  std::optional<std::uint16_t> code;
  // Input registers fixed by SetInput. UpdateRegisters skips them, and nothing takes a register
  // out again.
  std::set<std::uint16_t> pinned;
  std::uint16_t hwMax = 32;
  int phases = 3;
  Fault fault = Fault::kNone;
  // Requests the fault still applies to; negative means until it is cleared.
  int faultCount = -1;
  int requests = 0;
};

class Sim final : public Simulator {
 public:
  ~Sim() override {
    // The thread uses the maps, the libmodbus context and the descriptors, so it has to be joined
    // before any of them is released.
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    for (auto& [addr, box] : boxes_) modbus_mapping_free(box.map);
    if (ctx_) modbus_free(ctx_);
    for (int fd : {master_, slave_, pair_[0], pair_[1]}) {
      if (fd >= 0) ::close(fd);
    }
    if (!link_.empty()) {
      std::error_code ec;
      // The link is removed only while it still points to this terminal; another simulator may
      // have replaced it with its own in the meantime.
      if (fs::is_symlink(link_, ec) && fs::read_symlink(link_, ec) == devicePath_) fs::remove(link_, ec);
    }
  }

  // May fail at any step without cleaning up: descriptors start at -1, pointers at null and link_
  // is set only once the link exists, so the destructor releases just what was acquired.
  Result<void> Init(const Options& o) {
    if (o.slaves.empty()) return Fail("no slave address given");
    char name[256] = {};
    // The slave side stays open here as well, so the terminal does not hang up when a client
    // closes it, and ResetSpeed has a descriptor to work on.
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
      return Fail(fmt::format("openpty: {}", strerror(errno)));
    }
    devicePath_ = name;
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // Raw mode, because the frames are binary: the default line discipline would echo replies back
    // to the master side and translate or interpret control bytes.
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    ::tcsetattr(slave_, TCSANOW, &t);

    // libmodbus encodes the replies; they are taken from a socket pair so a
    // fault can still change them on their way to the line.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_) != 0) {
      return Fail(fmt::format("socketpair: {}", strerror(errno)));
    }
    // This context is never connected, so /dev/null is not opened. It only supplies the RTU
    // framing, while its output goes to the socket set below.
    ctx_ = modbus_new_rtu("/dev/null", 19200, 'E', 8, 1);
    if (!ctx_) return Fail("modbus_new_rtu failed");
    modbus_set_socket(ctx_, pair_[0]);
    for (auto addr : o.slaves) {
      if (addr < 1 || addr > 247) return Fail(fmt::format("invalid slave address {}", addr));
      Box b;
      b.map = modbus_mapping_new(0, 0, kHoldingCount, kInputCount);
      if (!b.map) return Fail("modbus_mapping_new failed");
      boxes_.emplace(addr, b);
      UpdateRegisters(boxes_[addr]);
    }
    delay_ = o.replyDelay;
    if (!o.logFile.empty()) {
      log_.open(o.logFile, std::ios::app);
      if (!log_) return Fail(fmt::format("cannot open log file {}", o.logFile));
    }
    if (!o.linkPath.empty()) {
      std::error_code ec;
      fs::path link(o.linkPath);
      if (link.has_parent_path()) fs::create_directories(link.parent_path(), ec);
      // is_symlink looks at the link itself, so a link left dangling by an earlier run is found
      // and replaced too. Anything else at that path is left alone and reported.
      if (fs::is_symlink(link, ec)) fs::remove(link, ec);
      else if (fs::exists(link, ec)) return Fail(fmt::format("{} exists and is not a symlink", o.linkPath));
      fs::create_symlink(devicePath_, link, ec);
      if (ec) return Fail(fmt::format("symlink {}: {}", o.linkPath, ec.message()));
      link_ = link;
    }
    start_ = Clock::now();
    // Started last, because from here on the thread reads the members set above.
    thread_ = std::jthread([this](std::stop_token st) { Run(st); });
    return {};
  }

  std::string DevicePath() const override { return devicePath_; }

  void SetVehicle(std::uint8_t slave, Vehicle v) override {
    // A new vehicle state cancels a code set by SetCode, but not a register 5 fixed by SetInput.
    Change(slave, [&](Box& b) { b.vehicle = v; b.code.reset(); });
  }
  void SetCode(std::uint8_t slave, std::uint16_t code) override { Change(slave, [&](Box& b) { b.code = code; }); }
  void SetInput(std::uint8_t slave, std::uint16_t reg, std::uint16_t value) override {
    Change(slave, [&](Box& b) {
      if (reg >= kInputCount) return;
      b.pinned.insert(reg);
      // Change recomputes the registers afterwards, so a fixed phase current also enters the
      // power: L1 fixed at 100 with nothing on L2 and L3 gives 2300 W.
      b.map->tab_input_registers[reg] = value;
    });
  }
  void SetHardwareMax(std::uint8_t slave, std::uint16_t amps) override {
    Change(slave, [&](Box& b) { b.hwMax = amps; });
  }
  void SetPhases(std::uint8_t slave, int phases) override {
    Change(slave, [&](Box& b) { b.phases = std::clamp(phases, 1, 3); });
  }
  std::uint16_t Holding(std::uint8_t slave, std::uint16_t reg) const override {
    std::lock_guard lock(mutex_);
    auto it = boxes_.find(slave);
    // An unknown slave and a register beyond the table both read as 0.
    return it == boxes_.end() || reg >= kHoldingCount ? 0 : it->second.map->tab_registers[reg];
  }
  std::uint16_t Input(std::uint8_t slave, std::uint16_t reg) const override {
    std::lock_guard lock(mutex_);
    auto it = boxes_.find(slave);
    return it == boxes_.end() || reg >= kInputCount ? 0 : it->second.map->tab_input_registers[reg];
  }
  void InjectFault(std::uint8_t slave, Fault fault, int count) override {
    Change(slave, [&](Box& b) {
      b.fault = fault;
      b.faultCount = fault == Fault::kNone ? -1 : count;
    });
  }
  void SetReplyDelay(std::chrono::milliseconds delay) override {
    std::lock_guard lock(mutex_);
    delay_ = delay;
  }
  std::vector<WriteRecord> Writes() const override {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  int Overlaps() const override {
    std::lock_guard lock(mutex_);
    return overlaps_;
  }
  int Garbled() const override {
    std::lock_guard lock(mutex_);
    return garbled_;
  }
  int Requests(std::uint8_t slave) const override {
    std::lock_guard lock(mutex_);
    auto it = boxes_.find(slave);
    return it == boxes_.end() ? 0 : it->second.requests;
  }

  Result<void> Execute(const std::string& command) override;

 private:
  template <class F>
  void Change(std::uint8_t slave, F f) {
    // All setters for a single slave pass through here, so the change and the recomputed registers
    // become visible to the line together. Unknown slaves are ignored silently; Execute reports
    // them before it gets this far.
    std::lock_guard lock(mutex_);
    auto it = boxes_.find(slave);
    if (it == boxes_.end()) return;
    f(it->second);
    UpdateRegisters(it->second);
  }

  // The vehicle model: state code, and the current it draws from the set-point.
  static void UpdateRegisters(Box& b) {
    // The caller holds mutex_, except in Init, where the thread does not run yet.
    auto* in = b.map->tab_input_registers;
    auto set = [&](std::uint16_t reg, std::uint16_t v) {
      if (!b.pinned.count(reg)) in[reg] = v;
    };
    std::uint16_t code = kCodeAbsent;
    switch (b.vehicle) {
      case Vehicle::kAbsent: code = kCodeAbsent; break;
      case Vehicle::kConnected: code = kCodeConnected; break;
      case Vehicle::kCharging: code = kCodeCharging; break;
      case Vehicle::kError: code = kCodeError; break;
    }
    if (b.code) code = *b.code;
    set(kRegCode, code);
    std::uint16_t sp = b.map->tab_registers[kRegSetpoint];
    // Reads the register back instead of using the local code, so a fixed register 5 decides as
    // well. Codes 6 to 8 all count as charging, which lets SetCode start a draw without a charging
    // vehicle.
    bool charging = in[kRegCode] >= 6 && in[kRegCode] <= 8;
    // All in 0.1 A, so 60 is the 6 A minimum. With a set-point of 320 and a maximum of 13 A the
    // draw is 130; with a set-point of 59 it is 0.
    std::uint16_t draw = charging && sp >= 60 ? std::min<std::uint16_t>(sp, static_cast<std::uint16_t>(b.hwMax * 10)) : 0;
    for (int i = 0; i < 3; ++i) set(static_cast<std::uint16_t>(kRegL1 + i), i < b.phases ? draw : 0);
    // Tenths of an ampere times 230 V is 23 W each: three phases at 160 sum to 480 and give 11040
    // W. The sum is capped to what a 16-bit register holds.
    unsigned tenthAmps = in[kRegL1] + in[kRegL1 + 1] + in[kRegL1 + 2];
    set(kRegPower, static_cast<std::uint16_t>(std::min(tenthAmps * 23u, 65535u)));  // 230 V
    set(kRegHwMax, b.hwMax);
  }

  long long Millis() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
  }

  void Log(const std::string& line) {
    // Callers hold mutex_, which keeps the lines whole. Each line is flushed so that a reader of
    // the file sees it while the simulator still runs.
    if (log_.is_open()) {
      log_ << Millis() << ' ' << line << '\n';
      log_.flush();
    }
  }

  // A pty keeps no parity bit, so a client reopening the line at the speed it
  // already has would change nothing but parity and fail.  The speed means
  // nothing to a pty: set it back after every exchange so that each open of
  // the other side is a real change.
  void ResetSpeed() {
    termios t{};
    if (::tcgetattr(slave_, &t) != 0) return;
    // Run calls this on every pass, so the settings are written only when a client has changed the
    // speed.
    if (cfgetospeed(&t) == B9600 && cfgetispeed(&t) == B9600) return;
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    ::tcsetattr(slave_, TCSANOW, &t);
  }

  // Expected length of the request at the front of buf; 0 while unknown.
  static std::size_t RequestLength(const std::vector<std::uint8_t>& buf) {
    if (buf.size() < 2) return 0;
    std::uint8_t fc = buf[1];
    // Functions 1 to 6 have fixed requests: address, function, two 16-bit words and the CRC.
    if (fc >= 1 && fc <= 6) return 8;
    // Byte 6 holds the number of data bytes, so the length is known only from the seventh byte on.
    // Writing one register carries 2 data bytes and makes 11 in all.
    if (fc == 15 || fc == 16) return buf.size() >= 7 ? 9u + buf[6] : 0;
    return SIZE_MAX;  // unknown function: not a request of ours
  }

  void Run(std::stop_token stop) {
    std::vector<std::uint8_t> buf;
    auto lastByte = Clock::now();
    while (!stop.stop_requested()) {
      pollfd p{master_, POLLIN, 0};
      // The short timeout brings the loop round on a silent line too, which is needed to notice a
      // stop request and to give up on an incomplete frame.
      int n = ::poll(&p, 1, 10);
      if (n > 0 && (p.revents & POLLIN)) {
        std::uint8_t tmp[512];
        ssize_t got = ::read(master_, tmp, sizeof tmp);
        if (got > 0) {
          buf.insert(buf.end(), tmp, tmp + got);
          lastByte = Clock::now();
        }
      } else if (n > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // no reader on the other side yet
      }
      while (!buf.empty()) {
        std::size_t len = RequestLength(buf);
        if (len == SIZE_MAX) {
          // Without a known length the end of the frame can only be told by silence, so bytes are
          // collected until the line has been quiet for kFrameGap and then dropped together.
          if (Clock::now() - lastByte < kFrameGap) break;
          Garbage(buf);
          buf.clear();
          break;
        }
        if (len == 0 || buf.size() < len) {
          if (Clock::now() - lastByte >= kFrameGap) {
            Garbage(buf);
            buf.clear();
          }
          break;
        }
        std::vector<std::uint8_t> frame(buf.begin(), buf.begin() + static_cast<long>(len));
        buf.erase(buf.begin(), buf.begin() + static_cast<long>(len));
        // Only the bytes of this frame are dropped; whatever follows it in the buffer is tried as
        // the next request.
        if (!CrcOk(frame)) {
          Garbage(frame);
          continue;
        }
        // Bytes left in the buffer mean that more was sent before this request got its answer.
        Handle(frame, !buf.empty());
      }
      ResetSpeed();
    }
  }

  void Garbage(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    ++garbled_;
    Log("garbled " + Hex(bytes));
  }

  void Handle(const std::vector<std::uint8_t>& req, bool moreWaiting) {
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(mutex_);
      // Copied so that the sleep below runs without the lock and setters are not held up by a long
      // delay.
      delay = delay_;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    // Counts bytes that reached the terminal during the delay and have not been read yet. Together
    // with moreWaiting this reveals a second request sent before the reply.
    int pending = 0;
    ::ioctl(master_, FIONREAD, &pending);

    std::lock_guard lock(mutex_);
    std::uint8_t addr = req[0];
    auto it = boxes_.find(addr);
    if (it == boxes_.end()) return;  // another slave's business: keep quiet
    Box& box = it->second;
    ++box.requests;
    if (moreWaiting || pending > 0) {
      ++overlaps_;
      Log(fmt::format("overlap slave={} request={}", addr, Hex(req)));
    }
    // Copied before counting down, so the last counted request still gets the fault: with a count
    // of 1 the box is cleared here, yet this request is treated as faulty.
    Fault fault = box.fault;
    if (box.faultCount > 0 && --box.faultCount == 0) box.fault = Fault::kNone;
    if (fault == Fault::kSilence) return;

    UpdateRegisters(box);
    // modbus_reply also carries out a write on the box's registers. A faulty exception reply
    // bypasses it, so such a write changes nothing.
    int written = fault == Fault::kException
                      ? modbus_reply_exception(ctx_, req.data(), MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE)
                      : modbus_reply(ctx_, req.data(), static_cast<int>(req.size()), box.map);
    if (written <= 0) return;
    std::vector<std::uint8_t> rsp(static_cast<std::size_t>(written));
    std::size_t have = 0;
    // A stream socket may hand over the reply in pieces. It has to be drained completely, or the
    // rest would be taken for the start of the next reply.
    while (have < rsp.size()) {
      ssize_t got = ::read(pair_[1], rsp.data() + have, rsp.size() - have);
      if (got <= 0) return;
      have += static_cast<std::size_t>(got);
    }
    // The top bit of the function code marks an exception reply; a refused write is not recorded.
    bool accepted = !(rsp[1] & 0x80);
    if (accepted) RecordWrites(addr, req);
    // A new set-point takes effect before the reply leaves, so a master that reads the currents
    // right after its write sees them updated.
    UpdateRegisters(box);

    switch (fault) {
      case Fault::kWrongAddress:
        // Address 247 is the highest valid one and wraps to 1. The CRC is then made to match, so
        // the address is the only thing wrong with the reply.
        rsp[0] = static_cast<std::uint8_t>(addr == 247 ? 1 : addr + 1);
        SetCrc(rsp);
        break;
      // XOR with a non-zero value changes the byte whatever it was, so the CRC cannot match by
      // chance.
      case Fault::kBadCrc: rsp.back() ^= 0x5a; break;
      // An 8-byte reply to a write goes out as its first 4 bytes.
      case Fault::kShortFrame: rsp.resize(rsp.size() / 2); break;
      default: break;
    }
    // Before the reply goes out, so that a master that has its answer may open the line at once.
    ResetSpeed();
    [[maybe_unused]] auto w = ::write(master_, rsp.data(), rsp.size());
  }

  void RecordWrites(std::uint8_t addr, const std::vector<std::uint8_t>& req) {
    std::uint8_t fc = req[1];
    auto record = [&](std::uint16_t reg, std::uint16_t value) {
      writes_.push_back(WriteRecord{std::chrono::milliseconds(Millis()), addr, reg, value});
      Log(fmt::format("slave={} write register={} value={}", addr, reg, value));
    };
    if (fc == 6) record(Word(req, 2), Word(req, 4));
    if (fc == 16) {
      std::uint16_t start = Word(req, 2), qty = Word(req, 4);
      // The second condition keeps each word clear of the CRC, whatever quantity the request
      // claims. In an 11-byte request i = 0 passes with 8 < 9 and i = 1 stops with 10 < 9.
      for (std::uint16_t i = 0; i < qty && 7u + 2u * i + 1 < req.size() - 2; ++i) {
        record(static_cast<std::uint16_t>(start + i), Word(req, 7u + 2u * i));
      }
    }
  }

  int master_ = -1, slave_ = -1;
  int pair_[2] = {-1, -1};
  std::string devicePath_;
  fs::path link_;
  modbus_t* ctx_ = nullptr;
  mutable std::mutex mutex_;  // boxes, logs, counters
  std::map<std::uint8_t, Box> boxes_;
  std::chrono::milliseconds delay_{0};
  std::vector<WriteRecord> writes_;
  int overlaps_ = 0;
  int garbled_ = 0;
  std::ofstream log_;
  Clock::time_point start_;
  std::jthread thread_;
};

std::optional<long> Number(const std::string& s) {
  // At most nine digits, so the value fits a 32-bit long and stol cannot overflow. Signs and
  // spaces are refused, so no result is negative.
  if (s.empty() || s.size() > 9) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::stol(s);
}

Result<void> Sim::Execute(const std::string& command) {
  std::istringstream in(command);
  std::vector<std::string> w;
  for (std::string t; in >> t;) w.push_back(t);
  if (w.empty()) return {};
  const std::string& verb = w[0];
  // Handled first because it is the one command without a slave address; the others need at least
  // three words.
  if (verb == "delay" && w.size() == 2 && Number(w[1])) {
    SetReplyDelay(std::chrono::milliseconds(*Number(w[1])));
    return {};
  }
  if (w.size() < 3) return Fail(fmt::format("bad command: {}", command));
  auto slave = Number(w[1]);
  {
    // The lock ends with this block, since the setters called below take the same non-recursive
    // mutex.
    std::lock_guard lock(mutex_);
    if (!slave || !boxes_.count(static_cast<std::uint8_t>(*slave))) return Fail(fmt::format("unknown slave: {}", w[1]));
  }
  auto s = static_cast<std::uint8_t>(*slave);
  auto n2 = Number(w[2]);
  if (verb == "state") {
    static const std::map<std::string, Vehicle> states = {{"absent", Vehicle::kAbsent},
                                                           {"connected", Vehicle::kConnected},
                                                           {"charging", Vehicle::kCharging},
                                                           {"error", Vehicle::kError}};
    auto it = states.find(w[2]);
    if (it == states.end()) return Fail(fmt::format("unknown state: {}", w[2]));
    SetVehicle(s, it->second);
  } else if (verb == "code" && n2 && *n2 <= 65535) {
    SetCode(s, static_cast<std::uint16_t>(*n2));
  } else if (verb == "input" && n2 && w.size() == 4 && Number(w[3]) && *Number(w[3]) <= 65535) {
    SetInput(s, static_cast<std::uint16_t>(*n2), static_cast<std::uint16_t>(*Number(w[3])));
  } else if (verb == "hwmax" && n2 && *n2 <= 6553) {
    SetHardwareMax(s, static_cast<std::uint16_t>(*n2));
  } else if (verb == "phases" && n2) {
    // SetPhases clamps the number, so 9 becomes 3 instead of an error.
    SetPhases(s, static_cast<int>(*n2));
  } else if (verb == "fault") {
    static const std::map<std::string, Fault> faults = {
        {"none", Fault::kNone},         {"silence", Fault::kSilence}, {"exception", Fault::kException},
        {"wrong-address", Fault::kWrongAddress}, {"bad-crc", Fault::kBadCrc}, {"short-frame", Fault::kShortFrame}};
    auto it = faults.find(w[2]);
    if (it == faults.end()) return Fail(fmt::format("unknown fault: {}", w[2]));
    // Without a count the fault stays until it is cleared with none.
    int count = -1;
    if (w.size() == 4) {
      auto c = Number(w[3]);
      if (!c) return Fail(fmt::format("bad count: {}", w[3]));
      count = static_cast<int>(*c);
    }
    InjectFault(s, it->second, count);
  } else {
    return Fail(fmt::format("bad command: {}", command));
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<Simulator>> Start(Options options) {
  auto sim = std::make_unique<Sim>();
  auto ok = sim->Init(options);
  // Returning here destroys the half-built simulator, which closes and frees what Init had
  // acquired.
  if (!ok) return tl::unexpected(ok.error());
  return std::unique_ptr<Simulator>(std::move(sim));
}

Result<std::vector<std::uint8_t>> ParseSlaves(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::istringstream in(text);
  // An empty item, as in "1,,2", is no number and is refused, and so is "1, 2" because of the
  // space. Empty text yields no item at all and is caught after the loop.
  for (std::string item; std::getline(in, item, ',');) {
    auto n = Number(item);
    if (!n || *n < 1 || *n > 247) return Fail(fmt::format("invalid slave address {:?}: 1 to 247", item));
    out.push_back(static_cast<std::uint8_t>(*n));
  }
  if (out.empty()) return Fail("no slave address given");
  return out;
}

}  // namespace hesk::platform::wallboxsim
