/*
 * Gathers what a feedback report can attach: the ends of the log files in the logs folder, the
 * call statistics text and the two folder paths. Only a missing app data directory or an
 * unreadable listing is an error; a missing logs folder or a single unreadable file just leaves
 * less in the result. Paths and contents are made valid UTF-8 before they are stored, so that
 * write_json can emit them as text.
 */
#include "feedback/logs.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "llm/llm_call_log.h"
#include "llm/llm_stats.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/text.h"
#include "vector_db/vector_db.h"

namespace feedback {

namespace fs = std::filesystem;
using platform::err;
using platform::Result;

namespace {

// "app.log" has the extension "log"; "app.LOG", "app.log.1" and ".log" do not.
bool has_log_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && name.compare(dot + 1, std::string::npos, "log") == 0;
}

// The file's last kLogTailBytes bytes (all of a shorter file), decoded with
// each broken sequence as U+FFFD; none when it cannot be read. Only the tail
// is read, whatever the file's size.
std::optional<std::string> read_tail(const fs::path& path) {
  auto file = platform::fs::open_regular_file(path);
  if (!file) return std::nullopt;
  const std::uint64_t size = file->metadata().size;
  // A file of 600000 bytes is read from offset 75712, leaving exactly 524288 bytes. The comparison
  // also keeps the unsigned subtraction from wrapping on a short file.
  const std::uint64_t from = size > kLogTailBytes ? size - kLogTailBytes : 0;
  std::string bytes(static_cast<std::size_t>(size - from), '\0');
  std::size_t got = 0;
  // pread may return fewer bytes than asked or be interrupted by a signal, so it is repeated until
  // the buffer is full. The size was fixed above, so lines appended meanwhile are not read.
  while (got < bytes.size()) {
    const ssize_t n = ::pread(file->fd(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // the file shrank meanwhile
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the zero bytes the buffer was filled with when the file turned out shorter than its
  // recorded size.
  bytes.resize(got);
  return platform::text::utf8_lossy(bytes);
}

}  // namespace

void write_json(std::string& out, const FeedbackLogs& v) {
  platform::json::ObjectWriter(out)
      .field("log_file", v.log_file)
      .field("log_files", v.log_files)
      .field("llm_call_info", v.llm_call_info)
      .field("llm_call_infos", v.llm_call_infos)
      .field("logs_dir", v.logs_dir)
      .field("llm_calls_dir", v.llm_calls_dir)
      .end();
}

Result<FeedbackLogs> get_feedback_logs() {
  auto data = app::require_app_data_dir();
  if (!data) return data.take_error();
  const fs::path logs = *data / "logs";
  FeedbackLogs out;
  // Without a logs folder this part is skipped and both log fields stay empty, which is a normal
  // result.
  if (platform::fs::metadata_readable(logs)) {
    const platform::fs::DirListing listing = platform::fs::list_directory(logs);
    if (listing.error != 0) return err("Failed to read logs dir: " + platform::fs::os_error_text(listing.error));
    std::vector<std::string> names;
    for (const platform::fs::DirEntry& e : listing.entries) {
      if (e.name.empty() || !has_log_extension(e.name)) continue;
      // A folder or other special entry can also be named "x.log"; only regular files are kept.
      if (platform::fs::is_regular_file_at(logs / e.name)) names.push_back(e.name);
    }
    // Listing order is not relied on; sorting by bytes makes the order of the tails, and so the
    // choice of log_file, repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      auto tail = read_tail(logs / name);
      if (!tail) continue;
      // Copied before the move below empties the tail. An empty first file leaves log_file empty,
      // so the next tail gets its turn.
      if (out.log_file.empty()) out.log_file = *tail;
      out.log_files.push_back(std::move(*tail));
    }
  }
  out.logs_dir = platform::text::utf8_lossy(logs.string());
  out.llm_calls_dir = platform::text::utf8_lossy((*data / llm::kLlmCallsDir).string());
  out.llm_call_info = llm::stats::get_llm_stats_feedback_text();
  if (!platform::text::trim(out.llm_call_info).empty()) out.llm_call_infos.push_back(out.llm_call_info);
  return out;
}

}  // namespace feedback
