#pragma once
// Identity record of one remote entity as the framework hands it to a remote
// actor: SHIP id and SKI of its device, its SPINE address, the registry they
// were taken from and the EEBUS actor names of the hosted use cases.
#include <set>
#include <string>
#include <utility>

#include "platform/dorv/spine/core.h"

namespace dorv::util {
class RemoteInfos;
}

namespace dorv::usecase::core {

class NodeInfo {
 public:
  NodeInfo() = default;
  NodeInfo(std::string shipId, std::string ski, dorv_datagram::EntityAddress entityAddress,
           const dorv::util::RemoteInfos* remoteInfos, std::set<std::string> actorNames)
      : shipId(std::move(shipId)),
        ski(std::move(ski)),
        entityAddress(std::move(entityAddress)),
        remoteInfos(remoteInfos),
        actorNames(std::move(actorNames)) {}

  std::string shipId;
  std::string ski;
  dorv_datagram::EntityAddress entityAddress;
  // Not owned.
  const dorv::util::RemoteInfos* remoteInfos = nullptr;
  std::set<std::string> actorNames;
};

}  // namespace dorv::usecase::core
