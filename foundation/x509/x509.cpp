#include "foundation/x509/x509.h"

#include <algorithm>
#include <climits>
#include <cstdint>

// Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signature }
// TBSCertificate ::= SEQUENCE { [0] EXPLICIT version OPTIONAL, serialNumber,
//   signature, issuer, validity, subject, subjectPublicKeyInfo,
//   [1] IMPLICIT issuerUniqueID OPTIONAL, [2] IMPLICIT subjectUniqueID
//   OPTIONAL, [3] EXPLICIT extensions OPTIONAL }
// Extension ::= SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE, extnValue }
//
// Each field is read in that order and checked as libcrypto checks it, so
// that a certificate it refused stays refused: the first fault ends the
// reading.
namespace hesk::x509 {
namespace {

using Bytes = std::span<const unsigned char>;
template <class T>
using Read = tl::expected<T, Fault>;
using Check = tl::expected<void, Fault>;

tl::unexpected<Fault> Malformed() { return tl::unexpected(Fault::kMalformed); }
tl::unexpected<Fault> NotDer() { return tl::unexpected(Fault::kNotDer); }

enum : unsigned { kUniversal = 0, kContext = 2 };
enum : long {
  kBoolean = 1,
  kInteger = 2,
  kBitString = 3,
  kOctetString = 4,
  kNull = 5,
  kOid = 6,
  kEnumerated = 10,
  kUtf8String = 12,
  kSequence = 16,
  kSet = 17,
  kUtcTime = 23,
  kGeneralizedTime = 24,
  kUniversalString = 28,
  kBmpString = 30,
};

// The universal types a name's attribute value may have: the strings,
// BIT STRING, SEQUENCE and the types libcrypto keeps as unknown ones
// (7, 8, 9, 11, 13, 14, 15, 29).  Not VisibleString, nor a time.
constexpr std::uint32_t kNameValueTypes = 1u << 3 | 1u << 7 | 1u << 8 | 1u << 9 | 1u << 11 | 1u << 12 | 1u << 13 |
                                          1u << 14 | 1u << 15 | 1u << 16 | 1u << 18 | 1u << 19 | 1u << 20 |
                                          1u << 22 | 1u << 28 | 1u << 29 | 1u << 30;
// A name is read from no more than a megabyte.
constexpr std::size_t kNameMax = 1024 * 1024;
constexpr unsigned char kSubjectKeyIdentifier[] = {0x55, 0x1d, 0x0e};  // 2.5.29.14

struct Element {
  unsigned cls = kUniversal;
  bool constructed = false;
  bool indefinite = false;  // then content is empty and size the header's
  long tag = 0;
  Bytes content;
  std::size_t size = 0;  // header and content
};

// The element at the front of in; its header and content lie within in.
// Tag numbers and lengths in the long form may have leading zeros, and a
// long-form length wants one byte after it within in, even one that counts
// no bytes: libcrypto's header reader takes them so.
Read<Element> Header(Bytes in) {
  const std::size_t n = in.size();
  if (n == 0) return Malformed();
  Element e;
  e.cls = in[0] >> 6;
  e.constructed = (in[0] & 0x20) != 0;
  std::size_t pos = 1;
  if (pos == n) return Malformed();
  if ((in[0] & 0x1f) != 0x1f) {
    e.tag = in[0] & 0x1f;
  } else {
    long tag = 0;
    while (in[pos] & 0x80) {
      tag = (tag << 7) | (in[pos] & 0x7f);
      if (++pos == n || tag > (INT_MAX >> 7)) return Malformed();
    }
    tag = (tag << 7) | (in[pos] & 0x7f);
    if (++pos == n) return Malformed();
    e.tag = tag;
  }
  const unsigned char first = in[pos++];
  if (first == 0x80) {
    if (!e.constructed) return Malformed();
    e.indefinite = true;
    e.size = pos;
    return e;
  }
  std::size_t length = first;
  if (first & 0x80) {
    std::size_t count = first & 0x7f;
    if (n - pos < count + 1) return Malformed();
    while (count > 0 && in[pos] == 0) {
      ++pos;
      --count;
    }
    if (count > sizeof(long)) return Malformed();
    unsigned long value = 0;
    for (; count > 0; --count) value = (value << 8) | in[pos++];
    if (value > LONG_MAX) return Malformed();
    length = value;
  }
  if (length > n - pos) return Malformed();
  e.content = in.subspan(pos, length);
  e.size = pos + length;
  return e;
}

// The elements of a structured value, one after the other.
class Contents {
 public:
  explicit Contents(Bytes bytes) : rest_(bytes) {}
  bool empty() const { return rest_.empty(); }
  // Two zero bytes: the end-of-contents mark, out of place in DER.
  bool AtEndMark() const { return rest_.size() >= 2 && rest_[0] == 0 && rest_[1] == 0; }
  // The next element, not taken; bound limits the bytes it may span.
  Read<Element> Peek(std::size_t bound = SIZE_MAX) const { return Header(rest_.first(std::min(bound, rest_.size()))); }
  void Take(const Element& e) { rest_ = rest_.subspan(e.size); }
  Read<Element> Next(std::size_t bound = SIZE_MAX) {
    auto e = Peek(bound);
    if (e) Take(*e);
    return e;
  }

 private:
  Bytes rest_;
};

bool Is(const Element& e, unsigned cls, long tag) { return e.cls == cls && e.tag == tag; }

// The contents of a SEQUENCE, a SET or an explicit tag.
Read<Bytes> Structured(const Read<Element>& e, unsigned cls, long tag) {
  if (!e) return tl::unexpected(e.error());
  if (!Is(*e, cls, tag) || !e->constructed) return Malformed();
  if (e->indefinite) return NotDer();
  return e->content;
}

// The contents of a SEQUENCE OF or SET OF, whose constructed bit libcrypto
// does not look at.
Read<Bytes> List(const Read<Element>& e, long tag) {
  if (!e) return tl::unexpected(e.error());
  if (!Is(*e, kUniversal, tag)) return Malformed();
  if (e->indefinite) return NotDer();
  return e->content;
}

// The contents of an INTEGER, OBJECT IDENTIFIER or BOOLEAN: primitive only.
Read<Bytes> Scalar(const Read<Element>& e, long tag) {
  if (!e) return tl::unexpected(e.error());
  if (!Is(*e, kUniversal, tag) || e->constructed) return Malformed();
  return e->content;
}

// The contents of a string type, which BER may send in pieces.
Read<Bytes> String(const Read<Element>& e, unsigned cls, long tag) {
  if (!e) return tl::unexpected(e.error());
  if (!Is(*e, cls, tag)) return Malformed();
  if (e->constructed) return NotDer();
  return e->content;
}

// The shortest form: the first nine bits are not all equal.
bool IntegerOk(Bytes b) {
  if (b.empty()) return false;
  if (b.size() == 1) return true;
  return !(b[0] == 0x00 && !(b[1] & 0x80)) && !(b[0] == 0xff && (b[1] & 0x80));
}

// Ends with a complete sub-identifier, none of which starts with 0x80.
bool OidOk(Bytes b) {
  if (b.empty() || (b.back() & 0x80)) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] == 0x80 && (i == 0 || !(b[i - 1] & 0x80))) return false;
  }
  return true;
}

// The count of unused bits, at most seven, ahead of the bits.
bool BitStringOk(Bytes b) { return !b.empty() && b[0] <= 7; }

bool CodePointOk(std::uint32_t v) { return v <= 0x10ffff && (v < 0xd800 || v > 0xdfff); }

// Shortest forms of up to four bytes, of code points only.
bool Utf8Ok(Bytes s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned lead = s[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    std::uint32_t v, least;
    if ((lead & 0xe0) == 0xc0) {
      n = 2, v = lead & 0x1f, least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
      n = 3, v = lead & 0x0f, least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
      n = 4, v = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (s.size() - i < n) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
      v = (v << 6) | (s[i + k] & 0x3f);
    }
    if (v < least || !CodePointOk(v)) return false;
    i += n;
  }
  return true;
}

// BMPString (width 2) and UniversalString (width 4): whole code points, big-endian.
bool WideOk(Bytes s, std::size_t width) {
  if (s.size() % width != 0) return false;
  for (std::size_t i = 0; i < s.size(); i += width) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < width; ++k) v = (v << 8) | s[i + k];
    if (!CodePointOk(v)) return false;
  }
  return true;
}

Check Ok(bool ok) { return ok ? Check{} : Check{Malformed()}; }

// An algorithm's parameters: any one element, checked by its universal type.
Check Any(const Read<Element>& e) {
  if (!e) return tl::unexpected(e.error());
  if (e->cls != kUniversal) return e->indefinite ? Check{NotDer()} : Check{};
  if (e->tag == kSequence || e->tag == kSet) {
    if (!e->constructed) return Malformed();
    return e->indefinite ? Check{NotDer()} : Check{};
  }
  if (e->constructed) {
    const bool scalar = e->tag == kBoolean || e->tag == kInteger || e->tag == kNull || e->tag == kOid ||
                        e->tag == kEnumerated;
    return scalar ? Malformed() : NotDer();
  }
  const Bytes v = e->content;
  switch (e->tag) {
    case kBoolean: return Ok(v.size() == 1);
    case kInteger:
    case kEnumerated: return Ok(IntegerOk(v));
    case kBitString: return Ok(BitStringOk(v));
    case kNull: return Ok(v.empty());
    case kOid: return Ok(OidOk(v));
    case kUniversalString: return Ok(v.size() % 4 == 0);
    case kBmpString: return Ok(v.size() % 2 == 0);
    default: return {};
  }
}

// AlgorithmIdentifier ::= SEQUENCE { algorithm OID, parameters ANY OPTIONAL }
Check Algorithm(const Read<Element>& e) {
  auto content = Structured(e, kUniversal, kSequence);
  if (!content) return tl::unexpected(content.error());
  Contents c(*content);
  auto oid = Scalar(c.Next(), kOid);
  if (!oid) return tl::unexpected(oid.error());
  if (!OidOk(*oid)) return Malformed();
  if (c.empty()) return {};
  if (c.AtEndMark()) return Malformed();
  if (auto ok = Any(c.Next()); !ok) return ok;
  return Ok(c.empty());
}

// An attribute's value in a name.  The strings that libcrypto turns into
// UTF-8 to compare names must be whole code points.
Check NameValue(const Read<Element>& e) {
  if (!e) return tl::unexpected(e.error());
  if (e->cls != kUniversal || e->tag > 30 || !(kNameValueTypes >> e->tag & 1)) return Malformed();
  if (e->tag == kSequence) {
    if (!e->constructed) return Malformed();
    return e->indefinite ? Check{NotDer()} : Check{};
  }
  if (e->constructed) return NotDer();
  const Bytes v = e->content;
  switch (e->tag) {
    case kBitString: return Ok(BitStringOk(v));
    case kUtf8String: return Ok(Utf8Ok(v));
    case kBmpString: return Ok(WideOk(v, 2));
    case kUniversalString: return Ok(WideOk(v, 4));
    default: return {};
  }
}

// Name ::= SEQUENCE OF SET OF SEQUENCE { type OID, value }
Check Name(Contents& fields) {
  auto name = List(fields.Next(kNameMax), kSequence);
  if (!name) return tl::unexpected(name.error());
  for (Contents rdns(*name); !rdns.empty();) {
    auto rdn = List(rdns.Next(), kSet);
    if (!rdn) return tl::unexpected(rdn.error());
    for (Contents attributes(*rdn); !attributes.empty();) {
      auto attribute = Structured(attributes.Next(), kUniversal, kSequence);
      if (!attribute) return tl::unexpected(attribute.error());
      Contents a(*attribute);
      auto type = Scalar(a.Next(), kOid);
      if (!type) return tl::unexpected(type.error());
      if (!OidOk(*type)) return Malformed();
      if (auto ok = NameValue(a.Next()); !ok) return ok;
      if (!a.empty()) return Malformed();
    }
  }
  return {};
}

// Time ::= CHOICE { UTCTime, GeneralizedTime }; its text is not examined.
Check Time(const Read<Element>& e) {
  if (!e) return tl::unexpected(e.error());
  if (e->cls != kUniversal || (e->tag != kUtcTime && e->tag != kGeneralizedTime)) return Malformed();
  return e->constructed ? Check{NotDer()} : Check{};
}

// Validity ::= SEQUENCE { notBefore Time, notAfter Time }
Check Validity(const Read<Element>& e) {
  auto content = Structured(e, kUniversal, kSequence);
  if (!content) return tl::unexpected(content.error());
  Contents c(*content);
  if (auto ok = Time(c.Next()); !ok) return ok;
  if (auto ok = Time(c.Next()); !ok) return ok;
  return Ok(c.empty());
}

Check Bits(const Read<Element>& e, unsigned cls, long tag) {
  auto bits = String(e, cls, tag);
  if (!bits) return tl::unexpected(bits.error());
  return Ok(BitStringOk(*bits));
}

// SubjectPublicKeyInfo ::= SEQUENCE { algorithm, subjectPublicKey BIT STRING }
// The key itself is not examined: libcrypto does not refuse a certificate
// for a key it cannot use.
Check PublicKey(const Read<Element>& e) {
  auto content = Structured(e, kUniversal, kSequence);
  if (!content) return tl::unexpected(content.error());
  Contents c(*content);
  if (auto ok = Algorithm(c.Next()); !ok) return ok;
  if (auto ok = Bits(c.Next(), kUniversal, kBitString); !ok) return ok;
  return Ok(c.empty());
}

// Extensions ::= SEQUENCE OF Extension, inside the explicit [3]: the values
// of the subject key identifier extensions, in their order.
Check Extensions(Bytes tagged, std::size_t& identifiers, Bytes& identifier) {
  Contents outer(tagged);
  auto list = List(outer.Next(), kSequence);
  if (!list) return tl::unexpected(list.error());
  if (!outer.empty()) return Malformed();
  for (Contents extensions(*list); !extensions.empty();) {
    auto extension = Structured(extensions.Next(), kUniversal, kSequence);
    if (!extension) return tl::unexpected(extension.error());
    Contents x(*extension);
    auto id = Scalar(x.Next(), kOid);
    if (!id) return tl::unexpected(id.error());
    if (!OidOk(*id)) return Malformed();
    auto next = x.Next();
    if (next && Is(*next, kUniversal, kBoolean)) {
      auto critical = Scalar(next, kBoolean);
      if (!critical) return tl::unexpected(critical.error());
      if (critical->size() != 1) return Malformed();
      next = x.Next();
    }
    auto value = String(next, kUniversal, kOctetString);
    if (!value) return tl::unexpected(value.error());
    if (!x.empty()) return Malformed();
    if (std::ranges::equal(*id, kSubjectKeyIdentifier)) {
      ++identifiers;
      identifier = *value;
    }
  }
  return {};
}

// The TBSCertificate's contents; its subject key identifier extensions are
// counted, the value of the last one kept.
Check ToBeSigned(Bytes tbs, std::size_t& identifiers, Bytes& identifier) {
  Contents c(tbs);
  auto first = c.Peek();
  if (!first) return tl::unexpected(first.error());
  if (Is(*first, kContext, 0)) {
    auto tagged = Structured(c.Next(), kContext, 0);
    if (!tagged) return tl::unexpected(tagged.error());
    Contents v(*tagged);
    auto version = Scalar(v.Next(), kInteger);
    if (!version) return tl::unexpected(version.error());
    if (!IntegerOk(*version) || !v.empty()) return Malformed();
  }
  auto serial = Scalar(c.Next(), kInteger);
  if (!serial) return tl::unexpected(serial.error());
  if (!IntegerOk(*serial)) return Malformed();
  if (auto ok = Algorithm(c.Next()); !ok) return ok;
  if (auto ok = Name(c); !ok) return ok;
  if (auto ok = Validity(c.Next()); !ok) return ok;
  if (auto ok = Name(c); !ok) return ok;
  if (auto ok = PublicKey(c.Next()); !ok) return ok;
  for (const long uniqueId : {1, 2}) {
    if (c.empty()) return {};
    auto e = c.Peek();
    if (!e) return tl::unexpected(e.error());
    if (!Is(*e, kContext, uniqueId)) continue;
    if (auto ok = Bits(c.Next(), kContext, uniqueId); !ok) return ok;
  }
  if (c.empty()) return {};
  auto tagged = Structured(c.Next(), kContext, 3);
  if (!tagged) return tl::unexpected(tagged.error());
  if (auto ok = Extensions(*tagged, identifiers, identifier); !ok) return ok;
  return Ok(c.empty());
}

// The key identifier in a subject key identifier extension's value: the
// OCTET STRING it begins with, if it does.
Read<std::optional<Bytes>> KeyIdentifier(Bytes value) {
  auto e = Header(value);
  if (!e || !Is(*e, kUniversal, kOctetString)) return std::nullopt;
  if (e->constructed) return NotDer();
  return e->content;
}

}  // namespace

tl::expected<Certificate, Fault> ReadCertificate(std::span<const unsigned char> der) {
  const auto outer = Header(der);
  auto certificate = Structured(outer, kUniversal, kSequence);
  if (!certificate) return tl::unexpected(certificate.error());
  Contents c(*certificate);
  auto tbs = Structured(c.Next(), kUniversal, kSequence);
  if (!tbs) return tl::unexpected(tbs.error());
  std::size_t identifiers = 0;
  Bytes identifier;
  if (auto ok = ToBeSigned(*tbs, identifiers, identifier); !ok) return tl::unexpected(ok.error());
  if (auto ok = Algorithm(c.Next()); !ok) return tl::unexpected(ok.error());
  if (auto ok = Bits(c.Next(), kUniversal, kBitString); !ok) return tl::unexpected(ok.error());
  if (!c.empty()) return Malformed();

  Certificate result;
  result.size = outer->size;
  // An extension given twice is as good as none.
  if (identifiers == 1) {
    auto key = KeyIdentifier(identifier);
    if (!key) return tl::unexpected(key.error());
    result.subjectKeyId = *key;
  }
  return result;
}

}  // namespace hesk::x509
