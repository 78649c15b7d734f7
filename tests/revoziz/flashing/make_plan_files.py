"""Writes the source files that the plan, tier and wizard tests read: KPK packages with
Python's zipfile and msgpack, hestpacks with zipfile and yaml, and plain files.

Usage: make_plan_files.py OUT_DIR < description.json. Run with /usr/bin/python3 (Debian's
msgpack and yaml). The description is a list of files, each a map with "kind" and "name"
(below OUT_DIR, folders made as needed) and optionally "mtime" (seconds since 1970):

  {"kind": "kpk", "manifest": {...}, "members": {"software/a.hex": "text", ...}}
  {"kind": "zip", "members": {...}}                 a ZIP archive without a manifest
  {"kind": "hestpack", "package": {...}, "members": {...}}   package_info.yaml by safe_dump
  {"kind": "raw", "text": "..."} or {"kind": "raw", "hex": "01 02"}
  {"kind": "settings", "document": {...}}           an unencrypted MessagePack settings file

Member values are texts, or {"hex": "..."} for bytes, or {"msgpack": value} for a MessagePack
encoding of the value.
"""
import json
import os
import sys
import zipfile

import msgpack
import yaml


def member_bytes(value):
    if isinstance(value, str):
        return value.encode()
    if "hex" in value:
        return bytes.fromhex(value["hex"])
    return msgpack.packb(value["msgpack"], use_bin_type=True)


def write_zip(path, members):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, value in members.items():
            z.writestr(name, member_bytes(value))


def main():
    out = sys.argv[1]
    for entry in json.load(sys.stdin):
        path = os.path.join(out, entry["name"])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        kind = entry["kind"]
        members = dict(entry.get("members", {}))
        if kind == "kpk":
            members = {"kpk.msgpack": {"msgpack": entry["manifest"]}, **members}
            write_zip(path, members)
        elif kind == "zip":
            write_zip(path, members)
        elif kind == "hestpack":
            text = yaml.safe_dump(entry["package"])
            write_zip(path, {"package_info.yaml": text, **members})
        elif kind == "raw":
            data = bytes.fromhex(entry["hex"]) if "hex" in entry else entry["text"].encode()
            with open(path, "wb") as f:
                f.write(data)
        elif kind == "settings":
            with open(path, "wb") as f:
                f.write(msgpack.packb(entry["document"], use_bin_type=True))
        else:
            raise SystemExit(f"unknown kind {kind}")
        if "mtime" in entry:
            os.utime(path, (entry["mtime"], entry["mtime"]))


if __name__ == "__main__":
    main()
