/*
 * Checks how a chunk and its surrounding context are cut out of a document's text. Hand-written
 * cases first pin down slice_with_context on plain strings, where positions are byte offsets and
 * context sizes count characters other than blanks. The same cut is then requested through a
 * DocumentStore, which looks in memory and then in its SQLite file. Finally ContextCutter, which
 * reads only part of a stored text, is compared with slice_with_context on the whole text over
 * random input, so that comparison relies on the earlier cases.
 */
#include "vector_db/document.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>

#include "support.h"
#include "vector_db/search.h"
#include "vector_db/storage.h"

namespace {

namespace fs = std::filesystem;
using vector_db::document::DocumentStore;
using vector_db::document::slice_with_context;
using Parts = std::tuple<std::string, std::string, std::string>;

// Spaces are included in a context but not counted. Four characters before offset 11 give "beta ",
// five bytes long, and asking for five reaches back to "a beta ". Offsets past the end are
// clamped: 40..50 gives an empty span at the end, with "lta" before it.
TEST(ExtractContext, SpansAndContextSizes) {
  const std::string text = "alpha beta gamma delta";
  struct Case {
    std::size_t start, end, before, after;
    Parts expected;
  } cases[] = {
      {11, 16, 4, 5, {"beta ", "gamma", " delta"}},
      {11, 16, 5, 3, {"a beta ", "gamma", " del"}},
      {11, 16, 0, 0, {"", "gamma", ""}},
      {0, 5, 5, 2, {"", "alpha", " be"}},
      {3, 5, 5, 0, {"alp", "ha", ""}},
      {17, 22, 2, 5, {"ma ", "delta", ""}},
      {40, 50, 3, 3, {"lta", "", ""}},
      {16, 11, 0, 0, {"", "", ""}},  // end before start: empty span
      {0, 999, 9, 9, {"", "alpha beta gamma delta", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(slice_with_context(text, c.start, c.end, c.before, c.after), c.expected)
        << c.start << ".." << c.end << " " << c.before << "/" << c.after;
  }
}

TEST(ExtractContext, LineFeedsAreSkippedWhenCounting) {
  // Going back from offset 9, only d, c and b count towards the three; the blanks between them
  // come along free.
  EXPECT_EQ(slice_with_context("ab\n\n cd  ef", 9, 11, 3, 0), Parts("b\n\n cd  ", "ef", ""));
  EXPECT_EQ(slice_with_context("ab\n\n cd  ef", 0, 2, 0, 3), Parts("", "ab", "\n\n cd  e"));
}

TEST(ExtractContext, MultiByteOffsetsSnapToCharacterStarts) {
  // "żółw и 漢字 🙂 end": ż ó ł are 2 bytes, 漢 字 3, 🙂 4.
  const std::string text = "żółw и 漢字 🙂 end";
  const std::size_t han = text.find("漢");
  const std::size_t emoji = text.find("🙂");
  // Offsets move back to the start of the character they fall in. For 1..3, byte 1 lies inside "ż"
  // and byte 3 inside "ó", so the span becomes 0..2, which is "ż".
  struct Case {
    std::size_t start, end, before, after;
    Parts expected;
  } cases[] = {
      {han + 1, han + 4, 0, 0, {"", "漢", ""}},          // both inside characters: moved to their starts
      {han, han + 6, 1, 2, {"и ", "漢字", " 🙂 e"}},
      {han, han + 6, 2, 0, {"w и ", "漢字", ""}},
      {emoji + 2, emoji + 3, 1, 1, {"字 ", "", "🙂"}},  // both snap to the emoji's start
      {1, 3, 1, 1, {"", "ż", "ó"}},
      {emoji, emoji + 4, 3, 3, {"и 漢字 ", "🙂", " end"}},
      {text.size() - 1, text.size() + 5, 2, 2, {"en", "d", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(slice_with_context(text, c.start, c.end, c.before, c.after), c.expected)
        << c.start << ".." << c.end;
  }
}

TEST(ExtractContext, ReadsTheStoreThenTheDatabase) {
  vtest::TempDir dir;
  fs::path db = dir / "lib.sqlite";
  ASSERT_TRUE(vector_db::storage::init_db(db).ok());
  vtest::exec(db, "INSERT INTO document_full_text VALUES ('7', 'stored text here')");

  auto store = DocumentStore::with_sqlite_persistence(db);
  {
    // The map is shared, so it is written under its exclusive lock. The block releases the lock
    // before the store is asked for a text.
    std::unique_lock lock(store.documents()->lock);
    store.documents()->texts["mem"] = "text in memory";
  }
  EXPECT_EQ(*store.extract_context("mem", 5, 7, 1, 1), Parts("t ", "in", " m"));
  EXPECT_EQ(*store.extract_context("7", 7, 11, 0, 0), Parts("", "text", ""));
  EXPECT_EQ(store.documents()->texts.count("7"), 0u) << "a text read from disk is not cached";
  EXPECT_EQ(store.extract_context("42", 0, 1, 0, 0).error(), "Document 42 not found");

  // Has no database behind it, so even the id stored in the file above is not found.
  DocumentStore memory_only;
  EXPECT_EQ(memory_only.extract_context("7", 0, 1, 0, 0).error(), "Document 7 not found");

  // A database without the table must report the SQLite error rather than claim that the document
  // is missing.
  fs::path bare = dir / "bare.sqlite";
  vtest::exec(bare, "CREATE TABLE t (x)");
  auto broken = DocumentStore::with_sqlite_persistence(bare);
  EXPECT_EQ(broken.extract_context("7", 0, 1, 0, 0).error(),
            "get_document_full_text: no such table: document_full_text");
}

// Contexts cut from a stored text are read from a window around the chunk
// where it can tell them: every cut must equal the cut of the whole text,
// with multi-byte characters and long runs of blanks at the window's edges,
// chunks at either end of the text and past it.
TEST(ExtractContext, AWindowOfTheStoredTextCutsAsTheWholeText) {
  vtest::TempDir dir;
  fs::path db = dir / "lib.sqlite";
  ASSERT_TRUE(vector_db::storage::init_db(db).ok());
  // The fixed seed repeats the same texts and cuts on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  const char* pieces[] = {"a", "b", "c", "ż", "漢", "🙂", " ", "\n"};
  std::vector<std::string> texts;
  for (int d = 0; d < 8; ++d) {
    std::string text;
    // The first text is only a few bytes long; the others aim for 200 to 3199 bytes.
    const std::size_t length = d == 0 ? 3 : 200 + rng() % 3000;
    while (text.size() < length) {
      if (d % 2 == 1 && rng() % 40 == 0) {
        // A run of blanks about the window's width.
        text.append(180 + rng() % 160, rng() % 2 ? ' ' : '\n');
      } else {
        text += pieces[rng() % std::size(pieces)];
      }
    }
    texts.push_back(text);
    // None of the pieces holds a quote, so the text can be placed in the statement directly.
    vtest::exec(db, "INSERT INTO document_full_text VALUES ('d" + std::to_string(d) + "', '" + text + "')");
  }
  const auto store = DocumentStore::with_sqlite_persistence(db);
  // Serves all rounds, while a fresh cutter is made for each one. Both must agree, so nothing kept
  // from earlier calls may alter a result.
  vector_db::search::ContextCutter shared(store);
  for (int i = 0; i < 4000; ++i) {
    const std::size_t d = rng() % texts.size();
    const std::string& text = texts[d];
    // Can land up to seven bytes past the end of the text.
    const std::size_t start = rng() % (text.size() + 8);
    // One time in four the span is short, at most seven bytes. Otherwise the end is drawn
    // independently and may lie before the start.
    const std::size_t end = rng() % 4 == 0 ? start + rng() % 8 : rng() % (text.size() + 8);
    const std::size_t before = rng() % 4 == 0 ? rng() % 12 : 5;
    const std::size_t after = rng() % 4 == 0 ? rng() % 12 : 5;
    const Parts want = slice_with_context(text, start, end, before, after);
    vector_db::search::ContextCutter fresh(store);
    const std::string id = "d" + std::to_string(d);
    auto got = fresh.extract(id, start, end, before, after);
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_EQ(*got, want) << id << " " << start << ".." << end << " " << before << "/" << after;
    auto again = shared.extract(id, start, end, before, after);
    ASSERT_TRUE(again.ok()) << again.error();
    ASSERT_EQ(*again, want) << id << " " << start << ".." << end;
  }
  vector_db::search::ContextCutter cutter(store);
  EXPECT_EQ(cutter.extract("missing", 0, 1, 5, 5).error(), "Document missing not found");
  // About a billion bytes past a text of a few thousand. This must still give the cut at the end
  // of the text, not an error.
  const std::size_t far = std::size_t{1} << 30;
  auto past = cutter.extract("d1", far, far + 4, 5, 5);
  ASSERT_TRUE(past.ok()) << past.error();
  EXPECT_EQ(*past, slice_with_context(texts[1], far, far + 4, 5, 5));
}

}  // namespace
