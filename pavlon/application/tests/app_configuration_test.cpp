/*
 * Checks how an ini file becomes an AppConfiguration, and which messages that produces. Tests hand
 * ini text to the fixture's Read, which writes it to a temporary folder, resets the record and the
 * captured log, and runs readConfiguration; the test then compares fields and log texts. Log texts
 * are compared as whole ordered lists, so an extra, missing or moved message fails as a wrong one
 * does. The cases cover defaults, number and switch parsing, switches nested under a parent, MQTT
 * with and without TLS, and failures. The last test reads the configuration files from the source
 * tree.
 */
#include "pavlon/application/app_configuration.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "platform/dorv/logging/logger.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

using dorv_application::AppConfiguration;
using dorv_logging::CaptureSink;
using dorv_logging::Level;
using dorv_logging::Logger;

namespace {

// Holds what one test needs: a temporary folder, the last path written, the record and the
// captured log. GoogleTest builds a new fixture for each test, so these members do not carry over;
// the logger settings are shared by the process and need SetUp and TearDown.
class AppConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::getDefaultConsumer().setConsoleEnabled(false);
    // The defaults test also expects Debug texts, which the Notice level set again in TearDown
    // would hold back.
    Logger::setDefaultLevel(Level::Debug);
  }
  void TearDown() override {
    // Sets fixed values, console on and level Notice, not the ones found before SetUp.
    Logger::getDefaultConsumer().setConsoleEnabled(true);
    Logger::setDefaultLevel(Level::Notice);
  }
  // Reads a file with the given text; the record and the log stay for checks.
  bool Read(const std::string& text) {
    // The file name is the same on each call, so a loop over cases replaces the text of the case
    // before. The path is kept because expected messages quote it.
    path = dir.Write("pavlon.ini", text).string();
    // A fresh record keeps values of an earlier case from passing as results of this one.
    config = AppConfiguration{};
    // Cleared right before reading, so the log holds this call's messages alone.
    log.clear();
    return AppConfiguration::readConfiguration(config, path);
  }
  // Gives the captured messages of logger "pavlon" at exactly the level asked for, so each level
  // can be checked as a list of its own.
  std::vector<std::string> Texts(Level level) const { return log.texts("pavlon", level); }

  hesk::testing::TempDir dir;
  std::string path;
  AppConfiguration config;
  CaptureSink log;
};

TEST_F(AppConfigurationTest, EmptyDeviceSectionGivesEveryDefaultAndWarnsInOrder) {
  // The bare section header is enough for success: the section is mandatory, its keys are not.
  ASSERT_TRUE(Read("[DeviceConfiguration]\n"));
  std::vector<std::string> warnings;
  // The order here is the expected order of the warnings, since the two lists are compared element
  // by element.
  for (const char* s : {"MqttConfiguration", "CemClientConfiguration", "CemServerConfiguration",
                        "GcpServerConfiguration", "SubmeterServerConfiguration", "HeatpumpServerConfiguration"}) {
    warnings.push_back("Configuration '" + path + "' contains no '" + s + "' SECTION, defaults will be used");
  }
  EXPECT_EQ(Texts(Level::Warning), warnings);
  EXPECT_EQ(Texts(Level::Notice), std::vector<std::string>{"Configuration MQTT: TLS support is not configured."});
  // The trace texts spell out function signatures as string literals, so a changed literal in the
  // reader has to be changed here as well.
  EXPECT_EQ(Texts(Level::Debug),
            (std::vector<std::string>{
                "static bool dorv_application::AppConfiguration::readConfiguration(dorv_application::"
                "AppConfiguration&, const string&)",
                "void fillConfiguration(dorv_application::AppConfiguration&, const dorv_logging::IniReader&)"}));

  EXPECT_EQ(config.certificateFullFilename, "prime256v1CertDER.bin");
  EXPECT_EQ(config.privateKeyFullFilename, "prime256v1KeyDER.bin");
  EXPECT_EQ(config.truststoreFullFilename, "truststore.json");
  EXPECT_EQ(config.blacklistFullFilename, "blacklist.json");
  EXPECT_EQ(config.loggerConfigFullFilename, "logger.config");
  EXPECT_EQ(config.ucComConfiguration.getShipHostAddress(), "localhost");
  EXPECT_EQ(config.ucComConfiguration.getShipHostPort(), 0);
  EXPECT_EQ(config.ucComConfiguration.getShipId(), "ShipId");
  EXPECT_EQ(config.ucComConfiguration.getInstanceName(), "instancename");
  // These switches default to on; the submeter, heat pump and compressor switches below default to
  // off.
  for (bool on : {config.cemEmobClientEnabled, config.cemInverterClientEnabled, config.cemHvacClientEnabled,
                  config.cemWgClientEnabled, config.cemGridClientEnabled, config.cemGenericClientEnabled,
                  config.cemServerActorEnabled, config.gcpServerActorEnabled}) {
    EXPECT_TRUE(on);
  }
  EXPECT_EQ(config.cemServerActorId, "MyServerCem");
  EXPECT_EQ(config.gcpServerActorId, "MyGcp");
  EXPECT_FALSE(config.submeterServerActorEnabled);
  EXPECT_FALSE(config.heatpumpServerActorEnabled);
  EXPECT_FALSE(config.compressorServerActorEnabled);
  // The identifier of a switched-off server stays empty; its default, such as "MySubmeter", is
  // filled in once the server is on.
  EXPECT_EQ(config.submeterServerActorId, "");
  EXPECT_EQ(config.heatpumpServerActorId, "");

  const auto& mqtt = config.mqttConfiguration;
  EXPECT_EQ(mqtt.getClientId(), dorv_application::kDefaultMqttClientId);
  EXPECT_EQ(mqtt.getHost(), "localhost");
  // 1883 is the default without a CA certificate; with one it is 8883, as MqttPortsAndTls checks.
  EXPECT_EQ(mqtt.getPort(), 1883);
  EXPECT_FALSE(mqtt.getUseTls());
  EXPECT_EQ(mqtt.getSubscribtions(), std::vector<std::string>{"dorv/json_api/to_eebus"});
  EXPECT_EQ(mqtt.getPublishInfo(),
            (dorv_json_api::transport::MqttConfiguration::PublishInfo{"dorv/json_api/from_eebus", 1, false}));

  using Section = dorv::eebus::DeviceConfiguration::Section;
  const auto& sections = config.deviceConfiguration.getSections();
  // Together with the two whole-map comparisons below, this rules out extra sections and extra or
  // missing keys. Unset General keys are present with an empty value, not left out.
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections.at("General"), (Section{{"SpineDeviceAddress", ""}, {"DeviceName", ""}, {"Brand", ""},
                                             {"Vendor", ""}, {"SerialNumber", ""}, {"Model", ""}, {"Type", ""}}));
  EXPECT_EQ(sections.at("SHIP"), (Section{{"ShipId", "ShipId"}, {"InstanceName", "instancename"},
                                          {"HostAddress", "localhost"}, {"Port", "0"}}));
}

// Sets the keys of the device section to values that differ from the defaults, so a key that is
// not read shows up. Values with slashes, colons and an inner space must arrive unchanged.
TEST_F(AppConfigurationTest, DeviceSectionFillsFilesShipAndGeneralMaps) {
  ASSERT_TRUE(Read(
      "[DeviceConfiguration]\nConnectionHost = 0.0.0.0\nConnectionPort = 4712\n"
      "CertificateFullFilename = /cfg/c.bin\nPrivateKeyFullFilename = /cfg/k.bin\n"
      "TruststoreFullFilename = /cfg/t.json\nBlacklistFullFilename = /cfg/b.json\n"
      "LoggerConfigFullFilename = /cfg/l.config\nShipId = HESK-CEM-1\nInstanceName = hesk-cem\n"
      "SpineDeviceAddress = d:_i:47111_CEM\nDeviceName = Energy Manager\nBrand = Brand\nVendor = Vendor\n"
      "SerialNumber = 123\nModel = M1\nType = EnergyManagementSystem\n"
      "[MqttConfiguration]\n[CemClientConfiguration]\n[CemServerConfiguration]\n[GcpServerConfiguration]\n"
      "[SubmeterServerConfiguration]\n[HeatpumpServerConfiguration]\n"));
  // The optional sections are present but empty, and that is enough to avoid the warnings: a
  // missing section warns, a missing key does not.
  EXPECT_TRUE(Texts(Level::Warning).empty());
  EXPECT_EQ(config.certificateFullFilename, "/cfg/c.bin");
  EXPECT_EQ(config.privateKeyFullFilename, "/cfg/k.bin");
  EXPECT_EQ(config.truststoreFullFilename, "/cfg/t.json");
  EXPECT_EQ(config.blacklistFullFilename, "/cfg/b.json");
  EXPECT_EQ(config.loggerConfigFullFilename, "/cfg/l.config");
  EXPECT_EQ(config.deviceConfiguration.getValue("SHIP", "ShipId"), "HESK-CEM-1");
  EXPECT_EQ(config.deviceConfiguration.getValue("SHIP", "InstanceName"), "hesk-cem");
  EXPECT_EQ(config.deviceConfiguration.getValue("SHIP", "HostAddress"), "0.0.0.0");
  // The section map keeps the port as text, while ucComConfiguration holds it as the number 4712,
  // checked at the end.
  EXPECT_EQ(config.deviceConfiguration.getValue("SHIP", "Port"), "4712");
  EXPECT_EQ(config.deviceConfiguration.getValue("General", "SpineDeviceAddress"), "d:_i:47111_CEM");
  EXPECT_EQ(config.deviceConfiguration.getValue("General", "DeviceName"), "Energy Manager");
  EXPECT_EQ(config.deviceConfiguration.getValue("General", "Type"), "EnergyManagementSystem");
  EXPECT_EQ(config.ucComConfiguration.getShipHostPort(), 4712);
}

// Expects the rules of stream extraction into an int: leading blanks are skipped, digits are taken
// up to the first other character, and a value out of range becomes the nearest limit. So "12abc"
// gives 12, "0x10" stops at the x and gives 0, and "99999999999" gives INT_MAX.
TEST_F(AppConfigurationTest, IntegerValuesReadLikeAStream) {
  struct Case { const char* value; int want; };
  const Case cases[] = {
      {"4712", 4712}, {"12abc", 12}, {"  42", 42}, {"abc", 0}, {"", 0}, {"   ", 0},
      {"-7", -7}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"0x10", 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Read(std::string("[DeviceConfiguration]\nConnectionPort = ") + c.value + "\n")) << c.value;
    // 0 is also this port's default, so the blank rows cannot show whether a default was used; the
    // checks with 17 below do that.
    EXPECT_EQ(config.ucComConfiguration.getShipHostPort(), c.want) << "'" << c.value << "'";
  }
  // An absent key keeps the default of the caller.
  dorv_logging::IniReader ini;
  ASSERT_TRUE(ini.parse(dir.Write("x.ini", "[S]\nEmpty =\n").string()));
  EXPECT_EQ(dorv_application::getIniValue(ini, "S", "Missing", 17), 17);
  // An empty value counts like an absent one here: the result is the caller's 17, not 0.
  EXPECT_EQ(dorv_application::getIniValue(ini, "S", "Empty", 17), 17);
}

// The value is read as an integer by the rules above and compared with 1. That is why " 1" and
// "1x" are on, while "2" and "-1" are off, and "true", "yes" and "on", which hold no digits, are
// off too.
TEST_F(AppConfigurationTest, SwitchIsOnOnlyForExactlyOne) {
  struct Case { const char* value; bool on; };
  const Case cases[] = {{"1", true}, {" 1", true}, {"1x", true}, {"0", false}, {"2", false}, {"-1", false},
                        {"true", false}, {"yes", false}, {"on", false}, {"", true /* empty keeps default 1 */}};
  // The order must match the order of got below, because both are indexed by the same position.
  const char* keys[] = {"CemEmobClientEnabled", "CemInverterClientEnabled", "CemHvacClientEnabled",
                        "CemWgClientEnabled", "CemGridClientEnabled", "CemGenericClientEnabled"};
  for (const auto& c : cases) {
    for (size_t i = 0; i < std::size(keys); ++i) {
      // Sets one switch and leaves the other five absent, so they should stay at their default,
      // on.
      ASSERT_TRUE(Read(std::string("[DeviceConfiguration]\n[CemClientConfiguration]\n") + keys[i] + " = " +
                       c.value + "\n"));
      const bool got[] = {config.cemEmobClientEnabled, config.cemInverterClientEnabled,
                          config.cemHvacClientEnabled, config.cemWgClientEnabled,
                          config.cemGridClientEnabled, config.cemGenericClientEnabled};
      for (size_t j = 0; j < std::size(keys); ++j) {
        // Checks that a key moves its own switch and no other: with CemHvacClientEnabled=0, got[2]
        // must be false and the other five true. Ten values times six keys make 60 files.
        EXPECT_EQ(got[j], i == j ? c.on : true) << keys[i] << "='" << c.value << "' read " << keys[j];
      }
    }
  }
}

// A child key counts only while its parent switch is on. With the submeter off,
// SubmeterLpcEnabled=1 still leaves the LPC flag false and the identifier empty; with the submeter
// on, the LPC switch defaults to on, whereas the compressor under the heat pump defaults to off.
TEST_F(AppConfigurationTest, NestedSwitchesReadChildrenOnlyUnderTheirParent) {
  // One row: a label for failure messages, the text after the device section, then the expected
  // flags and identifiers. An empty identifier means that the key was not taken, even where the
  // text sets it.
  struct Case {
    const char* name;
    const char* text;
    bool cem, gcp, submeter, lpc, heatpump, compressor;
    const char *cemId, *gcpId, *submeterId, *heatpumpId, *compressorId;
  };
  // Rows name just the sections they test. CEM and GCP are on by default, so they are expected as
  // true with "MyServerCem" and "MyGcp" unless the row changes them.
  const Case cases[] = {
      {"servers off: identifiers not read", "[CemServerConfiguration]\nCemServerActorEnabled=0\nCemServerActorId=X\n"
       "[GcpServerConfiguration]\nGcpServerActorEnabled=2\nGcpServerActorId=Y\n",
       false, false, false, false, false, false, "", "", "", "", ""},
      {"own identifiers", "[CemServerConfiguration]\nCemServerActorId=Cem1\n"
       "[GcpServerConfiguration]\nGcpServerActorId=Gcp1\n",
       true, true, false, false, false, false, "Cem1", "Gcp1", "", "", ""},
      {"submeter off: LPC switch not read", "[SubmeterServerConfiguration]\nSubmeterServerActorEnabled=0\n"
       "SubmeterLpcEnabled=1\nSubmeterServerActorId=S\n",
       true, true, false, false, false, false, "MyServerCem", "MyGcp", "", "", ""},
      {"submeter on with default LPC", "[SubmeterServerConfiguration]\nSubmeterServerActorEnabled=1\n",
       true, true, true, true, false, false, "MyServerCem", "MyGcp", "MySubmeter", "", ""},
      {"submeter on, LPC off", "[SubmeterServerConfiguration]\nSubmeterServerActorEnabled=1\nSubmeterLpcEnabled=0\n"
       "SubmeterServerActorId=Sub7\n",
       true, true, true, false, false, false, "MyServerCem", "MyGcp", "Sub7", "", ""},
      {"heat pump on, compressor missing", "[HeatpumpServerConfiguration]\nHeatpumpServerActorEnabled=1\n"
       "CompressorServerActorId=C\n",
       true, true, false, false, true, false, "MyServerCem", "MyGcp", "", "MyHeatpump", ""},
      {"heat pump and compressor on", "[HeatpumpServerConfiguration]\nHeatpumpServerActorEnabled=1\n"
       "CompressorServerActorEnabled=1\n",
       true, true, false, false, true, true, "MyServerCem", "MyGcp", "", "MyHeatpump", "MyCompressor"},
      {"heat pump off: compressor not read", "[HeatpumpServerConfiguration]\nHeatpumpServerActorEnabled=0\n"
       "CompressorServerActorEnabled=1\nHeatpumpServerActorId=H\nCompressorServerActorId=C\n",
       true, true, false, false, false, false, "MyServerCem", "MyGcp", "", "", ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Read(std::string("[DeviceConfiguration]\n") + c.text)) << c.name;
    EXPECT_EQ(config.cemServerActorEnabled, c.cem) << c.name;
    EXPECT_EQ(config.gcpServerActorEnabled, c.gcp) << c.name;
    EXPECT_EQ(config.submeterServerActorEnabled, c.submeter) << c.name;
    EXPECT_EQ(config.submeterLpcEnabled, c.lpc) << c.name;
    EXPECT_EQ(config.heatpumpServerActorEnabled, c.heatpump) << c.name;
    EXPECT_EQ(config.compressorServerActorEnabled, c.compressor) << c.name;
    // The record's side is a std::string, so these comparisons go by content, not by pointer.
    EXPECT_EQ(config.cemServerActorId, c.cemId) << c.name;
    EXPECT_EQ(config.gcpServerActorId, c.gcpId) << c.name;
    EXPECT_EQ(config.submeterServerActorId, c.submeterId) << c.name;
    EXPECT_EQ(config.heatpumpServerActorId, c.heatpumpId) << c.name;
    EXPECT_EQ(config.compressorServerActorId, c.compressorId) << c.name;
  }
}

// The CA certificate alone decides on TLS: it turns TLS on and moves the default port from 1883 to
// 8883. Client certificate and key count only as a pair and only beside a CA; a lone one is
// dropped and gives the client notice.
TEST_F(AppConfigurationTest, MqttPortsAndTls) {
  const std::string tlsNotice = "Configuration MQTT: TLS support is not configured.";
  const std::string clientNotice = "Configuration MQTT: TLS client certificates are not configured.";
  struct Case {
    const char* name;
    const char* text;
    int port;
    bool tls;
    const char *ca, *cert, *key;
    std::vector<std::string> notices;
  };
  // A given port wins over both defaults. Once the key is present its text is parsed, so
  // "Port=mqtt" and "Port=" give 0, whereas a missing key gives 1883 or 8883.
  const Case cases[] = {
      {"no CA: 1883", "", 1883, false, "", "", "", {tlsNotice}},
      {"no CA, client files ignored", "ClientCert=c.pem\nClientKey=k.pem\n", 1883, false, "", "", "", {tlsNotice}},
      {"CA, no port: 8883", "CaCert=ca.pem\n", 8883, true, "ca.pem", "", "", {clientNotice}},
      {"CA and only a client certificate", "CaCert=ca.pem\nClientCert=c.pem\n", 8883, true, "ca.pem", "", "",
       {clientNotice}},
      {"CA and only a client key", "CaCert=ca.pem\nClientKey=k.pem\n", 8883, true, "ca.pem", "", "", {clientNotice}},
      {"CA with client certificate and key", "CaCert=ca.pem\nClientCert=c.pem\nClientKey=k.pem\nPort=18883\n", 18883,
       true, "ca.pem", "c.pem", "k.pem", {}},
      {"port given", "Port = 1884\n", 1884, false, "", "", "", {tlsNotice}},
      {"port with trailing text", "Port=1885abc\n", 1885, false, "", "", "", {tlsNotice}},
      {"port not a number", "Port=mqtt\n", 0, false, "", "", "", {tlsNotice}},
      {"port empty", "Port=\n", 0, false, "", "", "", {tlsNotice}},
  };
  for (const auto& c : cases) {
    // The fixed text ends inside the MQTT section, so the keys of each row continue that section.
    ASSERT_TRUE(Read(std::string("[DeviceConfiguration]\n[MqttConfiguration]\nHost=broker\nClientId=me\n"
                                 "RxTopic=eebus/to_eebus\nTxTopic=eebus/from_eebus\n") + c.text)) << c.name;
    const auto& m = config.mqttConfiguration;
    EXPECT_EQ(m.getPort(), c.port) << c.name;
    EXPECT_EQ(m.getUseTls(), c.tls) << c.name;
    EXPECT_EQ(m.getCaCertFile(), c.ca) << c.name;
    EXPECT_EQ(m.getClientCertFile(), c.cert) << c.name;
    EXPECT_EQ(m.getClientKeyFile(), c.key) << c.name;
    // An empty list in a row demands that no notice appears, as with a complete client pair.
    EXPECT_EQ(Texts(Level::Notice), c.notices) << c.name;
    // From here on the values are the same for each row: neither TLS nor the port may disturb the
    // host, client ID and topics.
    EXPECT_EQ(m.getHost(), "broker");
    EXPECT_EQ(m.getClientId(), "me");
    EXPECT_EQ(m.getSubscribtions(), std::vector<std::string>{"eebus/to_eebus"});
    EXPECT_EQ(m.getPublishInfo().topic, "eebus/from_eebus");
    EXPECT_EQ(m.getPublishInfo().qos, 1);
    EXPECT_FALSE(m.getPublishInfo().retain);
  }
}

TEST_F(AppConfigurationTest, FailuresGiveTheirTextAndFalse) {
  // Missing file.
  config = AppConfiguration{};
  // This call bypasses Read, so the log has to be cleared by hand; otherwise errors of an earlier
  // step would join the list.
  log.clear();
  const std::string missing = (dir.path() / "missing.ini").string();
  EXPECT_FALSE(AppConfiguration::readConfiguration(config, missing));
  EXPECT_EQ(Texts(Level::Error), std::vector<std::string>{"File not found '" + missing + "'"});

  // A path below a regular file cannot be examined either.
  dir.Write("plain", "x");
  const std::string below = (dir.path() / "plain" / "pavlon.ini").string();
  log.clear();
  EXPECT_FALSE(AppConfiguration::readConfiguration(config, below));
  // Gets the same text as a missing file; the message does not tell the two causes apart.
  EXPECT_EQ(Texts(Level::Error), std::vector<std::string>{"File not found '" + below + "'"});

  // Malformed line 3.
  EXPECT_FALSE(Read("[DeviceConfiguration]\nShipId=x\nbroken line\n"));
  // The number in the message is the line of the text that failed, counted from 1.
  EXPECT_EQ(Texts(Level::Error), std::vector<std::string>{"Configuration '" + path + "' parse error 3"});

  // A folder can be examined but not parsed.
  std::filesystem::create_directories(dir.path() / "folder.ini");
  const std::string folder = (dir.path() / "folder.ini").string();
  log.clear();
  EXPECT_FALSE(AppConfiguration::readConfiguration(config, folder));
  // -1 stands where the line number would be, as no line was read.
  EXPECT_EQ(Texts(Level::Error), std::vector<std::string>{"Configuration '" + folder + "' parse error -1"});

  // Mandatory section missing: no warnings for the optional ones.
  for (const char* text : {"", "; nothing\n", "[MqttConfiguration]\nHost=x\n", "[deviceconfiguration]\n",
                           "DeviceConfiguration=1\n"}) {
    // The texts include a section name in lower case, which does not match, and
    // DeviceConfiguration as a key outside a section, which does not count as one.
    EXPECT_FALSE(Read(text)) << text;
    EXPECT_EQ(Texts(Level::Error),
              std::vector<std::string>{"Configuration '" + path + "' contains no mandatory 'DeviceConfiguration' SECTION"})
        << text;
    // Shows that the mandatory section is checked before the optional ones; the warnings would
    // otherwise come along with the error.
    EXPECT_TRUE(Texts(Level::Warning).empty()) << text;
  }
}

}  // namespace

namespace {

// Guards the configuration files in the source tree: they must parse and name the optional
// sections, since a missing one would warn.
TEST_F(AppConfigurationTest, ShippedFilesAreRead) {
  const std::string shipped = hesk::testing::SourceDir() + "/pavlon/application/config/pavlon.ini";
  log.clear();
  ASSERT_TRUE(AppConfiguration::readConfiguration(config, shipped));
  EXPECT_TRUE(Texts(Level::Warning).empty());
  EXPECT_EQ(config.mqttConfiguration.getSubscribtions(), std::vector<std::string>{"eebus/to_eebus"});
  EXPECT_EQ(config.mqttConfiguration.getPublishInfo().topic, "eebus/from_eebus");
  EXPECT_EQ(config.loggerConfigFullFilename, "logger.config");
  EXPECT_TRUE(config.cemEmobClientEnabled);
  EXPECT_FALSE(config.submeterServerActorEnabled);
  // An EXPECT, not an ASSERT, so that a failed load still reaches clearLevels below.
  EXPECT_TRUE(Logger::getDefaultConsumer().loadConfig(hesk::testing::SourceDir() +
                                                      "/pavlon/application/config/logger.config"));
  // The loaded levels sit in the process-wide logger and would otherwise affect tests that run
  // later.
  Logger::getDefaultConsumer().clearLevels();
}

}  // namespace
