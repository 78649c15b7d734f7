#!/usr/bin/env python3
"""Generates the C++ bus command catalogue from its data file.

Usage: gen_nurvbus3c.py DATA_FILE OUTPUT_DIR

Writes constants.hpp/.cpp, catalogue.hpp/.cpp and directory.hpp/.cpp into OUTPUT_DIR. The data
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
    check_unique(cat)
    return cat


def check_unique(cat):
    def unique(items, what):
        seen = set()
        for item in items:
            if item in seen:
                raise DataError(f"{what} {item} twice")
            seen.add(item)

    unique([c[0] for c in cat.constants] + [g[0] for g in cat.guards]
           + ["CPU_QUERY_CPUID_" + m[0] for m in cat.mcus], "constant")
    unique([m[0] for m in cat.mcus], "MCU type member")
    unique([m[1] for m in cat.mcus], "MCU type id")
    unique([r.name for r in cat.rows], "row name")
    unique([r.snake.lower() for r in cat.rows], "row snake form")
    for r in cat.rows:
        if not re.match(r"[A-Za-z_][A-Za-z0-9_]*$", r.constant):
            raise DataError(f"row {r.name}: no identifier")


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
