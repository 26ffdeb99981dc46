/*
 * Installs two simulator observers that pass identities, removals and detailed discoveries on to
 * the RemoteInfos registry; a removal hands on just the device name, and shipId and ski are then
 * ignored.
 */
#include "platform/dorv/remote/remote_infos_feed.h"

namespace dorv::remote_sim {

void feedRemoteInfos(Simulator& simulator, dorv::util::RemoteInfos& infos) {
  simulator.setNodeObserver(
      [&infos](const std::string& device, const std::string& shipId, const std::string& ski, bool removed) {
        if (removed)
          infos.onRemoteDeviceRemoved(device);
        else
          infos.setNodeIdentity(device, shipId, ski);
      });
  simulator.setDiscoveryObserver(
      [&infos](const std::string& device, const dorv_datagram::NodeManagementDetailedDiscoveryData& discovery) {
        infos.onRemoteDetailedDiscovery(device, discovery);
      });
}

}  // namespace dorv::remote_sim
