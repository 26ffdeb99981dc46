/*
 * Blocks SIGTERM and SIGINT and takes them synchronously by a wait, a timed wait or a descriptor,
 * all over one set; without the block first, a signal's default action would end the process.
 */
#include "foundation/signals/signals.h"

#include <signal.h>
#include <sys/signalfd.h>

namespace hesk::signals {
namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

}  // namespace

void BlockStopSignals() {
  sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int WaitForStopSignal() {
  sigset_t signals = StopSignals();
  int sig = 0;
  sigwait(&signals, &sig);  // fails only for an invalid set
  return sig;
}

bool WaitForStopSignalFor(std::chrono::milliseconds timeout) {
  sigset_t signals = StopSignals();
  const long ms = static_cast<long>(timeout.count());
  // 1500 ms becomes 1 s and 500000000 ns, since the nanosecond part must stay below one second.
  timespec wait{ms / 1000, (ms % 1000) * 1000000};
  siginfo_t info;
  return sigtimedwait(&signals, &info, &wait) > 0;
}

int StopSignalFd() {
  sigset_t signals = StopSignals();
  return signalfd(-1, &signals, SFD_CLOEXEC);
}

}  // namespace hesk::signals
