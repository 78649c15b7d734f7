"""Prints a small legacy settings definition as JSON, for the selection, filter and data-layer
tests: a block "Unit" of nested structs and bits whose leaves all have different names, and a block
"Twin" holding an array of two structs, so that two leaves share each name.

Standard library only.
"""
import base64
import json


def b64(data):
    return base64.b64encode(bytes(data)).decode()


def member(typ, cls, name, length, offset, size):
    return [typ, cls, name, length, [offset, size], {}]


def tree_entry(name):
    return [0, "", name, "", {}, []]


definition = {
    "SHA1": "89abcdef0123456789abcdef0123456789abcdef",
    "consts": {},
    "enums": {},
    "bitdefs": {},
    "units": {},
    "schematic": {"functions": {}, "outputs": {}},
    "collection": [[1, "Unit", "nested structs"], [2, "Twin", "array of structs"]],
    "blocks": {
        1: {"typName": "UnitT", "defaultData": b64(range(1, 11)), "members": [
            member("u16", None, "id", 0, 0, 2),
            member("struct", "Limits", "limits", 0, 2, 2),
            member("struct", "Pair", "pair", 0, 4, 3),
            member("bit", None, "flags", 8, 7, 1),
            member("u16", None, "crc16", 0, 8, 2)]},
        2: {"typName": "TwinT", "defaultData": b64(range(0x11, 0x17)), "members": [
            member("struct", "Level", "levels", 2, 0, 4),
            member("u16", None, "crc16", 0, 4, 2)]},
    },
    "structs": {
        "Limits": {"defaultData": b64(bytes(2)), "members": [
            member("u8", None, "lo", 0, 0, 1), member("u8", None, "hi", 0, 1, 1)]},
        "Pair": {"defaultData": b64(bytes(3)), "members": [
            member("u8", None, "first", 0, 0, 1), member("struct", "Inner", "inner", 0, 1, 2)]},
        "Inner": {"defaultData": b64(bytes(2)), "members": [
            member("u8", None, "second", 0, 0, 1), member("u8", None, "third", 0, 1, 1)]},
        "Level": {"defaultData": b64(bytes(2)), "members": [
            member("u8", None, "min", 0, 0, 1), member("u8", None, "max", 0, 1, 1)]},
    },
    "unions": {},
    "tree": [tree_entry("Unit"), tree_entry("Twin")],
}

print(json.dumps(definition))
