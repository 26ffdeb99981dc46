#pragma once
// Lets the simulator's remote devices reach the framework's registry of
// remote devices, where client CEMs look up SHIP id and SKI and the heartbeat
// receiver the detailed discovery: every identity and detailed discovery the
// simulator learns is set there, and a removed device is forgotten.
#include "platform/dorv/framework/domain.h"
#include "platform/dorv/remote/simulator.h"

namespace dorv::remote_sim {

// Replaces the simulator's node observer; `infos` must outlive the simulator's
// discoveries and removals.
void feedRemoteInfos(Simulator& simulator, dorv::util::RemoteInfos& infos);

}  // namespace dorv::remote_sim
