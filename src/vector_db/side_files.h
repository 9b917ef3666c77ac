#pragma once
// The lock that serialises every read-modify-write of one library's side
// files (info.json, the failed-import log and the other JSON files of its
// data folder), so two writers cannot lose each other's changes.
//
// It is a leaf lock: nothing else is taken while it is held. In particular
// a library database is resolved or opened before the lock is taken, since
// opening may run the one-time path migration, which rewrites side files
// under this same lock.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vector_db::side_files {

// The most a side file may hold when read: they keep a record per stored PDF,
// and even a large library's stay far below this.
inline constexpr std::uint64_t kMaxBytes = 256 * 1024 * 1024;

// Holds the lock of the library named exactly so (one lock per name, for
// the whole process run) until the returned guard is dropped.
[[nodiscard]] std::unique_lock<std::mutex> lock_library_side_files(const std::string& library_name);

// Moves a side file that cannot be read or parsed out of the way before a
// writer replaces it, so its content is not lost: to "{file}.unreadable", or
// "{file}.unreadable.{n}" (n from 2) when that name is taken. Logs the move
// with its cause. Call it holding the library's side-file lock.
// "Keep unreadable {file}: {cause}".
platform::Result<std::filesystem::path> keep_unreadable_side_file(const std::filesystem::path& file,
                                                                  const std::string& cause);

// ------------------------------------------------------------ journals
//
// A side file that holds one JSON object (info.json) may have a journal
// beside it, "{file}.journal": members appended one per line, `"key":value`
// in compact JSON, so that a writer that adds or replaces one member pays
// for that member and not for the whole file. Read together, the file's
// members come first and the journal's after them, in the order written; as
// everywhere in these files, a later member replaces an earlier one of the
// same key. A last line without its line feed was cut short by a crash and
// is not part of the journal.
//
// Every writer that replaces the whole file first folds the journal into it
// (fold_journal), so a journal never outlives the file it was written
// against: the members of a stale journal could otherwise come back over a
// newer file.

std::filesystem::path journal_path(const std::filesystem::path& file);

// The object text of `file` with the journal's members put in before its
// closing brace (the text unchanged when there is no journal, or when the
// text does not end with a closing brace, which its readers refuse anyway).
std::string splice_journal(std::string_view object_text, std::string_view journal_text);

// The file's text as read with its journal (both side files of at most
// kMaxBytes, UTF-8); the cause when either cannot be read.
platform::Result<std::string> read_with_journal(const std::filesystem::path& file);

// The bytes of the journal's whole lines; 0 without a journal.
std::uint64_t journal_bytes(const std::filesystem::path& file);

// Appends one line per member, in one write that reaches the disk before the
// call returns, after cutting off a line a crash left unfinished. Call it
// holding the library's side-file lock. "Append {journal}: {cause}".
platform::Result<void> append_journal(const std::filesystem::path& file, const std::vector<std::string>& members);

// Writes the file as read with its journal through atomic_write and removes
// the journal; nothing without a journal. Call it holding the lock.
// "Fold {journal}: {cause}".
platform::Result<void> fold_journal(const std::filesystem::path& file);

// Removes the journal, once its members are in the file itself. Call it
// holding the lock. "Remove {journal}: {cause}".
platform::Result<void> remove_journal(const std::filesystem::path& file);

// Leaves an empty journal (made when missing), once its members are in the
// file itself. Call it holding the lock. "Clear {journal}: {cause}".
platform::Result<void> clear_journal(const std::filesystem::path& file);

}  // namespace vector_db::side_files
