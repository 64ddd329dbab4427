#!/usr/bin/env python3
"""Writes the sample fringe sequence of the installation into resources/Samples/FringeScan.

A camera's view of a Gaussian bump lit by vertical sinusoidal fringes, 4 steps shifted by
90 degrees, then the same 4 steps on the bare reference plane:

    fringe0.png .. fringe3.png   the object (4-step, without reference: pick any of them)
    fringe4.png .. fringe7.png   the flat reference plane (with reference: pick any of the 8)

Scene (pixels): 160 x 120, fringe pitch 16, bump centred at (110, 70) with sigma 16 and
height 1, whose phase rises 1.5 cycles at the top. Step i shows
    I = 127.5 + 120 cos(2 pi (x / 16 + 1.5 h(x, y)) + i pi / 2)
times the surface colour (R, G, B) = (0.9, 0.6, 0.3), rounded to 8 bits.

Only the standard library is used (the PNG files are written with zlib).
Run: python3 scripts/make_fringe_sample.py
"""
import math
import os
import struct
import zlib

WIDTH, HEIGHT = 160, 120
PITCH = 16.0
CENTRE_X, CENTRE_Y = 110.0, 70.0
SIGMA = 16.0
PEAK = 1.0
CYCLES_PER_HEIGHT = 1.5
AVERAGE, MODULATION = 127.5, 120.0
ALBEDO = (0.9, 0.6, 0.3)
STEPS = 4


def height(x, y, bump):
    if not bump:
        return 0.0
    r2 = (x - CENTRE_X) ** 2 + (y - CENTRE_Y) ** 2
    return PEAK * math.exp(-r2 / (2.0 * SIGMA * SIGMA))


def to_byte(v):
    return max(0, min(255, int(round(v))))


def frame(step, bump):
    shift = step * math.pi / 2.0
    rows = []
    for y in range(HEIGHT):
        row = bytearray()
        for x in range(WIDTH):
            phase = x / PITCH + CYCLES_PER_HEIGHT * height(x, y, bump)
            v = AVERAGE + MODULATION * math.cos(2.0 * math.pi * phase + shift)
            row.extend(to_byte(v * a) for a in ALBEDO)
        rows.append(bytes(row))
    return rows


def write_png(path, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rows)  # filter 0 on every row
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)  # 8-bit RGB
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folder = os.path.join(root, "resources", "Samples", "FringeScan")
    os.makedirs(folder, exist_ok=True)
    for i in range(2 * STEPS):
        write_png(os.path.join(folder, "fringe%d.png" % i), frame(i % STEPS, i < STEPS))
    with open(os.path.join(folder, "README.txt"), "w") as f:
        f.write(
            "Sample fringe sequence for the offline reconstruction of the Structured Light 3D Scanning Module.\n"
            "\n"
            "fringe0.png .. fringe3.png: a bump under 4 phase-shifted vertical fringes (90 degrees apart).\n"
            "fringe4.png .. fringe7.png: the same fringes on the flat reference plane.\n"
            "\n"
            "Without reference: press \"4-Step\" and open any of fringe0..fringe3, then\n"
            "\"Start Point Cloud Rendering\" (vertical fringes) with Skew 10 (the 10 fringe periods across\n"
            "the image).\n"
            "With reference: pick \"4-Step\" in the phase-shifting choice of the middle group and open\n"
            "any of the eight, then the middle \"Start Point Cloud Rendering\".\n"
            "\n"
            "Made by scripts/make_fringe_sample.py: 160 x 120 pixels, fringe pitch 16 pixels, bump\n"
            "centred at (110, 70), sigma 16 pixels, 1.5 fringe periods high at the top.\n")


if __name__ == "__main__":
    main()
