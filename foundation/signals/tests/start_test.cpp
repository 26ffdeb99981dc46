/*
 * Runs the start sequence in forked children, because it may end the process and changes the
 * signal mask, and checks exit status and output from the parent. A small parser fills an options
 * type by exact word matches and is handed to Start as the program's own would be. The child's
 * standard output and error go into pipes, which the parent reads to the end before it reaps the
 * child. Status 42 or 43 shows that the child got past the start.
 */
#include "foundation/signals/start.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hesk::signals {
namespace {

struct Options {
  bool help = false;
  bool version = false;
  std::string loglevel = "error";
  bool logconsole = false;
};

// The extra member is what the requires check in Start looks for; with plain Options that branch
// is left out at compile time.
struct OptionsWithShortHelp : Options {
  bool shortHelp = false;
};

template <class O>
Result<O> ParseWords(const std::vector<std::string>& args) {
  O o;
  for (const auto& a : args) {
    if (a == "-help") o.help = true;
    else if (a == "-version") o.version = true;
    else if (a == "-logconsole") o.logconsole = true;
    else if constexpr (requires { o.shortHelp; }) {
      // Compiled only for an options type with shortHelp; for plain Options, -h is an unknown
      // flag.
      if (a == "-h") o.shortHelp = true;
      else return Fail("flag provided but not defined: " + a);
    } else {
      return Fail("flag provided but not defined: " + a);
    }
  }
  return o;
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string ReadAll(int fd) {
  std::string s;
  char buf[512];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

// Runs Start in a child process with the given arguments; a child that gets
// past Start ends with 42 when SIGINT and SIGTERM are blocked, 43 otherwise.
template <class O>
Outcome RunStart(std::vector<std::string> args, StartTexts texts) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    // Start skips argv[0], so a program name must stand before the arguments.
    args.insert(args.begin(), "prog");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    Start<O>(static_cast<int>(argv.size()), argv.data(), ParseWords<O>, texts);
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    _exit(sigismember(&now, SIGTERM) && sigismember(&now, SIGINT) ? 42 : 43);
  }
  // The parent's copies of the write ends must be closed, or ReadAll would never see the end of
  // the file.
  close(out[1]);
  close(err[1]);
  Outcome o;
  // Reading one pipe to its end before the other works while the child writes little: a full error
  // pipe would block the child and so this read too.
  o.out = ReadAll(out[0]);
  o.err = ReadAll(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

TEST(Start, RunsOnWithTheStopSignalsBlocked) {
  auto o = RunStart<Options>({"-logconsole"}, {.usage = "Usage of prog\n", .version = "1.2.3"});
  EXPECT_EQ(o.status, 42);
  EXPECT_EQ(o.out, "");
}

TEST(Start, AnswersVersionHelpAndErrors) {
  const StartTexts toStderr{.usage = "Usage of prog\n", .version = "1.2.3"};
  const StartTexts toStdout{.usage = "Usage of prog\n", .version = "1.2.3", .helpTo = stdout};
  const StartTexts versionFirst{.usage = "Usage of prog\n", .version = "1.2.3", .versionBeforeHelp = true};
  struct Case {
    std::vector<std::string> args;
    StartTexts texts;
    int status;
    std::string out, err;
  };
  for (const Case& c : std::vector<Case>{
           {{"-version"}, toStderr, 0, "1.2.3\n", ""},
           {{"-help"}, toStderr, 0, "", "Usage of prog\n"},
           {{"-help"}, toStdout, 0, "Usage of prog\n", ""},
           {{"-version", "-help"}, toStderr, 0, "", "Usage of prog\n"},
           {{"-version", "-help"}, versionFirst, 0, "1.2.3\n", ""},
           {{"-nope"}, toStdout, 2, "", "flag provided but not defined: -nope\nUsage of prog\n"},
       }) {
    SCOPED_TRACE(c.args.front());
    auto o = RunStart<Options>(c.args, c.texts);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
  }
}

// versionBeforeHelp holds back only the plain help; shortHelp is tested first and wins.
TEST(Start, AShortHelpComesBeforeTheVersion) {
  auto o = RunStart<OptionsWithShortHelp>({"-version", "-h"},
                                     {.usage = "Usage of prog\n", .version = "1.2.3", .versionBeforeHelp = true});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Usage of prog\n");
}

}  // namespace
}  // namespace hesk::signals
