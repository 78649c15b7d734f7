#!/usr/bin/env python3
"""No program of the build has a zero-range entry in its unwind search table.

GCC gives an empty cold part of a function (-freorder-blocks-and-partition, on from -O2) an
unwind entry (FDE) that covers no bytes. A linker that puts such an entry in the binary-search
table of .eh_frame_hdr can let it shadow the real function at the same address: the unwinder then
finds no handler there and an exception that the code catches calls std::terminate instead.

  unwind_tables_test.py BUILD_DIR CXX optimised|unoptimised [LINK_FLAG...]

First proves that the check sees the fault: a two-function program linked with lld (when there is
one) must be flagged; for an optimised build the same program linked with the build's own
LINK_FLAGs must be clean and catch its exception. Then checks every ELF program and shared
object below BUILD_DIR."""
import mmap
import os
import struct
import subprocess
import sys
import tempfile

REPRODUCER = r"""
__attribute__((cold)) void empty() { __builtin_unreachable(); }
__attribute__((cold)) int main() { try { throw 42; } catch (int x) { return x; } }
"""


class Elf:
    def __init__(self, path):
        # Mapped, not read: only the headers and the two unwind sections of a program are touched.
        with open(path, "rb") as f:
            self.data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
        d = self.data
        if d[:4] != b"\x7fELF" or d[4] != 2 or d[5] != 1:
            raise ValueError("not a 64-bit little-endian ELF file")
        shoff, = struct.unpack_from("<Q", d, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", d, 0x3A)
        headers = [struct.unpack_from("<IIQQQQIIQQ", d, shoff + i * shentsize) for i in range(shnum)]
        names_offset = headers[shstrndx][4]
        self.sections = {}
        for h in headers:
            end = d.find(b"\0", names_offset + h[0])
            self.sections[d[names_offset + h[0]:end].decode()] = (h[3], h[4], h[5])  # addr, offset, size

    def section(self, name):
        return self.sections.get(name)


def uleb(d, i):
    value = shift = 0
    while True:
        b = d[i]
        i += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            return value, i


# Pointer formats by the low nibble of a DW_EH_PE encoding: (struct code, size).
FORMATS = {0x00: ("<Q", 8), 0x02: ("<H", 2), 0x03: ("<I", 4), 0x04: ("<Q", 8),
           0x0A: ("<h", 2), 0x0B: ("<i", 4), 0x0C: ("<q", 8)}


def pointer(d, i, encoding):
    code, size = FORMATS[encoding & 0x0F]
    return struct.unpack_from(code, d, i)[0], i + size


def fde_encoding(d, cie, cache):
    """The pointer encoding of the FDEs of the CIE at offset `cie` of .eh_frame."""
    if cie in cache:
        return cache[cie]
    i = cie + 8  # length, CIE id
    version = d[i]
    i += 1
    end = d.index(b"\0", i)
    augmentation = d[i:end].decode()
    i = end + 1
    _, i = uleb(d, i)  # code alignment
    _, i = uleb(d, i)  # data alignment (its sign does not matter here)
    if version == 1:
        i += 1
    else:
        _, i = uleb(d, i)
    encoding = 0x00
    if augmentation.startswith("z"):
        _, i = uleb(d, i)
        for letter in augmentation[1:]:
            if letter == "R":
                encoding = d[i]
                i += 1
            elif letter == "L":
                i += 1
            elif letter == "P":
                personality = d[i]
                _, i = pointer(d, i + 1, personality)
            elif letter in "SB":
                pass
            else:
                break
    cache[cie] = encoding
    return encoding


def zero_range_entries(path):
    """The initial locations of the zero-range FDEs that the search table of `path` lists."""
    elf = Elf(path)
    hdr, frames = elf.section(".eh_frame_hdr"), elf.section(".eh_frame")
    if hdr is None or frames is None:
        return []
    d = elf.data
    hdr_addr, hdr_off, _ = hdr
    frames_addr, frames_off, frames_size = frames
    version, _, count_enc, table_enc = d[hdr_off:hdr_off + 4]
    if version != 1 or table_enc != 0x3B:  # datarel sdata4 pairs, what every x86-64 linker writes
        raise ValueError(f"unexpected .eh_frame_hdr (version {version}, table encoding {table_enc:#x})")
    _, i = pointer(d, hdr_off + 4, d[hdr_off + 1])  # eh_frame_ptr
    count, i = pointer(d, i, count_enc)
    eh = d[frames_off:frames_off + frames_size]
    cache = {}
    found = []
    for initial, fde in struct.iter_unpack("<ii", d[i:i + 8 * count]):
        at = hdr_addr + fde - frames_addr  # offset of the FDE within .eh_frame
        cie_pointer, = struct.unpack_from("<I", eh, at + 4)
        encoding = fde_encoding(eh, at + 4 - cie_pointer, cache)
        _, j = pointer(eh, at + 8, encoding)
        pc_range, _ = pointer(eh, j, encoding & 0x0F)
        if pc_range == 0:
            found.append(hdr_addr + initial)
    return found


def programs(build_dir):
    for root, dirs, files in os.walk(build_dir):
        dirs[:] = [x for x in dirs if x != "CMakeFiles" and x != "node_modules"]
        for name in files:
            path = os.path.join(root, name)
            if os.path.islink(path) or not os.access(path, os.X_OK) and ".so" not in name:
                continue
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    yield path


def self_check(cxx, optimised, link_flags):
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "reproducer.cpp")
        with open(source, "w") as f:
            f.write(REPRODUCER)

        def build(name, flags):
            out = os.path.join(tmp, name)
            subprocess.run([cxx, "-O2", *flags, source, "-o", out], check=True)
            return out

        if subprocess.run([cxx, "-fuse-ld=lld", "-x", "c++", "-", "-o", os.devnull], input=b"int main(){}",
                          stderr=subprocess.DEVNULL).returncode == 0:
            if not zero_range_entries(build("lld", ["-fuse-ld=lld"])):
                sys.exit("the check missed the zero-range entry of a program linked with lld")
        if not optimised:
            return
        own = build("own", link_flags)
        if zero_range_entries(own):
            sys.exit(f"the build's link flags {link_flags} keep zero-range entries in the search table")
        status = subprocess.run([own], stderr=subprocess.DEVNULL).returncode
        if status != 42:
            sys.exit(f"a program linked with {link_flags} did not catch its exception (status {status})")


def main():
    build_dir, cxx, link_flags = sys.argv[1], sys.argv[2], sys.argv[4:]
    self_check(cxx, sys.argv[3] == "optimised", link_flags)
    bad = 0
    checked = 0
    for path in programs(build_dir):
        checked += 1
        entries = zero_range_entries(path)
        if entries:
            bad += 1
            shown = ", ".join(f"{a:#x}" for a in entries[:5])
            print(f"{os.path.relpath(path, build_dir)}: {len(entries)} zero-range unwind entries ({shown})")
    print(f"{checked} programs checked")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
