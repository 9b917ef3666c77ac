/*
 * Turns a feedback report into one JSON request, posts it once and reads the identifier and
 * creation time out of the answer. A report is decoded by decode_json, checked and normalised by
 * prepare_request, then handed to post_feedback on a blocking task, so malformed input is refused
 * before a connection is opened. Errors travel back as texts in the Result. Progress lines on
 * standard error carry sizes, the endpoint's scheme and host, and the start of an error answer,
 * but not the report's own text.
 */
#include "feedback/feedback.h"

#include <unistd.h>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/url.h"

namespace feedback {

using platform::err;
using platform::Result;
namespace json = platform::json;
namespace text = platform::text;

namespace {

// The newline joins the text before the write, so both go out in a single call.
void print_line(std::string line) {
  line.push_back('\n');
  platform::fs::write_all(STDERR_FILENO, line);
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

// One JSON value, duplicate keys read as the last one.
std::optional<json::Value> parse_value(std::string_view s) {
  auto v = json::parse(s);
  if (!v) return std::nullopt;
  return json::collapse_duplicates(*v);
}

// The call records of all entries in order: an entry is one JSON value, or
// one value per line; what does not parse is dropped.
std::vector<json::Value> read_call_records(const std::vector<std::string>& entries) {
  std::vector<json::Value> out;
  for (const std::string& entry : entries) {
    const std::string_view trimmed = text::trim(entry);
    if (trimmed.empty()) continue;
    // The whole entry is tried first, because a pretty-printed value spans several lines. An entry
    // of two lines, each its own object, fails here and yields two records below.
    if (auto whole = parse_value(trimmed)) {
      out.push_back(std::move(*whole));
      continue;
    }
    for (std::string_view line : text::split_lines(trimmed)) {
      line = text::trim(line);
      if (line.empty()) continue;
      if (auto v = parse_value(line)) out.push_back(std::move(*v));
    }
  }
  return out;
}

// Scheme and authority of the endpoint, for the log: never its user
// information, path or query.
std::string loggable_endpoint(const std::string& url) {
  // Rebuilding the text from parsed parts means that user information, path and query are never
  // copied. The port appears only when the parser reports one.
  if (auto u = platform::url::parse(url); u && u->host && u->host->kind != platform::url::HostKind::Empty) {
    std::string out = u->scheme + "://" + u->hostname();
    if (u->port) out += ":" + std::to_string(*u->port);
    return out;
  }
  const std::string plain = platform::http::loggable_url(url);
  std::size_t cut = 0;
  // For an address that does not parse or has no host: the first two slashes belong to "://" and
  // the third opens the path, so the cut falls just before it. With fewer than three slashes the
  // whole text stays.
  for (int slashes = 0; cut < plain.size(); ++cut) {
    if (plain[cut] == '/' && ++slashes == 3) break;
  }
  return plain.substr(0, cut);
}

// The first `n` characters of a text.
std::string first_chars(std::string_view s, std::size_t n) { return std::string(s.substr(0, text::prefix_bytes(s, n))); }

}  // namespace

// The unnamed pointer is never read; its type only selects this overload.
Result<SubmitFeedbackInput> decode_json(const json::Value& v, SubmitFeedbackInput*) {
  json::RecordReader r("struct SubmitFeedbackInput", {"url", "description", "email", "screenshots", "logFile",
                                                      "llmCallInfoJson", "logFiles", "llmCallInfosJson"});
  // The array form may leave off the two list fields at its end.
  json::Value padded;
  // The usual input is read in place; only a short array is copied, since the caller's value is
  // const and cannot be padded.
  const json::Value* from = &v;
  if (v.is_array() && (v.as_array().size() == 6 || v.as_array().size() == 7)) {
    padded = v;
    while (padded.as_array().size() < 8) padded.push(nullptr);
    from = &padded;
  }
  VORELLE_TRY(r.read(*from));
  SubmitFeedbackInput in;
  VORELLE_TRY(r.required(0, in.url));
  VORELLE_TRY(r.required(1, in.description));
  VORELLE_TRY(r.optional(2, in.email));
  // An absent field leaves the list empty. A given one goes through the required reader, so null
  // is not quietly taken for "no screenshots".
  if (r.given(3) != nullptr) VORELLE_TRY(r.required(3, in.screenshots));
  VORELLE_TRY(r.optional(4, in.log_file));
  VORELLE_TRY(r.optional(5, in.llm_call_info_json));
  VORELLE_TRY(r.optional(6, in.log_files));
  VORELLE_TRY(r.optional(7, in.llm_call_infos_json));
  return in;
}

void write_json(std::string& out, const SubmitFeedbackResult& v) {
  json::ObjectWriter(out).field("id", v.id).field("created_at", v.created_at).end();
}

Result<PreparedRequest> prepare_request(const SubmitFeedbackInput& in) {
  // Printed before the checks, so a refused report leaves a line too. Texts are counted in bytes,
  // the two list fields in entries.
  print_line("[feedback] 入参: description_len=" + std::to_string(in.description.size()) +
             ", email=" + std::to_string(in.email ? in.email->size() : 0) +
             ", log_file=" + std::to_string(in.log_file ? in.log_file->size() : 0) +
             ", log_files=" + std::to_string(in.log_files ? in.log_files->size() : 0) +
             ", llm_call_info_json=" + std::to_string(in.llm_call_info_json ? in.llm_call_info_json->size() : 0) +
             ", llm_call_infos_json=" + std::to_string(in.llm_call_infos_json ? in.llm_call_infos_json->size() : 0));
  PreparedRequest req;
  req.url = std::string(text::trim(in.url));
  if (req.url.empty()) return err("Feedback API URL is empty");
  const std::string description(text::trim(in.description));
  if (description.empty()) return err("Description is required");

  // Call details are an extra: text that does not parse leaves this empty and the report still
  // goes out without it.
  std::optional<json::Value> call_info;
  if (in.llm_call_info_json && !blank(*in.llm_call_info_json)) call_info = parse_value(*in.llm_call_info_json);

  std::vector<json::Value> records;
  if (in.llm_call_infos_json) records = read_call_records(*in.llm_call_infos_json);
  if (records.size() > kMaxCallRecords) {
    print_line("[feedback] llm_call_infos 超过 " + std::to_string(records.size()) + " 份，已截断为最近 " +
               std::to_string(kMaxCallRecords) + " 份");
    // Records stand in input order with the newest expected last, so the surplus goes from the
    // front: of 23 records the first 3 are erased and 20 remain.
    records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(kMaxCallRecords));
  }

  std::vector<std::string> log_files;
  if (in.log_files) {
    for (const std::string& f : *in.log_files)
      if (!blank(f)) log_files.emplace_back(text::trim(f));
  }

  // The order of these calls is the key order of the body. Blank or empty optional parts are
  // skipped, so the endpoint sees no empty fields for them.
  json::ObjectWriter w(req.body);
  w.field("description", description);
  if (in.email && !blank(*in.email)) w.field("email", std::string(text::trim(*in.email)));
  if (!in.screenshots.empty()) w.field("screenshots", in.screenshots);
  if (in.log_file && !blank(*in.log_file)) w.field("logFile", *in.log_file);
  if (call_info) w.field("llmCallInfo", *call_info);
  if (!log_files.empty()) w.field("logFiles", log_files);
  if (!records.empty()) w.field("llmCallInfos", records);
  w.end();

  print_line("[feedback] POST " + loggable_endpoint(req.url) + " (description len=" +
             std::to_string(description.size()) + ")");
  return req;
}

Result<SubmitFeedbackResult> post_feedback(const std::string& url, const std::string& body,
                                           const ExchangeOptions& options) {
  platform::http::ClientOptions co;
  co.limits.total = options.total_limit;
  // With no redirects followed, a 3xx answer arrives here as a plain status and ends in the error
  // branch below.
  co.max_redirects = 0;
  auto client = platform::http::Client::create(co);
  if (!client) return err("HTTP client: " + client.error());

  // Only http and https: other schemes would read or send local files.
  auto parsed = platform::url::parse(url);
  if (!parsed) return err("Request failed: invalid URL: " + parsed.error());
  // prepare_request checks only that the address is not empty, and this function can be called
  // without it, so the scheme has to be checked here before the request is opened.
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return err("Request failed: URL scheme is not allowed: " + parsed->scheme);
  }

  platform::http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = body;
  req.max_body_bytes = kMaxAnswerBytes;
  auto exchange = client->open(req);
  if (!exchange) return err("Request failed: " + exchange.failure().text());
  const long status = exchange->status();
  auto raw = exchange->read_to_end();
  if (!raw) return err("Read response: " + raw.failure().text());
  // Broken byte sequences are replaced, so a badly encoded error page can still be logged and
  // quoted.
  const std::string answer = text::utf8_lossy(raw.value());

  if (status >= 200 && status <= 299) {
    print_line("[feedback] API success");
    auto v = json::parse(answer);
    if (!v) return err("Invalid JSON response: " + v.error());
    // The report was taken: an identifier or time missing from the answer
    // is no failure, or the user would send the report again.
    const json::Value* id = v->find("id");
    const json::Value* created = v->find("createdAt");
    SubmitFeedbackResult result;
    result.id = id != nullptr && id->is_string() ? id->as_string() : std::string();
    // The local clock stands in when the answer has no creation time as a string, so the caller
    // gets a time either way.
    result.created_at = created != nullptr && created->is_string() ? created->as_string() : platform::clock::now_rfc3339();
    return result;
  }
  print_line("[feedback] API error HTTP " + std::to_string(status) + " body: " + first_chars(answer, 500));
  // The endpoint's own error text is preferred. An HTML page with status 502 does not parse and
  // falls through to "HTTP 502 " and its first 200 characters.
  if (auto v = json::parse(answer); v && v->is_object()) {
    if (const json::Value* e = v->find("error"); e != nullptr && e->is_string()) return err(e->as_string());
  }
  return err("HTTP " + std::to_string(status) + " " + first_chars(answer, 200));
}

Result<SubmitFeedbackResult> submit_feedback(SubmitFeedbackInput input, const ExchangeOptions& options) {
  auto req = prepare_request(input);
  if (!req) return req.take_error();
  // The closure owns the address and body by move and the options by copy, so it refers to nothing
  // in this frame.
  auto joined = platform::runtime::run_blocking(
      [url = std::move(req->url), body = std::move(req->body), options] { return post_feedback(url, body, options); });
  if (!joined) return err("feedback task: " + joined.error());
  // There are two layers of failure: the one above is the task itself failing, while this value is
  // post_feedback's own Result, passed on unchanged.
  return std::move(joined).value();
}

// Default options give the whole exchange 60 seconds.
Result<SubmitFeedbackResult> submit_feedback_via_backend(SubmitFeedbackInput input) {
  return submit_feedback(std::move(input), ExchangeOptions{});
}

}  // namespace feedback
