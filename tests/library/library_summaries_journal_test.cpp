// Summaries added through info.json's journal: every reader sees them at
// once, the results and their order are those of a whole-file merge, the
// journal is folded in once it has grown, and writers that replace the file
// fold it in first.

#include <gtest/gtest.h>

#include "library/info_json.h"
#include "library/metadata.h"
#include "library_support.h"
#include "vector_db/side_files.h"

namespace {

namespace fs = std::filesystem;
namespace ij = library::info_json;
namespace sf = vector_db::side_files;
using testing_support::read_file;
using testing_support::write_file;

class SummaryJournal : public libtest::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    make_db("papers");
    make_db("reference");
    init();
    info = data() / "libraries" / "papers" / "info.json";
  }
  static ij::DocumentSummary summary(const std::string& title, std::optional<std::string> abstract = std::nullopt) {
    ij::DocumentSummary s;
    s.title = title;
    s.abstract = std::move(abstract);
    return s;
  }
  ij::SummaryMap read_all() const {
    auto text = ij::read_summary_text(info);
    EXPECT_TRUE(text.ok());
    auto m = text ? ij::parse_summary_map(*text) : platform::Result<ij::SummaryMap>(platform::err("unread"));
    EXPECT_TRUE(m.ok()) << m.error();
    return m ? *m : ij::SummaryMap{};
  }
  fs::path info;
};

TEST_F(SummaryJournal, AddedSummariesEqualWholeFileMergesAndReadersSeeThemAtOnce) {
  // The same changes through the whole-file merge, into another library.
  const std::vector<std::pair<std::string, ij::DocumentSummary>> changes = {
      {"b.pdf", summary("B", "Abstract of B")}, {"a.pdf", summary("A")}, {"c/d.pdf", summary("D")},
      {"a.pdf", summary("A again", "Now with an abstract")}};
  for (const auto& [key, s] : changes) {
    auto added = ij::add_summary_members("papers", {ij::summary_member_json(key, s)});
    ASSERT_TRUE(added.ok()) << added.error();
    ASSERT_TRUE(ij::update_summaries("reference", [&](ij::SummaryMap& m) { m.insert_or_assign(key, s); }).ok());
  }
  const fs::path reference = data() / "libraries" / "reference" / "info.json";
  EXPECT_GT(sf::journal_bytes(info), 0u) << "the members wait in the journal";
  EXPECT_EQ(read_all(), *ij::parse_summary_map(read_file(reference)));

  // The title-and-abstract command reads them too.
  auto listed = library::metadata::get_library_abstracts("papers");
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed->size(), 3u);

  // A writer that replaces the file folds the journal in first: the file
  // alone then holds what a whole-file merge would have written, byte for byte.
  ASSERT_TRUE(ij::update_summaries("papers", [](ij::SummaryMap&) {}).ok());
  ASSERT_TRUE(ij::update_summaries("reference", [](ij::SummaryMap&) {}).ok());
  EXPECT_EQ(read_file(info), read_file(reference));
  EXPECT_EQ(sf::journal_bytes(info), 0u);
}

TEST_F(SummaryJournal, TheJournalIsFoldedInOnceItHasGrownToHalfTheFile) {
  const std::string long_abstract(2000, 'x');
  std::uint64_t folds = 0, last = 0;
  for (int i = 0; i < 400; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "p%03d.pdf", i);
    ASSERT_TRUE(ij::add_summary_members("papers", {ij::summary_member_json(key, summary(key, long_abstract))}).ok());
    const std::uint64_t now = sf::journal_bytes(info);
    if (now < last) ++folds;
    last = now;
    EXPECT_LT(now, std::max<std::uint64_t>(ij::kFoldJournalBytes, fs::file_size(info) / 2) + 4096);
  }
  EXPECT_GE(folds, 2u);
  const ij::SummaryMap all = read_all();
  ASSERT_EQ(all.size(), 400u);
  EXPECT_EQ(all.begin()->first, "p000.pdf");
}

TEST_F(SummaryJournal, AFileThatCannotBeReadIsSetAsideBeforeAJournalStarts) {
  fs::create_directories(info.parent_path());
  write_file(info, "{broken");
  ASSERT_TRUE(ij::add_summary_members("papers", {ij::summary_member_json("a.pdf", summary("A"))}).ok());
  EXPECT_EQ(read_file(info.string() + ".unreadable"), "{broken");
  EXPECT_EQ(read_file(info), "{\n  \"a.pdf\": {\n    \"title\": \"A\",\n    \"abstract\": null\n  }\n}");
}

}  // namespace

namespace {

// The quick look that lets the journal ranking leave a library without
// journals alone: it never says "none" of a file that names one, whether in
// the file, in its journal or behind escapes.
TEST_F(SummaryJournal, TheQuickLookNeverMissesAJournal) {
  const struct {
    const char* what;
    std::string file;
    std::string journal;  // members added through the journal
    bool may_name;
  } cases[] = {
      {"titles only", R"({"a.pdf":{"title":"A journal of note","abstract":null}})", "", false},
      {"a journal member", R"({"a.pdf":{"title":"A","abstract":null,"journal":"Cell"}})", "", true},
      {"an escaped key", R"({"a.pdf":{"title":"A","abstract":null,"jour\u006eal":"Cell"}})", "", true},
      {"only in the journal", R"({"a.pdf":{"title":"A","abstract":null}})",
       R"("b.pdf":{"title":"B","abstract":null,"journal":"Cell"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(info, c.file);
    (void)sf::clear_journal(info);
    if (!c.journal.empty()) ASSERT_TRUE(sf::append_journal(info, {c.journal}).ok());
    EXPECT_EQ(ij::may_name_journals(info), c.may_name);
  }
  fs::remove(info);
  EXPECT_TRUE(ij::may_name_journals(info)) << "a file that cannot be read is left to the full reading";
}

}  // namespace
