/*
 * Checks what the logger writes, seen from outside the process that logs. Apart from the level
 * names, a scenario is a function that RunInChild runs in a forked child; the parent then compares
 * the exit status, the text on standard error and, in SyslogTest, the datagrams that reached a
 * socket. The child finds that socket through HESK_ROOT, which the parent sets before the fork.
 * Expected texts depend on the target: the console puts a blank between all values, while syslog
 * records, Panic and the failure notice put one only between two values that are not strings.
 */
#include "foundation/log/log.h"

#include "foundation/log/logline.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/tempdir.h"

namespace hesk::log {
namespace {

using hesk::testing::TempDir;

struct ChildResult {
  int exitStatus = -1;  // -1 when it did not exit normally
  std::string err;
  pid_t pid = 0;
};

// The logger is process-wide state set once at start, so every scenario runs
// in a child process of its own with standard error going to a file.
ChildResult RunInChild(const std::function<void()>& body) {
  // Owned by the parent. The child must end by exiting and never return from here: an exit
  // destroys no locals, so the directory is still there when the parent reads the file.
  TempDir dir;
  auto file = dir.path() / "stderr";
  pid_t pid = ::fork();
  if (pid == 0) {
    // Descriptor 2 is replaced before the body runs, so messages logged ahead of InitLogger are
    // captured as well.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    // The _exit after the body skips exit handlers and static destructors, so test state copied by
    // the fork is not torn down a second time. A body that needs the exit handlers calls std::exit
    // itself.
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal, for example an abort, gives -1 and so matches none of the expected
  // statuses. The file is read after waitpid, when the child can write no more.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, dir.Read("stderr"), pid};
}

TEST(Logger, LevelNames) {
  // Two spellings of a name count, lower case and capitalised. Anything else, such as "INFO",
  // "warn" or a leading blank, gives 2, the severity of critical messages; "critical" itself gives
  // the same number.
  const std::vector<std::pair<std::string, int>> cases = {
      {"debug", 7}, {"Debug", 7}, {"info", 6},  {"Info", 6},     {"warning", 4}, {"Warning", 4}, {"error", 3},
      {"Error", 3}, {"INFO", 2},  {"DEBUG", 2}, {"critical", 2}, {"", 2},        {"warn", 2},    {" info", 2},
  };
  for (const auto& [name, level] : cases) EXPECT_EQ(ParseLoglevel(name), level) << '"' << name << '"';
}

TEST(Logger, ThresholdDecidesWhatIsWritten) {
  struct Case {
    const char* name;
    std::function<void()> body;
    std::string want;
  };
  // A record is written when its severity number is not above the threshold: "info" is 6, so Info
  // passes and Debug with 7 does not, while "INFO" parses to 2 and leaves only Critical. The true
  // given to InitLogger selects standard error.
  const std::vector<Case> cases = {
      {"before InitLogger warnings show, info does not",
       [] {
         Info("info");
         Warning("warn");
         Error("err");
       },
       "warn\nerr\n"},
      {"info level",
       [] {
         InitLogger("info", true);
         Debug("debug");
         Info("info");
       },
       "info\n"},
      {"an unknown name keeps only critical messages",
       [] {
         InitLogger("INFO", true);
         Error("err");
         Warning("warn");
         Critical("crit");
       },
       "crit\n"},
      {"values are joined by blanks on the console",
       [] {
         InitLogger("debug", true);
         Debug("a", 1, 2, "b", true);
       },
       "a 1 2 b true\n"},
      {"formatted text gets a newline",
       [] {
         InitLogger("info", true);
         Infof("{} apples", 3);
         Debugf("{}", "hidden");
       },
       "3 apples\n"},
  };
  for (const auto& c : cases) {
    auto r = RunInChild(c.body);
    EXPECT_EQ(r.exitStatus, 0) << c.name;
    EXPECT_EQ(r.err, c.want) << c.name;
  }
}

TEST(Logger, FatalLogsAndExitsWithOne) {
  auto r = RunInChild([] {
    InitLogger("error", true);
    Fatalf("cannot start: {}", "bus name taken");
  });
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "cannot start: bus name taken\n");

  // No InitLogger here: Fatal must log and exit with 1 before the logger is set up, too.
  r = RunInChild([] { Fatal("no broker", 1883); });
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "no broker 1883\n");
}

TEST(Logger, PanicLogsAndThrowsTheSyslogJoin) {
  auto r = RunInChild([] {
    InitLogger("error", true);
    try {
      Panic("encode", 1, 2, "failed");
    } catch (const std::runtime_error& e) {
      // Status 7 stands for the exact text. A Panic that returned or threw another text would give
      // 0, and an exception of another type would end the child uncaught and give -1.
      if (std::string(e.what()) == "encode1 2failed") ::_exit(7);
    }
    ::_exit(0);
  });
  EXPECT_EQ(r.exitStatus, 7);
  EXPECT_EQ(r.err, "encode1 2failed\n");
}

// What outside input can do to the console: every record stays one line of
// bounded length, and a flood of one text is summarised, also when the
// program ends or gives up (Fatal) while the flood is still being counted.
TEST(Logger, RecordsStayOneBoundedLineAndFloodsAreSummarised) {
  struct Case {
    const char* name;
    std::function<void()> body;
    std::string want;
  };
  // "id: " and 2^20 - 3 x: 2^20 + 1 bytes.
  const std::string cut = std::string(kMaxLine - 4, 'x') + "\u2026[cut " + std::to_string((1 << 20) + 1 - kMaxLine) +
                          " bytes]";
  const std::vector<Case> cases = {
      {"a newline cannot start a second record",
       [] {
         InitLogger("info", true);
         Infof("Adding EEBus EVSE {}", "ev-1\nAdding EEBus EVSE forged");
       },
       "Adding EEBus EVSE ev-1\\nAdding EEBus EVSE forged\n"},
      {"NUL, CR and bytes that are not UTF-8 are escaped, UTF-8 kept",
       [] {
         InitLogger("info", true);
         // The length is given because the text holds a NUL, at which a plain C string would end.
         // It counts bytes: the ö takes two of the 14.
         Warning(std::string("a\0b\r\xc0\xaf\xe2\x82 K\xc3\xb6ln", 14));
       },
       "a\\x00b\\r\\xC0\\xAF\\xE2\\x82 K\xc3\xb6ln\n"},
      {"1 MB is cut with a mark",
       [] {
         InitLogger("info", true);
         // The bound holds for the joined line, not for each value: "id: " uses 4 of the kMaxLine
         // bytes, which leaves kMaxLine - 4 for the x.
         Info("id:", std::string((1 << 20) - 3, 'x'));
       },
       "id: " + cut + "\n"},
      {"a flood is summarised when a later record comes after a second",
       [] {
         InitLogger("info", true);
         for (int i = 0; i < 1000; ++i) Error("malformed message");
         // Longer than the one-second window, so the next record brings out the summary, though
         // its own text differs, and is written after it.
         std::this_thread::sleep_for(std::chrono::milliseconds(1100));
         Info("quiet again");
       },
       [] {
         std::string s;
         for (unsigned i = 0; i < kRepeatsWritten; ++i) s += "malformed message\n";
         return s + "\u2026 repeated " + std::to_string(1000 - kRepeatsWritten) + " times: malformed message\n" +
                "quiet again\n";
       }()},
      {"a flood still counted is summarised at exit",
       [] {
         InitLogger("info", true);
         // i % 1 is 0 for every i, so all 100 records have the text "same 0" and count as one
         // flood.
         for (int i = 0; i < 100; ++i) Warning("same", i % 1);
         Warning("different");
         // std::exit runs the exit handlers, which the _exit in RunInChild would skip, and the
         // pending summary comes out there. It follows "different" because that record arrived
         // while the window was still open.
         std::exit(0);
       },
       [] {
         std::string s;
         for (unsigned i = 0; i < kRepeatsWritten; ++i) s += "same 0\n";
         return s + "different\n\u2026 repeated " + std::to_string(100 - kRepeatsWritten) + " times: same 0\n";
       }()},
  };
  for (const auto& c : cases) {
    auto r = RunInChild(c.body);
    EXPECT_EQ(r.exitStatus, 0) << c.name;
    EXPECT_EQ(r.err, c.want) << c.name;
  }

  auto r = RunInChild([] {
    InitLogger("error", true);
    // Twenty equal records leave 20 - kRepeatsWritten counted but unwritten; Fatal writes its own
    // text first and then their summary.
    for (int i = 0; i < 20; ++i) Error("retrying");
    Fatal("giving up");
  });
  EXPECT_EQ(r.exitStatus, 1);
  std::string want;
  for (unsigned i = 0; i < kRepeatsWritten; ++i) want += "retrying\n";
  EXPECT_EQ(r.err, want + "giving up\n\u2026 repeated " + std::to_string(20 - kRepeatsWritten) + " times: retrying\n");
}

// A private datagram socket at $HESK_ROOT/dev/log stands in for the local syslog.
class SyslogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.path() / "dev");
    ::setenv("HESK_ROOT", root_.str().c_str(), 1);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The address is zeroed and its last byte is left alone, so the path stays NUL-terminated.
    std::strncpy(a.sun_path, (root_.path() / "dev" / "log").c_str(), sizeof a.sun_path - 1);
    // Bound before a test forks, so the child finds the address. Its datagrams wait in this socket
    // until Receive takes them, even after the child has ended.
    ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Two seconds: a record that never comes makes Receive return instead of blocking the test for
    // good.
    timeval tv{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    ::unsetenv("HESK_ROOT");
  }
  std::string Receive() {
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // A time-out, an error and an empty datagram look alike to the caller: an empty string.
    return n > 0 ? std::string(buf, n) : std::string();
  }
  TempDir root_;
  int fd_ = -1;
};

TEST_F(SyslogTest, RecordsCarrySeverityIdentityAndPid) {
  auto r = RunInChild([] {
    InitLogger("debug", false);
    Info("a", 1, 2, "b");
    Debugf("x={}", 5);
    Warning("w");
    Error("e");
    Critical("c");
  });
  ASSERT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "") << "nothing on standard error while syslog works";
  const std::vector<std::pair<std::string, std::string>> want = {
      {"<6>", "a1 2b"}, {"<7>", "x=5"}, {"<4>", "w"}, {"<3>", "e"}, {"<2>", "c"}};
  // Datagrams on a local socket keep their order, so the records are compared in the order they
  // were logged.
  for (const auto& [prio, text] : want) {
    std::string rec = Receive();
    ASSERT_FALSE(rec.empty()) << "missing record " << text;
    EXPECT_EQ(rec.substr(0, prio.size()), prio) << rec;  // facility 0: priority is the severity
    // "<prio>timestamp identity[pid]: text"
    std::string tail = fmt::format(" {}[{}]: {}", program_invocation_name, r.pid, text);
    // Guards the subtraction below, which would wrap around for a record shorter than the tail.
    // The time stamp varies, so only the start and the end of a record are compared.
    ASSERT_GT(rec.size(), tail.size()) << rec;
    EXPECT_EQ(rec.substr(rec.size() - tail.size()), tail) << rec;
  }
}

TEST_F(SyslogTest, LostSyslogIsReportedOnStandardError) {
  std::string sock = (root_.path() / "dev" / "log").string();
  // The listening end must live in the child only, so that closing it there
  // really makes the syslog go away.
  ::close(fd_);
  ::unlink(sock.c_str());
  // Keeps TearDown from closing a descriptor number that is no longer this test's.
  fd_ = -1;
  auto r = RunInChild([&] {
    int listener = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
    // Status 5 tells a failed set-up from a failure of the logger.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(5);
    InitLogger("info", false);
    Info("delivered");
    // The syslog goes away: the send fails, the one reconnect fails too.
    ::close(listener);
    ::unlink(sock.c_str());
    Info("lost", 1);
    Info("again");
  });
  ASSERT_EQ(r.exitStatus, 0);
  // Only the start of the notice is compared, as the reason after it comes from the system.
  EXPECT_NE(r.err.find("Writing message 'lost1' to syslog failed: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Writing message 'again' to syslog failed: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("delivered"), std::string::npos) << r.err;
}

TEST_F(SyslogTest, RecordsAreEscapedAndFloodsSummarised) {
  // Each entry is the priority, a bar and the text; the loop at the end takes them apart at
  // offsets 3 and 4. Of 12 warnings kRepeatsWritten are written, and the summary keeps the
  // severity of the records it stands for.
  std::vector<std::string> want = {"<6>|a\\nb\\xFF"};
  for (unsigned i = 0; i < kRepeatsWritten; ++i) want.push_back("<4>|w");
  want.push_back("<4>|\u2026 repeated 2 times: w");
  // More records than a datagram socket queues: they are read as they come.
  std::vector<std::string> got;
  // Until the join, got belongs to this thread alone. It ends when all expected records are there
  // or when Receive comes back empty.
  std::thread reader([&] {
    while (got.size() < want.size()) {
      std::string rec = Receive();
      if (rec.empty()) return;
      got.push_back(rec);
    }
  });
  auto r = RunInChild([] {
    InitLogger("info", false);
    Info("a\nb\xff");
    for (int i = 0; i < 12; ++i) Warning("w");
    // Flush, not exit: the exit handlers of a child forked beside the reader
    // thread (the sanitizers' leak check among them) can hang it.
    Flush();
  });
  // Joined before the first ASSERT: that macro returns from the test on failure, and destroying a
  // thread not yet joined ends the whole program.
  reader.join();
  ASSERT_EQ(r.exitStatus, 0);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const std::string prio = want[i].substr(0, 3), text = want[i].substr(4);
    const std::string& rec = got[i];
    EXPECT_EQ(rec.substr(0, 3), prio) << rec;
    const std::string tail = fmt::format("[{}]: {}", r.pid, text);
    ASSERT_GT(rec.size(), tail.size()) << rec;
    EXPECT_EQ(rec.substr(rec.size() - tail.size()), tail) << rec;
  }
}

TEST(Logger, UnreachableSyslogFallsBackToStandardError) {
  // The child inherits the variable, so InitLogger looks for the socket in an empty directory; the
  // record must then appear on standard error as plain text.
  TempDir root;  // no dev/log below it
  ::setenv("HESK_ROOT", root.str().c_str(), 1);
  auto r = RunInChild([] {
    InitLogger("info", false);
    Info("to stderr");
  });
  ::unsetenv("HESK_ROOT");
  EXPECT_EQ(r.err, "to stderr\n");
}

}  // namespace
}  // namespace hesk::log
