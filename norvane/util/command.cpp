/*
 * Starts programs directly from an argument vector. Run spawns a child with its output on a pipe,
 * then loops between reading the pipe, looking for the child's end and checking the deadline;
 * RunChecked turns a bad outcome of Run into an error. Start forks twice so the program is left to
 * the system, and uses its pipe only to learn whether exec worked. In both, the parent must close
 * its own write end before reading, because end of file comes only once no writer is left.
 */
#include "norvane/util/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace hesk::norvane::util {
namespace {

// Owns one descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    // Makes a later Close, such as the destructor's, do nothing instead of closing a number since
    // given to another file.
    fd = -1;
  }
};

// argv as the exec functions want it; built before any fork so the child
// only calls async-signal-safe functions.
struct Argv {
  std::vector<std::string> store;
  // Points into the strings of store, so store must not change once these are taken.
  std::vector<char*> ptrs;
  Argv(const std::string& path, const std::vector<std::string>& args) {
    store.reserve(args.size() + 1);
    store.push_back(path);
    store.insert(store.end(), args.begin(), args.end());
    for (auto& s : store) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  char* const* get() { return ptrs.data(); }
};

std::string ErrnoText(int err) { return std::strerror(err); }

// Folds both endings into one number: exit 3 gives 3, death by signal 9 gives 128 + 9 = 137.
int StatusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

}  // namespace

std::string Describe(const std::string& path, const std::vector<std::string>& args) {
  std::string out = path;
  for (const auto& a : args) {
    out.push_back(' ');
    out += a;
  }
  return out;
}

Result<Output> Run(const std::string& path, const std::vector<std::string>& args,
                   const RunOptions& options) {
  int pipefd[2];
  // Close-on-exec keeps both pipe ends out of the started program; the copies made by dup2 lack
  // that flag and so survive as its output.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return Fail(fmt::format("pipe: {}", ErrnoText(errno)));
  Fd readEnd(pipefd[0]), writeEnd(pipefd[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)> actionsGuard(
      &actions, posix_spawn_file_actions_destroy);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 1);
  if (options.mergeStderr) posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 2);

  // The program may block signals in its tasks (signal queues); a child
  // starts with none blocked and default handling.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  std::unique_ptr<posix_spawnattr_t, int (*)(posix_spawnattr_t*)> attrGuard(&attr,
                                                                             posix_spawnattr_destroy);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  Argv argv(path, args);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.get(), environ);
  writeEnd.Close();
  if (rc != 0) return Fail(fmt::format("fork/exec {}: {}", path, ErrnoText(rc)));

  // Without a time-out the wait has no deadline; polls stay short all the same.
  const auto deadline = options.timeout ? std::chrono::steady_clock::now() + *options.timeout
                                        : std::chrono::steady_clock::time_point::max();
  Output out;
  bool eof = false, exited = false;
  int wstatus = 0;
  char buf[4096];
  while (true) {
    if (!eof) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Waits at most 50 ms, so the child's end is noticed soon even when it writes nothing; with
      // 30 ms left it waits 30, past the deadline 0.
      int wait = static_cast<int>(std::clamp<long long>(left.count(), 0, 50));
      pollfd p{readEnd.fd, POLLIN, 0};
      int n = ::poll(&p, 1, wait);
      if (n > 0) {
        ssize_t got = ::read(readEnd.fd, buf, sizeof buf);
        if (got > 0) {
          out.output.append(buf, static_cast<size_t>(got));
          continue;
        }
        // An interrupted read is tried again in a later round; end of file or another error ends
        // the reading, but not the wait for the child.
        if (got == 0 || (errno != EINTR && errno != EAGAIN)) eof = true;
      }
    } else {
      // A command may close its output and keep running; with nothing left to poll, this pause
      // keeps the loop from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!exited) {
      pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
      if (w == pid) exited = true;
    }
    // A child of the command may hold the output open after the command
    // ended; what it wrote so far is all we take.
    if (exited) {
      if (!eof) {
        pollfd p{readEnd.fd, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
          ssize_t got = ::read(readEnd.fd, buf, sizeof buf);
          if (got <= 0) break;
          out.output.append(buf, static_cast<size_t>(got));
        }
      }
      break;
    }
    if (options.timeout && std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      return Fail(fmt::format("{}: timed out after {} ms", path, options.timeout->count()));
    }
  }
  out.status = StatusOf(wstatus);
  if (WIFSIGNALED(wstatus)) out.signal = WTERMSIG(wstatus);
  return out;
}

Result<Output> RunChecked(const std::string& path, const std::vector<std::string>& args,
                          const RunOptions& options) {
  auto out = Run(path, args, options);
  if (!out) return out;
  // Tested before the status because a killed command has a non-zero status too: signal 9 would
  // otherwise read as "exit status 137".
  if (out->signal != 0) return Fail(fmt::format("killed by signal {}", out->signal), out->status);
  if (out->status != 0) return Fail(fmt::format("exit status {}", out->status), out->status);
  return out;
}

Result<void> Start(const std::string& path, const std::vector<std::string>& args) {
  // The grandchild reports a failed exec through this pipe; it closes on a
  // successful exec (close-on-exec), which the parent sees as end of file.
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return Fail(fmt::format("pipe: {}", ErrnoText(errno)));
  Fd readEnd(pipefd[0]), writeEnd(pipefd[1]);
  Argv argv(path, args);
  char** env = environ;
  sigset_t empty;
  sigemptyset(&empty);

  pid_t child = ::fork();
  if (child < 0) return Fail(fmt::format("fork/exec {}: {}", path, ErrnoText(errno)));
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    ::close(readEnd.fd);
    pid_t grandchild = ::fork();
    if (grandchild < 0) {
      int err = errno;
      (void)!::write(writeEnd.fd, &err, sizeof err);
      ::_exit(1);
    }
    // The middle process ends at once, so the parent's waitpid returns quickly; the orphaned
    // grandchild is adopted and later reaped by the system.
    if (grandchild > 0) ::_exit(0);
    ::setsid();
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    ::sigaction(SIGINT, &dfl, nullptr);
    ::sigaction(SIGTERM, &dfl, nullptr);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      // If descriptor 0 was closed before, open returns 0 itself, and closing it would undo the
      // redirection.
      if (devnull != 0) ::close(devnull);
    }
    ::execve(path.c_str(), argv.get(), env);
    int err = errno;
    (void)!::write(writeEnd.fd, &err, sizeof err);
    ::_exit(127);
  }
  writeEnd.Close();
  int wstatus = 0;
  while (::waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t got;
  do {
    got = ::read(readEnd.fd, &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  // A whole int means the second fork or the exec failed, and holds that errno. A successful exec
  // closes the pipe, so the read gives 0 bytes.
  if (got == static_cast<ssize_t>(sizeof err)) {
    return Fail(fmt::format("fork/exec {}: {}", path, ErrnoText(err)), err);
  }
  return {};
}

}  // namespace hesk::norvane::util
