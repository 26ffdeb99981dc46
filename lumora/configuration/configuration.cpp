/*
 * Reads the preset and the trusted device list through one JSON reader and decodes them into
 * records. Failures travel as Result values, and exceptions from the decoder are caught here and
 * become an error or an empty table. The handler keeps the preset values and the path, both const,
 * but no copy of the table: each GetTrustedDevices reads the disk again.
 */
#include "lumora/configuration/configuration.h"

#include "foundation/config/config.h"
#include "foundation/log/log.h"

namespace hesk::lumora::configuration {
namespace {

// A read error is passed on unchanged, so that GetTrustedDevices can still tell a missing file
// from other failures with IsNotFound.
Result<record::Json> ReadJsonFile(const std::filesystem::path& path) {
  auto text = config::ReadFile(path);
  if (!text) return tl::unexpected(text.error());
  return config::ParseFirst<record::Json>(*text);
}

class ConfigHandler final : public Handler {
 public:
  // The body has to use trusted_, since the path parameter has already been moved from.
  ConfigHandler(ShipConfig config, std::filesystem::path trusted) : config_(config), trusted_(std::move(trusted)) {
    // Temporary files of a write cut off by a crash, before the file is read or written.
    for (const auto& f : config::RemoveStaleTemporariesOf(trusted_))
      log::Infof("removed {}, left by an interrupted write", f.string());
  }

  std::uint8_t GetMaxNumberConnections() const override { return config_.max_nr_connections; }
  std::uint8_t GetRequireExternalInit() const override { return config_.require_external_init; }

  msgtypes::DeviceTable GetTrustedDevices() const override {
    msgtypes::DeviceTable table;
    auto j = ReadJsonFile(trusted_);
    if (!j) {
      // A first start has no file yet; that is no fault worth an error line.
      if (config::IsNotFound(j.error())) {
        log::Debug("No trusted devicelist yet:", j.error().message);
      } else {
        log::Errorf("Unable to read trusted devicelist: {}", j.error().message);
        config::KeepUnreadable(trusted_, j.error());
      }
      return {};
    }
    // Decoding reports a bad field by throwing, for example a port of 70000; the catch returns a
    // fresh table, so a partly filled one never gets out.
    try {
      record::DecodeInto(*j, table);
    } catch (const std::exception& e) {
      log::Errorf("Unable to read trusted devicelist: {}", e.what());
      config::KeepUnreadable(trusted_, Error{e.what()});
      return {};
    }
    return table;
  }

  Result<void> WriteTrustedDevices(const msgtypes::DeviceTable& devices) const override {
    auto r = config::WriteJSON<record::Json>(trusted_, devices);
    if (!r) log::Errorf("Unable to write trusted devicelist: {}", r.error().message);
    return r;
  }

  void Destructor() override {}

 private:
  const ShipConfig config_;
  const std::filesystem::path trusted_;
};

}  // namespace

Result<ShipConfig> ReadPreset(const std::filesystem::path& path) {
  auto j = ReadJsonFile(path);
  if (!j) return tl::unexpected(j.error());
  ShipConfig c;
  try {
    // One bad field fails the whole preset: c is dropped, even if other fields were decoded.
    record::DecodeInto(*j, c);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return c;
}

ShipConfig LoadPreset(const std::filesystem::path& path) {
  log::Infof("Reading config from preset file {}", path.string());
  auto c = ReadPreset(path);
  if (!c) {
    log::Warningf("Reading preset file {} failed: {}.", path.string(), c.error().message);
    return {};
  }
  return *c;
}

std::unique_ptr<Handler> NewHandler(ShipConfig config, std::filesystem::path trustedDevicesFile) {
  return std::make_unique<ConfigHandler>(config, std::move(trustedDevicesFile));
}

}  // namespace hesk::lumora::configuration
