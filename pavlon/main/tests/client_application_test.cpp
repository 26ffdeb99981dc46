// The application start against a recording device: the order of the
// device's steps and the start lines, start failures reported as
// "Start failed: ...", and stop that may run twice.
#include "pavlon/application/client_application.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dorv/logging/logger.h"
#include "tests/support/mosquitto.h"
#include "tests/support/tempdir.h"

namespace dorv_application {
namespace {

using namespace std::chrono_literals;

// Starts and stops the client application with a device that only records its steps, and once with
// the engine's own device, each time beside a Mosquitto broker. The fixture owns the journal, the
// captured log and a complete configuration, so they outlive each application and can be read
// after its device is gone. Every entry joins a step to the number of start lines logged by then,
// which puts device calls and log output in one order.
struct Journal {
  std::vector<std::string> calls;
};

// Records the device steps; each step notes how many start lines were
// logged before it.
class RecordingDevice : public EngineDevice {
 public:
  // Journal and log are held by reference and must outlive the device. An empty failStart lets
  // start succeed; any other text becomes the message of the exception it throws.
  RecordingDevice(Journal& journal, dorv_logging::CaptureSink& log, std::string failStart = {})
      : journal_(journal), log_(log), failStart_(std::move(failStart)) {}
  void configure(const dorv::eebus::DeviceConfiguration&) override { note("configure"); }
  void setSecurityHandler(std::shared_ptr<dorv_uc_com_connector::SecurityInterface> handler) override {
    // A missing handler gets a name of its own, so it cannot pass for a proper call in the
    // expected list.
    note(handler ? "setSecurityHandler" : "setSecurityHandler(empty)");
  }
  void start() override {
    // Noted before the throw, so a failed start is in the journal too, while started_ stays false.
    note("start");
    if (!failStart_.empty()) throw std::runtime_error(failStart_);
    started_ = true;
  }
  bool isStarted() const override { return started_; }
  std::shared_ptr<dorv_uc_com_connector::UcComConnector> getConnector() const override {
    // The interface makes this method const, but a note changes the journal. The call is recorded
    // even when it then throws.
    const_cast<RecordingDevice*>(this)->note("connector");
    if (!started_) throw std::runtime_error("You must start the device before you can obtain a connector");
    return connector_;
  }
  // Has no guard against repetition, so a second call would show up as another entry.
  void shutdownConnector() override { note("shutdownConnector"); }
  void stop() override {
    // Only a started device records a stop; after a failed start or an earlier stop this leaves no
    // trace.
    if (!started_) return;
    started_ = false;
    note("stop");
  }

 private:
  void note(const std::string& call) {
    size_t starting = 0;
    // rfind from position 0 matches only texts that begin with "Starting ". With four such lines
    // logged, a start is noted as "start@4".
    for (const auto& t : log_.texts("pavlon"))
      if (t.rfind("Starting ", 0) == 0) ++starting;
    journal_.calls.push_back(call + "@" + std::to_string(starting));
  }
  Journal& journal_;
  // Never initialised: the SHIP control binds to it and nothing more.
  const std::shared_ptr<dorv_uc_com_connector::UcComConnector> connector_ =
      std::make_shared<dorv_uc_com_connector::UcComConnector>();
  dorv_logging::CaptureSink& log_;
  std::string failStart_;
  bool started_ = false;
};

class ClientApplicationTest : public ::testing::Test {
 protected:
  ClientApplicationTest() {
    dir_.Write("cert.der", "c");
    dir_.Write("key.der", "k");
    // Certificate and key exist as files, while truststore and blacklist are only named, so a
    // start must cope with those two missing.
    c_.certificateFullFilename = (dir_.path() / "cert.der").string();
    c_.privateKeyFullFilename = (dir_.path() / "key.der").string();
    c_.truststoreFullFilename = (dir_.path() / "truststore.json").string();
    c_.blacklistFullFilename = (dir_.path() / "blacklist.json").string();
    c_.mqttConfiguration.setClientId("application-test");
    c_.mqttConfiguration.setHost(broker_.host());
    c_.mqttConfiguration.setPort(broker_.port());
    c_.mqttConfiguration.setSubscribtions({"eebus/to_eebus"});
    c_.mqttConfiguration.setPublishInfo({"eebus/from_eebus", 1, false});
    // The white-goods client is not switched on here, yet it still accounts for one of the four
    // start lines expected below.
    c_.cemGenericClientEnabled = c_.cemEmobClientEnabled = true;
    c_.cemServerActorEnabled = true;
    c_.cemServerActorId = "MyServerCem";
  }

  hesk::testing::Mosquitto broker_;
  hesk::testing::TempDir dir_;
  dorv_logging::CaptureSink log_;
  Journal journal_;
  AppConfiguration c_;
};

TEST_F(ClientApplicationTest, DeviceStepsComeInOrderAroundTheStartLines) {
  {
    ClientApplication application(std::make_unique<RecordingDevice>(journal_, log_));
    ASSERT_TRUE(application.start(c_));
    // configure and security handler before any CEM, start and connector after
    // all four start lines (generic, emobility, whitegoods off, server CEM; the
    // other domains are generic-only and log nothing).
    EXPECT_EQ(journal_.calls,
              (std::vector<std::string>{"configure@0", "setSecurityHandler@0", "start@4", "connector@4"}));
    // The client id appearing in the broker's log shows that the application really connected.
    EXPECT_TRUE(broker_.WaitForLog("application-test", 1, 5000ms));
    application.stop();
    // The second stop must add nothing to the journal.
    application.stop();
  }
  // Counted after the application is destroyed, so its destructor may not repeat a step either:
  // four entries from the start and two from the stop.
  EXPECT_EQ(journal_.calls.size(), 6u);
  EXPECT_EQ(journal_.calls[4], "shutdownConnector@4");
  EXPECT_EQ(journal_.calls[5], "stop@4");
}

TEST_F(ClientApplicationTest, StartFailuresAreReportedAndTheTransportStaysDown) {
  struct Case {
    std::string name;
    std::string deviceFailure;
    // Alters a copy of the configuration, so a case cannot affect the next one.
    std::function<void(AppConfiguration&)> change;
    std::string logged;
    dorv_logging::Level level;
  } cases[] = {
      {"device start", "Security handler was not set", [](AppConfiguration&) {},
       "Start failed: Security handler was not set", dorv_logging::Level::Error},
      {"security store", "", [](AppConfiguration& c) { c.certificateFullFilename += ".missing"; },
       "Error initializing security store.", dorv_logging::Level::Fatal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Log and journal belong to the fixture; without clearing, entries of the first case would
    // count for the second.
    log_.clear();
    journal_.calls.clear();
    AppConfiguration configuration = c_;
    c.change(configuration);
    {
      // The inner block destroys the application before the checks, which thus include what its
      // destructor does.
      ClientApplication application(std::make_unique<RecordingDevice>(journal_, log_, c.deviceFailure));
      EXPECT_FALSE(application.start(configuration));
    }
    EXPECT_TRUE(log_.contains(c.level, c.logged));
    // Looks for entries beginning with "stop"; "shutdownConnector" does not match and would be
    // tolerated.
    EXPECT_TRUE(std::none_of(journal_.calls.begin(), journal_.calls.end(),
                             [](const std::string& call) { return call.rfind("stop", 0) == 0; }));
  }
  // Gives a connection attempt time to reach the broker's log before its absence is checked, once
  // for both cases.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(broker_.Count("application-test"), 0);
}

TEST_F(ClientApplicationTest, EebusDeviceStartsWithShipAndStopsTwice) {
  auto device = makeEngineDevice();
  // Taken before the move, this pointer stays usable only as long as the application keeps the
  // device.
  EngineDevice* eebus = device.get();
  ClientApplication application(std::move(device));
  ASSERT_TRUE(application.start(c_));
  ASSERT_TRUE(eebus->isStarted());
  ASSERT_NE(eebus->eebusDevice(), nullptr);
  // Held here as well, so the connector can still be asked for its state after the stop.
  auto connector = eebus->getConnector();
  ASSERT_TRUE(connector);
  EXPECT_TRUE(connector->isInitialized());
  application.stop();
  EXPECT_TRUE(connector->isShutDown());
  EXPECT_FALSE(eebus->isStarted());
  application.stop();
  // A stopped device refuses to hand out a connector, even though the one obtained earlier still
  // exists.
  EXPECT_THROW(eebus->getConnector(), std::runtime_error);
}

}  // namespace
}  // namespace dorv_application
