#pragma once
// Device records (GCRs/GDRs) as the programs exchange them over MQTT: the
// generated message classes plus the helpers every reader and writer shares:
// OBIS key packing, checked decoding, and the enumerations' names and JSON
// forms.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <google/protobuf/message_lite.h>

#include "foundation/error/error.h"
#include "foundation/gdr/gdr.pb.h"
#include "foundation/json/nlohmann.h"

namespace hesk::gdr {

// ---------------------------------------------------------------------------
// OBIS keys: an OBIS code A-B:C.D.E*F packed into 64 bits as
// A<<40 | B<<32 | C<<24 | D<<16 | E<<8 | F; the top 16 bits are zero.
using ObisKey = std::uint64_t;

struct ObisCode {
  std::uint8_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 255;
  bool operator==(const ObisCode&) const = default;
};

constexpr ObisKey PackObis(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                           std::uint8_t e, std::uint8_t f = 255) {
  return (ObisKey{a} << 40) | (ObisKey{b} << 32) | (ObisKey{c} << 24) | (ObisKey{d} << 16) |
         (ObisKey{e} << 8) | ObisKey{f};
}
constexpr ObisKey PackObis(const ObisCode& o) { return PackObis(o.a, o.b, o.c, o.d, o.e, o.f); }

constexpr ObisCode UnpackObis(ObisKey k) {
  return ObisCode{static_cast<std::uint8_t>(k >> 40), static_cast<std::uint8_t>(k >> 32),
                  static_cast<std::uint8_t>(k >> 24), static_cast<std::uint8_t>(k >> 16),
                  static_cast<std::uint8_t>(k >> 8),  static_cast<std::uint8_t>(k)};
}

// "1-0:1.4.0*255"
std::string ObisText(ObisKey key);

// ---------------------------------------------------------------------------
// Encoding and decoding.

// The standard binary encoding (cannot fail for these messages).
std::string Encode(const google::protobuf::MessageLite& message);
// The same bytes for a data-record batch, written in one pass over sizes
// worked out beforehand, several times faster than the general serializer
// (data records go out with every sample).  A batch holding fields this
// schema does not know is handed to the general serializer.
std::string Encode(const ::GDRs& batch);

namespace detail {
// The record schema as the wire check walks it (wirecheck.h).
struct Schema;
const Schema& SchemaOf(const ::GDRs&);
const Schema& SchemaOf(const ::GCRs&);
const Schema& SchemaOf(const ::GDR&);
const Schema& SchemaOf(const ::GCR&);
const Schema& SchemaOf(const ::FlexValue&);
const Schema& SchemaOf(const ::FlexDefinition&);
Result<> DecodeChecked(std::string_view bytes, google::protobuf::MessageLite& message, const Schema& schema);
// Whether the message itself (not its nested ones) holds fields that the
// schema does not know, kept from the bytes it was parsed from.
bool HasUnknownFields(const google::protobuf::MessageLite& m);
}  // namespace detail

// Decodes bytes into `message` (one of the schema's messages) after clearing
// it.  Besides the protobuf library's own checks this rejects a known field
// sent with the wrong wire type, field number 0, stray group end markers,
// over-long varints and lengths past the end.  On failure `message` is
// cleared again, so a partly decoded record is never used.
template <class M>
Result<> DecodeInto(std::string_view bytes, M& message) {
  return detail::DecodeChecked(bytes, message, detail::SchemaOf(message));
}

// The bytes of the standard encoding with every map's entries in the order
// of their keys, so that records of the same content encode alike (the
// general encoder writes a map in the order it holds its entries).
std::string EncodeOrdered(const google::protobuf::MessageLite& message);

// Drops the fields the schema does not know that a record kept from the
// bytes it was decoded from, in it and in every record it holds.
void DiscardUnknownFields(::GDRs& record);
void DiscardUnknownFields(::GCRs& record);
void DiscardUnknownFields(::GDR& record);
void DiscardUnknownFields(::GCR& record);
void DiscardUnknownFields(::FlexValue& record);
void DiscardUnknownFields(::FlexDefinition& record);

template <class M>
Result<M> Decode(std::string_view bytes) {
  M m;
  if (auto r = DecodeInto(bytes, m); !r) return tl::unexpected(r.error());
  return m;
}

// A batch of configuration records is taken whole or not at all: it must
// carry its config_uuid (a batch cut short loses it, since it is written after
// the entries; an empty message, the clearing of a retained one, has none),
// and every entry must be filed under its own non-empty id.  The error says
// why a batch is refused.
Result<> CheckConfigRecords(const GCRs& batch);

// The record's JSON form for logs and files: the schema's field names as keys
// ("config_uuid", "flexValues"), enumerations by name, 64-bit numbers as
// strings, fields at their default left out (the protobuf JSON mapping, as
// protobuf's own printer writes it).  Compact, one line.  A time stamp out of
// the mapping's range (years 1 to 9999) makes the whole form "{}".
std::string RecordJson(const ::GDRs& record);
std::string RecordJson(const ::GCRs& record);
std::string RecordJson(const ::GDR& record);
std::string RecordJson(const ::GCR& record);
std::string RecordJson(const ::FlexValue& record);
std::string RecordJson(const ::FlexDefinition& record);

// ---------------------------------------------------------------------------
// Enumerations: a value's name is its name in the schema, or, for a number
// without a name, that number in decimal ("59").  The JSON form is the name as
// a JSON string; the JSON readers accept only one of the names, compared
// exactly, and fail with "invalid status: <text>" and the like.
std::string Name(::Status v);
std::string Name(::Class v);
std::string Name(::Unit v);
std::string Name(::DeviceType v);
std::string Name(::FlexValueType v);

// Thrown by the nlohmann::json readers (j.get<Status>()); its what() is the
// system's own message.  Non-string input throws nlohmann's type_error.
class EnumError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Non-throwing readers; both failure kinds come back as an Error whose text is
// the exception's what().
Result<::Status> StatusFromJson(const nlohmann::json& j);
Result<::Class> ClassFromJson(const nlohmann::json& j);
Result<::Unit> UnitFromJson(const nlohmann::json& j);
Result<::DeviceType> DeviceTypeFromJson(const nlohmann::json& j);
Result<::FlexValueType> FlexValueTypeFromJson(const nlohmann::json& j);

namespace detail {
// Exact name lookup; throws EnumError("<prefix><text>") when unknown.
::Status ParseStatus(const std::string& s);
::Class ParseClass(const std::string& s);
::Unit ParseUnit(const std::string& s);
::DeviceType ParseDeviceType(const std::string& s);
::FlexValueType ParseFlexValueType(const std::string& s);

template <class E> struct EnumTraits;
template <> struct EnumTraits<::Status> { static ::Status Parse(const std::string& s) { return ParseStatus(s); } };
template <> struct EnumTraits<::Class> { static ::Class Parse(const std::string& s) { return ParseClass(s); } };
template <> struct EnumTraits<::Unit> { static ::Unit Parse(const std::string& s) { return ParseUnit(s); } };
template <> struct EnumTraits<::DeviceType> { static ::DeviceType Parse(const std::string& s) { return ParseDeviceType(s); } };
template <> struct EnumTraits<::FlexValueType> { static ::FlexValueType Parse(const std::string& s) { return ParseFlexValueType(s); } };

template <class E>
struct EnumSerializer {
  template <class BasicJson>
  static void to_json(BasicJson& j, E v) { j = Name(v); }
  template <class BasicJson>
  static void from_json(const BasicJson& j, E& v) {
    // Anything but a string fails with the JSON library's own type_error
    // ("type must be string, but is number").
    v = EnumTraits<E>::Parse(j.template get<std::string>());
  }
};
}  // namespace detail

}  // namespace hesk::gdr

// Written as names, never as numbers, in both nlohmann::json and ordered_json.
namespace nlohmann {
template <> struct adl_serializer<::Status> : hesk::gdr::detail::EnumSerializer<::Status> {};
template <> struct adl_serializer<::Class> : hesk::gdr::detail::EnumSerializer<::Class> {};
template <> struct adl_serializer<::Unit> : hesk::gdr::detail::EnumSerializer<::Unit> {};
template <> struct adl_serializer<::DeviceType> : hesk::gdr::detail::EnumSerializer<::DeviceType> {};
template <> struct adl_serializer<::FlexValueType> : hesk::gdr::detail::EnumSerializer<::FlexValueType> {};
}  // namespace nlohmann
