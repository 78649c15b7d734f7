#!/usr/bin/python3
"""Writes the end-to-end flashing fixture into OUT_DIR, with tools the engine did not write:
Python's zipfile and msgpack for the KPK package and the project data, crcmod for the GD32
checksums of the images, and the openssl command for the encrypted settings file.

Usage: make_flash_run_files.py OUT_DIR KEY_HEX [--fault FAULT] [--scale N]. Run with
/usr/bin/python3 (Debian's msgpack and crcmod). KEY_HEX is the settings-file key in hexadecimal
(a dummy one in tests); --scale multiplies the firmware and asset sizes (1 to 7, default 1).

The device is a ZV-TX transmitter on Hestbus4: a GD32F425 main MCU 1, the display board,
with its assets in an external flash, and two GD32F330 MCUs 2 and 3 behind its interface 0.
Every MCU runs version 04 of its firmware from a modelled flash. Written:

  SW0650-50v05.kpk             version 05 of the three firmwares, assets DDB0001-02v04 for
                               MCU 1 and a version-3 settings file for the main MCU
  served/settingsdefs/D.zip    the settings' project data under their digest D, for the
                               local HTTPS peer
  flash_run.json               the tools/devsim profile of the device, paced at 115200
  expected.json                what a finished run leaves: identities per MCU and payload, the
                               settings block written, the payload bytes, and per MCU the
                               new firmware image in upper-case hexadecimal as it lies from the
                               firmware start (the flash start + 4096)

--fault changes the profile: bad_reply_second (MCU 2's first write command gets bad replies),
reboot_in_body (MCU 1 reboots after its second write command), mcu3_silent (MCU 3 dies after
the reset that follows its write), mcu3_silent_at_restart (MCU 3 dies at the device's restart
after its write), digest_mismatch (MCU 1's new firmware reports another
settings digest), settings_refused (the firmware refuses the settings block),
small_firmware_packets (every firmware announces 512-byte packets, every bootloader takes
4200), mcu2_bootloader_small (MCU 2's bootloader takes 1024-byte packets, too few for a sector
behind the interface), mcu1_silent_in_body (MCU 1 takes its first write command and answers
nothing from then on), mcu1_silent_after_reboot (MCU 1 takes and answers its last firmware
packet, reboots into the new firmware and answers nothing from then on),
mcu1_unannounced_reboot_then_silent (the same, but the packet's reply is a plain one that
announces no reboot), mcu1_reboot_packet_lost (MCU 1's first packet that asks for the reboot
is neither carried out nor answered; it stays in its bootloader), mcu2_reboot_packet_lost (the
same for MCU 2), mcu2_refuses_reset (MCU 2
answers its first SetNurvbusOpMode(RESET) NOK and stays where it is), damaged_firmware (16
bytes inside the compressed data of MCU 1's firmware member are overwritten, so that its CRC-32
no longer matches), damaged_mcu3_firmware (the same for MCU 3's firmware member), mcus_at_4_5
(MCUs 2 and 3 sit at addresses 4 and 5, and MCU 1's interface announces 2 to 5: 2 and 3 never
answer; the package's firmware for them and expected.json follow them).
"""
import argparse
import io
import json
import os
import struct
import subprocess
import zipfile
import zlib

import crcmod
import msgpack

MPEG2 = crcmod.mkCrcFun(0x104C11DB7, initCrc=0xFFFFFFFF, rev=False, xorOut=0)
ARC = crcmod.mkCrcFun(0x18005, initCrc=0, rev=True, xorOut=0)

BASE = 0x08000000
BOOTLOADER = 4096
GUARDS = {"op_mode": "0x1111AAAA", "op_mode_safe": "0x2222BBBB",
          "debug_mode": "0x3333CCCC", "erase_flash_log": "0x4444DDDD"}
DIGEST = "5e7714a95e7714a95e7714a95e7714a95e7714a9"
OTHER_DIGEST = "0badd16e570badd16e570badd16e570badd16e57"
COMPOSITE = "8f3c2a71-5b4e-4d0a-9e12-6c7b3f1d2a45"
MEMBER = "c41e9b07-2d6a-4f3b-8a95-1e0d7c6b5a34"
SETTING_VALUE = 9

# The member that each damage fault damages.
DAMAGED = {"damaged_firmware": "software/SW0650-50v05.hex", "damaged_mcu3_firmware": "software/SW0650-52v05.hex"}

# (address, cpu type, project major and minor, firmware bytes with their CRC word)
MCUS = [(1, 0x1200, 650, 50, 0x4000), (2, 0x1301, 650, 51, 0x2000), (3, 0x1301, 650, 52, 0x2000)]


def address_of(address, fault):
    """Where the fixture's MCU `address` sits on the bus with the fault."""
    return {2: 4, 3: 5}.get(address, address) if fault == "mcus_at_4_5" else address


def gd_crc(data):
    data = data + bytes(-len(data) % 4)
    words = b"".join(data[i:i + 4][::-1] for i in range(0, len(data), 4))
    return MPEG2(words)


def noise(seed, size):
    out, x = bytearray(size), seed
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (x >> 16) & 0xFF
    return out


def bootloader(major, minor):
    b = bytearray(noise(major, BOOTLOADER - 4))
    b[0x100:0x114] = struct.pack("<IHBBIII", 0xFECABEEF, major, minor, 1, BOOTLOADER - 4,
                                 BASE + BOOTLOADER, 0)
    b[0x114:0x118] = bytes(4)  # a production-data record of layout 0
    return bytes(b) + struct.pack("<I", gd_crc(bytes(b)))


def firmware(size, version, seed):
    """The firmware as it lies from its start address: CRC word, header pointer, header, body."""
    f = bytearray(noise(seed * 31 + version, size))
    f[4:8] = struct.pack("<I", BASE + BOOTLOADER + 8)
    f[8:20] = struct.pack("<IBBHI", 0, version, 0, 0, size - 4)
    f[0:4] = struct.pack("<I", gd_crc(bytes(f[4:])))
    return bytes(f)


def intel_hex(address, data):
    def record(kind, offset, payload):
        body = bytes([len(payload), offset >> 8, offset & 0xFF, kind]) + payload
        return ":" + (body + bytes([-sum(body) & 0xFF])).hex().upper() + "\n"
    lines, upper = [], None
    for i in range(0, len(data), 16):
        at = address + i
        if at >> 16 != upper:
            upper = at >> 16
            lines.append(record(4, 0, struct.pack(">H", upper)))
        lines.append(record(0, at & 0xFFFF, data[i:i + 16]))
    lines.append(record(1, 0, b""))
    return "".join(lines).encode()


def blob(version, size):
    """An asset collection: its marker, the identity the display board reports, then images."""
    head = b"DispDef" + struct.pack("<BHBBB", 1, 1, 2, version, 0)
    return head + bytes(noise(77 + version, size - len(head)))


def zipped(members):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            z.writestr(name, data)
    return buffer.getvalue()


def project_data():
    configuration = {
        "metadata": {"word_size": 4},
        "composite_types": {COMPOSITE: {
            "interface": "fwparam", "type_number": 7,
            "members": {MEMBER: {"name_base": "volume", "datatype": "u8", "value": 5}}}},
    }
    doc = {"VERSION": 3, "SHA1": DIGEST, "domain": "fwparam", "project_configuration": configuration}
    return zipped([("data/" + DIGEST + ".msgpack", msgpack.packb(doc, use_bin_type=True))])


def settings_file(out, key_hex):
    document = {
        "header": {"schema_version": 3, "compat_id": {"fwparam": DIGEST},
                   "user_account": "tester@example.org", "date_saved": "2026-01-05T10:00:00",
                   "project": {"name": "Line 4", "customer": "Acme", "device": "ZV-TX",
                               "version_semantic": {"major": 1, "minor": 0, "patch": 0}}},
        "values": {"('%s', '%s')" % (COMPOSITE, MEMBER): [SETTING_VALUE]},
        "masked": [],
        "notes": {},
    }
    plain, cipher = os.path.join(out, "settings.plain"), os.path.join(out, "settings.cipher")
    with open(plain, "wb") as f:
        f.write(msgpack.packb(document, use_bin_type=True))
    iv = bytes(range(16))
    subprocess.run(["openssl", "enc", "-aes-256-cbc", "-K", key_hex, "-iv", iv.hex(),
                    "-in", plain, "-out", cipher], check=True)
    with open(cipher, "rb") as f:
        data = b"settings-e1" + iv + f.read()
    os.remove(plain)
    os.remove(cipher)
    return data


def settings_block():
    """The block the firmware should receive: type number, the value padded to its word, the
    wear-levelling capsule's closing CRC-16/ARC."""
    body = struct.pack("<HBx", 7, SETTING_VALUE) + bytes(2)
    return body + struct.pack("<H", ARC(body))


def profile(fault, scale):
    mcus = []
    for address, cpu_type, major, minor, size in MCUS:
        flash = bootloader(major, minor) + firmware(size * scale, 4, address)
        mcu = {"address": address_of(address, fault), "cpu_type": hex(cpu_type), "flags": "0x20",
               "packet_max_len": 4200, "flash_model": True, "flash_family": "A", "flash": flash.hex()}
        if address == 1:
            mcu.update({
                "num_interfaces": 1,
                "interfaces": [{"num_cpus": 2, "min_cpu_addr": 2, "crc_type": 0,
                                "rx_packet_max_len": 4200, "tx_packet_max_len": 4200}],
                "plugin_mcus": [],
                "digests": {"0x0314": DIGEST.upper()},
                "ext_flash": {"bytes": blob(3, 10000 * scale).hex()},
            })
        mcus.append(mcu)
    by = {address: m for (address, *_), m in zip(MCUS, mcus)}
    if fault == "bad_reply_second":
        by[2]["write_faults"] = {"bad_reply_at": 1}
    elif fault == "reboot_in_body":
        by[1]["write_faults"] = {"reboot_after": 2}
    elif fault == "mcu3_silent":
        by[3]["write_faults"] = {"silent_after_reset": True}
    elif fault == "mcu3_silent_at_restart":
        by[3]["write_faults"] = {"silent_after_restart": True}
    elif fault == "digest_mismatch":
        by[1]["digests_after_write"] = {"0x0314": OTHER_DIGEST.upper()}
    elif fault == "settings_refused":
        by[1]["refused_blocks"] = [0]
    elif fault == "small_firmware_packets":
        for mcu in mcus:
            mcu.update({"packet_max_len": 512, "bootloader_packet_max_len": 4200})
    elif fault == "mcu2_bootloader_small":
        by[2]["bootloader_packet_max_len"] = 1024
    elif fault == "mcu1_silent_in_body":
        by[1]["write_faults"] = {"silent_after": 1}
    elif fault == "mcu1_silent_after_reboot":
        by[1]["write_faults"] = {"silent_after_reboot": True}
    elif fault == "mcu1_unannounced_reboot_then_silent":
        by[1]["write_faults"] = {"silent_after_reboot": True, "reboot_unannounced": True}
    elif fault in ("mcu1_reboot_packet_lost", "mcu2_reboot_packet_lost"):
        by[int(fault[3])]["write_faults"] = {"reboot_packet_lost": True}
    elif fault == "mcu2_refuses_reset":
        by[2]["refused_resets"] = 1
    elif fault == "mcus_at_4_5":
        by[1]["interfaces"][0].update({"num_cpus": 4, "min_cpu_addr": 2})
    elif fault and fault not in DAMAGED:
        raise SystemExit("unknown fault " + fault)
    return {"bus_version": 4, "main": 1, "guards": GUARDS, "accepted_rates": [115200], "paced": True,
            "mcus": mcus}


def damage(path, member):
    """Overwrites 16 bytes of the member's compressed data with zeros, in place: at the first
    place from the middle on where the damaged data still inflate to the end, so that only the
    CRC-32 tells the damage (most places break the deflate stream itself)."""
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(member)
    with open(path, "r+b") as f:
        f.seek(info.header_offset + 26)
        name_length, extra_length = struct.unpack("<HH", f.read(4))
        start = info.header_offset + 30 + name_length + extra_length
        f.seek(start)
        data = f.read(info.compress_size)
        for offset in range(len(data) // 2, len(data) - 16):
            damaged = data[:offset] + bytes(16) + data[offset + 16:]
            inflater = zlib.decompressobj(-15)
            try:
                out = inflater.decompress(damaged)
            except zlib.error:
                continue
            if inflater.eof and zlib.crc32(out) != info.CRC:
                f.seek(start)
                f.write(damaged)
                return
    raise SystemExit("no place to damage " + member)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("key_hex")
    parser.add_argument("--fault", default="")
    parser.add_argument("--scale", type=int, default=1, choices=range(1, 8))
    args = parser.parse_args()
    out, key_hex, fault, scale = args.out, args.key_hex, args.fault, args.scale
    os.makedirs(os.path.join(out, "served", "settingsdefs"), exist_ok=True)
    members, program, payload, images = [], [], 0, {}
    for address, _, major, minor, size in MCUS:
        name = "SW%04d-%02dv05.hex" % (major, minor)
        image = firmware(size * scale, 5, address)
        images[str(address_of(address, fault))] = image.hex().upper()
        members.append(("software/" + name, intel_hex(BASE + BOOTLOADER, image)))
        node = {"__class__": "FlashMaster"} if address == 1 else {"__class__": "Flash",
                                                                  "cpu": [address_of(address, fault)]}
        node["file"] = name
        program.append(node)
        payload += len(image)
    assets = blob(4, 10000 * scale)
    members.append(("software/DDB0001-02v04.blob", assets))
    program.append({"__class__": "FlashBlob", "file": "DDB0001-02v04.blob", "cpu": [1]})
    block = settings_block()
    members.append(("software/device.settings", settings_file(out, key_hex)))
    program.append({"__class__": "WriteSettings", "file": "device.settings"})
    payload += len(assets) + len(block)
    manifest = {"header": {"header-version": 1, "version": [0, 0, 0], ".creation-date": "2026-01-05T12:00:00"},
                "content": {"program": program, "sha1": {"settings": DIGEST}}}
    with zipfile.ZipFile(os.path.join(out, "SW0650-50v05.kpk"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("kpk.msgpack", msgpack.packb(manifest, use_bin_type=True))
        for name, data in members:
            z.writestr(name, data)
    if fault in DAMAGED:
        damage(os.path.join(out, "SW0650-50v05.kpk"), DAMAGED[fault])
    with open(os.path.join(out, "served", "settingsdefs", DIGEST + ".zip"), "wb") as f:
        f.write(project_data())
    with open(os.path.join(out, "flash_run.json"), "w") as f:
        json.dump(profile(fault, scale), f, indent=1)
    expected = {
        "firmware": {str(address_of(a, fault)): "SW%04d-%02dv05" % (j, n) for a, _, j, n, _ in MCUS},
        "firmware_before": {str(address_of(a, fault)): "SW%04d-%02dv04" % (j, n) for a, _, j, n, _ in MCUS},
        "assets": "DDB0001-02v04",
        "settings_block": block.hex(),
        "digest": DIGEST,
        "payload_bytes": payload,
        "firmware_images": images,
    }
    with open(os.path.join(out, "expected.json"), "w") as f:
        json.dump(expected, f, indent=1)


if __name__ == "__main__":
    main()
