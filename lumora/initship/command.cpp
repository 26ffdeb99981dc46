/*
 * Starts a child process through posix_spawn with a clean signal state, waits for it and turns its
 * end into a Result. The call blocks its thread until the child has ended and sets no time limit.
 */
#include "lumora/initship/command.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <memory>

extern char** environ;

namespace hesk::lumora::initship {
namespace {

std::string SignalText(int sig) {
  switch (sig) {
    // Fixed lower-case words, because the supervision code searches the error for "signal:
    // terminated"; strsignal's wording varies by platform and locale.
    case SIGTERM: return "terminated";
    case SIGKILL: return "killed";
    case SIGINT: return "interrupt";
    default: {
      const char* d = strsignal(sig);
      return d ? d : "signal " + std::to_string(sig);
    }
  }
}

}  // namespace

Result<void> RunCommand(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail("no command");
  std::vector<char*> args;
  // The pointers lead into argv's strings, which outlive the call. The list must end with a null
  // pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The program blocks its stop signals; the command starts with none blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  std::unique_ptr<posix_spawnattr_t, int (*)(posix_spawnattr_t*)> guard(&attr, posix_spawnattr_destroy);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // A signal ignored by the parent would stay ignored across exec, so these are set back to their
  // default action.
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these flags the mask and the default set above have no effect.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  // No PATH search takes place, so argv[0] must be a path. The error number is the return value,
  // not errno.
  if (int rc = posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ); rc != 0)
    return Fail("fork/exec " + argv[0] + ": " + std::strerror(rc));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal caught by this thread may interrupt the wait; the child still has to be collected,
    // so the wait starts again.
    if (errno != EINTR) return Fail(std::string("wait: ") + std::strerror(errno));
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Fail("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return Fail("signal: " + SignalText(WTERMSIG(status)));
  return Fail("command ended abnormally");
}

}  // namespace hesk::lumora::initship
