#!/usr/bin/env python3
"""Writes an ESP32-C3 application image as the ESP-IDF tools lay it out and prints the
SHA-256 of the whole file in hexadecimal.

    make_esp32_image.py OUT SEED [FIRST_BYTE]

The image: the 8-byte header (magic 0xE9, segment count, flash mode, size and speed, entry
point), the 16-byte extended header (chip id 5, the ESP32-C3; a hash appended), three segments
(code, a blank data segment of 2048 0xFF bytes, more code) that end on no 1024-byte boundary,
the checksum byte padded to 16 bytes, then the SHA-256 of all before it. FIRST_BYTE (decimal)
replaces the magic, for an image the chip must refuse. Standard library only.
"""
import hashlib
import random
import struct
import sys


def segment(address, data):
    return struct.pack("<II", address, len(data)) + data


def main():
    out, seed = sys.argv[1], int(sys.argv[2])
    first = int(sys.argv[3]) if len(sys.argv) > 3 else 0xE9
    rng = random.Random(seed)
    code = bytes(rng.randrange(256) for _ in range(2040 - 24 - 8))
    blank = b"\xff" * 2048
    tail = bytes(rng.randrange(256) for _ in range(1500))
    segments = [(0x42000020, code), (0x3FC80000, blank), (0x42001000, tail)]
    header = struct.pack("<BBBBI", 0xE9, len(segments), 2, 0x1F, 0x42000020)
    # wp pin, spi drive settings, chip id, min chip revision, reserved, hash appended.
    extended = struct.pack("<B3sHBHH4sB", 0xEE, b"\0\0\0", 0x0005, 0, 0, 0xFFFF, b"\0" * 4, 1)
    body = header + extended + b"".join(segment(a, d) for a, d in segments)
    checksum = 0xEF
    for _, data in segments:
        for byte in data:
            checksum ^= byte
    body += b"\0" * (15 - len(body) % 16) + bytes([checksum])
    image = body + hashlib.sha256(body).digest()
    image = bytes([first]) + image[1:]
    with open(out, "wb") as f:
        f.write(image)
    print(hashlib.sha256(image).hexdigest())


if __name__ == "__main__":
    main()
