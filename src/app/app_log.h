#pragma once
// The application log: every line goes to standard error and, once the
// application data directory is known, to logs/app.log with a local time stamp.

#include <string_view>

namespace app::app_log {

// Never fails; callable from any thread, also before start-up.
void app_log(std::string_view message);

// A diagnostic line for standard error only, in one write.
void stderr_line(std::string_view line);

// Trace switches, each read once from its environment variable.
bool verbose_search_logs();               // VORELLE_VERBOSE_SEARCH
bool search_timing_logs_enabled();        // VORELLE_SEARCH_TIMING
bool verbose_library_pending_logs();      // VORELLE_VERBOSE_LIBRARY_PENDING
bool multi_lib_search_diag_enabled();     // VORELLE_MULTI_LIB_SEARCH_DIAG
bool verbose_writing_search_cache_logs(); // VORELLE_VERBOSE_WRITING_SEARCH_CACHE

void app_log_search_trace(std::string_view message);
void app_log_search_timing(std::string_view message);
void app_log_library_pending_trace(std::string_view message);

// The on-value rule of the switches: trimmed "1", or "yes"/"true" in any ASCII case.
bool switch_value_is_on(const char* value);

}  // namespace app::app_log
