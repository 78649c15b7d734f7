#!/usr/bin/python3
"""Writes the seed corpora of the archive, settings-file loading, user-record and metadata-cache
fuzz targets with Python's zipfile and msgpack: small good inputs, and integers at their
extremes (0, -1, the 64-bit limits) and sizes just under and over each cap, so that the
fuzzer starts at the edges. Run from the repository root; the outputs are committed."""
import io
import os
import struct
import zipfile

import msgpack

HERE = os.path.dirname(os.path.abspath(__file__))
I64_MIN, I64_MAX = -(1 << 63), (1 << 63) - 1
ARCHIVE_CAP = 1 << 30  # the default largest member read whole


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def zipped(members, compression=zipfile.ZIP_STORED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        for name, data in members:
            z.writestr(name, data)
    return buf.getvalue()


def claiming(archive, size):
    """The archive with every uncompressed size (local and central headers) set to `size`."""
    data = bytearray(archive)
    for signature, offset in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
        at = data.find(signature)
        while at >= 0:
            struct.pack_into("<I", data, at + offset, size & 0xFFFFFFFF)
            at = data.find(signature, at + 4)
    return bytes(data)


# A settings file of the settings_file corpus, the way the program writes one.
with open(os.path.join(HERE, "settings_file", "v3.settings"), "rb") as f:
    settings = f.read()
package_info = b"main_sw:\n  project: SW0650-50v04\n  semver: 4.0.0\nother_sw: []\n"

# Archives past the manifest.
one = zipped([("device.settings", settings)])
write("fw_archive", "one_member.zip", one)
write("fw_archive", "nested.zip", zipped([("inner.zip", zipped([("image.bin", b"\x01\x02\x03\x04")]))]))
write("fw_archive", "folder_first.zip", zipped([("software/", b""), ("software/a.bin", b"\xAA")]))
write("fw_archive", "deflated.zip", zipped([("a.bin", b"\x00" * 4096)], zipfile.ZIP_DEFLATED))
write("fw_archive", "hestpack.zip", zipped([("package_info.yaml", package_info), ("a.bin", b"\x00")]))
write("fw_archive", "plain.settings", settings)
for label, size in (("zero", 0), ("cap_minus_1", ARCHIVE_CAP - 1), ("cap_plus_1", ARCHIVE_CAP + 1),
                    ("u32_max", 0xFFFFFFFF)):
    write("fw_archive", "claims_" + label + ".zip", claiming(one, size))

# Settings files from disk: plain, zipped, and with extreme integers.
write("settings_file_load", "plain.settings", settings)
write("settings_file_load", "zipped.zip", one)
for label, value in (("zero", 0), ("minus_1", -1), ("i64_min", I64_MIN), ("i64_max", I64_MAX)):
    doc = {"version": value, "project": {"id": "SW0650-50", "version": [value, value]}, "data": {value: value}}
    write("settings_file_load", "ints_" + label + ".msgpack", msgpack.packb(doc))

# Saved user records.
record = {"id_token": {"sub": "user", "exp": 1893456000, "roles": ["user"]},
          "activation_date": "2026-05-30T12:00:00.000000", "refresh_token": "dummy", "hash": "00" * 32}
write("user_record", "record.msgpack", msgpack.packb(record))
for label, value in (("zero", 0), ("minus_1", -1), ("i64_min", I64_MIN), ("i64_max", I64_MAX)):
    odd = dict(record, id_token={"sub": "user", "exp": value, "iat": value})
    write("user_record", "exp_" + label + ".msgpack", msgpack.packb(odd))
write("user_record", "date_far.msgpack", msgpack.packb(dict(record, activation_date="9999-12-31T23:59:59.999999")))
write("user_record", "date_number.msgpack", msgpack.packb(dict(record, activation_date=I64_MAX)))

# Metadata caches as the program writes them, and with extreme numbers.
tag = {"id": "0102030405060708090a0b0c0d0e0f10", "group_id": "g1", "title": "Speed", "unit": "km/h",
       "factor": 0.5, "offset": 0, "radix": 16, "ordering_tier": 1}
group = {"id": "g1", "title": "Motion", "visibility_threshold": 0, "editing_threshold": 0}
write("metadata_cache", "cache.msgpack", msgpack.packb({"groups": [group], "tags": [tag]}))
for label, value in (("zero", 0), ("minus_1", -1), ("i64_min", I64_MIN), ("i64_max", I64_MAX)):
    odd = dict(tag, factor=value, offset=value, radix=value, ordering_tier=value)
    odd_group = dict(group, visibility_threshold=value, editing_threshold=value)
    write("metadata_cache", "ints_" + label + ".msgpack", msgpack.packb({"groups": [odd_group], "tags": [odd]}))
