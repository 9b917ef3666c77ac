// The document listings over libraries made by SQL: the search conditions,
// pages and counts, the entries built from chunk-only ids, blank titles and
// page counts, and the summary members copied from info.json.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "library/common.h"
#include "library/documents.h"
#include "library/info_json.h"
#include "library_support.h"
#include "platform/json.h"

namespace {

namespace fs = std::filesystem;
namespace docs = commands::library::documents;
namespace common = commands::library::common;
using libtest::sql_int;
using libtest::sql_text;
using testing_support::write_file;

// Gives the listing tests a database they fill with plain SQL, and short calls for the full list,
// a page and the count. A failed call is recorded as a test failure and gives an empty result, so
// the test goes on without reading a value that is not there.
class Listing : public libtest::LibraryTest {
 protected:
  fs::path db;

  // A registered library whose stored paths need no migration.
  void make(const std::string& name = "papers") {
    // doc() and chunk() write to this path, so a test calls make() before either of them.
    db = make_db(name);
    vtest::exec(db, "INSERT INTO library_kv (key, value) VALUES ('paths_relative_v1', '1')");
    init();
  }
  // Title and page count are optional, so a test can store a missing value as well as an empty
  // text or a zero. The listings treat these differently.
  void doc(const std::string& id, const std::string& path, std::optional<std::string> title = std::nullopt,
           std::optional<std::int64_t> pages = std::nullopt) {
    vtest::exec(db, "INSERT INTO document_metadata (document_id, file_path, title, total_pages) VALUES (" +
                        sql_text(id) + ", " + sql_text(path) + ", " + sql_text(title) + ", " + sql_int(pages) + ")");
  }
  // Adds no metadata row. A document id that is not also given to doc() is known from its chunks
  // alone, and its page count has to come from their page numbers. The one-byte embedding is a
  // filler.
  void chunk(const std::string& id, const std::string& doc_id, int page) {
    vtest::exec(db, "INSERT INTO vector_chunks (id, document_id, content, page_number, chunk_index, embedding) "
                    "VALUES (" + sql_text(id) + ", " + sql_text(doc_id) + ", 't', " + std::to_string(page) +
                        ", 0, x'00')");
  }

  // Runs f with standard error captured and thrown away. GoogleTest allows one such capture at a
  // time, so f must not start another, and code that needs the lines has to capture them itself.
  template <class F>
  static auto quiet(F f) {
    ::testing::internal::CaptureStderr();
    auto r = f();
    ::testing::internal::GetCapturedStderr();
    return r;
  }
  std::vector<types::ImportResult> all(const std::string& name = "papers") {
    auto r = quiet([&] { return docs::get_library_documents_sync(name); });
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<types::ImportResult>{};
  }
  // Takes "papers" as the library, the name make() uses by default.
  std::vector<types::ImportResult> page(std::uint32_t offset, std::uint32_t limit,
                                        std::optional<std::string> search = std::nullopt) {
    auto r = quiet([&] { return docs::get_library_documents_page_sync("papers", offset, limit, search); });
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<types::ImportResult>{};
  }
  std::uint64_t count(std::optional<std::string> search = std::nullopt) {
    auto r = quiet([&] { return docs::count_library_documents_sync("papers", search); });
    EXPECT_TRUE(r) << r.error();
    return r ? *r : 0;
  }
  // Keeps the order of the entries, so a comparison of ids also checks the sorting.
  static std::vector<std::string> ids(const std::vector<types::ImportResult>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.document_id);
    return out;
  }
  // Returns a pointer into the given vector, or nullptr when the id is absent. The vector must
  // outlive the pointer, so the result of all() or page() has to be stored first.
  static const types::ImportResult* find(const std::vector<types::ImportResult>& entries, const std::string& id) {
    for (const auto& e : entries) {
      if (e.document_id == id) return &e;
    }
    return nullptr;
  }
};

TEST(SearchConditions, WordsEscapesAndTheEightWordLimit) {
  // One such fragment is added for each word, and the fragments are joined by AND, so each word
  // must match. The two placeholders are the title and the stored path, which is why each word
  // appears twice in the parameters.
  const std::string fragment =
      " AND (LOWER(COALESCE(title, '')) LIKE ? ESCAPE '\\' OR LOWER(file_path) LIKE ? ESCAPE '\\')";
  EXPECT_EQ(common::library_metadata_search_sql(std::nullopt), common::MetadataSearchSql{});
  // U+3000, the ideographic space, counts as blank, so this search has no words and gives the same
  // empty condition as no search.
  EXPECT_EQ(common::library_metadata_search_sql(" \t\u3000 "), common::MetadataSearchSql{});

  // The no-break space U+00A0 separates words like an ordinary one, and the words are lowered to
  // fit the LOWER() in the clause.
  auto two = common::library_metadata_search_sql("  Cell\u00a0BIOLOGY ");
  EXPECT_EQ(two.clause, fragment + fragment);
  EXPECT_EQ(two.params, (std::vector<std::string>{"%cell%", "%cell%", "%biology%", "%biology%"}));

  auto special = common::library_metadata_search_sql("%_\\ \u00c9TUDE");
  EXPECT_EQ(special.params,
            (std::vector<std::string>{"%\\%\\_\\\\%", "%\\%\\_\\\\%", "%\u00e9tude%", "%\u00e9tude%"}));

  // Eight words with two parameters each make 16. The ninth and tenth words are dropped without an
  // error.
  auto ten = common::library_metadata_search_sql("w1 w2 w3 w4 w5 w6 w7 w8 w9 w10");
  EXPECT_EQ(ten.params.size(), 16u);
  EXPECT_EQ(ten.params.back(), "%w8%");
}

TEST_F(Listing, ALibraryWithoutADatabaseListsNothing) {
  // make() is not called, so there is no library database. The full list, a searched page and the
  // count must each succeed with nothing rather than fail.
  init();
  EXPECT_TRUE(all("nothing").empty());
  auto r = quiet([] { return docs::get_library_documents_page_sync("nothing", 0, 50, "x"); });
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  auto n = quiet([] { return docs::count_library_documents_sync("nothing", std::nullopt); });
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
}

TEST_F(Listing, SearchWordsMatchLiterallyInTitleOrStoredPath) {
  make();
  // The root contains a search word on purpose. If paths were resolved before matching, "biology"
  // would also find x.pdf and the other relative paths.
  set_root(db, "/data/biology");
  doc("lit", "a.pdf", "Yield of 100%_\\ done");
  doc("near", "b.pdf", "Yield of 100ab\\ done");
  doc("pct", "c.pdf", "Yield of 100%x\\ done");
  // "biology" occurs only in the path of this document, so a search for both words shows that one
  // word may match in the title and another in the path, in either order.
  doc("both", "biology/cells.pdf", "Cell Structure");
  doc("title-only", "x.pdf", "Cell");
  doc("path-only", "biology/y.pdf", "Tissue");

  struct Case {
    std::string search;
    std::vector<std::string> ids;
  } cases[] = {
      {"%_\\", {"lit"}},
      {"_", {"lit"}},
      {"cell biology", {"both"}},
      {"BIOLOGY cell", {"both"}},
      {"biology", {"both", "path-only"}},  // the stored path, not the one resolved against the root
      {" ", {"both", "lit", "near", "path-only", "pct", "title-only"}},
  };
  // The page and the count must apply the same condition. A count that differed would give a pager
  // too many pages or too few.
  for (const auto& c : cases) {
    EXPECT_EQ(ids(page(0, 50, c.search)), c.ids) << c.search;
    EXPECT_EQ(count(c.search), c.ids.size()) << c.search;
  }
}

TEST_F(Listing, PagesAddUpToTheCountInDocumentIdOrder) {
  make();
  std::string values;
  // Every third row is titled "keep me": i = 0, 3, ... 204, which makes 69 of the 205.
  for (int i = 0; i < 205; ++i) {
    values += std::string(values.empty() ? "" : ",") + "('pdf-" + std::to_string(i) + "', 'p" + std::to_string(i) +
              ".pdf', '" + (i % 3 == 0 ? "keep me" : "other") + "', 3)";
  }
  vtest::exec(db, "INSERT INTO document_metadata (document_id, file_path, title, total_pages) VALUES " + values);

  // Ids are ordered as text, so "pdf-10" comes before "pdf-2".
  EXPECT_EQ(ids(page(0, 3)), (std::vector<std::string>{"pdf-0", "pdf-1", "pdf-10"}));
  // The limit is held between 1 and 200: 0 gives one row and 1000 gives 200. The page from offset
  // 200 then has the 5 rows left of 205.
  EXPECT_EQ(page(0, 0).size(), 1u);
  EXPECT_EQ(page(0, 1000).size(), 200u);
  EXPECT_EQ(page(200, 1000).size(), 5u);

  std::size_t paged = 0;
  std::vector<std::string> seen;
  // The step equals the page size, so the pages neither overlap nor leave gaps. Nine pages of 7
  // and one of 6 make 69, and the page at offset 70 is empty and ends the loop.
  for (std::uint32_t offset = 0;; offset += 7) {
    auto p = page(offset, 7, "KEEP");
    if (p.empty()) break;
    paged += p.size();
    for (auto& e : p) seen.push_back(e.document_id);
  }
  EXPECT_EQ(paged, count("KEEP"));
  EXPECT_EQ(paged, 69u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(count(), 205u);
}

TEST_F(Listing, ChunkOnlyDocumentsGetDerivedNamesAndIgnoreTheSearch) {
  make();
  // Two chunks of one document, on pages 2 and 9. They give one entry whose page count is the
  // highest page, 9.
  chunk("c1", "pdf-17-4", 2);
  chunk("c2", "pdf-17-4", 9);
  chunk("c3", "pdf-x-abc", 1);
  chunk("c4", "notes-2", 3);
  chunk("c5", "/data/papers/paper.pdf", 4);
  chunk("c6", "plain", 1);

  // Names are derived from the id alone. "pdf-17-4" ends in a number counted from zero and becomes
  // "Document 5", while "pdf-x-abc" keeps its last part as it is. "notes-2" loses its number,
  // "plain" has none to lose, and an id that is a path serves as the file path and gives its stem
  // as the title.
  const std::string want =
      "[{\"document_id\":\"/data/papers/paper.pdf\",\"title\":\"paper\",\"file_path\":\"/data/papers/paper.pdf\","
      "\"total_pages\":4,\"chunks\":[],\"abstract\":null},"
      "{\"document_id\":\"notes-2\",\"title\":\"notes\",\"file_path\":\"notes.pdf\",\"total_pages\":3,\"chunks\":[],"
      "\"abstract\":null},"
      "{\"document_id\":\"pdf-17-4\",\"title\":\"Document 5\",\"file_path\":\"Document 5.pdf\",\"total_pages\":9,"
      "\"chunks\":[],\"abstract\":null},"
      "{\"document_id\":\"pdf-x-abc\",\"title\":\"Document abc\",\"file_path\":\"Document abc.pdf\","
      "\"total_pages\":1,\"chunks\":[],\"abstract\":null},"
      "{\"document_id\":\"plain\",\"title\":\"plain\",\"file_path\":\"plain.pdf\",\"total_pages\":1,\"chunks\":[],"
      "\"abstract\":null}]";
  // The search matches none of these documents, yet all five are listed and counted.
  EXPECT_EQ(platform::json::to_json(page(0, 50, "nothing matches this")), want);
  EXPECT_EQ(count("nothing matches this"), 5u);
  auto listed = all();
  // The full list is put in id order here before the comparison, so this check says nothing about
  // its own order.
  std::sort(listed.begin(), listed.end(),
            [](const auto& a, const auto& b) { return a.document_id < b.document_id; });
  EXPECT_EQ(platform::json::to_json(listed), want);
}

TEST_F(Listing, BlankTitlesAndPageCountsDifferBetweenTheFullListAndAPage) {
  make();
  // Relative stored paths are joined to this root, while "/abs/NoTitle.pdf" is absolute and stays
  // as stored.
  set_root(db, "/lib");
  doc("spaces", "sub/Spaced.Name.pdf", "   ", 0);
  doc("null", "/abs/NoTitle.pdf", std::nullopt, std::nullopt);
  doc("empty", "e.pdf", "", 7);
  // The full list replaces a title or page count only when it is NULL, and keeps blank titles and
  // a count of 0. A page also treats blank titles as missing and takes the file stem, and raises
  // the count to at least 1. The file path is the same in both.
  struct Want {
    const char* id;
    const char* list_title;
    std::uint32_t list_pages;
    const char* page_title;
    std::uint32_t page_pages;
    const char* path;
  } wants[] = {
      {"spaces", "   ", 0, "Spaced.Name", 1, "/lib/sub/Spaced.Name.pdf"},
      {"null", "NoTitle", 1, "NoTitle", 1, "/abs/NoTitle.pdf"},
      {"empty", "", 7, "e", 7, "/lib/e.pdf"},
  };
  auto listed = all();
  auto paged = page(0, 10);
  for (const auto& w : wants) {
    const auto* l = find(listed, w.id);
    const auto* p = find(paged, w.id);
    ASSERT_TRUE(l && p) << w.id;
    EXPECT_EQ(l->title, w.list_title) << w.id;
    EXPECT_EQ(l->total_pages, w.list_pages) << w.id;
    EXPECT_EQ(l->file_path, w.path) << w.id;
    EXPECT_EQ(p->title, w.page_title) << w.id;
    EXPECT_EQ(p->total_pages, w.page_pages) << w.id;
    EXPECT_EQ(p->file_path, w.path) << w.id;
  }
}

TEST_F(Listing, SummaryMembersComeFromInfoJsonByRelativeKey) {
  make();
  // The keys in info.json are relative to the library root, so the root must be the folder that
  // holds the PDFs for "2021/a.pdf" to find its document.
  set_root(db, folder().string());
  pdf("2021/a.pdf");
  pdf("b.pdf");
  doc("pdf-1", "2021/a.pdf", "Database title", 3);
  doc("pdf-2", "b.pdf", "Kept title", 2);
  doc("pdf-3", "c.pdf", "Unmatched", 1);
  const fs::path info = data() / "libraries" / "papers" / "info.json";
  write_file(info, R"({
    "2021/a.pdf": {"title": "Summary title", "abstract": "never copied", "doi": "10.1/a", "cited_by_count": 0,
                   "authors": [{"display_name": "Ann Lee"}], "mesh_terms": ["Cells"], "unknown": [1, 2]},
    "b.pdf": {"title": "", "journal": "J", "mesh_terms": null}
  })");
  // The first entry takes the summary title, and its citation count of 0 is written rather than
  // dropped. The abstract stays null although the summary has one, and the unknown member does not
  // appear. In the second, an empty summary title leaves the database title in place and a null
  // mesh_terms is left out. The third has no summary and gets no extra members.
  const std::string want =
      "[{\"document_id\":\"pdf-1\",\"title\":\"Summary title\",\"file_path\":\"" + (folder() / "2021/a.pdf").string() +
      "\",\"total_pages\":3,\"chunks\":[],\"abstract\":null,\"doi\":\"10.1/a\",\"cited_by_count\":0,"
      "\"authors\":[{\"display_name\":\"Ann Lee\"}],\"mesh_terms\":[\"Cells\"]},"
      "{\"document_id\":\"pdf-2\",\"title\":\"Kept title\",\"file_path\":\"" + (folder() / "b.pdf").string() +
      "\",\"total_pages\":2,\"chunks\":[],\"abstract\":null,\"journal\":\"J\"},"
      "{\"document_id\":\"pdf-3\",\"title\":\"Unmatched\",\"file_path\":\"" + (folder() / "c.pdf").string() +
      "\",\"total_pages\":1,\"chunks\":[],\"abstract\":null}]";
  EXPECT_EQ(platform::json::to_json(page(0, 10)), want);

  // One invalid summary anywhere: no summary members at all, and no error.
  write_file(info, R"({"2021/a.pdf": {"title": "Summary title"}, "z.pdf": {"title": "Z", "cited_by_count": -1}})");
  // The bad entry belongs to z.pdf, which is not in the database, yet it costs a.pdf its summary
  // as well. The listing falls back to the database title.
  auto plain = page(0, 10);
  EXPECT_EQ(plain[0].title, "Database title");
  EXPECT_FALSE(plain[0].doi);
}

TEST_F(Listing, SummariesFollowInfoJsonAndItsJournal) {
  make();
  set_root(db, folder().string());
  pdf("a.pdf");
  pdf("b.pdf");
  doc("pdf-1", "a.pdf", "Database title a", 1);
  doc("pdf-2", "b.pdf", "Database title b", 1);
  const fs::path info = data() / "libraries" / "papers" / "info.json";
  write_file(info, R"({"a.pdf": {"title": "First summary"}})");
  // Asks for a new page on each call, so the comparisons below see what the listing answers after
  // each change.
  auto titles = [&] {
    std::vector<std::string> out;
    for (const auto& e : page(0, 10)) out.push_back(e.title);
    return out;
  };
  EXPECT_EQ(titles(), (std::vector<std::string>{"First summary", "Database title b"}));
  // A summary added through the journal is listed at once.
  commands::library::info_json::DocumentSummary b;
  // This goes through add_summary_members() and leaves the text of info.json as it was, so a
  // listing that watched that file alone would miss it.
  b.title = "Journal summary";
  ASSERT_TRUE(commands::library::info_json::add_summary_members(
                  "papers", {commands::library::info_json::summary_member_json("b.pdf", b)})
                  .ok());
  EXPECT_EQ(titles(), (std::vector<std::string>{"First summary", "Journal summary"}));
  // So is the file written anew, even at the same size; the journal stays.
  write_file(info, R"({"a.pdf": {"title": "Other summary"}})");
  // "First" and "Other" have the same length, so the size of the file cannot reveal the change.
  // The summary for b.pdf is not in the new file and still comes from the journal.
  EXPECT_EQ(titles(), (std::vector<std::string>{"Other summary", "Journal summary"}));
}

// What the listings keep between calls (the set-up of the database, the
// summaries, the full list's written answer) must follow every change: after
// each, the full list, a page and the count show the library as it is now,
// and the kept answer is the full list byte for byte, still with its start
// and done lines. Each change comes after calls that filled what is kept.
TEST_F(Listing, TheKeptAnswerFollowsEveryChange) {
  make();
  set_root(db, folder().string());
  pdf("a.pdf");
  pdf("b.pdf");
  doc("pdf-1", "a.pdf", "Alpha", 1);
  const fs::path info = data() / "libraries" / "papers" / "info.json";
  write_file(info, R"({"a.pdf": {"title": "Summary alpha"}})");
  // The second library root, used by a later change. It holds an a.pdf but no b.pdf.
  testing_support::TempDir moved;
  testing_support::write_file(moved.path() / "a.pdf", "%PDF-1.4 test\n");
  const std::string f = folder().string() + "/", m = moved.path().string() + "/";
  // Returns the written answer together with the lines logged while making it. It captures
  // standard error itself instead of using quiet(), because the loop below checks those lines.
  auto written = [] {
    ::testing::internal::CaptureStderr();
    auto r = docs::get_library_documents_json_sync("papers");
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r) << r.error();
    return std::make_pair(r ? *r->text : std::string(), lines);
  };
  auto shown = [](const std::vector<types::ImportResult>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.title + " @ " + e.file_path);
    return out;
  };
  // The changes build on each other: each starts from the state the one before left, and listed is
  // the whole library after it. Moving or removing an entry alters what the later ones must
  // expect.
  struct Change {
    const char* what;
    // Called in the loop, not while the table is built, so the captured paths and folders must
    // live until the loop ends.
    std::function<void()> change;
    std::vector<std::string> listed;  // title @ file path, in document id order
  };
  const std::vector<Change> changes = {
      {"nothing changed", [] {}, {"Summary alpha @ " + f + "a.pdf"}},
      {"a row added", [&] { doc("pdf-2", "b.pdf", "Beta", 2); },
       {"Summary alpha @ " + f + "a.pdf", "Beta @ " + f + "b.pdf"}},
      // The same size and, most likely, the same clock tick as the listing
      // before: only the commit tells.
      {"a title changed in place",
       [&] { vtest::exec(db, "UPDATE document_metadata SET title = 'Gamma' WHERE document_id = 'pdf-2'"); },
       {"Summary alpha @ " + f + "a.pdf", "Gamma @ " + f + "b.pdf"}},
      {"a commit from another process",
       [&] {
         // The commit is made through a connection in another process, so nothing inside this one
         // can announce it. The listing has to learn of it from the database.
         const auto run = testing_support::run_command(
             std::string(testing_support::kPython) + " -c " +
             testing_support::sh_quote("import sqlite3, sys\n"
                                       "c = sqlite3.connect(sys.argv[1])\n"
                                       "c.execute(\"UPDATE document_metadata SET title = 'Delta' "
                                       "WHERE document_id = 'pdf-2'\")\n"
                                       "c.commit()\n") +
             " " + testing_support::sh_quote(db.string()));
         // ASSERT leaves only this lambda when it fails. The checks in the loop still run for the
         // change.
         ASSERT_EQ(run.status, 0) << run.err;
       },
       {"Summary alpha @ " + f + "a.pdf", "Delta @ " + f + "b.pdf"}},
      {"a summary added through the journal",
       [&] {
         // The summary title covers the database title "Delta" without replacing it. When the root
         // moves away from b.pdf below, "Delta" is shown again.
         commands::library::info_json::DocumentSummary b;
         b.title = "Journal beta";
         ASSERT_TRUE(commands::library::info_json::add_summary_members(
                         "papers", {commands::library::info_json::summary_member_json("b.pdf", b)})
                         .ok());
       },
       {"Summary alpha @ " + f + "a.pdf", "Journal beta @ " + f + "b.pdf"}},
      {"the summary file written anew", [&] { write_file(info, R"({"a.pdf": {"title": "Other alpha"}})"); },
       {"Other alpha @ " + f + "a.pdf", "Journal beta @ " + f + "b.pdf"}},
      // The summaries are keyed relative to the root: b.pdf is not under the
      // new one, so its summary no longer applies.
      {"the library root moved", [&] { set_root(db, moved.path().string()); },
       {"Other alpha @ " + m + "a.pdf", "Delta @ " + m + "b.pdf"}},
      {"a row removed", [&] { vtest::exec(db, "DELETE FROM document_metadata WHERE document_id = 'pdf-1'"); },
       {"Delta @ " + m + "b.pdf"}},
      {"the last row removed, chunks left",
       [&] {
         // The 4 in "Document 4" comes from the id, whose last part 3 is counted from zero, and
         // not from the page number of the chunk.
         chunk("c1", "pdf-x-3", 4);
         vtest::exec(db, "DELETE FROM document_metadata");
       },
       {"Document 4 @ Document 4.pdf"}},
      {"the library deleted and made anew at its path",
       [&] {
         // The write-ahead log and its shared-memory file go with the database, since SQLite could
         // otherwise apply leftovers of the old library to the new one. Removing a file that does
         // not exist is no error here.
         for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
         make_library(db, 0);
         // The root was stored in the deleted database, so it has to be set again before relative
         // paths resolve.
         set_root(db, folder().string());
         doc("pdf-9", "c.pdf", "Anew", 1);
       },
       {"Anew @ " + f + "c.pdf"}},
  };
  for (const auto& [what, change, listed] : changes) {
    SCOPED_TRACE(what);
    change();
    // The first answer after a change must equal a freshly written full list. The second, with
    // nothing changed in between, must repeat it byte for byte.
    const auto [first, first_lines] = written();
    EXPECT_EQ(first, platform::json::to_json(all()));
    EXPECT_EQ(shown(all()), listed);
    EXPECT_EQ(shown(page(0, 10)), listed);
    EXPECT_EQ(count(), listed.size());
    const auto [again, again_lines] = written();
    EXPECT_EQ(again, first);
    // rfind with position 0 looks at the very beginning, so the start line must come first, while
    // the done line may stand anywhere after it.
    EXPECT_EQ(again_lines.rfind("[get_library_documents] start library=papers\n", 0), 0u) << again_lines;
    EXPECT_NE(again_lines.find("[get_library_documents] done library=papers docs="), std::string::npos) << again_lines;
  }
}

TEST_F(Listing, TheKeptAnswerFollowsALibraryMadeAnewAtItsPath) {
  make();
  doc("pdf-1", "/x/a.pdf", "Old", 1);
  auto text = [] {
    auto r = quiet([] { return docs::get_library_documents_json_sync("papers"); });
    EXPECT_TRUE(r) << r.error();
    return r ? *r->text : std::string();
  };
  // The quotes are part of the search, so it matches "Old" as a complete JSON value and not as
  // part of a longer title.
  EXPECT_NE(text().find("\"Old\""), std::string::npos);
  const fs::path fresh = db.string() + ".new";
  fs::copy_file(db, fresh);
  vtest::exec(fresh, "UPDATE document_metadata SET title = 'New'");
  // The rename puts a different file at the same path in one step. A connection still open on the
  // old file would go on reading "Old", so the listing must notice that the path now leads to
  // another file.
  fs::rename(fresh, db);
  EXPECT_NE(text().find("\"New\""), std::string::npos);
}

}  // namespace
