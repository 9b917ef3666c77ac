// The documents: create, list, read, search, save and delete.

#include <algorithm>
#include <type_traits>
#include <utility>

#include "platform/json.h"
#include "platform/sqlite.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "stories_db/stories_db.h"
#include "stories_db/text.h"
#include "stories_db/workspace.h"

namespace stories_db {

using platform::err;
using platform::Result;
using platform::json::ObjectWriter;
using platform::sqlite::Connection;
using platform::sqlite::Statement;
using platform::sqlite::Transaction;
using platform::sqlite::ValueType;

const std::string_view kNewDocumentContent =
    "\\documentclass{article}\n"
    "\\usepackage{fontspec}\n"
    "\\IfFontExistsTF{Times New Roman}{\\setmainfont{Times New Roman}}{%\n"
    "  \\IfFontExistsTF{Liberation Serif}{\\setmainfont{Liberation Serif}}{%\n"
    "    \\IfFontExistsTF{DejaVu Serif}{\\setmainfont{DejaVu Serif}}{%\n"
    "    }%\n"
    "  }%\n"
    "}\n"
    "\\usepackage{polyglossia}\n"
    "\\setdefaultlanguage{english}\n"
    "\\setotherlanguages{spanish,german,latin}\n"
    "\\usepackage[scheme=plain]{ctex}\n"
    "\\usepackage{amsmath}\n"
    "\\usepackage{amsthm}\n"
    "\\newtheorem{theorem}{Theorem}\n"
    "\\newtheorem{lemma}[theorem]{Lemma}\n"
    "\\begin{document}\n"
    "\n"
    "\\end{document}";

namespace {

// A list item is a whole row without its content: one writer serves both.
template <class Story>
void write_story(std::string& out, const Story& v) {
  ObjectWriter w(out);
  w.field("id", v.id).field("title", v.title);
  if constexpr (std::is_same_v<Story, StoryRow>) w.field("content", v.content);
  w.field("status", v.status)
      .field("word_count", v.word_count)
      .field("reading_time_min", v.reading_time_min)
      .field("created_at", v.created_at)
      .field("updated_at", v.updated_at)
      .end();
}

}  // namespace

void write_json(std::string& out, const StoryRow& v) { write_story(out, v); }
void write_json(std::string& out, const StoryListItem& v) { write_story(out, v); }

namespace {

// The content is read only for a row whose stored count is not a count;
// typeof() of the content reads its type without loading the text. A row
// whose content is not text is never listed.
constexpr std::string_view kListColumns =
    "SELECT id, title, status, word_count, reading_time_min, created_at, updated_at, "
    "CASE WHEN typeof(word_count) = 'integer' AND word_count BETWEEN 0 AND 4294967295 THEN NULL ELSE content END "
    "FROM stories WHERE typeof(content) = 'text'";

// The stored counts of a new document, which holds the new-document content.
std::uint32_t new_document_words() {
  static const std::uint32_t words = word_count(kNewDocumentContent);
  return words;
}

Result<void> bind_and_run(Statement& st, std::initializer_list<std::string_view> texts) {
  int i = 0;
  for (std::string_view t : texts) {
    if (auto r = st.bind_text(++i, t); !r) return r;
  }
  return st.run();
}

// Runs a list query, keeps the rows that read as list items and puts the
// most recently changed first. The items are sorted here rather than by the
// query: there is no index on updated_at, and SQLite's sorter would carry
// every document's content through the sort.
Result<std::vector<StoryListItem>> collect_items(Statement& st) {
  std::vector<StoryListItem> items;
  for (;;) {
    auto more = st.step();
    if (!more) return err("Query error: " + more.error());
    if (!*more) break;
    if (auto item = row_to_list_item(st)) items.push_back(std::move(*item));
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const StoryListItem& a, const StoryListItem& b) { return a.updated_at > b.updated_at; });
  return items;
}

}  // namespace

std::optional<StoryListItem> row_to_list_item(const Statement& row) {
  for (int text_column : {0, 1, 2}) {
    if (row.column_type(text_column) != ValueType::Text) return std::nullopt;
  }
  if (row.column_type(5) != ValueType::Integer || row.column_type(6) != ValueType::Integer) return std::nullopt;
  StoryListItem item;
  item.id = std::string(row.column_text(0));
  item.title = std::string(row.column_text(1));
  item.status = std::string(row.column_text(2));
  // The count stored with the content; a value that is no count (written
  // by hand) is counted from the content instead.
  item.word_count = row.column_type(7) == ValueType::Text ? word_count(row.column_text(7))
                                                          : static_cast<std::uint32_t>(row.column_int64(3));
  item.reading_time_min = reading_time_minutes(item.word_count);
  item.created_at = row.column_int64(5);
  item.updated_at = row.column_int64(6);
  return item;
}

Result<std::vector<StoryListItem>> list_stories() {
  auto lease = open_and_set_up();
  if (!lease) return lease.take_error();
  Connection& conn = **lease;
  auto st = conn.prepare(kListColumns);
  if (!st) return err("Failed to prepare list_stories: " + st.error());
  return collect_items(*st);
}

Result<std::vector<StoryListItem>> search_documents(const std::string& query) {
  const std::string_view trimmed = platform::text::trim(query);
  if (trimmed.empty()) return list_stories();
  // The query is bound, never spliced into the SQL; its own "%" and "_" still
  // act as LIKE wildcards.
  const std::string pattern = "%" + std::string(trimmed) + "%";
  auto lease = open_and_set_up();
  if (!lease) return lease.take_error();
  Connection& conn = **lease;
  auto st = conn.prepare(std::string(kListColumns) + " AND (title LIKE ?1 OR content LIKE ?1)");
  if (!st) return err("Failed to prepare search_documents: " + st.error());
  if (auto r = st->bind_text(1, pattern); !r) return err("Query error: " + r.error());
  return collect_items(*st);
}

Result<std::optional<StoryRow>> get_story(const std::string& id) {
  auto lease = open_and_set_up();
  if (!lease) return lease.take_error();
  Connection& conn = **lease;
  auto st = conn.prepare(
      "SELECT id, title, content, status, word_count, reading_time_min, created_at, updated_at "
      "FROM stories WHERE id = ?1");
  if (!st) return err("Query error: " + st.error());
  if (auto r = st->bind_text(1, id); !r) return err("Query error: " + r.error());
  auto found = st->step();
  if (!found) return err("Query error: " + found.error());
  if (!*found) return std::optional<StoryRow>{};
  StoryRow row;
  auto text = [&](int i, std::string& out) -> Result<void> {
    auto v = st->get_text(i);
    if (!v) return v.take_error();
    out = std::move(v).value();
    return {};
  };
  for (auto r : {text(0, row.id), text(1, row.title), text(2, row.content), text(3, row.status)}) {
    if (!r) return err("Query error: " + r.error());
  }
  auto created = st->get_int64(6);
  if (!created) return err("Query error: " + created.error());
  auto updated = st->get_int64(7);
  if (!updated) return err("Query error: " + updated.error());
  row.word_count = word_count(row.content);
  row.reading_time_min = reading_time_minutes(row.word_count);
  row.created_at = *created;
  row.updated_at = *updated;
  return std::optional<StoryRow>(std::move(row));
}

namespace {

// The steps of create_story, update_story_content and update_story_metadata
// on the caller's connection, so that they can also run in one transaction.

Result<void> insert_new_story(Connection& conn, const std::string& story_id, std::int64_t now) {
  auto st = conn.prepare(
      "INSERT INTO stories (id, title, content, status, word_count, reading_time_min, created_at, updated_at) "
      "VALUES (?1, 'Untitled', ?2, 'draft', ?3, ?4, ?5, ?5)");
  if (!st) return err("Failed to insert story: " + st.error());
  Result<void> r = st->bind_text(1, story_id);
  if (r) r = st->bind_text(2, kNewDocumentContent);
  if (r) r = st->bind_int64(3, new_document_words());
  if (r) r = st->bind_int64(4, reading_time_minutes(new_document_words()));
  if (r) r = st->bind_int64(5, now);
  if (r) r = st->run();
  if (!r) return err("Failed to insert story: " + r.error());
  return {};
}

// Inside the caller's transaction: the automatic version, then the save.
Result<void> write_story_content(Connection& conn, const std::string& id, const std::string& content,
                                 std::int64_t now) {
  const std::uint32_t words = word_count(content);
  const std::string title = extract_title(content);
  if (auto r = workspace::capture_before_save(conn, id, content); !r) return r;
  auto st = conn.prepare(
      "UPDATE stories SET title = ?1, content = ?2, word_count = ?3, reading_time_min = ?4, updated_at = ?5 "
      "WHERE id = ?6");
  if (!st) return err("Failed to update story content: " + st.error());
  Result<void> r = st->bind_text(1, title);
  if (r) r = st->bind_text(2, content);
  if (r) r = st->bind_int64(3, words);
  if (r) r = st->bind_int64(4, reading_time_minutes(words));
  if (r) r = st->bind_int64(5, now);
  if (r) r = st->bind_text(6, id);
  if (r) r = st->run();
  if (!r) return err("Failed to update story content: " + r.error());
  if (conn.changes() == 0) return err("Story not found: " + id);
  return {};
}

Result<void> write_story_metadata(Connection& conn, const std::string& id, const std::optional<std::string>& title,
                                  const std::optional<std::string>& status, std::int64_t now) {
  std::int64_t changed = 0;
  auto set_column = [&](std::string_view column, const std::string& value,
                        std::string_view context) -> Result<void> {
    auto st = conn.prepare("UPDATE stories SET " + std::string(column) + " = ?1, updated_at = ?2 WHERE id = ?3");
    if (!st) return err(std::string(context) + st.error());
    Result<void> r = st->bind_text(1, value);
    if (r) r = st->bind_int64(2, now);
    if (r) r = st->bind_text(3, id);
    if (r) r = st->run();
    if (!r) return err(std::string(context) + r.error());
    changed += conn.changes();
    return {};
  };
  if (title) {
    if (auto r = set_column("title", *title, "Failed to update story title: "); !r) return r;
  }
  if (status) {
    if (auto r = set_column("status", *status, "Failed to update story status: "); !r) return r;
  }
  if ((title || status) && changed == 0) return err("Story not found: " + id);
  return {};
}

}  // namespace

Result<std::string> create_story(const std::optional<std::string>& id) {
  std::string story_id;
  if (id) story_id = std::string(platform::text::trim(*id));
  if (story_id.empty()) story_id = platform::uuid::new_v4();
  auto now = current_unix_seconds();
  if (!now) return now.take_error();
  auto lease = open_and_set_up();
  if (!lease) return lease.take_error();
  VORELLE_TRY(insert_new_story(**lease, story_id, *now));
  return story_id;
}

Result<void> update_story_content(const std::string& id, const std::string& content) {
  auto now = current_unix_seconds();
  if (!now) return now.take_error();
  auto lease = open_and_set_up();
  if (!lease) return lease.take_error();
  Connection& conn = **lease;
  auto tx = Transaction::begin(conn, Transaction::Kind::Immediate);
  if (!tx) return tx.take_error();
  VORELLE_TRY(write_story_content(conn, id, content, *now));
  return tx->commit();
}

Result<void> update_story_metadata(const std::string& id, const std::optional<std::string>& title,
                                   const std::optional<std::string>& status) {
  auto lease = open_and_set_up();
  if (!lease) return lease.take_error();
  auto now = current_unix_seconds();
  if (!now) return now.take_error();
  // Each change commits by itself: a status refused after a title change
  // keeps the new title.
  return write_story_metadata(**lease, id, title, status, *now);
}

Result<std::string> create_story_from_text(const std::string& content, const std::string& title,
                                           const std::optional<std::string>& id) {
  auto now = current_unix_seconds();
  if (!now) return now.take_error();
  {
    // The file's set-up, on the connection kept for later operations.
    auto lease = open_and_set_up();
    if (!lease) return lease.take_error();
  }
  auto conn = get_connection();
  if (!conn) return conn.take_error();
  // The caller can make this document again when it is missing, so its
  // commit does not wait for the disk: a crash can lose it whole (never
  // corrupt the file), and the next commit that does wait keeps it too.
  VORELLE_TRY(conn->execute_batch("PRAGMA synchronous = NORMAL"));
  auto tx = Transaction::begin(*conn, Transaction::Kind::Immediate);
  if (!tx) return tx.take_error();
  const std::string story_id = id ? *id : platform::uuid::new_v4();
  VORELLE_TRY(insert_new_story(*conn, story_id, *now));
  VORELLE_TRY(write_story_content(*conn, story_id, content, *now));
  VORELLE_TRY(write_story_metadata(*conn, story_id, title, std::nullopt, *now));
  VORELLE_TRY(tx->commit());
  return story_id;
}

Result<void> delete_story(const std::string& id) {
  auto lease = open_and_set_up();
  if (!lease) return lease.take_error();
  Connection& conn = **lease;
  // One unit: a failure part-way must not strip a kept document of its
  // citation state.
  auto tx = Transaction::begin(conn, Transaction::Kind::Immediate);
  if (!tx) return tx.take_error();
  struct Step {
    const char* sql;
    const char* context;
  };
  static constexpr Step kSteps[] = {
      {"DELETE FROM story_citations WHERE story_id = ?1", "Failed to delete story citations: "},
      {"DELETE FROM story_references WHERE story_id = ?1", "Failed to delete story references: "},
      {"DELETE FROM story_citation_settings WHERE story_id = ?1", "Failed to delete citation settings: "},
      // The trigger removes the document's versions and tags with its row.
      {"DELETE FROM stories WHERE id = ?1", "Failed to delete story: "},
  };
  for (const Step& step : kSteps) {
    auto st = conn.prepare(step.sql);
    if (!st) return err(step.context + st.error());
    if (auto r = bind_and_run(*st, {id}); !r) return err(step.context + r.error());
  }
  // Every delete ran: an id without a document still loses whatever
  // citation rows were left under it, and then reports that it is unknown.
  const bool found = conn.changes() > 0;
  VORELLE_TRY(tx->commit());
  if (!found) return err("Story not found: " + id);
  return {};
}

}  // namespace stories_db
