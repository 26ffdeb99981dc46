/*
 * Checks the option parser through a table of command lines, then the port and boolean readers and
 * the help text on their own. A case runs Parse on a new set of variables and compares either the
 * error text or the resulting variables and leftover arguments. The expected values start from the
 * same defaults as the parsed ones, so a case names just what its arguments change, and an
 * unintended write to another variable shows up too.
 */
#include "foundation/flags/flags.h"

#include <gtest/gtest.h>

namespace hesk::flags {
namespace {

// The strict style rejects positional arguments; the Go style stops at them,
// takes Go's boolean spellings and marks rejected values.
const Style kStrict{};
const Style kGo{.stopAtPositional = true, .wideBooleans = true, .valueErrorSuffix = ": parse error"};

// Serves both as the target of the flags and as the expected outcome. The non-empty default of
// name makes the empty value written by "-name=" distinguishable from no write at all.
struct Values {
  std::string name = "none";
  bool verbose = false;
  unsigned port = 1883;
  bool mark = false;
  std::string level = "info";
  // No flag writes this; in an expected outcome it holds the arguments that Parse should return.
  std::vector<std::string> rest;
};

// The flags keep references into v, so v must outlive the table. The order matters to the help
// text test, which picks entries by index and expects them printed in this order.
std::vector<Flag> Table(Values& v) {
  return {
      String("name", v.name).Short("n"),
      Bool("verbose", v.verbose).Short("v"),
      Port("port", v.port),
      Mark("h", v.mark),
      LogLevel("loglevel", v.level),
  };
}

struct Case {
  std::vector<std::string> args;
  // Points at one of the two constants above; the trace text tells the styles apart by this
  // address.
  const Style* style;
  std::string error;  // empty: the arguments are taken, giving want
  // Not looked at when an error is expected, so those cases leave it at its defaults.
  Values want;
};

using V = Values;

TEST(Flags, ParsesCommandLines) {
  // Where a case expects false, an earlier argument first sets verbose to true, as in "-v
  // -v=false"; false is also the default, so a lone "-v=false" would pass even if nothing were
  // written.
  const std::vector<Case> cases = {
      // Value forms.
      {{}, &kStrict, "", V{}},
      {{"-name", "x"}, &kStrict, "", V{.name = "x"}},
      {{"--name", "x"}, &kStrict, "", V{.name = "x"}},
      {{"-name=x"}, &kStrict, "", V{.name = "x"}},
      {{"--name=x"}, &kStrict, "", V{.name = "x"}},
      {{"-n", "x"}, &kStrict, "", V{.name = "x"}},
      {{"--n=x"}, &kStrict, "", V{.name = "x"}},
      {{"-name="}, &kStrict, "", V{.name = ""}},
      {{"-name", ""}, &kStrict, "", V{.name = ""}},
      {{"-name=a=b"}, &kStrict, "", V{.name = "a=b"}},
      {{"-name", "-verbose"}, &kStrict, "", V{.name = "-verbose"}},  // the next argument is the value, dash or not
      {{"-name", "a", "-n", "b"}, &kStrict, "", V{.name = "b"}},
      // Boolean spellings per style; a boolean takes its value only after "=".
      {{"-verbose"}, &kStrict, "", V{.verbose = true}},
      {{"--v"}, &kStrict, "", V{.verbose = true}},
      {{"-v", "-v=false"}, &kStrict, "", V{.verbose = false}},
      {{"-verbose=1"}, &kStrict, "", V{.verbose = true}},
      {{"-verbose=true", "-verbose=0"}, &kStrict, "", V{.verbose = false}},
      {{"-verbose", "false"}, &kStrict, "unexpected argument \"false\"", {}},
      {{"-verbose=t"}, &kStrict, "invalid boolean value \"t\" for -verbose", {}},
      {{"-v=True"}, &kStrict, "invalid boolean value \"True\" for -verbose", {}},  // the long name
      {{"-verbose="}, &kStrict, "invalid boolean value \"\" for -verbose", {}},
      {{"-verbose=t"}, &kGo, "", V{.verbose = true}},
      {{"-verbose=T"}, &kGo, "", V{.verbose = true}},
      {{"-verbose=TRUE"}, &kGo, "", V{.verbose = true}},
      {{"-verbose=True"}, &kGo, "", V{.verbose = true}},
      {{"-v", "-verbose=f"}, &kGo, "", V{.verbose = false}},
      {{"-v", "-verbose=F"}, &kGo, "", V{.verbose = false}},
      {{"-v", "-verbose=FALSE"}, &kGo, "", V{.verbose = false}},
      {{"-v", "-verbose=False"}, &kGo, "", V{.verbose = false}},
      {{"-verbose=yes"}, &kGo, "invalid boolean value \"yes\" for -verbose: parse error", {}},
      {{"-verbose=tRUE"}, &kGo, "invalid boolean value \"tRUE\" for -verbose: parse error", {}},
      // A mark ignores whatever follows "=".
      {{"-h"}, &kStrict, "", V{.mark = true}},
      {{"--h=whatever"}, &kGo, "", V{.mark = true}},
      // Unknown options, named as written.
      {{"-x"}, &kStrict, "flag provided but not defined: -x", {}},
      {{"--nope=1"}, &kGo, "flag provided but not defined: -nope", {}},
      {{"---name"}, &kStrict, "flag provided but not defined: --name", {}},
      {{"-=x"}, &kStrict, "flag provided but not defined: -", {}},
      // A missing value, named as written.
      {{"-name"}, &kStrict, "flag needs an argument: -name", {}},
      {{"-v", "--n"}, &kGo, "flag needs an argument: -n", {}},
      // Positional arguments per style; "--" ends the options in both.
      {{"-v", "stray", "-name", "x"}, &kStrict, "unexpected argument \"stray\"", {}},
      {{"-"}, &kStrict, "unexpected argument \"-\"", {}},
      {{"-v", "stray", "-name", "x"}, &kGo, "", V{.verbose = true, .rest = {"stray", "-name", "x"}}},
      {{"-", "-v"}, &kGo, "", V{.rest = {"-", "-v"}}},
      {{"-v", "--", "-x", "y"}, &kStrict, "", V{.verbose = true, .rest = {"-x", "y"}}},
      {{"--"}, &kGo, "", V{}},
      // Port bounds; the long name in the error.
      {{"-port", "1"}, &kStrict, "", V{.port = 1}},
      {{"-port=65535"}, &kStrict, "", V{.port = 65535}},
      {{"-port", "0"}, &kStrict, "invalid value \"0\" for flag -port", {}},
      {{"-port", "65536"}, &kStrict, "invalid value \"65536\" for flag -port", {}},
      {{"-port", "12a"}, &kStrict, "invalid value \"12a\" for flag -port", {}},
      {{"-port="}, &kStrict, "invalid value \"\" for flag -port", {}},
      {{"-port", "12a"}, &kGo, "invalid value \"12a\" for flag -port: parse error", {}},
      // Log levels: the logger's names; any other text would silence the
      // program, so it is refused.
      {{"-loglevel", "debug"}, &kStrict, "", V{.level = "debug"}},
      {{"--loglevel=Warning"}, &kStrict, "", V{.level = "Warning"}},
      {{"-loglevel", "fatal"}, &kGo, "", V{.level = "fatal"}},
      {{"-loglevel", "nonsense"}, &kStrict, "invalid value \"nonsense\" for flag -loglevel", {}},
      {{"-loglevel", "DEBUG"}, &kStrict, "invalid value \"DEBUG\" for flag -loglevel", {}},
      {{"-loglevel="}, &kGo, "invalid value \"\" for flag -loglevel: parse error", {}},
  };
  for (const auto& c : cases) {
    std::string line;
    // Brackets keep empty arguments visible in a failure: "-name" followed by an empty text is
    // shown as "[-name][]".
    for (const auto& a : c.args) line += "[" + a + "]";
    SCOPED_TRACE(line + (c.style == &kGo ? " go style" : " strict"));
    // Made anew for every case, so that values written by one command line cannot reach the next.
    Values v;
    // The table is a temporary that is gone after this statement; the result holds its own
    // strings, and the written values live on in v.
    auto r = Parse(Table(v), c.args, *c.style);
    if (!c.error.empty()) {
      // A failed ASSERT leaves the whole test, so the cases after it do not run.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
      // The variables are not compared after an error, because options before it have already been
      // written: "-v --n" sets verbose and then fails for want of a value.
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(v.name, c.want.name);
    EXPECT_EQ(v.verbose, c.want.verbose);
    EXPECT_EQ(v.port, c.want.port);
    EXPECT_EQ(v.mark, c.want.mark);
    EXPECT_EQ(v.level, c.want.level);
    // Leftover arguments come from the returned list, not from v, whose rest stays empty.
    EXPECT_EQ(*r, c.want.rest);
  }
}

TEST(Flags, PortAndBooleanTexts) {
  // The pairs 0 and 1, 65535 and 65536 sit on either side of the bounds. "01883" is read as
  // decimal 1883, while "99999999999" does not fit an unsigned and fails in the conversion itself,
  // before the range test.
  const std::vector<std::pair<std::string, std::optional<unsigned>>> ports = {
      {"0", std::nullopt},     {"1", 1u},           {"65535", 65535u},         {"65536", std::nullopt},
      {"12a", std::nullopt},   {"", std::nullopt},  {"-1", std::nullopt},      {"+1", std::nullopt},
      {" 1", std::nullopt},    {"01883", 1883u},    {"99999999999", std::nullopt},
  };
  // The quotes make the empty text and the leading space of " 1" readable in a failure message.
  for (const auto& [text, want] : ports) EXPECT_EQ(ParsePort(text), want) << '"' << text << '"';

  EXPECT_EQ(ParseBool("true"), true);
  EXPECT_EQ(ParseBool("0"), false);
  // Without a style argument the strict default applies, so the same "T" is refused here and
  // accepted with kGo on the next line.
  EXPECT_EQ(ParseBool("T"), std::nullopt);
  EXPECT_EQ(ParseBool("T", kGo), true);
  EXPECT_EQ(ParseBool("False", kGo), false);
  EXPECT_EQ(ParseBool("yes", kGo), std::nullopt);
}

// Compares the whole text, so spacing, tabs and line ends count as well as the words.
TEST(Flags, GoUsageNamesValueOptionsAndTheirDefaults) {
  Values v;
  std::vector<Flag> table = Table(v);
  // Describe can be called on an rvalue only, hence the move. It returns a separate Flag, which is
  // then assigned back to the entry.
  table[0] = std::move(table[0]).Describe("who", "none");
  // This default must not appear in the expected text, since verbose is a boolean option.
  table[1] = std::move(table[1]).Describe("talk more", "false");
  // With no default given, the line for port ends after its help text.
  table[2] = std::move(table[2]).Describe("the port");
  // The mark and the log level were never described, so their help lines hold just the indent and
  // the tab. Port, the mark and the log level have no short name and start directly with the long
  // one.
  EXPECT_EQ(GoUsage("prog", table),
            "Usage of prog:\n"
            "  -n, -name string\n    \twho (default \"none\")\n"
            "  -v, -verbose\n    \ttalk more\n"
            "  -port string\n    \tthe port\n"
            "  -h\n    \t\n"
            "  -loglevel string\n    \t\n");
}

}  // namespace
}  // namespace hesk::flags
