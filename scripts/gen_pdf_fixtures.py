#!/usr/bin/python3
"""PDF fixtures for the plain PDF path and its benchmark corpus.

  gen_pdf_fixtures.py fixtures OUTDIR   small PDFs, one per case (see FIXTURES)
  gen_pdf_fixtures.py corpus OUTDIR [PAGES]   a corpus of generated papers (default 240 pages)
  gen_pdf_fixtures.py onefile OUTFILE [PAGES]  one long generated paper (default 240 pages)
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
from reportlab.platypus import BaseDocTemplate, Frame, PageTemplate, Paragraph, Spacer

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


# ---------------------------------------------------------------- corpus

STYLES = {
    "title": ParagraphStyle("t", fontName="Helvetica-Bold", fontSize=15, leading=18, spaceAfter=10),
    "body": ParagraphStyle("b", fontName="Times-Roman", fontSize=10, leading=12.5, spaceAfter=6),
    "body_j": ParagraphStyle("bj", fontName="Times-Roman", fontSize=10, leading=12.5, spaceAfter=6, alignment=4),
    "head": ParagraphStyle("h", fontName="Helvetica-Bold", fontSize=11, leading=14, spaceBefore=6, spaceAfter=4),
}


def make_paper(path, rng, index, pages, two_col):
    """One generated paper of about `pages` pages; returns its page count."""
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
    for i in range(n_par):
        if i % 4 == 0:
            story.append(Paragraph("%d. %s %s" % (i // 4 + 1, rng.choice(WORDS).capitalize(), rng.choice(WORDS)),
                                   STYLES["head"]))
        story.append(Paragraph(paragraph(rng), STYLES["body_j" if two_col else "body"]))
    doc.build(story)
    return count_pages(path)


def make_corpus(out, pages):
    """Papers of 4 to 8 pages, one- and two-column in turn, until `pages` pages."""
    os.makedirs(out, exist_ok=True)
    rng = random.Random(20240601)
    made = 0
    index = 0
    while made < pages:
        index += 1
        per_doc = min(rng.randint(4, 8), pages - made)
        made += make_paper(os.path.join(out, "paper_%03d.pdf" % index), rng, index, per_doc, index % 2 == 0)
    print("corpus pages:", made)


def make_one_file(path, pages):
    """One long two-column paper of about `pages` pages."""
    made = make_paper(path, random.Random(99), 1, pages, True)
    print("one-file pages:", made)


def count_pages(path):
    with open(path, "rb") as f:
        data = f.read()
    return len(re.findall(rb"/Type\s*/Page(?![a-zA-Z])", data))


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        sys.exit(2)
    if sys.argv[1] == "fixtures":
        make_fixtures(sys.argv[2])
    elif sys.argv[1] == "crafted":
        make_crafted(sys.argv[2])
    elif sys.argv[1] == "onefile":
        make_one_file(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 240)
    elif sys.argv[1] == "corpus":
        make_corpus(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 240)
    else:
        print(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main()
