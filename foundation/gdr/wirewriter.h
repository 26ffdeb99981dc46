#pragma once
// The pieces of the wire format the record encoders write: varints, tags and
// length-delimited fields, with their sizes worked out beforehand.  Internal
// to foundation/gdr.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace hesk::gdr::detail {

// Bytes of a varint by the index of its highest set bit: one per started
// group of seven bits.
inline constexpr auto kVarintSizeByTopBit = [] {
  std::array<std::uint8_t, 64> sizes{};
  for (std::size_t bit = 0; bit < 64; ++bit) sizes[bit] = static_cast<std::uint8_t>(bit / 7 + 1);
  return sizes;
}();

// Bytes of `v` as a varint.
constexpr std::size_t VarintSize(std::uint64_t v) {
  // v | 1 is never 0, so the count needs no check for it.
  return kVarintSizeByTopBit[static_cast<std::size_t>(63 ^ __builtin_clzll(v | 1))];
}
// An int32 or enum is sign-extended to 64 bits on the wire.
constexpr std::uint64_t Signed(std::int64_t v) { return static_cast<std::uint64_t>(v); }
// Tag of field `number` (all below 16 here, so one byte).
constexpr char Tag(int number, int wireType) { return static_cast<char>((number << 3) | wireType); }
constexpr int kVarintField = 0, kLengthDelimited = 2;
constexpr std::size_t Delimited(std::size_t length) { return 1 + VarintSize(length) + length; }
// A varint field left out at its default 0.
constexpr std::size_t Optional(std::uint64_t v) { return v ? 1 + VarintSize(v) : 0; }

// Writes into a buffer sized beforehand.  A varint is stored as one word, so
// the buffer needs kSlack bytes of room past the last byte written.
class Writer {
 public:
  static constexpr std::size_t kSlack = 8;
  // The high bit of every byte but the last of a varint of n bytes.
  static constexpr std::uint64_t kContinued[9] = {0,
                                                  0,
                                                  0x80ull,
                                                  0x8080ull,
                                                  0x808080ull,
                                                  0x80808080ull,
                                                  0x8080808080ull,
                                                  0x808080808080ull,
                                                  0x80808080808080ull};

  explicit Writer(char* at) : at_(at) {}

  [[gnu::always_inline]] void Varint(std::uint64_t v) { Varint(v, VarintSize(v)); }
  // `v`, whose size is `n` bytes.
  [[gnu::always_inline]] void Varint(std::uint64_t v, std::size_t n) {
    if (std::endian::native == std::endian::little && n <= 8) [[likely]] {
      // The seven-bit groups spread out to a byte each in three steps, the
      // high bit set on every byte but the last.
      std::uint64_t x = (v & 0x000000000fffffffull) | ((v & 0x00fffffff0000000ull) << 4);
      x = (x & 0x00003fff00003fffull) | ((x & 0x0fffc0000fffc000ull) << 2);
      x = (x & 0x007f007f007f007full) | ((x & 0x3f803f803f803f80ull) << 1);
      x |= kContinued[n];
      std::memcpy(at_, &x, sizeof x);
      at_ += n;
      return;
    }
    while (v >= 0x80) {
      *at_++ = static_cast<char>(v | 0x80);
      v >>= 7;
    }
    *at_++ = static_cast<char>(v);
  }
  void Byte(char c) { *at_++ = c; }
  void Bytes(std::string_view s) {
    std::memcpy(at_, s.data(), s.size());
    at_ += s.size();
  }
  // A varint field.
  void Field(int number, std::uint64_t v) {
    Byte(Tag(number, kVarintField));
    Varint(v);
  }
  // The tag and length of a length-delimited field; its body follows.
  void Header(int number, std::size_t length) {
    Byte(Tag(number, kLengthDelimited));
    Varint(length);
  }
  void String(int number, std::string_view s) {
    Header(number, s.size());
    Bytes(s);
  }
  char* at() const { return at_; }

 private:
  char* at_;
};

// Proto3 leaves fields at their default out; a map entry carries both its key
// and its value, whatever they are.
constexpr std::size_t VarintEntrySize(std::uint64_t key, std::uint64_t value) {
  return 2 + VarintSize(key) + VarintSize(value);
}
constexpr std::size_t FlexValueSize(std::int64_t intValue, std::size_t stringSize) {
  return Optional(Signed(intValue)) + (stringSize ? Delimited(stringSize) : 0);
}
constexpr std::size_t TimestampSize(std::int64_t seconds, std::int32_t nanos) {
  return Optional(Signed(seconds)) + Optional(Signed(nanos));
}

// A data record's fields before its values (GDR: string id = 1; Status
// status = 2; Timestamp timestamp = 3), whichever form holds them.
struct RecordHead {
  std::string_view id;
  std::int64_t status;
  bool hasTimestamp;
  std::int64_t seconds;
  std::int32_t nanos;

  constexpr std::size_t Size() const {
    return (id.empty() ? 0 : Delimited(id.size())) + Optional(Signed(status)) +
           (hasTimestamp ? Delimited(TimestampSize(seconds, nanos)) : 0);
  }
  void Write(Writer& w) const {
    if (!id.empty()) w.String(1, id);
    if (status != 0) w.Field(2, Signed(status));
    if (hasTimestamp) {
      w.Header(3, TimestampSize(seconds, nanos));
      if (seconds) w.Field(1, Signed(seconds));
      if (nanos) w.Field(2, Signed(nanos));
    }
  }
};

// An entry of a data record's flexible values (map<string, FlexValue>
// flexValues = 5; FlexValue: int64 int_value = 1; string string_value = 2),
// its tag and length included.
constexpr std::size_t FlexEntryFieldSize(std::string_view key, std::int64_t intValue, std::string_view text) {
  return Delimited(Delimited(key.size()) + Delimited(FlexValueSize(intValue, text.size())));
}
inline void WriteFlexEntry(Writer& w, std::string_view key, std::int64_t intValue, std::string_view text) {
  const std::size_t valueSize = FlexValueSize(intValue, text.size());
  w.Header(5, Delimited(key.size()) + Delimited(valueSize));
  w.String(1, key);
  w.Header(2, valueSize);
  if (intValue) w.Field(1, Signed(intValue));
  if (!text.empty()) w.String(2, text);
}

}  // namespace hesk::gdr::detail
