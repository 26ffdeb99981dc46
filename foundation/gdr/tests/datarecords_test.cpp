/*
 * Checks the data-record reader, the writer and the value table against the generated protobuf
 * classes. Wire bytes are either put together by hand from small helpers or made with Encode, then
 * given both to the reader and to DecodeInto, whose verdict and content serve as the reference.
 * Contents are compared through EncodeOrdered, since two maps with equal entries may hold them in
 * different orders. The writer is tested the other way round: what it encodes must decode to a
 * batch filled through the generated classes. One reader or writer is deliberately kept over
 * several calls, so that anything left from an earlier call would show.
 */
#include "foundation/gdr/datarecords.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hesk::gdr {
namespace {

// Wire pieces for hand-made records.
std::string Varint(std::uint64_t v) {
  // Seven bits go out at a time, the lowest first, with the high bit set on all bytes but the
  // last. For 300 the loop writes ac (0x80 | 0x2c) and leaves 2, so the result is ac 02. Zero
  // skips the loop and still gives one byte.
  std::string s;
  while (v >= 0x80) {
    s.push_back(static_cast<char>(0x80 | (v & 0x7f)));
    v >>= 7;
  }
  s.push_back(static_cast<char>(v));
  return s;
}
// The tag is the field number shifted left by three, the low bits being wire type 0 (varint):
// Num(2, 3) gives 10 03. A negative number has to be passed as its 64-bit two's complement.
std::string Num(int field, std::uint64_t v) { return Varint(std::uint64_t(field) << 3) + Varint(v); }
// Wire type 2 is a length and then that many bytes, used alike for strings, nested messages and
// map entries: Len(1, "k") gives 0a 01 6b. The length is worked out from the body, so a wrong
// length has to be written with Raw.
std::string Len(int field, const std::string& body) {
  return Varint((std::uint64_t(field) << 3) | 2) + Varint(body.size()) + body;
}
// Takes ints so that bytes above 0x7f can be listed without a cast. Nothing is checked or added,
// which is what the malformed cases need.
std::string Raw(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}
// A batch of one record body filed under `key`.
std::string Batch(const std::string& key, const std::string& record) { return Len(1, Len(1, key) + Len(2, record)); }

// The loop variable is unsigned, as a plain char may be negative from 0x80 on and would then print
// as a signed number.
std::string Hex(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += fmt::format("{:02x} ", c);
  return out;
}

::GDRs MeterRecord() {
  ::GDRs batch;
  ::GDR& g = (*batch.mutable_gdrs())["smart-meter"];
  g.set_id("smart-meter");
  g.set_status(::STATUS_OK);
  g.mutable_timestamp()->set_seconds(1765880000);
  g.mutable_timestamp()->set_nanos(123000000);
  // Gives 59 different keys: C runs from 1 to 30 and D alternates between 4 and 8. So n = 0 is
  // 1-0:1.4.0 with 230000, n = 1 is 1-0:1.8.0 with 237919, and n = 58 is 1-0:30.4.0. The reader
  // test below counts on the 59 entries, on the first value and on C staying below 99.
  for (int n = 0; n < 59; ++n)
    (*g.mutable_values())[PackObis(1, 0, static_cast<std::uint8_t>(1 + n / 2), n % 2 ? 8 : 4, 0)] =
        230000ull + static_cast<unsigned long long>(n) * 7919ull;
  return batch;
}

::GDRs WallboxRecords() {
  ::GDRs batch;
  batch.set_config_uuid("c0ffee");
  // Several records in one batch, with a negative flexible number and a text holding a two-byte
  // UTF-8 character, which the meter record does not cover.
  for (const char* id : {"wb-1", "wb-2", "wb-3"}) {
    ::GDR& g = (*batch.mutable_gdrs())[id];
    g.set_id(id);
    g.set_status(::STATUS_WARNING);
    (*g.mutable_values())[PackObis(1, 0, 31, 7, 0)] = 16000;
    (*g.mutable_flexvalues())["evse_status"].set_int_value(-3);
    (*g.mutable_flexvalues())["model"].set_string_value("Wärme");
  }
  return batch;
}

// The reader must give DecodeInto's verdict and, when both take the bytes,
// the same content (unknown fields aside, which the reader skips).
void ExpectSameAsDecodeInto(DataRecordsReader& reader, const std::string& bytes, const std::string& name) {
  ::GDRs reference;
  auto expected = DecodeInto(bytes, reference);
  auto got = reader.Decode(bytes);
  // ASSERT leaves only this helper when the verdicts differ, so the remaining cases still run. The
  // bytes are printed in hex because many of them are not printable text.
  ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(expected))
      << name << " (" << Hex(bytes) << "): DecodeInto " << (expected ? "takes it" : expected.error().message)
      << ", the reader " << (got ? "takes it" : got.error().message);
  // After a refusal the reader must be empty, whatever an earlier case had put in it. Only the
  // start of the error text is compared, so the two decoders may word the reason differently.
  if (!got) {
    EXPECT_TRUE(reader.Records().empty()) << name;
    EXPECT_TRUE(reader.ConfigUuid().empty()) << name;
    EXPECT_NE(got.error().message.find("cannot decode GDRs: "), std::string::npos) << got.error().message;
    return;
  }
  // DecodeInto keeps unknown fields and would write them out again, so they have to go before the
  // two encodings can be equal.
  DiscardUnknownFields(reference);
  ::GDRs read;
  reader.CopyTo(read);
  // Hex of the ordered bytes makes a mismatch readable, and the JSON forms after it show which
  // field differs.
  EXPECT_EQ(Hex(EncodeOrdered(read)), Hex(EncodeOrdered(reference)))
      << name << " (" << Hex(bytes) << "):\n" << RecordJson(read) << "\n" << RecordJson(reference);
}

// Carries no expected outcome: DecodeInto decides whether the bytes are good, and the name only
// labels a failure.
struct Case {
  const char* name;
  std::string bytes;
};

// A new case needs only a name and its bytes. Both decoders are run on it, so a case whose name
// promises a refusal passes as well if both accept it.
std::vector<Case> Cases() {
  // Only the varint, without a tag, for cases that write the tag byte 08 themselves. With A = 1
  // the key has 41 significant bits and so takes six bytes.
  const std::string key = Varint(PackObis(1, 0, 31, 4, 0));
  // The byte c3 opens a two-byte sequence, but the bracket after it is not a continuation byte.
  const std::string badUtf8 = "a\xc3(";
  std::string deep;
  // The start marker is 15 << 3 | 3 = 0x7b and the end marker 15 << 3 | 4 = 0x7c. Starts and ends
  // balance, so the depth is the only thing out of the ordinary.
  for (int i = 0; i < 70; ++i) deep += Raw({0x7b});  // group 15, nested
  for (int i = 0; i < 70; ++i) deep += Raw({0x7c});
  // The same markers only two deep, the counterpart to the deep nesting above.
  std::string shallow = Raw({0x7b, 0x7b, 0x7c, 0x7c});
  // Value entries in their usual form on both sides of one that is not, far
  // enough from the end of the bytes for the quick ways of both decoders.
  const auto amid = [](const std::string& odd) {
    std::string run;
    // An entry takes 13 bytes: tag, length, seven for the key field and four for the value field.
    // A run of six is thus 78 bytes. The second run repeats the keys of the first, so it also sets
    // known keys again.
    for (std::uint8_t c = 1; c <= 6; ++c) run += Len(4, Num(1, PackObis(1, 0, c, 4, 0)) + Num(2, 230000 + c));
    return Batch("k", run + Len(4, odd) + run);
  };
  // The table goes from well-formed batches over repeated, missing and reordered fields to
  // oversized numbers, unknown fields, wrong wire types, cut-off or overlong input and bad UTF-8.
  // In the status case past 32 bits, for example, 0x100000002 has 2 as its low 32 bits, and the
  // reader must treat it just as the generated class does.
  return {
      {"empty batch", ""},
      {"meter record", Encode(MeterRecord())},
      {"wallbox records with flexible values", Encode(WallboxRecords())},
      {"record without key or value", Len(1, "")},
      {"key only", Len(1, Len(1, "k"))},
      {"value only", Len(1, Len(2, Len(1, "id")))},
      {"value before key", Len(1, Len(2, Len(1, "id")) + Len(1, "k"))},
      {"key sent twice in an entry", Len(1, Len(1, "a") + Len(2, Num(2, 1)) + Len(1, "b"))},
      {"batch key sent twice: the last entry replaces the first",
       Batch("k", Len(1, "first") + Len(4, Num(1, 5) + Num(2, 6))) + Batch("k", Num(2, 3)) + Batch("j", Num(2, 1))},
      {"value sent twice in an entry merges",
       Len(1, Len(1, "k") + Len(2, Len(1, "id") + Len(4, Num(1, 1) + Num(2, 2))) +
                  Len(2, Num(2, 2) + Len(4, Num(1, 3) + Num(2, 4))))},
      {"status beyond the names", Batch("k", Num(2, 77))},
      {"negative status", Batch("k", Num(2, ~0ull))},
      {"status past 32 bits", Batch("k", Num(2, 0x100000002ull))},
      {"timestamp sent twice merges", Batch("k", Len(3, Num(1, 17)) + Len(3, Num(2, 5)))},
      {"empty timestamp is present", Batch("k", Len(3, ""))},
      {"nanos past 32 bits", Batch("k", Len(3, Num(2, 0x1fffffffeull)))},
      {"negative seconds", Batch("k", Len(3, Num(1, static_cast<std::uint64_t>(-5))))},
      {"value entry in the daemon's form, without its value", Batch("k", Len(4, Raw({0x08}) + key))},
      {"value entry without key", Batch("k", Len(4, Num(2, 7)))},
      {"value entry with value first", Batch("k", Len(4, Num(2, 7) + Raw({0x08}) + key))},
      {"value entry with key twice", Batch("k", Len(4, Num(1, 1) + Num(2, 7) + Num(1, 2)))},
      {"value entry with an unknown field", Batch("k", Len(4, Num(1, 1) + Num(2, 7) + Num(3, 9)))},
      {"value key sent twice: the last wins", Batch("k", Len(4, Num(1, 1) + Num(2, 7)) + Len(4, Num(1, 1) + Num(2, 8)))},
      {"a value entry with its value first amid usual ones", amid(Num(2, 7) + Num(1, 1))},
      {"a ten-byte key amid usual entries", amid(Raw({0x08}) + Varint(~0ull) + Raw({0x10, 0x01}))},
      {"a value entry without its value amid usual ones", amid(Num(1, 1))},
      {"a key that runs past its entry amid usual ones", amid(Raw({0x08, 0x81, 0x81}))},
      {"a value of the wrong wire type amid usual entries", amid(Num(1, 1) + Raw({0x15, 0, 0, 0, 0}))},
      {"a value entry with a third field amid usual ones", amid(Num(1, 1) + Num(2, 2) + Num(3, 3))},
      {"ten-byte varints", Batch("k", Len(4, Raw({0x08}) + Varint(~0ull) + Raw({0x10}) + Varint(~0ull)))},
      {"ten-byte varint with stray high bits",
       Batch("k", Len(4, Raw({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0x10, 0x01})))},
      {"flexible value key sent twice replaces",
       Batch("k", Len(5, Len(1, "f") + Len(2, Num(1, 4))) + Len(5, Len(1, "f") + Len(2, Len(2, "s"))))},
      {"flexible value sent twice in an entry merges",
       Batch("k", Len(5, Len(1, "f") + Len(2, Num(1, 4)) + Len(2, Len(2, "s"))))},
      {"unknown fields of every wire type at every level",
       Raw({0x78, 0x05}) +
           Len(1, Raw({0x19, 1, 2, 3, 4, 5, 6, 7, 8}) + Len(1, "k") +
                      Len(2, Raw({0x35, 1, 2, 3, 4}) + Len(3, Num(1, 9) + Raw({0x1b, 0x08, 0x01, 0x1c})) +
                                 Len(4, Num(1, 1) + Num(2, 2) + Len(7, "x")) + Len(9, "?") +
                                 Len(5, Len(1, "f") + Len(2, Num(3, 3)) + Num(4, 4)))) +
           Len(3, "unknown")},
      {"shallow groups in an unknown field", Batch("k", shallow)},
      {"groups nested too deeply", Batch("k", deep)},
      {"group end marker of another group", Batch("k", Raw({0x7b, 0x84, 0x01}))},
      {"stray group end marker", Batch("k", Raw({0x7c}))},
      {"field number 0", Batch("k", Raw({0x00, 0x01}))},
      {"field number 0 in a value entry", Batch("k", Len(4, Raw({0x00})))},
      {"wrong wire type for the batch", Num(1, 1)},
      {"wrong wire type for config_uuid", Num(2, 1)},
      {"wrong wire type for the key", Len(1, Num(1, 1))},
      {"wrong wire type for the record", Len(1, Num(2, 1))},
      {"wrong wire type for id", Batch("k", Num(1, 1))},
      {"wrong wire type for status", Batch("k", Len(2, ""))},
      {"wrong wire type for timestamp", Batch("k", Num(3, 0))},
      {"wrong wire type for seconds", Batch("k", Len(3, Len(1, "")))},
      {"wrong wire type for values", Batch("k", Num(4, 0))},
      {"wrong wire type for a value's key", Batch("k", Len(4, Len(1, "")))},
      {"wrong wire type for a value", Batch("k", Len(4, Num(1, 1) + Raw({0x15, 0, 0, 0, 0})))},
      {"wrong wire type for flexValues", Batch("k", Num(5, 0))},
      {"wrong wire type for int_value", Batch("k", Len(5, Len(2, Len(1, ""))))},
      {"wrong wire type for string_value", Batch("k", Len(5, Len(2, Num(2, 1))))},
      {"truncated varint", Batch("k", Raw({0x10, 0x80}))},
      {"truncated value entry", Batch("k", Len(4, Raw({0x08, 0x81})))},
      {"varint longer than ten bytes",
       Batch("k", Len(4, Raw({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})))},
      {"length past the end", Raw({0x0a, 0x10, 0x0a})},
      {"tag of six bytes", Raw({0x80, 0x80, 0x88, 0x90, 0x80, 0x00, 0x00})},
      {"tag of six bytes in an unknown group", Batch("k", Raw({0x7b, 0x88, 0x80, 0x80, 0x80, 0x80, 0x00, 0x01, 0x7c}))},
      {"tag of five bytes", Batch("k", Raw({0x90, 0x80, 0x80, 0x80, 0x00, 0x03}))},
      {"length of six bytes", Batch("k", Raw({0x0a, 0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 'x'}))},
      {"length of six bytes in a value entry", Batch("k", Raw({0x22, 0x84, 0x80, 0x80, 0x80, 0x80, 0x00, 0x08, 0x01, 0x10, 0x02}))},
      {"length of five bytes", Batch("k", Raw({0x0a, 0x81, 0x80, 0x80, 0x80, 0x00, 'x'}))},
      {"length past the record", Batch("k", Raw({0x0a, 0x10, 'x'}))},
      {"negative length", Raw({0x0a, 0xff, 0xff, 0xff, 0xff, 0x0f})},
      {"invalid wire type 6", Batch("k", Raw({0x0e}))},
      {"truncated fixed64", Batch("k", Raw({0x39, 1, 2}))},
      {"cut in the middle of a record", Encode(MeterRecord()).substr(0, 400)},
      {"not UTF-8: config_uuid", Len(2, badUtf8)},
      {"not UTF-8: batch key", Batch(badUtf8, "")},
      {"not UTF-8: id", Batch("k", Len(1, badUtf8))},
      {"not UTF-8: id, then a good one", Batch("k", Len(1, badUtf8) + Len(1, "ok"))},
      {"not UTF-8: flexible value key", Batch("k", Len(5, Len(1, badUtf8)))},
      {"not UTF-8: string_value", Batch("k", Len(5, Len(1, "f") + Len(2, Len(2, badUtf8))))},
      {"not UTF-8: a surrogate", Batch("k", Len(1, "\xed\xa0\x80"))},
      {"not UTF-8: unknown string field is not checked", Batch("k", Len(9, badUtf8))},
  };
}

TEST(DataRecordsReader, SameVerdictAndContentAsDecodeInto) {
  // Shared by all cases on purpose: a small or refused batch after a large one must not show any
  // of the earlier records.
  DataRecordsReader reader;
  for (const auto& c : Cases()) ExpectSameAsDecodeInto(reader, c.bytes, c.name);
  // Again in reverse order, so every case meets the room that others left.
  const auto cases = Cases();
  for (auto it = cases.rbegin(); it != cases.rend(); ++it) ExpectSameAsDecodeInto(reader, it->bytes, it->name);
}

TEST(DataRecordsReader, ReadsTheMeterRecord) {
  DataRecordsReader reader;
  // The encoded string is a temporary that is gone after this statement, so the checks below also
  // require that the records do not point into the input.
  ASSERT_TRUE(reader.Decode(Encode(MeterRecord())));
  ASSERT_EQ(reader.Records().size(), 1u);
  const DataRecord* r = reader.Find("smart-meter");
  ASSERT_NE(r, nullptr);
  // A key is matched whole; the beginning of an existing one finds nothing.
  EXPECT_EQ(reader.Find("smart"), nullptr);
  EXPECT_EQ(r->id, "smart-meter");
  EXPECT_EQ(r->status, ::STATUS_OK);
  EXPECT_TRUE(r->hasTimestamp);
  EXPECT_EQ(r->seconds, 1765880000);
  EXPECT_EQ(r->nanos, 123000000);
  EXPECT_EQ(r->values.Size(), 59u);
  ASSERT_NE(r->values.Find(PackObis(1, 0, 1, 4, 0)), nullptr);
  EXPECT_EQ(*r->values.Find(PackObis(1, 0, 1, 4, 0)), 230000u);
  EXPECT_FALSE(r->values.Contains(PackObis(1, 0, 99, 4, 0)));
}

TEST(DataRecordsReader, AFailedDecodeLeavesNothing) {
  DataRecordsReader reader;
  // A good decode comes first, so that there is something the failed one could leave behind.
  ASSERT_TRUE(reader.Decode(Encode(WallboxRecords())));
  ASSERT_EQ(reader.Records().size(), 3u);
  // 18 is the tag of field 3 as a varint, and 80 announces a further byte that never comes. The
  // three records before it are intact, so the failure comes only after they could have been read.
  // The tag sits at the offset equal to the batch's size and the varint one later, hence the + 1
  // in the expected message.
  auto r = reader.Decode(Encode(WallboxRecords()) + Raw({0x18, 0x80}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cannot decode GDRs: truncated varint at offset " +
                                   std::to_string(Encode(WallboxRecords()).size() + 1));
  EXPECT_TRUE(reader.Records().empty());
  EXPECT_EQ(reader.Find("wb-1"), nullptr);
  EXPECT_TRUE(reader.ConfigUuid().empty());
}

// A producer fills records and writes them; any reader takes the bytes.
TEST(DataRecordsWriter, WritesWhatTheProducerFilled) {
  std::vector<DataRecord> records(2);
  records[0].key = "wb-1";
  records[0].id = "wallbox one";
  records[0].status = ::STATUS_ERROR;
  records[0].hasTimestamp = true;
  // Together with the nanoseconds this is one nanosecond before 1970: the seconds are negative
  // while the fraction still counts forward.
  records[0].seconds = -1;
  records[0].nanos = 999999999;
  records[0].values.Set(PackObis(1, 0, 31, 4, 0), 16000);
  records[0].values.Set(PackObis(1, 0, 1, 4, 0), 1);
  records[0].values.Set(PackObis(1, 0, 31, 4, 0), 6000);  // set again: the last value
  // The last entry has neither number nor text. It must be written all the same, as its key alone
  // makes it part of the map.
  records[0].flexValues = {{"evse_status", -2, ""}, {"evse_model", 0, "Wärme 11"}, {"empty", 0, ""}};
  records[1].key = "wb-2";
  // The largest key and value, each a ten-byte varint. The key is no packed OBIS code, whose top
  // 16 bits would be zero, so the writer must pass on any 64-bit key. This record also has no id,
  // status or timestamp.
  records[1].values.Set(~0ull, ~0ull);

  ::GDRs expected;
  expected.set_config_uuid("c0ffee");
  ::GDR& one = (*expected.mutable_gdrs())["wb-1"];
  one.set_id("wallbox one");
  one.set_status(::STATUS_ERROR);
  one.mutable_timestamp()->set_seconds(-1);
  one.mutable_timestamp()->set_nanos(999999999);
  (*one.mutable_values())[PackObis(1, 0, 31, 4, 0)] = 6000;
  (*one.mutable_values())[PackObis(1, 0, 1, 4, 0)] = 1;
  (*one.mutable_flexvalues())["evse_status"].set_int_value(-2);
  (*one.mutable_flexvalues())["evse_model"].set_string_value("Wärme 11");
  (*one.mutable_flexvalues())["empty"];
  (*(*expected.mutable_gdrs())["wb-2"].mutable_values())[~0ull] = ~0ull;

  DataRecordsWriter writer;
  // The second round uses the same writer without a config_uuid, so one kept from the first round
  // would make the comparison fail.
  for (std::string_view uuid : {"c0ffee", ""}) {
    SCOPED_TRACE(uuid);
    expected.set_config_uuid(std::string(uuid));
    const std::string bytes(writer.Encode(records, uuid));
    ::GDRs decoded;
    ASSERT_TRUE(DecodeInto(bytes, decoded)) << Hex(bytes);
    EXPECT_EQ(Hex(EncodeOrdered(decoded)), Hex(EncodeOrdered(expected))) << RecordJson(decoded);
    DataRecordsReader reader;
    ASSERT_TRUE(reader.Decode(bytes));
    ASSERT_EQ(reader.Records().size(), 2u);
    // Setting a key again replaces its value but not its place: 31.4 was set first, so it stays in
    // front of 1.4 and carries 6000 instead of 16000. The test also relies on the records coming
    // back in the order they were written.
    EXPECT_EQ(reader.Records()[0].values.Entries()[0], (ValueTable::Entry{PackObis(1, 0, 31, 4, 0), 6000}));
  }
  // Without records and config_uuid no byte is written, which is the protobuf form of an empty
  // message.
  EXPECT_EQ(writer.Encode({}, {}), "");
}

TEST(ValueTable, OneEntryPerKeyInOrderOfArrival) {
  ValueTable t;
  EXPECT_EQ(t.Find(1), nullptr);
  // Enough keys to grow the table several times, each set twice.
  for (int round = 0; round < 2; ++round)
    for (std::uint64_t k = 0; k < 1000; ++k) t.Set(PackObis(1, 0, k & 0xff, k >> 8, 0), k + round);
  // Spreading k over C and D keeps the 1000 keys apart (k = 999 gives C = 231 and D = 3), so the
  // second round must only overwrite and not add.
  ASSERT_EQ(t.Size(), 1000u);
  for (std::uint64_t k = 0; k < 1000; ++k) {
    const std::uint64_t* v = t.Find(PackObis(1, 0, k & 0xff, k >> 8, 0));
    ASSERT_NE(v, nullptr) << k;
    // The second round stored k + 1; a plain k here would mean that the first value had survived.
    EXPECT_EQ(*v, k + 1);
    // The position is that of the key's first arrival, unchanged by growth and by the second
    // round.
    EXPECT_EQ(t.Entries()[k].first, PackObis(1, 0, k & 0xff, k >> 8, 0));
  }
  // The key looked up after clearing was in the table before, so a lookup that still reached old
  // entries would be noticed.
  t.Clear();
  EXPECT_EQ(t.Size(), 0u);
  EXPECT_EQ(t.Find(PackObis(1, 0, 0, 0, 0)), nullptr);
  // Zero is a key like any other and must not be taken for an empty place; setting it also shows
  // that a cleared table can be filled again.
  t.Set(0, 5);
  ASSERT_NE(t.Find(0), nullptr);
  EXPECT_EQ(*t.Find(0), 5u);
}

}  // namespace
}  // namespace hesk::gdr
