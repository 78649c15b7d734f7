#!/usr/bin/env python3
"""The library's folders form layers: a file includes only from its own folder and the folders
below it. The order is the README's layout, lowest first; folders on one line include each
other."""
import os
import re
import sys

LAYERS = [
    {"exceptions", "util", "gen", "id", "specs", "version"},
    {"devlog", "app"},
    {"fw", "pd", "devset"},
    {"habi", "net"},
    {"user_platform"},
    {"comm"},
    {"datamodel", "prod"},
    {"ui"},
    {"flashing"},
    {"auth"},
    {"update"},
    {"deployment"},
]
RANK = {folder: rank for rank, layer in enumerate(LAYERS) for folder in layer}
INCLUDE = re.compile(r'^\s*#\s*include\s+"revoziz/([^"]+)"', re.M)


def folder(path):
    first = path.split("/")[0]
    return os.path.splitext(first)[0]


def main(root):
    library = os.path.join(root, "revoziz")
    faults = []
    for top, _, files in os.walk(library):
        for name in files:
            if not name.endswith((".hpp", ".cpp")):
                continue
            path = os.path.relpath(os.path.join(top, name), library)
            own = folder(path)
            if own not in RANK:
                faults.append(f"revoziz/{path}: folder {own} has no layer")
                continue
            with open(os.path.join(top, name), encoding="utf-8") as source:
                for target in INCLUDE.findall(source.read()):
                    other = folder(target)
                    if other not in RANK:
                        faults.append(f"revoziz/{path}: includes revoziz/{target}, whose folder has no layer")
                    elif RANK[other] > RANK[own]:
                        faults.append(f"revoziz/{path} ({own}) includes revoziz/{target} ({other}), a higher layer")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
