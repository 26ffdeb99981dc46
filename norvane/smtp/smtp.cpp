/*
 * Checks and stores the settings of one mail server, builds message parts and sends mail through
 * libcurl. WriteConfig splits a ServerConfig over a settings file and a credentials file;
 * GetConfig joins them again and leaves out a login that was stored with other settings. SendMail
 * reads the configuration afresh for each call, so a change takes effect with the next mail. One
 * non-recursive mutex covers both files: GetConfig and WriteConfig take it themselves, and
 * SendMail does not hold it while it talks to the server.
 */
#include "norvane/smtp/smtp.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "foundation/log/log.h"
#include "foundation/paths/paths.h"
#include "norvane/ftp/base64.h"
#include "norvane/ftp/curlutil.h"

namespace hesk::norvane::smtp {
namespace fs = std::filesystem;

// Recipient and authentication are left out, so changing only those still counts as the same
// account. The tls flag is compared: a password stored for an encrypted connection does not match
// a request without one.
bool SameAccount(const ServerConfig& a, const ServerConfig& b) {
  return a.server == b.server && a.port == b.port && a.username == b.username && a.tls == b.tls;
}

namespace {
bool LocalChar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  // strchr also finds the terminating null of the list, so without the second test a null byte in
  // the address would count as allowed.
  return std::strchr("`.!#$%&'*+/=?^_{|}~-", c) != nullptr && c != '\0';
}

bool ValidLabel(std::string_view l) {
  // The empty check must come first, because front() and back() below need at least one character.
  // 63 is the DNS limit for a label.
  if (l.empty() || l.size() > 63) return false;
  for (char c : l)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return l.front() != '-' && l.back() != '-';
}
}  // namespace

// Splits at the first '@', so a second one lands in the domain, where ValidLabel refuses it. A
// domain without a dot is accepted, as in "a@b".
bool ValidRecipient(const std::string& address) {
  auto at = address.find('@');
  if (at == std::string::npos || at == 0) return false;
  for (size_t i = 0; i < at; ++i)
    if (!LocalChar(address[i])) return false;
  std::string_view domain(address);
  domain.remove_prefix(at + 1);
  if (domain.empty()) return false;
  // Checks one label per round. For "x..org" the second round gets an empty label and fails; after
  // a trailing dot, start equals the size, substr yields an empty view and that fails too.
  for (size_t start = 0;;) {
    size_t dot = domain.find('.', start);
    if (!ValidLabel(domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The first failing check decides the message. User name and password are looked at only with
// authentication on, so a user name without a password passes when it is off.
Result<void> ValidateServerConfig(const ServerConfig& c) {
  if (c.recipient.empty()) return Fail("No E-Mail recipient specified");
  if (!ValidRecipient(c.recipient)) return Fail("Format of recipient e-mail address is invalid");
  if (c.server.empty()) return Fail("No SMTP server specified");
  if (c.port <= 0) return Fail("Invalid port number");
  if (c.authentication) {
    if (c.username.empty()) return Fail("Authentication should be used, but no username is specified");
    if (c.password.empty()) return Fail("Authentication should be used, but no password is specified");
  }
  return {};
}

// MIME allows at most 76 characters per encoded line, which is 57 input bytes. 114 bytes give 152
// characters and two full lines, with no empty third; empty input gives an empty string.
std::string PrepareAttachment(const std::string& bytes) {
  std::string b64 = base64::Encode(bytes), out;
  for (size_t i = 0; i < b64.size(); i += 76) {
    out += b64.substr(i, 76);
    out += "\r\n";
  }
  return out;
}

Result<std::string> CreateAttachment(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  // Only the last dot counts, and the comparison below is case-sensitive. The type is settled
  // before the file is read, so an unsupported name fails without any file access.
  auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  std::string type;
  if (ext == ".csv")
    type = "text/csv";
  else if (ext == ".zip")
    type = "application/zip";
  else
    return Fail("Unknown file extension for file: " + path);
  auto content = config::ReadFile(path);
  if (!content) {
    log::Errorf("Unable to read file for email: {}", content.error().message);
    return tl::unexpected(content.error());
  }
  // The leading CRLF belongs to the delimiter and ends whatever precedes it. The boundary is
  // fixed, so the header of the caller's message has to declare the same one.
  std::string part = "\r\n--simpleboundary\r\n";
  part += "Content-Type: " + type + "; charset=\"utf-8\"\r\n";
  part += "Content-Transfer-Encoding: base64\r\n";
  part += "Content-Disposition: attachment;filename=\"" + name + "\"\r\n\r\n";
  part += PrepareAttachment(*content);
  return part;
}

std::string TestMessage(const std::string& hostname, const std::string& recipient, const std::string& subject,
                        const std::string& body) {
  // A line break in the subject would let the caller add header lines.
  std::string s;
  for (char c : subject)
    if (c != '\r' && c != '\n') s += c;
  return "From: " + hostname + " <" + recipient + ">\r\nTo: " + recipient + "\r\nSubject: " + s + "\r\n\r\n" + body +
         "\r\n";
}

namespace {

bool IsLocalHost(const std::string& host) {
  if (host == "localhost") return true;
  in_addr a4{};
  if (::inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (::inet_pton(AF_INET6, host.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
  return false;
}

Result<void> MakeAuthDir(const std::string& authFile) {
  fs::path dir = fs::path(authFile).parent_path();
  std::error_code ec;
  // A bare file name has no parent to create. An existing directory keeps its permissions; only a
  // newly made one is narrowed to its owner.
  if (dir.empty() || fs::is_directory(dir, ec)) return {};
  fs::create_directories(dir, ec);
  if (!ec) fs::permissions(dir, fs::perms::owner_all, ec);
  if (ec) {
    log::Errorf("Creating config dir {} failed: {}", dir.string(), ec.message());
    return Fail(ec.message());
  }
  return {};
}

struct Reader {
  const std::string* text;
  size_t pos = 0;
  // The read callback of libcurl: hands out the next piece of the text, and the 0 returned at its
  // end finishes the upload. pos never passes the size, so the subtraction cannot wrap.
  static size_t Read(char* buf, size_t size, size_t n, void* self) {
    auto* r = static_cast<Reader*>(self);
    size_t len = std::min(size * n, r->text->size() - r->pos);
    std::memcpy(buf, r->text->data() + r->pos, len);
    r->pos += len;
    return len;
  }
};

class SMTPHandler : public Handler {
 public:
  explicit SMTPHandler(Options o) : o_(std::move(o)) {
    if (o_.configFile.empty()) o_.configFile = paths::Under(kConfigFile);
    if (o_.authFile.empty()) o_.authFile = paths::Under(kAuthFile);
  }

  Result<void> AddServer(ServerConfig c) override {
    if (auto ok = ValidateServerConfig(c); !ok) {
      log::Errorf("Invalid server configuration: {}", ok.error().message);
      return ok;
    }
    // Encoded only after validation, on this call's own copy. GetConfig decodes it again.
    c.password = base64::Encode(c.password);
    auto ok = WriteConfig(c);
    if (!ok) log::Errorf("Writing config file failed: {}.", ok.error().message);
    return ok;
  }

  Result<void> DeleteServer() override { return WriteConfig(ServerConfig{}); }

  Result<ServerConfig> GetConfig() override {
    std::lock_guard lock(files_);
    ServerGeneralConfig general;
    if (auto ok = config::ReadJSON(o_.configFile, general); !ok) {
      log::Infof("Reading config file {} failed: {}. Initializing new config.", o_.configFile, ok.error().message);
      // The new record must not replace what the user stored.
      config::KeepUnreadable(o_.configFile, ok.error());
      std::error_code ec;
      fs::create_directories(fs::path(o_.configFile).parent_path(), ec);
      if (auto w = config::WriteJSON(o_.configFile, general); !w) {
        log::Errorf("Writing config file {} failed: {}", o_.configFile, w.error().message);
        return tl::unexpected(w.error());
      }
    }
    ServerAuth auth;
    if (auto ok = config::ReadJSON(o_.authFile, auth); !ok) {
      log::Infof("Reading config file {} failed: {}. Initializing new config.", o_.authFile, ok.error().message);
      config::KeepUnreadable(o_.authFile, ok.error());
      if (auto d = MakeAuthDir(o_.authFile); !d) return tl::unexpected(d.error());
      // The new file names the current settings, so the comparison in KeepOnlyFor below finds them
      // equal.
      auth.settings = general;
      if (auto w = config::WriteJSON(o_.authFile, auth, config::FileMode::kPrivate); !w) {
        log::Errorf("Writing config file {} failed: {}", o_.authFile, w.error().message);
        return tl::unexpected(w.error());
      }
    } else {
      // Files written by older versions may be readable by others.
      struct stat st {};
      if (::stat(o_.authFile.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(o_.authFile.c_str(), 0600);
    }
    // After a crash between the two writes of WriteConfig, the credentials name the new server
    // while the settings still name the old one. The login is then dropped here instead of being
    // sent to the wrong server.
    auth.KeepOnlyFor(general, o_.authFile, o_.configFile);
    std::string password;
    if (auto d = base64::Decode(auth.password, password); !d)
      log::Errorf("Decoding SMTP password failed: {}", d.error().message);
    return ServerConfig{general.recipient, general.server, general.port, general.tls, general.authentication,
                        auth.username, password};
  }

  Result<void> SendMail(const std::string& message, const std::vector<std::string>& attachments) override {
    // Attachments are built before the settings are read, so a bad one fails the call without
    // touching the configuration or the network.
    std::string text = message;
    for (const auto& path : attachments) {
      auto part = CreateAttachment(path);
      if (!part) return tl::unexpected(part.error());
      text += *part;
    }
    auto c = GetConfig();
    if (!c) return tl::unexpected(c.error());
    // Loopback is exempt because that traffic does not leave the device. The check comes before
    // any connection is made.
    if (c->authentication && !c->tls && !IsLocalHost(c->server)) {
      // PLAIN would send the password in the clear.
      log::Errorf("Unable to authenticate: {}", "unencrypted connection");
      return Fail("unencrypted connection");
    }
    auto h = curlutil::NewEasy();
    if (!h) return Fail("Unable to connect to SMTP server: out of memory");
    CURL* e = h.get();
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string url = "smtp://" + curlutil::UrlHost(c->server) + ":" + std::to_string(c->port);
    std::string from = "<" + c->recipient + ">";
    curlutil::List rcpt(curl_slist_append(nullptr, from.c_str()));
    // The reader keeps a pointer to text, and libcurl does not copy the recipient list, so both
    // must live until curl_easy_perform returns.
    Reader reader{&text};
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT, long(o_.timeout.count()));
    if (c->tls) {
      curl_easy_setopt(e, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
      if (!o_.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, o_.caFile.c_str());
    } else {
      curl_easy_setopt(e, CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
    }
    if (c->authentication) {
      curl_easy_setopt(e, CURLOPT_USERNAME, c->username.c_str());
      curl_easy_setopt(e, CURLOPT_PASSWORD, c->password.c_str());
      curl_easy_setopt(e, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
    }
    curl_easy_setopt(e, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(e, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &Reader::Read);
    curl_easy_setopt(e, CURLOPT_READDATA, &reader);
    if (CURLcode rc = curl_easy_perform(e); rc != CURLE_OK) {
      std::string why = curlutil::ErrorText(rc, errbuf);
      const char* step = "Unable to send email: ";
      if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_OPERATION_TIMEDOUT)
        step = "Unable to connect to SMTP server: ";
      else if (rc == CURLE_USE_SSL_FAILED || rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION)
        step = "Unable to establish a TLS connection: ";
      else if (rc == CURLE_LOGIN_DENIED)
        step = "Unable to authenticate: ";
      // The step goes to the log only; the caller gets the bare reason.
      log::Error(std::string(step) + why);
      return Fail(why);
    }
    return {};
  }

 private:
  // The credentials go first, naming the settings that follow: a crash
  // between the two leaves credentials that the old settings do not use.
  Result<void> WriteConfig(const ServerConfig& c) {
    std::lock_guard lock(files_);
    ServerGeneralConfig general{c.recipient, c.server, c.port, c.tls, c.authentication};
    if (auto d = MakeAuthDir(o_.authFile); !d) return d;
    auto w = config::WriteJSON(o_.authFile, ServerAuth{c.username, c.password, general}, config::FileMode::kPrivate);
    if (!w) return w;
    std::error_code ec;
    fs::create_directories(fs::path(o_.configFile).parent_path(), ec);
    return config::WriteJSON(o_.configFile, general);
  }

  Options o_;
  std::mutex files_;  // one reader or writer of the two files at a time
};

}  // namespace

std::unique_ptr<Handler> NewHandler(Options options) { return std::make_unique<SMTPHandler>(std::move(options)); }

}  // namespace hesk::norvane::smtp
