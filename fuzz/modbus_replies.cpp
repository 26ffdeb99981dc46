// Modbus RTU replies of a Walther-Werke wallbox as brisko's driver takes them:
// the input scripts the line (each request fails or gets a reply of the
// input's bytes, of the size asked for or of any other) and the calls the
// charging control makes (connect, read cycles, set-points, overrides).  A
// reading must always carry a state the library knows.
//
// Input: one byte per call (its low two bits choose it), and per request on
// the line one byte: low bit set, the request fails; else bit 1 set, the reply
// has the size asked for; else a byte follows with the reply's size (0..15).
// The reply's bytes follow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "brisko/evse/evse.h"
#include "foundation/clock/clock.h"
#include "foundation/log/log.h"

namespace {

namespace ei = hesk::evse::evseinterface;
namespace rtu = hesk::brisko::rtuclient;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return size_ == 0; }
  uint8_t Byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  rtu::Bytes Take(size_t n) {
    rtu::Bytes out;
    while (n-- > 0 && size_ > 0) out.push_back(Byte());
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// The wallbox's line as the input has it.
class ScriptedLine final : public rtu::RTUClient {
 public:
  explicit ScriptedLine(Input& in) : in_(in) {}
  void Close() override { open_ = false; }
  hesk::Result<void> Connect() override {
    if (in_.Empty() || (in_.Byte() & 1)) return hesk::Fail("open /dev/ttyAPP1: No such file or directory", 2);
    open_ = true;
    return {};
  }
  hesk::Result<rtu::Bytes> ReadHoldingRegisters(std::uint16_t, std::uint16_t quantity) override {
    return Reply(quantity * 2u);
  }
  hesk::Result<rtu::Bytes> ReadInputRegisters(std::uint16_t, std::uint16_t quantity) override {
    return Reply(quantity * 2u);
  }
  hesk::Result<rtu::Bytes> WriteMultipleRegisters(std::uint16_t, std::uint16_t, const rtu::Bytes&) override {
    return Reply(2);
  }
  hesk::Result<rtu::Bytes> WriteSingleRegister(std::uint16_t, std::uint16_t) override { return Reply(2); }
  bool IsOpen() const override { return open_; }

 private:
  hesk::Result<rtu::Bytes> Reply(size_t asked) {
    if (in_.Empty()) return hesk::Fail("Connection timed out", 110);
    const uint8_t head = in_.Byte();
    if (head & 1) return hesk::Fail("Invalid CRC", 0);
    const size_t size = (head & 2) ? asked : in_.Byte() % 16;
    return in_.Take(size);
  }

  Input& in_;
  bool open_ = false;
};

bool Known(ei::State s) {
  switch (s) {
    case ei::StateUnknown:
    case ei::StateNoVehicle:
    case ei::StateCharging:
    case ei::StateProbing:
    case ei::StateConnected:
    case ei::StatePausedManual:
    case ei::StateError:
    case ei::StateUnreachable: return true;
    default: return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    hesk::log::InitLogger("critical", true);
    return true;
  }();
  (void)quiet;
  Input in(data, size);
  auto clock = std::make_shared<hesk::clock::ManualClock>();
  hesk::brisko::evse::Options options;
  options.clock = clock;
  options.newClient = [&in](rtu::Settings) { return std::make_unique<ScriptedLine>(in); };
  ei::EVSEConfig config;
  config.UUID = config.ParentUUID = "2f1b6c9e-0d6a-4a57-9a43-5b0f3e1c2d4a";
  config.SlaveAddr = "1";
  config.ModbusInterface = "APP1";
  auto evse = hesk::brisko::evse::NewEVSE(config, nullptr, hesk::brisko::evse::kManufacturer, options);

  (void)evse->Connect();
  for (int calls = 0; !in.Empty() && calls < 64; ++calls) {
    const uint8_t op = in.Byte();
    switch (op & 3) {
      case 0:
      case 1: {
        auto reading = evse->ReadDataAndStatus();
        if (!Known(reading.state)) std::abort();
        clock->Advance(std::chrono::seconds(1));
        break;
      }
      case 2: {
        const std::uint64_t current = static_cast<std::uint64_t>(in.Byte()) << 8 | in.Byte();
        (void)evse->SetCurrentSetpoint(current * 4, current, current * 2, op & 4, op & 8, op & 16);
        break;
      }
      case 3:
        evse->SetStateOverride(op & 4, (op & 8) ? ei::StateProbing : ei::StatePausedManual);
        if (!Known(evse->GetState())) std::abort();
        if (op & 16) (void)evse->Connect();
        break;
    }
  }
  (void)evse->Destructor();
  return 0;
}
