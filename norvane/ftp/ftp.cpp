/*
 * Keeps one export server's settings and credentials in two JSON files, and tests the connection
 * or uploads a file with them over FTP or SFTP. AddServer checks the settings and encodes the
 * password before both files are written. TestSettings and Upload read the files afresh through
 * GetConfig, then build a libcurl handle in Client for a single transfer. A mutex guards the files
 * but is not held during network traffic, so a slow server does not block a change of settings.
 */
#include "norvane/ftp/ftp.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "foundation/log/log.h"
#include "foundation/paths/paths.h"
#include "norvane/ftp/base64.h"
#include "norvane/ftp/curlutil.h"

namespace hesk::norvane::ftp {
namespace fs = std::filesystem;

// Password and ftpmode are left out: settings that differ only in these still count as the same
// account.
bool SameAccount(const ServerConfig& a, const ServerConfig& b) {
  return a.protocol == b.protocol && a.server == b.server && a.port == b.port && a.username == b.username;
}

// Gives the first fault found. An empty password passes, and so does any ftpmode.
Result<void> Validate(const ServerConfig& c) {
  if (c.protocol != kFTP && c.protocol != kSFTP) return Fail("Invalid protocol specified");
  if (c.server.empty()) return Fail("No FTP server specified");
  if (c.port <= 0) return Fail("Invalid port number");
  if (c.username.empty()) return Fail("No username specified");
  return {};
}

namespace {

// Credentials live in an owner-only folder.
Result<void> MakeAuthDir(const std::string& authFile) {
  fs::path dir = fs::path(authFile).parent_path();
  std::error_code ec;
  // A folder that already exists keeps its permissions; only one created here is set to
  // owner-only. An empty parent means a bare file name, with nothing to create.
  if (dir.empty() || fs::is_directory(dir, ec)) return {};
  fs::create_directories(dir, ec);
  if (ec) return Fail(ec.message());
  fs::permissions(dir, fs::perms::owner_all, ec);
  if (ec) return Fail(ec.message());
  return {};
}

// A credentials file written by an older version may be readable by others.
void Tighten(const std::string& file) {
  struct stat st {};
  // 0644 & 077 leaves 044, so the mode becomes 0600; a file already at 0600 is not touched.
  if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(file.c_str(), 0600);
}

void MakeParent(const std::string& file) {
  std::error_code ec;
  // The error is dropped here because the write that follows fails and reports it.
  fs::create_directories(fs::path(file).parent_path(), ec);
}

class FTPHandler : public Handler {
 public:
  explicit FTPHandler(Options o) : o_(std::move(o)) {
    if (o_.configFile.empty()) o_.configFile = paths::Under(kConfigFile);
    if (o_.authFile.empty()) o_.authFile = paths::Under(kAuthFile);
    if (o_.knownHosts.empty()) o_.knownHosts = paths::Under(kKnownHostsFile);
  }

  Result<void> AddServer(ServerConfig c) override {
    if (auto ok = Validate(c); !ok) {
      log::Errorf("Invalid server configuration: {}", ok.error().message);
      return ok;
    }
    // `c` is this call's own copy, so the caller's password stays plain.
    c.password = base64::Encode(c.password);
    return WriteServerConfig(c);
  }

  Result<void> DeleteServer() override {
    // Goes past Validate, which would refuse the blank record for its empty user name.
    auto ok = WriteServerConfig(ServerConfig{});
    if (!ok) log::Errorf("Deletion of server failed: {}.", ok.error().message);
    return ok;
  }

  Result<ServerConfig> GetConfig() override {
    // Reading needs the lock too, as ReadServerConfig may write fresh files. That method does not
    // lock by itself, and the mutex is not recursive, so it must not be called from
    // WriteServerConfig.
    std::lock_guard lock(files_);
    return ReadServerConfig();
  }

  Result<void> TestSettings() override {
    // Works on a copy of the settings: the lock is released when GetConfig returns, and a change
    // made during the test does not affect it.
    auto c = GetConfig();
    if (!c) {
      log::Errorf("TestSettings failed: {}", c.error().message);
      return tl::unexpected(c.error());
    }
    Result<void> r;
    if (c->protocol == kFTP)
      r = TestFTP(*c);
    else if (c->protocol == kSFTP)
      r = TestSFTP(*c);
    else
      r = Fail(fmt::format("Unsupported protocol identifier: {}", c->protocol));
    if (!r) log::Errorf("TestSettings failed: {}", r.error().message);
    return r;
  }

  Result<void> Upload(const std::string& localPath, const std::string& remoteDir) override {
    auto c = GetConfig();
    if (!c) {
      log::Errorf("Upload of file {} failed: {}", localPath, c.error().message);
      return tl::unexpected(c.error());
    }
    Result<void> r;
    if (c->protocol == kFTP || c->protocol == kSFTP)
      r = UploadFile(*c, localPath, remoteDir);
    else
      r = Fail(fmt::format("Unsupported protocol identifier: {}", c->protocol));
    if (!r) log::Errorf("Upload of file {} failed: {}", localPath, r.error().message);
    return r;
  }

 private:
  Result<ServerConfig> ReadServerConfig() {
    // These defaults are what gets written, and used, when the file cannot be read.
    ServerGeneralConfig general;
    if (auto ok = config::ReadJSON(o_.configFile, general); !ok) {
      log::Infof("Reading SFTP config file {} failed: {}. Initializing new config.", o_.configFile, ok.error().message);
      // The new record must not replace what the user stored.
      config::KeepUnreadable(o_.configFile, ok.error());
      MakeParent(o_.configFile);
      if (auto w = config::WriteJSON(o_.configFile, general); !w) {
        log::Errorf("Writing SFTP config file {} failed: {}", o_.configFile, w.error().message);
        return tl::unexpected(w.error());
      }
    }
    ServerAuth auth;
    if (auto ok = config::ReadJSON(o_.authFile, auth); !ok) {
      log::Infof("Reading SFTP config file {} failed: {}. Initializing new config.", o_.authFile, ok.error().message);
      config::KeepUnreadable(o_.authFile, ok.error());
      if (auto d = MakeAuthDir(o_.authFile); !d) log::Error("Creating config directory failed: " + d.error().message);
      // Names the settings just read, so that KeepOnlyFor finds the fresh record matching.
      auth.settings = general;
      if (auto w = config::WriteJSON(o_.authFile, auth, config::FileMode::kPrivate); !w) {
        log::Errorf("Writing SFTP config file {} failed: {}", o_.authFile, w.error().message);
        return tl::unexpected(w.error());
      }
    } else {
      Tighten(o_.authFile);
    }
    // Clears only the copy in memory; the credentials file keeps its content. If the settings file
    // was lost and replaced by defaults above, credentials stored with a real server's settings no
    // longer match, and user name and password come back empty.
    auth.KeepOnlyFor(general, o_.authFile, o_.configFile);
    std::string password;
    if (auto d = base64::Decode(auth.password, password); !d)
      log::Errorf("Decoding FTP password failed: {}", d.error().message);
    return ServerConfig{general.protocol, general.server, general.port, general.ftpmode, auth.username, password};
  }

  // The credentials go first, naming the settings that follow: a crash
  // between the two leaves credentials that the old settings do not use.
  Result<void> WriteServerConfig(const ServerConfig& c) {
    std::lock_guard lock(files_);
    ServerGeneralConfig general{c.protocol, c.server, c.port, c.ftpmode};
    if (auto d = MakeAuthDir(o_.authFile); !d) log::Error("Creating config directory failed: " + d.error().message);
    ServerAuth auth{c.username, c.password, general};
    if (auto w = config::WriteJSON(o_.authFile, auth, config::FileMode::kPrivate); !w) {
      log::Errorf("Writing config file {} failed: {}.", o_.authFile, w.error().message);
      // Stops before the settings file is touched, so new settings are not stored without their
      // credentials.
      return w;
    }
    MakeParent(o_.configFile);
    if (auto w = config::WriteJSON(o_.configFile, general); !w) {
      log::Errorf("Writing config file {} failed: {}.", o_.configFile, w.error().message);
      return w;
    }
    return {};
  }

  // Common client settings; the password never reaches a log line.
  curlutil::Easy Client(const ServerConfig& c, const std::string& path, char* errbuf) {
    auto h = curlutil::NewEasy();
    if (!h) return h;
    CURL* e = h.get();
    std::string scheme = c.protocol == kSFTP ? "sftp" : "ftp";
    std::string url = scheme + "://" + curlutil::UrlHost(c.server) + ":" + std::to_string(c.port) + "/" + path;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_USERNAME, c.username.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, c.password.c_str());
    // libcurl reads numeric options as long from variable arguments, hence the casts. These limits
    // cover connecting and waiting for a server response, not the whole transfer, so a long upload
    // is not cut off.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, long(o_.timeout.count()));
    curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(o_.timeout.count()));
    if (c.protocol == kSFTP) {
      curl_easy_setopt(e, CURLOPT_SSH_AUTH_TYPES, long(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
      // Without a key callback libcurl accepts only a key that the file lists.
      curl_easy_setopt(e, CURLOPT_SSH_KNOWNHOSTS, o_.knownHosts.c_str());
    } else {
      curl_easy_setopt(e, CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
      // "-" selects active mode with the address the control connection already uses. Any ftpmode
      // other than "passive" ends up here.
      if (c.ftpmode != "passive") curl_easy_setopt(e, CURLOPT_FTPPORT, "-");
      // Makes libcurl ask for passive mode with PASV instead of trying EPSV first on IPv4, the
      // same command that TestFTP checks.
      curl_easy_setopt(e, CURLOPT_FTP_USE_EPSV, 0L);
    }
    return h;
  }

  Result<void> TestFTP(const ServerConfig& c) {
    char errbuf[CURL_ERROR_SIZE] = {};
    auto h = Client(c, "", errbuf);
    if (!h) return Fail("Unable to connect: out of memory");
    // Log in only; the test talks on the control connection itself.
    curl_easy_setopt(h.get(), CURLOPT_CONNECT_ONLY, 1L);
    if (CURLcode rc = curl_easy_perform(h.get()); rc != CURLE_OK) {
      auto text = curlutil::ErrorText(rc, errbuf);
      log::Errorf("Unable to connect: {}", text);
      return Fail(text);
    }
    // The time-out is in seconds, as the curl options take it, while Command wants milliseconds.
    int timeoutMs = int(o_.timeout.count() * 1000);
    Result<void> result;
    auto feat = curlutil::Command(h.get(), "FEAT", timeoutMs);
    // The fault is kept rather than returned at once, so the session can still go on to QUIT.
    if (!feat || *feat != 211) {
      std::string text = feat ? fmt::format("FEAT answered {}", *feat) : feat.error().message;
      log::Errorf("Unable to connect: {}", text);
      result = Fail(text);
    }
    if (c.ftpmode == "passive") {
      // 227 is the reply that grants passive mode. No data connection is opened, so this does not
      // show that the data port can be reached.
      auto pasv = curlutil::Command(h.get(), "PASV", timeoutMs);
      if (!pasv || *pasv != 227) {
        log::Error("Passive mode not supported");
        return Fail("Passive mode not supported");
      }
    }
    (void)curlutil::Command(h.get(), "QUIT", 1000);
    return result;
  }

  Result<void> TestSFTP(const ServerConfig& c) {
    char errbuf[CURL_ERROR_SIZE] = {};
    auto h = Client(c, "", errbuf);
    if (!h) return Fail("Unable to connect: out of memory");
    // Connecting runs the SSH handshake with the host-key check, the login
    // and the start of the SFTP subsystem.
    curl_easy_setopt(h.get(), CURLOPT_CONNECT_ONLY, 1L);
    // Limits the whole test, handshake and login included, beyond the separate limits set in
    // Client.
    curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, long(o_.timeout.count()));
    if (CURLcode rc = curl_easy_perform(h.get()); rc != CURLE_OK) {
      auto text = curlutil::ErrorText(rc, errbuf);
      log::Errorf("Unable to connect: {}", text);
      return Fail(text);
    }
    return {};
  }

  Result<void> UploadFile(const ServerConfig& c, const std::string& localPath, const std::string& remoteDir) {
    // With "/logs/" and a local file "a.zip" the remote path is "/logs/a.zip".
    std::string dir = remoteDir;
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    std::string base = fs::path(localPath).filename().string();
    std::string remote = dir.empty() ? base : dir + "/" + base;
    // For SFTP "logs" and "/logs" thus mean the same absolute folder. FTP keeps the path as given:
    // a leading slash starts at the server's root, and without one the path is relative to the
    // login folder.
    if (c.protocol == kSFTP && !remote.empty() && remote.front() != '/') remote = "/" + remote;
    if (c.protocol == kSFTP) remote = remote.substr(1);  // the URL's own slash starts the absolute path
    // Declared before the handle, so the file is closed only after the handle that reads from it
    // is gone.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(localPath.c_str(), "rb"), &std::fclose);
    if (!file) return Fail(fmt::format("open {}: {}", localPath, std::strerror(errno)));
    char errbuf[CURL_ERROR_SIZE] = {};
    auto h = Client(c, EscapePath(remote), errbuf);
    if (!h) return Fail("out of memory");
    curl_easy_setopt(h.get(), CURLOPT_UPLOAD, 1L);
    // With no read callback set, libcurl reads from this FILE pointer itself.
    curl_easy_setopt(h.get(), CURLOPT_READDATA, file.get());
    if (CURLcode rc = curl_easy_perform(h.get()); rc != CURLE_OK) {
      auto text = curlutil::ErrorText(rc, errbuf);
      if (c.protocol == kSFTP) log::Error("SFTP: unable to connect: " + text);
      return Fail(text);
    }
    return {};
  }

  // Percent-escapes each path element, keeping the separators.
  static std::string EscapePath(const std::string& path) {
    // "logs/a b#1.zip" becomes "logs/a%20b%231.zip"; escaping the whole path at once would turn
    // the slashes into %2F.
    std::string out;
    size_t start = 0;
    for (;;) {
      size_t slash = path.find('/', start);
      std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      // A length of 0 makes libcurl measure the string itself, which for an empty element gives an
      // empty result, so a leading slash survives.
      char* esc = curl_easy_escape(nullptr, part.c_str(), int(part.size()));
      if (esc) {
        out += esc;
        curl_free(esc);
      }
      if (slash == std::string::npos) break;
      out += '/';
      start = slash + 1;
    }
    return out;
  }

  Options o_;
  std::mutex files_;  // one reader or writer of the two files at a time
};

}  // namespace

// Touches neither file: the constructor only fills in default paths, and the first call on the
// handler reads or writes them.
std::unique_ptr<Handler> NewHandler(Options options) { return std::make_unique<FTPHandler>(std::move(options)); }

}  // namespace hesk::norvane::ftp
