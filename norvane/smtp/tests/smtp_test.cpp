/*
 * Tests the address, attachment and message functions directly, and storage and sending mostly
 * through the REST interface. SmtpRestTest starts the service over a temporary root, so tests can
 * compare HTTP answers with the files on disk, or place files there first. MailServer runs a real
 * SMTP server as a child process and keeps what it receives as numbered files. It must exist
 * before Start is called, because Start takes the path of the certificate to trust.
 */
#include "norvane/smtp/smtp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "norvane/devconfig/smtp.h"
#include "norvane/devconfig/tests/resttest.h"
#include "norvane/ftp/base64.h"
#include "norvane/ftp/tests/login.h"
#include "norvane/ftp/tests/servers.h"
#include "tests/support/process.h"

namespace hesk::norvane {
namespace {
using namespace std::chrono_literals;

std::string Config(const std::string& recipient, const std::string& server, int port, bool tls, bool auth,
                   const std::string& user, const std::string& password) {
  // Each inner pair starts with a string, so the list becomes a JSON object and not an array of
  // arrays.
  return nlohmann::ordered_json{{"recipient", recipient}, {"server", server}, {"port", port},
                                {"tls", tls},             {"authentication", auth},
                                {"username", user},       {"password", password}}
      .dump();
}

// aiosmtpd with STARTTLS and AUTH, its certificate made for 127.0.0.1.
class MailServer {
 public:
  MailServer() {
    // Both certificates are self-signed for the same name and address but have different keys. The
    // server uses the first; a client told to trust the second must refuse it, and the key is then
    // the only reason.
    for (const char* name : {"server", "other"}) {
      auto r = hesk::testing::RunCommand(
          {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
           (dir.path() / (std::string(name) + ".key")).string(), "-out",
           (dir.path() / (std::string(name) + ".pem")).string()});
      if (r.status != 0) throw std::runtime_error(r.output);
    }
    std::filesystem::create_directories(dir.path() / "mail");
    // The port is picked before the process starts, since it is passed on the command line.
    port = testing::FreePort();
    process = std::make_unique<hesk::testing::Process>(hesk::testing::ProcessOptions{
        {"/usr/bin/python3", hesk::testing::SourceDir() + "/norvane/smtp/tests/smtpd.py", "--port",
         std::to_string(port), "--cert", Cert(), "--key", (dir.path() / "server.key").string(), "--user", "mailer",
         "--password", "m41l", "--out", (dir.path() / "mail").string()},
        {}, {}, std::nullopt, {}});
    // Waits for the server's own message and then for the port to accept connections, so that no
    // test connects too early. On failure the server's error output becomes part of the exception.
    if (!process->WaitForOutput("ready", 10s, false) || !testing::WaitForPort(port, 5s))
      throw std::runtime_error("smtpd did not start: " + process->Stderr());
  }
  std::string Cert() const { return (dir.path() / "server.pem").string(); }
  std::string OtherCert() const { return (dir.path() / "other.pem").string(); }
  // Reads 1.eml, 2.eml and so on up to the first missing number, so the size of the result is the
  // count of mails received so far.
  std::vector<std::string> Mails() const {
    std::vector<std::string> out;
    for (int n = 1;; ++n) {
      auto p = dir.path() / "mail" / (std::to_string(n) + ".eml");
      if (!std::filesystem::exists(p)) return out;
      out.push_back(dir.Read("mail/" + std::to_string(n) + ".eml"));
    }
  }
  // Declared before process, so it is destroyed after it: the server is gone before its directory
  // is.
  hesk::testing::TempDir dir;
  int port = 0;
  std::unique_ptr<hesk::testing::Process> process;
};

class SmtpRestTest : public testing::RestTest {
 protected:
  // An empty caFile leaves libcurl with the system's authorities, which do not know the
  // certificates of MailServer. The handler has to be made before Serve is called.
  void Start(std::string caFile = "") {
    tools.Install("/usr/bin/heskpkg");
    tools.SetOutput("heskpkg", "list-enabled", R"(["vitomar"])");
    handler = devconfig::NewSMTPConfigHandler(*server, smtp::Options{.caFile = caFile, .timeout = 10s});
    Serve();
  }
  std::string Auth() const { return ReadRoot("cfglog/auth/smtp.json"); }
  std::string General() const { return ReadRoot("cfglog/system/smtp.json"); }
  // User name and password of the credentials file.
  std::pair<std::string, std::string> StoredLogin() const { return testing::LoginIn(Auth()); }
  std::unique_ptr<devconfig::SMTPConfigHandler> handler;
};

TEST(SmtpAddress, RecipientPattern) {
  struct Case {
    const char* address;
    bool valid;
  };
  // The CRLF case guards against header lines smuggled in through the address, which ends up in
  // From and To. In "a@b@c" the domain is "b@c", and its '@' is not allowed in a label.
  for (const auto& c : std::vector<Case>{{"a@b", true},
                                         {"first.last+tag@mail.example.org", true},
                                         {"`!#$%&'*+/=?^_{|}~-@x-1.y", true},
                                         {"no-at.example", false},
                                         {"@example.org", false},
                                         {"a@", false},
                                         {"a@-x.org", false},
                                         {"a@x-.org", false},
                                         {"a@x..org", false},
                                         {"a b@x.org", false},
                                         {"a@x.org\r\nBcc: c@d", false},
                                         {"a@b@c", false}}) {
    EXPECT_EQ(smtp::ValidRecipient(c.address), c.valid) << c.address;
  }
  // The two sides of the label limit: 64 characters fail, 63 pass.
  EXPECT_FALSE(smtp::ValidRecipient("a@" + std::string(64, 'x')));
  EXPECT_TRUE(smtp::ValidRecipient("a@" + std::string(63, 'x')));
}

TEST(SmtpAttachment, Base64LinesAndTypes) {
  hesk::testing::TempDir dir;
  auto csv = dir.Write("data.csv", std::string(100, 'z'));
  auto part = smtp::CreateAttachment(csv.string());
  ASSERT_TRUE(part);
  // 100 bytes make 34 groups of three, the last one padded, so 136 characters: one line of 76 and
  // one of 60. The expected text shows that the short last line gets its CRLF as well.
  std::string b64 = base64::Encode(std::string(100, 'z'));
  ASSERT_EQ(b64.size(), 136u);
  EXPECT_EQ(*part,
            "\r\n--simpleboundary\r\nContent-Type: text/csv; charset=\"utf-8\"\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment;filename=\"data.csv\"\r\n\r\n" +
                b64.substr(0, 76) + "\r\n" + b64.substr(76) + "\r\n");
  auto zip = smtp::CreateAttachment(dir.Write("a.zip", "PK").string());
  ASSERT_TRUE(zip);
  EXPECT_NE(zip->find("Content-Type: application/zip; charset=\"utf-8\""), std::string::npos);
  // The files exist and are readable, so only the name can cause the failure. "upper.CSV" pins
  // down that the extension is compared case-sensitively.
  for (const char* name : {"notes.txt", "noext", "upper.CSV"}) {
    auto p = dir.Write(name, "x").string();
    auto r = smtp::CreateAttachment(p);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message, "Unknown file extension for file: " + p);
  }
  // The extension is accepted here, so this failure comes from reading the file.
  EXPECT_FALSE(smtp::CreateAttachment((dir.path() / "missing.csv").string()));
}

TEST(SmtpMessage, SubjectCannotAddHeaderLines) {
  EXPECT_EQ(smtp::TestMessage("box", "a@b.c", "Hi\r\nBcc: x@y.z\n", "body"),
            "From: box <a@b.c>\r\nTo: a@b.c\r\nSubject: HiBcc: x@y.z\r\n\r\nbody\r\n");
}

TEST_F(SmtpRestTest, FirstReadCreatesEmptySettings) {
  Start();
  auto r = Http("GET", "/smtp/config", kUser);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            R"({"recipient":"","server":"","port":0,"tls":false,"authentication":false,"username":"","password":""})");
  // The settings file has no login fields; those are kept in the credentials file, whose mode is
  // checked next.
  EXPECT_EQ(ReadRoot("cfglog/system/smtp.json"),
            "{\"recipient\":\"\",\"server\":\"\",\"port\":0,\"tls\":false,\"authentication\":false}\n");
  struct stat st {};
  ::stat((root.path() / "cfglog/auth/smtp.json").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Http("GET", "/smtp/enabled", kUser).status, 204);  // the monitoring service alone enables it
}

// Files that cannot be read are kept beside the empty ones that replace them.
TEST_F(SmtpRestTest, UnreadableFilesAreKeptBesideTheNewOnes) {
  // Two different kinds of damage: text that is not JSON at all, and valid JSON with a number
  // where a string belongs. Both must be in place before the first read.
  root.Write("cfglog/system/smtp.json", "[1,");
  root.Write("cfglog/auth/smtp.json", "{\"password\":7}");
  Start();
  EXPECT_EQ(Http("GET", "/smtp/config", kUser).status, 200);
  for (const auto& [folder, text] : {std::pair{"cfglog/system", "[1,"}, std::pair{"cfglog/auth", "{\"password\":7}"}}) {
    std::vector<std::filesystem::path> kept;
    // The kept file has a suffix after this prefix, so it is searched for by prefix. Exactly one
    // per folder is expected, with its content unchanged.
    for (const auto& e : std::filesystem::directory_iterator(root.path() / folder))
      if (e.path().filename().string().starts_with("smtp.json.unreadable-")) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u) << folder;
    EXPECT_EQ(ReadRoot(kept[0].lexically_relative(root.path()).string()), text);
  }
}

TEST_F(SmtpRestTest, ValidationTable) {
  Start();
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  // Each refused body breaks one rule only, so the message shows which check fired. Answers are
  // JSON strings, which is why the quotes are part of the expected text; success has an empty
  // body.
  const std::vector<Case> cases = {
      {Config("", "h", 25, false, false, "", ""), 400, R"("No E-Mail recipient specified")"},
      {Config("no-at.example", "h", 25, false, false, "", ""), 400, R"("Format of recipient e-mail address is invalid")"},
      {Config("a@b.c", "", 25, false, false, "", ""), 400, R"("No SMTP server specified")"},
      {Config("a@b.c", "h", 0, false, false, "", ""), 400, R"("Invalid port number")"},
      {Config("a@b.c", "h", 25, true, true, "", "p"), 400,
       R"("Authentication should be used, but no username is specified")"},
      {Config("a@b.c", "h", 25, true, true, "u", ""), 400,
       R"("Authentication should be used, but no password is specified")"},
      {Config("a@b.c", "h", 25, true, false, "", ""), 204, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = Http("POST", "/smtp/config", kAdmin, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.answer);
  }
  EXPECT_EQ(Http("POST", "/smtp/config", kAdmin, "[1").status, 400);
  // The body is the one just accepted, so the refusal comes from the role: kUser may read the
  // configuration but not change it.
  EXPECT_EQ(Http("POST", "/smtp/config", kUser, Config("a@b.c", "h", 25, true, false, "", "")).status, 401);
}

TEST_F(SmtpRestTest, StoredPasswordReusedOnlyForTheSameAccount) {
  Start();
  ASSERT_EQ(Http("POST", "/smtp/config", kAdmin, Config("a@b.c", "mail.example", 587, true, true, "u", "pw")).status, 204);
  // The credentials carry a copy of the settings they belong to. GetConfig compares that copy with
  // the settings file, so it has to be written along with the login.
  std::string stored = "{\"username\":\"u\",\"password\":\"" + base64::Encode("pw") +
                       "\",\"settings\":{\"recipient\":\"a@b.c\",\"server\":\"mail.example\",\"port\":587,"
                       "\"tls\":true,\"authentication\":true}}\n";
  EXPECT_EQ(Auth(), stored);
  // Only the recipient changes, which SameAccount ignores, so the empty password is filled from
  // the stored one. A GET does not give the password back, so a client has to be able to send it
  // empty.
  EXPECT_EQ(Http("POST", "/smtp/config", kAdmin, Config("x@b.c", "mail.example", 587, true, true, "u", "")).status, 204);
  EXPECT_EQ(StoredLogin(), (std::pair<std::string, std::string>{"u", "pw"}));
  EXPECT_EQ(nlohmann::json::parse(Http("GET", "/smtp/config", kUser).body)["password"], "");
  // Same user, other server: reusing the password here would hand it to a host it was not entered
  // for.
  auto r = Http("POST", "/smtp/config", kAdmin, Config("x@b.c", "evil.example", 587, true, true, "u", ""));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"("No password specified")");
  // The refused request must leave both files as they were, still naming the old server and its
  // login.
  EXPECT_EQ(StoredLogin(), (std::pair<std::string, std::string>{"u", "pw"}));
  EXPECT_NE(General().find("mail.example"), std::string::npos);
  EXPECT_EQ(Http("POST", "/smtp/config/reset", kAdmin).status, 204);
  EXPECT_EQ(StoredLogin(), (std::pair<std::string, std::string>{"", ""}));
}

// Without "authentication" the server wants no password: another account is
// stored with the request's empty one, never with the stored secret.
TEST_F(SmtpRestTest, AccountChangeWithoutAuthenticationNeedsNoPassword) {
  Start();
  ASSERT_EQ(Http("POST", "/smtp/config", kAdmin, Config("a@b.c", "mail.example", 587, true, true, "u", "pw")).status, 204);
  // The first body changes the server and drops the user; the second then differs from what was
  // just stored only in the user name. Both are account changes without a password.
  for (const auto& body : {Config("a@b.c", "relay.example", 25, false, false, "", ""),
                           Config("a@b.c", "relay.example", 25, false, false, "v", "")}) {
    SCOPED_TRACE(body);
    auto r = Http("POST", "/smtp/config", kAdmin, body);
    EXPECT_EQ(r.status, 204) << r.body;
    EXPECT_EQ(StoredLogin().second, "");
    EXPECT_NE(General().find("relay.example"), std::string::npos);
  }
  // Switching the login on again asks for the password.
  auto r = Http("POST", "/smtp/config", kAdmin, Config("a@b.c", "mail.example", 587, true, true, "u", ""));
  // The changes above left an empty password on disk, so there is nothing to reuse even though
  // server and user are those of the first request.
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"("Authentication should be used, but no password is specified")");
}

// Settings and credentials are two files replaced one after the other; a
// crash between the two must never pair one server with another's login.
TEST_F(SmtpRestTest, CredentialsStoredWithOtherSettingsAreNotUsed) {
  Start();
  ASSERT_EQ(Http("POST", "/smtp/config", kAdmin, Config("a@a.example", "a.example", 587, true, true, "ua", "pa")).status, 204);
  // Snapshots of both files for two complete configurations, to be mixed below as an interrupted
  // change would leave them.
  const std::string generalA = General(), authA = Auth();
  ASSERT_EQ(Http("POST", "/smtp/config", kAdmin, Config("b@b.example", "b.example", 465, true, true, "ub", "pb")).status, 204);
  const std::string generalB = General(), authB = Auth();

  // Default options resolve to the same root as the running service, so both work on the same
  // files.
  auto lib = smtp::NewHandler();
  // Settings of A with credentials of B is what a crash in WriteConfig leaves, as it writes the
  // credentials first. The other pair covers the opposite order, and it is the one still on disk
  // for the request after the loop.
  for (const auto& [general, auth] : {std::pair{generalA, authB}, std::pair{generalB, authA}}) {
    root.Write("cfglog/system/smtp.json", general);
    root.Write("cfglog/auth/smtp.json", auth);
    auto c = lib->GetConfig();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->username, "");
    EXPECT_EQ(c->password, "");
  }
  // The next change of that server asks for the password.
  auto r = Http("POST", "/smtp/config", kAdmin, Config("b@b.example", "b.example", 465, true, true, "ub", ""));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"("Authentication should be used, but no password is specified")");

  // A credentials file of an older version names no settings: taken as it is.
  root.Write("cfglog/system/smtp.json", generalA);
  root.Write("cfglog/auth/smtp.json", "{\"username\":\"ua\",\"password\":\"" + base64::Encode("pa") + "\"}\n");
  EXPECT_EQ(lib->GetConfig()->password, "pa");
}

TEST_F(SmtpRestTest, TestMailThroughStartTlsAndLogin) {
  MailServer mail;
  Start(mail.Cert());
  // The buffer is zeroed and one byte is held back, because gethostname need not terminate a name
  // that it cuts short.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  struct Case {
    const char* name;
    std::string config;
    int status;
    std::string answer;
    size_t mails;  // received so far
  };
  // Only the first case delivers, so the count stays at 1 afterwards. The host of the last case is
  // never contacted: SendMail refuses before connecting. An empty answer with status 502 means
  // that the body is not compared, since its wording comes from the failed transfer.
  const std::vector<Case> cases = {
      {"delivered", Config("ops@example.org", "127.0.0.1", mail.port, true, true, "mailer", "m41l"), 204, "", 1},
      {"wrong password", Config("ops@example.org", "127.0.0.1", mail.port, true, true, "mailer", "bad"), 502, "", 1},
      {"server demands STARTTLS", Config("ops@example.org", "127.0.0.1", mail.port, false, false, "", "x"), 502, "", 1},
      {"no password in the clear to another host",
       Config("ops@example.org", "mail.example.org", mail.port, false, true, "mailer", "m41l"), 502,
       R"("unencrypted connection")", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto posted = Http("POST", "/smtp/config", kAdmin, c.config);
    ASSERT_EQ(posted.status, 204) << posted.body;
    // In the raw literal, \r\n are JSON escapes; the service decodes them to a real line break,
    // which TestMessage has to remove.
    auto r = Http("PUT", "/smtp/test", kUser, R"({"subject":"Test\r\nBcc: spy@example.org","body":"Hello"})");
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer);
    }
    EXPECT_EQ(mail.Mails().size(), c.mails);
  }
  auto got = mail.Mails().at(0);
  // The first two lines are the envelope as the test server recorded it, followed by the message
  // itself. Sender and recipient are the same address, since SendMail uses the configured
  // recipient for both.
  EXPECT_EQ(got, "MAIL FROM:ops@example.org\nRCPT TO:ops@example.org\nFrom: " + std::string(host) +
                     " <ops@example.org>\r\nTo: ops@example.org\r\nSubject: TestBcc: spy@example.org\r\n\r\nHello\r\n");
  EXPECT_EQ(Http("PUT", "/smtp/test", kUser, "not json").body, R"("invalid JSON body")");
}

TEST_F(SmtpRestTest, UntrustedServerCertificateIs502) {
  MailServer mail;
  // Trusts the certificate that the server does not use. User name and password are right, so the
  // 502 can only come from the certificate check.
  Start(mail.OtherCert());
  ASSERT_EQ(Http("POST", "/smtp/config", kAdmin, Config("ops@example.org", "127.0.0.1", mail.port, true, true, "mailer", "m41l"))
                .status,
            204);
  EXPECT_EQ(Http("PUT", "/smtp/test", kUser, R"({"subject":"s","body":"b"})").status, 502);
  EXPECT_TRUE(mail.Mails().empty());
}

// GetConfig would create the settings file if it were called, so the missing file at the end
// proves that the attachment was refused first. No request is sent to the service here, as that
// could create the file too.
TEST_F(SmtpRestTest, AttachmentWithUnknownExtensionFailsBeforeConnecting) {
  Start();
  auto lib = smtp::NewHandler();
  auto txt = root.Write("x.txt", "t").string();
  auto r = lib->SendMail("Subject: s\r\n\r\n", {txt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Unknown file extension for file: " + txt);
  EXPECT_FALSE(std::filesystem::exists(root.path() / "cfglog/system/smtp.json"));  // settings never read
}

}  // namespace
}  // namespace hesk::norvane
