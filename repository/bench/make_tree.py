#!/usr/bin/env python3
"""Writes the content the clone measurements use, the same bytes on every run (seeded).

  make_tree.py tree DIR      about 200 MiB: 10,000 files in 100 folders, 74 of them large
  make_tree.py folder DIR N  one folder of N small files (200 B to 2 KiB)
  make_tree.py many DIR N    N files of 64 bytes in folders of 100

Small files are seven in ten text (lines of words and numbers), the rest random bytes; large files
mix text, runs of repeated records and random blocks, as project archives and images do.
"""
import os
import random
import sys

WORDS = ("alarm tag value motor pump valve setpoint recipe screen trend limit high low state "
         "running stopped fault reset line station conveyor temperature pressure level flow").split()


def text(rng, size):
    out = []
    length = 0
    while length < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 9)))
        line += " %d %d.%02d\n" % (rng.randint(0, 99999), rng.randint(0, 999), rng.randint(0, 99))
        out.append(line)
        length += len(line)
    return "".join(out).encode()[:size]


def small(rng, size):
    return text(rng, size) if rng.random() < 0.7 else rng.randbytes(size)


def large(rng, size):
    parts = []
    length = 0
    while length < size:
        kind = rng.random()
        n = rng.randint(16 << 10, 256 << 10)
        if kind < 0.45:
            block = text(rng, n)
        elif kind < 0.7:
            record = rng.randbytes(rng.randint(16, 128))
            block = (record * (n // len(record) + 1))[:n]
        else:
            block = rng.randbytes(n)
        parts.append(block)
        length += len(block)
    return b"".join(parts)[:size]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def tree(root):
    rng = random.Random(38)
    large_left = 74
    for d in range(100):
        folder = os.path.join(root, "d%02d" % d)
        os.makedirs(folder, exist_ok=True)
        for i in range(100):
            if large_left and (d * 100 + i) % 135 == 7:
                large_left -= 1
                data = large(rng, rng.randint(1900 << 10, 2940 << 10))
                name = "big%d.bin" % i
            else:
                data = small(rng, rng.randint(200, 4096))
                name = "f%d.%s" % (i, "txt" if i % 3 else "dat")
            write(os.path.join(folder, name), data)


def folder(root, count):
    rng = random.Random(count)
    os.makedirs(root, exist_ok=True)
    for i in range(count):
        write(os.path.join(root, "f%d.%s" % (i, "txt" if i % 3 else "dat")), small(rng, rng.randint(200, 2048)))


def many(root, count):
    rng = random.Random(3)
    for i in range(count):
        folder_path = os.path.join(root, "d%d" % (i // 100))
        if i % 100 == 0:
            os.makedirs(folder_path, exist_ok=True)
        write(os.path.join(folder_path, "f%d" % (i % 100)), text(rng, 64))


def main():
    kind, root = sys.argv[1], sys.argv[2]
    if kind == "tree":
        tree(root)
    elif kind == "folder":
        folder(root, int(sys.argv[3]))
    elif kind == "many":
        many(root, int(sys.argv[3]))
    else:
        sys.exit("unknown kind " + kind)


if __name__ == "__main__":
    main()
