/*
 * Provides the loopback servers for the login and upload tests: one answers FTP commands from a
 * thread of the test process, the others run pyftpdlib and sshd as child processes. The thread's
 * server binds its own port and keeps it, while the child processes are told a port that
 * FreePort() found and released, and WaitForPort() then holds the constructor until they accept
 * connections. A pyftpdlib that does not come up throws, whereas a failed sshd start leaves ok()
 * false for the test to check.
 */
#include "norvane/ftp/tests/servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/dbus.h"

namespace hesk::norvane::testing {
using namespace std::chrono_literals;

namespace {
// Port 0 lets the kernel choose, and *bound receives the real number. The caller owns the returned
// descriptor.
int ListenLoopback(int port, int* bound) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed socket() ends here too, since bind on -1 fails.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on loopback");
  }
  // After binding to port 0 the chosen number is known only by asking the socket.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *bound = ntohs(a.sin_port);
  return fd;
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

// Nothing holds the port after the return. That suits a server started right away as well as a
// test that wants a refused connection.
int FreePort() {
  int port = 0;
  ::close(ListenLoopback(0, &port));
  return port;
}

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each attempt takes a new socket, and a successful one is closed at once, so the server sees
    // a client that says nothing.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

MiniFtpServer::MiniFtpServer(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
  // Listening starts before the thread does, so port() is valid and clients can connect as soon as
  // the constructor returns.
  listenFd_ = ListenLoopback(0, &port_);
  thread_ = std::jthread([this](std::stop_token st) { Run(st); });
}

MiniFtpServer::~MiniFtpServer() {
  // The thread must have ended before the descriptor is closed, because Run() polls it. A running
  // session does not look at the stop request, so the join may wait until that session ends.
  thread_.request_stop();
  thread_.join();
  ::close(listenFd_);
}

void MiniFtpServer::Run(std::stop_token st) {
  while (!st.stop_requested()) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 50 ms limit lets the loop notice a stop request when no client comes.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Session(fd);
    ::close(fd);
  }
}

void MiniFtpServer::Session(int fd) {
  auto send = [fd](const std::string& s) { (void)!::write(fd, s.data(), s.size()); };
  send("220 mini ftp\r\n");
  std::string buffer, user;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A client that stays silent for five seconds is dropped, so a stuck session cannot block the
    // destructor forever.
    if (::poll(&p, 1, 5000) <= 0) return;
    char chunk[512];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    buffer.append(chunk, size_t(n));
    // TCP keeps no message borders: "USER alice\r\nPA" gives one command now and leaves "PA" in
    // the buffer for the next read.
    for (size_t nl; (nl = buffer.find("\r\n")) != std::string::npos;) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 2);
      std::string cmd = line.substr(0, line.find(' '));
      // "USER alice" gives the argument "alice"; "FEAT" or "PASS " with nothing behind it gives an
      // empty one.
      std::string arg = line.size() > cmd.size() + 1 ? line.substr(cmd.size() + 1) : "";
      if (cmd == "USER") {
        // Any name is accepted here; the pair is checked when the password arrives.
        user = arg;
        send("331 password please\r\n");
      } else if (cmd == "PASS") {
        if (user == user_ && arg == password_) {
          ++logins;
          send("230 logged in\r\n");
        } else {
          send("530 login incorrect\r\n");
        }
      } else if (cmd == "PWD") {
        send("257 \"/\" is the current directory\r\n");
      } else if (cmd == "FEAT") {
        // "211-" opens a reply of several lines and "211 " closes it.
        send(featRefused ? "502 no features\r\n" : "211-Features:\r\n PASV\r\n UTF8\r\n211 End\r\n");
      } else if (cmd == "PASV") {
        ++pasvCount;
        // Read once, so that the comparison and the text use the same value even if the test
        // changes it meanwhile.
        int code = pasvReply;
        // The last two numbers are the port, 4 * 256 + 1 = 1025. No data connection is served
        // there.
        send(code == 227 ? "227 Entering Passive Mode (127,0,0,1,4,1)\r\n"
                         : std::to_string(code) + " not implemented\r\n");
      } else if (cmd == "QUIT") {
        send("221 bye\r\n");
        return;
      } else {
        send("500 unknown command\r\n");
      }
    }
  }
}

PyFtpServer::PyFtpServer(const std::string& user, const std::string& password) {
  port_ = FreePort();
  // The -w option gives the user write permission, which the upload test needs.
  process_ = std::make_unique<hesk::testing::Process>(hesk::testing::ProcessOptions{
      {"/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(port_), "-u", user, "-P",
       password, "-d", home_.str(), "-w"},
      {},
      {},
      std::nullopt,
      {}});
  if (!WaitForPort(port_, 10s)) throw std::runtime_error("pyftpdlib did not start: " + process_->Stderr());
}

SshServer::SshServer(const std::string& password) {
  auto keygen = [&](const std::string& name) {
    return hesk::testing::RunCommand({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                                      (dir_.path() / name).string()})
               .status == 0;
  };
  // An early return leaves pid_ at -1 and ok_ false, so the destructor has nothing to stop.
  if (!keygen("host_key") || !keygen("other_key")) return;
  auto hash = hesk::testing::RunCommand({"/usr/bin/openssl", "passwd", "-6", password});
  if (hash.status != 0) return;
  // The line break must go, as the hash becomes one field of a single shadow line.
  std::string h = hash.output.substr(0, hash.output.find('\n'));
  auto shadow = dir_.Write("shadow", "root:" + h + ":19000:0:99999:7:::\n");
  ::chmod(shadow.c_str(), 0600);
  port_ = FreePort();
  // With PAM off, sshd checks the password against the shadow file itself, which is the private
  // one mounted below.
  auto config = dir_.Write("sshd_config",
                           "Port " + std::to_string(port_) +
                               "\nListenAddress 127.0.0.1\nHostKey " + (dir_.path() / "host_key").string() +
                               "\nPidFile none\nUsePAM no\nPermitRootLogin yes\nPasswordAuthentication yes\n"
                               "KbdInteractiveAuthentication no\nPubkeyAuthentication no\nStrictModes no\n"
                               "AuthorizedKeysFile none\nSubsystem sftp internal-sftp\nLogLevel VERBOSE\n");
  std::string log = (dir_.path() / "sshd.log").string();
  // The paths used by the child are built before the fork.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Only this process sees the private password file and run folder.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 || ::mkdir("/run/sshd", 0755) != 0 ||
        ::mount(shadow.c_str(), "/etc/shadow", nullptr, MS_BIND, nullptr) != 0)
      ::_exit(99);
    // -D keeps sshd in the foreground, so pid_ stays the process that the destructor signals.
    execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(), "-E", log.c_str(), nullptr);
    ::_exit(127);
  }
  // If the child's set-up fails, nothing listens and the wait runs out after ten seconds.
  ok_ = pid_ > 0 && WaitForPort(port_, 10s);
}

SshServer::~SshServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Allows about two seconds (100 times 20 ms) for a normal end before SIGKILL; waitpid also
    // reaps the child.
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(20ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string SshServer::KnownHostsLine() const {
  // A port other than 22 is written as "[host]:port" in known_hosts. The .pub file adds the key
  // type, the key and the line break.
  return "[127.0.0.1]:" + std::to_string(port_) + " " + ReadAll(dir_.path() / "host_key.pub");
}

std::string SshServer::ForeignKnownHostsLine() const {
  // sshd is not configured with this key, so the name matches while the key differs.
  return "[127.0.0.1]:" + std::to_string(port_) + " " + ReadAll(dir_.path() / "other_key.pub");
}

}  // namespace hesk::norvane::testing
