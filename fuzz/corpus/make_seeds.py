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
import yaml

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
# its count byte, 4 a pre-result whose mode and extra time are the two bytes given, 5 NOK,
# 6 FAIL, 7 silence), filled with the extremes of each field width.
PRE_RESULT = 4


def replies(*items):
    out = bytearray()
    for kind, payload in items:
        out.append(kind)
        if kind == PRE_RESULT:
            out += payload
        elif kind < 5:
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
# The first 15 requests answered NOK, then the handshake's CPUQuery a pre-result asking for no
# extra time: its next read has no time left and ends at once, and the handshake must still
# come to its deadline.
write("bus_session", "handshake_pre_result.bin", replies(*[(5, b"")] * 15, (PRE_RESULT, b"\x00\x00")))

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

# Plans of packages: a kind byte (0 KPK, 1 hestpack, 2 a settings file's digests alone), then
# the archive or the settings file.
settings_v3 = msgpack.packb({"header": {"schema_version": 3, "compat_id": {"fwparam": "e" * 40, "fwmm": "f" * 40},
                                        "user_account": "tester", "date_saved": "2023-01-01T10:00:00"}},
                            use_bin_type=True)


def kpk(program, members=(), version=(0, 0, 0), date="2023-06-01T12:00:00"):
    manifest = {"header": {"header-version": 1, "version": list(version), ".creation-date": date},
                "content": {"program": program, "sha1": {"settings": "a" * 40}}}
    return zipped([("kpk.msgpack", msgpack.packb(manifest, use_bin_type=True))] + list(members))


def image_info(build_id, ver, typ, settingsdef="", pluginparam="", cpus=(1,)):
    info = {"VERSION": 1, "build_id": build_id, "build_ver": ver, "cpus": list(cpus), "ending": "hex",
            "slave_cpus": {}, "typ": typ, "settingsdef": settingsdef, "pluginparam": pluginparam}
    for key in ("memdef", "flogdef", "coldef", "pluginmm"):
        info[key] = ""
    return info


def hestpack(package, members=()):
    return zipped([("package_info.yaml", yaml.safe_dump(package).encode())] + list(members))


flash = {"__class__": "Flash", "file": "SW0650-50v04.hex"}
write_settings = {"__class__": "WriteSettings", "file": "custom.settings"}
write("file_plan", "kpk.bin", b"\x00" + kpk([flash, write_settings], [("software/SW0650-50v04.hex", b":00000001FF\n"),
                                                                        ("software/custom.settings", settings_v3)]))
write("file_plan", "kpk_branch.bin", b"\x00" + kpk(
    [{"__class__": "FlashAlternatives", "cpu": [2], "conditions": [[1, 2, 3, 0]],
      "alternatives": [dict(flash, cpu=[2, 3]), {"__class__": "FlashBlob", "file": "DDB0007-08v03.blob"}]},
     {"__class__": "MinFlashingVersionCheck", "version": 2}, {"__class__": "NameCheck", "name": "ZV-RE"}]))
for label, value in (("zero", 0), ("minus_1", -1), ("i64_min", I64_MIN), ("i64_max", I64_MAX)):
    odd = dict(flash, cpu=[value, [value, value]], mcu_ordinal_min=value, mcu_ordinal_max=value)
    write("file_plan", "kpk_ints_" + label + ".bin",
          b"\x00" + kpk([odd, write_settings], [("software/custom.settings", settings_v3)], version=(value, value, value)))
write("file_plan", "kpk_offset_date.bin", b"\x00" + kpk([flash], date="2023-06-01T13:00:00+05:00"))
package = {"VERSION": 2, "hestpack_id": "1e5", "semver": "1.4", "settings": "device.settings",
           "main_sw": image_info("SW0683-01", "08", "master", settingsdef="a" * 40),
           "other_sw": [image_info("PX0003-0001", "01", "plugin", pluginparam="b" * 40)]}
write("file_plan", "hestpack.bin", b"\x01" + hestpack(package, [("device.settings", settings_v3)]))
for label, value in (("zero", 0), ("minus_1", -1), ("i64_min", I64_MIN), ("i64_max", I64_MAX)):
    odd = dict(package, VERSION=value, main_sw=image_info("SW0683-01", "08", "master", cpus=(value,)))
    write("file_plan", "hestpack_ints_" + label + ".bin", b"\x01" + hestpack(odd))
write("file_plan", "settings_v3.bin", b"\x02" + settings_v3)
write("file_plan", "settings_file.bin", b"\x02" + settings)

# Project data with a wear composite (safe, with a log entry type beside it) at the extremes of
# the word size and of array lengths: as a configuration for the targets that resolve and pad
# it, and as a file for the file target, which pads as well.
def uid(n):
    return "00000000-0000-4000-8000-%012x" % n


def configuration(word_size=4, length=4, log_length=2):
    return {"metadata": {"word_size": word_size, "safe_settings": {"crc32_init": 1, "crc32_xor": 2}},
            "composite_types": {
                uid(1): {"interface": "fwparam", "type_number": 7, "safe": True,
                         "members": {uid(10): {"name_base": "x", "datatype": "u8", "array_length": length},
                                     uid(11): {"name_base": "n", "datatype": "usize"}}},
                uid(2): {"interface": "fwlog", "type_number": 20, "template_positional": "Speed %d and %d.",
                         "members": {uid(20): {"name_base": "a", "datatype": "u8"},
                                     uid(21): {"name_base": "b", "datatype": "u8", "array_length": log_length}}}},
            "union_types": {}}


def projectdata_file(c):
    return msgpack.packb({"VERSION": 3, "SHA1": "00112233445566778899aabbccddeeff0a1b2c3d", "domain": "fwparam",
                          "project_configuration": c}, use_bin_type=True)


for label, c in (("good", configuration()),
                 ("word_size_3", configuration(word_size=3)),
                 ("word_size_2_24", configuration(word_size=1 << 24)),
                 ("word_size_2_28", configuration(word_size=1 << 28)),
                 ("word_size_i64_max", configuration(word_size=I64_MAX)),
                 ("array_2_18", configuration(length=1 << 18)),
                 ("array_i64_max", configuration(length=I64_MAX)),
                 ("log_length_i64_max", configuration(log_length=I64_MAX))):
    for target in ("projectdata", "projectdata_layout"):
        write(target, "extremes_" + label + ".msgpack", msgpack.packb(c, use_bin_type=True))
    write("projectdata_file", "extremes_" + label + ".msgpack", projectdata_file(c))

# The update client's chain: not metadata but a repository's choices, one byte each, in the
# order the target reads them (see fuzz/tuf_chain.cpp): 3 means "as expected" for versions and
# expiry, mask 1 the first key, mode 0 a correct length and hash.
GOOD, FIRST_KEY = 3, 1


def tuf_round(version=0, path=0, content=b"abcd", described=0, expires=GOOD, signers=FIRST_KEY, stated=GOOD):
    out = bytes([path, len(content)]) + content
    out += bytes([version, described, expires, signers])                  # targets
    out += bytes([version, expires, stated, described, signers])          # snapshot
    out += bytes([version, expires, stated, described, signers])          # timestamp
    return out


def tuf_root(consistent=0, masks=(FIRST_KEY,) * 4, thresholds=(0,) * 4, version=GOOD, expires=GOOD,
             signers=FIRST_KEY):
    out = bytes([consistent])
    for m, t in zip(masks, thresholds):
        out += bytes([m, t])
    return out + bytes([version, expires, signers])


def tuf_chain(rounds, roots=(), consistent=0):
    return bytes([consistent, len(roots)]) + b"".join(roots) + b"".join(rounds)


write("tuf_chain", "good.bin", tuf_chain([tuf_round(0), tuf_round(1, content=b"newer")]))
write("tuf_chain", "consistent.bin", tuf_chain([tuf_round(0), tuf_round(1)], consistent=1))
write("tuf_chain", "rollback.bin", tuf_chain([tuf_round(2), tuf_round(0)]))
write("tuf_chain", "expired.bin", tuf_chain([tuf_round(0, expires=0), tuf_round(0, expires=1)]))
write("tuf_chain", "no_zone.bin", tuf_chain([tuf_round(0, expires=2)]))
write("tuf_chain", "wrong_hash.bin", tuf_chain([tuf_round(0, described=1), tuf_round(0, described=2)]))
write("tuf_chain", "no_length.bin", tuf_chain([tuf_round(0, described=3), tuf_round(0, described=0x80)]))
write("tuf_chain", "version_extremes.bin", tuf_chain([tuf_round(0, stated=2), tuf_round(0, stated=0)]))
write("tuf_chain", "unsafe_paths.bin", tuf_chain([tuf_round(0, path=2), tuf_round(0, path=4)]))
write("tuf_chain", "unsigned.bin", tuf_chain([tuf_round(0, signers=2), tuf_round(0, signers=0x10)]))
rotated = tuf_root(consistent=1, masks=(3,) * 4, thresholds=(1,) * 4, signers=3)
write("tuf_chain", "rotation.bin", tuf_chain([tuf_round(0, signers=3), tuf_round(1, signers=3)], [rotated]))
write("tuf_chain", "rotation_old_keys_missing.bin",
      tuf_chain([tuf_round(0)], [tuf_root(masks=(2,) * 4, signers=2)]))
write("tuf_chain", "rotation_same_key_twice.bin",
      tuf_chain([tuf_round(0, signers=0x11)], [tuf_root(masks=(0x11,) * 4, thresholds=(1,) * 4, signers=0x11)]))
write("tuf_chain", "rotations_wrong_versions.bin",
      tuf_chain([tuf_round(0)], [tuf_root(version=0), tuf_root(version=1), tuf_root(version=2)]))
write("tuf_chain", "rotation_expired.bin", tuf_chain([tuf_round(0)], [tuf_root(expires=0)]))

# Answers of the identity providers and the sign-in cache: a kind byte (0 discovery, 1 a token
# and key set, 2 claims signed by the target, 3 a token answer, 4 the cache, 5 the legacy
# server's answer), then what that kind reads. "{issuer}", "{now}", "{nonce}" and "{id_token}"
# are filled in by the target.
import base64
import json


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=")


def jwt(header, claims, sig=b"sig"):
    return b".".join([b64(json.dumps(header).encode()), b64(json.dumps(claims).encode()), b64(sig)])


def js(value):
    return json.dumps(value).encode()


discovery = {"issuer": "{issuer}", "authorization_endpoint": "{issuer}/authorize",
             "token_endpoint": "{issuer}/token", "jwks_uri": "{issuer}/jwks"}
write("auth_answers", "discovery.bin", b"\x00" + js(discovery))
write("auth_answers", "discovery_slash.bin", b"\x00" + js(dict(discovery, issuer="{issuer}/")))
write("auth_answers", "discovery_http.bin", b"\x00" + js(dict(discovery, token_endpoint="http://127.0.0.1/token")))
write("auth_answers", "discovery_numbers.bin", b"\x00" + js(dict(discovery, issuer=I64_MAX, jwks_uri=-1)))
write("auth_answers", "discovery_not_json.bin", b"\x00<html>")
token = jwt({"alg": "RS256", "kid": "k1"}, {"iss": "x", "exp": I64_MAX})
jwks = js({"keys": [{"kty": "RSA", "kid": "k1", "n": "AQAB", "e": "AQAB"}, {"kty": "EC"}, 5]})
write("auth_answers", "token_and_keys.bin", b"\x01" + len(token).to_bytes(2, "big") + token + jwks)
none_alg = jwt({"alg": "none"}, {})
write("auth_answers", "token_none_alg.bin", b"\x07" + len(none_alg).to_bytes(2, "big") + none_alg + js({"keys": []}))
claims = {"iss": "{issuer}", "aud": "belvik-fuzz-client", "sub": "user", "iat": "{now}", "exp": 4102444800,
          "nonce": "{nonce}"}
write("auth_answers", "claims_good.bin", b"\x02" + js(claims).replace(b'"{now}"', b"{now}"))
for label, change in (("exp_i64_max", {"exp": I64_MAX}), ("exp_minus_1", {"exp": -1}), ("exp_real", {"exp": 1e308}),
                      ("exp_text", {"exp": "soon"}), ("nbf_future", {"nbf": I64_MAX}),
                      ("aud_array", {"aud": ["other", "belvik-fuzz-client"]}), ("aud_missing", {"aud": None}),
                      ("iss_slash", {"iss": "{issuer}/"}), ("nonce_other", {"nonce": "other"}),
                      ("u64_max", {"exp": (1 << 64) - 1, "nbf": 0})):
    write("auth_answers", "claims_" + label + ".bin", b"\x02" + js(dict(claims, **change)))
answer = {"access_token": "a", "refresh_token": "r", "id_token": "{id_token}", "token_type": "Bearer",
          "expires_in": 3600, "scope": "openid"}
write("auth_answers", "answer_code.bin", b"\x03\x00" + js(answer))
write("auth_answers", "answer_refresh.bin", b"\x03\x80" + js(dict(answer, id_token=None)))
write("auth_answers", "answer_refresh_token.bin", b"\x03\x80" + js(answer))
write("auth_answers", "answer_error.bin", b"\x03\x01" + js({"error": "invalid_grant", "error_description": "x" * 600}))
write("auth_answers", "answer_error_no_code.bin", b"\x03\x02" + js({"message": "no"}))
write("auth_answers", "answer_form.bin", b"\x03\x00access_token=secret&id_token=secret")
write("auth_answers", "answer_expires_extremes.bin", b"\x03\x00" + js(dict(answer, expires_in=I64_MIN)))
write("auth_answers", "answer_no_id_token.bin", b"\x03\x00" + js({"access_token": "a"}))
account = {"username": "u", "home_account_id": "h", "environment": "e",
           "id_token_claims": {"sub": "u", "exp": I64_MAX}, "refresh_token": "r"}
write("auth_answers", "cache.bin", b"\x04\x00" + js({"version": 1, "accounts": [account, account]}))
write("auth_answers", "cache_damaged.bin", b"\x04\x00" + js({"version": 1, "accounts": [dict(account, id_token_claims=1)]}))
write("auth_answers", "cache_no_list.bin", b"\x04\x00" + js({"version": I64_MAX, "accounts": {}}))
write("auth_answers", "cache_not_json.bin", b"\x04\x00not json")
write("auth_answers", "cache_raw.bin", b"\x04\x01RVZTC1" + bytes(40))
legacy_token = jwt({"alg": "RS256"}, {"sub": "u", "exp": I64_MAX, "roles": ["user"], "preferred_username": "u"})
legacy = {"access_token": "a", "refresh_token": "r", "id_token": legacy_token.decode()}
write("auth_answers", "legacy.bin", b"\x05\x00" + js(legacy))
write("auth_answers", "legacy_no_refresh.bin", b"\x05\x00" + js(dict(legacy, refresh_token=None)))
write("auth_answers", "legacy_bad_token.bin", b"\x05\x00" + js(dict(legacy, id_token="x.y")))
write("auth_answers", "legacy_expired.bin", b"\x05\x01" + js({"error": "invalid_grant"}))
write("auth_answers", "legacy_not_json.bin", b"\x05\x04<html>")

# Every write procedure against its simulated device: a procedure byte (0 GD32 over Nurvbus3,
# 1 GD32 over Hestbus4, 2 CC2538, 3 CC2541, 4 ESP32-C3, 5 assets, 6 and 7 the I/O board's
# record moved up and down), an options byte (bit 0 without the bootloader, bit 1 without
# production data, bit 2 the firmware alone from its place, bit 3 the procedure's variant: a
# plug-in or a forwarded target on Hestbus4, a silent reboot of the CC2538, a move left
# half-way), then one change per exchange in turn. A bus reply: 0 keep, 3 cut the payload to a
# count, 4 replace it by that many bytes, 5 NOK, 6 FAIL, 7 silence. An answer of the CC2538's
# ROM: 0 keep, 3 cut it to a count, 4 a reply packet of that many bytes, 5 NACK, 6 that many
# raw bytes, 7 silence.
KEEP, CUT, REPLACE, NOK, FAIL, SILENCE = 0, 3, 4, 5, 6, 7
NACK, RAW = 5, 6
# Exchanges of each procedure's good path with its options 0.
EXCHANGES = {0: 14, 1: 21, 2: 41, 3: 8, 4: 14, 5: 27, 6: 30, 7: 26}
NAMES = {0: "nurvbus", 1: "hestbus", 2: "cc2538", 3: "cc2541", 4: "esp32", 5: "assets", 6: "x4tox8", 7: "x8tox4"}
OPTIONS = {0: (0, 1, 2, 4), 1: (0, 2, 4, 8, 12), 2: (0, 2, 4, 8), 3: (0,), 4: (0,), 5: (0,), 6: (0, 4, 8), 7: (0, 8)}


def changes(*items):
    out = bytearray()
    for item in items:
        kind, extra = (item, b"") if isinstance(item, int) else item
        out.append(kind)
        if kind == CUT:
            out.append(extra[0])
        elif kind in (REPLACE, RAW):
            out.append(len(extra))
            out += extra
    return bytes(out)


def procedure_seed(proc, name, *items, options=0):
    write("write_procedures", "%s_%s.bin" % (NAMES[proc], name), bytes([proc, options]) + changes(*items))


for proc, count in EXCHANGES.items():
    for options in OPTIONS[proc]:
        procedure_seed(proc, "clean_%02d" % options, options=options)
    # In the middle, and on the last replies (the reboot's, the check's).
    for at in (count // 2, count - 2):
        procedure_seed(proc, "nok_at_%d" % at, *[KEEP] * at, NOK, NOK)
    procedure_seed(proc, "silent_from_%d" % (count // 2), *[KEEP] * (count // 2), *[SILENCE] * 12)
    procedure_seed(proc, "fail", KEEP, KEEP, KEEP, FAIL, KEEP, FAIL)
    # Past the handshake: payloads at their extremes, then cut short.
    procedure_seed(proc, "replace", *[KEEP] * 2, *[(REPLACE, bytes([0x00]) * 16), (REPLACE, bytes([0xFF]) * 16)] * (count // 2))
    procedure_seed(proc, "cut", *[KEEP] * 2, *[(CUT, bytes([n % 8])) for n in range(count)])
# The CC2538's ROM takes over from about the 12th exchange: its answers refused, garbled,
# lost, and status and CRC answers replaced.
procedure_seed(2, "rom_nack", *[KEEP] * 12, *[NACK] * 3)
procedure_seed(2, "rom_silent", *[KEEP] * 14, *[SILENCE] * 12)
procedure_seed(2, "rom_raw", *[KEEP] * 13, *[(RAW, b"\xcc\x00\x33")] * 10)
for label, packet in (("status", b"\x44"), ("crc", b"\x00\x00\x00\x00"), ("long", bytes(253))):
    procedure_seed(2, "rom_packet_%s" % label, *[KEEP] * 12, *[(REPLACE, packet)] * 14)

# Whole flashing runs: a device byte (the package by its value modulo 3, bit 2 MCU 1 alone, bit 3
# an I/O board), a run byte (attempts 1 + its value modulo 3, bit 2 the device id expected lost,
# bit 3 the same version allowed again), then one change per request in turn. About 100 requests
# make a run of two firmwares: MCU 1 is written from about the 45th, MCU 2 from the 52nd, and the
# check profiles the device from the 70th.
for device, run in ((0, 0), (1, 2), (2, 0), (4, 4), (8, 8)):
    write("flash_run", "clean_%02x_%02x.bin" % (device, run), bytes([device, run]))
for at in (12, 45, 52, 75):
    write("flash_run", "nok_at_%d.bin" % at, bytes([1, 2]) + changes(*[KEEP] * at, NOK, NOK))
for at in (12, 45, 75):
    write("flash_run", "fail_at_%d.bin" % at, bytes([1, 2]) + changes(*[KEEP] * at, FAIL))
for at in (45, 60):
    write("flash_run", "silent_from_%d.bin" % at, bytes([1, 2]) + changes(*[KEEP] * at, *[SILENCE] * 12))
write("flash_run", "cut_at_24.bin", bytes([2, 1]) + changes(*[KEEP] * 24, (CUT, b"\x02"), (CUT, b"\x00")))
write("flash_run", "replace_at_45.bin", bytes([2, 1]) + changes(*[KEEP] * 45, (REPLACE, bytes(8)), (REPLACE, b"\xff" * 8)))
