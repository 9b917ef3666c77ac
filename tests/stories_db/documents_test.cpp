// Creating, reading, listing, searching, saving and deleting documents.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/json.h"
#include "stories_db/citations.h"
#include "support.h"

namespace {

using stest::doc;
using stest::StoriesTest;
using namespace stories_db;

// Runs the document operations of stories_db against a database file and checks both what the
// calls return and what the tables hold. A test builds its state with make_document and save,
// moves the clock by hand with advance, then calls the operation under test. Results come back
// through the API by way of ids and read, while count and exec go to the tables with plain SQL, so
// a wrong reader can't hide a wrong write. Failures are provoked with triggers that abort one
// chosen statement, which shows whether the steps before it are undone. Timestamps are exact
// because they start at 1700000000 and move only by advance.
class Documents : public StoriesTest {
 protected:
  // Keeps the order of the list, since the callers compare order as well as content. A failed
  // result is reported without stopping the test and gives an empty vector; a fatal ASSERT can't
  // be used in a function that returns a value.
  std::vector<std::string> ids(const platform::Result<std::vector<StoryListItem>>& items) const {
    EXPECT_TRUE(items.ok()) << items.error();
    std::vector<std::string> out;
    if (items.ok()) {
      for (const auto& i : *items) out.push_back(i.id);
    }
    return out;
  }
  // Two things can be missing here: the outer result fails when the lookup itself fails, the inner
  // optional is empty when no such document exists. Both throw, which ends the test as failed
  // before an absent row is dereferenced.
  StoryRow read(const std::string& id) const {
    auto r = get_story(id);
    if (!r.ok() || !*r) throw std::runtime_error("no document " + id);
    return **r;
  }
};

TEST_F(Documents, CreateChoosesTheId) {
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // A missing id and one of only blanks are treated alike: both get a generated id. The pattern
  // fixes the version digit 4 and the variant digit 8, 9, a or b, so it accepts a random UUID and
  // not just any hex string of that shape.
  for (const std::optional<std::string>& given : {std::optional<std::string>(), std::optional<std::string>("  \t")}) {
    auto id = create_story(given);
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_TRUE(std::regex_match(*id, uuid)) << *id;
  }
  // A given id is stored without its outer blanks, so later lookups must use "doc-1".
  auto trimmed = create_story(std::string("  doc-1 "));
  ASSERT_TRUE(trimmed.ok());
  EXPECT_EQ(*trimmed, "doc-1");
}

TEST_F(Documents, NewDocumentReadsBackWhole) {
  make_document("d1");
  auto row = get_story("d1");
  ASSERT_TRUE(row.ok() && *row);
  std::string expected = R"({"id":"d1","title":"Untitled","content":)";
  // The starting content goes through the JSON writer so that its escaping is the same as in the
  // row's own output; pasting it into the literal would break on a backslash or line break. The
  // comparison is on the whole string, so the order of the members counts too.
  platform::json::write_string(expected, kNewDocumentContent);
  expected += R"(,"status":"draft","word_count":0,"reading_time_min":0,"created_at":1700000000,"updated_at":1700000000})";
  EXPECT_EQ(platform::json::to_json(**row), expected);
  // An unknown id is not an error: the result is ok and holds an empty optional.
  EXPECT_FALSE(*get_story("missing"));
}

TEST_F(Documents, CreatingAnExistingIdFailsAndKeepsTheDocument) {
  make_document("d1");
  save("d1", doc("Kept words"));
  auto again = create_story(std::string("d1"));
  // The insert is refused by the table's own unique key, and the content saved before it must
  // survive, so creating never acts as an overwrite.
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Failed to insert story: UNIQUE constraint failed: stories.id");
  EXPECT_EQ(read("d1").content, doc("Kept words"));
}

// Every column of a document and of its versions but the ids, as text.
std::string stored_without_ids(const std::string& id) {
  auto c = stories_db::get_connection();
  if (!c) throw std::runtime_error(c.error());
  // In SQL, joining with NULL gives NULL, and group_concat over no rows is NULL. Without ifnull, a
  // document with no versions would turn the whole text into NULL. The parameter ?1 appears three
  // times but is bound once.
  auto st = c->prepare(
      "SELECT title || '|' || content || '|' || status || '|' || word_count || '|' || reading_time_min || '|' || "
      "created_at || '|' || updated_at || '|' || (SELECT count(*) FROM story_versions WHERE story_id = ?1) || '|' || "
      "ifnull((SELECT group_concat(name || ':' || reason || ':' || created_at || ':' || payload, ';') "
      "FROM story_versions WHERE story_id = ?1), '') FROM stories WHERE id = ?1");
  // The order matters: prepare, bind, step, then read the column. A step that returns false means
  // no row matched, and there is then no column to read.
  if (!st || !st->bind_text(1, id) || !*st->step()) throw std::runtime_error("no document " + id);
  return std::string(st->column_text(0));
}

// The one-unit form stores what its three steps store one after another.
TEST_F(Documents, CreateFromTextStoresWhatTheThreeStepsStore) {
  const std::string text = doc("Three words here");
  // No call to advance lies between the two ways of creating, so both documents carry the same
  // timestamps and can be compared as whole text.
  const std::string by_steps = make_document();
  save(by_steps, text);
  ASSERT_TRUE(update_story_metadata(by_steps, std::string("Demo"), std::nullopt).ok());

  auto made = create_story_from_text(text, "Demo");
  ASSERT_TRUE(made.ok()) << made.error();
  // The two ids must differ, which is why the comparison leaves ids out.
  EXPECT_NE(*made, by_steps);
  EXPECT_EQ(stored_without_ids(*made), stored_without_ids(by_steps));
  EXPECT_EQ(read(*made).title, "Demo");

  // Its connection's relaxed syncing stays its own.
  auto lease = open_and_set_up();
  // Checked on a connection taken after the call: 2 is FULL in SQLite, so a lower setting used
  // during the creation has not leaked into the one later operations get.
  ASSERT_TRUE(lease.ok());
  EXPECT_EQ(*(*lease)->query_int64("PRAGMA synchronous"), 2);
}

TEST_F(Documents, CreateFromTextFailingAtItsLastStepLeavesNoDocument) {
  // The first operation creates the tables, and a trigger can't be made on a table that doesn't
  // exist yet.
  ASSERT_TRUE(list_stories().ok());
  // The condition on the new title lets the insert and the content save through and aborts only
  // the update that sets "Demo", so the failure comes when the other steps have already written.
  exec("CREATE TRIGGER no_demo BEFORE UPDATE OF title ON stories WHEN NEW.title = 'Demo' "
       "BEGIN SELECT RAISE(ABORT, 'title refused'); END;");
  auto made = create_story_from_text(doc("Some text"), "Demo");
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), "Failed to update story title: title refused");
  EXPECT_EQ(count("SELECT count(*) FROM stories"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM story_versions"), 0);
}

TEST_F(Documents, ContentSaveDerivesTitleAndCounts) {
  make_document("d1");
  auto words = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "w ";
    return s;
  };
  // The minutes round up at 200 words each: 401 words give 3, 400 give 2 and none give 0. In the
  // second case words(40) is 40 times "w ", exactly 80 characters, so the expected title still
  // ends in a blank: the cut comes after the trim and is not trimmed again.
  struct Case {
    std::string content, title;
    std::uint32_t words, minutes;
  } cases[] = {
      {"\\title{My Paper}\\begin{document}" + words(401) + "\\end{document}", "My Paper", 401, 3},
      // The title is cut at 80 characters, after the trim.
      {doc(words(400)), words(40), 400, 2},
      {doc(""), "Untitled", 0, 0},
  };
  for (const auto& c : cases) {
    // Each case gets its own second, so an updated_at left over from the previous save would be
    // noticed.
    advance(1);
    save("d1", c.content);
    const StoryRow row = read("d1");
    EXPECT_EQ(row.title, c.title);
    EXPECT_EQ(row.word_count, c.words);
    EXPECT_EQ(row.reading_time_min, c.minutes);
    EXPECT_EQ(row.updated_at, stest::g_now.load());
    // Reads the stored column directly, because a count worked out while reading would satisfy the
    // checks above even if the save had never written it.
    EXPECT_EQ(count("SELECT word_count FROM stories WHERE id = 'd1'"), c.words);
  }
}

TEST_F(Documents, SavingAnUnknownDocumentWritesNothing) {
  // Saving does not create: an unknown id is refused, and no version row is left behind for it
  // either.
  auto r = update_story_content("nope", doc("text"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Story not found: nope");
  EXPECT_EQ(count("SELECT count(*) FROM stories"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM story_versions"), 0);
}

TEST_F(Documents, MetadataChanges) {
  make_document("d1");
  advance(5);
  ASSERT_TRUE(update_story_metadata("d1", std::string("Chosen"), std::string("published")).ok());
  StoryRow row = read("d1");
  EXPECT_EQ(row.title, "Chosen");
  EXPECT_EQ(row.status, "published");
  EXPECT_EQ(row.updated_at, 1'700'000'005);

  // A later content save derives the title again.
  save("d1", doc("Derived again"));
  EXPECT_EQ(read("d1").title, "Derived again");

  // Neither member: nothing is looked up, not even the document.
  EXPECT_TRUE(update_story_metadata("missing", std::nullopt, std::nullopt).ok());
  // Either member alone is enough to make the lookup happen and the missing document an error.
  EXPECT_EQ(update_story_metadata("missing", std::string("T"), std::nullopt).error(), "Story not found: missing");
  EXPECT_EQ(update_story_metadata("missing", std::nullopt, std::string("draft")).error(), "Story not found: missing");

  // A refused status keeps the title set just before it.
  auto bad = update_story_metadata("d1", std::string(""), std::string("archived"));
  // Title and status are separate writes, title first. The refused status does not roll the title
  // back, so a caller that gets this error may find half of its change stored. An empty title is
  // accepted as given and nothing is derived in its place.
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("Failed to update story status: CHECK constraint failed", 0), 0u) << bad.error();
  row = read("d1");
  EXPECT_EQ(row.title, "");
  EXPECT_EQ(row.status, "published");
}

TEST_F(Documents, ListAndSearchShowTheLastChangedFirst) {
  make_document("older");
  save("older", doc("Graphene quantum dots"));
  // Without this step both documents would have the same updated_at and their order would not be
  // decided by time.
  advance(10);
  make_document("newer");
  save("newer", "\\title{Protein Folding}\\begin{document}Cat 50% done_ok\\end{document}");
  EXPECT_EQ(ids(list_stories()), (std::vector<std::string>{"newer", "older"}));
  advance(10);
  // A status change moves a document to the front as well.
  ASSERT_TRUE(update_story_metadata("older", std::nullopt, std::string("unlisted")).ok());
  EXPECT_EQ(ids(list_stories()), (std::vector<std::string>{"older", "newer"}));

  // Expected ids are in list order, last changed first. "c_t" finds "Cat" because the underscore
  // takes the "a" and case is ignored; "50%done" finds "50% done_ok" because the percent sign
  // takes the "% " between. A query of blanks returns the full list rather than nothing.
  struct Case {
    std::string query;
    std::vector<std::string> found;
  } cases[] = {
      {"   ", {"older", "newer"}},
      {"GRAPHENE", {"older"}},           // ASCII letters match without case
      {"protein folding", {"newer"}},    // in the title
      {"\\begin{document}", {"older", "newer"}},  // anywhere in the source
      {"c_t", {"newer"}},                // "_" stands for one character
      {"50%done", {"newer"}},            // "%" for any run
      {"' OR 1=1 --", {}},               // bound as a value, never as SQL
      {"nothing like it", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(search_documents(c.query)), c.found) << c.query;

  auto items = list_stories();
  ASSERT_TRUE(items.ok());
  // A list item carries no content member. Its updated_at stays at 1700000010 although "older"
  // changed ten seconds later.
  EXPECT_EQ(platform::json::to_json((*items)[1]),
            R"({"id":"newer","title":"Protein Folding","status":"draft","word_count":2,"reading_time_min":1,)"
            R"("created_at":1700000010,"updated_at":1700000010})");
}

TEST_F(Documents, UnreadableRowsAreLeftOutOfLists) {
  make_document("good");
  // A blob is not converted by a text column, so this row can't be read as text. It is skipped and
  // the rest of the list still comes back.
  exec("INSERT INTO stories (id, title, content, status, created_at, updated_at) "
       "VALUES ('blob', 't', X'00', 'draft', 1, 1)");
  EXPECT_EQ(ids(list_stories()), std::vector<std::string>{"good"});
  EXPECT_EQ(ids(search_documents("t")), std::vector<std::string>{"good"});
}

TEST_F(Documents, DeleteRemovesTheDocumentAndEverythingOfIt) {
  // Two documents get the same kinds of rows, so that a delete reaching too far shows as clearly
  // as one that leaves rows behind.
  for (const char* id : {"gone", "kept"}) {
    make_document(id);
    save(id, doc(std::string("Body of ") + id));
    ASSERT_TRUE(workspace::set_tags(id, {"Tag"}).ok());
    const std::string ref = std::string("r-") + id;
    ASSERT_TRUE(save_story_citation_state(id, doc("cited"), "apa", {stest::reference(ref)},
                                          {stest::occurrence(std::string("c-") + id, ref)})
                    .ok());
  }
  const std::vector<std::string> tables = {"story_citations", "story_references", "story_citation_settings",
                                           "story_versions", "story_tags"};
  ASSERT_TRUE(delete_story("gone").ok());
  EXPECT_FALSE(*get_story("gone"));
  for (const auto& t : tables) {
    EXPECT_EQ(count("SELECT count(*) FROM " + t + " WHERE story_id = 'gone'"), 0) << t;
    // The counts for "kept" also prove that the preparation filled each of these tables; without
    // that, the zeros for "gone" would prove nothing.
    EXPECT_GT(count("SELECT count(*) FROM " + t + " WHERE story_id = 'kept'"), 0) << t;
  }
  EXPECT_EQ(delete_story("gone").error(), "Story not found: gone");
}

TEST_F(Documents, DeletingAnUnknownIdStillClearsCitationRowsLeftUnderIt) {
  // Sets up the file first, since the rows below are inserted by plain SQL into tables that must
  // already exist.
  ASSERT_TRUE(open_and_set_up().ok());
  exec("INSERT INTO story_citations (id, story_id, reference_id, created_at) VALUES ('c1', 'ghost', 'r1', 1);"
       "INSERT INTO story_references (id, story_id, source_document_id, title, created_at, updated_at) "
       "VALUES ('r1', 'ghost', 's', 't', 1, 1);"
       "INSERT INTO story_citation_settings (story_id, style, updated_at) VALUES ('ghost', 'apa', 1);");
  // There is no stories row for "ghost", so a delete trigger on that table could not fire. The
  // call clears the citation rows itself, and that clearing stays in force although the call
  // reports an error.
  auto r = delete_story("ghost");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Story not found: ghost");
  for (const char* t : {"story_citations", "story_references", "story_citation_settings"}) {
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + t), 0) << t;
  }
}

TEST_F(Documents, FailedDeleteKeepsTheCitationState) {
  make_document("d1");
  ASSERT_TRUE(save_story_citation_state("d1", doc("x"), "ieee", {stest::reference("r1")}, {}).ok());
  // Aborts the removal of the stories row itself. The citation rows must still be there
  // afterwards, so their removal and that of the document succeed or fail as one.
  exec("CREATE TRIGGER keep_d1 BEFORE DELETE ON stories BEGIN SELECT RAISE(ABORT, 'document is locked'); END");
  auto r = delete_story("d1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to delete story: document is locked");
  auto state = get_story_citation_state("d1");
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->style, "ieee");
  EXPECT_EQ(state->references.size(), 1u);
}

}  // namespace
