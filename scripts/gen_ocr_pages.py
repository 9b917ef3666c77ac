#!/usr/bin/python3
"""PDF pages for the OCR tests and benchmarks.

  gen_ocr_pages.py blocks OUT.pdf         a text page, then an image-only page
                                          whose lines are coloured blocks that
                                          the generated recognizers read
                                          (gen_onnx_fixtures.py)
  gen_ocr_pages.py line OUT.pdf TEXT      one line of text in Helvetica 14 pt
  gen_ocr_pages.py scan IN.pdf OUT.pdf DPI [FIRST LAST]
                                          every page (or pages FIRST..LAST)
                                          rasterised by pdftoppm at DPI and
                                          written back as an image-only PDF

The block page spells BLOCK_LINES below, one line each; letters a..e are red,
green, blue, magenta and cyan blocks 20 pt wide and 14 pt high, 12 pt apart.
"""
import glob
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw
from reportlab.lib.pagesizes import A4
from reportlab.lib.utils import ImageReader
from reportlab.pdfgen import canvas

BLOCK_LINES = ["abcdeabc", "bcdeabcd", "cdeabcde"]
PALETTE = {"a": (255, 0, 0), "b": (0, 255, 0), "c": (0, 0, 255), "d": (255, 0, 255), "e": (0, 255, 255)}


def block_image(scale=4):
    w, h = A4
    img = Image.new("RGB", (int(w * scale), int(h * scale)), "white")
    d = ImageDraw.Draw(img)
    y = 120
    for line in BLOCK_LINES:
        x = 72
        for ch in line:
            d.rectangle([x * scale, y * scale, (x + 20) * scale - 1, (y + 14) * scale - 1], fill=PALETTE[ch])
            x += 32
        y += 40
    return img


def blocks(out):
    c = canvas.Canvas(out, pagesize=A4)
    c.setFont("Times-Roman", 12)
    y = 760
    for i in range(12):
        c.drawString(72, y, "Line %d of the text page tells about graphene quantum dots and their light." % (i + 1))
        y -= 16
    c.showPage()
    w, h = A4
    c.drawImage(ImageReader(block_image()), 0, 0, w, h)
    c.showPage()
    c.save()


def line(out, text):
    c = canvas.Canvas(out, pagesize=A4)
    c.setFont("Helvetica", 14)
    c.drawString(72, 700, text)
    c.showPage()
    c.save()


def scan(src, out, dpi, first=None, last=None):
    with tempfile.TemporaryDirectory() as tmp:
        cmd = ["pdftoppm", "-r", str(dpi), "-png"]
        if first:
            cmd += ["-f", str(first), "-l", str(last)]
        subprocess.run(cmd + [src, os.path.join(tmp, "p")], check=True)
        pages = [Image.open(p).convert("RGB") for p in sorted(glob.glob(os.path.join(tmp, "p*.png")))]
        pages[0].save(out, save_all=True, append_images=pages[1:], resolution=float(dpi))


def main():
    a = sys.argv[1:]
    if len(a) == 2 and a[0] == "blocks":
        blocks(a[1])
    elif len(a) == 3 and a[0] == "line":
        line(a[1], a[2])
    elif len(a) in (4, 6) and a[0] == "scan":
        scan(a[1], a[2], int(a[3]), *(a[4:6] if len(a) == 6 else []))
    else:
        print(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main()
