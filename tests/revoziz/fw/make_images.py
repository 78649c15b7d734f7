"""Produces HEX and S-record images with srec_cat and objcopy, and what srec_cat says they hold.

Usage: make_images.py OUTDIR SEED. Writes OUTDIR/manifest.txt with one line per image:
"<image file> <expected flat binary> <lowest address, hex>", the binary being srec_cat's own
reading of the image with gaps filled with 0xFF.
"""
import os
import random
import re
import subprocess
import sys

# (producer, address limit, srec_cat output options or objcopy target)
SREC_CAT_FORMATS = [
    ("hex16", 0x10000, ["-intel", "--address-length=2"]),
    ("hex20", 0x100000, ["-intel", "--address-length=3"]),
    ("hex32", 0x100000000, ["-intel", "--address-length=4"]),
    ("s19", 0x10000, ["-motorola", "--address-length=2"]),
    ("s28", 0x1000000, ["-motorola", "--address-length=3"]),
    ("s37", 0x100000000, ["-motorola", "--address-length=4"]),
]
BASES = [0, 0x100, 0x8000, 0x20000, 0x200000, 0x08000000, 0xFFFF0000]


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def lowest_address(path, fmt):
    out = subprocess.run(["srec_info", path, fmt], check=True, capture_output=True, text=True)
    match = re.search(r"Data:\s+([0-9A-Fa-f]+)", out.stdout)
    return int(match.group(1), 16)


def expected(path, fmt, out_bin):
    low = lowest_address(path, fmt)
    run(["srec_cat", "(", path, fmt, "-fill", "0xFF", "-over", path, fmt, ")",
         "-offset", "-0x%X" % low, "-o", out_bin, "-binary"])
    return low


def pieces(rng, limit):
    base = rng.choice([b for b in BASES if b < limit // 2])
    room = min(limit - base, 0x30000)
    address, result = base + rng.randrange(0, 64), []
    for _ in range(rng.randint(1, 4)):
        size = rng.randint(1, 700)
        if address + size > base + room:
            break
        result.append((address, bytes(rng.randrange(256) for _ in range(size))))
        address += size + rng.choice([0, 1, 3, 16, 255, 4096, 70000 if room > 0x20000 else 5])
    return result or [(base, b"\x42")]


def main():
    outdir, seed = sys.argv[1], int(sys.argv[2])
    rng = random.Random(seed)
    lines = []
    for index in range(24):
        name, limit, options = SREC_CAT_FORMATS[index % len(SREC_CAT_FORMATS)]
        stem = os.path.join(outdir, "case%02d" % index)
        args = ["srec_cat"]
        for k, (address, data) in enumerate(pieces(rng, limit)):
            piece = "%s_piece%d.bin" % (stem, k)
            with open(piece, "wb") as f:
                f.write(data)
            args += [piece, "-binary", "-offset", "0x%X" % address]
        image = "%s.%s" % (stem, name)
        run(args + ["-o", image] + options + ["-line-length=%d" % rng.choice([44, 76, 140])])
        fmt = options[0]
        low = expected(image, fmt, stem + ".bin")
        lines.append("%s %s %x" % (image, stem + ".bin", low))
        # objcopy converts the same image to the other family, in its own record widths.
        if fmt == "-intel":
            target, extra, conv_fmt = "srec", rng.choice([[], ["--srec-forceS3"]]), "-motorola"
        else:
            target, extra, conv_fmt = "ihex", [], "-intel"
        if fmt == "-intel":
            source = "ihex"
        else:
            source = "srec"
        converted = "%s_objcopy.%s" % (stem, target)
        run(["objcopy", "-I", source, "-O", target] + extra + [image, converted])
        low = expected(converted, conv_fmt, stem + "_objcopy.bin")
        lines.append("%s %s %x" % (converted, stem + "_objcopy.bin", low))
    with open(os.path.join(outdir, "manifest.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
