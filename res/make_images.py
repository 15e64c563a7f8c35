#!/usr/bin/env python3
"""Draws the tester's logo (logo.bmp, 93 x 47) and icon (app.ico, 32 x 32), both with
16 colours, into the folder of this script. Standard library only; the generated files
are kept in the repository so that building the program does not need Python.

Usage: python3 res/make_images.py
"""
import os
import struct

# The classic 16-colour palette, so the pictures look the same at any display depth.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER = range(8)
GREY, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE = range(8, 16)

# 5 x 7 glyphs for the name, 3 x 5 glyphs for the small word under the waves.
BIG_FONT = {
    "V": ["X...X", "X...X", "X...X", "X...X", "X...X", ".X.X.", "..X.."],
    "M": ["X...X", "XX.XX", "X.X.X", "X.X.X", "X...X", "X...X", "X...X"],
    "R": ["XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X"],
    "4": ["...X.", "..XX.", ".X.X.", "X..X.", "XXXXX", "...X.", "...X."],
    "1": ["..X..", ".XX..", "..X..", "..X..", "..X..", "..X..", ".XXX."],
    "0": [".XXX.", "X...X", "X..XX", "X.X.X", "XX..X", "X...X", ".XXX."],
}
SMALL_FONT = {
    "T": ["XXX", ".X.", ".X.", ".X.", ".X."],
    "E": ["XXX", "X..", "XX.", "X..", "XXX"],
    "S": [".XX", "X..", ".X.", "..X", "XX."],
    "R": ["XX.", "X.X", "XX.", "X.X", "X.X"],
}


def canvas(width, height, colour):
    return [[colour] * width for _ in range(height)]


def fill(pixels, x0, y0, x1, y1, colour):
    """Fills the rectangle with corners (x0, y0) and (x1, y1), both inclusive."""
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            pixels[y][x] = colour


def rounded_card(pixels, x0, y0, x1, y1, face, edge):
    fill(pixels, x0 + 1, y0, x1 - 1, y1, edge)
    fill(pixels, x0, y0 + 1, x1, y1 - 1, edge)
    fill(pixels, x0 + 1, y0 + 1, x1 - 1, y1 - 1, face)
    for x, y in ((x0 + 1, y0 + 1), (x1 - 1, y0 + 1), (x0 + 1, y1 - 1), (x1 - 1, y1 - 1)):
        pixels[y][x] = edge


def chip(pixels, x0, y0):
    """An 8 x 6 contact chip: gold pads split by dark gaps."""
    fill(pixels, x0, y0, x0 + 7, y0 + 5, YELLOW)
    fill(pixels, x0 + 3, y0 + 1, x0 + 4, y0 + 4, OLIVE)
    fill(pixels, x0, y0 + 2, x0 + 2, y0 + 2, OLIVE)
    fill(pixels, x0 + 5, y0 + 2, x0 + 7, y0 + 2, OLIVE)


def waves(pixels, cx, cy, radii, colour):
    """Right-hand quarter arcs around (cx, cy): the card's radio field."""
    for r in radii:
        for dy in range(-r, r + 1):
            for dx in range(0, r + 1):
                d2 = dx * dx + dy * dy
                if (r - 0.6) ** 2 <= d2 < (r + 0.6) ** 2 and dx * 10 >= abs(dy) * 8:
                    pixels[cy + dy][cx + dx] = colour


def text(pixels, font, word, x, y, scale, colour):
    for ch in word:
        glyph = font[ch]
        for gy, row in enumerate(glyph):
            for gx, cell in enumerate(row):
                if cell == "X":
                    fill(pixels, x + gx * scale, y + gy * scale,
                         x + gx * scale + scale - 1, y + gy * scale + scale - 1, colour)
        x += (len(glyph[0]) + 1) * scale


def draw_logo():
    w, h = 93, 47
    p = canvas(w, h, BLACK)
    # Frame
    fill(p, 0, 0, w - 1, 0, GREY)
    fill(p, 0, h - 1, w - 1, h - 1, GREY)
    fill(p, 0, 0, 0, h - 1, GREY)
    fill(p, w - 1, 0, w - 1, h - 1, GREY)
    # The card, with a chip and a stripe of printed digits
    rounded_card(p, 6, 4, 37, 24, NAVY, AQUA)
    chip(p, 10, 8)
    fill(p, 10, 19, 12, 19, SILVER)
    fill(p, 14, 19, 16, 19, SILVER)
    fill(p, 18, 19, 20, 19, SILVER)
    fill(p, 22, 19, 24, 19, SILVER)
    fill(p, 27, 8, 33, 8, SILVER)
    fill(p, 27, 11, 31, 11, GREY)
    # Its field
    waves(p, 38, 14, (5, 9, 13), YELLOW)
    # A small word under the waves
    text(p, SMALL_FONT, "TESTER", 59, 20, 1, SILVER)
    # The name
    text(p, BIG_FONT, "VMR410", 12, 30, 2, YELLOW)
    return p


def draw_icon():
    """Returns the pixels and the transparency mask (True = see-through)."""
    n = 32
    p = canvas(n, n, BLACK)
    clear = [[True] * n for _ in range(n)]

    def put(x0, y0, x1, y1, colour):
        fill(p, x0, y0, x1, y1, colour)
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                clear[y][x] = False

    # A card lying across the lower left, its field rising to the upper right
    put(1, 12, 21, 28, AQUA)
    for x, y in ((1, 12), (21, 12), (1, 28), (21, 28)):
        clear[y][x] = True
    fill(p, 2, 13, 20, 27, NAVY)
    chip(p, 4, 16)
    fill(p, 4, 24, 17, 24, SILVER)
    fill(p, 14, 16, 18, 16, SILVER)
    arcs = canvas(n, n, -1)
    waves(arcs, 20, 12, (4, 7, 10), YELLOW)
    for y in range(n):
        for x in range(n):
            if arcs[y][x] == YELLOW and p[y][x] == BLACK and clear[y][x]:
                put(x, y, x, y, YELLOW)
    return p, clear


def palette_bytes():
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)


def pack_4bit_rows(pixels):
    """Bottom-up rows of 4-bit pixels, each padded to a multiple of 4 bytes."""
    out = bytearray()
    for row in reversed(pixels):
        line = bytearray()
        for i in range(0, len(row), 2):
            hi = row[i]
            lo = row[i + 1] if i + 1 < len(row) else 0
            line.append((hi << 4) | lo)
        while len(line) % 4:
            line.append(0)
        out += line
    return bytes(out)


def pack_mask_rows(mask):
    out = bytearray()
    for row in reversed(mask):
        line = bytearray()
        for i in range(0, len(row), 8):
            byte = 0
            for bit, see_through in enumerate(row[i:i + 8]):
                if see_through:
                    byte |= 0x80 >> bit
            line.append(byte)
        while len(line) % 4:
            line.append(0)
        out += line
    return bytes(out)


def info_header(width, height, image_size):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, image_size, 0, 0, 16, 0)


def bmp_file(pixels):
    bits = pack_4bit_rows(pixels)
    header = info_header(len(pixels[0]), len(pixels), len(bits)) + palette_bytes()
    offset = 14 + len(header)
    return struct.pack("<2sIHHI", b"BM", offset + len(bits), 0, 0, offset) + header + bits


def ico_file(pixels, clear):
    n = len(pixels)
    # Colour pixels under the see-through mask are black, as the AND/XOR drawing needs.
    colour = [[BLACK if clear[y][x] else pixels[y][x] for x in range(n)] for y in range(n)]
    xor = pack_4bit_rows(colour)
    and_mask = pack_mask_rows(clear)
    image = info_header(n, 2 * n, len(xor) + len(and_mask)) + palette_bytes() + xor + and_mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", n, n, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "logo.bmp"), "wb") as f:
        f.write(bmp_file(draw_logo()))
    with open(os.path.join(here, "app.ico"), "wb") as f:
        f.write(ico_file(*draw_icon()))


if __name__ == "__main__":
    main()
