/*
 * Turns data-record and configuration batches into protobuf bytes and back, and enum values into
 * names and back. A data-record batch is written by hand in two passes, sizes first and bytes
 * second, unless it carries fields the schema does not know; other messages go through the
 * protobuf serializer. Decoding runs the wire check before the protobuf parser, and a failure
 * leaves the message empty. The remaining helpers strip unknown fields at every level of a message
 * and turn enum parsing exceptions into error results.
 */
#include "foundation/gdr/gdr.h"

#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "foundation/gdr/wirecheck.h"
#include "foundation/gdr/wirewriter.h"

namespace hesk::gdr {

// The parts 1, 0, 1, 8, 0 and 255 read "1-0:1.8.0*255".
std::string ObisText(ObisKey key) {
  ObisCode o = UnpackObis(key);
  return fmt::format("{}-{}:{}.{}.{}*{}", o.a, o.b, o.c, o.d, o.e, o.f);
}

// A batch of data records passed by its own type takes the overload below instead; overloads are
// chosen by the static type, so one passed as a MessageLite comes here.
std::string Encode(const google::protobuf::MessageLite& message) {
  return message.SerializeAsString();
}

namespace {

using detail::Delimited;
using detail::Writer;

// Without a timestamp the accessor yields protobuf's default instance, so seconds and nanos are 0
// and has_timestamp() alone tells absent from zero.
detail::RecordHead Head(const ::GDR& g) {
  return {g.id(), g.status(), g.has_timestamp(), g.timestamp().seconds(), g.timestamp().nanos()};
}

bool Known(const google::protobuf::MessageLite& m) { return !detail::HasUnknownFields(m); }

// The hand-written encoder writes only the fields it names, so an unknown field anywhere would be
// lost. Each level is asked separately because a message reports only its own unknown bytes; the
// values map holds plain numbers and has nothing to ask.
bool OnlyKnownFields(const ::GDRs& batch) {
  if (!Known(batch)) return false;
  for (const auto& [key, gdr] : batch.gdrs()) {
    if (!Known(gdr) || (gdr.has_timestamp() && !Known(gdr.timestamp()))) return false;
    for (const auto& [name, flex] : gdr.flexvalues())
      if (!Known(flex)) return false;
  }
  return true;
}

// The values' map entries, written once: walking a protobuf map costs more
// than writing what it holds, so its entries are not walked again for their
// size.
std::string ValueEntries(const ::GDR& g) {
  // 24 bytes: a 64-bit varint takes at most 10, and each one has a tag byte. An entry's body thus
  // stays within 22 bytes and its length within one. Key 1 with value 300 takes fields of 2 and 3
  // bytes, so 7 with the entry's header.
  constexpr std::size_t kMostPerEntry = 2 + 2 + 10 + 10;  // tag, length, key and value fields
  std::string out(static_cast<std::size_t>(g.values().size()) * kMostPerEntry + Writer::kSlack, '\0');
  Writer w(out.data());
  for (const auto& [key, value] : g.values()) {
    w.Header(4, detail::VarintEntrySize(key, value));
    w.Field(1, key);
    w.Field(2, value);
  }
  // Cuts off the unused estimate and the slack, as the string's size is later taken as the exact
  // size of the entries.
  out.resize(static_cast<std::size_t>(w.at() - out.data()));
  return out;
}

// Must count exactly what WriteGdr writes: the result goes out as the record's length before its
// body. A field added to one has to be added to the other.
std::size_t GdrSize(const ::GDR& g, const std::string& values) {
  std::size_t n = Head(g).Size() + values.size();
  for (const auto& [name, flex] : g.flexvalues())
    n += detail::FlexEntryFieldSize(name, flex.int_value(), flex.string_value());
  return n;
}

void WriteGdr(Writer& w, const ::GDR& g, const std::string& values) {
  Head(g).Write(w);
  w.Bytes(values);
  for (const auto& [name, flex] : g.flexvalues()) detail::WriteFlexEntry(w, name, flex.int_value(), flex.string_value());
}

}  // namespace

std::string Encode(const ::GDRs& batch) {
  if (!OnlyKnownFields(batch)) return batch.SerializeAsString();
  // Each record's values and size first, then one pass that writes.
  struct Record {
    std::string values;
    std::size_t size;
  };
  // An empty config_uuid is not written, as proto3 leaves out default strings; the condition must
  // match the one before the final write.
  std::size_t total = batch.config_uuid().empty() ? 0 : Delimited(batch.config_uuid().size());
  std::vector<Record> records;
  records.reserve(static_cast<std::size_t>(batch.gdrs().size()));
  for (const auto& [key, gdr] : batch.gdrs()) {
    std::string values = ValueEntries(gdr);
    const std::size_t size = GdrSize(gdr, values);
    records.push_back({std::move(values), size});
    // Delimited counts tag, length and content. A key of 5 bytes and a record of 100 give 7 + 102
    // = 109 for the entry's body, and 111 in the batch.
    total += Delimited(Delimited(key.size()) + Delimited(size));
  }
  // The slack gives the writer room to store a varint as a whole word near the end without leaving
  // the string.
  std::string out(total + Writer::kSlack, '\0');
  Writer w(out.data());
  // Sizes are matched to records by position alone. This holds because the map is not changed
  // between the two loops, so both walk it in the same order.
  auto record = records.begin();
  for (const auto& [key, gdr] : batch.gdrs()) {
    w.Header(1, Delimited(key.size()) + Delimited(record->size));
    w.String(1, key);
    w.Header(2, record->size);
    WriteGdr(w, gdr, record->values);
    ++record;
  }
  if (!batch.config_uuid().empty()) w.String(2, batch.config_uuid());
  out.resize(total);
  return out;
}

namespace {

template <class E, class NameFn>
std::string EnumName(E v, NameFn nameFn) {
  // A number without a name gives an empty string here and is written in decimal instead, so an
  // unnamed 42 becomes "42".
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
  // Whatever derives from std::exception, thrown by the conversion, becomes the error's text;
  // anything else passes through.
  try {
    return j.get<E>();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace

// The uuid is required even when there are no records, but a batch with a uuid and no records
// passes. Each record must be filed under its own non-empty id; the first mismatch met ends the
// check.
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

namespace detail {

namespace {
// A lite message keeps the fields it does not know as their bytes in its
// metadata, which the generated classes keep to themselves; a member pointer
// formed in a class derived from the base reaches it (the access rule for
// protected members allows that, and nothing is changed through it).
struct Metadata : google::protobuf::MessageLite {
  static const std::string& UnknownBytes(const google::protobuf::MessageLite& m) {
    return (m.*&Metadata::_internal_metadata_)
        .unknown_fields<std::string>(::google::protobuf::internal::GetEmptyString);
  }
  // Clears the bytes kept by this one message; nested messages keep theirs, so the overloads below
  // descend into them.
  static void Discard(google::protobuf::MessageLite& m) { (m.*&Metadata::_internal_metadata_).Clear<std::string>(); }
};
}  // namespace

bool HasUnknownFields(const google::protobuf::MessageLite& m) { return !Metadata::UnknownBytes(m).empty(); }

}  // namespace detail

// A map's entries keep no unknown fields: the parser drops them.
void DiscardUnknownFields(::FlexValue& v) { detail::Metadata::Discard(v); }
void DiscardUnknownFields(::FlexDefinition& d) { detail::Metadata::Discard(d); }
void DiscardUnknownFields(::GDR& g) {
  detail::Metadata::Discard(g);
  // The test comes first because mutable_timestamp() would create a missing timestamp, and the
  // record would then be encoded with one.
  if (g.has_timestamp()) detail::Metadata::Discard(*g.mutable_timestamp());
  for (auto& [name, flex] : *g.mutable_flexvalues()) DiscardUnknownFields(flex);
}
void DiscardUnknownFields(::GCR& c) {
  detail::Metadata::Discard(c);
  if (c.has_timestamp()) detail::Metadata::Discard(*c.mutable_timestamp());
  for (auto& [name, definition] : *c.mutable_flexdefinitions()) DiscardUnknownFields(definition);
}
void DiscardUnknownFields(::GDRs& b) {
  detail::Metadata::Discard(b);
  for (auto& [key, gdr] : *b.mutable_gdrs()) DiscardUnknownFields(gdr);
}
void DiscardUnknownFields(::GCRs& b) {
  detail::Metadata::Discard(b);
  for (auto& [key, gcr] : *b.mutable_gcrs()) DiscardUnknownFields(gcr);
}

std::string EncodeOrdered(const google::protobuf::MessageLite& message) {
  std::string out;
  {
    // The inner scope matters: the coded stream gives back its unused buffer when destroyed, and
    // only then does the string end at the last byte written.
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    // Sorts map entries by key, so that equal messages do not differ by their maps' iteration
    // order.
    coded.SetSerializationDeterministic(true);
    message.SerializeToCodedStream(&coded);
  }
  return out;
}

namespace detail {

// The argument only selects the overload by its type; its content is not read.
const Schema& SchemaOf(const ::GDRs&) { return schema::kGdrs; }
const Schema& SchemaOf(const ::GCRs&) { return schema::kGcrs; }
const Schema& SchemaOf(const ::GDR&) { return schema::kGdr; }
const Schema& SchemaOf(const ::GCR&) { return schema::kGcr; }
const Schema& SchemaOf(const ::FlexValue&) { return schema::kFlexValue; }
const Schema& SchemaOf(const ::FlexDefinition&) { return schema::kFlexDefinition; }

Result<> DecodeChecked(std::string_view bytes, google::protobuf::MessageLite& message, const Schema& schema) {
  message.Clear();
  // An empty string means the wire check passed. It runs first because its error says what is
  // wrong, where the parser below only reports failure.
  if (std::string err = WireCheck(bytes).Run(&schema); !err.empty())
    return hesk::Fail(fmt::format("cannot decode {}: {}", schema.name, err));
  if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    // A failed parse can leave the fields read so far, which a caller must not take for a decoded
    // message.
    message.Clear();
    return hesk::Fail(fmt::format("cannot decode {}: malformed content", schema.name));
  }
  return {};
}

}  // namespace detail

// The spelled-out return type passes the generated name on by reference; a deduced one would copy
// the string.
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
