"""Independent CRC values for the differential test of the C++ checksums.

Reads lines "<algorithm> <start register, hex> <data, hex>" and prints one hex result per line.
Uses zlib and Debian's python3-crcmod, so it runs with /usr/bin/python3.
"""
import sys
import zlib

import crcmod

# crcmod's start value is the register as given (final XOR 0 throughout), reflected or not.
UMTS = crcmod.mkCrcFun(0x18005, initCrc=0, rev=False, xorOut=0)
ARC = crcmod.mkCrcFun(0x18005, initCrc=0, rev=True, xorOut=0)
MPEG2 = crcmod.mkCrcFun(0x104C11DB7, initCrc=0xFFFFFFFF, rev=False, xorOut=0)
JAM = crcmod.mkCrcFun(0x104C11DB7, initCrc=0xFFFFFFFF, rev=True, xorOut=0)


def gd_words(data):
    data = data + bytes(-len(data) % 4)
    return b"".join(data[i:i + 4][::-1] for i in range(0, len(data), 4))


def main():
    for line in sys.stdin:
        parts = line.split()
        if not parts:
            continue
        name, start = parts[0], int(parts[1], 16)
        data = bytes.fromhex(parts[2]) if len(parts) > 2 else b""
        if name == "gd32":
            value = MPEG2(gd_words(data), start)
        elif name == "ti16":
            value = UMTS(data, start)
        elif name == "arc16":
            value = ARC(data, start)
        elif name == "legacy32":
            value = JAM(data, start)
        elif name == "zip32":
            value = zlib.crc32(data)
        elif name == "sum8":
            value = sum(data) % 256
        else:
            raise SystemExit("unknown algorithm " + name)
        print("%x" % value)


if __name__ == "__main__":
    main()
