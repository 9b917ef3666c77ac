// The language-model call logs and the message dump, in this process over a
// temporary data directory.

#include "llm/llm_call_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "command_call.h"
#include "platform/clock.h"
#include "test_support.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
using testing_support::call_fails;
using testing_support::call_ok;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(CallSiteName, OneUnderscorePerCharacter) {
  const struct {
    const char* call_site;
    const char* name;
  } cases[] = {
      {"search/rerank step", "search_rerank_step"},
      {"a.b", "a_b"},
      {"a-b", "a_b"},  // punctuation does not keep call sites apart
      {"\xE6\x96\x87\xE7\xAB\xA0", "__"},  // two characters, six bytes
      {"  ", "__"},
      {"Chat42", "Chat42"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(llm::safe_call_site_name(c.call_site), c.name) << c.call_site;
}

class CallLog : public ::testing::Test {
 protected:
  void SetUp() override { app::set_app_data_dir(tmp_.path()); }
  fs::path calls() const { return tmp_ / "llm_calls"; }
  // Writes one record; answers the day file's path.
  std::string write(const std::string& args) { return call_ok("write_llm_call_log", args); }
  TempDir tmp_;
};

TEST_F(CallLog, RecordsAppendOneLineEachToTheDayFile) {
  const std::string day = platform::clock::local_format("%Y-%m-%d");
  const std::string first = write(R"({"callSite":"chat","payload":"  {\"a\":1} \n\t "})");
  write(R"({"callSite":"chat","payload":"two\nlines"})");
  write(R"({"callSite":"chat","payload":" \n"})");
  const fs::path file = calls() / "chat" / (platform::clock::local_format("%Y-%m-%d") + ".json");
  if (file.filename() != day + ".json") GTEST_SKIP() << "the local date changed during the test";
  EXPECT_EQ(first, "\"" + file.string() + "\"");
  // Leading white space stays, trailing goes; a blank payload is an empty line.
  EXPECT_EQ(read_file(file), "  {\"a\":1}\ntwo\nlines\n\n");
}

TEST_F(CallLog, Failures) {
  EXPECT_EQ(call_fails("write_llm_call_log", R"({"callSite":"","payload":"x"})"), "call_site must not be empty");
  EXPECT_FALSE(fs::exists(calls()));

  write_file(calls() / "blocked", "a file where the folder should be");
  const std::string e = call_fails("write_llm_call_log", R"({"callSite":"blocked","payload":"x"})");
  EXPECT_EQ(e.rfind("Failed to create llm_calls dir: ", 0), 0u) << e;

  fs::create_directories(calls() / "busy" / (platform::clock::local_format("%Y-%m-%d") + ".json"));
  EXPECT_EQ(call_fails("write_llm_call_log", R"({"callSite":"busy","payload":"x"})"),
            "Failed to open LLM log file: Is a directory (os error 21)");
}

TEST(DebugMessages, DumpLayout) {
  EXPECT_EQ(llm::debug_messages_text({{"system", "be brief"}, {"user", "line 1\nline 2"}}),
            "\n[AskWithContext] LLM messages (every message in full, as the back end received it):\n"
            "--- message 0 (system):\nbe brief\n\n"
            "--- message 1 (user):\nline 1\nline 2\n\n"
            "[AskWithContext] end of LLM messages\n\n");
  EXPECT_EQ(llm::debug_messages_text({}),
            "\n[AskWithContext] LLM messages (every message in full, as the back end received it):\n"
            "[AskWithContext] end of LLM messages\n\n");
}

TEST(DebugMessages, Arguments) {
  EXPECT_EQ(call_ok("debug_log_llm_messages", R"({"messages":[{"role":"user","content":"hi","extra":1},["assistant","ok"]]})"),
            "null");
  EXPECT_EQ(call_fails("debug_log_llm_messages", R"({"messages":[{"role":"user"}]})"),
            "invalid args `messages` for command `debug_log_llm_messages`: missing field `content`");
}

}  // namespace
