#pragma once
// The library's indexed documents as one import run sees them: read once at
// the run's start and kept current as the run stores and removes documents,
// so that deciding about a PDF costs a few look-ups instead of a pass over
// every document with a canonicalisation of each stored path.
//
// Each question answers exactly what the per-PDF operations of `common`
// answer on the same database and files (pdf_index_state,
// indexed_fingerprint_has_current_copy, indexed_pdf_with_same_content): the
// first row in table order decides, and a PDF and a row are the same file by
// the same test (equal text; else equal canonical paths when both resolve;
// else equal normal forms). The canonical path of each stored file is taken
// once, when the index is read; files moved by someone else during the run
// are judged as they were then.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/common.h"
#include "platform/fs.h"
#include "platform/result.h"

namespace library::admission {

class AdmissionIndex {
 public:
  // Reads every document_metadata row (the table made first when missing).
  // Errors as pdf_index_state's: init_db's text, "Open vector DB: {cause}",
  // "Read document fingerprints: {cause}", "Read document fingerprint row: {cause}".
  static platform::Result<AdmissionIndex> load(const std::filesystem::path& db_path);

  // pdf_index_state, with the same writes (fingerprint back-filled, size and
  // time refreshed), which the index then holds too.
  platform::Result<common::PdfIndexState> index_state(std::string_view pdf_path,
                                                      const common::PdfFingerprint& current);

  // Whether the PDF is the file of some document (no write, no fingerprint).
  bool is_indexed(std::string_view pdf_path) const;

  // The stored identity of the PDF when the row that index_state would
  // decide by holds a fingerprint and the very size and time the file has
  // now (links followed), and the file is no longer fresh enough for the
  // readiness test to watch it: index_state answers Unchanged for it without
  // a write, so the file need not be opened. Nothing otherwise.
  std::optional<common::PdfFingerprint> unchanged_file(std::string_view pdf_path) const;

  // indexed_fingerprint_has_current_copy.
  bool has_current_copy(std::string_view pdf_path, std::string_view fingerprint) const;

  // indexed_pdf_with_same_content; with `any_length` an indexed copy counts
  // whatever the length of its path.
  std::optional<std::string> indexed_copy(std::string_view pdf_path, std::string_view fingerprint,
                                          bool any_length = false) const;

  // The run stored a document: a new one goes last in table order, a
  // replaced one keeps its place. `stored_path` is the path as stored.
  void stored(const std::string& document_id, const std::string& stored_path, const common::PdfFingerprint& stats);
  // The run removed a document.
  void removed(const std::string& document_id);

  std::size_t size() const { return live_; }

 private:
  struct Row {
    std::string document_id;
    std::string resolved;  // the stored path made absolute against the root
    std::optional<std::string> fingerprint;
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> mtime_ms;
    std::optional<std::string> canonical;  // when the file resolved at reading
    std::string normal;                    // normal form of `resolved`
    bool live = true;
  };
  using Buckets = std::unordered_map<std::string, std::vector<std::size_t>>;

  // A PDF path as the same-file test sees it, taken once per PDF.
  struct Probe {
    std::string text;  // invalid UTF-8 replaced
    std::string normal;
    std::optional<std::string> canonical;
  };
  const Probe& probe(std::string_view pdf_path) const;
  bool same_file(const Probe& pdf, const Row& row) const;
  // The canonical path as text: the folder's canonical path, taken once per
  // folder, joined with a file name that is not a link; nothing when the file
  // does not resolve.
  std::optional<std::string> canonical_text(const std::string& path) const;
  // Lists the folders that hold at least kListFolderFrom of the paths.
  void list_crowded_folders(const std::vector<std::string>& paths);
  static constexpr std::size_t kListFolderFrom = 16;

  void add_keys(std::size_t i);
  void drop_keys(std::size_t i);
  void set_path(std::size_t i, std::string resolved);
  // The first live row that names the same file as the PDF path (as text).
  std::optional<std::size_t> first_same_file(const Probe& pdf) const;
  // Live rows stored with that fingerprint, in table order.
  std::vector<std::size_t> rows_with_fingerprint(std::string_view fingerprint) const;

  std::filesystem::path db_path_;
  std::optional<std::string> root_;
  std::vector<Row> rows_;
  std::size_t live_ = 0;
  std::unordered_map<std::string, std::size_t> by_id_;
  Buckets by_text_, by_canonical_, by_normal_, by_normal_unresolved_, by_fingerprint_;
  mutable std::unordered_map<std::string, std::optional<std::string>> folders_;
  // Folder -> the kinds of its entries by name, while the index is read.
  std::unordered_map<std::string, std::unordered_map<std::string, platform::fs::EntryKind>> listed_;
  mutable std::optional<std::pair<std::string, Probe>> last_probe_;
};

}  // namespace library::admission
