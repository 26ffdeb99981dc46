#pragma once
// The SPINE parts of the scenario run, in the records' one JSON form
// (platform/dorv/spine/json_form.h):
// - the per-entity keys "data" ({"<record name>": <record>, ...}: the
//   entity's cached SPINE data), "subscribeDeviceDiagnosis" (true: the
//   entity subscribes to and reads every DeviceDiagnosis server of the
//   engine) and "subscriptionAnswer" (the SPINE result code with which its
//   DeviceDiagnosis server answers subscriptions; 0 accepts) and
//   "selectors" ({"<data id>": [{"<selectors class>": {...}}, ...]}: the
//   selectors that stand under the data id for the entity's whole life);
// - the journal's "datagram" line of a datagram sent to a simulated device,
//   and the "data" and "filter" of a remote actor's "write" line.
#include <json/json.h>

#include <memory>
#include <string>

#include "platform/dorv/remote/simulator.h"
#include "platform/dorv/spine/core.h"

namespace dorv::remote_sim {

// Reads the keys above from one entity object; false and a text naming the
// key when one is malformed (the entity is then partly filled in).
bool readEntitySpineKeys(const Json::Value& entity, EntitySpec& spec, std::string& error);

// One record of the named type from its JSON form; null and a text when the
// name is unknown or the form is not the record's.
std::shared_ptr<dorv_datagram::CmdData> readRecord(const std::string& recordName, const Json::Value& data,
                                                   std::string& error);

// {"kind": "datagram", "device", "from", "to", "classifier", "record", "data"}
// ("record" and "data" only when the datagram carries data).
Json::Value datagramJournalLine(const std::string& device, const dorv_datagram::Datagram& datagram);

// Adds "data" (the payload) and "filter" (the command's filters) to a write line.
void addWriteData(Json::Value& line, const dorv_datagram::Cmd& cmd);

}  // namespace dorv::remote_sim
