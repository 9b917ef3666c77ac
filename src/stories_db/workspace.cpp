// Document versions and tags.

#include "stories_db/workspace.h"

#include <atomic>
#include <chrono>
#include <unordered_set>
#include <utility>

#include "platform/sqlite.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "stories_db/stories_db.h"
#include "app/app_log.h"

namespace stories_db::workspace {

using platform::err;
using platform::Result;
using platform::json::ObjectWriter;
using platform::json::RecordReader;
using platform::json::Value;
using platform::sqlite::Connection;
using platform::sqlite::Statement;
using platform::sqlite::Transaction;
using platform::sqlite::ValueType;

// ------------------------------------------------------------------ clock

namespace {
// Null selects the system clock. The release store in set_time_source pairs with the acquire load
// in now(), so what a thread wrote before installing a source is visible to the thread that calls
// it.
std::atomic<TimeSource> g_time_source{nullptr};
}  // namespace

std::int64_t now() {
  // The pointer is loaded once and called through the local copy, so a source cleared by another
  // thread between the test and the call cannot turn into a call through null.
  if (TimeSource source = g_time_source.load(std::memory_order_acquire)) return source();
  // floor rounds towards the past, where a plain duration_cast rounds towards zero: half a second
  // before 1970 gives -1, not 0.
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void set_time_source(TimeSource source) { g_time_source.store(source, std::memory_order_release); }

// ------------------------------------------------------------------ records

void write_json(std::string& out, const VersionPayload& v) {
  // This text is what story_versions.payload stores, and create_version compares it byte for byte
  // with a fresh serialisation. Reordering or adding a field makes unchanged documents look
  // changed against older rows, and renaming one also stops decode_json from reading them.
  ObjectWriter(out)
      .field("content", v.content)
      .field("title", v.title)
      .field("status", v.status)
      .field("citations", v.citations)
      .end();
}

void write_json(std::string& out, const VersionSummary& v) {
  ObjectWriter(out)
      .field("id", v.id)
      .field("name", v.name)
      .field("reason", v.reason)
      .field("createdAt", v.created_at)
      .end();
}

// The unnamed pointer is not used; it only tells this overload apart by its record type.
Result<VersionPayload> decode_json(const Value& v, VersionPayload*) {
  // The numbers passed to required() below are positions in this name list, so the two must change
  // together.
  RecordReader r("struct VersionPayload", {"content", "title", "status", "citations"});
  VORELLE_TRY(r.read(v));
  VersionPayload p;
  VORELLE_TRY(r.required(0, p.content));
  VORELLE_TRY(r.required(1, p.title));
  VORELLE_TRY(r.required(2, p.status));
  VORELLE_TRY(r.required(3, p.citations));
  return p;
}

// ------------------------------------------------------------------ schema

Result<void> init_schema(Connection& conn) {
  // Each statement is a no-op when its object exists, so this may run again on a file, but an
  // edited definition does not reach files that already have the old one. AUTOINCREMENT keeps ids
  // rising and does not reuse deleted ones, which lets the queries below order versions by id
  // instead of by clock. The trigger clears versions and tags with the document row, so no other
  // code here has to. The tag key compares exact text; spellings that differ in case are merged
  // earlier, by normalize_tags.
  return conn.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS story_versions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  story_id TEXT NOT NULL,
  name TEXT NOT NULL,
  reason TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  payload TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_story_versions ON story_versions(story_id, id);
CREATE TABLE IF NOT EXISTS story_tags (
  story_id TEXT NOT NULL,
  tag TEXT NOT NULL,
  PRIMARY KEY (story_id, tag)
);
CREATE TRIGGER IF NOT EXISTS story_workspace_delete AFTER DELETE ON stories
BEGIN
  DELETE FROM story_versions WHERE story_id = OLD.id;
  DELETE FROM story_tags WHERE story_id = OLD.id;
END;
)sql");
}

// ------------------------------------------------------------------ versions

namespace {

constexpr const char* kNoRows = "Query returned no rows";

// For statements whose one parameter is ?1, the document id. Statements with further parameters
// are prepared and bound by their callers.
Result<Statement> prepare_bound(Connection& conn, std::string_view sql, const std::string& id) {
  auto st = conn.prepare(sql);
  if (!st) return st;
  if (auto r = st->bind_text(1, id); !r) return r.take_error();
  return st;
}

}  // namespace

// Takes two separate reads, the document row and then its citation state, so they describe the
// same moment only if the caller holds a transaction across them. An unknown id is an error here,
// whereas try_capture treats it as nothing to do.
Result<VersionPayload> read_current(Connection& conn, const std::string& id) {
  VersionPayload p;
  {
    auto st = prepare_bound(conn, "SELECT content, title, status FROM stories WHERE id = ?1", id);
    if (!st) return st.take_error();
    auto found = st->step();
    if (!found) return found.take_error();
    if (!*found) return err(kNoRows);
    auto content = st->get_text(0);
    if (!content) return content.take_error();
    auto title = st->get_text(1);
    if (!title) return title.take_error();
    auto status = st->get_text(2);
    if (!status) return status.take_error();
    p.content = std::move(content).value();
    p.title = std::move(title).value();
    p.status = std::move(status).value();
  }
  auto citations = get_story_citation_state_from_conn(conn, id);
  if (!citations) return citations.take_error();
  p.citations = std::move(citations).value();
  return p;
}

Result<VersionPayload> read_version(Connection& conn, const std::string& id, std::int64_t version_id) {
  // The version id alone is unique; matching the document as well keeps a version from being read
  // through another document's id. Such a mismatch gives the same error as an id that does not
  // exist.
  auto st = conn.prepare("SELECT payload FROM story_versions WHERE id = ?1 AND story_id = ?2");
  if (!st) return st.take_error();
  VORELLE_TRY(st->bind_int64(1, version_id));
  VORELLE_TRY(st->bind_text(2, id));
  auto found = st->step();
  if (!found) return found.take_error();
  if (!*found) return err(kNoRows);
  auto text = st->get_text(0);
  if (!text) return text.take_error();
  auto json = platform::json::parse(*text);
  if (!json) return json.take_error();
  return platform::json::decode<VersionPayload>(*json);
}

// Inserts and then prunes in two statements, so callers wrap it in a transaction or a savepoint to
// keep them together. The prune runs after an insert of any reason but removes only automatic
// rows, so manual and before-restore versions stay.
Result<std::int64_t> insert_version(Connection& conn, const std::string& id, const VersionPayload& payload,
                                    std::string_view name, std::string_view reason, std::int64_t time) {
  // Declared outside the block below so that it outlives the statement it is bound to without
  // handing over ownership.
  const std::string text = platform::json::to_json(payload);
  std::int64_t new_id = 0;
  {
    auto st = conn.prepare(
        "INSERT INTO story_versions (story_id, name, reason, created_at, payload) "
        "VALUES (?1, ?2, ?3, ?4, ?5) RETURNING id");
    if (!st) return st.take_error();
    VORELLE_TRY(st->bind_text(1, id));
    VORELLE_TRY(st->bind_text(2, name));
    VORELLE_TRY(st->bind_text(3, reason));
    VORELLE_TRY(st->bind_int64(4, time));
    VORELLE_TRY(st->bind_text_unowned(5, text));
    auto row = st->step();
    if (!row) return row.take_error();
    if (!*row) return err(kNoRows);
    // The id is read while the returned row is still current, before run() steps past it.
    new_id = st->column_int64(0);
    VORELLE_TRY(st->run());  // finishes the insert
  }
  // Only automatic versions are pruned; the newest 200 of the document stay.
  auto prune = conn.prepare(
      "DELETE FROM story_versions WHERE story_id = ?1 AND reason = 'automatic' AND id NOT IN ("
      "SELECT id FROM story_versions WHERE story_id = ?1 AND reason = 'automatic' "
      "ORDER BY id DESC LIMIT ?2)");
  if (!prune) return prune.take_error();
  VORELLE_TRY(prune->bind_text(1, id));
  // The new row is already in the table when this counts. If 200 automatic versions were kept
  // before, an automatic insert makes 201 and the one with the lowest id goes.
  VORELLE_TRY(prune->bind_int64(2, static_cast<std::int64_t>(kMaxAutomaticVersions)));
  VORELLE_TRY(prune->run());
  return new_id;
}

namespace {

// The capture's own steps; their failures are the capture's alone.
Result<void> try_capture(Connection& conn, const std::string& id, std::string_view new_content) {
  {
    auto st = prepare_bound(conn, "SELECT content FROM stories WHERE id = ?1", id);
    if (!st) return st.take_error();
    auto found = st->step();
    if (!found) return found.take_error();
    if (!*found) return {};  // nothing to keep; the caller's update finds no row
    auto stored = st->get_text(0);
    if (!stored) return stored.take_error();
    // Only the content is compared: a save with the same text adds no version, even if the title
    // or status has changed since the last one.
    if (*stored == new_content) return {};
  }
  // Read once, so the interval test and the created_at of the new version use the same instant.
  const std::int64_t time = now();
  {
    auto st = prepare_bound(
        conn, "SELECT MAX(created_at) FROM story_versions WHERE story_id = ?1 AND reason = 'automatic'", id);
    if (!st) return st.take_error();
    auto row = st->step();
    if (!row) return row.take_error();
    // MAX over no rows still returns one row, holding NULL. That is the document's first automatic
    // version, and no interval applies to it.
    if (*row && st->column_type(0) != ValueType::Null) {
      // A clock set back behind the newest automatic version does not hold
      // the capture back.
      const std::int64_t age = time - st->column_int64(0);
      // An age of zero is still too soon, while an age exactly equal to the interval is old
      // enough.
      if (age >= 0 && age < kAutomaticIntervalSeconds) return {};
    }
  }
  // Reads the state still stored, not new_content, so the version holds what the save is about to
  // replace.
  auto current = read_current(conn, id);
  if (!current) return current.take_error();
  // The insert and its prune stand or fall together.
  VORELLE_TRY(conn.execute_batch("SAVEPOINT automatic_version"));
  auto inserted = insert_version(conn, id, *current, "", "automatic", time);
  // ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE must follow or the
  // caller's transaction would keep it. The result of this clean-up is dropped so that the
  // insert's own error is the one reported.
  if (!inserted) {
    (void)conn.execute_batch("ROLLBACK TO automatic_version; RELEASE automatic_version");
    return inserted.take_error();
  }
  return conn.execute_batch("RELEASE automatic_version");
}

}  // namespace

// Call this inside the save's transaction and before its UPDATE; afterwards the stored text would
// equal new_content and nothing would be captured.
Result<void> capture_before_save(Connection& conn, const std::string& id, std::string_view new_content) {
  auto captured = try_capture(conn, id, new_content);
  if (captured) return {};
  // A save is not refused for its snapshot (a damaged citation table, say):
  // it goes on without the version and the log says what was missed. Only
  // when the caller's transaction is gone could the save no longer stay one
  // unit, and then it fails.
  if (!conn.in_transaction()) return captured;
  app::app_log::app_log("[stories] Automatic version of document " + id + " not captured: " + captured.error());
  return {};
}

// The version combines the caller's content, which may not be saved yet, with the title, status
// and citations stored for the document. The document itself is not changed.
Result<std::int64_t> create_version(const std::string& id, const std::string& content, const std::string& name,
                                    const std::string& reason) {
  // "automatic" and "before-restore" are refused because this module writes them itself; a row
  // marked "automatic" would also be open to pruning.
  if (reason != "manual" && reason != "before-ai" && reason != "mode-switch") return err("Invalid version reason");
  const std::string_view trimmed = platform::text::trim(name);
  // The limit counts characters after trimming, not bytes: 80 two-byte letters take 160 bytes and
  // pass. A blank name is stored as empty text.
  if (platform::text::char_count(trimmed) > 80) return err("Version name exceeds 80 characters");
  auto lease = open_and_set_up();
  if (!lease) return lease.take_error();
  Connection& conn = **lease;
  // An immediate transaction takes the write lock before the first read, so no other writer can
  // change the document or add a version between the snapshot, the comparison and the insert.
  auto tx = Transaction::begin(conn, Transaction::Kind::Immediate);
  if (!tx) return tx.take_error();
  auto snapshot = read_current(conn, id);
  if (!snapshot) return snapshot.take_error();
  snapshot->content = content;
  if (reason != "manual") {
    // A repeated marker with nothing changed since the newest version
    // answers that version instead of storing a copy.
    auto st = prepare_bound(conn, "SELECT id, payload FROM story_versions WHERE story_id = ?1 ORDER BY id DESC LIMIT 1",
                            id);
    if (!st) return st.take_error();
    auto row = st->step();
    if (!row) return row.take_error();
    // Only the payload is compared, not the name or reason. A "before-ai" request can therefore
    // answer with the id of a manual version that holds the same state.
    if (*row && st->column_type(1) == ValueType::Text &&
        st->column_text(1) == platform::json::to_json(*snapshot)) {
      const std::int64_t newest = st->column_int64(0);
      VORELLE_TRY(tx->commit());
      return newest;
    }
  }
  auto new_id = insert_version(conn, id, *snapshot, trimmed, reason, now());
  if (!new_id) return new_id;
  VORELLE_TRY(tx->commit());
  return new_id;
}

// Newest first by id, so a clock set back does not disturb the order. The payloads are left out of
// the query, and an unknown document gives an empty list rather than an error.
Result<std::vector<VersionSummary>> list_versions(const std::string& id) {
  auto lease = open_and_set_up();
  if (!lease) return lease.take_error();
  Connection& conn = **lease;
  auto st = prepare_bound(
      conn, "SELECT id, name, reason, created_at FROM story_versions WHERE story_id = ?1 ORDER BY id DESC", id);
  if (!st) return st.take_error();
  std::vector<VersionSummary> out;
  for (;;) {
    auto more = st->step();
    if (!more) return more.take_error();
    if (!*more) break;
    VersionSummary v;
    auto vid = st->get_int64(0);
    if (!vid) return vid.take_error();
    auto vname = st->get_text(1);
    if (!vname) return vname.take_error();
    auto vreason = st->get_text(2);
    if (!vreason) return vreason.take_error();
    auto vcreated = st->get_int64(3);
    if (!vcreated) return vcreated.take_error();
    out.push_back({*vid, std::move(vname).value(), std::move(vreason).value(), *vcreated});
  }
  return out;
}

Result<VersionPayload> get_version(const std::string& id, std::int64_t version_id) {
  auto lease = open_and_set_up();
  if (!lease) return lease.take_error();
  Connection& conn = **lease;
  return read_version(conn, id, version_id);
}

Result<VersionPayload> restore_version(const std::string& id, std::int64_t version_id,
                                       const std::string& expected_content) {
  auto lease = open_and_set_up();
  if (!lease) return lease.take_error();
  Connection& conn = **lease;
  auto tx = Transaction::begin(conn, Transaction::Kind::Immediate);
  if (!tx) return tx.take_error();
  auto current = read_current(conn, id);
  if (!current) return current.take_error();
  // The caller passes the text it believes is stored. If another save came in between, the restore
  // stops here before writing anything, and because the write lock is already held, the answer
  // cannot go stale before the commit.
  if (current->content != expected_content) return err("Document changed; reopen history before restoring");
  auto target = read_version(conn, id, version_id);
  if (!target) return target.take_error();
  // The style comes from stored JSON, which no table constraint covers, so it is checked before
  // the first write.
  if (!is_valid_citation_style(target->citations.style)) return err("Invalid citation style in version");
  // The state being replaced becomes a version of its own, so the restore
  // can itself be undone.
  const std::int64_t time = now();
  if (auto kept = insert_version(conn, id, *current, "", "before-restore", time); !kept) return kept.take_error();
  VORELLE_TRY(write_story_citation_state(conn, id, target->content, target->citations.style, target->citations.references,
                                 target->citations.occurrences, time));
  // The title stored with the version wins over the one derived from its
  // content; the status stays as it is now.
  {
    // Must come after write_story_citation_state, or the title derived there would replace this
    // one.
    auto st = conn.prepare("UPDATE stories SET title = ?1 WHERE id = ?2");
    if (!st) return st.take_error();
    VORELLE_TRY(st->bind_text(1, target->title));
    VORELLE_TRY(st->bind_text(2, id));
    VORELLE_TRY(st->run());
  }
  VORELLE_TRY(tx->commit());
  // The returned status is the one saved with the version and can differ from the document's,
  // which the restore leaves alone.
  return target;
}

// ------------------------------------------------------------------ tags

Result<std::vector<std::string>> normalize_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> accepted;
  std::unordered_set<std::string> seen;  // lower-cased forms
  for (const std::string& raw : tags) {
    const std::string_view tag = platform::text::trim(raw);
    // Blank entries are dropped without an error, unlike tags that are too long or hold control
    // characters, which refuse the whole list.
    if (tag.empty()) continue;
    std::size_t chars = 0;
    bool control = false;
    for (platform::text::CodePoint c : platform::text::CodePoints(tag)) {
      ++chars;
      // Covers the control characters below U+0020 and the range U+007F to U+009F, so a tag with a
      // tab or line break inside it is refused; at the ends, trimming has already removed them.
      control = control || c.cp < 0x20 || (c.cp >= 0x7F && c.cp <= 0x9F);
    }
    if (chars > kMaxTagChars || control) return err("Invalid tag (max 32 characters)");
    // The first spelling wins: "Draft", "draft", "Notes" becomes "Draft", "Notes".
    if (!seen.insert(platform::unicode::to_lower_in_context(tag)).second) continue;
    accepted.emplace_back(tag);
  }
  // Counted after blanks and duplicates are gone, so 25 entries of which 6 repeat earlier ones
  // leave 19 and pass.
  if (accepted.size() > kMaxTagsPerDocument) return err("Maximum 20 tags per document");
  return accepted;
}

// Replaces the document's whole tag set; an empty list clears it. The tags are checked before the
// database is opened, and an error before the commit leaves the old set in place. The result keeps
// the order given, while list_tags sorts.
Result<std::vector<std::string>> set_tags(const std::string& id, const std::vector<std::string>& tags) {
  auto accepted = normalize_tags(tags);
  if (!accepted) return accepted;
  auto lease = open_and_set_up();
  if (!lease) return lease.take_error();
  Connection& conn = **lease;
  auto tx = Transaction::begin(conn, Transaction::Kind::Immediate);
  if (!tx) return tx.take_error();
  {
    // story_tags has no foreign key, so without this check tags for an unknown id would be stored
    // and belong to no document.
    auto st = prepare_bound(conn, "SELECT 1 FROM stories WHERE id = ?1", id);
    if (!st) return st.take_error();
    auto found = st->step();
    if (!found) return found.take_error();
    if (!*found) return err("Document not found");
  }
  {
    auto st = prepare_bound(conn, "DELETE FROM story_tags WHERE story_id = ?1", id);
    if (!st) return st.take_error();
    VORELLE_TRY(st->run());
  }
  auto insert = conn.prepare("INSERT INTO story_tags (story_id, tag) VALUES (?1, ?2)");
  if (!insert) return insert.take_error();
  for (const std::string& tag : *accepted) {
    VORELLE_TRY(insert->bind_text(1, id));
    VORELLE_TRY(insert->bind_text(2, tag));
    VORELLE_TRY(insert->run());
    // SQLite refuses new bindings on a statement that has run and not been reset, so the next tag
    // would fail without this.
    insert->reset();
  }
  VORELLE_TRY(tx->commit());
  return accepted;
}

// Maps document ids to their tags; a document without tags has no entry.
Result<std::map<std::string, std::vector<std::string>>> list_tags() {
  auto lease = open_and_set_up();
  if (!lease) return lease.take_error();
  Connection& conn = **lease;
  // The one sort over all rows also orders each document's list, since tags are appended as they
  // arrive. NOCASE folds ASCII letters only, so "apple" comes before "Zebra", but accented
  // capitals and small letters sort apart.
  auto st = conn.prepare("SELECT story_id, tag FROM story_tags ORDER BY tag COLLATE NOCASE");
  if (!st) return st.take_error();
  std::map<std::string, std::vector<std::string>> out;
  for (;;) {
    auto more = st->step();
    if (!more) return more.take_error();
    if (!*more) break;
    auto story = st->get_text(0);
    if (!story) return story.take_error();
    auto tag = st->get_text(1);
    if (!tag) return tag.take_error();
    out[std::move(story).value()].push_back(std::move(tag).value());
  }
  return out;
}

#undef TRY

}  // namespace stories_db::workspace
