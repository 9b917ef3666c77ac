// Document versions (automatic, named, restore) and tags.

#include "stories_db/workspace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json.h"
#include "support.h"

namespace {

using stest::doc;
using stest::StoriesTest;
using namespace stories_db;
using namespace stories_db::workspace;

// Automatic versions hold the state a save is about to replace, not the one it writes, so the
// expected contents below lag one save behind.
class Versions : public StoriesTest {
 protected:
  // "reason:content" of every version, newest first.
  std::vector<std::string> trail(const std::string& id) const {
    // Failures are thrown because a helper that returns a value cannot use the ASSERT macros; the
    // exception still fails the test.
    auto list = list_versions(id);
    if (!list) throw std::runtime_error(list.error());
    std::vector<std::string> out;
    for (const auto& v : *list) {
      // A list entry carries only id, name, reason and time, so the content needs a read of its
      // own.
      auto p = get_version(id, v.id);
      if (!p) throw std::runtime_error(p.error());
      out.push_back(v.reason + ":" + p->content);
    }
    return out;
  }
};

// The saves fall at 0, 10, 299 and 300 seconds. Only the first and the last capture, so A and B
// are overwritten without ever becoming versions, and C is kept when D replaces it.
TEST_F(Versions, AutomaticVersionsAtMostEveryFiveMinutes) {
  make_document("d1");
  const std::string fresh(kNewDocumentContent);
  save("d1", "A");  // t = 0: keeps the new document's content
  advance(10);
  save("d1", "B");
  advance(289);  // 299 s after the automatic version
  save("d1", "C");
  EXPECT_EQ(trail("d1"), (std::vector<std::string>{"automatic:" + fresh}));
  advance(1);  // 300 s
  save("d1", "D");
  EXPECT_EQ(trail("d1"), (std::vector<std::string>{"automatic:C", "automatic:" + fresh}));
  // Unchanged content is no change.
  advance(1000);
  // The interval has long passed here, so only the equality of the content can hold a version
  // back.
  save("d1", "D");
  EXPECT_EQ(trail("d1").size(), 2u);
}

// If the manual version at 200 s restarted the interval, the save at 300 s would come just 100 s
// later and capture nothing.
TEST_F(Versions, IntervalCountsFromTheNewestAutomaticVersionOnly) {
  make_document("d1");
  save("d1", "A");  // automatic at t = 0
  advance(200);
  ASSERT_TRUE(create_version("d1", "A", "marker", "manual").ok());
  advance(100);  // 300 s after the automatic one, 100 s after the manual one
  save("d1", "B");
  EXPECT_EQ(trail("d1")[0], "automatic:A");
  // A clock set back does not hold the capture back.
  advance(-5000);
  // The newest automatic version now lies 5000 s in the future, and a plain test for 300 elapsed
  // seconds would block captures until the clock caught up. The new version also comes first in
  // the list despite its earlier time, so the order cannot follow created_at.
  save("d1", "C");
  EXPECT_EQ(trail("d1")[0], "automatic:B");
}

// The 200 seeded rows are dated far before the test clock, so the save's own capture is due and
// becomes the 201st automatic version.
TEST_F(Versions, PruningKeepsTheNewest200AutomaticVersions) {
  make_document("d1");
  exec(R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)
INSERT INTO story_versions (story_id, name, reason, created_at, payload)
SELECT 'd1', '', 'automatic', 1000 + i, '{}' FROM n;
INSERT INTO story_versions (story_id, name, reason, created_at, payload) VALUES
  ('d1', 'keep', 'manual', 1, '{}'), ('d1', '', 'before-restore', 2, '{}'),
  ('other', '', 'automatic', 3, '{}');
)sql");
  // Read before the save, because this is the row that pruning must remove.
  const std::int64_t lowest = count("SELECT min(id) FROM story_versions WHERE story_id = 'd1'");
  save("d1", "new content");
  EXPECT_EQ(count("SELECT count(*) FROM story_versions WHERE story_id = 'd1' AND reason = 'automatic'"), 200);
  EXPECT_EQ(count("SELECT count(*) FROM story_versions WHERE id = " + std::to_string(lowest)), 0);
  // Both rows are older by date than every seeded automatic version of the document, yet pruning
  // passes them over: the limit applies to automatic versions alone, and to each document
  // separately.
  EXPECT_EQ(count("SELECT count(*) FROM story_versions WHERE reason <> 'automatic'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM story_versions WHERE story_id = 'other'"), 1);
}

// The first save captures the new document and the second, once 300 s have passed, captures what
// the first one stored. The version must carry the style and references along with the content,
// since the second save replaces them all.
TEST_F(Versions, CitationSaveCapturesTheStateBeforeIt) {
  make_document("d1");
  ASSERT_TRUE(save_story_citation_state("d1", doc("first"), "ieee", {stest::reference("r1", "Cited")}, {}).ok());
  advance(300);
  ASSERT_TRUE(save_story_citation_state("d1", doc("second"), "apa", {}, {}).ok());
  auto list = list_versions("d1");
  ASSERT_EQ(list->size(), 2u);
  auto newest = get_version("d1", (*list)[0].id);
  ASSERT_TRUE(newest.ok());
  EXPECT_EQ(newest->content, doc("first"));
  EXPECT_EQ(newest->citations.style, "ieee");
  ASSERT_EQ(newest->citations.references.size(), 1u);
  EXPECT_EQ(newest->citations.references[0].title, "Cited");
}

// A save whose automatic version cannot be taken (the state before it cannot
// be read, or the version cannot be stored) still saves; it stores no part
// of the version and the app log says what was missed.
TEST_F(Versions, SaveGoesOnWithoutTheVersionItCannotTake) {
  struct Saver {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    platform::Result<void> (*save)(const std::string& id, const std::string& content);
  } savers[] = {
      {"content save", [](const std::string& id, const std::string& content) { return update_story_content(id, content); }},
      {"citation save",
       [](const std::string& id, const std::string& content) {
         return save_story_citation_state(id, content, "numeric", {}, {});
       }},
  };
  // Ordered so that each damage leaves the next case something to damage.
  struct Damage {
    const char* name;
    std::string sql;  // "DOC" stands for the document's id
    // The error text expected at the end of the log line.
    std::string cause;
    // In the prune case the capture would be the 201st row; its count stays at 200 only if the
    // insert is undone together with the refused delete.
    std::int64_t versions;  // the document's versions, before and after
  } damages[] = {
      // The prune after the insert fails: the inserted version goes too.
      {"prune refused",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
       "INSERT INTO story_versions (story_id, name, reason, created_at, payload) "
       "SELECT 'DOC', '', 'automatic', i, '{}' FROM n;"
       "CREATE TRIGGER IF NOT EXISTS keep_versions BEFORE DELETE ON story_versions "
       "BEGIN SELECT RAISE(ABORT, 'versions are kept'); END;",
       "versions are kept", 200},
      {"citation table damaged",
       "DROP TABLE IF EXISTS story_references; CREATE TABLE story_references (id TEXT, story_id TEXT);",
       "Prepare references: no such column: library_name", 0},
  };
  // The log is written in the data directory, next to the database file.
  const auto log_path = db_path().parent_path() / "logs" / "app.log";
  int n = 0;
  for (const Damage& d : damages) {
    for (const Saver& s : savers) {
      SCOPED_TRACE(std::string(d.name) + ", " + s.name);
      // Each run gets its own document, while the database file and the damage in it are shared,
      // which is why the SQL above must bear being run twice.
      const std::string id = "d" + std::to_string(++n);
      make_document(id);
      std::string sql = d.sql;
      // The search starts from the beginning after each replacement; it ends because no id
      // contains the placeholder.
      for (auto at = sql.find("DOC"); at != std::string::npos; at = sql.find("DOC")) sql.replace(at, 3, id);
      exec(sql);

      auto r = s.save(id, doc("saved anyway"));
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ((*get_story(id))->content, doc("saved anyway"));
      EXPECT_EQ(count("SELECT count(*) FROM story_versions WHERE story_id = '" + id + "'"), d.versions);
      // The log grows over all runs, so the document's id in the line keeps an earlier run's entry
      // from matching. The closing newline makes the cause match up to its end.
      EXPECT_NE(testing_support::read_file(log_path)
                    .find("[stories] Automatic version of document " + id + " not captured: " + d.cause + "\n"),
                std::string::npos);
    }
  }
}

// The name is trimmed before its length is checked, so 80 characters with two blanks on either
// side pass. Length is counted in characters: 80 letters and one Han character make 81 and are
// refused. A caller may not use the reasons automatic and before-restore.
TEST_F(Versions, NamedVersions) {
  make_document("d1");
  save("d1", "stored");
  const std::string eighty(80, 'n');
  struct Case {
    std::string name, reason, error, stored_name;
  } cases[] = {
      {eighty + "n", "manual", "Version name exceeds 80 characters", ""},
      {"bad", "automatic", "Invalid version reason", ""},
      {"bad", "before-restore", "Invalid version reason", ""},
      {"  " + eighty + "  ", "manual", "", eighty},
      {std::string(80, 'x') + "\xE6\xB1\x89", "manual", "Version name exceeds 80 characters", ""},
      {"", "manual", "", ""},
  };
  for (const auto& c : cases) {
    auto id = create_version("d1", "editor text", c.name, c.reason);
    if (!c.error.empty()) {
      ASSERT_FALSE(id.ok()) << c.name;
      EXPECT_EQ(id.error(), c.error);
      continue;
    }
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_EQ(text("SELECT name FROM story_versions WHERE id = " + std::to_string(*id)), c.stored_name);
    auto payload = get_version("d1", *id);
    EXPECT_EQ(payload->content, "editor text");  // the caller's content with the stored rest
    // The title comes from the stored row, where the save derived it from the content; it is not
    // derived again from the editor's text.
    EXPECT_EQ(payload->title, "stored");
  }
  EXPECT_EQ(create_version("nobody", "x", "n", "manual").error(), "Query returned no rows");
}

// A manual version is stored each time, even when nothing changed. For the other reasons used
// here, an equal snapshot in the newest version answers with that version's id, and neither name
// nor reason takes part in the comparison.
TEST_F(Versions, RepeatedMarkersAreNotStoredTwice) {
  make_document("d1");
  auto m1 = create_version("d1", "same", "m", "manual");
  auto m2 = create_version("d1", "same", "m", "manual");
  ASSERT_TRUE(m1.ok() && m2.ok());
  EXPECT_NE(*m1, *m2);
  // The newest version (of any reason) holds the same snapshot: its id answers.
  auto a1 = create_version("d1", "same", "ai", "before-ai");
  ASSERT_TRUE(a1.ok());
  EXPECT_EQ(*a1, *m2);
  auto a2 = create_version("d1", "changed", "ai", "before-ai");
  auto a3 = create_version("d1", "changed", "other name", "mode-switch");
  ASSERT_TRUE(a2.ok() && a3.ok());
  EXPECT_GT(*a2, *m2);
  EXPECT_EQ(*a3, *a2);
  // The rows are m1, m2 and a2; a1 and a3 were answered with existing ids.
  EXPECT_EQ(count("SELECT count(*) FROM story_versions"), 3);
}

TEST_F(Versions, ListAndReadShapes) {
  make_document("d1");
  make_document("d2");
  auto v = create_version("d1", "c", "First", "manual");
  ASSERT_TRUE(v.ok());
  auto list = list_versions("d1");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(platform::json::to_json(*list),
            R"([{"id":)" + std::to_string(*v) + R"(,"name":"First","reason":"manual","createdAt":1700000000}])");
  auto payload = get_version("d1", *v);
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ(platform::json::to_json(*payload),
            R"({"content":"c","title":"Untitled","status":"draft",)"
            R"("citations":{"style":"numeric","references":[],"occurrences":[]}})");
  // A version is found only through its own document, so a valid id paired with another document
  // counts as no row.
  EXPECT_EQ(get_version("d2", *v).error(), "Query returned no rows");
  EXPECT_TRUE(list_versions("nobody")->empty());
  // A payload lacking a member is an error naming the first one missed, not a version with blank
  // fields.
  exec("UPDATE story_versions SET payload = '{\"content\":\"c\"}'");
  EXPECT_EQ(get_version("d1", *v).error(), "missing field `title`");
}

// The second citation save comes 10 s after the first, too soon for an automatic version. The new
// text is therefore in no version until the restore stores it as before-restore, and the undo at
// the end depends on that.
TEST_F(Versions, RestoreAndUndo) {
  make_document("d1");
  ASSERT_TRUE(save_story_citation_state("d1", doc("Old text"), "ieee", {stest::reference("r1", "Old ref")}, {}).ok());
  ASSERT_TRUE(update_story_metadata("d1", std::string("Old title"), std::string("draft")).ok());
  auto old_version = create_version("d1", doc("Old text"), "old", "manual");
  ASSERT_TRUE(old_version.ok());
  advance(10);
  ASSERT_TRUE(save_story_citation_state("d1", doc("New text"), "mla", {}, {}).ok());
  ASSERT_TRUE(update_story_metadata("d1", std::nullopt, std::string("published")).ok());

  // Refused when the editor's content is not the stored one.
  const std::int64_t versions = count("SELECT count(*) FROM story_versions");
  // One letter differs in case, which is enough: the expected content is compared exactly. A
  // refusal must also leave no before-restore version behind.
  auto stale = restore_version("d1", *old_version, doc("New texT"));
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), "Document changed; reopen history before restoring");
  EXPECT_EQ(count("SELECT count(*) FROM story_versions"), versions);
  EXPECT_EQ(restore_version("d1", 9999, doc("New text")).error(), "Query returned no rows");

  advance(10);
  auto restored = restore_version("d1", *old_version, doc("New text"));
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(restored->content, doc("Old text"));
  EXPECT_EQ(restored->status, "draft");  // the version's, while the document keeps its own
  auto row = *get_story("d1");
  EXPECT_EQ(row->content, doc("Old text"));
  EXPECT_EQ(row->title, "Old title");
  EXPECT_EQ(row->status, "published");
  // The restore counts as a change at its own time, 20 s after the start; the version's date is
  // not brought back.
  EXPECT_EQ(row->updated_at, 1'700'000'020);
  auto state = get_story_citation_state("d1");
  EXPECT_EQ(state->style, "ieee");
  ASSERT_EQ(state->references.size(), 1u);
  EXPECT_EQ(state->references[0].title, "Old ref");

  // The replaced state is the newest version, and restoring it undoes the restore.
  auto list = list_versions("d1");
  EXPECT_EQ((*list)[0].reason, "before-restore");
  // The expected content is now the old text, since the first restore made it the stored one.
  auto undo = restore_version("d1", (*list)[0].id, doc("Old text"));
  ASSERT_TRUE(undo.ok()) << undo.error();
  EXPECT_EQ((*get_story("d1"))->content, doc("New text"));
  EXPECT_EQ(get_story_citation_state("d1")->style, "mla");
  EXPECT_TRUE(get_story_citation_state("d1")->references.empty());
}

// The payload is edited by SQL because the style must be one that the restore does not accept. The
// version count shows that the refusal leaves no before-restore version either.
TEST_F(Versions, RestoreOfAVersionWithAnUnknownStyleChangesNothing) {
  make_document("d1");
  auto v = create_version("d1", "text", "v", "manual");
  ASSERT_TRUE(v.ok());
  exec("UPDATE story_versions SET payload = replace(payload, '\"numeric\"', '\"author-year\"')");
  const std::int64_t versions = count("SELECT count(*) FROM story_versions");
  // Creating a version does not change the document, so its stored content is still that of a new
  // document.
  auto r = restore_version("d1", *v, std::string(kNewDocumentContent));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Invalid citation style in version");
  EXPECT_EQ(count("SELECT count(*) FROM story_versions"), versions);
}

class Tags : public StoriesTest {};

// Tags are trimmed, blanks are dropped, and tags equal after lower-casing are merged into the
// first spelling given. The result keeps the order of the input; only list_tags sorts.
TEST_F(Tags, SetNormalisesAndListSorts) {
  make_document("d1");
  make_document("d2");
  auto set = set_tags("d1", {"Physics", " physics ", "PHYSICS", "Optics", "", "  ", "\xC3\x84rger", "\xC3\xA4rger"});
  ASSERT_TRUE(set.ok()) << set.error();
  EXPECT_EQ(*set, (std::vector<std::string>{"Physics", "Optics", "\xC3\x84rger"}));
  // Lower-cased as whole words: a capital sigma at the end is the final form.
  auto greek = set_tags("d1", {"ΟΔΟΣ", "οδος", "Οδοσ"});
  ASSERT_TRUE(greek.ok()) << greek.error();
  EXPECT_EQ(*greek, (std::vector<std::string>{"ΟΔΟΣ", "Οδοσ"}));
  // Setting tags replaces the earlier ones, so the first result is put back after the Greek tags.
  ASSERT_TRUE(set_tags("d1", *set).ok());
  ASSERT_TRUE(set_tags("d2", {"beta", "Alpha"}).ok());
  auto all = list_tags();
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(platform::json::to_json(*all), "{\"d1\":[\"Optics\",\"Physics\",\"\xC3\x84rger\"],\"d2\":[\"Alpha\",\"beta\"]}");
  // A document without tags has no entry in the list, whether its tags were cleared or the
  // document was deleted.
  ASSERT_TRUE(set_tags("d1", {}).ok());
  ASSERT_TRUE(delete_story("d2").ok());
  EXPECT_EQ(platform::json::to_json(*list_tags()), "{}");
}

TEST_F(Tags, LimitsAndFailuresKeepTheOldTags) {
  make_document("d1");
  ASSERT_TRUE(set_tags("d1", {"old"}).ok());
  std::vector<std::string> twenty, twenty_one;
  // The last tag, t20, goes alone into the second list, which then gets the other twenty put in
  // front.
  for (int i = 0; i < 21; ++i) (i < 20 ? twenty : twenty_one).push_back("t" + std::to_string(i));
  twenty_one.insert(twenty_one.begin(), twenty.begin(), twenty.end());
  std::vector<std::string> twenty_with_variants = twenty;
  // T0 to T4 merge with t0 to t4, so 25 entries come down to 20: the limit applies after
  // duplicates are removed.
  for (int i = 0; i < 5; ++i) twenty_with_variants.push_back("T" + std::to_string(i));
  struct Case {
    std::vector<std::string> tags;
    std::string error;
  } cases[] = {
      {{std::string(32, 'a')}, ""},
      {{std::string(33, 'a')}, "Invalid tag (max 32 characters)"},
      {{std::string(31, 'a') + "\xE6\xB1\x89"}, ""},
      {{"in\tside"}, "Invalid tag (max 32 characters)"},
      {{"line\nbreak"}, "Invalid tag (max 32 characters)"},
      {{"c1\xC2\x85" "control"}, "Invalid tag (max 32 characters)"},
      {{" \ttrimmed\n "}, ""},
      {twenty_one, "Maximum 20 tags per document"},
      {twenty_with_variants, ""},
  };
  // The limit of 32 counts characters, so 31 letters and a Han character pass at 34 bytes. Control
  // characters are refused inside a tag, but tabs and newlines at its ends are trimmed away first.
  for (const auto& c : cases) {
    // Put back before each case, so that a refused call can be seen to leave the stored tags as
    // they were.
    ASSERT_TRUE(set_tags("d1", {"old"}).ok());
    auto r = set_tags("d1", c.tags);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error();
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(list_tags()->at("d1"), std::vector<std::string>{"old"});
  }
  EXPECT_EQ(set_tags("nobody", {"x"}).error(), "Document not found");
  // The refusal must leave no tag rows for a document that does not exist.
  EXPECT_EQ(count("SELECT count(*) FROM story_tags WHERE story_id = 'nobody'"), 0);
}

}  // namespace
