// A library's small side files: the titles and abstracts of its summaries,
// its domain labels and its keyword history.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>

#include "library/metadata.h"
#include "library_support.h"
#include "platform/json.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace md = library::metadata;
using testing_support::read_file;
using testing_support::write_file;

// Turns any Result into text for comparison. A Result<void> has no value to print, so it becomes
// "ok"; the choice must be made with if constexpr, as the JSON branch would not compile for void.
template <class T>
std::string shown(const platform::Result<T>& r) {
  if (!r) return "error: " + r.error();
  if constexpr (std::is_void_v<T>) {
    return "ok";
  } else {
    return platform::json::to_json(*r);
  }
}

// A stored file's content and the start of the error its reader answers.
struct BadFile {
  std::string file;
  std::string error_start;
};

class SideFiles : public libtest::LibraryTest {
 protected:
  void SetUp() override {
    // GoogleTest calls only the most derived SetUp, so the base class has to be run by hand, and
    // before init().
    LibraryTest::SetUp();
    init();
  }
  // Only builds the path and creates nothing, so tests can use it to check that a folder was not
  // made.
  fs::path lib_dir(const std::string& name = "papers") const { return data() / "libraries" / name; }
  template <class Read>
  void expect_errors(const fs::path& file, const std::vector<BadFile>& cases, Read read) {
    // Each case overwrites the same file and then reads it afresh. Only the start of the message
    // is compared, which lets a case leave out the parser's exact wording. An answer shorter than
    // the expected start simply fails to match.
    for (const auto& c : cases) {
      write_file(file, c.file);
      std::string got = shown(read());
      EXPECT_EQ(got.substr(0, c.error_start.size()), c.error_start) << got;
    }
  }
  // The list's element type is the map's own value type, so the tests can write entries as nested
  // braces.
  static md::HistoryKeywords entries(std::initializer_list<std::pair<const std::string, md::HistoryKeywordEntry>> e) {
    return md::HistoryKeywords(e);
  }
};

// ------------------------------------------------------------ abstracts

TEST_F(SideFiles, AbstractsFromInfoJsonOrTheLegacyFile) {
  EXPECT_EQ(shown(md::get_library_abstracts("papers")), "[]");
  // With no info.json in the library's folder, the legacy file next to the databases is used.
  write_file(data() / "abstracts_papers.json", R"({"old.pdf": {"title": "Legacy", "abstract": "L"}})");
  EXPECT_EQ(shown(md::get_library_abstracts("papers")), "[{\"title\":\"Legacy\",\"abstract\":\"L\"}]");

  // Once info.json exists it is used alone, and "Legacy" no longer appears. An entry is kept if
  // its title or its abstract is not empty: "a" stays for its abstract and "d" for a title of one
  // space, while "b" and "c" have neither. For the repeated key "e" the later entry replaces the
  // earlier one whole. Odd values in other fields, such as a count of -1, do no harm.
  write_file(lib_dir() / "info.json", R"({
    "a.pdf": {"title": "", "abstract": "Only an abstract", "cited_by_count": -1},
    "b.pdf": {"abstract": null},
    "c.pdf": {"abstract": ""},
    "d.pdf": {"title": " ", "authors": [{"family_name": "no display name"}]},
    "e.pdf": {"title": "Title", "abstract": null},
    "e.pdf": {"title": "Later title"}
  })");
  EXPECT_EQ(shown(md::get_library_abstracts("papers")),
            "[{\"title\":\"\",\"abstract\":\"Only an abstract\"},{\"title\":\" \",\"abstract\":null},"
            "{\"title\":\"Later title\",\"abstract\":null}]");
  EXPECT_EQ(shown(md::get_library_abstracts("a/b")), "[]") << "no data folder, and no legacy name tried";
}

TEST_F(SideFiles, AbstractsThatCannotBeReadOrParsed) {
  expect_errors(lib_dir() / "info.json",
                {
                    {R"([{"title": "T"}])", "error: Parse abstracts JSON: invalid type: a sequence, expected a map at line 1 column 1"},
                    {R"({"a": {"title": "T"}} tail)", "error: Parse abstracts JSON: "},
                    {R"({"a": {"title": "T", "title": "U"}})",
                     "error: Parse abstracts JSON: duplicate field `title` at line 1 column 28"},
                    {"{\n  \"a\": {\n    \"title\": \"T\",\n    \"abstract\": [\"x\"]\n  }\n}",
                     "error: Parse abstracts JSON: invalid type: a sequence, expected a string at line 4 column 17"},
                    {R"({"a": "T"})",
                     "error: Parse abstracts JSON: invalid type: string \"T\", expected struct DocSummary at line 1 column 9"},
                    {"{\"a\": {\"title\": \"\xff\"}}", "error: Read abstracts: stream did not contain valid UTF-8"},
                },
                [] { return md::get_library_abstracts("papers"); });
}

// ------------------------------------------------------------ domain labels

TEST_F(SideFiles, DomainLabelsAreStoredAsSent) {
  // Nothing stored is answered with null, which differs from the stored but empty list checked
  // next.
  EXPECT_EQ(shown(md::get_domain_labels("papers")), "null");
  // Empty labels and a zero time stamp are still written. The two optional fields are left out of
  // the file instead of being stored as null.
  ASSERT_TRUE(md::set_domain_labels("papers", {}, 0, std::nullopt, std::nullopt));
  EXPECT_EQ(read_file(lib_dir() / "domain_labels.json"), "{\n  \"labels\": [],\n  \"ts\": 0\n}");
  EXPECT_EQ(shown(md::get_domain_labels("papers")), "{\"labels\":[],\"ts\":0}");

  // The largest 64-bit value can't be held exactly by a double, so it shows that the time stamp is
  // written and read as an integer.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(md::set_domain_labels("papers", {"Chemistry", "Catalysis"}, max, "h1", std::vector<std::string>{"k"}));
  EXPECT_EQ(read_file(lib_dir() / "domain_labels.json"),
            "{\n  \"labels\": [\n    \"Chemistry\",\n    \"Catalysis\"\n  ],\n  \"ts\": 18446744073709551615,\n"
            "  \"titlesHash\": \"h1\",\n  \"titleKeys\": [\n    \"k\"\n  ]\n}");
  EXPECT_EQ(shown(md::get_domain_labels("papers")),
            "{\"labels\":[\"Chemistry\",\"Catalysis\"],\"ts\":18446744073709551615,\"titlesHash\":\"h1\","
            "\"titleKeys\":[\"k\"]}");

  // Written for a library deleted in this run too.
  vector_db::mark_library_deleted("gone");
  EXPECT_TRUE(md::set_domain_labels("gone", {"x"}, 1, std::nullopt, std::nullopt));
  EXPECT_TRUE(fs::exists(lib_dir("gone") / "domain_labels.json"));
}

TEST_F(SideFiles, UnusableKeysAndBadFiles) {
  // The second key has a zero byte in its middle and needs the explicit length of 7. Reading with
  // either key gives null, and writing reports success without storing anything.
  for (std::string key : {std::string(" \t"), std::string("pa\0pers", 7)}) {
    EXPECT_EQ(shown(md::get_domain_labels(key)), "null");
    EXPECT_EQ(shown(md::set_domain_labels(key, {"x"}, 1, std::nullopt, std::nullopt)), "ok");
  }
  // Must be checked before the bad files below are written, as they create this folder.
  EXPECT_FALSE(fs::exists(data() / "libraries"));
  EXPECT_EQ(shown(md::set_domain_labels("a/b", {"x"}, 1, std::nullopt, std::nullopt)),
            "error: Invalid library name for path: a/b");

  // The time stamp has to be present, given once, and a whole number that is not negative. In the
  // second case column 23 is the last digit of -1.
  expect_errors(lib_dir() / "domain_labels.json",
                {
                    {R"({"labels": []})", "error: Parse domain_labels: missing field `ts` at line 1 column 14"},
                    {R"({"labels": [], "ts": -1})", "error: Parse domain_labels: invalid value: integer `-1`, expected u64 at line 1 column 23"},
                    {R"({"labels": [], "ts": 1.5})",
                     "error: Parse domain_labels: invalid type: floating point `1.5`, expected u64 at line 1 column 24"},
                    {R"({"labels": [], "ts": 1, "ts": 2})", "error: Parse domain_labels: duplicate field `ts` at line 1 column 28"},
                    {"{\"labels\": [], \"ts\": 1}\n{}", "error: Parse domain_labels: "},
                },
                [] { return md::get_domain_labels("papers"); });
}

// ------------------------------------------------------------ keyword history

TEST_F(SideFiles, SetWritesExactlyTheEntriesGiven) {
  EXPECT_EQ(shown(md::get_history_keywords("papers")), "{}");
  // Sets every optional field. The reject mark is false on purpose: a false that was set is
  // written out, while in the plain entry the field is missing altogether.
  md::HistoryKeywordEntry full{"catalyst", {"catalysis", "catalytic"}, "why", false, 42};
  // Passed with k1 first but written with k0 first, because the entries are ordered by key.
  ASSERT_TRUE(md::set_history_keywords("papers", entries({{"k1", full}, {"k0", {"plain", {}, {}, {}, {}}}})));
  EXPECT_EQ(read_file(lib_dir() / "history_keywords.json"),
            "{\n"
            "  \"k0\": {\n"
            "    \"term\": \"plain\",\n"
            "    \"similarTerms\": []\n"
            "  },\n"
            "  \"k1\": {\n"
            "    \"term\": \"catalyst\",\n"
            "    \"similarTerms\": [\n"
            "      \"catalysis\",\n"
            "      \"catalytic\"\n"
            "    ],\n"
            "    \"explanation\": \"why\",\n"
            "    \"permanentReject\": false,\n"
            "    \"judgedDomainTs\": 42\n"
            "  }\n"
            "}");
  // An empty set replaces the earlier entries; the file stays and holds an empty object.
  ASSERT_TRUE(md::set_history_keywords("papers", {}));
  EXPECT_EQ(read_file(lib_dir() / "history_keywords.json"), "{}");
  EXPECT_EQ(shown(md::get_history_keywords("papers")), "{}");
}

TEST_F(SideFiles, AppendReplacesAnEntryWholeAndKeepsTheOthers) {
  ASSERT_TRUE(md::set_history_keywords(
      "papers", entries({{"a", {"a", {"x"}, "old", true, 7}}, {"b", {"b", {}, {}, {}, {}}}})));
  // The new "a" brings no optional fields, and the old terms, explanation, reject mark and time
  // stamp 7 all disappear: entries are replaced, not merged field by field. "b" is not mentioned
  // and stays as it was.
  ASSERT_TRUE(md::append_history_keywords("papers", entries({{"a", {"a2", {}, {}, {}, {}}}, {"c", {"c", {}, {}, {}, 1}}})));
  EXPECT_EQ(shown(md::get_history_keywords("papers")),
            "{\"a\":{\"term\":\"a2\",\"similarTerms\":[]},\"b\":{\"term\":\"b\",\"similarTerms\":[]},"
            "\"c\":{\"term\":\"c\",\"similarTerms\":[],\"judgedDomainTs\":1}}");
}

TEST_F(SideFiles, AppendOntoAnUnreadableHistoryKeepsItAside) {
  const fs::path file = lib_dir() / "history_keywords.json";
  struct Case {
    const char* what;
    std::string stored;
    std::string get_error_start;
  } cases[] = {
      {"broken JSON", "{\"a\": {\"term\": ", "error: Parse history_keywords: "},
      {"an entry without similarTerms", R"({"a": {"term": "a"}})",
       "error: Parse history_keywords: missing field `similarTerms` at line 1 column 19"},
  };
  for (const auto& c : cases) {
    // Starts each case with an empty folder, so a file set aside by the case before can't satisfy
    // the check for this one.
    fs::remove_all(lib_dir());
    write_file(file, c.stored);
    std::string got = shown(md::get_history_keywords("papers"));
    EXPECT_EQ(got.substr(0, c.get_error_start.size()), c.get_error_start) << c.what << ": " << got;

    ::testing::internal::CaptureStderr();
    // Reading this history fails, yet appending to it succeeds: the old file is put aside and a
    // new history starts with the given entry alone.
    ASSERT_TRUE(md::append_history_keywords("papers", entries({{"n", {"n", {}, {}, {}, {}}}}))) << c.what;
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(shown(md::get_history_keywords("papers")), "{\"n\":{\"term\":\"n\",\"similarTerms\":[]}}") << c.what;
    // The old content must survive byte for byte under the added suffix, so nothing is lost by the
    // append.
    EXPECT_EQ(read_file(file.string() + ".unreadable"), c.stored) << c.what;
    EXPECT_NE(err.find("[side_files] kept unreadable " + file.string()), std::string::npos) << err;
  }
}

TEST_F(SideFiles, HistoryRefusals) {
  // Only the mark is set and no files exist. Reading such a library gives an empty history, while
  // both ways of writing are refused; domain labels, by contrast, are still written after the
  // mark.
  vector_db::mark_library_deleted("gone");
  struct Case {
    std::string name;
    std::string get, set, append;
  } cases[] = {
      {" ", "error: Library name cannot be empty", "error: Library name cannot be empty",
       "error: Library name cannot be empty"},
      {"gone", "{}", "error: Library was deleted", "error: Library was deleted"},
      {"a/b", "error: Invalid library name for path: a/b", "error: Invalid library name for path: a/b",
       "error: Invalid library name for path: a/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(md::get_history_keywords(c.name)), c.get) << c.name;
    // Even an empty set of entries is refused, so the name is checked whether or not there is
    // anything to write.
    EXPECT_EQ(shown(md::set_history_keywords(c.name, {})), c.set) << c.name;
    EXPECT_EQ(shown(md::append_history_keywords(c.name, {})), c.append) << c.name;
  }
  // The refused writes must not bring back a folder for the deleted library.
  EXPECT_FALSE(fs::exists(lib_dir("gone")));
}

}  // namespace
