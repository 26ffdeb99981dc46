/*
 * Runs the CSV settings routes over HTTP against a test root and a scripted heskpkg. A REST test
 * prepares any files it needs under root, calls Start to build the handler and serve it, then
 * compares status or body with exact values. The last test skips the server and calls
 * GetCSVEnabled directly, since the handler asks for the application list only when it is created.
 */
#include "norvane/csv/csv.h"

#include <gtest/gtest.h>

#include "norvane/devconfig/csv.h"
#include "norvane/devconfig/tests/resttest.h"

namespace hesk::norvane {
namespace {

class CsvRestTest : public testing::RestTest {
 protected:
  void Start(const std::string& enabledApps = R"(["harvel"])") {
    // The tool and its output must be in place before NewCSVConfigHandler, which runs the query
    // once and keeps the answer for /csv/enabled.
    tools.Install("/usr/bin/heskpkg");
    tools.SetOutput("heskpkg", "list-enabled", enabledApps);
    handler = devconfig::NewCSVConfigHandler(*server);
    Serve();
  }
  std::unique_ptr<devconfig::CSVConfigHandler> handler;
};

TEST_F(CsvRestTest, WithoutFileAnswersDefaultsAndCreatesNothing) {
  Start();
  auto r = Http("GET", "/csv/config", kUser);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"csvseparator":"semicolon","decimalseparator":"dot","bomutf8":true})");
  EXPECT_FALSE(std::filesystem::exists(root.path() / "cfglog/system/csv.json"));
}

TEST_F(CsvRestTest, DamagedFileAnswersDefaults) {
  root.Write("cfglog/system/csv.json", "not json{");
  Start();
  EXPECT_EQ(Http("GET", "/csv/config", kUser).body,
            R"({"csvseparator":"semicolon","decimalseparator":"dot","bomutf8":true})");
}

TEST_F(CsvRestTest, PutTable) {
  root.Write("cfglog/system/keep", "");
  Start();
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  // The accepted bodies come first so that stored holds real content when the refusals compare the
  // file with it. {} is refused for its separator because the absent field stays an empty string;
  // "Comma" shows that the names are case-sensitive.
  const std::vector<Case> cases = {
      {R"({"csvseparator":"tab","decimalseparator":"comma","bomutf8":false})", 204, ""},
      {R"({"csvseparator":"comma","decimalseparator":"comma","bomutf8":true})", 204, ""},
      {R"({"csvseparator":"Comma","decimalseparator":"dot","bomutf8":true})", 400, R"("Invalid csv separator")"},
      {R"({})", 400, R"("Invalid csv separator")"},
      {R"({"csvseparator":"semicolon","decimalseparator":"point"})", 400, R"("Invalid decimal separator")"},
      {R"({"csvseparator":7})", 400, R"("invalid JSON body")"},
      {R"(nonsense)", 400, R"("invalid JSON body")"},
  };
  std::string stored;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = Http("PUT", "/csv/config", kAdmin, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.answer);
    if (c.status == 204) {
      stored = c.body;
      // Comparing with the request body works because the accepted bodies list the three fields in
      // the order in which the GET answer writes them.
      EXPECT_EQ(Http("GET", "/csv/config", kUser).body, c.body);
    } else {
      // A refused change leaves the file as it was.
      EXPECT_EQ(ReadRoot("cfglog/system/csv.json"), stored + "\n");
    }
  }
}

TEST_F(CsvRestTest, RolesOfTheRoutes) {
  Start();
  // The same 401 covers a user who lacks the admin role and a request without a login.
  EXPECT_EQ(Http("PUT", "/csv/config", kUser, "{}").status, 401);
  EXPECT_EQ(Http("GET", "/csv/config").status, 401);
  EXPECT_EQ(Http("GET", "/csv/enabled", kUser).status, 204);
}

TEST_F(CsvRestTest, EnabledOnlyForExportingApps) {
  tools.Install("/usr/bin/heskpkg");
  struct Case {
    std::string output;
    int status;
  };
  for (const auto& c : std::vector<Case>{{R"(["pomeld"])", 204}, {R"(["vitomar"])", 404}, {"garbage", 404}}) {
    tools.SetOutput("heskpkg", "list-enabled", c.output);
    auto h = devconfig::GetCSVEnabled();
    EXPECT_EQ(h, c.status == 204) << c.output;
  }
  // Without the tool at all.
  std::filesystem::remove(root.path() / "usr/bin/heskpkg");
  EXPECT_FALSE(devconfig::GetCSVEnabled());
}

}  // namespace
}  // namespace hesk::norvane
