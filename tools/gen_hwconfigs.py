#!/usr/bin/env python3
"""Generates the C++ I/O-board hardware-configuration tables from their data file.

Usage: gen_hwconfigs.py DATA_FILE OUTPUT_DIR

Writes hwconfigspecs.hpp/.cpp into OUTPUT_DIR. The data file is checked first (known boards
only, unique ids and names per board, values 0..255, the board's value count on every row but
CPU2-inactive, which has none, models naming existing rows); a violation stops the build
with the offending line.

Standard library only: it runs at build time on whatever python3 the build finds.
"""

import os
import re
import sys

CPU2_INACTIVE = 128
# Names the library defines itself; the tables only check that they agree.
LIBRARY_IDS = {"NO_CONFIG": 0, "CPU2_INACTIVE": CPU2_INACTIVE}
# The boards whose tables the library knows, in this order.
BOARDS = ("KV347", "KV388")
MODEL_BOARD = "KV347"
NAME = re.compile(r"[A-Z][A-Z0-9_]*$")


class DataError(Exception):
    pass


class Board:
    def __init__(self, name, count):
        self.name = name
        self.count = count
        self.rows = []  # (id, name, is_safe, desc, main, safety)


def parse_int(text, where, low, high):
    try:
        value = int(text, 0)
    except ValueError:
        raise DataError(f"{where}: not an integer: {text!r}") from None
    if not low <= value <= high:
        raise DataError(f"{where}: {value} outside {low}..{high}")
    return value


def parse_values(text, where, board, row_id):
    text = text.strip()
    if text == "-":
        if row_id != CPU2_INACTIVE:
            raise DataError(f"{where}: only the CPU2-inactive row has no values")
        return []
    if row_id == CPU2_INACTIVE:
        raise DataError(f"{where}: the CPU2-inactive row has no values")
    values = [parse_int(v, where, 0, 255) for v in text.split()]
    if len(values) != board.count:
        raise DataError(f"{where}: {len(values)} values, board {board.name} has {board.count}")
    return values


def parse(path):
    boards, models, names = [], [], {}
    board = None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            where = f"{path}:{number}"
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            word, _, rest = line.partition(" ")
            if word == "board":
                parts = rest.split()
                if len(parts) != 2:
                    raise DataError(f"{where}: expected 'board NAME VALUES'")
                if parts[0] not in BOARDS or any(b.name == parts[0] for b in boards):
                    raise DataError(f"{where}: unknown or repeated board {parts[0]!r}")
                board = Board(parts[0], parse_int(parts[1], where, 1, 255))
                boards.append(board)
            elif word == "row":
                if board is None:
                    raise DataError(f"{where}: a row before any board")
                cells = rest.split("|")
                if len(cells) != 5:
                    raise DataError(f"{where}: expected 5 cells separated by '|'")
                head = cells[0].split()
                if len(head) != 2 or not NAME.match(head[1]):
                    raise DataError(f"{where}: expected 'row ID NAME'")
                row_id = parse_int(head[0], where, 0, 255)
                name = head[1]
                if any(r[0] == row_id for r in board.rows):
                    raise DataError(f"{where}: id {row_id} repeated in board {board.name}")
                if name in LIBRARY_IDS:
                    if LIBRARY_IDS[name] != row_id:
                        raise DataError(f"{where}: {name} is {LIBRARY_IDS[name]}")
                elif names.setdefault(name, row_id) != row_id or not name.startswith(board.name + "_"):
                    raise DataError(f"{where}: name {name} repeated or not of board {board.name}")
                safe = cells[1].strip()
                if safe not in ("true", "false"):
                    raise DataError(f"{where}: SAFE must be true or false")
                desc = cells[2].strip()
                if not desc or any(c in desc for c in '"\\') or not desc.isprintable():
                    raise DataError(f"{where}: the description must be plain printable text")
                main = parse_values(cells[3], where, board, row_id)
                safety = parse_values(cells[4], where, board, row_id)
                board.rows.append((row_id, name, safe == "true", desc, main, safety))
            elif word == "model":
                parts = rest.split()
                if len(parts) != 3:
                    raise DataError(f"{where}: expected 'model MODEL BOARD ID'")
                model, board_name, text = parts
                if board_name != MODEL_BOARD:
                    raise DataError(f"{where}: models are listed for {MODEL_BOARD} only")
                row_id = parse_int(text, where, 0, 255)
                target = next((b for b in boards if b.name == board_name), None)
                if target is None or not any(r[0] == row_id for r in target.rows):
                    raise DataError(f"{where}: no row {row_id} in board {board_name}")
                if any(m[0] == model for m in models):
                    raise DataError(f"{where}: model {model} repeated")
                models.append((model, row_id))
            else:
                raise DataError(f"{where}: unknown line {word!r}")
    if [b.name for b in boards] != list(BOARDS):
        raise DataError(f"{path}: expected the boards {', '.join(BOARDS)} in this order")
    return boards, models


def values_cpp(values):
    return "{" + ", ".join(str(v) for v in values) + "}"


def generate(boards, models, data_name):
    banner = f"// Generated by tools/gen_hwconfigs.py from {data_name}; do not edit.\n"
    hpp = [banner, "#pragma once\n",
           '#include "revoziz/datamodel/hwmodel.hpp"\n',
           "namespace hwconfigcommon {\n",
           "// Configuration ids of each board."]
    for name, row_id in LIBRARY_IDS.items():
        hpp.append(f"static_assert(revoziz::datamodel::{name} == {row_id});")
    for b in boards:
        for row_id, name, *_ in b.rows:
            if name not in LIBRARY_IDS:
                hpp.append(f"inline constexpr int {name} = {row_id};")
    hpp.append("")
    hpp.append("// The tables; not for use while static objects are being built.")
    for b in boards:
        hpp.append(f"extern const revoziz::datamodel::HWConfigTable {b.name}_HW_CONFIGS;")
    hpp.append("extern const revoziz::datamodel::NamedTable<const revoziz::datamodel::HWConfigTable*> HW_CONFIGS;")
    hpp.append(f"extern const revoziz::datamodel::NamedTable<const revoziz::datamodel::HWConfig*> {MODEL_BOARD}_MODEL_CONFIGS;")
    hpp.append("")
    hpp.append("const revoziz::datamodel::HWConfigTables& tables();")
    hpp.append("// Makes the tables available to the library's hardware model.")
    hpp.append("void install();")
    hpp.append("\n}  // namespace hwconfigcommon\n")

    cpp = [banner, '#include "hwconfigcommon/hwconfigspecs.hpp"\n',
           "namespace hwconfigcommon {\n",
           "using revoziz::datamodel::HWConfig;",
           "using revoziz::datamodel::HWConfigTable;",
           "using revoziz::datamodel::NamedTable;\n"]
    for b in boards:
        cpp.append(f"const HWConfigTable {b.name}_HW_CONFIGS{{{{")
        for row_id, _, safe, desc, main, safety in b.rows:
            cpp.append(f'    {{{row_id}, {"true" if safe else "false"}, "{desc}",')
            cpp.append(f"     {values_cpp(main)},")
            cpp.append(f"     {values_cpp(safety)}}},")
        cpp.append("}};\n")
    cpp.append("const NamedTable<const HWConfigTable*> HW_CONFIGS{{")
    for b in boards:
        cpp.append(f'    {{"{b.name}", &{b.name}_HW_CONFIGS}},')
    cpp.append("}};\n")
    cpp.append(f"const NamedTable<const HWConfig*> {MODEL_BOARD}_MODEL_CONFIGS{{{{")
    for model, row_id in models:
        cpp.append(f'    {{"{model}", &{MODEL_BOARD}_HW_CONFIGS.at({row_id})}},')
    cpp.append("}};\n")
    cpp.append("const revoziz::datamodel::HWConfigTables& tables() {")
    cpp.append(f"  static const revoziz::datamodel::HWConfigTables all{{HW_CONFIGS, {MODEL_BOARD}_MODEL_CONFIGS}};")
    cpp.append("  return all;")
    cpp.append("}\n")
    cpp.append("void install() { revoziz::datamodel::install_hw_config_tables(&tables()); }\n")
    cpp.append("}  // namespace hwconfigcommon")
    return "\n".join(hpp), "\n".join(cpp) + "\n"


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    data, out = argv[1], argv[2]
    try:
        boards, models = parse(data)
    except DataError as e:
        print(f"gen_hwconfigs: {e}", file=sys.stderr)
        return 1
    hpp, cpp = generate(boards, models, os.path.basename(data))
    os.makedirs(out, exist_ok=True)
    write_if_changed(os.path.join(out, "hwconfigspecs.hpp"), hpp)
    write_if_changed(os.path.join(out, "hwconfigspecs.cpp"), cpp)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
