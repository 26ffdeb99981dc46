/*
 * Drives the device's FTP settings through its REST routes and through the library handler, and
 * checks statuses, answers and the two JSON files left under the test root. A test first puts any
 * files it needs in place, then calls Start(), sends requests and reads the files back, so both
 * the answer and what reached the disk are checked. Handlers from ftp::NewHandler() work on the
 * same files, so settings saved over REST can be read or used for an upload there. The login and
 * upload tests store the address of a loopback server first, because the login test takes no
 * settings of its own.
 */
#include "norvane/ftp/ftp.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "norvane/devconfig/ftp.h"
#include "norvane/devconfig/tests/resttest.h"
#include "norvane/ftp/base64.h"
#include "norvane/ftp/tests/login.h"
#include "norvane/ftp/tests/servers.h"

namespace hesk::norvane {
namespace {
using testing::MiniFtpServer;

// The protocol is a plain int so that a case can send values outside the enum, such as 2 or -1.
std::string Config(int protocol, const std::string& server, int port, const std::string& mode,
                   const std::string& user, const std::string& password) {
  return nlohmann::ordered_json{{"protocol", protocol}, {"server", server},   {"port", port},
                                {"ftpmode", mode},      {"username", user}, {"password", password}}
      .dump();
}

mode_t Mode(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Drops the file type and keeps the permission bits: 0100600 becomes 0600, which the tests can
  // compare directly.
  return st.st_mode & 07777;
}

// Start() is a separate call and not part of the set-up, so that a test can write settings files
// before the routes exist.
class FtpRestTest : public testing::RestTest {
 protected:
  void Start() {
    tools.Install("/usr/bin/heskpkg");
    // "ivrane" counts as an exporting application; EnabledFollowsTheExportingApps swaps the list
    // to get the opposite answer.
    tools.SetOutput("heskpkg", "list-enabled", R"(["ivrane"])");
    // The routes are registered on the server before Serve() is called. The five seconds replace
    // the default timeout of ten.
    handler = devconfig::NewFTPConfigHandler(*server, ftp::Options{.timeout = std::chrono::seconds(5)});
    Serve();
  }
  // Returns the raw text, so a test can pin key order and the final newline as well as the values.
  std::string General() const { return ReadRoot("cfglog/system/ftp.json"); }
  std::string Auth() const { return ReadRoot("cfglog/auth/ftp.json"); }
  // User name and password of the credentials file.
  std::pair<std::string, std::string> StoredLogin() const { return testing::LoginIn(Auth()); }
  // Kept in the fixture because the routes are still in use after Start() returns.
  std::unique_ptr<devconfig::FTPConfigHandler> handler;
};

TEST(Base64, RoundTripAndFaults) {
  // Lengths 0 to 3 cover each padding case: "a" needs two padding characters, "ab" one and "abc"
  // none. The last string adds multi-byte and control characters.
  for (std::string s : {"", "a", "ab", "abc", "pässwörd\n\x01"}) {
    std::string out;
    ASSERT_TRUE(base64::Decode(base64::Encode(s), out)) << s;
    EXPECT_EQ(out, s);
  }
  EXPECT_EQ(base64::Encode("secret"), "c2VjcmV0");
  std::string out;
  // The fault is the fifth character. The four before it, "c2Vj", form one complete group, which
  // decodes to the three bytes "sec".
  EXPECT_FALSE(base64::Decode("c2Vj*mV0", out));
  EXPECT_EQ(out, "sec");  // what came before the fault
}

TEST_F(FtpRestTest, FirstReadCreatesEmptyPrivateFiles) {
  Start();
  auto r = Http("GET", "/ftp/config", kUser);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"protocol":0,"server":"","port":0,"ftpmode":"","username":"","password":""})");
  EXPECT_EQ(General(), "{\"protocol\":0,\"server\":\"\",\"port\":0,\"ftpmode\":\"\"}\n");
  // The credentials file repeats the settings it was stored with; GetConfig() compares that copy
  // with the other file before it hands out the login.
  EXPECT_EQ(Auth(), "{\"username\":\"\",\"password\":\"\",\"settings\":"
                    "{\"protocol\":0,\"server\":\"\",\"port\":0,\"ftpmode\":\"\"}}\n");
  EXPECT_EQ(Mode(root.path() / "cfglog/auth/ftp.json"), 0600u);
  EXPECT_EQ(Mode(root.path() / "cfglog/auth"), 0700u);
}

// Files that cannot be read are kept beside the empty ones that replace
// them (the credentials file keeps its mode), so the user's settings stay.
TEST_F(FtpRestTest, UnreadableFilesAreKeptBesideTheNewOnes) {
  // Both texts are cut off in the middle of the JSON, so parsing fails although the files exist
  // and can be opened.
  root.Write("cfglog/system/ftp.json", "{\"server\":");
  root.Write("cfglog/auth/ftp.json", "{\"username\":\"u\",\"password\":");
  ::chmod((root.path() / "cfglog/auth/ftp.json").c_str(), 0600);
  Start();
  EXPECT_EQ(Http("GET", "/ftp/config", kUser).status, 200);
  EXPECT_EQ(General(), "{\"protocol\":0,\"server\":\"\",\"port\":0,\"ftpmode\":\"\"}\n");
  for (const auto& [folder, text] : {std::pair{"cfglog/system", "{\"server\":"},
                                     std::pair{"cfglog/auth", "{\"username\":\"u\",\"password\":"}}) {
    std::vector<std::filesystem::path> kept;
    // The end of the kept file's name is not fixed, so the folder is searched by prefix.
    for (const auto& e : std::filesystem::directory_iterator(root.path() / folder))
      if (e.path().filename().string().starts_with("ftp.json.unreadable-")) kept.push_back(e.path());
    // Must stop the test on failure, since kept[0] is used below.
    ASSERT_EQ(kept.size(), 1u) << folder;
    EXPECT_EQ(root.Read(kept[0].lexically_relative(root.path()).string()), text);
    // Only the credentials file was given a mode above, so only its copy has one to compare.
    if (std::string(folder) == "cfglog/auth") {
      EXPECT_EQ(Mode(kept[0]), 0600u);
    }
  }
}

TEST_F(FtpRestTest, ValidationTable) {
  Start();
  struct Case {
    std::string body;
    int status;
    // An empty answer means that the body is not compared.
    std::string answer;
  };
  // Each rejected row has a single fault, so the message can come from one check only. The last
  // row is accepted although nothing answers at that name: saving does not log in.
  const std::vector<Case> cases = {
      {Config(2, "h", 21, "passive", "u", "p"), 400, R"("Invalid protocol specified")"},
      {Config(-1, "h", 21, "passive", "u", "p"), 400, R"("Invalid protocol specified")"},
      {Config(0, "", 21, "passive", "u", "p"), 400, R"("No FTP server specified")"},
      {Config(0, "h", 0, "passive", "u", "p"), 400, R"("Invalid port number")"},
      {Config(1, "h", 22, "", "", "p"), 400, R"("No username specified")"},
      {R"({"protocol":"ftp"})", 400, ""},
      {Config(1, "sftp.example", 22, "", "u", "p"), 204, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = Http("POST", "/ftp/config", kAdmin, c.body);
    EXPECT_EQ(r.status, c.status);
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer);
    }
  }
  // rfind with position 0 tests for a prefix. The answer is a JSON string, hence the opening
  // quote, and the parser's own words after it are left open.
  EXPECT_EQ(Http("POST", "/ftp/config", kAdmin, "{").body.rfind("\"error decoding", 0), 0u);
  // An ordinary user may read the settings but not change them.
  EXPECT_EQ(Http("POST", "/ftp/config", kUser, Config(0, "h", 21, "", "u", "p")).status, 401);
}

TEST_F(FtpRestTest, StoredPasswordReusedOnlyForTheSameAccount) {
  Start();
  const std::string original = Config(0, "ftp.example", 21, "passive", "u", "old");
  ASSERT_EQ(Http("POST", "/ftp/config", kAdmin, original).status, 204);
  // The exact file text: the password in Base64, then the four settings without the login.
  std::string oldAuth = "{\"username\":\"u\",\"password\":\"" + base64::Encode("old") +
                        "\",\"settings\":{\"protocol\":0,\"server\":\"ftp.example\",\"port\":21,\"ftpmode\":\"passive\"}}\n";
  EXPECT_EQ(Auth(), oldAuth);

  // Same server and account, other mode: the stored password stays.
  EXPECT_EQ(Http("POST", "/ftp/config", kAdmin, Config(0, "ftp.example", 21, "active", "u", "")).status, 204);
  EXPECT_EQ(StoredLogin(), (std::pair<std::string, std::string>{"u", "old"}));
  auto shown = nlohmann::json::parse(Http("GET", "/ftp/config", kUser).body);
  // The stored password is "old" at this point, yet the answer leaves it blank. A client that
  // sends the shown settings back therefore sends an empty password, which is why the stored one
  // has to be kept for the same account.
  EXPECT_EQ(shown["password"], "");
  EXPECT_EQ(shown["ftpmode"], "active");

  // Any other server, port, protocol or user is stored with the password it
  // came with, which may be empty: the stored one is not handed on.
  for (const auto& body : {Config(0, "evil.example", 21, "active", "u", ""), Config(0, "ftp.example", 2121, "active", "u", ""),
                           Config(1, "ftp.example", 21, "active", "u", ""), Config(0, "ftp.example", 21, "active", "v", "")}) {
    SCOPED_TRACE(body);
    // Puts the original account back before each body, so that every row differs from it in
    // exactly one of server, port, protocol and user.
    ASSERT_EQ(Http("POST", "/ftp/config", kAdmin, original).status, 204);
    auto r = Http("POST", "/ftp/config", kAdmin, body);
    EXPECT_EQ(r.status, 204) << r.body;
    EXPECT_EQ(StoredLogin().second, "");
    // The settings file holds the request without its login, so those two keys are removed before
    // comparing.
    auto settings = nlohmann::json::parse(body);
    settings.erase("username");
    settings.erase("password");
    EXPECT_EQ(nlohmann::json::parse(General()), settings);
  }
}

// Settings and credentials are two files replaced one after the other; a
// crash between the two must never pair one server with another's login.
TEST_F(FtpRestTest, CredentialsStoredWithOtherSettingsAreNotUsed) {
  Start();
  ASSERT_EQ(Http("POST", "/ftp/config", kAdmin, Config(0, "a.example", 21, "passive", "ua", "pa")).status, 204);
  // The texts are saved so that the loop below can put together pairs that normal saving does not
  // leave behind.
  const std::string generalA = General(), authA = Auth();
  ASSERT_EQ(Http("POST", "/ftp/config", kAdmin, Config(1, "b.example", 22, "", "ub", "pb")).status, 204);
  const std::string generalB = General(), authB = Auth();

  auto lib = ftp::NewHandler();
  // With generalA and authB, the settings name a.example while the credentials were stored for
  // b.example, so the login comes back blank. The second pair is the reverse.
  for (const auto& [general, auth] : {std::pair{generalA, authB}, std::pair{generalB, authA}}) {
    root.Write("cfglog/system/ftp.json", general);
    root.Write("cfglog/auth/ftp.json", auth);
    auto c = lib->GetConfig();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->username, "");
    EXPECT_EQ(c->password, "");
    EXPECT_EQ(nlohmann::json::parse(Http("GET", "/ftp/config", kUser).body)["username"], "");
  }
  // The next change of that server gives the login again.
  EXPECT_EQ(Http("POST", "/ftp/config", kAdmin, Config(1, "b.example", 22, "", "ub", "pb2")).status, 204);
  EXPECT_EQ(lib->GetConfig()->password, "pb2");

  // A credentials file of an older version names no settings: taken as it is.
  root.Write("cfglog/auth/ftp.json", "{\"username\":\"ub\",\"password\":\"" + base64::Encode("pb3") + "\"}\n");
  // Without a "settings" key there is nothing to compare, so the login is used with the b.example
  // settings left by the last save.
  EXPECT_EQ(lib->GetConfig()->password, "pb3");
  // The empty password makes the handler reuse "pb3", and the rewritten file now records the
  // settings it belongs to.
  EXPECT_EQ(Http("POST", "/ftp/config", kAdmin, Config(1, "b.example", 22, "", "ub", "")).status, 204);
  EXPECT_EQ(StoredLogin(), (std::pair<std::string, std::string>{"ub", "pb3"}));
  EXPECT_NE(Auth().find("\"settings\":{\"protocol\":1,\"server\":\"b.example\""), std::string::npos) << Auth();
}

TEST_F(FtpRestTest, ReadTightensAnOpenCredentialsFile) {
  // Written before Start() and then opened to other users; a plain read has to bring the mode back
  // to 0600.
  root.Write("cfglog/auth/ftp.json", "{\"username\":\"u\",\"password\":\"" + base64::Encode("pw") + "\"}\n");
  ::chmod((root.path() / "cfglog/auth/ftp.json").c_str(), 0644);
  Start();
  EXPECT_EQ(Http("GET", "/ftp/config", kUser).status, 200);
  EXPECT_EQ(Mode(root.path() / "cfglog/auth/ftp.json"), 0600u);
}

TEST_F(FtpRestTest, ResetWritesEmptySettings) {
  Start();
  ASSERT_EQ(Http("POST", "/ftp/config", kAdmin, Config(1, "h", 22, "", "u", "p")).status, 204);
  EXPECT_EQ(Http("POST", "/ftp/config/reset", kAdmin).status, 204);
  EXPECT_EQ(General(), "{\"protocol\":0,\"server\":\"\",\"port\":0,\"ftpmode\":\"\"}\n");
  EXPECT_EQ(StoredLogin(), (std::pair<std::string, std::string>{"", ""}));
}

TEST_F(FtpRestTest, EnabledFollowsTheExportingApps) {
  Start();
  EXPECT_EQ(Http("GET", "/ftp/enabled", kUser).status, 204);
  // The list changes after a request has already been answered, so the result must follow the
  // tool's current output.
  tools.SetOutput("heskpkg", "list-enabled", R"(["vitomar"])");
  EXPECT_FALSE(devconfig::GetFTPEnabled());
  // A missing tool counts as not enabled and is not an error.
  std::filesystem::remove(root.path() / "usr/bin/heskpkg");
  EXPECT_FALSE(devconfig::GetFTPEnabled());
}

TEST_F(FtpRestTest, LoginTestAgainstControlConnectionServer) {
  MiniFtpServer ftpd("alice", "s3cret");
  Start();
  struct Case {
    const char* name;
    std::string mode, password;
    int pasvReply;
    int status;
    std::string answer;
    // How many PASV commands the server must have seen, which shows how far the login test got.
    int pasvSent;
    bool featRefused = false;
  };
  // The active row passes although PASV would be refused, because PASV is not sent. A wrong
  // password ends the test before PASV, so the count is 0. In the FEAT row the count of 1 shows
  // that the passive check had already run.
  const std::vector<Case> cases = {
      {"passive", "passive", "s3cret", 227, 204, "", 1},
      {"passive refused", "passive", "s3cret", 502, 502, R"("Passive mode not supported")", 1},
      {"active never asks for passive", "active", "s3cret", 502, 204, "", 0},
      {"wrong password", "passive", "wrong", 227, 502, "", 0},
      {"FEAT refused fails the test after the passive check", "passive", "s3cret", 227, 502, "", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ftpd.pasvReply = c.pasvReply;
    // One server is shared by all rows, so the count starts again for each.
    ftpd.pasvCount = 0;
    ftpd.featRefused = c.featRefused;
    ASSERT_EQ(Http("POST", "/ftp/config", kAdmin, Config(0, "127.0.0.1", ftpd.port(), c.mode, "alice", c.password)).status,
              204);
    auto r = Http("PUT", "/ftp/test", kUser);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer);
    }
    EXPECT_EQ(ftpd.pasvCount, c.pasvSent);
  }
  EXPECT_EQ(Http("PUT", "/ftp/test").status, 401);
}

TEST_F(FtpRestTest, NothingListeningIs502) {
  Start();
  // The port was released again, so the connection is refused.
  int port = testing::FreePort();
  ASSERT_EQ(Http("POST", "/ftp/config", kAdmin, Config(0, "127.0.0.1", port, "passive", "u", "p")).status, 204);
  EXPECT_EQ(Http("PUT", "/ftp/test", kUser).status, 502);
}

TEST_F(FtpRestTest, RealFtpServerPassiveLoginAndUpload) {
  testing::PyFtpServer ftpd("bob", "pw-bob");
  Start();
  ASSERT_EQ(Http("POST", "/ftp/config", kAdmin, Config(0, "127.0.0.1", ftpd.port(), "passive", "bob", "pw-bob")).status,
            204);
  EXPECT_EQ(Http("PUT", "/ftp/test", kUser).status, 204);

  // The space in the name checks that it reaches the server unchanged.
  auto local = root.Write("data/export 1.csv", "a;b\n1;2\n");
  // The remote folder is created beforehand, so the upload does not depend on the handler creating
  // it.
  std::filesystem::create_directories(ftpd.home() / "exports");
  auto lib = ftp::NewHandler();
  // Only a folder is given; the remote file takes its name from the local path.
  ASSERT_TRUE(lib->Upload(local.string(), "exports/"));
  std::ifstream in(ftpd.home() / "exports/export 1.csv");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "a;b\n1;2\n");
}

TEST_F(FtpRestTest, SftpAcceptsOnlyAKnownHostKey) {
  testing::SshServer sshd("sftp-pw");
  ASSERT_TRUE(sshd.ok());
  Start();
  ASSERT_EQ(Http("POST", "/ftp/config", kAdmin, Config(1, "127.0.0.1", sshd.port(), "", "root", "sftp-pw")).status,
            204);
  struct Case {
    const char* name;
    // No value means that the known-hosts file is removed for this row.
    std::optional<std::string> knownHosts;
    int status;
  };
  // The second row has the right name and port but another key, so it shows that the key itself is
  // compared.
  const std::vector<Case> cases = {
      {"no known-hosts file", std::nullopt, 502},
      {"other key under the server's name", sshd.ForeignKnownHostsLine(), 502},
      {"trusted key", sshd.KnownHostsLine(), 204},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.knownHosts)
      root.Write("cfglog/auth/ssh_known_hosts", *c.knownHosts);
    else
      std::filesystem::remove(root.path() / "cfglog/auth/ssh_known_hosts");
    auto r = Http("PUT", "/ftp/test", kUser);
    EXPECT_EQ(r.status, c.status) << r.body;
  }
  // A wrong password with the trusted key still fails.
  ASSERT_EQ(Http("POST", "/ftp/config", kAdmin, Config(1, "127.0.0.1", sshd.port(), "", "root", "nope")).status, 204);
  EXPECT_EQ(Http("PUT", "/ftp/test", kUser).status, 502);

  // Upload over SFTP lands under the root's tree of the server.
  ASSERT_EQ(Http("POST", "/ftp/config", kAdmin, Config(1, "127.0.0.1", sshd.port(), "", "root", "sftp-pw")).status, 204);
  auto local = root.Write("data/sftp.csv", "x\n");
  auto lib = ftp::NewHandler();
  std::filesystem::create_directories(root.path() / "received");
  // The server shares this machine's file system, so the remote folder is an absolute path under
  // the test root.
  EXPECT_TRUE(lib->Upload(local.string(), root.str() + "/received/"));
  EXPECT_EQ(ReadRoot("received/sftp.csv"), "x\n");
}

}  // namespace
}  // namespace hesk::norvane
