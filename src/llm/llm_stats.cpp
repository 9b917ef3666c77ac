/*
 * Counts model calls in one JSON file, reading and rewriting it whole for each change. An HTTP
 * answer is first added to the totals, its feature's bucket and the recent list; a later call from
 * the front end puts a logical call site on that recent entry and counts it in a second set of
 * buckets. Both changes hold one lock from load to save, so threads of this process cannot lose
 * each other's counts. The feedback summary reads without that lock. The parser and the writer
 * describe the same format and must change together.
 */
#include "llm/llm_stats.h"

#include <mutex>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "utils/atomic_write.h"
#include "app/app_log.h"
#include "vector_db/vector_db.h"

namespace llm::stats {

namespace fs = std::filesystem;
namespace json = platform::json;
using platform::err;
using platform::Result;

namespace {

constexpr const char* kFileName = "llm_call_stats.json";
// The statistics file stays small (per-day buckets); anything larger is not ours.
constexpr std::uint64_t kMaxStatsFileBytes = 64ull << 20;

// Serialises the two operations that read, change and rewrite the file.
std::mutex& stats_lock() {
  // Allocated once and not destroyed, so a thread still recording while the process exits does not
  // meet a dead mutex.
  static std::mutex* m = new std::mutex();
  return *m;
}

// Guards clock_override alone. It is taken while stats_lock is held, so a replacement clock must
// not call back into the recording functions; nor may it call set_clock, since it runs under this
// mutex.
std::mutex clock_mutex;
std::function<std::chrono::system_clock::time_point()> clock_override;

std::string now_text() {
  std::chrono::system_clock::time_point t;
  {
    std::lock_guard<std::mutex> lock(clock_mutex);
    t = clock_override ? clock_override() : std::chrono::system_clock::now();
  }
  return platform::clock::rfc3339_utc(t);
}

}  // namespace

// ---------------------------------------------------------------- reading
// Each record refuses a missing member, a member given twice and a number
// that is negative, fractional or too large for its width.

Result<TokenTotals> decode_json(const json::Value& v, TokenTotals*) {
  // The numbers given to the reader below are positions in this list. Names and calls must be
  // reordered together, or one member's value lands in another's field.
  json::RecordReader r("struct TokenTotals", {"prompt", "completion", "total", "vorelleRequest"});
  VORELLE_TRY(r.read(v));
  TokenTotals t;
  VORELLE_TRY(r.required(0, t.prompt));
  VORELLE_TRY(r.required(1, t.completion));
  VORELLE_TRY(r.required(2, t.total));
  VORELLE_TRY(r.required(3, t.vorelle_request));
  return t;
}

Result<BucketStats> decode_json(const json::Value& v, BucketStats*) {
  json::RecordReader r("struct BucketStats", {"calls", "errors", "tokens"});
  VORELLE_TRY(r.read(v));
  BucketStats b;
  VORELLE_TRY(r.required(0, b.calls));
  VORELLE_TRY(r.required(1, b.errors));
  VORELLE_TRY(r.required(2, b.tokens));
  return b;
}

Result<RecentCall> decode_json(const json::Value& v, RecentCall*) {
  json::RecordReader r("struct RecentCall", {"ts", "callSite", "feature", "model", "status", "tokens", "meta"});
  VORELLE_TRY(r.read(v));
  RecentCall c;
  // An entry made by record_llm_call_meta alone has an empty model and status 0, yet passes here,
  // because the writer puts out the required members even when they are empty or zero.
  VORELLE_TRY(r.required(0, c.ts));
  VORELLE_TRY(r.optional(1, c.call_site));
  VORELLE_TRY(r.optional(2, c.feature));
  VORELLE_TRY(r.required(3, c.model));
  VORELLE_TRY(r.required(4, c.status));
  VORELLE_TRY(r.required(5, c.tokens));
  VORELLE_TRY(r.optional(6, c.meta));
  // Restores the key order that the meta field promises, even if the file was edited by hand.
  if (c.meta) json::sort_members(*c.meta);
  return c;
}

Result<LlmCallStats> parse_stats(std::string_view text) {
  // Checked over the whole text before parsing, so bad bytes inside a string make the file
  // unreadable rather than slip into a name or a model.
  if (!platform::text::is_valid_utf8(text)) return err("stream did not contain valid UTF-8");
  auto parsed = json::parse(text);
  if (!parsed) return parsed.take_error();
  json::RecordReader r("struct LlmCallStats",
                       {"schemaVersion", "sessionStartedAt", "lastUpdatedAt", "totalCalls", "successCalls",
                        "errorCalls", "tokens", "byFeature", "byCallSite", "recent"});
  // Any refusal from here on counts as an unreadable file: load_for_update then moves it aside, so
  // making an added member required would retire every existing statistics file.
  VORELLE_TRY(r.read(*parsed));
  LlmCallStats s;
  VORELLE_TRY(r.required(0, s.schema_version));
  VORELLE_TRY(r.required(1, s.session_started_at));
  VORELLE_TRY(r.required(2, s.last_updated_at));
  VORELLE_TRY(r.required(3, s.total_calls));
  VORELLE_TRY(r.required(4, s.success_calls));
  VORELLE_TRY(r.required(5, s.error_calls));
  VORELLE_TRY(r.required(6, s.tokens));
  VORELLE_TRY(r.required(7, s.by_feature));
  VORELLE_TRY(r.required(8, s.by_call_site));
  VORELLE_TRY(r.required(9, s.recent));
  return s;
}

// ---------------------------------------------------------------- writing

namespace {

json::Value bucket_value(const BucketStats& b) {
  json::Value v = json::Value::object();
  v.set("calls", b.calls);
  v.set("errors", b.errors);
  v.set("tokens", b.tokens);
  return v;
}

json::Value buckets_value(const std::map<std::string, BucketStats>& m) {
  json::Value v = json::Value::object();
  // The map's keys are unique and sorted, so plain appending cannot produce a member twice, and
  // the buckets come out in a stable order.
  for (const auto& [name, b] : m) v.as_object().emplace_back(name, bucket_value(b));
  return v;
}

}  // namespace

std::string to_file_text(const LlmCallStats& s) {
  json::Value v = json::Value::object();
  v.set("schemaVersion", s.schema_version);
  v.set("sessionStartedAt", s.session_started_at);
  v.set("lastUpdatedAt", s.last_updated_at);
  v.set("totalCalls", s.total_calls);
  v.set("successCalls", s.success_calls);
  v.set("errorCalls", s.error_calls);
  json::Value tokens = json::Value::object();
  tokens.set("prompt", s.tokens.prompt);
  tokens.set("completion", s.tokens.completion);
  tokens.set("total", s.tokens.total);
  tokens.set("vorelleRequest", s.tokens.vorelle_request);
  v.set("tokens", std::move(tokens));
  v.set("byFeature", buckets_value(s.by_feature));
  v.set("byCallSite", buckets_value(s.by_call_site));
  json::Value recent = json::Value::array();
  for (const RecentCall& c : s.recent) {
    json::Value e = json::Value::object();
    e.set("ts", c.ts);
    // An absent option is left out instead of written as null; parse_stats reads these same
    // members as optional.
    if (c.call_site) e.set("callSite", *c.call_site);
    if (c.feature) e.set("feature", *c.feature);
    e.set("model", c.model);
    e.set("status", static_cast<unsigned>(c.status));
    e.set("tokens", c.tokens);
    if (c.meta) {
      // The record is const and the sort works in place, so a copy is sorted. This covers a caller
      // of save_stats whose meta is not yet in key order.
      json::Value meta = *c.meta;
      json::sort_members(meta);
      e.set("meta", std::move(meta));
    }
    recent.push(std::move(e));
  }
  v.set("recent", std::move(recent));
  return json::to_pretty(v);
}

Result<fs::path> stats_path() {
  auto dir = app::get_app_data_dir();
  if (!dir) return err("App data directory not set");
  return *dir / kFileName;
}

LlmCallStats default_stats() {
  LlmCallStats s;
  s.session_started_at = now_text();
  s.last_updated_at = s.session_started_at;
  return s;
}

namespace {

// The file's record; nothing when there is no file; an error naming why an
// existing file cannot be read.
Result<std::optional<LlmCallStats>> read_stats_file(const fs::path& path) {
  std::error_code ec;
  // Only a missing file means "no record yet". A status that fails for another reason, such as a
  // forbidden folder, goes on to the read, whose error keeps the caller from mistaking the file
  // for absent.
  if (fs::status(path, ec).type() == fs::file_type::not_found) return std::optional<LlmCallStats>();
  // A pipe or a device in its place would block or never end.
  auto text = platform::fs::read_regular_file(path, kMaxStatsFileBytes);
  if (!text) return text.take_error();
  auto stats = parse_stats(*text);
  if (!stats) return stats.take_error();
  return std::optional<LlmCallStats>(std::move(stats).value());
}

// The record a change starts from. An unreadable file is first moved aside,
// so that the new record never replaces the only copy of the old one; when
// that fails, the answer is the failure and nothing may be written.
Result<LlmCallStats> load_for_update() {
  auto path = stats_path();
  // Without a data directory the change is made on a new record, and save_stats then reports the
  // missing path.
  if (!path) return default_stats();
  auto read = read_stats_file(*path);
  if (read) return read->has_value() ? std::move(**read) : default_stats();
  fs::path aside = *path;
  // The time in milliseconds sets apart files put aside at different moments. The name stays in
  // the same folder, so the rename does not cross file systems.
  aside += ".unreadable-" + std::to_string(platform::clock::unix_millis());
  std::error_code ec;
  fs::rename(*path, aside, ec);
  if (ec) {
    std::string cause = platform::fs::os_error_text(ec.value());
    app::app_log::app_log(std::string("[llm-stats] ") + kFileName + " cannot be read (" + read.error() +
                                ") nor moved aside (" + cause + "); the call is not recorded");
    // Callers must stop on this error: saving now would overwrite the file that could be neither
    // read nor moved.
    return err("Cannot move aside unreadable " + std::string(kFileName) + ": " + cause);
  }
  app::app_log::app_log(std::string("[llm-stats] ") + kFileName + " cannot be read (" + read.error() +
                              "); kept as " + aside.filename().string() + ", starting a new record");
  return default_stats();
}

// A non-negative integer member, else 0.
std::uint64_t count_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.is_object() ? v.find(key) : nullptr;
  // A string, a negative number or a fraction counts as 0, as does a value that is not an object,
  // so odd usage data cannot fail the recording.
  return m && m->kind() == json::Value::Kind::UInt ? m->as_uint() : 0;
}

// An optional plus sign and decimal digits that fit 64 bits.
std::optional<std::uint64_t> parse_header_count(std::string_view s) {
  // One sign at most is removed: "+12" gives 12, while "+", "++1" and "1 2" give nothing.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests n * 10 + d against the limit without computing it, since the unsigned sum would wrap
    // silently. With n = 1844674407370955161, a digit 5 passes and reaches the largest 64-bit
    // value; a digit 6 lowers the bound to ...160 and is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace

// Unlike load_for_update, this leaves an unreadable file where it is. It takes no lock and relies
// on the atomic rewrite to find either the old record or the new one whole.
LlmCallStats load_stats() {
  auto path = stats_path();
  if (!path) return default_stats();
  auto read = read_stats_file(*path);
  if (read && read->has_value()) return std::move(**read);
  return default_stats();
}

// Does not take stats_lock: the two recording functions already hold it here, and locking a
// std::mutex twice on one thread is undefined. Another caller that changes a loaded record must
// hold the lock itself.
Result<void> save_stats(const LlmCallStats& stats) {
  auto path = stats_path();
  if (!path) return path.take_error();
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return err(platform::fs::os_error_text(ec.value()));
  return utils::atomic_write::atomic_write(*path, to_file_text(stats));
}

// Works out tokens and details from the answer first and takes the lock afterwards, so parsing a
// large body does not hold up other recorders. A body that is not a JSON object, such as a plain
// error page, still counts as a call, with no usage of its own.
void record_llm_http_call(const std::vector<platform::http::Header>& headers, std::uint16_t status,
                          const std::string& model, const std::optional<std::string>& feature,
                          std::string_view body_text, std::uint64_t body_bytes) {
  std::uint64_t prompt = 0, completion = 0, usage_total = 0;
  auto body = json::parse(body_text);
  if (body && body->is_object()) {
    if (const json::Value* usage = body->find("usage")) {
      prompt = count_member(*usage, "prompt_tokens");
      completion = count_member(*usage, "completion_tokens");
      const json::Value* total = usage->is_object() ? usage->find("total_tokens") : nullptr;
      // A missing or malformed total is replaced by the sum of the parts: 120 prompt and 30
      // completion tokens give 150. A reported total is taken as it stands, even when it differs
      // from that sum.
      usage_total = total && total->kind() == json::Value::Kind::UInt ? total->as_uint() : prompt + completion;
    }
  }
  std::uint64_t header_tokens = 0;
  for (const auto& [name, value] : headers) {
    if (platform::text::equals_ignore_ascii_case(name, "x-vorelle-request-tokens")) {
      // The first header of that name decides, and an unreadable value counts as 0.
      header_tokens = parse_header_count(value).value_or(0);
      break;
    }
  }
  // The header stands in when the body yields no usage; the two are not added. With usage 150 and
  // header 200, the total grows by 150 and the separate header sum by 200; with no usage, both
  // grow by 200.
  std::uint64_t call_tokens = usage_total != 0 ? usage_total : header_tokens;

  json::Value details = json::Value::object();
  if (body_bytes != 0) details.set("bodyBytes", body_bytes);
  if (status >= 400 && body && body->is_object()) {
    const json::Value* error = body->find("error");
    const std::string* message = nullptr;
    // Services send the error either as plain text or as an object with a message; both forms are
    // accepted. The pointer refers into body, which outlives its use.
    if (error && error->is_string()) {
      message = &error->as_string();
    } else if (error && error->is_object()) {
      const json::Value* m = error->find("message");
      if (m && m->is_string()) message = &m->as_string();
    }
    if (message) {
      // Cut to 120 characters, not bytes, so that a multi-byte character is not split and the
      // stored file remains valid UTF-8.
      std::string cut(message->substr(0, platform::text::prefix_bytes(*message, 120)));
      if (!cut.empty()) details.set("error", cut);
    }
  }

  std::lock_guard<std::mutex> lock(stats_lock());
  auto loaded = load_for_update();
  // load_for_update has already logged the cause; this function has no result to carry it.
  if (!loaded) return;
  LlmCallStats& s = *loaded;
  s.total_calls += 1;
  // Success is narrower than "no error" in the buckets: a 302 raises error_calls here but leaves
  // the feature's errors alone, which start at 400.
  if (status >= 200 && status <= 299)
    s.success_calls += 1;
  else
    s.error_calls += 1;
  s.last_updated_at = now_text();
  s.tokens.prompt += prompt;
  s.tokens.completion += completion;
  s.tokens.total += call_tokens;
  s.tokens.vorelle_request += header_tokens;
  if (feature) {
    // Trimmed for the bucket key, so " chat" and "chat" share one bucket; a blank feature gets
    // none. The recent entry keeps the text as given.
    std::string name(platform::text::trim(*feature));
    if (!name.empty()) {
      BucketStats& b = s.by_feature[name];
      b.calls += 1;
      if (status >= 400) b.errors += 1;
      b.tokens += call_tokens;
    }
  }
  RecentCall c;
  c.ts = now_text();
  c.feature = feature;
  c.model = model;
  c.status = status;
  c.tokens = call_tokens;
  if (!details.as_object().empty()) c.meta = std::move(details);
  s.recent.push_back(std::move(c));
  // Drops the oldest entries from the front: 51 lose one, and a file that held 60 loses 11 after
  // this push. The totals and buckets still include dropped calls.
  if (s.recent.size() > kRecentLimit) s.recent.erase(s.recent.begin(), s.recent.end() - kRecentLimit);
  (void)save_stats(s);
}

// Completes an entry that record_llm_http_call made earlier, matching by position because no call
// id links the two. The front end should therefore report a call after its answer was recorded and
// before the next one, or the site may land on another call.
Result<void> record_llm_call_meta(std::string call_site, std::optional<std::string> meta_json) {
  std::string site(platform::text::trim(call_site));
  if (site.empty()) return err("call_site must not be empty");
  std::optional<json::Value> meta;
  if (meta_json && !platform::text::trim(*meta_json).empty()) {
    // Meta that is not valid JSON is ignored without an error, and the call site is still
    // recorded.
    if (auto parsed = json::parse(*meta_json)) {
      // Repeated keys are reduced first, so the sorted value holds each key once.
      json::Value v = json::collapse_duplicates(*parsed);
      json::sort_members(v);
      meta = std::move(v);
    }
  }

  std::lock_guard<std::mutex> lock(stats_lock());
  auto loaded = load_for_update();
  if (!loaded) return loaded.take_error();
  LlmCallStats& s = *loaded;
  RecentCall* target = nullptr;
  for (auto it = s.recent.rbegin(); it != s.recent.rend(); ++it) {
    // Walks from the newest entry back. With sites a, none, b, none from oldest to newest, the
    // last entry is taken, and the next report takes the second.
    if (!it->call_site) {
      target = &*it;
      break;
    }
  }
  // When every entry already has a site, the newest one is relabelled.
  if (!target && !s.recent.empty()) target = &s.recent.back();
  // With no entry at all, a bare one with status 0 and no tokens is made, so the site is still
  // counted.
  if (!target) {
    RecentCall c;
    c.ts = now_text();
    s.recent.push_back(std::move(c));
    // The address is taken after the push, which may move the vector's elements.
    target = &s.recent.back();
  }
  target->call_site = site;
  // A given meta replaces the whole value, including the bodyBytes and error details of the HTTP
  // record; without one, those details stay.
  if (meta) target->meta = std::move(meta);
  // Only the site's bucket grows here. The overall totals were raised when the answer was
  // recorded, and raising them again would count the call twice.
  BucketStats& b = s.by_call_site[site];
  b.calls += 1;
  b.tokens += target->tokens;
  return save_stats(s);
}

// Builds the report as a list of lines from one loaded record, so the summary and the JSON at its
// end agree. With no file, or one that cannot be read, it shows a new record with zero counts.
std::string get_llm_stats_feedback_text() {
  LlmCallStats s = load_stats();
  const std::string rule(60, '=');
  std::vector<std::string> lines = {rule, "LLM usage summary", rule};
  lines.push_back("Session started: " + s.session_started_at);
  lines.push_back("Last updated:    " + s.last_updated_at);
  lines.push_back("Total HTTP calls: " + std::to_string(s.total_calls) + " (success " +
                  std::to_string(s.success_calls) + ", error " + std::to_string(s.error_calls) + ")");
  lines.push_back("Tokens — prompt: " + std::to_string(s.tokens.prompt) +
                  ", completion: " + std::to_string(s.tokens.completion) +
                  ", total: " + std::to_string(s.tokens.total) +
                  ", vorelle-request header: " + std::to_string(s.tokens.vorelle_request));
  lines.push_back("");
  lines.push_back("By feature:");
  for (const auto& [name, b] : s.by_feature)
    lines.push_back("  " + name + " — calls: " + std::to_string(b.calls) + ", errors: " + std::to_string(b.errors) +
                    ", tokens: " + std::to_string(b.tokens));
  if (s.by_feature.empty()) lines.push_back("  (none)");
  lines.push_back("");
  lines.push_back("By call site (logical):");
  for (const auto& [name, b] : s.by_call_site)
    lines.push_back("  " + name + " — calls: " + std::to_string(b.calls) + ", tokens: " + std::to_string(b.tokens));
  if (s.by_call_site.empty()) lines.push_back("  (none)");
  lines.push_back("");
  lines.push_back("Recent calls (last " + std::to_string(s.recent.size()) + ", compact):");
  for (std::size_t i = 0; i < s.recent.size(); ++i) {
    const RecentCall& c = s.recent[i];
    char number[32];
    // Numbers run from 01, the oldest entry shown. The buffer has room for any 64-bit count, so a
    // longer list from the file is not cut.
    std::snprintf(number, sizeof number, "%02zu", i + 1);
    std::string line = std::string("  [") + number + "] " + c.ts + " status=" + std::to_string(c.status) +
                       " tokens=" + std::to_string(c.tokens) + " site=" + c.call_site.value_or("-") +
                       " feature=" + c.feature.value_or("-") + " model=" + c.model;
    // The compact form keeps each call on one line of the report.
    if (c.meta) line += " meta=" + json::to_compact_sorted(*c.meta);
    lines.push_back(std::move(line));
  }
  lines.push_back("");
  lines.push_back("Full JSON:");
  lines.push_back(to_file_text(s));
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Line feeds go between the entries, so the text does not end in one.
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

namespace testing {
// Shares the mutex with now_text, so a clock is not replaced while another thread is calling it.
void set_clock(std::function<std::chrono::system_clock::time_point()> clock) {
  std::lock_guard<std::mutex> lock(clock_mutex);
  clock_override = std::move(clock);
}
}  // namespace testing

}  // namespace llm::stats
