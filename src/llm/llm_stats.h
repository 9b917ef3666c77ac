#pragma once
// The running account of the language-model HTTP calls in
// llm_call_stats.json, directly in the application data directory: calls
// and successes, token sums, counters per feature and per logical call site,
// and the latest 50 calls. There is no copy in memory: every operation reads
// the file, every change rewrites it whole through an atomic write. A file
// that cannot be read is moved aside to "llm_call_stats.json.unreadable-<ms>"
// (and logged) before a new record takes its place.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "platform/json.h"
#include "platform/result.h"

namespace llm::stats {

struct TokenTotals {
  std::uint64_t prompt = 0;
  std::uint64_t completion = 0;
  std::uint64_t total = 0;
  std::uint64_t vorelle_request = 0;  // sums of the proxy's x-vorelle-request-tokens
};

struct BucketStats {
  std::uint64_t calls = 0;
  std::uint64_t errors = 0;  // answers of status 400 or higher; feature buckets only
  std::uint64_t tokens = 0;
};

struct RecentCall {
  std::string ts;
  std::optional<std::string> call_site;
  std::optional<std::string> feature;  // as given, untrimmed
  std::string model;
  std::uint16_t status = 0;
  std::uint64_t tokens = 0;
  std::optional<platform::json::Value> meta;  // objects inside in key order
};

struct LlmCallStats {
  std::uint32_t schema_version = 1;
  std::string session_started_at;
  std::string last_updated_at;
  std::uint64_t total_calls = 0;
  std::uint64_t success_calls = 0;
  std::uint64_t error_calls = 0;  // every status outside 200 to 299
  TokenTotals tokens;
  std::map<std::string, BucketStats> by_feature;
  std::map<std::string, BucketStats> by_call_site;
  std::vector<RecentCall> recent;  // oldest first
};

inline constexpr std::size_t kRecentLimit = 50;

// (application data directory)/llm_call_stats.json, or "App data directory not set".
platform::Result<std::filesystem::path> stats_path();

// A new record: schema 1, both time stamps the same reading of the clock,
// everything else zero or empty.
LlmCallStats default_stats();

// The file's record, or a new one when there is no path or file or the file
// cannot be read. Writes and reports nothing.
LlmCallStats load_stats();

// Writes the record over the file (folders created as needed); the error is
// the failure's text.
platform::Result<void> save_stats(const LlmCallStats& stats);

// The file's text: two-space indented JSON, no line feed at the end.
std::string to_file_text(const LlmCallStats& stats);
// Reads a file's text strictly: every member required (the optional ones of
// a recent call aside), no member twice, unsigned integers of their width,
// nothing after the object.
platform::Result<LlmCallStats> parse_stats(std::string_view text);

// Counts one answer whose body was read: its headers and status, the request
// body's model, the feature given with the request, the answer's body text
// and the request body's size in bytes (0: unknown). Failures are dropped.
void record_llm_http_call(const std::vector<platform::http::Header>& headers, std::uint16_t status,
                          const std::string& model, const std::optional<std::string>& feature,
                          std::string_view body_text, std::uint64_t body_bytes);

// Attaches the front end's logical call site (and, when given and valid
// JSON, its own meta value) to the newest recorded call that has none.
// Errors: "call_site must not be empty", or the failure to write the file.
platform::Result<void> record_llm_call_meta(std::string call_site, std::optional<std::string> meta_json);

// A plain-text summary of the file for feedback reports; never fails.
std::string get_llm_stats_feedback_text();

namespace testing {
// Replaces the clock of the time stamps; an empty function restores the system clock.
void set_clock(std::function<std::chrono::system_clock::time_point()> clock);
}  // namespace testing

}  // namespace llm::stats
