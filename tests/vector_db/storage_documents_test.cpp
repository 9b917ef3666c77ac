// Document id reservation, atomic replacement, deletion and the folder-import flag.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "support.h"
#include "vector_db/chunk_terms.h"
#include "vector_db/hybrid_keyword_scratch.h"
#include "vector_db/storage.h"

namespace {

namespace fs = std::filesystem;
namespace storage = vector_db::storage;
using vtest::TempDir;

// Reads the counter through a plain query. A missing row comes back as "(none)", so a test can
// tell a library whose counter was never written from one that holds a number.
std::string generation(const fs::path& db) {
  return vtest::query_text(db, "SELECT value FROM library_kv WHERE key = 'index_generation'").value_or("(none)");
}

// No init_db call comes first, so the reservation itself has to create the file and its tables.
// The stored value is the next suffix to hand out, not the last one used: after P-0 it is 1.
TEST(ReserveDocumentId, NewLibraryCountsFromZero) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  EXPECT_EQ(*storage::reserve_next_document_id(db, "P"), "P-0");
  EXPECT_EQ(vtest::query_text(db, "SELECT value FROM library_kv WHERE key = 'next_document_suffix'"), "1");
  EXPECT_EQ(*storage::reserve_next_document_id(db, "P"), "P-1");
  EXPECT_EQ(vtest::query_text(db, "SELECT value FROM library_kv WHERE key = 'next_document_suffix'"), "2");
}

// The id handed out is the larger of the stored suffix and the highest suffix in use plus one.
// With P-3 and P-10 in use that is 11, so a stored 20 wins, a stored 5 loses, "abc" is ignored and
// "+15" counts as 15. An id takes part only if the prefix, a dash and a whole number make it up
// entirely, so P-1.5 and PP-9 are passed over while P-007 counts as 7. Afterwards the suffix
// handed out plus one is stored.
TEST(ReserveDocumentId, ExistingIdsAndTheStoredSuffix) {
  struct Case {
    std::vector<std::string> ids;  // in document_metadata (odd positions) and vector_chunks (even)
    const char* stored;            // nullptr: no stored suffix
    // Empty means the reservation must fail. Then stored_after is not looked at.
    std::string expected;
    std::string stored_after;
  } cases[] = {
      {{"P-3", "P-10"}, nullptr, "P-11", "12"},
      {{"P-3", "P-10"}, "20", "P-20", "21"},
      {{"P-3", "P-10"}, "5", "P-11", "12"},
      {{"P-3", "P-10"}, "abc", "P-11", "12"},
      {{"P-3", "P-10"}, "+15", "P-15", "16"},
      {{"P-x", "P-", "Q-7", "P7", "PP-9", "P-1.5", "P- 4"}, nullptr, "P-0", "1"},
      {{"P-007"}, nullptr, "P-8", "9"},
      {{"P-+5"}, nullptr, "P-6", "7"},
      {{"P-18446744073709551616"}, nullptr, "P-0", "1"},  // beyond 64 bits: not a number
      {{"P-18446744073709551614"}, nullptr, "", ""},      // candidate is the largest value
  };
  for (const auto& c : cases) {
    // A fresh library for each case, since ids and the stored suffix left by one case would change
    // the answer of the next.
    TempDir dir;
    fs::path db = dir / "lib.sqlite";
    ASSERT_TRUE(storage::init_db(db).ok());
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      // The ids alternate between the two tables so that both have to be consulted. In the P-3,
      // P-10 cases the higher id is only in vector_chunks, and a look at document_metadata alone
      // would give P-4.
      if (i % 2 == 0) {
        vtest::exec(db, "INSERT INTO document_metadata (document_id, file_path) VALUES ('" + c.ids[i] + "', 'x.pdf')");
      } else {
        vtest::exec(db, "INSERT INTO vector_chunks (id, document_id, content, page_number, chunk_index, embedding) "
                        "VALUES ('ch" + std::to_string(i) + "', '" + c.ids[i] + "', '', 0, 0, x'')");
      }
    }
    if (c.stored) {
      vtest::exec(db, std::string("INSERT INTO library_kv VALUES ('next_document_suffix', '") + c.stored + "')");
    }
    auto id = storage::reserve_next_document_id(db, "P");
    // With 18446744073709551614 in use the candidate is 18446744073709551615, the largest 64-bit
    // value. It has no successor that could be stored, so the call fails instead of wrapping round
    // to 0.
    if (c.expected.empty()) {
      ASSERT_FALSE(id.ok());
      EXPECT_EQ(id.error(), "Document ID suffix exhausted");
      continue;
    }
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_EQ(*id, c.expected) << c.ids[0];
    EXPECT_EQ(vtest::query_text(db, "SELECT value FROM library_kv WHERE key = 'next_document_suffix'"),
              c.stored_after);
  }
}

// % and _ are wildcards in SQL LIKE. Read as a pattern, "a%b" would also match aXb-9 and give
// suffix 10, but only the literal a%b-4 may count, which gives 5.
TEST(ReserveDocumentId, PrefixIsComparedLiterallyNotAsAPattern) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  ASSERT_TRUE(storage::init_db(db).ok());
  vtest::exec(db, "INSERT INTO document_metadata (document_id, file_path) VALUES ('aXb-9', 'x.pdf'), ('a%b-4', 'y.pdf')");
  EXPECT_EQ(*storage::reserve_next_document_id(db, "a%b"), "a%b-5");
  // No id starts with the literal a_b-, so the ids alone would give 0. The 6 left by the
  // reservation before it decides, because one stored suffix serves all prefixes of a library.
  EXPECT_EQ(*storage::reserve_next_document_id(db, "a_b"), "a_b-6") << "the stored suffix is per library";
}

// Four threads make four reservations each on one file. A reservation must read and advance the
// suffix as one step, or two threads could read the same value and hand out the same id.
TEST(ReserveDocumentId, ConcurrentReservationsNeverCollide) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  ASSERT_TRUE(storage::init_db(db).ok());
  // Sized before the threads start, so it never reallocates under them. Thread t writes only slots
  // t*4 to t*4+3, which is why no lock is needed.
  std::vector<std::string> ids(16);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        auto id = storage::reserve_next_document_id(db, "T");
        // A failure is kept as text in the slot. It does not start with "T-", so the check after
        // the join reports it along with its message.
        ids[t * 4 + i] = id.ok() ? *id : "error: " + id.error();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& id : ids) EXPECT_EQ(id.rfind("T-", 0), 0u) << id;
  std::set<std::string> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), 16u);
  // Being distinct is not enough: the ids must be T-0 to T-15 with no gap, so no reservation used
  // up a suffix without handing it out.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(distinct.count("T-" + std::to_string(i)), 1u) << i;
}

class DocumentsTest : public ::testing::Test {
 protected:
  // One PDF lies in a subfolder and one directly in the root, so the stored relative paths differ
  // in form. The database sits beside the library folder, not inside it. It is not created here,
  // so a test that needs tables before its first replacement calls init_db itself.
  void SetUp() override {
    root = dir.path() / "Library";
    fs::create_directories(root / "sub");
    pdf_a = root / "sub" / "a.pdf";
    pdf_b = root / "b.pdf";
    std::ofstream(pdf_a) << "%PDF a";
    std::ofstream(pdf_b) << "%PDF b";
    db = dir / "vector_db_lib.sqlite";
  }

  // Stores a document with fixed file statistics and returns the result unchecked, so that tests
  // can look at failures too. The time 1700000000123 does not fit in 32 bits, so a narrowed column
  // or cast would show.
  platform::Result<void> replace(const std::string& id, const fs::path& pdf, std::vector<vector_db::VectorChunk> chunks,
                                 std::optional<std::string> title = "Title", std::optional<std::uint32_t> pages = 3,
                                 const std::string& text = "full text") {
    storage::DocumentFileStats stats{"ab12", 2048, 1700000000123ull};
    return storage::replace_document_atomically(db, root, id, pdf, title, pages, stats, chunks, text);
  }

  // Lists the chunk ids of one document over a connection of its own, so it sees only what has
  // been committed. Sorting by id makes the answer independent of insertion order. Each id is
  // followed by a comma, and an empty string means no rows.
  std::string rows_of(const std::string& doc) {
    auto c = vtest::open_raw(db);
    auto st = c.prepare("SELECT id FROM vector_chunks WHERE document_id = ?1 ORDER BY id");
    (void)st->bind_text(1, doc);
    std::string out;
    while (*st->step()) out += std::string(st->column_text(0)) + ",";
    return out;
  }

  TempDir dir;
  fs::path root, pdf_a, pdf_b, db;
};

// The database does not exist yet, so the first replacement must also create it and record the
// library root.
TEST_F(DocumentsTest, ReplacementPutsEverythingInPlace) {
  ASSERT_TRUE(replace("L-0", pdf_a, {vtest::make_chunk("x1", "ignored", {1.0f}), vtest::make_chunk("x2", "ignored", {2.0f})}).ok());
  EXPECT_EQ(rows_of("L-0"), "x1,x2,");
  // In SQL, joining with || gives NULL as soon as one part is NULL, so this comparison also shows
  // that every listed column was filled. The path is stored relative to the root.
  EXPECT_EQ(vtest::query_text(db, "SELECT file_path || '|' || title || '|' || total_pages || '|' || file_fingerprint "
                                  "|| '|' || file_size || '|' || file_mtime_ms FROM document_metadata"),
            "sub/a.pdf|Title|3|ab12|2048|1700000000123");
  EXPECT_EQ(vtest::query_text(db, "SELECT full_text FROM document_full_text WHERE document_id = 'L-0'"), "full text");
  EXPECT_EQ(vtest::query_text(db, "SELECT value FROM library_kv WHERE key = 'library_root'"), root.string());
  // The generation goes up once for each replacement, not once for each chunk: two chunks were
  // stored and it is 1.
  EXPECT_EQ(generation(db), "1");

  // Again with fewer chunks, no title and another file: only the new rows remain.
  ASSERT_TRUE(replace("L-0", pdf_b, {vtest::make_chunk("x3", "ignored", {3.0f})}, std::nullopt, std::nullopt, "new").ok());
  EXPECT_EQ(rows_of("L-0"), "x3,");
  EXPECT_EQ(vtest::query_int(db, "SELECT COUNT(*) FROM document_metadata"), 1);
  // title and total_pages are tested with IS NULL because joining them directly would turn the
  // whole string into NULL. They must be cleared, not keep the values of the first replacement.
  EXPECT_EQ(vtest::query_text(db, "SELECT file_path || '|' || (title IS NULL) || '|' || (total_pages IS NULL) "
                                  "FROM document_metadata WHERE document_id = 'L-0'"),
            "b.pdf|1|1");
  EXPECT_EQ(vtest::query_text(db, "SELECT full_text FROM document_full_text"), "new");
  EXPECT_EQ(generation(db), "2");
}

// SQLite integers are signed 64-bit, so the largest value it can hold is 2^63 - 1. 2^63 is the
// first value past that and ~0 the last; converted bit for bit they would become the lowest
// negative number and -1. An empty chunk list is accepted as well.
TEST_F(DocumentsTest, FileStatisticsAreCappedAtTheSignedRange) {
  storage::DocumentFileStats stats{"f", ~0ull, (1ull << 63)};
  ASSERT_TRUE(storage::replace_document_atomically(db, root, "L-0", pdf_a, std::nullopt, std::nullopt, stats, {}, "t").ok());
  EXPECT_EQ(vtest::query_text(db, "SELECT file_size || ',' || file_mtime_ms FROM document_metadata"),
            "9223372036854775807,9223372036854775807");
}

// The clash comes with the second chunk, after b2 has been accepted. Everything the call did up to
// that point must be rolled back: b1 and the old title are still there, and the generation stays
// at the 2 left by the two successful replacements.
TEST_F(DocumentsTest, AChunkIdOfAnotherDocumentAbortsTheWholeReplacement) {
  ASSERT_TRUE(replace("L-0", pdf_a, {vtest::make_chunk("shared", "", {1.0f})}).ok());
  ASSERT_TRUE(replace("L-1", pdf_b, {vtest::make_chunk("b1", "", {1.0f})}, "B title").ok());
  auto r = replace("L-1", pdf_b, {vtest::make_chunk("b2", "", {1.0f}), vtest::make_chunk("shared", "", {1.0f})}, "changed");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "atomic document insert chunk: UNIQUE constraint failed: vector_chunks.id");
  EXPECT_EQ(rows_of("L-0"), "shared,");
  EXPECT_EQ(rows_of("L-1"), "b1,");
  EXPECT_EQ(vtest::query_text(db, "SELECT title FROM document_metadata WHERE document_id = 'L-1'"), "B title");
  EXPECT_EQ(generation(db), "2");
}

TEST_F(DocumentsTest, APdfOutsideTheRootFailsBeforeTheDatabaseIsOpened) {
  fs::path outside = dir / "elsewhere.pdf";
  std::ofstream(outside) << "%PDF";
  // Creates the tables so that the queries below can run. It writes no generation, so "(none)"
  // shows that the failed replacement did not touch the counter.
  ASSERT_TRUE(storage::init_db(db).ok());
  auto r = replace("L-0", outside, {vtest::make_chunk("c", "", {1.0f})});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "File " + outside.string() + " is not under library root " + root.string());
  EXPECT_EQ(vtest::query_int(db, "SELECT COUNT(*) FROM vector_chunks"), 0);
  EXPECT_EQ(generation(db), "(none)");
}

// A deletion clears the chunks, the metadata and the full text of one document and leaves the
// other alone. It counts as a change of the index, so two replacements and one deletion make
// generation 3.
TEST_F(DocumentsTest, DeletionRemovesTheRowsAndAnswersTheResolvedPath) {
  ASSERT_TRUE(replace("L-0", pdf_a, {vtest::make_chunk("a1", "", {1.0f})}).ok());
  ASSERT_TRUE(replace("L-1", pdf_b, {vtest::make_chunk("b1", "", {1.0f})}).ok());
  auto r = storage::delete_vector_rows_for_document(db, "L-0");
  ASSERT_TRUE(r.ok()) << r.error();
  // The row holds only sub/a.pdf. The answer is joined with the stored library root, so the caller
  // gets a path it can use directly.
  EXPECT_EQ(*r, std::optional<std::string>((root / "sub/a.pdf").string()));
  EXPECT_EQ(rows_of("L-0"), "");
  EXPECT_EQ(rows_of("L-1"), "b1,");
  EXPECT_EQ(vtest::query_int(db, "SELECT COUNT(*) FROM document_metadata"), 1);
  EXPECT_EQ(vtest::query_int(db, "SELECT COUNT(*) FROM document_full_text"), 1);
  EXPECT_EQ(generation(db), "3");

  // Deleting an unknown document is an error, not a silent success, and it does not raise the
  // generation.
  auto again = storage::delete_vector_rows_for_document(db, "L-0");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Document not found in this library");
  EXPECT_EQ(generation(db), "3");

  // Deleting the highest suffix does not hand it out again.
  vtest::exec(db, "INSERT INTO library_kv VALUES ('next_document_suffix', '2')");
  ASSERT_TRUE(storage::delete_vector_rows_for_document(db, "L-1").ok());
  // No document is left at this point, so the rows alone would give L-0. Only the stored suffix 2
  // keeps the used ids from coming back.
  EXPECT_EQ(*storage::reserve_next_document_id(db, "L"), "L-2");
}

// The files named here are never created, so the answer depends on the stored strings alone. A
// relative path is joined with the root and an absolute one is returned as it stands. A document
// that has chunks but no metadata is still deleted, with success and no path.
TEST_F(DocumentsTest, DeletionOfStoredPathForms) {
  ASSERT_TRUE(storage::init_db(db).ok());
  vtest::exec(db,
              "INSERT INTO library_kv VALUES ('library_root', '/lib');"
              "INSERT INTO document_metadata (document_id, file_path) VALUES ('rel', 'a/b.pdf'), ('abs', '/x/y.pdf');"
              "INSERT INTO vector_chunks (id, document_id, content, page_number, chunk_index, embedding) "
              "VALUES ('c', 'chunks_only', '', 0, 0, x'');");
  EXPECT_EQ(*storage::delete_vector_rows_for_document(db, "rel"), std::optional<std::string>("/lib/a/b.pdf"));
  EXPECT_EQ(*storage::delete_vector_rows_for_document(db, "abs"), std::optional<std::string>("/x/y.pdf"));
  auto chunks_only = storage::delete_vector_rows_for_document(db, "chunks_only");
  ASSERT_TRUE(chunks_only.ok());
  EXPECT_FALSE(chunks_only->has_value());
  EXPECT_EQ(vtest::query_int(db, "SELECT COUNT(*) FROM vector_chunks"), 0);
}

// The import's kept connection hands out the ids a reservation of its own
// would, whatever else writes the file between its reservations. Every step
// is done to two files alike, one reserving through the writer and one
// through reserve_next_document_id.
TEST(ImportWriter, ReservesTheIdsAOneShotReservationWould) {
  TempDir dir;
  const fs::path kept = dir / "kept.sqlite", once = dir / "once.sqlite";
  const fs::path root = dir / "Library";
  fs::create_directories(root);
  std::ofstream(root / "a.pdf") << "%PDF a";
  for (const auto& db : {kept, once}) ASSERT_TRUE(storage::init_db(db).ok());
  storage::ImportWriter writer(kept);

  // One round for both files. Either stored_id is set and the round stores a document, or prefix
  // is set and the round reserves an id.
  struct Step {
    std::string what;
    std::string sql;          // run on each file by another connection first (may be empty)
    std::string prefix;       // then reserve with this prefix (empty: none)
    std::string stored_id;    // or store this id through the writer and the one-shot replacement
  };
  const std::vector<Step> steps = {
      {"new library", "", "P", ""},
      {"the next one", "", "P", ""},
      {"another writer stores a higher id", "INSERT INTO document_metadata (document_id, file_path) VALUES ('P-7', 'x.pdf')",
       "P", ""},
      {"another writer's chunks name a higher id",
       "INSERT INTO vector_chunks (id, document_id, content, page_number, chunk_index, embedding) "
       "VALUES ('c9', 'P-12', '', 0, 0, x'')",
       "P", ""},
      {"another prefix", "", "Q", ""},
      {"the stored suffix taken away", "DELETE FROM library_kv WHERE key = 'next_document_suffix'", "P", ""},
      {"the writer stores an id it never reserved", "", "", "P-40"},
      {"after its own store", "", "P", ""},
      {"the same prefix once more", "", "P", ""},
  };
  for (const Step& step : steps) {
    // vtest::exec is given the path, not the writer, so the change arrives behind the back of the
    // writer's kept connection. Anything the writer remembers from its last reservation may be out
    // of date by now.
    if (!step.sql.empty()) {
      vtest::exec(kept, step.sql);
      vtest::exec(once, step.sql);
    }
    if (!step.stored_id.empty()) {
      storage::DocumentFileStats stats{"ab", 1, 2};
      auto gone = storage::file_identity(kept);
      ASSERT_TRUE(gone);
      storage::ImportStore checks;
      // The store is told which file it is meant for. The identity is read just before the call
      // and therefore matches, so the outcome must be Stored.
      checks.database = *gone;
      auto stored = writer.store(root, step.stored_id, root / "a.pdf", "T", 1, stats, {}, "t", checks);
      ASSERT_TRUE(stored.ok()) << stored.error();
      EXPECT_EQ(*stored, storage::StoreOutcome::Stored);
      ASSERT_TRUE(
          storage::replace_document_atomically(once, root, step.stored_id, root / "a.pdf", "T", 1, stats, {}, "t").ok());
      continue;
    }
    auto a = writer.reserve_document_id(step.prefix);
    auto b = storage::reserve_next_document_id(once, step.prefix);
    ASSERT_TRUE(a.ok() && b.ok()) << step.what;
    // Comparing the two answers, not fixed strings, ties the writer to the one-shot call. Traced
    // through, the steps give P-0, P-1, P-8, P-13 and Q-14. With the stored suffix deleted, the
    // highest id in a row is P-12, so P-13 comes again. After P-40 is stored, P-41 and P-42
    // follow.
    EXPECT_EQ(*a, *b) << step.what;
  }
  // The last id was P-42, so 43 is next. This also shows that the writer saves the suffix in the
  // file and does not merely count in memory.
  EXPECT_EQ(vtest::query_text(kept, "SELECT value FROM library_kv WHERE key = 'next_document_suffix'"), "43");
}

// A library deleted and made anew at the same path while the writer holds
// the old file open: reservations go to the new file, stores to neither.
TEST(ImportWriter, AFileReplacedUnderItIsOpenedAnewForReservationsAndRefusedForStores) {
  TempDir dir;
  const fs::path db = dir / "lib.sqlite";
  const fs::path root = dir / "Library";
  fs::create_directories(root);
  std::ofstream(root / "a.pdf") << "%PDF a";
  ASSERT_TRUE(storage::init_db(db).ok());
  const auto first = storage::file_identity(db);
  storage::ImportWriter writer(db);
  EXPECT_EQ(*writer.reserve_document_id("P"), "P-0");
  EXPECT_EQ(*writer.reserve_document_id("P"), "P-1");

  // The side files must go too. They belong to the old database, and SQLite would look at them
  // when it opens the new one at the same path.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.native() + suffix);
  ASSERT_TRUE(storage::init_db(db).ok());
  // The rest of the test rests on this: if both files had the same identity, the writer could not
  // tell that the library was replaced.
  ASSERT_NE(storage::file_identity(db), first);
  // P-0, not P-2: the count comes from the new file, and the old connection's state does not carry
  // over.
  EXPECT_EQ(*writer.reserve_document_id("P"), "P-0");
  EXPECT_EQ(vtest::query_text(db, "SELECT value FROM library_kv WHERE key = 'next_document_suffix'"), "1");

  storage::ImportStore checks;
  // These checks still name the deleted file, as an import begun before the replacement would.
  checks.database = *first;
  storage::DocumentFileStats stats{"ab", 1, 2};
  auto stored = writer.store(root, "P-0", root / "a.pdf", "T", 1, stats, {vtest::make_chunk("c", "", {1.0f})}, "t",
                             checks);
  ASSERT_TRUE(stored.ok()) << stored.error();
  // The refusal is an outcome, not an error: the result is ok and the value says why nothing was
  // stored. Callers must look at both.
  EXPECT_EQ(*stored, storage::StoreOutcome::DatabaseGone);
  EXPECT_EQ(vtest::query_int(db, "SELECT COUNT(*) FROM document_metadata"), 0);
}

// Each stored row is found in the word index under its own rowid, whether
// the document is new or replaces itself, and the index's watermark covers
// every row.
TEST(ImportWriter, EveryStoredRowIsInTheWordIndexUnderItsOwnRowid) {
  TempDir dir;
  const fs::path db = dir / "lib.sqlite";
  const fs::path root = dir / "Library";
  fs::create_directories(root);
  std::ofstream(root / "a.pdf") << "%PDF a";
  std::ofstream(root / "b.pdf") << "%PDF b";
  ASSERT_TRUE(storage::init_db(db).ok());
  storage::ImportWriter writer(db);
  storage::ImportStore checks;
  checks.database = *storage::file_identity(db);
  storage::DocumentFileStats stats{"ab", 1, 2};

  // Chunk k's own word: unlike every other word from its first characters
  // on, since the index may widen a word to the words sharing its start.
  auto own_word = [](const std::string& word, int k) {
    // For k = 0 and 1, "alpha" gives aazqalpha and abzqalpha. The first letter tells the stores
    // apart and the second the chunks, so no word is a prefix of another. k must stay below 26 to
    // remain within the letters, and the largest store here uses exactly 26 chunks.
    return std::string(1, word[0]) + static_cast<char>('a' + k) + "zq" + word;
  };
  auto chunks_named = [&](const std::string& doc, const std::string& word, int n) {
    std::vector<vector_db::VectorChunk> out;
    for (int k = 0; k < n; ++k) {
      auto c = vtest::make_chunk(doc + "-c" + std::to_string(k), "", {1.0f, 0.5f}, 1, static_cast<std::uint32_t>(k));
      c.content = "the " + own_word(word, k) + " of the paper";
      out.push_back(std::move(c));
    }
    return out;
  };
  struct Store {
    std::string id;
    fs::path pdf;
    std::string word;
    int chunks;
  };
  // P-0 is stored twice with P-1 in between. The second time it reuses the chunk ids P-0-c0 to
  // P-0-c19 with new words and has six chunks fewer, so the index has to follow both the removed
  // and the new rows.
  for (const Store& s : {Store{"P-0", root / "a.pdf", "alpha", 26}, Store{"P-1", root / "b.pdf", "beta", 12},
                         Store{"P-0", root / "a.pdf", "gamma", 20}}) {
    auto stored = writer.store(root, s.id, s.pdf, "T", 1, stats, chunks_named(s.id, s.word, s.chunks), "t", checks);
    ASSERT_TRUE(stored.ok()) << stored.error();
  }

  auto conn = vtest::open_raw(db);
  for (auto [doc, word, n] : {std::tuple{"P-0", "gamma", 20}, std::tuple{"P-1", "beta", 12}}) {
    for (int k = 0; k < n; ++k) {
      const std::string chunk_id = std::string(doc) + "-c" + std::to_string(k);
      const std::string term = own_word(word, k);
      // The match expression is built with the library's own functions, not by hand, so any
      // widening of words applies here too.
      auto scratch = vector_db::search::build_hybrid_keyword_scratch(term, false, 10, std::nullopt);
      ASSERT_TRUE(scratch.ok()) << scratch.error();
      auto expr = vector_db::chunk_terms::match_expression(*scratch);
      ASSERT_TRUE(expr && !expr->empty()) << term;
      auto st = conn.prepare(std::string("SELECT rowid FROM ") + vector_db::chunk_terms::kTable + " WHERE " +
                             vector_db::chunk_terms::kTable + " MATCH ?1 ORDER BY rowid");
      ASSERT_TRUE(st.ok()) << st.error();
      ASSERT_TRUE(st->bind_text(1, *expr).ok());
      std::vector<std::int64_t> named;
      while (*st->step()) named.push_back(st->column_int64(0));
      const auto rowid = vtest::query_int(db, "SELECT rowid FROM vector_chunks WHERE id = '" + chunk_id + "'");
      // The whole list is compared, so a stale or foreign row that matches the word fails the test
      // just as a missing one does.
      EXPECT_EQ(named, std::vector<std::int64_t>{rowid}) << term;
    }
  }
  // The watermark must equal the highest rowid. If it were lower, rows already in the index would
  // look as if they had not been read yet.
  EXPECT_EQ(vector_db::chunk_terms::read_upto(conn), vtest::query_int(db, "SELECT MAX(rowid) FROM vector_chunks"));
}

// The flag is a row that exists or does not: setting writes "1" and clearing deletes the row, so
// there is no stored "0". Without a database path both calls succeed and do nothing.
TEST(FolderImportFlag, SetAndClear) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  ASSERT_TRUE(storage::set_folder_import_in_progress(db, false).ok()) << "clearing an unset flag succeeds";
  ASSERT_TRUE(storage::set_folder_import_in_progress(db, true).ok());
  EXPECT_EQ(*storage::get_library_kv(db, "folder_import_in_progress"), std::optional<std::string>("1"));
  ASSERT_TRUE(storage::set_folder_import_in_progress(db, false).ok());
  EXPECT_FALSE(storage::get_library_kv(db, "folder_import_in_progress")->has_value());
  EXPECT_TRUE(storage::set_folder_import_in_progress(std::nullopt, true).ok());
  EXPECT_TRUE(storage::set_folder_import_in_progress(std::nullopt, false).ok());
}

TEST(FolderImportFlag, ClearingRetriesWhileAnotherWriterHoldsTheLock) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  ASSERT_TRUE(storage::set_folder_import_in_progress(db, true).ok());

  std::vector<std::chrono::milliseconds> pauses;
  // The callback takes the place of the real pause, so the waits are recorded and the test does
  // not sleep through them.
  storage::testing::ScopedTimingOverride fast(20, [&](std::chrono::milliseconds d) { pauses.push_back(d); });
  auto holder = vtest::open_raw(db);
  // BEGIN IMMEDIATE takes the write lock at once, before anything is written, so the deletion
  // finds the file locked.
  ASSERT_TRUE(holder.execute_batch("BEGIN IMMEDIATE").ok());

  auto r = storage::set_folder_import_in_progress(db, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "delete_library_kv: database is locked");
  // Each wait is 50 ms longer than the one before, and after the third the lock error is returned
  // to the caller.
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(50), std::chrono::milliseconds(100),
                                                             std::chrono::milliseconds(150)}));

  // The writer lets go during the pauses: a later attempt succeeds.
  pauses.clear();
  storage::testing::ScopedTimingOverride release(20, [&](std::chrono::milliseconds d) {
    pauses.push_back(d);
    // The lock is released during the second pause. The attempt after the first pause therefore
    // still fails and the next one succeeds, which makes exactly two pauses.
    if (pauses.size() == 2) (void)holder.execute_batch("COMMIT");
  });
  ASSERT_TRUE(storage::set_folder_import_in_progress(db, false).ok());
  EXPECT_EQ(pauses.size(), 2u);
  EXPECT_FALSE(storage::get_library_kv(db, "folder_import_in_progress")->has_value());
}

// Only a lock held by another connection is waited out; a failure whose text
// merely reads like one (here a trigger's message) is answered at once.
TEST(FolderImportFlag, ClearingDoesNotRetryAFailureThatOnlyReadsLikeALock) {
  TempDir dir;
  fs::path db = dir / "lib.sqlite";
  ASSERT_TRUE(storage::set_folder_import_in_progress(db, true).ok());
  vtest::exec(db,
              "CREATE TRIGGER keep_flag BEFORE DELETE ON library_kv "
              "BEGIN SELECT RAISE(ABORT, 'database is locked'); END;");

  std::vector<std::chrono::milliseconds> pauses;
  storage::testing::ScopedTimingOverride fast(20, [&](std::chrono::milliseconds d) { pauses.push_back(d); });
  auto r = storage::set_folder_import_in_progress(db, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "delete_library_kv: database is locked");
  EXPECT_TRUE(pauses.empty());
}

}  // namespace
