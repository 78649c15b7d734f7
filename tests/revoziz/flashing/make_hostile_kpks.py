"""Writes small KPK packages whose manifests ask the planner for much work, with Python's
zipfile and msgpack. Run with /usr/bin/python3 (Debian's msgpack).

Usage: make_hostile_kpks.py OUT_DIR

  conditions.kpk  one node split over 9999 ordinals, each copy with 1000 conditions
  text.kpk        one node split over 9999 ordinals, each copy with a text of 256 KiB
  ranges.kpk      one node with 100000 distinct ordinals
  settings.kpk    one settings node split over 9999 ordinals, all naming one large member
  keys.kpk        a branch and its alternative with 30000 further keys each
  good.kpk        an ordinary package
"""
import os
import sys
import zipfile

import msgpack


def manifest(program):
    return {
        "header": {"header-version": 1, "version": [0, 0, 0], ".creation-date": "2023-06-01T12:00:00"},
        "content": {"program": program, "sha1": {"settings": "a" * 40}},
    }


def write(out, name, program, members=None):
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("kpk.msgpack", msgpack.packb(manifest(program), use_bin_type=True))
        for member, data in (members or {}).items():
            z.writestr(member, data)


def flash(**extra):
    return {"__class__": "Flash", "file": "SW0650-51v02.hex", **extra}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    ordinals = list(range(1, 10000))
    write(out, "conditions.kpk",
          [flash(cpu=ordinals, conditions=[[651, i % 256, 0, 0] for i in range(1000)])])
    write(out, "text.kpk", [flash(cpu=ordinals, note="x" * (256 << 10))])
    write(out, "ranges.kpk", [flash(cpu=list(range(1, 100001)))])
    settings = {
        "header": {"schema_version": 3, "compat_id": {"fwparam": "e" * 40},
                   "user_account": "tester", "date_saved": "2023-01-01T10:00:00"},
        "padding": list(range(50000)),
    }
    write(out, "settings.kpk", [{"__class__": "WriteSettings", "cpu": ordinals, "file": "big.settings"}],
          {"software/big.settings": msgpack.packb(settings, use_bin_type=True)})
    branch = {"__class__": "FlashAlternatives", "alternatives": [flash(**{f"a{i}": i for i in range(30000)})]}
    branch.update({f"b{i}": i for i in range(30000)})
    write(out, "keys.kpk", [branch])
    write(out, "good.kpk", [{"__class__": "FlashMaster", "file": "SW0650-50v04.hex"}, flash(cpu=[2, 3])])


if __name__ == "__main__":
    main()
