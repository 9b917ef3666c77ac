#!/usr/bin/python3
"""A corpus of scientific papers made the way published papers are made:
LaTeX sources in the common journal, conference and preprint classes,
compiled by pdfLaTeX and XeLaTeX with the font set-ups found in the wild.

  gen_tex_corpus.py OUTDIR [--only NAME,...] [--list]

For every paper OUTDIR receives NAME.tex, NAME.pdf and NAME.json; the JSON
holds what the generator knows for certain: the title and the abstract as a
reader sees them, the class, the producer variant, the column count, and its
figures with their kind ("tikz" drawn with paths, "rule" a filled box,
"raster" a PNG placed with \includegraphics) and the page TeX set each on.

Installs nothing: scripts/tex_corpus installs TeX and runs this. A class or
engine that is missing is reported and its papers are left out. The seed is
fixed and the PDFs carry a fixed date, so two runs give the same corpus.

Producer variants (the font set-up decides what a text extractor meets):
  pdftex-type1      Type 1 fonts without ToUnicode maps, as pdfLaTeX made
                    them until 2021 (\\pdfgentounicode=0)
  pdftex-tounicode  Type 1 fonts with ToUnicode maps, as pdfLaTeX makes them
                    now (the glyphtounicode table)
  pdftex-t1-lmodern T1-encoded Latin Modern Type 1 fonts (with ToUnicode)
  pdftex-times      T1-encoded Times (URW) Type 1 fonts (with ToUnicode)
  pdftex-type3      T1 encoding without Type 1 EC fonts: METAFONT bitmaps,
                    Type 3 fonts with numbered glyph names, no ToUnicode
  xetex-otf         XeLaTeX with Latin Modern OpenType (CID Type 0C)
  xetex-ttf         XeLaTeX with DejaVu Serif TrueType (CID Type 2)
"""
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SEED = 4711
FIXED_DATE = "1700000000"  # SOURCE_DATE_EPOCH: fixed PDF dates and \today

PRODUCERS = {
    "pdftex-type1": ("pdflatex", "\\pdfgentounicode=0\n"),
    "pdftex-tounicode": ("pdflatex", "\\input{glyphtounicode}\n\\pdfgentounicode=1\n"),
    "pdftex-t1-lmodern": ("pdflatex", "\\usepackage[T1]{fontenc}\n\\usepackage{lmodern}\n"),
    "pdftex-times": ("pdflatex", "\\usepackage[T1]{fontenc}\n\\usepackage{mathptmx}\n"),
    "pdftex-type3": ("pdflatex", "\\usepackage[T1]{fontenc}\n"),
    "xetex-otf": ("xelatex", "\\usepackage{fontspec}\n"),
    "xetex-ttf": ("xelatex", "\\usepackage{fontspec}\n\\setmainfont{DejaVu Serif}\n"),
}

# (class key, producer) for every paper, in corpus order.
PLAN = [
    ("article", "pdftex-type1"), ("article", "pdftex-tounicode"), ("article", "pdftex-type3"),
    ("article", "pdftex-t1-lmodern"), ("article", "pdftex-times"), ("article", "xetex-otf"),
    ("article", "xetex-ttf"), ("article-twocolumn", "pdftex-type1"), ("article-authblk", "pdftex-type3"),
    ("ieee", "pdftex-type1"), ("ieee", "pdftex-tounicode"), ("ieee", "pdftex-times"),
    ("ieee", "xetex-otf"), ("ieee", "xetex-ttf"),
    ("elsarticle-preprint", "pdftex-type1"), ("elsarticle-preprint", "pdftex-type3"),
    ("elsarticle-preprint", "pdftex-tounicode"), ("elsarticle-preprint", "xetex-otf"),
    ("elsarticle-3p", "pdftex-type1"), ("elsarticle-3p", "pdftex-type3"),
    ("elsarticle-3p", "pdftex-t1-lmodern"), ("elsarticle-3p", "xetex-ttf"),
    ("revtex", "pdftex-type1"), ("revtex", "pdftex-type3"), ("revtex", "pdftex-tounicode"),
    ("revtex", "xetex-otf"),
    ("llncs", "pdftex-type1"), ("llncs", "pdftex-type3"), ("llncs", "pdftex-tounicode"), ("llncs", "xetex-ttf"),
    ("amsart", "pdftex-type1"), ("amsart", "pdftex-type3"), ("amsart", "pdftex-t1-lmodern"), ("amsart", "xetex-otf"),
    ("acmart", "pdftex-t1-lmodern"), ("acmart-journal", "pdftex-t1-lmodern"),
    # Journal front matters the classes above lack: the abstract in a ruled
    # box under a small-caps heading, and the letter-spaced "ARTICLE INFO" /
    # "ABSTRACT" pair side by side under a journal banner.
    ("article-boxed", "pdftex-tounicode"), ("article-boxed", "xetex-otf"),
    ("article-infobox", "pdftex-type1"), ("article-infobox", "pdftex-t1-lmodern"),
    # Title pages whose banners and bylines read as well as a title in page
    # text: a software journal's logo and issue line above a package's title
    # in lower case with an en dash (the document information writes a
    # hyphen) and its authors side by side on one line without commas; an
    # astronomy class's draft banner; a proceedings volume's header line with
    # its editors.
    ("software", "pdftex-tounicode"), ("software", "xetex-otf"),
    ("aastex", "pdftex-tounicode"), ("aastex", "pdftex-type1"),
    ("jmlr", "pdftex-tounicode"), ("jmlr", "pdftex-t1-lmodern"),
]

CLASS_FILES = {
    "article": "article.cls", "article-twocolumn": "article.cls", "article-authblk": "authblk.sty",
    "ieee": "IEEEtran.cls", "elsarticle-preprint": "elsarticle.cls", "elsarticle-3p": "elsarticle.cls",
    "revtex": "revtex4-2.cls", "llncs": "llncs.cls", "amsart": "amsart.cls", "acmart": "acmart.cls",
    "acmart-journal": "acmart.cls", "article-boxed": "article.cls", "article-infobox": "article.cls",
    "software": "article.cls", "aastex": "aastex631.cls", "jmlr": "jmlr.cls",
}
TWO_COLUMNS = {"article-twocolumn", "ieee", "elsarticle-3p", "revtex", "acmart", "aastex"}
# Rough words of running text a page holds, to aim at a page count.
WORDS_PER_PAGE = {"article": 520, "article-twocolumn": 900, "article-authblk": 520, "ieee": 950,
                  "elsarticle-preprint": 380, "elsarticle-3p": 900, "revtex": 1000, "llncs": 430,
                  "amsart": 480, "acmart": 900, "acmart-journal": 560, "article-boxed": 520,
                  "article-infobox": 520, "software": 520, "aastex": 1000, "jmlr": 480}

# ------------------------------------------------------------------ words

TOPICS = [
    {
        "field": "materials",
        "objects": ["graphene oxide membranes", "perovskite thin films", "layered cathode materials",
                    "polymer electrolytes", "carbon nanotube networks", "oxide interfaces"],
        "methods": ["in situ Raman spectroscopy", "density functional theory", "atomic layer deposition",
                    "impedance spectroscopy", "transmission electron microscopy"],
        "props": ["ionic conductivity", "defect density", "thermal stability", "surface roughness",
                  "charge transfer resistance", "fluorescence lifetime"],
        "apps": ["solid-state batteries", "flexible electronics", "water purification", "photovoltaic devices"],
        "metric": "capacity fade",
    },
    {
        "field": "fluids",
        "objects": ["turbulent boundary layers", "channel flows", "stratified wakes", "droplet impacts",
                    "porous media flows", "swirling jets"],
        "methods": ["direct numerical simulation", "particle image velocimetry", "large eddy simulation",
                    "proper orthogonal decomposition", "lattice Boltzmann modelling"],
        "props": ["skin friction", "flow separation", "heat transfer coefficient", "mixing efficiency",
                  "pressure fluctuations", "wall shear stress"],
        "apps": ["aircraft wings", "cooling systems", "offshore structures", "microfluidic devices"],
        "metric": "drag",
    },
    {
        "field": "learning",
        "objects": ["sparse neural networks", "graph neural networks", "language models",
                    "few-shot classifiers", "recommender systems", "vision transformers"],
        "methods": ["stochastic gradient descent", "knowledge distillation", "contrastive pretraining",
                    "Bayesian optimisation", "low-rank adaptation"],
        "props": ["generalisation error", "calibration", "sample efficiency", "robustness to noise",
                  "inference latency", "fairness"],
        "apps": ["medical imaging", "fraud detection", "scientific workflows", "speech recognition"],
        "metric": "classification error",
    },
    {
        "field": "biology",
        "objects": ["bacterial biofilms", "membrane proteins", "stem cell niches", "gene regulatory networks",
                    "plant root systems", "zebrafish embryos"],
        "methods": ["single-cell sequencing", "fluorescence microscopy", "molecular dynamics simulation",
                    "CRISPR screening", "flow cytometry"],
        "props": ["gene expression", "protein folding", "cell migration", "antibiotic tolerance",
                  "metabolic flux", "signal transduction"],
        "apps": ["drug discovery", "tissue engineering", "crop improvement", "infection control"],
        "metric": "false discovery rate",
    },
    {
        "field": "networks",
        "objects": ["wireless sensor networks", "edge computing clusters", "vehicular networks",
                    "software-defined networks", "satellite links", "peer-to-peer overlays"],
        "methods": ["reinforcement learning", "convex optimisation", "queueing analysis",
                    "trace-driven simulation", "game-theoretic modelling"],
        "props": ["end-to-end delay", "energy efficiency", "packet loss", "throughput fairness",
                  "congestion control", "traffic offloading"],
        "apps": ["smart cities", "industrial automation", "disaster response", "video streaming"],
        "metric": "latency",
    },
    {
        "field": "geoscience",
        "objects": ["groundwater aquifers", "river deltas", "glacier margins", "fault zones",
                    "coastal sediments", "karst catchments"],
        "methods": ["seismic inversion", "satellite altimetry", "finite volume modelling",
                    "isotope tracing", "ensemble Kalman filtering"],
        "props": ["hydraulic conductivity", "sediment transport", "ice flow", "pore pressure",
                  "recharge rates", "surface deformation"],
        "apps": ["flood forecasting", "water resource planning", "hazard assessment", "climate projections"],
        "metric": "forecast error",
    },
    {
        "field": "mathematics",
        "objects": ["elliptic boundary value problems", "stochastic differential equations",
                    "nonlinear Schrödinger equations", "convex feasibility problems", "random matrices",
                    "affine Lie algebras"],
        "methods": ["finite element methods", "spectral Galerkin schemes", "variational inequalities",
                    "multigrid preconditioning", "Monte Carlo sampling"],
        "props": ["convergence rates", "a priori error bounds", "well-posedness", "spectral gaps",
                  "stability constants", "regularity of solutions"],
        "apps": ["uncertainty quantification", "inverse problems", "optimal control", "shape optimisation"],
        "metric": "error constant",
    },
    {
        "field": "physics",
        "objects": ["quantum dot lasers", "superconducting qubits", "spin chains", "trapped ion crystals",
                    "topological insulators", "ultracold Fermi gases"],
        "methods": ["time-resolved spectroscopy", "tensor network simulations", "quantum Monte Carlo",
                    "cavity optomechanics", "neutron scattering"],
        "props": ["coherence time", "spin fluctuations", "effective mass", "optical gain",
                  "entanglement entropy", "critical temperature"],
        "apps": ["quantum sensing", "optical communication", "quantum simulation", "precision metrology"],
        "metric": "gate infidelity",
    },
]

# Words with ligatures (fi, fl, ff, ffi, ffl) on purpose: a text extractor
# must give them back as letters.
ADJECTIVES = ["efficient", "significant", "flexible", "fine-grained", "scalable", "robust", "effective",
              "sufficient", "first-principles", "data-driven", "unified", "affine", "lightweight",
              "specific", "reliable", "simplified", "differentiable", "high-fidelity", "naïve"]
TITLE_ADJECTIVES = ["Efficient", "Flexible", "Fine-Grained", "Scalable", "Robust", "Effective", "Unified",
                    "Data-Driven", "Simplified", "Reliable", "Differentiable", "High-Fidelity", "Adaptive"]
SMALL_WORDS = {"a", "an", "and", "the", "of", "for", "in", "on", "to", "with", "by", "under", "from", "via", "at"}

AUTHORS = [
    ("Jürgen", "Müller", "j.mueller"), ("María", "García", "maria.garcia"), ("Zoë", "Laurent", "zoe.laurent"),
    ("Søren", "Nielsen", "sn"), ("François", "Dubois", "francois.dubois"), ("Wei", "Chen", "chenwei"),
    ("Aisha", "Bello", "a.bello"), ("Priya", "Raman", "praman"), ("Tomás", "Ortega", "tortega"),
    ("Anna", "Schäfer", "anna.schaefer"), ("Lukas", "Brandstätter", "l.brandstaetter"),
    ("Ingrid", "Håkansson", "ingridh"), ("José", "Peña", "jpena"), ("Mehmet", "Yılmaz", "myilmaz"),
    ("Elena", "Petrović", "e.petrovic"), ("Kenji", "Tanaka", "k.tanaka"), ("Olivia", "Martin", "omartin"),
    ("Rafael", "Souza", "rsouza"), ("Hannah", "Weiß", "h.weiss"), ("Pierre", "Lefèvre", "pierre.lefevre"),
    ("Nadia", "Kowalski", "nkowalski"), ("Daniel", "Okafor", "d.okafor"), ("Chloé", "Moreau", "c.moreau"),
    ("Mateo", "Fernández", "mfernandez"), ("Sara", "Lindqvist", "sara.lindqvist"), ("Ravi", "Iyer", "riyer"),
]
INSTITUTIONS = [
    ("Institut für Strömungsmechanik", "Universität Stuttgart", "Stuttgart", "Germany", "uni-stuttgart.de"),
    ("Department of Physics", "ETH Zürich", "Zürich", "Switzerland", "ethz.ch"),
    ("Departamento de Química", "Universidad de Granada", "Granada", "Spain", "ugr.es"),
    ("Département d'informatique", "Université de Montréal", "Montréal", "Canada", "umontreal.ca"),
    ("Department of Applied Mathematics", "Technical University of Denmark", "Lyngby", "Denmark", "dtu.dk"),
    ("Cavendish Laboratory", "University of Cambridge", "Cambridge", "United Kingdom", "cam.ac.uk"),
    ("School of Computer Science", "Tsinghua University", "Beijing", "China", "tsinghua.edu.cn"),
    ("Fakultät für Physik", "Universität Wien", "Vienna", "Austria", "univie.ac.at"),
    ("School of Engineering Sciences", "KTH Royal Institute of Technology", "Stockholm", "Sweden", "kth.se"),
    ("Instituto de Física", "Universidade de São Paulo", "São Paulo", "Brazil", "usp.br"),
    ("Department of Earth Sciences", "Utrecht University", "Utrecht", "The Netherlands", "uu.nl"),
    ("Laboratoire de Mécanique", "École Polytechnique", "Palaiseau", "France", "polytechnique.edu"),
]
# Names of software packages, written in lower case as their authors write them.
PACKAGES = ["kern", "sparsefit", "gridtools", "mixmod", "tensorkit", "flowsim", "netcal", "rootscan"]

JOURNALS = ["Journal of Computational Physics", "Applied Surface Science", "Water Research",
            "Physical Review B", "Neural Networks", "Computer Networks", "Journal of Fluid Mechanics",
            "Annals of Applied Probability", "Bioinformatics", "Earth and Planetary Science Letters"]

ABSTRACT_TEMPLATES = [
    "{Obj} are central to {app}, yet predicting their {prop} remains difficult.",
    "Understanding the {prop} of {obj} is a long-standing problem with direct consequences for {app}.",
    "In this paper we propose {a_adj} approach to the {prop} of {obj} that combines {method} with {method2}.",
    "We present the first systematic study of the {prop} of {obj} based on {method}.",
    "Our analysis shows that the {prop} depends on the {prop2} in a way that earlier models do not reflect.",
    "We derive sufficient conditions under which the proposed scheme is stable and show that they hold for {obj2}.",
    "Experiments on {n} configurations show that the method reduces the {metric} by {pct}% compared with {method2}.",
    "The results identify the {prop2} as the main influence on the {prop}.",
    "A significant fraction of the observed variability can be attributed to fluctuations of the {prop2}.",
    "Compared with a naïve baseline, the {adj} variant offers a {k}-fold speed-up at equal accuracy.",
    "We further quantify the uncertainty of the estimates and validate them against {n} independent measurements.",
    "These findings suggest that {obj} can be designed for {app} with far fewer trial-and-error iterations.",
    "Finally, we discuss the limitations of the present study and outline how the workflow extends to {obj2}.",
    "The coefficients of the model are estimated from {n} samples and remain within {pct}% of the reference values.",
    "Unlike previous work, our formulation does not require the {prop2} to be known in advance.",
    "The implementation is openly available and reproduces all figures of this paper.",
]

BODY_TEMPLATES = [
    "The {prop} of {obj} has been studied extensively in the context of {app}~\\cite{{{cite}}}.",
    "Early work relied on {method}, which is accurate but difficult to apply to large configurations~\\cite{{{cite}}}.",
    "More recently, {method2} has been used to estimate the {prop2} with fewer assumptions.",
    "We denote by ${sym}$ the {prop} and by ${sym2}$ the {prop2}, both measured in dimensionless form.",
    "For every ${sym2} > 0$ the estimate is bounded from above by a constant that depends only on the geometry.",
    "This observation is consistent with the field measurements reported in~\\cite{{{cite}}}.",
    "A significant difference between the two regimes appears when the {prop2} exceeds its critical value.",
    "To keep the notation simple we omit the dependence on time whenever it is clear from the context.",
    "The efficient evaluation of the coefficients is the main difficulty of the approach.",
    "In all experiments the parameters were fixed to $\\lambda = {small}$ and $n = {n}$.",
    "Table~\\ref{{tab:results}} lists the {metric} obtained for each configuration.",
    "Figure~\\ref{{fig:setup}} sketches the set-up and the flow of information between its parts.",
    "The first-order terms dominate, so that higher-order corrections can safely be neglected.",
    "We verified that the influence of the discretisation on the {prop} is below {pct}%.",
    "Such fluctuations are difficult to separate from the systematic errors of the {method}.",
    "The reflected signal carries information on the {prop2} that has not been exploited so far.",
    "Our findings confirm that the {adj} formulation is sufficient for the configurations considered here.",
    "The remaining discrepancy is attributed to the simplified treatment of the boundary conditions.",
    "It is worth noting that the same qualitative behaviour was observed for {obj2}.",
    "Each run took about {k} hours on a workstation, which is affordable for routine use.",
    "The offline stage is performed once, whereas the online stage is repeated for every new configuration.",
    "We therefore restrict the analysis to the specific case where the {prop2} is uniform.",
]
SYMBOLS = ["\\alpha", "\\beta", "\\gamma", "\\kappa", "\\sigma", "u_h", "\\varepsilon", "\\theta_0", "k_B T",
           "\\rho", "\\mu", "\\phi_i", "x_t", "\\tau_w"]
SECTIONS = [["Introduction"], ["Related Work", "Background", "Preliminaries"],
            ["Method", "Methodology", "Model and Assumptions", "Theoretical Framework"],
            ["Experimental Set-up", "Numerical Experiments", "Materials and Methods"],
            ["Results", "Results and Discussion", "Evaluation"], ["Discussion", "Limitations"],
            ["Conclusion", "Conclusions", "Concluding Remarks"]]
FOOTNOTES = ["The data set is available from the authors on reasonable request.",
             "All simulations used double precision arithmetic.",
             "We follow the sign convention of the classical literature.",
             "A preliminary version of this analysis appeared in a workshop contribution.",
             "The difference is not significant at the 5% level."]


def article(word):
    w = word.lower()
    return "an" if w[:1] in "aeiou" and not w.startswith(("uni", "eu")) else "a"


def capitalize(s):
    return s[:1].upper() + s[1:]


def title_case(words):
    out = []
    for i, w in enumerate(words.split()):
        if i > 0 and w.lower() in SMALL_WORDS:
            out.append(w.lower())
        elif w[:1].islower():
            out.append("-".join(capitalize(p) for p in w.split("-")))
        else:
            out.append(w)
    return " ".join(out)


def latex_text(s):
    """Plain text into LaTeX: the few characters the texts use that TeX reserves."""
    return s.replace("\\", "\\textbackslash{}").replace("%", "\\%").replace("&", "\\&").replace("#", "\\#")


class Writer:
    """Sentences on one topic, from one seeded generator."""

    def __init__(self, rng, topic):
        self.rng = rng
        self.t = topic
        self.cites = 0
        self.ncites = 0

    def fill(self, template, cite=None):
        r, t = self.rng, self.t
        obj, obj2 = r.sample(t["objects"], 2)
        method, method2 = r.sample(t["methods"], 2)
        prop, prop2 = r.sample(t["props"], 2)
        sym, sym2 = r.sample(SYMBOLS, 2)
        adj = r.choice(ADJECTIVES)
        s = template.format(
            Obj=capitalize(obj), obj=obj, obj2=obj2, method=method, method2=method2, prop=prop, prop2=prop2,
            app=r.choice(t["apps"]), adj=adj, a_adj=f"{article(adj)} {adj}", metric=t["metric"],
            n=r.choice([12, 24, 36, 48, 64, 120, 256]), pct=r.choice([3, 7, 12, 18, 23, 31, 40]),
            k=r.choice([2, 3, 4, 5, 6, 10]), sym=sym, sym2=sym2,
            small=r.choice(["0.1", "0.25", "0.5", "1.5", "2.0"]), cite=cite or "ref1")
        return re.sub(r"\b([Tt]he) the\b", r"\1", s)

    def abstract(self):
        r = self.rng
        first = r.choice(ABSTRACT_TEMPLATES[:2])
        middle = r.sample(ABSTRACT_TEMPLATES[2:-3], r.randint(4, 7))
        last = r.choice(ABSTRACT_TEMPLATES[-4:-1])
        return " ".join(capitalize(self.fill(s)) for s in [first] + middle + [last])

    def title(self, long):
        r, t = self.rng, self.t
        obj, method, prop, app = r.choice(t["objects"]), r.choice(t["methods"]), r.choice(t["props"]), r.choice(t["apps"])
        adj = r.choice(TITLE_ADJECTIVES)
        if long:
            forms = [
                f"{adj} {method} for the {prop} of {obj}: Theory, Experiments and Applications to {app}",
                f"On the {prop} of {obj} under realistic operating conditions: {article(method)} {method} study with implications for {app}",
                f"{article(adj).capitalize()} {adj} framework combining {method} and reduced-order models for predicting the {prop} of {obj} in {app}",
            ]
        else:
            forms = [f"{adj} {method} for {obj}", f"On the {prop} of {obj}",
                     f"{adj} estimation of {prop} in {obj}", f"Towards {app}: {method} of {obj}"]
        s = r.choice(forms).replace(" the the ", " the ")
        return title_case(s)

    def paragraph(self, nrefs, math=True):
        r = self.rng
        out = []
        for _ in range(r.randint(4, 8)):
            tpl = r.choice(BODY_TEMPLATES)
            if not math and "$" in tpl:
                continue
            out.append(self.fill(tpl, cite=f"ref{r.randint(1, nrefs)}"))
        return " ".join(out)


# ------------------------------------------------------------------ papers

class Paper:
    pass


def make_paper(index, cls, producer):
    rng = random.Random(SEED * 1000 + index)
    p = Paper()
    p.name = f"{index + 1:02d}-{cls}-{producer}"
    p.cls, p.producer = cls, producer
    p.rng = rng
    p.topic = TOPICS[index % len(TOPICS)]
    w = Writer(rng, p.topic)
    p.writer = w
    p.title = w.title(long=rng.random() < 0.35)
    words = p.title.split()
    p.short_title = " ".join(words[:6]) + ("..." if len(words) > 6 else "")
    p.abstract = w.abstract()
    p.keywords = rng.sample(p.topic["objects"] + p.topic["methods"] + p.topic["props"], rng.randint(3, 5))
    n_auth = rng.randint(1, 5)
    if cls == "software":  # a row of authors side by side
        n_auth = max(n_auth, 3)
    p.institutions = rng.sample(INSTITUTIONS, min(n_auth, rng.randint(1, 3)))
    p.authors = []
    for k, (first, last, mail) in enumerate(rng.sample(AUTHORS, n_auth)):
        inst = k % len(p.institutions) if k < len(p.institutions) else rng.randrange(len(p.institutions))
        p.authors.append({"name": f"{first} {last}", "inst": inst,
                          "email": f"{mail}@{p.institutions[inst][4]}"})
    p.corresponding = 0
    p.nrefs = rng.randint(8, 15)
    p.pages_wanted = rng.randint(2, 8)
    p.fontsize = rng.choice(["10pt", "11pt", "12pt"])
    p.paper = rng.choice(["a4paper", "letterpaper"])
    # Document information: none, the title, nothing but hyperref, or a template's stale title.
    p.info = rng.choices(["none", "title", "empty", "stale"], [4, 4, 1, 1])[0]
    p.title_thanks = rng.random() < 0.2
    p.journal = rng.choice(JOURNALS)
    p.scale = 1.0
    p.index = index
    p.figures = []
    if cls == "software":
        # "kern – Efficient Monte Carlo Sampling for Random Matrices"
        p.package = rng.choice(PACKAGES)
        p.title = p.package + " \u2013 " + w.title(long=False)
        p.info = "dash"
    return p


def references(p):
    r = random.Random(p.rng.random())
    items = []
    for k in range(1, p.nrefs + 1):
        names = [f"{a[0][0]}. {a[1]}" for a in r.sample(AUTHORS, r.randint(1, 4))]
        year = r.randint(1995, 2023)
        w = Writer(r, p.topic)
        title = w.title(long=False)
        journal = r.choice(JOURNALS)
        items.append(f"\\bibitem{{ref{k}}} {', '.join(names)}, {title}, \\emph{{{journal}}} "
                     f"{r.randint(3, 120)} ({year}) {r.randint(1, 900)}--{r.randint(901, 1999)}.")
    return "\\begin{thebibliography}{99}\n" + "\n".join(items) + "\n\\end{thebibliography}\n"


def figure(p, twocol):
    r = p.rng
    width = "0.9\\columnwidth" if twocol else "0.6\\textwidth"
    kind = "tikz" if r.random() < 0.5 else "rule"
    p.figures.append({"label": "fig:setup", "kind": kind})
    if kind == "tikz":
        body = ("\\begin{tikzpicture}\n\\draw[thick] (0,0) rectangle (6,3);\n\\draw[->] (0.5,0.5) -- (5.5,2.5);\n"
                "\\draw (1,2.3) circle (0.35);\n\\node at (3,1.2) {\\small set-up};\n\\end{tikzpicture}")
        body = f"\\resizebox{{{width}}}{{!}}{{{body}}}"
    else:
        body = f"\\rule{{{width}}}{{3cm}}"
    cap = capitalize(p.writer.fill("Schematic of the {method} applied to {obj}; the arrow marks the main flow of information."))
    return f"\\begin{{figure}}[t]\n\\centering\n{body}\n\\caption{{{cap}}}\n\\label{{fig:setup}}\n\\end{{figure}}\n"


RASTER_NAME = "figure-photo.png"


def has_raster_figure(p):
    """Half the papers carry a raster figure too; decided apart from the
    paper's own random stream, so the rest of each paper stays as it was."""
    return random.Random(SEED * 7919 + p.index).random() < 0.5


def raster_figure(p, twocol):
    width = "0.8\\columnwidth" if twocol else "0.5\\textwidth"
    cap = capitalize(Writer(random.Random(SEED * 7919 + p.index), p.topic).fill(
        "Micrograph of the {obj} after the {method}; the bright regions show where the {prop} is highest."))
    p.figures.append({"label": "fig:photo", "kind": "raster"})
    return (f"\\begin{{figure}}[t]\n\\centering\n\\includegraphics[width={width}]{{{RASTER_NAME}}}\n"
            f"\\caption{{{cap}}}\n\\label{{fig:photo}}\n\\end{{figure}}\n")


def raster_png(width=480, height=320):
    """An RGB picture of soft bands and rings, as PNG bytes."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            d = ((x - 300) ** 2 + (y - 140) ** 2) ** 0.5
            rows += bytes(((x * 255) // width, int(127 + 120 * ((d // 12) % 2)) & 255, (y * 255) // height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def table(p):
    r = p.rng
    rows = []
    for name in r.sample(p.topic["methods"], 3):
        vals = " & ".join(f"{r.uniform(0.5, 40):.2f}" for _ in range(3))
        rows.append(f"{capitalize(name)} & {vals} \\\\")
    cap = capitalize(p.writer.fill("The {metric} of each method for three configurations (lower is better)."))
    return ("\\begin{table}[t]\n\\centering\n\\caption{" + cap + "}\n\\label{tab:results}\n\\small\n"
            "\\begin{tabular}{lccc}\n\\hline\nMethod & A & B & C \\\\\n\\hline\n" + "\n".join(rows) +
            "\n\\hline\n\\end{tabular}\n\\end{table}\n")


def body(p, twocol):
    r, w = p.rng, p.writer
    target_words = max(350, int((p.pages_wanted - 0.8) * WORDS_PER_PAGE[p.cls] * 0.8 * p.scale))
    p.figures = []
    headings = [r.choice(s) for s in SECTIONS]
    per_section = max(1, target_words // (len(headings) * 110))
    out = []
    for si, h in enumerate(headings):
        out.append(f"\\section{{{h}}}\n")
        n = per_section + (1 if si in (2, 4) else 0)
        for k in range(n):
            par = w.paragraph(p.nrefs, math=si > 0)
            if k == 0 and si == 1 and r.random() < 0.8:
                par += f"\\footnote{{{latex_text(r.choice(FOOTNOTES))}}}"
            out.append(par + "\n")
            if si == 2 and k == 0:
                out.append("\\begin{equation}\n  \\frac{\\partial u}{\\partial t} + \\nabla\\cdot(\\mathbf{v} u) "
                           "= \\kappa \\nabla^2 u + f(u), \\qquad u(0) = u_0,\n  \\label{eq:main}\n\\end{equation}\n")
                out.append("where $\\kappa > 0$ and $f$ is Lipschitz continuous. "
                           + w.paragraph(p.nrefs) + "\n")
            if si == 2 and k == n - 1:
                items = [capitalize(w.fill("the {prop} is bounded for all admissible {obj};")),
                         capitalize(w.fill("the {method} converges at the expected rate;")),
                         capitalize(w.fill("the {prop2} enters only through its mean value."))]
                out.append("\\begin{itemize}\n" + "".join(f"  \\item {i}\n" for i in items) + "\\end{itemize}\n")
            if si == 3 and k == 0:
                out.append(figure(p, twocol))
                out.append("\\begin{align}\n  E(\\theta) &= \\sum_{i=1}^{n} \\left( y_i - g(x_i;\\theta) \\right)^2, \\\\\n"
                           "  \\hat\\theta &= \\arg\\min_\\theta E(\\theta).\n\\end{align}\n")
            if si == 4 and k == 0:
                if has_raster_figure(p):
                    out.append(raster_figure(p, twocol))
                out.append(table(p))
        if si == 1 and r.random() < 0.5:
            out.append("\\subsection{" + r.choice(["Notation", "Problem Statement", "Assumptions"]) + "}\n"
                       + w.paragraph(p.nrefs) + "\n")
    return "".join(out)


def info_hyperref(p):
    if p.info == "none":
        return ""
    if p.info == "empty":
        return "\\usepackage{hyperref}\n"
    if p.info == "dash":  # the en dash of the title typed as a hyphen
        title = p.title.replace("\u2013", "-")
    else:
        title = p.title if p.info == "title" else "Preparation of Papers in Two-Column Format"
    return f"\\usepackage[pdftitle={{{latex_text(title)}}}]{{hyperref}}\n"


def common_packages(p):
    return ("\\usepackage{amsmath,amssymb}\n\\usepackage{graphicx}\n\\usepackage{tikz}\n")


def title_tex(p):
    t = latex_text(p.title).replace("\u2013", "\\textendash{}")
    if p.title_thanks:
        t += "\\thanks{" + latex_text(capitalize(p.writer.fill("This work was supported by a grant for research on {app}."))) + "}"
    return t


def inst_line(inst):
    dept, univ, city, country, _ = inst
    return f"{dept}, {univ}, {city}, {country}"


def render(p):
    engine, font_setup = PRODUCERS[p.producer]
    cls = p.cls
    abstract = latex_text(p.abstract)
    kw = ", ".join(p.keywords)
    bib = references(p)
    twocol = cls in TWO_COLUMNS
    fancy = ""
    if cls.startswith("article") and p.rng.random() < 0.6:
        fancy = ("\\usepackage{fancyhdr}\n\\pagestyle{fancy}\n\\fancyhf{}\n"
                 f"\\fancyhead[L]{{\\small {latex_text(p.short_title)}}}\n\\fancyhead[R]{{\\small\\thepage}}\n"
                 f"\\fancyfoot[C]{{\\small Preprint -- {p.journal}}}\n")
    pre = font_setup + common_packages(p)
    if cls in ("article-boxed", "article-infobox"):
        head = f"\\documentclass[{p.fontsize},{p.paper}]{{article}}\n" + pre + "\\usepackage[margin=2.5cm]{geometry}\n"
        head += info_hyperref(p)
        names = [a["name"] for a in p.authors]
        byline = names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]
        insts = "\\\\\n".join(f"{{\\small\\itshape {inst_line(i)}}}" for i in p.institutions)
        title_block = ("\\begin{center}\n{\\LARGE\\bfseries " + title_tex(p) + "\\par}\n\\vspace{1em}\n"
                       f"{{\\large {byline}}}\\\\[0.5em]\n{insts}\n\\end{{center}}\n")
        if cls == "article-boxed":
            front = ("\\begin{document}\n" + title_block + "\\vspace{1em}\n\\noindent\\fbox{\\parbox{\\dimexpr\\textwidth-2\\fboxsep-2\\fboxrule}{"
                     "\\textsc{Abstract}\\par\\smallskip\n" + abstract + "\\par\\smallskip\n"
                     f"\\noindent\\textit{{Keywords:}} {kw}}}}}\n\n\\bigskip\n")
        else:
            year = 1995 + p.rng.randrange(29)
            front = ("\\begin{document}\n\\noindent{\\small " + p.journal + f" {p.rng.randint(3, 120)} ({year}) "
                     f"{p.rng.randint(1, 900)}--{p.rng.randint(901, 1999)}}}\\\\\n\\rule{{\\textwidth}}{{0.4pt}}\n" + title_block +
                     "\\vspace{1em}\n\\noindent\\begin{minipage}[t]{0.3\\textwidth}\\small\n"
                     "\\textsc{a r t i c l e \\quad i n f o}\\par\\smallskip\\hrule\\smallskip\n"
                     f"\\textit{{Article history:}}\\\\ Received {p.rng.randint(1, 28)} May {year}\\\\ "
                     f"Accepted {p.rng.randint(1, 28)} July {year}\\par\\smallskip\n\\textit{{Keywords:}}\\\\ "
                     + "\\\\ ".join(p.keywords) + "\n\\end{minipage}\\hfill\n"
                     "\\begin{minipage}[t]{0.65\\textwidth}\\small\n\\textsc{a b s t r a c t}\\par\\smallskip\\hrule\\smallskip\n"
                     + abstract + "\n\\end{minipage}\n\n\\bigskip\n")
        return engine, head + front + body(p, False) + bib + "\\end{document}\n"
    if cls in ("article", "article-twocolumn", "article-authblk"):
        opts = [p.fontsize, p.paper] + (["twocolumn"] if cls == "article-twocolumn" else [])
        head = f"\\documentclass[{','.join(opts)}]{{article}}\n" + pre
        head += "\\usepackage[margin=2.5cm]{geometry}\n" if cls != "article-twocolumn" else "\\usepackage[margin=2cm]{geometry}\n"
        if cls == "article-authblk":
            head += "\\usepackage{authblk}\n"
        head += fancy + info_hyperref(p)
        if cls == "article-authblk":
            auth = ""
            for k, a in enumerate(p.authors):
                mark = "*" if k == p.corresponding else ""
                auth += f"\\author[{a['inst'] + 1}{',' + mark if mark else ''}]{{{a['name']}}}\n"
            for k, inst in enumerate(p.institutions):
                auth += f"\\affil[{k + 1}]{{{inst_line(inst)}}}\n"
            auth += f"\\affil[*]{{Corresponding author: \\texttt{{{p.authors[0]['email']}}}}}\n"
        else:
            names = []
            for k, a in enumerate(p.authors):
                s = f"{a['name']}$^{{{a['inst'] + 1}}}$"
                if k == p.corresponding:
                    s += f"\\thanks{{Corresponding author. E-mail: \\texttt{{{a['email']}}}}}"
                names.append(s)
            auth = "\\author{" + " \\and ".join(names) + "\\\\[1ex]\n"
            auth += "\\\\\n".join(f"{{\\small $^{k + 1}${inst_line(i)}}}" for k, i in enumerate(p.institutions)) + "}\n"
        front = (f"\\title{{{title_tex(p)}}}\n" + auth + "\\date{\\today}\n\\begin{document}\n\\maketitle\n"
                 f"\\begin{{abstract}}\n{abstract}\n\\end{{abstract}}\n\n\\noindent\\textbf{{Keywords:}} {kw}\n\n")
        return engine, head + front + body(p, twocol) + bib + "\\end{document}\n"
    if cls == "ieee":
        head = "\\documentclass[conference]{IEEEtran}\n" + pre + info_hyperref(p)
        blocks = []
        for k, a in enumerate(p.authors[:4]):
            dept, univ, city, country, _ = p.institutions[a["inst"]]
            blocks.append(f"\\IEEEauthorblockN{{{a['name']}}}\n\\IEEEauthorblockA{{\\textit{{{dept}}} \\\\\n"
                          f"\\textit{{{univ}}}\\\\\n{city}, {country} \\\\\n{a['email']}}}")
        front = (f"\\begin{{document}}\n\\title{{{title_tex(p)}}}\n\\author{{" + "\n\\and\n".join(blocks) + "}\n"
                 "\\maketitle\n"
                 f"\\begin{{abstract}}\n{abstract}\n\\end{{abstract}}\n"
                 f"\\begin{{IEEEkeywords}}\n{kw}\n\\end{{IEEEkeywords}}\n\n")
        return engine, head + front + body(p, True) + bib + "\\end{document}\n"
    if cls.startswith("elsarticle"):
        opts = "preprint,12pt" if cls == "elsarticle-preprint" else "final,3p,twocolumn"
        head = f"\\documentclass[{opts}]{{elsarticle}}\n" + pre + info_hyperref(p)
        head += f"\\journal{{{p.journal}}}\n"
        auth = ""
        for k, a in enumerate(p.authors):
            ref = f"[inst{a['inst'] + 1}]"
            corr = "\\corref{cor1}" if k == p.corresponding else ""
            auth += f"\\author{ref}{{{a['name']}{corr}}}\n"
            if k == p.corresponding:
                auth += f"\\ead{{{a['email']}}}\n\\cortext[cor1]{{Corresponding author}}\n"
        for k, inst in enumerate(p.institutions):
            auth += f"\\address[inst{k + 1}]{{{inst_line(inst)}}}\n"
        front = (f"\\begin{{document}}\n\\begin{{frontmatter}}\n\\title{{{title_tex(p)}}}\n" + auth +
                 f"\\begin{{abstract}}\n{abstract}\n\\end{{abstract}}\n"
                 "\\begin{keyword}\n" + " \\sep ".join(p.keywords) + "\n\\end{keyword}\n\\end{frontmatter}\n\n")
        return engine, head + front + body(p, twocol) + bib + "\\end{document}\n"
    if cls == "revtex":
        head = "\\documentclass[aps,prb,reprint,superscriptaddress]{revtex4-2}\n" + pre + info_hyperref(p)
        auth = ""
        for k, a in enumerate(p.authors):
            auth += f"\\author{{{a['name']}}}\n"
            if k == p.corresponding:
                auth += f"\\email{{{a['email']}}}\n"
            auth += f"\\affiliation{{{inst_line(p.institutions[a['inst']])}}}\n"
        front = (f"\\begin{{document}}\n\\title{{{title_tex(p)}}}\n" + auth + "\\date{\\today}\n"
                 f"\\begin{{abstract}}\n{abstract}\n\\end{{abstract}}\n\\maketitle\n\n")
        return engine, head + front + body(p, True) + bib + "\\end{document}\n"
    if cls == "llncs":
        head = "\\documentclass[runningheads]{llncs}\n" + pre + info_hyperref(p)
        names = " \\and ".join(f"{a['name']}\\inst{{{a['inst'] + 1}}}" for a in p.authors)
        insts = " \\and\n".join(
            f"{inst_line(i)}\\\\\n\\email{{{next((a['email'] for a in p.authors if a['inst'] == k), 'info@' + i[4])}}}"
            for k, i in enumerate(p.institutions))
        front = (f"\\begin{{document}}\n\\title{{{title_tex(p)}}}\n\\titlerunning{{{latex_text(p.short_title)}}}\n"
                 f"\\author{{{names}}}\n\\authorrunning{{{p.authors[0]['name'].split()[-1]} et al.}}\n"
                 f"\\institute{{{insts}}}\n\\maketitle\n"
                 f"\\begin{{abstract}}\n{abstract}\n\n\\keywords{{" + " \\and ".join(p.keywords) + "}\n"
                 "\\end{abstract}\n\n")
        return engine, head + front + body(p, False) + bib + "\\end{document}\n"
    if cls == "amsart":
        head = f"\\documentclass[{p.fontsize}]{{amsart}}\n" + pre + info_hyperref(p)
        auth = ""
        for a in p.authors:
            auth += (f"\\author{{{a['name']}}}\n\\address{{{inst_line(p.institutions[a['inst']])}}}\n"
                     f"\\email{{{a['email']}}}\n")
        front = (f"\\begin{{document}}\n\\title[{latex_text(p.short_title)}]{{{title_tex(p)}}}\n" + auth +
                 "\\subjclass[2020]{Primary 35J25; Secondary 65N30}\n"
                 f"\\keywords{{{kw}}}\n\\date{{\\today}}\n"
                 f"\\begin{{abstract}}\n{abstract}\n\\end{{abstract}}\n\\maketitle\n\n")
        return engine, head + front + body(p, False) + bib + "\\end{document}\n"
    if cls == "software":
        head = f"\\documentclass[11pt,{p.paper}]{{article}}\n" + pre + "\\usepackage[margin=2.5cm]{geometry}\n"
        head += info_hyperref(p)
        year = 2000 + p.rng.randrange(24)
        volume, issue = p.rng.randint(1, 110), p.rng.randint(1, 12)
        logo = "".join(w[0] for w in "Journal of Statistical Computing".split() if w[0].isupper())
        cols = "\\hspace{2.5em}".join(
            f"\\begin{{tabular}}[t]{{c}}{a['name']}\\\\ \\small {p.institutions[a['inst']][1]}\\end{{tabular}}"
            for a in p.authors)
        front = ("\\begin{document}\n\\noindent{\\Huge\\sffamily\\bfseries " + logo + "}\\quad"
                 "{\\Large\\itshape Journal of Statistical Computing}\\\\[0.5ex]\n"
                 f"{{\\small {p.rng.choice(['March', 'June', 'October'])} {year}, Volume {volume}, Issue {issue}.\\hfill "
                 f"doi: 10.18637/jsc.v{volume:03d}.i{issue:02d}}}\\\\\n\\rule{{\\textwidth}}{{0.4pt}}\n"
                 "\\begin{center}\n{\\LARGE\\bfseries " + title_tex(p) + "\\par}\n\\vspace{1.5em}\n" + cols +
                 "\n\\end{center}\n\\vspace{1em}\n\\begin{center}\\textbf{Abstract}\\end{center}\n"
                 "\\begin{quote}\n" + abstract + "\n\\end{quote}\n\\begin{quote}\\textit{Keywords}: " + kw +
                 ".\\end{quote}\n\n")
        return engine, head + front + body(p, False) + bib + "\\end{document}\n"
    if cls == "aastex":
        head = "\\documentclass[twocolumn]{aastex631}\n" + pre + "\\setcitestyle{numbers}\n"
        head += info_hyperref(p).replace("\\usepackage[", "\\hypersetup{").replace("]{hyperref}", "}") \
            if p.info in ("title", "stale") else ""
        auth = ""
        for a in p.authors:
            auth += f"\\author{{{a['name']}}}\n\\affiliation{{{inst_line(p.institutions[a['inst']])}}}\n"
        front = (f"\\begin{{document}}\n\\title{{{title_tex(p)}}}\n" + auth +
                 f"\\begin{{abstract}}\n{abstract}\n\\end{{abstract}}\n\\keywords{{{kw}}}\n\n")
        return engine, head + front + body(p, True) + bib + "\\end{document}\n"
    if cls == "jmlr":
        head = "\\documentclass[pmlr]{jmlr}\n" + pre.replace("\\usepackage{amsmath,amssymb}\n", "").replace(
            "\\usepackage{graphicx}\n", "")
        head += (f"\\jmlrvolume{{{p.rng.randint(60, 230)}}}\n\\jmlryear{{{2017 + p.rng.randrange(7)}}}\n"
                 "\\jmlrworkshop{Workshop on Learning Theory}\n\\jmlrproceedings{PMLR}{Proceedings of the Workshop on Learning}\n"
                 "\\setcitestyle{numbers}\n")
        if p.info == "title":
            head += f"\\hypersetup{{pdftitle={{{latex_text(p.title)}}}}}\n"
        names = " \\AND\n".join(
            f"\\Name{{{a['name']}}} \\Email{{{a['email']}}}\\\\\n\\addr {inst_line(p.institutions[a['inst']])}"
            for a in p.authors)
        others = [a for a in AUTHORS if f"{a[0]} {a[1]}" not in {x['name'] for x in p.authors}]
        editors = p.rng.sample(others, 2)
        front = (f"\\title{{{title_tex(p)}}}\n\\author{{{names}}}\n"
                 f"\\editors{{{editors[0][0]} {editors[0][1]} and {editors[1][0]} {editors[1][1]}}}\n"
                 "\\begin{document}\n\\maketitle\n"
                 f"\\begin{{abstract}}\n{abstract}\n\\end{{abstract}}\n\\begin{{keywords}}\n{kw}\n\\end{{keywords}}\n\n")
        return engine, head + front + body(p, False) + bib + "\\end{document}\n"
    if cls.startswith("acmart"):
        opts = "sigconf" if cls == "acmart" else "acmsmall"
        head = f"\\documentclass[{opts}]{{acmart}}\n" + pre.replace("\\usepackage{amsmath,amssymb}\n", "")
        head += ("\\setcopyright{acmlicensed}\n\\acmYear{2023}\\acmDOI{10.1145/3580305.3599512}\n"
                 "\\acmConference[Conference '23]{Proceedings of the Conference}{August 2023}{Long Beach, CA, USA}\n")
        if p.info == "title":
            head += f"\\hypersetup{{pdftitle={{{latex_text(p.title)}}}}}\n"
        auth = ""
        for a in p.authors:
            dept, univ, city, country, _ = p.institutions[a["inst"]]
            auth += (f"\\author{{{a['name']}}}\n\\email{{{a['email']}}}\n\\affiliation{{\n  \\institution{{{univ}}}\n"
                     f"  \\city{{{city}}}\n  \\country{{{country}}}\n}}\n")
        front = (f"\\begin{{document}}\n\\title{{{latex_text(p.title)}}}\n" + auth +
                 f"\\begin{{abstract}}\n{abstract}\n\\end{{abstract}}\n\\keywords{{{kw}}}\n\\maketitle\n\n")
        return engine, head + front + body(p, cls == "acmart") + bib + "\\end{document}\n"
    raise ValueError(cls)


# ------------------------------------------------------------------ compiling

def kpsewhich(name):
    try:
        r = subprocess.run(["kpsewhich", name], capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return r.returncode == 0 and r.stdout.strip() != ""


def label_pages(aux):
    """The page of each figure label in an .aux file: \\newlabel{fig:x}{{number}{page}...}."""
    pages = {}
    for m in re.finditer(r"\\newlabel\{(fig:[^}]*)\}\{\{[^}]*\}\{(\d+)\}", aux):
        pages[m.group(1)] = int(m.group(2))
    return pages


def compile_tex(engine, tex, name, outdir, labels=None):
    """Compiles twice (cross-references); the page count, or None with the log
    kept. `labels`, when given, receives the page of each figure label."""
    env = dict(os.environ, SOURCE_DATE_EPOCH=FIXED_DATE, FORCE_SOURCE_DATE="1")
    with tempfile.TemporaryDirectory(prefix="texcorpus-") as work:
        src = os.path.join(work, name + ".tex")
        with open(src, "w", encoding="utf-8") as f:
            f.write(tex)
        if RASTER_NAME in tex:
            with open(os.path.join(work, RASTER_NAME), "wb") as f:
                f.write(raster_png())
        for _ in range(2):
            try:
                r = subprocess.run([engine, "-interaction=nonstopmode", "-halt-on-error", name + ".tex"],
                                   cwd=work, env=env, capture_output=True, timeout=600)
            except subprocess.TimeoutExpired:
                r = None
            if r is None or r.returncode != 0:
                log = os.path.join(work, name + ".log")
                if os.path.exists(log):
                    shutil.copy(log, os.path.join(outdir, name + ".log"))
                return None
        log = open(os.path.join(work, name + ".log"), encoding="latin-1").read()
        m = re.search(r"Output written on .*?\((\d+) pages?", log.replace("\n", ""))
        shutil.copy(os.path.join(work, name + ".pdf"), os.path.join(outdir, name + ".pdf"))
        if labels is not None:
            aux = os.path.join(work, name + ".aux")
            if os.path.exists(aux):
                labels.update(label_pages(open(aux, encoding="latin-1").read()))
        return int(m.group(1)) if m else 0


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    only = None
    for a in argv[1:]:
        if a.startswith("--only="):
            only = set(a[len("--only="):].split(","))
    if "--list" in argv:
        for i, (cls, prod) in enumerate(PLAN):
            print(f"{i + 1:02d}-{cls}-{prod}")
        return 0
    if len(args) != 1:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    outdir = args[0]
    os.makedirs(outdir, exist_ok=True)
    engines = {e: shutil.which(e) is not None for e in ("pdflatex", "xelatex")}
    made, skipped = 0, []
    for index, (cls, producer) in enumerate(PLAN):
        p = make_paper(index, cls, producer)
        if only and p.name not in only:
            continue
        engine = PRODUCERS[producer][0]
        if not engines[engine]:
            skipped.append((p.name, f"{engine} is missing"))
            continue
        if not kpsewhich(CLASS_FILES[cls]):
            skipped.append((p.name, f"{CLASS_FILES[cls]} is missing"))
            continue
        # Aim at the wanted page count: one second try with the text scaled.
        pages = None
        labels = {}
        for attempt in range(3):
            state = p.rng.getstate()
            engine, tex = render(p)
            labels = {}
            pages = compile_tex(engine, tex, p.name, outdir, labels)
            if pages is None or 2 <= pages <= 8 or attempt == 2:
                break
            p.rng.setstate(state)
            p.scale *= 0.6 if pages > 8 else 1.8
        if pages is None:
            skipped.append((p.name, "did not compile (log kept)"))
            continue
        with open(os.path.join(outdir, p.name + ".tex"), "w", encoding="utf-8") as f:
            f.write(tex)
        truth = {"title": p.title, "abstract": p.abstract, "class": cls, "producer": producer,
                 "columns": 2 if cls in TWO_COLUMNS else 1, "pages": pages,
                 "info_title": {"none": None, "empty": None, "title": p.title,
                                "stale": "Preparation of Papers in Two-Column Format",
                                "dash": p.title.replace("\u2013", "-")}[p.info]
                 if not cls.startswith("acmart") else (p.title if p.info == "title" else None),
                 "figures": [dict(f, page=labels.get(f["label"])) for f in p.figures]}
        if any(f["kind"] == "raster" for f in p.figures):  # so that NAME.tex compiles where it lies
            with open(os.path.join(outdir, RASTER_NAME), "wb") as png:
                png.write(raster_png())
        with open(os.path.join(outdir, p.name + ".json"), "w", encoding="utf-8") as f:
            json.dump(truth, f, ensure_ascii=False, indent=2)
            f.write("\n")
        made += 1
        print(f"{p.name}: {pages} pages", flush=True)
    for name, why in skipped:
        print(f"skipped {name}: {why}", file=sys.stderr)
    print(f"{made} papers in {outdir}")
    return 0 if made else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
