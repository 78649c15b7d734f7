#!/usr/bin/env python3
"""Generates the C++ bus command catalogue from its data file.

Usage: gen_nurvbus3c.py DATA_FILE OUTPUT_DIR

Writes constants.hpp/.cpp, catalogue.hpp/.cpp, records_0..3.cpp and directory.hpp/.cpp into
OUTPUT_DIR. The data
file is checked against the rules that the rest of the library relies on (a rest-of-payload
field is last and single, bin and utf8 fields are arrays, utf8 only in replies, fixed array
lengths 2..128, unique names); a violation stops the build with the offending line.

Standard library only: it runs at build time on whatever python3 the build finds.
"""

import os
import re
import sys

TYPE_IDS = ("i8", "i16", "i32", "u8", "u16", "u32", "bin", "utf8")
REST = -1
CPP_KEYWORDS = {
    "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char",
    "class", "concept", "const", "consteval", "constexpr", "constinit", "continue", "default",
    "delete", "do", "double", "else", "enum", "explicit", "export", "extern", "false", "float",
    "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new",
    "noexcept", "not", "nullptr", "operator", "or", "private", "protected", "public",
    "register", "requires", "return", "short", "signed", "sizeof", "static", "struct",
    "switch", "template", "this", "throw", "true", "try", "typedef", "typename", "union",
    "unsigned", "using", "virtual", "void", "volatile", "while", "xor",
}
# Member names of the record bases; a field accessor must not hide them.
BODY_MEMBERS = {
    "at", "size", "values", "begin", "end", "cmdtype", "get_signatures", "signatures", "field",
    "hash", "is_response", "type_name", "int_at", "bytes_at", "text_at", "ints_at",
}


class DataError(Exception):
    pass


def snake_form(name):
    """The naming rule: CamelCase words split by underscores, underscores of the name kept."""
    s = re.sub(r"(.)([A-Z][a-z]+)", r"\1_\2", name)
    return re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", s)


def parse_int(text, where):
    try:
        return int(text, 0)
    except ValueError:
        raise DataError(f"{where}: not an integer: {text!r}") from None


class Field:
    def __init__(self, name, type_id, array_len):
        self.name = name
        self.type_id = type_id
        self.array_len = array_len


class Row:
    def __init__(self, code, name, args, reps, pass_fail, desc, layout_given):
        self.code = code
        self.name = name
        self.args = args
        self.reps = reps
        self.pass_fail = pass_fail
        self.desc = desc
        self.layout_given = layout_given
        self.snake = snake_form(name)
        self.constant = "COMMANDTYPE_" + self.snake.upper()
        self.operation = self.snake.lower()


class Catalogue:
    def __init__(self):
        self.constants = []  # (name, literal as written, comment)
        self.guards = []  # (name, width)
        self.mcus = []  # (member, value, in_mcu_catalogue)
        self.rows = []


FIELD_RE = re.compile(r"([a-z][a-z0-9_]*):([a-z0-9]+)(?:\[(rest|[0-9]+)\])?$")


def parse_fields(text, where, in_reply):
    text = text.strip()
    if text == "-":
        return []
    fields = []
    for item in text.split():
        m = FIELD_RE.match(item)
        if not m:
            raise DataError(f"{where}: bad field {item!r}")
        name, type_id, length = m.groups()
        if type_id not in TYPE_IDS:
            raise DataError(f"{where}: unknown type id {type_id!r}")
        array_len = 0 if length is None else (REST if length == "rest" else int(length))
        if array_len > 0 and not 2 <= array_len <= 128:
            raise DataError(f"{where}: fixed length {array_len} outside 2..128")
        if type_id in ("bin", "utf8") and array_len == 0:
            raise DataError(f"{where}: {type_id} field {name} must be an array")
        if type_id == "utf8" and (not in_reply or array_len != REST):
            raise DataError(f"{where}: utf8 only as the rest of a reply")
        if any(f.name == name for f in fields):
            raise DataError(f"{where}: field {name} twice")
        if name in CPP_KEYWORDS or name in BODY_MEMBERS:
            raise DataError(f"{where}: field name {name} is reserved")
        fields.append(Field(name, type_id, array_len))
    for f in fields[:-1]:
        if f.array_len == REST:
            raise DataError(f"{where}: rest-of-payload field {f.name} is not last")
    return fields


def parse(path):
    cat = Catalogue()
    with open(path, encoding="utf-8") as fh:
        lines = fh.read().split("\n")
    comment = []
    for number, raw in enumerate(lines, 1):
        where = f"{path}:{number}"
        line = raw.strip()
        if not line:
            comment = []
            continue
        if line.startswith("#"):
            comment.append(line[1:].strip())
            continue
        kind, _, rest = line.partition(" ")
        if kind == "const":
            parts = rest.split()
            if len(parts) != 2:
                raise DataError(f"{where}: const NAME VALUE")
            parse_int(parts[1], where)
            cat.constants.append((parts[0], parts[1], " ".join(comment)))
            comment = []
        elif kind == "group":
            prefix, _, members = rest.partition(" ")
            first = True
            for member in members.split(","):
                parts = member.split()
                if len(parts) != 2:
                    raise DataError(f"{where}: group PREFIX SUFFIX VALUE, ...")
                parse_int(parts[1], where)
                cat.constants.append((prefix + parts[0], parts[1], " ".join(comment) if first else ""))
                first = False
            comment = []
        elif kind == "guard":
            parts = rest.split()
            if len(parts) != 2 or parts[1] != "u32":
                raise DataError(f"{where}: guard NAME u32")
            cat.guards.append((parts[0], parts[1]))
        elif kind == "mcu":
            parts = rest.split()
            if len(parts) != 3 or parts[2] not in ("yes", "no"):
                raise DataError(f"{where}: mcu MEMBER VALUE yes|no")
            value = parse_int(parts[1], where)
            if not 0 <= value <= 0xFFFF:
                raise DataError(f"{where}: MCU type id beyond 16 bits")
            cat.mcus.append((parts[0], value, parts[2] == "yes"))
        elif kind == "row":
            cells = rest.split("|")
            if len(cells) != 5:
                raise DataError(f"{where}: row CODE NAME | ARGS | REPLY | PASS_FAIL | DESC")
            head = cells[0].split()
            if len(head) != 2 or not re.match(r"[A-Za-z][A-Za-z0-9_]*$", head[1]):
                raise DataError(f"{where}: row CODE NAME")
            code = parse_int(head[0], where)
            if not 0 <= code <= 0xFFFF:
                raise DataError(f"{where}: code beyond 16 bits")
            args_t, reps_t, pf_t = (c.strip() for c in cells[1:4])
            desc = cells[4].strip()
            if "?" in (args_t, reps_t, pf_t):
                if (args_t, reps_t, pf_t) != ("?", "?", "?"):
                    raise DataError(f"{where}: a row without layout has ? in all three columns")
                row = Row(code, head[1], [], [], False, desc, False)
            else:
                if pf_t not in ("yes", "no"):
                    raise DataError(f"{where}: pass/fail is yes or no")
                args = parse_fields(args_t, where, False)
                reps = parse_fields(reps_t, where, True)
                if pf_t == "yes" and reps:
                    raise DataError(f"{where}: a pass/fail row has no reply fields")
                row = Row(code, head[1], args, reps, pf_t == "yes", desc, True)
            if '"' in desc or "\\" in desc:
                raise DataError(f"{where}: description with quote or backslash")
            cat.rows.append(row)
        else:
            raise DataError(f"{where}: unknown line kind {kind!r}")
    check_unique(cat, path)
    return cat


def check_unique(cat, path):
    def unique(items, what):
        seen = set()
        for item in items:
            if item in seen:
                raise DataError(f"{path}: {what} {item} twice")
            seen.add(item)

    unique([c[0] for c in cat.constants] + [g[0] for g in cat.guards]
           + ["CPU_QUERY_CPUID_" + m[0] for m in cat.mcus], "constant")
    unique([m[0] for m in cat.mcus], "MCU type member")
    unique([m[1] for m in cat.mcus], "MCU type id")
    unique([r.name for r in cat.rows], "row name")
    unique([r.snake.lower() for r in cat.rows], "row snake form")
    for r in cat.rows:
        if not re.match(r"[A-Za-z_][A-Za-z0-9_]*$", r.constant):
            raise DataError(f"{path}: row {r.name}: no identifier")


HEADER = """\
// Generated by tools/gen_nurvbus3c.py from revoziz/gen/nurvbus3c/catalogue.txt.
// Do not edit: change the data file and rebuild.
"""


def cpp_string(text):
    return '"' + text + '"'


def gen_constants_hpp(cat):
    out = [HEADER, "#pragma once", "",
           "#include <array>", "#include <cstdint>", "#include <optional>", "#include <string>",
           "#include <string_view>", "", "namespace revoziz::gen::nurvbus3c {", ""]
    out.append("// Protocol constants, plain integers.")
    for name, value, comment in cat.constants:
        if comment:
            out.append("")
            out.append(f"// {comment}")
        out.append(f"inline constexpr int {name} = {value};")
    out.append("")
    out.append("// MCU type ids (cpu_type of a CPUQuery reply).")
    for member, value, _ in cat.mcus:
        out.append(f"inline constexpr int CPU_QUERY_CPUID_{member} = 0x{value:04X};")
    out.append("")
    out.append("// The MCU type ids by name; members compare equal to their integers. The names")
    out.append("// serve display only.")
    out.append("enum class MCUTypeID : std::uint16_t {")
    for member, value, _ in cat.mcus:
        out.append(f"  {member} = 0x{value:04X},")
    out.append("};")
    out.append("")
    out.append(f"inline constexpr std::array<MCUTypeID, {len(cat.mcus)}> MCU_TYPE_IDS = {{")
    for member, _, _ in cat.mcus:
        out.append(f"    MCUTypeID::{member},")
    out.append("};")
    out.append("")
    out.append("constexpr bool operator==(MCUTypeID id, std::int64_t value) noexcept {")
    out.append("  return static_cast<std::int64_t>(id) == value;")
    out.append("}")
    out.append("")
    out.append("// The member of that id; a ValueError when no member has it.")
    out.append("MCUTypeID mcu_type_id(std::int64_t value);")
    out.append("std::optional<MCUTypeID> find_mcu_type_id(std::int64_t value) noexcept;")
    out.append("// The member name, such as \"CC2538_NF11\".")
    out.append("std::string_view name(MCUTypeID id) noexcept;")
    out.append("// The member name of an id, or \"0x\", the id in lower-case hex and \"?\" (\"0x705?\").")
    out.append("std::string mcu_type_display(std::int64_t value);")
    out.append("")
    out.append("// Guard values: fixed by the firmware and carried in password fields. Their values")
    out.append("// are deployment configuration (guard_values.hpp), never part of the source.")
    out.append("enum class GuardConstant {")
    for name, _ in cat.guards:
        out.append(f"  {name},")
    out.append("};")
    out.append(f"inline constexpr std::array<GuardConstant, {len(cat.guards)}> GUARD_CONSTANTS = {{")
    for name, _ in cat.guards:
        out.append(f"    GuardConstant::{name},")
    out.append("};")
    out.append("std::string_view name(GuardConstant guard) noexcept;")
    out.append("")
    out.append("}  // namespace revoziz::gen::nurvbus3c")
    return "\n".join(out) + "\n"


def gen_constants_cpp(cat):
    out = [HEADER, '#include "revoziz/gen/nurvbus3c/constants.hpp"', "",
           "#include <fmt/format.h>", "", '#include "revoziz/exceptions.hpp"', "",
           "namespace revoziz::gen::nurvbus3c {", "", "std::optional<MCUTypeID> find_mcu_type_id(std::int64_t value) noexcept {",
           "  switch (value) {"]
    for member, value, _ in cat.mcus:
        out.append(f"    case 0x{value:04X}: return MCUTypeID::{member};")
    out += ["    default: return std::nullopt;", "  }", "}", "",
            "MCUTypeID mcu_type_id(std::int64_t value) {",
            "  if (auto id = find_mcu_type_id(value)) return *id;",
            '  throw builtin::ValueError(fmt::format("{} is not a valid MCUTypeID.", value));',
            "}", "",
            "std::string_view name(MCUTypeID id) noexcept {", "  switch (id) {"]
    for member, _, _ in cat.mcus:
        out.append(f'    case MCUTypeID::{member}: return "{member}";')
    out += ["  }", '  return {};', "}", "",
            "std::string mcu_type_display(std::int64_t value) {",
            "  if (auto id = find_mcu_type_id(value)) return std::string(name(*id));",
            '  return fmt::format("0x{:x}?", value);', "}", "",
            "std::string_view name(GuardConstant guard) noexcept {", "  switch (guard) {"]
    for name, _ in cat.guards:
        out.append(f'    case GuardConstant::{name}: return "{name}";')
    out += ["  }", "  return {};", "}", "", "}  // namespace revoziz::gen::nurvbus3c"]
    return "\n".join(out) + "\n"


def accessor_type(field):
    if field.array_len == 0:
        return "std::int64_t", "int_at"
    if field.type_id == "bin":
        return "const Bytes&", "bytes_at"
    if field.type_id == "utf8":
        return "const std::string&", "text_at"
    return "const std::vector<std::int64_t>&", "ints_at"


def param_type(field):
    """The C++ type of a directory parameter for a field."""
    if field.array_len == 0:
        return "std::int64_t"
    if field.type_id == "bin":
        return "Bytes"
    if field.type_id == "utf8":
        return "std::string"
    return "std::vector<std::int64_t>"


def unique_codes(cat):
    counts = {}
    for r in cat.rows:
        counts[r.code] = counts.get(r.code, 0) + 1
    return sorted((r.code, i) for i, r in enumerate(cat.rows) if counts[r.code] == 1)


def record_class_decl(row, kind):
    """Declaration of <Name>Command or <Name>Response."""
    base = "BaseNurvbusCommand" if kind == "Command" else "BaseNurvbusResponse"
    fields = row.args if kind == "Command" else row.reps
    sig = "args" if kind == "Command" else "reps"
    cls = row.name + kind
    out = [f"class {cls} final : public {base} {{", " public:"]
    if kind == "Command":
        out.append(f"  using Response = {row.name}Response;")
    out.append(f"  static const NurvbusCommandType& cmdtype() noexcept {{ return {row.constant}; }}")
    out.append(f"  static Signatures signatures() noexcept {{ return {row.constant}.{sig}; }}")
    params = ", ".join(f"IdiomaticDatum {f.name}" for f in fields)
    explicit = "explicit " if len(fields) == 1 else ""
    out.append(f"  {explicit}{cls}({params});")
    out.append(f"  {cls}(FromValues, std::vector<IdiomaticDatum>&& values);")
    ptr = "CommandPtr" if kind == "Command" else "ResponsePtr"
    out.append(f"  static {ptr} make(std::vector<IdiomaticDatum>&& values);")
    for i, f in enumerate(fields):
        rtype, getter = accessor_type(f)
        out.append(f"  {rtype} {f.name}() const {{ return {getter}({i}); }}")
    out.append("};")
    return out


def gen_catalogue_hpp(cat):
    n = len(cat.rows)
    out = [HEADER, "#pragma once", "", "#include <cstddef>", "#include <cstdint>", "#include <span>",
           "#include <string_view>", "#include <vector>", "",
           '#include "revoziz/gen/nurvbus3c/body.hpp"', '#include "revoziz/gen/nurvbus3c/constants.hpp"',
           "", "namespace revoziz::gen::nurvbus3c {", "",
           f"inline constexpr std::size_t COMMAND_TYPE_COUNT = {n};", "",
           "// Every row, in catalogue order.",
           f"extern const NurvbusCommandType COMMAND_TYPES[{n}];",
           "// The record types of every row, in catalogue order.",
           f"extern const CommandClass COMMAND_CLASSES[{n}];",
           f"extern const ResponseClass RESPONSE_CLASSES[{n}];", "",
           "// The position of a row in COMMAND_TYPES; a KeyError for a row not in the catalogue.",
           "std::size_t row_index(const NurvbusCommandType& row);",
           "// The row of a name such as \"CPUQuery\"; a KeyError for an unknown name.",
           "const NurvbusCommandType& command_type_by_name(std::string_view name);", "",
           "// Row constants.", ]
    for i, r in enumerate(cat.rows):
        out.append(f"inline constexpr const NurvbusCommandType& {r.constant} = COMMAND_TYPES[{i}];")
    out += ["",
            "// Every row to its reply record type. The reply to a sent command is decoded with the",
            "// type of the row sent, so rows that share a code decode correctly.",
            "class CmdTypeToRepCls {", " public:",
            "  const ResponseClass& at(const NurvbusCommandType& row) const;",
            "  const ResponseClass* find(const NurvbusCommandType& row) const noexcept;",
            "  std::size_t size() const noexcept { return COMMAND_TYPE_COUNT; }",
            "  std::span<const ResponseClass> classes() const noexcept { return RESPONSE_CLASSES; }",
            "};",
            "inline constexpr CmdTypeToRepCls CMDTYPE_TO_REPCLS{};", "",
            "// Each code used by exactly one row to that row's command record type; shared codes",
            "// have no entry. For commands that a device sends on its own.",
            "class UniqueCodeToCmdCls {", " public:",
            "  struct Entry {", "    std::uint16_t code;", "    const CommandClass* cls;", "  };",
            "  // A KeyError for a shared or unknown code.",
            "  const CommandClass& at(std::int64_t code) const;",
            "  const CommandClass* find(std::int64_t code) const noexcept;",
            "  bool contains(std::int64_t code) const noexcept { return find(code) != nullptr; }",
            "  std::size_t size() const noexcept { return entries().size(); }",
            "  // In ascending code order.",
            "  std::span<const Entry> entries() const noexcept;",
            "};",
            "inline constexpr UniqueCodeToCmdCls UNIQUE_CODE_TO_CMDCLS{};", "",
            "// Record types, one command and one reply type per row."]
    for r in cat.rows:
        out.append(f"class {r.name}Response;")
    for r in cat.rows:
        out.append("")
        out += record_class_decl(r, "Command")
        out.append("")
        out += record_class_decl(r, "Response")
    out += ["", "}  // namespace revoziz::gen::nurvbus3c"]
    return "\n".join(out) + "\n"


def sig_table(name, fields):
    items = ", ".join(f'{{CommonTypeID::{f.type_id}, {f.array_len}, "{f.name}"}}' for f in fields)
    return f"constexpr Signature {name}[] = {{{items}}};"


def gen_catalogue_cpp(cat):
    n = len(cat.rows)
    out = [HEADER, '#include "revoziz/gen/nurvbus3c/catalogue.hpp"', "", "#include <algorithm>",
           "#include <memory>", "", "#include <fmt/format.h>", "", '#include "revoziz/exceptions.hpp"', "",
           "namespace revoziz::gen::nurvbus3c {", "namespace {", ""]
    for i, r in enumerate(cat.rows):
        if r.args:
            out.append(sig_table(f"ARGS_{i}", r.args))
        if r.reps:
            out.append(sig_table(f"REPS_{i}", r.reps))
    out += ["", "}  // namespace", "",
            f"constinit const NurvbusCommandType COMMAND_TYPES[{n}] = {{"]
    for i, r in enumerate(cat.rows):
        args = f"ARGS_{i}" if r.args else "{}"
        reps = f"REPS_{i}" if r.reps else "{}"
        pf = "true" if r.pass_fail else "false"
        lg = "true" if r.layout_given else "false"
        out.append(f'    {{0x{r.code:04X}, "{r.name}", "{r.desc}", {args}, {pf}, {reps}, {lg}}},')
    out.append("};")
    out += ["", f"constinit const CommandClass COMMAND_CLASSES[{n}] = {{"]
    for i, r in enumerate(cat.rows):
        out.append(f'    {{"{r.name}Command", &COMMAND_TYPES[{i}], &{r.name}Command::make}},')
    out += ["};", "", f"constinit const ResponseClass RESPONSE_CLASSES[{n}] = {{"]
    for i, r in enumerate(cat.rows):
        out.append(f'    {{"{r.name}Response", &COMMAND_TYPES[{i}], &{r.name}Response::make}},')
    out += ["};", "", "namespace {", "",
            "constexpr UniqueCodeToCmdCls::Entry UNIQUE_CODES[] = {"]
    for code, i in unique_codes(cat):
        out.append(f"    {{0x{code:04X}, &COMMAND_CLASSES[{i}]}},")
    out += ["};", "", "}  // namespace", "",
            "std::size_t row_index(const NurvbusCommandType& row) {",
            "  const NurvbusCommandType* const first = COMMAND_TYPES;",
            "  for (std::size_t i = 0; i < COMMAND_TYPE_COUNT; ++i) {",
            "    if (&first[i] == &row) return i;",
            "  }",
            "  for (std::size_t i = 0; i < COMMAND_TYPE_COUNT; ++i) {",
            "    if (first[i] == row) return i;",
            "  }",
            '  throw builtin::KeyError(fmt::format("No command type {} in the catalogue.", row.name));',
            "}", "",
            "const NurvbusCommandType& command_type_by_name(std::string_view name) {",
            "  for (const auto& row : COMMAND_TYPES) {",
            "    if (row.name == name) return row;",
            "  }",
            '  throw builtin::KeyError(fmt::format("No command type {} in the catalogue.", name));',
            "}", "",
            "const ResponseClass* CmdTypeToRepCls::find(const NurvbusCommandType& row) const noexcept {",
            "  for (std::size_t i = 0; i < COMMAND_TYPE_COUNT; ++i) {",
            "    if (&COMMAND_TYPES[i] == &row) return &RESPONSE_CLASSES[i];",
            "  }",
            "  for (std::size_t i = 0; i < COMMAND_TYPE_COUNT; ++i) {",
            "    if (COMMAND_TYPES[i] == row) return &RESPONSE_CLASSES[i];",
            "  }",
            "  return nullptr;",
            "}", "",
            "const ResponseClass& CmdTypeToRepCls::at(const NurvbusCommandType& row) const {",
            "  if (const auto* cls = find(row)) return *cls;",
            '  throw builtin::KeyError(fmt::format("No reply type for command type {}.", row.name));',
            "}", "",
            "std::span<const UniqueCodeToCmdCls::Entry> UniqueCodeToCmdCls::entries() const noexcept {",
            "  return UNIQUE_CODES;",
            "}", "",
            "const CommandClass* UniqueCodeToCmdCls::find(std::int64_t code) const noexcept {",
            "  const auto* it = std::lower_bound(std::begin(UNIQUE_CODES), std::end(UNIQUE_CODES), code,",
            "                                    [](const Entry& e, std::int64_t c) { return e.code < c; });",
            "  if (it == std::end(UNIQUE_CODES) || it->code != code) return nullptr;",
            "  return it->cls;",
            "}", "",
            "const CommandClass& UniqueCodeToCmdCls::at(std::int64_t code) const {",
            "  if (const auto* cls = find(code)) return *cls;",
            '  throw builtin::KeyError(fmt::format("No unique command type for code 0x{:04X}.", code));',
            "}", ""]
    out += ["", "}  // namespace revoziz::gen::nurvbus3c"]
    return "\n".join(out) + "\n"


RECORD_CHUNKS = 4


def gen_records_cpp(cat, chunk):
    """Constructors and factories of a quarter of the record types; split for parallel builds."""
    out = [HEADER, '#include "revoziz/gen/nurvbus3c/catalogue.hpp"', "", "#include <utility>", "",
           "namespace revoziz::gen::nurvbus3c {", ""]
    for i, r in enumerate(cat.rows):
        if i % RECORD_CHUNKS != chunk:
            continue
        for kind in ("Command", "Response"):
            fields = r.args if kind == "Command" else r.reps
            base = "BaseNurvbusCommand" if kind == "Command" else "BaseNurvbusResponse"
            ptr = "CommandPtr" if kind == "Command" else "ResponsePtr"
            cls = r.name + kind
            params = ", ".join(f"IdiomaticDatum {f.name}" for f in fields)
            # Values are moved in by the base's out-of-line constructor: keeps this code small.
            taken = ("{" + ", ".join("&" + f.name for f in fields) + "}" if fields
                     else "std::initializer_list<IdiomaticDatum*>{}")
            out.append(f"{cls}::{cls}({params})")
            out.append(f"    : {base}({r.constant}, {taken}) {{}}")
            out.append(f"{cls}::{cls}(FromValues, std::vector<IdiomaticDatum>&& values)")
            out.append(f"    : {base}({r.constant}, std::move(values)) {{}}")
            # Through the base pointer: one shared_ptr instantiation serves every record type.
            out.append(f"{ptr} {cls}::make(std::vector<IdiomaticDatum>&& values) {{")
            out.append(f"  return {ptr}(static_cast<const {base}*>(new {cls}(from_values, std::move(values))));")
            out.append("}")
    out += ["", "}  // namespace revoziz::gen::nurvbus3c"]
    return "\n".join(out) + "\n"


def gen_directory_hpp(cat):
    out = [HEADER, "#pragma once", "", "#include <cstdint>", "#include <functional>", "#include <memory>",
           "#include <initializer_list>", "#include <optional>", "#include <typeinfo>", "#include <string>", "#include <variant>",
           "#include <vector>", "",
           '#include "revoziz/gen/nurvbus3c/catalogue.hpp"', "",
           "namespace revoziz::gen::nurvbus3c {", "",
           "// The per-call options of a send. Unset options stay unset: the sender applies its",
           "// fallbacks (the session's target MCU, time-out and attempts; NOK logged at INFO and",
           "// FAIL at WARNING).",
           "struct SendOptions {",
           "  // Set by name: {.dst_addr = 253, .timeout = 0.1}.",
           "  std::optional<std::int64_t> dst_addr = std::nullopt;",
           "  std::optional<double> timeout = std::nullopt;  // seconds",
           "  std::optional<std::int64_t> n_attempts = std::nullopt;",
           "  std::optional<ResponseToLogLevel> resp_loglvl = std::nullopt;",
           "",
           "  friend bool operator==(const SendOptions&, const SendOptions&) = default;",
           "};", "",
           "// Sends one command record and returns the reply record of its row (or whatever the",
           "// frame layer hands back in its place, such as a stream pre-result).",
           "using Sender = std::function<ResponsePtr(const BaseNurvbusCommand& cmd, const SendOptions& options)>;",
           "",
           "// GotBadReply for a pre-result in place of the reply; a TypeError when the sender returned",
           "// no record, or a record of another type than the reply type of the command's row.",
           "[[noreturn]] void throw_unexpected_reply(const NurvbusCommandType& row, const ResponsePtr& reply);",
           "",
           "// The typed command interface of a bus session: one operation per row, named by the row",
           "// name's snake form, that composes the row's command record from the field values and",
           "// hands it with the options to the sender. No validation, no conversion, no defaults.",
           "class CommandDirectory {", " public:",
           "  explicit CommandDirectory(Sender sender);", "",
           "  // Any command record; the options are passed on unchanged.",
           "  ResponsePtr command(const BaseNurvbusCommand& cmd, const SendOptions& options = {}) const;",
           "  // A named record type yields its row's reply type.",
           "  template <class Command>",
           "  std::shared_ptr<const typename Command::Response> command(const Command& cmd,",
           "                                                            const SendOptions& options = {}) const {",
           "    ResponsePtr reply = command(static_cast<const BaseNurvbusCommand&>(cmd), options);",
           "    auto typed = std::dynamic_pointer_cast<const typename Command::Response>(reply);",
           "    if (!typed) throw_unexpected_reply(cmd.cmdtype(), reply);",
           "    return typed;",
           "  }", ""]
    for r in cat.rows:
        params = [f"{param_type(f)} {f.name}" for f in r.args] + ["const SendOptions& options = {}"]
        out.append(f"  std::shared_ptr<const {r.name}Response> {r.operation}({', '.join(params)}) const;")
    out += ["", " private:",
            "  // One field value of a named operation, not owned; moved into the record.",
            "  using FieldRef = std::variant<std::int64_t, Bytes*, std::string*, std::vector<std::int64_t>*>;",
            "  // Builds the record of the row at a position of COMMAND_TYPES, sends it and returns the",
            "  // reply when it is of the given type; a TypeError otherwise.",
            "  ResponsePtr send_row(std::size_t row, std::initializer_list<FieldRef> fields,",
            "                       const SendOptions& options, const std::type_info& reply_type) const;",
            "",
            "  Sender sender_;", "};", "", "}  // namespace revoziz::gen::nurvbus3c"]
    return "\n".join(out) + "\n"


def gen_directory_cpp(cat):
    out = [HEADER, '#include "revoziz/gen/nurvbus3c/directory.hpp"', "", "#include <type_traits>",
           "#include <utility>", "",
           "#include <fmt/format.h>", "", '#include "revoziz/exceptions.hpp"', "",
           "namespace revoziz::gen::nurvbus3c {", "",
           "void throw_unexpected_reply(const NurvbusCommandType& row, const ResponsePtr& reply) {",
           "  // The device answered with a stream pre-result where the row has a reply of its own.",
           "  if (const auto* pre = dynamic_cast<const PreResultResponse*>(reply.get())) {",
           "    throw GotBadReply(fmt::format(\"Got a pre-result of mode {} in place of {}Response.\",",
           "                                  pre->mode(), row.name));",
           "  }",
           "  throw builtin::TypeError(fmt::format(\"Sending {}Command returned {} instead of {}Response.\",",
           "                                       row.name, reply ? reply->type_name() : std::string(\"nothing\"),",
           "                                       row.name));",
           "}", "",
           "CommandDirectory::CommandDirectory(Sender sender) : sender_(std::move(sender)) {}", "",
           "ResponsePtr CommandDirectory::command(const BaseNurvbusCommand& cmd, const SendOptions& options) const {",
           "  return sender_(cmd, options);",
           "}", "",
           "ResponsePtr CommandDirectory::send_row(std::size_t row, std::initializer_list<FieldRef> fields,",
           "                                       const SendOptions& options,",
           "                                       const std::type_info& reply_type) const {",
           "  std::vector<IdiomaticDatum> values;",
           "  values.reserve(fields.size());",
           "  for (const FieldRef& field : fields) {",
           "    std::visit(",
           "        [&](auto value) {",
           "          if constexpr (std::is_pointer_v<decltype(value)>) {",
           "            values.emplace_back(std::move(*value));",
           "          } else {",
           "            values.emplace_back(value);",
           "          }",
           "        },",
           "        field);",
           "  }",
           "  CommandPtr cmd = COMMAND_CLASSES[row].make(std::move(values));",
           "  ResponsePtr reply = command(*cmd, options);",
           "  if (!reply || typeid(*reply) != reply_type) throw_unexpected_reply(COMMAND_TYPES[row], reply);",
           "  return reply;",
           "}", ""]
    for i, r in enumerate(cat.rows):
        params = [f"{param_type(f)} {f.name}" for f in r.args] + ["const SendOptions& options"]
        refs = ", ".join((f.name if f.array_len == 0 else "&" + f.name) for f in r.args)
        out.append(f"std::shared_ptr<const {r.name}Response> CommandDirectory::{r.operation}({', '.join(params)}) const {{")
        out.append(f"  return std::static_pointer_cast<const {r.name}Response>(")
        out.append(f"      send_row({i}, {{{refs}}}, options, typeid({r.name}Response)));")
        out.append("}")
    out += ["", "}  // namespace revoziz::gen::nurvbus3c"]
    return "\n".join(out) + "\n"


def write(path, text):
    # Rewrite only on change, so that an edit of one part rebuilds only what includes it.
    try:
        with open(path, encoding="utf-8") as fh:
            if fh.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as fh:
        fh.write(text)
    os.replace(tmp, path)


GENERATORS = {
    "constants.hpp": gen_constants_hpp,
    "constants.cpp": gen_constants_cpp,
    "catalogue.hpp": gen_catalogue_hpp,
    "catalogue.cpp": gen_catalogue_cpp,
    "records_0.cpp": lambda cat: gen_records_cpp(cat, 0),
    "records_1.cpp": lambda cat: gen_records_cpp(cat, 1),
    "records_2.cpp": lambda cat: gen_records_cpp(cat, 2),
    "records_3.cpp": lambda cat: gen_records_cpp(cat, 3),
    "directory.hpp": gen_directory_hpp,
    "directory.cpp": gen_directory_cpp,
}


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().split("\n")[2], file=sys.stderr)
        return 2
    try:
        cat = parse(argv[1])
    except DataError as e:
        print(f"gen_nurvbus3c: {e}", file=sys.stderr)
        return 1
    os.makedirs(argv[2], exist_ok=True)
    for name, gen in GENERATORS.items():
        write(os.path.join(argv[2], name), gen(cat))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
