#!/usr/bin/python3
"""PDF fixtures for the plain PDF path and its benchmark corpus.

  gen_pdf_fixtures.py fixtures OUTDIR   small PDFs, one per case (see FIXTURES)
  gen_pdf_fixtures.py first_pages OUTDIR   first pages of papers with their true titles and
                                          abstracts (see FIRST_PAGES)
  gen_pdf_fixtures.py corpus OUTDIR [PAGES]   a corpus of generated papers (default 240 pages)
  gen_pdf_fixtures.py figure_corpus OUTDIR PAGES JPEG...   the same papers with a figure (one of the
                                        given JPEG files, in turn) about every second page
  gen_pdf_fixtures.py library OUTDIR [COUNT]  a library folder of short papers (default 2000 papers)
  gen_pdf_fixtures.py onefile OUTFILE [PAGES]  one long generated paper (default 240 pages)
  gen_pdf_fixtures.py figs OUTDIR       figs.pdf, a three-page paper with figures: a pale embedded
                                        raster on page 1, a bar chart drawn in vectors on
                                        page 2, a dark embedded raster on page 3, each
                                        above its caption
  gen_pdf_fixtures.py placements OUTDIR   pages that place figures: images and forms under
                                        cm, q/Q, BBox and Matrix, inherited page boxes,
                                        drawings under captions (see PLACEMENTS)
  gen_pdf_fixtures.py crafted OUTDIR    hostile files: empty_pages_20000.pdf (20,000
                                        empty pages) and slow_ocr_damaged.pdf (pages of
                                        ink drawn like text lines, no text layer, a
                                        damaged cross-reference table)

PDFs come from reportlab, or are written object by object where a case needs
a font construction or a drawing that reportlab does not make (Type0 with
Identity-H, Differences encodings, Type 3 fonts with numbered glyph names,
accents set apart from their letters, text drawn twice).
"""
import os
import random
import re
import sys
import zlib

from reportlab.lib.pagesizes import A4, letter
from reportlab.lib.styles import ParagraphStyle
from reportlab.pdfgen import canvas
from reportlab.platypus import BaseDocTemplate, Frame, Image, PageTemplate, Paragraph, Spacer

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

WORDS = ("analysis method result data model sample measure effect study protein cell signal network "
         "theory value process surface layer energy structure function response control growth rate "
         "system pattern field region source level factor change group test sequence matrix particle "
         "temperature pressure material quantum graphene oxide carbon metal solution reaction phase "
         "observed significant higher lower between within across during after before using based "
         "novel robust efficient stable linear complex natural standard primary general specific").split()


def sentence(rng, n=None):
    n = n or rng.randint(8, 18)
    ws = [rng.choice(WORDS) for _ in range(n)]
    ws[0] = ws[0].capitalize()
    return " ".join(ws) + "."


def paragraph(rng, sentences=None):
    return " ".join(sentence(rng) for _ in range(sentences or rng.randint(3, 6)))


# ---------------------------------------------------------------- reportlab cases

def standard_fonts(path):
    c = canvas.Canvas(path, pagesize=letter)
    c.setTitle("Graphene quantum dots for imaging")
    c.setAuthor("Jane Doe")
    c.setSubject("Materials")
    c.setFont("Helvetica-Bold", 16)
    c.drawString(72, 720, "Standard Fonts Page")
    c.setFont("Times-Roman", 11)
    c.drawString(72, 690, "The quick brown fox jumps over the lazy dog.")
    c.setFont("Courier", 10)
    c.drawString(72, 670, "Courier text: x = 42; caf\u00e9 na\u00efve")
    c.setFont("Helvetica", 10)
    c.drawString(72, 650, "Second line in Helvetica with \u201cquotes\u201d and \u2014 dash")
    c.showPage()
    c.setFont("Helvetica", 12)
    c.drawString(72, 720, "Page two text")
    c.showPage()
    c.save()


def truetype_font(path):
    from reportlab.pdfbase import pdfmetrics
    from reportlab.pdfbase.ttfonts import TTFont
    pdfmetrics.registerFont(TTFont("DejaVuSans", DEJAVU))
    c = canvas.Canvas(path, pagesize=letter)
    c.setFont("DejaVuSans", 12)
    c.drawString(72, 720, "TrueType \u00fcber na\u00efve \u03b1\u03b2\u03b3 \u2264 \u2248 text")
    c.drawString(72, 700, "Second line of embedded font")
    c.showPage()
    c.save()


def two_columns(path):
    rng = random.Random(7)
    c = canvas.Canvas(path, pagesize=letter)
    c.setFont("Helvetica-Bold", 14)
    c.drawString(72, 740, "A Title Across Both Columns")
    c.setFont("Times-Roman", 10)
    y = 710
    for i in range(20):
        c.drawString(72, y, "left%d alpha beta gamma" % i)
        c.drawString(320, y, "right%d delta epsilon zeta" % i)
        y -= 12
    c.showPage()
    c.save()


def rotated_text(path, upright=True, words="Rotated sideways words"):
    c = canvas.Canvas(path, pagesize=letter)
    c.setFont("Helvetica", 12)
    if upright:
        c.drawString(72, 720, "Upright heading")
    c.saveState()
    c.translate(300, 300)
    c.rotate(90)
    c.drawString(0, 0, words)
    c.restoreState()
    c.showPage()
    c.save()


def encrypted(path):
    from reportlab.lib.pdfencrypt import StandardEncryption
    enc = StandardEncryption("", ownerPassword="owner-secret", canPrint=1, canModify=0)
    c = canvas.Canvas(path, pagesize=letter, encrypt=enc)
    c.setTitle("Encrypted Title")
    c.setFont("Helvetica", 12)
    c.drawString(72, 720, "Secret readable text")
    c.showPage()
    c.save()


def locked(path):
    # A user password is needed to open this one.
    from reportlab.lib.pdfencrypt import StandardEncryption
    enc = StandardEncryption("user-secret", ownerPassword="owner-secret")
    c = canvas.Canvas(path, pagesize=letter, encrypt=enc)
    c.setFont("Helvetica", 12)
    c.drawString(72, 720, "Locked text")
    c.showPage()
    c.save()


# ---------------------------------------------------------------- hand-written objects

def write_objects(path, objects, info=None, trailer_extra=b"", xref_damage=False):
    """objects: list of bytes bodies, object i+1 each; the catalog is object 1."""
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % (i + 1) + body + b"\nendobj\n"
    xref = len(out)
    n = len(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % n
    for off in offsets:
        if xref_damage:
            off += 37  # every entry points into the wrong place
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R" % n
    if info is not None:
        out += b" /Info %d 0 R" % info
    out += trailer_extra + b" >>\nstartxref\n%d\n%%%%EOF\n" % xref
    with open(path, "wb") as f:
        f.write(out)


def stream(data, compress=True):
    if compress:
        data = zlib.compress(data)
        return b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream"
    return b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def page_objects(content, font_objs, extra=()):
    """Catalog 1, Pages 2, Page 3, Contents 4, then the fonts 5.. and extras."""
    fonts = b" ".join(b"/F%d %d 0 R" % (i + 1, 5 + i) for i in range(len(font_objs)))
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << " + fonts +
        b" >> >> /Contents 4 0 R >>",
        stream(content),
    ]
    return objs + list(font_objs) + list(extra)


def differences_encoding(path):
    # Codes 1..5 renamed to glyphs; code 0x80 to a ligature, 0x81 to a uniXXXX name.
    font = (b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
            b"/BaseEncoding /WinAnsiEncoding /Differences [1 /H /e /l /o /exclam 128 /fi /uni00E9 ] >> >>")
    content = (b"BT /F1 12 Tf 72 720 Td <0102030304> Tj ( ) Tj <05> Tj ET\n"
               b"BT /F1 12 Tf 72 700 Td (\x80nal caf\x81) Tj ET")
    write_objects(path, page_objects(content, [font]))


def type0_cid(path):
    # A Type0 font with Identity-H codes, a W array and a ToUnicode map.
    tounicode = (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                 b"/CMapName /Test-UCS def /CMapType 2 def\n"
                 b"1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                 b"2 beginbfchar <0003> <0020> <0010> <4E2D> endbfchar\n"
                 b"2 beginbfrange <0024> <0029> <0041> <0030> <0031> [<6587> <0066006C>] endbfrange\n"
                 b"endcmap CMapName currentdict /CMap defineresource pop end end")
    font = (b"<< /Type /Font /Subtype /Type0 /BaseFont /TestCID /Encoding /Identity-H "
            b"/DescendantFonts [6 0 R] /ToUnicode 8 0 R >>")
    desc = (b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /TestCID /CIDSystemInfo << /Registry (Adobe) "
            b"/Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 1000 "
            b"/W [3 [278] 36 41 600] >>")
    fd = b"<< /Type /FontDescriptor /FontName /TestCID /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>"
    content = b"BT /F1 12 Tf 72 720 Td <002400250026000300270028> Tj ET\nBT /F1 12 Tf 72 700 Td <001000300031> Tj ET"
    write_objects(path, page_objects(content, [font], [desc, fd, stream(tounicode, compress=False)]))


def info_strings(path, title, author=None, subject=None):
    """A one-page PDF whose Info entries are given as raw PDF object bytes."""
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    content = b"BT /F1 12 Tf 72 720 Td (Info test) Tj ET"
    info = b"<< /Title " + title
    if author is not None:
        info += b" /Author " + author
    if subject is not None:
        info += b" /Subject " + subject
    info += b" >>"
    objs = page_objects(content, [font], [info])
    write_objects(path, objs, info=len(objs))


def damaged_xref(path):
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    content = b"BT /F1 12 Tf 72 720 Td (Damaged table still readable) Tj ET"
    write_objects(path, page_objects(content, [font]), xref_damage=True)


def trailing_garbage(src, path, count=300):
    with open(src, "rb") as f:
        data = f.read()
    if not data.endswith(b"%%EOF\n"):
        data = data.rstrip(b"\r\n") + b"\n"
    data = data[:-1] + b"\r\n" + b"\0" * count
    with open(path, "wb") as f:
        f.write(data)


def forms_and_kerning(path):
    # Text drawn inside a form XObject, and words spaced by TJ adjustments.
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"
    form_content = b"BT /F1 10 Tf 0 0 Td (Inside the form) Tj ET"
    form = (b"<< /Type /XObject /Subtype /Form /BBox [0 0 200 50] /Resources << /Font << /F1 5 0 R >> >> "
            b"/Length %d >>\nstream\n" % len(form_content) + form_content + b"\nendstream")
    content = (b"BT /F1 12 Tf 72 720 Td [(Ke) 30 (rned) -400 (words)] TJ ET\n"
               b"q 1 0 0 1 72 600 cm /X1 Do Q")
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> "
        b"/XObject << /X1 6 0 R >> >> /Contents 4 0 R >>",
        stream(content),
        font,
        form,
    ]
    write_objects(path, objs)


def pdf_string(text):
    """A literal PDF string of Latin-1 text."""
    return b"(" + text.encode("latin-1").replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)") + b")"


# Lines of each Type 3 font: names by number, (name form, font matrix scale,
# whether the font has a space glyph; without one, TJ offsets part words).
TYPE3_FONTS = [
    ("a%d", 0.01, False, ["Bitmap Fonts Made By TeX Name Each Glyph",
                          "after its decimal code, as in a97 for the letter a."]),
    ("G%02X", 0.001, True, ["Pack my box with five dozen liquor jugs,",
                            "named by two hexadecimal digits after a letter."]),
    ("c%d", 0.001, False, ["The five boxing wizards jump quickly;",
                           "vexing quiz, then waltz back home."]),
]


def type3_numbered_names(path):
    # Type 3 fonts without ToUnicode whose glyphs are named by number, as
    # producers of bitmap and converted fonts name them; each glyph draws a bar.
    from reportlab.pdfbase.pdfmetrics import stringWidth
    fonts, content = [], b""
    y = 740
    for k, (form, scale, has_space, lines) in enumerate(TYPE3_FONTS):
        codes = sorted({ord(ch) for line in lines for ch in line if ch != " " or has_space})
        diffs = b" ".join(b"%d /" % c + (form % c).encode() for c in codes)
        procs = b" ".join(b"/" + (form % c).encode() + b" 8 0 R" for c in codes)
        widths = [0] * 91
        for c in codes:
            widths[c - 32] = round(stringWidth(chr(c), "Helvetica", 1000) * 0.001 / scale, 2)
        fonts.append(b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [%g 0 0 %g 0 0] "
                     b"/CharProcs << " % (scale, scale) + procs + b" >> /Encoding << /Type /Encoding /Differences [" +
                     diffs + b"] >> /FirstChar 32 /LastChar 122 /Widths [" +
                     b" ".join(b"%g" % w for w in widths) + b"] /Resources << >> >>")
        for line in lines:
            if has_space:
                shown = pdf_string(line) + b" Tj"
            else:
                shown = b"[" + b" -333 ".join(pdf_string(w) for w in line.split()) + b"] TJ"
            content += b"BT /F%d 10 Tf 72 %d Td " % (k + 1, y) + shown + b" ET\n"
            y -= 12
        y -= 14
    glyph = stream(b"0 0 d0 0.05 0 0.4 0.7 re f", compress=False)
    write_objects(path, page_objects(content, fonts, [glyph]))


# Accents as TeX writes them: \"a, \'E, \c c, \"\i (over a dotless i).
ACCENT_LINES = [
    'The Universit\\"at Z\\"urich and the \\\'Ecole normale',
    'studied na\\"\\i ve models of the \\rAngstr\\"om unit',
    "in Fran\\c cais with Se\\~nor Garc\\'\\i a, Cr\\`eme br\\^ul\\'ee,",
    'K\\"oln, Dvo\\vr\\\'ak, s\\^ur, \\^ile and \\"Ol.',
]
ACCENTS = {"`": "grave", "'": "acute", "^": "circumflex", "~": "tilde", '"': "dieresis", "r": "ring",
           "c": "cedilla", "v": "caron"}
STANDARD_CODES = {"grave": 0xC1, "acute": 0xC2, "circumflex": 0xC3, "tilde": 0xC4, "dieresis": 0xC8,
                  "ring": 0xCA, "cedilla": 0xCB, "caron": 0xCF, "dotlessi": 0xF5}


def accented_words(path):
    # Accents drawn as glyphs of their own, as TeX's \accent sets them: the
    # accent centred over the letter and the letter drawn after it at its own
    # place (raised over capitals), a cedilla drawn after its letter, and an
    # accent over a dotless i. The last line has an accent over no letter.
    from reportlab.pdfbase import _fontdata
    widths = _fontdata.widthsByFontGlyph["Times-Roman"]

    def items_of(line):
        """("t", bytes) to show, ("r", bytes) to show raised, ("k", n) to move by -n/1000 em."""
        items, i = [], 0
        while i < len(line):
            if line[i] == "\\" and line[i + 1] in ACCENTS:
                accent = ACCENTS[line[i + 1]]
                i += 2
                if line[i] == " ":
                    i += 1
                if line[i:i + 3] == "\\i ":
                    letter, code, i = "dotlessi", bytes([STANDARD_CODES["dotlessi"]]), i + 3
                else:
                    letter, code, i = line[i], line[i].encode(), i + 1
                wl, wa = widths[letter], widths[accent]
                off = (wl - wa) / 2
                acc = bytes([STANDARD_CODES[accent]])
                if accent == "cedilla":  # the letter first, then the accent moved back under it
                    items += [("t", code), ("k", wl - off), ("t", acc), ("k", -off)]
                else:
                    items += [("k", -off), ("r" if letter.isupper() else "t", acc), ("k", off + wa), ("t", code)]
            else:
                items.append(("t", line[i].encode("latin-1")))
                i += 1
        return items

    content = b""
    y = 740
    for line in ACCENT_LINES + ["The sign \xc8 alone stays."]:
        content += b"BT /F1 10 Tf 72 %d Td " % y
        run = []
        for kind, v in items_of(line):
            if kind == "r":  # raised accents need a text rise of their own
                if run:
                    content += b"[" + b" ".join(run) + b"] TJ "
                    run = []
                content += b"2.2 Ts " + pdf_string(v.decode("latin-1")) + b" Tj 0 Ts "
            elif kind == "t":
                run.append(pdf_string(v.decode("latin-1")))
            else:
                run.append(b"%g" % v)
        if run:
            content += b"[" + b" ".join(run) + b"] TJ"
        content += b" ET\n"
        y -= 12
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"
    write_objects(path, page_objects(content, [font]))


def fake_bold(path):
    # Text drawn twice at nearly the same place to look bold: a heading drawn
    # again 0.4 pt to the right, lines drawn again 0.25 pt right and up, a line
    # whose every glyph is drawn twice in a row; and a plain line of doubled
    # letters and dots that must stay.
    from reportlab.pdfbase.pdfmetrics import stringWidth
    content = b""
    for dx in (0, 0.4):
        content += b"BT /F1 16 Tf %g 740 Td (Fake Bold Heading Drawn Twice) Tj ET\n" % (72 + dx)
    y = 712
    for line in ("Each line here is drawn twice, offset up and right,", "so it is, if it was, bold."):
        for dx, dy in ((0, 0), (0.25, 0.25)):
            content += b"BT /F1 10 Tf %g %g Td " % (72 + dx, y + dy) + pdf_string(line) + b" Tj ET\n"
        y -= 12
    # Every glyph twice, the second 0.3 pt (30 thousandths of 10 pt) on.
    parts = []
    for ch in "Each glyph of this line is doubled in place.":
        back = stringWidth(ch, "Helvetica", 1000) - 30
        parts.append(pdf_string(ch) + b" %g " % back + pdf_string(ch))
    content += b"BT /F1 10 Tf 72 %d Td [" % y + b" 30 ".join(parts) + b"] TJ ET\n"
    content += b"BT /F1 10 Tf 72 %d Td (Committee will see all... illicit mill) Tj ET\n" % (y - 12)
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    write_objects(path, page_objects(content, [font]))


FIXTURES = {
    "standard_fonts.pdf": standard_fonts,
    "truetype.pdf": truetype_font,
    "two_columns.pdf": two_columns,
    "rotated.pdf": rotated_text,
    # Nothing but sideways text: no horizontal characters on the page.
    "rotated_only.pdf": lambda path: rotated_text(path, False, "Rotated sideways words only"),
    "encrypted.pdf": encrypted,
    "locked.pdf": locked,
    "differences.pdf": differences_encoding,
    "type0_cid.pdf": type0_cid,
    "damaged_xref.pdf": damaged_xref,
    "forms_kerning.pdf": forms_and_kerning,
    "type3_numbered.pdf": type3_numbered_names,
    "accents.pdf": accented_words,
    "fake_bold.pdf": fake_bold,
}


def make_fixtures(out):
    os.makedirs(out, exist_ok=True)
    for name, fn in FIXTURES.items():
        if fn is truetype_font and not os.path.exists(DEJAVU):
            continue
        fn(os.path.join(out, name))
    trailing_garbage(os.path.join(out, "standard_fonts.pdf"), os.path.join(out, "trailing_garbage.pdf"))
    info_strings(os.path.join(out, "info_utf16be.pdf"), b"<FEFF00410042>", b"<FFFE41004200>", b"<FEFF004100>")
    info_strings(os.path.join(out, "info_whitespace.pdf"), b"(  Two\\n\\t   words  )", b"(   )", b"/NameValue")
    info_strings(os.path.join(out, "info_pdfdoc.pdf"), b"<936E616C20636166E9>", b"(Ren\\351 Dupont)")


# ---------------------------------------------------------------- figure placements
#
# Pages written object by object, each placing figures the way papers do:
# images and forms under "cm" and "q"/"Q", forms with a BBox and a Matrix,
# boxes inherited through the page tree, and charts drawn with path operators
# under a caption shown by Tj, TJ or the quote operators.

GREY_IMAGE = (b"<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
              b"/BitsPerComponent 8 /Length 4 >>\nstream\n\x00\xff\xff\x00\nendstream")


def form_xobject(bbox, matrix=None, content=b"0 0 m 10 10 l S"):
    head = b"<< /Type /XObject /Subtype /Form /BBox [" + bbox + b"]"
    if matrix is not None:
        head += b" /Matrix [" + matrix + b"]"
    return head + b" /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"


def placement_pages(path, contents, xobjects=()):
    """One 612 x 792 page per content; every page shares the font F1 and the
    XObjects given as (name, object body) pairs."""
    n = len(contents)
    first_xobject = 3 + 2 * n + 1
    names = b" ".join(b"/%s %d 0 R" % (name, first_xobject + i) for i, (name, _) in enumerate(xobjects))
    resources = b"<< /Font << /F1 %d 0 R >> /XObject << %s >> >>" % (3 + 2 * n, names)
    kids = b" ".join(b"%d 0 R" % (3 + 2 * i) for i in range(n))
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % n]
    for i, content in enumerate(contents):
        objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources +
                    b" /Contents %d 0 R >>" % (4 + 2 * i))
        objs.append(stream(content))
    objs.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    objs += [body for _, body in xobjects]
    write_objects(path, objs)


# A chart of 40 stroked lines in a stroked frame from (100, 420) to (500, 700),
# a running header rule near the page top and a rule just under the chart's
# caption: only the chart belongs to the figure.
CHART = b"\n".join([b"100 420 400 280 re S"] +
                   [b"%.1f 430 m %.1f 690 l S" % (110 + i * 7, 150 + i * 7) for i in range(40)])
HEADER_RULE = b"72 769 468 1 re f"
RULE_UNDER_CAPTION = b"72 388 468 1 re f"


def caption_page(show):
    return (HEADER_RULE + b"\n" + CHART + b"\nBT /F1 9 Tf 100 400 Td " + show + b" ET\n" + RULE_UNDER_CAPTION)


def placements_images(out):
    # The image placed by a cm inside q/Q; then under a translation, a second cm inside q/Q.
    placement_pages(os.path.join(out, "image_placed.pdf"), [b"q 400 0 0 300 100 300 cm /Im0 Do Q"],
                    [(b"Im0", GREY_IMAGE)])
    placement_pages(os.path.join(out, "image_nested_cm.pdf"), [b"1 0 0 1 0 100 cm q 200 0 0 100 50 50 cm /Im0 Do Q"],
                    [(b"Im0", GREY_IMAGE)])
    # An image placement on a page that also draws a captioned chart.
    placement_pages(os.path.join(out, "image_with_caption.pdf"),
                    [caption_page(b"(Figure 3. Growth.) Tj") + b"\nq 300 0 0 240 150 60 cm /Im0 Do Q"],
                    [(b"Im0", GREY_IMAGE)])


def placements_forms(out):
    # BBox [0 0 100 100] moved by its Matrix and scaled by the CTM: (20, 40) to (220, 240).
    placement_pages(os.path.join(out, "form_matrix.pdf"), [b"2 0 0 2 0 0 cm /Fm0 Do"],
                    [(b"Fm0", form_xobject(b"0 0 100 100", b"1 0 0 1 10 20"))])
    # A form and an image, both large enough: only the form counts.
    placement_pages(os.path.join(out, "form_and_image.pdf"),
                    [b"q 3 0 0 3 50 450 cm /Fm0 Do Q q 300 0 0 200 100 100 cm /Im0 Do Q"],
                    [(b"Fm0", form_xobject(b"0 0 100 100")), (b"Im0", GREY_IMAGE)])
    # A horizontal rule (30 % x 1.5 % of the page) and a small logo (5 % x 5 %) drawn as forms.
    placement_pages(os.path.join(out, "form_rule_and_logo.pdf"), [b"q 1 0 0 1 72 400 cm /Rule Do Q /Logo Do"],
                    [(b"Rule", form_xobject(b"0 0 183.6 11.88")), (b"Logo", form_xobject(b"0 0 30.6 39.6"))])


def placements_inherited(out):
    # Page 1 has no box of its own: its parent's MediaBox wins over the
    # grandparent's CropBox, and it draws with the parent's resources. Page 2's
    # CropBox is stored by reference and passed over for its MediaBox.
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 2 /CropBox [0 0 400 600] >>",
        b"<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /MediaBox [0 0 500 700] "
        b"/Resources << /XObject << /Im0 8 0 R >> >> >>",
        b"<< /Type /Page /Parent 3 0 R /Contents 7 0 R >>",
        b"<< /Type /Page /Parent 3 0 R /CropBox 6 0 R /MediaBox [0 0 612 792] /Contents 7 0 R >>",
        b"[0 0 100 100]",
        stream(b"q 300 0 0 300 100 200 cm /Im0 Do Q"),
        GREY_IMAGE,
    ]
    write_objects(os.path.join(out, "inherited_boxes.pdf"), objs)


def placements_captions(out):
    # The chart under captions shown every way the scan reads text; the last
    # page's caption is in a two-byte encoding and reads as no caption.
    placement_pages(os.path.join(out, "caption_chart.pdf"), [caption_page(b"(Figure 3. Growth of the samples.) Tj")])
    placement_pages(os.path.join(out, "caption_shows.pdf"), [
        caption_page(b"[(Fig) -250 (ure 2)] TJ"),
        caption_page(b"12 TL (Fig. 4) '"),
        caption_page(b"1 2 (Table 5) \""),
        caption_page(b"<004600690067007500720065> Tj"),
    ])
    # Seven painting operators under a caption are not a drawing; eight are.
    seven = b"\n".join(b"%d %d 380 60 re S" % (110, 430 + i * 40) for i in range(7))
    placement_pages(os.path.join(out, "paint_count.pdf"), [
        seven + b"\nBT /F1 9 Tf 100 400 Td (Figure 1) Tj ET",
        seven + b"\n110 690 380 5 re f\nBT /F1 9 Tf 100 400 Td (Figure 1) Tj ET",
    ])
    # A drawing low on the page under a caption shown first, then a chart
    # under the caption shown last: only the drawings above the last caption count.
    low = b"\n".join(b"%d 150 m %d 300 l S" % (100 + i * 40, 140 + i * 40) for i in range(10))
    placement_pages(os.path.join(out, "two_captions.pdf"), [
        b"BT /F1 9 Tf 100 130 Td (Figure 1) Tj ET\n" + low + b"\n" + CHART +
        b"\nBT /F1 9 Tf 100 400 Td (Figure 2) Tj ET",
    ])


def make_placements(out):
    os.makedirs(out, exist_ok=True)
    placements_images(out)
    placements_forms(out)
    placements_inherited(out)
    placements_captions(out)


# ---------------------------------------------------------------- crafted files

def empty_pages(path, count=20000):
    """`count` empty pages in one flat page tree."""
    kids = b" ".join(b"%d 0 R" % (3 + i) for i in range(count))
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % count]
    objs += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> >>"] * count
    write_objects(path, objs)


def slow_ocr_damaged(path, pages=30):
    """Pages without text whose ink lies in rows like text lines (each read by
    OCR line by line), all drawing one content stream, behind a cross-reference
    table whose offsets are all wrong."""
    rng = random.Random(31)
    ops = []
    for row in range(60):
        y = 760 - row * 12
        x = 60.0
        while x < 540:
            w = rng.uniform(4, 30)
            ops.append(b"%.1f %d %.1f 6 re" % (x, y, w))
            x += w + rng.uniform(2, 5)
    content = b"0 g " + b" ".join(ops) + b" f"
    kids = b" ".join(b"%d 0 R" % (4 + i) for i in range(pages))
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % pages,
            stream(content)]
    objs += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Contents 3 0 R >>"] * pages
    write_objects(path, objs, xref_damage=True)


def make_crafted(out):
    os.makedirs(out, exist_ok=True)
    empty_pages(os.path.join(out, "empty_pages_20000.pdf"))
    slow_ocr_damaged(os.path.join(out, "slow_ocr_damaged.pdf"))


# ---------------------------------------------------------------- first pages
#
# First pages set the way journals, preprint servers and software manuals set
# them: real fonts and sizes, banners, running headers, author rows, boxed
# abstracts. Each writes NAME.pdf and NAME.json beside it with what a reader
# sees: {"title": ..., "abstract": ... or null}.

SERIF, SERIF_BOLD, SERIF_ITALIC = "DejaVuSerif", "DejaVuSerif-Bold", "DejaVuSerif-Italic"
SANS, SANS_BOLD = "DejaVuSans", "DejaVuSans-Bold"


def register_dejavu():
    from reportlab.pdfbase import pdfmetrics
    from reportlab.pdfbase.ttfonts import TTFont
    folder = os.path.dirname(DEJAVU)
    for name in (SERIF, SERIF_BOLD, SERIF_ITALIC, SANS, SANS_BOLD):
        if name not in pdfmetrics.getRegisteredFontNames():
            pdfmetrics.registerFont(TTFont(name, os.path.join(folder, name + ".ttf")))


class Sheet:
    """One page drawn line by line and paragraph by paragraph."""

    def __init__(self, path, size=letter, title=None):
        self.c = canvas.Canvas(path, pagesize=size)
        self.w, self.h = size
        if title is not None:
            self.c.setTitle(title)

    def text(self, s, x, y, font, size, align="left"):
        self.c.setFont(font, size)
        if align == "center":
            self.c.drawCentredString(x, y, s)
        elif align == "right":
            self.c.drawRightString(x, y, s)
        else:
            self.c.drawString(x, y, s)

    def runs(self, parts, x, y):
        """Pieces of one baseline: (text, font, size, rise) drawn one after the other."""
        from reportlab.pdfbase.pdfmetrics import stringWidth
        for s, font, size, rise in parts:
            self.c.setFont(font, size)
            self.c.drawString(x, y + rise, s)
            x += stringWidth(s, font, size)
        return x

    def para(self, s, x, top, width, font, size, leading=None, align=4, indent=0):
        """A wrapped paragraph whose first line's top is at `top`; answers the y under it."""
        style = ParagraphStyle("p", fontName=font, fontSize=size, leading=leading or size * 1.2,
                               alignment=align, firstLineIndent=indent)
        p = Paragraph(s, style)
        _, height = p.wrapOn(self.c, width, 2000)
        p.drawOn(self.c, x, top - height)
        return top - height

    def rule(self, x0, x1, y, width=0.5):
        self.c.setLineWidth(width)
        self.c.line(x0, y, x1, y)

    def box(self, x, y, w, h, grey=None):
        if grey is not None:
            self.c.setFillGray(grey)
            self.c.rect(x, y, w, h, stroke=0, fill=1)
            self.c.setFillGray(0)
        else:
            self.c.rect(x, y, w, h, stroke=1, fill=0)

    def page(self):
        self.c.showPage()

    def centred(self, *lines):
        """Lines centred on the page: (text, y, font, size) each."""
        for text, y, font, size in lines:
            self.text(text, self.w / 2, y, font, size, "center")

    def labelled(self, abstract, label_y, x, size, leading, label_size=10, centre=True):
        """The abstract under its label, the paragraph as wide as the margins `x` leave; the y under it."""
        self.text("Abstract", self.w / 2 if centre else x, label_y, SERIF_BOLD, label_size, "center" if centre else "left")
        return self.para(abstract, x, label_y - 12, self.w - 2 * x, SERIF, size, leading)

    def ending(self, y, heading, x=72, font=None, size=12, body=(72, None, 3), gap=14, paras=None, align="left"):
        """The first section's heading at `y`, its text under it, and the end of the file."""
        self.text(heading, x, y, font or SERIF_BOLD, size, align)
        bx, bw, bp = body
        body_text(self, y - gap, bx, bw, paras or bp)
        self.save()

    def save(self):
        self.c.showPage()
        self.c.save()


BODY = ("Panel data follow the same units over many periods, and the dependence between the repeated "
        "measurements of one unit is the first thing a model of such data has to describe. Mixed models do "
        "this with random effects whose variance is estimated together with the fixed effects. Fitting them "
        "is routine for a few thousand observations and slow beyond that, because each iteration factors a "
        "matrix whose size grows with the number of units.")


def body_text(sheet, top, x=72, width=None, paras=3):
    width = width or sheet.w - 2 * x
    y = top
    for _ in range(paras):
        y = sheet.para(BODY, x, y, width, SERIF, 10, 12.5, indent=12) - 4
    return y


def fp_software_authors_row(path):
    # A software journal: logo and journal name, an issue line, the package's
    # name in lower case before an en dash, authors side by side over their
    # universities; the document information spells the dash as a hyphen.
    title = "kern \u2013 Kernel Methods in C"
    abstract = ("The kern library fits kernel smoothers and kernel regression models to data sets with millions "
                "of observations. It is written in C with a small R interface, chooses bandwidths by leave-one-out "
                "cross-validation computed in linear time, and runs on several cores without copying the data. "
                "We describe the design of the library and compare it with three other implementations on "
                "simulated and real data.")
    s = Sheet(path, letter, title="kern - Kernel Methods in C")
    s.text("JSC", 72, 735, SANS_BOLD, 28)
    s.text("Journal of Statistical Computing", 140, 738, SERIF_ITALIC, 14)
    s.text("March 2021, Volume 97, Issue 3.", 72, 712, SERIF, 8.5)
    s.text("doi: 10.18637/jsc.v097.i03", 540, 712, SERIF, 8.5, "right")
    s.rule(72, 540, 705)
    s.text(title, 306, 660, SERIF_BOLD, 17, "center")
    for x, name, uni in ((140, "Ann Bee", "Universit\u00e9 de Nantes"), (306, "Carl Dee", "Universit\u00e4t Wien"),
                         (472, "Eva Fox", "University of Leeds")):
        s.text(name, x, 625, SERIF, 11, "center")
        s.text(uni, x, 611, SERIF, 9, "center")
    y = s.labelled(abstract, 582, 96, 10, 12.5, label_size=11)
    s.text("Keywords: kernel smoothing, bandwidth selection, C, R.", 96, y - 14, SERIF, 10)
    s.ending(y - 48, "1. Introduction", 72, SERIF_BOLD, 12, gap=12)
    return title, abstract


def fp_authors_single_spaced(path):
    # A workshop paper whose byline is one line of names set a word space
    # apart: no commas, no marks.
    title = "Graph Sampling for Scalable Community Detection"
    abstract = ("Community detection on graphs with billions of edges needs more memory than one machine has. "
                "We sample the graph with random walks that keep the cut between communities, detect communities "
                "on the sample, and assign the remaining vertices by label propagation. On six public graphs the "
                "method recovers the communities found on the whole graph with a normalised mutual information "
                "above 0.9 while reading less than a tenth of the edges.")
    s = Sheet(path, letter)
    s.centred((title, 700, SERIF_BOLD, 16), ("Ann Bee Carl Dee Eva Fox Gus Hay", 672, SERIF, 11),
              ("Department of Computer Science, University of Leeds, UK", 656, SERIF_ITALIC, 9))
    y = s.labelled(abstract, 622, 108, 9.5, 11.5)
    s.ending(y - 30, "1 Introduction", 72, SERIF_BOLD, 12, gap=12)
    return title, abstract


def fp_authors_with_affiliations(path):
    # Author entries side by side on one baseline, each name followed by its
    # university in italics.
    title = "Learned Index Structures for Spatial Data"
    abstract = ("Spatial indexes answer range and nearest neighbour queries over points and rectangles. We "
                "replace the inner nodes of an R-tree by small models that predict the position of a key in a "
                "sorted array of space-filling curve values, and we bound the error of each prediction so that "
                "a query stays exact. The resulting index is four times smaller than an R-tree and answers range "
                "queries up to three times faster on real road networks.")
    s = Sheet(path, A4)
    w = A4[0]
    s.text(title, w / 2, 760, SERIF_BOLD, 17, "center")
    s.runs([("Ann Bee", SERIF, 11, 0), (" Universit\u00e9 de Nantes", SERIF_ITALIC, 10, 0)], 80, 728)
    s.runs([("Carl Dee", SERIF, 11, 0), (" Universit\u00e9 de Lille", SERIF_ITALIC, 10, 0)], 330, 728)
    y = s.labelled(abstract, 692, 72, 10, 12.5, label_size=11, centre=False)
    s.ending(y - 28, "1 Introduction", 72, SERIF_BOLD, 12, gap=12)
    return title, abstract


def fp_authors_and_date(path):
    # A LaTeX article: centred title, two names joined by "and", the date,
    # then the abstract under its centred label.
    title = "Stability of Sparse Recovery under Correlated Measurements"
    abstract = ("Compressed sensing recovers a sparse vector from few linear measurements when the measurement "
                "matrix satisfies a restricted isometry property. Real sensors produce correlated rows, for "
                "which that property fails. We show that basis pursuit remains stable when the correlation "
                "decays geometrically across rows, give the number of measurements this needs, and confirm the "
                "bound in simulations with up to ten thousand unknowns.")
    s = Sheet(path, letter)
    s.centred((title, 680, SERIF, 17.28), ("Ann Bee and Carl Dee", 648, SERIF, 12), ("February 18, 2021", 626, SERIF, 12))
    y = s.labelled(abstract, 590, 126, 10, 12)
    s.ending(y - 32, "1   Introduction", 72, SERIF_BOLD, 14.4)
    return title, abstract


def fp_draft_banner(path):
    # An astronomy preprint: the draft banner and the typesetting note above
    # a title in capitals, authors and affiliations in small capitals.
    title = "THE MASS FUNCTION OF QUIESCENT GALAXIES AT REDSHIFT TWO"
    abstract = ("We measure the stellar mass function of quiescent galaxies at redshifts between 1.5 and 2.5 "
                "from deep near-infrared imaging of four square degrees. Quiescent galaxies above ten to the "
                "eleven solar masses are already as common as they are today, while their number falls steeply "
                "below that mass. The shape of the function favours quenching by feedback from active nuclei "
                "over quenching by the environment.")
    s = Sheet(path, letter)
    s.text("DRAFT VERSION MARCH 3, 2022", 54, 750, SERIF, 7)
    s.text("Typeset using LATEX twocolumn style in AASTeX631", 558, 750, SERIF, 7, "right")
    s.text("THE MASS FUNCTION OF QUIESCENT GALAXIES", 306, 712, SERIF_BOLD, 10, "center")
    s.text("AT REDSHIFT TWO", 306, 700, SERIF_BOLD, 10, "center")
    s.runs([("ANN BEE,", SERIF, 9, 0), ("1", SERIF, 6, 3), (" CARL DEE,", SERIF, 9, 0), ("2", SERIF, 6, 3),
            (" AND EVA FOX", SERIF, 9, 0), ("1", SERIF, 6, 3)], 232, 680)
    s.runs([("1", SERIF, 6, 3), ("Department of Astronomy, University of Leeds, Leeds LS2 9JT, UK", SERIF_ITALIC, 8, 0)],
           170, 664)
    s.runs([("2", SERIF, 6, 3), ("Observatoire de Lyon, 69230 Saint-Genis-Laval, France", SERIF_ITALIC, 8, 0)],
           190, 654)
    s.text("ABSTRACT", 306, 628, SERIF, 9, "center")
    y = s.para(abstract, 90, 618, 432, SERIF, 9, 11)
    s.text("Keywords: galaxies: evolution \u2014 galaxies: high-redshift", 90, y - 12, SERIF_ITALIC, 9)
    s.ending(y - 40, "1. INTRODUCTION", 162, SERIF, 9, body=(54, 240, 4), gap=12, align="center")
    return title, abstract


def fp_proceedings_header(path):
    # A proceedings volume's header with its page range above the title;
    # authors with their e-mail addresses set to the right.
    title = "Sample Complexity of Sparse Linear Bandits"
    abstract = ("We study linear bandits whose unknown parameter has few non-zero entries. An algorithm that "
                "explores with a fixed design for a number of rounds set by the sparsity and then commits to the "
                "lasso estimate has regret of order the sparsity times the two-thirds power of the horizon, and "
                "we prove a lower bound of the same order. Experiments on recommendation data agree with the "
                "rates.")
    s = Sheet(path, letter)
    s.text("Proceedings of the Workshop on Learning 4:1\u201312, 2019", 72, 740, SERIF, 9)
    s.text("Workshop on Learning Theory", 540, 740, SERIF, 9, "right")
    s.text(title, 72, 700, SERIF_BOLD, 14)
    s.text("Ann Bee", 72, 672, SERIF_BOLD, 10)
    s.text("ann.bee@leeds.ac.uk", 540, 672, "Courier", 9, "right")
    s.text("Carl Dee", 72, 658, SERIF_BOLD, 10)
    s.text("carl.dee@univ-lille.fr", 540, 658, "Courier", 9, "right")
    s.text("Editors: Gus Hay and Eva Fox", 72, 636, SERIF, 9)
    y = s.labelled(abstract, 606, 108, 10, 12)
    s.text("Keywords: linear bandits, sparsity, lasso, regret bounds", 108, y - 12, SERIF, 10)
    s.ending(y - 42, "1. Introduction", 72, SERIF_BOLD, 12)
    return title, abstract


def fp_journal_name_banner(path):
    # A journal's header box: the contents note, the journal's name alone on
    # its line, the homepage; then title, authors, and the article-info and
    # abstract columns side by side.
    title = "Transient heat transfer in layered porous walls under cyclic loading"
    abstract = ("Walls made of porous layers store heat and moisture, and under daily cycles of temperature the "
                "two exchange energy through evaporation and condensation. We model the coupled transport with "
                "a two-equation scheme, validate it against measurements on a three-layer wall in a climate "
                "chamber, and show that ignoring the moisture underestimates the daily heat flux by up to "
                "eighteen percent.")
    s = Sheet(path, A4)
    w, h = A4
    s.box(54, 722, w - 108, 64)
    s.text("Contents lists available at ScienceDirect", w / 2, 772, SANS, 8, "center")
    s.text("Journal of Applied Thermal Science", w / 2, 748, SANS, 15, "center")
    s.text("journal homepage: www.elsevier.com/locate/jats", w / 2, 730, SANS, 8, "center")
    s.text(title, 54, 690, SANS, 15)
    s.runs([("Ann Bee", SANS, 10, 0), ("a,", SANS, 6.5, 3), ("\u2217", SANS, 7, 3), (", Carl Dee", SANS, 10, 0),
            ("b", SANS, 6.5, 3)], 54, 664)
    s.runs([("a", SANS, 6, 3), ("Department of Civil Engineering, University of Leeds, Leeds, UK", SANS, 7.5, 0)],
           54, 648)
    s.runs([("b", SANS, 6, 3), ("Laboratoire de Thermique, Universit\u00e9 de Nantes, Nantes, France", SANS, 7.5, 0)],
           54, 638)
    s.rule(54, w - 54, 626)
    s.text("A R T I C L E   I N F O", 54, 612, SANS, 8)
    s.text("A B S T R A C T", 220, 612, SANS, 8)
    for i, line in enumerate(("Keywords:", "Porous walls", "Moisture transport", "Cyclic loading")):
        s.text(line, 54, 596 - 10 * i, SANS, 7.5)
    y = s.para(abstract, 220, 600, w - 274, SANS, 8.5, 10.5)
    s.rule(54, w - 54, y - 10)
    s.ending(y - 30, "1. Introduction", 54, SANS_BOLD, 9, body=(54, 235, 3), gap=12)
    return title, abstract


def fp_advance_access(path):
    # A journal's first page with citation, DOI and access-date lines and a
    # subject label above the title; the abstract in a shaded box with its
    # own headings.
    title = "Fast alignment of long reads to pangenome graphs"
    abstract = ("Motivation: Pangenome graphs describe the variation of a species better than one reference, "
                "but aligning long reads to them is slow. Results: We index the graph by minimizers that are "
                "unique within a window of the graph, chain them with a co-linearity score that allows for "
                "bubbles, and fill the gaps by banded alignment. On human graphs the aligner is eight times "
                "faster than the best current tool at equal accuracy.")
    s = Sheet(path, A4)
    w, h = A4
    s.text("Bioinformatics, 2021, 1\u20138", 54, 800, SANS, 8)
    s.text("doi: 10.1093/bioinformatics/btab123", 54, 790, SANS, 8)
    s.text("Advance Access Publication Date: 2 May 2021", 54, 780, SANS, 8)
    s.text("Original Paper", 54, 770, SANS, 8)
    s.text("Sequence analysis", 54, 744, SANS_BOLD, 9)
    s.text(title, 54, 718, SANS_BOLD, 16)
    s.runs([("Ann Bee", SANS, 9, 0), ("1,\u2217", SANS, 6, 3), (" and Carl Dee", SANS, 9, 0), ("2", SANS, 6, 3)],
           54, 694)
    s.runs([("1", SANS, 6, 3), ("School of Computing, University of Leeds, Leeds LS2 9JT, UK and ", SANS, 7.5, 0),
            ("2", SANS, 6, 3), ("Inria, Lille, France", SANS, 7.5, 0)], 54, 680)
    s.text("\u2217To whom correspondence should be addressed.", 54, 666, SANS, 7.5)
    s.box(54, 560, w - 108, 96, grey=0.9)
    s.text("Abstract", 62, 644, SANS_BOLD, 9)
    s.para(abstract, 62, 634, w - 124, SANS, 8.5, 10.5)
    s.text("1 Introduction", 54, 530, SANS_BOLD, 10)
    body_text(s, 518, 54, 235, 3)
    s.save()
    return title, abstract


def fp_two_line_title(path):
    # A title set over two lines at its size, a byline under it, and an
    # unlabelled abstract.
    title = "A Toolkit for Fitting Mixed Models to Panel Data with Millions of Units"
    abstract = ("Mixed models with random effects per unit are the standard description of panel data, but "
                "their fitting slows down once the data have millions of units. The toolkit presented here "
                "fits linear and generalised linear mixed models by a sparse Cholesky factorisation that is "
                "updated rather than recomputed between iterations, and it fits a model of five million units "
                "in minutes on a laptop.")
    s = Sheet(path, letter)
    s.centred(("A Toolkit for Fitting Mixed Models to Panel", 690, SERIF_BOLD, 18),
              ("Data with Millions of Units", 668, SERIF_BOLD, 18), ("Eva Fox", 636, SERIF, 11),
              ("University of Leeds", 622, SERIF_ITALIC, 10))
    y = s.para(abstract, 108, 590, 396, SERIF, 9.5, 11.5)
    s.ending(y - 30, "1. Background", 72, SERIF_BOLD, 12)
    return title, abstract


def fp_math_title(path):
    # A numerical analysis paper whose title holds a formula set in italic
    # and symbol fonts, over two lines.
    title = "Accurate Evaluation of log(1 + exp(x)) in Floating-Point Arithmetic"
    abstract = ("The function log(1 + exp(x)) appears in logistic regression, in neural networks and in "
                "statistical mechanics, and its direct evaluation overflows for large arguments and loses all "
                "accuracy for negative ones. We derive a branch-free algorithm with an error below one unit in "
                "the last place for every double-precision argument, prove the bound, and show that it is as "
                "fast as the naive formula.")
    s = Sheet(path, letter)
    s.runs([("Accurate Evaluation of ", SERIF_BOLD, 17, 0), ("log", SERIF, 17, 0), ("(1 + ", SERIF, 17, 0),
            ("exp", SERIF, 17, 0), ("(", SERIF, 17, 0), ("x", SERIF_ITALIC, 17, 0), ("))", SERIF, 17, 0)], 120, 690)
    s.text("in Floating-Point Arithmetic", 306, 668, SERIF_BOLD, 17, "center")
    s.text("Gus Hay and Ann Bee", 306, 636, SERIF, 11, "center")
    y = s.labelled(abstract, 606, 108, 10, 12)
    s.ending(y - 30, "1 Introduction", 72, SERIF_BOLD, 12)
    return title, abstract


def fp_leading_article(path):
    # A large title across a two-column page, its words widely spaced.
    title = "An Extensible Framework for Sparse Tensor Algebra"
    abstract = ("Sparse tensor algebra underlies scientific simulations, graph analytics and machine learning, "
                "yet each of its kernels is written by hand for each storage format. We present a framework "
                "in which formats are described by a few properties of their levels and kernels are generated "
                "for any combination of formats. New formats take tens of lines to add, and the generated "
                "kernels match hand-written ones within ten percent.")
    s = Sheet(path, letter)
    s.c.setFont(SANS_BOLD, 22)
    s.c.drawCentredString(306, 700, "An Extensible Framework for", charSpace=1.5)
    s.c.drawCentredString(306, 673, "Sparse Tensor Algebra", charSpace=1.5)
    s.text("Ann Bee, Carl Dee and Eva Fox", 306, 642, SERIF, 11, "center")
    s.text("Universit\u00e9 de Nantes", 306, 628, SERIF_ITALIC, 10, "center")
    s.text("Abstract", 54, 596, SERIF_BOLD, 10)
    y = s.para(abstract, 54, 584, 240, SERIF, 9, 11)
    s.text("1 Introduction", 54, y - 22, SERIF_BOLD, 11)
    body_text(s, y - 34, 54, 240, 2)
    body_text(s, 596, 318, 240, 4)
    s.save()
    return title, abstract


def fp_byline_appended(path):
    # A short title with one author's name close under it, then the
    # affiliation and the abstract.
    title = "Learning to Rank Mosses"
    abstract = ("Field guides order species by how easily they are confused, but the order is written by hand and "
                "differs between guides. We learn a ranking of moss species from photographs taken by volunteers "
                "and from the corrections that experts made to their identifications. The learned ranking agrees "
                "with expert orderings better than the guides do and points to pairs of species that the guides "
                "keep apart.")
    s = Sheet(path, A4)
    s.centred((title, 760, SERIF_BOLD, 17), ("Jane Doe", 741, SERIF, 12),
              ("Department of Botany, University of Leeds, UK", 727, SERIF_ITALIC, 9))
    y = s.labelled(abstract, 696, 110, 9.5, 11.5)
    s.ending(y - 30, "1 Introduction", 72, SERIF_BOLD, 12)
    return title, abstract


def fp_manual_page(path):
    # A software manual's first page: a large title naming its package in a
    # typewriter face, a version line, then a section heading and a table of
    # functions before any prose.
    title = "The spgrid Toolbox for Sparse Grid Interpolation"
    s = Sheet(path, letter)
    s.runs([("The ", SANS_BOLD, 21, 0), ("spgrid", "Courier-Bold", 21, 0),
            (" Toolbox for Sparse Grid Interpolation", SANS_BOLD, 21, 0)], 40, 690)
    s.text("User's Guide, Version 2.3", 306, 662, SANS, 12, "center")
    s.text("Ann Bee", 306, 640, SANS, 11, "center")
    s.text("Getting Started with the Toolbox", 72, 590, SANS_BOLD, 14)
    s.para("The toolbox builds sparse grid interpolants of functions of many variables and evaluates them "
           "fast. The table lists the functions a first session needs.", 72, 574, 468, SERIF, 10, 12.5)
    y = 532
    for row in (("Function", "Arguments", "Description"),
                ("spinit", "dim, level", "creates an empty interpolant"),
                ("spvals", "fun, grid", "samples the function on the grid"),
                ("spinterp", "z, points", "evaluates the interpolant")):
        font = SANS_BOLD if row[0] == "Function" else "Courier"
        s.text(row[0], 72, y, font, 10)
        s.text(row[1], 200, y, font if row[0] == "Function" else SERIF, 10)
        s.text(row[2], 320, y, SANS_BOLD if row[0] == "Function" else SERIF, 10)
        y -= 16
    s.save()
    return title, None


def fp_one_sentence_abstract(path):
    # A short communication whose abstract is one sentence under its label.
    title = "Frost Resistance of Recycled Aggregate Concrete"
    abstract = ("Concrete made with recycled aggregate lost no more strength than ordinary concrete after three "
                "hundred freeze-thaw cycles when its water-cement ratio stayed below 0.45.")
    s = Sheet(path, A4)
    s.text("SHORT COMMUNICATION", 72, 790, SANS, 8)
    s.text(title, 72, 752, SERIF_BOLD, 16)
    s.text("Carl Dee, Eva Fox and Gus Hay", 72, 728, SERIF, 11)
    s.text("Department of Civil Engineering, University of Leeds, UK", 72, 714, SERIF_ITALIC, 9)
    y = s.labelled(abstract, 684, 72, 10, 12.5, centre=False)
    s.ending(y - 28, "1. Introduction", 72, SERIF_BOLD, 12)
    return title, abstract


def fp_boxed_abstract(path):
    # The abstract without its word: the first paragraph, in a ruled box and
    # a smaller sans-serif face than the body.
    title = "Seasonal Drift of Soil Microbial Communities in Alpine Meadows"
    abstract = ("Soil microbes of alpine meadows go through a freeze, a thaw and a dry summer every year. We "
                "sequenced soil samples from twelve meadows every month for three years and found that the "
                "communities drift back and forth along the same axis each season, that the drift is driven by "
                "soil water more than by temperature, and that meadows grazed by cattle drift less.")
    s = Sheet(path, A4)
    w = A4[0]
    s.text(title, 72, 760, SERIF_BOLD, 17)
    s.text("Eva Fox, Gus Hay", 72, 734, SERIF, 11)
    s.text("Institute of Ecology, Universit\u00e4t Wien, Austria", 72, 720, SERIF_ITALIC, 9)
    s.box(66, 592, w - 132, 108)
    s.para(abstract, 76, 690, w - 152, SANS, 9, 11.5)
    s.text("Introduction", 72, 560, SERIF_BOLD, 12)
    body_text(s, 546)
    s.save()
    return title, abstract


def fp_abstract_runs_on(path):
    # A labelled abstract followed by a section whose heading is numbered
    # without a dot, and a licence notice at the foot of the column.
    title = "Turbulent Mixing in Stratified Estuaries"
    abstract = ("Estuaries mix fresh river water with sea water in a layer whose thickness controls the transport "
                "of sediment and nutrients. We measured the turbulence in this layer over two spring-neap cycles "
                "with moored profilers and found that mixing is concentrated in short bursts during the flood tide, "
                "when the shear across the layer exceeds a critical value.")
    s = Sheet(path, A4)
    w = A4[0]
    s.text(title, 72, 760, SERIF_BOLD, 16)
    s.text("Gus Hay, Ann Bee", 72, 736, SERIF, 11)
    y = s.labelled(abstract, 704, 72, 10, 12.5, centre=False)
    s.text("1 Motivation", 72, y - 26, SERIF_BOLD, 12)
    y = body_text(s, y - 40, paras=2)
    s.rule(72, 200, y - 10)
    s.para("\u00a9 2021 The Authors. Published by Leeds University Press. This is an open access article under "
           "the CC BY licence.", 72, y - 16, w - 144, SERIF, 7.5, 9)
    s.save()
    return title, abstract


def fp_abstract_many_commas(path):
    # An abstract with a line of listed compounds, commas and numbers, set
    # at a width that breaks it across lines.
    title = "Selective Adsorption of Heavy Metals on Functionalised Biochar"
    abstract = ("Biochar made from agricultural waste adsorbs heavy metals from water, and grafting functional "
                "groups onto its surface raises that capacity. We compared five groups, amine, thiol, carboxyl, "
                "phosphate and sulfonate, on the same biochar and measured the uptake of lead, cadmium, copper, "
                "zinc and nickel from mixed solutions. Thiol groups gave the highest selectivity for lead and "
                "cadmium, while carboxyl groups adsorbed the most metal in total. The capacities followed the "
                "hardness of the metal ions as predicted by the theory of hard and soft acids and bases.")
    s = Sheet(path, A4)
    s.text(title, 72, 760, SERIF_BOLD, 16)
    s.text("Carl Dee, Gus Hay", 72, 736, SERIF, 11)
    s.text("Abstract", 72, 704, SERIF_BOLD, 10)
    y = s.para(abstract, 72, 692, 300, SERIF, 10, 12.5)
    s.ending(y - 26, "1. Introduction", 72, SERIF_BOLD, 12, paras=2)
    return title, abstract


def fp_abstract_received_words(path):
    # An abstract whose opening sentences use the words "received" and
    # "accepted" as ordinary words.
    title = "Why Some Scientific Software Is Reused"
    abstract = ("Research software has received growing attention as a product of science, and it is now widely "
                "accepted that it should be shared. Sharing alone does not make software reused, however. We "
                "present a survey of two thousand researchers and an analysis of citations to four hundred "
                "packages, and find that documentation and responsive maintainers predict reuse better than "
                "licences or the prestige of the authors.")
    s = Sheet(path, letter)
    s.centred((title, 700, SERIF_BOLD, 17), ("Eva Fox and Carl Dee", 676, SERIF, 11))
    y = s.labelled(abstract, 640, 108, 10, 12)
    s.ending(y - 30, "1 Introduction", 72, SERIF_BOLD, 12)
    return title, abstract


def fp_template_instructions(path):
    # A journal template's instructions left in a shaded box between the
    # label and the abstract.
    title = "Rainfall Interception by Urban Street Trees"
    abstract = ("Street trees hold back part of the rain on their leaves and bark, which lowers the load on storm "
                "drains. We weighed the rain that reached the ground under forty trees of six species in one city "
                "for two years and found that the trees intercepted between twelve and thirty percent of the rain, "
                "depending mostly on the area of their leaves and on the intensity of the rain.")
    instructions = ("Please replace this text with your abstract. The abstract should not exceed 250 words and "
                    "should summarise the aims, methods, results and conclusions of your paper without citations.")
    s = Sheet(path, A4)
    w = A4[0]
    s.text(title, 72, 760, SERIF_BOLD, 16)
    s.text("Ann Bee, Gus Hay", 72, 736, SERIF, 11)
    s.text("Abstract", 72, 704, SERIF_BOLD, 10)
    s.box(66, 652, w - 132, 44, grey=0.92)
    s.para(instructions, 72, 690, w - 144, SANS, 9, 12, align=0)
    y = s.para(abstract, 72, 640, w - 144, SERIF, 10, 12.5)
    s.ending(y - 28, "1. Introduction", 72, SERIF_BOLD, 12, paras=2)
    return title, abstract


def fp_abstract_stray_ends(path):
    # An abstract that closes the page above its number, with a minus sign
    # between spaces and before a number.
    title = "Thermal Expansion of Negative-Stiffness Metamaterials"
    abstract = ("Metamaterials with negative-stiffness elements can have a thermal expansion coefficient below "
                "zero. We designed lattices whose coefficient ranges from \u22123.2 to 1.5 parts per million per "
                "kelvin, fabricated them by selective laser melting and measured their expansion between "
                "\u221240 and 120 degrees Celsius. The measured coefficients agree with the design within ten "
                "percent of the method.")
    s = Sheet(path, letter)
    s.text("23", 540, 750, SERIF, 9, "right")
    s.text(title, 306, 700, SERIF_BOLD, 16, "center")
    s.text("Gus Hay, Eva Fox", 306, 676, SERIF, 11, "center")
    s.labelled(abstract, 640, 108, 10, 12)
    s.text("24", 306, 40, SERIF, 9, "center")
    s.page()
    s.text("1 Introduction", 72, 720, SERIF_BOLD, 12)
    body_text(s, 706)
    s.save()
    return title, abstract


def fp_footnote_marks(path):
    # A title followed by footnote marks in a Type 3 font whose glyphs map to
    # question marks, as converters write marks they cannot name.
    from reportlab.pdfbase.pdfmetrics import stringWidth
    title = "A Specimen Title for Footnote Marks"
    abstract = ("Footnote marks after a title are drawn in a symbol font whose glyphs often carry no Unicode "
                "values in the file. Readers then see question marks where the author wrote a star and a dagger, "
                "and a stored title that ends in them is hard to search. This note describes how such marks "
                "arise in typesetting systems and how a reader of the file can tell them from the text they mark.")
    lines = []
    words, line = abstract.split(), ""
    for word in words:
        trial = (line + " " + word).strip()
        if stringWidth(trial, "Times-Roman", 10) > 430:
            lines.append(line)
            line = word
        else:
            line = trial
    lines.append(line)
    tw = stringWidth(title, "Helvetica-Bold", 17)
    x0 = 306 - tw / 2
    content = b"BT /F1 17 Tf %g 690 Td " % x0 + pdf_string(title) + b" Tj ET\n"
    content += b"BT /F3 10 Tf %g 697 Td <01> Tj ET\n" % (x0 + tw + 0.5)
    content += b"BT /F2 10 Tf %g 697 Td (,) Tj ET\n" % (x0 + tw + 6)
    content += b"BT /F3 10 Tf %g 697 Td <0202> Tj ET\n" % (x0 + tw + 9)
    content += b"BT /F2 12 Tf 306 660 Td -32 0 Td (Ann Bee) Tj ET\n"
    content += b"BT /F1 10 Tf 286 624 Td (Abstract) Tj ET\n"
    y = 608
    for line in lines:
        content += b"BT /F2 10 Tf 91 %d Td " % y + pdf_string(line) + b" Tj ET\n"
        y -= 12
    content += b"BT /F1 12 Tf 72 %d Td (1 Introduction) Tj ET\n" % (y - 24)
    fonts = [b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>",
             b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>",
             b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
             b"/CharProcs << /mark1 8 0 R /mark2 8 0 R >> /Encoding << /Type /Encoding /Differences [1 /mark1 "
             b"/mark2] >> /FirstChar 1 /LastChar 2 /Widths [500 500] /Resources << >> /ToUnicode 9 0 R >>"]
    glyph = stream(b"500 0 d0 100 300 300 300 re f", compress=False)
    tounicode = stream(b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                       b"/CMapName /Marks-UCS def /CMapType 2 def\n"
                       b"1 begincodespacerange <01> <02> endcodespacerange\n"
                       b"2 beginbfchar <01> <003F> <02> <003F> endbfchar\n"
                       b"endcmap CMapName currentdict /CMap defineresource pop end end", compress=False)
    write_objects(path, page_objects(content, fonts, [glyph, tounicode]))
    return title, abstract


FIRST_PAGES = {
    "software_authors_row": fp_software_authors_row,
    "authors_single_spaced": fp_authors_single_spaced,
    "authors_with_affiliations": fp_authors_with_affiliations,
    "authors_and_date": fp_authors_and_date,
    "draft_banner": fp_draft_banner,
    "proceedings_header": fp_proceedings_header,
    "journal_name_banner": fp_journal_name_banner,
    "advance_access": fp_advance_access,
    "two_line_title": fp_two_line_title,
    "math_title": fp_math_title,
    "leading_article": fp_leading_article,
    "byline_appended": fp_byline_appended,
    "footnote_marks": fp_footnote_marks,
    "manual_page": fp_manual_page,
    "one_sentence_abstract": fp_one_sentence_abstract,
    "boxed_abstract": fp_boxed_abstract,
    "abstract_runs_on": fp_abstract_runs_on,
    "abstract_many_commas": fp_abstract_many_commas,
    "abstract_received_words": fp_abstract_received_words,
    "template_instructions": fp_template_instructions,
    "abstract_stray_ends": fp_abstract_stray_ends,
}


def make_first_pages(out):
    import json
    os.makedirs(out, exist_ok=True)
    register_dejavu()
    for name, fn in FIRST_PAGES.items():
        title, abstract = fn(os.path.join(out, name + ".pdf"))
        with open(os.path.join(out, name + ".json"), "w", encoding="utf-8") as f:
            json.dump({"title": title, "abstract": abstract}, f, ensure_ascii=False, indent=1)


# ---------------------------------------------------------------- corpus

STYLES = {
    "title": ParagraphStyle("t", fontName="Helvetica-Bold", fontSize=15, leading=18, spaceAfter=10),
    "body": ParagraphStyle("b", fontName="Times-Roman", fontSize=10, leading=12.5, spaceAfter=6),
    "body_j": ParagraphStyle("bj", fontName="Times-Roman", fontSize=10, leading=12.5, spaceAfter=6, alignment=4),
    "head": ParagraphStyle("h", fontName="Helvetica-Bold", fontSize=11, leading=14, spaceBefore=6, spaceAfter=4),
}


def make_paper(path, rng, index, pages, two_col, figures=()):
    """One generated paper of about `pages` pages; returns its page count.
    With `figures` (JPEG paths), one of them, in turn, about every second page."""
    doc = BaseDocTemplate(path, pagesize=A4, leftMargin=54, rightMargin=54, topMargin=60, bottomMargin=60,
                          title="Generated paper %d" % index, author="Corpus Writer")
    w, h = A4
    if two_col:
        gutter = 24
        cw = (w - 108 - gutter) / 2
        frames = [Frame(54, 60, cw, h - 120, id="c1"), Frame(54 + cw + gutter, 60, cw, h - 120, id="c2")]
    else:
        frames = [Frame(54, 60, w - 108, h - 120, id="c")]
    doc.addPageTemplates([PageTemplate(id="p", frames=frames)])
    story = [Paragraph("Generated Paper %d on %s %s" % (index, rng.choice(WORDS), rng.choice(WORDS)),
                       STYLES["title"])]
    # About 5 paragraphs fill a column.
    n_par = pages * (11 if two_col else 6)
    per_figure = 2 * (11 if two_col else 6)
    for i in range(n_par):
        if figures and i % per_figure == per_figure // 2:
            jpeg = figures[(index + i // per_figure) % len(figures)]
            width = (cw if two_col else w - 108) * 0.95
            story.append(Image(jpeg, width=width, height=width * 0.6))
            story.append(Paragraph("Figure %d. %s %s." % (i // per_figure + 1, rng.choice(WORDS).capitalize(),
                                                             rng.choice(WORDS)), STYLES["body"]))
        if i % 4 == 0:
            story.append(Paragraph("%d. %s %s" % (i // 4 + 1, rng.choice(WORDS).capitalize(), rng.choice(WORDS)),
                                   STYLES["head"]))
        story.append(Paragraph(paragraph(rng), STYLES["body_j" if two_col else "body"]))
    doc.build(story)
    return count_pages(path)


def make_corpus(out, pages, figures=()):
    """Papers of 4 to 8 pages, one- and two-column in turn, until `pages` pages."""
    os.makedirs(out, exist_ok=True)
    rng = random.Random(20240601)
    made = 0
    index = 0
    while made < pages:
        index += 1
        per_doc = min(rng.randint(4, 8), pages - made)
        made += make_paper(os.path.join(out, "paper_%03d.pdf" % index), rng, index, per_doc, index % 2 == 0,
                           figures)
    print("corpus pages:", made)


def make_library(out, count):
    """`count` short papers of 1 to 3 pages (about 1.7 on average), as a
    library of thousands is made of, one- and two-column in turn."""
    os.makedirs(out, exist_ok=True)
    rng = random.Random(20240917)
    made = 0
    for index in range(1, count + 1):
        pages = rng.choice((1, 1, 1, 2, 2, 3))
        made += make_paper(os.path.join(out, "paper_%04d.pdf" % index), rng, index, pages, index % 2 == 0)
    print("library papers:", count, "pages:", made)


def make_one_file(path, pages):
    """One long two-column paper of about `pages` pages."""
    made = make_paper(path, random.Random(99), 1, pages, True)
    print("one-file pages:", made)


def count_pages(path):
    with open(path, "rb") as f:
        data = f.read()
    return len(re.findall(rb"/Type\s*/Page(?![a-zA-Z])", data))


def figs(path):
    """Figures of three kinds, each above a "Figure n:" caption. The pale
    raster of page 1 leaves no ink on a rendered page, so its embedded copy is
    the only one; the dark raster of page 3 renders as ink and is cropped."""
    from PIL import Image
    from reportlab import rl_config
    from reportlab.lib.utils import ImageReader

    rl_config.useA85 = 0  # plain Flate image streams, as most producers write them

    rng = random.Random(36)
    w, h = letter
    c = canvas.Canvas(path, pagesize=letter)

    def text_block(top, lines=6):
        c.setFont("Helvetica", 10)
        for i in range(lines):
            c.drawString(72, top - 14 * i, sentence(rng, 12)[:95])

    def raster(pixel):
        img = Image.new("RGB", (320, 220))
        img.putdata([pixel(x, y) for y in range(220) for x in range(320)])
        return ImageReader(img)

    c.setFont("Helvetica-Bold", 16)
    c.drawString(72, h - 72, "Figures Drawn Three Ways In One Paper")
    text_block(h - 110)
    c.drawImage(raster(lambda x, y: (250 + x % 5, 251 + y % 4, 252)), 150, 330, 320, 220)
    c.setFont("Helvetica", 10)
    c.drawString(72, 310, "Figure 1: A pale gradient that leaves no ink when the page is drawn.")
    text_block(280, 4)
    c.showPage()

    text_block(h - 72)
    c.setLineWidth(1.5)
    c.line(120, 330, 500, 330)
    c.line(120, 330, 120, 560)
    for i in range(10):
        c.setFillGray(0.15 + 0.06 * i)
        c.rect(135 + 36 * i, 330, 24, 30 + 18 * ((i * 7) % 11), stroke=0, fill=1)
    c.setFillGray(0)
    c.setFont("Helvetica", 10)
    c.drawString(72, 305, "Figure 2: Bar chart of the measured response in ten groups.")
    text_block(275, 4)
    c.showPage()

    text_block(h - 72)
    c.drawImage(raster(lambda x, y: ((x * 3) % 200, (y * 5) % 180, (x + y) % 160)), 150, 330, 320, 220)
    c.setFont("Helvetica", 10)
    c.drawString(72, 310, "Figure 3: A dark picture that the page render crops again.")
    text_block(280, 4)
    c.showPage()
    c.save()


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        sys.exit(2)
    if sys.argv[1] == "fixtures":
        make_fixtures(sys.argv[2])
    elif sys.argv[1] == "placements":
        make_placements(sys.argv[2])
    elif sys.argv[1] == "crafted":
        make_crafted(sys.argv[2])
    elif sys.argv[1] == "first_pages":
        make_first_pages(sys.argv[2])
    elif sys.argv[1] == "onefile":
        make_one_file(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 240)
    elif sys.argv[1] == "library":
        make_library(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 2000)
    elif sys.argv[1] == "figs":
        os.makedirs(sys.argv[2], exist_ok=True)
        figs(os.path.join(sys.argv[2], "figs.pdf"))
    elif sys.argv[1] == "corpus":
        make_corpus(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 240)
    elif sys.argv[1] == "figure_corpus" and len(sys.argv) > 4:
        # Binary streams, as the PDF writers of journals make them; reportlab
        # would otherwise wrap every image in ASCII85, a filter chain that
        # figure extraction leaves alone.
        from reportlab import rl_config
        rl_config.useA85 = 0
        make_corpus(sys.argv[2], int(sys.argv[3]), sys.argv[4:])
    else:
        print(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main()
