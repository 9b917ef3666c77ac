/*
 * Keeps an in-memory picture of the indexed documents so that questions about a PDF (is it
 * indexed, is it unchanged, does a copy exist) need no table scan. Loading fills the rows in the
 * order they are read and files each row's position under its path text, canonical path, normal
 * form and fingerprint. Queries turn the PDF's path into a probe and look it up in those maps.
 * Whatever changes a row must drop its keys first and add them again afterwards, because the keys
 * are derived from the row's current values.
 */
#include "library/admission.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/text.h"
#include "vector_db/library_paths.h"
#include "vector_db/storage.h"

namespace library::admission {

namespace fs = std::filesystem;
using platform::err;
using platform::Result;
namespace storage = vector_db::storage;

namespace {

// The error_code overload reports a missing file or a broken link as nullopt instead of throwing.
std::optional<std::string> full_canonical(const std::string& path) {
  std::error_code ec;
  fs::path c = fs::canonical(fs::path(path), ec);
  if (ec) return std::nullopt;
  return c.native();
}

// Positions stay in ascending order, so the front of a bucket is the earliest row; first_in relies
// on this. Repeats are not filtered out, so a position should be added only after its old keys
// were dropped.
void insert_sorted(std::vector<std::size_t>& v, std::size_t i) { v.insert(std::lower_bound(v.begin(), v.end(), i), i); }

// An emptied bucket is removed as well, so the map does not collect keys of paths and fingerprints
// no row has any more.
void erase_from(std::unordered_map<std::string, std::vector<std::size_t>>& buckets, const std::string& key,
                std::size_t i) {
  auto it = buckets.find(key);
  if (it == buckets.end()) return;
  std::erase(it->second, i);
  if (it->second.empty()) buckets.erase(it);
}

std::optional<std::size_t> first_in(const std::unordered_map<std::string, std::vector<std::size_t>>& buckets,
                                    const std::string& key) {
  auto it = buckets.find(key);
  if (it == buckets.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

}  // namespace

Result<AdmissionIndex> AdmissionIndex::load(const fs::path& db_path) {
  if (auto r = storage::init_db(db_path); !r) return r.take_error();
  auto conn = storage::get_connection(db_path);
  if (!conn) return err("Open vector DB: " + conn.error());
  AdmissionIndex index;
  index.db_path_ = db_path;
  index.root_ = storage::read_library_root(db_path);
  auto st = conn->prepare(common::kIndexedRowsSql);
  if (!st) return err("Read document fingerprints: " + st.error());
  std::vector<std::string> resolved;
  for (;;) {
    common::IndexedFileRow row;
    std::string stored;
    auto more = common::read_indexed_row(*st, row, stored);
    if (!more) return more.take_error();
    if (!*more) break;
    Row r;
    r.document_id = std::move(row.document_id);
    r.fingerprint = std::move(row.fingerprint);
    r.size = row.size;
    r.mtime_ms = row.mtime_ms;
    index.rows_.push_back(std::move(r));
    resolved.push_back(vector_db::library_paths::resolve_stored_file_path(index.root_, stored));
  }
  // A folder that holds many of the files is read once instead of looking
  // at each file; only while the index is read, later looks are fresh.
  index.list_crowded_folders(resolved);
  // The folder listings must exist before this loop, since set_path calls canonical_text, which
  // consults them. The fingerprint was already put in each row above, as set_path files it along
  // with the path keys.
  for (std::size_t i = 0; i < index.rows_.size(); ++i) {
    // A document id is a key of the table; a second row could only come from
    // a damaged file, and the first is the one every question finds.
    index.by_id_.emplace(index.rows_[i].document_id, i);
    index.set_path(i, std::move(resolved[i]));
    ++index.live_;
  }
  index.listed_.clear();
  return index;
}

// Resolves the folder once and appends the name, which is enough when the last component is not a
// link. If /lib links to /data/lib, the plain file /lib/a.pdf becomes /data/lib/a.pdf, and its
// neighbours reuse the remembered folder. Relative paths and links take the full resolution; a
// name that does not exist gives nullopt.
std::optional<std::string> AdmissionIndex::canonical_text(const std::string& path) const {
  const std::size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos) return full_canonical(path);
  const std::string name = path.substr(slash + 1);
  // A trailing slash, "." or ".." is not a real entry name, so it cannot simply be joined to the
  // resolved folder.
  if (name.empty() || name == "." || name == "..") return full_canonical(path);
  const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  // A folder listed while the index is read answers for its names as their
  // own metadata would: absent, a link, or something else.
  std::optional<platform::fs::EntryKind> kind;
  if (auto listed = listed_.find(folder); listed != listed_.end()) {
    auto entry = listed->second.find(name);
    if (entry == listed->second.end()) return std::nullopt;
    kind = entry->second;
  } else {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISLNK(st.st_mode)) kind = platform::fs::EntryKind::Regular;  // anything that is not a link
  }
  // A link found by lstat leaves the kind empty, and an empty optional differs from all three
  // values, so it goes the same way as a listed Symlink.
  if (kind != platform::fs::EntryKind::Regular && kind != platform::fs::EntryKind::Directory &&
      kind != platform::fs::EntryKind::Other) {
    return full_canonical(path);
  }
  auto it = folders_.find(folder);
  // A folder that fails to resolve is remembered too, as an empty value, which the next line turns
  // into nullopt.
  if (it == folders_.end()) it = folders_.emplace(folder, full_canonical(folder)).first;
  if (!it->second) return std::nullopt;
  return *it->second == "/" ? "/" + name : *it->second + "/" + name;
}

void AdmissionIndex::list_crowded_folders(const std::vector<std::string>& paths) {
  std::unordered_map<std::string, std::size_t> counts;
  for (const auto& p : paths) {
    const std::size_t slash = p.rfind('/');
    // Relative paths are not counted, because canonical_text resolves them before it would look at
    // a listing.
    if (!p.empty() && p[0] == '/' && slash != std::string::npos) ++counts[slash == 0 ? "/" : p.substr(0, slash)];
  }
  for (const auto& [folder, count] : counts) {
    if (count < kListFolderFrom) continue;
    platform::fs::DirListing listing = platform::fs::list_directory(folder);
    if (listing.error != 0) continue;  // each name is looked at on its own
    auto& names = listed_[folder];
    for (auto& e : listing.entries) {
      if (e.read_error != 0) {
        // A partial listing would make the unread names look absent, so the whole folder is given
        // up and its files are looked at singly. The erase also ends the life of the names
        // reference, so the loop must stop here.
        listed_.erase(folder);
        break;
      }
      // An entry whose type could not be read counts as a link: its own
      // canonicalisation decides.
      names.emplace(std::move(e.name), e.kind.value_or(platform::fs::EntryKind::Symlink));
    }
  }
}

// Remembers only the last path asked about, so several questions in a row about one PDF resolve it
// once. The returned reference holds until a different path is probed.
const AdmissionIndex::Probe& AdmissionIndex::probe(std::string_view pdf_path) const {
  if (!last_probe_ || last_probe_->first != pdf_path) {
    Probe p;
    p.text = platform::text::utf8_lossy(pdf_path);
    p.normal = common::path_normal_form(p.text);
    p.canonical = canonical_text(p.text);
    last_probe_.emplace(std::string(pdf_path), std::move(p));
  }
  return last_probe_->second;
}

// Equal text settles it; otherwise, when both sides resolve, the canonical paths alone decide,
// even if the normal forms agree. The normal form counts only when at least one side does not
// resolve. first_same_file answers the same test through the maps, so the two must change
// together.
bool AdmissionIndex::same_file(const Probe& pdf, const Row& row) const {
  if (row.resolved == pdf.text) return true;
  if (pdf.canonical && row.canonical) return *pdf.canonical == *row.canonical;
  return pdf.normal == row.normal;
}

void AdmissionIndex::set_path(std::size_t i, std::string resolved) {
  Row& r = rows_[i];
  r.resolved = std::move(resolved);
  r.canonical = canonical_text(r.resolved);
  r.normal = common::path_normal_form(r.resolved);
  add_keys(i);
}

// Rows that do not resolve are also kept in a map of their own, so a PDF that does resolve can
// match them by normal form without meeting resolved rows that the canonical comparison would
// reject.
void AdmissionIndex::add_keys(std::size_t i) {
  const Row& r = rows_[i];
  insert_sorted(by_text_[r.resolved], i);
  insert_sorted(by_normal_[r.normal], i);
  if (r.canonical) {
    insert_sorted(by_canonical_[*r.canonical], i);
  } else {
    insert_sorted(by_normal_unresolved_[r.normal], i);
  }
  if (r.fingerprint) insert_sorted(by_fingerprint_[*r.fingerprint], i);
}

// Must run while the row still holds the values it was filed under; after a change it would search
// the wrong buckets and leave stale positions behind.
void AdmissionIndex::drop_keys(std::size_t i) {
  const Row& r = rows_[i];
  erase_from(by_text_, r.resolved, i);
  erase_from(by_normal_, r.normal, i);
  if (r.canonical) {
    erase_from(by_canonical_, *r.canonical, i);
  } else {
    erase_from(by_normal_unresolved_, r.normal, i);
  }
  if (r.fingerprint) erase_from(by_fingerprint_, *r.fingerprint, i);
}

std::optional<std::size_t> AdmissionIndex::first_same_file(const Probe& pdf) const {
  // The rows the same-file test accepts for this PDF: its own text; when the
  // PDF resolves, the rows that resolve to the same file and those that do
  // not resolve but have its normal form; otherwise every row of its normal
  // form. The first of them in table order decides.
  std::optional<std::size_t> best = first_in(by_text_, pdf.text);
  auto consider = [&](std::optional<std::size_t> i) {
    // The lowest position wins, not the first kind of match: if the text finds row 7 and the
    // canonical path finds row 3, the answer is row 3.
    if (i && (!best || *i < *best)) best = i;
  };
  if (pdf.canonical) {
    consider(first_in(by_canonical_, *pdf.canonical));
    consider(first_in(by_normal_unresolved_, pdf.normal));
  } else {
    consider(first_in(by_normal_, pdf.normal));
  }
  return best;
}

bool AdmissionIndex::is_indexed(std::string_view pdf_path) const {
  return first_same_file(probe(pdf_path)).has_value();
}

std::optional<common::PdfFingerprint> AdmissionIndex::unchanged_file(std::string_view pdf_path) const {
  auto i = first_same_file(probe(pdf_path));
  if (!i) return std::nullopt;
  // Uses the path as given, not the probe's text, since the lossy conversion can alter bytes that
  // are not valid UTF-8.
  auto file = platform::fs::metadata(std::string(pdf_path));
  if (!file) return std::nullopt;
  const platform::fs::Metadata& now = *file;
  if (!now.regular || now.mtime_sec < 0 || common::may_still_be_growing(now)) return std::nullopt;
  const Row& r = rows_[*i];
  if (!r.fingerprint) return std::nullopt;
  // The row's own fingerprint stands in for the file's, so the contents are not read and only size
  // and time can tell the two apart.
  common::PdfFingerprint current{*r.fingerprint, now.size, common::mtime_ms_of(now)};
  common::PdfIndexState answer;
  const common::IndexedFileRow row{r.document_id, r.fingerprint, r.size, r.mtime_ms};
  // Only the answer that needs no fingerprint: equal size and time.
  if (common::decide_index_state(row, current, answer) != common::IndexStateWrite::None ||
      answer.kind != common::PdfIndexState::Kind::Unchanged) {
    return std::nullopt;
  }
  return current;
}

Result<common::PdfIndexState> AdmissionIndex::index_state(std::string_view pdf_path,
                                                          const common::PdfFingerprint& current) {
  auto i = first_same_file(probe(pdf_path));
  if (!i) return common::PdfIndexState{};
  Row& r = rows_[*i];
  common::IndexedFileRow row{r.document_id, r.fingerprint, r.size, r.mtime_ms};
  common::PdfIndexState answer;
  const common::IndexStateWrite write = common::decide_index_state(row, current, answer);
  if (write != common::IndexStateWrite::None) {
    auto conn = storage::get_connection(db_path_);
    if (!conn) return err("Open vector DB: " + conn.error());
    // The table is written before the row in memory, so a failed write returns with the row and
    // its keys as they were.
    VORELLE_TRY(common::write_index_state(*conn, write, row, current));
    drop_keys(*i);
    r.fingerprint = row.fingerprint;
    r.size = row.size;
    r.mtime_ms = row.mtime_ms;
    add_keys(*i);
  }
  return answer;
}

std::vector<std::size_t> AdmissionIndex::rows_with_fingerprint(std::string_view fingerprint) const {
  auto it = by_fingerprint_.find(std::string(fingerprint));
  return it == by_fingerprint_.end() ? std::vector<std::size_t>{} : it->second;
}

// Compares only size and modification time of the other rows' files with what was stored, without
// reading contents; indexed_copy is the costlier check that computes the fingerprint again.
bool AdmissionIndex::has_current_copy(std::string_view pdf_path, std::string_view fingerprint) const {
  const Probe& pdf = probe(pdf_path);
  for (std::size_t i : rows_with_fingerprint(fingerprint)) {
    const Row& r = rows_[i];
    if (same_file(pdf, r)) continue;
    auto stamp = common::file_stamp(r.resolved);
    if (!stamp) continue;
    auto as_i64 = [](std::optional<std::uint64_t> v) -> std::optional<std::int64_t> {
      // A value above INT64_MAX becomes nullopt rather than wrapping to a negative number.
      if (!v || *v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(*v);
    };
    if (r.size == as_i64(stamp->size) && r.mtime_ms == as_i64(stamp->mtime_ms)) return true;
  }
  return false;
}

std::optional<std::string> AdmissionIndex::indexed_copy(std::string_view pdf_path, std::string_view fingerprint,
                                                        bool any_length) const {
  const Probe& probed = probe(pdf_path);
  const std::string& pdf = probed.text;
  for (std::size_t i : rows_with_fingerprint(fingerprint)) {
    const std::string& candidate = rows_[i].resolved;
    if (same_file(probed, rows_[i])) continue;
    // Unless any length is allowed, only a shorter path, or an equally long one that sorts
    // earlier, counts. Of /a/x.pdf and /a/b/x.pdf, the longer finds the shorter but not the
    // reverse, so two copies never both point at each other.
    if (!any_length && (candidate.size() > pdf.size() || (candidate.size() == pdf.size() && candidate > pdf))) continue;
    // The stored fingerprint may be out of date, so the candidate counts only if its file still
    // yields the same one now.
    auto now = common::fingerprint_pdf_file(candidate);
    if (!now || now->fingerprint != fingerprint) continue;
    return candidate;
  }
  return std::nullopt;
}

void AdmissionIndex::stored(const std::string& document_id, const std::string& stored_path,
                            const common::PdfFingerprint& stats) {
  auto clamp = [](std::uint64_t v) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, static_cast<std::uint64_t>(INT64_MAX)));
  };
  std::size_t i;
  if (auto it = by_id_.find(document_id); it != by_id_.end() && rows_[it->second].live) {
    i = it->second;
    drop_keys(i);
  } else {
    rows_.push_back(Row{});
    i = rows_.size() - 1;
    rows_[i].document_id = document_id;
    by_id_.insert_or_assign(document_id, i);
    ++live_;
  }
  // Taken only after the push_back above, which may move the rows. The fingerprint has to be set
  // before set_path, which files the row under it.
  Row& r = rows_[i];
  r.fingerprint = stats.fingerprint;
  r.size = clamp(stats.size);
  r.mtime_ms = clamp(stats.mtime_ms);
  set_path(i, vector_db::library_paths::resolve_stored_file_path(root_, stored_path));
}

void AdmissionIndex::removed(const std::string& document_id) {
  auto it = by_id_.find(document_id);
  if (it == by_id_.end() || !rows_[it->second].live) return;
  drop_keys(it->second);
  // The row stays in place, because the maps hold positions and erasing it would shift the later
  // ones. Storing the same id again appends a new row.
  rows_[it->second].live = false;
  --live_;
  by_id_.erase(it);
}

}  // namespace library::admission
