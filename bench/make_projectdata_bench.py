#!/usr/bin/python3
"""Writes a synthetic project-data configuration of realistic shape (about 10 MB of
MessagePack: thousands of composites in nesting layers, enums, bit fields, unions, constants
and references between them) to the file named by the first argument, with Debian's
python3-msgpack."""
import random
import sys
import uuid

import msgpack

RNG = random.Random(4101)
LAYERS = 8
COMPOSITES_PER_LAYER = 420
WORDS = ["motor", "speed", "limit", "channel", "gain", "offset", "timeout", "mode", "filter",
         "threshold", "output", "input", "trim", "curve", "rate", "delay", "level", "mask"]


def uid():
    return str(uuid.UUID(int=RNG.getrandbits(128), version=4))


def name():
    return " ".join(RNG.sample(WORDS, 3))


def cname():
    return "_".join(RNG.sample(WORDS, 2)) + str(RNG.randrange(100))


def main():
    constants = {uid(): {"value": RNG.randrange(1, 8), "domain": "fwparam", "name_base": name(),
                         "name_c": cname().upper()} for _ in range(400)}
    enums, variants = {}, {}
    for _ in range(900):
        vs = {uid(): {"value": i, "name_base": name(), "name_c": cname().upper(),
                      "docstring": "Selects this mode."} for i in range(8)}
        key = uid()
        enums[key] = {"domain": "fwparam", "name_base": name(), "variants": vs,
                      "docstring": {"brief": "A mode.", "details": "Chosen by the user."}}
        variants[key] = list(vs)
    bitfields = {uid(): {"domain": "fwparam", "datatype": "u16", "name_base": name(),
                         "variants": {uid(): {"value": i, "name_base": name()} for i in range(12)}}
                 for _ in range(300)}
    constant_keys, enum_keys, bitfield_keys = list(constants), list(enums), list(bitfields)

    def scalar_member():
        kind = RNG.random()
        if kind < 0.35:
            t = RNG.choice(["u8", "u16", "u32", "i16", "i32"])
            return {"datatype": t, "name_base": name(), "name_c": cname(),
                    "value": RNG.randrange(0, 100), "allowlist": [[0, 100]],
                    "docstring": "A value of the controller."}
        if kind < 0.5:
            return {"datatype": "fp1616", "name_base": name(), "value": [0.5, 1.5, 2.5],
                    "array_length": 3}
        if kind < 0.62:
            return {"datatype": "u8", "name_base": name(),
                    "array_length": "constant[%s]" % RNG.choice(constant_keys), "value": [1, 2]}
        if kind < 0.85:
            e = RNG.choice(enum_keys)
            return {"datatype": "enum[%s]" % e, "name_base": name(),
                    "value": "variant[%s]" % RNG.choice(variants[e])}
        return {"datatype": "bitfield[%s]" % RNG.choice(bitfield_keys), "name_base": name(),
                "value": [RNG.randrange(0, 4096)]}

    composites, unions = {}, {}
    layer_keys = []
    type_number = 1
    for layer in range(LAYERS):
        keys = []
        for _ in range(COMPOSITES_PER_LAYER):
            members = {uid(): scalar_member() for _ in range(RNG.randrange(8, 20))}
            if layer > 0:
                for _ in range(RNG.randrange(1, 4)):
                    members[uid()] = {"datatype": "composite[%s]" % RNG.choice(layer_keys[-1]),
                                      "name_base": name()}
                if RNG.random() < 0.3:
                    members[uid()] = {"datatype": "union[%s]" % RNG.choice(list(unions)),
                                      "name_base": name()}
            key = uid()
            entry = {"name_base": name(), "name_c_type": cname(), "members": members,
                     "docstring": {"brief": "A block of settings.", "details": "Nested."}}
            if layer == LAYERS - 1 and type_number <= 255:
                entry.update({"interface": "fwparam", "type_number": type_number, "safe": RNG.random() < 0.2})
                type_number += 1
            composites[key] = entry
            keys.append(key)
        layer_keys.append(keys)
        for _ in range(60):
            unions[uid()] = {"name_base": name(), "members": {
                uid(): {"datatype": "composite[%s]" % RNG.choice(keys), "selector_setting": i}
                for i in range(4)}}
    config = {"metadata": {"word_size": 4, "id": {"version_semantic": "3.1.0"}},
              "constants": constants, "enums": enums, "bitfields": bitfields,
              "composite_types": composites, "union_types": unions}
    with open(sys.argv[1], "wb") as f:
        f.write(msgpack.packb(config, use_bin_type=True))


if __name__ == "__main__":
    main()
