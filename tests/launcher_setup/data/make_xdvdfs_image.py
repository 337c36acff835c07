#!/usr/bin/env python3
"""Writes an XDVDFS disc image of a folder tree, independently of the C++ test builder.

    make_xdvdfs_image.py SOURCE_FOLDER IMAGE [--partition-offset=N]

Each directory is a binary search tree of its names (compared without regard to case), balanced by
taking the middle name as the root; records never cross a sector, and a directory's size is whole
sectors padded with 0xFF, as mastering tools lay them out.
"""
import os
import struct
import sys

SECTOR = 2048
MAGIC = b"MICROSOFT*XBOX*MEDIA"


class Image:
    def __init__(self):
        self.next_sector = 33
        self.pieces = []  # (sector, bytes)

    def reserve(self, size):
        first = self.next_sector
        self.next_sector += max(1, (size + SECTOR - 1) // SECTOR)
        return first

    def add(self, data):
        sector = self.reserve(len(data))
        self.pieces.append((sector, data))
        return sector


def encode_directory(entries):
    """entries: list of (name bytes, sector, size, is_directory), sorted. Returns the directory bytes."""
    order = []  # records in the order they are written, each with its tree links by index

    def place(lo, hi):
        if lo >= hi:
            return None
        mid = (lo + hi) // 2
        index = len(order)
        order.append([mid, None, None])
        order[index][1] = place(lo, mid)
        order[index][2] = place(mid + 1, hi)
        return index

    place(0, len(entries))
    offsets, at = [], 0
    for mid, _, _ in order:
        length = (14 + len(entries[mid][0]) + 3) & ~3
        if at // SECTOR != (at + length - 1) // SECTOR:
            at = (at // SECTOR + 1) * SECTOR
        offsets.append(at)
        at += length
    out = bytearray(b"\xff" * (((at + SECTOR - 1) // SECTOR) * SECTOR))
    for i, (mid, left, right) in enumerate(order):
        name, sector, size, is_directory = entries[mid]
        link = lambda index: 0 if index is None else offsets[index] // 4
        record = struct.pack("<HHIIBB", link(left), link(right), sector, size, 0x10 if is_directory else 0x80, len(name))
        out[offsets[i]:offsets[i] + 14 + len(name)] = record + name
    return bytes(out)


def add_folder(image, folder):
    entries = []
    for name in sorted(os.listdir(folder), key=lambda n: n.upper()):
        path = os.path.join(folder, name)
        encoded = name.encode("latin-1")
        if os.path.isdir(path):
            sector, size = add_folder(image, path)
            entries.append((encoded, sector, size, True))
        else:
            with open(path, "rb") as f:
                data = f.read()
            entries.append((encoded, image.add(data) if data else 0, len(data), False))
    if not entries:
        return 0, 0
    directory = encode_directory(entries)
    return image.add(directory), len(directory)


def main(argv):
    source, target = argv[1], argv[2]
    partition = 0
    for arg in argv[3:]:
        if arg.startswith("--partition-offset="):
            partition = int(arg.split("=", 1)[1], 0)
    image = Image()
    root_sector, root_size = add_folder(image, source)
    descriptor = bytearray(SECTOR)
    descriptor[0:20] = MAGIC
    descriptor[20:28] = struct.pack("<II", root_sector, root_size)
    descriptor[0x7EC:0x7EC + 20] = MAGIC
    with open(target, "wb") as f:
        f.truncate(partition + image.next_sector * SECTOR)
        f.seek(partition + 0x10000)
        f.write(descriptor)
        for sector, data in image.pieces:
            f.seek(partition + sector * SECTOR)
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
