"""The peer of bench/plan_files: Python's zipfile and msgpack over the same cache of packages.

  plan_files.py make DIR   writes 200 KPK packages below DIR (ten folders), each with a manifest
                           of a few program nodes and its firmware members; the I/O boards'
                           firmware is always newer than the benchmark's device runs, so the
                           packages that upgrade its main MCU give a strong recommendation
  plan_files.py read DIR   opens every package, decodes its manifest once and prints the seconds
                           it took, timed inside this process
"""
import os
import sys
import time
import zipfile

import msgpack

COUNT = 200


def manifest(i):
    major = 50 + i % 40
    return {
        "header": {"header-version": 1, "version": [0, 0, 0],
                   ".creation-date": f"2023-{1 + i % 12:02}-{1 + i % 28:02}T08:00:00"},
        "content": {
            "program": [
                {"__class__": "MinFlashingVersionCheck", "version": 1},
                {"__class__": "NameCheck", "name": "ZV-TX"},
                {"__class__": "FlashMaster", "cpu": [1], "file": f"SW0650-{major:02}v{1 + i % 9:02}.hex"},
                {"__class__": "FlashAlternatives", "cpu": [[2, 4]], "conditions": [[651, 2, 0, 0]],
                 "alternatives": [
                     {"__class__": "Flash", "file": f"SW0651-01v{2 + i % 5:02}.hex"},
                     {"__class__": "FlashBlob", "cpu": [1], "file": "DDB0001-01v02.blob"}]},
            ],
            "sha1": {"settings": "a" * 40, "memmap": "b" * 40, "coldef": ["c" * 40]},
        },
    }


def make(out):
    image = (b":10000000" + b"00" * 16 + b"F0\n") * 256
    for i in range(COUNT):
        folder = os.path.join(out, f"group{i % 10}")
        os.makedirs(folder, exist_ok=True)
        m = manifest(i)
        with zipfile.ZipFile(os.path.join(folder, f"SW0650-50v{i:03}.kpk"), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("kpk.msgpack", msgpack.packb(m))
            for node in m["content"]["program"]:
                for n in [node] + node.get("alternatives", []):
                    if "file" in n:
                        z.writestr("software/" + n["file"], image)


def read(root):
    start = time.perf_counter()
    decoded = 0
    for folder, _, files in os.walk(root):
        for name in files:
            if name.endswith(".kpk"):
                with zipfile.ZipFile(os.path.join(folder, name)) as z:
                    msgpack.unpackb(z.read("kpk.msgpack"))
                    decoded += 1
    elapsed = time.perf_counter() - start
    assert decoded == COUNT
    print(f"{elapsed:.6f}")


if __name__ == "__main__":
    {"make": make, "read": read}[sys.argv[1]](sys.argv[2])
