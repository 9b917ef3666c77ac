// Finding and opening a library's database, and classifying a PDF against
// the documents it indexes.

#include "library/common.h"

#include <sys/stat.h>

#include <cstdio>
#include <limits>

#include "platform/fs.h"
#include "platform/text.h"
#include "utils/sqlite_conn.h"
#include "app/app_log.h"
#include "vector_db/library_paths.h"
#include "vector_db/vector_db.h"

namespace library::common {

using app::app_log::stderr_line;

namespace fs = std::filesystem;
using platform::err;
using platform::Result;
using platform::sqlite::Connection;
namespace storage = vector_db::storage;

namespace {

// An absent path counts as missing, so callers can test a candidate without first checking that it
// holds one.
bool exists_opt(const std::optional<fs::path>& p) { return p && platform::fs::metadata_readable(*p); }

// Where opening a library's database ended.
struct OpenOutcome {
  // Missing and OpenFailed arise only for libraries other than "default"; DefaultAllFailed only
  // for "default". The callers turn each kind into their own mix of log line, error or empty
  // answer.
  enum class Kind { Opened, Missing, DefaultAllFailed, OpenFailed, Error };
  // Error is the starting kind, so an early return that sets only `error` is already a complete
  // outcome.
  Kind kind = Kind::Error;
  std::optional<OpenedLibraryDb> opened;
  std::optional<fs::path> missing_path;  // the candidate that does not exist
  std::string error;                     // OpenFailed: SQLite's text; Error: the whole text
};

// Opens without logging and leaves the wording to the callers. The "default" library tries to open
// its candidates in turn; any other library must have an existing file before a connection is
// attempted.
OpenOutcome open_library_db(const std::string& name) {
  OpenOutcome out;
  auto dir = app::get_app_data_dir();
  if (!dir) {
    out.error = app::kAppDataDirNotSet;
    return out;
  }
  LibraryDbCandidates c = library_db_candidates(*dir, name);

  if (c.is_default) {
    std::optional<OpenedLibraryDb> opened;
    // No existence check here: opening is the test, and the first candidate that opens wins.
    // `resolved` often equals one of the other two, so after a failure the same path may be tried
    // again.
    for (const std::optional<fs::path>& p : {c.resolved, c.per_library, std::optional<fs::path>(c.legacy)}) {
      if (!p) continue;
      auto conn = storage::get_connection(*p);
      if (conn) {
        opened = OpenedLibraryDb{std::move(*conn), *p};
        break;
      }
    }
    if (!opened) {
      out.kind = OpenOutcome::Kind::DefaultAllFailed;
      return out;
    }
    // The migration needs the path that really opened, known only after the loop. On failure the
    // connection is closed and `opened` is not handed out, so the outcome stays Error with the
    // migration's text.
    if (auto r = storage::migrate_library_paths_if_needed(opened->path, name); !r) {
      opened->conn.close();
      out.error = r.error();
      return out;
    }
    out.kind = OpenOutcome::Kind::Opened;
    out.opened = std::move(opened);
    return out;
  }

  // Testing before opening keeps a request for an unknown library from reaching get_connection.
  // `resolved` may also be empty, when the name is registered nowhere and yields no path; then
  // missing_path stays empty too.
  if (!exists_opt(c.resolved)) {
    out.kind = OpenOutcome::Kind::Missing;
    out.missing_path = c.resolved;
    return out;
  }
  // Here the file is settled beforehand, so the migration runs before the connection is opened and
  // a failure leaves nothing to close.
  if (auto r = storage::migrate_library_paths_if_needed(*c.resolved, name); !r) {
    out.error = r.error();
    return out;
  }
  auto conn = storage::get_connection(*c.resolved);
  if (!conn) {
    out.kind = OpenOutcome::Kind::OpenFailed;
    out.error = conn.error();
    return out;
  }
  out.kind = OpenOutcome::Kind::Opened;
  out.opened = OpenedLibraryDb{std::move(*conn), *c.resolved};
  return out;
}

}  // namespace

LibraryDbCandidates library_db_candidates(const fs::path& app_data_dir, const std::string& library_name) {
  LibraryDbCandidates c;
  c.per_library = vector_db::checked_library_db_path(app_data_dir, library_name);
  c.legacy = app_data_dir / "vector_db.sqlite";
  c.is_default = library_name == "default";
  auto registered = vector_db::get_library_db_path(library_name);
  // The three steps form a fallback chain. For "default" with a registered file that is gone, no
  // per-library file and a legacy file present, `resolved` goes from registered to per-library to
  // legacy. With no file present at all it ends as the per-library path, which need not exist.
  c.resolved = registered ? registered : c.per_library;
  if (!exists_opt(c.resolved)) c.resolved = c.per_library;
  if (!exists_opt(c.resolved) && c.is_default && platform::fs::metadata_readable(c.legacy)) c.resolved = c.legacy;
  return c;
}

Result<std::optional<OpenedLibraryDb>> open_library_vector_db(const std::string& library_name) {
  OpenOutcome o = open_library_db(library_name);
  switch (o.kind) {
    case OpenOutcome::Kind::Opened:
      return std::optional<OpenedLibraryDb>(std::move(o.opened));
    case OpenOutcome::Kind::Missing:
      if (o.missing_path) {
        stderr_line("[open_library_vector_db] db not found, path=" + utils::sqlite_conn::quoted_path(*o.missing_path));
      } else {
        stderr_line("[open_library_vector_db] db not found, library=" + platform::fs::debug_quote(library_name));
      }
      // Success holding nothing means "no database", which callers must tell apart from an error:
      // test the result first, then the optional.
      return std::optional<OpenedLibraryDb>{};
    case OpenOutcome::Kind::DefaultAllFailed:
      stderr_line("[open_library_vector_db] failed to open default DB");
      return err("Failed to open database (tried vector_db_default.sqlite and vector_db.sqlite)");
    case OpenOutcome::Kind::OpenFailed:
      stderr_line("[open_library_vector_db] failed to open database: " + o.error);
      return err("Failed to open database: " + o.error);
    case OpenOutcome::Kind::Error:
      break;
  }
  return err(o.error);
}

// Does a full open, migration included, just to learn the path, so the side-file lock rule of
// open_library_vector_db applies here and to read_library_root_for_library as well.
std::optional<fs::path> resolve_vector_sqlite_path_for_library(const std::string& library_name) {
  auto r = open_library_vector_db(library_name);
  if (!r) {
    stderr_line("[resolve_vector_sqlite_path_for_library] " + r.error());
    return std::nullopt;
  }
  if (!*r) return std::nullopt;
  return std::move((*r)->path);
}

std::optional<std::string> read_library_root_for_library(const std::string& library_name) {
  auto path = resolve_vector_sqlite_path_for_library(library_name);
  if (!path) return std::nullopt;
  return storage::read_library_root(*path);
}

// Uses open_library_db directly, so nothing is logged here, and an error carries the bare cause
// without the "Failed to open database" prefix.
Result<std::vector<std::string>> list_library_metadata_file_paths(const std::string& library_name) {
  OpenOutcome o = open_library_db(library_name);
  switch (o.kind) {
    case OpenOutcome::Kind::Opened: break;
    case OpenOutcome::Kind::Missing:
    case OpenOutcome::Kind::DefaultAllFailed: return std::vector<std::string>{};
    case OpenOutcome::Kind::OpenFailed:
    case OpenOutcome::Kind::Error: return err(o.error);
  }
  Connection& conn = o.opened->conn;
  const std::optional<std::string> root = storage::read_library_root(o.opened->path);

  auto tables = conn.query_int64(
      "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='document_metadata'");
  if (!tables || *tables == 0) return std::vector<std::string>{};

  // DISTINCT compares the stored texts, before they are resolved against the root: a relative and
  // an absolute spelling of one file remain two rows.
  auto st = conn.prepare(
      "SELECT DISTINCT file_path FROM document_metadata WHERE file_path IS NOT NULL AND trim(file_path) != ''");
  if (!st) return st.take_error();
  std::vector<std::string> out;
  for (;;) {
    auto row = st->step();
    if (!row) return row.take_error();
    if (!*row) break;
    auto stored = st->get_text(0);
    if (!stored) return stored.take_error();
    out.push_back(vector_db::library_paths::resolve_stored_file_path(root, *stored));
  }
  return out;
}

// ------------------------------------------------------------ index state

namespace {
// SQLite integers are signed 64-bit; a plain cast would turn a value of 2^63 or more negative.
std::int64_t clamp_i64(std::uint64_t v) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(v > kMax ? kMax : v);
}
}  // namespace

// Decides without touching the database; the caller must pass the returned write to
// write_index_state. Example: a row with size 1000, time 5000 and fingerprint "aa", against a file
// with size 1000 and time 6000, gives Refresh if the file's fingerprint is "aa", and Changed if it
// is "bb".
IndexStateWrite decide_index_state(const IndexedFileRow& row, const PdfFingerprint& current, PdfIndexState& answer) {
  answer = PdfIndexState{PdfIndexState::Kind::Unchanged, row.document_id};
  if (!row.fingerprint) return IndexStateWrite::Backfill;
  // The current values are clamped as they were when written, or an oversized value would never
  // equal its stored form. A NULL size or time skips this shortcut and leaves the decision to the
  // fingerprints.
  if (row.size && row.mtime_ms && *row.size == clamp_i64(current.size) && *row.mtime_ms == clamp_i64(current.mtime_ms)) {
    return IndexStateWrite::None;
  }
  if (*row.fingerprint == current.fingerprint) return IndexStateWrite::Refresh;
  // Nothing is written for Changed: the row keeps the old identity, so asking again about the same
  // file gives Changed again.
  answer.kind = PdfIndexState::Kind::Changed;
  return IndexStateWrite::None;
}

Result<void> write_index_state(Connection& conn, IndexStateWrite write, IndexedFileRow& row,
                               const PdfFingerprint& current) {
  if (write == IndexStateWrite::None) return {};
  const std::int64_t size = clamp_i64(current.size);
  const std::int64_t mtime = clamp_i64(current.mtime_ms);
  const bool backfill = write == IndexStateWrite::Backfill;
  const char* context = backfill ? "Backfill document fingerprint: " : "Refresh document file metadata: ";
  // The IS NULL condition keeps a fingerprint that was stored since the row was read from being
  // overwritten.
  auto st = conn.prepare(backfill ? "UPDATE document_metadata SET file_fingerprint = ?1, file_size = ?2, "
                                    "file_mtime_ms = ?3 WHERE document_id = ?4 AND file_fingerprint IS NULL"
                                  : "UPDATE document_metadata SET file_size = ?1, file_mtime_ms = ?2 "
                                    "WHERE document_id = ?3");
  if (!st) return err(context + st.error());
  // The counter fits both statements: a back-fill binds fingerprint, size, time, id as 1 to 4, a
  // refresh binds size, time, id as 1 to 3. The first failing step skips the rest, and its error
  // is reported below.
  int i = 0;
  Result<void> r;
  if (backfill) r = st->bind_text(++i, current.fingerprint);
  if (r) r = st->bind_int64(++i, size);
  if (r) r = st->bind_int64(++i, mtime);
  if (r) r = st->bind_text(++i, row.document_id);
  if (r) r = st->run();
  if (!r) return err(context + r.error());
  // The caller's row changes only after the statement has run, so on an error it still holds what
  // was read.
  if (backfill) row.fingerprint = current.fingerprint;
  row.size = size;
  row.mtime_ms = mtime;
  return {};
}

Result<PdfIndexState> pdf_index_state(const fs::path& db_path, std::string_view pdf_path,
                                      const PdfFingerprint& current) {
  if (auto r = storage::init_db(db_path); !r) return r.take_error();
  auto conn = storage::get_connection(db_path);
  if (!conn) return err("Open vector DB: " + conn.error());
  const std::optional<std::string> root = storage::read_library_root(db_path);
  // Built once before the loop, so the PDF's own path is canonicalised a single time however many
  // rows are compared.
  const SameFileProbe pdf(platform::text::utf8_lossy(pdf_path));

  // The block ends the reading statement before the same connection is used for the update.
  std::optional<IndexedFileRow> match;
  {
    auto st = conn->prepare(kIndexedRowsSql);
    if (!st) return err("Read document fingerprints: " + st.error());
    for (;;) {
      std::string stored;
      IndexedFileRow row;
      auto more = read_indexed_row(*st, row, stored);
      if (!more) return more.take_error();
      if (!*more) break;
      if (pdf.same_as(vector_db::library_paths::resolve_stored_file_path(root, stored))) {
        // Later rows naming the same file are neither read nor refreshed.
        match = std::move(row);
        break;
      }
    }
  }
  if (!match) return PdfIndexState{};
  PdfIndexState answer;
  const IndexStateWrite write = decide_index_state(*match, current, answer);
  VORELLE_TRY(write_index_state(*conn, write, *match, current));
  return answer;
}

// Reads columns by position, so it depends on the column order of kIndexedRowsSql. Fingerprint,
// size and time may be NULL and then come back empty.
Result<bool> read_indexed_row(platform::sqlite::Statement& st, IndexedFileRow& row, std::string& stored_path) {
  auto row_error = [](const std::string& cause) { return err("Read document fingerprint row: " + cause); };
  auto stepped = st.step();
  if (!stepped) return row_error(stepped.error());
  if (!*stepped) return false;
  auto id = st.get_text(0);
  if (!id) return row_error(id.error());
  auto stored = st.get_text(1);
  if (!stored) return row_error(stored.error());
  auto fingerprint = st.get_optional_text(2);
  if (!fingerprint) return row_error(fingerprint.error());
  auto size = st.get_optional_int64(3);
  if (!size) return row_error(size.error());
  auto mtime = st.get_optional_int64(4);
  if (!mtime) return row_error(mtime.error());
  // Both outputs are assigned only once every column has been read; after an error or the last row
  // they keep their former values.
  row = IndexedFileRow{std::move(*id), std::move(*fingerprint), *size, *mtime};
  stored_path = std::move(*stored);
  return true;
}

}  // namespace library::common
