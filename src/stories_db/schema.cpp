// Opening stories.sqlite and bringing it to the current layout.

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sqlite.h"
#include "platform/text.h"
#include "stories_db/citations.h"
#include "stories_db/schema_sql.h"
#include "stories_db/stories_db.h"
#include "stories_db/text.h"
#include "stories_db/workspace.h"
#include "utils/sqlite_conn.h"

namespace stories_db {

using platform::err;
using platform::Result;
using platform::sqlite::Connection;
using platform::sqlite::Transaction;
using platform::sqlite::ValueType;

namespace {

constexpr std::string_view kCreateDocumentTables = R"sql(
CREATE TABLE IF NOT EXISTS stories (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL DEFAULT '',
  content TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'draft'
    CHECK (status IN ('draft','scheduled','published','unlisted','submission')),
  word_count INTEGER NOT NULL DEFAULT 0,
  reading_time_min INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS story_schema_migrations (
  name TEXT PRIMARY KEY
);
)sql";

constexpr std::string_view kCreateCitationTableAndIndexes = R"sql(
CREATE TABLE IF NOT EXISTS story_citations (
  id TEXT PRIMARY KEY,
  story_id TEXT NOT NULL,
  reference_id TEXT NOT NULL,
  chunk_id TEXT,
  byte_start INTEGER,
  byte_end INTEGER,
  page_number INTEGER,
  quote_text TEXT NOT NULL DEFAULT '',
  context_before TEXT,
  context_after TEXT,
  link_status TEXT NOT NULL DEFAULT 'active',
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_story_references_story ON story_references(story_id);
CREATE INDEX IF NOT EXISTS idx_story_citations_story ON story_citations(story_id);
CREATE INDEX IF NOT EXISTS idx_story_citations_reference ON story_citations(reference_id);
)sql";

// Columns that older files lack. On a current file each statement fails at
// once with "duplicate column name", which is the normal case.
constexpr std::array<std::string_view, 10> kColumnAdditions = {
    "ALTER TABLE story_references ADD COLUMN source_file_path TEXT",
    "ALTER TABLE story_references ADD COLUMN source_fingerprint TEXT",
    "ALTER TABLE story_citations ADD COLUMN byte_start INTEGER",
    "ALTER TABLE story_citations ADD COLUMN byte_end INTEGER",
    "ALTER TABLE story_citations ADD COLUMN link_status TEXT NOT NULL DEFAULT 'active'",
    "ALTER TABLE story_references ADD COLUMN volume TEXT",
    "ALTER TABLE story_references ADD COLUMN pages TEXT",
    "ALTER TABLE story_references ADD COLUMN pmid TEXT",
    "ALTER TABLE story_references ADD COLUMN pmcid TEXT",
    "ALTER TABLE story_references ADD COLUMN mesh_json TEXT",
};

// The first batch, with the shared table definitions filled in.
const std::string& create_tables_sql() {
  static const std::string sql = [] {
    std::string t(kCreateDocumentTables);
    t.append("CREATE TABLE IF NOT EXISTS story_citation_settings (")
        .append(schema_sql::kCitationSettingsColumns)
        .append(");\nCREATE TABLE IF NOT EXISTS story_references (")
        .append(schema_sql::kReferenceFirstColumns)
        .append(schema_sql::kReferenceKey)
        .append(");");
    t.append(kCreateCitationTableAndIndexes);
    return t;
  }();
  return sql;
}

constexpr std::string_view kTitleRepairName = "repair_junk_story_titles_v1";

// Recorded in the file's user_version once the whole set-up below has run on
// it and every stored word count follows this build's counting rule. Raise it
// when the set-up gains a step or `word_count` changes its result for any
// text: every file then runs the set-up and recounts once.
constexpr std::int64_t kSetUpMarker = 1;

bool set_up_is_current(Connection& conn) {
  auto marker = conn.query_int64("PRAGMA user_version");
  return marker && *marker == kSetUpMarker;
}

// The list shows the stored counts, so a count written by another rule (an
// older build, a file made by hand) is brought to the current one, once per
// file: the marker goes in with the counts, in the set-up's transaction.
Result<void> recount_words(Connection& conn) {
  auto fail = [](const std::string& cause) { return err("Failed to recount words: " + cause); };
  struct Stale {
    std::int64_t rowid;
    std::uint32_t words;
  };
  std::vector<Stale> stale;
  {
    auto select = conn.prepare(
        "SELECT rowid, content, word_count, reading_time_min FROM stories WHERE typeof(content) = 'text'");
    if (!select) return fail(select.error());
    for (;;) {
      auto more = select->step();
      if (!more) return fail(more.error());
      if (!*more) break;
      const std::uint32_t words = word_count(select->column_text(1));
      const bool current = select->column_type(2) == ValueType::Integer && select->column_int64(2) == words &&
                           select->column_type(3) == ValueType::Integer &&
                           select->column_int64(3) == reading_time_minutes(words);
      if (!current) stale.push_back({select->column_int64(0), words});
    }
  }
  if (!stale.empty()) {
    auto update = conn.prepare("UPDATE stories SET word_count = ?1, reading_time_min = ?2 WHERE rowid = ?3");
    if (!update) return fail(update.error());
    for (const Stale& row : stale) {
      Result<void> r = update->bind_int64(1, row.words);
      if (r) r = update->bind_int64(2, reading_time_minutes(row.words));
      if (r) r = update->bind_int64(3, row.rowid);
      if (r) r = update->run();
      if (!r) return fail(r.error());
      update->reset();
    }
  }
  if (auto r = conn.execute_batch("PRAGMA user_version = " + std::to_string(kSetUpMarker)); !r) {
    return fail(r.error());
  }
  return {};
}

// The set-up of a connection the process opens: nothing but one look at the
// marker on a file this build has set up before. Otherwise the whole set-up
// runs in one immediate transaction: one commit (and its syncs) for the
// lot, and a failure at any step leaves the file as it was, to be set up
// again at the next opening. A second opener waits for the lock (busy
// timeout) and finds the marker already there.
Result<void> set_up_once(Connection& conn) {
  if (set_up_is_current(conn)) return {};
  auto tx = Transaction::begin(conn, Transaction::Kind::Immediate);
  if (!tx) return err("Failed to create stories table: " + tx.error());
  if (!set_up_is_current(conn)) {
    if (auto r = init_schema(conn); !r) return r;
    if (auto r = recount_words(conn); !r) return r;
  }
  if (auto r = tx->commit(); !r) return err("Failed to recount words: " + r.error());
  return {};
}

utils::sqlite_conn::KeptConnection& kept_connection() {
  // Never destroyed: an operation on a detached thread may still hold a
  // lease when the process ends.
  static auto* kept = new utils::sqlite_conn::KeptConnection(&set_up_once);
  return *kept;
}

}  // namespace

Result<std::int64_t> current_unix_seconds() {
  const std::int64_t now = workspace::now();
  if (now < 0) return err("Time error: the system clock is set before 1970-01-01 00:00:00 UTC");
  return now;
}

Result<Connection> get_connection() { return utils::sqlite_conn::open_in_app_data_dir(kStoriesFileName); }

Result<void> init_schema(Connection& conn) {
  if (auto r = conn.execute_batch(create_tables_sql()); !r) return err("Failed to create stories table: " + r.error());
  for (std::string_view sql : kColumnAdditions) (void)conn.execute_batch(sql);
  if (auto r = migrate_story_citation_styles(conn); !r) return r;
  if (auto r = migrate_story_references_composite_pk(conn); !r) return r;
  if (auto r = repair_junk_story_titles_once(conn); !r) return r;
  return workspace::init_schema(conn);
}

Result<utils::sqlite_conn::ConnectionLease> open_and_set_up() {
  return kept_connection().lease_in_app_data_dir(kStoriesFileName);
}

void close_kept_connection() { kept_connection().close_idle(); }

Result<void> repair_junk_story_titles_once(Connection& conn) {
  auto check = conn.prepare("SELECT 1 FROM story_schema_migrations WHERE name = ?1");
  if (!check) return err("Failed to check title repair migration: " + check.error());
  if (auto r = check->bind_text(1, kTitleRepairName); !r) {
    return err("Failed to check title repair migration: " + r.error());
  }
  auto done = check->step();
  if (!done) return err("Failed to check title repair migration: " + done.error());
  if (*done) return {};
  return repair_junk_story_titles(conn);
}

Result<void> repair_junk_story_titles(Connection& conn) {
  struct Row {
    std::string id, title, content;
  };
  std::vector<Row> rows;
  {
    auto select = conn.prepare("SELECT id, title, content FROM stories");
    if (!select) return err("Failed to prepare title repair: " + select.error());
    for (;;) {
      auto more = select->step();
      if (!more) return err("Failed to query titles for repair: " + more.error());
      if (!*more) break;
      if (select->column_type(0) != ValueType::Text || select->column_type(1) != ValueType::Text ||
          select->column_type(2) != ValueType::Text) {
        continue;
      }
      rows.push_back({std::string(select->column_text(0)), std::string(select->column_text(1)),
                      std::string(select->column_text(2))});
    }
  }
  for (const Row& row : rows) {
    // A blank title is junk as well: the empty text is structural junk.
    if (!is_tex_structural_junk(platform::text::trim(row.title))) continue;
    const std::string derived = extract_title(row.content);
    if (derived == row.title) continue;
    auto update = conn.prepare("UPDATE stories SET title = ?1 WHERE id = ?2");
    if (!update) return err("Failed to repair story title: " + update.error());
    Result<void> r = update->bind_text(1, derived);
    if (r) r = update->bind_text(2, row.id);
    if (r) r = update->run();
    if (!r) return err("Failed to repair story title: " + r.error());
  }
  auto record = conn.prepare("INSERT OR IGNORE INTO story_schema_migrations (name) VALUES (?1)");
  if (!record) return err("Failed to record title repair migration: " + record.error());
  Result<void> r = record->bind_text(1, kTitleRepairName);
  if (r) r = record->run();
  if (!r) return err("Failed to record title repair migration: " + r.error());
  return {};
}

}  // namespace stories_db
