/*
 * Declares plain structs together with their JSON form, so that a message can be filled in C++ and
 * written, or read back into the same struct. LUMORA_RECORD generates a to_json and a Decode for
 * each type; these are found by argument-dependent lookup, which is why the macro stands in the
 * same namespace as the type. Records nest by calling each other's Decode, and the answer records
 * are gathered in the Reply variant, where the C++ type alone tells which answer came. DeviceList
 * has hand-written functions because its empty list is written differently. The SKI helpers at the
 * end give one spelling for comparing.
 */
#pragma once
// Records of the SHIP messages that the pairing manager exchanges with the
// engine (data of "ship.*" requests, replies and notifications), of the
// values it publishes and of its REST bodies.  Field names are the JSON keys;
// the declaration order is the order written.
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "lumora/msghandler/msghandler.h"

namespace hesk::lumora::msgtypes {

using Json = msghandler::Json;

struct EmptyRecord {};
// An empty record still writes {}, so a request without arguments carries a data object.
LUMORA_EMPTY_RECORD(EmptyRecord)

struct InitializeMsg {
  std::string host;
  // Being 64 bits wide and signed, this field puts no port range on the JSON value; the 16-bit
  // ports further down refuse anything above 65535.
  std::int64_t port = 0;
  std::string shipId;
  std::string instanceName;
  std::string pinRequirement;
  std::int64_t maxConnections = 0;
  std::string brand;
  std::string type;
  std::string model;
};
// A field left out of this list compiles but is neither written nor read, so a new member has to
// be added here as well, at the place where its key should appear.
LUMORA_RECORD(InitializeMsg, host, port, shipId, instanceName, pinRequirement, maxConnections, brand, type, model)

struct EnableMsg {
  bool enable = false;
};
LUMORA_RECORD(EnableMsg, enable)
using StartServiceDiscoveryMsg = EnableMsg;
using StartServiceAnnouncementMsg = EnableMsg;

struct SkiMsg {
  std::string ski;
};
// The four names below are aliases of this one type, so they share its JSON functions. An overload
// cannot tell them apart; only the message name does.
LUMORA_RECORD(SkiMsg, ski)
using AddPreTrustEntryMsg = SkiMsg;
using RemovePreTrustEntryMsg = SkiMsg;
using IsConnectedMsg = SkiMsg;
using CloseConnectionMsg = SkiMsg;

struct RevokeTrustNodeMsg {
  std::string ski;
  std::string shipId;
};
LUMORA_RECORD(RevokeTrustNodeMsg, ski, shipId)

struct ConnectToMsg {
  std::string uri;
};
LUMORA_RECORD(ConnectToMsg, uri)

struct UserTrustMessage {
  std::int64_t trustLevel = 0;
};
LUMORA_RECORD(UserTrustMessage, trustLevel)

// Answers.
struct ResultMessage {
  // Zero stands for success: the receiving side logs a warning for any other value but still hands
  // the record to the waiting caller.
  std::int64_t errorNumber = 0;
  std::string description;
};
LUMORA_RECORD(ResultMessage, errorNumber, description)

struct ServerEnabledReply {
  // This record and the next two have the same shape but are separate structs on purpose. As
  // aliases they would be one type repeated in Reply, and std::get or std::holds_alternative by
  // type would no longer compile.
  bool enabled = false;
};
LUMORA_RECORD(ServerEnabledReply, enabled)
struct DiscoveryEnabledReply {
  bool enabled = false;
};
LUMORA_RECORD(DiscoveryEnabledReply, enabled)
struct AnnouncementEnabledReply {
  bool enabled = false;
};
LUMORA_RECORD(AnnouncementEnabledReply, enabled)

struct GetOwnSkiReply {
  std::string ski;
};
LUMORA_RECORD(GetOwnSkiReply, ski)

struct ConnectedReply {
  std::string ski;
  bool connected = false;
};
LUMORA_RECORD(ConnectedReply, ski, connected)

struct DiscoveryItem {
  std::string brand;
  std::string hostname;
  std::string instanceName;
  bool isRegister = false;
  std::string model;
  std::string nodeId;
  std::string path;
  // Decode refuses a number that does not fit 16 bits: 70000 fails with an error naming the key
  // "port".
  std::uint16_t port = 0;
  std::string shipId;
  std::string ski;
  std::string type;
};
LUMORA_RECORD(DiscoveryItem, brand, hostname, instanceName, isRegister, model, nodeId, path, port, shipId, ski, type)

struct GetDiscoveredServicesReply {
  std::vector<DiscoveryItem> nodes;
};
// Each list element is decoded into a fresh DiscoveryItem, so keys missing from an element give
// defaults, not values from an earlier list. One bad element fails the whole list.
LUMORA_RECORD(GetDiscoveredServicesReply, nodes)

struct Trustlevel {
  std::int64_t userTrustLevel = 0;
  std::int64_t pkiTrustLevel = 0;
  std::int64_t secondFactorTrustLevel = 0;
};
LUMORA_RECORD(Trustlevel, userTrustLevel, pkiTrustLevel, secondFactorTrustLevel)

struct PreTrustEntry {
  std::string ski;
  Trustlevel trustLevel;
};
// The nested trustLevel is read in place, so an object holding just userTrustLevel leaves the
// other two levels as they were, which is 0 for a new entry.
LUMORA_RECORD(PreTrustEntry, ski, trustLevel)

struct PreTrustListReply {
  std::vector<PreTrustEntry> nodes;
};
LUMORA_RECORD(PreTrustListReply, nodes)

struct TrustedNodesMsg {
  std::string shipId;
  std::string ski;
  std::string certificate;
  Trustlevel trustLevel;
};
LUMORA_RECORD(TrustedNodesMsg, shipId, ski, certificate, trustLevel)

struct TrustedNodesReply {
  std::vector<TrustedNodesMsg> nodes;
};
LUMORA_RECORD(TrustedNodesReply, nodes)

// Notifications.
struct ConnectionInfo {
  std::string destUri;
  std::string ipAddr;
  std::string pinRequirement;
  std::string shipId;
  std::string ski;
  Trustlevel trustLevel;
  bool isClient = false;
  bool isConnected = false;
  bool isDataExchangeEnabled = false;
};
// The default of isConnected is false, so a notification that omits the key reads as not
// connected.
LUMORA_RECORD(ConnectionInfo, destUri, ipAddr, pinRequirement, shipId, ski, trustLevel, isClient, isConnected,
              isDataExchangeEnabled)

struct OnCloseMessage {
  std::int64_t code = 0;
  std::string reason;
  ConnectionInfo connection;
};
LUMORA_RECORD(OnCloseMessage, code, reason, connection)

struct OnDataExchangeEnabledMessage {
  ConnectionInfo connection;
};
LUMORA_RECORD(OnDataExchangeEnabledMessage, connection)

struct OnTrustCertificateMessage {
  ConnectionInfo connection;
  std::string ski;
  std::string certificate;
};
LUMORA_RECORD(OnTrustCertificateMessage, connection, ski, certificate)

// What a waiting exchange can be handed: the record of the answer that came,
// of whichever kind it was (monostate: none).
using Reply = std::variant<std::monostate, ResultMessage, ServerEnabledReply, DiscoveryEnabledReply,
                           AnnouncementEnabledReply, GetOwnSkiReply, ConnectedReply, GetDiscoveredServicesReply,
                           PreTrustListReply, TrustedNodesReply>;

// Published values.
struct ShipID {
  std::string shipId;
};
LUMORA_RECORD(ShipID, shipId)

struct SKI {
  std::string ski;
};
LUMORA_RECORD(SKI, ski)

struct DeviceInfo {
  std::string ski;
  std::string shipId;
};
LUMORA_RECORD(DeviceInfo, ski, shipId)

// {"devices": [...]}, an empty list written as null.
struct DeviceList {
  std::vector<DeviceInfo> devices;
};
// Written by hand because the macro would give [] for an empty list. With no devices the result is
// {"devices":null}, with one it is {"devices":[{"ski":...,"shipId":...}]}.
inline void to_json(Json& j, const DeviceList& t) {
  j = Json::object();
  j["devices"] = record::ListOrNull(t.devices);
}
// Accepts both forms that to_json writes: a null under "devices" empties the list. A missing key,
// or null in place of the whole object, leaves the list unchanged.
inline void Decode(const Json& j, DeviceList& t) {
  if (j.is_null()) return;
  record::detail::RequireObject(j);
  record::detail::Field(j, "devices", t.devices);
}
using ConnectedDevices = DeviceList;
using DiscoveredDevices = DeviceList;

// The program's record of a remote device (REST bodies and answers, and the
// file of trusted devices).
struct RemoteDevice {
  std::string hostname;
  std::string ski;
  std::string brand;
  std::string model;
  std::string nodeid;
  std::uint16_t port = 0;
  bool trusted = false;
  bool connected = false;
  std::string shipId;
  // Compares every member exactly, letter case included, so two records of one device differ if
  // their SKIs are spelled "AB" and "ab". Use SameSki to ask whether they mean the same device.
  bool operator==(const RemoteDevice&) const = default;
};
LUMORA_RECORD(RemoteDevice, hostname, ski, brand, model, nodeid, port, trusted, connected, shipId)

// SKI -> record.
using DeviceTable = std::map<std::string, RemoteDevice>;

// REST bodies.
struct Pretrustinfo {
  RemoteDevice remotedevice;
};
LUMORA_RECORD(Pretrustinfo, remotedevice)

struct ConnectInfo {
  std::string pin;
  RemoteDevice remotedevice;
};
LUMORA_RECORD(ConnectInfo, pin, remotedevice)

struct PairingResponse {
  std::string localDevices;
  std::string localSKI;
  std::vector<RemoteDevice> remoteDevices;
  std::vector<RemoteDevice> trustedDevices;
};
// Both lists go through the ordinary vector form, so they are written as [] when empty, unlike
// those of DeviceList.
LUMORA_RECORD(PairingResponse, localDevices, localSKI, remoteDevices, trustedDevices)

// SKIs compared with their letters lowered: the engine, REST bodies and the
// file of trusted devices do not agree on one case.
inline std::string NormalSki(const std::string& ski) {
  std::string out = ski;
  // Only the ASCII letters A to Z change, whatever the locale: "9F-A0" becomes "9f-a0".
  // DeviceTable compares its keys byte by byte, so two spellings of one SKI find the same entry
  // only if both were passed through here.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
inline bool SameSki(const std::string& a, const std::string& b) { return NormalSki(a) == NormalSki(b); }

}  // namespace hesk::lumora::msgtypes
