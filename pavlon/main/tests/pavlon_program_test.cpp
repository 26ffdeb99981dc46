// Black-box runs of the pavlon binary against a private broker: command
// line, configuration and security-store failures, the start sequence of the
// client CEMs and server actors, and the stop signals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <string>
#include <vector>

#include <json/json.h>

#include "foundation/mqtt/mqtt.h"
#include "pavlon/main/tests/pavlon_run.h"
#include "pavlon/main/tests/pavlon_scenario_run.h"

namespace {

using namespace std::chrono_literals;
using pavlon_test::kClientId;
using pavlon_test::parseOrFail;
using pavlon_test::pavlonLines;
using pavlon_test::Result;
using pavlon_test::ScenarioRun;
using PavlonProgramTest = pavlon_test::PavlonRun;

// Keeps the log lines that begin with "Starting ", in log order. "Starting without hvac client
// CEM" has the same beginning and stays in, so a comparison with this list covers the switched-off
// actors as well; "We are connected." drops out.
std::vector<std::string> startingLines(const std::string& output) {
  std::vector<std::string> lines;
  for (auto& line : pavlonLines(output))
    if (line.rfind("Starting ", 0) == 0) lines.push_back(line);
  return lines;
}

// Runs the program once with no argument and once with two; one argument is the accepted count.
// The wait is asserted, because the exit status and the complete output can only be judged once
// the process has ended.
TEST_F(PavlonProgramTest, WrongArgumentCountPrintsUsageAndEndsWith255) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a.ini", "b.ini"}}) {
    auto p = run(args);
    ASSERT_TRUE(p->Wait(10s));
    EXPECT_TRUE(p->Exited());
    EXPECT_EQ(p->ExitStatus(), 255);
    const std::string out = p->Stdout();
    // rfind with position 0 can match at index 0 alone, so it is a "starts with" test: 0 when the
    // output begins with this text, npos otherwise. The other tests here use the same idiom on log
    // lines.
    EXPECT_EQ(out.rfind("\npavlon <configurationFilename>\nVersions:\n - This application: 5.0.0\n", 0), 0u) << out;
    EXPECT_NE(out.find("\n - SPINE Framework:  "), std::string::npos) << out;
    EXPECT_NE(out.find("\n - SPINE Core Spec:  "), std::string::npos) << out;
    // Four line ends belong to the beginning checked above (the blank line, the usage, "Versions:"
    // and the application's version), and the two SPINE lines bring one each. Six therefore means
    // that no further line is printed.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6) << out;
    // The usage goes to standard output alone. Standard error is where an unknown option is named,
    // which the test of the unknown options compares as a whole.
    EXPECT_EQ(p->Stderr(), "");
  }
}

// The help forms begin with a blank line and the usage, the version forms directly with
// "Versions:". Since the beginnings differ from the first character on, neither output can pass
// for the other.
TEST_F(PavlonProgramTest, HelpAndVersionOptionsEndWith0) {
  struct Case {
    std::string option, start;
  } cases[] = {{"--help", "\npavlon <configurationFilename>\nVersions:\n"},
               {"-h", "\npavlon <configurationFilename>\nVersions:\n"},
               {"-help", "\npavlon <configurationFilename>\nVersions:\n"},
               {"--version", "Versions:\n"},
               {"-version", "Versions:\n"}};
  for (const auto& c : cases) {
    auto p = run({c.option});
    ASSERT_TRUE(p->Wait(10s));
    EXPECT_EQ(p->ExitStatus(), 0) << c.option;
    EXPECT_EQ(p->Stdout().rfind(c.start, 0), 0u) << p->Stdout();
  }
}

// An option it does not know is no file name: refused with a line that
// names it, the usage, and the status of a wrong command line.
TEST_F(PavlonProgramTest, UnknownOptionsAreRefusedNotReadAsFiles) {
  // "--help=1" and "-vv" are near misses of known options: they are refused like any unknown word,
  // so a known option has to match as a whole and not by its beginning. "-x" covers the single
  // dash.
  for (const std::string option : {"--bogus", "-x", "--help=1", "-vv"}) {
    auto p = run({option});
    ASSERT_TRUE(p->Wait(10s));
    EXPECT_TRUE(p->Exited());
    EXPECT_EQ(p->ExitStatus(), 255) << option;
    // Compared as a whole, so the refusal is this one line and no configuration error follows it.
    EXPECT_EQ(p->Stderr(), "pavlon: unknown option " + option + "\n");
    EXPECT_EQ(p->Stdout().rfind("\npavlon <configurationFilename>\nVersions:\n", 0), 0u) << p->Stdout();
  }
  // A file whose name begins with a dash is still a file.
  auto p = run({"./-missing.ini"});
  // The argument's first character is a dot, so it is read as a file name. The file does not
  // exist, which gives status 1 and the configuration error instead of the 255 of a wrong command
  // line.
  ASSERT_TRUE(p->Wait(10s));
  EXPECT_EQ(p->ExitStatus(), 1);
  EXPECT_NE(p->Stderr().find("Reading configuration failed."), std::string::npos) << p->Stderr();
}

TEST_F(PavlonProgramTest, MissingConfigurationEndsWith1) {
  auto p = run({(dir_.path() / "missing.ini").string()});
  ASSERT_TRUE(p->Wait(10s));
  EXPECT_EQ(p->ExitStatus(), 1);
  EXPECT_NE(p->Stderr().find("Reading configuration failed."), std::string::npos) << p->Stderr();
  // The broker counts nothing under the engine's client id: the run ends before it gets in touch
  // with the broker.
  EXPECT_EQ(broker_.Count(kClientId), 0);
}

TEST_F(PavlonProgramTest, SecurityStoreFailureStopsBeforeTheTransport) {
  // A directory takes the place of the truststore file. It cannot be read as a file whatever user
  // runs the test, while permission bits would not keep root from reading.
  std::filesystem::create_directories(dir_.path() / "unreadable.json");
  // The first argument of writeConfiguration takes whole INI sections, the second takes single
  // keys without a section header of their own. The relative name has to lead to the directory
  // created above.
  auto p = run({writeConfiguration("", "TruststoreFullFilename = unreadable.json\n")});
  ASSERT_TRUE(p->Wait(10s));
  EXPECT_EQ(p->ExitStatus(), 1);
  auto lines = pavlonLines(p->Stderr());
  auto error = std::find(lines.begin(), lines.end(), "Error initializing security store.");
  ASSERT_NE(error, lines.end()) << p->Stderr();
  // The search begins at the first message and not at the top of the log, which makes the order
  // part of the check: "Cannot start application" has to follow the security-store error.
  ASSERT_NE(std::find(error, lines.end(), "Cannot start application"), lines.end()) << p->Stderr();
  // No client CEM or server actor was announced either, so the security store comes before the
  // whole start sequence and not just before the connection.
  EXPECT_TRUE(startingLines(p->Stderr()).empty());
  EXPECT_EQ(broker_.Count(kClientId), 0) << broker_.Log();
}

TEST_F(PavlonProgramTest, StartSequencesLogTheirLinesInOrder) {
  const std::vector<std::string> servers = {"Starting server CEM 'MyServerCem'", "Starting server GCP 'MyGcp'"};
  // Takes the first list by value, because it appends to it and returns it; `servers` stays
  // unchanged and can end several of the expected sequences.
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // One run of the engine for each entry. An empty `ini` shows the defaults: the six client CEMs
  // are on, and of the servers the CEM and the GCP start. With the generic client off, a
  // switched-off client CEM is logged as "Starting without ..."; with it on, the switched-off
  // emobility, inverter, hvac and grid clients give no line at all and whitegoods alone still
  // does. SubmeterLpcEnabled = 0 shows in the submeter's line, which names MPC without LPC.
  struct Case {
    std::string name, ini;
    std::vector<std::string> lines;
  } cases[] = {
      {"default", "",
       with({"Starting generic client CEM", "Starting emobility client CEM", "Starting inverter client CEM",
             "Starting hvac client CEM", "Starting grid client CEM", "Starting whitegoods client CEM"},
            servers)},
      {"all client switches off",
       "[CemClientConfiguration]\nCemEmobClientEnabled = 0\nCemInverterClientEnabled = 0\nCemHvacClientEnabled = 0\n"
       "CemWgClientEnabled = 0\nCemGridClientEnabled = 0\nCemGenericClientEnabled = 0\n",
       with({"Starting without generic client CEM", "Starting without emobility client CEM",
             "Starting without inverter client CEM", "Starting without hvac client CEM",
             "Starting without grid client CEM", "Starting without whitegoods client CEM"},
            servers)},
      {"generic only",
       "[CemClientConfiguration]\nCemEmobClientEnabled = 0\nCemInverterClientEnabled = 0\nCemHvacClientEnabled = 0\n"
       "CemWgClientEnabled = 0\nCemGridClientEnabled = 0\nCemGenericClientEnabled = 1\n",
       with({"Starting generic client CEM", "Starting without whitegoods client CEM"}, servers)},
      {"every server actor",
       "[CemClientConfiguration]\nCemGenericClientEnabled = 0\n"
       "[SubmeterServerConfiguration]\nSubmeterServerActorEnabled = 1\nSubmeterServerActorId = S1\n"
       "SubmeterLpcEnabled = 0\n[HeatpumpServerConfiguration]\nHeatpumpServerActorEnabled = 1\n"
       "HeatpumpServerActorId = HP\nCompressorServerActorEnabled = 1\nCompressorServerActorId = C1\n",
       with(with({"Starting without generic client CEM", "Starting emobility client CEM",
                  "Starting inverter client CEM", "Starting hvac client CEM", "Starting grid client CEM",
                  "Starting whitegoods client CEM"},
                 servers),
            {"Starting server Submeter 'S1' with MPC support", "Starting server Heatpump 'HP' with MPC & LPC support",
             "Starting server Compressor 'C1' on the parent Heatpump 'HP' with OHPCF support"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The returned process has already been connected, stopped by a signal and waited for, so its
    // exit status and its full log can be read at once.
    auto p = runUntilConnected(writeConfiguration(c.ini));
    EXPECT_EQ(p->ExitStatus(), 0);
    // The vectors are compared as a whole: an additional, a missing or a displaced line fails the
    // case.
    EXPECT_EQ(startingLines(p->Stderr()), c.lines) << p->Stderr();
    // Everything is built before the transport starts.
    auto lines = pavlonLines(p->Stderr());
    auto connected = std::find(lines.begin(), lines.end(), "We are connected.");
    ASSERT_NE(connected, lines.end());
    // From the connection line to the end of the log no actor may be started. An actor built after
    // the transport could miss messages that arrive as soon as the connection stands.
    EXPECT_TRUE(std::none_of(connected, lines.end(), [](auto& l) { return l.rfind("Starting ", 0) == 0; }));
  }
}

// Outside text in the engine's log: a message type that is not UTF-8 is
// written escaped, and the same message a thousand times is summarised; every
// one of them is either a line or counted in a summary.
TEST_F(PavlonProgramTest, OutsideTextIsOneEscapedLineAndAFloodIsSummarised) {
  auto p = run({writeConfiguration("")});
  ASSERT_TRUE(p->WaitForOutput("We are connected.", 10s)) << p->Stderr();
  auto sender = hesk::mqtt::NewClient(broker_.host(), broker_.port(), "pavlon-test-sender");
  ASSERT_TRUE(sender.has_value());
  // Builds the message text by hand and publishes it raw, because the type carries bytes that are
  // not UTF-8. The ASSERT inside leaves the lambda and not the test, so a failed publish is
  // reported and the loop goes on.
  auto send = [&](const std::string& type) {
    const std::string text =
        R"({"type": ")" + type + R"(", "source": "test", "specversion": "1.0", "id": "m-1", "data": {}})";
    ASSERT_TRUE((*sender)->PublishRaw("eebus/to_eebus", 1, false, text).has_value());
  };
  const int kFlood = 1000;
  // Byte FF cannot occur in UTF-8 at all. Byte C3 opens a two-byte sequence, but the "(" after it
  // is no continuation byte; being no hex digit, it also ends the escape in the C++ literal.
  for (int i = 0; i < kFlood; ++i) send("org.hesk.\xff\xc3(.x");
  // A type of its own marks the end of the flood. Once its line is in the log, the thousand
  // messages sent before it by the same client have been taken up.
  send("org.hesk.last");
  ASSERT_TRUE(p->WaitForOutput("No handler for message type org.hesk.last", 20s)) << p->Stderr();
  p->Signal(SIGTERM);
  ASSERT_TRUE(p->Wait(10s));
  EXPECT_EQ(p->ExitStatus(), 0);

  // In a raw string the backslashes are plain characters, so this is the escaped form as it stands
  // in the log. The literal ends at the closing parenthesis before the quote; the text itself ends
  // in "(.x".
  const std::string line = R"(warning [dorv_json_api] No handler for message type org.hesk.\xFF\xC3(.x)";
  const std::string summary = "warning [dorv_json_api] \u2026 repeated ";
  std::istringstream in(p->Stderr());
  int lines = 0, summarised = 0;
  for (std::string l; std::getline(in, l);) {
    // The raw byte FF may appear in no line of the log, whichever part of the engine wrote it.
    EXPECT_EQ(l.find('\xff'), std::string::npos) << "written as it came: " << l;
    // A message counts once through a line of its own or through the number in a summary. stoi
    // reads the digits right behind the prefix and stops at " times", so "repeated 900 times: ..."
    // adds 900. The log is read after the process has ended, so summaries written during the stop
    // are included.
    if (l == line) ++lines;
    if (l.rfind(summary, 0) == 0 && l.ends_with(" times: No handler for message type org.hesk.\\xFF\\xC3(.x"))
      summarised += std::stoi(l.substr(summary.size()));
  }
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 100);
  // With 100 lines written out, the summaries have to add up to 900. A smaller sum means a message
  // was lost without a trace, a larger one that a message was counted twice. The failure text is
  // cut to 4096 characters, since the log of a flood can be long.
  EXPECT_EQ(lines + summarised, kFlood) << p->Stderr().substr(0, 4096);
}

TEST_F(PavlonProgramTest, EveryStopSignalEndsTheEngineWithStatus0) {
  // One configuration serves the four runs, which follow one another: runUntilConnected returns
  // after the process has ended, so no two engines use the broker under the same client id at
  // once.
  const std::string configuration = writeConfiguration("");
  for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGABRT}) {
    SCOPED_TRACE(sig);
    auto p = runUntilConnected(configuration, sig);
    // Exited() tells a normal end from a death by the signal. The default action of each of these
    // four signals ends the process, so this holds only when the engine handles them itself.
    EXPECT_TRUE(p->Exited());
    EXPECT_EQ(p->ExitStatus(), 0);
  }
}

// The certificate is a pipe, so the start waits until the test writes it; a
// stop signal sent meanwhile must neither kill the engine nor get lost.
TEST_F(PavlonProgramTest, StopSignalDuringStartUpEndsTheEngineAfterTheStart) {
  // Opening a named pipe for reading blocks until somebody opens it for writing. That holds the
  // engine in the middle of its start for as long as the test wants.
  const auto fifo = dir_.path() / "slow-cert.der";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto p = run({writeConfiguration("", "CertificateFullFilename = slow-cert.der\n")});
  // This line shows that the engine is past its command line and at work on the configuration. The
  // pause after it gives the engine time to get to the pipe, a point where it writes nothing one
  // could wait for.
  ASSERT_TRUE(p->WaitForOutput("Configuration file: ", 10s)) << p->Stderr();
  std::this_thread::sleep_for(200ms);
  p->Signal(SIGTERM);
  // Time for a wrong reaction to show. An engine without its own handling of the signal would be
  // dead by now, and the check for a running process would catch it.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(p->Running()) << p->Stderr();
  {
    std::ofstream writer(fifo, std::ios::binary);  // meets the engine's reader
    // What is written does not matter to the test, only that the pipe delivers something and then
    // ends: the stream closes at the end of the block, and that gives the reader its end of file.
    writer << "cert";
  }
  ASSERT_TRUE(p->Wait(10s));
  EXPECT_TRUE(p->Exited());
  EXPECT_EQ(p->ExitStatus(), 0);
  // This is the last line of the default start sequence. It shows that the start ran to its end
  // after the signal and was not broken off halfway; the stop was remembered and carried out
  // afterwards.
  EXPECT_NE(p->Stderr().find("Starting server GCP 'MyGcp'"), std::string::npos) << p->Stderr();
}

TEST_F(PavlonProgramTest, RemoteScenarioIsLoadedBeforeTheConnectionIsLogged) {
  // `line` is the beginning of the expected log line, so the reason after "not loaded: " stays
  // open. The first scenario has two devices, but the count goes by entities: d:wb brings [1] and
  // [1, 1], d:hp brings none, which makes 2. The malformed one lacks the device's shipId and ski.
  struct Case {
    std::string name, scenario, line;
  } cases[] = {
      {"two devices",
       R"({"devices": [{"device": "d:wb", "shipId": "WB", "ski": "0123456789abcdef0123456789abcdef01234567",
            "entities": [{"entity": [1], "type": "EVSE"}, {"entity": [1, 1], "type": "EV", "parent": [1]}]},
          {"device": "d:hp", "shipId": "HP", "ski": "1123456789abcdef0123456789abcdef01234567"}]})",
       "Remote scenario loaded: 2 remote entities"},
      {"malformed", R"({"devices": [{"device": "d:wb"}]})", "Remote scenario not loaded: "},
  };
  const std::string configuration = writeConfiguration("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Overwrites the scenario of the case before. That engine has ended by then, so nobody still
    // reads the old text.
    const std::string file = dir_.Write("scenario.json", c.scenario).string();
    auto p = run({configuration}, {{"PAVLON_REMOTE_SCENARIO", file}});
    // Reached in the malformed case too: a scenario that cannot be loaded is logged, and the
    // engine goes on without it and ends with status 0.
    ASSERT_TRUE(p->WaitForOutput("We are connected.", 10s)) << p->Stderr();
    p->Signal(SIGTERM);
    ASSERT_TRUE(p->Wait(10s));
    EXPECT_EQ(p->ExitStatus(), 0);
    auto lines = pavlonLines(p->Stderr());
    auto loaded = std::find_if(lines.begin(), lines.end(), [&](auto& l) { return l.rfind(c.line, 0) == 0; });
    auto connected = std::find(lines.begin(), lines.end(), "We are connected.");
    ASSERT_NE(loaded, lines.end()) << p->Stderr();
    // Compares positions in the log. The scenario is settled, loaded or refused, before the
    // connection is reported, so a test that has seen the connection line can rely on the remote
    // devices.
    EXPECT_LT(loaded - lines.begin(), connected - lines.begin()) << p->Stderr();
  }
}

TEST_F(PavlonProgramTest, MissingLoggerConfigurationTurnsOnDebugAndRuns) {
  auto p = runUntilConnected(writeConfiguration("", "LoggerConfigFullFilename = nowhere.config\n"));
  EXPECT_EQ(p->ExitStatus(), 0);
  // The message repeats the file name as the configuration gives it, without the directory, so the
  // text can be compared literally wherever the test directory lies.
  EXPECT_NE(p->Stderr().find("Could not read logger config file from 'nowhere.config'. The default log level was "
                             "globally set to DEBUG."),
            std::string::npos)
      << p->Stderr();
}

TEST_F(PavlonProgramTest, BrokerLossAndReturnAreLogged) {
  auto p = run({writeConfiguration("")});
  ASSERT_TRUE(p->WaitForOutput("We are connected.", 10s)) << p->Stderr();
  broker_.Stop();
  // Expected and not asserted: should the line stay away, the broker is still started again and
  // the reconnection is judged on its own.
  EXPECT_TRUE(p->WaitForOutput("We are disconnected.", 10s)) << p->Stderr();
  broker_.Start();
  // A second connection line after the disconnection.
  bool reconnected = false;
  // WaitForOutput cannot serve here, as the first "We are connected." is still in the log and
  // would satisfy it at once. The loop counts the lines instead and needs two, in up to 100 rounds
  // of 100 ms, about ten seconds.
  for (int i = 0; i < 100 && !reconnected; ++i) {
    auto lines = pavlonLines(p->Stderr());
    reconnected = std::count(lines.begin(), lines.end(), "We are connected.") >= 2;
    if (!reconnected) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(reconnected) << p->Stderr();
  p->Signal(SIGTERM);
  ASSERT_TRUE(p->Wait(10s));
  EXPECT_EQ(p->ExitStatus(), 0);
}

// Plain MQTT to the broker maps none of the TLS libraries: their pages and
// relocations would cost the engine some 0.9 MB it does not use.
TEST_F(PavlonProgramTest, PlainMqttLoadsNoTlsLibrary) {
  auto p = run({writeConfiguration("")});
  ASSERT_TRUE(p->WaitForOutput("We are connected.", 10s)) << p->Stderr();
  // On Linux this file lists what is mapped into the process, with the path of each mapped
  // library. It exists only while the process lives, so it is read before the stop signal.
  std::ifstream maps("/proc/" + std::to_string(p->pid()) + "/maps");
  std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  // Guards the checks below, which look for absence: had the file not been readable, `all` would
  // be empty and no library would be found in it either. The program's own path has to be there.
  ASSERT_NE(all.find("/pavlon"), std::string::npos);
  // The first two are the libraries of OpenSSL, the third is the asynchronous Paho MQTT client
  // built with TLS. The names carry no version or suffix, so the search finds a library under
  // whatever version is installed.
  for (const char* library : {"libssl", "libcrypto", "libpaho-mqtt3as"})
    EXPECT_EQ(all.find(library), std::string::npos) << library << " is mapped";
  p->Signal(SIGTERM);
  ASSERT_TRUE(p->Wait(10s));
  EXPECT_EQ(p->ExitStatus(), 0);
}

// ---- heartbeat of the grid server CEM -------------------------------------

// Lines of the scenario journal, parsed.
std::vector<Json::Value> journalLines(const std::filesystem::path& path) {
  // Reads the whole journal anew on each call. A file that does not exist yet gives an empty list,
  // so callers may poll before the engine has written anything.
  std::vector<Json::Value> lines;
  std::ifstream in(path);
  for (std::string text; std::getline(in, text);) {
    // The engine may be in the middle of writing the last line while this reads. Such a piece does
    // not parse, comes back as null and is left out; the next poll finds it complete.
    Json::Value v = pavlon_test::parse(text);
    if (!v.isNull()) lines.push_back(v);
  }
  return lines;
}

// The "datagram" lines to one device, each as "<classifier> <record> <data>".
std::vector<std::string> datagramsTo(const std::filesystem::path& journal, const std::string& to) {
  std::vector<std::string> out;
  // With an empty indentation the writer puts the value on one line. jsoncpp keeps the members of
  // an object sorted by name, so the text does not depend on the order in which they were set and
  // can be compared with a literal.
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  for (const auto& line : journalLines(journal)) {
    if (line["kind"] != "datagram" || line["to"] != to) continue;
    // A copy, so that the timestamp can be replaced. The rest is compared as it stands.
    Json::Value data = line["data"];
    // Timestamps change from run to run.
    if (data.isMember("timestamp")) data["timestamp"] = "<now>";
    // Gives for instance: notify DeviceDiagnosisStateData {"operatingState":"failure"}. The sender
    // is not part of the text; tests that need it read the parsed journal line.
    out.push_back(line["classifier"].asString() + " " + line["record"].asString() + " " +
                  Json::writeString(writer, data));
  }
  return out;
}

// Waits until the journal holds at least `n` datagrams to `to`. The number counts from the start
// of the engine and not from the call, so the tests pass running totals: 3 after the start, 10
// after seven more. False after ten seconds; the steady clock keeps that limit when the system
// time is changed.
bool waitForDatagrams(const std::filesystem::path& journal, const std::string& to, std::size_t n) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    if (datagramsTo(journal, to).size() >= n) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The n-th (from 1) of the values `seen()` gives, waited for up to ten
// seconds; null, and a failure naming `what`, when it does not come.
template <class Seen>
Json::Value waitForNth(Seen seen, std::size_t n, const std::string& what) {
  // `seen` is called afresh in each round and has to return the whole list so far, oldest first.
  // `n` must be at least 1, as element n - 1 is returned. The short pause of 5 ms matters where
  // the caller has to answer the value within a second.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    auto values = seen();
    if (values.size() >= n) return values[n - 1];
    std::this_thread::sleep_for(5ms);
  }
  // Records the failure without leaving the test, since a function that returns a value cannot use
  // the fatal assertions. The caller goes on with null, and its own checks on the members then
  // fail too.
  ADD_FAILURE() << "no " << what << " " << n;
  return {};
}

// Each of the two remote devices reads two records and subscribes, which brings three datagrams:
// two replies and one result. Both helpers wait for these three, so a test knows what the journal
// holds before it acts. start() has to come first; closeAway() needs the running engine and the
// client that startEngine connected.
class HeartbeatProgramTest : public ScenarioRun {
 protected:
  // Runs the engine with two subscribing devices d:meter and d:away until
  // d:meter has read and subscribed.
  void start() {
    const std::string scenario = dir_.Write("scenario.json", R"({"journal": "journal.jsonl", "devices": [
        {"device": "d:meter", "shipId": "M-1", "ski": "1111111111111111111111111111111111111111",
         "entities": [{"entity": [1], "type": "SubMeterElectricity", "subscribeDeviceDiagnosis": true}]},
        {"device": "d:away", "shipId": "A-1", "ski": "2222222222222222222222222222222222222222",
         "entities": [{"entity": [1], "type": "SubMeterElectricity", "subscribeDeviceDiagnosis": true}]}]})")
                                     .string();
    // A fatal failure inside startEngine leaves only startEngine. The macro makes this function
    // return as well, before it waits for datagrams from an engine that did not come up.
    ASSERT_NO_FATAL_FAILURE(startEngine(scenario, kWithoutGridClient, "heartbeat-test"));
    ASSERT_TRUE(waitForDatagrams(journal, kMeter, 3)) << engine->Stderr();
  }

  // Once d:away has read and subscribed, its SHIP connection is closed (its
  // subscription stays with the engine).
  void closeAway() {
    // Closing the connection earlier could cut off the answers, and the device would then not be
    // the subscriber without a connection that the test needs.
    ASSERT_TRUE(waitForDatagrams(journal, kAway, 3)) << engine->Stderr();
    EXPECT_EQ(request("ship.closeConnection", R"({"ski": "2222222222222222222222222222222222222222"})")["data"],
              Result(0, ""));
  }

  // An address as the journal writes it under "to": the device, its entity in brackets and the
  // number of the feature. It is compared as a whole string, so a change to the scenario's device
  // or entity has to be repeated here.
  static constexpr const char* kMeter = "d:meter:[1]:2";
  static constexpr const char* kAway = "d:away:[1]:2";
  // The grid and inverter client CEMs' heartbeat senders take
  // "generic.heartbeat" too (they read no actor id); these runs watch the
  // other senders alone.
  static constexpr const char* kWithoutGridClient =
      "[CemClientConfiguration]\nCemGridClientEnabled = 0\nCemInverterClientEnabled = 0\nCemGenericClientEnabled = 0\nCemEmobClientEnabled = 0\n";
};

// Sends accepted, refused and wrongly addressed requests in a mixed order and then compares the
// complete list of datagrams. What a refused request must not cause is thus covered by the list
// and needs no waiting of its own.
TEST_F(HeartbeatProgramTest, TheServerCemsHeartbeatReachesItsSubscriber) {
  start();
  closeAway();
  // Before the first heartbeat request the heartbeat record is empty, and the state already reads
  // normal operation. The result line is the answer to the subscription.
  EXPECT_EQ(datagramsTo(journal, kMeter),
            (std::vector<std::string>{R"(reply DeviceDiagnosisHeartbeatData {})",
                                      R"(reply DeviceDiagnosisStateData {"operatingState":"normalOperation"})",
                                      R"(result ResultData {"errorNumber":0})"}));
  for (int i = 0; i < 3; ++i) {
    const auto reply = request("generic.heartbeat", R"({"actorId": "MyServerCem", "heartbeatTimeout": 5})");
    EXPECT_EQ(reply["type"], "org.hesk.generic.result");
    EXPECT_EQ(reply["data"], Result(0, ""));
  }
  EXPECT_EQ(request("generic.errorState", R"({"actorId": "MyServerCem", "error": true})")["data"], Result(0, ""));
  EXPECT_EQ(request("generic.errorState", R"({"actorId": "MyServerCem", "error": false})")["data"], Result(0, ""));

  // Nacks, conversion failures, addressing: nothing is sent, the next request is served.
  auto nack = request("generic.heartbeat", R"({"actorId": "MyServerCem"})");
  EXPECT_EQ(nack["source"], "heartbeat");
  EXPECT_EQ(nack["data"], Result(1, "Could not set heartbeat (missing heartbeatTimeout value)"));
  EXPECT_EQ(request("generic.errorState", R"({"actorId": "MyServerCem"})")["data"],
            Result(1, "Could not set errorState (missing error value)"));
  for (const char* bad : {R"({"actorId": "MyServerCem", "heartbeatTimeout": -1})",
                          R"({"actorId": "MyServerCem", "heartbeatTimeout": "5"})",
                          R"({"actorId": "MyServerCem", "error": "yes"})"}) {
    // Picks the message type by the member in the text: error" with its closing quote occurs in
    // the third body only, so the two with a timeout go out as heartbeats and the last as an error
    // state.
    const std::string type = std::string(bad).find("error\"") != std::string::npos ? "generic.errorState"
                                                                                      : "generic.heartbeat";
    // These values have the wrong sign or JSON type. Only the error number is checked, because the
    // text comes from the conversion and is not part of what this test fixes.
    EXPECT_EQ(request(type, bad)["data"]["errorNumber"], 1) << bad;
  }
  EXPECT_EQ(request("generic.heartbeat", R"({"actorId": "Nobody", "heartbeatTimeout": 5})")["data"],
            Result(1, "actor not found:Nobody"));
  // The server CEM has no parent, so a request that names one does not find it, although the actor
  // id is right. The request after this one shows that an empty parent counts as none.
  EXPECT_EQ(request("generic.heartbeat", R"({"actorId": "MyServerCem", "parentId": "x", "heartbeatTimeout": 5})")["data"],
            Result(1, "actor not found:MyServerCem"));
  EXPECT_EQ(request("generic.heartbeat", R"({"actorId": "MyServerCem", "parentId": "", "heartbeatTimeout": 0})")["data"],
            Result(0, ""));
  // 4294967295 is the largest 32-bit unsigned value. It has to arrive undiminished, as
  // PT4294967295S in the last heartbeat below.
  EXPECT_EQ(request("generic.heartbeat", R"({"actorId": "MyServerCem", "heartbeatTimeout": 4294967295})")["data"],
            Result(0, ""));

  // Three datagrams date from the start. Seven follow: three heartbeats, two states and the
  // heartbeats with the timeouts 0 and 4294967295.
  ASSERT_TRUE(waitForDatagrams(journal, kMeter, 10)) << engine->Stderr();
  auto lines = datagramsTo(journal, kMeter);
  lines.erase(lines.begin(), lines.begin() + 3);
  const std::string hb = R"(notify DeviceDiagnosisHeartbeatData {"heartbeatCounter":)";
  // The counter runs from 1 to 5 without a gap although several heartbeat requests were refused in
  // between: a refused request uses up no number. The error states stand between 3 and 4 and do
  // not touch it.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       hb + R"(1,"heartbeatTimeout":"PT5S","timestamp":"<now>"})",
                       hb + R"(2,"heartbeatTimeout":"PT5S","timestamp":"<now>"})",
                       hb + R"(3,"heartbeatTimeout":"PT5S","timestamp":"<now>"})",
                       R"(notify DeviceDiagnosisStateData {"operatingState":"failure"})",
                       R"(notify DeviceDiagnosisStateData {"operatingState":"normalOperation"})",
                       hb + R"(4,"heartbeatTimeout":"PT0S","timestamp":"<now>"})",
                       hb + R"(5,"heartbeatTimeout":"PT4294967295S","timestamp":"<now>"})",
                   }));
  // The device whose connection was closed subscribed too, and gets
  // nothing more than its read answers and its subscription's result.
  EXPECT_EQ(datagramsTo(journal, kAway), (std::vector<std::string>{
                                              R"(reply DeviceDiagnosisHeartbeatData {})",
                                              R"(reply DeviceDiagnosisStateData {"operatingState":"normalOperation"})",
                                              R"(result ResultData {"errorNumber":0})"}));

  stop();
}

// The road through the test build: two client CEMs host heartbeat senders,
// the test domain's remote kinds host heartbeat receivers.
class HeartbeatRoadTest : public HeartbeatProgramTest {
 protected:
  void startRoad() {
    // Replaces the program that the fixture runs, so it has to be set before startEngine. The
    // remote kinds this test needs exist in the test build.
    binary_ = hesk::testing::Built(PAVLON_TESTKIND_BINARY);
    const std::string scenario = writeScenario(R"({"device": "d:gen", "shipId": "G-1",
        "ski": "3333333333333333333333333333333333333333",
        "entities": [{"entity": [1], "type": "Generic", "subscribeDeviceDiagnosis": true}]})");
    ASSERT_NO_FATAL_FAILURE(startEngine(scenario, kWithoutGridClient, "heartbeat-road"));
    // Both client CEMs and the server CEM: a read of each record and a subscription each.
    ASSERT_TRUE(waitForDatagrams(journal, "d:gen:[1]:2", 9)) << engine->Stderr();
  }
};

TEST_F(HeartbeatRoadTest, ClientCemsSendAndRemoteKindsReceive) {
  startRoad();
  // One request without an actor reaches both client CEMs' senders; the
  // server CEM holds no actor "".
  EXPECT_EQ(request("generic.heartbeat", R"({"actorId": "", "heartbeatTimeout": 4})")["data"], Result(0, ""));
  // Nine datagrams date from the start, and one heartbeat from each of the two client CEMs makes
  // eleven.
  ASSERT_TRUE(waitForDatagrams(journal, "d:gen:[1]:2", 11)) << engine->Stderr();
  // A set of the senders. Two notifications from one sender would leave a single entry, so the
  // size 2 shows that both client CEMs sent. Both carry counter 1: each sender counts for itself.
  std::set<std::string> sources;
  for (const auto& line : journalLines(journal))
    if (line["kind"] == "datagram" && line["classifier"] == "notify") {
      EXPECT_EQ(line["data"]["heartbeatTimeout"], "PT4S");
      EXPECT_EQ(line["data"]["heartbeatCounter"], 1);
      sources.insert(line["from"].asString());
    }
  EXPECT_EQ(sources.size(), 2u);

  // A remote device's heartbeat and states reach its remote actor's receiver.
  control(R"({"cmd": "notify", "actorId": "d:gen:[1]", "record": "DeviceDiagnosisHeartbeatData",
              "data": {"heartbeatTimeout": "PT30S", "heartbeatCounter": 7,
                       "timestamp": {"dateTime": "2026-12-16T15:00:00.000Z"}}})");
  ASSERT_TRUE(waitFor("org.hesk.generic.heartbeat", 1)) << engine->Stderr();
  Json::Value heartbeat;
  heartbeat["heartbeatTimeout"] = 30;
  heartbeat["actorId"] = "d:gen:[1]";
  // The whole object is compared. "PT30S" has become the number 30, and the counter and timestamp
  // that the remote device sent are not passed on.
  EXPECT_EQ(notifications("org.hesk.generic.heartbeat")[0]["data"], heartbeat);
  control(R"({"cmd": "notify", "actorId": "d:gen:[1]", "record": "DeviceDiagnosisStateData",
              "data": {"operatingState": 2}})");
  ASSERT_TRUE(waitFor("org.hesk.generic.errorState", 1)) << engine->Stderr();
  // The state was sent as the number 2 and not by name, and it arrives as an error. The two writes
  // after it use names.
  EXPECT_EQ(notifications("org.hesk.generic.errorState")[0]["data"]["error"], true);
  control(R"({"cmd": "notify", "actorId": "d:gen:[1]", "record": "DeviceDiagnosisStateData",
              "data": {"operatingState": "standby"}})");
  // An operating state that the engine does not take is logged and dropped. Waiting for the line
  // makes sure it has been dealt with before the next state goes out, so that the count of events
  // below means something.
  ASSERT_TRUE(engine->WaitForOutput("Received invalid operating state \"standby\" from d:gen", 10s))
      << engine->Stderr();
  control(R"({"cmd": "notify", "actorId": "d:gen:[1]", "record": "DeviceDiagnosisStateData",
              "data": {"operatingState": "normalOperation"}})");
  ASSERT_TRUE(waitFor("org.hesk.generic.errorState", 2)) << engine->Stderr();
  EXPECT_EQ(notifications("org.hesk.generic.errorState").size(), 2u) << "standby gives no event";
  const std::string err = engine->Stderr();
  std::size_t standby = 0;
  // Counts the occurrences in the log, each search beginning one character behind the last hit.
  // One remote device sent the state once, so the line may stand there once: the notification must
  // not be handled or reported twice.
  for (auto at = err.find("Received invalid operating state"); at != std::string::npos;
       at = err.find("Received invalid operating state", at + 1))
    ++standby;
  EXPECT_EQ(standby, 1u);
  stop();
}

// ---- limitation of power consumption: the grid client CEM's remote CEMs ----

// A remote CEM d:dso:[1] that describes its limit 3 and its keys 1 (failsafe
// limit) and 2 (failsafe duration) and announces LPC scenarios 1 to 4, and a
// remote CEM d:dso:[2] that has described nothing yet.
class LpcProgramTest : public ScenarioRun {
 protected:
  void startLpc() {
    // The ids in the descriptions are the ones the engine has to use later: a write to this CEM
    // names limit 3, key 1 or key 2 because the device said so. Entity [2] describes nothing, so
    // the engine knows no id to write to.
    startGrid(R"({"device": "d:dso", "shipId": "DSO-1", "ski": "5555555555555555555555555555555555555555",
          "entities": [{"entity": [1], "type": "CEM", "scenarios": {"limitationOfPowerConsumption": [1, 2, 3, 4]},
                        "data": {"LoadControlLimitDescriptionListData": {"loadControlLimitDescriptionData": [
                                   {"limitId": 3, "scopeType": "activePowerLimit", "limitDirection": "consume"}]},
                                 "DeviceConfigurationKeyValueDescriptionListData": {"deviceConfigurationKeyValueDescriptionData": [
                                   {"keyId": 1, "keyName": "failsafeConsumptionActivePowerLimit"},
                                   {"keyId": 2, "keyName": "failsafeDurationMinimum"}]}}},
                       {"entity": [2], "type": "CEM"}]})",
              "lpc-test");
  }

  // Runs the engine on the remote devices `devices` until the grid client
  // CEM has announced two actors.
  void startGrid(const std::string& devices, const std::string& clientId) {
    ASSERT_NO_FATAL_FAILURE(startEngine(writeScenario(devices), "", clientId));
    // One announcement for each of the two remote entities in the scenario. Before that, a request
    // that names an actor could come too early and be answered with "actor not found".
    ASSERT_TRUE(waitFor("org.hesk.actorAdded", 2)) << engine->Stderr();
  }
};

TEST_F(LpcProgramTest, ARemoteCemsLimitsAndFailsafeValuesReachTheApi) {
  startLpc();
  const auto added = notifications("org.hesk.actorAdded");
  EXPECT_EQ(added[0]["source"], "gridTransformer");
  EXPECT_EQ(added[0]["data"]["actorType"], "RemoteCem");
  EXPECT_EQ(added[0]["data"]["actorId"], "d:dso:[1]");

  control(R"({"cmd": "notify", "actorId": "d:dso:[1]", "record": "LoadControlLimitListData",
              "data": {"loadControlLimitData": [{"limitId": 3, "isLimitActive": true, "value": {"number": 4200, "scale": 0}}]}})");
  // Two keys in one datagram: each comes out as a notification of its own, told apart by the key
  // ids that the device described at the start.
  control(R"({"cmd": "notify", "actorId": "d:dso:[1]", "record": "DeviceConfigurationKeyValueListData",
              "data": {"deviceConfigurationKeyValueData": [{"keyId": 1, "value": {"scaledNumber": {"number": 3000, "scale": 0}}},
                                                           {"keyId": 2, "value": {"duration": "PT7200S"}}]}})");
  control(R"({"cmd": "notify", "actorId": "d:dso:[1]", "record": "ElectricalConnectionCharacteristicListData",
              "data": {"electricalConnectionCharacteristicData": [
                {"characteristicContext": "entity", "characteristicType": "powerConsumptionNominalMax", "value": {"number": 11, "scale": 3}},
                {"characteristicContext": "entity", "characteristicType": "contractualConsumptionNominalMax", "value": {"number": 40, "scale": 3}}]}})");
  // The expected data, still without the actor id that the loop adds. Scaled numbers pass through
  // with number and scale as sent, 11 with scale 3 stays that way, while the duration "PT7200S"
  // becomes the plain number 7200.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"generic.lpc.consumptionPowerLimit", R"({"limit": {"value": {"number": 4200, "scale": 0}, "isActive": true}})"},
      {"generic.lpc.failsafeConsumptionPowerLimit", R"({"value": {"number": 3000, "scale": 0}})"},
      {"generic.lpc.failsafeDurationMinimum", R"({"value": 7200})"},
      {"generic.lpc.powerConsumptionNominalMax", R"({"value": {"number": 11, "scale": 3}})"},
      {"generic.lpc.contractualPowerConsumptionNominalMax", R"({"value": {"number": 40, "scale": 3}})"}};
  for (const auto& [name, data] : expected) {
    // Each type is awaited on its own, so the test does not depend on the order in which the
    // notifications arrive.
    ASSERT_TRUE(waitFor("org.hesk." + name, 1)) << name << engine->Stderr();
    const auto note = notifications("org.hesk." + name).front();
    Json::Value withActor = parseOrFail(data);
    withActor["actorId"] = "d:dso:[1]";
    EXPECT_EQ(note["data"], withActor) << name;
    EXPECT_EQ(note["source"], "gridTransformer") << name;
  }
  // Under the notification topic's own path.
  bool onItsPath = false;
  // The dots of the message type become slashes behind "eebus/from_eebus/". One type is enough
  // here; the measurement test checks the topic for each of its rows.
  for (const auto& m : replies.Messages())
    onItsPath = onItsPath || m.topic == "eebus/from_eebus/org/hesk/generic/lpc/failsafeDurationMinimum";
  EXPECT_TRUE(onItsPath);
  stop();
}

TEST_F(LpcProgramTest, WritesGoOutAtOnceAndTheirVerdictFollows) {
  startLpc();
  const auto accepted = request("generic.lpc.consumptionPowerLimit",
                                R"({"actorId": "d:dso:[1]", "limit": {"value": {"number": 5000, "scale": 0}, "isActive": true}})");
  // This success says that the write went out, not that the remote CEM took it. The verdict comes
  // later, as a separate remoteResult message.
  EXPECT_EQ(accepted["data"], Result(0, ""));
  // Read without waiting: the write has to be in the journal by the time the reply is here.
  auto lines = writes();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["actorId"], "d:dso:[1]");
  EXPECT_EQ(lines[0]["dataId"], 10002);
  EXPECT_EQ(lines[0]["record"], "LoadControlLimitListData");
  EXPECT_EQ(lines[0]["data"], parseOrFail(R"({"loadControlLimitData": [{"limitId": 3, "isLimitActive": true,
                                                                  "value": {"number": 5000, "scale": 0}}]})"));
  // Two steps for the remote side. The first deletes the time period of limit 3, because the new
  // limit has none and an old one would otherwise go on applying. The second marks the data as
  // partial, so that just the fields it contains are replaced.
  EXPECT_EQ(lines[0]["filter"], parseOrFail(R"([{"cmdControl": {"delete": {}},
      "dataSelectors": [{"LoadControlLimitListDataSelectors": {"limitId": 3}}],
      "dataElements": {"LoadControlLimitDataElements": {"timePeriod": {}}}}, {"cmdControl": {"partial": {}}}])"));
  control(R"({"cmd": "answer", "actorId": "d:dso:[1]", "result": 0})");
  ASSERT_TRUE(waitFor("org.hesk.ship.remoteResult", 1)) << engine->Stderr();
  const auto first = notifications("org.hesk.ship.remoteResult")[0];
  // The verdict carries the same relation as the reply to the request. That is how an application
  // with several writes under way finds the one that is meant.
  EXPECT_EQ(first["relation"], accepted["relation"]);
  EXPECT_EQ(first["data"], Result(0, "Remote accepted write"));

  // 86400 seconds is the highest duration accepted, as 86401 is refused below. It also goes out in
  // seconds, as PT86400S and not as one day.
  const auto rejected = request("generic.lpc.failsafeDurationMinimum", R"({"actorId": "d:dso:[1]", "value": 86400})");
  EXPECT_EQ(rejected["data"], Result(0, ""));
  control(R"({"cmd": "answer", "actorId": "d:dso:[1]", "result": 7})");
  ASSERT_TRUE(waitFor("org.hesk.ship.remoteResult", 2)) << engine->Stderr();
  // The remote side's result 7 is not handed on. Whatever it stands for there, the application
  // gets error number 1 and a fixed text.
  EXPECT_EQ(notifications("org.hesk.ship.remoteResult")[1]["data"], Result(1, "Remote rejected write"));
  lines = writes();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["dataId"], 10008);
  EXPECT_EQ(lines[1]["data"], parseOrFail(R"({"deviceConfigurationKeyValueData": [{"keyId": 2, "value": {"duration": "PT86400S"}}]})"));

  // Refused requests: their nacks, nothing written.
  struct Case {
    // The durations 7199 and 86401 lie one second outside the accepted range on either side. A
    // string or a fraction gets a different text than a whole number out of range. `nack` is
    // compared as a whole, including the blank at the end of "Could not set power limit ". The
    // rows for d:dso:[2] carry good values and fail because that entity has described nothing.
    const char* type;
    const char* data;
    const char* nack;
  } cases[] = {
      {"generic.lpc.consumptionPowerLimit", R"({"actorId": "d:dso:[1]", "limit": {"value": {"number": -1, "scale": 0}, "isActive": true}})",
       "Could not set power limit "},
      {"generic.lpc.consumptionPowerLimit", R"({"actorId": "d:dso:[1]"})", "Could not set power limit (missing value)"},
      {"generic.lpc.failsafeDurationMinimum", R"({"actorId": "d:dso:[1]", "value": 7199})", "Could not set failsafe duration minimum"},
      {"generic.lpc.failsafeDurationMinimum", R"({"actorId": "d:dso:[1]", "value": 86401})", "Could not set failsafe duration minimum"},
      {"generic.lpc.failsafeDurationMinimum", R"({"actorId": "d:dso:[1]", "value": -1})", "Could not set failsafe duration minimum"},
      {"generic.lpc.failsafeDurationMinimum", R"({"actorId": "d:dso:[1]", "value": "7200"})",
       "Could not set failsafe duration minimum (value missing or not integral)"},
      {"generic.lpc.failsafeDurationMinimum", R"({"actorId": "d:dso:[1]", "value": 7200.5})",
       "Could not set failsafe duration minimum (value missing or not integral)"},
      {"generic.lpc.failsafeConsumptionPowerLimit", R"({"actorId": "d:dso:[1]"})",
       "Could not set failsafe consumption power limit (missing value)"},
      // No selector yet: the entity has described nothing.
      {"generic.lpc.consumptionPowerLimit", R"({"actorId": "d:dso:[2]", "limit": {"value": {"number": 1, "scale": 0}, "isActive": true}})",
       "Could not set power limit "},
      {"generic.lpc.failsafeConsumptionPowerLimit", R"({"actorId": "d:dso:[2]", "value": {"number": 1, "scale": 0}})",
       "Could not set failsafe consumption power limit"},
      {"generic.lpc.failsafeDurationMinimum", R"({"actorId": "d:dso:[2]", "value": 7200})", "Could not set failsafe duration minimum"},
  };
  for (const auto& c : cases) {
    const auto nack = request(c.type, c.data);
    EXPECT_EQ(nack["source"], "lpc") << c.data;
    EXPECT_EQ(nack["data"], Result(1, c.nack)) << c.data;
  }
  // Still the two writes from above: not one of the refused requests reached the remote side.
  EXPECT_EQ(writes().size(), 2u);
  stop();
}

// ---- monitoring: the grid client CEM's submeters and grid connection points ----

// A submeter d:site:[1] (MPC 1-5, LPC 1-4) and a grid connection point
// d:site:[2] (MGCP 1-7); what their adapters report comes from the control
// FIFO's "report" command.
class MeasurementProgramTest : public LpcProgramTest {
 protected:
  void startMeasurements() {
    // The type of the entity decides what is announced: SubMeterElectricity becomes a "Submeter",
    // GridConnectionPointOfPremises a "GridConnectionPoint". The scenario numbers tell which parts
    // of a use case the device supports.
    startGrid(R"({"device": "d:site", "shipId": "SITE-1", "ski": "6666666666666666666666666666666666666666",
          "entities": [{"entity": [1], "type": "SubMeterElectricity",
                        "scenarios": {"monitoringOfPowerConsumption": [1, 2, 3, 4, 5],
                                      "limitationOfPowerConsumption": [1, 2, 3, 4]}},
                       {"entity": [2], "type": "GridConnectionPointOfPremises",
                        "scenarios": {"monitoringOfGridConnectionPoint": [1, 2, 3, 4, 5, 6, 7]}}]})",
              "measurement-test");
  }

  void report(const std::string& actorId, const std::string& useCase, const std::string& operation,
              const std::string& value) {
    // `value` is put into the command as it stands and has to be complete JSON, such as an object
    // or "{}". The other three are placed between quotes without escaping, so they must contain
    // neither quotes nor backslashes.
    control(R"({"cmd": "report", "actorId": ")" + actorId + R"(", "useCase": ")" + useCase +
            R"(", "operation": ")" + operation + R"(", "value": )" + value + "}");
  }

  static constexpr const char* kSubmeter = "d:site:[1]";
  static constexpr const char* kGcp = "d:site:[2]";
};

TEST_F(MeasurementProgramTest, EveryReportedValueBecomesItsNotification) {
  startMeasurements();
  // Keyed by actor id, so the order in which the two entities are announced does not matter.
  std::map<std::string, std::string> types;
  for (const auto& added : notifications("org.hesk.actorAdded"))
    types[added["data"]["actorId"].asString()] = added["data"]["actorType"].asString();
  EXPECT_EQ(types, (std::map<std::string, std::string>{{kSubmeter, "Submeter"}, {kGcp, "GridConnectionPoint"}}));

  // A scaled number is number times ten to the power of scale: 2305 with scale -1 is 230.5. The
  // engine has to pass on both parts as they are and not the product.
  const std::string m = R"({"value": {"number": 2305, "scale": -1}, "valueState": "normal"})";
  const std::string c = R"({"min": {"number": 0, "scale": 0}, "max": {"number": 32, "scale": 0}})";
  struct Row {
    // `type` is written with slashes, as the topic has it, and turned into the message type by
    // replacing them with dots: "mpc/powerTotal" gives the topic ending generic/mpc/powerTotal and
    // the type org.hesk.generic.mpc.powerTotal.
    std::string operation, value, type, key;  // key empty: the value is the data
  };
  const std::string mpc = "monitoringOfPowerConsumption";
  // The current is reported for phases a and c alone and must arrive without a "b". The
  // constraints of the produced energy are empty, so their notification consists of the actor id
  // and nothing else.
  const std::vector<Row> mpcRows = {
      {"onPowerTotal", m, "mpc/powerTotal", "power"},
      {"onPowerTotalConstraints", c, "mpc/powerTotalConstraints", ""},
      {"onPowerPhases", R"({"a": )" + m + R"(, "b": )" + m + R"(, "c": )" + m + "}", "mpc/powerPhases", "power"},
      {"onPowerPhasesConstraints", c, "mpc/powerPhasesConstraints", ""},
      {"onEnergyConsumedTotal", m, "mpc/energyConsumedTotal", "energy"},
      {"onEnergyConsumedTotalConstraints", c, "mpc/energyConsumedTotalConstraints", ""},
      {"onEnergyProducedTotal", R"({"value": {"number": 7, "scale": 3}})", "mpc/energyProducedTotal", "energy"},
      {"onEnergyProducedTotalConstraints", "{}", "mpc/energyProducedTotalConstraints", ""},
      {"onCurrentPhases", R"({"a": )" + m + R"(, "c": )" + m + "}", "mpc/currentPhases", "current"},
      {"onCurrentPhasesConstraints", c, "mpc/currentPhasesConstraints", ""},
      {"onVoltage",
       R"({"a-n": )" + m + R"(, "b-n": )" + m + R"(, "c-n": )" + m + R"(, "a-b": )" + m + R"(, "b-c": )" + m +
           R"(, "c-a": )" + m + "}",
       "mpc/voltage", "voltage"},
      {"onVoltageConstraints", c, "mpc/voltageConstraints", ""},
      {"onFrequency", R"({"value": {"number": 50, "scale": 0}})", "mpc/frequency", "frequency"},
      {"onFrequencyConstraints", c, "mpc/frequencyConstraints", ""},
  };
  const std::string mgcp = "monitoringOfGridConnectionPoint";
  const std::vector<Row> mgcpRows = {
      {"onPvFeedInLimit", R"({"number": 70, "scale": 0})", "mgcp/pvFeedInLimit", "pvFeedInLimit"},
      {"onMomentaryPower", m, "mgcp/momentaryPower", "momentaryPower"},
      {"onFeedInEnergy", m, "mgcp/feedInEnergy", "feedInEnergy"},
      {"onConsumedEnergy", m, "mgcp/consumedEnergy", "consumedEnergy"},
      {"onMomentaryCurrent", R"({"b": )" + m + "}", "mgcp/momentaryCurrent", "momentaryCurrent"},
      {"onGridVoltage", R"({"a-b": )" + m + "}", "mgcp/gridVoltage", "voltage"},
      {"onGridFrequency", R"({"value": {"number": 4998, "scale": -2}, "valueState": "outOfRange"})",
       "mgcp/gridFrequency", "frequency"},
  };
  // Each report twice: two equal notifications.
  for (int i = 0; i < 2; ++i) {
    // The 14 and 7 rows are all sent, twice over, before the first check. The 42 reports thus run
    // through the engine back to back, and each check picks its two by type.
    for (const auto& row : mpcRows) report(kSubmeter, mpc, row.operation, row.value);
    for (const auto& row : mgcpRows) report(kGcp, mgcp, row.operation, row.value);
  }
  // The ASSERTs in here leave the lambda only, so a row that fails does not keep the rows after it
  // from being checked.
  auto check = [&](const std::string& actorId, const Row& row) {
    SCOPED_TRACE(row.operation);
    std::string type = "org.hesk.generic." + row.type;
    std::replace(type.begin(), type.end(), '/', '.');
    ASSERT_TRUE(waitFor(type, 2)) << engine->Stderr();
    Json::Value data = parseOrFail(row.value);
    // With a key the report becomes the value of that member: under "power" for onPowerTotal.
    // Without one, as for constraints, the members "min" and "max" stand at the top. The actor id
    // is added beside them in both cases.
    if (!row.key.empty()) {
      Json::Value keyed(Json::objectValue);
      keyed[row.key] = data;
      data = keyed;
    }
    data["actorId"] = actorId;
    const auto sent = notifications(type);
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& note : sent) {
      EXPECT_EQ(note["data"], data);
      EXPECT_EQ(note["source"], "gridTransformer");
    }
    // Counts the messages on the topic separately, since notifications() selects by message type:
    // a message with the right type on a wrong topic would pass the checks above.
    std::size_t onItsPath = 0;
    for (const auto& message : replies.Messages())
      if (message.topic == "eebus/from_eebus/org/hesk/generic/" + row.type) ++onItsPath;
    EXPECT_EQ(onItsPath, 2u);
  };
  for (const auto& row : mpcRows) check(kSubmeter, row);
  for (const auto& row : mgcpRows) check(kGcp, row);
  stop();
}

TEST_F(MeasurementProgramTest, AReportToARemovedSubmeterGivesNothing) {
  startMeasurements();
  control(R"({"cmd": "remove", "actorId": "d:site:[1]"})");
  ASSERT_TRUE(waitFor("org.hesk.actorRemoved", 1)) << engine->Stderr();
  const auto removed = notifications("org.hesk.actorRemoved").front();
  EXPECT_EQ(removed["data"]["actorType"], "Submeter");
  EXPECT_EQ(removed["data"]["actorId"], kSubmeter);

  report(kSubmeter, "monitoringOfPowerConsumption", "onPowerTotal", R"({"value": {"number": 1, "scale": 0}})");
  // The line shows that the report has been handled. Without this wait the check at the end, that
  // no notification came, could run before the engine had looked at the report.
  ASSERT_TRUE(engine->WaitForOutput("Scenario control: unknown actor; skipped: ", 10s)) << engine->Stderr();
  // The engine goes on: the grid connection point still reports, requests
  // are answered.
  report(kGcp, "monitoringOfGridConnectionPoint", "onMomentaryPower", R"({"value": {"number": 2, "scale": 0}})");
  ASSERT_TRUE(waitFor("org.hesk.generic.mgcp.momentaryPower", 1)) << engine->Stderr();
  const auto answer = request("generic.errorState", R"({"error": false})");
  EXPECT_TRUE(answer.isObject());
  // Checked last, after a later report and a later request have been answered. A notification
  // caused by the earlier report would have been sent before those.
  EXPECT_TRUE(notifications("org.hesk.generic.mpc.powerTotal").empty());
  stop();
}

// ---- power-limitation server of the grid server CEM ----------------------

// An energy guard d:guard of the scenario, subscribed to the server CEM's
// limit and failsafe values, writes them; the test plays the application
// that approves the writes.
class LpcServerProgramTest : public ScenarioRun {
 protected:
  void startGuard() {
    const std::string scenario = writeScenario(R"({"device": "d:guard", "shipId": "GUARD-1",
        "ski": "4444444444444444444444444444444444444444", "entities": [{"entity": [1], "type": "GridGuard"}]})");
    ASSERT_NO_FATAL_FAILURE(startEngine(scenario, "", "lpc-application"));
    // One subscription for each record the tests watch. Each is answered with a result, so two
    // datagrams precede what a test causes; that is why the tests begin with guardLines(2) and
    // count from there.
    for (const char* record : {"LoadControlLimitListData", "DeviceConfigurationKeyValueListData"})
      control(R"({"cmd": "subscribe", "actorId": "d:guard:[1]", "localActorId": "MyServerCem", "record": ")" +
              std::string(record) + R"("})");
    ASSERT_TRUE(waitForDatagrams(journal, kGuard, 2)) << engine->Stderr();
    EXPECT_EQ(datagramsTo(journal, kGuard), (std::vector<std::string>{R"(result ResultData {"errorNumber":0})",
                                                                      R"(result ResultData {"errorNumber":0})"}));
  }

  // Both arguments are JSON text placed inside the limit object. `extra` follows the value
  // directly and therefore has to bring its own leading comma, as in the calls with a
  // "timePeriod". The limit is always number 0 of MyServerCem, and active.
  void writeLimit(const std::string& value, const std::string& extra = "") {
    control(R"({"cmd": "write", "actorId": "d:guard:[1]", "localActorId": "MyServerCem", "record": "LoadControlLimitListData",)"
            R"( "data": {"loadControlLimitData": [{"limitId": 0, "isLimitActive": true, "value": )" +
            value + extra + "}]}}");
  }

  // The approval requests seen so far, parsed, with the topic they came on.
  std::vector<std::pair<std::string, Json::Value>> approvals() { return received(kApproval); }
  // `n` counts the approval requests since the engine started, so each further write of a test
  // needs the next number. A refused write that never reaches the application does not take one.
  Json::Value waitForApproval(std::size_t n) {
    return waitForNth([&] { return notifications(kApproval); }, n, "approval request");
  }
  void answer(const Json::Value& request, const std::string& type, const std::string& data) {
    // The reply names the id of the approval request in "relation"; that ties it to the pending
    // write. `type` is given without "org.hesk.", which is added here.
    const std::string text = R"({"type": "org.hesk.)" + type + R"(", "source": "app", "specversion": "1.0", "relation": ")" +
                             request["id"].asString() + R"(", "data": )" + data + "}";
    ASSERT_TRUE(requests->PublishRaw("eebus/to_eebus", 1, false, text).has_value());
  }
  // The lines to the guard after the first `skip`.
  std::vector<std::string> guardLines(std::size_t skip) {
    auto lines = datagramsTo(journal, kGuard);
    // The smaller of the two numbers keeps the erase within the list when fewer lines than `skip`
    // have arrived; the result is then empty.
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(skip, lines.size())));
    return lines;
  }

  static constexpr const char* kGuard = "d:guard:[1]:2";
  static constexpr const char* kApproval = "generic.lpc.consumptionPowerLimit";
};

// Follows one guard through its writes with a running count of its datagrams: 2 from the
// subscriptions, 4 after the accepted limit, 5 after the read, 8 after three rejections, 10 after
// two refusals and 11 after the last read. A step added in the middle shifts the later totals.
TEST_F(LpcServerProgramTest, AGuardsLimitIsStoredOnlyWhenTheApplicationAcceptsInTime) {
  startGuard();
  const std::string rejected = R"(result ResultData {"errorNumber":7})";

  // Accepted within the second: written, notified, read back with the time left.
  writeLimit(R"({"number": 4200, "scale": 0})", R"(, "timePeriod": {"endTime": {"duration": "PT1H"}})");
  // The engine waits about a second for the answer. The approval is therefore awaited with short
  // pauses, and the checks up to answer() must stay quick, or the engine rejects the write by
  // itself.
  Json::Value approval = waitForApproval(1);
  EXPECT_EQ(approvals()[0].first, "eebus/from_eebus/org/hesk/generic/lpc/consumptionPowerLimit");
  EXPECT_FALSE(approval["id"].asString().empty());
  EXPECT_EQ(approval["source"], "cemActor");
  EXPECT_EQ(approval["data"]["actorId"], "MyServerCem");
  EXPECT_EQ(approval["data"]["limit"]["value"]["number"], 4200);
  EXPECT_EQ(approval["data"]["limit"]["isActive"], true);
  // The guard sent one hour, 3600 seconds, and the application is told the time that is left. Ten
  // seconds of slack cover a slow run.
  EXPECT_GE(approval["data"]["limit"]["duration"].asInt(), 3590);
  EXPECT_EQ(approval["data"]["writer"]["deviceAddress"], "d:guard");
  EXPECT_EQ(approval["data"]["writer"]["shipId"], "GUARD-1");
  EXPECT_EQ(approval["data"]["writer"]["ski"], "4444444444444444444444444444444444444444");
  answer(approval, "generic.lpc.consumptionPowerLimitResult", R"({"accept": true})");
  ASSERT_TRUE(waitForDatagrams(journal, kGuard, 4)) << engine->Stderr();
  auto lines = guardLines(2);
  ASSERT_EQ(lines.size(), 2u);
  // Only the beginning is compared, because what follows contains the remaining time. The
  // notification stands before the result: subscribers hear of the new limit before the writer
  // gets its confirmation.
  EXPECT_EQ(lines[0].rfind(R"(notify LoadControlLimitListData {"loadControlLimitData":[{"isLimitActive":true,"limitId":0,)", 0), 0u)
      << lines[0];
  EXPECT_EQ(lines[1], R"(result ResultData {"errorNumber":0})");
  control(R"({"cmd": "read", "actorId": "d:guard:[1]", "localActorId": "MyServerCem", "record": "LoadControlLimitListData"})");
  ASSERT_TRUE(waitForDatagrams(journal, kGuard, 5)) << engine->Stderr();
  // The read is the last thing that was asked for and nothing else is under way, so its reply is
  // the last line of the journal.
  const auto read = journalLines(journal).back();
  EXPECT_EQ(read["classifier"], "reply");
  const auto& limit = read["data"]["loadControlLimitData"][0];
  EXPECT_EQ(limit["value"]["number"], 4200);
  EXPECT_EQ(limit["isLimitChangeable"], true);
  // An hour less the few moments since the write, such as PT3599S. The beginning "PT35" allows for
  // some 100 seconds and at the same time rules out the original PT3600S: the stored limit counts
  // down.
  EXPECT_EQ(limit["timePeriod"]["endTime"]["duration"].asString().rfind("PT35", 0), 0u) << limit;

  // Rejected, answered with another reply type, or not answered: nothing stored or notified.
  writeLimit(R"({"number": 5000, "scale": 0})");
  answer(waitForApproval(2), "generic.lpc.consumptionPowerLimitResult", R"({"accept": false})");
  ASSERT_TRUE(waitForDatagrams(journal, kGuard, 6)) << engine->Stderr();
  writeLimit(R"({"number": 5000, "scale": 0})");
  // This answer has the right relation and accepts, but it is the reply type for another setting.
  // It must count as a rejection.
  answer(waitForApproval(3), "generic.lpc.failsafeDurationMinimumResult", R"({"accept": true})");
  ASSERT_TRUE(waitForDatagrams(journal, kGuard, 7)) << engine->Stderr();
  writeLimit(R"({"number": 5000, "scale": 0})");
  waitForApproval(4);
  // The clock starts when the test has seen the approval request, which is a little after the
  // engine began to wait. The lower bound therefore lies 50 ms under the second, and the upper one
  // leaves room for polling and a busy machine.
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitForDatagrams(journal, kGuard, 8)) << engine->Stderr();
  const auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_GE(waited, 950ms);
  EXPECT_LE(waited, 1500ms);
  EXPECT_EQ(guardLines(5), (std::vector<std::string>{rejected, rejected, rejected}));
  EXPECT_TRUE(engine->WaitForOutput("Did not receive reply in time. Rejecting power limit...", 1s));

  // Refused before the application is asked: a negative limit, a duration of 7199 s.
  writeLimit(R"({"number": -1, "scale": 0})");
  control(R"({"cmd": "write", "actorId": "d:guard:[1]", "localActorId": "MyServerCem", "record": "DeviceConfigurationKeyValueListData",)"
          R"( "data": {"deviceConfigurationKeyValueData": [{"keyId": 1, "value": {"duration": "PT7199S"}}]}})");
  ASSERT_TRUE(waitForDatagrams(journal, kGuard, 10)) << engine->Stderr();
  EXPECT_EQ(guardLines(8), (std::vector<std::string>{rejected, rejected}));
  // Four approval requests came from the four limits before. The negative limit and the short
  // duration were turned down by the engine itself, with the same result 7 for the guard.
  EXPECT_EQ(approvals().size(), 4u);
  control(R"({"cmd": "read", "actorId": "d:guard:[1]", "localActorId": "MyServerCem", "record": "LoadControlLimitListData"})");
  ASSERT_TRUE(waitForDatagrams(journal, kGuard, 11)) << engine->Stderr();
  // Three writes of 5000 and one of -1 came after the accepted one, and the value is still 4200.
  EXPECT_EQ(journalLines(journal).back()["data"]["loadControlLimitData"][0]["value"]["number"], 4200);

  stop();
}

TEST_F(LpcServerProgramTest, TheApplicationsSettersNotifyTheGuardOrAnswerTheirNack) {
  startGuard();
  // Before any written limit "inactive" and "expired" are refused.
  auto nack = request("generic.lpc.consumptionPowerLimitInactive", R"({"actorId": "MyServerCem"})");
  EXPECT_EQ(nack["source"], "lpc");
  EXPECT_EQ(nack["data"], Result(1, "Cannot set limit as inactive because no limit ever has been written"));
  EXPECT_EQ(request("generic.lpc.failsafeDurationMinimum", R"({"actorId": "MyServerCem", "value": 3600})")["data"],
            Result(1, "Failsafe duration minimum must be at least 7200 seconds."));
  EXPECT_EQ(request("generic.lpc.powerConsumptionNominalMax", R"({"actorId": "MyServerCem"})")["data"],
            Result(1, "Could not set power consumption nominal max (missing value)"));
  EXPECT_EQ(request("generic.lpc.failsafeConsumptionPowerLimit",
                    R"({"actorId": "MyServerCem", "value": {"number": -1, "scale": 0}})")["data"],
            Result(1, "LPC failsafe consumption power limit cannot be negative."));
  // Nothing beyond the two subscription results: the refused setters sent no datagram to the
  // guard.
  EXPECT_EQ(guardLines(2), std::vector<std::string>{});

  EXPECT_EQ(request("generic.lpc.failsafeDurationMinimum", R"({"actorId": "MyServerCem", "value": 7200})")["data"],
            Result(0, ""));
  EXPECT_EQ(request("generic.lpc.failsafeConsumptionPowerLimit",
                    R"({"actorId": "MyServerCem", "value": {"number": 3, "scale": 3}})")["data"],
            Result(0, ""));
  ASSERT_TRUE(waitForDatagrams(journal, kGuard, 4)) << engine->Stderr();
  // One notification for each setter, holding the key that changed and not the whole list: key 1
  // for the duration, then key 0 for the power limit. The duration of 7200 seconds is the smallest
  // that is accepted.
  EXPECT_EQ(guardLines(2),
            (std::vector<std::string>{
                R"(notify DeviceConfigurationKeyValueListData {"deviceConfigurationKeyValueData":[{"isValueChangeable":true,"keyId":1,"value":{"duration":"PT7200S"}}]})",
                R"(notify DeviceConfigurationKeyValueListData {"deviceConfigurationKeyValueData":[{"isValueChangeable":true,"keyId":0,"value":{"scaledNumber":{"number":3,"scale":3}}}]})"}));

  // After an accepted limit: inactive keeps its value, expired its duration 0.
  writeLimit(R"({"number": 4200, "scale": 0})", R"(, "timePeriod": {"endTime": {"duration": "PT1H"}})");
  // The limit has to come from the guard and be accepted first, since "inactive" and "expired" are
  // refused as long as no limit was written. It adds two datagrams, the notification and the
  // result.
  answer(waitForApproval(1), "generic.lpc.consumptionPowerLimitResult", R"({"accept": true})");
  ASSERT_TRUE(waitForDatagrams(journal, kGuard, 6)) << engine->Stderr();
  EXPECT_EQ(request("generic.lpc.consumptionPowerLimitInactive", R"({"actorId": "MyServerCem"})")["data"], Result(0, ""));
  EXPECT_EQ(request("generic.lpc.consumptionPowerLimitExpired", R"({"actorId": "MyServerCem"})")["data"], Result(0, ""));
  ASSERT_TRUE(waitForDatagrams(journal, kGuard, 8)) << engine->Stderr();
  std::vector<Json::Value> limits;
  for (const auto& line : journalLines(journal))
    if (line["to"] == kGuard && line["classifier"] == "notify" && line["record"] == "LoadControlLimitListData")
      limits.push_back(line["data"]["loadControlLimitData"][0]);
  // The first is the accepted write, the second comes from "inactive", the third from "expired".
  // The value 4200 survives both requests; what changes is the active flag, and for "expired" also
  // the duration, which becomes PT0S.
  ASSERT_EQ(limits.size(), 3u);
  EXPECT_EQ(limits[1]["isLimitActive"], false);
  EXPECT_EQ(limits[1]["value"]["number"], 4200);
  EXPECT_EQ(limits[2]["isLimitActive"], false);
  EXPECT_EQ(limits[2]["value"]["number"], 4200);
  EXPECT_EQ(limits[2]["timePeriod"]["endTime"]["duration"], "PT0S");

  stop();
}


// A monitoring appliance d:app of the scenario, which the tests subscribe to
// the engine's own actors, and the datagrams it gets.
class ApplianceRun : public ScenarioRun {
 protected:
  // Runs the engine with the appliance under the INI file's `extra`
  // sections, until it is connected.
  void startWithAppliance(const std::string& extra, const std::string& clientId) {
    const std::string scenario = writeScenario(R"({"device": "d:app", "shipId": "APP-1",
        "ski": "5555555555555555555555555555555555555555", "entities": [{"entity": [1], "type": "Generic"}]})");
    // No subscription is made here. The derived classes subscribe to the actors they test and wait
    // for the results, so their counts of datagrams start from different numbers.
    ASSERT_NO_FATAL_FAILURE(startEngine(scenario, extra, clientId));
  }

  // The journal lines to the appliance after the first `skip`, parsed.
  std::vector<Json::Value> appLines(std::size_t skip) {
    // Selects the same lines as datagramsTo does for the appliance, so positions and counts from
    // one can be used with the other. Here the lines stay parsed, for tests that need the sender,
    // the filter or single members.
    std::vector<Json::Value> out;
    for (const auto& line : journalLines(journal))
      if (line["kind"] == "datagram" && line["to"] == kApp) out.push_back(line);
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(skip, out.size())));
    return out;
  }

  static constexpr const char* kApp = "d:app:[1]:2";
};

// The grid connection point "MyGcp" and the submeter "MySubmeter" (with LPC)
// of a running engine, and a monitoring appliance d:app subscribed to both.
class MeasurementServerProgramTest : public ApplianceRun {
 protected:
  void startAppliance() {
    ASSERT_NO_FATAL_FAILURE(
        startWithAppliance("[SubmeterServerConfiguration]\nSubmeterServerActorEnabled = 1\n", "measurement-application"));
    // Each pair is one subscription and brings one result, three in all. The grid connection point
    // needs two, because its feed-in limit is kept in the configuration record and not among the
    // measurements.
    for (const auto& [local, record] : std::vector<std::pair<std::string, std::string>>{
             {"MyGcp", "MeasurementListData"},
             {"MyGcp", "DeviceConfigurationKeyValueListData"},
             {"MySubmeter", "MeasurementListData"}})
      control(R"({"cmd": "subscribe", "actorId": "d:app:[1]", "localActorId": ")" + local + R"(", "record": ")" +
              record + R"("})");
    ASSERT_TRUE(waitForDatagrams(journal, kApp, 3)) << engine->Stderr();
  }

  // Sends the request, expects success and returns the one datagram the
  // appliance gets for it.
  Json::Value setAndSee(const std::string& type, const std::string& data) {
    // Counted before the request, so that the lines after it are the ones the request caused. A
    // test must therefore have no other datagram under way when it calls this. The checks are the
    // non-fatal kind, as the function returns a value.
    const std::size_t before = appLines(0).size();
    EXPECT_EQ(request(type, data)["data"], Result(0, "")) << type;
    EXPECT_TRUE(waitForDatagrams(journal, kApp, before + 1)) << type;
    const auto lines = appLines(before);
    EXPECT_EQ(lines.size(), 1u) << type;
    return lines.empty() ? Json::Value() : lines[0];
  }
  // The measurement ids of a list (measurement or constraints) in order.
  static std::vector<int> idsOf(const Json::Value& line, const char* list) {
    std::vector<int> ids;
    // A line without the list yields no element, and the result is empty. A comparison with
    // expected ids then fails instead of passing by chance.
    for (const auto& e : line["data"][list]) ids.push_back(e["measurementId"].asInt());
    return ids;
  }
  void read(const std::string& local, const std::string& record) {
    // With an empty `local` the command names no local actor. The tests use that for
    // NodeManagementUseCaseData, which belongs to the engine as a whole and not to one of its
    // actors.
    control(R"({"cmd": "read", "actorId": "d:app:[1]", )" +
            (local.empty() ? std::string() : R"("localActorId": ")" + local + R"(", )") + R"("record": ")" + record +
            R"("})");
  }
  Json::Value readAndSee(const std::string& local, const std::string& record) {
    const std::size_t before = appLines(0).size();
    read(local, record);
    EXPECT_TRUE(waitForDatagrams(journal, kApp, before + 1)) << record;
    const auto lines = appLines(before);
    // The last line, taken as the reply to the read. When nothing arrived the wait above has
    // already recorded a failure, and the caller gets null.
    return lines.empty() ? Json::Value() : lines.back();
  }
};

TEST_F(MeasurementServerProgramTest, EverySetterReachesTheSubscribedAppliance) {
  startAppliance();
  const std::string m = R"({"value": {"number": 230, "scale": 0}})";
  struct Row {
    std::string type, data;
    std::string from;  // the engine's feature
    std::string record;
    std::vector<int> ids;
  };
  // Endings of the address in "from": the feature that holds the measurements of the submeter, and
  // the one of the grid connection point. Both actors number their measurements from 0, so an id
  // says which value is meant only together with the sender.
  const std::string sub = ":1020", gcp = ":1030";
  // The ids follow the phases in a fixed order. On the submeter the currents a, b and c are 10, 11
  // and 12, so a request with a and c gives {10, 12}. On the grid connection point a lone current
  // b is 4, and of its voltages "a-n" is 6 and "c-a" is 11. A phase left out of the request is
  // left out of the notification.
  const std::vector<Row> rows = {
      {"generic.mpc.powerTotal", R"({"actorId": "MySubmeter", "power": )" + m + "}", sub, "MeasurementListData", {0}},
      {"generic.mpc.powerPhases", R"({"actorId": "MySubmeter", "power": {"a": )" + m + R"(, "b": )" + m +
                                      R"(, "c": )" + m + "}}",
       sub, "MeasurementListData", {1, 2, 3}},
      {"generic.mpc.energyConsumedTotal", R"({"actorId": "MySubmeter", "energy": )" + m + "}", sub,
       "MeasurementListData", {8}},
      {"generic.mpc.energyProducedTotal", R"({"actorId": "MySubmeter", "energy": )" + m + "}", sub,
       "MeasurementListData", {9}},
      {"generic.mpc.currentPhases", R"({"actorId": "MySubmeter", "current": {"a": )" + m + R"(, "c": )" + m + "}}",
       sub, "MeasurementListData", {10, 12}},
      {"generic.mpc.voltage", R"({"actorId": "MySubmeter", "voltage": {"a-n": )" + m + R"(, "b-n": )" + m +
                                  R"(, "c-n": )" + m + R"(, "a-b": )" + m + R"(, "b-c": )" + m + R"(, "c-a": )" + m +
                                  "}}",
       sub, "MeasurementListData", {13, 14, 15, 16, 17, 18}},
      {"generic.mpc.frequency", R"({"actorId": "MySubmeter", "frequency": )" + m + "}", sub, "MeasurementListData",
       {19}},
      {"generic.mgcp.momentaryPower", R"({"actorId": "MyGcp", "momentaryPower": )" + m + "}", gcp,
       "MeasurementListData", {0}},
      {"generic.mgcp.feedInEnergy", R"({"actorId": "MyGcp", "feedInEnergy": )" + m + "}", gcp,
       "MeasurementListData", {1}},
      {"generic.mgcp.consumedEnergy", R"({"actorId": "MyGcp", "consumedEnergy": )" + m + "}", gcp,
       "MeasurementListData", {2}},
      {"generic.mgcp.momentaryCurrent", R"({"actorId": "MyGcp", "momentaryCurrent": {"b": )" + m + "}}", gcp,
       "MeasurementListData", {4}},
      {"generic.mgcp.gridVoltage", R"({"actorId": "MyGcp", "voltage": {"a-n": )" + m + R"(, "c-a": )" + m + "}}", gcp,
       "MeasurementListData", {6, 11}},
      {"generic.mgcp.gridFrequency", R"({"actorId": "MyGcp", "frequency": )" + m + "}", gcp, "MeasurementListData",
       {12}},
  };
  for (const auto& row : rows) {
    // The rows run one after the other, and each waits for its own datagram. The notification
    // contains the values just set and not those stored by earlier rows, which the comparison of
    // the ids shows.
    const auto line = setAndSee(row.type, row.data);
    EXPECT_TRUE(line["from"].asString().ends_with(row.from)) << row.type << " " << line["from"];
    EXPECT_EQ(line["classifier"], "notify") << row.type;
    EXPECT_EQ(line["record"], row.record) << row.type;
    EXPECT_EQ(idsOf(line, "measurementData"), row.ids) << row.type;
    for (const auto& e : line["data"]["measurementData"]) {
      EXPECT_EQ(e["value"]["number"], 230) << row.type;
      EXPECT_EQ(e["valueSource"], "measuredValue") << row.type;
      EXPECT_EQ(e["valueType"], "value") << row.type;
    }
  }
  const auto limit = setAndSee("generic.mgcp.pvFeedInLimit",
                               R"({"actorId": "MyGcp", "pvFeedInLimit": {"number": 70, "scale": 0}})");
  // The feed-in limit comes from another feature than the measurements and has the form of a
  // configuration key, with the scaled number passed on unchanged.
  EXPECT_TRUE(limit["from"].asString().ends_with(":1032")) << limit["from"];
  EXPECT_EQ(limit["data"], parseOrFail(R"({"deviceConfigurationKeyValueData": [{"keyId": 0,
                                     "value": {"scaledNumber": {"number": 70, "scale": 0}}}]})"));

  // The seven constraint requests; voltage constraints for all six voltages.
  const std::string c = R"("min": {"number": 0, "scale": 0}, "max": {"number": 400, "scale": 0})";
  // A constraint request has one pair of bounds for its whole group. It is spread over the phases:
  // the request for the currents yields entries for 10, 11 and 12, although the current of phase b
  // was never set.
  const std::vector<std::pair<std::string, std::vector<int>>> constraints = {
      {"generic.mpc.powerTotalConstraints", {0}},         {"generic.mpc.powerPhasesConstraints", {1, 2, 3}},
      {"generic.mpc.energyConsumedTotalConstraints", {8}}, {"generic.mpc.energyProducedTotalConstraints", {9}},
      {"generic.mpc.currentPhasesConstraints", {10, 11, 12}}, {"generic.mpc.voltageConstraints", {13, 14, 15, 16, 17, 18}},
      {"generic.mpc.frequencyConstraints", {19}}};
  for (const auto& [type, ids] : constraints) {
    const auto line = setAndSee(type, R"({"actorId": "MySubmeter", )" + c + "}");
    EXPECT_EQ(line["record"], "MeasurementConstraintsListData") << type;
    EXPECT_EQ(idsOf(line, "measurementConstraintsData"), ids) << type;
    EXPECT_EQ(line["data"]["measurementConstraintsData"][0]["valueRangeMax"]["number"], 400) << type;
  }

  // Reads: the descriptions, and the values stored.
  const auto descriptions = readAndSee("MySubmeter", "MeasurementDescriptionListData");
  EXPECT_EQ(descriptions["classifier"], "reply");
  // The numbering has a gap: the ids 4 to 7 do not occur. The list includes values that no request
  // has set yet, such as 11, the current of phase b.
  EXPECT_EQ(idsOf(descriptions, "measurementDescriptionData"),
            (std::vector<int>{0, 1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
  EXPECT_EQ(descriptions["data"]["measurementDescriptionData"][0],
            parseOrFail(R"({"measurementId": 0, "commodityType": "electricity", "measurementType": "power",
                      "scopeType": "acPowerTotal", "unit": "W"})"));
  const auto parameters = readAndSee("MyGcp", "ElectricalConnectionParameterDescriptionListData");
  // Thirteen fits the ids 0 to 12 of the grid connection point, of which the rows above use 12 as
  // the highest.
  EXPECT_EQ(parameters["data"]["electricalConnectionParameterDescriptionData"].size(), 13u);
  const auto values = readAndSee("MyGcp", "MeasurementListData");
  // Unlike the descriptions, the stored values are just those that were set: 0, 1, 2 and 12 by
  // single requests, 4 by the current, 6 and 11 by the voltages. Setting one value leaves the
  // others in place.
  EXPECT_EQ(idsOf(values, "measurementData"), (std::vector<int>{0, 1, 2, 4, 6, 11, 12}));

  // Missing members.
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> nacks = {
      {"generic.mpc.powerTotal", "MySubmeter", "mpc", "Set total power failed: 'power' element not set"},
      {"generic.mpc.powerPhases", "MySubmeter", "mpc", "Set phase power failed: 'power' element not set"},
      {"generic.mpc.voltage", "MySubmeter", "mpc", "Set phase voltage failed: 'voltage' element not set"},
      {"generic.mgcp.momentaryCurrent", "MyGcp", "mgcp",
       "Set phase momentaryCurrent failed: 'momentaryCurrent' element not set"},
      {"generic.mgcp.gridVoltage", "MyGcp", "mgcp", "Set phase voltage failed: 'voltage' element not set"},
      {"generic.mgcp.active", "MyGcp", "active", "Could not activate/deactivate: Element 'active' missing"}};
  const std::size_t before = appLines(0).size();
  for (const auto& [type, actor, source, text] : nacks) {
    const auto reply = request(type, R"({"actorId": ")" + actor + R"("})");
    EXPECT_EQ(reply["source"], source) << type;
    EXPECT_EQ(reply["data"], Result(1, text)) << type;
  }
  // Refused requests send nothing.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(appLines(before).size(), 0u);

  stop();
}

TEST_F(MeasurementServerProgramTest, SwitchingMgcpOffAndOnDeletesAndRepublishes) {
  startAppliance();
  const std::string m = R"({"value": {"number": 42, "scale": 0}})";
  setAndSee("generic.mgcp.momentaryPower", R"({"actorId": "MyGcp", "momentaryPower": )" + m + "}");
  // Asks anew on each call, as the announcement changes during the test. Each call also adds its
  // own reply to the lines of the appliance, so `before` has to be taken after it and not earlier.
  auto announced = [&] {
    // As the grid connection point; the grid client CEM announces the use
    // case as monitoring appliance.
    const auto reply = readAndSee("", "NodeManagementUseCaseData");
    for (const auto& info : reply["data"]["useCaseInformation"])
      for (const auto& support : info["useCaseSupport"])
        if (info["actor"] == "GridConnectionPoint" && support["useCaseName"] == "monitoringOfGridConnectionPoint")
          return true;
    return false;
  };
  EXPECT_TRUE(announced());

  // Read after announced(), whose reply is already among the lines and must not count towards the
  // two expected next.
  std::size_t before = appLines(0).size();
  EXPECT_EQ(request("generic.mgcp.active", R"({"actorId": "MyGcp", "active": false})")["data"], Result(0, ""));
  // Switching off sends one datagram per subscribed record, the measurements first and then the
  // configuration. The second comes although no feed-in limit was set in this test.
  ASSERT_TRUE(waitForDatagrams(journal, kApp, before + 2));
  auto lines = appLines(before);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["record"], "MeasurementListData");
  // The filter's delete command is what tells the subscriber to drop the data it holds.
  EXPECT_EQ(lines[0]["filter"][0]["cmdControl"], parseOrFail(R"({"delete": {}})"));
  EXPECT_EQ(lines[1]["record"], "DeviceConfigurationKeyValueListData");
  EXPECT_EQ(lines[1]["filter"][0]["cmdControl"], parseOrFail(R"({"delete": {}})"));
  EXPECT_FALSE(announced());

  // Off: acknowledged, nothing sent; a value set meanwhile is kept.
  before = appLines(0).size();
  EXPECT_EQ(request("generic.mgcp.active", R"({"actorId": "MyGcp", "active": false})")["data"], Result(0, ""));
  EXPECT_EQ(request("generic.mgcp.feedInEnergy", R"({"actorId": "MyGcp", "feedInEnergy": )" + m + "}")["data"],
            Result(0, ""));
  // A string is no truth value here: the request is refused, and the state stays off. That matters
  // for the check that follows, which expects silence.
  EXPECT_EQ(request("generic.mgcp.active", R"({"actorId": "MyGcp", "active": "yes"})")["data"]["errorNumber"], 1);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(appLines(before).size(), 0u);

  EXPECT_EQ(request("generic.mgcp.active", R"({"actorId": "MyGcp", "active": true})")["data"], Result(0, ""));
  // `before` was taken while the point was off and nothing has been sent since, so the two new
  // datagrams are those of switching on.
  ASSERT_TRUE(waitForDatagrams(journal, kApp, before + 2));
  lines = appLines(before);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["record"], "MeasurementListData");
  // Id 0 is the momentary power that was set before the switch-off, id 1 the energy that was set
  // while it was off. Both come in one list, so the values are kept through the off state and
  // published together.
  EXPECT_EQ(idsOf(lines[0], "measurementData"), (std::vector<int>{0, 1}));
  EXPECT_EQ(lines[1]["record"], "DeviceConfigurationKeyValueListData");
  EXPECT_TRUE(announced());

  stop();
}

// ---- the local heat pump ---------------------------------------------------

// The heat pump "MyHeatpump" of a running engine, with a monitoring
// appliance d:app subscribed to its measurements.
class HeatPumpProgramTest : public ApplianceRun {
 protected:
  void startHeatPump() {
    ASSERT_NO_FATAL_FAILURE(
        startWithAppliance("[HeatpumpServerConfiguration]\nHeatpumpServerActorEnabled = 1\n", "heatpump-application"));
    control(R"({"cmd": "subscribe", "actorId": "d:app:[1]", "localActorId": "MyHeatpump", "record": "MeasurementListData"})");
    // The single datagram is the result of the subscription. The tests count on from there, the
    // first measurement being number 2.
    ASSERT_TRUE(waitForDatagrams(journal, kApp, 1)) << engine->Stderr();
  }
};

TEST_F(HeatPumpProgramTest, TheHeatPumpServesItsMeasurementsAndHeatPumpsComeAndGo) {
  startHeatPump();
  const std::string stderrText = engine->Stderr();
  EXPECT_NE(stderrText.find("Starting server Heatpump 'MyHeatpump' with MPC & LPC support"), std::string::npos);
  EXPECT_NE(stderrText.find("Adding JSON API actor (actorId: MyHeatpump)"), std::string::npos);

  EXPECT_EQ(request("generic.mpc.powerTotal",
                    R"({"actorId": "MyHeatpump", "power": {"value": {"number": 1500, "scale": 0}}})")["data"],
            Result(0, ""));
  ASSERT_TRUE(waitForDatagrams(journal, kApp, 2)) << engine->Stderr();
  const auto toApp = datagramsTo(journal, kApp);
  // Looks for the record and the number in the text of the last datagram. That is enough to tell
  // that the value arrived; the exact form is covered by the test of the submeter.
  EXPECT_NE(toApp.back().find("MeasurementListData"), std::string::npos) << toApp.back();
  EXPECT_NE(toApp.back().find("1500"), std::string::npos) << toApp.back();

  EXPECT_EQ(request("hvac.addHeatPump", R"({"actorId": "HP2"})")["data"], Result(0, ""));
  // The id is taken now, so the second request must be refused and leave the first heat pump as it
  // is. The request for its power below shows that it still answers.
  auto refused = request("hvac.addHeatPump", R"({"actorId": "HP2"})");
  EXPECT_EQ(refused["source"], "HvacTransformer");
  EXPECT_EQ(refused["data"], Result(1, "Couldn't add: an actor with this ID already exists: HP2"));
  EXPECT_TRUE(engine->WaitForOutput("Error while attempting to add HeatPump (id: HP2)", 5s)) << engine->Stderr();
  EXPECT_EQ(request("generic.mpc.powerTotal", R"({"actorId": "HP2", "power": {"value": {"number": 1, "scale": 0}}})")["data"],
            Result(0, ""));
  EXPECT_EQ(request("hvac.removeHeatPump", R"({"actorId": "HP2"})")["data"], Result(0, ""));
  // A second removal gets an error of its own and is not accepted in silence. The power request
  // after it fails at the addressing, which shows that the actor itself is gone and not merely its
  // entry among the heat pumps.
  EXPECT_EQ(request("hvac.removeHeatPump", R"({"actorId": "HP2"})")["data"],
            Result(1, "Couldn't remove: an actor with this ID doesn't exist: HP2"));
  EXPECT_EQ(request("generic.mpc.powerTotal", R"({"actorId": "HP2", "power": {"value": {"number": 1, "scale": 0}}})")["data"],
            Result(1, "actor not found:HP2"));

  stop();
}


// ---- the local compressor --------------------------------------------------

// The heat pump "MyHeatpump" with its compressor "MyCompressor", the
// appliance d:app subscribed to the compressor's power sequences.
class CompressorProgramTest : public ApplianceRun {
 protected:
  void startCompressor() {
    ASSERT_NO_FATAL_FAILURE(startWithAppliance("[HeatpumpServerConfiguration]\nHeatpumpServerActorEnabled = 1\n"
                                               "CompressorServerActorEnabled = 1\n",
                                               "compressor-application"));
    // With an empty `data` the command has no "data" member, the form that subscribing and reading
    // take.
    toCompressor("subscribe", "");
    ASSERT_TRUE(waitForDatagrams(journal, kApp, 1)) << engine->Stderr();
    EXPECT_EQ(datagramsTo(journal, kApp).back(), R"(result ResultData {"errorNumber":0})");
  }

  void toCompressor(const std::string& cmd, const std::string& data) {
    // The compressor is a sub actor of its heat pump, so its own id is not enough to reach it: the
    // command names the parent as well. The requests on the API side do the same with "parentId".
    control(R"({"cmd": ")" + cmd + R"(", "actorId": "d:app:[1]", "localActorId": "MyCompressor", )"
            R"("localParentId": "MyHeatpump", "record": "SmartEnergyManagementPsData")" +
            (data.empty() ? std::string() : R"(, "data": )" + data) + "}");
  }
  // A written power sequence: its state and relative start time, each when
  // not empty.
  void writeSequence(const std::string& state, const std::string& start) {
    // Puts the members together with a comma only when both are there. A call with no state and
    // "PT60S" gives one member, the schedule with its start time as a duration; a call with
    // "paused" and no start gives just the state.
    std::string sequence;
    if (!state.empty()) sequence += R"("state": {"state": ")" + state + R"("})";
    if (!start.empty())
      sequence += std::string(sequence.empty() ? "" : ", ") + R"("schedule": {"startTime": {"duration": ")" + start +
                  R"("}})";
    toCompressor("write", R"({"alternatives": [{"powerSequence": [{)" + sequence + "}]}]}");
  }
  Json::Value compressorRequest(const std::string& type, const std::string& members) {
    // `members` comes without a leading comma, which is added here. Left empty, the request
    // consists of the two ids.
    return request(type, R"({"actorId": "MyCompressor", "parentId": "MyHeatpump")" +
                             (members.empty() ? std::string() : ", " + members) + "}");
  }
  // The notifications of a type seen so far, without the replies to requests.
  std::vector<Json::Value> events(const std::string& type) {
    std::vector<Json::Value> out;
    for (auto& v : notifications(type))
      if (!v.isMember("relation")) out.push_back(v);
    return out;
  }
  Json::Value waitForNotification(const std::string& type, std::size_t n) {
    return waitForNth([&] { return events(type); }, n, "notification " + type);
  }
  // The journal line of the n-th datagram to d:app, parsed.
  Json::Value appLine(std::size_t n) {
    const auto lines = appLines(0);
    // Counts from 1 like waitForDatagrams, so a test can wait for the n-th datagram and then fetch
    // it with the same number. Zero and numbers past the end give null.
    return n >= 1 && n <= lines.size() ? lines[n - 1] : Json::Value();
  }
};

TEST_F(CompressorProgramTest, TheCompressorStartsWithItsHeatPumpOnlyWhenBothAreSwitchedOn) {
  const std::vector<std::string> lines = {
      "Starting server Heatpump 'MyHeatpump' with MPC & LPC support",
      "Starting server Compressor 'MyCompressor' on the parent Heatpump 'MyHeatpump' with OHPCF support",
      "Adding JSON API actor (actorId: MyHeatpump)", "Adding JSON API sub actor (actorId: MyCompressor) at MyHeatpump"};
  auto both = runUntilConnected(writeConfiguration(
      "[HeatpumpServerConfiguration]\nHeatpumpServerActorEnabled = 1\nCompressorServerActorEnabled = 1\n"));
  EXPECT_EQ(both->ExitStatus(), 0);
  for (const auto& line : lines) EXPECT_NE(both->Stderr().find(line), std::string::npos) << line;
  // The compressor is switched on but its heat pump is not. The engine starts and ends normally,
  // and none of the four lines appears: without the parent there is nothing for the compressor to
  // belong to.
  auto alone = runUntilConnected(writeConfiguration("[HeatpumpServerConfiguration]\nCompressorServerActorEnabled = 1\n"));
  EXPECT_EQ(alone->ExitStatus(), 0);
  for (const auto& line : lines) EXPECT_EQ(alone->Stderr().find(line), std::string::npos) << line;
}

TEST_F(CompressorProgramTest, ARemoteManagerSchedulesAndPausesTheCompressor) {
  startCompressor();
  // The number of datagrams the appliance has had so far, beginning with the result of the
  // subscription. Each step raises it before waiting, so a step that causes one datagram more or
  // less upsets the ones behind it.
  std::size_t n = 1;

  // Only a maximum power: accepted; the sequence is offered inactive.
  EXPECT_EQ(compressorRequest("hvac.ohpcf.flexibilitySettings",
                              R"("maxPower": {"value": {"number": 3000, "scale": 0}})")["data"],
            Result(0, ""));
  ASSERT_TRUE(waitForDatagrams(journal, kApp, ++n)) << engine->Stderr();
  EXPECT_EQ(appLine(n)["classifier"], "notify");
  toCompressor("read", "");
  ASSERT_TRUE(waitForDatagrams(journal, kApp, ++n)) << engine->Stderr();
  Json::Value read = appLine(n);
  EXPECT_EQ(read["classifier"], "reply");
  Json::Value sequence = read["data"]["alternatives"][0]["powerSequence"][0];
  EXPECT_EQ(sequence["state"]["state"], "inactive") << read;
  // What the settings leave out is not offered: neither pause nor stop, and
  // the times are the Unix epoch.
  EXPECT_EQ(sequence["operatingConstraintsInterrupt"]["isPausable"], false) << read;
  EXPECT_EQ(sequence["operatingConstraintsInterrupt"]["isStoppable"], false) << read;
  for (const char* time : {"earliestStartTime", "latestEndTime"}) {
    // The time is turned into text and then searched, so the check does not depend on how the
    // record nests it.
    EXPECT_NE(Json::FastWriter().write(sequence["scheduleConstraints"][time]).find("\"1970-01-01T00:00:00"),
              std::string::npos)
        << time << ": " << read;
  }

  // A relative start in a minute: accepted, the application told the time.
  const auto before = std::chrono::system_clock::now();
  writeSequence("", "PT60S");
  const Json::Value start = waitForNotification("hvac.ohpcf.startTime", 1);
  EXPECT_EQ(start["source"], "compressorSource");
  EXPECT_EQ(start["data"]["actorId"], "MyCompressor");
  EXPECT_EQ(start["data"]["parentId"], "MyHeatpump");
  // The appliance gave a duration, the application gets a point in time in Unix seconds. It is
  // worked out from a clock reading taken just before the write; the engine takes its own a little
  // later, hence the tolerance of three seconds.
  const auto expected = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count() + 60;
  EXPECT_NEAR(start["data"]["startTime"].asDouble(), static_cast<double>(expected), 3.0) << start;
  // An accepted write causes two datagrams, the changed sequence for the subscriber and the result
  // for the writer. Their order is left open: the result is searched for from position n on,
  // behind the older lines.
  ASSERT_TRUE(waitForDatagrams(journal, kApp, n + 2)) << engine->Stderr();
  const auto lines = datagramsTo(journal, kApp);
  EXPECT_NE(std::find(lines.begin() + static_cast<std::ptrdiff_t>(n), lines.end(),
                      R"(result ResultData {"errorNumber":0})"),
            lines.end());
  n += 2;

  // A pause while scheduled is refused.
  writeSequence("paused", "");
  ASSERT_TRUE(waitForDatagrams(journal, kApp, ++n)) << engine->Stderr();
  EXPECT_EQ(datagramsTo(journal, kApp).back(), R"(result ResultData {"errorNumber":1})");
  EXPECT_TRUE(engine->WaitForOutput("Refusing to write invalid power sequence state: paused", 5s)) << engine->Stderr();
  // The refused sequence contained a state and no schedule. The engine looks at both parts and
  // logs for each why it changes nothing.
  EXPECT_TRUE(engine->WaitForOutput("Not changing OHPCF start time (missing relative start time)", 5s));

  // Running: a pause is taken and reported.
  EXPECT_EQ(compressorRequest("hvac.ohpcf.state", R"("stateChange": "start")")["data"], Result(0, ""));
  // Starting the compressor is a change the subscriber is told about, and that is the one datagram
  // awaited here.
  ASSERT_TRUE(waitForDatagrams(journal, kApp, ++n)) << engine->Stderr();
  // The same write that was refused a moment ago. What has changed is the state of the sequence:
  // it can be paused while it runs, not while it is merely scheduled.
  writeSequence("paused", "");
  const Json::Value paused = waitForNotification("hvac.ohpcf.state", 1);
  EXPECT_EQ(paused["source"], "compressorSource");
  // The remote side writes the state "paused", the application is told the change "pause". The ids
  // of the compressor and its parent are included, so the application knows whom to stop.
  EXPECT_EQ(paused["data"], parseOrFail(R"({"stateChange": "pause", "actorId": "MyCompressor", "parentId": "MyHeatpump"})"));
  ASSERT_TRUE(waitForDatagrams(journal, kApp, n + 2)) << engine->Stderr();
  const auto after = datagramsTo(journal, kApp);
  EXPECT_NE(std::find(after.begin() + static_cast<std::ptrdiff_t>(n), after.end(),
                      R"(result ResultData {"errorNumber":0})"),
            after.end());

  // Refused requests.
  auto refused = compressorRequest("hvac.ohpcf.state", R"("stateChange": "halt")");
  // Refusals come from "ohpcfSource", while the events above came from "compressorSource". An
  // application can thus tell an answer from a report by its source too.
  EXPECT_EQ(refused["source"], "ohpcfSource");
  EXPECT_EQ(refused["data"], Result(1, "unrecognized state change"));
  // A settings request has to say how much power is at stake. The first request of this test had
  // maxPower and nothing else, and that was enough.
  refused = compressorRequest("hvac.ohpcf.flexibilitySettings", R"("pausable": false)");
  EXPECT_EQ(refused["source"], "ohpcfSource");
  EXPECT_EQ(refused["data"], Result(1, "must have either power or maxPower"));

  stop();
}

TEST_F(CompressorProgramTest, TheCompressorGoesOnlyWithItsOwnHeatPump) {
  startCompressor();
  // Whether the engine announces the compressor's use case to d:app.
  std::size_t n = datagramsTo(journal, kApp).size();
  // Raises the shared `n` by one, as each question brings one reply. Other steps of this test that
  // cause a datagram have to raise it as well, or the next call would look at the wrong line.
  auto announced = [&] {
    control(R"({"cmd": "read", "actorId": "d:app:[1]", "record": "NodeManagementUseCaseData"})");
    EXPECT_TRUE(waitForDatagrams(journal, kApp, ++n)) << engine->Stderr();
    const Json::Value reply = appLine(n);
    for (const auto& info : reply["data"]["useCaseInformation"])
      for (const auto& support : info["useCaseSupport"])
        if (info["actor"] == "Compressor" &&
            support["useCaseName"] == "optimizationOfSelfConsumptionByHeatPumpCompressorFlexibility")
          return true;
    return false;
  };
  EXPECT_TRUE(announced());

  const std::string settings = R"("maxPower": {"value": {"number": 3000, "scale": 0}})";
  // The id "My" is the beginning of "MyHeatpump" and of "MyCompressor". Adding and removing it
  // must leave both alone, which the settings request and the use case still announced then
  // confirm.
  EXPECT_EQ(request("hvac.addHeatPump", R"({"actorId": "My"})")["data"], Result(0, ""));
  EXPECT_EQ(request("hvac.removeHeatPump", R"({"actorId": "My"})")["data"], Result(0, ""));
  EXPECT_EQ(compressorRequest("hvac.ohpcf.flexibilitySettings", settings)["data"], Result(0, ""));
  // The new settings go to the subscriber.
  EXPECT_TRUE(waitForDatagrams(journal, kApp, ++n)) << engine->Stderr();
  EXPECT_TRUE(announced());

  EXPECT_EQ(request("hvac.removeHeatPump", R"({"actorId": "MyHeatpump"})")["data"], Result(0, ""));
  // The compressor was not removed by name. It went with its heat pump, and so did its use case,
  // which the last question to the engine shows.
  EXPECT_EQ(compressorRequest("hvac.ohpcf.state", R"("stateChange": "start")")["data"],
            Result(1, "actor not found:MyCompressor"));
  EXPECT_FALSE(announced());

  stop();
}

TEST_F(CompressorProgramTest, RemovingAHeatPumpWhoseIdStartsAnotherKeepsTheOthersCompressor) {
  // Started directly and not through startEngine, as no remote device is needed. The steps that
  // startEngine would take have to follow here: waiting for the connection, then connecting the
  // client that request() sends through.
  engine = run({writeConfiguration("[HeatpumpServerConfiguration]\nHeatpumpServerActorEnabled = 1\n"
                                   "HeatpumpServerActorId = A.B\nCompressorServerActorEnabled = 1\n")});
  ASSERT_TRUE(engine->WaitForOutput("We are connected.", 10s)) << engine->Stderr();
  ASSERT_NO_FATAL_FAILURE(connectClient("compressor-application"));
  EXPECT_EQ(request("hvac.addHeatPump", R"({"actorId": "A"})")["data"], Result(0, ""));
  EXPECT_EQ(request("hvac.removeHeatPump", R"({"actorId": "A"})")["data"], Result(0, ""));
  // "A" is the beginning of "A.B", up to a dot, and heat pump "A" is gone by now. The compressor
  // under "A.B" still takes the request, so the removal went by the whole parent id and not by a
  // shared beginning.
  EXPECT_EQ(request("hvac.ohpcf.state", R"({"actorId": "MyCompressor", "parentId": "A.B", "stateChange": "start"})")["data"],
            Result(0, ""));

  stop();
}

}  // namespace
