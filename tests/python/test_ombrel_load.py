import json
import os
import re
import struct
import subprocess
import sys

import pytest

import ombrel

SLOTS = 300_000_000
BLOCK = 128 * 1024


def varint(n):
    out = bytearray()
    while True:
        low, n = n & 0x7F, n >> 7
        out.append(low | (0x80 if n else 0))
        if not n:
            return bytes(out)


def block(kind, size, last, body):
    return (last | kind << 1 | size << 3).to_bytes(3, "little") + body


def vacant_slots_frame():
    """A zstd frame (128 KB window, no declared size) of a topology with no nodes and SLOTS
    vacant relationship slots: the head in a raw block, then the vacant bytes as runs."""
    head = bytes([0x00, 0x00, 0x01]) + varint(SLOTS)
    blocks = [block(0, len(head), 0, head)]
    left = SLOTS
    while left:
        run = min(left, BLOCK)
        left -= run
        blocks.append(block(1, run, 0 if left else 1, b"\x00"))
    return b"\x28\xb5\x2f\xfd\x00\x38" + b"".join(blocks)


def test_a_small_file_declaring_tables_past_the_memory_is_refused_without_ending_python(tmp_path):
    frame = vacant_slots_frame()
    head = json.dumps({"topology_compressed_size": len(frame)}).encode()
    path = tmp_path / "vacant.omb"
    path.write_bytes(b"RGF" + bytes([6, 2]) + struct.pack("<II", 3, len(head)) + head + frame)
    assert path.stat().st_size < 16 * 1024
    code = (
        "import resource, sys, ombrel\n"
        "resource.setrlimit(resource.RLIMIT_AS, (4 << 30, resource.RLIM_INFINITY))\n"
        "try:\n"
        "    ombrel.load(sys.argv[1])\n"
        "except OSError as error:\n"
        "    print(error)\n"
        "    sys.exit(3)\n"
    )
    done = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True, text=True, timeout=300)
    assert done.returncode == 3, (done.returncode, done.stderr)
    # The default load ceiling refuses the tables before they are reserved, naming the file.
    assert f"cannot load '{path}': loading this .omb needs at least" in done.stdout, done.stdout
    assert "for its node and relationship tables alone, over the" in done.stdout, done.stdout


def test_a_fifo_is_refused_without_waiting_on_it(tmp_path):
    fifo = tmp_path / "pipe.omb"
    os.mkfifo(fifo)
    with pytest.raises(OSError, match=f"^not a regular file: {re.escape(str(fifo))}$"):
        ombrel.load(fifo)
