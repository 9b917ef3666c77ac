#pragma once
// One opaque text file per key (a document id, a library key) in a folder of
// the application data directory: the file name made safe from the key, a
// replacing write through a uniquely named temporary file, and the read.
//
// The writing-assist traces and the front end's cache files share these
// rules, so their stored files keep one naming and one write discipline.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace utils::keyed_files {

inline constexpr std::size_t kMaxStemChars = 180;

// The key as a file stem: ASCII letters, ASCII digits and "-" stay, every
// other character becomes one "_"; the empty key becomes "unknown"; the
// result is cut to its first 180 characters. So "a.b", "a_b" and "a b" share
// a stem. Files written by earlier versions are named so: do not change it.
std::string safe_file_stem(std::string_view key);

// The stem of a key's file: the safe stem, followed by "_" and the first 12
// hexadecimal digits of the key's SHA-256 when the safe stem is not the key
// itself. Distinct keys so get distinct files ("a b" and "a_b" no longer
// share one), while a key of ASCII letters, digits and "-" alone keeps the
// file it always had; such a key holds no "_", so it never meets a stem of
// the other kind.
std::string distinct_file_stem(std::string_view key);

// How a store names the files of its keys: by safe_file_stem (keys it
// merges share a file) or by distinct_file_stem (every key its own file).
enum class Stems { Safe, Distinct };

// The file of a key in a folder and, for distinct stems, the file earlier
// versions gave the key when that is another (possibly shared with other
// keys).
struct KeyFiles {
  std::filesystem::path current;
  std::optional<std::filesystem::path> earlier;
};
KeyFiles key_files_in(const std::filesystem::path& folder, std::string_view key, Stems stems);

// The content of the current file, or else of the earlier one, as
// read_text_if_present reads them.
platform::Result<std::optional<std::string>> read_key_files(const KeyFiles& files, std::string_view label);
// Removes both files as remove_if_present does, so that the earlier one does
// not answer for the key afterwards. Answers whether something was removed.
platform::Result<bool> remove_key_files(const KeyFiles& files, std::string_view label);

// (application data directory)/`folder`/(stem).json, creating the folder
// with its ancestors. Errors: "App data directory not set",
// "create {folder}: {cause}".
platform::Result<std::filesystem::path> key_file_path(std::string_view folder, std::string_view key, Stems stems);

// Replaces the target's content by `bytes`: written to a new temporary file
// of its own beside the target (platform::fs::create_sibling_temp, so two
// processes writing one file never share one), which is then renamed over
// the target. Where that rename fails while
// a regular file stands at the target, the old file is moved aside, the
// rename is tried again, and the old file is put back if it fails too; the
// previous content is never lost. A temporary file never stays behind after a
// failure. Errors, with `label` naming the store (e.g. "writing_assist_trace")
// and paths written plainly:
//   "write {label} {temporary}: {cause}"
//   "remove old {label} {target}: {cause}"   (the old file cannot be moved aside)
//   "replace {label} {target}: {cause}"
platform::Result<void> write_replacing(const std::filesystem::path& target, std::string_view bytes,
                                       std::string_view label);

// The target's whole content as UTF-8 text, or none when no regular file
// stands there. Error: "read {label} {target}: {cause}" ("read {target}:
// {cause}" for an empty label), also for content that is not valid UTF-8.
platform::Result<std::optional<std::string>> read_text_if_present(const std::filesystem::path& target,
                                                                  std::string_view label);

// Removes the target when a regular file stands there (links followed for
// that test); a link is removed itself, never the file it points to. Answers
// whether something was removed. Error: "remove {label} {target}: {cause}"
// ("remove {target}: {cause}" for an empty label).
platform::Result<bool> remove_if_present(const std::filesystem::path& target, std::string_view label);

// The three operations on the file of `key` in `folder` (key_file_path),
// with the folder's name as the label of their errors; reading and removing
// also reach the key's file of earlier versions.
platform::Result<void> write_key_file(std::string_view folder, std::string_view key, std::string_view bytes,
                                      Stems stems);
platform::Result<std::optional<std::string>> read_key_file(std::string_view folder, std::string_view key, Stems stems);
platform::Result<void> remove_key_file(std::string_view folder, std::string_view key, Stems stems);

namespace testing {

// While alive, the writes above consult these hooks: a hook answering an
// errno value makes that step fail with it (0 lets it run). `write` is asked
// after the temporary file was created, with its path; `rename` for every
// rename, with both paths.
struct FileFaults {
  std::function<int(const std::filesystem::path& temporary)> write;
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
};

class ScopedFileFaults {
 public:
  explicit ScopedFileFaults(FileFaults faults);
  ~ScopedFileFaults();
  ScopedFileFaults(const ScopedFileFaults&) = delete;
  ScopedFileFaults& operator=(const ScopedFileFaults&) = delete;
};

}  // namespace testing

}  // namespace utils::keyed_files
