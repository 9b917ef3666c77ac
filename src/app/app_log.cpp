/*
 * Writes log lines to standard error and, when a data directory is set, appends them to
 * logs/app.log. The traced variants ask an environment switch first and then go through app_log,
 * while stderr_line bypasses the file. No descriptor is kept between calls, so a directory set
 * later takes effect on the next line.
 */
#include "app/app_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "app/data_dir.h"

namespace app::app_log {

void app_log(std::string_view message) {
  // Newlines inside the message become spaces, so "a\nb" stays one log entry.
  std::string line = platform::text::replace_char(message, '\n', ' ');
  line.push_back('\n');
  platform::fs::write_all(STDERR_FILENO, line);

  // Standard error is already written here, so a missing directory or a failed open loses only the
  // file copy.
  auto dir = get_app_data_dir();
  if (!dir) return;
  std::filesystem::path logs = *dir / "logs";
  std::error_code ec;
  std::filesystem::create_directories(logs, ec);
  int fd = ::open((logs / "app.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // One write per line, so concurrent lines do not interleave inside a line.
  platform::fs::write_all(fd, "[" + platform::clock::local_timestamp() + "] " + line);
  ::close(fd);
}

void stderr_line(std::string_view line) {
  std::string l(line);
  l.push_back('\n');
  platform::fs::write_all(STDERR_FILENO, l);
}

bool switch_value_is_on(const char* value) {
  if (value == nullptr) return false;
  std::string_view raw(value);
  // Text that is not UTF-8 counts as off, as does an unset variable; " TRUE " is on after
  // trimming, "on" is off.
  if (!platform::text::is_valid_utf8(raw)) return false;
  std::string_view v = platform::text::trim(raw);
  return v == "1" || platform::text::equals_ignore_ascii_case(v, "yes") ||
         platform::text::equals_ignore_ascii_case(v, "true");
}

// The static is initialised on the first call, even with threads racing, so later changes to the
// environment go unnoticed.
#define VORELLE_SWITCH(fn, var)                                   \
  bool fn() {                                                     \
    static const bool on = switch_value_is_on(std::getenv(var)); \
    return on;                                                    \
  }
VORELLE_SWITCH(verbose_search_logs, "VORELLE_VERBOSE_SEARCH")
VORELLE_SWITCH(search_timing_logs_enabled, "VORELLE_SEARCH_TIMING")
VORELLE_SWITCH(verbose_library_pending_logs, "VORELLE_VERBOSE_LIBRARY_PENDING")
VORELLE_SWITCH(multi_lib_search_diag_enabled, "VORELLE_MULTI_LIB_SEARCH_DIAG")
VORELLE_SWITCH(verbose_writing_search_cache_logs, "VORELLE_VERBOSE_WRITING_SEARCH_CACHE")
#undef VORELLE_SWITCH

void app_log_search_trace(std::string_view m) {
  if (verbose_search_logs()) app_log(m);
}
void app_log_search_timing(std::string_view m) {
  if (search_timing_logs_enabled()) app_log(m);
}
void app_log_library_pending_trace(std::string_view m) {
  if (verbose_library_pending_logs()) app_log(m);
}

}  // namespace app::app_log
