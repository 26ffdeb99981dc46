/*
 * Assembles the engine from an AppConfiguration, runs it and takes it down again. initializeClient
 * creates the transport and messenger, readies the device and security store, lets the builders
 * make the DomainParts the flags ask for, then starts the device and binds the SHIP control; start
 * opens the transport after that has succeeded. Requests then pass from the transport through the
 * shared messenger to the handlers the parts bound. The first connection loads the simulated
 * remote devices that the client parts were pointed at when built. stop ends the activity,
 * transport first, and the destructor calls it before releasing objects.
 */
#include "pavlon/application/client_application.h"

#include <exception>
#include <string>

#include "foundation/config/atomicfile.h"
#include "platform/dorv/json_api/message_type.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/scenario_file.h"

namespace dorv_application {
namespace {

using dorv_logging::Level;
using dorv_logging::log;

constexpr const char* kLogger = "pavlon";

// The engine's presence, "engine.state" {"online", "instance"}: retained on
// every connection, and the last will when the connection breaks off, so a
// client learns that the engine came (again), whether it is the same run
// (the instance is drawn once per process) and that it went away.
dorv_json_api::transport::MqttConfiguration::PresenceInfo presence() {
  // Drawn once per call and captured by both texts, so the online message and the last will carry
  // the same instance and a client can match them.
  const std::string instance = dorv::json_api::messenger::MessageHelper::newId();
  auto text = [&](bool online) {
    jsoncpp::Value envelope(jsoncpp::objectValue);
    envelope["type"] = dorv::json_api::prefixedMessageType("engine.state");
    envelope["source"] = "engine";
    envelope["specversion"] = "1.0";
    envelope["data"]["online"] = online;
    envelope["data"]["instance"] = instance;
    jsoncpp::StreamWriterBuilder builder;
    // An empty indentation makes jsoncpp write the whole envelope on one line.
    builder["indentation"] = "";
    return jsoncpp::writeString(builder, envelope);
  };
  return {dorv::json_api::prefixedMessageType("engine.state"), text(true), text(false)};
}

}  // namespace

ClientApplication::ClientApplication() : ClientApplication(makeEngineDevice()) {}

ClientApplication::ClientApplication(std::unique_ptr<EngineDevice> engineDevice) : device(std::move(engineDevice)) {}

// The explicit resets set the release order, which differs in places from reverse declaration
// order. A new part member needs its own reset here, ahead of messenger and device, or it would
// outlive both. shipTransformer has no reset: it goes after this body, hence after the device
// whose connector points to its status handler.
ClientApplication::~ClientApplication() {
  stop();
  securityStore.reset();
  scenarioRun.reset();
  cemServer.reset();
  submeterMpcLpcServer.reset();
  submeterMpcServer.reset();
  gcpServer.reset();
  heatpumpWithCompressorServer.reset();
  heatpumpServer.reset();
  while (!extraClients.empty()) extraClients.pop_back();
  gridGenericOnlyClient.reset();
  gridWithGenericClient.reset();
  gridClient.reset();
  hvacGenericOnlyClient.reset();
  hvacWithGenericClient.reset();
  hvacClient.reset();
  whitegoodsClient.reset();
  inverterGenericOnlyClient.reset();
  inverterWithGenericClient.reset();
  inverterClient.reset();
  emobilityGenericOnlyClient.reset();
  emobilityWithGenericClient.reset();
  emobilityClient.reset();
  messenger.reset();
  mqttTransport.reset();
  device.reset();
}

bool ClientApplication::start(const AppConfiguration& configuration) {
  try {
    // On failure the members keep whatever was built so far, until the destructor releases it.
    if (!initializeClient(configuration)) return false;
    return mqttTransport->start();
  } catch (const std::exception& e) {
    log(kLogger, Level::Error, "Start failed: ", e.what());
    return false;
  }
}

// Fills at most one of the three slots per call and leaves the others untouched. The domain flag
// decides first, then the generic flag: on/on fills withGeneric, on/off domainOnly, off/on
// genericOnly, and off/off builds nothing. Off/on logs nothing here because initializeClient has
// already announced the generic CEM.
void ClientApplication::buildClient(
    std::unique_ptr<DomainPart> (*builder)(ClientComposition, BuildContext&), bool domainOn, bool genericOn,
    const char* name, BuildContext& context, std::unique_ptr<DomainPart>& domainOnly,
    std::unique_ptr<DomainPart>& withGeneric, std::unique_ptr<DomainPart>& genericOnly) {
  if (domainOn) {
    log(kLogger, Level::Notice, "Starting ", name, " client CEM");
    if (genericOn) {
      // Emptying the slot first destroys an earlier part before its successor is built; assignment
      // alone would construct the new one while the old one still existed.
      withGeneric.reset();
      withGeneric = builder(ClientComposition::DomainWithGeneric, context);
    } else {
      domainOnly.reset();
      domainOnly = builder(ClientComposition::DomainOnly, context);
    }
  } else if (genericOn) {
    genericOnly.reset();
    genericOnly = builder(ClientComposition::GenericOnly, context);
  } else {
    log(kLogger, Level::Notice, "Starting without ", name, " client CEM");
  }
}

bool ClientApplication::initializeClient(const AppConfiguration& c) {
  // Transport and messenger; requests wait until the transport starts last.
  auto mqttConfiguration = c.mqttConfiguration;
  // Goes into the local copy, and before the transport is constructed from it.
  mqttConfiguration.setPresenceInfo(presence());
  mqttTransport = std::make_shared<dorv_json_api::transport::MqttTransport>(mqttConfiguration);
  // The run's remote devices come once the transport is first connected, so
  // that every notification about them reaches the broker.
  mqttTransport->setConnectionStateCallback([this](const dorv_json_api::transport::ConnectionState& state) {
    if (state == dorv_json_api::transport::ConnectionState::Connected) {
      // exchange returns the old value, so only the first connection sees false and loads; a
      // reconnect skips it. The flag stays set when loading fails, so there is no second attempt.
      if (!remoteScenarioLoaded.exchange(true)) loadRemoteScenario();
      log(kLogger, Level::Notice, "We are connected.");
    } else if (state == dorv_json_api::transport::ConnectionState::Disconnected) {
      log(kLogger, Level::Notice, "We are disconnected.");
    }
  });
  messenger = std::make_shared<dorv::json_api::messenger::JsonMessenger>(mqttTransport);

  device->configure(c.deviceConfiguration);

  // Temporary files of trust-store and blacklist writes that a crash or a
  // kill cut off; before the store reads or writes anything.
  for (const auto& file : {c.truststoreFullFilename, c.blacklistFullFilename}) {
    for (const auto& leftover : hesk::config::RemoveStaleTemporariesOf(file))
      log(kLogger, Level::Notice, "Removed '", leftover.string(), "', left by an interrupted write.");
  }
  securityStore = std::make_shared<dorv_default_file_security_store::ShipSecurity>();
  if (!securityStore->init(c.certificateFullFilename, c.privateKeyFullFilename, c.truststoreFullFilename,
                           c.blacklistFullFilename)) {
    // Returning here leaves the device and the transport unstarted and no part built.
    log(kLogger, Level::Fatal, "Error initializing security store.");
    return false;
  }
  device->setSecurityHandler(securityStore);

  // Local to this call: a part must take what it needs from the context in its constructor, since
  // a kept reference to it would dangle afterwards.
  BuildContext context{*device, messenger};

  // Client CEMs.
  const bool generic = c.cemGenericClientEnabled;
  log(kLogger, Level::Notice, generic ? "Starting generic client CEM" : "Starting without generic client CEM");
  buildClient(&buildEmobilityClient, c.cemEmobClientEnabled, generic, "emobility", context, emobilityClient,
              emobilityWithGenericClient, emobilityGenericOnlyClient);
  buildClient(&buildInverterClient, c.cemInverterClientEnabled, generic, "inverter", context, inverterClient,
              inverterWithGenericClient, inverterGenericOnlyClient);
  buildClient(&buildHvacClient, c.cemHvacClientEnabled, generic, "hvac", context, hvacClient, hvacWithGenericClient,
              hvacGenericOnlyClient);
  buildClient(&buildGridClient, c.cemGridClientEnabled, generic, "grid", context, gridClient, gridWithGenericClient,
              gridGenericOnlyClient);
  if (c.cemWgClientEnabled) {
    log(kLogger, Level::Notice, "Starting whitegoods client CEM");
    whitegoodsClient.reset();
    whitegoodsClient = buildWhitegoodsClient(context);
  } else {
    log(kLogger, Level::Notice, "Starting without whitegoods client CEM");
  }
  // Drops the parts of an earlier call before building new ones in the order of the builder list;
  // the destructor pops them from the back.
  extraClients.clear();
  for (auto builder : extraClientBuilders) extraClients.push_back(builder(context));

  // Server actors: CEM, grid connection point, submeter, heat pump.
  if (c.cemServerActorEnabled) {
    log(kLogger, Level::Notice, "Starting server CEM '", c.cemServerActorId, "'");
    cemServer.reset();
    cemServer = buildCemServer(c.cemServerActorId, context);
  }
  if (c.gcpServerActorEnabled) {
    log(kLogger, Level::Notice, "Starting server GCP '", c.gcpServerActorId, "'");
    gcpServer.reset();
    gcpServer = buildGcpServer(c.gcpServerActorId, context);
  }
  if (c.submeterServerActorEnabled) {
    log(kLogger, Level::Notice, "Starting server Submeter '", c.submeterServerActorId, "' with ",
        c.submeterLpcEnabled ? "MPC & LPC support" : "MPC support");
    // The LPC flag selects the slot as well as the variant, so the reset and the assignment below
    // act on the same member.
    auto& member = c.submeterLpcEnabled ? submeterMpcLpcServer : submeterMpcServer;
    member.reset();
    member = buildSubmeterServer(c.submeterServerActorId, c.submeterLpcEnabled, context);
  }
  if (c.heatpumpServerActorEnabled) {
    log(kLogger, Level::Notice, "Starting server Heatpump '", c.heatpumpServerActorId, "' with MPC & LPC support");
    // Checked only inside the heat pump branch: a compressor enabled without its heat pump is not
    // built, as it needs that parent.
    if (c.compressorServerActorEnabled) {
      log(kLogger, Level::Notice, "Starting server Compressor '", c.compressorServerActorId,
          "' on the parent Heatpump '", c.heatpumpServerActorId, "' with OHPCF support");
      heatpumpWithCompressorServer.reset();
      heatpumpWithCompressorServer =
          buildHeatpumpServer(c.heatpumpServerActorId, c.compressorServerActorId, context);
    } else {
      heatpumpServer.reset();
      // The empty compressor id makes buildHeatpumpServer choose the transformer without a
      // compressor.
      heatpumpServer = buildHeatpumpServer(c.heatpumpServerActorId, std::string(), context);
    }
  }

  // Started after the parts have joined their domains and bound their requests, and before its
  // connector is fetched for the SHIP control.
  device->start();
  // Last: the SHIP control on the started device's connector.
  shipTransformer.bind(device->getConnector(), messenger);
  return true;
}

void ClientApplication::loadRemoteScenario() {
  dorv::remote_sim::Simulator* remote = device ? device->remoteDevices() : nullptr;
  // A device without simulated remotes needs no scenario run, and scenarioRun then stays null.
  if (!remote) return;
  scenarioRun = std::make_unique<dorv::remote_sim::ScenarioRun>(*remote);
  const auto load = scenarioRun->startFromEnvironment();
  // A load that succeeds with no actor ids is passed over silently; the run object is kept in each
  // case, so stop and the destructor handle it alike.
  if (!load.ok)
    log(kLogger, Level::Error, "Remote scenario not loaded: ", load.error);
  else if (!load.actorIds.empty())
    log(kLogger, Level::Notice, "Remote scenario loaded: ", load.actorIds.size(), " remote entities");
}

// Each step checks that its object exists, so this also works after a start that failed halfway,
// and again from the destructor after an explicit stop.
void ClientApplication::stop() {
  if (mqttTransport && mqttTransport->isStarted()) mqttTransport->stop();
  // The transport's thread, which made the run, has ended; the run's control
  // ends before the client sides it reaches.
  if (scenarioRun) scenarioRun->stop();
  // The constructor accepts a null device, and then nothing is left to stop.
  if (!device) return;
  // The connector goes down before the device stops, which ends the status events sent to
  // shipTransformer.
  if (device->isStarted()) device->shutdownConnector();
  device->stop();
}

}  // namespace dorv_application
