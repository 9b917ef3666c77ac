// Opening stories.sqlite: the layout of a new file, the upgrade of older
// files, the one-time title repair and the failures of the set-up.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "calls_at_once.h"
#include "stories_db/citations.h"
#include "support.h"

namespace {

using stest::StoriesTest;

// Opens database files in different starting states and checks the layout, rows and error text
// that the set-up leaves. A test first writes its starting file with exec, then triggers the
// set-up through open_ok or through an ordinary operation, and last reads the result with plain
// SQL. That order is essential, since the first stories_db call upgrades the file. Comparing
// objects before and after shows that a second opening changes nothing, or that a failed one was
// undone whole.
class Schema : public StoriesTest {
 protected:
  // Every schema object as "type name: sql", in name order.
  std::vector<std::string> objects() const {
    // Indexes that SQLite makes by itself for keys have no SQL text, so ifnull keeps them in the
    // list as empty text. Sorting by name makes two lists comparable whatever order the objects
    // were created in.
    auto c = raw();
    auto st = c.prepare("SELECT type, name, ifnull(sql, '') FROM sqlite_master ORDER BY name");
    std::vector<std::string> out;
    while (*st->step()) {
      out.push_back(std::string(st->column_text(0)) + " " + std::string(st->column_text(1)) + ": " +
                    std::string(st->column_text(2)));
    }
    return out;
  }
  std::string columns(const std::string& table) const {
    auto c = raw();
    // Sorted by cid, the position in the table, so the result also shows where a column stands and
    // not just that it exists.
    auto st = c.prepare("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
    std::string out;
    while (*st->step()) out += (out.empty() ? "" : ",") + std::string(st->column_text(0));
    return out;
  }
  // The fatal assertion leaves only this function; a test that calls it goes on after a failure.
  // The connection is given up on return, so later calls in the test don't depend on it.
  static void open_ok() {
    auto conn = stories_db::open_and_set_up();
    ASSERT_TRUE(conn.ok()) << conn.error();
  }
};

TEST_F(Schema, FirstOperationCreatesTheWholeLayout) {
  // An ordinary read is enough to build the file: the set-up belongs to opening, not to a separate
  // call that users must remember.
  ASSERT_TRUE(stories_db::list_stories().ok());
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), 7);
  // The condition on sql leaves out the indexes SQLite creates for primary keys, so only those the
  // set-up defines are counted.
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), 4);
  EXPECT_EQ(text("SELECT name FROM sqlite_master WHERE type = 'trigger'"), "story_workspace_delete");
  EXPECT_EQ(text("SELECT name FROM story_schema_migrations"), "repair_junk_story_titles_v1");
  EXPECT_EQ(columns("story_references"),
            "id,story_id,library_name,source_document_id,source_file_path,source_fingerprint,title,"
            "authors_json,publication_year,doi,journal,volume,pages,metadata_source,match_confidence,"
            "metadata_confirmed,order_index,created_at,updated_at,pmid,pmcid,mesh_json");
  EXPECT_EQ(columns("story_citations"),
            "id,story_id,reference_id,chunk_id,byte_start,byte_end,page_number,quote_text,context_before,"
            "context_after,link_status,created_at");
  const auto first = objects();
  // Opening a finished file again must change no definition, or each start would rewrite the
  // schema.
  open_ok();
  EXPECT_EQ(objects(), first);
}

// A file from an older build: columns missing, a one-column reference key,
// a style check without 'mla' and style names of the time.
const std::string kOldLayout = std::string(stest::kStoriesTable) + R"sql(
CREATE TABLE story_citation_settings (
  story_id TEXT PRIMARY KEY,
  style TEXT NOT NULL DEFAULT 'numeric' CHECK (style IN ('numeric','apa','chicago','harvard','ieee','author-year','vancouver')),
  updated_at INTEGER NOT NULL);
CREATE TABLE story_references (
  id TEXT PRIMARY KEY, story_id TEXT NOT NULL, library_name TEXT, source_document_id TEXT NOT NULL,
  title TEXT NOT NULL, authors_json TEXT NOT NULL DEFAULT '[]', publication_year INTEGER, doi TEXT,
  journal TEXT, metadata_source TEXT, match_confidence REAL, metadata_confirmed INTEGER NOT NULL DEFAULT 0,
  order_index INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE story_citations (
  id TEXT PRIMARY KEY, story_id TEXT NOT NULL, reference_id TEXT NOT NULL, chunk_id TEXT,
  page_number INTEGER, quote_text TEXT NOT NULL DEFAULT '', context_before TEXT, context_after TEXT,
  created_at INTEGER NOT NULL);
INSERT INTO stories VALUES ('d1', 'Paper', 'text', 'draft', 1, 1, 10, 20);
INSERT INTO stories VALUES ('d2', 'Other', 'text', 'draft', 1, 1, 10, 20);
INSERT INTO stories VALUES ('d3', 'Third', 'text', 'draft', 1, 1, 10, 20);
INSERT INTO story_citation_settings VALUES ('d1', 'author-year', 5), ('d2', 'ieee', 6), ('d3', 'vancouver', 7);
INSERT INTO story_references VALUES
  ('r1', 'd1', 'lib', 'src1', 'A Title', '[{"displayName":"Ada"}]', 2001, '10.1/x', 'J', 'openalex', 0.5, 1, 2, 30, 40);
INSERT INTO story_citations VALUES ('c1', 'd1', 'r1', 'chunk', 3, 'quoted', 'before', NULL, 50);
)sql";

TEST_F(Schema, OldLayoutIsUpgradedWithItsRows) {
  exec(kOldLayout);
  // This read is the first operation on the old file, so the upgrade has to be complete before the
  // query runs. Columns the old tables lacked come back as null, except that mesh terms become an
  // empty list and the link status becomes "active".
  auto state = stories_db::get_story_citation_state("d1");
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(platform::json::to_json(*state),
            R"({"style":"apa","references":[{"id":"r1","documentId":"d1","libraryName":"lib",)"
            R"("sourceDocumentId":"src1","sourceFilePath":null,"sourceFingerprint":null,"title":"A Title",)"
            R"("authors":[{"displayName":"Ada","familyName":null,"givenName":null}],"year":2001,)"
            R"("doi":"10.1/x","journal":"J","volume":null,"pages":null,"pmid":null,"pmcid":null,)"
            R"("meshTerms":[],"metadataSource":"openalex","matchConfidence":0.5,"metadataConfirmed":true,)"
            R"("orderIndex":2,"createdAt":30,"updatedAt":40}],"occurrences":[{"id":"c1","documentId":"d1",)"
            R"("referenceId":"r1","chunkId":"chunk","byteStart":null,"byteEnd":null,"pageNumber":3,)"
            R"("quote":"quoted","contextBefore":"before","contextAfter":null,"status":"active","createdAt":50}]})");
  // Old style names are translated while rows are copied: "author-year" becomes "apa", "vancouver"
  // becomes "numeric", and "ieee" stays. The inner ORDER BY gives group_concat its rows in a fixed
  // order.
  EXPECT_EQ(text("SELECT group_concat(story_id || '=' || style, ' ') FROM "
                 "(SELECT * FROM story_citation_settings ORDER BY story_id)"),
            "d1=apa d2=ieee d3=numeric");
  // The copy keeps the row's own time; an upgrade does not count as a change of the setting.
  EXPECT_EQ(count("SELECT updated_at FROM story_citation_settings WHERE story_id = 'd2'"), 6);
  EXPECT_NE(text("SELECT sql FROM sqlite_master WHERE name = 'story_citation_settings'")->find("'mla'"),
            std::string::npos);
  EXPECT_NE(text("SELECT sql FROM sqlite_master WHERE name = 'story_references'")->find("PRIMARY KEY (story_id, id)"),
            std::string::npos);
  // Dropping a table drops its indexes too, so the rebuild must be followed by creating this one
  // on the new table.
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name = 'idx_story_references_story'"), 1);
  // The same reference id may now appear under two documents.
  exec("INSERT INTO story_references (id, story_id, source_document_id, title, created_at, updated_at) "
       "VALUES ('r1', 'd2', 's', 't', 1, 1)");
  // Only definitions are compared, so the row just inserted doesn't matter. The second opening
  // must recognise the upgraded tables and not rebuild them.
  const auto upgraded = objects();
  open_ok();
  EXPECT_EQ(objects(), upgraded);
}

TEST_F(Schema, KeyRebuildKeepsEveryColumnAndValue) {
  // This table has the full set of columns and lacks only the two-column key, so the rebuild is
  // tested apart from adding columns. The values all differ, so two columns swapped in the copy
  // would show.
  exec(R"sql(
CREATE TABLE story_references (
  id TEXT PRIMARY KEY, story_id TEXT NOT NULL, library_name TEXT, source_document_id TEXT NOT NULL,
  source_file_path TEXT, source_fingerprint TEXT, title TEXT NOT NULL, authors_json TEXT NOT NULL DEFAULT '[]',
  publication_year INTEGER, doi TEXT, journal TEXT, volume TEXT, pages TEXT, metadata_source TEXT,
  match_confidence REAL, metadata_confirmed INTEGER NOT NULL DEFAULT 0, order_index INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, pmid TEXT, pmcid TEXT, mesh_json TEXT);
INSERT INTO story_references VALUES ('r1', 'd1', 'lib', 'src', '/p.pdf', 'fp', 'T', '[]', 1999, 'doi', 'J',
  '7', '1-2', 'm', 0.25, 0, 3, 4, 5, '123', 'PMC9', '["Humans"]');
)sql");
  // The function quote writes a value as an SQL literal: the text '7' and the number 7 come out
  // differently, and NULL becomes a word. A change of type is therefore visible, and one NULL
  // can't blank the whole joined text.
  const std::string all = "SELECT quote(id) || quote(story_id) || quote(library_name) || quote(source_document_id) || "
                          "quote(source_file_path) || quote(source_fingerprint) || quote(title) || quote(authors_json) || "
                          "quote(publication_year) || quote(doi) || quote(journal) || quote(volume) || quote(pages) || "
                          "quote(metadata_source) || quote(match_confidence) || quote(metadata_confirmed) || "
                          "quote(order_index) || quote(created_at) || quote(updated_at) || quote(pmid) || quote(pmcid) || "
                          "quote(mesh_json) FROM story_references";
  // Taken before the set-up runs, as afterwards there is no old table left to compare with.
  const auto before = text(all);
  open_ok();
  EXPECT_EQ(text(all), before);
  EXPECT_NE(text("SELECT sql FROM sqlite_master WHERE name = 'story_references'")->find("PRIMARY KEY (story_id, id)"),
            std::string::npos);
}

// A view that names the table makes the final rename fail, after the old
// table has been dropped inside the rebuild.
TEST_F(Schema, RebuildFailingAfterItsDropKeepsTheOldTable) {
  // The context is the text the error must begin with and so names the failing rebuild. The last
  // member is a piece of the old definition that the new one doesn't have, which tells the two
  // tables apart although they share a name.
  struct Case {
    std::string table, view, context, old_definition_part;
  } cases[] = {
      {"story_citation_settings", "CREATE VIEW keep_settings AS SELECT story_id FROM story_citation_settings",
       "Migrate story citation styles: ", "'author-year','vancouver'"},
      {"story_references", "CREATE VIEW keep_refs AS SELECT id FROM story_references",
       "Migrate story_references primary key: ", "id TEXT PRIMARY KEY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    // Each round needs an untouched old file, because a round changes what it finds. On the first
    // pass there may be nothing to remove, which is not an error.
    std::filesystem::remove(db_path());
    exec(std::string(kOldLayout) + c.view + ";");
    const std::string definition = "SELECT sql FROM sqlite_master WHERE name = '" + c.table + "'";
    const std::string rows = "SELECT count(*) FROM " + c.table;
    // Counted before the failure: three rows of settings in one case, one reference in the other.
    const std::int64_t row_count = count(rows);

    auto r = stories_db::list_stories();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(c.context, 0), 0u) << r.error();
    // When SQLite renames a table it checks the views as well. At that moment the view names a
    // table already dropped, and this is the message it gives.
    EXPECT_NE(r.error().find("no such table"), std::string::npos) << r.error();
    // The rebuild fills a second table with the suffix "_new" before swapping names. The rollback
    // must remove it, or the next attempt would meet a leftover.
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name = '" + c.table + "_new'"), 0);
    EXPECT_NE(text(definition)->find(c.old_definition_part), std::string::npos) << *text(definition);
    EXPECT_EQ(count(rows), row_count);
  }
}

TEST_F(Schema, TitleRepairRunsOncePerFile) {
  // One row for each outcome: a lone brace is replaced by the section heading, a proper title
  // stays although a heading exists, blanks give way to the first line of text, and braces over an
  // empty body end as "Untitled".
  exec(std::string(stest::kStoriesTable) + R"sql(
INSERT INTO stories VALUES ('brace', '}', '\begin{document}\section{Results}\end{document}', 'draft', 0, 0, 1, 2);
INSERT INTO stories VALUES ('kept', 'Notes', '\begin{document}\section{Results}\end{document}', 'draft', 0, 0, 1, 2);
INSERT INTO stories VALUES ('blank', '  ', '\begin{document}First line here\end{document}', 'draft', 0, 0, 1, 2);
INSERT INTO stories VALUES ('empty', '}}', '\begin{document}\end{document}', 'draft', 0, 0, 1, 2);
)sql");
  open_ok();
  EXPECT_EQ(text("SELECT group_concat(id || '=' || title, '|') FROM (SELECT * FROM stories ORDER BY id)"),
            "blank=First line here|brace=Results|empty=Untitled|kept=Notes");
  // The repair leaves updated_at at 2, so it does not reorder lists sorted by last change.
  EXPECT_EQ(count("SELECT count(*) FROM stories WHERE updated_at <> 2"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM story_schema_migrations WHERE name = 'repair_junk_story_titles_v1'"), 1);
  // Recorded: a junk title written later is left alone.
  exec("UPDATE stories SET title = '}' WHERE id = 'kept'");
  // The marker row makes this opening skip the repair, so a title that looks like junk but was
  // written afterwards survives.
  open_ok();
  EXPECT_EQ(text("SELECT title FROM stories WHERE id = 'kept'"), "}");
}

// The set-up is one transaction: a repair that fails on its second row
// leaves the first one as it was too, and the whole set-up runs again.
TEST_F(Schema, FailedTitleRepairIsNotRecordedAndRunsAgain) {
  // The trigger refuses only the update of "b". If "a" is repaired first, its new title is already
  // written when the failure comes, and only a rollback can restore the brace.
  exec(std::string(stest::kStoriesTable) + R"sql(
INSERT INTO stories VALUES ('a', '}', 'Alpha', 'draft', 0, 0, 1, 2);
INSERT INTO stories VALUES ('b', '}', 'Beta', 'draft', 0, 0, 1, 2);
CREATE TRIGGER no_beta BEFORE UPDATE ON stories WHEN NEW.id = 'b' BEGIN SELECT RAISE(ABORT, 'locked row'); END;
)sql");
  auto r = stories_db::list_stories();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to repair story title: locked row");
  EXPECT_EQ(text("SELECT title FROM stories WHERE id = 'a'"), "}");
  // The table holding the marker was created in the same transaction, so it is gone as well and
  // the file looks as if it had never been opened.
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name = 'story_schema_migrations'"), 0);
  exec("DROP TRIGGER no_beta");
  open_ok();
  // With the trigger gone, both titles are repaired in one run, including the one that had been
  // rolled back.
  EXPECT_EQ(text("SELECT group_concat(title, ',') FROM (SELECT title FROM stories ORDER BY id)"), "Alpha,Beta");
  EXPECT_EQ(count("SELECT count(*) FROM story_schema_migrations"), 1);
}

// A file of an older build whose set-up fails at its last steps: the column
// additions and both table rebuilds before it are undone with it, and the
// marker stays unset, so the next opening upgrades the file whole.
TEST_F(Schema, SetUpFailingPartWayLeavesAnOlderFileAsItWas) {
  // The trigger blocks every update of stories, and the repair needs one for the junk row. The
  // citation tables have no such trigger, so their upgrades go through before the failure.
  exec(kOldLayout + R"sql(
INSERT INTO stories VALUES ('junk', '}', 'Recovered title', 'draft', 2, 1, 10, 20);
CREATE TRIGGER no_repair BEFORE UPDATE ON stories BEGIN SELECT RAISE(ABORT, 'locked row'); END;
)sql");
  // Includes the blocking trigger, so this list must be compared before that trigger is dropped.
  const auto before = objects();
  auto r = stories_db::list_stories();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to repair story title: locked row");
  EXPECT_EQ(objects(), before);
  // SQLite keeps user_version inside the database file, so it follows the transaction: it stays 0
  // after the rollback and becomes 1 only with a complete set-up.
  EXPECT_EQ(count("PRAGMA user_version"), 0);
  // The old style name shows that the rows were restored as well as the table definitions.
  EXPECT_EQ(count("SELECT count(*) FROM story_citation_settings WHERE style = 'author-year'"), 1);

  exec("DROP TRIGGER no_repair");
  open_ok();
  EXPECT_EQ(count("PRAGMA user_version"), 1);
  EXPECT_EQ(text("SELECT title FROM stories WHERE id = 'junk'"), "Recovered title");
  // The old file had no volume or pages. Added columns go to the end of a table in SQLite, yet
  // here both stand in the middle: the rebuild creates the table in the order of a new file, so
  // upgraded and new files agree.
  EXPECT_EQ(columns("story_references"),
            "id,story_id,library_name,source_document_id,source_file_path,source_fingerprint,title,"
            "authors_json,publication_year,doi,journal,volume,pages,metadata_source,match_confidence,"
            "metadata_confirmed,order_index,created_at,updated_at,pmid,pmcid,mesh_json");
  EXPECT_NE(text("SELECT sql FROM sqlite_master WHERE name = 'story_references'")->find("PRIMARY KEY (story_id, id)"),
            std::string::npos);
  EXPECT_EQ(text("SELECT group_concat(story_id || '=' || style, ' ') FROM "
                 "(SELECT * FROM story_citation_settings ORDER BY story_id)"),
            "d1=apa d2=ieee d3=numeric");
}

TEST_F(Schema, FirstBatchFailureNamesTheStepAndLeavesNoTable) {
  // An index name already taken by a table: the tables the batch made before
  // it are undone.
  exec("CREATE TABLE idx_story_citations_story (x)");
  // Holds only the blocking table. SQLite keeps tables and indexes in one set of names, so
  // creating the index of that name fails.
  const auto before = objects();
  auto r = stories_db::create_story(std::nullopt);
  ASSERT_FALSE(r.ok());
  // The prefix names the step and the rest is SQLite's own message, so a caller can tell where the
  // set-up stopped.
  EXPECT_EQ(r.error(), "Failed to create stories table: there is already a table named idx_story_citations_story");
  EXPECT_EQ(objects(), before);
}

// Several openers of a new file at once, each with its own connection (the
// kept one is leased to the first): each waits for the set-up under way and
// none fails.
TEST_F(Schema, OpenersOfANewFileAtOnceAllSucceed) {
  // Whether the openers collide depends on timing, so the race is repeated on a fresh file several
  // times.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // The kept connection is closed before its files go, and the two side files go with the main
    // one, so a round can't inherit a handle or log from the last.
    stories_db::close_kept_connection();
    std::filesystem::remove(db_path());
    std::filesystem::remove(db_path().native() + "-wal");
    std::filesystem::remove(db_path().native() + "-shm");
    constexpr int kOpeners = 6;
    // Success is returned as an empty string and failure as its message, so a mismatch below
    // prints what went wrong in which call.
    const auto errors = testing_support::results_of_calls_at_once(kOpeners, [](int) {
      auto listed = stories_db::list_stories();
      return listed ? std::string() : listed.error();
    });
    // A vector of six empty strings: one result per opener, none of them an error.
    EXPECT_EQ(errors, std::vector<std::string>(kOpeners));
    EXPECT_EQ(count("PRAGMA user_version"), 1);
    // One marker row shows that the openers that had to wait found the set-up done and did not
    // record it again.
    EXPECT_EQ(count("SELECT count(*) FROM story_schema_migrations"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), 7);
  }
}

TEST_F(Schema, DataDirectoryMissingOrUnusable) {
  // After this reset no data directory is set. It has to come before the first call, as the second
  // half of the test sets a directory again.
  vector_db::testing::reset_registry();
  auto unset = stories_db::list_stories();
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error(), "App data directory not set");
  EXPECT_EQ(stories_db::create_story(std::nullopt).error(), "App data directory not set");

  testing_support::TempDir tmp;
  // A regular file stands where a parent directory is needed, so creating a directory below it
  // must fail. Unlike missing permissions, this also fails for a privileged user.
  testing_support::write_file(tmp / "file", "x");
  app::set_app_data_dir(tmp / "file" / "Vorelle");
  auto blocked = stories_db::get_story("x");
  ASSERT_FALSE(blocked.ok());
  // The message carries the system's own reason and number; 20 is ENOTDIR.
  EXPECT_EQ(blocked.error(), "Failed to create app data dir: Not a directory (os error 20)");
}

}  // namespace
