// Title extraction: the shared title functions, the early rules and the
// candidate scoring, on small front-matter texts.

#include <gtest/gtest.h>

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

std::string repeat_lines(const std::string& prefix, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += prefix + std::to_string(i) + "\n";
  return out;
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
