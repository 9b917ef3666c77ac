// The web paper recommendation cache, in this process over a temporary data
// directory.

#include "writing_assistant/web_paper_recommend_cache.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "command_call.h"
#include "test_support.h"
#include "utils/keyed_files.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
using testing_support::call_fails;
using testing_support::call_ok;
using testing_support::read_file;
using testing_support::TempDir;

class WebPaperCache : public ::testing::Test {
 protected:
  void SetUp() override { app::set_app_data_dir(tmp_.path()); }
  fs::path folder() const { return tmp_ / "web_paper_recommend_cache"; }
  std::string write(const std::string& id, const std::string& payload) {
    return call_ok("write_web_paper_recommend_cache",
                   R"({"documentId":")" + id + R"(","payload":")" + payload + "\"}");
  }
  std::size_t files() const { return std::distance(fs::directory_iterator(folder()), fs::directory_iterator()); }
  TempDir tmp_;
};

TEST_F(WebPaperCache, WriteReadDelete) {
  auto read = [](const std::string& id) {
    return call_ok("read_web_paper_recommend_cache", R"({"documentId":")" + id + "\"}");
  };
  EXPECT_EQ(read("doc.1"), "null");
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_EQ(write("doc.1", "first, and longer"), "null");
  EXPECT_EQ(write("doc.1", "first"), "null");
  EXPECT_EQ(write("doc 1", "second"), "null");
  EXPECT_EQ(write("doc-1", "third"), "null");
  EXPECT_EQ(write("", "empty id"), "null");
  // Each document its own file; no temporary file stays behind.
  EXPECT_EQ(read_file(folder() / "doc_1_1da38933d442.json"), "first");
  EXPECT_EQ(read_file(folder() / "doc_1_a41a06f389aa.json"), "second");
  EXPECT_EQ(read_file(folder() / "doc-1.json"), "third");
  EXPECT_EQ(read_file(folder() / "unknown_e3b0c44298fc.json"), "empty id");
  EXPECT_EQ(files(), 4u);
  EXPECT_EQ(read("doc_1"), "null");
  EXPECT_EQ(read("doc.1"), "\"first\"");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(call_ok("delete_web_paper_recommend_cache", R"({"documentId":"doc.1"})"), "null");
  EXPECT_EQ(read("doc.1"), "null");
  EXPECT_EQ(read("doc 1"), "\"second\"");
}

// A file named as earlier versions named it answers for every key of that
// name until the key has a file of its own; removing the key removes it too.
TEST_F(WebPaperCache, FilesOfEarlierVersionsAreStillRead) {
  fs::create_directories(folder());
  testing_support::write_file(folder() / "doc_1.json", "stored earlier");
  EXPECT_EQ(call_ok("read_web_paper_recommend_cache", R"({"documentId":"doc 1"})"), "\"stored earlier\"");
  EXPECT_EQ(write("doc 1", "new"), "null");
  EXPECT_EQ(call_ok("read_web_paper_recommend_cache", R"({"documentId":"doc 1"})"), "\"new\"");
  EXPECT_EQ(call_ok("read_web_paper_recommend_cache", R"({"documentId":"doc.1"})"), "\"stored earlier\"");
  EXPECT_EQ(call_ok("delete_web_paper_recommend_cache", R"({"documentId":"doc.1"})"), "null");
  EXPECT_FALSE(fs::exists(folder() / "doc_1.json"));
  EXPECT_EQ(call_ok("read_web_paper_recommend_cache", R"({"documentId":"doc.1"})"), "null");
  EXPECT_EQ(call_ok("read_web_paper_recommend_cache", R"({"documentId":"doc 1"})"), "\"new\"");
}

// Renames numbered from 1 in the order they happen fail with EXDEV, as on
// systems that refuse to rename over an existing file.
TEST_F(WebPaperCache, AFailedReplacementKeepsThePreviousFile) {
  const std::string target = (folder() / "d.json").string();
  const struct {
    const char* what;
    std::vector<int> failing;
    std::string error;    // empty: the write succeeds
    std::string content;  // of the file afterwards
  } cases[] = {
      {"the old file is moved aside and the new one takes its place", {1}, "", "new"},
      {"the second rename fails: the old file is put back", {1, 3},
       "replace web_paper_recommend_cache " + target + ": Invalid cross-device link (os error 18)", "old"},
      {"the old file cannot be moved aside", {1, 2},
       "remove old web_paper_recommend_cache " + target + ": Invalid cross-device link (os error 18)", "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("d", "old");
    int n = 0;
    utils::keyed_files::testing::ScopedFileFaults faults(
        {nullptr, [&](const fs::path&, const fs::path&) {
           ++n;
           return std::find(c.failing.begin(), c.failing.end(), n) != c.failing.end() ? EXDEV : 0;
         }});
    if (c.error.empty())
      EXPECT_EQ(write("d", "new"), "null");
    else
      EXPECT_EQ(call_fails("write_web_paper_recommend_cache", R"({"documentId":"d","payload":"new"})"), c.error);
    EXPECT_EQ(read_file(folder() / "d.json"), c.content);
    EXPECT_EQ(files(), 1u);  // neither a temporary nor a moved-aside file remains
  }
}

TEST_F(WebPaperCache, UnreadableContent) {
  testing_support::write_file(folder() / "bad.json", "\xC3");
  EXPECT_EQ(call_fails("read_web_paper_recommend_cache", R"({"documentId":"bad"})"),
            "read web_paper_recommend_cache " + (folder() / "bad.json").string() +
                ": stream did not contain valid UTF-8");
}

}  // namespace
