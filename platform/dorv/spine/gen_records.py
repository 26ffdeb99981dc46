#!/usr/bin/python3
"""Generates the SPINE data records from one table (records.spine).

Usage:
  gen_records.py TABLE --list          print the files that would be written
  gen_records.py TABLE --out DIR       write them below DIR

Table syntax (one block per header line at column 0, members indented):

  group <name>                         following blocks go to <name>.h/.cpp
  enum <Name> plain|ext                SPINE enumeration (plain or extendable);
    sym sym:text sym=12 sym:text=12    values numbered from 0 in order; "=N"
                                       jumps to N; ":text" gives the SPINE text
  record <Name>                        plain record
  cmddata <Name> type=N [list=member]  payload of a SPINE function (CmdData);
          [selectors=<Sel>]            list= names the member getList() returns
  selector <Name> target=<Elem>        DataSelectors class selecting <Elem>
    <member> <type> [match=<m>|nomatch]
  elements <Name>                      DataElements class of a filter: which
    <member> flag|<Elements>           members a command touches (a flag, or
                                       the elements of a nested record)
  ctor <member> <member> ...           constructor setting these members
  @ <C++ line>                         copied into the class body

Member types: bool u8 u16 u32 u64 i16 i32 i64 string flag, DorvDate DorvTime
DorvDateTime DorvDuration, any enum or record of the table, list<T>, sptr<T>.
Every member but lists and shared pointers is optional: an is-set flag followed
by the value, with getX/getXIsSet/setX/unsetX.  Lists carry no flag (an empty
list is an absent list); getXIsSet answers !empty().
"""
import os
import re
import sys

SCALARS = {
    "bool": "bool", "u8": "std::uint8_t", "u16": "std::uint16_t", "u32": "std::uint32_t",
    "u64": "std::uint64_t", "i16": "std::int16_t", "i32": "std::int32_t", "i64": "std::int64_t",
    "string": "std::string",
}
BASE_TYPES = {"DorvDate", "DorvTime", "DorvDateTime", "DorvDuration", "CmdData", "DataSelectors", "DataElements"}
KEYWORDS = {"auto", "delete", "default", "int", "long", "short", "char", "double", "float", "new", "this",
            "true", "false", "class", "struct", "union", "const", "static", "operator", "switch", "case",
            "private", "public", "protected", "template", "typename", "void", "volatile", "register",
            "return", "for", "while", "do", "if", "else", "goto", "break", "continue", "signed", "unsigned",
            "and", "or", "not", "xor", "bitand", "bitor", "compl", "export", "friend", "inline", "mutable",
            "namespace", "using", "virtual", "explicit", "extern", "try", "catch", "throw", "enum", "typedef",
            "sizeof", "alignof", "decltype", "nullptr", "bool", "concept", "requires", "module", "import"}


def ident(name):
    return name + "_" if name in KEYWORDS else name


def upper_first(s):
    return s[0].upper() + s[1:]


def lower_first(s):
    return s[0].lower() + s[1:]


class Enum:
    def __init__(self, name, kind, group):
        self.name, self.kind, self.group = name, kind, group
        self.values = []  # (symbol, text, number)


class Member:
    def __init__(self, name, type_, opts):
        self.name, self.type, self.opts = name, type_, opts

    @property
    def is_list(self):
        return self.type.startswith("list<")

    @property
    def is_sptr(self):
        return self.type.startswith("sptr<")

    @property
    def is_flag(self):
        return self.type == "flag"

    @property
    def optional(self):
        return not (self.is_list or self.is_sptr)

    @property
    def field(self):
        return ident(self.name) + "_" if not ident(self.name).endswith("_") else ident(self.name)

    @property
    def accessor(self):
        return upper_first(self.name)


class Record:
    def __init__(self, name, kind, group, opts):
        self.name, self.kind, self.group, self.opts = name, kind, group, opts
        self.members, self.ctors, self.raw = [], [], []

    def member(self, name):
        for m in self.members:
            if m.name == name:
                return m
        raise SystemExit(f"{self.name}: no member {name}")


def inner(t):
    return t[t.index("<") + 1:-1]


def parse(path):
    groups, enums, records = [], {}, {}
    order = []
    group, cur = None, None
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            where = f"{path}:{lineno}"
            if not line[0].isspace():
                words = line.split()
                kw = words[0]
                if kw == "group":
                    group = words[1]
                    groups.append(group)
                    cur = None
                    continue
                if group is None:
                    raise SystemExit(f"{where}: block before any group")
                name = words[1]
                if name in enums or name in records:
                    raise SystemExit(f"{where}: {name} declared twice")
                if kw == "enum":
                    cur = Enum(name, words[2], group)
                    enums[name] = cur
                elif kw in ("record", "cmddata", "selector", "elements"):
                    opts = dict(w.split("=", 1) for w in words[2:])
                    cur = Record(name, kw, group, opts)
                    records[name] = cur
                else:
                    raise SystemExit(f"{where}: unknown block {kw}")
                order.append(cur)
                continue
            body = line.strip()
            if isinstance(cur, Enum):
                nxt = cur.values[-1][2] + 1 if cur.values else 0
                for tok in body.split():
                    num = None
                    if "=" in tok:
                        tok, n = tok.rsplit("=", 1)
                        num = int(n)
                    sym, text = (tok.split(":", 1) + [None])[:2] if ":" in tok else (tok, tok)
                    if num is None:
                        num = nxt
                    cur.values.append((ident(sym), text, num))
                    nxt = num + 1
                continue
            if cur is None:
                raise SystemExit(f"{where}: member outside a block")
            if body.startswith("@"):
                cur.raw.append(body[1:].strip())
            elif body.startswith("ctor"):
                cur.ctors.append(body.split()[1:])
            else:
                words = body.split()
                opts = {}
                for w in words[2:]:
                    k, _, v = w.partition("=")
                    opts[k] = v
                cur.members.append(Member(words[0], words[1], opts))
    return groups, enums, records, order


class Gen:
    def __init__(self, table):
        self.groups, self.enums, self.records, self.order = parse(table)
        self.check()

    # ---- type helpers -------------------------------------------------
    def cpp(self, t):
        if t.startswith("list<"):
            return f"std::vector<{self.cpp(inner(t))}>"
        if t.startswith("sptr<"):
            return f"std::shared_ptr<{self.cpp(inner(t))}>"
        if t in SCALARS:
            return SCALARS[t]
        if t == "flag":
            return "bool"
        if t in BASE_TYPES or t in self.enums or t in self.records:
            return t
        raise SystemExit(f"unknown type {t}")

    def leaf(self, t):
        while t.startswith("list<") or t.startswith("sptr<"):
            t = inner(t)
        return t

    def group_of(self, t):
        t = self.leaf(t)
        if t in self.enums:
            return self.enums[t].group
        if t in self.records:
            return self.records[t].group
        return None

    def check(self):
        for e in self.enums.values():
            nums = [n for _, _, n in e.values]
            syms = [s for s, _, _ in e.values]
            if len(set(nums)) != len(nums) or len(set(syms)) != len(syms):
                raise SystemExit(f"{e.name}: a value or symbol is used twice")
        seen_types = {}
        for r in self.records.values():
            for m in r.members:
                self.cpp(m.type)
            if r.kind == "cmddata":
                code = int(r.opts["type"])
                if code in seen_types:
                    raise SystemExit(f"{r.name}: type {code} already used by {seen_types[code]}")
                seen_types[code] = r.name
                if "list" in r.opts and not r.member(r.opts["list"]).is_list:
                    raise SystemExit(f"{r.name}: list member is no list")
            if r.kind == "selector":
                tgt = self.records[r.opts["target"]]
                for m in r.members:
                    if "nomatch" in m.opts:
                        continue
                    tgt.member(m.opts.get("match") or m.name)
        fn = {sym for sym, _, _ in self.enums["Function"].values}
        for r in self.records.values():
            if r.kind == "cmddata" and lower_first(r.name) not in fn:
                raise SystemExit(f"{r.name}: no Function value {lower_first(r.name)}")
        # groups must only depend on earlier groups
        for r in self.records.values():
            for m in r.members:
                g = self.group_of(m.type)
                if g and self.groups.index(g) > self.groups.index(r.group):
                    raise SystemExit(f"{r.name}: uses {m.type} of a later group {g}")

    def deps(self, group):
        out = set()
        for item in self.order:
            if item.group != group or isinstance(item, Enum):
                continue
            for m in item.members:
                g = self.group_of(m.type)
                if g and g != group:
                    out.add(g)
            for k in ("target", "selectors"):
                if k in item.opts:
                    g = self.group_of(item.opts[k])
                    if g and g != group:
                        out.add(g)
        return sorted(out, key=self.groups.index)

    def files(self):
        out = ["cmddata_types.inc", "selector_types.inc", "type_names.cpp", "functions.h", "json_form.h",
               "json_form.cpp", "testing/all_records.h", "testing/sample.h", "testing/sample.cpp"]
        for g in self.groups:
            out += [f"{g}.h", f"{g}.cpp"]
        return out

    # ---- enums ---------------------------------------------------------
    def enum_decl(self, e):
        base = "ExtendableSpineEnum" if e.kind == "ext" else "SpineEnum"
        vals = ", ".join(f"{s} = {n}" for s, _, n in e.values)
        o = [f"class {e.name} : public {base} {{", " public:",
             f"  enum Value : std::uint32_t {{ {vals} }};",
             f"  static constexpr std::size_t kValueCount = {len(e.values)};",
             "  // Every known value, in schema order.",
             "  static std::vector<std::uint32_t> values();"]
        if e.kind == "ext":
            o += [f"  {e.name}() : ExtendableSpineEnum({e.values[0][2]}) {{}}",
                  f"  {e.name}(Value v) : ExtendableSpineEnum(static_cast<std::uint32_t>(v)) {{}}",
                  f"  explicit {e.name}(std::uint32_t v) : ExtendableSpineEnum(v) {{}}",
                  f"  ~{e.name}() override;",
                  "  std::uint32_t getValue() const { return value_; }",
                  "  std::string toString() const override;",
                  "  // A text outside the known set is kept as it is (value kUnknownValue).",
                  f"  static {e.name} fromString(const std::string& text);",
                  f"  bool operator==(const {e.name}& o) const {{ return sameAs(o); }}",
                  f"  bool operator<(const {e.name}& o) const {{ return value_ < o.value_ || (value_ == o.value_ && text_ < o.text_); }}",
                  "};"]
        else:
            o += [f"  {e.name}() = default;",
                  f"  {e.name}(Value v) : value_(static_cast<std::uint32_t>(v)) {{}}",
                  f"  explicit {e.name}(std::uint32_t v) : value_(v) {{}}",
                  f"  ~{e.name}() override;",
                  "  std::uint32_t getValue() const { return value_; }",
                  "  std::string toString() const override;",
                  "  // Raises std::invalid_argument for a text outside the known set.",
                  f"  static {e.name} fromString(const std::string& text);",
                  f"  bool operator==(const {e.name}& o) const {{ return value_ == o.value_; }}",
                  f"  bool operator<(const {e.name}& o) const {{ return value_ < o.value_; }}",
                  " private:",
                  f"  std::uint32_t value_ = {e.values[0][2]};",
                  "};"]
        return o

    def enum_def(self, e):
        rows = ", ".join(f'{{{n}u, "{t}"}}' for _, t, n in e.values)
        o = [f"{e.name}::~{e.name}() = default;", "",
             f"namespace {{ constexpr detail::EnumName k{e.name}Names[] = {{{rows}}}; }}", "",
             f"std::vector<std::uint32_t> {e.name}::values() {{",
             "  std::vector<std::uint32_t> out;",
             f"  for (const auto& n : k{e.name}Names) out.push_back(n.value);",
             "  return out;", "}", "",
             f"std::string {e.name}::toString() const {{",
             f"  for (const auto& n : k{e.name}Names) if (n.value == getValue()) return n.text;"]
        if e.kind == "ext":
            o += ["  return text_;", "}", "",
                  f"{e.name} {e.name}::fromString(const std::string& text) {{",
                  f"  for (const auto& n : k{e.name}Names) if (text == n.text) return {e.name}(n.value);",
                  f"  {e.name} e;", "  e.value_ = kUnknownValue;", "  e.text_ = text;", "  return e;", "}", ""]
        else:
            o += ["  return std::to_string(getValue());", "}", "",
                  f"{e.name} {e.name}::fromString(const std::string& text) {{",
                  f"  for (const auto& n : k{e.name}Names) if (text == n.text) return {e.name}(n.value);",
                  f'  throw std::invalid_argument("Unknown {e.name} value: " + text);', "}", ""]
        return o

    # ---- records -------------------------------------------------------
    def base_of(self, r):
        return {"record": "DorvJsonTransformable", "cmddata": "CmdData", "selector": "DataSelectors",
                "elements": "DataElements"}[r.kind]

    def record_decl(self, r):
        n = r.name
        o = [f"class {n} : public {self.base_of(r)} {{", " public:"]
        if r.kind == "cmddata":
            o.append(f"  static constexpr Type kDataType = Type::{lower_first(n)};")
            if "list" in r.opts:
                el = inner(r.member(r.opts["list"]).type)
                o.append(f"  using ListType = {self.cpp(el)};")
            if "selectors" in r.opts:
                o.append(f"  using SelectorsType = {r.opts['selectors']};")
        if r.kind == "selector":
            o.append(f"  static constexpr Type kDataType = Type::{lower_first(n)};")
            o.append(f"  using TargetType = {r.opts['target']};")
        o += [f"  {n}() = default;", f"  {n}(const {n}&) = default;", f"  {n}& operator=(const {n}&) = default;",
              f"  {n}({n}&&) = default;", f"  {n}& operator=({n}&&) = default;", f"  ~{n}() override;"]
        for c in r.ctors:
            params = ", ".join(f"{self.param(r.member(m))} {ident(m)}" for m in c)
            inits = []
            for m in c:
                mm = r.member(m)
                if mm.optional:
                    inits += [f"{self.flag(mm)}(true)", f"{mm.field}({ident(m)})"]
                else:
                    inits.append(f"{mm.field}({ident(m)})")
            explicit = "explicit " if len(c) == 1 else ""
            o.append(f"  {explicit}{n}({params}) : {', '.join(inits)} {{}}")
        for m in r.members:
            o += self.accessors(m)
        virt = " override" if r.kind in ("cmddata", "selector") else ""
        o += [f"  bool isEmpty() const{virt};", f"  bool operator==(const {n}& o) const;"]
        if r.kind == "cmddata":
            o += ["  Type getDataType() const override { return kDataType; }",
                  "  bool equals(const CmdData& other) const override;",
                  "  std::shared_ptr<CmdData> clone() const override;"]
            if "list" in r.opts:
                m = r.member(r.opts["list"])
                o.append(f"  const {self.cpp(m.type)}& getList() const {{ return {m.field}; }}")
        if r.kind == "selector":
            o += ["  Type getDataType() const override { return kDataType; }",
                  "  bool equals(const DataSelectors& other) const override;",
                  "  std::shared_ptr<DataSelectors> clone() const override;",
                  f"  // True when every member set here is set alike in the element.",
                  f"  bool selects(const {r.opts['target']}& element) const;"]
        if r.kind == "elements":
            o += ["  bool equals(const DataElements& other) const override;"]
        for line in r.raw:
            o.append("  " + line)
        o.append(" private:")
        for m in r.members:
            if m.optional:
                o.append(f"  bool {self.flag(m)} = false;")
                if not m.is_flag:
                    o.append(f"  {self.cpp(m.type)} {m.field}{{}};")
            else:
                o.append(f"  {self.cpp(m.type)} {m.field};")
        o.append("};")
        return o

    def flag(self, m):
        return f"{m.name}IsSet_"

    def param(self, m):
        t = self.cpp(m.type)
        return t if m.type in ("bool", "u8", "u16", "u32", "u64", "i16", "i32", "i64") else f"const {t}&"

    def accessors(self, m):
        a, t, f = m.accessor, self.cpp(m.type), m.field
        if m.is_flag:
            return [f"  bool get{a}IsSet() const {{ return {self.flag(m)}; }}",
                    f"  void set{a}() {{ {self.flag(m)} = true; }}",
                    f"  void unset{a}() {{ {self.flag(m)} = false; }}"]
        if m.optional:
            by_value = m.type in SCALARS and m.type != "string"
            getter = f"  {t} get{a}() const {{ return {f}; }}" if by_value else f"  const {t}& get{a}() const {{ return {f}; }}"
            return [getter,
                    f"  bool get{a}IsSet() const {{ return {self.flag(m)}; }}",
                    f"  void set{a}({self.param(m)} v) {{ {f} = v; {self.flag(m)} = true; }}",
                    f"  // Clears the flag only; the stored value stays.",
                    f"  void unset{a}() {{ {self.flag(m)} = false; }}"]
        if m.is_list:
            return [f"  const {t}& get{a}() const {{ return {f}; }}",
                    f"  {t}& get{a}() {{ return {f}; }}",
                    f"  bool get{a}IsSet() const {{ return !{f}.empty(); }}",
                    f"  void set{a}({t} v) {{ {f} = std::move(v); }}",
                    f"  void add{a}(const {self.cpp(inner(m.type))}& v) {{ {f}.push_back(v); }}"]
        return [f"  const {t}& get{a}() const {{ return {f}; }}",
                f"  bool get{a}IsSet() const {{ return {f} != nullptr; }}",
                f"  void set{a}({t} v) {{ {f} = std::move(v); }}"]

    def record_def(self, r):
        n = r.name
        o = [f"{n}::~{n}() = default;", "", f"bool {n}::isEmpty() const {{"]
        conds = []
        for m in r.members:
            conds.append(f"!{self.flag(m)}" if m.optional else (f"{m.field}.empty()" if m.is_list else f"!{m.field}"))
        o.append(f"  return {' && '.join(conds) if conds else 'true'};")
        o += ["}", "", f"bool {n}::operator==(const {n}& o) const {{"]
        for m in r.members:
            if m.is_flag:
                o.append(f"  if ({self.flag(m)} != o.{self.flag(m)}) return false;")
            elif m.optional:
                o.append(f"  if ({self.flag(m)} != o.{self.flag(m)} || ({self.flag(m)} && !detail::valueEquals({m.field}, o.{m.field}))) return false;")
            else:
                o.append(f"  if (!detail::valueEquals({m.field}, o.{m.field})) return false;")
        o += ["  return true;", "}", ""]
        if r.kind in ("cmddata", "selector"):
            base = self.base_of(r)
            o += [f"bool {n}::equals(const {base}& other) const {{",
                  f"  const auto* o = dynamic_cast<const {n}*>(&other);",
                  "  return o != nullptr && *this == *o;", "}", "",
                  f"std::shared_ptr<{base}> {n}::clone() const {{ return std::make_shared<{n}>(*this); }}", ""]
        if r.kind == "elements":
            o += [f"bool {n}::equals(const DataElements& other) const {{",
                  f"  const auto* o = dynamic_cast<const {n}*>(&other);",
                  "  return o != nullptr && *this == *o;", "}", ""]
        if r.kind == "selector":
            tgt = r.opts["target"]
            o.append(f"bool {n}::selects(const {tgt}& element) const {{")
            for m in r.members:
                if "nomatch" in m.opts or not m.optional:
                    continue
                em = self.records[tgt].member(m.opts.get("match") or m.name)
                getter = f"element.get{em.accessor}()"
                if m.type in self.records and self.records[m.type].kind == "selector":
                    test = f"{m.field}.selects({getter})"
                elif em.is_list:
                    test = f"std::find({getter}.begin(), {getter}.end(), {m.field}) != {getter}.end()"
                else:
                    test = f"detail::valueEquals({m.field}, {getter})"
                setq = f"!{getter}.empty()" if em.is_list else f"element.get{em.accessor}IsSet()"
                o.append(f"  if ({self.flag(m)} && !({setq} && {test})) return false;")
            o += ["  return true;", "}", ""]
        return o

    # ---- output --------------------------------------------------------
    def header(self, g):
        o = ["// Generated by gen_records.py from records.spine; do not edit.", "#pragma once", "",
             "#include <cstdint>", "#include <memory>", "#include <string>", "#include <vector>", "",
             '#include "platform/dorv/spine/datagram_base.h"']
        o += [f'#include "platform/dorv/spine/{d}.h"' for d in self.deps(g)]
        o += ["", "namespace dorv_datagram {", ""]
        for item in self.order:
            if item.group != g:
                continue
            o += (self.enum_decl(item) if isinstance(item, Enum) else self.record_decl(item)) + [""]
        o += ["}  // namespace dorv_datagram", ""]
        return "\n".join(o)

    def source(self, g):
        o = ["// Generated by gen_records.py from records.spine; do not edit.",
             f'#include "platform/dorv/spine/{g}.h"', "", "#include <algorithm>", "#include <stdexcept>", "",
             "namespace dorv_datagram {", ""]
        for item in self.order:
            if item.group != g:
                continue
            o += self.enum_def(item) if isinstance(item, Enum) else self.record_def(item)
        o += ["}  // namespace dorv_datagram", ""]
        return "\n".join(o)

    def cmd_records(self):
        return sorted((r for r in self.order if isinstance(r, Record) and r.kind == "cmddata"),
                      key=lambda r: int(r.opts["type"]))

    def sel_records(self):
        return [r for r in self.order if isinstance(r, Record) and r.kind == "selector"]

    def type_incs(self):
        cmd = "\n".join(f"  {lower_first(r.name)} = {r.opts['type']}," for r in self.cmd_records()) + "\n"
        sel = "\n".join(f"  {lower_first(r.name)} = {i}," for i, r in enumerate(self.sel_records())) + "\n"
        return cmd, sel

    def type_names(self):
        o = ["// Generated by gen_records.py from records.spine; do not edit.",
             '#include "platform/dorv/spine/datagram_base.h"', '#include "platform/dorv/spine/functions.h"']
        o += [f'#include "platform/dorv/spine/{g}.h"' for g in self.groups]
        o += ["", "namespace dorv_datagram {", "",
              "std::shared_ptr<CmdData> CmdData::create(Type type) {", "  switch (type) {"]
        o += [f'    case Type::{lower_first(r.name)}: return std::make_shared<{r.name}>();' for r in self.cmd_records()]
        o += ["  }", "  return nullptr;", "}", "",
              "Function functionOfType(CmdData::Type type) {", "  switch (type) {"]
        o += [f'    case CmdData::Type::{lower_first(r.name)}: return Function::{lower_first(r.name)};' for r in self.cmd_records()]
        o += ["  }", "  return Function::fromString(CmdData::getStringFromType(type));", "}", "",
              "std::optional<CmdData::Type> typeOfFunction(const Function& function) {",
              "  switch (function.getValue()) {"]
        o += [f'    case Function::{lower_first(r.name)}: return CmdData::Type::{lower_first(r.name)};' for r in self.cmd_records()]
        o += ["    default: return std::nullopt;", "  }", "}", "",
              "std::string CmdData::getStringFromType(Type type) {", "  switch (type) {"]
        o += [f'    case Type::{lower_first(r.name)}: return "{r.name}";' for r in self.cmd_records()]
        o += ["  }", '  return "CmdData(" + std::to_string(static_cast<std::uint32_t>(type)) + ")";', "}", "",
              "std::string DataSelectors::getStringFromType(Type type) {", "  switch (type) {"]
        o += [f'    case Type::{lower_first(r.name)}: return "{r.name}";' for r in self.sel_records()]
        o += ["  }", '  return "DataSelectors(" + std::to_string(static_cast<std::uint32_t>(type)) + ")";', "}",
              "", "}  // namespace dorv_datagram", ""]
        return "\n".join(o)

    # ---- test support --------------------------------------------------
    def all_records(self):
        recs = [r for r in self.order if isinstance(r, Record)]
        o = ["// Generated by gen_records.py from records.spine; do not edit.", "#pragma once", ""]
        o += [f'#include "platform/dorv/spine/{g}.h"' for g in self.groups]
        o += ["", "// X(Record) for every generated record, list payload and selector.",
              "#define DORV_DATAGRAM_FOR_EACH_RECORD(X) \\"]
        o += [f"  X({r.name}) \\" for r in recs] + [""]
        o += ["// X(Selector, Element) for every selector class.", "#define DORV_DATAGRAM_FOR_EACH_SELECTOR(X) \\"]
        o += [f"  X({r.name}, {r.opts['target']}) \\" for r in self.sel_records()] + [""]
        o += ["// X(List) for every list payload with a selector class.", "#define DORV_DATAGRAM_FOR_EACH_LIST(X) \\"]
        o += [f"  X({r.name}) \\" for r in self.cmd_records() if "list" in r.opts and "selectors" in r.opts] + [""]
        o += ["// X(Enum) for every enumeration.", "#define DORV_DATAGRAM_FOR_EACH_ENUM(X) \\"]
        o += [f"  X({e.name}) \\" for e in self.order if isinstance(e, Enum)] + ["", ""]
        return "\n".join(o)

    def sample_expr(self, t, seed, idx):
        if t in ("bool",):
            return f"(({seed}) % 2 == 1)"
        if t in SCALARS and t != "string":
            return f"static_cast<{SCALARS[t]}>(({seed}) * 10 + {idx})"
        if t == "string":
            return f'"s" + std::to_string({seed}) + "_{idx}"'
        if t in self.enums:
            e = self.enums[t]
            nums = ", ".join(str(n) for _, _, n in e.values)
            return f"{t}(Pick<{len(e.values)}>({{{nums}}}, ({seed}) + {idx}))"
        if t == "DorvDate":
            return f"DorvDate(2000 + ({seed}) % 50, static_cast<std::uint8_t>(1 + ({seed}) % 12), static_cast<std::uint8_t>(1 + ({seed} + {idx}) % 28))"
        if t == "DorvTime":
            return f"DorvTime(static_cast<std::uint8_t>(({seed}) % 24), static_cast<std::uint8_t>({idx} % 60), static_cast<std::uint8_t>(({seed}) % 60), static_cast<std::uint16_t>(({seed}) % 1000))"
        if t == "DorvDateTime":
            return f"DorvDateTime({self.sample_expr('DorvDate', seed, idx)}, {self.sample_expr('DorvTime', seed, idx)})"
        if t == "DorvDuration":
            return f"DorvDuration(static_cast<std::uint64_t>(({seed}) * 60 + {idx}), static_cast<std::uint64_t>(({seed}) % 1000))"
        if t in self.records:
            return f"Sampled<{t}>({seed})"
        raise SystemExit(f"no sample for {t}")

    def valued(self, r):
        for m in r.members:
            if m.is_flag or m.is_sptr or (m.is_list and inner(m.type).startswith("sptr<")):
                continue
            if m.type in self.records and not self.valued(self.records[m.type]):
                continue
            return True
        return False

    def sample(self):
        recs = [r for r in self.order if isinstance(r, Record)]
        h = ["// Generated by gen_records.py from records.spine; do not edit.", "#pragma once", "",
             "#include <vector>", "", '#include "platform/dorv/spine/testing/all_records.h"', "",
             "// Test support: fill every member of a record with values derived from a",
             "// seed (different seeds give different values in every member), read all",
             "// presence flags, and build a selector that picks a given element.",
             "namespace dorv_datagram::testing {", ""]
        for r in recs:
            h += [f"void fillSample({r.name}& r, int seed);", f"std::vector<bool> flagsOf(const {r.name}& r);"]
        for r in self.sel_records():
            h.append(f"void selectorFromElement({r.name}& s, const {r.opts['target']}& e);")
        h += ["", "// True when a record of this type holds a value beyond presence flags, so",
              "// that samples of different seeds differ.", "template <class T> inline constexpr bool kHasValues = true;"]
        h += [f"template <> inline constexpr bool kHasValues<{r.name}> = false;" for r in recs if not self.valued(r)]
        h += ["", "}  // namespace dorv_datagram::testing", ""]
        c = ["// Generated by gen_records.py from records.spine; do not edit.",
             '#include "platform/dorv/spine/testing/sample.h"', "", "#include <array>", "#include <string>", "",
             "namespace dorv_datagram::testing {", "", "namespace {",
             "template <std::size_t N> std::uint32_t Pick(const std::array<std::uint32_t, N>& v, int i) {",
             "  return v[static_cast<std::size_t>(i) % N];", "}",
             "template <class T> T Sampled(int seed) { T t; fillSample(t, seed); return t; }",
             "}  // namespace", ""]
        for r in recs:
            c.append(f"void fillSample({r.name}& r, int seed) {{")
            for i, m in enumerate(r.members):
                if m.is_flag:
                    c.append(f"  r.set{m.accessor}();")
                elif m.optional:
                    c.append(f"  r.set{m.accessor}({self.sample_expr(m.type, 'seed', i)});")
                elif m.is_list and not inner(m.type).startswith("sptr<"):
                    el = inner(m.type)
                    c.append(f"  r.set{m.accessor}({{{self.sample_expr(el, 'seed', i)}, {self.sample_expr(el, 'seed + 1000', i)}}});")
            c += ["  (void)seed;", "}", ""]
            c.append(f"std::vector<bool> flagsOf(const {r.name}& r) {{")
            flags = [f"r.get{m.accessor}IsSet()" for m in r.members if not m.is_sptr and not
                     (m.is_list and inner(m.type).startswith("sptr<"))]
            c += [f"  (void)r;", f"  return {{{', '.join(flags)}}};", "}", ""]
        for r in self.sel_records():
            tgt = self.records[r.opts["target"]]
            c.append(f"void selectorFromElement({r.name}& s, const {tgt.name}& e) {{")
            for m in r.members:
                if "nomatch" in m.opts or not m.optional:
                    continue
                em = tgt.member(m.opts.get("match") or m.name)
                if m.type in self.records and self.records[m.type].kind == "selector":
                    c += ["  {", f"    {m.type} nested;", f"    selectorFromElement(nested, e.get{em.accessor}());",
                          f"    s.set{m.accessor}(nested);", "  }"]
                elif em.is_list:
                    c.append(f"  if (!e.get{em.accessor}().empty()) s.set{m.accessor}(e.get{em.accessor}().front());")
                else:
                    c.append(f"  s.set{m.accessor}(e.get{em.accessor}());")
            c += ["  (void)s;", "  (void)e;", "}", ""]
        c += ["}  // namespace dorv_datagram::testing", ""]
        return "\n".join(h), "\n".join(c)

    # ---- JSON form -----------------------------------------------------
    def json_write(self, t, x, depth=0):
        """C++ expression giving the Json::Value of `x`, of table type t."""
        e = f"e{depth}"
        if t == "bool":
            return f"Json::Value({x})"
        if t in ("u8", "u16", "u32", "u64"):
            return f"json_form::writeUnsigned({x})"
        if t in ("i16", "i32", "i64"):
            return f"Json::Value(static_cast<Json::Int64>({x}))"
        if t == "string":
            return f"Json::Value({x})"
        if t == "flag":
            return "Json::Value(Json::objectValue)"
        if t in ("DorvDate", "DorvTime", "DorvDateTime", "DorvDuration"):
            return f"json_form::write({x})"
        if t in self.enums or t in self.records:
            return f"toJson({x})"
        if t.startswith("list<"):
            return f"json_form::writeList({x}, [](const auto& {e}) {{ return {self.json_write(inner(t), e, depth + 1)}; }})"
        if t.startswith("sptr<"):
            el = inner(t)
            if el == "CmdData":
                return (f"json_form::writeTagged({x}, [](const CmdData& d) {{ return cmdDataToJson(d); }}, "
                        f"[](const CmdData& d) {{ return CmdData::getStringFromType(d.getDataType()); }})")
            if el == "DataSelectors":
                return (f"json_form::writeTagged({x}, [](const DataSelectors& d) {{ return selectorsToJson(d); }}, "
                        f"[](const DataSelectors& d) {{ return DataSelectors::getStringFromType(d.getDataType()); }})")
            if el == "DataElements":
                return f"({x} ? elementsToJson(*{x}) : Json::Value())"
            return f"({x} ? toJson(*{x}) : Json::Value())"
        raise SystemExit(f"no JSON form for {t}")

    def json_read(self, t, j, where, depth=0):
        """C++ expression reading a value of table type t from Json::Value j."""
        rng = {"u8": "std::uint8_t", "u16": "std::uint16_t", "u32": "std::uint32_t", "u64": "std::uint64_t",
               "i16": "std::int16_t", "i32": "std::int32_t", "i64": "std::int64_t"}
        if t == "bool":
            return f"json_form::readBool({j}, {where})"
        if t in ("u8", "u16", "u32", "u64"):
            return f"json_form::readUnsigned<{rng[t]}>({j}, {where})"
        if t in ("i16", "i32", "i64"):
            return f"json_form::readSigned<{rng[t]}>({j}, {where})"
        if t == "string":
            return f"json_form::readString({j}, {where})"
        if t in ("DorvDate", "DorvTime", "DorvDateTime", "DorvDuration"):
            return f"json_form::read{t[4:]}({j}, {where})"
        if t in self.enums or t in self.records:
            return f"json_form::readInto<{t}>({j}, {where})"
        if t.startswith("list<"):
            el = inner(t)
            e, w = f"e{depth}", f"w{depth}"
            return (f"json_form::readList<{self.cpp(el)}>({j}, {where}, [](const Json::Value& {e}, const std::string& {w}) "
                    f"{{ return {self.json_read(el, e, w, depth + 1)}; }})")
        if t.startswith("sptr<"):
            el = inner(t)
            if el == "CmdData":
                return f"json_form::readTagged<CmdData>({j}, {where}, &cmdDataFromJsonByName)"
            if el == "DataSelectors":
                return f"json_form::readTagged<DataSelectors>({j}, {where}, &selectorsFromJsonByName)"
            if el == "DataElements":
                return f"elementsFromJson({j}, {where})"
            return f"std::make_shared<{el}>(json_form::readInto<{el}>({j}, {where}))"
        raise SystemExit(f"no JSON form for {t}")

    def json_form(self):
        recs = [r for r in self.order if isinstance(r, Record)]
        enums = [e for e in self.order if isinstance(e, Enum)]
        h = ["// Generated by gen_records.py from records.spine; do not edit.", "#pragma once", "",
             "#include <json/json.h>", "", "#include <memory>", "#include <optional>", "#include <string>",
             "#include <string_view>", "",
             '#include "platform/dorv/spine/json_base.h"']
        h += [f'#include "platform/dorv/spine/{g}.h"' for g in self.groups]
        h += ["", "// The one JSON form of every record: members as named in records.spine,",
              "// unset members left out, enumerations by name (a value without a name as",
              "// its number), durations and date-times as text (json_base.h).  Reading",
              "// takes the same form, enumerations also by number, and raises",
              "// json_form::FormError naming the member for anything else.",
              "namespace dorv_datagram {", ""]
        for e in enums:
            h += [f"Json::Value toJson(const {e.name}& v);",
                  f"void fromJson(const Json::Value& j, {e.name}& v, const std::string& where = \"{e.name}\");"]
        for r in recs:
            h += [f"Json::Value toJson(const {r.name}& r);",
                  f"void fromJson(const Json::Value& j, {r.name}& r, const std::string& where = \"{r.name}\");"]
        h += ["",
              "// Payloads and selectors by their dynamic type.",
              "Json::Value cmdDataToJson(const CmdData& data);",
              "Json::Value selectorsToJson(const DataSelectors& selectors);",
              "// A payload of the named record read from its JSON form; FormError for an",
              "// unknown name or a malformed form.",
              "std::shared_ptr<CmdData> cmdDataFromJsonByName(const std::string& recordName, const Json::Value& j,",
              "                                               const std::string& where);",
              "std::shared_ptr<DataSelectors> selectorsFromJsonByName(const std::string& className, const Json::Value& j,",
              "                                                      const std::string& where);",
              "// The elements of a filter as {\"<elements class>\": {...}}, or {} for",
              "// elements of no known class.",
              "Json::Value elementsToJson(const DataElements& elements);",
              "std::shared_ptr<DataElements> elementsFromJson(const Json::Value& j, const std::string& where);",
              "// The payload type of a record name (\"DeviceDiagnosisHeartbeatData\" -> 19).",
              "std::optional<CmdData::Type> cmdDataTypeOfName(std::string_view recordName);",
              "", "namespace json_form {", "template <class T>",
              "T readInto(const Json::Value& j, const std::string& where) {",
              "  T v;", "  fromJson(j, v, where);", "  return v;", "}", "}  // namespace json_form", "",
              "}  // namespace dorv_datagram", ""]

        c = ["// Generated by gen_records.py from records.spine; do not edit.",
             '#include "platform/dorv/spine/json_form.h"', "", "#include <algorithm>", "",
             "namespace dorv_datagram {", ""]
        for e in enums:
            c += [f"Json::Value toJson(const {e.name}& v) {{",
                  f"  const auto known = {e.name}::values();",
                  "  if (std::find(known.begin(), known.end(), v.getValue()) != known.end()) return Json::Value(v.toString());"]
            if e.kind == "ext":
                c.append("  if (!v.isKnown() && !v.getText().empty()) return Json::Value(v.getText());")
            c += ["  return json_form::writeUnsigned(v.getValue());", "}", "",
                  f"void fromJson(const Json::Value& j, {e.name}& v, const std::string& where) {{",
                  "  if (j.isString()) {",
                  f"    for (const auto value : {e.name}::values()) {{",
                  f"      const {e.name} candidate(value);",
                  "      if (candidate.toString() == j.asString()) {", "        v = candidate;", "        return;",
                  "      }", "    }",
                  "    throw json_form::FormError(where + \": unknown value \\\"\" + j.asString() + \"\\\"\");",
                  "  }",
                  f"  v = {e.name}(json_form::readUnsigned<std::uint32_t>(j, where));", "}", ""]
        for r in recs:
            c.append(f"Json::Value toJson(const {r.name}& r) {{")
            c.append("  Json::Value out(Json::objectValue);")
            for m in r.members:
                get = f"r.get{m.accessor}()"
                if m.is_flag:
                    c.append(f"  if (r.get{m.accessor}IsSet()) out[\"{m.name}\"] = Json::Value(Json::objectValue);")
                else:
                    c.append(f"  if (r.get{m.accessor}IsSet()) out[\"{m.name}\"] = {self.json_write(m.type, get)};")
            c += ["  return out;", "}", ""]
            c.append(f"void fromJson(const Json::Value& j, {r.name}& r, const std::string& where) {{")
            names = ", ".join(f'"{m.name}"' for m in r.members)
            c.append(f"  json_form::checkMembers(j, where, {{{names}}});")
            if r.members:
                c.append(f"  {r.name} out;")
                for m in r.members:
                    key = f'"{m.name}"'
                    w = f'where + ".{m.name}"'
                    c.append(f"  if (const Json::Value& m = j[{key}]; !m.isNull()) {{")
                    if m.is_flag:
                        c.append(f"    if (json_form::readFlag(m, {w})) out.set{m.accessor}();")
                    else:
                        c.append(f"    out.set{m.accessor}({self.json_read(m.type, 'm', w)});")
                    c.append("  }")
                c.append("  r = std::move(out);")
            else:
                c.append("  r = {};")
            c += ["}", ""]
        cmds = self.cmd_records()
        c += ["Json::Value cmdDataToJson(const CmdData& data) {", "  switch (data.getDataType()) {"]
        c += [f"    case CmdData::Type::{lower_first(r.name)}: return toJson(static_cast<const {r.name}&>(data));" for r in cmds]
        c += ["  }", "  return Json::Value(Json::objectValue);", "}", "",
              "Json::Value selectorsToJson(const DataSelectors& selectors) {", "  switch (selectors.getDataType()) {"]
        c += [f"    case DataSelectors::Type::{lower_first(r.name)}: return toJson(static_cast<const {r.name}&>(selectors));" for r in self.sel_records()]
        c += ["  }", "  return Json::Value(Json::objectValue);", "}", "",
              "std::shared_ptr<CmdData> cmdDataFromJsonByName(const std::string& recordName, const Json::Value& j,",
              "                                               const std::string& where) {"]
        for r in cmds:
            c.append(f'  if (recordName == "{r.name}") return std::make_shared<{r.name}>(json_form::readInto<{r.name}>(j, where));')
        c += ['  throw json_form::FormError(where + ": unknown record \\"" + recordName + "\\"");', "}", "",
              "std::shared_ptr<DataSelectors> selectorsFromJsonByName(const std::string& className, const Json::Value& j,",
              "                                                      const std::string& where) {"]
        for r in self.sel_records():
            c.append(f'  if (className == "{r.name}") return std::make_shared<{r.name}>(json_form::readInto<{r.name}>(j, where));')
        c += ['  throw json_form::FormError(where + ": unknown selector class \\"" + className + "\\"");', "}", "",
              "Json::Value elementsToJson(const DataElements& elements) {"]
        for r in self.order:
            if isinstance(r, Record) and r.kind == "elements":
                c += [f"  if (const auto* e = dynamic_cast<const {r.name}*>(&elements)) {{",
                      "    Json::Value out(Json::objectValue);", f"    out[\"{r.name}\"] = toJson(*e);",
                      "    return out;", "  }"]
        c += ["  return Json::Value(Json::objectValue);", "}", "",
              "std::shared_ptr<DataElements> elementsFromJson(const Json::Value& j, const std::string& where) {",
              "  if (j.isObject() && j.empty()) return std::make_shared<DataElements>();",
              "  if (!j.isObject() || j.size() != 1) json_form::fail(where, \"expected {} or {\\\"<elements class>\\\": {...}}\");",
              "  const std::string name = j.getMemberNames().front();"]
        for r in self.order:
            if isinstance(r, Record) and r.kind == "elements":
                c.append(f'  if (name == "{r.name}") return std::make_shared<{r.name}>(json_form::readInto<{r.name}>(j[name], where + ".{r.name}"));')
        c += ['  json_form::fail(where, "unknown elements class \\"" + name + "\\"");', "}", "",
              "std::optional<CmdData::Type> cmdDataTypeOfName(std::string_view recordName) {"]
        for r in cmds:
            c.append(f'  if (recordName == "{r.name}") return CmdData::Type::{lower_first(r.name)};')
        c += ["  return std::nullopt;", "}", "", "}  // namespace dorv_datagram", ""]
        return "\n".join(h), "\n".join(c)

    def functions_h(self):
        return "\n".join(["// Generated by gen_records.py from records.spine; do not edit.", "#pragma once", "",
                          "#include <optional>", "", '#include "platform/dorv/spine/core.h"', "",
                          "namespace dorv_datagram {", "",
                          "// The SPINE function whose data a payload type carries.",
                          "Function functionOfType(CmdData::Type type);",
                          "// The payload type of a SPINE function; nothing for functions without one here.",
                          "std::optional<CmdData::Type> typeOfFunction(const Function& function);", "",
                          "}  // namespace dorv_datagram", ""])

    def write(self, out):
        cmd, sel = self.type_incs()
        sh, sc = self.sample()
        jh, jc = self.json_form()
        content = {"cmddata_types.inc": cmd, "selector_types.inc": sel, "type_names.cpp": self.type_names(),
                   "functions.h": self.functions_h(), "json_form.h": jh, "json_form.cpp": jc,
                   "testing/all_records.h": self.all_records(), "testing/sample.h": sh, "testing/sample.cpp": sc}
        for g in self.groups:
            content[f"{g}.h"] = self.header(g)
            content[f"{g}.cpp"] = self.source(g)
        for name, text in content.items():
            path = os.path.join(out, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    gen = Gen(argv[1])
    if argv[2] == "--list":
        print(";".join(gen.files()))
    elif argv[2] == "--out":
        gen.write(argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
