// Prose classifiers, title-line repairs and the glued front-matter split.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "utils/paper_extract/heuristics.h"

using namespace utils::paper_extract::heuristics;

namespace {

// Checks the text heuristics for title and abstract lines with tables of inputs and expected
// results. The classifiers answer yes or no, while the repairs and parsers return a string or no
// value. A pair of check overloads serves both kinds and is chosen by the return type of the
// function passed in. The functions build on one another, since several repairs refuse a line that
// the prose classifier would accept. The last part cuts a line holding title, authors and abstract
// into its pieces, using padded inputs to reach its length limits.
struct Case {
  std::string text;
  bool expect;
};

// The two overloads differ in the return type of the function they take, so passing a classifier
// by name selects this one. The function must take exactly one std::string_view for that to work.
void check(bool (*fn)(std::string_view), const char* name, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The byte count is printed because many limits here are in bytes, and a row with Chinese text
    // or dashes has more bytes than visible characters.
    EXPECT_EQ(fn(c.text), c.expect) << name << "(\"" << c.text << "\") [" << c.text.size()
                                    << " bytes]";
  }
}

// An expected value of std::nullopt means that the function declines the line, which differs from
// returning an empty string.
struct OptCase {
  std::string text;
  std::optional<std::string> expect;
};

void check(std::optional<std::string> (*fn)(std::string_view), const char* name,
           const std::vector<OptCase>& cases) {
  for (const OptCase& c : cases) {
    EXPECT_EQ(fn(c.text), c.expect) << name << "(\"" << c.text << "\")";
  }
}

// The count is in pieces, not bytes: ten copies of one ideograph make 30 bytes.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out.append(piece);
  return out;
}

// `n` words "w1 w2 ... wn".
std::string numbered_words(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) out.push_back(' ');
    out += "w" + std::to_string(i);
  }
  return out;
}

}  // namespace

// ------------------------------------------------------------ prose classifiers

TEST(BodyProse, LengthBoundsComeFirst) {
  const std::string however19 = "However, it is not.";
  // Confirms that the literal really sits one byte under the lower bound. If someone rewords it,
  // the test stops here instead of checking the wrong side of the limit.
  ASSERT_EQ(however19.size(), 19u);
  // The last row is 24 bytes long before trimming and 19 after, so it would pass the lower bound
  // if the blanks were counted.
  check(looks_like_body_prose, "prose",
        {
            {however19, false},
            {"However, it is not!!", true},  // 20 bytes: the opener decides
            {std::string(220, 'x'), false},
            {std::string(221, 'x'), true},
            {"  " + std::string(221, 'x') + "  ", true},
            {"   " + however19 + "\n\n", false},  // measured after trimming
        });
}

TEST(BodyProse, OpenersMatchAfterWhiteSpaceCollapses) {
  // These rows lie between the two length bounds, so the wording decides. White space is collapsed
  // before matching, but a lost blank is not restored, which is why "Inthis" fails. A bracketed
  // number before the opener is skipped, while a bracketed letter is not.
  check(looks_like_body_prose, "prose",
        {
            {"Here we report a new route", true},
            {"Here  \n we show a new route", true},
            {"Quantum dots for displays", false},
            {"Topological insulators have gaps", true},
            {"opological insulators have gaps", true},  // a drop capital took the T
            {"Bose\u2013Einstein condensation of light", true},
            {"In this letter we show gaps", true},
            {"Inthis letter we show gaps ok", false},
            {"Article https://doi.org/10.1038/x", true},
            {"Article https://example.org/10.1", false},
            {"(3) It should be noted that x", true},
            {"(a) It should be noted that x", false},
        });
}

TEST(BodyProse, SentenceMarksVerbsAndChinese) {
  // At 91 bytes this is too short for the length rule and for the two-sentence rule, so the count
  // of 16 words is what makes it prose.
  const std::string sixteen =
      "The sample was heated to high temperature and then cooled slowly over many long hours "
      "today";
  // The same sentence without its last word: 15 words still holding the verb "was", one short of
  // the minimum.
  const std::string fifteen =
      "The sample was heated to high temperature and then cooled slowly over many long hours";
  // 101 bytes with two sentence ends; the same cut to 100 bytes.
  std::string two_sentences = "Light bends near mass. Clocks slow down near mass. ";
  // The two sentences and their blanks take 51 bytes, and 50 filler letters bring the text to 101.
  two_sentences.resize(101, 'q');
  // Dropping the first letter instead of the last keeps both sentence ends in place, so length is
  // all that separates the two rows.
  std::string two_sentences_100 = two_sentences.substr(1, 100);
  // A line break after a full stop ends a sentence just as a blank does. Both counted ideograph
  // rows are at least 30 bytes long, so the 20-byte minimum does not decide between them. The row
  // marked as holding at any count has nine ideographs and no full stop, so its wording alone is
  // enough.
  check(looks_like_body_prose, "prose",
        {
            {sixteen, true},
            {fifteen, false},
            {two_sentences, true},
            {two_sentences_100, false},
            {"Light bends near mass.\nClocks slow down near mass.\n" + std::string(60, 'q'), true},
            {repeat("\u7814", 10) + "\u3002", true},   // 10 ideographs and '。'
            {repeat("\u7814", 9) + "\u3002", false},   // 9 ideographs
            {"实验结果表明该方法", true},                 // at any ideograph count
            {"本文" + repeat("\u7814", 8) + "abc", true},
        });
}

TEST(ReferencePrefixedBody, DigitsThenADash) {
  // The line must start with digits, a dash must follow, and then a blank and an opener of prose.
  // A hyphen, an en dash and an em dash all serve, and a range such as 12–15 is accepted as a
  // whole. The eight-digit row is long enough but has no dash.
  check(looks_like_reference_prefixed_body, "refbody",
        {
            {"12\u201315 However, the data show more", true},
            {"12\u2014 Thus, it holds", true},
            {"7- Thus, we", true},
            {"12 However, the data show more", false},
            {"12-However, the data show more", false},  // the keyword needs its blank
            {"12345678", false},
            {"1-Thus,", false},  // 7 bytes
            {"-12 However, the data", false},
        });
}

TEST(SentenceFragment, DigitLedAndDanglingEnds) {
  // The first row is ordinary prose, which this function also reports as a fragment. A dangling
  // end counts from 15 bytes on: "Models based on" and "Electrons on NS" are both exactly that
  // long, and dropping the s from "Models" gives 14.
  check(looks_like_sentence_fragment, "fragment",
        {
            {"Here we report a new route", true},
            {"3 as the optimal choice", true},
            {"3 works as an optimal one", true},
            {"5+ ions serve as dopants", true},
            {"5 ions + serve as dopants", false},  // '+' not among the first four
            {"Models based on", true},             // 15 bytes
            {"Model based on", false},             // 14 bytes
            {"Electrons on NS", true},
            {"Deep learning for proteins", false},
        });
}

TEST(ParentheticalFragment, Table) {
  // A closing bracket at the end is needed but not enough, as the protein folding row shows.
  // Something at the start must also mark a fragment. In "Science, 2019)" the comma comes after 7
  // bytes, within the limit of 12, while in the refused row it comes after 21.
  check(looks_like_parenthetical_fragment, "paren",
        {
            {"(see Fig. 3)", true},
            {"Science, 2019)", true},
            {"see below for details)", true},
            {"(a, b)", false},
            {"Deep learning methods, 2019)", false},  // more than 12 bytes before ','
            {"Deep learning for protein folding)", false},
            {"(see Fig. 3", false},
        });
}

TEST(TruncatedTitle, DanglingFunctionWords) {
  // Trailing blanks do not hide the dangling word. "MAJOR" ends in the letters of "or" but is a
  // single word, so it is not taken for a cut title.
  check(looks_like_truncated_title, "truncated",
        {
            {"Advances in", true},
            {"Rock and", true},
            {"Rock and  ", true},
            {"Advances in Optics", false},
            {"MAJOR", false},
            {"", false},
        });
}

// ------------------------------------------------------------ title-line repairs

TEST(MergeSplitTitleLines, DropCapitalJoinsItsWord) {
  // The lines are views and own nothing. The rows use string literals, which live for the whole
  // run, so the views stay valid.
  struct MergeCase {
    std::vector<std::string_view> lines;
    std::optional<std::string> expect;
  };
  // The capital is joined to the next non-empty line with no blank between them, and runs of white
  // space in the result become single blanks. One empty line in between is bridged, but three are
  // too many. The merged text is then judged as a whole: "H" and "ere we report a new route" give
  // a sentence that the prose classifier accepts, so it is no title.
  const MergeCase cases[] = {
      {{"T", "", "opological insulators in two dimensions"},
       "Topological insulators in two dimensions"},
      {{" T ", "opological   insulators in\ttwo dimensions"},
       "Topological insulators in two dimensions"},
      {{"T", "Opological insulators in two dims"}, std::nullopt},  // capital start
      {{"T", "opological insulators"}, std::nullopt},               // 2 words
      {{"T", "", "", "", "opological insulators in two dimensions"}, std::nullopt},
      // The first non-empty line decides; a later good line is not tried.
      {{"T", "short", "opological insulators in two dimensions"}, std::nullopt},
      // A failed capital does not stop the next one.
      {{"A", "short", "B", "ody of work on many things"}, "Body of work on many things"},
      // The merged line reads as prose.
      {{"H", "ere we report a new route"}, std::nullopt},
      {{"Th", "e quick brown fox"}, std::nullopt},
      {{"T"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const MergeCase& c : cases) {
    // One row has no lines at all, and calling back() on an empty vector is undefined, so the
    // message checks for that first.
    EXPECT_EQ(merge_split_title_lines(c.lines), c.expect)
        << (c.lines.empty() ? "" : std::string(c.lines.back()));
  }
}

TEST(MergeStackedHeadingLines, CapitalsLineJoinsTheNext) {
  struct MergeCase {
    std::vector<std::string_view> lines;
    std::optional<std::string> expect;
  };
  // The lines are views: the long prose line must outlive the table.
  const std::string prose_line = "Quantum dots " + std::string(220, 'x');
  // The heading needs no lower-case letters rather than actual capitals, so "2020 - 21" qualifies.
  // It may have four words but not five. The second line must look like a title itself: an author
  // list, a single word and the 233-byte prose line are each refused. Unlike the drop-capital
  // repair, this one trims the ends of each line but leaves inner blanks alone.
  const MergeCase cases[] = {
      {{"LETTERS", "Quantum dots for bright displays"},
       "LETTERS Quantum dots for bright displays"},
      {{"  NANO  LETTERS ", " Quantum   dots for displays"},
       "NANO  LETTERS Quantum   dots for displays"},  // inner white space kept
      {{"Letters", "Quantum dots for bright displays"}, std::nullopt},
      {{"NEWS", "Alice Smith, Bob Jones"}, std::nullopt},  // author line
      {{"NEWS", "Quantum"}, std::nullopt},                 // one word
      {{"2020 - 21", "Quantum dots for displays"}, "2020 - 21 Quantum dots for displays"},
      {{"VOLUME ONE TWO THREE FOUR", "Quantum dots for displays"}, std::nullopt},  // 5 words
      {{"NOTE", prose_line}, std::nullopt},                                        // prose
      {{"LETTERS"}, std::nullopt},
  };
  for (const MergeCase& c : cases) EXPECT_EQ(merge_stacked_heading_lines(c.lines), c.expect);
}

TEST(MergeStackedHeadingLines, LooksAtTheFirstFortyPairsOnly) {
  // The filler has lower-case letters, so none of these lines can serve as a heading and no
  // earlier pair can merge by accident.
  std::vector<std::string_view> lines(41, "plain lower case filler");
  lines.push_back("Quantum dots for bright displays");
  lines[40] = "LETTERS";  // pair 40 is the 41st pair: never examined
  EXPECT_EQ(merge_stacked_heading_lines(lines), std::nullopt);
  lines[40] = "plain lower case filler";
  // Index 39 with the line after it is the fortieth pair, the last one examined. Moving the same
  // heading up by one position turns the refusal into a merge.
  lines[39] = "LETTERS";
  lines[40] = "Quantum dots for bright displays";
  EXPECT_EQ(merge_stacked_heading_lines(lines), "LETTERS Quantum dots for bright displays");
}

TEST(RepairPdfiumHyphenation, Table) {
  struct RepairCase {
    std::string in, out;
  };
  // The byte 2 marks a hyphen at a line break. It becomes a real hyphen between a letter and a
  // capital, accented letters included, and disappears before a lower-case letter, after a digit
  // and at either end. Two marks in a row still give one hyphen. The literals are split after \x02
  // because a hex escape takes in every hex digit that follows, so \x02 directly before "Einstein"
  // would swallow the E. A byte that is not valid UTF-8 passes through unchanged.
  const RepairCase cases[] = {
      {"Bose\x02" "Einstein", "Bose-Einstein"},
      {"hyphen\x02" "ation", "hyphenation"},
      {"\x02Start", "Start"},
      {"end\x02", "end"},
      {"3\x02" "D", "3D"},                                  // not after a letter
      {"\u00DCber\x02\u00C4nderung", "\u00DCber-\u00C4nderung"},
      {"a\x02\x02" "B", "a-B"},
      {"plain text\twith \xFF bytes", "plain text\twith \xFF bytes"},
      {"", ""},
  };
  for (const RepairCase& c : cases) EXPECT_EQ(repair_pdfium_hyphenation(c.in), c.out);
}

TEST(ParseLabeledTitleLine, Table) {
  // The label may be written Title, TITLE or title, but no other mix of case, and it must open the
  // line once leading blanks are gone. No blank is needed after the colon. The rest is trimmed but
  // its inner double blanks are kept.
  check(parse_labeled_title_line, "labeled",
        {
            {"Title: Deep learning for protein folding", "Deep learning for protein folding"},
            {"  TITLE:   Deep  learning for proteins ", "Deep  learning for proteins"},
            {"title:Deep learning models", "Deep learning models"},
            {"Title: Short one", std::nullopt},
            {"TiTle: Deep learning for protein folding", std::nullopt},
            {"Title: a b c", std::nullopt},  // 5 bytes
            {"Subtitle: Deep learning for protein folding", std::nullopt},
        });
}

TEST(ParseArticleDoiTitleLine, Table) {
  // Digits and points of the DOI suffix are dropped from the front of the result, which is why the
  // numeric suffixes vanish. Here inner white space is collapsed, tabs included, unlike in the
  // labelled form. A link to another host or a line that ends with the DOI gives no title.
  check(parse_article_doi_title_line, "doi title",
        {
            {"doi.org/10.1000/182 Deep learning for protein folding",
             "Deep learning for protein folding"},
            {"Article https://doi.org/10.1038/123.4   Observation of a\tnew state of matter",
             "Observation of a new state of matter"},
            // A suffix that starts with a letter stays in the result.
            {"ARTICLE https://doi.org/10.1038/s41467-021-1 Quantum dots for displays",
             "s41467-021-1 Quantum dots for displays"},
            {"https://DOI.ORG/10.1103/PhysRevLett.1.2 Short", std::nullopt},
            {"Article http://example.com/x Deep learning for protein folding", std::nullopt},
            {"Article https://doi.org/10.1000/182", std::nullopt},
        });
}

TEST(ParseNatureCommunicationsArticleLine, MarkersThenTheLastSlash) {
  // A title opening such as "Observation of" is looked for first, which lets the result skip both
  // the suffix and the word OPEN. Failing that, the text after the last slash is used with its
  // leading number removed. The last two rows hold the same title, and the one without a slash
  // after doi.org is refused although its opening would match, so the link is a precondition for
  // both ways.
  check(parse_nature_communications_article_line, "nc",
        {
            {"ARTICLE https://doi.org/10.1038/s41467-020-1 OPEN Observation of topological "
             "states in matter",
             "Observation of topological states in matter"},
            {"Article https://doi.org/10.1038/2020.5 Quantum dots for bright displays",
             "Quantum dots for bright displays"},
            // A marker with too few words falls back to the text after the last '/'.
            {"Article https://doi.org/10.1/23 Study of cats", std::nullopt},
            {"Article https://doi.org/10.1/23-4. Study of cats and dogs",
             "Study of cats and dogs"},
            {"See doi.org/10.1/2 Demonstration of a quantum advantage",
             "Demonstration of a quantum advantage"},
            {"See doi.org 10.1 Demonstration of a quantum advantage", std::nullopt},
        });
}

TEST(StripLeadingSectionBanner, Table) {
  // The banner must be one of the known words in capitals and stand as a whole word. What follows
  // must not be all capitals itself, since then nothing shows where the banner ends and the title
  // begins. "Observation of" is 14 bytes, one under the minimum. Blanks in the result are
  // collapsed.
  check(strip_leading_section_banner, "banner",
        {
            {"ARTICLE Observation of a new state", "Observation of a new state"},
            {"  REVIEW  Quantum   dots for displays", "Quantum dots for displays"},
            {"ART Observation of a new state", std::nullopt},
            {"ARTICLE OBSERVATION OF STATES", std::nullopt},
            {"Article Observation of a new state", std::nullopt},
            {"ARTICLE Observation of", std::nullopt},  // under 15 bytes
            {"ARTICLE", std::nullopt},
        });
}

// ------------------------------------------------------------ glued front matter

namespace {

const std::string kTitle = "Deep learning \u2014 protein folding at scale";
const std::string kAbstract =
    "We present a new method that predicts protein structures from sequences fast";

// A glued line padded (at the end of the abstract) to exactly `chars`
// characters; the title holds a three-byte dash, so bytes exceed characters.
std::string glued(std::size_t chars) {
  std::string s = kTitle + " Alice Smith1, Bob Jones2 Abstract: " + kAbstract;
  std::size_t count = 0;
  // In UTF-8 every byte after the first of a character has the form 10xxxxxx, so counting the
  // other bytes counts characters. The dash in the title counts once, not three times.
  for (unsigned char c : s) count += (c & 0xC0) != 0x80;
  // The unpadded line has 152 characters, so 160 adds eight letters. A request below 152 would
  // make the unsigned difference wrap to a huge number.
  s.append(chars - count, 'x');
  return s;
}

}  // namespace

TEST(SplitGluedFrontMatter, CutsAtTheFirstAuthorPair) {
  auto r = split_glued_front_matter(glued(160));
  // Stops the test when there is no result, because the lines below read through it.
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->title, kTitle);
  ASSERT_TRUE(r->abstract.has_value());
  const std::string line = glued(160);
  // The expected abstract runs to the end of the line, so it includes the padding that glued()
  // appended.
  EXPECT_EQ(*r->abstract, line.substr(line.find(kAbstract)));
  // 159 characters (but more than 160 bytes) is too short.
  const std::string short_line = glued(159);
  // The 159 characters take 161 bytes because of the dash. This makes sure that the refusal below
  // comes from counting characters, since a byte limit of 160 would let the line through.
  ASSERT_GT(short_line.size(), 160u);
  EXPECT_FALSE(split_glued_front_matter(short_line).has_value());
}

TEST(SplitGluedFrontMatter, DepartmentPairFallsBackToNumberedAuthors) {
  // "Alice Smith, Physics Department" has the shape of two names but is an affiliation. The cut
  // therefore moves on to the numbered authors, Carol White1 and Dan Brown2.
  const std::string text = "Quantum dots for bright and stable displays Alice Smith, Physics "
                           "Department Carol White1 Dan Brown2 Abstract: " +
                           kAbstract + " in practice.";
  auto r = split_glued_front_matter(text);
  ASSERT_TRUE(r.has_value());
  // The rejected pair stays in the title, because everything before the cut belongs to it.
  EXPECT_EQ(r->title,
            "Quantum dots for bright and stable displays Alice Smith, Physics Department");
  EXPECT_EQ(r->abstract, kAbstract + " in practice.");
}

TEST(SplitGluedFrontMatter, Refusals) {
  // The abstract appears twice so that this tail alone has 189 characters. The refusals below thus
  // cannot come from the 160-character minimum.
  const std::string tail = " Alice Smith1, Bob Jones2 Abstract: " + kAbstract + " " + kAbstract;
  // The title part reads as prose.
  EXPECT_FALSE(split_glued_front_matter("Here we report a new way to fold proteins" + tail));
  // The cut comes before byte 20 (the four-word title would pass otherwise).
  EXPECT_FALSE(split_glued_front_matter("On a new idea" + tail));
  // The tail opens with a blank, so the first name starts at byte 20 here and at byte 14 in the
  // refused line above.
  EXPECT_TRUE(split_glued_front_matter("On a new idea today" + tail));
  // No author pair at all.
  EXPECT_FALSE(split_glued_front_matter(kTitle + " " + kAbstract + " " + kAbstract));
  // Without an abstract label the title is still found.
  auto r = split_glued_front_matter(kTitle + " Alice Smith1, Bob Jones2 " + kAbstract + " " +
                                    kAbstract);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->title, kTitle);
  // A missing label leaves the abstract without a value but does not spoil the title, so callers
  // must test the two separately.
  EXPECT_FALSE(r->abstract.has_value());
}

TEST(AbstractAfterAuthorBlock, LabelsAndTheLastStar) {
  const std::string words12 = numbered_words(12);
  const std::string words11 = numbered_words(11);
  const std::string words30 = numbered_words(30);
  // A labelled abstract needs 12 words, while text found after the last star needs 30 or must read
  // as prose. The label is the stronger sign, so less text is enough. After a star, journal matter
  // that starts with "Cite this" is skipped only when a later marker shows where it stops; without
  // one the line is refused. Keywords or an introduction heading after the abstract are cut off.
  check(abstract_after_author_block, "abstract",
        {
            {"A. Smith, B. Jones Abstract: " + words12, words12},
            {"A. Smith Abstract: " + words12 + " Keywords: a, b, c", words12},
            {"A. Smith Abstract: " + words11, std::nullopt},
            {"摘要 Abstract\uFF1A" + words12, words12},
            // Eleven words after "Abstract:" fall through to the full-width label.
            {"Abstract\uFF1A " + words12 + " Abstract: " + words11,
             words12 + " Abstract: " + words11},
            // ... and to the last '*'.
            {"A. Smith* Abstract: " + words11, std::nullopt},
            {"A. Smith* " + words30, words30},
            {"A. Smith* " + numbered_words(25), std::nullopt},  // not 30 words, not prose
            {"A. Smith* Cite this: Nano Lett. 2020 " + words30, std::nullopt},
            {"A. Smith* Cite this: Nano Lett. 2020 Read Online Supporting Information " +
                 words30 + " 1. Introduction More text",
             words30},
            {"no label, no star " + words30, std::nullopt},
        });
}

TEST(AbstractAfterAuthorBlock, ProseRescuesAShorterStarTail) {
  // This has 22 words, too few for the 30-word rule, but enough words and a verb to pass as prose.
  const std::string prose =
      "The sample was heated to high temperature and then cooled slowly over many long hours "
      "while we watched the phase change closely";
  // Above 220 bytes the text would count as prose by length alone. Staying below shows that its
  // wording is what rescues it.
  ASSERT_LT(prose.size(), 221u);
  EXPECT_EQ(abstract_after_author_block("B. Jones* " + prose), prose);
}

TEST(ClipAbstractTail, FirstLabelWins) {
  struct ClipCase {
    std::string in, out;
  };
  // First means first in the text: in the third row the introduction heading comes before the
  // keyword label and sets the cut. Both "1 Introduction" and "1. INTRODUCTION" are recognised.
  // The result is trimmed whether or not a cut was made.
  const ClipCase cases[] = {
      {"Keywords: x y", "Keywords: x y"},  // the label needs its leading blank
      {"Body text here. Keywords: a, b", "Body text here."},
      {"Body 1 Introduction more Keyword: x", "Body"},
      {"Body  1. INTRODUCTION", "Body"},
      {"  plain text  ", "plain text"},
  };
  for (const ClipCase& c : cases) EXPECT_EQ(clip_abstract_tail(c.in), c.out);
}

// Word boundaries follow the Unicode word characters (letters, marks, decimal
// digits, connector punctuation): a superscript digit after a name ends the
// name, a combining accent continues it.
TEST(SplitGluedFrontMatter, UnicodeWordBoundaries) {
  const std::string title = "Quantum dots for bright and stable displays";
  // Repeating the abstract takes each line well past the 160-character minimum, so the name
  // boundaries alone decide the outcomes below.
  const std::string abstract_text = " Abstract: " + kAbstract + " " + kAbstract;
  // "Jones²": the pair ends before the superscript.
  auto r = split_glued_front_matter(title + " Alice Smith, Bob Jones\u00B2 and Carol White" +
                                    abstract_text);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->title, title);
  // "and Carol White" stands between the pair and the label, and it ends up in neither the title
  // nor the abstract.
  EXPECT_EQ(r->abstract, kAbstract + " " + kAbstract);
  // "Rene" + U+0301: no boundary inside the accented letter, so no pair
  // (and no numbered authors either).
  EXPECT_FALSE(split_glued_front_matter(title + " Alice Smith, Bob Rene\u0301 and Carol White" +
                                        abstract_text)
                   .has_value());
  // A superscript digit right before the first name is no word character.
  r = split_glued_front_matter(title + " \u00B9Alice Smith, Bob Jones" + abstract_text);
  ASSERT_TRUE(r.has_value());
  // The cut falls right before the A of Alice, so the superscript stays behind as the end of the
  // title.
  EXPECT_EQ(r->title, title + " \u00B9");
}
