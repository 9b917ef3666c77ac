// info.json: the summary record's written form, what each of the three
// readers refuses, the summary merge (also into a file that cannot be read),
// and the guard that ends a folder import's append mode.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "library/info_json.h"
#include "library/import/enrichment.h"
#include "library_support.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace ij = library::info_json;
namespace en = library::import::enrichment;
using testing_support::read_file;
using testing_support::write_file;

// Covers reading and rewriting in one pass. Of the two "a.pdf" entries the later one wins, so
// "old" is gone. Keys come out sorted although "b.pdf" is read first. Members follow a fixed order
// and not the input's: publication_date, read after pmcid, is written after doi.
TEST(SummaryRecord, RewriteKeepsTheTableMembersInOrder) {
  const std::string in = R"({
    "b.pdf": {"mesh_terms": [], "cited_by_count": 0, "title": "B", "extra": {"x": [1]}},
    "a.pdf": {"title": "old"},
    "a.pdf": {"title": "A", "abstract": "Abs", "doi": "10.1/x", "journal": "J", "journal_field_percentile": 1,
              "journal_rank_in_library": 2, "authors": [{"display_name": "Ann Lee", "given_name": "Ann"}],
              "publication_year": -5, "volume": "3", "pages": "1\u20132", "metadata_source": "doi",
              "match_confidence": 0.5, "pmid": "1", "pmcid": "PMC1", "publication_date": "2020-01-02",
              "mesh_terms": ["Cells", "Mice"]}
  } )";
  auto map = ij::parse_summary_map(in);
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(ij::summary_map_json(*map),
            "{\n"
            "  \"a.pdf\": {\n"
            "    \"title\": \"A\",\n"
            "    \"abstract\": \"Abs\",\n"
            "    \"doi\": \"10.1/x\",\n"
            "    \"publication_date\": \"2020-01-02\",\n"
            "    \"journal\": \"J\",\n"
            "    \"journal_field_percentile\": 1.0,\n"
            "    \"journal_rank_in_library\": 2,\n"
            "    \"authors\": [\n"
            "      {\n"
            "        \"display_name\": \"Ann Lee\",\n"
            "        \"given_name\": \"Ann\"\n"
            "      }\n"
            "    ],\n"
            "    \"publication_year\": -5,\n"
            "    \"volume\": \"3\",\n"
            "    \"pages\": \"1\u20132\",\n"
            "    \"metadata_source\": \"doi\",\n"
            "    \"match_confidence\": 0.5,\n"
            "    \"pmid\": \"1\",\n"
            "    \"pmcid\": \"PMC1\",\n"
            "    \"mesh_terms\": [\n"
            "      \"Cells\",\n"
            "      \"Mice\"\n"
            "    ]\n"
            "  },\n"
            "  \"b.pdf\": {\n"
            "    \"title\": \"B\",\n"
            "    \"abstract\": null,\n"
            "    \"cited_by_count\": 0\n"
            "  }\n"
            "}");
}

// Which of the three readers accepts a file whose one summary is this.
TEST(SummaryReaders, Rejections) {
  // The flags give the expected verdict of the full map parser, of both listing readers, and of
  // the title and abstract reader. They run from strict to lenient: in each row, a file the writer
  // accepts is accepted by the listing, and what the listing accepts the last reader accepts too.
  // A count of -1, for example, stops the first two, while the last one passes it.
  struct Case {
    const char* what;
    std::string file;
    bool writer, listing, title_abstract;
  } cases[] = {
      {"plain", R"({"a": {"title": "T", "abstract": null}})", true, true, true},
      {"no title", R"({"a": {"abstract": "x"}})", false, true, true},
      {"null title", R"({"a": {"title": null}})", false, true, true},
      {"null mesh_terms", R"({"a": {"title": "T", "mesh_terms": null}})", false, true, true},
      {"negative count", R"({"a": {"title": "T", "cited_by_count": -1}})", false, false, true},
      {"fractional count", R"({"a": {"title": "T", "cited_by_count": 12.0}})", false, false, true},
      {"count as text", R"({"a": {"title": "T", "cited_by_count": "12"}})", false, false, true},
      {"null count", R"({"a": {"title": "T", "cited_by_count": null}})", true, true, true},
      {"fractional rank", R"({"a": {"title": "T", "journal_rank_in_library": 1.5}})", false, false, true},
      {"year out of range", R"({"a": {"title": "T", "publication_year": 3000000000}})", false, false, true},
      {"integer where a float goes", R"({"a": {"title": "T", "match_confidence": 1}})", true, true, true},
      {"author without display_name", R"({"a": {"title": "T", "authors": [{"family_name": "Lee"}]}})", false,
       false, true},
      {"title twice", R"({"a": {"title": "T", "title": "U"}})", false, false, false},
      {"abstract a number", R"({"a": {"title": "T", "abstract": 1}})", false, false, false},
      {"top level an array", R"([{"title": "T"}])", false, false, false},
      {"a summary that is not a record", R"({"a": "T"})", false, false, false},
      {"text after the object", R"({"a": {"title": "T"}} x)", false, false, false},
      {"white space after the object", "{\"a\": {\"title\": \"T\"}}\n\t ", true, true, true},
  };
  for (const auto& c : cases) {
    // The label is streamed into each check, because the loop would otherwise not show which row
    // failed.
    EXPECT_EQ(ij::parse_summary_map(c.file).ok(), c.writer) << c.what;
    EXPECT_EQ(ij::parse_listing_summaries(c.file).ok(), c.listing) << c.what;
    EXPECT_EQ(ij::ListingSummaries::read(c.file).ok(), c.listing) << c.what;
    EXPECT_EQ(ij::parse_title_abstract_summaries(c.file).ok(), c.title_abstract) << c.what;
  }
  auto syntax = ij::parse_title_abstract_summaries("{\n  \"a\": {\"title\": }\n}");
  ASSERT_FALSE(syntax);
  EXPECT_NE(syntax.error().find(" at line 2 column "), std::string::npos) << syntax.error();
  // A fault of a summary's shape is placed too: the enrichment logs it.
  EXPECT_EQ(ij::parse_summary_map("{\n  \"a\": {\"title\": \"T\", \"cited_by_count\": 12.0}\n}").error(),
            "invalid type: floating point `12.0`, expected u64 at line 2 column 44");
}

// The listing's quick reading must answer exactly as the full one: the
// same files accepted, the same summaries found.
TEST(SummaryReaders, TheQuickListingReadingAgreesWithTheFullOne) {
  // A hundred nested arrays inside a member the summary does not know. Both readers have to skip
  // it, so any depth limit must give the same verdict in each.
  std::string deep = "{\"a\": {\"title\": \"T\", \"x\": ";
  for (int i = 0; i < 100; ++i) deep += "[";
  for (int i = 0; i < 100; ++i) deep += "]";
  deep += "}}";
  const std::string files[] = {
      R"({})",
      " {\"a\": {}} ",
      "\xEF\xBB\xBF{\"a\": {\"title\": \"BOM\"}}",
      R"({"a\u0062": {"title": "escaped key"}})",
      R"({"a": {"t\u0069tle": "T", "title": "U"}})",
      R"({"a": {"title": "T\u00e9\ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t"}})",
      R"({"a": {"title": "\ud800"}})",
      R"({"a": {"title": "\udc00x"}})",
      R"({"a": {"title": "\u12G4"}})",
      R"({"a": {"title": "\x"}})",
      "{\"a\": {\"title\": \"tab\there\"}}",
      "{\"a\": {\"title\": \"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\"}}",
      "{\"a\": {\"title\": \"\xC0\xAF\"}}",
      "{\"a\": {\"title\": \"\xED\xA0\x80\"}}",
      "{\"a\": {\"title\": \"\xE9t\xE9\"}}",
      R"({"a": {"cited_by_count": -0}})",
      R"({"a": {"cited_by_count": 18446744073709551615}})",
      R"({"a": {"cited_by_count": 18446744073709551616}})",
      R"({"a": {"cited_by_count": 1e2}})",
      R"({"a": {"journal_rank_in_library": 4294967295}})",
      R"({"a": {"journal_rank_in_library": 4294967296}})",
      R"({"a": {"publication_year": -2147483648}})",
      R"({"a": {"publication_year": -2147483649}})",
      R"({"a": {"match_confidence": -0.5e-3, "journal_field_percentile": 1E+2}})",
      R"({"a": {"match_confidence": 1e400}})",
      R"({"a": {"x": 1e400}})",
      R"({"a": {"x": 123456789012345678901234567890}})",
      R"({"a": {"x": 1.5e-400}})",
      R"({"a": {"x": 01}})",
      R"({"a": {"x": 1.}})",
      R"({"a": {"x": -}})",
      R"({"a": {"x": [1, 2,]}})",
      R"({"a": {"x": tru}})",
      R"({"a": {"x": nullx}})",
      R"({"a": {"title": "T"},})",
      R"({"a": {"title": "T"}} {})",
      R"({"a": ["T", null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null]})",
      R"({"a": {"authors": [["Ann", null, null]]}})",
      R"({"a": {"authors": [{"display_name": "Ann", "display_name": "Bo"}]}})",
      R"({"a": {"authors": [{"display_name": null}]}})",
      R"({"a": {"authors": [{"display_name": "Ann", "orcid": {"x": [1]}}], "mesh_terms": ["M"]}})",
      R"({"a": {"mesh_terms": ["M", 1]}})",
      R"({"a": {"title": "first"}, "a": {"title": "second"}})",
      R"({"a": {"title": 1}, "a": {"title": "second"}})",
      deep,
  };
  for (const auto& f : files) {
    auto full = ij::parse_listing_summaries(f);
    auto quick = ij::ListingSummaries::read(f);
    // Has to be fatal: if only the full reader accepted the file, the lookups below would use a
    // quick result that holds an error.
    ASSERT_EQ(quick.ok(), full.ok()) << f;
    // The verdicts are equal at this point, so a refusal by one is a refusal by both and there is
    // nothing to compare.
    if (!full) continue;
    for (const auto& [key, summary] : *full) EXPECT_EQ(quick->find(key), summary) << f;
    EXPECT_FALSE(quick->find("not a key")) << f;
  }
}

class SummaryMerge : public libtest::LibraryTest {
 protected:
  fs::path info() const { return data() / "libraries" / "papers" / "info.json"; }
  // Sets the title alone, so the written record is the smallest one: a title and a null abstract.
  static ij::DocumentSummary summary(const std::string& title) {
    ij::DocumentSummary s;
    s.title = title;
    return s;
  }
};

TEST_F(SummaryMerge, TheFirstMergeCreatesTheFolderAndAMergeReplacesAnEntryWhole) {
  init();
  // The slash belongs to the key. "2021/a.pdf" becomes one flat member of info.json, not a folder.
  auto path = en::merge_summary_into_info_json("papers", "2021/a.pdf", summary("A"));
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, info());
  EXPECT_EQ(read_file(info()), "{\n  \"2021/a.pdf\": {\n    \"title\": \"A\",\n    \"abstract\": null\n  }\n}");

  // The file is replaced by hand to give the entry a citation count that the new summary lacks. A
  // merge member by member would keep the 7; replacing the entry whole drops it.
  write_file(info(), R"({"2021/a.pdf": {"title": "A", "cited_by_count": 7}, "b.pdf": {"title": "B"}})");
  auto again = summary("A2");
  again.abstract = "new";
  ASSERT_TRUE(en::merge_summary_into_info_json("papers", "2021/a.pdf", again));
  auto map = ij::parse_summary_map(read_file(info()));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("2021/a.pdf"), again) << "the old citation count is gone until the next enrichment";
  // Entries under other keys must come through the rewrite unchanged.
  EXPECT_EQ(map->at("b.pdf"), summary("B"));

  EXPECT_EQ(en::merge_summary_into_info_json("../x", "a.pdf", summary("A")).error(),
            "Invalid library name for path: ../x");
}

TEST_F(SummaryMerge, AnUnreadableFileIsKeptAsideBeforeTheMerge) {
  init();
  // This is well-formed JSON, but the full map parser refuses the negative count. Starting afresh
  // without a copy would lose the old summaries.
  const std::string broken = R"({"old.pdf": {"title": "Old", "cited_by_count": -1}})";
  write_file(info(), broken);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(en::merge_summary_into_info_json("papers", "a.pdf", summary("A")));
  write_file(info(), "{not json");
  ASSERT_TRUE(en::merge_summary_into_info_json("papers", "b.pdf", summary("B")));
  std::string err = ::testing::internal::GetCapturedStderr();

  // Only "b.pdf" is left, because the broken text written before the second merge had already
  // replaced the entry for "a.pdf". A merge into an unreadable file starts from an empty map.
  EXPECT_EQ(read_file(info()), "{\n  \"b.pdf\": {\n    \"title\": \"B\",\n    \"abstract\": null\n  }\n}");
  EXPECT_EQ(read_file(info().string() + ".unreadable"), broken) << "the first kept copy is never replaced";
  // The plain suffix is taken by the first copy, so numbering starts at 2.
  EXPECT_EQ(read_file(info().string() + ".unreadable.2"), "{not json");
  // Checks the message only up to the colon; the parser's reason follows it.
  EXPECT_NE(err.find("[side_files] kept unreadable " + info().string() + " as " + info().string() + ".unreadable: "),
            std::string::npos)
      << err;
}

// ------------------------------------------------------------ the folder-import guard

class FolderImportGuard : public libtest::LibraryTest {
 protected:
  fs::path db;
  void SetUp() override {
    LibraryTest::SetUp();
    db = make_db("papers");
    init();
  }
  // What an import sets up: the flag in the database and the append mode.
  void start_import() {
    // Replacing lets a second import start while the row is already there. Both imports share this
    // one row, so it cannot tell how many are running.
    vtest::exec(db, "INSERT OR REPLACE INTO library_kv (key, value) VALUES ('folder_import_in_progress', '1')");
    ASSERT_TRUE(handle().prepare_for_folder_import_append());
  }
  // Looks the library up anew on each call, so append mode set through one handle has to be
  // visible through the next.
  vector_db::VectorDB handle() {
    auto m = vector_db::get_vector_db_manager();
    return m->libraries.at("papers");
  }
  // Counts the row and ignores its value, so the flag is clear only once the row is deleted.
  bool flag_set() {
    return vtest::query_int(db, "SELECT COUNT(*) FROM library_kv WHERE key = 'folder_import_in_progress'") == 1;
  }
};

TEST_F(FolderImportGuard, OnlyTheLastOfTwoOverlappingImportsEndsTheFolderImport) {
  // The first import was force-cleared and winds down while a second starts.
  en::FolderImportChunkPolicyGuard old_run("papers", db);
  start_import();
  // Held by pointer so that the test can end this guard before its last checks.
  auto new_run = std::make_unique<en::FolderImportChunkPolicyGuard>("papers", db);
  start_import();

  // Two guards are counted in, and this takes the count from 2 to 1. If the repeated call counted
  // again, it would reach 0 and end append mode under the new run.
  old_run.finish();
  old_run.finish();  // a guard counts out once, whatever calls its finish
  EXPECT_TRUE(flag_set()) << "the old run must not clear the new run's flag";
  EXPECT_TRUE(handle().folder_import_append());

  new_run.reset();  // dropping the guard finishes it
  EXPECT_FALSE(flag_set());
  EXPECT_FALSE(handle().folder_import_append());
}

TEST_F(FolderImportGuard, ADeletedLibraryKeepsItsFlag) {
  {
    en::FolderImportChunkPolicyGuard guard("papers", db);
    start_import();
    // Marked only after the import has begun, so the flag is already set when the guard finishes.
    vector_db::mark_library_deleted("papers");
    ::testing::internal::CaptureStderr();
    // Called by hand so that the message falls inside the capture. The destructor runs afterwards
    // at the end of the block, and the flag is checked after both.
    guard.finish();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[import] skip FolderImportChunkPolicyGuard finish; library deleted: papers\n");
  }
  EXPECT_TRUE(flag_set());
}

TEST_F(FolderImportGuard, AnUnregisteredLibraryStillHasItsFlagCleared) {
  // The flag is written directly, since start_import() would also switch "papers" to append mode.
  // The guard below has a name the manager does not hold, so it can reach the flag only through
  // the database path.
  vtest::exec(db, "INSERT OR REPLACE INTO library_kv (key, value) VALUES ('folder_import_in_progress', '1')");
  { en::FolderImportChunkPolicyGuard guard("elsewhere", db); }
  EXPECT_FALSE(flag_set());
}

}  // namespace
