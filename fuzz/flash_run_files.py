#!/usr/bin/python3
"""Writes the packages and the device of the flashing-run fuzz target into OUT_DIR, from the
end-to-end fixture (tests/revoziz/flashing/e2e/make_flash_run_files.py) with Python's zipfile
and msgpack, without settings so that no project data is needed:

  firmware_1.kpk        version 05 of MCU 1's firmware
  firmware_1_2.kpk      version 05 of the firmwares of MCUs 1 and 2
  assets_firmware_2.kpk the assets DDB0001-02v04 for MCU 1 and version 05 of MCU 2's firmware
  flash_run.json        the tools/devsim profile of the ZV-TX (each MCU runs version 04)
  image_1.bin, image_2.bin  each firmware as it must lie from the flash's firmware start
  assets.bin            the assets as they must lie from the external flash's start

Usage: flash_run_files.py OUT_DIR. Run with /usr/bin/python3 (Debian's msgpack and crcmod).
"""
import json
import os
import sys
import zipfile

import msgpack

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "revoziz",
                                "flashing", "e2e"))
import make_flash_run_files as fixture  # noqa: E402

PACKAGES = {"firmware_1.kpk": ([1], False), "firmware_1_2.kpk": ([1, 2], False),
            "assets_firmware_2.kpk": ([2], True)}


def main():
    out = sys.argv[1]
    images, nodes = {}, {}
    for address, _, major, minor, size in fixture.MCUS:
        name = "SW%04d-%02dv05.hex" % (major, minor)
        images[address] = fixture.firmware(size, 5, address)
        node = {"__class__": "FlashMaster"} if address == 1 else {"__class__": "Flash", "cpu": [address]}
        node["file"] = name
        nodes[address] = (node, fixture.intel_hex(fixture.BASE + fixture.BOOTLOADER, images[address]))
    assets = fixture.blob(4, 10000)
    for package, (firmware, with_assets) in PACKAGES.items():
        program, members = [], []
        for address in firmware:
            node, data = nodes[address]
            program.append(node)
            members.append(("software/" + node["file"], data))
        if with_assets:
            program.append({"__class__": "FlashBlob", "file": "DDB0001-02v04.blob", "cpu": [1]})
            members.append(("software/DDB0001-02v04.blob", assets))
        header = {"header-version": 1, "version": [0, 0, 0], ".creation-date": "2026-01-05T12:00:00"}
        manifest = {"header": header,
                    "content": {"program": program, "sha1": {"settings": fixture.DIGEST}}}
        with zipfile.ZipFile(os.path.join(out, package), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("kpk.msgpack", msgpack.packb(manifest, use_bin_type=True))
            for name, data in members:
                z.writestr(name, data)
    for address in (1, 2):
        with open(os.path.join(out, "image_%d.bin" % address), "wb") as f:
            f.write(images[address])
    with open(os.path.join(out, "assets.bin"), "wb") as f:
        f.write(assets)
    profile = fixture.profile("", 1)
    profile["paced"] = False
    with open(os.path.join(out, "flash_run.json"), "w") as f:
        json.dump(profile, f)


if __name__ == "__main__":
    main()
