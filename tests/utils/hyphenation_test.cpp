// Words broken at a line-end hyphen, joined up by the document's own words.

#include "utils/hyphenation.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace hy = utils::hyphenation;

// Joined and hyphenated spellings compete by count: crossvalidated occurs twice against one
// cross-validated, so the pieces are joined. The empty documents show the choice without evidence:
// hyphen-ation is joined, while peer-to-peer, whose head already has a hyphen, and the capitals of
// NET-CDF keep theirs.
TEST(Hyphenation, TheDocumentsWordsDecide) {
  struct Case {
    const char* document;
    const char* head;
    const char* tail;
    hy::Join want;
  } cases[] = {
      {"The estimators are consistent.", "estima", "tors", hy::Join::Join},
      {"Visualizing Multi-way Contingency Tables", "multi", "way", hy::Join::Keep},
      {"The cross-validated error is small.", "cross", "validated", hy::Join::Keep},
      {"A crossvalidated error, then a cross-validated one, and crossvalidated again.", "cross", "validated",
       hy::Join::Join},
      {"Two tests: one is two sided, the other sided with us.", "two", "sided", hy::Join::Keep},
      {"Both halves of short words: in the formation.", "in", "formation", hy::Join::Join},
      {"", "NET", "CDF", hy::Join::Keep},
      {"Files in NetCDF format.", "Net", "CDF", hy::Join::Join},
      {"", "peer-to", "peer", hy::Join::Keep},
      {"", "hyphen", "ation", hy::Join::Join},
  };
  for (const Case& c : cases) {
    // A new vocabulary per case, so that words counted for one document cannot sway the next.
    hy::Vocabulary v;
    v.add_text(c.document);
    EXPECT_EQ(v.decide(c.head, c.tail), c.want) << c.document << " | " << c.head << "-" << c.tail;
  }
}

TEST(Hyphenation, ThePiecesOfABrokenWordAreNoWords) {
  hy::Vocabulary v;
  // The first line ends in a hyphen, so its last piece and the first piece of the next line are
  // not counted. The hyphen in Multi-way is inside a line, so that word counts whole.
  v.add_lines({"the cross-", "validated model of (Multi-way,", "tables)"});
  EXPECT_EQ(v.count("cross"), 0u);
  EXPECT_EQ(v.count("validated"), 0u);
  EXPECT_EQ(v.count("model"), 1u);
  EXPECT_EQ(v.count("MULTI-WAY"), 1u);  // punctuation around it gone, case folded
  EXPECT_EQ(v.decide("cross", "validated"), hy::Join::Join);
}

// A head needs a word directly before a single final hyphen. Inner hyphens stay, so "peer-to-"
// gives "peer-to"; a space, a second hyphen or a lone digit before it gives an empty head, as does
// text without a final hyphen.
TEST(Hyphenation, HeadBeforeAFinalHyphen) {
  const std::pair<const char*, const char*> cases[] = {
      {"of multi-", "multi"}, {"peer-to-", "peer-to"}, {"a -", ""}, {"x--", ""}, {"3-", ""}, {"-", ""}, {"word", ""}};
  for (const auto& [text, head] : cases) EXPECT_EQ(hy::head_before_hyphen(text), head) << text;
}

}  // namespace
