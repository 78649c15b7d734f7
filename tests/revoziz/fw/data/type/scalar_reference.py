#!/usr/bin/env python3
"""Reference table for the firmware scalar types, computed with Python's struct and round.

Lines:  pack <type> <value> <hex bytes | error>
        unpack <type> <hex bytes> <value>
        invert <type> <value> <value | error>
Integers are decimal; reals are written with float.hex() so that they read back exactly.

  scalar_reference.py            print the table
  scalar_reference.py --check F  exit 1 unless F holds exactly this table
"""
import math
import random
import struct
import sys

INTEGER = {  # name: (struct format, signed, bits)
    "u8": ("<B", False, 8), "i8": ("<b", True, 8),
    "u16": ("<H", False, 16), "i16": ("<h", True, 16),
    "u32": ("<I", False, 32), "i32": ("<i", True, 32),
    "u64": ("<Q", False, 64), "i64": ("<q", True, 64),
    "utf8": ("<B", False, 8), "bin": ("<B", False, 8),
}
FIXED = {  # name: (struct format, scale)
    "fp0412": ("<h", 4096), "fp0824": ("<i", 16777216), "fp1616": ("<i", 65536),
}


def lit(v):
    return v.hex() if isinstance(v, float) else str(v)


def pack(name, v):
    try:
        if name in INTEGER:
            return struct.pack(INTEGER[name][0], v).hex()
        fmt, scale = FIXED[name]
        return struct.pack(fmt, round(v * scale)).hex()
    except (struct.error, ValueError, OverflowError):
        return "error"


def unpack(name, data):
    if name in INTEGER:
        return struct.unpack(INTEGER[name][0], data)[0]
    fmt, scale = FIXED[name]
    return struct.unpack(fmt, data)[0] / scale


def bounds(name):
    _, signed, bits = INTEGER[name]
    return (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)


def invert(name, v):
    lo, hi = bounds(name)
    if not (lo <= v <= hi):
        return "error"
    r = v ^ 255 if name == "bin" else (-v if INTEGER[name][1] else hi - v)
    return r if lo <= r <= hi else "error"


def lines():
    rng = random.Random(20261215)
    out = []
    for name in INTEGER:
        lo, hi = bounds(name)
        values = [lo - 1, lo, lo + 1, -1, 0, 1, 2, hi - 1, hi, hi + 1,
                  -(1 << 63) - 1, -(1 << 63), (1 << 64) - 1, 1 << 64]
        values += [rng.randint(lo, hi) for _ in range(40)]
        values += [rng.randint(lo - (1 << 20), lo - 1) for _ in range(3)]
        values += [rng.randint(hi + 1, hi + (1 << 20)) for _ in range(3)]
        for v in values:
            out.append(f"pack {name} {v} {pack(name, v)}")
            out.append(f"invert {name} {v} {invert(name, v)}")
        for v in (3.0, 0.0, -1.5):
            out.append(f"pack {name} {lit(v)} error")
        size = INTEGER[name][2] // 8
        for _ in range(20):
            data = bytes(rng.randrange(256) for _ in range(size))
            out.append(f"unpack {name} {data.hex()} {unpack(name, data)}")
        for data in (b"\x00" * size, b"\xff" * size, b"\x80" + b"\x00" * (size - 1),
                     b"\x00" * (size - 1) + b"\x80", b"\xff" * (size - 1) + b"\x7f"):
            out.append(f"unpack {name} {data.hex()} {unpack(name, data)}")
    for name, (fmt, scale) in FIXED.items():
        bits = struct.calcsize(fmt) * 8
        lo_i, hi_i = -(1 << (bits - 1)), (1 << (bits - 1)) - 1
        reals = [0.0, -0.0, 1.0, -1.0, 0.5, math.nan, math.inf, -math.inf, 1e300, -1e300,
                 lo_i / scale, hi_i / scale, (hi_i + 0.5) / scale, (hi_i + 0.49) / scale,
                 (lo_i - 0.5) / scale, (lo_i - 0.51) / scale, (lo_i + 0.5) / scale,
                 (hi_i + 1) / scale, (lo_i - 1) / scale, 5e-324, -5e-324]
        # Ties after scaling go to the even integer, on both sides of zero.
        reals += [(k + 0.5) / scale for k in range(-6, 6)]
        reals += [rng.uniform(lo_i / scale * 1.01, hi_i / scale * 1.01) for _ in range(60)]
        reals += [rng.randint(lo_i, hi_i) / scale for _ in range(20)]
        for v in reals:
            out.append(f"pack {name} {lit(v)} {pack(name, v)}")
        ints = [0, 1, -1, lo_i // scale, lo_i // scale - 1, hi_i // scale, hi_i // scale + 1,
                1 << 63, -(1 << 63), (1 << 64) - 1]
        for v in ints:
            out.append(f"pack {name} {v} {pack(name, v)}")
        size = bits // 8
        for _ in range(30):
            data = bytes(rng.randrange(256) for _ in range(size))
            out.append(f"unpack {name} {data.hex()} {lit(unpack(name, data))}")
        for data in (b"\x00" * size, b"\xff" * size, b"\x00" * (size - 1) + b"\x80",
                     b"\xff" * (size - 1) + b"\x7f"):
            out.append(f"unpack {name} {data.hex()} {lit(unpack(name, data))}")
    return out


def main():
    table = "\n".join(lines()) + "\n"
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2], encoding="ascii") as f:
            if f.read() != table:
                sys.exit(f"{sys.argv[2]} is not the current table; regenerate it with {sys.argv[0]}")
        return
    sys.stdout.write(table)


if __name__ == "__main__":
    main()
