// The PDF listing of a folder tree, the readiness test of one PDF, and the
// ordering and sampling of pending PDFs for log lines.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <thread>
#include <unordered_set>

#include "library/common.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "app/app_log.h"
#include "vector_db/library_paths.h"

namespace library::common {

namespace fs = std::filesystem;
using platform::err;
using platform::Result;
using platform::fs::os_error_text;
using app::app_log::app_log;
using vector_db::library_paths::path_to_text_lossy;

namespace {

// The extension is what follows the last dot; a name whose only dot is its
// first character has none.
bool has_pdf_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  // Only the last extension decides: "Paper.PDF" passes, "paper.pdf.part" does not.
  return platform::text::equals_ignore_ascii_case(name.substr(dot + 1), "pdf");
}

}  // namespace

// The conversion to text is lossy, so callers that go on to open the files are better served by
// read_pdf_paths_in_folder.
Result<std::vector<std::string>> read_pdf_files_in_folder(const std::string& folder,
                                                          const platform::fs::DirectoryLister& lister) {
  auto paths = read_pdf_paths_in_folder(folder, lister);
  if (!paths) return paths.take_error();
  std::vector<std::string> out;
  out.reserve(paths->size());
  for (const fs::path& p : *paths) out.push_back(path_to_text_lossy(p));
  return out;
}

// Walks the tree with an explicit stack, so depth does not consume call stack. The result is not
// sorted; its order follows the lister. Only a failure on the given folder itself is an error;
// deeper problems are logged and skipped, so the list can be incomplete.
Result<std::vector<fs::path>> read_pdf_paths_in_folder(const std::string& folder,
                                                       const platform::fs::DirectoryLister& lister) {
  std::vector<fs::path> stack{fs::path(folder)};
  std::vector<fs::path> out;
  bool top = true;
  while (!stack.empty()) {
    // Moved out before its entries are handled, because pushing subdirectories may reallocate the
    // stack.
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    platform::fs::DirListing listing = lister(dir);
    if (listing.error != 0) {
      if (top) return err("Error reading library folder: " + os_error_text(listing.error));
      app_log("[pdf_scan] skipped unreadable subdirectory " + path_to_text_lossy(dir) + ": " +
              os_error_text(listing.error));
      continue;
    }
    // The given folder is popped first and its failure returns, so every later directory is a
    // subdirectory.
    top = false;
    for (const auto& entry : listing.entries) {
      if (entry.read_error != 0) {
        app_log("[pdf_scan] skipped unreadable directory entry in " + path_to_text_lossy(dir) + ": " +
                os_error_text(entry.read_error));
        continue;
      }
      fs::path p = dir / entry.name;
      if (!entry.kind) {
        app_log("[pdf_scan] skipped entry " + path_to_text_lossy(p) + ": " + os_error_text(entry.kind_error));
        continue;
      }
      switch (*entry.kind) {
        case platform::fs::EntryKind::Directory: stack.push_back(std::move(p)); break;
        case platform::fs::EntryKind::Regular:
          // The name test comes first, so the extra file check is spent only on names ending in
          // pdf.
          if (has_pdf_extension(entry.name) && platform::fs::is_regular_file_at(p)) {
            out.push_back(std::move(p));
          }
          break;
        // Links are never followed, so a link cycle cannot trap the walk.
        case platform::fs::EntryKind::Symlink:
        case platform::fs::EntryKind::Other: break;
      }
    }
  }
  return out;
}

// Nothing when the metadata cannot be read. A time before 1970 leaves mtime_ms empty but keeps the
// size, where fingerprint_pdf_file refuses the file.
std::optional<FileStamp> file_stamp(const fs::path& path) {
  auto m = platform::fs::metadata(path);
  if (!m) return std::nullopt;
  FileStamp out;
  out.size = m->size;
  if (m->mtime_sec >= 0) {
    out.mtime_ms = mtime_ms_of(*m);
  }
  return out;
}

// Rounds down to the millisecond: 12 s and 345,678,901 ns give 12,345. mtime_sec must not be
// negative, which callers check first, as the cast would wrap.
std::uint64_t mtime_ms_of(const platform::fs::Metadata& file) {
  return static_cast<std::uint64_t>(file.mtime_sec) * 1000 + static_cast<std::uint64_t>(file.mtime_nsec) / 1'000'000;
}

// Recognises the messages of validate_pdf_ready by their wording, so a change of text there must
// be repeated here. Failed opens and a wrong header do not match these phrases by themselves.
bool readiness_error_means_still_writing(std::string_view error) {
  return error.find("PDF is incomplete") != std::string_view::npos ||
         error.find("still being copied") != std::string_view::npos;
}

// Tests from cheap to costly: the first five bytes, then whether a recent file holds still, and
// last the full hash. It blocks for the pause unless `wait` is given, which then takes the place
// of the sleep.
Result<PdfFingerprint> validate_pdf_ready(const fs::path& path,
                                          const std::function<void(std::chrono::milliseconds)>& wait) {
  const std::string shown = path_to_text_lossy(path);
  {
    auto file = platform::fs::open_regular_file(path);
    if (!file) {
      // A folder opens for reading but yields no bytes: it is an incomplete
      // PDF, as a short file is. Other special files (pipes, devices) are
      // refused here, since reading them could wait without end.
      if (platform::fs::is_directory_at(path)) return err("PDF is incomplete: " + os_error_text(EISDIR));
      return err("Open PDF " + shown + ": " + file.error());
    }
    char head[5];
    std::size_t got = 0;
    int read_error = 0;
    // A single read may deliver less than five bytes, so reading goes on until the header is full,
    // the file ends or an error comes.
    while (got < sizeof head) {
      ssize_t n = ::read(file->fd(), head + got, sizeof head - got);
      if (n < 0 && errno == EINTR) continue;
      // Kept at once, since later calls may overwrite errno before the message is built.
      if (n < 0) read_error = errno;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < sizeof head) {
      return err(std::string("PDF is incomplete: ") +
                 (read_error != 0 ? os_error_text(read_error) : "unexpected end of file"));
    }
    // All five bytes are there but wrong, so the message avoids "incomplete" and the file is not
    // taken for one still being written.
    if (std::string_view(head, sizeof head) != "%PDF-") return err("File does not start with %PDF-");
  }

  auto first = platform::fs::metadata(path);
  if (!first) return err("Read PDF metadata " + shown + ": " + first.error());
  // A file touched in the last two seconds may still be growing: look again
  // after a short wait and refuse it when it changed meanwhile.
  if (may_still_be_growing(*first)) {
    if (wait) {
      wait(kReadinessWait);
    } else {
      std::this_thread::sleep_for(kReadinessWait);
    }
    auto second = platform::fs::metadata(path);
    if (!second) return err("Read PDF metadata " + shown + ": " + second.error());
    // Compared down to the nanosecond, so a rewrite that keeps the size and falls within the same
    // millisecond can still be noticed.
    if (second->size != first->size || second->mtime_sec != first->mtime_sec ||
        second->mtime_nsec != first->mtime_nsec) {
      return err("PDF file is still being copied");
    }
  }
  return fingerprint_pdf_file(path);
}

// Uses the wall clock, which file times are measured against. A time in the future counts as
// settled, so such a file does not cost a wait on each check.
bool may_still_be_growing(const platform::fs::Metadata& file) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t m_sec = file.mtime_sec;
  const long m_nsec = file.mtime_nsec;
  const bool not_future = m_sec < now.tv_sec || (m_sec == now.tv_sec && m_nsec <= now.tv_nsec);
  if (!not_future) return false;
  // Whole elapsed seconds, with one borrowed when the nanoseconds fall short: now 100.2 s and
  // mtime 98.7 s give 100 - 98 - 1 = 1, still recent; mtime 98.1 s gives 2, which is settled.
  const long long age_s = now.tv_sec - m_sec - (now.tv_nsec < m_nsec ? 1 : 0);
  return age_s < 2;
}

// Newest first, with ties in input order; paths without a usable time follow in input order. With
// a at 5, b missing and c at 9, the result is c, a, b.
std::vector<std::string> pending_paths_sorted_by_mtime_desc(const std::vector<std::string>& paths) {
  // Points into `paths`, which stays unchanged, so no strings are copied while sorting.
  std::vector<std::pair<std::uint64_t, const std::string*>> keyed;
  keyed.reserve(paths.size());
  for (const auto& p : paths) {
    auto stamp = file_stamp(p);
    if (stamp && stamp->mtime_ms) keyed.emplace_back(*stamp->mtime_ms, &p);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& k : keyed) out.push_back(*k.second);
  if (keyed.size() == paths.size()) return out;
  // Starts with the sorted paths so that they are not added again. A repeated path without a time
  // therefore appears once, while repeats with a time were all kept above.
  std::unordered_set<std::string> taken(out.begin(), out.end());
  for (const auto& p : paths) {
    if (taken.insert(p).second) out.push_back(p);
  }
  return out;
}

// Returns a view into the argument, whose text must outlive it. "/lib/a.pdf/./" shrinks to
// "/lib/a.pdf/.", then "/lib/a.pdf/", then "/lib/a.pdf", and gives "a.pdf". Empty text, "/", "."
// and ".." have no name.
std::optional<std::string_view> file_name_bytes(std::string_view p) {
  for (;;) {
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    if (p.size() >= 2 && p.substr(p.size() - 2) == "/.") {
      // Drops only the dot; the next round removes the slash and looks for another "/." before it.
      p.remove_suffix(1);
      continue;
    }
    if (p == ".") p = "";
    break;
  }
  std::size_t slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  return name;
}

std::optional<std::string> file_name_text(std::string_view p) {
  auto name = file_name_bytes(p);
  if (!name) return std::nullopt;
  return platform::text::utf8_lossy(*name);
}

// "a.tar.pdf" gives "a.tar". A name whose only dot comes first, such as ".pdf", is returned whole,
// so the stem is never empty. The view shares the lifetime of `path`.
std::optional<std::string_view> file_stem_bytes(std::string_view path) {
  auto name = file_name_bytes(path);
  if (!name) return std::nullopt;
  const std::size_t dot = name->rfind('.');
  if (dot != std::string_view::npos && dot > 0) return name->substr(0, dot);
  return name;
}

std::optional<std::string> file_stem_text(std::string_view path) {
  auto stem = file_stem_bytes(path);
  if (!stem) return std::nullopt;
  return platform::text::utf8_lossy(*stem);
}

// Looks at the first five paths, not for five names: a path without a file name among them makes
// the sample shorter.
std::vector<std::string> pending_sample_basenames(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < paths.size() && i < 5; ++i) {
    if (auto name = file_name_text(paths[i])) out.push_back(std::move(*name));
  }
  return out;
}

}  // namespace library::common
