// The chat-session database through its commands, in this process, with a
// clock the tests set by hand.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "ask_context_db/ask_context_db.h"
#include "command_call.h"
#include "platform/sqlite.h"
#include "test_support.h"
#include "utils/sqlite_conn.h"
#include "vector_db/vector_db.h"

namespace {

// Milliseconds since 1970, shared by all tests of the process, which is why SetUp sets it back.
std::atomic<std::int64_t> g_now{1'700'000'000'000};
std::int64_t fake_now() { return g_now.load(); }

// Gives each test an empty data directory and a clock at a known time. Tests act through commands
// with JSON arguments and use `count` and `exec` to reach the SQLite file directly, for what the
// commands do not show or cannot produce.
class ChatSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    app::set_app_data_dir(tmp_.path());
    g_now = 1'700'000'000'000;
    ask_context_db::set_time_source(&fake_now);
  }
  // The time source is not part of the fixture, so without this the fake clock would stay in place
  // after the test.
  void TearDown() override { ask_context_db::set_time_source(nullptr); }

  // Returns the answer whether the command succeeded or not, for tests that look at `ok` and
  // `body` themselves.
  shell::Answer call(const std::string& name, const std::string& args = "{}") {
    return testing_support::call_command(name, args);
  }
  std::string ok(const std::string& name, const std::string& args = "{}") { return testing_support::call_ok(name, args); }
  std::string fails(const std::string& name, const std::string& args) { return testing_support::call_fails(name, args); }

  // `title_json` is pasted in as raw JSON, so a title must bring its own quotes: R"("Physics")",
  // not "Physics".
  void create(const std::string& id, const std::string& title_json = "null") {
    EXPECT_EQ(ok("create_chat_session", R"({"id":")" + id + R"(","title":)" + title_json + "}"), "null");
  }
  // `extra` is pasted right after the content's closing quote and so has to begin with a comma.
  // The content is derived from the id: "m1" stores "text of m1".
  shell::Answer append(const std::string& id, const std::string& session, const std::string& role = "user",
                       const std::string& extra = "") {
    return call("append_chat_message", R"({"appendChatMessageArgs":{"id":")" + id + R"(","sessionId":")" + session +
                                           R"(","role":")" + role + R"(","content":"text of )" + id + "\"" + extra +
                                           "}}");
  }
  std::string messages(const std::string& session) {
    return ok("get_chat_session_messages", R"({"getChatSessionMessagesArgs":{"sessionId":")" + session + "\"}}");
  }

  std::filesystem::path db_path() const { return tmp_.path() / "ask_with_context.sqlite"; }
  // Runs a query for a single integer, a time as well as a count, on a connection of its own. It
  // throws on failure because gtest's ASSERT macros need a function returning void; gtest reports
  // the exception as a failed test.
  std::int64_t count(const std::string& sql) const {
    auto c = utils::sqlite_conn::open_with_common_settings(db_path().native());
    if (!c) throw std::runtime_error(c.error());
    auto r = c->query_int64(sql);
    if (!r) throw std::runtime_error(sql + ": " + r.error());
    return *r;
  }
  // Changes the file behind the commands' back, for states they do not write themselves.
  void exec(const std::string& sql) const {
    auto c = utils::sqlite_conn::open_with_common_settings(db_path().native());
    if (!c) throw std::runtime_error(c.error());
    if (auto r = c->execute_batch(sql); !r) throw std::runtime_error(sql + ": " + r.error());
  }

 private:
  testing_support::TempDir tmp_;
};

TEST_F(ChatSessions, FirstListCreatesTheDatabase) {
  EXPECT_EQ(ok("list_chat_sessions"), "[]");
  ASSERT_TRUE(std::filesystem::exists(db_path()));
  // Two tables and two indexes, hence 4.
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name IN ('chat_sessions','chat_messages',"
                  "'idx_chat_messages_session_id','idx_chat_sessions_updated_at')"),
            4);
}

// The process keeps its connection between calls; a file removed meanwhile
// is created again with its tables.
TEST_F(ChatSessions, FileRemovedBetweenCallsIsCreatedAgain) {
  create("s1");
  // The write-ahead log and its shared-memory file belong to the same database and must go with
  // it. Removing one that does not exist is no error.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db_path().native() + suffix);
  EXPECT_EQ(ok("list_chat_sessions"), "[]");
  create("s2");
  // Only s2 is listed: the new file took nothing over from the old one.
  EXPECT_EQ(ok("list_chat_sessions"), R"([{"id":"s2","title":"","created_at":1700000000000,"updated_at":1700000000000}])");
}

// The clock steps give every write its own time: s1 at 0, s2 at 10, m1 at 20 and m2 at 21 ms past
// the start. The expected order and the update time of s1 follow from these.
TEST_F(ChatSessions, AConversationAsTheFrontEndSeesIt) {
  create("s1");
  g_now += 10;
  create("s2", R"("Physics")");
  g_now += 10;
  ASSERT_TRUE(append("m1", "s1", "user", R"(,"mentionItemsJson":"[{\"id\":\"doc-1\"}]")").ok);
  g_now += 1;
  ASSERT_TRUE(append("m2", "s1", "assistant", R"(,"mentionItemsJson":null)").ok);

  // Mention data comes back as given; without it the key is left out.
  EXPECT_EQ(messages("s1"),
            R"([{"id":"m1","session_id":"s1","role":"user","content":"text of m1",)"
            R"("mention_items_json":"[{\"id\":\"doc-1\"}]","created_at":1700000000020},)"
            R"({"id":"m2","session_id":"s1","role":"assistant","content":"text of m2","created_at":1700000000021}])");
  // Appending moved s1 ahead of the newer s2; no title lists as "".
  EXPECT_EQ(ok("list_chat_sessions"),
            R"([{"id":"s1","title":"","created_at":1700000000000,"updated_at":1700000000021},)"
            R"({"id":"s2","title":"Physics","created_at":1700000000010,"updated_at":1700000000010}])");
  // An unknown session reads as one without messages, not as an error.
  EXPECT_EQ(messages("unknown"), "[]");
}

TEST_F(ChatSessions, ANullTitleInTheFileListsAsNull) {
  create("s1");
  // Creating with a null title stores "", so a real NULL has to be written into the table
  // directly.
  exec("UPDATE chat_sessions SET title = NULL");
  EXPECT_EQ(ok("list_chat_sessions"), R"([{"id":"s1","title":null,"created_at":1700000000000,"updated_at":1700000000000}])");
}

// The clock moves on before the rename, so a touched time would show as 10 ms past the start and
// would put "old" first. The spaces around the title must survive untrimmed.
TEST_F(ChatSessions, RenamingNeitherTouchesTheTimeNorReorders) {
  create("old");
  g_now += 5;
  create("new");
  g_now += 5;
  EXPECT_EQ(ok("update_chat_session_title", R"({"updateChatSessionTitleArgs":{"sessionId":"old","title":"  Renamed  "}})"),
            "null");
  EXPECT_EQ(ok("list_chat_sessions"),
            R"([{"id":"new","title":"","created_at":1700000000005,"updated_at":1700000000005},)"
            R"({"id":"old","title":"  Renamed  ","created_at":1700000000000,"updated_at":1700000000000}])");
}

TEST_F(ChatSessions, FailedAppendsStoreNothing) {
  create("s1");
  ASSERT_TRUE(append("m1", "s1").ok);
  // Moves the clock away from the time of m1, so that a failed append which still updated the
  // session would be seen below.
  g_now += 100;
  // Each case breaks one constraint and keeps to the others, so the expected text names exactly
  // the one at fault: SQLite's own message after the command's prefix.
  const struct {
    const char* what;
    std::string id, session, role;
    std::string error;
  } cases[] = {
      {"a role the database does not allow", "m2", "s1", "system",
       "Failed to append_chat_message: CHECK constraint failed: role IN ('user','assistant')"},
      {"an id already used", "m1", "s1", "user", "Failed to append_chat_message: UNIQUE constraint failed: chat_messages.id"},
      {"a session that does not exist", "m3", "nope", "user", "Failed to append_chat_message: FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shell::Answer a = append(c.id, c.session, c.role);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, c.error);
    // The one row is m1, stored before the loop.
    EXPECT_EQ(count("SELECT count(*) FROM chat_messages"), 1);
    // The session's time did not move either: the two writes go together.
    EXPECT_EQ(count("SELECT updated_at FROM chat_sessions WHERE id = 's1'"), 1'700'000'000'000);
  }
}

TEST_F(ChatSessions, CreatingAnExistingIdFailsAndKeepsTheSession) {
  create("s1", R"("First")");
  // A later clock makes an overwritten session visible in its times as well as in its title.
  g_now += 50;
  EXPECT_EQ(fails("create_chat_session", R"({"id":"s1","title":"Second"})"),
            "Failed to create_chat_session: UNIQUE constraint failed: chat_sessions.id");
  EXPECT_EQ(ok("list_chat_sessions"),
            R"([{"id":"s1","title":"First","created_at":1700000000000,"updated_at":1700000000000}])");
}

TEST_F(ChatSessions, DeletingTakesTheMessagesAlong) {
  create("s1");
  create("s2");
  ASSERT_TRUE(append("m1", "s1").ok);
  ASSERT_TRUE(append("m2", "s1").ok);
  ASSERT_TRUE(append("m3", "s2").ok);
  EXPECT_EQ(ok("delete_chat_session", R"({"deleteChatSessionArgs":{"sessionId":"s1"}})"), "null");
  EXPECT_EQ(messages("s1"), "[]");
  // The empty answer above would also come for a session that is merely gone, so the rows are
  // counted: only m3 of s2 may be left.
  EXPECT_EQ(count("SELECT count(*) FROM chat_messages"), 1);
  // Unknown ids change nothing and are no error.
  EXPECT_EQ(ok("delete_chat_session", R"({"deleteChatSessionArgs":{"sessionId":"s1"}})"), "null");
  EXPECT_EQ(ok("update_chat_session_title", R"({"updateChatSessionTitleArgs":{"sessionId":"s9","title":"x"}})"), "null");
  // Neither the second delete nor the rename of s9 added or removed a session; s2 remains.
  EXPECT_EQ(count("SELECT count(*) FROM chat_sessions"), 1);
}

TEST_F(ChatSessions, TiesInTimeKeepAFixedOrder) {
  // Everything within one millisecond.
  create("a");
  create("b");
  create("c");
  // Appended out of alphabetical order, so that sorting by id would be noticed.
  for (const char* id : {"m3", "m1", "m2"}) ASSERT_TRUE(append(id, "b").ok);
  // With equal times the session created last comes first, and the messages appended to b do not
  // lift it above c.
  EXPECT_EQ(ok("list_chat_sessions"),
            R"([{"id":"c","title":"","created_at":1700000000000,"updated_at":1700000000000},)"
            R"({"id":"b","title":"","created_at":1700000000000,"updated_at":1700000000000},)"
            R"({"id":"a","title":"","created_at":1700000000000,"updated_at":1700000000000}])");
  // Messages run the other way, in the order they were appended: m3, m1, m2. The search includes
  // both quotes so that it finds the ids and not the content, where "text of m3" has no quote
  // before the id.
  const std::string got = messages("b");
  EXPECT_LT(got.find("\"m3\""), got.find("\"m1\""));
  EXPECT_LT(got.find("\"m1\""), got.find("\"m2\""));
}

TEST_F(ChatSessions, AClockBefore1970IsRefused) {
  // Five milliseconds before the epoch.
  g_now = -5;
  EXPECT_EQ(fails("create_chat_session", R"({"id":"s1"})"),
            "SystemTime error: the system clock is set before 1970-01-01 00:00:00 UTC");
  // The refusal has to come before anything is stored.
  EXPECT_EQ(count("SELECT count(*) FROM chat_sessions"), 0);
}

// Arguments may come as an object or as an array, and malformed ones are refused with an exact
// text before they reach the database.
TEST_F(ChatSessions, ArgumentRecords) {
  create("s1");
  // The array form holds the members in order.
  EXPECT_TRUE(call("append_chat_message", R"({"appendChatMessageArgs":["m1","s1","user","hi",null]})").ok);
  // This title is also the mark checked at the end, where a refused rename must not have replaced
  // it.
  EXPECT_EQ(ok("update_chat_session_title", R"({"updateChatSessionTitleArgs":["s1","Array"]})"), "null");

  // In turn: null where a string is needed, the members without their enclosing record, a member
  // given twice, and a required member left out.
  const struct {
    const char* name;
    const char* args;
    const char* error;
  } refused[] = {
      {"update_chat_session_title", R"({"updateChatSessionTitleArgs":{"sessionId":"s1","title":null}})",
       "invalid args `updateChatSessionTitleArgs` for command `update_chat_session_title`: invalid type: null, "
       "expected a string"},
      {"get_chat_session_messages", R"({"sessionId":"s1"})",
       "invalid args `getChatSessionMessagesArgs` for command `get_chat_session_messages`: command "
       "get_chat_session_messages missing required key getChatSessionMessagesArgs"},
      {"append_chat_message", R"({"appendChatMessageArgs":{"id":"m2","id":"m3","sessionId":"s1","role":"user","content":""}})",
       "invalid args `appendChatMessageArgs` for command `append_chat_message`: duplicate field `id`"},
      {"append_chat_message", R"({"appendChatMessageArgs":{"id":"m2","sessionId":"s1","role":"user"}})",
       "invalid args `appendChatMessageArgs` for command `append_chat_message`: missing field `content`"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.args);
    EXPECT_EQ(fails(r.name, r.args), r.error);
  }
  // The title from the array form is still there, so the refused null title changed nothing.
  EXPECT_EQ(ok("list_chat_sessions"),
            R"([{"id":"s1","title":"Array","created_at":1700000000000,"updated_at":1700000000000}])");
  // Only m1 from the array form; neither refused append left a row.
  EXPECT_EQ(count("SELECT count(*) FROM chat_messages"), 1);
}

}  // namespace
