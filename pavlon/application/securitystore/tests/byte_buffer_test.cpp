/*
 * Checks how ByteBuffer converts bytes to hexadecimal text and back, how it is built from text,
 * raw memory or a fill value, and what it does at its edges. Null pointers and malformed text have
 * to give an empty buffer, while a null assign or an index past the end has to leave the content
 * alone.
 */
#include "pavlon/application/securitystore/byte_buffer.h"

#include <gtest/gtest.h>

#include <random>

using dorv_default_file_security_store::ByteBuffer;
using Bytes = std::vector<unsigned char>;

namespace {

TEST(ByteBuffer, HexTextOfBytes) {
  EXPECT_EQ(ByteBuffer(Bytes{0x0a, 0xff}).toHexString(), "0aff");
  EXPECT_EQ(ByteBuffer().toHexString(), "");
  EXPECT_EQ(ByteBuffer(Bytes{0x00, 0x10, 0xab}).toHexString(), "0010ab");
}

TEST(ByteBuffer, BytesOfHexText) {
  // One bad character voids the whole text: "00zz" gives no bytes, not the leading zero byte.
  // Signs, blanks and the "0x" prefix, which number-parsing functions such as strtol accept, are
  // refused as well.
  struct Case { const char* text; Bytes want; };
  const Case cases[] = {
      {"0aff", {0x0a, 0xff}}, {"0AFF", {0x0a, 0xff}}, {"0aFf", {0x0a, 0xff}}, {"00", {0x00}},
      {"", {}}, {"0", {}}, {"0af", {}}, {"0g", {}}, {"0aff ", {}}, {" 0af", {}}, {"0x0a", {}},
      {"+1", {}}, {"-1", {}}, {"zz00", {}}, {"00zz", {}},
  };
  for (const auto& c : cases) {
    // Both overloads, for a C string and for std::string, have to give the same result.
    EXPECT_EQ(ByteBuffer::fromHexString(c.text).toVector(), c.want) << "'" << c.text << "'";
    EXPECT_EQ(ByteBuffer::fromHexString(std::string(c.text)).toVector(), c.want) << "'" << c.text << "'";
  }
  EXPECT_EQ(ByteBuffer::fromHexString(static_cast<const char*>(nullptr)).size(), 0u);
}

TEST(ByteBuffer, HexRoundTripGivesTheSameBytes) {
  // The fixed seed yields the same bytes in each run, so a failing length can be reproduced.
  std::mt19937 random(7);
  for (int length = 0; length < 300; ++length) {
    Bytes bytes(static_cast<size_t>(length));
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    ByteBuffer buffer(bytes);
    EXPECT_EQ(ByteBuffer::fromHexString(buffer.toHexString()), buffer) << length;
  }
}

TEST(ByteBuffer, ConstructionAccessAndChange) {
  // The length is given explicitly because the literal would otherwise end at its zero byte.
  const std::string withZero("a\0b", 3);
  EXPECT_EQ(ByteBuffer(withZero).size(), 3u);
  EXPECT_EQ(ByteBuffer(withZero).toVector(), (Bytes{'a', 0, 'b'}));
  EXPECT_EQ(ByteBuffer(withZero).toString(), withZero);
  EXPECT_EQ(ByteBuffer("abc").toVector(), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(ByteBuffer(static_cast<const char*>(nullptr)).size(), 0u);
  const unsigned char raw[] = {1, 2, 3};
  EXPECT_EQ(ByteBuffer(raw, 2).toVector(), (Bytes{1, 2}));
  EXPECT_EQ(ByteBuffer(static_cast<const unsigned char*>(nullptr), 5).size(), 0u);
  EXPECT_EQ(ByteBuffer(size_t{3}, 0xee).toVector(), (Bytes{0xee, 0xee, 0xee}));

  ByteBuffer b;
  EXPECT_EQ(b.data(), nullptr);
  b.assign(raw, 3);
  b.set(1, 9);
  b.set(3, 9);  // at size: ignored
  EXPECT_EQ(b.toVector(), (Bytes{1, 9, 3}));
  b.assign(nullptr, 2);  // null data: unchanged
  EXPECT_EQ(b.toVector(), (Bytes{1, 9, 3}));
  ASSERT_NE(b.data(), nullptr);
  EXPECT_EQ(b.data()[2], 3);
  b.assign(size_t{2}, 0);
  EXPECT_EQ(b.toVector(), (Bytes{0, 0}));
  b.clear();
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b, ByteBuffer());
  EXPECT_FALSE(ByteBuffer("ab") == ByteBuffer("abc"));

  ByteBuffer copy = ByteBuffer("xy");
  // The copy has to own its bytes: changing one buffer must not show in the other.
  ByteBuffer other = copy;
  other.set(0, 'z');
  EXPECT_EQ(copy.toString(), "xy");
  EXPECT_EQ(other.toString(), "zy");
}

}  // namespace
