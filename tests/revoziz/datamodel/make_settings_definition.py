"""Writes a legacy settings definition as JSON (block ids as decimal text) and as MessagePack
(block ids as integers) into the folder given, with the legitimized bytes of its blocks.

Usage: make_settings_definition.py FOLDER SAFETY_INIT SAFETY_XOR (hex). Needs Debian's
python3-msgpack and python3-crcmod, so it runs with /usr/bin/python3.
"""
import base64
import json
import os
import struct
import sys

import crcmod
import msgpack

ARC_FROM = lambda init: crcmod.mkCrcFun(0x18005, initCrc=init, rev=True, xorOut=0)


def b64(data):
    return base64.b64encode(bytes(data)).decode()


def member(typ, cls, name, length, offset, size, extra=None):
    return [typ, cls, name, length, [offset, size], extra or {}]


def tree_entry(name, props=None, children=None):
    return [0, "", name, "", props or {}, children or []]


def main():
    folder, init, xor = sys.argv[1], int(sys.argv[2], 16), int(sys.argv[3], 16)

    main_default = bytearray(57)
    main_default[0:2] = struct.pack("<H", 0x0707)  # settingDataId
    main_default[14:26] = b"hello world\0"
    main_default[36] = 0xEE  # padding, still part of the block
    main_default[40] = 2  # selector picks the union's second member
    main_members = [
        member("u16", None, "settingDataId", 0, 0, 2),
        member("struct", "Level", "levels", 3, 2, 12),
        member("str", None, "name", 12, 14, 12),
        member("u16", "", "vals", 4, 26, 8, {"index_names": ["v0", "v1", "v2", "v3"],
                                            "range": [[0, 100]]}),
        member("bit", None, "flags", 10, 34, 2),
        member("u8", None, "x__pad0", 0, 36, 1),
        member("u8", None, "mode", 0, 37, 1, {"unitEnumOrBitdef": [["Modes", "Nowhere"]],
                                              "display": "hex"}),
        member("i16", None, "temp", 0, 38, 2, {"unitEnumOrBitdef": [["degC"]],
                                               "range": [[1, 10]], "display": "none"}),
        member("u8", None, "sel", 0, 40, 1),
        member("union", "Choice", "choice", 0, 41, 2),
        member("struct", "ValueSelector", "vs", 0, 43, 4),
        member("struct", "FuncBlk", "symbols", 2, 47, 8),
        member("u16", None, "crc16", 0, 55, 2),
    ]
    safe_default = bytes([1, 2, 3, 4]) + struct.pack("<H", 0xABCD) + bytes(4)
    half_default = struct.pack("<H", 0x1234) + bytes(4)
    definition = {
        "SHA1": "0123456789abcdef0123456789abcdef01234567",
        "consts": {"SIGN_OFF_CRC_CLEARED": 0xABCD, "SAFETY_CRC_INIT_VALUE": 1},
        "enums": {"Modes": [["off", 0], ["on", "switched on", 1], ["idle", 0]]},
        "bitdefs": {"Flags": [["b0", "first", 0]]},
        "units": {"degC": [0.1, -40, "%.1f degC"], "count": [3, 0, "%d x"]},
        "schematic": {"functions": {"1": {"symbols": [["Gain A", "Main.symbols[0]", []],
                                                      ["Gain B", "Main.symbols[1]", []]]}},
                      "outputs": {}},
        "collection": [[7, "Main", "main block"], [3, "Safe", "safe block"],
                       [5, "Plain", "plain block"], [9, "Half", ""]],
        "blocks": {
            7: {"typName": "MainT", "defaultData": b64(main_default), "members": main_members,
                "descr": "the main settings"},
            3: {"typName": "SafeT", "defaultData": b64(safe_default), "members": [
                member("u32", None, "value", 0, 0, 4),
                member("u16", None, "_safeSignOffCRC", 0, 4, 2),
                member("u16", None, "_safetyCRC", 0, 6, 2),
                member("u16", None, "crc16", 0, 8, 2)]},
            5: {"typName": "PlainT", "defaultData": b64(bytes(4)), "members": [
                member("u8", None, "p1", 0, 0, 1, {"access": [20, 30]}),
                member("u8", None, "p2", 0, 1, 1, {"access": [10, 40]}),
                member("u16", None, "crc16", 0, 2, 2, {"access": [20, 30]})]},
            9: {"typName": "HalfT", "defaultData": b64(half_default), "members": [
                member("u16", None, "v", 0, 0, 2),
                member("u16", None, "_safetyCRC", 0, 2, 2),
                member("u16", None, "crc16", 0, 4, 2)]},
        },
        "structs": {
            "Level": {"defaultData": b64(b"\x01\x01\x02\x02"), "members": [
                member("u16", None, "min", 0, 0, 2), member("u16", None, "max", 0, 2, 2)]},
            "ValueSelector": {"defaultData": b64(bytes(4)), "members": [
                member("u8", None, "group", 0, 0, 1), member("u8", None, "flagsAndType", 0, 1, 1),
                member("u16", None, "index", 0, 2, 2)]},
            "FuncBlk": {"defaultData": b64(bytes(4)), "members": [
                member("u8", None, "destType", 0, 0, 1), member("u8", None, "x", 0, 1, 1),
                member("u16", None, "destIndex", 0, 2, 2)]},
        },
        "unions": {"Choice": {"defaultData": b64(bytes(2)), "memberSelect": [], "members": [
            member("u16", None, "a", 0, 0, 2), member("u8", None, "b", 0, 0, 1),
            member("i16", None, "c", 0, 0, 2)]}},
        "tree": [tree_entry("Main", children=[tree_entry("choice", {"selector": "Main.sel"})]),
                 tree_entry("Safe"), tree_entry("Plain"), tree_entry("Half")],
    }

    as_json = json.loads(json.dumps(definition))  # integer keys become decimal text
    with open(os.path.join(folder, "definition.json"), "w") as f:
        json.dump(as_json, f)
    with open(os.path.join(folder, "definition.msgpack"), "wb") as f:
        f.write(msgpack.packb(definition, use_bin_type=True))

    # The blocks legitimized: settingDataId back to its default, then the CRC fields.
    arc0 = ARC_FROM(0)
    arc_init = ARC_FROM(init)
    expect = {}
    for name, data, safe in (("Main", bytearray(main_default), False),
                             ("Safe", bytearray(safe_default), True),
                             ("Half", bytearray(half_default), True)):
        n = len(data)
        if safe:
            data[n - 4:n - 2] = struct.pack("<H", arc_init(bytes(data[:n - 4])) ^ xor)
        data[n - 2:] = struct.pack("<H", arc0(bytes(data[:n - 2])))
        expect[name] = data.hex()
    with open(os.path.join(folder, "legitimized.json"), "w") as f:
        json.dump(expect, f)


main()
