// The records' JSON form, written from the generated accessors alone (the
// records are generated for the lite runtime, which has no JSON printer).  The
// output is what protobuf's own printer writes with the schema's field names:
// fields in the order of their numbers, those at their default left out,
// 64-bit numbers as strings, enumerations by name (a number without a name as
// that number), maps as objects in the order the map holds them (the
// printer's order, which is the serializer's), time stamps in RFC 3339 form,
// and its escapes in strings.
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/gdr/gdr.h"

namespace hesk::gdr {
namespace {

void Hex4(std::string& out, std::uint32_t unit) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(unit >> shift) & 0xf];
}

// The code points the printer writes as \u escapes beyond the control
// characters, the quote and the backslash: those an HTML page or a script
// could take for markup or a line end, and the invisible formatting ones.
bool Escaped(std::uint32_t cp) {
  if (cp < 0x20 || cp == '<' || cp == '>' || (cp >= 0x7f && cp <= 0x9f) || cp == 0xad) return true;
  if (cp < 0x600) return false;
  return (cp >= 0x600 && cp <= 0x603) || cp == 0x6dd || cp == 0x70f || cp == 0x17b4 || cp == 0x17b5 ||
         (cp >= 0x200b && cp <= 0x200f) || (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2060 && cp <= 0x2064) ||
         (cp >= 0x206a && cp <= 0x206f) || cp == 0xfeff || (cp >= 0xfff9 && cp <= 0xfffb) ||
         (cp >= 0x1d173 && cp <= 0x1d17a) || cp == 0xe0001 || (cp >= 0xe0020 && cp <= 0xe007f);
}

// The length of the well-formed UTF-8 sequence at s[i] and its code point;
// 0 for a byte that starts none (a record read from the wire never holds
// one: its strings are checked when decoded).
std::size_t Utf8(const std::string& s, std::size_t i, std::uint32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t n;
  std::uint32_t min;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2, cp = c & 0x1f, min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3, cp = c & 0x0f, min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0;
    cp = cp << 6 | (b(i + k) & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

void String(std::string& out, const std::string& s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp;
    const std::size_t n = Utf8(s, i, cp);
    if (n == 0) {  // not UTF-8: left out
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (!Escaped(cp)) {
          out.append(s, i, n);
        } else if (cp < 0x10000) {
          Hex4(out, cp);
        } else {
          Hex4(out, 0xd800 + ((cp - 0x10000) >> 10));
          Hex4(out, 0xdc00 + ((cp - 0x10000) & 0x3ff));
        }
    }
    i += n;
  }
  out += '"';
}

// An enumeration value's name in the schema; empty for a number without one.
const std::string& EnumName(::Status v) { return ::Status_Name(v); }
const std::string& EnumName(::Class v) { return ::Class_Name(v); }
const std::string& EnumName(::Unit v) { return ::Unit_Name(v); }
const std::string& EnumName(::DeviceType v) { return ::DeviceType_Name(v); }
const std::string& EnumName(::FlexValueType v) { return ::FlexValueType_Name(v); }

// One JSON object being written: keys come with the comma they need.
class Object {
 public:
  explicit Object(std::string& out) : out_(out) { out_ += '{'; }
  ~Object() { out_ += '}'; }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  std::string& Key(const std::string& key) {
    if (!first_) out_ += ',';
    first_ = false;
    String(out_, key);
    out_ += ':';
    return out_;
  }
  std::string& Key(const char* key) { return Key(std::string(key)); }

  void Text(const char* key, const std::string& v) {
    if (!v.empty()) String(Key(key), v);
  }
  void Quoted(const char* key, std::uint64_t v) {
    if (v != 0) Key(key) += '"' + std::to_string(v) + '"';
  }
  void Quoted(const char* key, std::int64_t v) {
    if (v != 0) Key(key) += '"' + std::to_string(v) + '"';
  }
  void Number(const char* key, std::int32_t v) {
    if (v != 0) Key(key) += std::to_string(v);
  }
  template <class E>
  void Enum(const char* key, E v) {
    if (v == 0) return;
    if (const std::string& name = EnumName(v); !name.empty()) {
      String(Key(key), name);
    } else {
      Key(key) += std::to_string(static_cast<int>(v));
    }
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// RFC 3339 in UTC with 0, 3, 6 or 9 digits of the second's fraction; false
// outside years 1 to 9999 or for nanoseconds outside one second.
bool Time(std::string& out, std::int64_t seconds, std::int32_t nanos) {
  constexpr std::int64_t kMin = -62135596800, kMax = 253402300799;
  if (seconds < kMin || seconds > kMax || nanos < 0 || nanos > 999999999) return false;
  std::int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) rest += 86400, --days;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2);
  char text[40];
  int n = std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(year),
                        static_cast<int>(month), static_cast<int>(day), static_cast<int>(rest / 3600),
                        static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  if (nanos != 0) {
    if (nanos % 1000000 == 0) {
      n += std::snprintf(text + n, sizeof text - n, ".%03d", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      n += std::snprintf(text + n, sizeof text - n, ".%06d", nanos / 1000);
    } else {
      n += std::snprintf(text + n, sizeof text - n, ".%09d", nanos);
    }
  }
  out.append(text, static_cast<std::size_t>(n));
  out += "Z\"";
  return true;
}

class Writer {
 public:
  std::string Done() { return ok_ ? std::move(out_) : std::string("{}"); }

  void Write(const ::FlexValue& v) {
    Object o(out_);
    o.Quoted("int_value", static_cast<std::int64_t>(v.int_value()));
    o.Text("string_value", v.string_value());
  }

  void Write(const ::FlexDefinition& d) {
    Object o(out_);
    o.Text("label", d.label());
    o.Enum("type", d.type());
    o.Enum("unit", d.unit());
    o.Number("decimalpower", d.decimalpower());
  }

  void Write(const ::GDR& g) {
    Object o(out_);
    o.Text("id", g.id());
    o.Enum("status", g.status());
    if (g.has_timestamp()) Stamp(o, g.timestamp());
    if (!g.values().empty()) {
      Object values(o.Key("values"));
      for (const auto& [key, value] : g.values()) values.Key(std::to_string(key)) += '"' + std::to_string(value) + '"';
    }
    Map(o, "flexValues", g.flexvalues());
  }

  void Write(const ::GCR& c) {
    Object o(out_);
    o.Text("id", c.id());
    o.Text("label", c.label());
    o.Enum("class", c.class_());
    if (!c.sources().empty()) {
      std::string& out = o.Key("sources");
      out += '[';
      for (int i = 0; i < c.sources().size(); ++i) {
        if (i) out += ',';
        String(out, c.sources(i));
      }
      out += ']';
    }
    if (!c.codes().empty()) {
      std::string& out = o.Key("codes");
      out += '[';
      for (int i = 0; i < c.codes().size(); ++i) {
        if (i) out += ',';
        out += '"' + std::to_string(c.codes(i)) + '"';
      }
      out += ']';
    }
    o.Enum("devicetype", c.devicetype());
    if (!c.meta().empty()) {
      Object meta(o.Key("meta"));
      for (const auto& [key, value] : c.meta()) String(meta.Key(key), value);
    }
    if (c.has_timestamp()) Stamp(o, c.timestamp());
    Map(o, "flexDefinitions", c.flexdefinitions());
  }

  void Write(const ::GDRs& b) {
    Object o(out_);
    Map(o, "GDRs", b.gdrs());
    o.Text("config_uuid", b.config_uuid());
  }

  void Write(const ::GCRs& b) {
    Object o(out_);
    Map(o, "GCRs", b.gcrs());
    o.Text("config_uuid", b.config_uuid());
  }

 private:
  template <class Entries>
  void Map(Object& o, const char* key, const Entries& entries) {
    if (entries.empty()) return;
    Object map(o.Key(key));
    for (const auto& [name, value] : entries) {
      map.Key(name);
      Write(value);
    }
  }

  template <class Stamp_>
  void Stamp(Object& o, const Stamp_& t) {
    if (!Time(o.Key("timestamp"), t.seconds(), t.nanos())) ok_ = false;
  }

  std::string out_;
  bool ok_ = true;
};

template <class M>
std::string Json(const M& record) {
  Writer w;
  w.Write(record);
  return w.Done();
}

}  // namespace

std::string RecordJson(const ::GDRs& record) { return Json(record); }
std::string RecordJson(const ::GCRs& record) { return Json(record); }
std::string RecordJson(const ::GDR& record) { return Json(record); }
std::string RecordJson(const ::GCR& record) { return Json(record); }
std::string RecordJson(const ::FlexValue& record) { return Json(record); }
std::string RecordJson(const ::FlexDefinition& record) { return Json(record); }

}  // namespace hesk::gdr
