#include "foundation/gdr/gdr.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

namespace hesk::gdr {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

std::string ObisText(ObisKey key) {
  ObisCode o = UnpackObis(key);
  return fmt::format("{}-{}:{}.{}.{}*{}", o.a, o.b, o.c, o.d, o.e, o.f);
}

std::string Encode(const google::protobuf::MessageLite& message) {
  return message.SerializeAsString();
}

namespace {

enum WireType : int { kVarint = 0, kFixed64 = 1, kLen = 2, kStartGroup = 3, kEndGroup = 4, kFixed32 = 5 };

constexpr int kMaxDepth = 64;

// The protobuf runtime tolerates a known field sent with the wrong wire type
// (it keeps it as an unknown field) and treats tag 0 as the end of a message.
// Records that break the wire format are rejected here before they are parsed,
// so every reader sees the same verdict as the metering daemon's C decoder.
// The walk reads every byte once and costs little beside the parse: what it
// needs of a field's descriptor is looked up once per record and field (a
// map's entries repeat the same two fields), and one-byte tags and lengths
// take the short way.
class WireCheck {
 public:
  explicit WireCheck(std::string_view bytes)
      : begin_(reinterpret_cast<const std::uint8_t*>(bytes.data())), end_(begin_ + bytes.size()) {}

  // Empty string when the bytes are a well-formed encoding of `d`.
  std::string Run(const Descriptor* d) {
    const std::uint8_t* p = begin_;
    if (!Message(d, p, end_, 0, 0)) return error_;
    return {};
  }

 private:
  // What the walk needs of one field of one message type.
  struct Field {
    const Descriptor* owner = nullptr;
    std::uint64_t number = 0;
    const FieldDescriptor* field = nullptr;  // null: unknown field
    int expected = 0;                        // wire type
    bool packable = false;
    const Descriptor* message = nullptr;     // a message field's type
    bool varintEntries = false;              // a map whose key and value are varints
  };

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

  // Steps over a varint whose value is not needed.
  bool SkipVarint(const std::uint8_t*& p, const std::uint8_t* end) {
    if (const std::uint8_t* next = VarintEnd(p, end, end)) [[likely]] {
      p = next;
      return true;
    }
    return Fail(p, end - p <= 10 ? "truncated varint" : "varint longer than ten bytes");
  }

  static int Expected(const FieldDescriptor* f) {
    switch (f->type()) {
      case FieldDescriptor::TYPE_DOUBLE:
      case FieldDescriptor::TYPE_FIXED64:
      case FieldDescriptor::TYPE_SFIXED64:
        return kFixed64;
      case FieldDescriptor::TYPE_FLOAT:
      case FieldDescriptor::TYPE_FIXED32:
      case FieldDescriptor::TYPE_SFIXED32:
        return kFixed32;
      case FieldDescriptor::TYPE_STRING:
      case FieldDescriptor::TYPE_BYTES:
      case FieldDescriptor::TYPE_MESSAGE:
        return kLen;
      case FieldDescriptor::TYPE_GROUP:
        return kStartGroup;
      default:
        return kVarint;
    }
  }

  [[gnu::always_inline]] const Field& Lookup(const Descriptor* d, std::uint64_t number) {
    Field& e = fields_[((reinterpret_cast<std::uintptr_t>(d) >> 6) ^ number) % kSlots];
    if (e.owner == d && e.number == number) [[likely]]
      return e;
    e = Field{d, number};
    e.field = d->FindFieldByNumber(static_cast<int>(number));
    if (e.field) {
      e.expected = Expected(e.field);
      e.packable = e.field->is_packable();
      if (e.field->type() == FieldDescriptor::TYPE_MESSAGE) {
        e.message = e.field->message_type();
        e.varintEntries = e.field->is_map() && Expected(e.message->map_key()) == kVarint &&
                          Expected(e.message->map_value()) == kVarint;
      }
    }
    return e;
  }

  // Where the varint at q ends, or null when it does not end before `end`
  // (or is longer than ten bytes).  Bytes up to `readable` may be read: with
  // eight bytes at hand the end is found in one word, the first byte without
  // the high bit.
  static const std::uint8_t* VarintEnd(const std::uint8_t* q, const std::uint8_t* end,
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
  bool VarintEntry(const std::uint8_t* q, const std::uint8_t* end) const {
    constexpr std::uint8_t kKeyTag = (1 << 3) | kVarint, kValueTag = (2 << 3) | kVarint;
    if (q == end || *q++ != kKeyTag) return false;
    if (!(q = VarintEnd(q, end, end_))) return false;
    if (q == end || *q++ != kValueTag) return false;
    return VarintEnd(q, end, end_) == end;
  }

  // The body of a length-delimited field: its start and size.
  [[gnu::always_inline]] bool Length(const std::uint8_t*& p, const std::uint8_t* end, const std::uint8_t*& body, std::uint64_t& size) {
    const std::uint8_t* at = p;
    if (!Varint(p, end, size)) return false;
    if (size > 0x7fffffff) return Fail(at, "negative length");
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
  bool Message(const Descriptor* d, const std::uint8_t*& p, const std::uint8_t* end, int depth,
               std::uint64_t group) {
    if (depth > kMaxDepth) return Fail(p, "nested too deeply");
    while (p < end) {
      const std::uint8_t* at = p;
      std::uint64_t tag;
      if (!Varint(p, end, tag)) return false;
      const std::uint64_t field = tag >> 3;
      const int wt = static_cast<int>(tag & 7);
      if (field == 0) return Fail(at, "field number 0");
      if (field > 0x1fffffff) return Fail(at, "field number out of range");
      if (wt == kEndGroup) {
        if (group != 0 && field == group) return true;
        return Fail(at, "unexpected group end marker");
      }
      if (wt == 6 || wt == 7) return Fail(at, fmt::format("invalid wire type {}", wt));
      const Field* f = d ? &Lookup(d, field) : nullptr;
      if (!f || !f->field) {
        if (!Skip(p, end, wt, field, depth)) return false;
        continue;
      }
      if (wt != kLen) {
        if (wt != f->expected) return Fail(at, fmt::format("wrong wire type {} for field {}", wt, f->field->name()));
        if (wt == kVarint) {
          if (!SkipVarint(p, end)) return false;
          continue;
        }
        if (!Skip(p, end, wt, field, depth)) return false;
        continue;
      }
      if (f->expected != kLen && !f->packable)
        return Fail(at, fmt::format("wrong wire type {} for field {}", wt, f->field->name()));
      const std::uint8_t* body;
      std::uint64_t size;
      if (!Length(p, end, body, size)) return false;
      if (f->varintEntries && VarintEntry(body, body + size)) continue;
      if (f->message) {
        // Taken before the nested walk, which may reuse the field's slot.
        const Descriptor* type = f->message;
        const std::uint8_t* q = body;
        if (!Message(type, q, body + size, depth + 1, 0)) return false;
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

  static constexpr std::size_t kSlots = 32;
  const std::uint8_t* begin_;
  const std::uint8_t* end_;
  std::array<Field, kSlots> fields_{};
  std::string error_;
};

template <class E, class NameFn>
std::string EnumName(E v, NameFn nameFn) {
  const std::string& n = nameFn(v);
  if (n.empty()) return std::to_string(static_cast<int>(v));
  return n;
}

template <class E, class ParseFn>
E ParseEnum(const std::string& s, ParseFn parseFn, const char* prefix) {
  E v{};
  // The generated parser compares names exactly, which is what the JSON form asks for.
  if (!parseFn(s, &v)) throw EnumError(prefix + s);
  return v;
}

template <class E>
Result<E> FromJson(const nlohmann::json& j) {
  try {
    return j.get<E>();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace

Result<> CheckConfigRecords(const GCRs& batch) {
  if (batch.config_uuid().empty()) {
    return hesk::Fail(batch.gcrs().empty() ? "empty configuration record" : "configuration record without config_uuid");
  }
  for (const auto& [key, record] : batch.gcrs()) {
    if (key.empty() || record.id() != key) {
      return hesk::Fail("configuration record " + batch.config_uuid() + ": entry \"" + key + "\" carries id \"" +
                  record.id() + "\"");
    }
  }
  return {};
}

Result<> DecodeInto(std::string_view bytes, google::protobuf::Message& message) {
  message.Clear();
  const Descriptor* d = message.GetDescriptor();
  if (std::string err = WireCheck(bytes).Run(d); !err.empty())
    return Fail(fmt::format("cannot decode {}: {}", d->full_name(), err));
  if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    message.Clear();
    return Fail(fmt::format("cannot decode {}: malformed content", d->full_name()));
  }
  return {};
}

std::string RecordJson(const google::protobuf::Message& message) {
  google::protobuf::util::JsonPrintOptions o;
  o.preserve_proto_field_names = true;
  std::string out;
  if (!google::protobuf::util::MessageToJsonString(message, &out, o).ok()) return "{}";
  return out;
}

std::string Name(::Status v) { return EnumName(v, [](::Status x) -> const std::string& { return ::Status_Name(x); }); }
std::string Name(::Class v) { return EnumName(v, [](::Class x) -> const std::string& { return ::Class_Name(x); }); }
std::string Name(::Unit v) { return EnumName(v, [](::Unit x) -> const std::string& { return ::Unit_Name(x); }); }
std::string Name(::DeviceType v) { return EnumName(v, [](::DeviceType x) -> const std::string& { return ::DeviceType_Name(x); }); }
std::string Name(::FlexValueType v) {
  return EnumName(v, [](::FlexValueType x) -> const std::string& { return ::FlexValueType_Name(x); });
}

namespace detail {
::Status ParseStatus(const std::string& s) {
  return ParseEnum<::Status>(s, [](const std::string& n, ::Status* v) { return ::Status_Parse(n, v); }, "invalid status: ");
}
::Class ParseClass(const std::string& s) {
  return ParseEnum<::Class>(s, [](const std::string& n, ::Class* v) { return ::Class_Parse(n, v); }, "invalid class: ");
}
::Unit ParseUnit(const std::string& s) {
  return ParseEnum<::Unit>(s, [](const std::string& n, ::Unit* v) { return ::Unit_Parse(n, v); }, "invalid unit: ");
}
::DeviceType ParseDeviceType(const std::string& s) {
  return ParseEnum<::DeviceType>(
      s, [](const std::string& n, ::DeviceType* v) { return ::DeviceType_Parse(n, v); }, "invalid device type: ");
}
::FlexValueType ParseFlexValueType(const std::string& s) {
  return ParseEnum<::FlexValueType>(
      s, [](const std::string& n, ::FlexValueType* v) { return ::FlexValueType_Parse(n, v); },
      "invalid flexible value type: ");
}
}  // namespace detail

Result<::Status> StatusFromJson(const nlohmann::json& j) { return FromJson<::Status>(j); }
Result<::Class> ClassFromJson(const nlohmann::json& j) { return FromJson<::Class>(j); }
Result<::Unit> UnitFromJson(const nlohmann::json& j) { return FromJson<::Unit>(j); }
Result<::DeviceType> DeviceTypeFromJson(const nlohmann::json& j) { return FromJson<::DeviceType>(j); }
Result<::FlexValueType> FlexValueTypeFromJson(const nlohmann::json& j) { return FromJson<::FlexValueType>(j); }

}  // namespace hesk::gdr
