// Title extraction: the shared title functions, the early rules and the
// candidate scoring, on small front-matter texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "utils/paper_extract/text_kit.h"
#include "utils/paper_extract/title.h"

using namespace utils::paper_extract::title;

namespace {

struct TitleCase {
  const char* name;
  std::string text;
  std::optional<std::string> expect;
};

void check_titles(std::optional<std::string> (*fn)(std::string_view),
                  const std::vector<TitleCase>& cases) {
  for (const TitleCase& c : cases) {
    EXPECT_EQ(fn(c.text), c.expect) << c.name << "\n--- text ---\n" << c.text;
  }
}

std::optional<std::string> banner_of(std::string_view text) {
  return title_after_front_matter_banner(utils::paper_extract::text_kit::lines(text));
}

}  // namespace

TEST(TitleUnits, CountsWordsAndIdeographs) {
  struct Case {
    std::string text;
    std::size_t units;
  } cases[] = {
      {"深度学习 for NLP", 6},  // four ideographs and two Latin words
      {"深度学习", 4},
      {"Graph learning", 2},
      {"", 0},
      {"   ", 0},
      {"深 for NLP", 3},  // one ideograph does not switch the counting
      {"𠀀𠀁 ext B", 4},  // extension B ideographs count too
  };
  for (const auto& c : cases) EXPECT_EQ(title_unit_count(c.text), c.units) << c.text;
}

TEST(TitleStart, CharacterClasses) {
  struct Case {
    char32_t c;
    bool ok;
  } cases[] = {
      {U'A', true}, {U'z', false}, {U'7', false}, {U'"', false}, {U'ª', false},  // U+00AA
      {U'É', true}, {U'é', false}, {U'Ω', true}, {U'ω', false}, {U'深', true},
      {U'𠀀', true},  // extension B
      {U'あ', false},  // kana is neither CJK ideograph nor uppercase
  };
  for (const auto& c : cases)
    EXPECT_EQ(can_start_title(c.c), c.ok) << "U+" << std::hex << static_cast<unsigned>(c.c);
}

TEST(TitleNormalize, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Heat   transfer\tin thin films ", "Heat transfer in thin films"},
      {"УДК 621.3 Heat transfer in thin films", "Heat transfer in thin films"},
      // A word instead of a number keeps the label through the classification
      // step; the banner-word step then takes "УДК" as a capitals banner word.
      {"УДК физика Heat transfer", "физика Heat transfer"},
      {"УДК 62-1 Heat transfer", "УДК 62-1 Heat transfer"},          // '-' is not a number
      {"Graphene optics †", "Graphene optics"},                      // space and dagger both go
      {"Graphene optics*†‡", "Graphene optics"},
      {"Graphene optics* †", "Graphene optics*"},                    // the mark before the space stays
      {"深度 学习 方法", "深度学习方法"},
      {"深度学习 for NLP", "深度学习 for NLP"},                      // CJK-Latin blank stays
      {"Title: Quantum dots in cavities", "Quantum dots in cavities"},
      {"Bose\x02" "Einstein condensates in traps", "Bose-Einstein condensates in traps"},
      {"Traffic offloading in smart cities\u2606", "Traffic offloading in smart cities"},
      {"Traffic offloading in smart cities\u2217", "Traffic offloading in smart cities"},
      // A footnote number glued to the last word goes; numbers that belong
      // to a name stay.
      {"Applications to Smart Cities1", "Applications to Smart Cities"},
      {"Reduced-Order Models in Crop Improvement1", "Reduced-Order Models in Crop Improvement"},
      {"Emission of CO2", "Emission of CO2"},
      {"Transmission of H1N1", "Transmission of H1N1"},
      {"Pruning ResNet50", "Pruning ResNet50"},
      {"Vaccines against COVID-19", "Vaccines against COVID-19"},
      {"Lessons from Web 2", "Lessons from Web 2"},
      {"Phase 3", "Phase 3"},
      // Marks whose font maps no character read as question marks.
      {"A Specimen Title?,??", "A Specimen Title"},
      {"A Specimen Title??", "A Specimen Title"},
      {"A Specimen Title?,", "A Specimen Title"},
      {"Is Water Wet?", "Is Water Wet?"},
      {"Is Water Wet?*", "Is Water Wet?"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_extracted_title(c.in), c.out) << c.in;
}

TEST(FrontMatterForTitle, BlankTextIsCutToItsFirst9000Characters) {
  const std::string blanks(12000, '\n');
  EXPECT_EQ(front_matter_for_title(blanks), std::string(9000, '\n'));
  // Characters, not bytes: 9000 ideographic spaces (three bytes each).
  std::string wide;
  for (int i = 0; i < 9500; ++i) wide += "\u3000";
  EXPECT_EQ(front_matter_for_title(wide).size(), 9000u * 3);
}

TEST(FrontMatterForTitle, StopsAfterFiftyNonBlankLines) {
  std::string text;
  std::string expect;
  for (int i = 0; i < 60; ++i) {
    const std::string line = "front line " + std::to_string(i);
    text += line + "\n\n";
    if (i < 50) expect += line + "\n" + (i < 49 ? "\n" : "");
  }
  EXPECT_EQ(front_matter_for_title(text), expect);
}

TEST(FrontMatterForTitle, StopsOnceTheOutputReaches9000Bytes) {
  // Lines of 999 bytes: after nine lines the output holds 8999 bytes without
  // the last line feed, after ten 9999, so the walk ends after the tenth.
  const std::string line = std::string(999, 'a') + "\n";
  std::string text;
  for (int i = 0; i < 20; ++i) text += line;
  EXPECT_EQ(front_matter_for_title(text), text.substr(0, 10 * line.size()));
}

TEST(FrontMatterForTitle, StopsAtAbstractOnlyAfterAChineseTitle) {
  const std::string zh =
      "基于深度学习的蛋白质结构预测方法研究\n"
      "张三 李四\n"
      "摘要：本文提出一种方法。\n"
      "正文\n";
  EXPECT_EQ(front_matter_for_title(zh), "基于深度学习的蛋白质结构预测方法研究\n张三 李四\n");

  // Without a CJK title line the abstract marker does not stop the walk.
  const std::string en = "A Study of Things\nAbstract\nWe study things.\n";
  EXPECT_EQ(front_matter_for_title(en), en);
}

TEST(FrontMatterForTitle, StopsAtMainHeadingAfterFiveLines) {
  const std::string text =
      "L1\nL2\nL3\nL4\nL5\nL6\n1 Introduction\nBody text\n";
  EXPECT_EQ(front_matter_for_title(text), "L1\nL2\nL3\nL4\nL5\nL6\n");
  // With only five lines taken the heading is kept.
  const std::string shorter = "L1\nL2\nL3\nL4\nL5\n1 Introduction\nBody\n";
  EXPECT_EQ(front_matter_for_title(shorter), shorter);
}

TEST(TitleBanner, Table) {
  const std::string title_and_authors =
      "Graph Learning for\nMolecular Property Prediction\n\nJane Doe, John Roe, Max Mustermann\n";
  std::vector<TitleCase> cases = {
      {"capitals banner", "RESEARCH ARTICLE\n" + title_and_authors,
       "Graph Learning for Molecular Property Prediction"},
      {"mixed-case banner", "Research Article\n" + title_and_authors, std::nullopt},
      {"four blank lines", "RESEARCH ARTICLE\n\n\n\n\n" + title_and_authors,
       "Graph Learning for Molecular Property Prediction"},
      {"five blank lines", "RESEARCH ARTICLE\n\n\n\n\n\n" + title_and_authors, std::nullopt},
      {"no author line", "RESEARCH ARTICLE\nGraph Learning for\nMolecular Property Prediction\n",
       std::nullopt},
      {"title too short", "LETTER\nGraph Learning Works\n\nJane Doe, John Roe, Max Mustermann\n",
       std::nullopt},
      {"link in block",
       "OPEN ACCESS\nwww.example.org/graph-learning-for-molecules today\n\nJane Doe, John Roe, "
       "Max Mustermann\n",
       std::nullopt},
      {"three-line block",
       "REVIEW\nGraph Learning for\nMolecular Property\nPrediction Tasks\nJane Doe, John Roe, Max "
       "Mustermann\n",
       "Graph Learning for Molecular Property Prediction Tasks"},
      {"a fourth title line is not part of the block",
       "REVIEW\nGraph Learning for\nMolecular Property\nPrediction Tasks\nin Practice\nJane Doe, "
       "John Roe, Max Mustermann\n",
       std::nullopt},
  };
  check_titles(banner_of, cases);
  EXPECT_EQ(extract_title(cases[0].text), cases[0].expect);
}

TEST(TitleContentsPage, Table) {
  check_titles(extract_title, {
      {"twelve ideographs", "基于深度学习的蛋白质结构预测\n\n目录\n第一章 绪论\n",
       "基于深度学习的蛋白质结构预测"},
      {"spaces between ideographs go", "基于 深度学习的 蛋白质结构预测\n目录\n第一章 绪论\n",
       "基于深度学习的蛋白质结构预测"},
  });
  // A line ending in "。" is refused by every later stage, so only the
  // contents-page rule can return it: twelve ideographs do, eleven do not.
  EXPECT_EQ(extract_title("基于深度学习的蛋白质结构。\n目录\n"),
            std::optional<std::string>("基于深度学习的蛋白质结构。"));
  EXPECT_EQ(extract_title("基于深度学习的蛋白质结。\n目录\n"), std::nullopt);
}

TEST(TitleFirstLines, Table) {
  check_titles(extract_title, {
      {"numbered line under a header line",
       "Contents lists available at ScienceDirect\nJournal of Molecular Biology\n"
       "1 Deep Learning Methods for Protein Structure\nThe prediction of folds\n\nABSTRACT\n"
       "We present ...\n",
       "Deep Learning Methods for Protein Structure"},
      {"author line below, abstract follows",
       "Sparse Attention for Long Documents in Practice\nJane Doe\nAbstract\nWe study ...\n",
       "Sparse Attention for Long Documents in Practice"},
      {"lower-case second line: no first-lines candidate, the scoring joins the runs",
       "Sparse Attention Mechanisms\nfor Long Documents in Practice\nJane Doe\n",
       "Sparse Attention Mechanisms for Long Documents in Practice"},
      {"upward block",
       "Sparse Attention Mechanisms for\nLong Documents in Modern Practice\nJane Doe\n",
       "Sparse Attention Mechanisms for Long Documents in Modern Practice"},
      {"quoted line below within the first five lines",
       "Sparse Attention for Long Documents in Practice\n> a quoted epigraph line\n",
       "Sparse Attention for Long Documents in Practice"},
  });
}

TEST(TitleFirstLines, BylinesWithoutMarksUnderTheTitle) {
  const std::string abstract =
      "\n\nAbstract\n\nCompressed sensing recovers a sparse vector from few linear measurements.\n";
  check_titles(extract_title, {
      {"two names joined by and, then the date",
       "Stability of Sparse Recovery under Correlated Measurements\n\nAnn Bee and Carl Dee\n\n"
       "February 18, 2021" + abstract,
       "Stability of Sparse Recovery under Correlated Measurements"},
      {"names run on into their universities",
       "Learned Index Structures for Spatial Data\n\nCarl Dee Universit\u00e9 de Lille\n\n"
       "Ann Bee Universit\u00e9 de Nantes" + abstract,
       "Learned Index Structures for Spatial Data"},
      {"names side by side over their addresses",
       "Sample Complexity of Sparse Linear Bandits\n\nAnn Bee Carl Dee\n\n"
       "ann.bee@leeds.ac.uk carl.dee@univ-lille.fr" + abstract,
       "Sample Complexity of Sparse Linear Bandits"},
      // Heading-case words under a line are its continuation unless an
      // address or banner follows them; under a line that stops short, a
      // list of names is the title's second line.
      {"a title's second line in heading case",
       "Graph Neural Networks for Protein\nStructure Prediction Benchmarks Today\nJane Doe" + abstract,
       "Graph Neural Networks for Protein Structure Prediction Benchmarks Today"},
      {"a title that stops short",
       "Comparing Ensembles for Tabular Data:\nRandom Forests and Gradient Boosting\nJane Doe" + abstract,
       "Comparing Ensembles for Tabular Data: Random Forests and Gradient Boosting"},
  });
}

TEST(TitleFirstLines, NumberStaysWithoutHeaderLineAbove) {
  // No header line above: the number stays, the candidate starts with a digit
  // and the first-lines rule does not take it.
  const std::string text =
      "1 Deep Learning Methods for Protein Structure\nThe prediction of folds\n\nABSTRACT\nWe ...\n";
  EXPECT_NE(extract_title(text), std::optional<std::string>("Deep Learning Methods for Protein Structure"));
}

TEST(TitleExtract, BlankTextGivesNothing) {
  EXPECT_EQ(extract_title(""), std::nullopt);
  EXPECT_EQ(extract_title(" \n\t\n  \u3000"), std::nullopt);
}

// ------------------------------------------------------------ candidate scoring

// `n` lines before a title line: twenty page-number crumbs (so that the first
// runs have text and a size), then blank lines.
std::string lines_before(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += i < 20 ? "7\n" : "\n";
  return out;
}

TEST(TitleScoring, NoTextInTheFirstThirtyRunsGivesNothing) {
  EXPECT_EQ(extract_title(std::string(30, '\n') + "Economic Growth and Trade Policy in Small Open Economies\n"),
            std::nullopt);
}

TEST(TitleScoring, Table) {
  const std::string blank52 = lines_before(52);
  const std::string blank53 = lines_before(53);
  check_titles(extract_title, {
      {"run group with a smaller subtitle; a third small run stays out",
       "QUANTUM TRANSPORT IN TWISTED BILAYER GRAPHENE\n"
       "Correlated states near the magic angle of ca. one degree\n"
       "A third line in small type, ca. here\n\nJ. Smith and K. Lee\n",
       "QUANTUM TRANSPORT IN TWISTED BILAYER GRAPHENE Correlated states near the magic angle of ca. "
       "one degree"},
      {"series name above a part title",
       "Lecture notes in pure and applied mathematics, second series of the society.\n"
       "Part II: Spectral Sequences and Their Uses\n\nJ. Smith and K. Lee\n",
       "Lecture notes in pure and applied mathematics, second series of the society. Part II: "
       "Spectral Sequences and Their Uses"},
      {"plain line at position 52 is a candidate",
       blank52 + "Economic Growth and Trade Policy in Small Open Economies\n",
       "Economic Growth and Trade Policy in Small Open Economies"},
      {"position 53 is too far down", blank53 + "Economic Growth and Trade Policy in Small Open Economies\n",
       std::nullopt},
      {"ten units ending in U.S. survive",
       blank52 + "Economic Growth and Trade Policy in the Regions of the U.S.\n",
       "Economic Growth and Trade Policy in the Regions of the U.S."},
      {"ten units ending in another period are refused",
       blank52 + "Economic Growth and Trade Policy in the Regions of the States.\n", std::nullopt},
      {"nine units ending in a period are not refused for it",
       blank52 + "Economic Growth and Trade Policy in the Small States.\n",
       "Economic Growth and Trade Policy in the Small States."},
      {"three units are too few", blank52 + "Economic Growth Policies\n", std::nullopt},
      // A capitals heading outranks a plain line by its assigned size; one
      // numbered with a Roman numeral is a section, never the title.
      {"Roman-numbered capitals heading",
       "On the Effective Mass of Ultracold Fermi Gases\n\nAnna Sch\u00e4fer1, \u2217 and Mateo Fern\u00e1ndez1 "
       "1D\u00e9partement d'informatique, Universit\u00e9 de Montr\u00e9al\n\n"
       "Spin chains are central to quantum sensing, yet predicting their effective mass remains difficult.\n\n"
       "III. MODEL AND ASSUMPTIONS\n\nWe consider a gas of fermions.\n",
       "On the Effective Mass of Ultracold Fermi Gases"},
  });
}

TEST(TitleScoring, SizeThenUnitsThenPosition) {
  // "Jane Doe, John Roe" is an author line: it makes no candidate, stops the
  // first-lines rule from accepting line 0 and is never appended as a
  // continuation.
  const std::string authors = "Jane Doe, John Roe\n";
  check_titles(extract_title, {
      {"15.0 below position 5 beats 14.0 further down, whatever the units",
       "Economic Growth and Trade Policy Today\n" + authors +
           "\n\n\n\nEconomic Growth and Trade Policy in Small Open Economies of Europe\n",
       "Economic Growth and Trade Policy Today"},
      {"same size: more units win",
       "Economic Growth and Trade Policy Today\n" + authors +
           "Economic Growth and Trade Policy in Small Open Economies of Europe\n",
       "Economic Growth and Trade Policy in Small Open Economies of Europe"},
      {"same size and units: the earlier line wins",
       "Economic Growth and Trade Policy Today\n" + authors +
           "Financial Markets and Credit Supply Today\n",
       "Economic Growth and Trade Policy Today"},
      {"a line ending in ':' at position 5 to 29 gets 17.5",
       authors + "\n\n\n\nEconomic growth and trade policy in small open economies\n\n"
                 "Financial markets, credit supply and policy in practice:\n",
       "Financial markets, credit supply and policy in practice:"},
  });
}

TEST(TitleScoring, OneLineTitleContinuesOnTheNextLine) {
  // The title line and its continuation have different shapes, so they are
  // not one run group; the continuation is appended after assembling.
  const std::string head = lines_before(22) + "Economic Growth and Trade Policy in Small Open Economies\n";
  check_titles(extract_title, {
      {"letter-led continuation", head + "across the twentieth century\n",
       "Economic Growth and Trade Policy in Small Open Economies across the twentieth century"},
      {"digit-led next line", head + "1990 to 2010 in retrospect\n",
       "Economic Growth and Trade Policy in Small Open Economies"},
      {"title below the first 25 front-matter lines is not continued",
       lines_before(40) + "Economic Growth and Trade Policy in Small Open Economies\n"
                          "across the twentieth century\n",
       "Economic Growth and Trade Policy in Small Open Economies"},
      {"long sentence ending in a period",
       head + "with evidence from many countries and regions of the world.\n",
       "Economic Growth and Trade Policy in Small Open Economies"},
      // A blank line ends the title's block: what follows is another block
      // (in page text, lines of one block are already joined).
      {"a line after a blank line is not continued", head + "\nacross the twentieth century and beyond\n",
       "Economic Growth and Trade Policy in Small Open Economies"},
      {"a byline whose name carries its mark is not continued",
       head + "\nPriya Raman1*\n\nChlo\u00e9 Moreau2 Daniel Okafor3\n",
       "Economic Growth and Trade Policy in Small Open Economies"},
      // A lone name with its affiliation under it is the byline; two
      // capitalised words without one go on with the title.
      {"a lone name over its affiliation", head + "Jane Doe\nDepartment of Economics, University of Leeds, UK\n",
       "Economic Growth and Trade Policy in Small Open Economies"},
      {"two capitalised words with no affiliation", head + "Across Regions\n\nJane Doe\n",
       "Economic Growth and Trade Policy in Small Open Economies Across Regions"},
      // A formula cut at the line end goes on whatever the next line begins with.
      {"a formula cut at a parenthesis",
       lines_before(22) + "Accurate Evaluation of log(1 + exp\n(x)) in Floating-Point Arithmetic\n",
       "Accurate Evaluation of log(1 + exp(x)) in Floating-Point Arithmetic"},
  });
}

TEST(TitleExtract, MarkedBylinesAreNeverTitles) {
  // A byline of marked names reads as neither the title nor its continuation,
  // nor as a title candidate of its own.
  check_titles(extract_title, {
      {"marked byline under a one-line title",
       "Towards Offshore Structures: Large Eddy Simulation of Stratified Wakes\n\nPriya Raman1*\n\n"
       "Chlo\u00e9 Moreau2 Daniel Okafor3\n\n1Cavendish Laboratory, University of Cambridge\n\nAbstract\n\n"
       "Swirling jets are central to microfluidic devices, yet predicting their skin friction remains difficult.\n",
       "Towards Offshore Structures: Large Eddy Simulation of Stratified Wakes"},
      {"byline with an affiliation line below",
       "On the Inference Latency of Vision Transformers\n\n"
       "Mehmet Y\u0131lmaz1, Fran\u00e7ois Dubois1, and Aisha Bello1\n\n"
       "School of Computer Science, Tsinghua University, Beijing, China\n\nAbstract. Graph neural networks are "
       "central to fraud detection, yet predicting their sample efficiency remains difficult.\n",
       "On the Inference Latency of Vision Transformers"},
  });
}

// ------------------------------------------------------------ candidate order

namespace {

TitleGroup group(float size, std::size_t position, std::string tag) {
  TitleGroup g;
  g.lines = {std::move(tag)};
  g.size = size;
  g.position = position;
  return g;
}

std::vector<std::string> tags(const std::vector<TitleGroup>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) out.push_back(g.lines[0]);
  return out;
}

}  // namespace

TEST(TitleOrder, GroupsBySizeThenPosition) {
  std::vector<TitleGroup> g = {group(17.5f, 4, "a"), group(19.5f, 9, "b"), group(17.5f, 2, "c")};
  sort_title_groups(g);
  EXPECT_EQ(tags(g), (std::vector<std::string>{"b", "c", "a"}));

  std::vector<TitleGroup> ties = {group(15.0f, 3, "first"), group(15.0f, 3, "second"),
                                  group(15.0f, 3, "third")};
  sort_title_groups(ties);
  EXPECT_EQ(tags(ties), (std::vector<std::string>{"first", "second", "third"}));
}

TEST(TitleOrder, NaNSizeIsPlacedByPosition) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<TitleGroup> g = {group(20.0f, 3, "big"), group(nan, 5, "nan"), group(18.0f, 7, "x"),
                               group(18.0f, 7, "y")};
  sort_title_groups(g);
  EXPECT_EQ(tags(g), (std::vector<std::string>{"big", "nan", "x", "y"}));
}

TEST(TitleOrder, InconsistentOrderWithNaNStillCompletes) {
  // NaN sizes make the order cyclic: NaN@0 goes before 30@9 by position, 30@9
  // before 20@5 by size, 20@5 before NaN@8 by position, NaN@8 beside NaN@0 by
  // position again... The sort must finish with every group present, and no
  // two neighbours in the result may stand in the wrong order.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<TitleGroup> g;
  unsigned seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int i = 0; i < 500; ++i) {
    const unsigned r = next();
    const float size = r % 5 == 0 ? nan : static_cast<float>(12 + r % 4);
    g.push_back(group(size, next() % 20, std::to_string(i)));
  }
  std::vector<TitleGroup> sorted = g;
  sort_title_groups(sorted);
  ASSERT_EQ(sorted.size(), g.size());
  std::vector<std::string> a = tags(g), b = tags(sorted);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);  // a permutation

  auto before = [](const TitleGroup& x, const TitleGroup& y) {
    if (x.size > y.size) return true;
    if (x.size < y.size) return false;
    return x.position < y.position;
  };
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
    const TitleGroup& x = sorted[i];
    const TitleGroup& y = sorted[i + 1];
    EXPECT_FALSE(before(y, x)) << "neighbours out of order at " << i;
    if (x.size == y.size && x.position == y.position)  // equal neighbours keep their order
      EXPECT_LT(std::stoi(x.lines[0]), std::stoi(y.lines[0])) << i;
  }
}

TEST(TitleOrder, WithoutNaNMatchesAStableSort) {
  std::vector<TitleGroup> g;
  unsigned seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int i = 0; i < 300; ++i) g.push_back(group(12.0f + next() % 6 * 0.5f, next() % 10, std::to_string(i)));
  std::vector<TitleGroup> mine = g, reference = g;
  sort_title_groups(mine);
  std::stable_sort(reference.begin(), reference.end(), [](const TitleGroup& a, const TitleGroup& b) {
    return a.size != b.size ? a.size > b.size : a.position < b.position;
  });
  EXPECT_EQ(tags(mine), tags(reference));
}

TEST(TitleOrder, SizesLargestFirst) {
  std::vector<float> s = {12.0f, 17.5f, 14.0f};
  sort_sizes_descending(s);
  EXPECT_EQ(s, (std::vector<float>{17.5f, 14.0f, 12.0f}));
  std::vector<float> one = {13.0f};
  sort_sizes_descending(one);
  EXPECT_EQ(one, (std::vector<float>{13.0f}));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> with_nan = {12.0f, nan, 17.5f, 14.0f};
  sort_sizes_descending(with_nan);
  ASSERT_EQ(with_nan.size(), 4u);
  EXPECT_EQ(with_nan[0], 17.5f);
  EXPECT_EQ(with_nan[1], 14.0f);
  EXPECT_EQ(with_nan[2], 12.0f);
  EXPECT_TRUE(std::isnan(with_nan[3]));
}
