"""Reference checksums for settings blocks, from crcmod and zlib.

    crc_reference.py arc HEX          CRC-16/ARC from 0
    crc_reference.py legacy32 HEX R   reflected CRC-32 from register R, no final inversion
"""
import sys
import zlib

import crcmod.predefined

kind, data = sys.argv[1], bytes.fromhex(sys.argv[2])
if kind == "arc":
    print(crcmod.predefined.mkCrcFun("crc-16")(data))
else:
    register = int(sys.argv[3])
    print(zlib.crc32(data, register ^ 0xFFFFFFFF) ^ 0xFFFFFFFF)
