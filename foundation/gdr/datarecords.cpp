#include "foundation/gdr/datarecords.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>
#include <google/protobuf/stubs/common.h>

#include "foundation/gdr/wirecheck.h"
#include "foundation/gdr/wirewriter.h"

namespace hesk::gdr {

// ---------------------------------------------------------------------------
// ValueTable

void ValueTable::Grow() {
  const std::size_t size = slots_.empty() ? 64 : slots_.size() * 2;
  slots_.assign(size, 0);
  entries_.resize(size / 2);
  shift_ = 64 - std::countr_zero(size);
  const std::size_t mask = size - 1;
  for (std::size_t n = 0; n < size_; ++n) {
    std::size_t i = Home(entries_[n].first);
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint32_t>(n + 1);
  }
}

void ValueTable::Clear() {
  size_ = 0;
  std::fill(slots_.begin(), slots_.end(), 0u);
}

void DataRecord::Clear() {
  key.clear();
  id.clear();
  status = ::STATUS_UNKNOWN;
  hasTimestamp = false;
  seconds = 0;
  nanos = 0;
  values.Clear();
  flexValues.clear();
}

// ---------------------------------------------------------------------------
// The one-pass parser.  It walks the fields it knows as the wire check walks
// them (same order, same rules, same depth) and hands every other field to
// the wire check's own Skip, so that its verdict on the wire is the check's.
// What the protobuf runtime refuses beyond the wire check (strings that are
// not UTF-8) it refuses as well.

namespace {
enum WireType : int { kVarint = 0, kFixed64 = 1, kLen = 2, kStartGroup = 3, kEndGroup = 4, kFixed32 = 5 };
}  // namespace

class DataRecordsReader::Parser {
 public:
  Parser(std::string_view bytes, DataRecordsReader& out)
      : walk_(bytes), readable_(walk_.Begin() + bytes.size()), out_(out) {}

  std::string Run(std::string_view bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (!Batch(p, p + bytes.size())) return walk_.Error();
    return {};
  }

 private:
  using Bytes = const std::uint8_t*;

  // The next tag of a message that is no group.
  bool Tag(Bytes& p, Bytes end, std::uint64_t& field, int& wt) {
    const Bytes at = p;
    std::uint64_t tag;
    if (!walk_.Tag(p, end, tag)) return false;
    field = tag >> 3;
    wt = static_cast<int>(tag & 7);
    if (field == 0) return walk_.Fail(at, "field number 0");
    if (field > 0x1fffffff) return walk_.Fail(at, "field number out of range");
    if (wt == kEndGroup) return walk_.Fail(at, "unexpected group end marker");
    if (wt == 6 || wt == 7) return walk_.Fail(at, fmt::format("invalid wire type {}", wt));
    return true;
  }

  bool Want(Bytes at, int wt, int expected, const char* name) {
    if (wt == expected) [[likely]]
      return true;
    return walk_.Fail(at, fmt::format("wrong wire type {} for field {}", wt, name));
  }

  bool Text(Bytes at, Bytes& p, Bytes end, std::string& out) {
    Bytes body;
    std::uint64_t size;
    if (!walk_.Length(p, end, body, size)) return false;
    const auto* text = reinterpret_cast<const char*>(body);
    if (!Ascii(body, size) && !google::protobuf::internal::IsStructurallyValidUTF8(text, static_cast<int>(size)))
      return walk_.Fail(at, "string that is not UTF-8");
    out.assign(text, size);
    return true;
  }

  // Plain ASCII, which is UTF-8 as it stands: ids and keys almost always are.
  static bool Ascii(Bytes p, std::size_t size) {
    std::uint64_t high = 0;
    for (; size >= 8; p += 8, size -= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      high |= word;
    }
    for (; size > 0; ++p, --size) high |= *p;
    return (high & 0x8080808080808080ull) == 0;
  }

  // A length-delimited field's body.
  bool Body(Bytes& p, Bytes end, Bytes& body, Bytes& bodyEnd) {
    std::uint64_t size;
    if (!walk_.Length(p, end, body, size)) return false;
    bodyEnd = body + size;
    return true;
  }

  // GDRs: map<string, GDR> GDRs = 1; string config_uuid = 2.
  bool Batch(Bytes p, Bytes end) {
    constexpr int kDepth = 0;
    while (p < end) {
      const Bytes at = p;
      std::uint64_t field;
      int wt;
      if (!Tag(p, end, field, wt)) return false;
      Bytes body, bodyEnd;
      switch (field) {
        case 1:
          if (!Want(at, wt, kLen, "GDRs") || !Body(p, end, body, bodyEnd) || !RecordEntry(body, bodyEnd, kDepth + 1))
            return false;
          break;
        case 2:
          if (!Want(at, wt, kLen, "config_uuid") || !Text(at, p, end, out_.configUuid_)) return false;
          break;
        default:
          if (!walk_.Skip(p, end, wt, field, kDepth)) return false;
      }
    }
    return true;
  }

  // An entry of the batch's map: string key = 1; GDR value = 2.  The entry is
  // read whole, then replaces a record filed under the same key.
  bool RecordEntry(Bytes p, Bytes end, int depth) {
    if (out_.used_ == out_.records_.size()) out_.records_.emplace_back();
    DataRecord& r = out_.records_[out_.used_];
    r.Clear();
    while (p < end) {
      const Bytes at = p;
      std::uint64_t field;
      int wt;
      if (!Tag(p, end, field, wt)) return false;
      Bytes body, bodyEnd;
      switch (field) {
        case 1:
          if (!Want(at, wt, kLen, "key") || !Text(at, p, end, r.key)) return false;
          break;
        case 2:
          if (!Want(at, wt, kLen, "value") || !Body(p, end, body, bodyEnd) || !Record(r, body, bodyEnd, depth + 1))
            return false;
          break;
        default:
          if (!walk_.Skip(p, end, wt, field, depth)) return false;
      }
    }
    for (std::size_t i = 0; i < out_.used_; ++i) {
      if (out_.records_[i].key == r.key) {
        // The record it replaces stays behind for its room.
        std::swap(out_.records_[i], r);
        return true;
      }
    }
    ++out_.used_;
    return true;
  }

  // GDR: string id = 1; Status status = 2; Timestamp timestamp = 3;
  // map<uint64, uint64> values = 4; map<string, FlexValue> flexValues = 5.
  bool Record(DataRecord& r, Bytes p, Bytes end, int depth) {
    while (p < end) {
      if (QuickValueEntry(r.values, p, end)) continue;
      const Bytes at = p;
      std::uint64_t field;
      int wt;
      if (!Tag(p, end, field, wt)) return false;
      Bytes body, bodyEnd;
      std::uint64_t v;
      switch (field) {
        case 1:
          if (!Want(at, wt, kLen, "id") || !Text(at, p, end, r.id)) return false;
          break;
        case 2:
          if (!Want(at, wt, kVarint, "status") || !walk_.Varint(p, end, v)) return false;
          // An open enumeration: every 32-bit number is kept.
          r.status = static_cast<::Status>(static_cast<std::int32_t>(v));
          break;
        case 3:
          if (!Want(at, wt, kLen, "timestamp") || !Body(p, end, body, bodyEnd)) return false;
          r.hasTimestamp = true;
          if (!Timestamp(r, body, bodyEnd, depth + 1)) return false;
          break;
        case 4:
          if (!Want(at, wt, kLen, "values") || !Body(p, end, body, bodyEnd)) return false;
          if (!ValueEntry(r.values, body, bodyEnd, depth + 1)) return false;
          break;
        case 5:
          if (!Want(at, wt, kLen, "flexValues") || !Body(p, end, body, bodyEnd)) return false;
          if (!FlexEntry(r, body, bodyEnd, depth + 1)) return false;
          break;
        default:
          if (!walk_.Skip(p, end, wt, field, depth)) return false;
      }
    }
    return true;
  }

  // Timestamp: int64 seconds = 1; int32 nanos = 2.  A repeated timestamp
  // merges into the one before.
  bool Timestamp(DataRecord& r, Bytes p, Bytes end, int depth) {
    while (p < end) {
      const Bytes at = p;
      std::uint64_t field;
      int wt;
      if (!Tag(p, end, field, wt)) return false;
      std::uint64_t v;
      switch (field) {
        case 1:
          if (!Want(at, wt, kVarint, "seconds") || !walk_.Varint(p, end, v)) return false;
          r.seconds = static_cast<std::int64_t>(v);
          break;
        case 2:
          if (!Want(at, wt, kVarint, "nanos") || !walk_.Varint(p, end, v)) return false;
          r.nanos = static_cast<std::int32_t>(v);
          break;
        default:
          if (!walk_.Skip(p, end, wt, field, depth)) return false;
      }
    }
    return true;
  }

  // A values entry in its usual form (see WireCheck::UsualVarintEntry)
  // taken in one step.  False, with nothing taken, for anything else, which
  // the full walk then judges.  The last entries, closer to the end of the
  // bytes than that reads, are taken from a copy with room behind it.
  [[gnu::always_inline]] bool QuickValueEntry(ValueTable& values, Bytes& p, Bytes end) const {
    constexpr auto kReach = detail::WireCheck::kUsualEntryReach;
    if (readable_ - p >= kReach) [[likely]]
      return TakeUsualEntry(values, p, end);
    std::uint8_t tail[kReach] = {};
    std::memcpy(tail, p, static_cast<std::size_t>(readable_ - p));
    Bytes q = tail;
    if (!TakeUsualEntry(values, q, tail + (end - p))) return false;
    p += q - tail;
    return true;
  }

  [[gnu::always_inline]] static bool TakeUsualEntry(ValueTable& values, Bytes& p, Bytes end) {
    constexpr std::uint8_t kEntryTag = (4 << 3) | kLen;
    std::uint64_t key, value;
    const Bytes next = detail::WireCheck::UsualVarintEntry(p, end, kEntryTag, key, value);
    if (!next) return false;
    values.Set(key, value);
    p = next;
    return true;
  }

  // An entry of the values map: uint64 key = 1; uint64 value = 2.
  bool ValueEntry(ValueTable& values, Bytes p, Bytes end, int depth) {
    std::uint64_t key = 0, value = 0;
    while (p < end) {
      const Bytes at = p;
      std::uint64_t field;
      int wt;
      if (!Tag(p, end, field, wt)) return false;
      switch (field) {
        case 1:
          if (!Want(at, wt, kVarint, "key") || !walk_.Varint(p, end, key)) return false;
          break;
        case 2:
          if (!Want(at, wt, kVarint, "value") || !walk_.Varint(p, end, value)) return false;
          break;
        default:
          if (!walk_.Skip(p, end, wt, field, depth)) return false;
      }
    }
    values.Set(key, value);
    return true;
  }

  // An entry of the flexible values: string key = 1; FlexValue value = 2.
  bool FlexEntry(DataRecord& r, Bytes p, Bytes end, int depth) {
    FlexValueEntry e;
    while (p < end) {
      const Bytes at = p;
      std::uint64_t field;
      int wt;
      if (!Tag(p, end, field, wt)) return false;
      Bytes body, bodyEnd;
      switch (field) {
        case 1:
          if (!Want(at, wt, kLen, "key") || !Text(at, p, end, e.key)) return false;
          break;
        case 2:
          if (!Want(at, wt, kLen, "value") || !Body(p, end, body, bodyEnd) || !FlexValue(e, body, bodyEnd, depth + 1))
            return false;
          break;
        default:
          if (!walk_.Skip(p, end, wt, field, depth)) return false;
      }
    }
    for (auto& known : r.flexValues) {
      if (known.key == e.key) {
        known = std::move(e);
        return true;
      }
    }
    r.flexValues.push_back(std::move(e));
    return true;
  }

  // FlexValue: int64 int_value = 1; string string_value = 2.
  bool FlexValue(FlexValueEntry& e, Bytes p, Bytes end, int depth) {
    while (p < end) {
      const Bytes at = p;
      std::uint64_t field;
      int wt;
      if (!Tag(p, end, field, wt)) return false;
      std::uint64_t v;
      switch (field) {
        case 1:
          if (!Want(at, wt, kVarint, "int_value") || !walk_.Varint(p, end, v)) return false;
          e.intValue = static_cast<std::int64_t>(v);
          break;
        case 2:
          if (!Want(at, wt, kLen, "string_value") || !Text(at, p, end, e.stringValue)) return false;
          break;
        default:
          if (!walk_.Skip(p, end, wt, field, depth)) return false;
      }
    }
    return true;
  }

  detail::WireCheck walk_;
  const std::uint8_t* readable_;  // the end of the bytes
  DataRecordsReader& out_;
};

// ---------------------------------------------------------------------------
// DataRecordsReader

Result<> DataRecordsReader::Decode(std::string_view bytes) {
  used_ = 0;
  configUuid_.clear();
  if (std::string err = Parser(bytes, *this).Run(bytes); !err.empty()) {
    used_ = 0;
    configUuid_.clear();
    return Fail(fmt::format("cannot decode GDRs: {}", err));
  }
  return {};
}

const DataRecord* DataRecordsReader::Find(std::string_view key) const {
  for (const auto& r : Records())
    if (r.key == key) return &r;
  return nullptr;
}

void DataRecordsReader::CopyTo(::GDRs& batch) const {
  batch.Clear();
  batch.set_config_uuid(configUuid_);
  for (const auto& r : Records()) {
    ::GDR& g = (*batch.mutable_gdrs())[r.key];
    g.set_id(r.id);
    g.set_status(r.status);
    if (r.hasTimestamp) {
      g.mutable_timestamp()->set_seconds(r.seconds);
      g.mutable_timestamp()->set_nanos(r.nanos);
    }
    for (const auto& [key, value] : r.values.Entries()) (*g.mutable_values())[key] = value;
    for (const auto& f : r.flexValues) {
      ::FlexValue& v = (*g.mutable_flexvalues())[f.key];
      v.set_int_value(f.intValue);
      v.set_string_value(f.stringValue);
    }
  }
}

// ---------------------------------------------------------------------------
// DataRecordsWriter

namespace {

using detail::Delimited;

// The most a record's fields take, whatever their values.
std::size_t MostRecordSize(const DataRecord& r) {
  constexpr std::size_t kHeader = 1 + 5, kVarintField = 1 + 10;
  std::size_t n = kHeader + r.id.size() + kVarintField + kHeader + 2 * kVarintField;
  n += r.values.Size() * (2 + 2 * kVarintField);
  for (const auto& f : r.flexValues) n += 3 * kHeader + f.key.size() + kVarintField + kHeader + f.stringValue.size();
  return n;
}

// The values' entries, each at most 22 bytes (so its length is one byte).
// Out of line, with the writer passed by value and handed back: inlined
// beside the record's other fields the loop loses registers to them, and a
// writer passed by reference would be read again after every byte stored.
[[gnu::noinline]] detail::Writer WriteValues(detail::Writer w, std::span<const ValueTable::Entry> entries) {
  for (const auto& [key, value] : entries) {
    const std::size_t keySize = detail::VarintSize(key), valueSize = detail::VarintSize(value);
    w.Byte(detail::Tag(4, detail::kLengthDelimited));
    w.Byte(static_cast<char>(2 + keySize + valueSize));
    w.Byte(detail::Tag(1, detail::kVarintField));
    w.Varint(key, keySize);
    w.Byte(detail::Tag(2, detail::kVarintField));
    w.Varint(value, valueSize);
  }
  return w;
}

void WriteRecord(detail::Writer& w, const DataRecord& r) {
  detail::RecordHead{r.id, r.status, r.hasTimestamp, r.seconds, r.nanos}.Write(w);
  w = WriteValues(w, r.values.Entries());
  for (const auto& f : r.flexValues) detail::WriteFlexEntry(w, f.key, f.intValue, f.stringValue);
}

}  // namespace

std::string_view DataRecordsWriter::Encode(std::span<const DataRecord> records, std::string_view configUuid) {
  // A record's body is written first, behind room for its batch entry's
  // headers as long as the most its fields can take needs them.  Its size
  // then gives the headers, which almost always fill that room exactly;
  // where they are shorter, the body is moved up to them.
  constexpr std::size_t kHeader = 1 + 5;
  std::size_t room = kHeader + configUuid.size();
  for (const auto& r : records) room += 2 * kHeader + kHeader + r.key.size() + MostRecordSize(r);
  if (buffer_.size() < room + detail::Writer::kSlack) buffer_.resize(room + detail::Writer::kSlack);
  char* const begin = buffer_.data();
  char* at = begin;
  for (const auto& r : records) {
    const std::size_t keyField = Delimited(r.key.size()), most = MostRecordSize(r);
    const std::size_t mostHeaders = 2 + detail::VarintSize(keyField + Delimited(most)) + detail::VarintSize(most);
    char* const body = at + mostHeaders + keyField;
    detail::Writer w(body);
    WriteRecord(w, r);
    const std::size_t bodySize = static_cast<std::size_t>(w.at() - body);
    // The headers go through a scratch buffer: a varint is stored as a word,
    // which would reach into the key and the body.  First the entry's header
    // and the key's, then the record's.
    char headers[3 * kHeader + detail::Writer::kSlack];
    detail::Writer h(headers);
    h.Header(1, keyField + Delimited(bodySize));
    h.Header(1, r.key.size());
    const std::size_t keyStart = static_cast<std::size_t>(h.at() - headers);
    h.Header(2, bodySize);
    const std::size_t recordHeader = static_cast<std::size_t>(h.at() - headers) - keyStart;
    std::memcpy(at, headers, keyStart);
    at += keyStart;
    std::memcpy(at, r.key.data(), r.key.size());
    at += r.key.size();
    std::memcpy(at, headers + keyStart, recordHeader);
    at += recordHeader;
    if (at != body) std::memmove(at, body, bodySize);
    at += bodySize;
  }
  detail::Writer w(at);
  if (!configUuid.empty()) w.String(2, configUuid);
  return {begin, static_cast<std::size_t>(w.at() - begin)};
}

}  // namespace hesk::gdr
