#!/usr/bin/env python3
"""check_png.py PICTURE WIDTH HEIGHT: fails unless PICTURE is a whole, valid
8-bit RGB PNG of that size with something drawn on its background.

Read with nothing but zlib and struct: every chunk's CRC, the image data
inflated and each row unfiltered, as any viewer would."""
import struct
import sys
import zlib


def fail(message):
    sys.exit(f"{sys.argv[1]}: {message}")


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def background(y, height):
    """The grey of row y: 176 - 112 (y + 1/2) / height, to nearest, halves
    to the darker grey."""
    grey = 176 - (112 * (2 * y + 1) + height) // (2 * height)
    return bytes((grey, grey, grey))


def main():
    path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("no PNG signature")
    at, chunks = 8, []
    while at < len(data):
        if at + 12 > len(data):
            fail("cut short")
        (size,) = struct.unpack(">I", data[at:at + 4])
        if at + 12 + size > len(data):
            fail("cut short")
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + size]
        (crc,) = struct.unpack(">I", data[at + 8 + size:at + 12 + size])
        if len(body) != size or zlib.crc32(kind + body) != crc:
            fail(f"bad {kind!r} chunk")
        chunks.append((kind, body))
        at += 12 + size
    if not chunks or chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
        fail("chunks out of order")
    w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    if (w, h) != (width, height):
        fail(f"{w} x {h}, not {width} x {height}")
    if (depth, colour, interlace) != (8, 2, 0):
        fail("not 8-bit RGB without interlace")
    raw = zlib.decompress(b"".join(b for k, b in chunks if k == b"IDAT"))
    stride = 3 * w
    if len(raw) != h * (stride + 1):
        fail("image data of the wrong length")
    colours, drawn, prior = set(), 0, bytearray(stride)
    for y in range(h):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - 3] if i >= 3 else 0
            up_left = prior[i - 3] if i >= 3 else 0
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + prior[i]) & 255
            elif kind == 3:
                row[i] = (row[i] + (left + prior[i]) // 2) & 255
            elif kind == 4:
                row[i] = (row[i] + paeth(left, prior[i], up_left)) & 255
            elif kind != 0:
                fail(f"unknown filter {kind}")
        pixels = [bytes(row[i:i + 3]) for i in range(0, stride, 3)]
        colours.update(pixels)
        grey = background(y, h)
        drawn += sum(1 for p in pixels if p != grey)
        prior = row
    if drawn == 0:
        fail("nothing drawn on the background")
    print(f"{path}: {w} x {h}, {len(colours)} colours, {drawn} pixels drawn")


main()
