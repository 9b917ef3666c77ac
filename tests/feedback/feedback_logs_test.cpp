// Gathering the logs a feedback report can carry, in this process over a
// temporary data directory.

#include "feedback/logs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "command_call.h"
#include "llm/llm_stats.h"
#include "test_support.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

class FeedbackLogs : public ::testing::Test {
 protected:
  void SetUp() override { app::set_app_data_dir(tmp_.path()); }
  fs::path logs() const { return tmp_ / "logs"; }
  feedback::FeedbackLogs get() {
    auto r = feedback::get_feedback_logs();
    EXPECT_TRUE(r) << r.error();
    return r ? *r : feedback::FeedbackLogs{};
  }
  TempDir tmp_;
};

TEST_F(FeedbackLogs, WithoutLogsFolder) {
  // Without a statistics file the report carries the time of asking: fixed here.
  llm::stats::testing::set_clock([] { return std::chrono::system_clock::time_point{}; });
  const std::string json = testing_support::call_ok("get_feedback_logs", "{}");
  const std::string report = llm::stats::get_llm_stats_feedback_text();
  std::string want = R"({"log_file":"","log_files":[],"llm_call_info":)" + platform::json::to_json(report) +
                     R"(,"llm_call_infos":[)" + platform::json::to_json(report) + R"(],"logs_dir":)" +
                     platform::json::to_json((tmp_ / "logs").string()) + R"(,"llm_calls_dir":)" +
                     platform::json::to_json((tmp_ / "llm_calls").string()) + "}";
  llm::stats::testing::set_clock(nullptr);
  EXPECT_EQ(json, want);
  EXPECT_FALSE(fs::exists(logs()));
  EXPECT_FALSE(fs::exists(tmp_ / "llm_calls"));
}

TEST_F(FeedbackLogs, OnlyFilesEndingInLogAreReadInNameOrder) {
  write_file(logs() / "b.log", "bee");
  write_file(logs() / "a.log", "");
  write_file(logs() / "app.LOG", "upper");
  write_file(logs() / "app.log.1", "rotated");
  write_file(logs() / "notes.txt", "notes");
  write_file(logs() / ".log", "hidden");
  fs::create_directories(logs() / "old.log");
  TempDir outside;
  write_file(outside / "c.txt", "linked");
  fs::create_symlink(outside / "c.txt", logs() / "c.log");
  fs::create_symlink(outside / "missing", logs() / "d.log");
  const auto got = get();
  EXPECT_EQ(got.log_files, (std::vector<std::string>{"", "bee", "linked"}));
  EXPECT_EQ(got.log_file, "bee");  // the first non-empty one
}

TEST_F(FeedbackLogs, ALongLogGivesItsTail) {
  // 1 MiB whose last 512 KiB begin inside a two-byte character.
  std::string content(1024 * 1024 - 524289, 'a');
  content += "\xC3\xA9";
  content += std::string(524287, 'z');
  ASSERT_EQ(content.size(), 1024u * 1024u);
  write_file(logs() / "app.log", content);
  const auto got = get();
  ASSERT_EQ(got.log_files.size(), 1u);
  EXPECT_EQ(got.log_file, "\xEF\xBF\xBD" + std::string(524287, 'z'));
}

TEST_F(FeedbackLogs, ALogsFileThatIsNoFolder) {
  write_file(logs(), "not a folder");
  auto r = feedback::get_feedback_logs();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to read logs dir: Not a directory (os error 20)");
}

}  // namespace
