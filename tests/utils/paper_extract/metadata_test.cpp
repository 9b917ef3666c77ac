// Import title and abstract checks: plausibility, the cover OCR title and the
// choice among title candidates.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "utils/paper_extract/metadata.h"

using namespace utils::paper_extract::metadata;

namespace {

// Feeds literal strings to the title and abstract functions and compares each result with the one
// expected. The plausibility tests pin the limits that a single text must meet, and the later ones
// build on them by reading a title from cover text and choosing among several candidates. In
// those, compact_alphanumeric shows the folded form whose length the corroboration cases count. No
// test shares state with another, so they can run in any order. Many rows come in pairs on the two
// sides of a limit, so a changed limit fails one of the two.
std::string numbered_words(int n, const std::string& stem) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += stem + std::to_string(i + 1);
  }
  return out;
}

}  // namespace

// Lengths here count characters, not bytes. The 11-ideograph row already takes 33 bytes in UTF-8
// and is still refused, while one more ideograph makes it pass. Blanks around a title do not count
// against it, as the second row shows.
TEST(PlausibleTitle, Table) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"Graphene quantum dots", true},
      {"  Graphene quantum dots  ", true},
      {"Graphene dots", false},                      // two words, no CJK
      {"Two words", false},
      {"基于深度学习的蛋白质结构预测方法", true},  // one word, many ideographs
      {"深度学习方法", false},                      // six ideographs but under 12 characters
      {"深度学习方法研究与应用", false},              // 11 characters
      {"深度学习方法的研究与应用", true},            // 12 characters, six ideographs or more
      {std::string(237, 'a').insert(0, "Ab "), false},  // 240 characters but two words
      {"Proceedings:", false},
      {"Quantum dots in optical cavities:", false},  // ends with ':'
      {"(Quantum dots in optical cavities)", false},  // first character not alphanumeric
      {"3D printing of soft robots", true},
      {"Contact author@example.org today", false},
      {"See https://example.org for details", false},
      {"Path C\\temp\\paper title", false},
      {"Quantum dots in cavities.dvi", false},
      {"C:/papers/quantum dots in cavities", false},  // second character ':' and a '/'
      {"R E S E A R C H A R T I C L E", false},
      {"Article History Received 2020", false},
      {"Keywords graphene optics lasers", false},
      {"Letters A B S T R A C T here", false},
  };
  // The rows have no name, so the text itself is printed to tell which one failed.
  for (const auto& c : cases) EXPECT_EQ(plausible_paper_title(c.text), c.ok) << c.text;

  // Three or more words: 200 characters are fine, 241 are too long (and
  // anything over 220 bytes already reads as body prose).
  std::string long_title = "Alpha beta gamma ";
  while (long_title.size() < 241) long_title += 'x';
  // The opening words and their blanks take 17 bytes, so the 200-byte cut still holds four words,
  // the last a run of 183 letters. The text is ASCII, so bytes and characters agree.
  EXPECT_TRUE(plausible_paper_title(long_title.substr(0, 200)));
  EXPECT_FALSE(plausible_paper_title(long_title));
}

TEST(PlausibleTitle, RepeatedWordsInLongTitles) {
  // 20 words of which 4 repeat (compared in lower case): refused unless the
  // title holds a colon; 3 repeats are fine.
  const std::string base = numbered_words(16, "w");
  // The 16 base words plus these four make 20. W1 differs from w1 in case alone, so the repeats
  // are found only if words are folded before they are compared.
  const std::string four = base + " W1 w2 W3 w4";
  // The same 20 words, but the last one is new, which leaves three repeats.
  const std::string three = base + " W1 w2 W3 fresh";
  EXPECT_FALSE(plausible_paper_title(four));
  // "Topic:" stands in for one of the 16 base words, so this is again 20 words with four repeats.
  // The colon is what turns the refusal into acceptance.
  EXPECT_TRUE(plausible_paper_title("Topic: " + numbered_words(15, "w") + " W1 w2 W3 w4"));
  EXPECT_TRUE(plausible_paper_title(three));
  // Under 20 words repeats do not matter.
  EXPECT_TRUE(plausible_paper_title("Dots dots dots dots dots and more dots"));
}

TEST(PlausibleAbstract, Table) {
  // "We" counts as a word and supplies the capital first letter, so 28 numbered words give 29 in
  // all, one short of the minimum.
  const std::string w29 = "We " + numbered_words(28, "x");
  const std::string w30 = "We " + numbered_words(29, "x");
  std::string zh60;
  for (int i = 0; i < 6; ++i) zh60 += "深度学习方法研究与应用";  // 11 each
  // Each ideograph is three bytes in UTF-8, so cutting 66 of them at byte 180 leaves exactly 60
  // whole ones. A length that is no multiple of three would split a character.
  zh60 = zh60.substr(0, 60 * 3);
  // Most refused rows append the accepted 30-word text to a telltale opening, so the word count
  // cannot be what refuses them. The two e-mail rows differ in position: the address starts at
  // byte 8 in the early one and at byte 261 in the late one (109 bytes of words, 150 of filler and
  // two blanks).
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"29 words", w29, false},
      {"30 words", w30, true},
      {"first letter lower-case after digits and brackets", "[12] (3) we " + numbered_words(29, "x"),
       false},
      {"first letter upper-case after digits and brackets", "[12] (3) We " + numbered_words(29, "x"),
       true},
      {"no letters", numbered_words(0, "") + "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 "
                                             "22 23 24 25 26 27 28 29 30",
       false},
      {"60 ideographs, one word", zh60, true},
      {"59 ideographs", zh60.substr(0, 59 * 3), false},
      {"copyright", "This work is subject to copyright. " + w30, false},
      {"rights reserved early", "We " + numbered_words(5, "y") + " All rights are reserved " + w30,
       false},
      {"DOI banner", "Article open https://doi.org/10.1/x " + w30, false},
      {"DOI link", "https://doi.org/10.1/x " + w30, false},
      {"article history", "Article history " + w30, false},
      {"keywords", "Keywords " + w30, false},
      {"volume editors", "We thank the volume editors " + w30, false},
      {"doi and open access", "We DOI 10.1000/x Open Access " + w30, false},
      {"e-mail early", "We mail a@b.c " + w30, false},
      {"e-mail late", w30 + " " + std::string(150, 'z') + " a@b.c", true},
  };
  for (const auto& c : cases) EXPECT_EQ(plausible_paper_abstract(c.text), c.ok) << c.name;
}

// What a line does depends on whether a title has begun. A banner or byline above the title is
// passed over, but a byline below it ends the title. A very short line such as "II" is skipped
// without ending anything, so the line after it still joins. The joined result must also be
// plausible, which is why a lone keywords line yields nothing.
TEST(OcrCoverTitle, Table) {
  struct Case {
    const char* name;
    std::string text;
    // No value means that no title was found, which is a different result from an empty string.
    std::optional<std::string> expect;
  } cases[] = {
      {"empty", "", std::nullopt},
      {"banner skipped, title lines joined, stops at a name",
       "Contents lists available at ScienceDirect\n"
       "Quantum Dots in Optical Microcavities\n"
       "for Single Photon Sources\n"
       "Jane Doe\n"
       "Some Other Long Line That Would Join\n",
       "Quantum Dots in Optical Microcavities for Single Photon Sources"},
      {"leading marks stripped, short lines skipped",
       "** Quantum Dots in Optical Microcavities\nII\nAnd Their Many Applications\nUniversity of Somewhere\n",
       "Quantum Dots in Optical Microcavities And Their Many Applications"},
      {"four long title lines at most",
       "Alpha Beta Gamma Delta\nEpsilon Zeta Eta Theta\nIota Kappa Lambda Mu\nNu Xi Omicron Pi\nRho "
       "Sigma Tau Upsilon\n",
       "Alpha Beta Gamma Delta Epsilon Zeta Eta Theta Iota Kappa Lambda Mu Nu Xi Omicron Pi"},
      {"a lower-case line ends the title",
       "Quantum Dots in Optical Microcavities\nwith few capitals in this line\n",
       "Quantum Dots in Optical Microcavities"},
      {"colon runs tidied", "Quantum Dots in Optical Cavities: :\n",
       "Quantum Dots in Optical Cavities"},
      {"trailing colons removed", "Quantum Dots in Optical Cavities::\n",
       "Quantum Dots in Optical Cavities"},
      {"implausible result", "Keywords graphene optics lasers\n", std::nullopt},
      {"the title's footnote mark goes", "The unisugar Package*\nYossi Gilt\n", "The unisugar Package"},
      // Bylines and banners are judged as they are in page text.
      {"a banner and a byline above the title are passed over",
       "DRAFT VERSION MARCH 3, 2022\nAnn Bee, Carl Dee and Eva Fox\nQuantum Dots in Optical Microcavities\n",
       "Quantum Dots in Optical Microcavities"},
      {"a byline of names without marks ends the title",
       "Quantum Dots in Optical Microcavities\nAnn Bee and Carl Dee and Eva Fox\n",
       "Quantum Dots in Optical Microcavities"},
      {"a journal's name alone is no title", "Journal of Applied Thermal Science\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(title_from_ocr_cover(c.text), c.expect) << c.name;
}

TEST(CompactAlphanumeric, Forms) {
  EXPECT_EQ(compact_alphanumeric("Graphene quantum dots"), "graphenequantumdots");
  // 8 + 7 + 4 letters. This is below the 24 bytes that choose_import_title asks for, so the same
  // words serve there as a title too short to be corroborated.
  EXPECT_EQ(compact_alphanumeric("Graphene quantum dots").size(), 19u);
  // The dash goes without leaving a gap, so the two names run together. Digits stay, and Greek
  // capitals are lowered like Latin ones.
  EXPECT_EQ(compact_alphanumeric("Bose–Einstein: 2D ΣΩ!"), "boseeinstein2dσω");
  EXPECT_EQ(compact_alphanumeric("深度 学习"), "深度学习");
  // The result can be longer than the input: this two-byte letter becomes an i and a two-byte
  // combining dot, three bytes in all. Buffers or offsets must not assume equal lengths.
  EXPECT_EQ(compact_alphanumeric("İ"), "i\u0307");  // full lower-case mapping
  EXPECT_EQ(compact_alphanumeric(" -- "), "");
}

TEST(ChooseImportTitle, Table) {
  using O = std::optional<std::string>;
  const std::string embedded = "Scalable Growth of Graphene on Copper Foils";
  // The embedded title stands on its own line between a banner and a byline, so it has to be found
  // inside the text and not just at its start.
  const std::string leading = "Nature Letters\n" + embedded + "\nJane Doe, John Roe\nAbstract ...";
  // The rows follow the order of preference: an embedded title that the page text or the extracted
  // title confirms, then the extracted title, then the alternate, then the fallback. An alternate
  // can still replace a plausible extracted title when it is the same title carried clearly
  // further. The fallback is returned as given, with no plausibility test, so an empty one stays
  // empty. In the four-word row the compact prefix has 25 bytes, enough for corroboration, so the
  // word count is what refuses it. The 7 bytes of the alternate row are the letters of "Revised"
  // without the blank before it.
  struct Case {
    const char* name;
    O extracted, embedded, alternate;
    std::string leading, fallback, expect;
  } cases[] = {
      {"corroborated embedded title beats a different extracted one", O("Nature Letters Overview Page"),
       O(embedded), std::nullopt, leading, "file", embedded},
      {"embedded title corroborated by an extracted prefix", O("Scalable Growth of Graphene on"),
       O(embedded), std::nullopt, "unrelated text", "file", embedded},
      {"short compact embedded title is never corroborated", O("Dots in Microcavities for Photons"),
       O("Graphene quantum dots"), std::nullopt, "Graphene quantum dots\n", "file",
       "Dots in Microcavities for Photons"},
      {"embedded title with a trailing journal name is cut back",
       std::nullopt, O("Scalable Growth of Graphene on Copper Foils - Journal of Materials Chemistry"),
       std::nullopt, leading, "file", embedded},
      {"five-word prefix is the shortest tried", std::nullopt,
       O("Scalable Growth of Graphene Films and Everything Else"), std::nullopt,
       "Scalable Growth of Graphene Films appear", "file", "Scalable Growth of Graphene Films"},
      {"four words are not enough", std::nullopt, O("Scalable Growth of Graphenes Everything Else"),
       std::nullopt, "Scalable Growth of Graphenes", "file", "file"},
      {"extracted title when nothing is corroborated", O("Quantum Dots in Optical Microcavities"),
       O("Microsoft Word - draft3.docx"), std::nullopt, "unrelated", "file",
       "Quantum Dots in Optical Microcavities"},
      {"fuller alternate form wins", O("Quantum Dots in Optical Microcavities"), std::nullopt,
       O("Quantum Dots in Optical Microcavities for Photon Sources"), "", "file",
       "Quantum Dots in Optical Microcavities for Photon Sources"},
      {"alternate only 7 bytes longer", O("Quantum Dots in Optical Microcavities"), std::nullopt,
       O("Quantum Dots in Optical Microcavities Revised"), "", "file",
       "Quantum Dots in Optical Microcavities"},
      {"alternate when the extracted title is implausible", O("Abstract"), std::nullopt,
       O("Quantum Dots in Optical Microcavities"), "", "file", "Quantum Dots in Optical Microcavities"},
      {"fallback", O("x"), O("y"), O("z"), "", "paper-2021.pdf", "paper-2021.pdf"},
      {"empty fallback stays empty", std::nullopt, std::nullopt, std::nullopt, "", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_import_title(c.extracted, c.embedded, c.alternate, c.leading, c.fallback), c.expect)
        << c.name;
}

TEST(ChooseImportTitle, LeadingTextIsReadToItsFirst8000Characters) {
  const std::string embedded = "Scalable Growth of Graphene on Copper Foils";
  // With the blank after it, this filler puts the title at offset 7991. Nine of its 43 characters,
  // "Scalable" and a blank, fall inside the limit, too little for even a five-word prefix to
  // match.
  const std::string filler(7990, 'x');
  // The title starts inside the first 8000 characters but ends after them.
  EXPECT_EQ(choose_import_title(std::nullopt, embedded, std::nullopt, filler + " " + embedded, "f"), "f");
  // Here the title runs from offset 7001 to 7044, well inside the limit. It shows that the long
  // filler in front is not what prevents the match above.
  EXPECT_EQ(choose_import_title(std::nullopt, embedded, std::nullopt,
                                std::string(7000, 'x') + " " + embedded, "f"),
            embedded);
}

TEST(ChooseImportTitle, CorroborationNeeds24CompactBytes) {
  // This title is plausible but unrelated, so a refused embedded title shows up as this text and
  // not as the fallback.
  const std::optional<std::string> extracted = "Another Title for the Same Paper";
  // "graphenequantumdotlasers" is 24 bytes, "graphenequantumdotlaser" 23; four
  // words, so the prefix search (five words or more) does not apply.
  EXPECT_EQ(choose_import_title(extracted, std::string("Graphene quantum dot lasers"), std::nullopt,
                                "Graphene quantum dot lasers\nJane Doe\n", "f"),
            "Graphene quantum dot lasers");
  // One letter fewer than the case above, and the page text still holds the title word for word,
  // so the length alone decides.
  EXPECT_EQ(choose_import_title(extracted, std::string("Graphene quantum dot laser"), std::nullopt,
                                "Graphene quantum dot laser\nJane Doe\n", "f"),
            *extracted);
  // The extracted title as a prefix of the embedded one also needs 24 bytes.
  EXPECT_EQ(choose_import_title(std::string("Graphene quantum dot lasers"),
                                std::string("Graphene quantum dot lasers and amplifiers"), std::nullopt,
                                "", "f"),
            "Graphene quantum dot lasers and amplifiers");
  // The leading text is empty, so the extracted title is the only possible witness. At 23 bytes it
  // is too short to vouch for the longer embedded form and is returned itself.
  EXPECT_EQ(choose_import_title(std::string("Graphene quantum dot laser"),
                                std::string("Graphene quantum dot laser and amplifiers"), std::nullopt,
                                "", "f"),
            "Graphene quantum dot laser");
}

TEST(PlausibleAbstract, UnderItsLabelOneSentenceIsEnough) {
  // The text holds a full stop inside "0.45" as well as the one at its end. The row that drops the
  // last character keeps the decimal point and is refused, so a point between digits does not
  // count as a sentence end.
  const std::string sentence =
      "Concrete made with recycled aggregate lost no more strength than ordinary concrete after three hundred "
      "freeze-thaw cycles when its water-cement ratio stayed below 0.45.";
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"one sentence", sentence, true},
      {"no sentence end", sentence.substr(0, sentence.size() - 1), false},
      {"five words", "Recycled concrete resists frost well.", false},
      {"six words", "Recycled concrete resists winter frost well.", true},
      {"lower-case start", "concrete made with recycled aggregate lost no strength in winter frost tests.", false},
      {"copyright", "This work is subject to copyright, and all of it stays with the authors of it.", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plausible_labelled_abstract(c.text), c.ok) << c.name;
    EXPECT_FALSE(plausible_paper_abstract(c.text)) << c.name;  // fewer than 30 words
  }
}

// This comparison is stricter than equality of the compact forms. "Ker- nel" and "Kernel" have the
// same compact form, as do titles that differ in case, but here each such pair counts as different
// words.
TEST(SameWords, PunctuationMayDifferNothingElse) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"kern \u2013 Kernel Methods in C", "kern - Kernel Methods in C", true},
      {"Towards Video Streaming: Trace-Driven Simulation", "Towards Video Streaming: Trace\u2010Driven Simulation",
       true},
      {"Towards Video Streaming:Trace-Driven Simulation", "Towards Video Streaming: Trace-Driven Simulation",
       false},  // a lost word space
      {"FLEXIBLE ESTIMATION OF OPTICAL GAIN", "Flexible Estimation of Optical Gain", false},  // case
      {"Ker- nel Methods in C", "Kernel Methods in C", false},  // a broken word
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_words(c.a, c.b), c.same) << c.a << " | " << c.b;
}

TEST(ChooseImportTitle, ACorroboratedTitleTakesTheTextsOwnPunctuation) {
  // In compact form this is 35 bytes, so every row below corroborates it. What the rows vary is
  // whose spelling is returned: the page's when its words are the same, and this one when case or
  // a broken word differs. A question mark that only the page has is left out.
  const std::string embedded = "kern - Kernel Methods for Sparse Panel Data";
  struct Case {
    const char* name;
    std::string leading, expect;
  } cases[] = {
      {"an en dash for the hyphen", "JSC\nkern \u2013 Kernel Methods for Sparse Panel Data\nAnn Bee\n",
       "kern \u2013 Kernel Methods for Sparse Panel Data"},
      {"the same spelling", "JSC\nkern - Kernel Methods for Sparse Panel Data\nAnn Bee\n", embedded},
      {"other letters' case", "JSC\nKERN - KERNEL METHODS FOR SPARSE PANEL DATA\nAnn Bee\n", embedded},
      {"a word broken at the line end", "JSC\nkern \u2013 Ker-\nnel Methods for Sparse Panel Data\n", embedded},
      {"a question mark after the title", "Is kern - Kernel Methods for Sparse Panel Data?\n",
       "kern - Kernel Methods for Sparse Panel Data"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_import_title(std::nullopt, embedded, std::nullopt, c.leading, "f"), c.expect) << c.name;
  // The title's own marks at its ends come with it.
  EXPECT_EQ(choose_import_title(std::nullopt, std::string("Can Kernel Methods - Fit Sparse Panel Data?"),
                                std::nullopt, "Can Kernel Methods \u2013 Fit Sparse Panel Data?\n", "f"),
            "Can Kernel Methods \u2013 Fit Sparse Panel Data?");
}
