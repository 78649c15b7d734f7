"""The peer of bench/package_read: Python's zipfile over the same package.

  package_read.py make PATH   writes the package: "software/big.zip" (deflated) holding one
                              deflated 64 MiB member
  package_read.py read PATH   reads that member through the nested archive once and prints the
                              seconds it took, timed inside this process
"""
import io
import os
import sys
import time
import zipfile

MEMBER = "software/big.zip"
SIZE = 64 << 20


def payload():
    # Half random, half zeros in 4 KiB blocks: deflate has real work on both levels.
    random_half = os.urandom(SIZE // 2)
    zeros = bytes(2048)
    return b"".join(random_half[i:i + 2048] + zeros for i in range(0, SIZE // 2, 2048))


def make(path):
    inner = io.BytesIO()
    with zipfile.ZipFile(inner, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("big.bin", payload())
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(MEMBER, inner.getvalue())


def read(path):
    start = time.perf_counter()
    with zipfile.ZipFile(path) as outer:
        data = outer.read(MEMBER)
    with zipfile.ZipFile(io.BytesIO(data)) as inner:
        (name,) = inner.namelist()
        size = len(inner.read(name))
    elapsed = time.perf_counter() - start
    assert size == SIZE
    print(f"{elapsed:.6f}")


if __name__ == "__main__":
    {"make": make, "read": read}[sys.argv[1]](sys.argv[2])
