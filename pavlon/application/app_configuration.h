#pragma once
// The engine's configuration, read once at start from its INI file.
#include <string>

#include "platform/dorv/framework/device_configuration.h"
#include "platform/dorv/framework/uc_com_configuration.h"
#include "platform/dorv/logging/ini_reader.h"
#include "platform/dorv/transport/mqtt_configuration.h"

namespace dorv_application {

struct AppConfiguration {
  std::string certificateFullFilename;
  std::string privateKeyFullFilename;
  std::string truststoreFullFilename;
  std::string blacklistFullFilename;
  std::string loggerConfigFullFilename;
  dorv_uc_com_connector::Configuration ucComConfiguration;
  dorv::eebus::DeviceConfiguration deviceConfiguration;
  dorv_json_api::transport::MqttConfiguration mqttConfiguration;
  bool cemEmobClientEnabled = false;
  bool cemInverterClientEnabled = false;
  bool cemHvacClientEnabled = false;
  bool cemWgClientEnabled = false;
  bool cemGridClientEnabled = false;
  bool cemGenericClientEnabled = false;
  bool cemServerActorEnabled = false;
  std::string cemServerActorId;
  bool gcpServerActorEnabled = false;
  std::string gcpServerActorId;
  bool submeterServerActorEnabled = false;
  std::string submeterServerActorId;
  bool submeterLpcEnabled = false;
  bool heatpumpServerActorEnabled = false;
  std::string heatpumpServerActorId;
  bool compressorServerActorEnabled = false;
  std::string compressorServerActorId;

  // Checks and parses the file and fills the record; false (with the reason
  // logged on "pavlon") when the file is missing, malformed or lacks the
  // mandatory DeviceConfiguration section.
  static bool readConfiguration(AppConfiguration& configuration, const std::string& fileName);
};

// The key's value read as a decimal integer, or the default when the key is
// absent or its value holds nothing but blanks.
int getIniValue(const dorv_logging::IniReader& reader, const std::string& section, const std::string& key,
                int defaultValue);

// The fixed MQTT client id used when the file names none.
inline constexpr const char* kDefaultMqttClientId = "hesk-app-pavlon";

}  // namespace dorv_application

// Copies every key of a parsed file, or its default, into the record.
void fillConfiguration(dorv_application::AppConfiguration& configuration, const dorv_logging::IniReader& reader);
