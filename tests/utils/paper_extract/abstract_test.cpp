// Abstract extraction: the five stages and the finishing of a candidate, on
// small front-matter texts.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "utils/paper_extract/abstract_extract.h"

using namespace utils::paper_extract::abstract_extract;

namespace {

// `n` words of plain prose, "w1 w2 ... wn" style but readable as text.
std::string words(int n, const std::string& stem = "word") {
  // Numbering starts at 1, so words(3, "b") gives "b1 b2 b3", and a count of zero gives an empty
  // string. Since no two words in a run are alike, an expected value pins exactly which words
  // survive a cut, not only how many.
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += stem + std::to_string(i + 1);
  }
  return out;
}

// 21 words and 127 bytes, with no closing period, so a case can add its own punctuation. The piece
// count in InlineBufferStopsAt2000Bytes depends on this length.
const std::string kPara1 =
    "We report a scalable method for growing graphene on copper foils with few defects and "
    "uniform thickness across the whole sample";
// 18 words, also without a period; joined to kPara1 by one blank it makes 39 words.
const std::string kPara2 =
    "The films show a carrier mobility that matches exfoliated flakes and keeps its value after "
    "transfer to silicon";

// One input and its full expected result. An expect of std::nullopt means that no abstract may be
// reported at all, which is not the same as an empty string.
struct Case {
  const char* name;
  std::string text;
  std::optional<std::string> expect;
};

// A failing EXPECT_EQ here reports this helper's own line, whichever test called it, so the case
// name and the text in the message are what identify the case. EXPECT rather than ASSERT lets the
// remaining cases run after a failure. The comparison is exact, so a stray blank or a lost period
// fails too.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases)
    EXPECT_EQ(extract_abstract(c.text), c.expect) << c.name << "\n--- text ---\n" << c.text;
}

}  // namespace

// Whitespace alone must come back as an empty optional, just like no text, not as an optional that
// holds an empty string.
TEST(AbstractExtract, NothingToFind) {
  check({
      {"empty", "", std::nullopt},
      {"blank", " \n\n\t \n", std::nullopt},
  });
}

// Collected lines and paragraphs are joined by single blanks, and the line that ends the
// collection is never part of the result. In the "Abstract: Short." case the word after the label
// is dropped as well: the result is kPara1 alone.
TEST(AbstractExtract, LabelLineAndParagraphs) {
  check({
      {"two paragraphs under a label line, numbered heading ends them",
       "A Title Line for Testing\n\nAbstract\n" + kPara1 + "\n\n" + kPara2 +
           "\n1. Introduction\nBody text follows here.\n",
       kPara1 + " " + kPara2},
      {"spaced label line",
       "A Title Line for Testing\nA B S T R A C T\n" + kPara1 + "\n2 Methods\n", kPara1},
      {"label with too little text after it collects from the next line",
       "A Title Line for Testing\nAbstract: Short.\n" + kPara1 + "\nINTRODUCTION\n", kPara1},
      {"short capitals line ends the collection",
       "A Title Line for Testing\nAbstract\n" + kPara1 + "\nKEYWORDS GRAPHENE\n" + kPara2 + "\n",
       kPara1},
      {"a keywords line after a blank line is cut off",
       "A Title Line for Testing\nAbstract\n" + kPara1 + "\n\nKeywords: graphene, copper\n", kPara1},
      {"a line with 引言 ends the collection",
       "A Title Line for Testing\nAbstract\n" + kPara1 + "\n第一节 引言\n" + kPara2 + "\n", kPara1},
  });
}

// A run of n newlines after a text line makes n - 1 empty lines. So the three newlines after the
// 30 words hold two empty lines, the five after the ten words hold four, which are crossed, and
// the six in the last case hold five, which end the collection with only ten words gathered.
TEST(AbstractExtract, EmptyLinesUnderALabel) {
  // Exactly at the limit: with 29 words the first case would no longer show where the second empty
  // line starts to end the collection.
  const std::string thirty = words(30, "w");
  const std::string few = words(10, "f");
  check({
      {"second empty line ends once 30 words are gathered",
       "Abstract\n" + thirty + "\n\n\nlater text that is not taken\n", thirty},
      {"fewer than 30 words: four empty lines are crossed",
       "Abstract\n" + few + "\n\n\n\n\nmore words here\n", few + " more words here"},
      {"the fifth empty line ends the collection in any case",
       "Abstract\n" + few + "\n\n\n\n\n\nmore words here\n", few},
  });
}

// Text that begins on the label's own line runs on only to the first empty line, whereas text
// under a label line may cross one, as the two-paragraph case of LabelLineAndParagraphs shows.
// Line breaks inside the run become single blanks.
TEST(AbstractExtract, InlineLabels) {
  const std::string body = kPara1 + " and more";
  check({
      {"em dash", "Title Line Here\nAbstract\u2014" + body + "\n", body},
      {"colon", "Title Line Here\nAbstract: " + body + "\n", body},
      {"leading word without punctuation", "Title Line Here\nAbstract " + body + "\n", body},
      {"continued up to the first empty line",
       "Title Line Here\nAbstract: " + kPara1 + "\n" + kPara2 + "\n\nNot this line at all.\n",
       kPara1 + " " + kPara2},
      {"tail cut at the keywords marker",
       "Title Line Here\nAbstract: " + kPara1 + " Keywords: graphene, copper\n", kPara1},
  });
  // 摘要： with 30 ideographs after it.
  const std::string zh = "本文提出一种基于深度学习的蛋白质结构预测方法，该方法在多个公开数据集上取得了最好的结果。";
  // The text has no blanks, so a word count would see a single word; it has to qualify by its
  // ideographs. The keywords line with its full-width colon must stay out of the result.
  EXPECT_EQ(extract_abstract("基于深度学习的蛋白质结构预测\n摘要：" + zh + "\n关键词：深度学习\n"),
            std::optional<std::string>(zh));
}

TEST(AbstractExtract, InlineBufferStopsAt2000Bytes) {
  // Each continuation line is 100 bytes; the buffer stops growing once it has
  // reached 2000 bytes.
  std::string line(99, 'x');
  // The first piece in the buffer is kPara1 from the label's line, 127 bytes plus a blank.
  std::string text = "Title Line Here\nAbstract: " + kPara1 + "\n";
  // 40 lines bring 4000 bytes, twice the limit, so the limit ends the collection and not the end
  // of the text.
  for (int i = 0; i < 40; ++i) text += line + "\n";
  const auto got = extract_abstract(text);
  // ASSERT, because got is dereferenced below and an empty optional must not be.
  ASSERT_TRUE(got.has_value());
  // kPara1 + blank, then 100-byte pieces until the length reaches 2000.
  std::size_t expect_len = kPara1.size() + 1;
  int pieces = 0;
  // Works out the length the way the buffer grows: the size is tested before a line is added, and
  // a line is added whole. From 128 bytes, 18 pieces give 1928, still under 2000, so a 19th goes
  // in and makes 2028. The limit therefore stops growth but does not cut the text to 2000 bytes.
  while (expect_len < 2000) {
    expect_len += 100;
    ++pieces;
  }
  // 2028 - 1 = 2027 bytes.
  EXPECT_EQ(got->size(), expect_len - 1);  // without the last blank
  // Checks the loop above rather than the extractor: if kPara1 changes length enough to move the
  // boundary, this fails and shows that the worked numbers need another look.
  EXPECT_EQ(pieces, 19);
}

// The repeated title shows which stage answered. The keywords stage returns the paragraph with the
// title still at its front; the prose stage returns it without. A change that sends a text to the
// other stage thus shows up in the result, even though both find the same paragraph.
TEST(AbstractExtract, KeywordsStage) {
  const std::string title = "Graphene Optics in Thin Layered Films";
  // 32 words after the title are well over the 16 that the title cut asks for (see RepeatedTitle),
  // so length is not the reason the title stays in the first case.
  const std::string para = title + " " + words(32, "term");
  check({
      {"paragraph after the keywords line keeps the repeated title",
       title + "\nJane Doe, John Roe\nKeywords: graphene; optics\n\n" + para + "\n", para},
      {"a blank before the colon is no keywords line: the prose stage drops the title",
       title + "\nJane Doe, John Roe\nKeywords : graphene\n\n" + para + "\n", words(32, "term")},
  });
}

// None of these texts has a label or a keywords line, so the paragraph must be recognised by its
// own shape. The same ten-word line is used twice to show that position decides: ahead of the
// paragraph it is passed over, within it it is joined on with a blank.
TEST(AbstractExtract, FirstProseParagraph) {
  // Three sentences, 44 words. The case that is too short also opens with "We have", so that
  // wording alone does not make a paragraph an abstract.
  const std::string prose = kPara1 + ". " + kPara2 + ". We have measured it twice.";
  check({
      {"title-like line before the paragraph is passed over",
       "Contents lists available at ScienceDirect\nA ten word line without any period in it here\n" +
           prose + "\n",
       prose},
      {"the same line inside a paragraph is appended",
       "Contents lists available at ScienceDirect\n" + prose +
           "\nA ten word line without any period in it here\n",
       prose + " A ten word line without any period in it here"},
      {"too short a paragraph gives nothing", "Title Line\nWe have one short sentence here.\n",
       std::nullopt},
      {"a contents page is passed over",
       "Xvlna Implemented in XeTeX\n\n1 Introduction . . . . . . . . . . . . 2 1.1 Purpose . . . . . . . . 2 "
       "1.2 Installation . . . . . . . . 2 1.3 Usage . . . . . . . . 3 2 Options . . . . . . . . 4 3 Examples "
       ". . . . . . . . 5 4 Limitations . . . . . . . . 6 5 Changes . . . . . . . . 7 6 Licence . . . . 8\n\n" +
           prose + "\n",
       prose},
      // The author block set as one paragraph: marked names, then their
      // affiliations on the same line.
      {"an author block that opens with marked names is passed over",
       "Reliable Spectral Schemes for Convex Feasibility Problems\n\n"
       "Ingrid H\u00e5kansson,1, \u2217 Aisha Bello,2 and Tom\u00e1s Ortega3 1School of Engineering Sciences, "
       "KTH Royal Institute of Technology, Stockholm, Sweden 2Instituto de F\u00edsica, Universidade de "
       "S\u00e3o Paulo, S\u00e3o Paulo, Brazil 3D\u00e9partement d\u2019informatique, Universit\u00e9 de "
       "Montr\u00e9al, Montr\u00e9al, Canada (Dated: November 14, 2023)\n\n" +
           prose + "\n",
       prose},
  });
}

// In the hyphen case the byte 0x02 comes out as a hyphen, while runs of blanks and the newline
// shrink to one blank. That literal is split in two because a hex escape takes in all hex digits
// that follow, and the E of "Einstein" is one.
TEST(FinalizeAbstract, Cuts) {
  // Long enough that the cuts at the front leave plenty of text; the case with only ten words
  // after the author list shows that the cut is otherwise not made.
  const std::string body = words(30, "b");
  struct FCase {
    const char* name;
    // doc is empty in each case, which switches the title step off, so every change comes from the
    // candidate's own text.
    std::string candidate, doc, expect;
  } cases[] = {
      {"label removed", "Abstract: " + body, "", body},
      {"label removed after dash", "Abstract \u2014 " + body, "", body},
      {"author list with three commas", "Ann Lee, Bo Chen, Cy Diaz, and Jane Doe* " + body, "",
       body},
      {"author list kept when too little follows", "Ann Lee, Bo Chen, Cy Diaz, and Jane Doe* " +
                                                       words(10, "b"),
       "", "Ann Lee, Bo Chen, Cy Diaz, and Jane Doe* " + words(10, "b")},
      {"received and accepted dates before the lead-in",
       "Received 3 May 2020; accepted 9 June 2020. In this paper we show " + body, "",
       "this paper we show " + body},
      {"footnote marks before the lead-in",
       "†Equal contribution. 1 Dept. We propose " + body, "", "We propose " + body},
      {"hyphen repair and joined words", "Bose\x02" "Einstein   condensates\n" + body, "",
       "Bose-Einstein condensates " + body},
      {"tail cut", body + " 1. Introduction More", "", body},
  };
  for (const auto& c : cases) EXPECT_EQ(finalize_abstract(c.candidate, c.doc), c.expect) << c.name;
}

// The title is not passed by itself: finalize_abstract gets only the document text and has to take
// the title from there, here its first line.
TEST(FinalizeAbstract, RepeatedTitle) {
  const std::string title = "Sparse Attention for Long Documents in Practice";
  const std::string doc = title + "\nJane Doe\nAbstract\nWe study ...\n";
  // Exactly the 16 words that must follow the title; the check with 15 below is the other side of
  // that limit.
  const std::string after = words(16, "a");
  EXPECT_EQ(finalize_abstract(title + " " + after, doc), after);
  // The three words before the title go with it: the cut runs from the start of the candidate to
  // the title's end.
  EXPECT_EQ(finalize_abstract("a few words " + title + " " + after, doc), after);
  // More than eight words before the title, or fewer than 16 after it: kept.
  const std::string nine = words(9, "n");
  // Nine words before the title are one more than the limit, so the whole candidate comes back
  // unchanged, title included.
  EXPECT_EQ(finalize_abstract(nine + " " + title + " " + after, doc), nine + " " + title + " " + after);
  EXPECT_EQ(finalize_abstract(title + " " + words(15, "a"), doc), title + " " + words(15, "a"));
  // Without a document text the title step does nothing.
  EXPECT_EQ(finalize_abstract(title + " " + after, ""), title + " " + after);
}

// The result is trimmed at both ends even when nothing is cut. The Latin keywords marker needs
// whitespace before it, so a text that opens with "Keywords:" stays whole, while the Chinese
// markers also count directly after a character, since Chinese text is written without blanks.
TEST(StripAbstractTail, Markers) {
  struct SCase {
    std::string in, out;
  } cases[] = {
      {"Text here. Keywords: a, b", "Text here."},
      {"Text here. KEYWORD: a", "Text here."},
      {"中文摘要内容关键词：深度学习", "中文摘要内容"},
      {"中文摘要内容关键词:深度学习", "中文摘要内容"},
      {"Body 1 Introduction more", "Body"},
      {"正文 1. 引言", "正文"},
      {"正文一、引言", "正文"},
      {"First 1 Introduction then Keywords: x", "First"},  // the earliest marker wins
      {"Keywords:no leading blank", "Keywords:no leading blank"},
      {"Body text. \nKeywords: a, b", "Body text."},  // after a blank line of the collection
      {"Body text.\n1. Introduction", "Body text."},
      {"Body text.\t1 INTRODUCTION", "Body text."},
      {"  nothing to cut  ", "nothing to cut"},
      {"Body text.\nIndex Terms\u2014object detection, quantization", "Body text."},
      {"Body text. Index Terms: flows", "Body text."},
      {"Body text. Keywords\u2014a, b", "Body text."},
      {"Body text.\nKeywords Pollination \u00b7 Habitat fragmentation", "Body text."},
      // Prose about keywords stays: the bare form counts only capitalised at
      // a line's start.
      {"We rank keywords by weight.\nkeywords and index terms are compared", 
       "We rank keywords by weight.\nkeywords and index terms are compared"},
      {"We rank Keywords by weight", "We rank Keywords by weight"},
  };
  // The cases have no names, so the input itself is the failure message.
  for (const auto& c : cases) EXPECT_EQ(strip_abstract_tail(c.in), c.out) << c.in;
}

// The numbers are the least count of words and the least count of ideographs. Meeting either one
// is enough, and a count equal to the limit passes.
TEST(EnoughAbstractText, WordsOrIdeographs) {
  // With both limits at zero, plain counting would accept an empty text, so this holds only if
  // emptiness is refused separately.
  EXPECT_FALSE(has_enough_abstract_text("", 0, 0));
  EXPECT_TRUE(has_enough_abstract_text("a b c", 3, 100));
  EXPECT_FALSE(has_enough_abstract_text("a b", 3, 100));
  // Without blanks these four characters are one word, far below 30; the ideograph limit alone
  // lets them pass.
  EXPECT_TRUE(has_enough_abstract_text("深度学习", 30, 4));
  // These characters lie above U+FFFF and take four bytes each in UTF-8, so the count must work on
  // whole code points and know more than the basic ideograph range.
  EXPECT_TRUE(has_enough_abstract_text("𠀀𠀁𠀂", 30, 3));  // extension B counts
  // Three characters against a limit of three: counting kana as ideographs would turn this true.
  EXPECT_FALSE(has_enough_abstract_text("あいう", 30, 3));  // kana does not
}

TEST(AbstractExtract, LabelCollectionStopsAt4000Bytes) {
  // 99-byte lines take 100 bytes each with their blank: after 40 lines the
  // buffer holds 3999 bytes without the last blank, after 41 it holds 4099.
  std::string line;
  // 20 words of four letters and 19 blanks make 99 bytes. The std::string around "abcd" is needed
  // because two character pointers cannot be added.
  for (int i = 0; i < 20; ++i) line += (i ? " " : "") + std::string("abcd");
  // The sums for 40 and 41 lines hold only for this length, so the test stops here if it is off.
  ASSERT_EQ(line.size(), 99u);
  std::string text = "Abstract\n";
  std::string expect;
  for (int i = 0; i < 60; ++i) {
    text += line + "\n";
    // The 41st line (i == 40) is still taken because 3999 is below 4000. If the buffer's last
    // blank counted, 40 lines would reach the limit and the expected text would be one line
    // shorter. The 60 lines offered make sure the text does not run out first.
    if (i < 41) expect += (i ? " " : "") + line;
  }
  EXPECT_EQ(extract_abstract(text), expect);
}

// Here the label stands in the middle of a line, behind a title and an author list. Everything
// before it must go, along with the citation line above.
TEST(AbstractExtract, GluedFrontMatterLine) {
  const std::string abstract =
      "Perovskite quantum dots combine strong light absorption with tunable band gaps. Using "
      "transient absorption spectroscopy we show that electrons move from the dots to attached "
      "titanium dioxide clusters within 300 femtoseconds.";
  const std::string line =
      "Ultrafast Charge Transfer in Perovskite Quantum Dot Heterostructures Jiwon Park, Ravi "
      "Shankar, and Emily Carter* ABSTRACT: " + abstract;
  EXPECT_EQ(extract_abstract("Cite This: Nano Lett. 2021, 21, 1234\n" + line + "\n"), abstract);
}

// In the first three cases the abstract has no closing period, so the line after it must end the
// collection by its own form, not because a sentence was complete. The page number and the brace
// are the opposite: they neither end the collection nor enter the result, and the heading after
// them does the ending.
TEST(AbstractExtract, WhereALabelledAbstractEnds) {
  check({
      {"a numbered heading without its dot", "Abstract\n" + kPara1 + "\n\n1 Motivation\n\nBody text follows.\n",
       kPara1},
      {"a copyright notice", "Abstract\n" + kPara1 + "\n\n\u00a9 2021 The Authors. Published by Leeds Press.\n",
       kPara1},
      {"a journal's sidebar", "Abstract\n" + kPara1 + "\n\nCitation: Doe J (2021) A title. PLoS ONE 16: e1.\n",
       kPara1},
      // A page number and a stray brace are passed over, not read.
      {"the page's number under the abstract",
       "Abstract\n" + kPara1 + ".\n\n24\n\n1 Introduction\nBody text follows.\n", kPara1 + "."},
      {"a stray brace", "Abstract\n" + kPara1 + ".\n}\n\n1 Introduction\n", kPara1 + "."},
      // A line that goes on with the sentence is read, even with a list's
      // many commas, which a header line can have too.
      {"a list of many commas inside a sentence",
       "Adsorption on Functionalised Biochar\n\nAbstract\nWe compared five groups, amine, thiol,\ncarboxyl, phosphate, sulfonate, and nitro, on "
       "the same\nbiochar and measured the uptake of lead and cadmium.\n1. Introduction\n",
       "We compared five groups, amine, thiol, carboxyl, phosphate, sulfonate, and nitro, on the same biochar "
       "and measured the uptake of lead and cadmium."},
      {"a template's instructions beside the abstract",
       "Abstract\n\nPlease replace this text with your abstract. The abstract should not exceed 250 words.\n\n" +
           kPara1 + "\n\n1. Introduction\n",
       kPara1},
  });
}

// Both blocks that are passed over are long paragraphs ahead of the real one, so length alone
// cannot pick the abstract. In the last case the paragraph stops at 12 words, and the table's
// cells must not fill it up to an acceptable size.
TEST(AbstractExtract, WhatTheFirstProseParagraphPassesOver) {
  const std::string prose = kPara1 + ". " + kPara2 + ". We have measured it twice.";
  check({
      {"an author block of names, institutions and countries",
       "Towards Crop Improvement\n\nLUKAS BRANDST\u00c4TTER, ETH Z\u00fcrich, Switzerland PRIYA RAMAN, University "
       "of Cambridge, United Kingdom ANNA SCH\u00c4FER, Technical University of Denmark, Denmark\n\n" +
           prose + "\n",
       prose},
      {"a template's instructions",
       "Rainfall Interception\n\nPlease replace this text with your abstract. It should not exceed 250 words "
       "and should summarise the aims of your paper without citations of other work at all.\n\n" +
           prose + "\n",
       prose},
      // After a sentence's end, a short line that is no sentence (a table's
      // cells) ends the paragraph; two short sentences are no abstract.
      {"a table's cells after a short paragraph",
       "Getting Started\n\nThe toolbox builds sparse grid interpolants fast. The table lists the functions.\n"
       "Function Arguments Description spinit spvals spinterp\ndim, level fun, grid z, points\n",
       std::nullopt},
  });
}

// Counterparts to the cuts tested in Cuts: these openings resemble dates or an author list but
// belong to the abstract. The place list has two commas before its "and", the author list there
// has three.
TEST(FinalizeAbstract, OpeningsThatStay) {
  const std::string body = words(30, "b");
  struct FCase {
    const char* name;
    // There is no expected field because the candidate must come back unchanged to the byte.
    std::string candidate;
  } cases[] = {
      // "received" and "accepted" as ordinary words, not editorial dates.
      {"received and accepted in a sentence",
       "Research software has received growing attention, and it is widely accepted that it should be shared. "
       "We present " + body},
      // Places listed with commas before "and" are no author list.
      {"a list of places", "Wildfires in Canada, Siberia, Australia and Southern Europe have grown " + body},
  };
  for (const auto& c : cases) EXPECT_EQ(finalize_abstract(c.candidate, ""), c.candidate) << c.name;
}

TEST(TidyMinusSigns, OperatorsAndSigns) {
  struct MCase {
    std::string in, out;
  } cases[] = {
      {"E1 \u2212E2 is small", "E1 \u2212 E2 is small"},
      {"E1\u2212 E2 is small", "E1 \u2212 E2 is small"},
      {"f(x) \u2212g(x) vanishes", "f(x) \u2212 g(x) vanishes"},
      {"ranges from \u2212 3.2 to 1.5", "ranges from \u22123.2 to 1.5"},
      {"between \u2212 40 and 120", "between \u221240 and 120"},
      {"a \u2212 b", "a \u2212 b"},
      {"T = \u221240 C", "T = \u221240 C"},
      {"the \u22123 dB point", "the \u22123 dB point"},
      {"x\u22121 grows", "x\u22121 grows"},
      {"\u2212 3.2 at the start", "\u2212 3.2 at the start"},
      {"  spaced\n  words ", "spaced words"},
  };
  for (const auto& c : cases) EXPECT_EQ(tidy_minus_signs(c.in), c.out) << c.in;
}

// find_abstract also tells how the abstract was found, and a label on its own line and one in
// front of the text both count as labelled.
TEST(FindAbstract, SaysWhetherTheAbstractStoodUnderItsLabel) {
  const std::string prose = kPara1 + ". " + kPara2 + ". We have measured it twice.";
  struct LCase {
    const char* name;
    std::string text;
    bool labelled;
  } cases[] = {
      {"label line", "Title Line for Tests\n\nAbstract\n" + kPara1 + "\n", true},
      {"inline label", "Title Line for Tests\n\nAbstract: " + kPara1 + "\n", true},
      {"first prose paragraph", "Title Line for Tests\n\n" + prose + "\n", false},
  };
  for (const auto& c : cases) {
    const auto found = find_abstract(c.text);
    // Guards the dereferences below; a miss ends the whole test, not just this case.
    ASSERT_TRUE(found.has_value()) << c.name;
    EXPECT_EQ(found->labelled, c.labelled) << c.name;
    // Both functions must give the same text. Wrapping found->text in an optional lets a missing
    // result from extract_abstract fail as a mismatch instead of being dereferenced.
    EXPECT_EQ(std::optional<std::string>(found->text), extract_abstract(c.text)) << c.name;
  }
}

// Page shapes of real first pages, each with the abstract a reader sees.
TEST(AbstractExtract, PageShapesOfRealFirstPages) {
  const std::string a = kPara1 + ". " + kPara2 + ".";  // 41 words, two sentences
  // Holds the byline and the blank lines too, so a case can go straight on with its label or first
  // paragraph.
  const std::string title = "Simultaneous Inference in General Parametric Models\n\nTorsten Hothorn\n\n";
  // Under a label a very short text is accepted, down to seven words here, when a keywords marker
  // or the contents follow; the unlabelled 12 words in WhatTheFirstProseParagraphPassesOver are
  // not. In the review copy the margin numbers count up to 13 in the middle of the running text,
  // and the 9 inside the abstract must go without leaving a double blank.
  check({
      {"a heading after the last sentence ends the abstract",
       title + "Abstract\n\n" + a + "\nGetting Started\nThis section shows how to install the package and run it.\n",
       a},
      {"a bare heading, a short abstract, then the contents",
       title + "ABSTRACT\n\nThis is a test file for the class based on the testmath file from the distribution.\n\n"
               "Contents\n\n1. Introduction . . . . . . . 2\n",
       "This is a test file for the class based on the testmath file from the distribution."},
      {"a sentence cut by the page's end goes on past its footnote and page number",
       title + "Abstract\n\n" + kPara1 + " and on linear regression problems, generalized\n\n"
               "∗This is a preprint of an article published in a journal. Copyright © 2008 Wiley.\n\n1\n\n"
               "linear models and the Cox model. " + kPara2 + ".\n\nKey words: multiple tests\n",
       kPara1 + " and on linear regression problems, generalized linear models and the Cox model. " + kPara2 + "."},
      {"no heading: the paragraph under the byline, a block of names with initials passed over",
       "The Name of the Title Is Hope\n\nBEN TROVATO and G.K.M. TOBIN, Institute for Clarity, USA LARS THORVALD, "
       "The Group, Iceland, VALERIE BERANGER, Inria Paris, France, APARNA PATEL, Rajiv Gandhi University, India\n\n" +
           a + "\n\nCCS Concepts: Computer systems organization\n",
       a},
      {"an abstract above its keywords, the lead paragraph under them",
       "Sample Title: with Forced Linebreak\n\n(Dated: 27 December 2018)\n\n" + a +
           "\n\nKeywords: Suggested keywords\n\nThe lead paragraph is encapsulated with the quotation environment "
           "and is formatted as a single paragraph before the first section heading of the whole paper here.\n",
       a},
      {"short paragraphs of whole sentences up to the first heading",
       "Manuscript Title\n\n(Dated: December 27, 2018)\n\nAn article usually includes an abstract, a concise summary "
       "of the work covered at length in the main body.\n\nUsage: Secondary publications and information retrieval "
       "purposes.\n\nStructure: You may use the description environment to structure the summary with items.\n\n"
       "I. FIRST-LEVEL HEADING: THE LINE BREAK WAS FORCED via it\n\nThis sample document demonstrates proper use.\n",
       "An article usually includes an abstract, a concise summary of the work covered at length in the main body. "
       "Usage: Secondary publications and information retrieval purposes. Structure: You may use the description "
       "environment to structure the summary with items."},
      {"a review copy's line numbers are no text",
       "1 The Name of the Title Is Hope 2 3 Ben Trovato and Lars Thorvald 4 5 6\n7 Abstract\n8 " + kPara1 +
           " 9 and " + kPara2 + ". 10 11\n12 1 INTRODUCTION 13 The body begins here.\n",
       kPara1 + " and " + kPara2 + "."},
      {"a short labelled abstract ended by its keywords",
       "Full Title of Article\n\nAbstract This is the abstract for this article. Keywords: List of keywords\n\n"
       "1. Introduction\n\nThis is a sample article.\n",
       "This is the abstract for this article."},
      // The first prose paragraph is read whole, not from the word on.
      {"the word inside a sentence labels nothing",
       title + "This paper lays out the author, title, and abstract. The class calls a number of packages, all of "
               "which are contained in up-to-date versions of the usual platforms you know.\n\n" + a + "\n",
       "This paper lays out the author, title, and abstract. The class calls a number of packages, all of which "
       "are contained in up-to-date versions of the usual platforms you know."},
  });
}

TEST(FinalizeAbstract, LeftoversOfThePage) {
  const std::string a = kPara1 + ". " + kPara2 + ".";
  // A brace left over after the last sentence goes; a balanced one stays.
  EXPECT_EQ(finalize_abstract(a + " }", ""), a);
  // The closing brace here has its partner, so only an unmatched one may be removed.
  EXPECT_EQ(finalize_abstract("We set {x} in " + a, ""), "We set {x} in " + a);
  // A word a column's edge broke joins where the document writes it whole;
  // "pre- and post-" stays as written.
  const std::string document = "The transcendental unity. Pre- and post-processing run.";
  // The document text is the evidence: "transcendental" occurs in it, "preand" does not, although
  // both breaks look the same, a hyphen and then a blank.
  EXPECT_EQ(rejoin_inline_hyphens("the transcen- dental unity of pre- and post-processing", document),
            "the transcendental unity of pre- and post-processing");
}

TEST(StripReviewLineNumbers, OnlyTheCountingNumbersGo) {
  // The count runs on through the text: 12 goes because it is next after 11, even between ordinary
  // words, while 2017 is out of sequence and stays.
  EXPECT_EQ(strip_review_line_numbers("1 Title 2 3 Names 4 5 6 7 8 9 10 11 text with 2017 and 12 more"),
            "Title Names text with 2017 and more");
  // Fewer than ten in a row: no review copy, nothing changes.
  const std::string plain = "Figure 1 shows 2 curves and 3 points at 4 and 5 degrees";
  // The run 1 to 5 is in order but too short, so real figures in a sentence survive.
  EXPECT_EQ(strip_review_line_numbers(plain), plain);
}
