// The record mappers shared by the imports: the first pages searched for a
// title, chunk numbering across a document, chunk ids back to document ids,
// chunks with vectors to stored records, page texts to page records.

#include <gtest/gtest.h>

#include "library/import/import.h"

namespace {

namespace imp = library::import;

TEST(ImportSteps, FirstPagesTextTakesTheFirstTwoNonBlankOfThreePages) {
  struct Case {
    std::vector<std::string> pages;
    std::string expected;
  } cases[] = {
      {{" \n\t", "A", "B"}, "A\nB"}, {{"A", "", "  ", "D"}, "A"},  // page 4 is never looked at
      {{"A", "B", "C"}, "A\nB"},     {{}, ""},
      {{"\u00a0", "x"}, "x"},  // no-break space is white space
  };
  for (const auto& c : cases) EXPECT_EQ(imp::first_pages_text(c.pages), c.expected) << c.expected;
}

chunking::Chunk chunk(const std::string& content, std::uint32_t page) {
  chunking::Chunk c;
  c.id = "chunk-x-" + std::to_string(page) + "-0";
  c.content = content;
  c.page_number = page;
  c.start_index = 5;
  c.end_index = 5 + content.size();
  return c;
}

TEST(ImportSteps, RenumberedChunksCarryTheDocumentWideIndex) {
  auto out = imp::renumber_page_chunks({chunk("a", 2), chunk("b", 2), chunk("c", 2)}, "doc-1", 2, 7);
  ASSERT_EQ(out.size(), 3u);
  const char* ids[] = {"chunk-doc-1-2-7", "chunk-doc-1-2-8", "chunk-doc-1-2-9"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i].id, ids[i]);
    EXPECT_EQ(out[i].chunk_index, 7 + i);
    EXPECT_EQ(imp::document_id_from_chunk_id(out[i].id), "doc-1");
  }
  EXPECT_EQ(out[1].content, "b");  // the rest as the chunker made it
  EXPECT_EQ(out[1].start_index, 5u);
}

TEST(ImportSteps, DocumentIdFromChunkId) {
  struct Case {
    const char* id;
    const char* expected;
  } cases[] = {
      {"chunk-p-12-3-40", "p-12"},                           // a reserved id keeps its hyphen
      {"chunk-a-b-c-1-0", "a-b-c"}, {"chunk-doc-1", "doc"},  // three pieces: the second
      {"chunk-doc", "doc"},                                  // two pieces
      {"other-abc-def", "abc"},                              // not a chunk id: between the first two hyphens
      {"other-abc", "abc"},         {"nohyphen", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(imp::document_id_from_chunk_id(c.id), c.expected) << c.id;
}

TEST(ImportSteps, VectorRecordsPairChunksWithVectorsAndDropFormatting) {
  std::vector<chunking::Chunk> chunks;
  for (std::uint32_t i = 0; i < 5; ++i) {
    auto c = chunk("text " + std::to_string(i), 1);
    c.id = "chunk-p-3-1-" + std::to_string(i);
    c.chunk_index = i;
    c.context_before = "before";
    c.formatted_segments = std::vector<types::TextSegment>{{"text", 12.0f, std::nullopt, true, false}};
    chunks.push_back(c);
  }
  std::vector<::embedding::Vector> vectors(4, ::embedding::Vector(384, 0.5f));
  auto records = imp::chunks_to_vector_chunks(chunks, vectors);
  // Pairing stops at the shorter list: the fifth chunk has no vector.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[3].id, "chunk-p-3-1-3");
  EXPECT_EQ(records[3].document_id, "p-3");
  EXPECT_EQ(records[3].content, "text 3");
  EXPECT_EQ(records[3].chunk_index, 3u);
  EXPECT_EQ(records[3].context_before, "before");
  EXPECT_EQ(records[3].embedding, ::embedding::Vector(384, 0.5f));
  EXPECT_FALSE(records[3].formatted_segments.has_value());
  EXPECT_FALSE(records[3].file_path.has_value());
}

TEST(ImportSteps, PageRecordsAreNumberedFromOneAndFormatted) {
  auto pages = imp::pages_to_pdf_pages({"First line\nSecond line", "", "Third"});
  ASSERT_EQ(pages.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(pages[i].page_number, i + 1);
  EXPECT_EQ(pages[1].text, "");
  ASSERT_TRUE(pages[0].formatted_segments.has_value());
  EXPECT_FALSE(pages[0].formatted_segments->empty());
}

}  // namespace
