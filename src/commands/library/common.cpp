// Finding and opening a library's database, and classifying a PDF against
// the documents it indexes.

#include "commands/library/common.h"

#include <sys/stat.h>

#include <cstdio>
#include <limits>

#include "platform/fs.h"
#include "platform/text.h"
#include "utils/sqlite_conn.h"
#include "vector_db/app_log.h"
#include "vector_db/library_paths.h"
#include "vector_db/vector_db.h"

namespace commands::library::common {

using vector_db::app_log::stderr_line;

namespace fs = std::filesystem;
using platform::err;
using platform::Result;
using platform::sqlite::Connection;
namespace storage = vector_db::storage;

namespace {

// An absent path counts as not existing, so a candidate that could not be worked out needs no
// check of its own.
bool exists_opt(const std::optional<fs::path>& p) { return p && platform::fs::metadata_readable(*p); }

// Where opening a library's database ended.
struct OpenOutcome {
  // Missing and OpenFailed arise for named libraries, DefaultAllFailed for the default one. Error
  // is the starting value, so an early return that sets just the text already reports a failure.
  enum class Kind { Opened, Missing, DefaultAllFailed, OpenFailed, Error };
  Kind kind = Kind::Error;
  // Holds a value exactly when kind is Opened, so callers may dereference it once they have
  // checked the kind.
  std::optional<OpenedLibraryDb> opened;
  std::optional<fs::path> missing_path;  // the candidate that does not exist
  std::string error;                     // OpenFailed: SQLite's text; Error: the whole text
};

// The default library is found by trying to open each candidate in turn. Any other library has a
// single resolved path, which must exist before it is migrated and opened.
OpenOutcome open_library_db(const std::string& name) {
  OpenOutcome out;
  auto dir = vector_db::get_app_data_dir();
  if (!dir) {
    out.error = vector_db::kAppDataDirNotSet;
    return out;
  }
  LibraryDbCandidates c = library_db_candidates(*dir, name);

  if (c.is_default) {
    std::optional<OpenedLibraryDb> opened;
    // The order is the precedence: resolved path, per-library file, legacy file. When the resolved
    // path is itself one of the other two, a failed open is simply tried again.
    for (const std::optional<fs::path>& p : {c.resolved, c.per_library, std::optional<fs::path>(c.legacy)}) {
      if (!p) continue;
      auto conn = storage::get_connection(*p);
      if (conn) {
        // The path that opened stays with its connection, because migration and the root lookup
        // take a path.
        opened = OpenedLibraryDb{std::move(*conn), *p};
        break;
      }
    }
    if (!opened) {
      out.kind = OpenOutcome::Kind::DefaultAllFailed;
      return out;
    }
    // Which candidate opens is not known earlier, so here migration has to follow the opening. If
    // it fails, the connection is closed and the outcome keeps kind Error.
    if (auto r = storage::migrate_library_paths_if_needed(opened->path, name); !r) {
      opened->conn.close();
      out.error = r.error();
      return out;
    }
    out.kind = OpenOutcome::Kind::Opened;
    out.opened = std::move(opened);
    return out;
  }

  // Tested before opening, so that a library without a file is told apart from one whose file will
  // not open.
  if (!exists_opt(c.resolved)) {
    out.kind = OpenOutcome::Kind::Missing;
    out.missing_path = c.resolved;
    return out;
  }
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

// The registered path is used if it can be read on disk, then the per-library path, then, for
// "default" alone, the legacy file. If none exists, resolved remains the per-library path, which
// may be empty. For example, "default" with just vector_db.sqlite on disk resolves to that file.
LibraryDbCandidates library_db_candidates(const fs::path& app_data_dir, const std::string& library_name) {
  LibraryDbCandidates c;
  c.per_library = vector_db::checked_library_db_path(app_data_dir, library_name);
  c.legacy = app_data_dir / "vector_db.sqlite";
  c.is_default = library_name == "default";
  auto registered = vector_db::get_library_db_path(library_name);
  c.resolved = registered ? registered : c.per_library;
  // A registered path that has gone from disk gives way to the per-library one, whether or not
  // that file exists.
  if (!exists_opt(c.resolved)) c.resolved = c.per_library;
  if (!exists_opt(c.resolved) && c.is_default && platform::fs::metadata_readable(c.legacy)) c.resolved = c.legacy;
  return c;
}

// An empty optional means that a named library has no database file, which is not an error. The
// default library never gives it: when all its candidates fail, the result is an error.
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
      return std::optional<OpenedLibraryDb>{};
    case OpenOutcome::Kind::DefaultAllFailed:
      stderr_line("[open_library_vector_db] failed to open default DB");
      return err("Failed to open database (tried vector_db_default.sqlite and vector_db.sqlite)");
    case OpenOutcome::Kind::OpenFailed:
      stderr_line("[open_library_vector_db] failed to open database: " + o.error);
      return err("Failed to open database: " + o.error);
    case OpenOutcome::Kind::Error:
      // The text is already complete, so it is returned below without a prefix or a log line.
      break;
  }
  return err(o.error);
}

// This is more than a path lookup: the database is opened, and migrated if needed, and the
// connection is dropped on return. A missing database and a failure both become nullopt, but the
// failure is logged here.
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

// Unlike open_library_vector_db, this answers with an empty list when no candidate for the default
// library opens.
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

  // Preparing the query below would fail on a database without this table, so such a database is
  // answered here as holding no documents.
  auto tables = conn.query_int64(
      "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='document_metadata'");
  if (!tables || *tables == 0) return std::vector<std::string>{};

  // DISTINCT compares the stored text, before resolution, so two stored spellings of one file can
  // both be listed.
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
// SQLite integers are signed 64-bit. A larger value is capped instead of turning negative: 2^63
// becomes 9223372036854775807.
std::int64_t clamp_i64(std::uint64_t v) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(v > kMax ? kMax : v);
}
}  // namespace

// Finds the first row whose resolved path is the same file as the PDF and compares it with the
// current fingerprint, size and time. It may write to that row, either to fill in a missing
// fingerprint or to refresh size and time, but it does not index anything.
Result<PdfIndexState> pdf_index_state(const fs::path& db_path, std::string_view pdf_path,
                                      const PdfFingerprint& current) {
  if (auto r = storage::init_db(db_path); !r) return r.take_error();
  auto conn = storage::get_connection(db_path);
  if (!conn) return err("Open vector DB: " + conn.error());
  const std::optional<std::string> root = storage::read_library_root(db_path);
  const SameFileProbe pdf(platform::text::utf8_lossy(pdf_path));

  struct Match {
    std::string document_id;
    std::optional<std::string> fingerprint;
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> mtime_ms;
  };
  // The block below destroys the read statement before an update runs on the same connection, even
  // if the loop stopped at a match with rows still unread.
  std::optional<Match> match;
  {
    auto st = conn->prepare(
        "SELECT document_id, file_path, file_fingerprint, file_size, file_mtime_ms FROM document_metadata");
    if (!st) return err("Read document fingerprints: " + st.error());
    auto row_error = [](const std::string& cause) { return err("Read document fingerprint row: " + cause); };
    for (;;) {
      auto row = st->step();
      if (!row) return row_error(row.error());
      if (!*row) break;
      auto id = st->get_text(0);
      if (!id) return row_error(id.error());
      auto stored = st->get_text(1);
      if (!stored) return row_error(stored.error());
      auto fingerprint = st->get_optional_text(2);
      if (!fingerprint) return row_error(fingerprint.error());
      auto size = st->get_optional_int64(3);
      if (!size) return row_error(size.error());
      auto mtime = st->get_optional_int64(4);
      if (!mtime) return row_error(mtime.error());
      const std::string candidate = vector_db::library_paths::resolve_stored_file_path(root, *stored);
      if (pdf.same_as(candidate)) {
        match = Match{std::move(*id), std::move(*fingerprint), *size, *mtime};
        break;
      }
    }
  }
  if (!match) return PdfIndexState{};

  // The same capped values are compared with the row and written to it, so a capped size still
  // equals itself on the next call.
  const std::int64_t size = clamp_i64(current.size);
  const std::int64_t mtime = clamp_i64(current.mtime_ms);
  const PdfIndexState unchanged{PdfIndexState::Kind::Unchanged, match->document_id};

  // Binds the values from left to right to ?1, ?2 and so on, then runs the statement. Integers
  // must be passed as std::int64_t, since that exact type selects the integer binding and
  // everything else is bound as text.
  auto run = [&](const char* sql, const char* context, auto&&... values) -> Result<void> {
    auto st = conn->prepare(sql);
    if (!st) return err(context + st.error());
    int i = 0;
    Result<void> r;
    auto bind = [&](const auto& v) {
      // After a failed bind the remaining ones do nothing, so the first error is the one reported.
      if (!r) return;
      ++i;
      if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::int64_t>) {
        r = st->bind_int64(i, v);
      } else {
        r = st->bind_text(i, v);
      }
    };
    (bind(values), ...);
    if (r) r = st->run();
    if (!r) return err(context + r.error());
    return {};
  };

  // Without a stored fingerprint there is nothing to compare, so the current one is adopted and
  // the document counts as unchanged. The IS NULL condition keeps a fingerprint written in the
  // meantime from being overwritten.
  if (!match->fingerprint) {
    if (auto r = run("UPDATE document_metadata SET file_fingerprint = ?1, file_size = ?2, file_mtime_ms = ?3 "
                     "WHERE document_id = ?4 AND file_fingerprint IS NULL",
                     "Backfill document fingerprint: ", std::string_view(current.fingerprint), size, mtime,
                     std::string_view(match->document_id));
        !r) {
      return r.take_error();
    }
    return unchanged;
  }
  // Equal size and time settle the matter without looking at the fingerprint. If either column is
  // NULL, the fingerprint decides.
  if (match->size && match->mtime_ms && *match->size == size && *match->mtime_ms == mtime) return unchanged;
  // The content is the same but the file was touched or copied. Storing the new size and time lets
  // the next call stop at the test above.
  if (*match->fingerprint == current.fingerprint) {
    if (auto r = run("UPDATE document_metadata SET file_size = ?1, file_mtime_ms = ?2 WHERE document_id = ?3",
                     "Refresh document file metadata: ", size, mtime, std::string_view(match->document_id));
        !r) {
      return r.take_error();
    }
    return unchanged;
  }
  // Nothing is written here, so the answer stays Changed until the row or the file is altered.
  return PdfIndexState{PdfIndexState::Kind::Changed, match->document_id};
}

}  // namespace commands::library::common
