#!/usr/bin/python3
"""Writes project-data configurations with Debian's python3-msgpack, and the expectations that
Python's standard library gives for them, into the folder named by the first argument.

Each configuration is <name>.msgpack (the map under project_configuration); expect.json holds
the reserved words, UUID versions and dependency orders that the tests compare against.
"""
import graphlib
import json
import keyword
import os
import random
import sys
import uuid

import msgpack

RNG = random.Random(20261215)


class Pairs:
    """A map written entry by entry, so that keys Python deems equal (5 and 5.0) both stay."""

    def __init__(self, items):
        self.items = items


PACKER = msgpack.Packer(use_bin_type=True)


def packb(obj):
    if isinstance(obj, (Pairs, dict)):
        items = obj.items if isinstance(obj, Pairs) else list(obj.items())
        return PACKER.pack_map_header(len(items)) + b"".join(packb(k) + packb(v) for k, v in items)
    if isinstance(obj, list):
        return PACKER.pack_array_header(len(obj)) + b"".join(packb(x) for x in obj)
    return PACKER.pack(obj)


def uid():
    return str(uuid.UUID(int=RNG.getrandbits(128), version=4))


def member(datatype, **fields):
    out = {"datatype": datatype}
    out.update(fields)
    return out


def realistic():
    """Every section, nested types, a union with its selector and mixed key kinds."""
    c_len, e_mode, v_off, v_on, b_flags, v_b0, v_b1 = (uid() for _ in range(7))
    inner, outer, log, un = uid(), uid(), uid(), uid()
    m = [uid() for _ in range(12)]
    config = {
        "metadata": {"word_size": 4, "id": {"version_semantic": "1.2.3-rc.1"},
                     "safe_settings": {"crc32_init": 1}, "unknown metadata": True},
        "constants": {c_len: {"value": 3, "domain": "fwparam", "name_base": "table length"}},
        "enums": {e_mode: {"domain": "fwparam", "variants": {
            v_off: {"value": 0, "name_c": "OFF"}, v_on: {"value": 1, "docstring": "Motor on."}}}},
        "bitfields": {b_flags: {"domain": "fwparam", "datatype": "u16", "variants": {
            v_b0: {"value": 0}, v_b1: {"value": 3}}}},
        "composite_types": {
            inner: {"members": {
                m[0]: member("u8", value=b"AB", array_length=2),
                m[1]: member("fp1616", value=[5.0], allowlist=[[1.0, 2.5], 5.0]),
            }},
            outer: {"interface": "fwparam", "type_number": 7, "safe": True,
                    "docstring": {"brief": "Outer.", "details": "More."},
                    "members": {
                        m[2]: member("enum[%s]" % e_mode, value="variant[%s]" % v_on),
                        m[3]: member("composite[%s]" % inner, value_overrides=[
                            {"path": [m[0]], "value": "AB"}]),
                        m[4]: member("bitfield[%s]" % b_flags, value=[9]),
                        m[5]: member("u16", array_length="constant[%s]" % c_len,
                                     value=[1, 2, 3], alignment=4),
                        m[6]: member("union[%s]" % un, selector_parameter=[outer, m[2]]),
                        m[7]: member("usize", value=5,
                                     visible_ifs=[{"selector_setting": "variant[%s]" % v_on,
                                                   "selector_parameter": [outer, m[2]]}]),
                    }},
            log: {"interface": "fwlog", "type_number": 300,
                  "template_positional": "Speed %d of %d, %s\u201d",
                  "members": {m[8]: member("u8"), m[9]: member("i16", array_length=2)}},
        },
        "union_types": {un: {"members": {
            m[10]: member("u32", selector_setting="variant[%s]" % v_off),
            m[11]: member("u8", array_length=5, selector_setting=1)}}},
        "memory_views": {uid(): {"paths": [[outer, m[2]]], "name_base": "mode view"}},
    }
    ids = {"constant": c_len, "enum": e_mode, "variant_off": v_off, "variant_on": v_on,
           "bitfield": b_flags, "inner": inner, "outer": outer, "log": log, "union": un,
           "members": m}
    return config, ids


def three_faults():
    """A misspelt member field, a value of the wrong type and a dangling reference."""
    a, b, ma, mb, mc = (uid() for _ in range(5))
    missing = uid()
    config = {"composite_types": {
        a: {"members": {ma: {"datatyp": "u8"}, mb: member("u8", alignment="four")}},
        b: {"members": {mc: member("composite[%s]" % missing)}},
    }}
    return config, {"a": a, "b": b, "ma": ma, "mb": mb, "mc": mc, "missing": missing}


def odd_keys():
    """Keys that are no field names or UUID texts: an integer beside a real of the same value,
    bytes beside the same text, and a UUID of version 1."""
    a, m = uid(), uid()
    config = {"composite_types": {
        a: Pairs([("members", {m: member("u8", value=[5, 5.0]), m.encode(): member("u8")}),
                  (5, True), (5.0, False)]),
        str(uuid.uuid1()): {"members": {uid(): member("u8")}},
    }}
    return config, {"a": a, "m": m}


def duplicate():
    shared = uid()
    a = uid()
    config = {
        "constants": {shared: {"value": 1, "domain": "fwparam"}},
        "composite_types": {a: {"members": {shared: member("u8")}}},
    }
    return config, {"shared": shared, "a": a}


def chain(depth):
    """Composites nested `depth` levels deep, outermost first."""
    keys = [uid() for _ in range(depth)]
    types = {}
    for i, k in enumerate(keys):
        inner = member("composite[%s]" % keys[i + 1]) if i + 1 < depth else member("u8")
        types[k] = {"members": {uid(): inner}}
    return {"composite_types": types}, {"keys": keys}


def cycle():
    a, b = uid(), uid()
    config = {"composite_types": {
        a: {"members": {uid(): member("composite[%s]" % b)}},
        b: {"members": {uid(): member("composite[%s]" % a)}},
    }}
    return config, {"a": a, "b": b}


def graph(n, edges, with_cycle):
    """Random composites and unions referring to each other (and to enums), with the order that
    graphlib.TopologicalSorter gives for the nodes in the documented insertion order."""
    keys = [uid() for _ in range(n)]
    enum_key = uid()
    is_union = [RNG.random() < 0.3 for _ in range(n)]
    numbers = [RNG.choice([None, 1, 2, 3]) for _ in range(n)]
    refs = {i: [] for i in range(n)}
    for _ in range(edges):
        i, j = RNG.randrange(n), RNG.randrange(n)
        if i == j:
            continue
        if not with_cycle and i > j:
            i, j = j, i
        refs[j].append(i)  # j contains i
    if with_cycle:
        refs[0].append(n - 1)
        refs[n - 1].append(0)
    composites, unions = {}, {}
    for j in range(n):
        members = {}
        for i in refs[j]:
            kind = "union" if is_union[i] else "composite"
            members[uid()] = member("%s[%s]" % (kind, keys[i]))
        members[uid()] = member("enum[%s]" % enum_key, value="variant[%s]" % VARIANT)
        if is_union[j]:
            unions[keys[j]] = {"members": members}
        else:
            entry = {"members": members}
            if numbers[j] is not None:
                entry["interface"] = "fwpnpd"
                entry["type_number"] = numbers[j]
            composites[keys[j]] = entry
    config = {
        "enums": {enum_key: {"domain": "fwpnpd", "variants": {VARIANT: {"value": 0}}}},
        "composite_types": composites,
        "union_types": unions,
    }
    # Type numbers are unique per interface: make them so.
    used = set()
    for k, entry in composites.items():
        if "type_number" in entry:
            while entry["type_number"] in used:
                entry["type_number"] += 1
            used.add(entry["type_number"])
    order_nodes = sorted(composites, key=lambda k: composites[k].get("type_number", 0))
    order_nodes += list(unions)
    ts = graphlib.TopologicalSorter()
    for k in order_nodes:
        entry = composites.get(k) or unions[k]
        preds = [v["datatype"].split("[")[1][:-1] for v in entry["members"].values()]
        ts.add(k, *preds)
    try:
        order = list(ts.static_order())
        cyclic = False
    except graphlib.CycleError:
        order, cyclic = [], True
    return config, {"order": order, "cycle": cyclic}


VARIANT = uid()


def uuid_cases():
    cases = []
    for u in [uuid.uuid1(), uuid.uuid3(uuid.NAMESPACE_DNS, "a"), uuid.uuid4(), uuid.uuid4(),
              uuid.uuid5(uuid.NAMESPACE_URL, "b")]:
        cases.append(u)
        # The same digits with the variant bits of Microsoft, NCS and the future.
        for variant_bits in (0xC0, 0x00, 0xE0):
            b = bytearray(u.bytes)
            b[8] = (b[8] & 0x1F) | variant_bits
            cases.append(uuid.UUID(bytes=bytes(b)))
    out = []
    for u in cases:
        out.append({"forms": [str(u), u.hex, "{%s}" % str(u).upper(), u.urn], "canonical": str(u),
                    "version": u.version if u.variant == uuid.RFC_4122 else None})
    return out


def main():
    folder = sys.argv[1]
    expect = {"kwlist": keyword.kwlist, "uuids": uuid_cases(), "graphs": []}
    fixtures = {"realistic": realistic(), "three_faults": three_faults(), "odd_keys": odd_keys(),
                "duplicate": duplicate(), "cycle": cycle(), "deep_ok": chain(64),
                "too_deep": chain(66)}
    for i, (n, e, cyc) in enumerate([(6, 8, False), (20, 40, False), (40, 120, False),
                                     (12, 20, True)]):
        name = "graph%d" % i
        config, info = graph(n, e, cyc)
        fixtures[name] = (config, info)
        expect["graphs"].append(name)
    for name, (config, ids) in fixtures.items():
        with open(os.path.join(folder, name + ".msgpack"), "wb") as f:
            f.write(packb(config))
        expect[name] = ids
    with open(os.path.join(folder, "expect.json"), "w") as f:
        json.dump(expect, f)


if __name__ == "__main__":
    main()
