/*
 * Turns an INI file into an AppConfiguration. readConfiguration checks that the file exists,
 * parses and has the device section, warns about absent optional sections, and only then calls
 * fillConfiguration. That function reads the device, client and server settings, builds the device
 * description from them, and leaves the broker settings to fillMqtt. Missing keys get the default
 * written beside each read, so a file with just the device section is enough.
 */
#include "pavlon/application/app_configuration.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <sstream>

#include "platform/dorv/logging/logger.h"

namespace dorv_application {
namespace {

constexpr const char* kLogger = "pavlon";
using dorv_logging::Level;
using dorv_logging::log;

// These must match the section names in the file exactly; they serve both the presence check and
// the reads.
constexpr const char* kDevice = "DeviceConfiguration";
constexpr const char* kMqtt = "MqttConfiguration";
constexpr const char* kClient = "CemClientConfiguration";
constexpr const char* kCemServer = "CemServerConfiguration";
constexpr const char* kGcpServer = "GcpServerConfiguration";
constexpr const char* kSubmeterServer = "SubmeterServerConfiguration";
constexpr const char* kHeatpumpServer = "HeatpumpServerConfiguration";

// Only the number 1 switches a feature on: "2" gives off, and so does "true", which reads as 0.
bool isOn(const dorv_logging::IniReader& reader, const char* section, const char* key, int defaultValue) {
  return getIniValue(reader, section, key, defaultValue) == 1;
}

// Builds the broker settings in a local object and assigns it whole at the end, so nothing from an
// earlier fill is left in them.
void fillMqtt(AppConfiguration& configuration, const dorv_logging::IniReader& reader) {
  dorv_json_api::transport::MqttConfiguration mqtt;
  mqtt.setClientId(reader.get(kMqtt, "ClientId", kDefaultMqttClientId));
  mqtt.setHost(reader.get(kMqtt, "Host", "localhost"));
  mqtt.setSubscribtions({reader.get(kMqtt, "RxTopic", "dorv/json_api/to_eebus")});
  // Read before the port because it picks the port's default: 1883 without a CA file, 8883 with
  // one. A Port given in the file wins in both cases.
  const std::string caCert = reader.get(kMqtt, "CaCert", "");
  const std::string port = reader.get(kMqtt, "Port", caCert.empty() ? "1883" : "8883");
  long number = std::strtol(port.c_str(), nullptr, 10);
  // strtol works in long, which may be wider than int. A port text of 99999999999 thus becomes
  // 2147483647 instead of wrapping round, and a text without digits becomes 0.
  mqtt.setPort(static_cast<int>(std::clamp<long>(number, INT_MIN, INT_MAX)));
  if (caCert.empty()) {
    log(kLogger, Level::Notice, "Configuration MQTT: TLS support is not configured.");
  } else {
    mqtt.setUseTls(true);
    mqtt.setCaCertFile(caCert);
    const std::string clientCert = reader.get(kMqtt, "ClientCert", "");
    const std::string clientKey = reader.get(kMqtt, "ClientKey", "");
    // The client key and certificate are set only as a pair. With just one of them TLS stays on,
    // but without a client certificate.
    if (clientCert.empty() || clientKey.empty()) {
      log(kLogger, Level::Notice, "Configuration MQTT: TLS client certificates are not configured.");
    } else {
      mqtt.setClientKeyFile(clientKey);
      mqtt.setClientCertFile(clientCert);
    }
  }
  mqtt.setPublishInfo({reader.get(kMqtt, "TxTopic", "dorv/json_api/from_eebus"), 1, false});
  configuration.mqttConfiguration = mqtt;
}

}  // namespace

// Gives the default when the key is missing or its text is blank. Otherwise the leading number
// counts: "12x" gives 12, and "abc" gives 0, since a failed extraction stores zero.
int getIniValue(const dorv_logging::IniReader& reader, const std::string& section, const std::string& key,
                int defaultValue) {
  if (!reader.has(section, key)) return defaultValue;
  int value = defaultValue;
  std::istringstream in(reader.get(section, key, ""));
  in >> value;
  return value;
}

// On each failure path it returns false before the configuration is touched, so the caller's
// object keeps its former values.
bool AppConfiguration::readConfiguration(AppConfiguration& configuration, const std::string& fileName) {
  log(kLogger, Level::Debug,
      "static bool dorv_application::AppConfiguration::readConfiguration(dorv_application::AppConfiguration&, "
      "const string&)");
  struct stat status {};
  // Tells a missing file from a malformed one, so that the log names the right cause.
  if (::stat(fileName.c_str(), &status) != 0) {
    log(kLogger, Level::Error, "File not found '", fileName, "'");
    return false;
  }
  dorv_logging::IniReader reader;
  if (!reader.parse(fileName)) {
    log(kLogger, Level::Error, "Configuration '", fileName, "' parse error ", reader.getLastError());
    return false;
  }

  const char* const optional[] = {kMqtt, kClient, kCemServer, kGcpServer, kSubmeterServer, kHeatpumpServer};
  // Seeded with the known names, so the loop below can look sections up with find and pass over
  // unknown ones without adding them.
  std::map<std::string, bool> present{{kDevice, false}};
  for (const char* name : optional) present[name] = false;
  for (const auto& section : reader.getSections()) {
    auto it = present.find(section);
    if (it != present.end()) it->second = true;
  }
  if (!present[kDevice]) {
    log(kLogger, Level::Error, "Configuration '", fileName, "' contains no mandatory '", kDevice, "' SECTION");
    return false;
  }
  // An absent optional section is no error, but its defaults differ: the CEM and GCP server actors
  // are then on, the submeter and heat pump ones off.
  for (const char* name : optional) {
    if (!present[name]) {
      log(kLogger, Level::Warning, "Configuration '", fileName, "' contains no '", name,
          "' SECTION, defaults will be used");
    }
  }
  fillConfiguration(configuration, reader);
  return true;
}

}  // namespace dorv_application

// Stands outside the namespace; the using directive below also opens its unnamed namespace, which
// is how the section names and isOn are reached.
void fillConfiguration(dorv_application::AppConfiguration& c, const dorv_logging::IniReader& reader) {
  using namespace dorv_application;
  log(kLogger, Level::Debug,
      "void fillConfiguration(dorv_application::AppConfiguration&, const dorv_logging::IniReader&)");

  c.ucComConfiguration.setShipHostAddress(reader.get(kDevice, "ConnectionHost", "localhost"));
  c.ucComConfiguration.setShipHostPort(getIniValue(reader, kDevice, "ConnectionPort", 0));
  c.certificateFullFilename = reader.get(kDevice, "CertificateFullFilename", "prime256v1CertDER.bin");
  c.privateKeyFullFilename = reader.get(kDevice, "PrivateKeyFullFilename", "prime256v1KeyDER.bin");
  c.truststoreFullFilename = reader.get(kDevice, "TruststoreFullFilename", "truststore.json");
  c.blacklistFullFilename = reader.get(kDevice, "BlacklistFullFilename", "blacklist.json");
  c.loggerConfigFullFilename = reader.get(kDevice, "LoggerConfigFullFilename", "logger.config");
  c.ucComConfiguration.setShipId(reader.get(kDevice, "ShipId", "ShipId"));
  c.ucComConfiguration.setInstanceName(reader.get(kDevice, "InstanceName", "instancename"));

  c.cemEmobClientEnabled = isOn(reader, kClient, "CemEmobClientEnabled", 1);
  c.cemInverterClientEnabled = isOn(reader, kClient, "CemInverterClientEnabled", 1);
  c.cemHvacClientEnabled = isOn(reader, kClient, "CemHvacClientEnabled", 1);
  c.cemWgClientEnabled = isOn(reader, kClient, "CemWgClientEnabled", 1);
  c.cemGridClientEnabled = isOn(reader, kClient, "CemGridClientEnabled", 1);
  c.cemGenericClientEnabled = isOn(reader, kClient, "CemGenericClientEnabled", 1);

  c.cemServerActorEnabled = isOn(reader, kCemServer, "CemServerActorEnabled", 1);
  // An actor's id is read only while the actor is on. Otherwise the field keeps what the object
  // held before, so check the flag before using the id.
  if (c.cemServerActorEnabled) c.cemServerActorId = reader.get(kCemServer, "CemServerActorId", "MyServerCem");
  c.gcpServerActorEnabled = isOn(reader, kGcpServer, "GcpServerActorEnabled", 1);
  if (c.gcpServerActorEnabled) c.gcpServerActorId = reader.get(kGcpServer, "GcpServerActorId", "MyGcp");
  c.submeterServerActorEnabled = isOn(reader, kSubmeterServer, "SubmeterServerActorEnabled", 0);
  if (c.submeterServerActorEnabled) {
    c.submeterServerActorId = reader.get(kSubmeterServer, "SubmeterServerActorId", "MySubmeter");
    c.submeterLpcEnabled = isOn(reader, kSubmeterServer, "SubmeterLpcEnabled", 1);
  }
  c.heatpumpServerActorEnabled = isOn(reader, kHeatpumpServer, "HeatpumpServerActorEnabled", 0);
  if (c.heatpumpServerActorEnabled) {
    c.heatpumpServerActorId = reader.get(kHeatpumpServer, "HeatpumpServerActorId", "MyHeatpump");
    // Nested under the heat pump: with that actor off, the compressor keys are not read at all and
    // both compressor fields stay as they were.
    c.compressorServerActorEnabled = isOn(reader, kHeatpumpServer, "CompressorServerActorEnabled", 0);
    if (c.compressorServerActorEnabled) {
      c.compressorServerActorId = reader.get(kHeatpumpServer, "CompressorServerActorId", "MyCompressor");
    }
  }

  dorv::eebus::DeviceConfiguration::Section general;
  for (const char* key : {"SpineDeviceAddress", "DeviceName", "Brand", "Vendor", "SerialNumber", "Model", "Type"}) {
    // Absent keys are stored too, with an empty text, so all seven are present in the General
    // section.
    general[key] = reader.get(kDevice, key, "");
  }
  std::ostringstream port;
  port << c.ucComConfiguration.getShipHostPort();
  // Taken back from ucComConfiguration, which must therefore be filled first; this way the SHIP
  // section shows the values in use, defaults included. A port of 4712 becomes the text "4712".
  dorv::eebus::DeviceConfiguration::Section ship{
      {"ShipId", c.ucComConfiguration.getShipId()},
      {"InstanceName", c.ucComConfiguration.getInstanceName()},
      {"HostAddress", c.ucComConfiguration.getShipHostAddress()},
      {"Port", port.str()},
  };
  c.deviceConfiguration = dorv::eebus::DeviceConfiguration{{"General", general}, {"SHIP", ship}};

  fillMqtt(c, reader);
}
