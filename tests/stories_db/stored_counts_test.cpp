// The list shows the word counts stored with each document: every write of
// the content stores its count, and a file whose counts were written by
// other hands is recounted once.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "command_call.h"
#include "support.h"

namespace {

using stest::doc;
using stest::StoriesTest;
using testing_support::call_ok;

class StoredCounts : public StoriesTest {
 protected:
  // "id=word_count/reading_time_min" of every row, in id order.
  std::string stored() const {
    return *text("SELECT group_concat(id || '=' || word_count || '/' || reading_time_min, ' ') "
                 "FROM (SELECT * FROM stories ORDER BY id)");
  }
};

std::string quoted(const std::string& s) { return platform::json::to_json(s); }

std::string words(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += i == 0 ? "w" : " w";
  return out;
}

// A file made by hand: counts that are wrong, one that is no number, one
// that is right, and a row whose content is no text (never listed).
const std::string kHandMadeFile = std::string(stest::kStoriesTable) + R"sql(
INSERT INTO stories VALUES ('three', 'Three', '\begin{document}one two three\end{document}', 'draft', 0, 0, 1, 50);
INSERT INTO stories VALUES ('right', 'Right', '\begin{document}alpha beta\end{document}', 'draft', 2, 1, 1, 40);
INSERT INTO stories VALUES ('text', 'Text', '\begin{document}x y\end{document}', 'draft', 'many', 'few', 1, 30);
INSERT INTO stories VALUES ('blob', 'Blot', X'0041', 'draft', 9, 9, 1, 20);
)sql";

TEST_F(StoredCounts, CountsWrittenByOtherHandsAreRepairedOncePerFile) {
  exec(kHandMadeFile);
  exec("INSERT INTO stories VALUES ('long', 'Long', '\\begin{document}" + words(401) +
       "\\end{document}', 'published', 5, 5, 1, 10)");
  EXPECT_EQ(call_ok("list_documents"),
            R"([{"id":"three","title":"Three","status":"draft","word_count":3,"reading_time_min":1,"created_at":1,"updated_at":50},)"
            R"({"id":"right","title":"Right","status":"draft","word_count":2,"reading_time_min":1,"created_at":1,"updated_at":40},)"
            R"({"id":"text","title":"Text","status":"draft","word_count":2,"reading_time_min":1,"created_at":1,"updated_at":30},)"
            R"({"id":"long","title":"Long","status":"published","word_count":401,"reading_time_min":3,"created_at":1,"updated_at":10}])");
  EXPECT_EQ(stored(), "blob=9/9 long=401/3 right=2/1 text=2/1 three=3/1");

  // Recorded for this file: a later opening trusts what is stored, so a
  // count changed by hand now shows as it is.
  exec("UPDATE stories SET word_count = 77 WHERE id = 'three'");
  stories_db::close_kept_connection();
  auto items = stories_db::list_stories();
  ASSERT_TRUE(items.ok()) << items.error();
  EXPECT_EQ(items->front().word_count, 77u);
  // A value that is no count is counted from the content.
  exec("UPDATE stories SET word_count = 'many' WHERE id = 'right'");
  EXPECT_EQ(stories_db::list_stories()->at(1).word_count, 2u);

  // A file that lacks the record (an older build wrote it) is recounted.
  exec("PRAGMA user_version = 0");
  stories_db::close_kept_connection();
  EXPECT_EQ(stories_db::list_stories()->front().word_count, 3u);
  EXPECT_EQ(stored(), "blob=9/9 long=401/3 right=2/1 text=2/1 three=3/1");
}

// The search lists the same stored counts, and leaves out what the list
// leaves out.
TEST_F(StoredCounts, SearchShowsTheStoredCounts) {
  exec(kHandMadeFile);
  EXPECT_EQ(call_ok("search_documents", R"({"query":"T"})"),
            R"([{"id":"three","title":"Three","status":"draft","word_count":3,"reading_time_min":1,"created_at":1,"updated_at":50},)"
            R"({"id":"right","title":"Right","status":"draft","word_count":2,"reading_time_min":1,"created_at":1,"updated_at":40},)"
            R"({"id":"text","title":"Text","status":"draft","word_count":2,"reading_time_min":1,"created_at":1,"updated_at":30}])");
}

// Every command that writes a document's content stores the count of that
// content; the list then shows exactly what a count of the content gives.
TEST_F(StoredCounts, EveryWriteOfContentStoresItsCount) {
  const std::string long_content = "\\title{Long}\\begin{document}" + words(401) + "\\end{document}";
  const std::string short_content = "\\title{Short}\\begin{document}one two three\\end{document}";
  auto newest_version = [] {
    const std::string list = call_ok("list_document_versions", R"({"id":"d"})");
    return list.substr(list.find(':') + 1, list.find(',') - list.find(':') - 1);
  };
  struct Step {
    std::string command;
    std::function<std::string()> args;
    std::int64_t advance;
    std::string item;  // the list's one item
    std::string stored;
  } steps[] = {
      {"create_document", [] { return std::string(R"({"id":"d"})"); }, 0,
       R"({"id":"d","title":"Untitled","status":"draft","word_count":0,"reading_time_min":0,"created_at":1700000000,"updated_at":1700000000})",
       "d=0/0"},
      {"update_document_content",
       [&] { return R"({"id":"d","content":)" + quoted(long_content) + "}"; }, 10,
       R"({"id":"d","title":"Long","status":"draft","word_count":401,"reading_time_min":3,"created_at":1700000000,"updated_at":1700000010})",
       "d=401/3"},
      {"save_document_citation_state",
       [&] {
         return R"({"id":"d","content":)" + quoted(short_content) + R"(,"style":"apa","references":[],"occurrences":[]})";
       },
       300,
       R"({"id":"d","title":"Short","status":"draft","word_count":3,"reading_time_min":1,"created_at":1700000000,"updated_at":1700000310})",
       "d=3/1"},
      // Back to the version taken before the citation save: the long text.
      {"restore_document_version",
       [&] { return R"({"id":"d","versionId":)" + newest_version() + R"(,"expectedContent":)" +
                    quoted(short_content) + "}"; },
       10,
       R"({"id":"d","title":"Long","status":"draft","word_count":401,"reading_time_min":3,"created_at":1700000000,"updated_at":1700000320})",
       "d=401/3"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.command);
    advance(s.advance);
    call_ok(s.command, s.args());
    EXPECT_EQ(call_ok("list_documents"), "[" + s.item + "]");
    EXPECT_EQ(stored(), s.stored);
  }
}

}  // namespace
