// The connection the process keeps to stories.sqlite between operations:
// a file removed or replaced between calls is opened afresh (and set up),
// and two threads at once each get a working connection.

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "command_call.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using stest::doc;
using stest::StoriesTest;
using testing_support::call_ok;

// Changes the database file behind the back of the kept connection and checks that the next
// operation works on the file now at that path. Files are removed or renamed directly while
// stories_db may still hold the old one open; then the API and plain SQL are both asked what they
// see. The last test runs saves and lists from two threads and gathers their errors for checking
// after the join.
class KeptConnection : public StoriesTest {
 protected:
  // Each id is followed by a blank, so one document reads as "new " and an empty list as an empty
  // string. An error throws, so it can't pass for an empty list.
  std::string ids() const {
    auto items = stories_db::list_stories();
    if (!items) throw std::runtime_error(items.error());
    std::string out;
    for (const auto& item : *items) out += item.id + " ";
    return out;
  }
};

TEST_F(KeptConnection, FileRemovedBetweenCallsIsCreatedAgain) {
  // The empty suffix is the database file itself. The first round leaves its log and shared-memory
  // files behind, the second removes all three.
  const std::vector<std::vector<std::string>> removals = {{""}, {"", "-wal", "-shm"}};
  for (const auto& suffixes : removals) {
    SCOPED_TRACE(suffixes.size());
    // Unsaved pages of the old file sit in its write-ahead log.
    make_document("old");
    save("old", doc("old words"));
    // Removing a file that isn't there returns false and does not throw, so it doesn't matter
    // whether the side files exist at this moment.
    for (const auto& suffix : suffixes) fs::remove(db_path().native() + suffix);

    // The old document must not come back, neither through a handle to the removed file nor from a
    // log left beside the new one.
    EXPECT_EQ(call_ok("list_documents"), "[]");
    EXPECT_EQ(make_document("new"), "new");
    EXPECT_EQ(ids(), "new ");
    // The new file has the whole layout and its set-up record.
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), 7);
    EXPECT_EQ(text("SELECT name FROM story_schema_migrations"), "repair_junk_story_titles_v1");
    ASSERT_TRUE(stories_db::delete_story("new").ok());
  }
}

TEST_F(KeptConnection, FileReplacedBetweenCallsIsReadAsItIs) {
  make_document("old");
  save("old", doc("old words"));
  // Another documents file, made and closed elsewhere, moved into place.
  const fs::path other = db_path().parent_path() / "other.sqlite";
  {
    auto c = utils::sqlite_conn::open_configured(other);
    ASSERT_TRUE(c.ok()) << c.error();
    ASSERT_TRUE(c->execute_batch(
                     std::string(stest::kStoriesTable) +
                     "INSERT INTO stories VALUES ('moved', 'Moved', '\\begin{document}one two\\end{document}', "
                     "'draft', 0, 0, 5, 6);")
                    .ok());
  }
  fs::rename(other, db_path());

  // The row was inserted with both counts at 0, yet the list shows 2 words and 1 minute, so they
  // are worked out from the content and not taken from the columns.
  EXPECT_EQ(call_ok("list_documents"),
            R"([{"id":"moved","title":"Moved","status":"draft","word_count":2,"reading_time_min":1,"created_at":5,"updated_at":6}])");
  save("moved", doc("three more words"));
  EXPECT_EQ(text("SELECT content FROM stories WHERE id = 'moved'"), doc("three more words"));
  EXPECT_EQ(count("SELECT count(*) FROM stories"), 1);
}

TEST_F(KeptConnection, TwoThreadsAtOnce) {
  constexpr int kSaves = 25;
  const std::vector<std::string> docs = {"a", "b"};
  for (const auto& id : docs) make_document(id);
  // Holds each thread until both have arrived, so their first saves overlap. The count must equal
  // the number of threads, or the wait never ends.
  std::latch start(2);
  // Each thread writes only to its own slot, so no lock is needed; the slots are read after the
  // join.
  std::vector<std::string> failures(docs.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < docs.size(); ++t) {
    // The index is captured by value, because the loop goes on changing its variable while the
    // thread runs.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 1; i <= kSaves; ++i) {
        // The content is one word of i letters, so the last save leaves 25 of them and the word
        // count stays 1 throughout.
        if (auto r = stories_db::update_story_content(docs[t], doc(std::string(i, 'x'))); !r) {
          failures[t] += r.error() + "; ";
        }
        auto listed = stories_db::list_stories();
        if (!listed) failures[t] += listed.error() + "; ";
        else if (listed->size() != docs.size()) failures[t] += "listed " + std::to_string(listed->size()) + "; ";
      }
    });
  }
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < docs.size(); ++t) {
    EXPECT_EQ(failures[t], "") << docs[t];
    EXPECT_EQ((*stories_db::get_story(docs[t]))->content, doc(std::string(kSaves, 'x')));
  }
  EXPECT_EQ(count("SELECT count(*) FROM stories WHERE word_count = 1 AND reading_time_min = 1"), 2);
}

}  // namespace
