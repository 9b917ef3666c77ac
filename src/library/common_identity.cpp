// When two PDFs are the same: the same file (by path text, canonical path or
// device and inode) or the same content (by SHA-256 fingerprint).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "library/common.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vector_db/library_paths.h"

namespace library::common {

namespace fs = std::filesystem;
using platform::err;
using platform::Result;
using platform::fs::os_error_text;
using vector_db::library_paths::path_to_text_lossy;
using vector_db::library_paths::resolve_stored_file_path;
using platform::text::utf8_lossy;
namespace storage = vector_db::storage;

namespace {

// Answers whether two PDFs are the same on two levels. Path questions go through the textual
// normal form and the canonical path: one pair through SameFileProbe, one path against many
// through SameFileSet, and key or inode sets for callers that do their own lookups. Content
// questions start from a SHA-256 fingerprint, look up index rows with that fingerprint, and then
// test the files found against the disk, because a row can outlive the file it describes.
// Canonical paths need an existing file, so the path comparisons fall back to text when one does
// not resolve.
constexpr std::size_t kHashBufferBytes = 128 * 1024;

// Any failure, a missing file included, gives nullopt and not an error; callers then compare text
// instead.
std::optional<fs::path> canonical_of(std::string_view path) {
  std::error_code ec;
  fs::path c = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) return std::nullopt;
  return c;
}

// The text and, when it begins with "/private", the rest after it.
void push_with_private_variant(std::vector<std::string>& out, std::string text) {
  // "/private/var/a.pdf" yields "/var/a.pdf" as well as itself. The shortened copy has to be taken
  // before the next line moves the text away.
  if (platform::text::starts_with(text, "/private")) out.push_back(text.substr(8));
  out.push_back(std::move(text));
}

void sort_unique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Adds nothing when the path does not resolve. The result is lower-cased to match the keys made by
// path_normal_form, so it serves for comparison and may not name the file on a case-sensitive
// disk.
void push_canonical_variants(std::vector<std::string>& out, std::string_view path) {
  if (auto c = canonical_of(path)) push_with_private_variant(out, platform::unicode::to_lower(path_to_text_lossy(*c)));
}

}  // namespace

// Size and mtime are taken before the bytes are read, so a write that changes them during hashing
// leaves an older stamp in the result, and a later comparison with the file shows the difference.
Result<PdfFingerprint> fingerprint_pdf_file(const fs::path& path) {
  const std::string shown = path_to_text_lossy(path);
  auto meta = platform::fs::metadata(path);
  if (!meta) return err("Read PDF metadata " + shown + ": " + meta.error());
  if (!meta->regular) return err("PDF path is not a file: " + shown);
  // mtime_ms is unsigned, and mtime_ms_of would wrap a negative second count into a huge value.
  if (meta->mtime_sec < 0) return err("PDF mtime is before Unix epoch: " + shown);
  PdfFingerprint out;
  out.size = meta->size;
  out.mtime_ms = mtime_ms_of(*meta);

  auto file = platform::fs::open_regular_file(path);
  if (!file) return err("Open PDF " + shown + ": " + file.error());
  ::posix_fadvise(file->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  auto buffer = std::make_unique<std::byte[]>(kHashBufferBytes);
  platform::crypto::Sha256 sha;
  for (;;) {
    // A read may return fewer bytes than asked for, so only 0 ends the loop; a call interrupted by
    // a signal is simply repeated.
    ssize_t n = ::read(file->fd(), buffer.get(), kHashBufferBytes);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return err("Hash PDF " + shown + ": " + os_error_text(errno));
    }
    sha.update(std::span<const std::byte>(buffer.get(), static_cast<std::size_t>(n)));
  }
  out.fingerprint = sha.finish_hex();
  return out;
}

// Works on text alone: "C:\Docs\A.PDF\" becomes "c:/docs/a.pdf", and "/" becomes empty. Paths that
// differ only in letter case get the same form, so equal forms prove less than equal canonical
// paths.
std::string path_normal_form(std::string_view path) {
  std::string t = platform::text::replace_char(utf8_lossy(path), '\\', '/');
  while (!t.empty() && t.back() == '/') t.pop_back();
  // ASCII letters map to ASCII letters, so plain paths skip the full mapping.
  if (std::all_of(t.begin(), t.end(), [](unsigned char c) { return c < 0x80; })) return platform::text::ascii_lower(t);
  return platform::unicode::to_lower(t);
}

std::vector<std::string> path_string_match_variants_no_canon(std::string_view path) {
  std::vector<std::string> out;
  push_with_private_variant(out, path_normal_form(path));
  sort_unique(out);
  return out;
}

// Holds up to four forms: the normal form and the lower-cased canonical path, each with its
// shortened variant. For a path without links these often coincide, hence the second sort_unique.
// A path that does not resolve keeps its textual forms.
std::vector<std::string> path_match_variants(std::string_view path) {
  std::vector<std::string> out = path_string_match_variants_no_canon(path);
  push_canonical_variants(out, path);
  sort_unique(out);
  return out;
}

// A path that does not resolve still contributes its textual keys. Lookups must use forms made the
// same way, such as those of path_match_variants; a raw path with capitals would miss.
std::unordered_set<std::string> build_indexed_path_key_set(const std::vector<std::string>& paths) {
  std::unordered_set<std::string> keys;
  for (const auto& p : paths) {
    for (auto& v : path_string_match_variants_no_canon(p)) keys.insert(std::move(v));
  }
  for (const auto& p : paths) {
    std::vector<std::string> canon;
    push_canonical_variants(canon, p);
    for (auto& v : canon) keys.insert(std::move(v));
  }
  return keys;
}

// Hard links to one file collapse into one key. The device belongs to the key because inode
// numbers are unique only within a device. A path whose metadata cannot be read, directly or
// through its canonical form, is left out.
InodeSet build_indexed_inode_set(const std::vector<std::string>& paths) {
  InodeSet out;
  for (const auto& p : paths) {
    auto m = platform::fs::metadata(p);
    if (!m) {
      if (auto c = canonical_of(p)) m = platform::fs::metadata(*c);
    }
    if (m) out.insert(InodeKey{m->device, m->inode});
  }
  return out;
}

// The path is resolved once here, so testing it against many others costs one resolution for each
// of them. Later changes on disk to this path are not noticed.
SameFileProbe::SameFileProbe(std::string_view path) : text_(path), canonical_(canonical_of(path)) {}

// When both paths resolve, the canonical comparison is final: "/a/X.pdf" and "/a/x.pdf" can be two
// files on a case-sensitive disk although their normal forms agree. The normal form decides only
// when at least one side does not resolve.
bool SameFileProbe::same_as(std::string_view other) const {
  if (other == text_) return true;
  if (canonical_) {
    if (auto c = canonical_of(other)) return *c == *canonical_;
  }
  // Computed on first need and kept, so this const method writes to the probe; use one probe from
  // one thread at a time.
  if (!normal_) normal_ = path_normal_form(text_);
  return path_normal_form(other) == *normal_;
}

bool paths_same_file_for_pending(std::string_view a, std::string_view b) { return SameFileProbe(b).same_as(a); }

// Each path lands in exactly one of canonical_ and normal_unresolved_, and its normal form also
// goes into normal_all_. has_same_file relies on this split.
SameFileSet::SameFileSet(const std::unordered_set<std::string>& paths) : texts_(paths) {
  for (const auto& p : paths) {
    std::string normal = path_normal_form(p);
    if (auto c = canonical_of(p)) {
      canonical_.insert(c->native());
    } else {
      normal_unresolved_.insert(normal);
    }
    normal_all_.insert(std::move(normal));
  }
}

// Gives the answer that SameFileProbe would give against each member, but with one resolution and
// a few set lookups.
bool SameFileSet::has_same_file(std::string_view path) const {
  if (texts_.empty()) return false;
  if (texts_.count(std::string(path)) != 0) return true;
  const std::string normal = path_normal_form(path);
  // Two paths that both resolve are the same file exactly when they resolve
  // alike; a path that does not resolve is compared by its normal form.
  if (auto c = canonical_of(path)) return canonical_.count(c->native()) != 0 || normal_unresolved_.count(normal) != 0;
  // The asked path did not resolve, so members that did resolve are compared by normal form too.
  return normal_all_.count(normal) != 0;
}

namespace {

// The stored paths of the rows with that fingerprint, made absolute, walked
// one row at a time; `visit` answers true to stop.
struct FingerprintRowTexts {
  // Prefixes for the error text of each stage: opening the database, preparing the statement,
  // binding the fingerprint, and stepping to or reading a row.
  const char* open;
  const char* query;
  const char* bind;
  const char* row;
};

// The SQL must take the fingerprint as ?1 and select the stored path as column 0. `visit` also
// gets the statement, still on the current row, to read further columns. Its error ends the walk
// and is returned unchanged; no matching rows is a success without a visit.
template <class Visit>
Result<void> for_each_row_with_fingerprint(const fs::path& db_path, std::string_view fingerprint, const char* sql,
                                           const FingerprintRowTexts& texts, Visit&& visit) {
  auto conn = storage::get_connection(db_path);
  if (!conn) return err(texts.open + conn.error());
  const std::optional<std::string> root = storage::read_library_root(db_path);
  auto st = conn->prepare(sql);
  if (!st) return err(texts.query + st.error());
  if (auto r = st->bind_text(1, fingerprint); !r) return err(texts.bind + r.error());
  for (;;) {
    auto row = st->step();
    if (!row) return err(texts.row + row.error());
    if (!*row) return {};
    auto stored = st->get_text(0);
    if (!stored) return err(texts.row + stored.error());
    auto stop = visit(resolve_stored_file_path(root, *stored), *st);
    if (!stop) return stop.take_error();
    if (*stop) return {};
  }
}

}  // namespace

// Gives the first acceptable row in the order the database returns them, or none. With equal files
// "/lib/a.pdf" and "/lib/a-1.pdf", asking for the second finds the first, but asking for the first
// finds nothing, so two copies never name each other. At equal length the smaller text wins.
Result<std::optional<std::string>> indexed_pdf_with_same_content(const fs::path& db_path, std::string_view pdf_path,
                                                                 std::string_view fingerprint) {
  const std::string pdf = utf8_lossy(pdf_path);
  const SameFileProbe same(pdf);
  std::optional<std::string> found;
  auto r = for_each_row_with_fingerprint(
      db_path, fingerprint, "SELECT file_path FROM document_metadata WHERE file_fingerprint = ?1",
      {"Open vector DB for duplicate check: ", "Query duplicate PDF paths: ", "Read duplicate PDF paths: ",
       "Read duplicate PDF path: "},
      [&](std::string candidate, const platform::sqlite::Statement&) -> Result<bool> {
        if (same.same_as(candidate)) return false;
        // Only a copy at a path that is not longer counts, so of two equal
        // files the shorter path is the one kept in the library.
        if (candidate.size() > pdf.size() || (candidate.size() == pdf.size() && candidate > pdf)) return false;
        // The stored fingerprint may be out of date, so the candidate is hashed again, after the
        // cheaper path tests. One that cannot be read is passed over and does not fail the search.
        auto now = fingerprint_pdf_file(candidate);
        if (!now || now->fingerprint != fingerprint) return false;
        found = std::move(candidate);
        return true;
      });
  if (!r) return r.take_error();
  return found;
}

// Unlike indexed_pdf_with_same_content this hashes nothing: a row counts when another path still
// has the size and mtime stored for it.
Result<bool> indexed_fingerprint_has_current_copy(const fs::path& db_path, std::string_view pdf_path,
                                                  std::string_view fingerprint) {
  const SameFileProbe same(utf8_lossy(pdf_path));
  bool found = false;
  const char* kRow = "Read indexed duplicate row: ";
  auto r = for_each_row_with_fingerprint(
      db_path, fingerprint,
      "SELECT file_path, file_size, file_mtime_ms FROM document_metadata WHERE file_fingerprint = ?1",
      {"Open vector DB for duplicate state: ", "Query indexed duplicate state: ", "Read indexed duplicate state: ",
       kRow},
      [&](const std::string& candidate, const platform::sqlite::Statement& st) -> Result<bool> {
        // Both columns are read before the path test, so an unreadable value is reported even on
        // the PDF's own row.
        auto stored_size = st.get_optional_int64(1);
        if (!stored_size) return err(kRow + stored_size.error());
        auto stored_mtime = st.get_optional_int64(2);
        if (!stored_mtime) return err(kRow + stored_mtime.error());
        if (same.same_as(candidate)) return false;
        auto stamp = file_stamp(candidate);
        if (!stamp) return false;
        // Values beyond the signed 64-bit range cannot have been stored.
        auto as_i64 = [](std::optional<std::uint64_t> v) -> std::optional<std::int64_t> {
          if (!v || *v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
          return static_cast<std::int64_t>(*v);
        };
        // Both values must agree. A NULL column does not equal a value that is present, so a row
        // lacking its size cannot match a file of representable size.
        if (*stored_size == as_i64(stamp->size) && *stored_mtime == as_i64(stamp->mtime_ms)) {
          found = true;
          return true;
        }
        return false;
      });
  if (!r) return r.take_error();
  return found;
}

}  // namespace library::common
