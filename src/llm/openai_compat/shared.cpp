/*
 * Opens the POST of a language-model call and holds the state that calls share. A call registers a
 * cancel flag, picks a client by its feature and sends its request, which may be tried a second
 * time; the caller then reads the body from the exchange it gets back. Two process-wide objects,
 * each with its own mutex, hold the transport settings with the shared client and the map from
 * request id to cancel flag. Log lines are gathered field by field and reach the application log
 * only when written out.
 */
#include "llm/openai_compat/shared.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include "llm/openai_compat/llm_parse.h"
#include "platform/text.h"
#include "app/app_log.h"

namespace llm::openai_compat::shared {

namespace http = platform::http;
using platform::err;
using platform::Result;
using namespace std::chrono_literals;

namespace {

// The settings and the one build of the completion client, under one lock
// that is never held across network work.
struct ClientSlot {
  // Guards both fields below, so the client and the settings it was built from change together.
  std::mutex m;
  TransportSettings settings = default_transport_settings();
  // Empty means not built yet; otherwise it holds the client or the error of the build.
  std::optional<Result<http::Client>> completion;
};

ClientSlot& slot() {
  // Never deleted, so code that still runs while the process tears down its statics can go on
  // using it. The registry below is kept the same way.
  static ClientSlot* s = new ClientSlot();
  return *s;
}


struct CancelMap {
  std::mutex m;
  // The map and the running call share ownership of a flag, so removing or replacing an entry does
  // not invalidate the flag the call is using.
  std::map<std::string, CancelFlagPtr> flags;
};

CancelMap& cancel_map() {
  static CancelMap* map = new CancelMap();
  return *map;
}

// Compared exactly, case included, so each spelling in use needs an entry of its own:
// "askWithContext" does not cover "ask_with_context".
constexpr std::string_view kFeatureNames[] = {
    "polishing",           "autocomplete",         "askWithContext",        "continue_writing",
    "ask_with_context",    "keywordsSearching",    "keywords_searching",    "paragraph_polishing",
    "realtime_completion", "evidenceVerification", "evidence_verification", "evidence-verification",
};

}  // namespace

TransportSettings default_transport_settings() {
  TransportSettings s;
  // The limits stand in the order connect, whole call, keep-alive.
  s.per_call.limits = {45s, 600s, 30s};
  s.per_call.protocol = http::Protocol::Http1Only;
  s.per_call.idle_per_host = 0;
  s.completion.limits = {10s, 20s, 30s};
  s.completion.protocol = http::Protocol::Http2OverTls;
  s.completion.idle_per_host = 2;
  s.completion.idle_lifetime = 90s;
  s.retry_pause = 900ms;
  return s;
}

// Gives a copy, so the caller reads it without the lock and a later replacement does not change it
// halfway through a call.
TransportSettings transport_settings() {
  std::lock_guard<std::mutex> lock(slot().m);
  return slot().settings;
}

Result<http::Client> http_client() { return http::Client::create(transport_settings().per_call); }

Result<http::Client> autocomplete_http_client() {
  ClientSlot& s = slot();
  // Held during the build as well, so two first callers at the same moment cannot build two
  // clients.
  std::lock_guard<std::mutex> lock(s.m);
  if (!s.completion) s.completion.emplace(http::Client::create(s.settings.completion));
  return *s.completion;
}

Result<PickedClient> pick_client(const std::optional<std::string>& feature) {
  // An absent feature is not pooled. send_vorelle_post makes the same comparison for its extra log
  // line, so the two must stay alike.
  bool pooled = feature && *feature == "autocomplete";
  auto client = pooled ? autocomplete_http_client() : http_client();
  if (!client) return client.take_error();
  return PickedClient{std::move(client).value(), pooled};
}

void append_vorelle_locale_headers(std::vector<http::Header>& headers,
                                   const std::optional<std::string>& client_locale, std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  std::string value;
  // Tested before the client locale is looked at, so this endpoint gets its headers even when no
  // locale was given. Trailing slashes are gone by now, so "/api/llm/kimi/" matches too.
  if (base_url.ends_with("/api/llm/kimi")) {
    value = "en";
  } else {
    if (!client_locale) return;
    value = std::string(platform::text::trim(*client_locale));
    if (value.empty()) return;
  }
  for (const char* name : {"X-Vorelle-Locale", "X-App-Locale", "X-Client-Locale"}) headers.emplace_back(name, value);
}

void append_vorelle_feature_header(std::vector<http::Header>& headers, const std::optional<std::string>& feature) {
  if (!feature) return;
  // Trimmed here, unlike in pick_client: " autocomplete " sends the header but gets a per-call
  // client.
  std::string_view name = platform::text::trim(*feature);
  for (std::string_view known : kFeatureNames) {
    if (name == known) {
      headers.emplace_back("X-Vorelle-Feature", std::string(name));
      return;
    }
  }
}

std::string error_chain_text(const http::Failure& failure) {
  // The failure, then at most eleven causes; the marker follows the eleventh
  // cause whether or not more would have come.
  constexpr std::size_t kMaxCauses = 11;
  std::string out;
  for (std::size_t i = 0; i < failure.chain.size(); ++i) {
    if (i > 0) out += " | ";
    out += failure.chain[i];
    // Entry 0 is the failure itself, so `i` equals the number of causes written so far. A chain of
    // three entries never gets here and reads "a | b | c".
    if (i == kMaxCauses) {
      out += " | ...(truncated)";
      break;
    }
  }
  return out;
}

bool network_send_retryable(std::string_view message) {
  // The phrases are lower case and matched anywhere, so "Connection reset by peer" is found by
  // "connection reset".
  std::string lower = platform::text::ascii_lower(message);
  for (std::string_view phrase : {"error sending request", "connection reset", "broken pipe", "connection refused",
                                  "timed out", "operation timed out", "unexpected eof", "connection closed",
                                  "stream closed", "tls handshake eof"}) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

Result<http::Exchange> send_vorelle_post(const PostRequest& post, const CancelFlagPtr& cancel) {
  auto start = std::chrono::steady_clock::now();
  bool completion = post.feature && *post.feature == "autocomplete";
  const auto pause = transport_settings().retry_pause;
  // Only the first attempt can reach the `continue`, so there are at most two rounds. The request
  // is built afresh in each.
  for (int attempt = 1;; ++attempt) {
    http::Request request;
    request.method = "POST";
    request.url = post.url;
    request.headers.emplace_back("Content-Type", "application/json");
    if (post.streaming) {
      // The event stream must arrive uncompressed, piece by piece.
      request.headers.emplace_back("Accept", "text/event-stream");
      request.headers.emplace_back("Accept-Encoding", "identity");
    }
    // The proxy headers depend on the base URL, not on the final address, so other services do not
    // receive them.
    if (post.base_url.find("/api/llm/") != std::string::npos) {
      append_vorelle_locale_headers(request.headers, post.client_locale, post.base_url);
      append_vorelle_feature_header(request.headers, post.feature);
    }
    request.body = post.body;
    request.max_body_bytes = post.max_answer_bytes;
    auto sent_at = std::chrono::steady_clock::now();
    auto exchange = post.client.open(request, cancel);
    // Any HTTP status counts as an answer, so a 429 or 503 is handed to the caller and not retried
    // here.
    if (exchange) {
      // `send_ms` covers this attempt and `elapsed_ms` the whole call: a first attempt of 50 ms, a
      // pause of 900 ms and a second of 200 ms give 200 and about 1150.
      if (completion) {
        LogLine("autocomplete first_headers")
            .number("attempt", attempt)
            .number("status", exchange->status())
            .since("send_ms", sent_at)
            .since("elapsed_ms", start)
            .write();
      }
      return std::move(exchange).value();
    }
    const http::Failure& failure = exchange.failure();
    // Comes before the retry test, so an aborted call is neither sent again nor reported as a
    // network error.
    if (failure.cancelled) return err(std::string(kAborted));
    std::string text = "Network error: " + error_chain_text(failure);
    // The text tested includes the causes, so a transient reason further down the chain counts
    // too. Once the request has gone out whole there is no retry, as the server may already be
    // working on it.
    if (attempt == 1 && !failure.request_sent && network_send_retryable(text)) {
      app::app_log::app_log("[llm-http] send_attempt_1 POST failed (will retry once): " + text);
      // Without a flag nothing can interrupt the pause, so a plain sleep is enough; with one, an
      // abort ends the wait early.
      if (!cancel) {
        std::this_thread::sleep_for(pause);
      } else if (cancel->wait_for(pause)) {
        return err(std::string(kAborted));
      }
      continue;
    }
    return err(text);
  }
}

RegisteredLlmCancel::~RegisteredLlmCancel() {
  // A moved-from registration has a null flag and must leave the entry to its new owner.
  if (!flag_) return;
  CancelMap& map = cancel_map();
  std::lock_guard<std::mutex> lock(map.m);
  auto it = map.flags.find(id_);
  // The flag is compared as well as the id. If calls A and B both register "x", the entry holds
  // B's flag, and A's end must not remove it, or B could no longer be aborted by id.
  if (it != map.flags.end() && it->second == flag_) map.flags.erase(it);
}

LlmCancel register_llm_cancel_flag(const std::optional<std::string>& request_id) {
  std::string id;
  if (request_id) {
    id = *request_id;
  } else {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // A clock set before 1970 is written as 0.
    id = "internal-" + std::to_string(ns < 0 ? 0 : ns) + "-" + std::to_string(::getpid());
  }
  auto flag = std::make_shared<http::CancelFlag>();
  {
    CancelMap& map = cancel_map();
    std::lock_guard<std::mutex> lock(map.m);
    // Overwrites an entry with the same id, so from here on an abort by that id reaches the newer
    // call only.
    map.flags[id] = flag;
  }
  return LlmCancel{flag, RegisteredLlmCancel(id, flag)};
}

void abort_llm_calls(const std::optional<std::string>& request_id) {
  // Holds shared pointers, so a flag stays alive even if its call ends between the unlocking and
  // the setting.
  std::vector<CancelFlagPtr> chosen;
  {
    CancelMap& map = cancel_map();
    std::lock_guard<std::mutex> lock(map.m);
    if (!request_id) {
      for (const auto& [id, flag] : map.flags) chosen.push_back(flag);
    } else if (auto it = map.flags.find(*request_id); it != map.flags.end()) {
      chosen.push_back(it->second);
    }
  }
  // Set outside the registry's lock: setting wakes the exchanges.
  for (const auto& flag : chosen) flag->set();
}

Result<std::string> response_body_text_cancellable(http::Exchange& exchange, const http::CancelFlag& cancel) {
  std::string buffer;
  for (;;) {
    auto piece = exchange.next_piece();
    bool at_end = piece.ok() && !*piece;
    if (at_end) break;
    // Comes after the test for the end, so an abort that arrives once the body is complete does
    // not throw the answer away.
    if (cancel.is_set()) return err(std::string(kAborted));
    if (!piece) return err("Response read error: " + piece.failure().text());
    buffer += **piece;
  }
  // Checked on the whole buffer, since a character may be split between pieces: "é" can arrive as
  // C3 in one and A9 in the next.
  if (auto bad = platform::text::utf8_error(buffer)) return err("Invalid UTF-8 in response: " + *bad);
  return buffer;
}

// ------------------------------------------------------------------ log lines

LogLine::LogLine(std::string_view words) : line_("[llm-http] ") { line_ += words; }

// The value goes in as it is, without quoting, so text that may hold line breaks has to be escaped
// by the caller first.
LogLine& LogLine::text(std::string_view name, std::string_view value) {
  line_ += ' ';
  line_ += name;
  line_ += '=';
  line_ += value;
  return *this;
}

LogLine& LogLine::number(std::string_view name, std::int64_t value) { return text(name, std::to_string(value)); }

LogLine& LogLine::flag(std::string_view name, bool value) { return text(name, value ? "true" : "false"); }

// The clock is read when the field is added, not when the line is written.
LogLine& LogLine::since(std::string_view name, std::chrono::steady_clock::time_point start) {
  return number(name, ms_since(start));
}

void LogLine::write() const { app::app_log::app_log(line_); }

std::int64_t ms_since(std::chrono::steady_clock::time_point start) {
  // The cast cuts off fractions: 1.9 ms gives 1.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

namespace testing {
void set_transport_settings(TransportSettings settings) {
  // Both changes happen under one lock, so no caller can see the new settings beside the old
  // client.
  std::lock_guard<std::mutex> lock(slot().m);
  slot().settings = std::move(settings);
  slot().completion.reset();
}
}  // namespace testing

}  // namespace llm::openai_compat::shared
