/*
 * Requests and answers take one path. bind turns a table of rows into payload handlers on the
 * messenger, and each of them picks out the request's data, logs the type and calls the row's
 * static handler with the connector. A handler ends in one of four ways: a null value, which the
 * messenger answers as success, a reply message, a nack, or a throw that the messenger turns into
 * an error result. Events go the other way, from the connector straight into the status handler
 * owned by the transformer. The connector gets only that handler's address, so the transformer
 * must stay alive and in place for as long as the connector may report.
 */
#pragma once
// The SHIP control API: 25 request types ("ship.initialize" ...
// "ship.setPinPenaltyTime") mapped one to one onto the SHIP connector, the
// nine queries answered with reply messages of their own (source "ship"),
// and the connector's status events published through the status handler.
//
// bind runs once on the start-up thread, after the device has started (so
// the connector exists) and before the transport starts (so no request
// comes before every handler is registered).  From then on each handler
// holds its own shared reference to the connector; the handlers run on the
// messenger's delivery thread, keep no state between requests and take no
// lock (the connector serialises its own state).
//
// Every handler logs the request's type at debug level on "pavlon", checks
// the data ("Invalid '<key>'." for a key of the wrong type, or data on a
// request that takes none), normalises an "ski" ("Invalid 'ski'." for one
// that is no SKI) and only then calls the connector.  A throw or a nack
// leaves the connector untouched afterwards.  No PIN is ever logged.
//
// The transformer is a template over the connector type so that tests can
// put a recording connector in its place; the engine uses ShipTransformer.
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dorv/framework/uc_com_connector.h"
#include "platform/dorv/json_api/connection_status_handler.h"
#include "platform/dorv/json_api/hex.h"
#include "platform/dorv/json_api/message_type.h"
#include "platform/dorv/json_api/messenger.h"
#include "platform/dorv/json_api/ship_mappings.h"
#include "platform/dorv/json_api/ski.h"
#include "platform/dorv/json_api/uri.h"
#include "platform/dorv/json_api/x509_certificate.h"
#include "platform/dorv/logging/logger.h"

namespace dorv_json_api::transformers {

namespace ship {

inline constexpr const char* kLogger = "pavlon";
// Marks the answers made by the handlers. Results that the messenger makes itself, for success or
// for a throw, carry "jsonMessenger" instead, so a client can tell a refusal from failed
// validation although both have error number 1.
inline constexpr const char* kSource = "ship";

using dorv::json_api::messenger::JsonMessenger;
using dorv::json_api::messenger::MessageHelper;
using Rule = MessageHelper::Rule;
using Type = MessageHelper::Type;
using dorv_logging::Level;
using dorv_logging::log;

// Returned, not thrown: it is for a request that is well formed but which the current state or the
// connector refuses.
inline jsoncpp::Value nack(const std::string& text) {
  return MessageHelper::createNack(kSource, dorv::json_api::messenger::ErrorNumber::GeneralError, text);
}

// The type must already carry the message prefix, as nothing is added to it here. The data is
// taken by value so that a caller can move a long list in without a copy.
inline jsoncpp::Value reply(const std::string& replyType, jsoncpp::Value data) {
  jsoncpp::Value message(jsoncpp::objectValue);
  message["type"] = replyType;
  message["source"] = kSource;
  message["data"] = std::move(data);
  return message;
}

// A member of the data without inserting it (null when absent).
inline const jsoncpp::Value& member(const jsoncpp::Value& data, const char* name) {
  // find may only be used on an object or null, so other types are caught first. A request without
  // data arrives as null and also ends here, which lets the callers treat an absent key and absent
  // data alike.
  if (!data.isObject()) return jsoncpp::Value::nullSingleton();
  // find takes the begin and the end of the key, hence the length added to the pointer.
  const jsoncpp::Value* found = data.find(name, name + std::char_traits<char>::length(name));
  // The result refers into the data passed in or to a static null, so it must not be kept longer
  // than that data.
  return found ? *found : jsoncpp::Value::nullSingleton();
}

// The request's "ski", normalised; std::invalid_argument when it is no SKI.
inline std::string normalizedSki(const jsoncpp::Value& data) {
  // An empty result is the sign that the text is no SKI. For example "0123" is refused, while 40
  // upper-case hex digits come back in lower case, the one form that the handlers pass to the
  // connector.
  std::string ski = Ski::normalize(member(data, "ski").asString());
  if (ski.empty()) throw std::invalid_argument("Invalid 'ski'.");
  return ski;
}

// The data shared by the three state replies: server, discovery and announcement.
inline jsoncpp::Value enabled(bool flag) {
  jsoncpp::Value data(jsoncpp::objectValue);
  data["enabled"] = flag;
  return data;
}

}  // namespace ship

namespace detail {

// The connector type needs no base class, only methods that fit the calls below. registerHandlers
// takes the address of every handler, so using bind compiles them all, and a connector type that
// lacks one of the methods does not build. The handlers are static and see nothing of the object;
// its only state is the status handler and the bound flag.
template <class Connector>
class ShipTransformer {
 public:
  // The time goes to the status handler alone; no request handler uses it. explicit keeps a bare
  // duration from being turned into a transformer.
  explicit ShipTransformer(std::chrono::milliseconds trustAnswerTime = ConnectionStatusHandler::kAnswerTime)
      : statusHandler_(trustAnswerTime) {}
  // The connector holds the address of statusHandler_, which a copy would not share. Deleting the
  // copy operations also keeps the compiler from adding moves, so the address stays right for the
  // whole life of the object.
  ShipTransformer(const ShipTransformer&) = delete;
  ShipTransformer& operator=(const ShipTransformer&) = delete;

  // Gives the status handler the messenger, makes it the connector's status
  // interface and registers the 25 handlers.  std::runtime_error when the
  // connector is gone, std::logic_error when bound before; nothing is
  // registered then.
  void bind(std::weak_ptr<Connector> weakConnector, std::shared_ptr<ship::JsonMessenger> messenger) {
    // The three checks come before the first side effect, so a bind refused by one of them changes
    // neither the connector nor the messenger.
    if (bound_) throw std::logic_error("SHIP control is already bound");
    // The lock keeps the connector alive during bind, and the same strong reference is then copied
    // into the handlers.
    std::shared_ptr<Connector> connector = weakConnector.lock();
    if (!connector) throw std::runtime_error("No SHIP connector to bind the SHIP control to");
    // A missing messenger counts as a mistake in the order of calls, hence the logic_error. It has
    // to be caught here because the messenger is dereferenced for the registration below.
    if (!messenger) throw std::logic_error("Can't add bindings to unbound messenger");
    // The messenger goes in before the connector learns of the status handler, because the
    // connector may report an event as soon as it has the interface.
    statusHandler_.setMessenger(messenger);
    connector->setStatusInterface(&statusHandler_);
    registerHandlers(connector, *messenger);
    // Set last, so that a bind that threw does not count as done.
    bound_ = true;
  }

  // The same object that the connector reports to; the reference is valid as long as the
  // transformer lives.
  ConnectionStatusHandler& statusHandler() { return statusHandler_; }

 private:
  using C = std::shared_ptr<Connector>;
  using Handler = jsoncpp::Value (*)(Connector&, const jsoncpp::Value& data, const std::string& replyType);

  // One row of the table. Plain pointers are enough because the rows hold string literals and
  // static functions. The reply must be an empty text and not null, since registerHandlers reads
  // its first character.
  struct Entry {
    const char* request;
    const char* reply;  // empty for requests without a reply message
    Handler handler;
  };

  // Static, so the registered closures cannot depend on the transformer; what they need is copied
  // into them.
  static void registerHandlers(const C& connector, ship::JsonMessenger& messenger) {
    using namespace ship;
    // A new request needs a row here and a handler with the signature of Handler. The numbers
    // above the handlers below follow the order of these rows.
    static const Entry entries[] = {
        {"ship.initialize", "", &initialize},
        {"ship.startShipServer", "", &startShipServer},
        {"ship.stopShipServer", "", &stopShipServer},
        {"ship.isShipServerStarted", "ship.serverEnabled", &isShipServerStarted},
        {"ship.startServiceDiscovery", "", &startServiceDiscovery},
        {"ship.isServiceDiscoveryStarted", "ship.discoveryEnabled", &isServiceDiscoveryStarted},
        {"ship.startServiceAnnouncement", "", &startServiceAnnouncement},
        {"ship.isServiceAnnouncementStarted", "ship.announcementEnabled", &isServiceAnnouncementStarted},
        {"ship.setRegisterFlag", "", &setRegisterFlag},
        {"ship.getDiscoveredServices", "ship.discoveredServices", &getDiscoveredServices},
        {"ship.connectTo", "", &connectTo},
        {"ship.isConnected", "ship.connected", &isConnected},
        {"ship.closeConnection", "", &closeConnection},
        {"ship.addBlacklistEntry", "", &addBlacklistEntry},
        {"ship.removeBlacklistEntry", "", &removeBlacklistEntry},
        {"ship.getBlacklist", "ship.blacklist", &getBlacklist},
        {"ship.addPreTrustEntry", "", &addPreTrustEntry},
        {"ship.getOwnSki", "ship.ownSki", &getOwnSki},
        {"ship.removePreTrustEntry", "", &removePreTrustEntry},
        {"ship.getPreTrustList", "ship.preTrustList", &getPreTrustList},
        {"ship.setTrustNode", "", &setTrustNode},
        {"ship.revokeTrustNode", "", &revokeTrustNode},
        {"ship.getTrustedNodes", "ship.trustedNodes", &getTrustedNodes},
        {"ship.setPin", "", &setPin},
        {"ship.setPinPenaltyTime", "", &setPinPenaltyTime},
    };
    for (const auto& entry : entries) {
      const std::string type = dorv::json_api::prefixedMessageType(entry.request);
      // The first character decides whether there is a reply type. Without this test a request
      // with no reply would get a bare prefix as its type. With it, "ship.ownSki" becomes
      // "org.hesk.ship.ownSki" and an empty text stays empty.
      const std::string replyType = *entry.reply ? dorv::json_api::prefixedMessageType(entry.reply) : std::string();
      // Everything is captured by copy because the closure outlives the loop and this function.
      // The copied shared pointer is what keeps the connector alive for as long as the handler is
      // registered.
      messenger.addPayloadHandler(type, [type, replyType, handler = entry.handler,
                                         connector](const jsoncpp::Value& request) {
        // Only a reference into the request, which lives until the handler returns. It is null
        // when the request has no data; the handler's validation decides whether that is allowed.
        const jsoncpp::Value& data = member(request, "data");
        // Logged before the handler runs, so a request that is then refused shows up too. Only the
        // type is written, never the data, which may hold a PIN.
        log(kLogger, Level::Debug, type);
        return handler(*connector, data, replyType);
      });
    }
  }

  // 1
  static jsoncpp::Value initialize(Connector& c, const jsoncpp::Value& data, const std::string&) {
    using namespace ship;
    // A third value of true makes a key optional: it may be absent, but a present one must still
    // have the right type. The whole request is checked before the configuration is filled.
    MessageHelper::validate(data, std::vector<Rule>{{"host", Type::String},
                                                    {"port", Type::Integer},
                                                    {"shipId", Type::String},
                                                    {"instanceName", Type::String},
                                                    {"pinRequirement", Type::String, true},
                                                    {"maxConnections", Type::Integer, true},
                                                    {"brand", Type::String, true},
                                                    {"model", Type::String, true},
                                                    {"type", Type::String, true}});
    dorv_uc_com_connector::Configuration configuration;
    configuration.setShipHostAddress(member(data, "host").asString());
    configuration.setShipHostPort(member(data, "port").asInt());
    configuration.setShipId(member(data, "shipId").asString());
    configuration.setInstanceName(member(data, "instanceName").asString());
    const jsoncpp::Value& pin = member(data, "pinRequirement");
    // An absent key and an explicit "none" are treated alike: the configuration's PIN requirement
    // stays unset.
    const std::string pinRequirement = pin.isNull() ? std::string("none") : pin.asString();
    // The comparison is exact, so "None" matches no branch and is refused. "none" needs the test
    // of its own below only so that it does not count as invalid.
    if (pinRequirement == "ok" || pinRequirement == "optional" || pinRequirement == "required")
      configuration.setShipPinRequirement(pinRequirement);
    else if (pinRequirement != "none")
      throw std::invalid_argument("Invalid 'pinRequirement'.");
    const jsoncpp::Value& maxConnections = member(data, "maxConnections");
    // An absent key and an explicit 0 give the connector the same value.
    configuration.setMaxConnections(maxConnections.isNull() ? 0 : maxConnections.asInt());
    // asString gives an empty text for null, so an absent key and an empty text look the same from
    // here on, and both leave the field of the configuration unset.
    const std::string brand = member(data, "brand").asString();
    const std::string model = member(data, "model").asString();
    const std::string type = member(data, "type").asString();
    if (!brand.empty()) configuration.setBrand(brand);
    if (!model.empty()) configuration.setModel(model);
    if (!type.empty()) configuration.setType(type);
    // A null value stands for success in the handlers without a reply message; the messenger then
    // publishes the result with error number 0.
    return c.initialize(configuration) ? jsoncpp::Value() : nack("initialize rejected");
  }

  // 2
  static jsoncpp::Value startShipServer(Connector& c, const jsoncpp::Value& data, const std::string&) {
    // Both absent data and an empty object pass; an object with a member, such as {"x":1}, is
    // refused with "Invalid 'data'.".
    ship::MessageHelper::validateEmpty(data);
    // Asking first gives the client a different text for a server that already runs than for one
    // that fails to start, and keeps a second start away from the connector.
    if (c.isShipServerStarted()) return ship::nack("ship server is already running");
    return c.startShipServer() ? jsoncpp::Value() : ship::nack("could not start ship server");
  }

  // 3
  static jsoncpp::Value stopShipServer(Connector& c, const jsoncpp::Value& data, const std::string&) {
    ship::MessageHelper::validateEmpty(data);
    // stopShipServer is called without looking at a result, so the state asked beforehand is the
    // only way to tell the client that there was nothing to stop.
    if (!c.isShipServerStarted()) return ship::nack("ship server was not running");
    c.stopShipServer();
    return jsoncpp::Value();
  }

  // 4
  static jsoncpp::Value isShipServerStarted(Connector& c, const jsoncpp::Value& data, const std::string& replyType) {
    ship::MessageHelper::validateEmpty(data);
    return ship::reply(replyType, ship::enabled(c.isShipServerStarted()));
  }

  // 5
  static jsoncpp::Value startServiceDiscovery(Connector& c, const jsoncpp::Value& data, const std::string&) {
    using namespace ship;
    // One request both starts and stops, depending on the flag. Asking for the state that already
    // holds is refused, and the nack text names the direction that was tried.
    MessageHelper::validate(data, std::vector<Rule>{{"enable", Type::Boolean}});
    if (member(data, "enable").asBool()) {
      // The start gives no result that is looked at, so this question decides between nack and
      // success.
      if (c.isServiceDiscoveryStarted()) return nack("startServiceDiscovery rejected");
      c.startServiceDiscovery();
    } else {
      if (!c.isServiceDiscoveryStarted()) return nack("stopServiceDiscovery rejected");
      c.stopServiceDiscovery();
    }
    return jsoncpp::Value();
  }

  // 6
  static jsoncpp::Value isServiceDiscoveryStarted(Connector& c, const jsoncpp::Value& data,
                                                  const std::string& replyType) {
    ship::MessageHelper::validateEmpty(data);
    return ship::reply(replyType, ship::enabled(c.isServiceDiscoveryStarted()));
  }

  // 7
  static jsoncpp::Value startServiceAnnouncement(Connector& c, const jsoncpp::Value& data, const std::string&) {
    using namespace ship;
    // The same scheme as for the discovery, with other nack texts.
    MessageHelper::validate(data, std::vector<Rule>{{"enable", Type::Boolean}});
    if (member(data, "enable").asBool()) {
      if (c.isServiceAnnouncementStarted()) return nack("the service has already been started");
      c.startServiceAnnouncement();
    } else {
      if (!c.isServiceAnnouncementStarted()) return nack("the service has already been stopped");
      c.stopServiceAnnouncement();
    }
    return jsoncpp::Value();
  }

  // 8
  static jsoncpp::Value isServiceAnnouncementStarted(Connector& c, const jsoncpp::Value& data,
                                                     const std::string& replyType) {
    ship::MessageHelper::validateEmpty(data);
    return ship::reply(replyType, ship::enabled(c.isServiceAnnouncementStarted()));
  }

  // 9
  static jsoncpp::Value setRegisterFlag(Connector& c, const jsoncpp::Value& data, const std::string&) {
    using namespace ship;
    MessageHelper::validate(data, std::vector<Rule>{{"enable", Type::Boolean}});
    // Unlike the two requests above, this one does not ask for the current state: setting the same
    // flag twice reaches the connector twice and succeeds both times.
    c.setRegisterFlag(member(data, "enable").asBool());
    return jsoncpp::Value();
  }

  // 10
  static jsoncpp::Value getDiscoveredServices(Connector& c, const jsoncpp::Value& data,
                                              const std::string& replyType) {
    ship::MessageHelper::validateEmpty(data);
    jsoncpp::Value out(jsoncpp::objectValue);
    // Created as an array before the loop, so that a reply without services holds "nodes":[] and
    // not a null or a missing key.
    out["nodes"] = jsoncpp::Value(jsoncpp::arrayValue);
    for (const auto& service : c.getDiscoveredServices())
      out["nodes"].append(DorvShipMappings::shipServiceToJson(service));
    return ship::reply(replyType, std::move(out));
  }

  // 11
  static jsoncpp::Value connectTo(Connector& c, const jsoncpp::Value& data, const std::string&) {
    using namespace ship;
    // Checked one after the other, so when both keys are wrong the error names 'uri'.
    MessageHelper::validate(data, Rule{"uri", Type::String});
    MessageHelper::validate(data, Rule{"serverName", Type::String, true});
    const std::string uri = member(data, "uri").asString();
    if (!Uri(uri).isValid()) return nack("invalid uri");
    // An absent server name reaches the connector as an empty text.
    const std::string serverName = member(data, "serverName").asString();
    return c.connectTo(uri, serverName) ? jsoncpp::Value() : nack("connectTo rejected");
  }

  // 12
  static jsoncpp::Value isConnected(Connector& c, const jsoncpp::Value& data, const std::string& replyType) {
    using namespace ship;
    MessageHelper::validate(data, std::vector<Rule>{{"ski", Type::String}});
    const std::string ski = normalizedSki(data);
    jsoncpp::Value out(jsoncpp::objectValue);
    // The reply holds the normalised SKI, not the text of the request, so a client that sent
    // upper-case digits has to match the lower-case form.
    out["ski"] = ski;
    out["connected"] = c.isConnected(ski);
    return reply(replyType, std::move(out));
  }

  // 13
  static jsoncpp::Value closeConnection(Connector& c, const jsoncpp::Value& data, const std::string&) {
    using namespace ship;
    MessageHelper::validate(data, std::vector<Rule>{{"ski", Type::String}});
    // No result is looked at, so every request with a well-formed SKI is answered with success,
    // whatever the connector did. The SKI is normalised first, so a throw comes before the call.
    c.closeConnection(normalizedSki(data));
    return jsoncpp::Value();
  }

  // 14
  static jsoncpp::Value addBlacklistEntry(Connector& c, const jsoncpp::Value& data, const std::string&) {
    using namespace ship;
    MessageHelper::validate(data, std::vector<Rule>{{"ski", Type::String}});
    // The connector gives only true or false, so the nack cannot name a reason.
    return c.addBlacklistEntry(normalizedSki(data)) ? jsoncpp::Value() : nack("Add failed");
  }

  // 15
  static jsoncpp::Value removeBlacklistEntry(Connector& c, const jsoncpp::Value& data, const std::string&) {
    using namespace ship;
    MessageHelper::validate(data, std::vector<Rule>{{"ski", Type::String}});
    return c.removeBlacklistEntry(normalizedSki(data)) ? jsoncpp::Value() : nack("Remove failed");
  }

  // 16
  static jsoncpp::Value getBlacklist(Connector& c, const jsoncpp::Value& data, const std::string& replyType) {
    ship::MessageHelper::validateEmpty(data);
    jsoncpp::Value out(jsoncpp::objectValue);
    out["entries"] = jsoncpp::Value(jsoncpp::arrayValue);
    // Plain texts, unlike the pre-trust list, which wraps each SKI in an object. They are passed
    // on as the connector gives them.
    for (const auto& ski : c.getBlacklist()) out["entries"].append(ski);
    return ship::reply(replyType, std::move(out));
  }

  // 17
  static jsoncpp::Value addPreTrustEntry(Connector& c, const jsoncpp::Value& data, const std::string&) {
    using namespace ship;
    MessageHelper::validate(data, std::vector<Rule>{{"ski", Type::String}});
    return c.addPreTrustEntry(normalizedSki(data)) ? jsoncpp::Value() : nack("Add failed");
  }

  // 18
  static jsoncpp::Value getOwnSki(Connector& c, const jsoncpp::Value& data, const std::string& replyType) {
    ship::MessageHelper::validateEmpty(data);
    jsoncpp::Value out(jsoncpp::objectValue);
    // Passed on as the connector has it; only an SKI that comes from a client is normalised.
    out["ski"] = c.getOwnSki();
    return ship::reply(replyType, std::move(out));
  }

  // 19
  static jsoncpp::Value removePreTrustEntry(Connector& c, const jsoncpp::Value& data, const std::string&) {
    using namespace ship;
    MessageHelper::validate(data, std::vector<Rule>{{"ski", Type::String}});
    return c.removePreTrustEntry(normalizedSki(data)) ? jsoncpp::Value() : nack("Remove failed");
  }

  // 20
  static jsoncpp::Value getPreTrustList(Connector& c, const jsoncpp::Value& data, const std::string& replyType) {
    ship::MessageHelper::validateEmpty(data);
    jsoncpp::Value out(jsoncpp::objectValue);
    out["nodes"] = jsoncpp::Value(jsoncpp::arrayValue);
    for (const auto& ski : c.getPreTrustList()) {
      // Each entry is an object with an "ski" member, the same shape of list that the trusted
      // nodes use.
      jsoncpp::Value node(jsoncpp::objectValue);
      node["ski"] = ski;
      out["nodes"].append(std::move(node));
    }
    return ship::reply(replyType, std::move(out));
  }

  // 21
  static jsoncpp::Value setTrustNode(Connector& c, const jsoncpp::Value& data, const std::string&) {
    using namespace ship;
    // The types alone are checked here. The hex digits and the range of the trust levels are
    // checked further down, still ahead of the connector call.
    MessageHelper::validate(data, std::vector<Rule>{
                                      {"shipId", Type::String}, {"certificate", Type::String}, {"trustLevel", Type::Object}});
    std::vector<unsigned char> certificate;
    // The decoder's exception is replaced by one with the text that the other invalid keys give,
    // so "30zz" is answered with "Invalid 'certificate'.".
    try {
      certificate = detail::hexToBytes(member(data, "certificate").asString());
    } catch (const std::invalid_argument&) {
      throw std::invalid_argument("Invalid 'certificate'.");
    }
    dorv_uc_com_connector::TrustedNode node;
    node.setCertificate(certificate);
    node.setShipId(member(data, "shipId").asString());
    // A level that the request leaves out becomes 0: user 100 and second factor 32 without a PKI
    // level give 100/0/32. A level of -1 throws, and as setTrustNode comes last, nothing has been
    // stored by then.
    node.setTrustLevel(DorvShipMappings::jsonToTrustLevel(member(data, "trustLevel")));
    return c.setTrustNode(node) ? jsoncpp::Value() : nack("Set failed");
  }

  // 22
  static jsoncpp::Value revokeTrustNode(Connector& c, const jsoncpp::Value& data, const std::string&) {
    using namespace ship;
    MessageHelper::validate(data, std::vector<Rule>{{"ski", Type::String}, {"shipId", Type::String}});
    const std::string ski = normalizedSki(data);
    // The connector takes the SHIP id first and the SKI second. Both are strings, so a swap would
    // compile.
    return c.revokeTrustNode(member(data, "shipId").asString(), ski) ? jsoncpp::Value() : nack("Remove failed");
  }

  // 23
  static jsoncpp::Value getTrustedNodes(Connector& c, const jsoncpp::Value& data, const std::string& replyType) {
    using namespace ship;
    MessageHelper::validateEmpty(data);
    jsoncpp::Value out(jsoncpp::objectValue);
    out["nodes"] = jsoncpp::Value(jsoncpp::arrayValue);
    for (const auto& trusted : c.getTrustedNodes()) {
      jsoncpp::Value node(jsoncpp::objectValue);
      node["shipId"] = trusted.getShipId();
      // The SKI of a trusted node is read from its certificate, so the certificate has to be
      // parsed before the node can be described in full.
      const X509Certificate certificate(trusted.getCertificate());
      // A node whose certificate does not parse stays in the list with its SHIP id and trust
      // level, but without "ski" and "certificate". Clients must therefore expect nodes without
      // these keys.
      if (certificate.isValid()) {
        node["ski"] = certificate.getSki();
        node["certificate"] = detail::bytesToHex(trusted.getCertificate());
      } else {
        // Written for each such node on every request. It also covers certificate bytes that are
        // present but cannot be parsed.
        log(kLogger, Level::Warning, "There is a trusted node without certificate");
      }
      node["trustLevel"] = DorvShipMappings::trustLevelToJson(trusted.getTrustLevel());
      out["nodes"].append(std::move(node));
    }
    return reply(replyType, std::move(out));
  }

  // 24
  static jsoncpp::Value setPin(Connector& c, const jsoncpp::Value& data, const std::string&) {
    using namespace ship;
    MessageHelper::validate(data, std::vector<Rule>{{"ski", Type::String}, {"pin", Type::String}});
    // The SKI is checked before the PIN, so a request with both wrong gets "Invalid 'ski'.".
    const std::string ski = normalizedSki(data);
    const std::string pin = member(data, "pin").asString();
    // The message names only the key, because the text of an exception is sent back in the answer.
    if (pin.empty()) throw std::invalid_argument("Invalid 'pin'.");
    return c.setPin(ski, pin) ? jsoncpp::Value() : nack("Set failed");
  }

  // 25
  static jsoncpp::Value setPinPenaltyTime(Connector& c, const jsoncpp::Value& data, const std::string&) {
    using namespace ship;
    MessageHelper::validate(data, std::vector<Rule>{{"ski", Type::String}, {"penaltyTime", Type::Integer}});
    const std::string ski = normalizedSki(data);
    // asInt throws for a number outside 32 bits, so 4294967296 never gets to the connector. The
    // value is kept signed while it is widened to 64 bits: -5 stays -5, where a detour through an
    // unsigned type would give 4294967291.
    const std::int64_t penaltyTime = static_cast<std::int32_t>(member(data, "penaltyTime").asInt());
    return c.setPinPenaltyTime(ski, penaltyTime) ? jsoncpp::Value() : nack("Set failed");
  }

  // Its address is held by the connector from bind on, which ties the lifetime of this object to
  // the connector's use of it.
  ConnectionStatusHandler statusHandler_;
  // Never set back, so a transformer can be bound only once. It needs no lock, as only bind reads
  // and writes it.
  bool bound_ = false;
};

}  // namespace detail

using ShipTransformer = detail::ShipTransformer<dorv_uc_com_connector::UcComConnector>;

}  // namespace dorv_json_api::transformers
