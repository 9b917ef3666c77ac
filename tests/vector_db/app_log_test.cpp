/*
 * Tests the application log, which sends each message to stderr and, once a data directory is set,
 * to logs/app.log below it with a time stamp. The directory and the timing switch are state of the
 * whole process, so tests set or reset the directory before they log. Stderr is captured around
 * the calls to compare both outputs.
 */
#include "app/app_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "commands/app_log.h"
#include "test_support.h"
#include "vector_db/vector_db.h"

using testing_support::read_file;
using testing_support::TempDir;

namespace {

// Fixed width: 19 characters of date and time, two brackets and a space make 22, the count cut off
// in file_lines.
const std::regex kStamp(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )");

// The file's lines with their time stamps checked and removed.
std::vector<std::string> file_lines(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::string all = read_file(file);
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t nl = all.find('\n', pos);
    std::string line = all.substr(pos, nl - pos);
    std::smatch m;
    // The search could match further along the line, so the position is checked too.
    EXPECT_TRUE(std::regex_search(line, m, kStamp) && m.position(0) == 0) << line;
    out.push_back(line.substr(22));
    pos = nl + 1;
  }
  return out;
}

TEST(AppLog, LinesGoToStderrAndToTheFileWithAStamp) {
  TempDir dir;
  app::set_app_data_dir(dir / "data");
  testing::internal::CaptureStderr();
  app::app_log::app_log("a\nb");
  // Only LF is replaced by a space; the CR before it stays. An empty message still produces a line
  // of its own.
  app::app_log::app_log("x\r\ny");
  app::app_log::app_log("");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "a b\nx\r y\n\n");
  // The logs folder and its missing parents were created by the first line.
  auto lines = file_lines(dir / "data" / "logs" / "app.log");
  EXPECT_EQ(lines, (std::vector<std::string>{"a b", "x\r y", ""}));
}

TEST(AppLog, BeforeTheDataDirectoryIsKnownOnlyStderr) {
  // Earlier tests may have set the data directory; the ASSERT below confirms that the reset
  // cleared it.
  vector_db::testing::reset_registry();  // as in a fresh process
  ASSERT_FALSE(app::get_app_data_dir().has_value());
  testing::internal::CaptureStderr();
  app::app_log::app_log("early");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "early\n");
}

TEST(AppLog, AnUnopenableFileIsSkippedSilently) {
  TempDir dir;
  // A folder under the log's name makes opening the file fail, while its parent exists.
  std::filesystem::create_directories(dir / "logs" / "app.log");  // a folder in its place
  app::set_app_data_dir(dir.path());
  testing::internal::CaptureStderr();
  app::app_log::app_log("still fine");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "still fine\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "logs" / "app.log"));
}

TEST(AppLog, WriteAppLogTrimsTheEndOnly) {
  TempDir dir;
  app::set_app_data_dir(dir.path());
  struct Case {
    const char* in;
    const char* logged;
  } cases[] = {
      {"done \n\n", "done"},
      {"  hi", "  hi"},
      {"a\nb", "a b"},
      {"tail\xe3\x80\x80\r\n", "tail"},  // ideographic space is white space too
  };
  testing::internal::CaptureStderr();
  for (const auto& c : cases) EXPECT_TRUE(commands::write_app_log(c.in).ok());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "done\n  hi\na b\ntail\n");
  auto lines = file_lines(dir / "logs" / "app.log");
  ASSERT_EQ(lines.size(), 4u);
  // The file must hold the same trimmed texts as stderr, in the same order; leading blanks
  // survive.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(lines[i], cases[i].logged);
}

TEST(AppLog, SwitchValues) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"1", true},     {"yes", true},  {"YES", true},  {"True", true}, {"  true  ", true},
               {"\ttRuE\n", true}, {"01", false}, {"on", false},  {"y", false},   {"false", false},
               {"", false},     {"2", false},   {"yes!", false}, {nullptr, false}};
  // Surrounding white space and letter case are ignored, but the whole word must match: "yes!" and
  // "01" are off. Null stands for an unset variable.
  for (const auto& c : cases) {
    EXPECT_EQ(app::app_log::switch_value_is_on(c.value), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST(AppLog, SwitchIsReadOnce) {
  ::setenv("VORELLE_SEARCH_TIMING", "1", 1);
  // This call fixes the answer for the process, so it must be the first one made; setting the
  // variable to "0" afterwards changes nothing.
  EXPECT_TRUE(app::app_log::search_timing_logs_enabled());
  ::setenv("VORELLE_SEARCH_TIMING", "0", 1);
  EXPECT_TRUE(app::app_log::search_timing_logs_enabled());
  ::unsetenv("VORELLE_SEARCH_TIMING");
}

}  // namespace
