#pragma once
// The wire check shared by the decoders of the device records: a walk over
// the encoded bytes that rejects what the protobuf runtime would let through
// or read differently from the metering daemon's C decoder.  Internal to
// foundation/gdr.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace hesk::gdr::detail {

enum WireType : int { kVarint = 0, kFixed64 = 1, kLen = 2, kStartGroup = 3, kEndGroup = 4, kFixed32 = 5 };

constexpr int kMaxDepth = 64;

// What the walk needs of the record schema (gdr.proto): per message type its
// fields, by number.  Every message of the schema numbers its fields 1, 2, ...
// without a gap, so a field is found by its number at once.
struct SchemaField;
struct Schema {
  const char* name;  // the type's full name, as errors name it
  const SchemaField* fields;  // fields[n - 1] is field n
  std::uint64_t count;
};
struct SchemaField {
  const char* name;
  int expected;          // wire type
  bool packable;         // a repeated number, which may come packed
  const Schema* message; // a message field's type (a map's entry)
  bool varintEntries;    // a map whose key and value are varints
};

// The schema's messages, nested types first.  A map is a repeated entry
// message of a key (1) and a value (2).
namespace schema {
inline constexpr SchemaField kTimestampFields[] = {{"seconds", kVarint, false, nullptr, false},
                                                   {"nanos", kVarint, false, nullptr, false}};
inline constexpr Schema kTimestamp{"google.protobuf.Timestamp", kTimestampFields, 2};
inline constexpr SchemaField kFlexValueFields[] = {{"int_value", kVarint, false, nullptr, false},
                                                   {"string_value", kLen, false, nullptr, false}};
inline constexpr Schema kFlexValue{"FlexValue", kFlexValueFields, 2};
inline constexpr SchemaField kFlexDefinitionFields[] = {{"label", kLen, false, nullptr, false},
                                                        {"type", kVarint, false, nullptr, false},
                                                        {"unit", kVarint, false, nullptr, false},
                                                        {"decimalpower", kVarint, false, nullptr, false}};
inline constexpr Schema kFlexDefinition{"FlexDefinition", kFlexDefinitionFields, 4};
inline constexpr SchemaField kValuesEntryFields[] = {{"key", kVarint, false, nullptr, false},
                                                     {"value", kVarint, false, nullptr, false}};
inline constexpr Schema kValuesEntry{"GDR.ValuesEntry", kValuesEntryFields, 2};
inline constexpr SchemaField kFlexValuesEntryFields[] = {{"key", kLen, false, nullptr, false},
                                                         {"value", kLen, false, &kFlexValue, false}};
inline constexpr Schema kFlexValuesEntry{"GDR.FlexValuesEntry", kFlexValuesEntryFields, 2};
inline constexpr SchemaField kMetaEntryFields[] = {{"key", kLen, false, nullptr, false},
                                                   {"value", kLen, false, nullptr, false}};
inline constexpr Schema kMetaEntry{"GCR.MetaEntry", kMetaEntryFields, 2};
inline constexpr SchemaField kFlexDefinitionsEntryFields[] = {{"key", kLen, false, nullptr, false},
                                                              {"value", kLen, false, &kFlexDefinition, false}};
inline constexpr Schema kFlexDefinitionsEntry{"GCR.FlexDefinitionsEntry", kFlexDefinitionsEntryFields, 2};
inline constexpr SchemaField kGdrFields[] = {{"id", kLen, false, nullptr, false},
                                             {"status", kVarint, false, nullptr, false},
                                             {"timestamp", kLen, false, &kTimestamp, false},
                                             {"values", kLen, false, &kValuesEntry, true},
                                             {"flexValues", kLen, false, &kFlexValuesEntry, false}};
inline constexpr Schema kGdr{"GDR", kGdrFields, 5};
inline constexpr SchemaField kGcrFields[] = {{"id", kLen, false, nullptr, false},
                                             {"label", kLen, false, nullptr, false},
                                             {"class", kVarint, false, nullptr, false},
                                             {"sources", kLen, false, nullptr, false},
                                             {"codes", kVarint, true, nullptr, false},
                                             {"devicetype", kVarint, false, nullptr, false},
                                             {"meta", kLen, false, &kMetaEntry, false},
                                             {"timestamp", kLen, false, &kTimestamp, false},
                                             {"flexDefinitions", kLen, false, &kFlexDefinitionsEntry, false}};
inline constexpr Schema kGcr{"GCR", kGcrFields, 9};
inline constexpr SchemaField kGdrsEntryFields[] = {{"key", kLen, false, nullptr, false},
                                                   {"value", kLen, false, &kGdr, false}};
inline constexpr Schema kGdrsEntry{"GDRs.GDRsEntry", kGdrsEntryFields, 2};
inline constexpr SchemaField kGcrsEntryFields[] = {{"key", kLen, false, nullptr, false},
                                                   {"value", kLen, false, &kGcr, false}};
inline constexpr Schema kGcrsEntry{"GCRs.GCRsEntry", kGcrsEntryFields, 2};
inline constexpr SchemaField kGdrsFields[] = {{"GDRs", kLen, false, &kGdrsEntry, false},
                                              {"config_uuid", kLen, false, nullptr, false}};
inline constexpr Schema kGdrs{"GDRs", kGdrsFields, 2};
inline constexpr SchemaField kGcrsFields[] = {{"GCRs", kLen, false, &kGcrsEntry, false},
                                              {"config_uuid", kLen, false, nullptr, false}};
inline constexpr Schema kGcrs{"GCRs", kGcrsFields, 2};
}  // namespace schema

// The protobuf runtime tolerates a known field sent with the wrong wire type
// (it keeps it as an unknown field) and treats tag 0 as the end of a message.
// Records that break the wire format are rejected here before they are parsed,
// so every reader sees the same verdict as the metering daemon's C decoder.
// The walk reads every byte once and costs little beside the parse: a field
// is found in the schema's table by its number, and one-byte tags and
// lengths take the short way.
class WireCheck {
 public:
  explicit WireCheck(std::string_view bytes)
      : begin_(reinterpret_cast<const std::uint8_t*>(bytes.data())), end_(begin_ + bytes.size()) {}

  // Empty string when the bytes are a well-formed encoding of `d`.
  std::string Run(const Schema* d) {
    const std::uint8_t* p = begin_;
    if (!Message(d, p, end_, 0, 0)) return error_;
    return {};
  }

  // Why the walk failed, once a step has returned false.
  const std::string& Error() const { return error_; }

  // The steps below are open to the one-pass readers (datarecords.cpp),
  // which walk the fields they know themselves and hand everything else to
  // Skip, so that their verdict is the walk's.

  bool Fail(const std::uint8_t* at, std::string what) {
    error_ = fmt::format("{} at offset {}", what, at - begin_);
    return false;
  }

  bool Varint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& out) {
    if (p < end && *p < 0x80) [[likely]] {
      out = *p++;
      return true;
    }
    out = 0;
    const std::uint8_t* start = p;
    for (int i = 0; i < 10; ++i) {
      if (p == end) return Fail(start, "truncated varint");
      std::uint8_t b = *p++;
      out |= std::uint64_t(b & 0x7f) << (7 * i);
      if (!(b & 0x80)) return true;
    }
    return Fail(start, "varint longer than ten bytes");
  }

  // A field's tag: a varint of five bytes at most, as the protobuf runtime and
  // the C decoder read it.
  [[gnu::always_inline]] bool Tag(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& tag) {
    const std::uint8_t* at = p;
    if (!Varint(p, end, tag)) return false;
    if (p - at > 5) return Fail(at, "tag longer than five bytes");
    return true;
  }

  // Steps over a varint whose value is not needed.
  bool SkipVarint(const std::uint8_t*& p, const std::uint8_t* end) {
    if (const std::uint8_t* next = VarintEnd(p, end, end)) [[likely]] {
      p = next;
      return true;
    }
    return Fail(p, end - p <= 10 ? "truncated varint" : "varint longer than ten bytes");
  }

  // The field `number` of a message of type `d`; null when the schema
  // does not know it.
  [[gnu::always_inline]] static const SchemaField* Lookup(const Schema* d, std::uint64_t number) {
    return number - 1 < d->count ? &d->fields[number - 1] : nullptr;
  }

  // Where the varint at q ends, or null when it does not end before `end`
  // (or is longer than ten bytes).  Bytes up to `readable` may be read: with
  // eight bytes at hand the end is found in one word, the first byte without
  // the high bit.
  [[gnu::always_inline]] static const std::uint8_t* VarintEnd(const std::uint8_t* q, const std::uint8_t* end,
                                                             const std::uint8_t* readable) {
    if constexpr (std::endian::native == std::endian::little) {
      if (readable - q >= 8) [[likely]] {
        std::uint64_t word;
        std::memcpy(&word, q, sizeof word);
        if (const std::uint64_t last = ~word & 0x8080808080808080ull) {
          q += (std::countr_zero(last) >> 3) + 1;
          return q <= end ? q : nullptr;
        }
      }
    }
    for (int i = 0; i < 10 && q < end; ++i)
      if (!(*q++ & 0x80)) return q;
    return nullptr;
  }

  // A map entry of two varints in its usual form: the key's tag and value,
  // then the value's, nothing else.  False for anything else, which the full
  // walk then judges.
  [[gnu::always_inline]] bool VarintEntry(const std::uint8_t* q, const std::uint8_t* end) const {
    constexpr std::uint8_t kKeyTag = (1 << 3) | kVarint, kValueTag = (2 << 3) | kVarint;
    if (q == end || *q++ != kKeyTag) return false;
    if (!(q = VarintEnd(q, end, end_))) return false;
    if (q == end || *q++ != kValueTag) return false;
    return VarintEnd(q, end, end_) == end;
  }

  // Bytes that must be readable from the start of an entry that
  // UsualVarintEntry reads.
  static constexpr std::ptrdiff_t kUsualEntryReach = 20;

  // A varint of up to eight bytes read from the word at q: where it ends, and
  // its value (the seven-bit groups closed up in three steps).  Null for a
  // longer one.  Eight bytes from q must be readable.
  [[gnu::always_inline]] static const std::uint8_t* WordVarint(const std::uint8_t* q, std::uint64_t& value) {
    std::uint64_t word;
    std::memcpy(&word, q, sizeof word);
    const std::uint64_t stops = ~word & 0x8080808080808080ull;
    if (stops == 0) return nullptr;
    std::uint64_t x = word & (stops ^ (stops - 1)) & 0x7f7f7f7f7f7f7f7full;
    x = ((x & 0x7f007f007f007f00ull) >> 1) | (x & 0x007f007f007f007full);
    x = ((x & 0x3fff00003fff0000ull) >> 2) | (x & 0x00003fff00003fffull);
    x = ((x & 0x0fffffff00000000ull) >> 4) | (x & 0x000000000fffffffull);
    value = x;
    return q + (std::countr_zero(stops) >> 3) + 1;
  }

  // An entry of a map of varints at p in its usual form (the one-byte tag
  // `tag`, a one-byte length, the key's tag and a varint of up to eight
  // bytes, then the value's, nothing else), read in one step: where it ends,
  // with its key and value, or null for anything else, which the full walk
  // then judges.  Its tags and length are looked at in one word and its
  // varints read a word each without looking for the entry's end:
  // kUsualEntryReach bytes must be readable from p, and the entry is taken
  // only when its two fields end exactly where it does.  A caller that does
  // not use the key and value pays nothing for them.
  [[gnu::always_inline]] static const std::uint8_t* UsualVarintEntry(const std::uint8_t* p, const std::uint8_t* end,
                                                                     std::uint8_t tag, std::uint64_t& key,
                                                                     std::uint64_t& value) {
    constexpr std::uint8_t kKeyTag = (1 << 3) | kVarint, kValueTag = (2 << 3) | kVarint;
    if constexpr (std::endian::native != std::endian::little) return nullptr;
    std::uint32_t head;
    std::memcpy(&head, p, sizeof head);
    if ((head & 0x00ff80ffu) != (std::uint32_t{kKeyTag} << 16 | tag)) return nullptr;
    const std::uint8_t* entryEnd = p + 2 + p[1];
    if (entryEnd > end) return nullptr;
    const std::uint8_t* q = WordVarint(p + 3, key);
    if (!q || q >= entryEnd || *q != kValueTag || WordVarint(q + 1, value) != entryEnd) return nullptr;
    return entryEnd;
  }

  // Where a run of entries of a map of varints ends that starts at p, each
  // in its usual form with the one-byte tag `tag` and a one-byte length.
  [[gnu::always_inline]] const std::uint8_t* VarintEntries(const std::uint8_t* p, const std::uint8_t* end,
                                                           std::uint8_t tag) const {
    std::uint64_t key, value;
    while (end_ - p >= kUsualEntryReach) {
      const std::uint8_t* next = UsualVarintEntry(p, end, tag, key, value);
      if (!next) break;
      p = next;
    }
    while (end - p >= 2 && p[0] == tag && p[1] < 0x80 && p[1] <= end - p - 2 && VarintEntry(p + 2, p + 2 + p[1]))
      p += 2 + p[1];
    return p;
  }

  // The body of a length-delimited field: its start and size.
  [[gnu::always_inline]] bool Length(const std::uint8_t*& p, const std::uint8_t* end, const std::uint8_t*& body, std::uint64_t& size) {
    const std::uint8_t* at = p;
    if (!Varint(p, end, size)) return false;
    if (size > 0x7fffffff) return Fail(at, "negative length");
    // The protobuf runtime and the C decoder read a length of five bytes at most.
    if (p - at > 5) return Fail(at, "length longer than five bytes");
    if (size > std::uint64_t(end - p)) return Fail(at, "length past the end");
    body = p;
    p += size;
    return true;
  }

  // Steps over the value of one field of wire type `wt`; `field` is needed
  // to match a group's end marker.
  bool Skip(const std::uint8_t*& p, const std::uint8_t* end, int wt, std::uint64_t field, int depth) {
    const std::uint8_t* body;
    std::uint64_t size;
    switch (wt) {
      case kVarint:
        return SkipVarint(p, end);
      case kFixed64:
        if (end - p < 8) return Fail(p, "truncated fixed64");
        p += 8;
        return true;
      case kFixed32:
        if (end - p < 4) return Fail(p, "truncated fixed32");
        p += 4;
        return true;
      case kLen:
        return Length(p, end, body, size);
      case kStartGroup:
        return Message(nullptr, p, end, depth + 1, field);
      default:
        return Fail(p, fmt::format("invalid wire type {}", wt));
    }
  }

  // Walks the fields of a message of type `d` (null: unknown content) until
  // `end`, or until the end marker of group `group` when group != 0.
  bool Message(const Schema* d, const std::uint8_t*& p, const std::uint8_t* end, int depth,
               std::uint64_t group) {
    if (depth > kMaxDepth) return Fail(p, "nested too deeply");
    while (p < end) {
      const std::uint8_t* at = p;
      std::uint64_t tag;
      if (!Tag(p, end, tag)) return false;
      const std::uint64_t field = tag >> 3;
      const int wt = static_cast<int>(tag & 7);
      if (field == 0) return Fail(at, "field number 0");
      if (field > 0x1fffffff) return Fail(at, "field number out of range");
      if (wt == kEndGroup) {
        if (group != 0 && field == group) return true;
        return Fail(at, "unexpected group end marker");
      }
      if (wt == 6 || wt == 7) return Fail(at, fmt::format("invalid wire type {}", wt));
      const SchemaField* f = d ? Lookup(d, field) : nullptr;
      if (!f) {
        if (!Skip(p, end, wt, field, depth)) return false;
        continue;
      }
      if (wt != kLen) {
        if (wt != f->expected) return Fail(at, fmt::format("wrong wire type {} for field {}", wt, f->name));
        if (wt == kVarint) {
          if (!SkipVarint(p, end)) return false;
          continue;
        }
        if (!Skip(p, end, wt, field, depth)) return false;
        continue;
      }
      if (f->expected != kLen && !f->packable)
        return Fail(at, fmt::format("wrong wire type {} for field {}", wt, f->name));
      const std::uint8_t* body = nullptr;
      std::uint64_t size;
      if (!Length(p, end, body, size)) return false;
      if (f->varintEntries && VarintEntry(body, body + size)) {
        // A map's entries come one after another: those that follow with
        // the same one-byte tag and a one-byte length are taken here, with
        // no new lookup.
        if (body - at == 2) p = VarintEntries(p, end, *at);
        continue;
      }
      if (f->message) {
        const std::uint8_t* q = body;
        if (!Message(f->message, q, body + size, depth + 1, 0)) return false;
      } else if (f->expected != kLen) {
        // Packed scalars.
        const int element = f->expected;
        const std::uint8_t* q = body;
        while (q < body + size)
          if (!Skip(q, body + size, element, field, depth)) return false;
      }
    }
    if (group != 0) return Fail(p, "missing group end marker");
    return true;
  }

  // Where the walk started; offsets in errors count from here.
  const std::uint8_t* Begin() const { return begin_; }

 private:
  const std::uint8_t* begin_;
  const std::uint8_t* end_;
  std::string error_;
};


}  // namespace hesk::gdr::detail
