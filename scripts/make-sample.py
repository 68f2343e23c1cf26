#!/usr/bin/env python3
"""Writes COUNT small generated pictures (PNG) into FOLDER: the sample that the
main job packs into a solid archive when it is given none."""
import struct
import sys
import zlib


def png(width, height, seed):
    rows = []
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            row += bytes(((x * seed) & 255, (y * 3 + seed) & 255, ((x ^ y) + seed * 7) & 255))
        rows.append(bytes(row))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))


def main():
    folder, count = sys.argv[1], int(sys.argv[2])
    for i in range(count):
        with open(f"{folder}/page{i:04d}.png", "wb") as out:
            out.write(png(160 + i % 64, 120 + i % 32, i + 1))


if __name__ == "__main__":
    main()
