#!/usr/bin/python3
"""The sample papers of this folder: four short generated articles, two pages
each, with a title, authors, an abstract and sections, for trying the import
and the search without papers of one's own.

  make_samples.py [OUTDIR]   writes sample_01.pdf ... sample_04.pdf (default: this folder)

The output is byte for byte the same on every run (fixed dates and ids).
"""
import os
import sys

from reportlab import rl_config

rl_config.invariant = 1

from reportlab.lib.pagesizes import A4  # noqa: E402
from reportlab.lib.styles import ParagraphStyle  # noqa: E402
from reportlab.platypus import PageBreak, Paragraph, SimpleDocTemplate  # noqa: E402

STYLES = {
    "title": ParagraphStyle("t", fontName="Helvetica-Bold", fontSize=16, leading=20, spaceAfter=8),
    "authors": ParagraphStyle("a", fontName="Helvetica", fontSize=10, leading=13, spaceAfter=12),
    "head": ParagraphStyle("h", fontName="Helvetica-Bold", fontSize=11, leading=14, spaceBefore=8, spaceAfter=4),
    "body": ParagraphStyle("b", fontName="Times-Roman", fontSize=10.5, leading=13.5, spaceAfter=6),
}

PAPERS = [
    {
        "title": "Graphene Quantum Dots as Photostable Probes for Live-Cell Imaging",
        "authors": "A. Novak, L. Chen and R. Duarte",
        "sections": [
            ("Abstract",
             "Graphene quantum dots are carbon nanoparticles a few nanometres across whose fluorescence depends on "
             "their size and on the oxygen groups at their edges. We prepared dots by oxidative cutting of graphene "
             "oxide and compared them with organic dyes as probes for live-cell imaging. The dots kept ninety percent "
             "of their brightness after one hour of continuous illumination, while fluorescein lost most of its signal "
             "within minutes. Cells took up the dots by endocytosis and showed no loss of viability at the "
             "concentrations used for imaging."),
            ("1. Introduction",
             "Fluorescent probes for long observations of living cells must resist photobleaching and must not harm "
             "the cells they label. Semiconductor quantum dots are bright and stable but contain cadmium, which limits "
             "their use in biology. Carbon-based dots avoid heavy metals and can be made from inexpensive precursors. "
             "Their emission arises from quantum confinement in small graphitic domains and from surface states."),
            ("2. Methods",
             "Graphene oxide was cut in concentrated nitric acid at ninety degrees for twelve hours, neutralised and "
             "dialysed. The dots were sorted by size with centrifugal filters. HeLa cells were incubated with the dots "
             "for four hours before imaging on a confocal microscope with excitation at 405 nm. Photostability was "
             "measured as the fraction of the initial intensity that remained under continuous illumination."),
            ("3. Results",
             "The sorted dots had a mean diameter of 3.2 nm and emitted blue light with a quantum yield of eleven "
             "percent. Under continuous illumination the dots retained ninety percent of their initial brightness "
             "after sixty minutes. Uptake was visible after thirty minutes and reached a plateau after three hours. "
             "Cell viability measured by a metabolic assay remained above ninety-five percent."),
            ("4. Discussion",
             "The photostability of graphene quantum dots makes them suited to time-lapse imaging, where organic dyes "
             "fade. Their modest quantum yield is the main limitation; nitrogen doping of the graphitic core is a "
             "known route to brighter emission and will be tested in future work."),
        ],
    },
    {
        "title": "Protein Folding Kinetics under Macromolecular Crowding",
        "authors": "M. Okafor and S. Lindqvist",
        "sections": [
            ("Abstract",
             "The interior of a cell is crowded with macromolecules that occupy up to forty percent of its volume. We "
             "measured the folding and unfolding rates of a small two-state protein in solutions of Ficoll and dextran "
             "and found that crowding accelerates folding by up to a factor of three while slowing unfolding. The "
             "effect grows with the concentration of the crowder and agrees with a model of excluded volume that "
             "favours compact states."),
            ("1. Introduction",
             "Most folding experiments are carried out in dilute buffer, far from the conditions in which proteins "
             "fold inside cells. Excluded-volume theory predicts that crowding stabilises the native state because it "
             "occupies less space than the unfolded chain. Whether crowding also changes the folding rate depends on "
             "the compactness of the transition state."),
            ("2. Methods",
             "Folding was followed by stopped-flow fluorescence of a single tryptophan. Ficoll 70 and dextran 70 were "
             "added at concentrations from 50 to 300 grams per litre. Rates were obtained from single-exponential fits "
             "and combined in chevron plots to extract the folding and unfolding rate constants."),
            ("3. Results",
             "At 300 grams per litre of Ficoll the folding rate rose from 120 to 360 per second, while the unfolding "
             "rate fell by a factor of two. Dextran had a smaller effect at equal mass concentration. The stability of "
             "the native state increased by 4 kilojoules per mole."),
            ("4. Discussion",
             "The acceleration of folding indicates a transition state that is already compact, so that crowding "
             "stabilises it nearly as much as the native state. Crowding should therefore be considered when rates "
             "measured in vitro are used to predict folding in the cell."),
        ],
    },
    {
        "title": "Machine Learning Screening of Electrolyte Additives for Lithium Metal Batteries",
        "authors": "K. Tanaka, P. Rossi and J. Whitfield",
        "sections": [
            ("Abstract",
             "Lithium metal anodes promise high energy density but suffer from dendrite growth and low coulombic "
             "efficiency. We trained a gradient-boosted model on 1,400 published cycling experiments to predict the "
             "coulombic efficiency of electrolytes from descriptors of their additives. The model ranked 9,000 "
             "candidate additives, and four of the ten best candidates raised the measured efficiency above 99 "
             "percent in coin cells."),
            ("1. Introduction",
             "Electrolyte additives decompose on the lithium surface and form the solid electrolyte interphase that "
             "controls dendrite growth. The space of possible additives is large, and testing each one in cells takes "
             "weeks. Machine learning models trained on earlier experiments can narrow the search to a few promising "
             "molecules."),
            ("2. Methods",
             "Each additive was described by its reduction potential, dipole moment, fluorine content and molecular "
             "size, computed with density functional theory. A gradient-boosted regression model was trained with "
             "five-fold cross validation. Selected additives were tested in lithium-copper coin cells at 0.5 "
             "milliamperes per square centimetre."),
            ("3. Results",
             "The model predicted coulombic efficiency with a mean absolute error of 0.6 percent. Fluorinated "
             "additives with low reduction potentials ranked highest. Four of the ten tested candidates exceeded 99 "
             "percent efficiency over 200 cycles, compared with 97.8 percent for the baseline electrolyte."),
            ("4. Discussion",
             "Data-driven screening shortened the search for effective additives from months to weeks. The model "
             "extrapolates poorly to chemistries absent from the training data, so active learning with new "
             "experiments is the natural next step."),
        ],
    },
    {
        "title": "Soil Microbial Communities under Repeated Drought",
        "authors": "E. Moreau and T. Banda",
        "sections": [
            ("Abstract",
             "Droughts are becoming more frequent, and soil microbes drive the carbon and nitrogen cycles that "
             "sustain plant growth. We exposed grassland soil to three cycles of drought and rewetting and followed "
             "the bacterial and fungal communities by amplicon sequencing. Fungi were more resistant than bacteria, "
             "and communities that had experienced drought before recovered their respiration faster after rewetting."),
            ("1. Introduction",
             "Soil respiration releases a burst of carbon dioxide when dry soil is rewetted. The size of this pulse "
             "depends on the microbial community and on its history of stress. Repeated droughts may select for "
             "tolerant taxa and change how the soil responds to the next drought."),
            ("2. Methods",
             "Intact soil cores from a temperate grassland were dried to ten percent of their water holding capacity "
             "and rewetted, three times over nine weeks. Respiration was measured with an infrared gas analyser. DNA "
             "was extracted at the end of each phase, and the 16S and ITS regions were sequenced."),
            ("3. Results",
             "Bacterial diversity fell by a quarter during the first drought and recovered only in part, whereas "
             "fungal diversity changed little. Actinobacteria increased in relative abundance with each cycle. After "
             "the third rewetting, respiration returned to its baseline within two days instead of five."),
            ("4. Discussion",
             "A history of drought leaves a legacy in the soil microbiome that speeds its functional recovery. Models "
             "of soil carbon under climate change should account for this memory of earlier stress."),
        ],
    },
]


def make_paper(path, paper):
    doc = SimpleDocTemplate(path, pagesize=A4, leftMargin=60, rightMargin=60, topMargin=60, bottomMargin=60,
                            title=paper["title"], author=paper["authors"])
    story = [Paragraph(paper["title"], STYLES["title"]), Paragraph(paper["authors"], STYLES["authors"])]
    for i, (head, text) in enumerate(paper["sections"]):
        if i == 3:
            story.append(PageBreak())  # results and discussion on the second page
        story.append(Paragraph(head, STYLES["head"]))
        story.append(Paragraph(text, STYLES["body"]))
    doc.build(story)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)
    for i, paper in enumerate(PAPERS, 1):
        make_paper(os.path.join(out, "sample_%02d.pdf" % i), paper)


if __name__ == "__main__":
    main()
