/*
 * Pins the GDR and GCR records to fixed wire bytes, JSON texts and names, so that a change in the
 * encoders, decoders or name tables shows up as a changed literal. The larger tests are tables: a
 * case pairs a label with input bytes or with a function that builds a message, and one loop runs
 * them and prints the label on failure. Bytes builds the raw strings and Hex makes them readable
 * in a mismatch. Encoders are held against literal bytes and against protobuf's own serializer,
 * decoders against accepted and refused input. The tests share no state with each other; within
 * the batch test one reader and one writer go through all cases on purpose.
 */
#include "foundation/gdr/gdr.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>

#include "foundation/gdr/datarecords.h"
#include "foundation/gdr/wirecheck.h"

namespace hesk::gdr {
namespace {

// Takes ints so that 0xff, 'a' and a computed length can stand in one list without a narrowing
// error; the cast keeps the low eight bits. Zero bytes are kept, since push_back does not treat
// 0x00 as an end.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

std::string Hex(const std::string& s) {
  std::string out;
  // The loop variable is unsigned so that 0xff prints as "ff"; as a plain char it would be a
  // negative number where char is signed.
  for (unsigned char c : s) out += fmt::format("{:02x} ", c);
  return out;
}

// ---------------------------------------------------------------------------
// Encoding: what the service programs' encoder must put on the wire.

struct EncodeCase {
  const char* name;
  std::function<std::string()> encode;
  std::string bytes;
};

TEST(GdrWire, EncodesTheAgreedBytes) {
  const std::vector<EncodeCase> cases = {
      {"empty GDRs is zero bytes", [] { return Encode(::GDRs{}); }, ""},
      {"status only",
       [] {
         ::GDR g;
         // The tag 0x10 is field 2 with wire type 0 (2 << 3 | 0), and STATUS_OK follows as the
         // varint 1.
         g.set_status(::STATUS_OK);
         return Encode(g);
       },
       Bytes({0x10, 0x01})},
      {"value 0 entry carries key and value",
       [] {
         ::GDR g;
         (*g.mutable_values())[5] = 0;
         // The assignment creates the entry although its value is zero. On the wire it is tag 0x22
         // (field 4, length-delimited), length 4, then key 08 05 and value 10 00: the zero is
         // spelled out inside a map entry, where an ordinary scalar field would drop it.
         return Encode(g);
       },
       Bytes({0x22, 0x04, 0x08, 0x05, 0x10, 0x00})},
      {"codes packed",
       [] {
         ::GCR c;
         // Each code has 41 significant bits, so its varint takes six bytes of seven bits, and two
         // of them give the packed length 0x0c. The last byte 0x20 is bit 5 of the sixth group,
         // that is bit 35 + 5 = 40, the leading 1 of 0x100010400ff.
         c.add_codes(0x100010400ff);
         c.add_codes(0x100010800ff);
         return Encode(c);
       },
       Bytes({0x2a, 0x0c, 0xff, 0x81, 0x90, 0x88, 0x80, 0x20, 0xff, 0x81, 0xa0, 0x88, 0x80, 0x20})},
      {"decimalpower -1 zigzag",
       [] {
         ::FlexDefinition d;
         // Zigzag maps 0, -1, 1, -2 to 0, 1, 2, 3, so -1 fits one byte here. A plain int32
         // encoding would need ten bytes for it.
         d.set_decimalpower(-1);
         return Encode(d);
       },
       Bytes({0x20, 0x01})},
      {"decimalpower +1 zigzag",
       [] {
         ::FlexDefinition d;
         d.set_decimalpower(1);
         return Encode(d);
       },
       Bytes({0x20, 0x02})},
      {"negative int_value sign-extended to ten bytes",
       [] {
         ::FlexValue v;
         // As 64 bits, -1 is all ones: nine bytes carry 63 of them, each with the continuation bit
         // set (0xff), and the tenth byte 0x01 carries the last.
         v.set_int_value(-1);
         return Encode(v);
       },
       Bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
      {"present zero timestamp is an empty embedded message",
       [] {
         ::GDR g;
         // Calling mutable_timestamp() is enough to make the field present, even if nothing is set
         // in it. Presence is all that the two bytes carry: tag 0x1a (field 3) and length 0.
         g.mutable_timestamp();
         return Encode(g);
       },
       Bytes({0x1a, 0x00})},
      {"sources keep empty strings in order",
       [] {
         ::GCR c;
         c.add_sources("a");
         // An element of a repeated field has no default to be left out, so the empty string still
         // takes its tag and a zero length. Dropping it would shift the elements behind it.
         c.add_sources("");
         return Encode(c);
       },
       Bytes({0x22, 0x01, 'a', 0x22, 0x00})},
      {"present but empty map message value is written",
       [] {
         ::GDR g;
         (*g.mutable_flexvalues())["x"];
         // operator[] inserts an entry with a default FlexValue. The entry's length 5 is three
         // bytes for the key (0a 01 'x') and two for the empty value (12 00).
         return Encode(g);
       },
       Bytes({0x2a, 0x05, 0x0a, 0x01, 'x', 0x12, 0x00})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(c.encode()), Hex(c.bytes)) << c.name;
  }
}

// The data-record batch has two encoders of its own, one from protobuf's
// message and one from the data records' flat form: byte for byte what the
// general serializer writes, for every kind of field and size of varint.
TEST(GdrWire, BatchEncoderWritesTheGeneralSerializersBytes) {
  // Builds a batch with a single record under the given key; fill edits that record in place
  // inside the map.
  const auto one = [](std::function<void(::GDR&)> fill, std::string key = "smart-meter") {
    ::GDRs b;
    fill((*b.mutable_gdrs())[key]);
    return b;
  };
  struct Case {
    const char* name;
    ::GDRs batch;
  };
  // Not const: the meter record is appended below, and the list is reversed after each round.
  std::vector<Case> cases = {
      {"empty batch", ::GDRs{}},
      {"config uuid only",
       [] {
         ::GDRs b;
         b.set_config_uuid("5f2b9c0e");
         return b;
       }()},
      {"empty record under an empty key", one([](::GDR&) {}, "")},
      {"id, status, timestamp",
       one([](::GDR& g) {
         g.set_id("smart-meter");
         g.set_status(::STATUS_WARNING);
         g.mutable_timestamp()->set_seconds(1765880000);
         g.mutable_timestamp()->set_nanos(123000000);
       })},
      {"present zero timestamp", one([](::GDR& g) { g.mutable_timestamp(); })},
      {"negative seconds and nanos, unknown negative status",
       one([](::GDR& g) {
         // Negative numbers in these fields are sign-extended to 64 bits and take ten bytes each,
         // also for the 32-bit nanos and the enumeration, so the size calculation must not assume
         // at most five.
         g.mutable_timestamp()->set_seconds(-5);
         g.mutable_timestamp()->set_nanos(-1);
         g.set_status(static_cast<::Status>(-3));
       })},
      {"values: zero key and value, largest key and value",
       one([](::GDR& g) {
         (*g.mutable_values())[0] = 0;
         (*g.mutable_values())[~0ull] = ~0ull;
         (*g.mutable_values())[PackObis(1, 0, 1, 4, 0)] = 127;
         (*g.mutable_values())[PackObis(1, 0, 2, 8, 0)] = 128;
       })},
      {"flexible values: empty, integer, negative integer, text",
       one([](::GDR& g) {
         auto& f = *g.mutable_flexvalues();
         // Inserts an entry whose value has neither field set.
         f["empty"];
         f["n"].set_int_value(42);
         f["minus"].set_int_value(-1);
         f["text"].set_string_value("läuft");
         f[""].set_string_value(std::string(300, 'x'));  // two-byte lengths
       })},
      {"a long id (two-byte length) and several records",
       [] {
         ::GDRs b;
         b.set_config_uuid(std::string(200, 'u'));
         for (int i = 0; i < 5; ++i) {
           ::GDR& g = (*b.mutable_gdrs())["wallbox-" + std::to_string(i)];
           // Lengths of 130 to 134 are past 127, the largest that fits a one-byte varint.
           g.set_id(std::string(130 + i, 'w'));
           g.set_status(::STATUS_OK);
           // The shift grows with the record: for i = 0 the values are 0 to 19 and fit one byte,
           // for i = 4 they reach 19 << 12 = 77824 and need three.
           for (std::uint64_t k = 0; k < 20; ++k) (*g.mutable_values())[PackObis(1, 0, k, 4, 0)] = k << (3 * i);
           (*g.mutable_flexvalues())["evse_status"].set_int_value(i);
         }
         return b;
       }()},
  };
  // A meter record of 59 values, as the meter sends it.
  cases.push_back({"meter record", one([](::GDR& g) {
                     g.set_id("smart-meter");
                     g.set_status(::STATUS_OK);
                     g.mutable_timestamp()->set_seconds(1765880000);
                     for (std::uint64_t k = 0; k < 59; ++k)
                       (*g.mutable_values())[PackObis(1, 0, k + 1, k % 2 ? 8 : 4, 0)] = 230000 + k * 7919;
                   })});
  // The data-record writer, given what the reader makes of those bytes
  // (records and values in the order they came), writes them again.  One
  // writer for every case, so that each meets the room others left.
  DataRecordsWriter writer;
  DataRecordsReader reader;
  // The second round runs the cases backwards, so that a batch follows both its smaller and its
  // larger neighbours in the reused reader and writer. Leftovers from the case before would show
  // as extra or wrong bytes.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string general = c.batch.SerializeAsString();
      EXPECT_EQ(Hex(Encode(c.batch)), Hex(general));
      // The decoded maps may iterate in another order than the originals, so the two messages are
      // compared through EncodeOrdered and not by their plain encodings.
      auto back = Decode<::GDRs>(Encode(c.batch));
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_EQ(Hex(EncodeOrdered(*back)), Hex(EncodeOrdered(c.batch))) << RecordJson(*back);
      ASSERT_TRUE(reader.Decode(general));
      // Compared without any sorting: the records must come out in the order in which they stood
      // in the input bytes. This call uses what the reader decoded just above, so it has to follow
      // that Decode.
      EXPECT_EQ(Hex(std::string(writer.Encode(reader.Records(), reader.ConfigUuid()))), Hex(general));
    }
    std::reverse(cases.begin(), cases.end());
  }
}

// Fields this schema does not know (a newer sender's) are not lost.
TEST(GdrWire, BatchEncoderKeepsFieldsItDoesNotKnow) {
  ::GDRs b;
  ::GDR& g = (*b.mutable_gdrs())["x"];
  g.set_id("x");
  // Field 9 of the record, a varint 1: parsed into the record's unknown fields.
  const std::string record = Encode(g) + Bytes({0x48, 0x01});
  // g refers into b, so parsing into it changes the batch itself. Parsing clears the record first;
  // the id survives because the bytes begin with the record's own encoding. The appended tag 0x48
  // is 9 << 3 | 0.
  ASSERT_TRUE(g.ParseFromString(record));
  // Stops here if the setup did not produce an unknown field, as the checks below would then prove
  // nothing.
  ASSERT_TRUE(detail::HasUnknownFields(g));
  const std::string bytes = Encode(b);
  EXPECT_EQ(Hex(bytes), Hex(b.SerializeAsString()));
  // Equality alone would also hold if both encoders dropped the field, so its bytes are looked for
  // as well.
  EXPECT_NE(bytes.find(Bytes({0x48, 0x01})), std::string::npos);
}

// ---------------------------------------------------------------------------
// Decoding: accepted forms.

TEST(GdrWire, ZeroBytesAreAnEmptyBatch) {
  auto r = Decode<::GDRs>("");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->gdrs_size(), 0);
  EXPECT_TRUE(r->config_uuid().empty());
}

TEST(GdrWire, ValueZeroEntryDecodesAlikeInBothForms) {
  const ObisKey key = PackObis(1, 0, 1, 4, 0);
  ::GDR full;
  (*full.mutable_values())[key] = 0;
  std::string serviceForm = Encode(full);

  // The metering daemon's encoder leaves the zero value out of the entry.
  std::string keyVarint = serviceForm.substr(3, serviceForm.size() - 5);
  // The key 0x100010400ff takes six bytes, so the full form has 11: tag, length and key tag in
  // front, 10 00 at the end. Cutting three and two leaves the key's six, and the shortened entry
  // gets length 7, the key tag and those bytes.
  std::string daemonForm = Bytes({0x22, static_cast<int>(keyVarint.size() + 1), 0x08}) + keyVarint;

  for (const std::string& bytes : {serviceForm, daemonForm}) {
    auto r = Decode<::GDR>(bytes);
    ASSERT_TRUE(r) << Hex(bytes) << r.error().message;
    ASSERT_EQ(r->values_size(), 1) << Hex(bytes);
    ASSERT_TRUE(r->values().contains(key)) << Hex(bytes);
    EXPECT_EQ(r->values().at(key), 0u);
  }
  // An entry without key yields the zero key.
  auto r = Decode<::GDR>(Bytes({0x22, 0x02, 0x10, 0x07}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->values().at(0), 7u);
}

TEST(GdrWire, DecoderFollowsStandardRules) {
  struct Case {
    const char* name;
    std::string bytes;
    // The ASSERT macros return from the enclosing void function, here the callback alone, so a
    // failed check does not keep the loop from the next case.
    std::function<void(const ::GCR&)> check;
  };
  // In the case of unknown fields, 0x78 is field 15 as a varint, and the two-byte tags 0x81 0x01
  // to 0x85 0x01 are field 16 (16 << 3 = 128) with wire types 1 to 5; types 3 and 4 open and close
  // a group. The label behind them is found only if each skip ends on the right byte.
  const std::vector<Case> cases = {
      {"codes accepted unpacked", Bytes({0x28, 0x05, 0x28, 0x06}),
       [](const ::GCR& c) {
         ASSERT_EQ(c.codes_size(), 2);
         EXPECT_EQ(c.codes(1), 6u);
       }},
      {"last scalar wins", Bytes({0x12, 0x01, 'a', 0x12, 0x01, 'b'}),
       [](const ::GCR& c) { EXPECT_EQ(c.label(), "b"); }},
      {"map entry with known key replaces",
       Bytes({0x3a, 0x06, 0x0a, 0x01, 'k', 0x12, 0x01, '1', 0x3a, 0x06, 0x0a, 0x01, 'k', 0x12, 0x01, '2'}),
       [](const ::GCR& c) {
         // Both entries have the key "k", so one entry is left and holds the later value.
         ASSERT_EQ(c.meta_size(), 1);
         EXPECT_EQ(c.meta().at("k"), "2");
       }},
      {"unknown fields of every wire type skipped",
       Bytes({0x78, 0x05, 0x81, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 0x82, 0x01, 0x01, 'x', 0x85, 0x01, 1, 2, 3, 4,
              0x83, 0x01, 0x08, 0x01, 0x84, 0x01, 0x12, 0x01, 'L'}),
       [](const ::GCR& c) { EXPECT_EQ(c.label(), "L"); }},
      {"fields in any order", Bytes({0x30, 0x3b, 0x0a, 0x01, 'i'}),
       [](const ::GCR& c) {
         EXPECT_EQ(c.id(), "i");
         // 0x30 is field 6 and 0x3b is 59; it stands before field 1 in the input, against the
         // usual ascending order.
         EXPECT_EQ(c.devicetype(), ::DEVICE_TYPE_DATA_TRANSCEIVER);
       }},
  };
  for (const auto& c : cases) {
    auto r = Decode<::GCR>(c.bytes);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    c.check(*r);
  }
}

TEST(GdrWire, UnknownEnumNumbersAreKept) {
  // A number past the end of the table stays that number through a decode and
  // re-encode, and shows as that number.
  for (int n : {60, 77, 1000}) {
    ::GCR c;
    c.set_devicetype(static_cast<::DeviceType>(n));
    auto r = Decode<::GCR>(Encode(c));
    ASSERT_TRUE(r);
    EXPECT_EQ(static_cast<int>(r->devicetype()), n);
    EXPECT_EQ(Encode(*r), Encode(c));
    EXPECT_EQ(Name(r->devicetype()), std::to_string(n));
    EXPECT_EQ(nlohmann::json(r->devicetype()), nlohmann::json(std::to_string(n)));
  }
  EXPECT_EQ(Name(static_cast<::DeviceType>(59)), "DEVICE_TYPE_DATA_TRANSCEIVER");
  EXPECT_EQ(Name(::DEVICE_TYPE_GRID_CONNECTION_POINT), "DEVICE_TYPE_GRID_CONNECTION_POINT");
  EXPECT_EQ(Name(static_cast<::Status>(9)), "9");
}

TEST(GdrWire, RecordsRoundTrip) {
  ::GCRs batch;
  batch.set_config_uuid("abc");
  ::GCR& c = (*batch.mutable_gcrs())["wb1"];
  c.set_id("wb1");
  c.set_class_(::CLASS_CONSUMER);
  c.add_codes(PackObis(1, 0, 31, 4, 0));
  (*c.mutable_meta())["dbus_path_name"] = "/org/hesk/brisko1";
  c.mutable_timestamp()->set_seconds(1700000000);
  ::FlexDefinition& d = (*c.mutable_flexdefinitions())["ev_imax"];
  d.set_unit(::UNIT_AMPERE);
  d.set_decimalpower(-3);
  auto r = Decode<::GCRs>(Encode(batch));
  ASSERT_TRUE(r);
  // Map order can change the bytes but not their number, so the sizes must agree even where the
  // plain encodings may not.
  EXPECT_EQ(r->SerializeAsString().size(), batch.ByteSizeLong());
  EXPECT_EQ(Hex(EncodeOrdered(*r)), Hex(EncodeOrdered(batch)));
  EXPECT_EQ(RecordJson(*r), RecordJson(batch));
}

TEST(GdrWire, RecordJsonUsesTheSchemaKeys) {
  ::GDRs batch;
  batch.set_config_uuid("u");
  ::GDR& g = (*batch.mutable_gdrs())["smart-meter"];
  g.set_status(::STATUS_OK);
  (*g.mutable_values())[PackObis(1, 0, 1, 4, 0)] = 2;
  (*g.mutable_flexvalues())["evse_status"].set_int_value(10);
  // The 64-bit numbers are quoted, as protobuf's JSON mapping has them; 1099528667391 is the key
  // 0x100010400ff in decimal. The id was not set and so does not appear. With one entry in each
  // map, the text does not depend on map order.
  EXPECT_EQ(RecordJson(batch),
            R"({"GDRs":{"smart-meter":{"status":"STATUS_OK","values":{"1099528667391":"2"},)"
            R"("flexValues":{"evse_status":{"int_value":"10"}}}},"config_uuid":"u"})");
}

// ---------------------------------------------------------------------------
// Decoding: failures.

TEST(GdrWire, MalformedInputFailsWholeDecode) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Some cases are well formed but for one limit. The six-byte tag 0x90 0x80 0x80 0x80 0x80 0x00
  // would give 0x10, the status tag, and the six-byte length starting 0x81 would give 1, matching
  // the 'x' behind it; both are refused for their size alone. The negative length is 0xffffffff,
  // which is -1 in 32 bits.
  const std::vector<Case> cases = {
      {"truncated string", Bytes({0x0a, 0x05, 'a'})},
      {"truncated varint", Bytes({0x10, 0x80})},
      {"truncated tag", Bytes({0x80})},
      {"wrong wire type for status", Bytes({0x12, 0x01, 0x01})},
      {"wrong wire type for id", Bytes({0x08, 0x01})},
      {"wrong wire type inside values entry", Bytes({0x22, 0x03, 0x0a, 0x01, 0x05})},
      {"wrong wire type for timestamp", Bytes({0x18, 0x00})},
      {"field number 0", Bytes({0x00, 0x01})},
      {"field number 0 after a valid field", Bytes({0x10, 0x01, 0x02, 0x00})},
      {"group end marker", Bytes({0x0c})},
      {"unterminated group", Bytes({0x7b, 0x08, 0x01})},
      {"varint longer than ten bytes", Bytes({0x10, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
      {"negative length", Bytes({0x0a, 0xff, 0xff, 0xff, 0xff, 0x0f})},
      {"length past the end", Bytes({0x2a, 0x10, 0x0a})},
      {"tag longer than five bytes", Bytes({0x90, 0x80, 0x80, 0x80, 0x80, 0x00, 0x01})},
      {"length longer than five bytes", Bytes({0x0a, 0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 'x'})},
      {"invalid wire type 6", Bytes({0x0e})},
      {"truncated timestamp content", Bytes({0x1a, 0x02, 0x08, 0x80})},
  };
  for (const auto& c : cases) {
    ::GDR g;
    // The target starts non-empty, so the size check at the end shows that a failure clears it and
    // not just that nothing was added.
    g.set_id("stale");
    auto r = DecodeInto(c.bytes, g);
    EXPECT_FALSE(r) << c.name;
    if (!r) {
      EXPECT_FALSE(r.error().message.empty()) << c.name;
    }
    EXPECT_EQ(g.ByteSizeLong(), 0u) << c.name << ": a failed decode leaves nothing behind";
  }
}

// ---------------------------------------------------------------------------
// OBIS keys.

TEST(ObisKey, PacksAndUnpacks) {
  // Each group takes one byte, the first one highest: 1, 0, 1, 4, 0 and the default sixth group
  // 255 give 01 00 01 04 00 ff. As static_asserts these lines also require PackObis to be usable
  // at compile time.
  static_assert(PackObis(1, 0, 1, 4, 0) == 0x100010400ff);
  static_assert(PackObis(1, 0, 1, 4, 0) == 1099528667391ULL);
  static_assert(PackObis(1, 0, 1, 8, 0) == 0x100010800ff);
  static_assert(PackObis(1, 0, 31, 4, 0) == 0x1001f0400ff);
  EXPECT_EQ(PackObis(255, 255, 255, 255, 255, 255) >> 48, 0u);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(UnpackObis(0x1001f0400ff), (ObisCode{1, 0, 31, 4, 0, 255}));
  // Six different bytes, so that two swapped groups cannot go unnoticed.
  EXPECT_EQ(PackObis(UnpackObis(0x0a0b0c0d0e0f)), 0x0a0b0c0d0e0fULL);
  EXPECT_EQ(ObisText(0x100010400ff), "1-0:1.4.0*255");
}

// ---------------------------------------------------------------------------
// Enumerations in JSON.

TEST(GdrEnumJson, WritesNames) {
  EXPECT_EQ(nlohmann::json(::STATUS_OK).dump(), "\"STATUS_OK\"");
  EXPECT_EQ(nlohmann::ordered_json(::CLASS_HYBRID).dump(), "\"CLASS_HYBRID\"");
  EXPECT_EQ(nlohmann::json(::UNIT_DEGREE_FAHRENHEIT).dump(), "\"UNIT_DEGREE_FAHRENHEIT\"");
  EXPECT_EQ(nlohmann::json(::FLEX_VALUE_TYPE_STRING).dump(), "\"FLEX_VALUE_TYPE_STRING\"");
  nlohmann::json obj = {{"status", ::STATUS_ERROR}};
  EXPECT_EQ(obj.dump(), R"({"status":"STATUS_ERROR"})");
}

TEST(GdrEnumJson, ReadersCompareNamesExactly) {
  struct Case {
    nlohmann::json in;
    std::function<Result<int>(const nlohmann::json&)> read;
    int want;            // -1: must fail
    std::string error;   // exact text when the name is unknown
  };
  // These wrappers turn each enumeration into an int, so that one Case type serves all five
  // readers. map touches only a successful result; the error text passes through for the checks
  // below.
  auto st = [](const nlohmann::json& j) { return StatusFromJson(j).map([](::Status v) { return int(v); }); };
  auto cl = [](const nlohmann::json& j) { return ClassFromJson(j).map([](::Class v) { return int(v); }); };
  auto un = [](const nlohmann::json& j) { return UnitFromJson(j).map([](::Unit v) { return int(v); }); };
  auto dt = [](const nlohmann::json& j) { return DeviceTypeFromJson(j).map([](::DeviceType v) { return int(v); }); };
  auto fv = [](const nlohmann::json& j) {
    return FlexValueTypeFromJson(j).map([](::FlexValueType v) { return int(v); });
  };
  const std::vector<Case> cases = {
      {"STATUS_OK", st, 1, ""},
      {"status_ok", st, -1, "invalid status: status_ok"},
      {"Status_OK", st, -1, "invalid status: Status_OK"},
      {"", st, -1, "invalid status: "},
      {1, st, -1, ""},
      {nullptr, st, -1, ""},
      {"CLASS_PRODUCER", cl, 2, ""},
      {"producer", cl, -1, "invalid class: producer"},
      {"UNIT_KELVIN", un, 17, ""},
      {"UNIT_KELVIN ", un, -1, "invalid unit: UNIT_KELVIN "},
      {"DEVICE_TYPE_DATA_TRANSCEIVER", dt, 59, ""},
      {"59", dt, -1, "invalid device type: 59"},
      {59, dt, -1, ""},
      {"FLEX_VALUE_TYPE_STRING", fv, 1, ""},
      {"STRING", fv, -1, "invalid flexible value type: STRING"},
  };
  for (const auto& c : cases) {
    auto r = c.read(c.in);
    if (c.want >= 0) {
      ASSERT_TRUE(r) << c.in.dump() << ": " << r.error().message;
      EXPECT_EQ(*r, c.want) << c.in.dump();
    } else {
      ASSERT_FALSE(r) << c.in.dump();
      // Cases without an expected text are the inputs that are not strings (1, null, 59). Their
      // message comes from the JSON library, so only the telling part of it is looked for.
      if (!c.error.empty()) {
        EXPECT_EQ(r.error().message, c.error);
      } else {
        EXPECT_NE(r.error().message.find("type must be string"), std::string::npos) << r.error().message;
      }
    }
  }
}

TEST(GdrEnumJson, FailedReadLeavesTargetUnchanged) {
  ::Status s = ::STATUS_WARNING;
  // get_to writes into an existing variable, so the exception has to come before the assignment
  // for the old value to stay.
  EXPECT_THROW(nlohmann::json("nope").get_to(s), EnumError);
  EXPECT_EQ(s, ::STATUS_WARNING);
}

// ---------------------------------------------------------------------------
// Names: the records carry the schema's type names, and every value of the
// enumerations has its name.

TEST(GdrRegistry, NamesAreRegistered) {
  EXPECT_EQ(::GDRs().GetTypeName(), "GDRs");
  EXPECT_EQ(::GCRs().GetTypeName(), "GCRs");
  EXPECT_EQ(::GDR().GetTypeName(), "GDR");
  EXPECT_EQ(::GCR().GetTypeName(), "GCR");
  EXPECT_EQ(::FlexValue().GetTypeName(), "FlexValue");
  EXPECT_EQ(::FlexDefinition().GetTypeName(), "FlexDefinition");
  // The wire check's table names each type as protobuf does.
  EXPECT_STREQ(detail::SchemaOf(::GDRs()).name, "GDRs");
  EXPECT_STREQ(detail::SchemaOf(::GCR()).name, "GCR");
  EXPECT_STREQ(detail::SchemaOf(::FlexDefinition()).name, "FlexDefinition");
  int named = 0;
  // IsValid gives a bool, so the sum counts the named numbers below 100. A new enumerator there
  // changes the count and must be entered here.
  for (int v = 0; v < 100; ++v) named += ::DeviceType_IsValid(v);
  EXPECT_EQ(named, 60);
  named = 0;
  for (int v = 0; v < 100; ++v) named += ::Unit_IsValid(v);
  EXPECT_EQ(named, 19);
  EXPECT_EQ(Name(::STATUS_ERROR), "STATUS_ERROR");
  EXPECT_EQ(Name(::CLASS_HYBRID), "CLASS_HYBRID");
  EXPECT_EQ(Name(::FLEX_VALUE_TYPE_STRING), "FLEX_VALUE_TYPE_STRING");
}

}  // namespace
}  // namespace hesk::gdr
