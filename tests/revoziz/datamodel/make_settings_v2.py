"""Writes a legacy settings definition whose default blocks carry valid CRCs, and version-2
settings maps for it, into the folder given, with the block bytes and masks expected.

Usage: make_settings_v2.py FOLDER SAFETY_INIT SAFETY_XOR (hex). Needs Debian's python3-msgpack
and python3-crcmod, so it runs with /usr/bin/python3.

Files: definition.msgpack (block ids as integers), definition.zip (its JSON as the one member,
block ids as decimal text), other_definition.msgpack (another digest, and no collection);
full.json (base64 as text, no mask_data), full.msgpack (base64 as byte strings, mask_data
null), masked.msgpack, stale.json (one row missing under a stored CRC); expected.json.
"""
import base64
import copy
import json
import os
import struct
import sys
import zipfile

import crcmod
import msgpack

SHA1 = "89abcdef0123456789abcdef0123456789abcdef"


def arc(init):
    return crcmod.mkCrcFun(0x18005, initCrc=init, rev=True, xorOut=0)


def b64(data):
    return base64.b64encode(bytes(data)).decode()


def member(typ, cls, name, length, offset, size, extra=None):
    return [typ, cls, name, length, [offset, size], extra or {}]


def legitimize(data, safe, init, xor):
    n = len(data)
    if safe:
        data[n - 4:n - 2] = struct.pack("<H", arc(init)(bytes(data[:n - 4])) ^ xor)
    data[n - 2:] = struct.pack("<H", arc(0)(bytes(data[:n - 2])))


def main():
    folder, init, xor = sys.argv[1], int(sys.argv[2], 16), int(sys.argv[3], 16)

    main_default = bytearray(28)
    main_default[0:2] = struct.pack("<H", 0x0707)
    main_default[2:10] = bytes([1, 0, 2, 0, 1, 0, 2, 0])
    main_default[10:18] = b"default\0"
    main_default[20] = 0xEE  # padding
    safe_default = bytearray(struct.pack("<I", 0x01020304) + struct.pack("<H", 0xABCD) + bytes(4))
    plain_default = bytearray([9, 8, 0, 0])
    legitimize(main_default, False, init, xor)
    legitimize(safe_default, True, init, xor)
    legitimize(plain_default, False, init, xor)

    definition = {
        "SHA1": SHA1,
        "consts": {"SIGN_OFF_CRC_CLEARED": 0xABCD},
        "enums": {}, "bitdefs": {}, "units": {},
        "schematic": {"functions": {}, "outputs": {}},
        "collection": [[7, "Main", "main"], [3, "Safe", "safe"], [5, "Plain", "plain"]],
        "blocks": {
            7: {"typName": "MainT", "defaultData": b64(main_default), "members": [
                member("u16", None, "settingDataId", 0, 0, 2),
                member("struct", "Level", "levels", 2, 2, 8),
                member("str", None, "name", 8, 10, 8),
                member("bit", None, "flags", 10, 18, 2),
                member("u8", None, "x__pad0", 0, 20, 1),
                member("u8", None, "mode", 0, 21, 1),
                member("u16", None, "vals", 2, 22, 4),
                member("u16", None, "crc16", 0, 26, 2)]},
            3: {"typName": "SafeT", "defaultData": b64(safe_default), "members": [
                member("u32", None, "value", 0, 0, 4),
                member("u16", None, "_safeSignOffCRC", 0, 4, 2),
                member("u16", None, "_safetyCRC", 0, 6, 2),
                member("u16", None, "crc16", 0, 8, 2)]},
            5: {"typName": "PlainT", "defaultData": b64(plain_default), "members": [
                member("u8", None, "p1", 0, 0, 1),
                member("u8", None, "p2", 0, 1, 1),
                member("u16", None, "crc16", 0, 2, 2)]},
        },
        "structs": {"Level": {"defaultData": b64(bytes([1, 0, 2, 0])), "members": [
            member("u16", None, "min", 0, 0, 2), member("u16", None, "max", 0, 2, 2)]}},
        "unions": {},
        "tree": [],
    }
    with open(os.path.join(folder, "definition.msgpack"), "wb") as f:
        f.write(msgpack.packb(definition, use_bin_type=True))
    with zipfile.ZipFile(os.path.join(folder, "definition.zip"), "w") as z:
        z.writestr("definition.json", json.dumps(definition))
    other = copy.deepcopy(definition)
    other["SHA1"] = "ffffffffffffffffffffffffffffffffffffffff"
    del other["collection"]
    with open(os.path.join(folder, "other_definition.msgpack"), "wb") as f:
        f.write(msgpack.packb(other, use_bin_type=True))

    # The values the file stores: (short-form path, type, offset, bytes) of Main and Safe.
    main = bytearray(main_default)
    safe = bytearray(safe_default)
    values = [
        ("Main", "settingDataId", "u16", 0, struct.pack("<H", 0x0707)),
        ("Main", "levels[0].min", "u16", 2, struct.pack("<H", 10)),
        ("Main", "levels[0].max", "u16", 4, struct.pack("<H", 20)),
        ("Main", "levels[1].min", "u16", 6, struct.pack("<H", 30)),
        ("Main", "levels[1].max", "u16", 8, struct.pack("<H", 40)),
        ("Main", "name", "str", 10, b"written\0"),
        ("Main", "mode", "u8", 21, bytes([3])),
        ("Main", "vals[0]", "u16", 22, struct.pack("<H", 0x1111)),
        ("Main", "vals[1]", "u16", 24, struct.pack("<H", 0x2222)),
        ("Safe", "value", "u32", 0, struct.pack("<I", 0xCAFEBABE)),
        ("Safe", "_safeSignOffCRC", "u16", 4, struct.pack("<H", 0x5555)),
    ]
    for block, _, _, offset, data in values:
        target = main if block == "Main" else safe
        target[offset:offset + len(data)] = data
    # Bits 0, 3 and 9 of flags are set; a bit's row holds one byte.
    bits = {0: 1, 3: 1, 9: 1}
    main[18] = 0b00001001
    main[19] = 0b00000010
    legitimize(main, False, init, xor)
    legitimize(safe, True, init, xor)

    def rows(as_bytes, skip=()):
        out = []
        enc = (lambda d: b64(d).encode()) if as_bytes else b64
        for block, path, typ, offset, data in values:
            if path in skip:
                continue
            out.append([block + "." + path, typ, enc(data), enc(bytes(len(data)))])
        for i in range(10):
            out.append(["Main.flags[%d]" % i, "bit", enc(bytes([bits.get(i, 0)])), enc(b"\0")])
        out.append(["Main.crc16", "u16", enc(main[26:28]), enc(b"\0\0")])
        out.append(["Safe._safetyCRC", "u16", enc(safe[6:8]), enc(b"\0\0")])
        out.append(["Safe.crc16", "u16", enc(safe[8:10]), enc(b"\0\0")])
        out.append(["Main.x__pad0", "u8", enc(b"\x55"), enc(b"\0")])  # padding: skipped
        out.append(["Main.gone", "u16", enc(b"\x01\x02"), enc(b"\0\0")])  # no such node
        return out

    header = {"sha1": SHA1.upper(), "saved": "2024-05-06T07:08:09", "modified": {},
              "device_read": {}, "modified_from_file": None}
    full = {"header": header, "data": rows(False), "comments": {}}
    with open(os.path.join(folder, "full.json"), "w") as f:
        json.dump(full, f)
    full_bytes = {"header": header, "data": rows(True), "comments": {}, "mask_data": None}
    with open(os.path.join(folder, "full.msgpack"), "wb") as f:
        f.write(msgpack.packb(full_bytes, use_bin_type=True))

    mask_data = {
        "Main.levels.levels[0].min": b64(b"\0\0"),
        "Main.levels.levels[0].max": b64(b"\xff\xff"),
        "Main.levels.levels[1].min": b64(b"\0\0"),
        "Main.levels.levels[1].max": b64(b"\0\0"),
        "Main.flags.flags[3]": b64(b"\0"),
        "Safe": b64(bytes(10)),
        "Plain": b64(b"\xff" * 4),
    }
    masked = {"header": header, "data": rows(False), "comments": {}, "mask_data": mask_data}
    with open(os.path.join(folder, "masked.msgpack"), "wb") as f:
        f.write(msgpack.packb(masked, use_bin_type=True))
    main_mask = bytearray(b"\xff" * 28)
    main_mask[2:4] = b"\0\0"
    main_mask[6:10] = bytes(4)
    main_mask[18] = 0xFF & ~(1 << 3)

    stale = {"header": header, "data": rows(False, skip=("mode",)), "comments": {}}
    with open(os.path.join(folder, "stale.json"), "w") as f:
        json.dump(stale, f)

    expected = {
        "blocks": {"Main": main.hex(), "Safe": safe.hex(), "Plain": plain_default.hex()},
        "masks": {"Main": main_mask.hex(), "Safe": bytes(10).hex(), "Plain": "ff" * 4},
        "stale_main": None,
    }
    stale_main = bytearray(main)
    stale_main[21] = main_default[21]
    expected["stale_main"] = stale_main.hex()
    with open(os.path.join(folder, "expected.json"), "w") as f:
        json.dump(expected, f)


main()
