// Synthetic typography of plain text lines.

#include "utils/paper_extract/formatting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using utils::paper_extract::formatting::analyze_text_formatting;
using utils::paper_extract::formatting::looks_like_math_line;

namespace {

struct Run {
  std::string text;
  float size;
  std::optional<bool> bold;
  std::optional<std::string> font = std::nullopt;
};

void expect_runs(std::string_view text, const std::vector<Run>& want) {
  const auto got = analyze_text_formatting(text);
  ASSERT_EQ(got.size(), want.size()) << text;
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "line " << i << " of \"" << text << "\"");
    EXPECT_EQ(got[i].text, want[i].text);
    EXPECT_EQ(got[i].font_size, want[i].size);
    EXPECT_EQ(got[i].is_bold, want[i].bold);
    EXPECT_EQ(got[i].font_name, want[i].font);
    EXPECT_FALSE(got[i].is_italic.has_value());
  }
}

// One line alone: its size and weight.
struct LineCase {
  std::string line;
  float size;
  bool bold;
};

void expect_single_lines(const std::vector<LineCase>& cases) {
  for (const LineCase& c : cases) {
    const auto got = analyze_text_formatting(c.line);
    ASSERT_EQ(got.size(), 1u) << c.line;
    EXPECT_EQ(got[0].font_size, c.size) << c.line;
    EXPECT_EQ(got[0].is_bold, c.bold) << c.line;
  }
}

}  // namespace

TEST(AnalyzeTextFormatting, LinesAndEmptyLines) {
  expect_runs("", {{"", 12.0f, std::nullopt}});
  expect_runs("\n", {{" ", 12.0f, std::nullopt}});
  expect_runs("a\n\nb", {{"a", 12.0f, false}, {" ", 12.0f, std::nullopt}, {"b", 12.0f, false}});
  expect_runs("  ABSTRACT \r\nbody text\n", {{"ABSTRACT", 18.0f, true}, {"body text", 12.0f, false}});
  expect_runs("   \n\t", {{" ", 12.0f, std::nullopt}, {" ", 12.0f, std::nullopt}});
}

TEST(AnalyzeTextFormatting, PrecedenceOfTheLineShapes) {
  expect_single_lines({
      {"ABSTRACT", 18.0f, true},
      {"ABCDEFGHIJ KLMNOPQRS", 18.0f, true},   // 20 bytes
      {"ABCDEFGHIJ KLMNOPQRST", 20.0f, true},  // 21 bytes
      {"DEEP LEARNING FOR PROTEINS", 20.0f, true},
      {"ÉTUDE DES ÉTOILES", 18.0f, true},      // non-ASCII capitals count
      {"1 Introduction", 12.0f, false},        // a main section heading
      {"RESULTS", 12.0f, false},               // a main heading before all capitals
      {"2.1 Sample preparation", 16.0f, true},
      {"2.1-2.3 Sample preparation", 12.0f, false},  // numbered range
      {"2.1 Preparing the samples for the optical measurements", 14.0f, true},
      {"University of Oxford", 12.0f, false},
      {"Deep learning for protein folding", 14.0f, true},
      {"Deep learning for protein folding,", 12.0f, false},
      {"Deep learning for proteins", 16.0f, true},
      {"Results:", 16.0f, true},
      {"Part II. Methods and results", 16.0f, true},
      {"Part two. Methods and results", 12.0f, false},
      // A superscript digit is no word character: "II." still stands alone.
      {"Part \u00B2II. Methods and results", 14.0f, true},
      // A combining accent is: "e\u0301II." holds no Roman numeral word.
      {"Part e\u0301II. Methods", 12.0f, false},
      {"Alice Smith, Bob Jones", 12.0f, false},
      {"alice@example.org", 12.0f, false},
      {"Smith\u2020", 12.0f, false},            // affiliation marker
      {"Data 2020, release", 12.0f, false},     // a digit and a comma
      {"Check for updates", 12.0f, false},      // template line
      {"lower case body text without end", 12.0f, false},
      // "LAB" inside a word is an institution word too.
      {"Collaborative filtering methods", 12.0f, false},
  });
}

TEST(AnalyzeTextFormatting, MathLines) {
  expect_runs("E = mc2 (1)", {{"E = mc2 (1)", 12.0f, false, "math"}});
  expect_runs("\u03B1 + \u03B2", {{"\u03B1 + \u03B2", 12.0f, false, "math"}});
  expect_runs("DELTA = ALPHA", {{"DELTA = ALPHA", 18.0f, true}});
}

TEST(LooksLikeMathLine, Rules) {
  struct Case {
    std::string line;
    bool expect;
  };
  const Case cases[] = {
      {"E = mc2 (1)", true},
      {"x = y + 2", true},
      {"a=b", false},                     // no symbols beyond letters and '='
      {"==", false},                      // fewer than 3 characters
      {"\u03B1\u03B2", false},
      {"\u03B1 \u03B2", true},            // 3 characters, two symbols
      {"\u03C2 \u03C2", false},           // final sigma is not a symbol
      {"\u2211 \u222B dx", true},
      {"\U0001D431\U0001D432 text", true},
      // Only the equation number decides: too many letters for the first rule.
      {"Energyofthewholesystem = mc (2)", true},
      {"Energyofthewholesystem = mc (3.1)", true},
      {"Energyofthewholesystem = mc (x)", false},
      {"Energyofthewholesystem = mc ()", false},
      {"Energyofthewholesystem is mc (2)", false},  // no '='
  };
  for (const Case& c : cases) EXPECT_EQ(looks_like_math_line(c.line), c.expect) << c.line;
}

TEST(AnalyzeTextFormatting, HalfMeanLengthDecidesLongTitleLines) {
  const std::string title = "Quantum dots for bright and stable displays in visible range";
  ASSERT_GE(title.size(), 50u);
  ASSERT_LE(title.size(), 79u);
  const std::string body(300, 'q');
  // Alone, the line is not below half its own mean length.
  expect_single_lines({{title, 12.0f, false}});
  // Beside a long line it is.
  auto runs = analyze_text_formatting(title + "\n" + body);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].font_size, 14.0f);
  EXPECT_EQ(runs[0].is_bold, true);

  // A short line well below the half mean is a heading whatever its case.
  runs = analyze_text_formatting("tiny heading text\n" + std::string(200, 'q'));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].font_size, 16.0f);
  EXPECT_EQ(runs[0].is_bold, true);
  EXPECT_EQ(runs[1].font_size, 12.0f);
  EXPECT_EQ(runs[1].is_bold, false);
}
