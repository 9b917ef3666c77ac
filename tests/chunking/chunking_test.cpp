/*
 * Checks how a text is cut into chunks, from the JSON form of the records up to the command that
 * runs the chunker over pages. Many cases feed chunk_text a text of known length and compare byte
 * offsets, which follow from a default window of 1000 bytes and an overlap of 200. Headings open
 * sections, short paragraphs are joined, and long ones go through split_large_paragraph, which two
 * tests also call directly. The last test starts the built program and compares what it prints.
 */
#include "chunking/chunking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/import/import.h"
#include "platform/json.h"
#include "platform/text.h"
#include "test_support.h"

namespace {

using chunking::Chunk;
using chunking::ChunkingOptions;

// ASSERT_TRUE can stand only in a function that returns void, so this helper uses EXPECT_TRUE.
// Callers pass JSON that parses; a refusal then comes from the decoder, and its wording goes back
// to them.
platform::Result<ChunkingOptions> read_options(const std::string& json) {
  auto v = platform::json::parse(json);
  EXPECT_TRUE(v.ok());
  return platform::json::decode<ChunkingOptions>(*v);
}

platform::Result<Chunk> read_chunk(const std::string& json) {
  auto v = platform::json::parse(json);
  EXPECT_TRUE(v.ok());
  return platform::json::decode<Chunk>(*v);
}

// Reduces chunks to start and end pairs. The end is one past the last byte, so 40 to 40 is an
// empty span.
std::vector<std::pair<std::uint64_t, std::uint64_t>> spans(const std::vector<Chunk>& chunks) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto& c : chunks) out.emplace_back(c.start_index, c.end_index);
  return out;
}

// ---------------------------------------------------------------- records

TEST(ChunkingOptionsJson, ObjectArrayAndErrors) {
  // The values stand in the order max_chunk_size, chunk_overlap, preserve_paragraphs,
  // preserve_sections, which is also the order of the array form. A null reads the same as a
  // missing member, and the unknown member x is passed over.
  struct Case {
    const char* json;
    ChunkingOptions want;
  } cases[] = {
      {R"({})", {}},
      {R"({"max_chunk_size":500,"chunk_overlap":50,"preserve_paragraphs":true,"preserve_sections":false,"x":1})",
       {500, 50, true, false}},
      {R"({"max_chunk_size":null,"preserve_sections":true})", {std::nullopt, std::nullopt, std::nullopt, true}},
      {R"([800,100,null,false])", {800, 100, std::nullopt, false}},
      {R"([null,null,null,null])", {}},
  };
  for (const auto& c : cases) {
    auto r = read_options(c.json);
    ASSERT_TRUE(r.ok()) << c.json << ": " << r.error();
    EXPECT_EQ(*r, c.want) << c.json;
  }
  struct Bad {
    const char* json;
    const char* error;
  } bad[] = {
      {R"("x")", "invalid type: string \"x\", expected struct ChunkingOptions"},
      {R"([1,2,3])", "invalid length 3, expected struct ChunkingOptions with 4 elements"},
      {R"({"max_chunk_size":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"preserve_sections":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"chunk_overlap":1,"chunk_overlap":2})", "duplicate field `chunk_overlap`"},
  };
  for (const auto& b : bad) {
    auto r = read_options(b.json);
    ASSERT_FALSE(r.ok()) << b.json;
    EXPECT_EQ(r.error(), b.error) << b.json;
  }
}

TEST(ChunkJson, WritesOptionalMembersOnlyWhenPresent) {
  // create_chunk trims the content but keeps the span it is given: the eight bytes from 10 to 18
  // still count the blanks around the word. The id is made of document, page and index.
  Chunk c = chunking::create_chunk("  text  ", 2, "d1", 3, 10, 18);
  EXPECT_EQ(platform::json::to_json(c),
            R"({"id":"chunk-d1-2-3","content":"text","page_number":2,"chunk_index":3,"start_index":10,"end_index":18})");
  c.context_before = "before";
  // The segment's missing font name and italic flag are written as null, while the chunk's missing
  // context_after is left out: the two records treat absent values differently.
  c.formatted_segments = std::vector<types::TextSegment>{{"seg", 12.0f, std::nullopt, true, std::nullopt}};
  std::string json = platform::json::to_json(c);
  EXPECT_EQ(json,
            R"({"id":"chunk-d1-2-3","content":"text","page_number":2,"chunk_index":3,"start_index":10,"end_index":18,)"
            R"("context_before":"before","formatted_segments":[{"text":"seg","font_size":12.0,"font_name":null,"is_bold":true,"is_italic":null}]})");
  auto back = read_chunk(json);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, c);
}

TEST(ChunkJson, Reading) {
  auto arr = read_chunk(R"(["chunk-a-1-0","x",1,0,5,6,null,"after",null])");
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr->context_after, "after");
  EXPECT_EQ(arr->end_index, 6u);
  auto nulls = read_chunk(
      R"({"id":"i","content":"c","page_number":1,"chunk_index":0,"start_index":0,"end_index":1,)"
      R"("context_before":null,"context_after":null,"formatted_segments":null,"extra":[1]})");
  ASSERT_TRUE(nulls.ok()) << nulls.error();
  EXPECT_FALSE(nulls->context_before);
  // The array of six holds the six required members and is still refused, since the array form may
  // not drop its optional tail. 4294967296 is 2 to the power of 32, one more than a u32 holds.
  struct Bad {
    const char* json;
    const char* error;
  } bad[] = {
      {R"({"id":"i","content":"c","page_number":1,"chunk_index":0,"start_index":0})", "missing field `end_index`"},
      {R"(7)", "invalid type: integer `7`, expected struct Chunk"},
      {R"(["i","c",1,0,0,1])", "invalid length 6, expected struct Chunk with 9 elements"},
      {R"({"id":"i","content":"c","page_number":4294967296,"chunk_index":0,"start_index":0,"end_index":1})",
       "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& b : bad) {
    auto r = read_chunk(b.json);
    ASSERT_FALSE(r.ok()) << b.json;
    EXPECT_EQ(r.error(), b.error) << b.json;
  }
}

// ---------------------------------------------------------------- small texts

TEST(ChunkText, EmptyAndWhiteSpaceTexts) {
  auto empty = chunking::chunk_text("", 1, "d", 40, std::nullopt);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].content, "");
  EXPECT_EQ(empty[0].chunk_index, 0u);
  EXPECT_EQ(spans(empty), (decltype(spans(empty)){{40, 40}}));

  auto blank = chunking::chunk_text(" \n\t ", 1, "d", 40, std::nullopt);
  ASSERT_EQ(blank.size(), 1u);
  EXPECT_EQ(blank[0].content, "");
  EXPECT_EQ(blank[0].end_index, 44u);

  // At 1500 bytes the text is over the default maximum of 1000 and is no longer taken whole.
  // Pieces that are blank after trimming give no chunk, so the result is empty instead of one
  // empty chunk.
  EXPECT_TRUE(chunking::chunk_text(std::string(1500, ' '), 1, "d", 0, std::nullopt).empty());
}

TEST(ChunkText, ShortTextIsOneTrimmedChunk) {
  auto chunks = chunking::chunk_text("  Some short text.\n", 3, "doc", 100, std::nullopt);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].id, "chunk-doc-3-0");
  EXPECT_EQ(chunks[0].content, "Some short text.");
  EXPECT_EQ(chunks[0].start_index, 100u);
  // The text has 19 bytes: two blanks, 16 bytes of words and the line break. The span covers them
  // all, so it is longer than the trimmed content.
  EXPECT_EQ(chunks[0].end_index, 119u);
}

// ---------------------------------------------------------------- headings

TEST(Headings, PlausibleTitles) {
  // Several cases pin a limit from both sides: one comma passes and two fail, ten words pass and
  // twelve fail, 1999 as a whole word fails and 19999 passes. Many refused titles look like
  // entries of a reference list.
  struct Case {
    const char* title;
    bool ok;
  } cases[] = {
      {"Results", true},
      {"Introduction to the methods", true},
      {"Émile and the sources", true},  // a non-ASCII capital
      {"results", false},               // lower case first
      {"Smith J, Jones K, 2019", false},
      {"See doi:10.1000/x", false},
      {"See DOI 10.1000/x", false},  // lower-cased before the test
      {"J. Smith", false},
      {"Methods of A. B", false},
      {"Data from 1999", false},
      {"Data from 19999", true},  // not a year: no boundary after four digits
      {"Model2019 results", true},  // no boundary before the year
      {"One, two", true},
      {"One, two, three", false},
      {"Et al revisited", false},
      {"Introduction to the methods used in this very long title here now", false},  // 12 words
      {"A b c d e f g h i j", true},                                                // 10 words
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(chunking::is_plausible_section_header(c.title), c.ok) << c.title;
}

TEST(Headings, AcceptedAndRefusedLines) {
  // A plausible title still needs a proper number before it: one or two digits, at most one
  // sub-number, an optional dot, then a blank. The length limit counts the number too, as 2 + 5 +
  // 65 makes 72 bytes.
  struct Case {
    std::string line;
    bool cuts;
  } cases[] = {
      {"2.1 Results", true},
      {"  3. Discussion", true},
      {"\t4\tConclusion", true},
      {"3 Smith J, Jones K, 2019", false},
      {"1. See doi:10.1000/x", false},
      {"12. J. Smith", false},
      {"5 " + std::string("Aaaa ") + std::string(66, 'a'), false},  // 73 bytes
      {"5 " + std::string("Aaaa ") + std::string(65, 'a'), true},   // 72 bytes
      {"1 Introduction to the methods used in this very long title here now", false},
      {"\xD9\xA1\xD9\xA2 Results", true},  // decimal digits of another script
      {"123 Results", false},    // three digits
      {"1.2.3 Results", false},  // two sub-numbers
      {"2.1results", false},     // no blank
      {"7 results", false},      // no capital
  };
  for (const auto& c : cases) {
    // The whole text stays far below 1000 bytes, so a second chunk can come only from a heading
    // that opened a section. The opening words and their line break take 15 bytes, which is where
    // the heading line starts.
    std::string text = "Opening words.\n" + c.line + "\nBody of the section.";
    auto chunks = chunking::chunk_text(text, 1, "d", 0, std::nullopt);
    ASSERT_EQ(chunks.size(), c.cuts ? 2u : 1u) << c.line;
    if (c.cuts) {
      EXPECT_EQ(chunks[1].start_index, 15u) << c.line;  // the line's start, leading blanks included
      EXPECT_EQ(chunks[1].content, std::string(platform::text::trim(c.line)) + "\nBody of the section.");
    }
  }
}

TEST(Headings, LeadingWhiteSpaceMakesNoSectionAndOffsetsStayTrue) {
  // The six bytes of white space before the first heading give no chunk, so the first one starts
  // at 1006. The two-byte é makes a count of characters differ from the byte offsets expected
  // here.
  std::string text = "\n\n   \n1 Introduction\nAlpha beta.\n2 Methods\nGamma délta.\n3 Results\nEnd.";
  auto chunks = chunking::chunk_text(text, 4, "d", 1000, std::nullopt);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].start_index, 1000u + text.find("1 Introduction"));
  EXPECT_EQ(chunks[1].start_index, 1000u + text.find("2 Methods"));
  EXPECT_EQ(chunks[2].start_index, 1000u + text.find("3 Results"));
  EXPECT_EQ(chunks[2].end_index, 1000u + text.size());
  EXPECT_EQ(chunks[1].end_index, chunks[2].start_index);
  EXPECT_EQ(chunks[1].content, "2 Methods\nGamma délta.");
  EXPECT_EQ(chunks[2].id, "chunk-d-4-2");
}

TEST(Headings, TooManyCandidatesAbandonSections) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += std::to_string(i % 99 + 1) + " Item\n";
  auto with = chunking::chunk_text(text, 1, "d", 0, std::nullopt);
  ChunkingOptions off;
  off.preserve_sections = false;
  // Giving up on sections must leave the same chunks as turning them off, not a split at the
  // headings found so far.
  EXPECT_EQ(with, chunking::chunk_text(text, 1, "d", 0, off));
  // 256 candidates are still examined: after 246 refused candidate lines,
  // the 10 headings still open sections.
  std::string some;
  for (int i = 0; i < 246; ++i) some += "5 Data from 1999\n";
  for (int i = 0; i < 10; ++i) some += std::to_string(i + 1) + " Results\nword word word word.\n";
  auto cut = chunking::chunk_text(some, 1, "d", 0, std::nullopt);
  // The refused lines alone take 246 times 17 bytes, 4182, which needs several windows. A
  // heading's chunk therefore has no index known beforehand and is looked for by its start.
  for (int i = 0; i < 10; ++i) {
    const auto at = some.find(std::to_string(i + 1) + " Results");
    EXPECT_TRUE(std::any_of(cut.begin(), cut.end(), [&](const Chunk& c) { return c.start_index == at; })) << i;
  }
  // One more refused line makes the last heading the 257th candidate.
  some = "5 Data from 1999\n" + some;
  EXPECT_EQ(chunking::chunk_text(some, 1, "d", 0, std::nullopt), chunking::chunk_text(some, 1, "d", 0, off));
}

// ---------------------------------------------------------------- the sliding window

TEST(SlidingWindow, UnbrokenTextOf2500Bytes) {
  // A window starts 800 bytes after the one before it, the maximum less the overlap. The third is
  // cut short at 2500, and since the next start, 2400, is still inside the text, a last window of
  // 100 bytes follows although the third already covers it.
  auto chunks = chunking::chunk_text(std::string(2500, 'x'), 1, "d", 0, std::nullopt);
  EXPECT_EQ(spans(chunks), (decltype(spans(chunks)){{0, 1000}, {800, 1800}, {1600, 2500}, {2400, 2500}}));
  auto based = chunking::chunk_text(std::string(2500, 'x'), 1, "d", 7, std::nullopt);
  EXPECT_EQ(spans(based), (decltype(spans(based)){{7, 1007}, {807, 1807}, {1607, 2507}, {2407, 2507}}));
}

TEST(SlidingWindow, MultiByteTextCutsOnCharacterBoundaries) {
  std::string text;
  for (int i = 0; i < 833; ++i) text += "中";  // 2499 bytes, no breaks
  auto chunks = chunking::chunk_text(text, 1, "d", 0, std::nullopt);
  ASSERT_FALSE(chunks.empty());
  // Cuts move back to the start of a three-byte character: 1000 becomes 999 and 800 becomes 798.
  // The next step counts from the moved start, so 798 + 800 = 1598 goes back to 1596.
  EXPECT_EQ(spans(chunks),
            (decltype(spans(chunks)){{0, 999}, {798, 1797}, {1596, 2499}, {2394, 2499}}));
  for (const auto& c : chunks) EXPECT_TRUE(platform::text::is_valid_utf8(c.content));
  // Two-byte letters: 1000 is a boundary.
  std::string e;
  for (int i = 0; i < 1250; ++i) e += "é";
  EXPECT_EQ(spans(chunking::chunk_text(e, 1, "d", 0, std::nullopt)),
            (decltype(spans(chunks)){{0, 1000}, {800, 1800}, {1600, 2500}, {2400, 2500}}));
}

TEST(SlidingWindow, WordsOf5000BytesStepBy800) {
  std::string text;
  const char* words[] = {"alpha", "be", "gamma", "delta,", "epsilonic", "zeta."};
  for (int i = 0; text.size() < 5000; ++i) text += std::string(words[i % 6]) + " ";
  text.resize(5000);
  // The 5000th byte would be the blank after a "delta,". A letter in its place keeps the text from
  // ending in a break, so the last chunk can reach 5000.
  text.back() = 'z';
  auto chunks = chunking::chunk_text(text, 1, "d", 0, std::nullopt);
  ASSERT_GE(chunks.size(), 6u);
  auto is_break = [](char c) { return c == ' ' || c == ',' || c == '.'; };
  for (std::size_t k = 0; k + 1 < chunks.size() && chunks[k].start_index + 1000 <= 5000; ++k) {
    EXPECT_EQ(chunks[k].start_index, 800u * k);
    const std::size_t window_end = chunks[k].start_index + 1000;
    const std::size_t end = chunks[k].end_index;
    ASSERT_TRUE(is_break(text[end])) << k;
    // end_index names the break itself, which stays outside the chunk. No other break may stand
    // between it and the window's limit, or the chunker did not take the last one.
    for (std::size_t p = end + 1; p < window_end; ++p) EXPECT_FALSE(is_break(text[p])) << k;
    EXPECT_GE(end, window_end - 100);
  }
  // Every byte of the paragraph is in some chunk.
  EXPECT_EQ(chunks.back().end_index, 5000u);
  // A chunk may end up to 100 bytes before its window does, and the overlap of 200 makes up for
  // it: the second chunk starts at 800, the first ends at 900 or later.
  for (std::size_t k = 1; k < chunks.size(); ++k) EXPECT_LE(chunks[k].start_index, chunks[k - 1].end_index);
}

// A window ends at the last break within its final 100 bytes; a break any
// earlier is not looked for, and the window is cut at its full size.
TEST(SlidingWindow, TheLookBackForABreakIs100Bytes) {
  const struct {
    std::size_t space;  // where the one break of 1500 bytes stands
    std::uint64_t end;  // of the first chunk
  } cases[] = {{999, 999}, {900, 900}, {899, 1000}, {500, 1000}};
  for (const auto& c : cases) {
    std::string text(1500, 'x');
    text[c.space] = ' ';
    // The last four arguments are the first chunk index, the base offset, the maximum and the
    // overlap, here the default numbers written out.
    auto chunks = chunking::split_large_paragraph(text, 1, "d", 0, 0, 1000, 200);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].end_index, c.end) << c.space;
  }
}

TEST(SlidingWindow, SettledNumbers) {
  ChunkingOptions tiny;
  tiny.max_chunk_size = 10;  // acts as 64, overlap then 21
  auto a = chunking::chunk_text(std::string(200, 'x'), 1, "d", 0, tiny);
  // The step is 64 - 21 = 43. The fifth window starts at 172 and ends with the text; the next
  // start, 215, is past the end.
  EXPECT_EQ(spans(a), (decltype(spans(a)){{0, 64}, {43, 107}, {86, 150}, {129, 193}, {172, 200}}));
  ChunkingOptions wide;
  wide.max_chunk_size = 600;
  wide.chunk_overlap = 500;  // acts as 200
  auto b = chunking::chunk_text(std::string(1300, 'x'), 1, "d", 0, wide);
  // An overlap of 200 makes the step 400. Taken as asked, 500 would make it 100 and give 13
  // windows instead of four.
  EXPECT_EQ(spans(b), (decltype(spans(b)){{0, 600}, {400, 1000}, {800, 1300}, {1200, 1300}}));
  ChunkingOptions none;
  EXPECT_EQ(chunking::chunk_text(std::string(2500, 'x'), 1, "d", 0, none),
            chunking::chunk_text(std::string(2500, 'x'), 1, "d", 0, std::nullopt));
  ChunkingOptions no_overlap;
  // Zero is a value of its own, not a missing one: the windows then meet without sharing a byte.
  no_overlap.chunk_overlap = 0;
  auto c = chunking::chunk_text(std::string(2500, 'x'), 1, "d", 0, no_overlap);
  EXPECT_EQ(spans(c), (decltype(spans(c)){{0, 1000}, {1000, 2000}, {2000, 2500}}));
}

// ---------------------------------------------------------------- paragraphs

TEST(Paragraphs, JoinedUpToTheMaximumAtTheirFirstOccurrence) {
  std::string p1(400, 'a'), p2(400, 'b'), p3(300, 'c');
  // The first two paragraphs make 400 + 2 + 400 = 802 bytes. The third would bring that to 1104,
  // over the maximum, so it opens the next chunk. The four line breaks before it count as one gap.
  std::string text = p1 + "\n\n" + p2 + "\n\n\n\n" + p3 + "\n\n" + p1;
  auto chunks = chunking::chunk_text(text, 2, "d1", 0, std::nullopt);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].content, p1 + "\n\n" + p2);
  EXPECT_EQ(chunks[0].start_index, 0u);
  EXPECT_EQ(chunks[0].end_index, 802u);
  EXPECT_EQ(chunks[1].content, p3 + "\n\n" + p1);
  // The repeated paragraph is placed at its first occurrence: the buffer
  // starts at p3, its length is the joined text's.
  EXPECT_EQ(chunks[1].start_index, text.find(p3));
  EXPECT_EQ(chunks[1].end_index, text.find(p3) + 702);
}

TEST(Paragraphs, LongParagraphGoesThroughTheWindow) {
  std::string small = "Short opening paragraph.";
  std::string big(2500, 'y');
  std::string text = small + "\n\n" + big;
  auto chunks = chunking::chunk_text(text, 2, "d1", 0, std::nullopt);
  // The opening paragraph has 24 bytes, so the long one starts at 26. The short text goes out as a
  // chunk of its own before the windows begin.
  const std::uint64_t at = small.size() + 2;
  EXPECT_EQ(spans(chunks),
            (decltype(spans(chunks)){{0, small.size()},
                                     {at, at + 1000},
                                     {at + 800, at + 1800},
                                     {at + 1600, at + 2500},
                                     {at + 2400, at + 2500}}));
  EXPECT_EQ(chunks[3].id, "chunk-d1-2-3");
  EXPECT_EQ(chunks[3].chunk_index, 3u);
}

TEST(Paragraphs, TooManyChunksFallBackToTheWindowOverTheWholeText) {
  std::string text;
  // Two paragraphs of 60 bytes and their gap make 122, over the maximum of 64, so none can be
  // joined and keeping paragraphs would give 30 chunks.
  for (int i = 0; i < 30; ++i) text += std::string(60, static_cast<char>('a' + i % 26)) + "\n\n";
  ChunkingOptions o;
  o.max_chunk_size = 64;
  auto chunks = chunking::chunk_text(text, 1, "d", 5, o);
  // 5 is the base offset again, 64 and 21 the settled numbers. Equality shows that no paragraph
  // chunk is left among the windows.
  EXPECT_EQ(chunks, chunking::split_large_paragraph(text, 1, "d", 0, 5, 64, 21));
  EXPECT_GT(chunks.size(), 12u);
}

// ---------------------------------------------------------------- pages

TEST(ChunkPdfPages, OffsetsRunAcrossPagesAndIdsRestartPerPage) {
  std::vector<types::PDFPage> pages = {{1, "Première page.", std::nullopt}, {2, "Second page.", std::nullopt}};
  auto r = library::import::chunk_pdf_pages(pages, "doc", std::nullopt);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].id, "chunk-doc-1-0");
  EXPECT_EQ((*r)[1].id, "chunk-doc-2-0");
  // The è takes two bytes, so the second page starts at 15, with no separator counted between
  // pages.
  EXPECT_EQ((*r)[1].start_index, std::string("Première page.").size());
  EXPECT_EQ((*r)[1].end_index, (*r)[1].start_index + 12);
  auto none = library::import::chunk_pdf_pages({}, "doc", std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace

// ---------------------------------------------------------------- the command

namespace {

// Runs `vorelle invoke chunk_pdf_pages ARGS` with its own home folders.
testing_support::RunResult invoke_chunk_pdf_pages(const std::string& args) {
  // The folder must outlive the run, so it is held in a local variable until the result is in. The
  // arguments are JSON, whose quotes and braces a shell would otherwise interpret.
  testing_support::TempDir home;
  return testing_support::run_command(
      "env HOME=" + testing_support::sh_quote(home.path().string()) +
      " XDG_CONFIG_HOME=" + testing_support::sh_quote((home.path() / "config").string()) + " " +
      testing_support::sh_quote(VORELLE_TEST_BIN) + " invoke chunk_pdf_pages " + testing_support::sh_quote(args));
}

TEST(ChunkPdfPagesCommand, AnswersTheChunksOfEveryPage) {
  const std::string pages =
      R"("pages":[{"page_number":1,"text":"Première page."},{"page_number":2,"text":"Second page.","formatted_segments":[]}])";
  const std::string want =
      R"([{"id":"chunk-doc-1-0","content":"Première page.","page_number":1,"chunk_index":0,"start_index":0,"end_index":15},)"
      R"({"id":"chunk-doc-2-0","content":"Second page.","page_number":2,"chunk_index":0,"start_index":15,"end_index":27}])"
      "\n";
  // Options absent and options null both mean the chunker's defaults.
  for (const std::string& args : {"{" + pages + R"(,"documentId":"doc"})", "{" + pages + R"(,"documentId":"doc","options":null})"}) {
    auto r = invoke_chunk_pdf_pages(args);
    ASSERT_EQ(r.status, 0) << args << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, want) << args;
  }
  // Options reach the chunker: a maximum of 64 (and so an overlap of 21) cuts a long page.
  auto r = invoke_chunk_pdf_pages(R"({"pages":[{"page_number":3,"text":")" + std::string(100, 'x') +
                                  R"("}],"documentId":"d","options":{"max_chunk_size":10}})");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto v = platform::json::parse(r.out);
  ASSERT_TRUE(v.ok()) << r.out;
  auto chunks = platform::json::decode<std::vector<Chunk>>(*v);
  ASSERT_TRUE(chunks.ok()) << chunks.error();
  // With a step of 43 the starts are 0, 43 and 86. The second window would reach 107 and is cut at
  // 100.
  EXPECT_EQ(spans(*chunks), (decltype(spans(*chunks)){{0, 64}, {43, 100}, {86, 100}}));
}

}  // namespace
