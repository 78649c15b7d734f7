#!/usr/bin/python3
"""Writes the packages of the flashing-run tests from the end-to-end fixture's package (which
make_flash_run_files.py wrote into OUT_DIR first), with Python's zipfile and msgpack.

Usage: make_run_files.py OUT_DIR < variants.json. Run with /usr/bin/python3 (Debian's msgpack).
Each variant is a map: "name" (the package written into OUT_DIR), "firmware" (the MCUs whose
firmware it keeps), "settings" (keep the settings file) and optionally "mislabelled" (MCUs whose
image is the version the device already runs, under the new version's name). The fixture's
assets are always left out.
"""
import json
import os
import sys
import zipfile

import msgpack

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import make_flash_run_files as fixture  # noqa: E402


def main():
    out = sys.argv[1]
    with zipfile.ZipFile(os.path.join(out, "SW0650-50v05.kpk")) as z:
        manifest = msgpack.unpackb(z.read("kpk.msgpack"), raw=False)
        members = {name: z.read(name) for name in z.namelist() if name != "kpk.msgpack"}
    sizes = {address: size for address, _, _, _, size in fixture.MCUS}
    for variant in json.load(sys.stdin):
        program, kept = [], {}
        for node in manifest["content"]["program"]:
            kind = node["__class__"]
            if kind in ("FlashMaster", "Flash"):
                address = 1 if kind == "FlashMaster" else node["cpu"][0]
                if address not in variant["firmware"]:
                    continue
                data = members["software/" + node["file"]]
                if address in variant.get("mislabelled", []):
                    image = fixture.firmware(sizes[address], 4, address)
                    data = fixture.intel_hex(fixture.BASE + fixture.BOOTLOADER, image)
            elif kind == "WriteSettings" and variant.get("settings"):
                data = members["software/" + node["file"]]
            else:
                continue
            program.append(node)
            kept["software/" + node["file"]] = data
        written = dict(manifest)
        written["content"] = dict(manifest["content"], program=program)
        with zipfile.ZipFile(os.path.join(out, variant["name"]), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("kpk.msgpack", msgpack.packb(written, use_bin_type=True))
            for name, data in kept.items():
                z.writestr(name, data)


if __name__ == "__main__":
    main()
