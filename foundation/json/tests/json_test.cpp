#include "foundation/json/json.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sanitizer.h"

namespace hesk::jsonreader {
namespace {

// `levels` arrays or objects ({"a":...}) around the value 1.
std::string Nested(std::size_t levels, bool objects = false) {
  std::string text;
  text.reserve(levels * 6 + 1);
  for (std::size_t i = 0; i < levels; ++i) text += objects ? "{\"a\":" : "[";
  text += "1";
  for (std::size_t i = 0; i < levels; ++i) text += objects ? '}' : ']';
  return text;
}

std::string Repeat(std::string_view part, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += part;
  return out;
}

TEST(JsonReader, DepthBound) {
  struct Case {
    std::string name;
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"scalar", "7", true},
      {"256 arrays", Nested(256), true},
      {"257 arrays", Nested(257), false},
      {"256 objects", Nested(256, true), true},
      {"257 objects", Nested(257, true), false},
      {"256 mixed, empty innermost", Repeat("[{\"a\":", 128) + "{}" + Repeat("}]", 128), false},
      {"255 mixed and an empty array", Repeat("[{\"a\":", 127) + "[[]]" + Repeat("}]", 127), true},
      {"siblings each 200 deep", "[" + Nested(200) + "," + Nested(200) + "]", true},
      {"brackets in a string", "[\"" + Repeat("[{", 300) + "\"]", true},
      {"escaped quote keeps the string open", "[\"\\\"" + Repeat("[", 300) + "\"]", true},
      {"escaped backslash ends before the quote", "[\"\\\\\"," + Nested(256) + "]", false},
      {"odd run of backslashes escapes the quote", "[\"\\\\\\\"" + Repeat("[", 300) + "\"]", true},
      {"unicode escape in a key", "{\"\\u005b\":" + Nested(255) + "}", true},
      {"whitespace and lines", "{\n  \"a\": [\n" + Nested(254) + "\n]\n}\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!TooDeepAt(c.text).has_value(), c.accepted);
    EXPECT_EQ(Accept(c.text), c.accepted);
    EXPECT_EQ(!ParseOrDiscard(c.text).is_discarded(), c.accepted);
    EXPECT_EQ(!ParseOrDiscard<nlohmann::ordered_json>(c.text).is_discarded(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(Parse(c.text), nlohmann::json::parse(c.text));
    } else {
      EXPECT_THROW(static_cast<void>(Parse<nlohmann::ordered_json>(c.text)), nlohmann::json::parse_error);
    }
  }
}

TEST(JsonReader, TooDeepReadsAsAParseError) {
  const std::string text = "{\"data\":\n" + Nested(300, true) + "}";
  const auto at = TooDeepAt(text);
  ASSERT_TRUE(at);
  EXPECT_EQ(text[*at], '{');
  try {
    [[maybe_unused]] auto parsed = Parse(text);
    FAIL() << "accepted";
  } catch (const nlohmann::json::parse_error& e) {
    EXPECT_STREQ(e.what(),
                 "[json.exception.parse_error.101] parse error at line 2, column 1276: "
                 "document nested deeper than 256 levels");
    EXPECT_EQ(e.byte, *at + 1);
  }
}

// Malformed text is refused exactly as the parser refuses it.
TEST(JsonReader, MalformedTextKeepsTheParsersError) {
  for (const std::string& text : std::vector<std::string>{"", "{", "[1,]", "{\"a\" 1}", "[\"open", "[\"" + Repeat("[", 300),
                                                           "[1] 2", "nul", "]]]", "[1]]", "[\"\\x\"]"}) {
    SCOPED_TRACE(text);
    std::string want, got;
    try {
      [[maybe_unused]] auto parsed = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
      want = e.what();
    }
    try {
      [[maybe_unused]] auto parsed = Parse(text);
    } catch (const nlohmann::json::parse_error& e) {
      got = e.what();
    }
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(got, want);
    EXPECT_TRUE(ParseOrDiscard(text).is_discarded());
    EXPECT_FALSE(Accept(text));
  }
}

// What follows the first complete value is the parser's to refuse, not a depth to measure.
TEST(JsonReader, ScanEndsWithTheFirstValue) {
  EXPECT_FALSE(TooDeepAt("[] " + Nested(300)));
  EXPECT_THROW(static_cast<void>(Parse("[] " + Nested(300))), nlohmann::json::parse_error);
}

// Runs f on a thread with a small stack: a reader that recursed per level
// would need megabytes for the documents below.
void OnSmallStack(std::function<void()> f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &f), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(JsonReader, HugeDepthIsRefusedQuicklyOnASmallStack) {
  const std::string objects = "{\"data\":" + Nested(200'000, true) + "}";  // about 1.4 MB
  const std::string arrays = Nested(1'000'000);
  ASSERT_GT(objects.size(), 1'000'000u);
  bool refused = false;
  const auto start = std::chrono::steady_clock::now();
  OnSmallStack([&] {
    for (const auto* text : {&objects, &arrays}) {
      try {
        [[maybe_unused]] auto parsed = Parse<nlohmann::ordered_json>(*text);
        return;
      } catch (const nlohmann::json::parse_error&) {
      }
      if (!ParseOrDiscard(*text).is_discarded() || Accept(*text)) return;
    }
    refused = true;
  });
  EXPECT_TRUE(refused);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}


// Wall time f takes.
template <class F>
std::chrono::duration<double> Took(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::steady_clock::now() - start;
}

// "{" + part(0) + "," + part(1) ... + "}" up to about `bytes` of text.
std::string ObjectOf(std::size_t bytes, const std::function<std::string(std::size_t)>& part, char open = '{',
                     char close = '}') {
  std::string text(1, open);
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    if (i > 0) text += ',';
    text += part(i);
  }
  text += close;
  return text;
}

// About 3 MB of one shape read into an ordered_json costs about what the same
// text costs read into a json, whose objects are trees (at most twice that,
// for one key given 300,000 times; the bound leaves room for a busy machine):
// the library's own ordered parse searches every key it inserts (190,000
// members: over a minute).  The sanitizer build, where a plain parse of 3 MB
// takes ten seconds, reads 150 kB.
TEST(JsonReader, OrderedReadIsLinearInTheText) {
  constexpr std::size_t kBytes = hesk::testing::kSanitized ? 150'000 : 3'000'000;
  constexpr std::size_t kWide = kBytes / 1000;  // members of each of 120 levels
  struct Case {
    std::string name;
    std::string text;
    std::size_t size;  // of the outermost value
  };
  const std::vector<Case> cases = {
      {"one object, many members",
       ObjectOf(kBytes, [](std::size_t i) { return "\"k" + std::to_string(i) + "\":" + std::to_string(i); }), 0},
      {"many objects of few members",
       ObjectOf(kBytes, [](std::size_t) { return std::string(R"({"a":1,"b":"x","c":[true,null]})"); }, '[', ']'), 0},
      {"members that are objects",
       ObjectOf(kBytes, [](std::size_t i) { return "\"m" + std::to_string(i) + R"(":{"v":)" + std::to_string(i) + "}"; }),
       0},
      {"a long array", ObjectOf(kBytes, [](std::size_t i) { return std::to_string(i % 1000); }, '[', ']'), 0},
      {"one key given again and again", ObjectOf(kBytes, [](std::size_t i) { return "\"k\":" + std::to_string(i); }), 1},
      {"every key given twice",
       ObjectOf(kBytes, [](std::size_t i) { return "\"k" + std::to_string(i / 2) + "\":" + std::to_string(i); }), 0},
      {"nested deep, each level wide",
       [] {
         std::string text;
         for (int level = 0; level < 120; ++level) {
           text += "{";
           for (std::size_t i = 0; i < kWide; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(level) + ",";
           text += "\"next\":";
         }
         text += "null";
         text += std::string(120, '}');
         return text;
       }(),
       kWide + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.text.size(), kBytes - 1);
    nlohmann::ordered_json ordered;
    const auto orderedTime = Took([&] { ordered = Parse<nlohmann::ordered_json>(c.text); });
    nlohmann::json plain;
    const auto plainTime = Took([&] { plain = nlohmann::json::parse(c.text); });
    // The same document, as a json compares it.
    EXPECT_EQ(nlohmann::json(ordered), plain);
    if (c.size > 0) {
      EXPECT_EQ(ordered.size(), c.size);
    }
    EXPECT_LT(orderedTime, 5 * plainTime + std::chrono::milliseconds(500))
        << "ordered " << orderedTime.count() << " s, plain " << plainTime.count() << " s";
    EXPECT_FALSE(ParseOrDiscard<nlohmann::ordered_json>(c.text).is_discarded());
    std::cout << "[ measure  ] " << c.name << ": " << orderedTime.count() << " s ordered, " << plainTime.count()
              << " s plain" << std::endl;
  }
}

// The order of the text, and of a key given twice its last value at its first
// place, as the library's own ordered parse gives them; short objects and long
// ones alike, at any depth.
TEST(JsonReader, OrderedReadKeepsTheLibrarysOrderAndDuplicates) {
  const std::string longObject =
      ObjectOf(2000, [](std::size_t i) { return "\"" + std::to_string((i * 7919) % 101) + "\":" + std::to_string(i); });
  for (const std::string& text : std::vector<std::string>{
           R"({"b":1,"a":2,"c":3})",
           R"({"b":1,"a":2,"b":3})",
           R"({"a":{"z":1,"y":2,"z":{"q":[1,{"s":1,"r":2,"s":3}]}},"a":[{"d":1,"c":2}]})",
           R"([{"x":1,"x":2,"x":3},{},[],"t",-1,18446744073709551615,1.5e300,null,false])",
           longObject,
           "{\"outer\":" + longObject + ",\"outer\":[" + longObject + "," + longObject + "]}",
           "42",
           "\"text\"",
       }) {
    SCOPED_TRACE(text.substr(0, 80));
    const auto want = nlohmann::ordered_json::parse(text);
    const auto got = Parse<nlohmann::ordered_json>(text);
    EXPECT_EQ(got.dump(), want.dump());
    EXPECT_EQ(ParseOrDiscard<nlohmann::ordered_json>(text).dump(), want.dump());
  }
}

// Malformed text gets the library's own error from the ordered read too, and
// reading only the first value leaves what follows it.
TEST(JsonReader, OrderedReadKeepsTheParsersErrors) {
  for (const std::string& text : std::vector<std::string>{"", "{", "[1,]", "{\"a\" 1}", "[\"open", "{\"a\":1,\"a\"}",
                                                           "[1] 2", "nul", "]]]", "[1]]", "[\"\\x\"]", "{\"a\":1}}"}) {
    SCOPED_TRACE(text);
    std::string want, got;
    try {
      [[maybe_unused]] auto parsed = nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
      want = e.what();
    }
    try {
      [[maybe_unused]] auto parsed = Parse<nlohmann::ordered_json>(text);
    } catch (const nlohmann::json::parse_error& e) {
      got = e.what();
    }
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(got, want);
    EXPECT_TRUE(ParseOrDiscard<nlohmann::ordered_json>(text).is_discarded());
  }
  EXPECT_EQ(ReadOrdered(R"({"b":1,"a":2} trailing)", true, false).dump(), R"({"b":1,"a":2})");
  EXPECT_THROW(static_cast<void>(ReadOrdered(R"({"b":1,"a":2} trailing)", true, true)), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace hesk::jsonreader
