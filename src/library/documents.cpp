#include "library/documents.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "library/import/import_task.h"
#include "library/common.h"
#include "library/info_json.h"
#include "library/lifecycle.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "utils/atomic_write.h"
#include "app/app_log.h"
#include "app/data_dir.h"
#include "vector_db/connection_cache.h"
#include "vector_db/library_paths.h"
#include "vector_db/lock_order.h"
#include "vector_db/side_files.h"
#include "vector_db/storage.h"
#include "vector_db/storage_internal.h"
#include "vector_db/vector_db.h"

namespace commands::library::documents {

using app::app_log::stderr_line;

namespace fs = std::filesystem;
namespace storage = vector_db::storage;
using platform::err;
using platform::Result;
using platform::sqlite::Connection;
using platform::sqlite::Statement;
using types::ImportResult;
using app::app_log::app_log;
using vector_db::library_paths::path_to_text_lossy;
using vector_db::library_paths::resolve_stored_file_path;

namespace {

// An elapsed time with its unit: "850ns", "12.5µs", "3.25ms", "1.2s".
std::string elapsed_text(std::chrono::nanoseconds d) {
  const std::uint64_t ns = static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0));
  auto decimal = [](std::uint64_t whole, std::uint64_t frac, std::uint64_t scale, const char* unit) {
    std::string out = std::to_string(whole);
    if (frac != 0) {
      std::string digits = std::to_string(frac + scale).substr(1);  // zero-padded to the scale's width
      while (!digits.empty() && digits.back() == '0') digits.pop_back();
      out += "." + digits;
    }
    return out + unit;
  };
  if (ns >= 1'000'000'000) return decimal(ns / 1'000'000'000, ns % 1'000'000'000, 1'000'000'000, "s");
  if (ns >= 1'000'000) return decimal(ns / 1'000'000, ns % 1'000'000, 1'000'000, "ms");
  if (ns >= 1'000) return decimal(ns / 1'000, ns % 1'000, 1'000, "\u00b5s");
  return std::to_string(ns) + "ns";
}

// ------------------------------------------------------------ listing

enum class Source { Metadata, Chunks, Nothing };

std::int64_t count_or_zero(Connection& conn, const char* sql) {
  auto n = conn.query_int64(sql);
  return n ? *n : 0;
}

// The metadata table when it holds rows, else the chunk table when it
// exists; a failing statement counts as a negative answer.
Source choose_source(Connection& conn) {
  if (count_or_zero(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='document_metadata'") > 0 &&
      count_or_zero(conn, "SELECT COUNT(*) FROM document_metadata") > 0) {
    return Source::Metadata;
  }
  if (count_or_zero(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='vector_chunks'") != 0) {
    return Source::Chunks;
  }
  return Source::Nothing;
}

// One row as the full list and the chunk page read it.
struct ListedRow {
  std::string document_id;
  std::int64_t max_page = 0;
  std::optional<std::string> file_path;
  std::optional<std::string> title;
  std::optional<std::uint32_t> total_pages;
  bool operator==(const ListedRow&) const = default;
};

Result<ListedRow> read_listed_row(const Statement& st) {
  auto fail = [](const std::string& cause) { return err("Failed to read row: " + cause); };
  ListedRow row;
  auto id = st.get_text(0);
  if (!id) return fail(id.error());
  auto max_page = st.get_int64(2);
  if (!max_page) return fail(max_page.error());
  auto path = st.get_optional_text(4);
  if (!path) return fail(path.error());
  auto title = st.get_optional_text(5);
  if (!title) return fail(title.error());
  auto pages = st.get_optional_u32(6);
  if (!pages) return fail(pages.error());
  row.document_id = std::move(*id);
  row.max_page = *max_page;
  row.file_path = std::move(*path);
  row.title = std::move(*title);
  row.total_pages = *pages;
  return row;
}

// "Document {n+1}" for an id "pdf-…-{n}", else the id's first "-" part.
std::string base_name_of_chunk_only_id(const std::string& id) {
  std::vector<std::string_view> parts;
  std::string_view rest = id;
  for (;;) {
    auto dash = rest.find('-');
    parts.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  if (parts.size() < 3 || parts.front() != "pdf") return std::string(parts.front());
  const std::string_view last = parts.back();
  auto n = storage::parse_u64_decimal(last);
  if (!n) return "Document " + std::string(last);
  if (*n == std::numeric_limits<std::uint64_t>::max()) return "Document 18446744073709551616";
  return "Document " + std::to_string(*n + 1);
}

ImportResult entry_from_row(const ListedRow& row, const std::optional<std::string>& root) {
  ImportResult e;
  e.document_id = row.document_id;
  if (row.file_path) {
    e.file_path = resolve_stored_file_path(root, *row.file_path);
    if (row.title) {
      e.title = *row.title;
    } else {
      e.title = common::file_stem_text(e.file_path).value_or(row.document_id);
    }
  } else if (row.document_id.find_first_of("/\\") != std::string::npos) {
    e.file_path = row.document_id;
    e.title = common::file_stem_text(row.document_id).value_or(row.document_id);
  } else {
    std::string base = base_name_of_chunk_only_id(row.document_id);
    e.file_path = base + ".pdf";
    e.title = std::move(base);
  }
  e.total_pages = row.total_pages ? *row.total_pages : static_cast<std::uint32_t>(row.max_page);
  return e;
}

// Runs a listing statement and reads its rows.
Result<std::vector<ListedRow>> collect_rows(Statement& st, const char* query_context) {
  std::vector<ListedRow> out;
  for (bool first = true;; first = false) {
    auto more = st.step();
    if (!more) return err((first ? query_context : "Failed to read row: ") + more.error());
    if (!*more) break;
    auto row = read_listed_row(st);
    if (!row) return row.take_error();
    out.push_back(std::move(*row));
  }
  return out;
}

std::vector<ImportResult> entries_from_rows(const std::vector<ListedRow>& rows, const std::optional<std::string>& root) {
  std::vector<ImportResult> out;
  out.reserve(rows.size());
  for (const ListedRow& row : rows) out.push_back(entry_from_row(row, root));
  return out;
}

const char* kChunkColumns =
    "vc.document_id, MIN(vc.page_number) as min_page, MAX(vc.page_number) as max_page, COUNT(*) as chunk_count";

// What a listing learns of a library's database before it reads rows: the
// file, its root and the table that holds the documents. Opening the
// database runs the path migration and the schema set-up, and the root and
// the source take three queries more; all of it is kept per library for as
// long as no commit reached the file, so a warm listing opens nothing and
// checks nothing again. After a commit to the same file (the same watcher of
// its commits: a file made anew at the path is another) only the root and
// the source are read again, on a kept connection whose schema set-up the
// connection cache redoes when the file changes.
struct ListingSetUp {
  fs::path db;
  vector_db::connection_cache::CommitMark commits;
  std::optional<std::string> root;
  Source source = Source::Nothing;
};

std::mutex& listing_set_ups_lock() {
  static auto* m = new std::mutex();
  return *m;
}
std::map<std::string, ListingSetUp>& listing_set_ups() {
  static auto* m = new std::map<std::string, ListingSetUp>();
  return *m;
}

// The database a listing reads, set up: a kept connection while the set-up
// holds, else the one the opening made.
class ListingDb {
 public:
  ListingDb(vector_db::connection_cache::Lease lease, const ListingSetUp& set_up)
      : lease_(std::move(lease)), path_(set_up.db), root_(set_up.root), source_(set_up.source) {}
  ListingDb(common::OpenedLibraryDb opened, std::optional<std::string> root, Source source)
      : opened_(std::move(opened)), path_(opened_->path), root_(std::move(root)), source_(source) {}

  Connection& conn() { return lease_ ? lease_->conn() : opened_->conn; }
  const fs::path& path() const { return path_; }
  const std::optional<std::string>& root() const { return root_; }
  Source source() const { return source_; }

 private:
  std::optional<vector_db::connection_cache::Lease> lease_;
  std::optional<common::OpenedLibraryDb> opened_;
  fs::path path_;
  std::optional<std::string> root_;
  Source source_;
};

// The existing database file the library resolves to, with its commit mark.
std::optional<std::pair<fs::path, vector_db::connection_cache::CommitMark>> marked_db(
    const std::string& library_name) {
  auto dir = app::get_app_data_dir();
  if (!dir) return std::nullopt;
  const common::LibraryDbCandidates c = common::library_db_candidates(*dir, library_name);
  if (!c.resolved) return std::nullopt;
  auto commits = vector_db::connection_cache::commit_mark(*c.resolved);
  if (!commits) return std::nullopt;
  return std::make_pair(*c.resolved, *commits);
}

// The library's database ready to list, or nothing for a library without
// one; the errors are those of open_library_vector_db.
Result<std::optional<ListingDb>> open_for_listing(const std::string& library_name) {
  // Marked before anything is read: a commit while the set-up is made only
  // makes the next listing make it again.
  const auto marked = marked_db(library_name);
  if (marked) {
    std::optional<ListingSetUp> kept;
    {
      std::lock_guard held(listing_set_ups_lock());
      auto it = listing_set_ups().find(library_name);
      // The same watcher: the same file (device and inode) as when set up.
      if (it != listing_set_ups().end() && it->second.db == marked->first &&
          it->second.commits.watcher == marked->second.watcher) {
        kept = it->second;
      }
    }
    if (kept) {
      // A lease that cannot be had leaves the listing to the opening below,
      // which reports what fails.
      if (auto leased = vector_db::connection_cache::lease(kept->db); leased && *leased) {
        if (kept->commits == marked->second) return std::optional<ListingDb>(std::in_place, std::move(**leased), *kept);
        // Commits to the same file since: its path migration, once done,
        // stays done while its mark says so, and the root and the source
        // are read again on the kept connection.
        Connection& conn = (*leased)->conn();
        auto migrated = storage::get_library_kv(conn, "paths_relative_v1");
        if (migrated && *migrated && **migrated == "1") {
          ListingSetUp fresh{kept->db, marked->second, storage::read_library_root(conn), choose_source(conn)};
          {
            std::lock_guard held(listing_set_ups_lock());
            listing_set_ups()[library_name] = fresh;
          }
          return std::optional<ListingDb>(std::in_place, std::move(**leased), fresh);
        }
      }
    }
  }
  auto db = common::open_library_vector_db(library_name);
  if (!db) return db.take_error();
  if (!*db) return std::optional<ListingDb>{};
  std::optional<std::string> root = storage::read_library_root((*db)->conn);
  const Source source = choose_source((*db)->conn);
  // Kept only when the file opened is the one marked ("default" falls back
  // to other files when its own does not open).
  if (marked && (*db)->path == marked->first) {
    std::lock_guard held(listing_set_ups_lock());
    listing_set_ups()[library_name] = ListingSetUp{marked->first, marked->second, root, source};
  }
  return std::optional<ListingDb>(std::in_place, std::move(**db), std::move(root), source);
}

// Binds the search parameters from 1, then the given integers.
Result<void> bind_search(Statement& st, const common::MetadataSearchSql& search,
                         std::initializer_list<std::int64_t> tail) {
  int i = 0;
  for (const auto& p : search.params) {
    if (auto r = st.bind_text(++i, p); !r) return r;
  }
  for (std::int64_t v : tail) {
    if (auto r = st.bind_int64(++i, v); !r) return r;
  }
  return {};
}

Result<std::vector<ImportResult>> metadata_page(Connection& conn, const std::optional<std::string>& root,
                                                std::uint32_t offset, std::uint32_t limit,
                                                const std::optional<std::string>& search) {
  const common::MetadataSearchSql conditions = common::library_metadata_search_sql(search);
  auto st = conn.prepare(
      "SELECT document_id, file_path, title, total_pages FROM document_metadata WHERE file_path IS NOT NULL AND "
      "trim(file_path) != ''" +
      conditions.clause + " ORDER BY document_id LIMIT ? OFFSET ?");
  if (!st) return st.take_error();
  if (auto r = bind_search(*st, conditions, {limit, offset}); !r) return r.take_error();
  std::vector<ImportResult> out;
  for (;;) {
    auto more = st->step();
    if (!more) return more.take_error();
    if (!*more) break;
    auto id = st->get_text(0);
    if (!id) return id.take_error();
    auto path = st->get_text(1);
    if (!path) return path.take_error();
    auto title = st->get_optional_text(2);
    if (!title) return title.take_error();
    auto pages = st->get_optional_int64(3);
    if (!pages) return pages.take_error();
    ImportResult e;
    e.document_id = std::move(*id);
    e.file_path = resolve_stored_file_path(root, *path);
    if (*title && !platform::text::trim(**title).empty()) {
      e.title = std::move(**title);
    } else {
      e.title = common::file_stem_text(e.file_path).value_or(e.document_id);
    }
    e.total_pages = *pages && **pages != 0 ? static_cast<std::uint32_t>(**pages) : 1;
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::vector<ImportResult>> chunk_page(Connection& conn, const std::optional<std::string>& root,
                                             std::uint32_t offset, std::uint32_t limit) {
  auto st = conn.prepare(std::string("SELECT ") + kChunkColumns +
                         ", dm.file_path, dm.title, dm.total_pages FROM vector_chunks vc LEFT JOIN document_metadata dm "
                         "ON vc.document_id = dm.document_id GROUP BY vc.document_id ORDER BY vc.document_id "
                         "LIMIT ? OFFSET ?");
  if (!st) return err("Failed to prepare paged chunk query: " + st.error());
  if (auto r = bind_search(*st, {}, {limit, offset}); !r) return err("Failed to query: " + r.error());
  auto rows = collect_rows(*st, "Failed to query: ");
  if (!rows) return rows.take_error();
  return entries_from_rows(*rows, root);
}

}  // namespace

namespace {

void log_listing_done(const std::string& library_name, std::size_t docs, std::chrono::steady_clock::time_point started) {
  stderr_line("[get_library_documents] done library=" + library_name + " docs=" + std::to_string(docs) + " in " +
              elapsed_text(std::chrono::steady_clock::now() - started));
}

// The rows of the full list with the root they resolve against, read after
// the start line; nothing, without a done line, when the library has no
// database or nothing to list. `opened_db` names the database file read.
struct AllRows {
  std::vector<ListedRow> rows;
  std::optional<std::string> root;
};

Result<std::optional<AllRows>> read_all_rows(const std::string& library_name, std::optional<fs::path>* opened_db) {
  auto opened = open_for_listing(library_name);
  if (!opened) return opened.take_error();
  if (!*opened) return std::optional<AllRows>{};
  if (opened_db) *opened_db = (*opened)->path();
  Connection& conn = (*opened)->conn();

  std::string sql;
  switch ((*opened)->source()) {
    case Source::Metadata:
      sql =
          "SELECT dm.document_id, 1 as min_page, COALESCE(dm.total_pages, 1) as max_page, 0 as chunk_count, "
          "dm.file_path, dm.title, dm.total_pages FROM document_metadata dm WHERE dm.file_path IS NOT NULL AND "
          "trim(dm.file_path) != ''";
      break;
    case Source::Chunks:
      sql = std::string("SELECT ") + kChunkColumns + ", NULL, NULL, NULL FROM vector_chunks vc GROUP BY vc.document_id";
      break;
    case Source::Nothing:
      stderr_line("[get_library_documents] table vector_chunks missing");
      return std::optional<AllRows>{};
  }
  auto st = conn.prepare(sql);
  if (!st) {
    stderr_line("[get_library_documents] prepare failed: " + st.error());
    return err("Failed to prepare statement: " + st.error());
  }
  auto rows = collect_rows(*st, "Failed to query: ");
  if (!rows) {
    if (platform::text::starts_with(rows.error(), "Failed to query: ")) {
      stderr_line("[get_library_documents] query failed: " + rows.error().substr(17));
    }
    return rows.take_error();
  }
  return std::optional<AllRows>(AllRows{std::move(*rows), (*opened)->root()});
}

// What a full listing is made of: the database (its commits seen through
// connection_cache::commit_mark) and the summary file with its journal.
struct ListingSources {
  fs::path db;
  vector_db::connection_cache::CommitMark commits;
  std::optional<vector_db::connection_cache::FileStamp> summaries, journal;
  bool operator==(const ListingSources&) const = default;
};

// The sources the listing of the library would read now: nothing when its
// database is not known to exist (the listing then takes its own path).
std::optional<ListingSources> listing_sources(const std::string& library_name) {
  auto marked = marked_db(library_name);
  if (!marked) return std::nullopt;
  ListingSources s;
  s.db = std::move(marked->first);
  s.commits = marked->second;
  if (auto info = commands::library::info_json::abstracts_path(library_name)) {
    s.summaries = vector_db::connection_cache::stamp_of(*info);
    s.journal = vector_db::connection_cache::stamp_of(vector_db::side_files::journal_path(*info));
  }
  return s;
}

// A written full list, and what each of its entries was written from: a
// later listing writes again only the entries whose row, root or summaries
// changed (a commit usually touches a few documents of thousands), and
// copies the others' text.
struct KeptListing {
  ListingSources sources;
  platform::json::Written answer;
  std::optional<std::string> root;
  std::shared_ptr<common::ListingSummaries> summaries;
  struct Entry {
    ListedRow row;
    std::size_t offset = 0, size = 0;  // its text in the answer
  };
  std::vector<Entry> entries;
  std::unordered_map<std::string_view, std::size_t> by_id;  // views of the entries' ids
};

std::mutex& kept_listings_lock() {
  static auto* m = new std::mutex();
  return *m;
}
std::map<std::string, std::shared_ptr<const KeptListing>>& kept_listings() {
  static auto* m = new std::map<std::string, std::shared_ptr<const KeptListing>>();
  return *m;
}

// The full list written from its rows: each entry's text copied from
// `before` when it was written from the same row, root and summaries, else
// built, filled from the summaries and written.
std::shared_ptr<KeptListing> write_listing(AllRows all, std::shared_ptr<common::ListingSummaries> summaries,
                                           const KeptListing* before) {
  auto kept = std::make_shared<KeptListing>();
  kept->root = std::move(all.root);
  kept->summaries = std::move(summaries);
  if (before && (before->root != kept->root || before->summaries != kept->summaries)) before = nullptr;

  // The entries no text can be copied for, built and filled together.
  std::vector<const KeptListing::Entry*> reused(all.rows.size(), nullptr);
  std::vector<ListedRow> fresh_rows;
  for (std::size_t i = 0; i < all.rows.size(); ++i) {
    if (before) {
      auto it = before->by_id.find(all.rows[i].document_id);
      if (it != before->by_id.end() && before->entries[it->second].row == all.rows[i]) {
        reused[i] = &before->entries[it->second];
        continue;
      }
    }
    fresh_rows.push_back(all.rows[i]);
  }
  std::vector<ImportResult> fresh = entries_from_rows(fresh_rows, kept->root);
  if (kept->summaries) common::apply_listing_summaries(*kept->summaries, fresh, false);

  auto text = std::make_shared<std::string>();
  text->reserve(before ? before->answer.text->size() + 1024 * fresh.size() : 0);
  *text += '[';
  kept->entries.reserve(all.rows.size());
  std::size_t next_fresh = 0;
  for (std::size_t i = 0; i < all.rows.size(); ++i) {
    if (i) *text += ',';
    const std::size_t offset = text->size();
    if (reused[i]) {
      text->append(*before->answer.text, reused[i]->offset, reused[i]->size);
    } else {
      platform::json::encode(*text, fresh[next_fresh++]);
    }
    kept->entries.push_back(KeptListing::Entry{std::move(all.rows[i]), offset, text->size() - offset});
  }
  *text += ']';
  kept->by_id.reserve(kept->entries.size());
  for (std::size_t i = 0; i < kept->entries.size(); ++i) kept->by_id.emplace(kept->entries[i].row.document_id, i);
  kept->answer = platform::json::Written{std::move(text)};
  return kept;
}

}  // namespace

Result<std::vector<ImportResult>> get_library_documents_sync(const std::string& library_name) {
  stderr_line("[get_library_documents] start library=" + library_name);
  const auto started = std::chrono::steady_clock::now();
  auto all = read_all_rows(library_name, nullptr);
  if (!all) return all.take_error();
  if (!*all) return std::vector<ImportResult>{};
  std::vector<ImportResult> entries = entries_from_rows((*all)->rows, (*all)->root);
  common::apply_abstract_summaries_enrichment_opts(library_name, (*all)->root, entries, false);
  log_listing_done(library_name, entries.size(), started);
  return entries;
}

Result<platform::json::Written> get_library_documents_json_sync(const std::string& library_name) {
  stderr_line("[get_library_documents] start library=" + library_name);
  const auto started = std::chrono::steady_clock::now();
  // The sources are marked before they are read: a change while the listing
  // is built only makes the next call build it again.
  const std::optional<ListingSources> sources = listing_sources(library_name);
  std::shared_ptr<const KeptListing> before;
  if (sources) {
    std::lock_guard held(kept_listings_lock());
    if (auto it = kept_listings().find(library_name); it != kept_listings().end()) before = it->second;
  }
  if (before && before->sources == *sources) {
    log_listing_done(library_name, before->entries.size(), started);
    return before->answer;
  }
  std::optional<fs::path> opened_db;
  auto all = read_all_rows(library_name, &opened_db);
  if (!all) return all.take_error();
  if (!*all) return platform::json::Written{std::make_shared<std::string>("[]")};
  // The summaries are taken before any entry is filled from them, as the
  // sources are: what changes later is seen by the next listing.
  auto summaries = (*all)->rows.empty() ? nullptr : common::listing_summaries_now(library_name, (*all)->root);
  std::shared_ptr<KeptListing> kept = write_listing(std::move(**all), std::move(summaries), before.get());
  log_listing_done(library_name, kept->entries.size(), started);
  // Kept only when read from the file that was marked (the default library
  // falls back to another file when its own cannot be opened).
  if (sources && opened_db && *opened_db == sources->db) {
    kept->sources = *sources;
    std::lock_guard held(kept_listings_lock());
    kept_listings()[library_name] = kept;
  }
  return kept->answer;
}

Result<std::vector<ImportResult>> get_library_documents_page_sync(const std::string& library_name,
                                                                 std::uint32_t offset, std::uint32_t limit,
                                                                 const std::optional<std::string>& search) {
  limit = std::clamp<std::uint32_t>(limit, 1, kMaxPageLimit);
  auto opened = open_for_listing(library_name);
  if (!opened) return opened.take_error();
  if (!*opened) return std::vector<ImportResult>{};
  Connection& conn = (*opened)->conn();
  const std::optional<std::string>& root = (*opened)->root();
  Result<std::vector<ImportResult>> entries = std::vector<ImportResult>{};
  switch ((*opened)->source()) {
    case Source::Metadata: entries = metadata_page(conn, root, offset, limit, search); break;
    case Source::Chunks: entries = chunk_page(conn, root, offset, limit); break;
    case Source::Nothing: return std::vector<ImportResult>{};
  }
  if (!entries) return entries;
  common::apply_abstract_summaries_enrichment_opts(library_name, root, *entries, false);
  return entries;
}

Result<std::uint64_t> count_library_documents_sync(const std::string& library_name,
                                                   const std::optional<std::string>& search) {
  auto opened = open_for_listing(library_name);
  if (!opened) return opened.take_error();
  if (!*opened) return std::uint64_t{0};
  Connection& conn = (*opened)->conn();
  std::string sql;
  common::MetadataSearchSql conditions;
  switch ((*opened)->source()) {
    case Source::Metadata:
      conditions = common::library_metadata_search_sql(search);
      sql = "SELECT COUNT(*) FROM document_metadata WHERE file_path IS NOT NULL AND trim(file_path) != ''" +
            conditions.clause;
      break;
    case Source::Chunks: sql = "SELECT COUNT(*) FROM (SELECT 1 FROM vector_chunks GROUP BY document_id)"; break;
    case Source::Nothing: return std::uint64_t{0};
  }
  auto st = conn.prepare(sql);
  if (!st) return st.take_error();
  if (auto r = bind_search(*st, conditions, {}); !r) return r.take_error();
  auto more = st->step();
  if (!more) return more.take_error();
  if (!*more) return std::uint64_t{0};
  auto n = st->get_int64(0);
  if (!n) return n.take_error();
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*n, 0));
}

Result<platform::json::Written> get_library_documents(std::string library_name) {
  auto joined = platform::runtime::run_blocking([&] { return get_library_documents_json_sync(library_name); });
  if (!joined) return err("get_library_documents join: " + joined.error());
  return std::move(joined).value();
}

Result<std::vector<ImportResult>> get_library_documents_page(std::string library_name, std::uint32_t offset,
                                                            std::uint32_t limit, std::optional<std::string> search) {
  auto joined = platform::runtime::run_blocking(
      [&] { return get_library_documents_page_sync(library_name, offset, limit, search); });
  if (!joined) return err("get_library_documents_page join: " + joined.error());
  return std::move(joined).value();
}

Result<std::uint64_t> count_library_documents(std::string library_name, std::optional<std::string> search) {
  auto joined = platform::runtime::run_blocking([&] { return count_library_documents_sync(library_name, search); });
  if (!joined) return err("count_library_documents join: " + joined.error());
  return std::move(joined).value();
}

// ------------------------------------------------------------ purge

namespace {

bool is_plain_component(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace

Result<std::optional<std::string>> purge_library_document_from_index(const std::string& library_name,
                                                                    const std::string& document_id,
                                                                    std::string_view log_tag) {
  auto db = common::open_library_vector_db(library_name);
  if (!db) return db.take_error();
  if (!*db) return err("Library database not found");
  const fs::path db_path = (*db)->path;
  db->reset();  // rows are deleted on a connection of their own

  auto file_path = storage::delete_vector_rows_for_document(db_path, document_id);
  if (!file_path) return file_path.take_error();

  {
    auto manager = vector_db::get_vector_db_manager();
    std::shared_lock lock(manager->lock);
    vector_db::lock_order::Hold mark(vector_db::lock_order::Rank::Registry, vector_db::lock_order::Mode::Read);
    auto it = manager->libraries.find(library_name);
    if (it != manager->libraries.end()) {
      auto handle_path = it->second.db_path();
      if (handle_path && *handle_path == db_path) (void)it->second.remove_chunks_for_document(document_id);
    }
  }

  app_log(std::string(log_tag) + " library=" + library_name + " document_id=" + document_id +
          " sqlite=" + path_to_text_lossy(db_path) + " (vector rows + metadata removed)");

  if (*file_path) remove_file_path_from_library_summaries(library_name, **file_path);

  if (is_plain_component(document_id)) {
    if (auto dir = vector_db::get_library_data_dir(library_name)) {
      const fs::path figures = *dir / "figures" / document_id;
      if (platform::fs::metadata_readable(figures)) (void)platform::fs::remove_tree(figures);
    }
  }
  return std::move(file_path).value();
}

void remove_file_path_from_library_summaries(const std::string& library_name, const std::string& file_path) {
  // The root comes from the database, which is opened before the side-file
  // lock is taken (an open may migrate side files under that lock).
  std::optional<std::string> relative_key;
  if (auto root = common::read_library_root_for_library(library_name)) {
    if (auto rel = vector_db::library_paths::path_relative_to_root(*root, file_path)) {
      relative_key = std::move(*rel);
    } else {
      // A PDF that no longer exists cannot be canonicalised; its key still
      // follows from the stored root.
      relative_key = vector_db::library_paths::lexical_path_relative_to_root(*root, file_path);
    }
  }

  auto file = info_json::abstracts_path(library_name);
  if (!file) return;
  auto lock = vector_db::side_files::lock_library_side_files(library_name);
  // The journal's members go into the file first: replayed over the file
  // written below, they could bring the removed summary back.
  if (!vector_db::side_files::fold_journal(*file)) return;
  auto text = info_json::read_summary_text(*file);
  if (!text) return;
  auto parsed = platform::json::parse(*text);
  if (!parsed || !parsed->is_object()) return;
  platform::json::Value summaries = platform::json::collapse_duplicates(*parsed);
  platform::json::Object& members = summaries.as_object();

  auto erase_key = [&](const std::string& key) {
    auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
    if (it == members.end()) return false;
    members.erase(it);
    return true;
  };
  if (!erase_key(file_path)) {
    const std::string wanted = common::path_normal_form(file_path);
    std::vector<std::string> keys;
    for (const auto& m : members) keys.push_back(m.first);
    std::sort(keys.begin(), keys.end());
    for (const auto& key : keys) {
      if (common::path_normal_form(key) == wanted) {
        erase_key(key);
        break;
      }
    }
  }
  if (relative_key) erase_key(*relative_key);
  (void)utils::atomic_write::atomic_write(*file, platform::json::to_pretty_sorted(summaries));
}

// ------------------------------------------------------------ removal and pruning

bool pdf_path_is_under_library_folder(const std::string& pdf_path, const std::string& folder) {
  std::error_code ec;
  const fs::path canonical_folder = fs::canonical(fs::path(folder), ec);
  if (ec) return false;
  const fs::path pdf(pdf_path);
  fs::path canonical_pdf = fs::canonical(pdf, ec);
  if (ec) {
    const fs::path name = pdf.filename();
    if (name.empty() || name == "." || name == "..") return false;
    fs::path parent = fs::canonical(pdf.parent_path().empty() ? fs::path(".") : pdf.parent_path(), ec);
    if (ec) return false;
    canonical_pdf = parent / name;
  }
  return vector_db::library_paths::path_below(canonical_folder, canonical_pdf).has_value();
}

void write_json(std::string& out, const RemoveLibraryDocumentResult& v) {
  platform::json::ObjectWriter(out)
      .field("pdf_deleted_from_disk", v.pdf_deleted_from_disk)
      .omittable("disk_error", v.disk_error)
      .omittable("note", v.note)
      .end();
}

void write_json(std::string& out, const PruneMissingPdfsResult& v) {
  platform::json::ObjectWriter(out)
      .field("library_name", v.library_name)
      .field("removed_document_ids", v.removed_document_ids)
      .field("count", v.count)
      .end();
}

void write_json(std::string& out, const PruneMissingPdfsSummary& v) {
  platform::json::ObjectWriter(out).field("total_removed", v.total_removed).field("libraries", v.libraries).end();
}

namespace {

// The metadata rows (document id, stored path) with a path, in table order.
Result<std::vector<std::pair<std::string, std::string>>> metadata_paths(Connection& conn) {
  auto st = conn.prepare(
      "SELECT document_id, file_path FROM document_metadata WHERE file_path IS NOT NULL AND trim(file_path) != ''");
  if (!st) return err("prepare document_metadata: " + st.error());
  std::vector<std::pair<std::string, std::string>> rows;
  for (bool first = true;; first = false) {
    auto more = st->step();
    if (!more) return err((first ? "query document_metadata: " : "read document_metadata: ") + more.error());
    if (!*more) break;
    auto id = st->get_text(0);
    if (!id) return err("read document_metadata: " + id.error());
    auto path = st->get_text(1);
    if (!path) return err("read document_metadata: " + path.error());
    rows.emplace_back(std::move(*id), std::move(*path));
  }
  return rows;
}

// Whether the document's PDF is still there, under its path or one of its
// comparison forms; without a library root a missing parent folder counts as
// a disk that is not there right now.
bool keep_document(const std::string& resolved, bool has_root) {
  if (platform::fs::metadata_readable(resolved)) return true;
  for (const auto& variant : common::path_match_variants(resolved)) {
    if (platform::fs::metadata_readable(variant)) return true;
  }
  if (!has_root) {
    const fs::path parent = fs::path(resolved).parent_path();
    if (parent.empty() || !platform::fs::is_directory_at(parent)) return true;
  }
  return false;
}

}  // namespace

Result<PruneMissingPdfsResult> prune_missing_library_pdfs_impl(const std::string& library_name) {
  if (platform::text::trim(library_name).empty()) return err("Library name cannot be empty");
  PruneMissingPdfsResult result;
  result.library_name = library_name;
  if (vector_db::is_library_deleted(library_name)) return result;

  bool busy = import_task::import_task_manager()->has_active_import_for_library(library_name);
  if (auto path = common::resolve_vector_sqlite_path_for_library(library_name)) {
    auto flag = storage::get_library_kv(*path, "folder_import_in_progress");
    if (flag && *flag && **flag == "1") busy = true;
  }
  if (busy) {
    app_log("[prune_missing_pdf] skip library=" + library_name + " while import is active");
    return result;
  }

  auto db = common::open_library_vector_db(library_name);
  if (!db) return db.take_error();
  if (!*db) return result;
  if (count_or_zero((*db)->conn,
                    "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='document_metadata'") == 0) {
    return result;
  }
  auto rows = metadata_paths((*db)->conn);
  if (!rows) return rows.take_error();
  const fs::path db_path = (*db)->path;
  db->reset();

  const std::optional<std::string> root = storage::read_library_root(db_path);
  if (root && !platform::fs::is_directory_at(*root)) {
    app_log("[prune_missing_pdf] skip library=" + library_name +
            " library_root not found on disk (renamed/moved?): " + *root);
    return result;
  }
  for (const auto& [id, stored] : *rows) {
    const std::string resolved = resolve_stored_file_path(root, stored);
    if (keep_document(resolved, root.has_value())) continue;
    auto purged = purge_library_document_from_index(library_name, id, "[prune_missing_pdf]");
    if (!purged) {
      stderr_line("[prune_missing_pdf] failed library=" + library_name + " document_id=" + id + ": " +
                  purged.error());
      continue;
    }
    app_log("[prune_missing_pdf] removed stale index (file missing on disk) library=" + library_name +
            " document_id=" + id + " path=" + resolved);
    result.removed_document_ids.push_back(id);
  }
  result.count = static_cast<std::uint32_t>(result.removed_document_ids.size());
  return result;
}

Result<RemoveLibraryDocumentResult> remove_library_document(std::string library_name, std::string document_id) {
  if (platform::text::trim(library_name).empty()) return err("Library name cannot be empty");
  if (platform::text::trim(document_id).empty()) return err("Document id cannot be empty");
  if (vector_db::is_library_deleted(library_name)) return err("Library was deleted");

  auto purged = purge_library_document_from_index(library_name, document_id, "[remove_library_document]");
  if (!purged) return purged.take_error();
  RemoveLibraryDocumentResult result;
  if (!*purged) {
    result.note = "No file path in the index; only vector data was removed.";
    return result;
  }
  const std::string& pdf = **purged;
  auto info = lifecycle::get_library_info(library_name);
  if (!info) {
    result.note = "Could not resolve library folder: " + info.error();
    return result;
  }
  if (!info->folder_path) {
    result.note = "Library folder is unknown; the PDF file on disk was not removed.";
    return result;
  }
  if (!pdf_path_is_under_library_folder(pdf, *info->folder_path)) {
    result.note = "The indexed path is not inside the library folder; the file on disk was not removed.";
    return result;
  }
  if (::unlink(pdf.c_str()) != 0) {
    const std::string cause = platform::fs::os_error_text(errno);
    result.disk_error = "Could not delete file on disk: " + cause;
    app_log("[remove_library_document] WARN remove_file " + pdf + ": " + cause);
    return result;
  }
  result.pdf_deleted_from_disk = true;
  app_log("[remove_library_document] deleted PDF on disk " + pdf);
  return result;
}

Result<PruneMissingPdfsResult> prune_missing_library_pdfs(std::string library_name) {
  auto joined = platform::runtime::run_blocking([&] { return prune_missing_library_pdfs_impl(library_name); });
  if (!joined) return err("Join error: " + joined.error());
  return std::move(joined).value();
}

Result<PruneMissingPdfsSummary> prune_missing_library_pdfs_all() {
  auto names = vector_db::list_libraries();
  if (!names) return names.take_error();
  PruneMissingPdfsSummary summary;
  for (const auto& name : *names) {
    auto pruned = prune_missing_library_pdfs_impl(name);
    if (!pruned) return pruned.take_error();
    if (pruned->count == 0) continue;
    summary.total_removed += pruned->count;
    summary.libraries.push_back(std::move(pruned).value());
  }
  if (summary.total_removed != 0) {
    app_log("[prune_missing_pdf] total_removed=" + std::to_string(summary.total_removed) + " across " +
            std::to_string(summary.libraries.size()) + " library/libraries");
  }
  return summary;
}

}  // namespace commands::library::documents
