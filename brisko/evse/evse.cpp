/*
 * Drives one wallbox through a Modbus client and turns its registers into the driver library's
 * readings and states. A read cycle fetches the input registers, updates the session figures and
 * stores the charging-state code; state queries combine that stored code with the override and the
 * paused flag without touching the line. Requests go through one helper that holds the shared line
 * lock for a single exchange. An unusable interface name or slave address leaves the object
 * without a client but with an error text, which makes each request fail.
 */
#include "brisko/evse/evse.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include <fmt/format.h>

#include "brisko/evse/rtuClient/rtuclient.h"
#include "foundation/log/log.h"

namespace hesk::brisko::evse {
namespace {

using evseinterface::Details;
using evseinterface::EVSEConfig;
using evseinterface::LineLock;
using evseinterface::Reading;
using evseinterface::State;
using evseinterface::Values;
using rtuclient::Bytes;

// Make word in the driver's own messages.
constexpr const char* kMake = "waltherwerke";
// Failed read cycles in a row that are still bridged with the last good values.
constexpr std::uint8_t kBridgedFailures = 3;
// Code stored after a communication failure.
constexpr std::int64_t kCodeCommunicationFault = 11;
// Below this set-point (0.1 A) the wallbox does not charge.
constexpr std::uint16_t kMinChargingSetpoint = 60;

// Readings of one fully successful read cycle, registers as read.
struct EvseData {
  std::uint16_t state = 0;
  std::uint16_t activePower = 0;
  std::uint16_t currentL1 = 0, currentL2 = 0, currentL3 = 0;
  std::uint64_t sessionEnergy = 0;  // mW·s
  std::int32_t sessionDuration = 0;
  std::uint16_t evseHwImax = 0;
};

// The Modbus side of one wallbox: its client and the session bookkeeping
// that belongs to the line it was built for.
struct EvseClient {
  std::unique_ptr<rtuclient::RTUClient> client;  // null when the settings are unusable
  std::string settingsError;
  // Read-cycle data, touched only inside a read cycle.
  std::optional<clock::TimePoint> startTime;
  // Failed cycles since the last good one; a good cycle sets it back to 0.
  std::uint8_t modbusErrorCnt = 0;
  // Stands in for the reading while failures are bridged, and carries the running energy total
  // from cycle to cycle.
  EvseData lastData;
};

// The same codes that ConvertState maps to connected (4, 5) or charging (6 to 8).
bool VehicleConnected(std::int64_t code) { return code >= 4 && code <= 8; }

// Scales the raw registers to thousandths: a current of 160 (16.0 A) becomes 16000 mA and a
// hardware maximum of 16 A becomes 16000 mA. Energy goes from mW·s to mWh, so 3,600,000 becomes
// 1000.
Values ToValues(const EvseData& d) {
  Values v;
  auto& e = v.EssentialValues;
  e.CurrentL1 = d.currentL1 * 100ull;
  e.CurrentL2 = d.currentL2 * 100ull;
  e.CurrentL3 = d.currentL3 * 100ull;
  // The register reads about 5 % high; single precision as the wallbox's
  // own tools compute it.
  float watts = static_cast<float>(d.activePower) * 0.95f;
  // The cast drops the fraction of a watt before scaling: a register value of 1010 gives 959.5 W,
  // then 959, then 959000 mW.
  e.ActivePower = static_cast<std::uint64_t>(watts) * 1000;
  e.SessionEnergy = d.sessionEnergy / 3600;
  e.SessionDuration = d.sessionDuration;
  e.EvseHwImax = d.evseHwImax * 1000ull;
  return v;
}

// Joins byte pairs, high byte first: 0x01 0x2C gives 300. The size check comes first because the
// loop indexes the reply without further tests.
Result<std::vector<std::uint16_t>> Registers(const Result<Bytes>& r, std::size_t count) {
  if (!r) return tl::unexpected(r.error());
  if (r->size() != count * 2) return Fail(fmt::format("modbus reply carries {} bytes, not {}", r->size(), count * 2));
  std::vector<std::uint16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint16_t>((*r)[2 * i] << 8 | (*r)[2 * i + 1]);
  return out;
}

// Three locks share the work. cycleMutex_ covers a whole read cycle, rs485Mutex_ a single request
// on the line, and mutex_ the stored fields. rs485Mutex_ is not acquired while mutex_ is held, so
// a slow exchange does not block state queries; keep it that way.
class WaltherWerkeEVSE final : public evseinterface::EVSE {
 public:
  WaltherWerkeEVSE(const EVSEConfig& config, std::shared_ptr<LineLock> lineLock, Options options)
      : options_(std::move(options)), config_(config), rs485Mutex_(std::move(lineLock)) {
    // The clock has to be set before MakeClient runs, which hands it on to the client. Without a
    // lock from the caller the wallbox gets one of its own, so Exchange can lock without a null
    // test.
    if (!options_.clock) options_.clock = clock::NewSystemClock();
    if (!rs485Mutex_) rs485Mutex_ = std::make_shared<LineLock>();
    client_ = MakeClient(config_);
  }

  ~WaltherWerkeEVSE() override = default;

  Result<void> Close() override {
    log::Debugf("Disconnecting from {} evse", kMake);
    auto c = Client();
    if (c->client) c->client->Close();
    return {};
  }

  // Opens the port and then switches standby off; if either step fails the whole call fails.
  // Success stores code 0, which reads as StateUnknown until the first read cycle brings a real
  // code. Failure stores 11, which reads as unreachable.
  Result<void> Connect() override {
    log::Debugf("Connecting to {} evse", kMake);
    auto c = Client();
    Result<void> result = c->client ? c->client->Connect() : Fail(c->settingsError);
    if (result) {
      auto standby = Exchange(*c, [](rtuclient::RTUClient& rtu) { return rtu.WriteSingleRegister(kRegStandby, kStandbyOff); });
      if (!standby) {
        log::Errorf("cannot disable standby function: {}", standby.error().message);
        result = tl::unexpected(standby.error());
      }
    }
    StoreCode(result ? 0 : kCodeCommunicationFault);
    return result;
  }

  Result<void> Destructor() override { return Close(); }

  EVSEConfig GetConfig() override {
    log::Debugf("Getting config of {} evse", kMake);
    std::shared_lock lock(mutex_);
    return config_;
  }

  // Asks the wallbox nothing: the same fixed details are stored and returned on each call.
  Result<Details> GetDetails() override {
    log::Debugf("Getting details of {} evse", kMake);
    Details d{"-", "", "-", "-", false, 0, false};
    std::unique_lock lock(mutex_);
    details_ = d;
    return d;
  }

  void* GetEvse() override { return this; }
  Result<std::uint8_t> GetNumberOfOutlets() override { return std::uint8_t{1}; }
  evseinterface::PhaseUsageResult GetPhaseUsageResult() override { return 2; }
  evseinterface::PhaseUsageState GetPhaseUsageState() override { return 0; }

  // The state is worked out on each call, so a new override or pause shows at once, before the
  // next read cycle.
  State GetState() override {
    log::Debugf("Getting status of {} evse", kMake);
    std::shared_lock lock(mutex_);
    return ConvertState(state_, override_, overrideState_, paused_);
  }

  // Reads state, power, currents and hardware maximum as four separate requests. The line lock is
  // released between them, so a set-point or another wallbox can get its turn in mid-cycle. The
  // local pointer keeps this client alive even if Update swaps it out meanwhile.
  Reading ReadDataAndStatus() override {
    std::lock_guard cycle(cycleMutex_);
    log::Debugf("Read data and status from {} evse", kMake);
    auto c = Client();
    auto read = [&](std::uint16_t reg, std::uint16_t count) {
      return Registers(Exchange(*c, [&](rtuclient::RTUClient& rtu) { return rtu.ReadInputRegisters(reg, count); }),
                       count);
    };

    EvseData now;
    Result<void> outcome;
    // The lambda lets the first failed read skip the remaining ones, which would only add more
    // time-outs. What had been gathered in now is then dropped.
    [&] {
      auto code = read(kRegChargingState, 1);
      if (!code) return void(outcome = tl::unexpected(code.error()));
      auto power = read(kRegPower, 1);
      if (!power) return void(outcome = tl::unexpected(power.error()));
      auto currents = read(kRegCurrentL1, 3);
      if (!currents) return void(outcome = tl::unexpected(currents.error()));
      now.state = (*code)[0];
      now.activePower = (*power)[0];
      now.currentL1 = (*currents)[0];
      now.currentL2 = (*currents)[1];
      now.currentL3 = (*currents)[2];
      log::Debugf("Read currents from {} evse successful: {} {} {}", kMake, now.currentL1, now.currentL2,
                  now.currentL3);

      // The session counts from the cycle after the wallbox first reports a
      // vehicle, with the previous cycle's power over that second.
      bool inSession = VehicleConnected(c->lastData.state);
      // Adds one second of the previous power reading, so the sum relies on one cycle per second:
      // 1000 W adds 1,000,000 mW·s, reported as 277 mWh. Without a vehicle in the previous cycle
      // the total returns to 0.
      c->lastData.sessionEnergy = inSession ? c->lastData.sessionEnergy + c->lastData.activePower * 1000ull : 0;
      now.sessionEnergy = c->lastData.sessionEnergy;
      if (inSession) {
        auto t = options_.clock->Now();
        // Set on the first cycle in session, which therefore reports 0 seconds; a cycle 5 seconds
        // later reports 5.
        if (!c->startTime) c->startTime = t;
        now.sessionDuration = static_cast<std::int32_t>(
            std::chrono::duration_cast<std::chrono::seconds>(t - *c->startTime).count());
      } else {
        c->startTime.reset();
        now.sessionDuration = 0;
      }

      auto hwMax = read(kRegHardwareMax, 1);
      if (!hwMax) return void(outcome = tl::unexpected(hwMax.error()));
      now.evseHwImax = (*hwMax)[0];
    }();

    if (outcome) {
      c->modbusErrorCnt = 0;
      c->lastData = now;
      StoreCode(now.state);
      // Taken only after StoreCode has returned, since StoreCode locks the same mutex exclusively
      // and would deadlock under this lock.
      std::shared_lock lock(mutex_);
      return Reading{ToValues(now), ConvertState(now.state, override_, overrideState_, paused_)};
    }

    // Stops at 255, because wrapping round to 0 would make a long outage look like a fresh one and
    // bring back old values.
    if (c->modbusErrorCnt < 255) ++c->modbusErrorCnt;
    log::Warningf("modbus error count: {}", static_cast<int>(c->modbusErrorCnt));
    // Failures 1 to 3 fall through to the last good values and leave the stored code alone; the
    // fourth reports unreachable with zeroed values. If no cycle has succeeded yet, the bridged
    // reading is all zeros with StateUnknown.
    if (c->modbusErrorCnt > kBridgedFailures) {
      StoreCode(kCodeCommunicationFault);
      return Reading{Values{}, evseinterface::StateUnreachable};
    }
    std::shared_lock lock(mutex_);
    return Reading{ToValues(c->lastData), ConvertState(c->lastData.state, override_, overrideState_, paused_)};
  }

  // The wallbox has one set-point for all phases, so the smallest current among the used phases is
  // sent and none of them gets more than was asked for. Currents of unused phases are ignored.
  Result<void> SetCurrentSetpoint(std::uint64_t currentL1, std::uint64_t currentL2, std::uint64_t currentL3,
                                  bool useL1, bool useL2, bool useL3) override {
    log::Debugf("Set current setpoint of {} evse", kMake);
    if (!useL1 && !useL2 && !useL3) return Fail("no phase is used, so we do not send setpoints");
    std::uint64_t smallest = UINT64_MAX;
    if (useL1) smallest = std::min(smallest, currentL1);
    if (useL2) smallest = std::min(smallest, currentL2);
    if (useL3) smallest = std::min(smallest, currentL3);
    if (smallest > 65535) return Fail("invalid uint64 value: value overflows int16 type");
    // From mA to 0.1 A, rounded down: 16000 gives 160. 6000 gives 60 and still charges, while 5999
    // gives 59 and counts as paused.
    auto value = static_cast<std::uint16_t>(smallest / 100);
    std::shared_ptr<EvseClient> c;
    {
      // Flag and client are taken under one short lock, released before the write because that may
      // wait for the line. The flag follows the requested value, whatever the write returns.
      std::unique_lock lock(mutex_);
      paused_ = value < kMinChargingSetpoint;  // written all the same
      c = client_;
    }
    log::Debugf("Setting the current of {} evse to {}", kMake, value);
    auto r = Exchange(*c, [&](rtuclient::RTUClient& rtu) {
      return rtu.WriteMultipleRegisters(kRegSetpoint, 1, Bytes{static_cast<std::uint8_t>(value >> 8),
                                                                static_cast<std::uint8_t>(value & 0xff)});
    });
    if (!r) {
      log::Debugf("Setting the current of {} evse failed: {}", kMake, r.error().message);
      return tl::unexpected(r.error());
    }
    log::Debugf("Setting the current of {} evse to {} worked", kMake, value);
    return {};
  }

  Result<void> SetPhaseUsage(evseinterface::PhaseUsage) override { return {}; }

  // The override shows only while the stored code is 4 to 8; without a vehicle, or on a fault,
  // ConvertState ignores it.
  void SetStateOverride(bool override, State state) override {
    log::Debugf("Set state override of {} evse to {}", kMake, state);
    std::unique_lock lock(mutex_);
    override_ = override;
    overrideState_ = state;
  }

  // Takes over only the label, the slave address and the interface. The label is applied first and
  // stays even if the new line settings are then refused. mutex_ is held throughout, so other
  // calls wait while the new port opens.
  Result<void> Update(const EVSEConfig& config) override {
    std::unique_lock lock(mutex_);
    log::Debugf("Updating configuration of {} evse", kMake);
    auto now = evseinterface::ZonedTime::FromTimePoint(options_.clock->Now());
    if (config.Label != config_.Label) {
      config_.Label = config.Label;
      config_.LastChange = now;
    }
    if (config.SlaveAddr != config_.SlaveAddr || config.ModbusInterface != config_.ModbusInterface) {
      // The new client is opened before the old one is given up, so on failure the wallbox goes on
      // with its old client and settings. Session energy, start time and error count live in the
      // client object and begin afresh after a swap.
      auto fresh = MakeClient(config);
      Result<void> opened = fresh->client ? fresh->client->Connect() : Fail(fresh->settingsError);
      if (!opened) {
        log::Errorf("evse.Update Error modbus configuration: {}", opened.error().message);
        return opened;
      }
      if (client_->client) client_->client->Close();
      client_ = std::move(fresh);
      config_.SlaveAddr = config.SlaveAddr;
      config_.ModbusInterface = config.ModbusInterface;
      config_.LastChange = now;
    }
    return {};
  }

  Result<void> UpdatePhaseRotation() override { return {}; }

 private:
  // The result is never null. With a bad interface name or slave address it has no client inside,
  // only settingsError.
  std::shared_ptr<EvseClient> MakeClient(const EVSEConfig& config) const {
    auto c = std::make_shared<EvseClient>();
    auto device = evseinterface::SerialDeviceNode(config.ModbusInterface);
    if (!device) {
      log::Error(device.error().message);
      c->settingsError = device.error().message;
      return c;
    }
    auto slave = evseinterface::ParseSlaveAddress(config.SlaveAddr);
    if (!slave) {
      // Never guess another address: a set-point could reach another wallbox.
      log::Errorf("invalid Slave Address: {}", slave.error().message);
      c->settingsError = slave.error().message;
      return c;
    }
    rtuclient::Settings s;
    s.device = *device;
    s.responseTimeout = options_.responseTimeout;
    s.byteTimeout = options_.byteTimeout;
    s.idleTimeout = options_.idleTimeout;
    s.baudRate = 19200;
    s.dataBits = 8;
    s.stopBits = 1;  // parity stays at its default, even ("E")
    // Passed on as text; the value parsed above serves only as a check, and NewRTUClient's client
    // parses it again.
    s.slaveAddress = config.SlaveAddr;
    s.clock = options_.clock;
    c->client = options_.newClient ? options_.newClient(std::move(s)) : rtuclient::NewRTUClient(std::move(s));
    return c;
  }

  // Hands out a shared copy, so the caller can use the client without holding mutex_ while Update
  // replaces it.
  std::shared_ptr<EvseClient> Client() const {
    std::shared_lock lock(mutex_);
    return client_;
  }

  // One request on the shared line: nothing else goes on the line meanwhile.
  template <class F>
  Result<Bytes> Exchange(EvseClient& c, F&& request) {
    // Tested before locking, so a wallbox with unusable settings does not hold up the others on
    // its line.
    if (!c.client) return Fail(c.settingsError);
    std::lock_guard line(*rs485Mutex_);
    return request(*c.client);
  }

  // Locks mutex_ itself, so callers must not hold it.
  void StoreCode(std::int64_t code) {
    std::unique_lock lock(mutex_);
    state_ = code;
    log::Debugf("State of {} evse: {}", kMake, code);
  }

  Options options_;
  mutable std::shared_mutex mutex_;  // config_, details_, state_, override, paused_, client_
  EVSEConfig config_;
  std::shared_ptr<EvseClient> client_;
  // Comes from the caller, so that wallboxes on the same line can share it.
  std::shared_ptr<LineLock> rs485Mutex_;
  Details details_;
  std::int64_t state_ = 0;  // charging-state code as stored
  bool override_ = false;
  State overrideState_ = evseinterface::StateUnknown;
  bool paused_ = false;
  std::mutex cycleMutex_;  // one read cycle at a time; guards the clients' read-cycle data
};

}  // namespace

// The override replaces only the vehicle codes 4 to 8, so it cannot hide an error or a lost
// connection. Code 7 with paused set and no override gives StateConnected, without paused
// StateCharging. Codes outside 1 to 11, 0 among them, give StateUnknown.
State ConvertState(std::int64_t code, bool override, State overrideState, bool paused) {
  if (code >= 1 && code <= 3) return evseinterface::StateNoVehicle;
  if (code == 4 || code == 5) return override ? overrideState : evseinterface::StateConnected;
  if (code >= 6 && code <= 8) {
    if (override) return overrideState;
    return paused ? evseinterface::StateConnected : evseinterface::StateCharging;
  }
  if (code == 9 || code == 10) return evseinterface::StateError;
  if (code == 11) return evseinterface::StateUnreachable;
  return evseinterface::StateUnknown;
}

std::unique_ptr<evseinterface::EVSE> NewEVSE(const EVSEConfig& config, std::shared_ptr<LineLock> lineLock,
                                             const std::string& manufacturer, Options options) {
  log::Debugf("Constructing new {} evse", manufacturer);
  return std::make_unique<WaltherWerkeEVSE>(config, std::move(lineLock), std::move(options));
}

std::unique_ptr<evseinterface::EVSE> NewEVSE(const EVSEConfig& config, std::shared_ptr<LineLock> lineLock,
                                             const std::string& manufacturer) {
  return NewEVSE(config, std::move(lineLock), manufacturer, Options{});
}

// The options are copied into the returned function and again for each wallbox, so a clock set
// here is shared by all of them.
evseinterface::SerialConstructor MakeSerialConstructor(Options options) {
  return [options](const EVSEConfig& config, std::shared_ptr<LineLock> lineLock, const std::string& manufacturer) {
    return NewEVSE(config, std::move(lineLock), manufacturer, options);
  };
}

}  // namespace hesk::brisko::evse
