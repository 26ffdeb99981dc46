#pragma once
// Servers that the export-settings tests log in to, all on loopback: a small
// FTP control-connection server written here (so a test can refuse PASV), the
// Debian pyftpdlib FTP server, and OpenSSH's sshd for SFTP.
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace hesk::norvane::testing {

// A free TCP port on 127.0.0.1 (bound and released again).
int FreePort();
// Waits (bounded) until something accepts connections on 127.0.0.1:port.
bool WaitForPort(int port, std::chrono::milliseconds timeout);

// Answers the login, FEAT, PASV and QUIT on the control connection; no data
// connections.  One client at a time.
class MiniFtpServer {
 public:
  MiniFtpServer(std::string user, std::string password);
  ~MiniFtpServer();
  int port() const { return port_; }
  std::atomic<int> pasvReply{227};  // 227, or e.g. 502 to refuse passive mode
  std::atomic<int> pasvCount{0};
  std::atomic<bool> featRefused{false};  // FEAT answered 502
  std::atomic<int> logins{0};

 private:
  void Run(std::stop_token st);
  void Session(int fd);
  std::string user_, password_;
  int listenFd_ = -1;
  int port_ = 0;
  std::jthread thread_;
};

// "python3 -m pyftpdlib" with one user whose home is a folder of its own.
class PyFtpServer {
 public:
  PyFtpServer(const std::string& user, const std::string& password);
  int port() const { return port_; }
  const std::filesystem::path& home() const { return home_.path(); }

 private:
  hesk::testing::TempDir home_;
  int port_ = 0;
  std::unique_ptr<hesk::testing::Process> process_;
};

// OpenSSH's sshd with its own configuration and host key in a temporary
// folder, in a mount namespace of its own where root's password is
// `password` (a private /etc/shadow is mounted over the machine's there).
class SshServer {
 public:
  explicit SshServer(const std::string& password);
  ~SshServer();
  int port() const { return port_; }
  // The known-hosts line for this server's key.
  std::string KnownHostsLine() const;
  // A line for another key under this server's name.
  std::string ForeignKnownHostsLine() const;
  bool ok() const { return ok_; }

 private:
  hesk::testing::TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace hesk::norvane::testing
