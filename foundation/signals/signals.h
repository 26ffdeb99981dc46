// The stop signals (SIGINT, SIGTERM) of the system's programs: blocked before
// any thread starts, so that every thread inherits the mask and the signals
// wait in the process's queue until the main thread takes one.
#pragma once

#include <chrono>

namespace hesk::signals {

// Blocks SIGINT and SIGTERM in the calling thread and in the threads it starts
// from then on.  Call it before any thread is started.
void BlockStopSignals();
// Waits until SIGINT or SIGTERM (blocked before) arrives; returns it.
int WaitForStopSignal();
// Waits at most `timeout`; true when SIGINT or SIGTERM arrived.
bool WaitForStopSignalFor(std::chrono::milliseconds timeout);
// A descriptor (signalfd, close-on-exec) that becomes readable when SIGINT or
// SIGTERM (blocked before) arrives, for programs that poll.
int StopSignalFd();

}  // namespace hesk::signals
