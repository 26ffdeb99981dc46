/*
 * Checks the message handler from both ends: the exact text it writes and what it accepts when
 * reading. Envelopes are compared as whole strings with only the random id spliced in, so a
 * changed key order, a dropped empty field or an extra space fails a test. The reading tests start
 * from a filled record, because keys that are absent must keep their earlier values and a failed
 * read must change nothing. Error texts of the argument checks are compared word for word, so
 * callers can rely on them.
 */
#include "lumora/msghandler/msghandler.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

namespace mh = hesk::lumora::msghandler;
using mh::Json;

struct Empty {};
LUMORA_EMPTY_RECORD(Empty)

struct Sample {
  // The fields cover the text, signed, 8-bit, boolean and list forms of Decode, with an 8-bit one
  // so that range errors are easy to provoke.
  std::string ski;
  std::int64_t errorNumber = 0;
  std::uint8_t small = 0;
  bool enabled = false;
  std::vector<std::string> names;
};
LUMORA_RECORD(Sample, ski, errorNumber, small, enabled, names)

TEST(MsgHandler, WritesTheEnvelopeInFieldOrderWithAFreshIdEachTime) {
  auto ship = mh::NewMsgHandler("ship");
  auto a = ship->Marshal("getOwnSki", "host-1", Empty{});
  auto b = ship->Marshal("getOwnSki", "host-1", Empty{});
  ASSERT_TRUE(a && b);
  // Replies are matched to requests by id, so two otherwise equal messages must not share one.
  EXPECT_NE(a->id, b->id);
  // The fixed 4 and the [89ab] digit are the version and variant marks of a random (version 4)
  // UUID.
  EXPECT_TRUE(std::regex_match(a->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << a->id;
  EXPECT_EQ(a->bytes, R"({"id":")" + a->id +
                          R"(","source":"host-1","specversion":"1.0","type":"org.hesk.ship.getOwnSki","data":{}})");
}

TEST(MsgHandler, WritesRepliesWithTheirRelationAndRecordsInDeclarationOrder) {
  auto ship = mh::NewMsgHandler("ship");
  Sample s{"ab", 2, 7, true, {}};
  auto r = ship->MarshalReply("userTrust", "", "rel-1", s);
  ASSERT_TRUE(r);
  // The relation stands between id and source, and the empty source is still written. An empty
  // list inside a record comes out as [], since the macro does not go through ListOrNull.
  EXPECT_EQ(r->bytes, R"({"id":")" + r->id +
                          R"(","relation":"rel-1","source":"","specversion":"1.0","type":"org.hesk.ship.userTrust",)"
                          R"("data":{"ski":"ab","errorNumber":2,"small":7,"enabled":true,"names":[]}})");
}

TEST(MsgHandler, NoDataAtAllIsRefused) {
  auto generic = mh::NewMsgHandler("generic");
  // std::nullopt means no data at all and is refused, unlike Empty{}, which counts as data and is
  // written as {}.
  auto r = generic->MarshalEebusMsg("heartbeat", "actor", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "EEBus message cannot be empty");
  auto reply = generic->MarshalEebusMsgReply("x", "", "rel", std::nullopt);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "EEBus message cannot be empty");
}

TEST(MsgHandler, TopicsOfAUseCaseWord) {
  EXPECT_EQ(mh::FromEebusFilter("ship"), "eebus/from_eebus/org/hesk/ship/#");
  EXPECT_EQ(mh::FromEebusTopic("ship", "result"), "eebus/from_eebus/org/hesk/ship/result");
  EXPECT_EQ(mh::MessageType("generic", "heartbeat"), "org.hesk.generic.heartbeat");
}

TEST(MsgHandler, AbsentArgumentsGiveTheirErrors) {
  Sample s;
  mh::ReplyMessage reply;
  const std::string text = "{}";
  EXPECT_EQ(mh::UnmarshalEebusMsg<Sample>(nullptr, &s).error().message,
            "Cannot unmarshal eebus message with nil reader");
  // Sample is named explicitly because a bare nullptr has no type to deduce it from.
  EXPECT_EQ(mh::UnmarshalEebusMsg<Sample>(&text, nullptr).error().message,
            "Cannot unmarshal eebus message with nil interface");
  EXPECT_EQ(mh::UnmarshalEebusMsgReply<Sample>(&text, nullptr, &s).error().message,
            "Cannot unmarshal eebus messagee with nil pointer");
}

TEST(MsgHandler, ReplyWithoutDataKeepsThePresetRecord) {
  const std::string text = R"({"id":"i","relation":"r-1","source":"ship","specversion":"1.0","type":"t"})";
  mh::ReplyMessage reply;
  // Members not listed here take their default initialisers, so small is 0 and names is empty.
  Sample s{"keep", 5};
  ASSERT_TRUE(mh::UnmarshalEebusMsgReply(&text, &reply, &s));
  EXPECT_EQ(reply.Relation, "r-1");
  EXPECT_EQ(reply.Source, "ship");
  EXPECT_FALSE(reply.HasData());
  EXPECT_EQ(s.ski, "keep");
  EXPECT_EQ(s.errorNumber, 5);
}

TEST(MsgHandler, DecodingRules) {
  struct Case {
    std::string data;
    bool ok;
    Sample want;
  };
  const Sample base{"old", 1, 2, false, {"x"}};
  // Each case has one reason to pass or fail. 255 is the largest value that fits small and 300
  // does not; -1 falls below its minimum of 0; 1.5 is a fraction and "1" is a string. A null for
  // the whole record changes nothing, while a null for names empties the list, because the vector
  // form of Decode clears its target.
  const std::vector<Case> cases = {
      {R"({"ski":"new","unknown":[1,2]})", true, {"new", 1, 2, false, {"x"}}},
      {R"({"errorNumber":-3,"small":255,"enabled":true})", true, {"old", -3, 255, true, {"x"}}},
      {R"(null)", true, base},
      {R"({"names":null})", true, {"old", 1, 2, false, {}}},
      {R"({"small":300})", false, base},
      {R"({"small":-1})", false, base},
      {R"({"errorNumber":1.5})", false, base},
      {R"({"errorNumber":"1"})", false, base},
      {R"({"enabled":1})", false, base},
      {R"({"ski":5})", false, base},
      {R"([1])", false, base},
  };
  for (const auto& c : cases) {
    const std::string text = R"({"id":"1","type":"t","data":)" + c.data + "}";
    // A fresh copy of base for each case keeps one case's changes out of the next. Failing cases
    // expect base again, which shows that an error leaves the target as it was.
    Sample s = base;
    auto r = mh::UnmarshalEebusMsg(&text, &s);
    EXPECT_EQ(bool(r), c.ok) << c.data;
    EXPECT_EQ(s.ski, c.want.ski) << c.data;
    EXPECT_EQ(s.errorNumber, c.want.errorNumber) << c.data;
    EXPECT_EQ(s.small, c.want.small) << c.data;
    EXPECT_EQ(s.enabled, c.want.enabled) << c.data;
    EXPECT_EQ(s.names, c.want.names) << c.data;
  }
}

TEST(MsgHandler, TextThatIsNotJsonIsADecodingError) {
  const std::string text = "not json";
  Sample s;
  auto r = mh::UnmarshalEebusMsg(&text, &s);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message.empty());
  // Valid JSON, but the id is a number: the envelope's own fields are held to their kinds too, not
  // just the data.
  const std::string badId = R"({"id":5})";
  mh::ReplyMessage reply;
  EXPECT_FALSE(mh::UnmarshalEebusMsgReply(&badId, &reply, &s));
}

TEST(MsgHandler, RoundTrip) {
  auto ship = mh::NewMsgHandler("ship");
  auto m = ship->Marshal("addPreTrustEntry", "me", Sample{"abc", 0, 0, false, {"a", "b"}});
  ASSERT_TRUE(m);
  Sample back;
  ASSERT_TRUE(mh::UnmarshalEebusMsg(&m->bytes, &back));
  EXPECT_EQ(back.ski, "abc");
  EXPECT_EQ(back.names, (std::vector<std::string>{"a", "b"}));
  // The same bytes are read a second time for the envelope alone, to show that the id handed back
  // by Marshal is the one in the text.
  auto env = mh::ReadMessage(&m->bytes);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->ID, m->id);
  EXPECT_EQ(env->MsgType, "org.hesk.ship.addPreTrustEntry");
}

}  // namespace
