// The shipped writing-search cache and the demo library's metadata files.

#include <gtest/gtest.h>

#include "cold_start/bundled.h"
#include "library/import/enrichment.h"
#include "writing_assistant/search_cache.h"
#include "platform/json.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
namespace cb = cold_start::bundled;
using ctest_support::capture_stderr;
using ctest_support::ColdStartTest;
using ctest_support::contains;
using testing_support::read_file;
using testing_support::write_file;

// ------------------------------------------------------------ the cache

TEST(LibraryKey, TrimmedSortedUniqueJoinedByNul) {
  // Names are trimmed, blank ones dropped, repeats merged and the rest sorted, so the order in
  // which libraries are listed has no effect. The length, 18 + 1 + 10, has to be given because a
  // string built from the bare literal would stop at the NUL.
  EXPECT_EQ(cb::library_key({" template-x", "template-chemistry", "", "  ", "template-x"}),
            std::string("template-chemistry\0template-x", 29));
  EXPECT_EQ(cb::library_key({}), "");
}

TEST(CachePaths, AbsolutePathsBecomeThePlaceholderAtAnyDepth) {
  // A leading slash, a drive letter and doubled slashes of either kind count as absolute, and
  // blanks around a path do not hide it. Relative paths and a filePath that is no string stay as
  // they are.
  auto v = platform::json::parse(R"({"results":[
      {"filePath":"/home/u/a.pdf","title":"A"},
      {"filePath":"C:\\papers\\b.pdf"},
      {"filePath":"  /home/u/c.pdf  "},
      {"filePath":"rel/d.pdf"},
      {"filePath":"//server/share/e.pdf"},
      {"filePath":"\\\\server\\f.pdf"},
      {"filePath":"pdf.pdf"},
      {"filePath":7},
      {"nested":[[{"filePath":"/deep.pdf"}]]}],
    "filePath":"/top.pdf"})");
  ASSERT_TRUE(v.ok());
  cb::rewrite_bundled_writing_search_cache_paths(*v);
  // Members keep their source order here, results before filePath. The sorted members of a seeded
  // file are thus not the work of this rewrite.
  EXPECT_EQ(platform::json::to_compact(*v),
            R"({"results":[{"filePath":"pdf.pdf","title":"A"},{"filePath":"pdf.pdf"},{"filePath":"pdf.pdf"},)"
            R"({"filePath":"rel/d.pdf"},{"filePath":"pdf.pdf"},{"filePath":"pdf.pdf"},{"filePath":"pdf.pdf"},)"
            R"({"filePath":7},{"nested":[[{"filePath":"pdf.pdf"}]]}],"filePath":"pdf.pdf"})");
}

class CacheSeed : public ColdStartTest {
 protected:
  // The stem is the library key with an underscore in place of the NUL, so it follows the sorted
  // order and not the order of names.
  fs::path shipped(const std::string& stem) const { return t() / "writing_search_cache/recommended" / (stem + ".json"); }
  const std::vector<std::string> names{"template-x", "template-chemistry"};
};

TEST_F(CacheSeed, TheSeededFileAnswersTheLibrariesKey) {
  write_file(shipped("template-chemistry_template-x"),
             "{ \"z\": 1, \"results\": [ {\"title\": \"T\", \"filePath\": \"/abs/p.pdf\"} ], \"a\": \"b\" }\n");
  std::string err;
  auto r = capture_stderr([&] { return cb::seed_bundled_writing_search_cache(t(), names); }, err);
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string bytes = R"({"a":"b","results":[{"filePath":"pdf.pdf","title":"T"}],"z":1})";
  // The cache's own reader is given the same key, so seeding and lookup have to agree on the file
  // name made from it.
  auto read = writing_assistant::search_cache::read_writing_recommended_search_cache(cb::library_key(names));
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(**read, bytes);
  EXPECT_TRUE(contains(err, "[cold_start] seeded writing search cache: " + shipped("template-chemistry_template-x").string()));

  // A second seeding leaves what is there alone.
  const fs::path dir = a() / "writing_search_results_cache/recommended";
  ASSERT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  const fs::path seeded = fs::directory_iterator(dir)->path();
  // This content differs from the shipped bytes, so a second seeding that wrote again would show.
  write_file(seeded, "{\"user\":1}");
  r = capture_stderr([&] { return cb::seed_bundled_writing_search_cache(t(), names); }, err);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(read_file(seeded), "{\"user\":1}");
  EXPECT_TRUE(contains(err, "[cold_start] skip writing search cache seed (already exists): " + seeded.string()));
}

TEST_F(CacheSeed, MissingShippedPiecesAreNoError) {
  // Two pieces are missing in turn, first the folder and then the file for this key. Both calls
  // succeed and leave a line on standard error.
  std::string err;
  auto r = capture_stderr([&] { return cb::seed_bundled_writing_search_cache(t(), names); }, err);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(err, "[cold_start] skip writing search cache seed (no bundled dir at " +
                     (t() / "writing_search_cache/recommended").string() + ")\n");
  fs::create_directories(t() / "writing_search_cache/recommended");
  r = capture_stderr([&] { return cb::seed_bundled_writing_search_cache(t(), names); }, err);
  ASSERT_TRUE(r.ok());
  // The NUL in the key is printed as a backslash and a zero. The exact comparison also relies on
  // capture_stderr replacing what err held from the call before.
  EXPECT_EQ(err, "[cold_start] no bundled writing search cache for key \"template-chemistry\\0template-x\" at " +
                     shipped("template-chemistry_template-x").string() + "\n");
}

TEST_F(CacheSeed, ABrokenShippedFileIsAnError) {
  write_file(shipped("template-chemistry_template-x"), "{not json");
  // Unlike a missing file, one that does not parse fails the call, and the error starts with its
  // path.
  auto r = cb::seed_bundled_writing_search_cache(t(), names);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("parse bundled writing search cache " + shipped("template-chemistry_template-x").string() + ": "))
      << r.error();
}

// ------------------------------------------------------------ the metadata

class MetadataSeed : public ColdStartTest {
 protected:
  void SetUp() override {
    ColdStartTest::SetUp();
    write_file(shipped("domain_labels.json"), kLabels);
    write_file(shipped("history_keywords.json"), kHistory);
    write_file(shipped("journal_rankings.json"), kRankings);
    // Seeding depends on this paper: once it is gone, the call answers 0 and writes nothing, even
    // for the right library name.
    write_file(a() / "templates/template-chemistry/demo-paper.pdf", "%PDF-1.4\n");
  }
  fs::path shipped(const std::string& f) const { return t() / "library_metadata/template-chemistry" / f; }
  fs::path dst(const std::string& f) const { return a() / "libraries/template-chemistry" / f; }
  // Answers the number of files written and leaves the log text in err_ for the test to look at.
  platform::Result<std::uint32_t> seed(std::vector<std::string> names = {"template-chemistry"}) {
    std::string err;
    auto r = capture_stderr([&] { return cb::seed_bundled_library_metadata_to_app_data(t(), a(), names); }, err);
    err_ = err;
    return r;
  }

  static constexpr const char* kLabels = "{\"labels\": [\"Chemistry\"], \"ts\": 500}\n";
  // The entries differ in what decides their time: dots has an old one, spam is rejected for good
  // and kept has none.
  static constexpr const char* kHistory =
      R"({"dots": {"term": "dots", "similarTerms": ["cqd"], "judgedDomainTs": 1},
          "spam": {"term": "spam", "similarTerms": [], "permanentReject": true, "judgedDomainTs": 2},
          "kept": {"term": "kept", "similarTerms": [], "permanentReject": false}})";
  static constexpr const char* kRankings = R"({"journals": [{"name": "J", "field_percentile": 0.5, "library_rank": 1}]})";
  std::string err_;
};

TEST_F(MetadataSeed, NeitherPresentLabelsCopiedThenHistoryAligned) {
  auto r = seed();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, 3u);
  EXPECT_EQ(read_file(dst("domain_labels.json")), kLabels);
  EXPECT_EQ(read_file(dst("journal_rankings.json")), kRankings);
  // dots and kept take the labels' time of 500, while spam keeps its 2. Terms come out sorted, but
  // the members of an entry keep their order, so the time added to kept goes last.
  EXPECT_EQ(read_file(dst("history_keywords.json")),
            "{\n"
            "  \"dots\": {\n    \"term\": \"dots\",\n    \"similarTerms\": [\n      \"cqd\"\n    ],\n"
            "    \"judgedDomainTs\": 500\n  },\n"
            "  \"kept\": {\n    \"term\": \"kept\",\n    \"similarTerms\": [],\n    \"permanentReject\": false,\n"
            "    \"judgedDomainTs\": 500\n  },\n"
            "  \"spam\": {\n    \"term\": \"spam\",\n    \"similarTerms\": [],\n    \"permanentReject\": true,\n"
            "    \"judgedDomainTs\": 2\n  }\n"
            "}");
  EXPECT_TRUE(contains(err_, "[cold_start] seeded library metadata: " + shipped("domain_labels.json").string() +
                                 " -> " + dst("domain_labels.json").string() + "\n"));
}

TEST_F(MetadataSeed, ExistingLabelsGiveTheHistoryItsTimeAndAreKept) {
  // The history takes its times from the labels in place, 77 here, and not from the shipped 500,
  // so the labels have to be settled first. The count drops to 2 because the existing file is not
  // written.
  write_file(dst("domain_labels.json"), R"({"labels":["Mine"],"ts":77})");
  auto r = seed();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, 2u);
  EXPECT_EQ(read_file(dst("domain_labels.json")), R"({"labels":["Mine"],"ts":77})");
  EXPECT_TRUE(contains(read_file(dst("history_keywords.json")), "\"judgedDomainTs\": 77"));
  EXPECT_TRUE(contains(err_, "[cold_start] skip library metadata seed (already exists): " +
                                 dst("domain_labels.json").string() + "\n"));
}

TEST_F(MetadataSeed, OnlyTheDemoLibraryWithItsPaperIsSeeded) {
  auto r = seed({"template-x", "papers"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 0u);
  // Not even the parent folder may appear when no library qualifies.
  EXPECT_FALSE(fs::exists(a() / "libraries"));

  fs::remove(a() / "templates/template-chemistry/demo-paper.pdf");
  r = seed();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 0u);
  EXPECT_EQ(err_, "");
  EXPECT_FALSE(fs::exists(dst("domain_labels.json")));
}

TEST_F(MetadataSeed, AFileThatFailsItsCheckStopsTheRest) {
  // Labels are handled first, then the history, then the rankings, and files written before a
  // failure stay. Bad rankings thus leave two files behind, a bad history leaves one and bad
  // labels leave none.
  struct Case {
    const char* file;
    const char* text;
    const char* message;
    std::vector<const char*> written;
  } cases[] = {
      {"journal_rankings.json", R"({"journals": []})", "bundled journal rankings must contain journals",
       {"domain_labels.json", "history_keywords.json"}},
      {"history_keywords.json", "{}", "bundled history keywords must not be empty", {"domain_labels.json"}},
      {"domain_labels.json", R"({"labels": [], "ts": 5})", "bundled domain labels must contain labels and a timestamp",
       {}},
      {"domain_labels.json", R"({"labels": ["x"], "ts": 0})",
       "bundled domain labels must contain labels and a timestamp", {}},
  };
  for (const auto& c : cases) {
    // Each round starts with no written files and good shipped ones. Otherwise a copy or a bad
    // file from the round before could decide the result.
    fs::remove_all(a() / "libraries");
    write_file(shipped("domain_labels.json"), kLabels);
    write_file(shipped("history_keywords.json"), kHistory);
    write_file(shipped("journal_rankings.json"), kRankings);
    write_file(shipped(c.file), c.text);
    auto r = seed();
    ASSERT_FALSE(r.ok()) << c.file;
    EXPECT_EQ(r.error(), "invalid bundled library metadata " + shipped(c.file).string() + ": " + c.message);
    for (const char* f : {"domain_labels.json", "history_keywords.json", "journal_rankings.json"}) {
      const bool expected = std::find_if(c.written.begin(), c.written.end(),
                                         [&](const char* w) { return std::string(w) == f; }) != c.written.end();
      EXPECT_EQ(fs::exists(dst(f)), expected) << c.text << " " << f;
    }
  }
}

TEST(MetadataCheck, UnknownFileAndUnparsableText) {
  // The text {} parses, yet the refusal is about the file name, so an unknown name fails whatever
  // it holds.
  EXPECT_EQ(cb::validate_bundled_library_metadata("info.json", "{}").error(),
            "unsupported bundled library metadata file: info.json");
  // [1] is valid JSON without journals, so it gets the message of an empty list instead of a parse
  // error. A term of the wrong type, further down, is reported as a parse error.
  EXPECT_TRUE(cb::validate_bundled_library_metadata("journal_rankings.json", "[1]").error() ==
              "bundled journal rankings must contain journals");
  EXPECT_TRUE(cb::validate_bundled_library_metadata("domain_labels.json", "[").error().starts_with(
      "parse bundled domain labels: "));
  EXPECT_TRUE(cb::validate_bundled_library_metadata("history_keywords.json", R"({"a": {"term": 1}})")
                  .error()
                  .starts_with("parse bundled history keywords: "));
}

TEST_F(MetadataSeed, TheJournalRankingTakesTheSeededFileOfTheDemoLibraryOnly) {
  EXPECT_TRUE(cb::is_bundled_demo_library(a(), "template-chemistry"));
  // The name has to match exactly: the trailing blank is not trimmed here, as library_key would
  // do.
  EXPECT_FALSE(cb::is_bundled_demo_library(a(), "template-chemistry "));
  // No seeding has run in this test, so the path is answered although the file is not there yet.
  // It depends on the paper, as the check below shows.
  EXPECT_EQ(library::import::enrichment::bundled_demo_journal_ranking_cache_path("template-chemistry"),
            dst("journal_rankings.json"));
  fs::remove(a() / "templates/template-chemistry/demo-paper.pdf");
  EXPECT_FALSE(cb::is_bundled_demo_library(a(), "template-chemistry"));
  EXPECT_FALSE(library::import::enrichment::bundled_demo_journal_ranking_cache_path("template-chemistry"));
}

}  // namespace
