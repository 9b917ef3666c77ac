#!/usr/bin/python3
"""The generated part of the first-run templates folder.

  gen_templates.py TEMPLATES_DIR

Writes the short invented papers of the two template libraries
(template-chemistry/, with the demo library's marker paper demo-paper.pdf,
and template-materials/) and the demo document's figure
(documents/assets/reaction-scheme.png). The texts, caches and metadata files
of the folder are kept in the repository; only these files are generated.
Existing files are left alone, so a second run changes nothing.
"""
import os
import sys

from reportlab.lib.pagesizes import A4
from reportlab.platypus import BaseDocTemplate, Frame, PageTemplate, Paragraph

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_pdf_fixtures import STYLES  # noqa: E402  (the fixtures' paper styles)

# The demo library's marker paper; the program looks for this name.
DEMO_PAPER = "demo-paper.pdf"

PAPERS = {
    "template-chemistry": [
        (DEMO_PAPER, "Solvent-Free Synthesis of Carbon Quantum Dots from Citric Acid",
         "A. Lindqvist, M. Okafor, R. Tanaka",
         "We report a solvent-free route to fluorescent carbon quantum dots by heating citric acid with urea. "
         "The dots are 3 to 5 nm across, disperse in water and emit blue light with a quantum yield of 42 percent. "
         "Surface amine groups make the emission sensitive to pH, which we use for a simple optical sensor.",
         ["Introduction", "Synthesis", "Optical properties", "Conclusion"]),
        ("catalysis-note.pdf", "Copper Catalysed Oxidation of Benzyl Alcohols in Water",
         "P. Moreau, L. Chen",
         "Benzyl alcohols are oxidised to aldehydes in water with a copper bipyridine catalyst and air. "
         "Yields reach 91 percent at room temperature and the catalyst is used five times without loss.",
         ["Introduction", "Reaction conditions", "Scope", "Conclusion"]),
    ],
    "template-materials": [
        ("graphene-films.pdf", "Large-Area Graphene Films Grown on Copper Foil",
         "S. Novak, H. Ibrahim, K. Sato",
         "Graphene films of several square centimetres are grown by chemical vapour deposition on copper foil "
         "and transferred onto glass. Raman maps show a single layer over 95 percent of the area and the sheet "
         "resistance stays below 400 ohms per square.",
         ["Introduction", "Growth", "Transfer", "Characterisation"]),
        ("perovskite-stability.pdf", "Moisture Stability of Mixed-Cation Perovskite Layers",
         "J. Alvarez, E. Kowalski",
         "Mixed-cation perovskite layers keep 80 percent of their absorbance after 500 hours at 60 percent "
         "relative humidity when capped with a thin polymer film, against 90 hours without it.",
         ["Introduction", "Films", "Ageing tests", "Conclusion"]),
    ],
}

BODY = ("The measurements were repeated three times and the spread is shown by the error bars. "
        "Samples were stored in the dark at room temperature between the measurements. "
        "The results agree with the trend reported for related systems and are discussed below.")


def make_paper(path, title, authors, abstract, sections):
    doc = BaseDocTemplate(path, pagesize=A4, leftMargin=54, rightMargin=54, topMargin=60, bottomMargin=60,
                          title=title, author=authors)
    w, h = A4
    doc.addPageTemplates([PageTemplate(id="p", frames=[Frame(54, 60, w - 108, h - 120, id="c")])])
    story = [Paragraph(title, STYLES["title"]), Paragraph(authors, STYLES["body"]),
             Paragraph("Abstract", STYLES["head"]), Paragraph(abstract, STYLES["body"])]
    for number, name in enumerate(sections, 1):
        story.append(Paragraph("%d. %s" % (number, name), STYLES["head"]))
        story.append(Paragraph(BODY, STYLES["body"]))
    doc.build(story)


def make_figure(path):
    from PIL import Image, ImageDraw
    img = Image.new("RGB", (480, 200), "white")
    d = ImageDraw.Draw(img)
    d.ellipse((40, 60, 140, 160), outline="black", width=3)
    d.text((62, 100), "citric acid", fill="black")
    d.line((160, 110, 300, 110), fill="black", width=3)
    d.polygon([(300, 100), (320, 110), (300, 120)], fill="black")
    d.text((190, 85), "180 C, 2 h", fill="black")
    for x, y in ((360, 80), (400, 120), (430, 70), (380, 140)):
        d.ellipse((x, y, x + 24, y + 24), fill=(40, 90, 200))
    img.save(path)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    root = sys.argv[1]
    for library, papers in PAPERS.items():
        os.makedirs(os.path.join(root, library), exist_ok=True)
        for name, title, authors, abstract, sections in papers:
            path = os.path.join(root, library, name)
            if not os.path.exists(path):
                make_paper(path, title, authors, abstract, sections)
    assets = os.path.join(root, "documents", "assets")
    os.makedirs(assets, exist_ok=True)
    figure = os.path.join(assets, "reaction-scheme.png")
    if not os.path.exists(figure):
        make_figure(figure)


if __name__ == "__main__":
    main()
