/*
 * Talks Modbus RTU to one slave through libmodbus and passes register contents as bytes, high byte
 * first. Each read or write runs under one mutex: it opens the port if needed, does the exchange,
 * closes the port on failure and then pauses. A background thread closes a port that has been idle
 * too long, and the next request opens it again. Settings that cannot be used are remembered at
 * construction and returned as an error from each attempt to open.
 */
#include "brisko/evse/rtuClient/rtuclient.h"

#include <errno.h>
#include <string.h>

#include <modbus/modbus.h>

#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "evse/evseinterface/serialline.h"
#include "foundation/log/log.h"

namespace hesk::brisko::rtuclient {
namespace {

// modbus_free does not close the port, so closing has to come first or the file descriptor would
// leak.
struct ModbusFree {
  void operator()(modbus_t* ctx) const {
    modbus_close(ctx);
    modbus_free(ctx);
  }
};
using ModbusPtr = std::unique_ptr<modbus_t, ModbusFree>;

// libmodbus takes seconds and microseconds apart: 1500 ms becomes 1 and 500000. Zero or negative
// becomes 1 ms, as libmodbus refuses a response time-out of zero.
void SetTimeout(int (*set)(modbus_t*, uint32_t, uint32_t), modbus_t* ctx, std::chrono::milliseconds t) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t).count();
  if (us <= 0) us = 1000;
  set(ctx, static_cast<uint32_t>(us / 1000000), static_cast<uint32_t>(us % 1000000));
}

Bytes ToBytes(const std::uint16_t* regs, int n) {
  Bytes out;
  out.reserve(static_cast<std::size_t>(n) * 2);
  for (int i = 0; i < n; ++i) {
    out.push_back(static_cast<std::uint8_t>(regs[i] >> 8));
    out.push_back(static_cast<std::uint8_t>(regs[i] & 0xff));
  }
  return out;
}

class Client final : public RTUClient {
 public:
  // Prepares the context without opening the port. On bad settings it returns early with
  // configError_ set, no context and no idle thread.
  explicit Client(Settings s) : settings_(std::move(s)) {
    if (!settings_.clock) settings_.clock = clock::NewSystemClock();
    pause_ = PauseAfterRequest(settings_.baudRate);
    auto addr = evse::evseinterface::ParseSlaveAddress(settings_.slaveAddress);
    if (!addr) {
      log::Errorf("invalid Slave Address: {}", addr.error().message);
      configError_ = addr.error().message;
      return;
    }
    // Anything but a single character becomes '?', which fails the test below and ends in the
    // settings error.
    char parity = settings_.parity.size() == 1 ? settings_.parity[0] : '?';
    errno = 0;
    modbus_t* ctx = nullptr;
    if (parity == 'N' || parity == 'E' || parity == 'O') {
      ctx = modbus_new_rtu(settings_.device.c_str(), settings_.baudRate, parity, settings_.dataBits,
                           settings_.stopBits);
    }
    if (!ctx) {
      configError_ = fmt::format("invalid serial settings for {}: {} baud, {} data bits, parity {:?}, {} stop bits",
                                 settings_.device, settings_.baudRate, settings_.dataBits, settings_.parity,
                                 settings_.stopBits);
      log::Error(*configError_);
      return;
    }
    ctx_.reset(ctx);
    modbus_set_slave(ctx, *addr);
    // The library must not reconnect by itself, because Request closes the port after a failure
    // and open_ has to match the real state.
    modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_NONE);
    SetTimeout(modbus_set_response_timeout, ctx, settings_.responseTimeout);
    SetTimeout(modbus_set_byte_timeout, ctx, settings_.byteTimeout);
    // Started last, since the thread uses the settings, the mutex and the context at once.
    idle_ = std::jthread([this](std::stop_token stop) { IdleWatch(stop); });
  }

  // The idle thread works on this object's members, so it must have ended before they go. It is
  // not joinable if the constructor returned early.
  ~Client() override {
    if (idle_.joinable()) {
      idle_.request_stop();
      idle_.join();
    }
  }

  void Close() override {
    std::lock_guard lock(mutex_);
    CloseLocked();
  }

  Result<void> Connect() override {
    std::lock_guard lock(mutex_);
    return OpenLocked();
  }

  Result<Bytes> ReadHoldingRegisters(std::uint16_t address, std::uint16_t quantity) override {
    return Request("read holding registers", [&]() -> Result<Bytes> {
      if (quantity == 0 || quantity > MODBUS_MAX_READ_REGISTERS) return Fail("invalid register quantity");
      std::vector<std::uint16_t> regs(quantity);
      // Any count other than the requested one is an error, so callers get either all registers or
      // none.
      if (modbus_read_registers(ctx_.get(), address, quantity, regs.data()) != quantity) return ModbusError();
      return ToBytes(regs.data(), quantity);
    });
  }

  Result<Bytes> ReadInputRegisters(std::uint16_t address, std::uint16_t quantity) override {
    return Request("read input registers", [&]() -> Result<Bytes> {
      if (quantity == 0 || quantity > MODBUS_MAX_READ_REGISTERS) return Fail("invalid register quantity");
      std::vector<std::uint16_t> regs(quantity);
      if (modbus_read_input_registers(ctx_.get(), address, quantity, regs.data()) != quantity) {
        return ModbusError();
      }
      return ToBytes(regs.data(), quantity);
    });
  }

  // Takes two bytes per register, so one register needs exactly 2 bytes; any other size is refused
  // before the loop indexes them. Success returns the register count as two bytes, not the values.
  Result<Bytes> WriteMultipleRegisters(std::uint16_t address, std::uint16_t quantity, const Bytes& values) override {
    return Request("write multiple registers", [&]() -> Result<Bytes> {
      if (quantity == 0 || quantity > MODBUS_MAX_WRITE_REGISTERS || values.size() != quantity * 2u) {
        return Fail(fmt::format("invalid register data: {} bytes for {} registers", values.size(), quantity));
      }
      std::vector<std::uint16_t> regs(quantity);
      for (std::size_t i = 0; i < quantity; ++i) {
        regs[i] = static_cast<std::uint16_t>(values[2 * i] << 8 | values[2 * i + 1]);
      }
      if (modbus_write_registers(ctx_.get(), address, quantity, regs.data()) != quantity) return ModbusError();
      return Bytes{static_cast<std::uint8_t>(quantity >> 8), static_cast<std::uint8_t>(quantity & 0xff)};
    });
  }

  Result<Bytes> WriteSingleRegister(std::uint16_t address, std::uint16_t value) override {
    return Request("write single register", [&]() -> Result<Bytes> {
      if (modbus_write_register(ctx_.get(), address, value) != 1) return ModbusError();
      return Bytes{static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xff)};
    });
  }

  bool IsOpen() const override {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  static tl::unexpected<Error> ModbusError() {
    // Saved first, because later library calls may change errno. For the same reason this must be
    // called straight after the failed request.
    int e = errno;
    return Fail(modbus_strerror(e), e);
  }

  // Needs mutex_ held; does nothing on an open port. The settings error is tested first because
  // ctx_ is null in that case.
  Result<void> OpenLocked() {
    if (configError_) return Fail(*configError_);
    if (open_) return {};
    errno = 0;
    if (modbus_connect(ctx_.get()) != 0) {
      int e = errno;
      return Fail(fmt::format("open {}: {}", settings_.device, strerror(e)), e);
    }
    // Whatever an earlier exchange left on the line is not an answer to us.
    modbus_flush(ctx_.get());
    open_ = true;
    lastUse_ = settings_.clock->Now();
    return {};
  }

  void CloseLocked() {
    if (open_) modbus_close(ctx_.get());
    open_ = false;
  }

  // The common frame of all four register calls. Opening is part of it, so callers need no Connect
  // first, and any error, even a refused quantity, closes the port so that the next request begins
  // with a fresh open and flush.
  template <class F>
  Result<Bytes> Request(const char* what, F&& exchange) {
    std::lock_guard lock(mutex_);
    Result<Bytes> result = [&]() -> Result<Bytes> {
      auto opened = OpenLocked();
      if (!opened) return tl::unexpected(opened.error());
      auto r = exchange();
      if (!r) r = Fail(fmt::format("modbus {} from slave {}: {}", what, settings_.slaveAddress, r.error().message),
                      r.error().code);
      return r;
    }();
    if (!result) CloseLocked();
    lastUse_ = settings_.clock->Now();
    // Sleeps with mutex_ still held, so the next request cannot start before the line has been
    // quiet.
    std::this_thread::sleep_for(pause_);
    return result;
  }

  // Closes the port once no request came for the idle time-out.
  void IdleWatch(std::stop_token stop) {
    while (!stop.stop_requested()) {
      clock::TimePoint next;
      {
        std::lock_guard lock(mutex_);
        auto now = settings_.clock->Now();
        // Checked under the mutex, so the port cannot be closed in the middle of an exchange.
        if (open_ && now - lastUse_ >= settings_.idleTimeout) {
          log::Debugf("closing idle serial port {}", settings_.device);
          CloseLocked();
        }
        // An open port is due one time-out after its last use, a closed one is looked at again one
        // time-out from now. With 60 s, a port last used at second 10 and checked at second 60
        // stays open and is next checked at second 70.
        next = open_ ? lastUse_ + settings_.idleTimeout : now + settings_.idleTimeout;
      }
      // Waits without the mutex so that requests can go on; a stop request ends the wait and the
      // thread.
      if (!settings_.clock->SleepUntil(next, stop)) return;
    }
  }

  Settings settings_;
  std::chrono::milliseconds pause_{2};
  std::optional<std::string> configError_;
  mutable std::mutex mutex_;  // one request at a time; guards ctx_, open_, lastUse_
  ModbusPtr ctx_;
  bool open_ = false;
  clock::TimePoint lastUse_{};
  std::jthread idle_;
};

}  // namespace

// Modbus RTU wants 3.5 characters of silence between frames. At 11 bits each that is about 16 ms
// at 2400 baud and 2 ms at 19200. Rates not listed get 2 ms, so a slower one needs its own case.
std::chrono::milliseconds PauseAfterRequest(int baudRate) {
  switch (baudRate) {
    case 2400: return std::chrono::milliseconds(16);
    case 4800: return std::chrono::milliseconds(8);
    case 9600: return std::chrono::milliseconds(4);
    default: return std::chrono::milliseconds(2);
  }
}

std::unique_ptr<RTUClient> NewRTUClient(Settings settings) { return std::make_unique<Client>(std::move(settings)); }

}  // namespace hesk::brisko::rtuclient
