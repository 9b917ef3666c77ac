#pragma once
// A temporary application data directory and a clock the tests step by hand.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/sqlite.h"
#include "stories_db/citations.h"
#include "stories_db/stories_db.h"
#include "stories_db/workspace.h"
#include "test_support.h"
#include "utils/sqlite_conn.h"
#include "vector_db/vector_db.h"

namespace stest {

inline std::atomic<std::int64_t> g_now{1'700'000'000};
inline std::int64_t fake_now() { return g_now.load(); }

// Each test gets its own data directory and a stopped clock.
class StoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::set_app_data_dir(tmp_.path());
    g_now = 1'700'000'000;
    stories_db::workspace::set_time_source(&fake_now);
  }
  void TearDown() override { stories_db::workspace::set_time_source(nullptr); }

  static void advance(std::int64_t seconds) { g_now += seconds; }
  std::filesystem::path db_path() const { return tmp_.path() / "stories.sqlite"; }

  // A connection without the set-up, for arranging and inspecting the file.
  platform::sqlite::Connection raw() const {
    auto c = utils::sqlite_conn::open_with_common_settings(db_path().native());
    if (!c) throw std::runtime_error(c.error());
    return std::move(c).value();
  }
  void exec(const std::string& sql) const {
    auto c = raw();
    if (auto r = c.execute_batch(sql); !r) throw std::runtime_error(sql + ": " + r.error());
  }
  std::int64_t count(const std::string& sql) const {
    auto c = raw();
    auto r = c.query_int64(sql);
    if (!r) throw std::runtime_error(sql + ": " + r.error());
    return *r;
  }
  std::optional<std::string> text(const std::string& sql) const {
    auto c = raw();
    auto r = c.query_text(sql);
    if (!r) throw std::runtime_error(sql + ": " + r.error());
    return *r;
  }

  // A new document; fails the test when it cannot be made.
  std::string make_document(const std::string& id = "") const {
    auto made = stories_db::create_story(id.empty() ? std::nullopt : std::optional<std::string>(id));
    if (!made) throw std::runtime_error(made.error());
    return *made;
  }
  void save(const std::string& id, const std::string& content) const {
    auto r = stories_db::update_story_content(id, content);
    if (!r) throw std::runtime_error(r.error());
  }

 private:
  testing_support::TempDir tmp_;
};

// The documents table as a file made by hand or by an older build has it.
inline constexpr const char* kStoriesTable = R"sql(
CREATE TABLE stories (
  id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '', content TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'draft', word_count INTEGER NOT NULL DEFAULT 0,
  reading_time_min INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
)sql";

// "\documentclass{article}\begin{document}BODY\end{document}"
inline std::string doc(const std::string& body) {
  return "\\documentclass{article}\n\\begin{document}\n" + body + "\n\\end{document}";
}

// A reference with the required members filled in.
inline stories_db::StoryReference reference(const std::string& id, const std::string& title = "T",
                                            std::int32_t order = 0, std::int64_t created = 0) {
  stories_db::StoryReference r;
  r.id = id;
  r.document_id = "ignored";
  r.source_document_id = "src-" + id;
  r.title = title;
  r.order_index = order;
  r.created_at = created;
  return r;
}

// An occurrence citing `reference_id`.
inline stories_db::StoryCitation occurrence(const std::string& id, const std::string& reference_id,
                                            std::int64_t created = 0) {
  stories_db::StoryCitation c;
  c.id = id;
  c.document_id = "ignored";
  c.reference_id = reference_id;
  c.quote = "quote " + id;
  c.created_at = created;
  return c;
}

}  // namespace stest
