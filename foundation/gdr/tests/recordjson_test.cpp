// RecordJson against protobuf's own JSON printer (with the schema's field
// names), which it stands in for: records of every kind, every field at and
// beside its default, every escaped character and random records, written
// alike to the byte.
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/gdr/gdr.h"

namespace hesk::gdr {
namespace {

std::string Printed(const google::protobuf::Message& m) {
  google::protobuf::util::JsonPrintOptions o;
  // Without this option the printer would write lower camel case, such as configUuid for
  // config_uuid.
  o.preserve_proto_field_names = true;
  std::string out;
  // The printer can refuse a message, for example for a time stamp out of range. The expected text
  // is then "{}" for the whole message, whatever else it holds, and RecordJson has to give the
  // same.
  if (!google::protobuf::util::MessageToJsonString(m, &out, o).ok()) return "{}";
  return out;
}

// A template, so that RecordJson is called with the record's own type, while Printed takes it
// through the common Message base.
template <class M>
void ExpectPrintedAlike(const M& m, const std::string& what) {
  EXPECT_EQ(RecordJson(m), Printed(m)) << what;
}

// Encodes one code point in one to four bytes; U+20AC, for example, gives e2 82 ac. The shifts
// bind tighter than & and |, so cp >> 6 & 0x3f shifts first. There is no check for surrogates or
// for values past 0x10ffff, so callers must keep those out.
std::string Utf8(std::uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xc0 | cp >> 6);
    s += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xe0 | cp >> 12);
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    s += static_cast<char>(0xf0 | cp >> 18);
    s += static_cast<char>(0x80 | (cp >> 12 & 0x3f));
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return s;
}

TEST(RecordJson, EveryKindAndFieldAsProtobufPrintsIt) {
  struct Case {
    const char* name;
    std::function<std::string()> json, printed;
  };
  std::vector<Case> cases;
  // One record for both: a copy of a map may hold its entries in another
  // order, and the order is the map's.
  const auto add = [&](const char* name, auto m) {
    // Both functions hold the shared pointer, so the record lives as long as its case. add takes
    // its argument by value: the caller may go on changing its message without touching a case
    // already added.
    auto one = std::make_shared<decltype(m)>(std::move(m));
    cases.push_back({name, [one] { return RecordJson(*one); }, [one] { return Printed(*one); }});
  };
  add("empty data batch", ::GDRs());
  add("empty configuration batch", ::GCRs());
  add("empty data record", ::GDR());
  add("empty configuration record", ::GCR());
  add("empty flexible value", ::FlexValue());
  add("empty flexible definition", ::FlexDefinition());
  {
    ::GDRs b;
    b.set_config_uuid("c0ffee");
    ::GDR& g = (*b.mutable_gdrs())["smart-meter"];
    g.set_id("smart-meter");
    g.set_status(::STATUS_WARNING);
    g.mutable_timestamp()->set_seconds(1765880000);
    g.mutable_timestamp()->set_nanos(123000000);
    (*g.mutable_values())[PackObis(1, 0, 1, 8, 0)] = 42;
    (*g.mutable_values())[0] = 0;
    (*g.mutable_values())[~0ull] = ~0ull;
    (*g.mutable_flexvalues())["evse_status"].set_int_value(-3);
    (*g.mutable_flexvalues())["model"].set_string_value("Wärme \"11\" <kW>");
    (*g.mutable_flexvalues())["empty"];
    (*b.mutable_gdrs())[""];
    (*b.mutable_gdrs())["wb-2"].set_status(static_cast<::Status>(7));
    add("data batch, every field", b);
    // g still refers into b, because the call before was given a copy of b.
    add("data record, every field", g);
  }
  {
    ::GCRs b;
    b.set_config_uuid("abc");
    ::GCR& c = (*b.mutable_gcrs())["wb1"];
    c.set_id("wb1");
    c.set_label("Garage\n\t\\");
    c.set_class_(::CLASS_CONSUMER);
    c.add_sources("brisko");
    c.add_sources("");
    c.add_codes(PackObis(1, 0, 31, 4, 0));
    // Zero is written here as an element of a repeated field, whereas a single scalar field at
    // zero is left out of the JSON.
    c.add_codes(0);
    c.set_devicetype(::DEVICE_TYPE_ELECTRIC_VEHICLE);
    (*c.mutable_meta())["dbus_path_name"] = "/org/hesk/brisko1";
    (*c.mutable_meta())[""] = "";
    c.mutable_timestamp();
    ::FlexDefinition& d = (*c.mutable_flexdefinitions())["ev_imax"];
    d.set_label("max");
    d.set_type(::FLEX_VALUE_TYPE_STRING);
    d.set_unit(::UNIT_AMPERE);
    d.set_decimalpower(-3);
    (*c.mutable_flexdefinitions())["none"];
    ::GCR& odd = (*b.mutable_gcrs())["odd"];
    // The fields accept numbers outside their enumerations; with no name to print, such a number
    // must come out as the printer writes it.
    odd.set_class_(static_cast<::Class>(-1));
    odd.set_devicetype(static_cast<::DeviceType>(99));
    ::FlexDefinition& e = (*odd.mutable_flexdefinitions())["e"];
    e.set_type(static_cast<::FlexValueType>(5));
    e.set_unit(static_cast<::Unit>(77));
    e.set_decimalpower(INT32_MIN);
    add("configuration batch, every field", b);
    add("configuration record, every field", c);
    add("flexible definition", d);
    add("flexible definition, numbers without a name", e);
  }
  {
    ::FlexValue v;
    v.set_int_value(INT64_MIN);
    v.set_string_value("x");
    add("flexible value at its limit", v);
    // Changes only v; the case with the lower limit has its own copy.
    v.set_int_value(INT64_MAX);
    add("flexible value at its other limit", v);
  }
  // Time stamps: the fraction in 0, 3, 6 or 9 digits, the range's ends and
  // what lies beyond them.
  const std::int64_t stamps[] = {0,           1,           -1,           -86400,       951782400,
                                  1765880000,  4102444800,  -62135596800, -62135596801, 253402300799,
                                  253402300800, INT64_MIN,  INT64_MAX};
  // The valid seconds run from -62135596800 to 253402300799, the years 1 to 9999, and the list
  // holds both ends with the first number beyond each. Thirteen stamps with ten fractions in three
  // kinds of message make 390 cases.
  for (std::int64_t seconds : stamps) {
    // The fraction is cut to the shortest group of three digits that loses nothing: 1000000 gives
    // .001, 120000 gives .000120 and 10 gives .000000010. The last two values lie outside 0 to
    // 999999999.
    for (std::int32_t nanos : {0, 1, 10, 1000, 120000, 1000000, 123000000, 999999999, 1000000000, -1}) {
      ::GDR g;
      g.set_id("t");
      g.mutable_timestamp()->set_seconds(seconds);
      g.mutable_timestamp()->set_nanos(nanos);
      ::GCR c;
      *c.mutable_timestamp() = g.timestamp();
      ::GDRs b;
      (*b.mutable_gdrs())["t"] = g;
      add("time stamp", g);
      add("time stamp", c);
      // In the batch the stamp sits inside a map entry, so what a stamp beyond the range does to
      // the outer text is compared too.
      add("time stamp", b);
    }
  }
  for (const auto& c : cases) EXPECT_EQ(c.json(), c.printed()) << c.name;
}

// Every code point, as a value and as a map's key: the printer's escapes.
// Thirty-two code points a record; a failure names the first of them.
TEST(RecordJson, EveryCharacterEscapedAsProtobufEscapesIt) {
  for (std::uint32_t first = 0; first < 0x110000; first += 32) {
    ::GCR c;
    std::string label;
    // Surrogates (0xd800 to 0xdfff) have no valid UTF-8 form and are left out, which leaves the
    // labels of 64 records empty. The "a" after each character keeps neighbours apart.
    for (std::uint32_t cp = first; cp < first + 32; ++cp)
      if (cp < 0xd800 || cp >= 0xe000) label += Utf8(cp) + "a";
    c.set_label(label);
    const std::string json = RecordJson(c), printed = Printed(c);
    // Stops at the first difference, since one wrong rule could otherwise report thousands of the
    // 34816 records.
    if (json != printed) {
      ADD_FAILURE() << "from U+" << std::hex << first << ": " << json << " where protobuf prints " << printed;
      break;
    }
  }
  ::GCR c;
  // Utf8(0) is a string of one zero byte, not an empty one, so it makes a proper key. The map has
  // eleven entries, and both printers walk the same object, so its order does not matter.
  for (std::uint32_t cp : {0x0u, 0x1fu, 0x22u, 0x3cu, 0x5cu, 0x7fu, 0xe9u, 0x2028u, 0xfeffu, 0x1d173u, 0x1f600u})
    (*c.mutable_meta())[Utf8(cp)] = Utf8(cp);
  ExpectPrintedAlike(c, "escaped map keys");
}

// Random records of every field, maps of several entries included.
TEST(RecordJson, RandomRecordsAsProtobufPrintsThem) {
  // The seed is fixed, and the engine's sequence is laid down by the C++ standard, so a failing
  // round comes back on the next run. The numbers are reduced with % because the results of the
  // standard distributions may differ between libraries.
  std::mt19937_64 rng(20261219);
  // Gives 0 to n - 1; n must not be zero. pick(2) serves as a coin toss.
  const auto pick = [&](std::uint64_t n) { return rng() % n; };
  const auto text = [&] {
    static const std::vector<std::string> pieces = {"", "a", "wb-1", "Wärme", "\"", "\\", "\n", "<>", "\x01", "€", "😀"};
    std::string s;
    // Joins zero to three pieces. The counter is compared before it is decreased, so a count of
    // zero runs no pass although the type is unsigned. Each piece is whole UTF-8, so the joined
    // text is valid as well.
    for (std::uint64_t n = pick(4); n-- > 0;) s += pieces[pick(pieces.size())];
    return s;
  };
  const auto number = [&]() -> std::uint64_t {
    switch (pick(4)) {
      case 0: return 0;
      case 1: return pick(300);
      // A shift of 0 to 63 spreads the results over all lengths, where plain rng() gives almost
      // only numbers near the full 64 bits. A shift of 64 would be undefined.
      case 2: return rng() >> pick(64);
      default: return rng();
    }
  };
  const auto stamp = [&](google::protobuf::Timestamp& t) {
    // Half of the seconds are in the valid range; the others can be any 64-bit pattern, negative
    // ones included, and so reach the refused stamps too. The nanos stay within 0 to 999999999,
    // half of them whole milliseconds.
    t.set_seconds(static_cast<std::int64_t>(pick(2) ? pick(4102444800) : number()));
    t.set_nanos(static_cast<std::int32_t>(pick(2) ? pick(1000) * 1000000 : pick(1000000000)));
  };
  for (int round = 0; round < 300; ++round) {
    ::GDRs data;
    ::GCRs config;
    if (pick(2)) data.set_config_uuid(text());
    if (pick(2)) config.set_config_uuid(text());
    for (std::uint64_t n = pick(4); n-- > 0;) {
      ::GDR& g = (*data.mutable_gdrs())[text()];
      // text() can repeat a key or give an empty one. A repeated key finds the earlier record
      // again, so this one may already hold values.
      g.set_id(text());
      g.set_status(static_cast<::Status>(pick(5)));
      if (pick(2)) stamp(*g.mutable_timestamp());
      for (std::uint64_t k = pick(6); k-- > 0;) (*g.mutable_values())[number()] = number();
      for (std::uint64_t k = pick(3); k-- > 0;) {
        ::FlexValue& v = (*g.mutable_flexvalues())[text()];
        v.set_int_value(static_cast<std::int64_t>(number()));
        v.set_string_value(text());
      }
    }
    for (std::uint64_t n = pick(4); n-- > 0;) {
      ::GCR& c = (*config.mutable_gcrs())[text()];
      c.set_id(text());
      c.set_label(text());
      c.set_class_(static_cast<::Class>(pick(5)));
      for (std::uint64_t k = pick(3); k-- > 0;) c.add_sources(text());
      for (std::uint64_t k = pick(4); k-- > 0;) c.add_codes(number());
      // Draws 0 to 61, so that 60 and 61, which have no name, turn up as well.
      c.set_devicetype(static_cast<::DeviceType>(pick(62)));
      for (std::uint64_t k = pick(3); k-- > 0;) (*c.mutable_meta())[text()] = text();
      if (pick(2)) stamp(*c.mutable_timestamp());
      for (std::uint64_t k = pick(3); k-- > 0;) {
        ::FlexDefinition& d = (*c.mutable_flexdefinitions())[text()];
        d.set_label(text());
        d.set_type(static_cast<::FlexValueType>(pick(3)));
        d.set_unit(static_cast<::Unit>(pick(21)));
        // The cast keeps the low 32 bits, so negative powers occur too.
        d.set_decimalpower(static_cast<std::int32_t>(number()));
      }
    }
    // The round in the message, together with the fixed seed, is enough to find the record again.
    ExpectPrintedAlike(data, "round " + std::to_string(round));
    ExpectPrintedAlike(config, "round " + std::to_string(round));
  }
}

}  // namespace
}  // namespace hesk::gdr
