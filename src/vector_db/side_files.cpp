/*
 * Keeps a JSON object file together with a journal beside it, so that adding members costs an
 * append and not a rewrite of the whole object. Appends put one member per line in the journal;
 * reads splice the whole lines in before the object's closing brace; folding writes that spliced
 * text back as the file and then unlinks the journal. A file that cannot be read can be moved
 * aside under a free name. None of the journal functions takes the per-library lock handed out
 * here, so holding it across a read and a write is up to the caller.
 */
#include "vector_db/side_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>

#include "platform/fs.h"
#include "utils/atomic_write.h"
#include "app/app_log.h"
#include "vector_db/library_paths.h"

namespace vector_db::side_files {

using platform::Result;

// The caller owns the lock for as long as it keeps the returned object. The mutex is not
// recursive: a thread that holds a library's lock must not ask for the same name again.
std::unique_lock<std::mutex> lock_library_side_files(const std::string& library_name) {
  struct Locks {
    std::mutex m;
    std::map<std::string, std::unique_ptr<std::mutex>> by_name;
  };
  // Never deleted, so the mutexes stay usable while other statics are destroyed at exit.
  static Locks* locks = new Locks();
  std::mutex* lock = nullptr;
  {
    std::lock_guard guard(locks->m);
    auto& slot = locks->by_name[library_name];
    if (!slot) slot = std::make_unique<std::mutex>();
    lock = slot.get();  // entries are never removed, so the mutex outlives the guard
  }
  // Waits only after the map's guard is released; otherwise a wait for one library would block
  // callers asking for any other.
  return std::unique_lock<std::mutex>(*lock);
}

platform::Result<std::filesystem::path> keep_unreadable_side_file(const std::filesystem::path& file,
                                                                  const std::string& cause) {
  const std::string base = file.native() + ".unreadable";
  std::filesystem::path target = base;
  struct stat st;
  // An earlier kept copy is never replaced.
  for (int n = 2; ::lstat(target.c_str(), &st) == 0; ++n) {
    // The names tried are "x.unreadable", "x.unreadable.2" and so on up to "x.unreadable.1000".
    if (n > 1000) {
      return platform::err("Keep unreadable " + library_paths::path_to_text_lossy(file) + ": no free name");
    }
    target = base + "." + std::to_string(n);
  }
  if (::rename(file.c_str(), target.c_str()) != 0) {
    return platform::err("Keep unreadable " + library_paths::path_to_text_lossy(file) + ": " +
                         platform::fs::os_error_text(errno));
  }
  app::app_log::app_log("[side_files] kept unreadable " + library_paths::path_to_text_lossy(file) + " as " +
                   library_paths::path_to_text_lossy(target) + ": " + cause);
  return target;
}

// ------------------------------------------------------------ journals

namespace {

// The whole lines of a journal's text (a torn last line left out).
std::string_view whole_lines(std::string_view journal_text) {
  // "a\nb" gives "a\n"; text without a line feed gives nothing.
  const std::size_t end = journal_text.rfind('\n');
  return end == std::string_view::npos ? std::string_view() : journal_text.substr(0, end + 1);
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string shown(const std::filesystem::path& p) { return library_paths::path_to_text_lossy(p); }

}  // namespace

std::filesystem::path journal_path(const std::filesystem::path& file) { return file.native() + ".journal"; }

// Works on text alone, without parsing: `{"a":1}` with the lines `"b":2` and `"c":3` becomes
// `{"a":1,` `"b":2,` `"c":3` `}`, each on its own line. A member must therefore hold no raw line
// feed.
std::string splice_journal(std::string_view object_text, std::string_view journal_text) {
  std::string_view lines = whole_lines(journal_text);
  std::size_t close = object_text.size();
  while (close > 0 && is_json_space(object_text[close - 1])) --close;
  // Without a whole line, or when the text does not end in a brace, the object comes back
  // unchanged.
  if (lines.empty() || close == 0 || object_text[close - 1] != '}') return std::string(object_text);
  --close;
  std::size_t before = close;
  while (before > 0 && is_json_space(object_text[before - 1])) --before;
  // An empty object takes its first member without a comma, as `{,` would not be JSON.
  const bool empty_object = before > 0 && object_text[before - 1] == '{';

  std::string out;
  out.reserve(object_text.size() + lines.size() + 2);
  out.append(object_text.substr(0, before));
  bool first = empty_object;
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = lines.find('\n', at);
    std::string_view member = lines.substr(at, end - at);
    at = end + 1;
    if (member.empty()) continue;
    if (!first) out += ',';
    first = false;
    out += '\n';
    out.append(member);
  }
  out += '\n';
  out.append(object_text.substr(close));
  return out;
}

Result<std::string> read_with_journal(const std::filesystem::path& file) {
  auto text = platform::fs::read_text_file(file, kMaxBytes);
  if (!text) return text;
  const std::filesystem::path journal = journal_path(file);
  // No journal is the ordinary state after a fold: the file's text stands alone.
  if (!platform::fs::metadata_readable(journal)) return text;
  auto lines = platform::fs::read_text_file(journal, kMaxBytes);
  if (!lines) return lines.take_error();
  return splice_journal(*text, *lines);
}

std::uint64_t journal_bytes(const std::filesystem::path& file) {
  auto m = platform::fs::metadata(journal_path(file));
  return m ? m->size : 0;
}

// Success is reported only once the lines are synced. A failure midway may leave some of the
// members in the journal.
Result<void> append_journal(const std::filesystem::path& file, const std::vector<std::string>& members) {
  const std::filesystem::path journal = journal_path(file);
  auto fail = [&](int e) { return platform::err("Append " + shown(journal) + ": " + platform::fs::os_error_text(e)); };
  int fd = platform::fs::open_fd(journal, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  // A crash in the middle of an earlier append leaves a line without its
  // line feed: it goes before anything follows it.
  off_t keep = st.st_size;
  if (st.st_size > 0) {
    char last = 0;
    if (::pread(fd, &last, 1, st.st_size - 1) != 1) return fail(errno ? errno : EIO);
    if (last != '\n') {
      auto text = platform::fs::read_regular_file(journal, kMaxBytes);
      if (!text) return platform::err("Append " + shown(journal) + ": " + text.error());
      // With "a\nb" on disk, keep becomes 2 and the torn "b" is cut off; joined to the next member
      // it would make one broken line.
      keep = static_cast<off_t>(whole_lines(*text).size());
      if (::ftruncate(fd, keep) != 0) return fail(errno);
    }
  }
  std::string bytes;
  for (const auto& m : members) {
    bytes += m;
    bytes += '\n';
  }
  // The descriptor still stands at offset 0, since it is not opened for appending and pread does
  // not move it.
  if (::lseek(fd, keep, SEEK_SET) < 0) return fail(errno);
  if (int e = platform::fs::write_all(fd, bytes)) return fail(e);
  if (::fdatasync(fd) != 0) return fail(errno);
  return {};
}

Result<void> fold_journal(const std::filesystem::path& file) {
  const std::filesystem::path journal = journal_path(file);
  if (!platform::fs::metadata_readable(journal)) return {};
  auto text = read_with_journal(file);
  if (!text) return platform::err("Fold " + shown(journal) + ": " + text.error());
  if (auto r = utils::atomic_write::atomic_write(file, *text); !r) {
    return platform::err("Fold " + shown(journal) + ": " + r.error());
  }
  // Comes last: if the write fails, the journal still holds its members.
  return remove_journal(file);
}

Result<void> remove_journal(const std::filesystem::path& file) {
  const std::filesystem::path journal = journal_path(file);
  // A journal that is already gone counts as removed.
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT) {
    return platform::err("Remove " + shown(journal) + ": " + platform::fs::os_error_text(errno));
  }
  return {};
}

// Unlike removal, this leaves an empty journal in place, creating it if there was none; splicing
// it adds nothing.
Result<void> clear_journal(const std::filesystem::path& file) {
  const std::filesystem::path journal = journal_path(file);
  int fd = platform::fs::open_fd(journal, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return platform::err("Clear " + shown(journal) + ": " + platform::fs::os_error_text(errno));
  ::close(fd);
  return {};
}

}  // namespace vector_db::side_files
