#!/usr/bin/python3
"""Image fixtures for the image decoders, written by PIL.

  gen_image_fixtures.py OUTDIR

Every lossless file shows the same 4 x 3 picture (PATTERN, rows from the top);
the alpha variants give row 1 alpha 128 and make its first pixel fully
transparent. JPEG files show four 8 x 8 blocks of one colour each (QUADS), so
that the lossy coding leaves the block centres close to their colour.
"""
import os
import sys

from PIL import Image

PATTERN = [
    [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)],
    [(0, 0, 0), (128, 128, 128), (255, 255, 0), (0, 255, 255)],
    [(255, 0, 255), (10, 20, 30), (200, 100, 50), (60, 120, 180)],
]
QUADS = [(220, 30, 30), (30, 200, 40), (40, 50, 210), (240, 240, 240)]


def rgb():
    img = Image.new("RGB", (4, 3))
    for y, row in enumerate(PATTERN):
        for x, c in enumerate(row):
            img.putpixel((x, y), c)
    return img


def rgba():
    img = rgb().convert("RGBA")
    for x in range(4):
        r, g, b = PATTERN[1][x]
        img.putpixel((x, 1), (r, g, b, 0 if x == 0 else 128))
    return img


def palette_with_transparency():
    img = rgb().quantize(colors=16, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    # Index 15 is unused by the twelve colours: make it the transparent one
    # and put it at (0, 1).
    img.putpixel((0, 1), 15)
    img.info["transparency"] = 15
    return img


def quads(mode="RGB"):
    img = Image.new("RGB", (16, 16))
    for i, c in enumerate(QUADS):
        x0, y0 = (i % 2) * 8, (i // 2) * 8
        for y in range(y0, y0 + 8):
            for x in range(x0, x0 + 8):
                img.putpixel((x, y), c)
    return img.convert(mode)


def tall_stripes():
    # 16 x 20, each row its own grey, for the interlaced GIF (PIL interlaces
    # only pictures at least 16 pixels on each side).
    img = Image.new("L", (16, 20))
    for y in range(20):
        for x in range(16):
            img.putpixel((x, y), y * 12)
    return img


def main(out):
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)
    rgb().save(p("rgb.png"))
    rgba().save(p("rgba.png"))
    rgb().convert("L").save(p("gray.png"))
    palette_with_transparency().save(p("palette.png"), transparency=15)
    Image.frombytes("I;16", (2, 1), bytes([0x80, 0x80, 0xFF, 0xFF])).save(p("gray16.png"))
    quads().save(p("rgb.jpg"), quality=100, subsampling=0)
    quads("L").save(p("gray.jpg"), quality=100)
    quads("CMYK").save(p("cmyk.jpg"), quality=100)
    palette_with_transparency().save(p("palette.gif"), transparency=15)
    tall_stripes().save(p("interlaced.gif"), interlace=True)
    rgb().save(p("rgb.tif"))
    rgb().save(p("rgb_lzw.tif"), compression="tiff_lzw")
    rgba().save(p("rgba.tif"))
    rgb().save(p("rgb.bmp"))
    rgb().save(p("rgb.webp"), lossless=True)
    rgba().save(p("rgba.webp"), lossless=True, exact=True)
    quads().save(p("rgb_lossy.webp"), quality=100)
    # Two frames; the decoder gives the first.
    rgba().save(p("animated.webp"), save_all=True, append_images=[Image.new("RGBA", (4, 3), (9, 9, 9, 255))],
                lossless=True, exact=True, duration=100)
    # Icons: pictures stored as PNG, and as 32-bit bitmaps with alpha; the
    # two-size icon holds a smaller copy before the pattern.
    rgba().save(p("rgba.ico"), sizes=[(4, 3)])
    rgba().save(p("rgba_bmp.ico"), sizes=[(4, 3)], bitmap_format="bmp")
    rgba().save(p("two_sizes.ico"), sizes=[(2, 1), (4, 3)], bitmap_format="bmp")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
