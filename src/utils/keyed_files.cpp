/*
 * Stores text in files named after keys and replaces their content through a temporary file and a
 * rename. The functions that take a folder name first have key_folder create the folder, then let
 * key_files_in turn the key into one or two paths, and pass these to the path-based read, remove
 * and write functions with the folder name as error label. Failures travel up as results whose
 * text is put together where the system call failed. The one piece of shared state is the
 * process-wide seam through which tests can make a write or a rename fail.
 */
#include "utils/keyed_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/test_seam.h"
#include "platform/text.h"
#include "app/data_dir.h"

namespace utils::keyed_files {

namespace fs = std::filesystem;
using platform::err;
using platform::Result;

namespace {

// Created on first use and never destroyed, so a write that runs during program exit still finds
// it.
platform::TestSeam<testing::FileFaults>& faults() {
  static auto* seam = new platform::TestSeam<testing::FileFaults>();
  return *seam;
}

int injected_write_failure(const fs::path& temporary) {
  return faults().visit([&](const testing::FileFaults& f) { return f.write ? f.write(temporary) : 0; }, 0);
}

// rename(2); 0 or the errno of the failure.
int rename_file(const fs::path& from, const fs::path& to) {
  // A non-zero answer from the hook returns before rename(2) is called, so the files stay as they
  // were.
  if (int e = faults().visit([&](const testing::FileFaults& f) { return f.rename ? f.rename(from, to) : 0; }, 0)) {
    return e;
  }
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Writes all bytes into a new temporary file beside the target; the errno
// of a failure, after which nothing of it is left.
int write_new_file(const fs::path& target, fs::path& tmp, std::string_view bytes) {
  platform::fs::SiblingTemp made = platform::fs::create_sibling_temp(target);
  // The path is handed out before the failure test, because write_replacing names it in its error
  // text.
  tmp = made.path;
  if (made.fd < 0) return made.error;
  int e = injected_write_failure(tmp);
  if (e == 0) e = platform::fs::write_all(made.fd, bytes);
  // close can report a write error that came late, so its result counts too. An earlier error is
  // kept, being the cause, and the descriptor is closed in either case.
  if (::close(made.fd) != 0 && e == 0) e = errno;
  if (e != 0) ::unlink(tmp.c_str());
  return e;
}

// "{verb} {label} {target}: ", or "{verb} {target}: " without a label.
std::string failure_context(std::string_view verb, std::string_view label, const fs::path& target) {
  std::string out(verb);
  out += ' ';
  if (!label.empty()) {
    out += label;
    out += ' ';
  }
  return out + target.string() + ": ";
}

}  // namespace

std::string safe_file_stem(std::string_view key) {
  std::string out;
  std::size_t chars = 0;
  // The index i moves by bytes and chars by characters, so a two-byte letter such as "é" gives one
  // "_" and uses up one place of the limit.
  for (std::size_t i = 0; i < key.size() && chars < kMaxStemChars; ++chars) {
    std::size_t len = 1;
    const char32_t cp = platform::text::decode_at(key, i, &len);
    const bool keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '-';
    out += keep ? static_cast<char>(cp) : '_';
    i += len;
  }
  return out.empty() ? "unknown" : out;
}

std::string distinct_file_stem(std::string_view key) {
  // A "_" in the key is kept as it is, so a key holding one looks kept too:
  // only a key without it may name its file alone.
  std::string stem = safe_file_stem(key);
  // A key longer than the limit differs from its cut stem, so it gets the digest too. The digest
  // is taken over the whole key, which keeps two long keys with the same beginning apart.
  if (stem == key && key.find('_') == std::string_view::npos) return stem;
  return stem + "_" + platform::crypto::sha256_hex(key).substr(0, 12);
}

KeyFiles key_files_in(const fs::path& folder, std::string_view key, Stems stems) {
  const fs::path safe = folder / (safe_file_stem(key) + ".json");
  if (stems == Stems::Safe) return KeyFiles{safe, std::nullopt};
  KeyFiles files{folder / (distinct_file_stem(key) + ".json"), std::nullopt};
  // The second path is set only when the names differ; otherwise the same file would be read or
  // removed twice.
  if (safe != files.current) files.earlier = safe;
  return files;
}

Result<std::optional<std::string>> read_key_files(const KeyFiles& files, std::string_view label) {
  auto current = read_text_if_present(files.current, label);
  // An error on the current file is returned as it is, without trying the earlier one: old content
  // must not hide that the newer file could not be read.
  if (!current || *current || !files.earlier) return current;
  return read_text_if_present(*files.earlier, label);
}

Result<bool> remove_key_files(const KeyFiles& files, std::string_view label) {
  auto removed = remove_if_present(files.current, label);
  // A failure here leaves the earlier file in place and is reported; the earlier file is tried
  // only after the current one was removed or found absent.
  if (!removed || !files.earlier) return removed;
  auto earlier = remove_if_present(*files.earlier, label);
  if (!earlier) return earlier;
  return *removed || *earlier;
}

namespace {

// (application data directory)/`folder`, created with its ancestors.
Result<fs::path> key_folder(std::string_view folder) {
  auto dir = app::require_app_data_dir();
  if (!dir) return dir.take_error();
  const fs::path at = *dir / folder;
  std::error_code ec;
  fs::create_directories(at, ec);
  if (ec) return err("create " + std::string(folder) + ": " + platform::fs::os_error_text(ec.value()));
  return at;
}

}  // namespace

Result<fs::path> key_file_path(std::string_view folder, std::string_view key, Stems stems) {
  auto at = key_folder(folder);
  if (!at) return at;
  return key_files_in(*at, key, stems).current;
}

Result<void> write_replacing(const fs::path& target, std::string_view bytes, std::string_view label) {
  const std::string what(label);
  fs::path tmp;
  // write_new_file has already removed its temporary file when it fails, so there is nothing to
  // clean up here.
  if (int e = write_new_file(target, tmp, bytes)) {
    return err("write " + what + " " + tmp.string() + ": " + platform::fs::os_error_text(e));
  }
  const int first = rename_file(tmp, target);
  if (first == 0) return {};

  // Some systems refuse to rename over an existing file. The old file is
  // moved aside rather than removed, so that it can be put back when the
  // second rename fails as well.
  if (!platform::fs::is_regular_file_at(target)) {
    ::unlink(tmp.c_str());
    return err("replace " + what + " " + target.string() + ": " + platform::fs::os_error_text(first));
  }
  // A place of its own for the old file, taken the way temporary files
  // are; the rename then replaces the empty file made there.
  platform::fs::SiblingTemp made = platform::fs::create_sibling_temp(target);
  if (made.fd < 0) {
    ::unlink(tmp.c_str());
    return err("remove old " + what + " " + target.string() + ": " + platform::fs::os_error_text(made.error));
  }
  ::close(made.fd);
  const fs::path aside = made.path;
  // From here on the old content is under the name aside, and each way out below has to deal with
  // it.
  if (int e = rename_file(target, aside)) {
    ::unlink(aside.c_str());
    ::unlink(tmp.c_str());
    return err("remove old " + what + " " + target.string() + ": " + platform::fs::os_error_text(e));
  }
  if (int e = rename_file(tmp, target)) {
    // The old file goes back before the error is reported. aside is not unlinked on this path: had
    // the put-back failed, that name would hold the only copy of the old content.
    rename_file(aside, target);
    ::unlink(tmp.c_str());
    return err("replace " + what + " " + target.string() + ": " + platform::fs::os_error_text(e));
  }
  ::unlink(aside.c_str());
  return {};
}

Result<std::optional<std::string>> read_text_if_present(const fs::path& target, std::string_view label) {
  if (!platform::fs::is_regular_file_at(target)) return std::optional<std::string>();
  auto text = platform::fs::read_text_file(target, platform::fs::kNoSizeLimit);
  if (!text) return err(failure_context("read", label, target) + text.error());
  return std::optional<std::string>(std::move(text).value());
}

Result<bool> remove_if_present(const fs::path& target, std::string_view label) {
  if (!platform::fs::is_regular_file_at(target)) return false;
  if (::unlink(target.c_str()) != 0) {
    return err(failure_context("remove", label, target) + platform::fs::os_error_text(errno));
  }
  return true;
}

Result<void> write_key_file(std::string_view folder, std::string_view key, std::string_view bytes, Stems stems) {
  auto path = key_file_path(folder, key, stems);
  if (!path) return path.take_error();
  return write_replacing(*path, bytes, folder);
}

Result<std::optional<std::string>> read_key_file(std::string_view folder, std::string_view key, Stems stems) {
  // Reading goes through key_folder as well, so a missing folder is created and the key is then
  // simply found absent.
  auto at = key_folder(folder);
  if (!at) return at.take_error();
  return read_key_files(key_files_in(*at, key, stems), folder);
}

Result<void> remove_key_file(std::string_view folder, std::string_view key, Stems stems) {
  auto at = key_folder(folder);
  if (!at) return at.take_error();
  // Whether a file was there is dropped: removing a key that has none counts as success.
  auto removed = remove_key_files(key_files_in(*at, key, stems), folder);
  if (!removed) return removed.take_error();
  return {};
}

namespace testing {

// The hooks go into the one seam of the process, so they apply to writes from anywhere in it, not
// just to those of the scope's owner.
ScopedFileFaults::ScopedFileFaults(FileFaults f) { faults().set(std::move(f)); }
ScopedFileFaults::~ScopedFileFaults() { faults().clear(); }

}  // namespace testing

}  // namespace utils::keyed_files
