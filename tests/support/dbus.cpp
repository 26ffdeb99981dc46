/*
 * Starts a dbus-daemon with a generated configuration, runs programs on it by fork and exec, and
 * ends them all again. The PrivateBus constructor returns only after the daemon has printed its
 * address, and then points DBUS_SYSTEM_BUS_ADDRESS at it; the destructor puts the former value
 * back. Spawn records each child in children_, from which Stop and the destructor end them. Waits
 * for children, names and objects poll against a deadline, so a program that hangs fails a test
 * instead of blocking it.
 */
#include "tests/support/dbus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "foundation/dbus/dbus.h"
#include "tests/support/process.h"

namespace hesk::testing {
namespace fs = std::filesystem;

namespace {

// The result points into the strings of args, so args must outlive it unchanged. The null entry
// ends the array, as exec requires.
std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> out;
  for (const auto& a : args) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Waits for a child up to the deadline; gives its exit status, -1 when it was
// killed by a signal, or nullopt-like -2 when it is still running.
int WaitChild(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  // The child is asked for before the deadline is checked, so a child that has already ended is
  // reaped even when the deadline is past.
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The second wait also reaps the killed child, so that no zombie stays behind. Callers get -1 for
// a signal or a time-out, not the internal -2.
int EndChild(pid_t pid) {
  kill(pid, SIGTERM);
  int status = WaitChild(pid, std::chrono::steady_clock::now() + std::chrono::seconds(3));
  if (status == -2) {
    kill(pid, SIGKILL);
    status = WaitChild(pid, std::chrono::steady_clock::now() + std::chrono::seconds(3));
  }
  return status < 0 ? -1 : status;
}

// Passing ec makes a folder that cannot be opened count as empty instead of throwing. Directory
// order is unspecified, so the paths are sorted to give the same configuration on each run.
std::string PolicyIncludes() {
  std::vector<std::string> files;
  auto collect = [&](const fs::path& top) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(top, ec)) {
      fs::path dir = entry.path() / "dbus";
      if (!fs::is_directory(dir, ec)) continue;
      for (const auto& f : fs::directory_iterator(dir, ec)) {
        if (f.path().extension() == ".conf") files.push_back(f.path().string());
      }
    }
  };
  collect(SourceDir());
  collect(fs::path(SourceDir()) / "platform");
  std::sort(files.begin(), files.end());
  std::string out;
  for (const auto& f : files) out += "  <include>" + f + "</include>\n";
  return out;
}

}  // namespace

std::string StandinBinary(const std::string& name) {
  return Built("platform/" + name + "/" + name);
}

// Both output streams share one pipe, which is read until it ends or the time is up; only then is
// the child waited for. If no pipe or child can be made, the result keeps status -1 and no output.
// A program that cannot be executed shows as status 127.
CommandResult RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  CommandResult result;
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return result;
  auto args = Argv(argv);
  pid_t pid = fork();
  if (pid < 0) {
    close(pipefd[0]);
    close(pipefd[1]);
    return result;
  }
  if (pid == 0) {
    dup2(pipefd[1], 1);
    dup2(pipefd[1], 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent must give up its own write end, or read would not report the end of the output
  // after the child has exited.
  close(pipefd[1]);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pipefd[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = read(pipefd[0], buf, sizeof buf);
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  close(pipefd[0]);
  int status = WaitChild(pid, deadline);
  // A child that overran its time is reported as -1 even if it answers SIGTERM with a normal exit.
  if (status == -2) status = EndChild(pid), status = -1;
  result.status = status;
  return result;
}

PrivateBus::PrivateBus() {
  const std::string socket = (dir_.path() / "system_bus_socket").string();
  address_ = "unix:path=" + socket;
  // Owning a name and calling a method are denied first and then allowed piece by piece: the
  // daemon's own interfaces here, org.hesk.test for root below, and the rest by the included
  // policy files. In a D-Bus policy a later matching rule overrides an earlier one, so the denials
  // have to come before the exceptions.
  std::string config =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n"
      "  <type>system</type>\n"
      "  <auth>EXTERNAL</auth>\n"
      "  <listen>" + address_ + "</listen>\n"
      "  <policy context=\"default\">\n"
      "    <allow user=\"*\"/>\n"
      "    <deny own=\"*\"/>\n"
      "    <deny send_type=\"method_call\"/>\n"
      "    <allow send_type=\"signal\"/>\n"
      "    <allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
      "    <allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
      "    <allow receive_type=\"method_call\"/>\n"
      "    <allow receive_type=\"method_return\"/>\n"
      "    <allow receive_type=\"error\"/>\n"
      "    <allow receive_type=\"signal\"/>\n"
      "    <allow send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus\"/>\n"
      "    <allow send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus.Introspectable\"/>\n"
      "    <allow send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus.Properties\"/>\n"
      "  </policy>\n"
      "  <policy user=\"root\">\n"
      "    <allow own_prefix=\"org.hesk.test\"/>\n"
      "    <allow send_destination_prefix=\"org.hesk.test\"/>\n"
      "  </policy>\n" +
      PolicyIncludes() + "</busconfig>\n";
  const fs::path configFile = dir_.Write("bus.conf", config);

  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {HESK_DBUS_DAEMON_BINARY, "--nofork", "--nopidfile",
                                   "--config-file=" + configFile.string(), "--print-address=3"};
  auto argv = Argv(args);
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  int logfd = open((dir_.path() / "dbus-daemon.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Other users reach the socket too, so that tests can check the policies.
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  daemon_ = fork();
  if (daemon_ < 0) throw std::runtime_error("fork failed");
  if (daemon_ == 0) {
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the daemon
    // would lose the descriptor. In the other case the copy made by dup2 has the flag cleared
    // already.
    if (pipefd[1] == 3) {
      fcntl(3, F_SETFD, 0);  // --print-address=3
    } else {
      dup2(pipefd[1], 3);
    }
    if (devnull >= 0) dup2(devnull, 0);
    if (logfd >= 0) {
      dup2(logfd, 1);
      dup2(logfd, 2);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  // With the parent's write end closed, a daemon that dies early ends the loop below at once
  // instead of after 10 s.
  close(pipefd[1]);
  if (devnull >= 0) close(devnull);
  if (logfd >= 0) close(logfd);
  std::string printed;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The address may arrive in pieces; the newline marks it complete. Time-out, error and end of
  // file all leave the loop without one, which the check after it turns into an exception.
  while (printed.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{pipefd[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[512];
    ssize_t n = read(pipefd[0], buf, sizeof buf);
    if (n <= 0) break;
    printed.append(buf, static_cast<size_t>(n));
  }
  close(pipefd[0]);
  if (printed.find('\n') == std::string::npos) {
    // The destructor does not run for a constructor that throws, so the daemon has to be ended
    // here.
    EndChild(daemon_);
    throw std::runtime_error("the private dbus-daemon did not start");
  }
  // The environment is changed only once the daemon is up, so a failed start leaves it as it was.
  if (const char* prev = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
    hadPrevious_ = true;
    previousAddress_ = prev;
  }
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateBus::~PrivateBus() {
  // Children end in reverse order of their start and before the daemon, so they still have a bus
  // while they shut down.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) EndChild(*it);
  if (daemon_ > 0) EndChild(daemon_);
  if (hadPrevious_) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress_.c_str(), 1);
  } else {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

pid_t PrivateBus::Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  // Everything the child needs is prepared before fork: the test process has
  // threads, so the child only calls exec.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : env) merged[k] = v;
  // Set after the caller's entries, so that env cannot send the child to another bus.
  merged["DBUS_SYSTEM_BUS_ADDRESS"] = address_;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
  auto envp = Argv(envStrings);
  auto args = Argv(argv);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // execve does not search PATH, so argv[0] must be a path. A failed exec is not thrown by
    // Spawn; the child just ends with 127.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  children_.push_back(pid);
  return pid;
}

pid_t PrivateBus::StartStandin(const std::string& name, const std::vector<std::string>& args,
                               const std::string& busName) {
  std::vector<std::string> argv = {StandinBinary(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = Spawn(argv);
  // Each of the two waits has its own default time-out. On failure Stop ends the child and takes
  // it off the list before the exception leaves.
  if (!WaitForName(busName) || !WaitForObject(busName)) {
    Stop(pid);
    throw std::runtime_error("stand-in " + name + " did not take " + busName);
  }
  return pid;
}

int PrivateBus::Stop(pid_t pid) {
  auto it = std::find(children_.begin(), children_.end(), pid);
  // A pid that is not on the list gets no signal, so stopping a child twice cannot hit another
  // process that was given the same number.
  if (it == children_.end()) return -1;
  children_.erase(it);
  return EndChild(pid);
}

bool PrivateBus::HasOwner(const std::string& busName) const {
  auto conn = dbus::SystemBus();
  // A missing connection or a failed call counts as no owner, so WaitForName simply tries again.
  if (!conn) return false;
  dbus::Proxy bus(*conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", std::chrono::seconds(2));
  auto r = bus.Call<bool>("org.freedesktop.DBus", "NameHasOwner", busName);
  return r && *r;
}

bool PrivateBus::WaitForName(const std::string& busName, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (HasOwner(busName)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool PrivateBus::WaitForObject(const std::string& busName, std::chrono::milliseconds timeout) const {
  std::string path;
  // The object path follows from the name: org.hesk.test.calc1 becomes /org/hesk/test/calc1.
  for (char c : busName) path.push_back(c == '.' ? '/' : c);
  path = "/" + path;
  // The closing quote is left out on purpose of the match: an interface that only begins with the
  // bus name, such as one with a further word after it, counts too.
  const std::string wanted = "<interface name=\"" + busName;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto conn = dbus::SystemBus()) {
      dbus::Proxy object(*conn, busName, path, std::chrono::seconds(2));
      auto xml = object.Call<std::string>("org.freedesktop.DBus.Introspectable", "Introspect");
      if (xml && xml->find(wanted) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

CommandResult PrivateBus::Busctl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"busctl", "--address=" + address_};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

}  // namespace hesk::testing
