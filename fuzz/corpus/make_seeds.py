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
ARCHIVE_CAP = 64 << 20  # the largest member read whole in the archive target


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def zipped(members, compression=zipfile.ZIP_STORED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        for name, data in members:
            # A fixed date, so that the seeds come out the same at every run.
            z.writestr(zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0)), data, compression)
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

# Bus session replies: one per request in turn, a kind byte (0 a reply whose payload follows
# its count byte, 5 NOK, 6 FAIL, 7 silence), filled with the extremes of each field width.
def replies(*items):
    out = bytearray()
    for kind, payload in items:
        out.append(kind)
        if kind < 5:
            out.append(len(payload))
            out += payload
    return bytes(out)


version2 = bytes([0xAA, 0x02, 0x01, 0x03, 0x00, ord("A")]) + b"sim\x00"
write("bus_session", "versions_then_nok.bin", replies((0, version2), *[(5, b"")] * 20))
write("bus_session", "all_nok.bin", replies(*[(5, b"")] * 24))
write("bus_session", "all_fail.bin", replies(*[(6, b"")] * 24))
write("bus_session", "silence.bin", replies((7, b""), (7, b"")))
for label, fill in (("zero", 0x00), ("max", 0xFF), ("sign", 0x80)):
    write("bus_session", "fill_" + label + ".bin", replies(*[(0, bytes([fill]) * 24)] * 24))
write("bus_session", "empty_payloads.bin", replies(*[(0, b"")] * 24))
write("bus_session", "long_payloads.bin", replies(*[(0, bytes(range(255)))] * 2))

# TI ROM answers, one per write of the computer: a count byte, then the bytes.
def answers(*items):
    out = bytearray()
    for item in items:
        out.append(len(item))
        out += item
    return bytes(out)


ACK, NACK = b"\x00\xCC", b"\x00\x33"
def packet(data):
    return bytes([len(data) + 2, sum(data) & 0xFF]) + data


status_ok = ACK + packet(b"\x40")
write("tibus_receiver", "good.bin", answers(ACK, status_ok, b"", ACK + packet(b"\x00\x00\xB9\x64"), b"",
                                            ACK + packet(b"\xFF\xFF\xFF\xFF"), b""))
write("tibus_receiver", "naks.bin", answers(*[NACK] * 10))
write("tibus_receiver", "zero_prefix.bin", answers(ACK, ACK + b"\x00" * 200 + packet(b"\x40")))
for label, size in (("zero", 0), ("one", 1), ("two", 2), ("max", 255)):
    write("tibus_receiver", "size_" + label + ".bin", answers(ACK, ACK + bytes([size, 0]) + b"\xFF" * 8))
write("tibus_receiver", "bad_checksum.bin", answers(ACK, ACK + bytes([3, 0x41, 0x40])))
write("tibus_receiver", "status_errors.bin", answers(ACK, ACK + packet(b"\x43"), b"", ACK + packet(b"\x42")))
