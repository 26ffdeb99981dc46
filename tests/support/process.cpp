/*
 * Starts child programs with fork and exec, captures their output in files and collects their
 * status. Running, Wait, Stop and the destructor all learn of the child's end through Reap, which
 * stores the status once; the status getters only read it, so one of those calls must have seen
 * the end first. Output in files can be read during and after the run, and no full pipe can block
 * the child.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace hesk::testing {
namespace {

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> BuildEnv(const ProcessOptions& o) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    // Only the first '=' splits, so "X=a=b" gives the name X and the value "a=b".
    env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Removal comes before the additions: a name in both unsetEnv and env ends up with the value
  // from env.
  for (const auto& k : o.unsetEnv) env.erase(k);
  for (const auto& [k, v] : o.env) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

Process::Process(ProcessOptions o) {
  if (o.argv.empty()) throw std::runtime_error("Process: empty argument vector");
  std::filesystem::path dir = o.outputDir;
  if (dir.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "hesk-proc-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("Process: mkdtemp failed");
    // mkdtemp has written the real name into tmpl. ownDir_ is set only here, so the destructor
    // leaves a caller's outputDir alone.
    dir = ownDir_ = tmpl;
  }
  static std::atomic<int> counter{0};
  // Numbers are unique in the test process, so children that share an outputDir do not overwrite
  // each other's logs.
  int n = counter.fetch_add(1);
  stdoutPath_ = dir / ("stdout." + std::to_string(n) + ".log");
  stderrPath_ = dir / ("stderr." + std::to_string(n) + ".log");

  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are made.
  std::vector<std::string> envStrings = BuildEnv(o);
  std::vector<char*> argv, envp;
  // These pointers lead into o.argv and envStrings, which must stay unchanged until the exec.
  for (auto& a : o.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Close-on-exec does not pass to the copies dup2 makes, so the program keeps 0, 1 and 2 but not
  // these originals.
  int outFd = ::open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int errFd = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (outFd < 0 || errFd < 0 || nullFd < 0) throw std::runtime_error("Process: cannot open output files");
  std::string cwd = o.cwd ? o.cwd->string() : std::string();
  pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("Process: fork failed");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent id
    // shows that case.
    if (::getppid() != parent) ::_exit(126);
    ::dup2(nullFd, 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    // Blocked and ignored signals stay so across exec. Without this reset a test that blocks
    // SIGTERM would start children that Stop can end only by SIGKILL.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGTERM, SIGINT, SIGPIPE, SIGHUP, SIGCHLD}) ::signal(s, SIG_DFL);
    // This happens before the exec, so a relative path in argv[0] is resolved from cwd.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(outFd);
  ::close(errFd);
  ::close(nullFd);
  pid_ = pid;
}

Process::~Process() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Reap(true);
  }
  if (!ownDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(ownDir_, ec);
  }
}

bool Process::Reap(bool block) {
  if (reaped_) return true;
  int st = 0;
  pid_t r;
  do {
    // With WNOHANG a running child gives 0, which leaves reaped_ false.
    r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    reaped_ = true;
    status_ = st;
  }
  return reaped_;
}

bool Process::Running() { return !Reap(false); }

bool Process::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void Process::Signal(int sig) {
  // Once reaped, the pid may be given to an unrelated process, which must not get the signal.
  if (!reaped_ && pid_ > 0) ::kill(pid_, sig);
}

bool Process::Stop(std::chrono::milliseconds grace) {
  Signal(SIGTERM);
  if (Wait(grace)) return true;
  Signal(SIGKILL);
  Reap(true);
  return false;
}

bool Process::Exited() const { return reaped_ && WIFEXITED(status_); }
// A child that calls exit(3) gives 3 here; one killed by SIGKILL gives -1, and TermSignal gives 9.
int Process::ExitStatus() const { return Exited() ? WEXITSTATUS(status_) : -1; }
bool Process::Signaled() const { return reaped_ && WIFSIGNALED(status_); }
int Process::TermSignal() const { return Signaled() ? WTERMSIG(status_) : 0; }

std::string Process::Stdout() const { return ReadAll(stdoutPath_); }
std::string Process::Stderr() const { return ReadAll(stderrPath_); }

bool Process::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout, bool inStderr) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The whole file is read anew each time, so text written in two pieces is still found. A
    // timeout of 0 still looks once.
    if ((inStderr ? Stderr() : Stdout()).find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

pid_t GonePid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return pid;
}

}  // namespace hesk::testing
