"""Writes a legacy settings definition with a schematic, and the memory-map definition that
goes with it, as JSON (settings.json, memmap.json) into the folder given.

With a second argument, also writes fuzz seeds into that folder: MessagePack maps
{"settings": ..., "memmap": ...}, the fixture and hostile variants of it (needs Debian's
python3-msgpack, so run it with /usr/bin/python3 then).

Usage: make_schematic_definition.py FOLDER [SEED_FOLDER]
"""
import base64
import copy
import json
import os
import sys


def b64(data):
    return base64.b64encode(bytes(data)).decode()


def member(typ, cls, name, length, offset, size, extra=None):
    return [typ, cls, name, length, [offset, size], extra or {}]


def struct(size, members):
    return {"defaultData": b64(bytes(size)), "members": members}


def item(name, addr, size, typ, **extra):
    out = {"name": name, "addr": addr, "totSize": size, "typ": typ}
    out.update(extra)
    return out


def group(name, descr, memmap, struct_name, symbols=None):
    out = {"name": name, "descr": descr, "doc": "<p>" + name + "</p>", "memmap": memmap,
           "struct": struct_name}
    if symbols is not None:
        out["symbols"] = symbols
    return out


def settings_definition():
    main = [
        member("struct", "ValueSelector", "vs", 0, 0, 4),
        member("struct", "ValueSelector", "vs2", 0, 4, 4),
        member("struct", "FuncBlk", "symbols", 2, 8, 8),
        member("u8", None, "outcfg", 8, 16, 8),
        member("u8", None, "relay", 2, 24, 2),
    ]
    aux = [member("struct", "StaticBlk", "symbols", 2, 0, 4)]
    # Group 4's outputs are u16 words: symbol i names word i of the group's struct.
    out_symbols = [["Out %d" % i, "Main.outcfg[%d]" % i, [[["I", "words"], i, i]]]
                   for i in range(8)]
    two_refs = [[["D", "aux"], 0, 0], [["D", "aux"], 1, 1]]
    return {
        "SHA1": "5c4e0000000000000000000000000000000000aa",
        "consts": {},
        "enums": {"Modes": [["off", 0], ["on", 1]]},
        "bitdefs": {},
        "units": {},
        "schematic": {
            "inputs": {
                "1": group("Analog", "analog inputs", [["I", "analog"]], "AnalogIn"),
                "2": group("Digital", "digital inputs", [["D", "digital"], 0, 1], "DigitalIn"),
                "7": {"name": "Broken", "struct": "AnalogIn"},
            },
            "functions": {
                "3": group("Gains", "gain stages", [["D", "gains"]], "GainOut", [
                    ["Gain A", "Main.symbols[0]", [[["D", "out"]]]],
                    ["Gain B", "Main.symbols[1]", [[["D", "out"]]]]]),
                "5": group("Static", "fixed stages", [["D", "gains"]], "GainOut", [
                    ["Level 1", "Aux.symbols[0]", two_refs],
                    ["Level 2", "Aux.symbols[1]", two_refs]]),
            },
            "outputs_new": {"4": group("Outs", "outputs", [["X", "outs"]], "OutWords", out_symbols)},
            "outputs": {"Relays": [["Relay 1", "Main.relay[0]"], ["Relay 2", "Main.relay[1]"]],
                        "Ghost": [["G", "Main.relay[0]"], ["H", "Main.nothing"]]},
        },
        "collection": [[1, "Main", "main block"], [2, "Aux", "aux block"]],
        "blocks": {
            "1": {"typName": "MainT", "defaultData": b64(bytes(26)), "members": main},
            "2": {"typName": "AuxT", "defaultData": b64(bytes(4)), "members": aux},
        },
        "structs": {
            "ValueSelector": struct(4, [member("u8", None, "group", 0, 0, 1),
                                        member("u8", None, "flagsAndType", 0, 1, 1),
                                        member("u16", None, "index", 0, 2, 2)]),
            "FuncBlk": struct(4, [member("u8", None, "destType", 0, 0, 1),
                                  member("u8", None, "x", 0, 1, 1),
                                  member("u16", None, "destIndex", 0, 2, 2)]),
            "StaticBlk": struct(2, [member("u8", None, "funcSelect", 0, 0, 1,
                                           {"unitEnumOrBitdef": [["Modes"]]}),
                                    member("u8", None, "gain", 0, 1, 1)]),
            "AnalogIn": struct(10, [member("u8", None, "levels", 8, 0, 8),
                                    member("i16", None, "status", 0, 8, 2)]),
            "DigitalIn": struct(2, [member("bit", None, "bits", 16, 0, 2)]),
            "GainOut": struct(8, [member("u16", None, "out", 0, 0, 2),
                                  member("u8", None, "aux", 6, 2, 6)]),
            "OutWords": struct(16, [member("u16", None, "words", 8, 0, 16)]),
        },
        "unions": {},
        "tree": [[0, "", "Main", "", {}, []], [0, "", "Aux", "", {}, []]],
    }


def memmap_definition():
    return {
        "SHA1": "5c4e0000000000000000000000000000000000bb",
        "enums": {"State": [[["idle", 0], ["run", 1]]]},
        "bitdefs": {"Alarm": [[["low", "low level", 0], ["high", "high level", 9]]]},
        "memmaps": {
            "Input": {"totSize": 48, "items": [
                item("analog", 0, 10, "struct"),
                item("alarm", 10, 2, "u16", bitdef="Alarm", doc=["alarm word", "<b>alarm</b>"]),
                item("state", 12, 1, "u8", enum="State"),
                item("x__pad1", 13, 1, "u8"),
                item("empty", 14, 0, "u8"),
                item("flags", 14, 2, "bit", array=[12]),
                item("outs", 16, 16, "struct"),
                item("nested", 32, 8, "struct", bitdef="Alarm", members={"items": [
                    item("inner", 2, 4, "u32", bitdef="Alarm")]}),
                item("none", 40, 2, "u16", array=[0]),
            ]},
            "Debug": {"totSize": 24, "items": [
                item("digital", 0, 4, "struct", array=[2]),
                item("gains", 4, 8, "struct"),
                item("raw", 12, 9, "bin", enum="", bitdef=None),
                item("single", 21, 1, "bit"),
            ]},
            "Other": {"totSize": 2, "items": [item("thing", 0, 2, "u16")]},
        },
    }


def hostile_variants(settings, memmap):
    """(name, settings, memmap) triples that a factory must refuse or survive."""
    def variant(name, change):
        s, m = copy.deepcopy(settings), copy.deepcopy(memmap)
        change(s, m)
        return name, s, m

    def deep(s, m):
        inner = m["memmaps"]["Debug"]["items"]
        for _ in range(40):
            inner = [item("deeper", 0, 1, "struct", members={"items": inner})]
        m["memmaps"]["Debug"]["items"] = inner

    return [
        variant("item_outside", lambda s, m: m["memmaps"]["Debug"]["items"][2].update(addr=20)),
        variant("bits_overflow", lambda s, m: m["memmaps"]["Input"]["items"][5].update(array=[17])),
        variant("huge_memmap", lambda s, m: m["memmaps"]["Other"].update(totSize=1 << 40)),
        variant("bitdef_outside", lambda s, m: m["bitdefs"]["Alarm"][0].append(["far", 99])),
        variant("deep_items", deep),
        variant("bad_reference", lambda s, m: s["schematic"]["inputs"]["1"].update(
            memmap=[["I", "analog"], 0])),
        variant("huge_range", lambda s, m: s["schematic"]["inputs"]["2"].update(
            memmap=[["D", "digital"], 0, 1 << 40])),
        variant("no_outputs", lambda s, m: s["schematic"].pop("outputs")),
        variant("huge_index", lambda s, m: s["blocks"]["1"].update(
            defaultData=b64(bytes([1, 3, 0xFF, 0xFF]) + bytes(22)))),
    ]


def main():
    folder = sys.argv[1]
    settings, memmap = settings_definition(), memmap_definition()
    with open(os.path.join(folder, "settings.json"), "w") as f:
        json.dump(settings, f)
    with open(os.path.join(folder, "memmap.json"), "w") as f:
        json.dump(memmap, f)
    if len(sys.argv) > 2:
        import msgpack
        seeds = [("fixture", settings, memmap)] + hostile_variants(settings, memmap)
        for name, s, m in seeds:
            with open(os.path.join(sys.argv[2], name + ".msgpack"), "wb") as f:
                f.write(msgpack.packb({"settings": s, "memmap": m}, use_bin_type=True))


main()
