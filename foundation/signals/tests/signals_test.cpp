#include "foundation/signals/signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace hesk::signals {
namespace {

using namespace std::chrono_literals;

// Runs body in a child process (the signal mask is the child's alone) and
// gives its exit status, or -1 when it did not exit normally.
template <class F>
int InChild(F body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StopSignals, ASignalSentWhileAThreadRunsReachesTheWaitingMainThread) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    EXPECT_EQ(InChild([sig] {
                BlockStopSignals();
                // The worker inherits the mask: the signal neither ends the
                // process nor goes to the worker.
                std::thread worker([sig] {
                  std::this_thread::sleep_for(50ms);
                  kill(getpid(), sig);
                });
                const int got = WaitForStopSignal();
                worker.join();
                return got;
              }),
              sig);
  }
}

TEST(StopSignals, TimedWaitEndsWithoutASignalAndTakesOneThatIsPending) {
  EXPECT_EQ(InChild([] {
              BlockStopSignals();
              if (WaitForStopSignalFor(20ms)) return 1;
              kill(getpid(), SIGTERM);
              if (!WaitForStopSignalFor(1000ms)) return 2;
              return 0;
            }),
            0);
}

TEST(StopSignals, DescriptorBecomesReadableOnASignal) {
  EXPECT_EQ(InChild([] {
              BlockStopSignals();
              const int fd = StopSignalFd();
              if (fd < 0) return 1;
              pollfd p{fd, POLLIN, 0};
              if (poll(&p, 1, 0) != 0) return 2;
              kill(getpid(), SIGINT);
              if (poll(&p, 1, 1000) != 1) return 3;
              return 0;
            }),
            0);
}

}  // namespace
}  // namespace hesk::signals
