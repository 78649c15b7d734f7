"""Writes the archives that the package tests read, with Python's zipfile and msgpack.

Usage: make_packages.py OUT_DIR. Run with /usr/bin/python3 (Debian's msgpack).
"""
import io
import json
import os
import struct
import sys
import warnings
import zipfile
import zlib

import msgpack

DEFLATED = zipfile.ZIP_DEFLATED
STORED = zipfile.ZIP_STORED
IMAGE = bytes(range(256)) * 64

MANIFEST = {
    "header": {
        "header-version": 1,
        "version": [0, 0, 0],
        ".creation-date": "2021-06-02T08:30:00",
    },
    "packed": {"at": "2019-03-01 10:15 CET"},
    "content": {
        "program": [{"__class__": "Flash", "file": "SW0650-50v04.bin"}],
        "sha1": {"settings": "a" * 40, "other": "b" * 40, "coldef": ["c" * 40, "D" * 40]},
    },
}
OLD_MANIFEST = {
    "version": [1, 2, 3],
    "program": [],
    "data": [{"__class__": "WriteSettings", "file": "x.settings"}],
    "packed": {"at": "2019-03-01 10:15 CET"},
}


def zip_bytes(members, compression=STORED):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as z:
        for name, data in members:
            if data is None:
                z.writestr(zipfile.ZipInfo(name), b"")  # a folder entry
            else:
                z.writestr(name, data)
    return buffer.getvalue()


def write(out, name, members, compression=DEFLATED):
    with open(os.path.join(out, name), "wb") as f:
        f.write(zip_bytes(members, compression))


def lying_members(out):
    """Members whose sizes in the local header and the directory are false: "short.bin" is
    stored and claims 10 of its 4096 bytes (compressed and uncompressed); "bomb.bin" is 1 MiB of
    zeros deflated that claims to unpack to 10 bytes."""
    data = bytearray(zip_bytes([("short.bin", b"A" * 4096), ("bomb.bin", bytes(1 << 20))],
                               DEFLATED))
    headers = [(b"PK\x03\x04", 18), (b"PK\x01\x02", 20)]
    for signature, offset in headers:
        at = -1
        for index in range(2):
            at = data.find(signature, at + 1)
            size_at = at + offset
            if index == 0:
                struct.pack_into("<II", data, size_at, 10, 10)
            else:
                struct.pack_into("<I", data, size_at + 4, 10)
    with open(os.path.join(out, "liar.kpk"), "wb") as f:
        f.write(data)


def claimed_size(data, name, size):
    """The archive with the uncompressed size of the member `name` set to `size` in its local
    header and in the central directory; its bytes stay as they are."""
    data = bytearray(data)
    encoded = name.encode()
    for signature, size_at, name_at in [(b"PK\x03\x04", 22, 30), (b"PK\x01\x02", 24, 46)]:
        at = data.find(signature)
        while at >= 0 and data[at + name_at:at + name_at + len(encoded)] != encoded:
            at = data.find(signature, at + 1)
        struct.pack_into("<I", data, at + size_at, size)
    return bytes(data)


def claiming_members(out):
    """"claims.kpk": the member "claim.bin" (ten bytes, deflated) claims 1 GiB - 1, just under the
    default cap; "nested.zip" is a stored archive whose one entry makes the same claim."""
    claim = (1 << 30) - 1
    inner = claimed_size(zip_bytes([("claim.bin", b"0123456789")], DEFLATED), "claim.bin", claim)
    outer = zip_bytes([("claim.bin", b"0123456789"), ("nested.zip", inner)], DEFLATED)
    with open(os.path.join(out, "claims.kpk"), "wb") as f:
        f.write(claimed_size(outer, "claim.bin", claim))


def damaged_members(out):
    """"damaged.kpk" holds "longer.bin", deflated text with 16 bytes of its compressed data zeroed at
    the first place where they still inflate to the end, to more bytes than the directory says;
    "flipped.kpk" holds "flipped.bin", stored, with one byte changed. Sizes and CRC-32s in the headers stay."""
    text = b"".join(b":%08X\n" % (i * 2654435761 & 0xFFFFFFFF) for i in range(4000))
    data = bytearray(zip_bytes([("longer.bin", text)], DEFLATED))
    start = 30 + len("longer.bin")
    compressed_size = struct.unpack_from("<I", data, 18)[0]
    for offset in range(compressed_size // 2, compressed_size - 16):
        damaged = bytes(data[start:start + offset]) + bytes(16) + bytes(data[start + offset + 16:start + compressed_size])
        inflater = zlib.decompressobj(-15)
        try:
            inflated = inflater.decompress(damaged)
        except zlib.error:
            continue
        if inflater.eof and len(inflated) > len(text):
            data[start:start + compressed_size] = damaged
            break
    else:
        raise SystemExit("no place to damage longer.bin")
    flipped = bytearray(zip_bytes([("flipped.bin", b"B" * 4096)], STORED))
    flipped[30 + len("flipped.bin") + 100] ^= 0x01
    with open(os.path.join(out, "damaged.kpk"), "wb") as f:
        f.write(data)
    with open(os.path.join(out, "flipped.kpk"), "wb") as f:
        f.write(flipped)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    kpk = msgpack.packb(MANIFEST, use_bin_type=True)
    nested_one = zip_bytes([("inner.bin", IMAGE)])
    write(out, "package.kpk", [
        ("kpk.msgpack", kpk),
        ("software/", None),
        ("software/SW0650-50v04.bin", IMAGE),
        ("software/nested.zip", nested_one),
        ("software/two.zip", zip_bytes([("a.bin", b"a"), ("b.bin", b"b")])),
        ("software/folder.zip", zip_bytes([("only/", None)])),
        ("software/empty.zip", zip_bytes([])),
        ("software/deep.zip", zip_bytes([("inner.zip", nested_one)])),
        ("software/zeros.bin", bytes(2 << 20)),
    ])
    write(out, "both.kpk", [("kpk.msgpack", kpk), ("main.n3s", kpk)])
    write(out, "inside.kpk", [("software/kpk.msgpack", kpk), ("x/main.n3s.bak", kpk)])
    write(out, "old.kpk", [("main.n3s", msgpack.packb(OLD_MANIFEST, use_bin_type=True))])
    write(out, "binkeys.kpk", [("kpk.msgpack", msgpack.packb({b"header": 1}, use_bin_type=True))])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # zipfile warns of the duplicate name, as it should
        write(out, "twice.kpk", [("kpk.msgpack", kpk), ("kpk.msgpack", kpk)])
    lying_members(out)
    claiming_members(out)
    damaged_members(out)

    settings = json.dumps({"header": {"sha1": "0" * 40}}).encode()
    with open(os.path.join(out, "plain.settings"), "wb") as f:
        f.write(settings)
    write(out, "zipped.settings", [("plain.settings", settings), ("second", b"x")])
    write(out, "double.settings", [("inner.zip", zip_bytes([("plain.settings", settings)]))])
    write(out, "folder_first.settings", [("dir/", None), ("plain.settings", settings)])
    write(out, "empty.settings", [])

    # Central-directory order as Python reads it, for comparison with our listing.
    names = {n: zipfile.ZipFile(os.path.join(out, n)).namelist()
             for n in ("package.kpk", "twice.kpk")}
    with open(os.path.join(out, "names.json"), "w") as f:
        json.dump(names, f)


if __name__ == "__main__":
    main()
