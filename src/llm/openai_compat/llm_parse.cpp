/*
 * Holds the text work around a request: building addresses, serialising the body and picking facts
 * from it, decoding the answer, wording errors and preparing values for the log. The functions
 * keep no state and do no input or output. Malformed JSON or an unknown charset leads to a plainer
 * result instead of a failure.
 */
#include "llm/openai_compat/llm_parse.h"

#include "platform/fs.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace llm::openai_compat::llm_parse {

namespace json = platform::json;

namespace {

std::string_view without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  // Every slash at the end goes, so "v1//" gives "v1" and joining a path cannot double the slash.
  // The view points into the caller's text.
  return s;
}

// The first `n` characters of the text.
std::string first_chars(std::string_view s, std::size_t n) {
  return std::string(s.substr(0, platform::text::prefix_bytes(s, n)));
}

const std::string* string_member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const json::Value* m = v.find(key);
  // The pointer refers into the given value and is valid only while that value lives.
  return m && m->is_string() ? &m->as_string() : nullptr;
}

}  // namespace

std::string chat_completions_url(std::string_view base_url) {
  std::string_view base = without_trailing_slashes(base_url);
  // These bases are complete endpoints and get no suffix. The slashes are cut first, so
  // "/api/llm/kimi/" matches as well.
  for (std::string_view complete : {"/api/llm/kimi", "/api/llm/deepseek", "/api/llm/openai", "/api/llm/autocomplete"})
    if (base.ends_with(complete)) return std::string(base);
  return std::string(base) + "/chat/completions";
}

std::string embeddings_url(std::string_view base_url) {
  return std::string(without_trailing_slashes(base_url)) + "/embeddings";
}

std::string http_error_message(std::uint16_t status, std::string_view body) {
  std::string head = "HTTP " + std::to_string(status) + ": ";
  // The fallback when the body is not JSON or names no message: its first 800 characters. A
  // message found below replaces it and is not shortened.
  std::string base = head + first_chars(body, 800);
  auto parsed = json::parse(body);
  if (parsed) {
    const json::Value& v = *parsed;
    const json::Value* error = v.is_object() ? v.find("error") : nullptr;
    // The most specific text wins: "error" as a string, then the message inside an "error" object,
    // then a message at the top level.
    const std::string* message = string_member(v, "error");
    if (!message && error) message = string_member(*error, "message");
    if (!message) message = string_member(v, "message");
    if (message) base = head + *message;
    const std::string* code = string_member(v, "code");
    if (!code && error) code = string_member(*error, "code");
    // The code is added unless the text already contains it. Status 401 with message "Bad key" and
    // code "E1" gives "HTTP 401: Bad key [E1]"; a code "401" is left out, since the head shows it.
    if (code && !code->empty() && base.find(*code) == std::string::npos) base += " [" + *code + "]";
  }
  // The status already says the limit was hit, so no marker is added.
  if (status == 429) return base;
  std::string lower = platform::text::ascii_lower(body);
  // Searches the whole body, not the chosen message, so a hint in another member counts too. The
  // English words are matched in any ASCII case.
  bool quota = body.find("VORELLE_QUOTA_EXCEEDED") != std::string_view::npos ||
               lower.find("quota") != std::string::npos || lower.find("rate limit") != std::string::npos ||
               body.find("超出") != std::string_view::npos || body.find("次数") != std::string_view::npos;
  return quota ? "VORELLE_QUOTA_EXCEEDED: " + base : base;
}

// Cuts first and escapes afterwards, so the limit applies to characters of the original and the
// result may be longer. "abcdef" with a limit of 4 gives "abcd" and a note of 6 characters in
// total. The escapes keep a payload from spreading over several log lines.
std::string clip_payload_for_app_log(std::string_view text, std::size_t max_chars) {
  std::size_t total = platform::text::char_count(text);
  std::string clipped = first_chars(text, max_chars);
  if (total > max_chars) clipped += " … [truncated total_chars=" + std::to_string(total) + "]";
  std::string out;
  out.reserve(clipped.size());
  for (char c : clipped) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

std::string optional_field(const std::optional<std::string>& value) {
  if (!value) return "None";
  // The wrapper keeps an empty value distinct from an absent one.
  return "Some(" + platform::fs::debug_quote(*value) + ")";
}

std::string header_field(const std::optional<std::string>& value) {
  if (!value) return "-";
  for (char c : *value) {
    unsigned char u = static_cast<unsigned char>(c);
    // One byte outside tab and printable ASCII replaces the whole value, so a line break or
    // control character in a header cannot reach the log.
    if (u != '\t' && (u < 0x20 || u > 0x7e)) return "-";
  }
  return *value;
}

// Sorted keys give equal bodies the same bytes, whatever order the front end used.
std::string request_body_bytes(const json::Value& body) { return json::to_compact_sorted(body); }

BodyFacts body_facts(const json::Value& body) {
  BodyFacts f;
  f.thinking = "(none)";
  // A model that is missing or not a string leaves the field at its default; a wrong type is no
  // error here.
  if (const std::string* model = string_member(body, "model")) f.model = *model;
  if (body.is_object()) {
    if (const json::Value* thinking = body.find("thinking"))
      if (const std::string* type = string_member(*thinking, "type")) f.thinking = *type;
    if (const json::Value* stream = body.find("stream"); stream && stream->is_bool()) f.stream = stream->as_bool();
  }
  return f;
}

std::string body_text_lossy(std::string_view bytes, const std::optional<std::string>& content_type) {
  if (content_type) {
    // The value of a "charset" parameter, without quotes.
    std::string lower = platform::text::ascii_lower(*content_type);
    auto at = lower.find("charset=");
    if (at != std::string::npos) {
      // Lower-casing ASCII keeps the length, so a position found in the copy fits the original; 8
      // is the length of "charset=". From 'text/plain; Charset="GBK"; x=1' this takes the quoted
      // part up to the semicolon, and the steps below reduce it to "gbk".
      std::string_view rest = std::string_view(*content_type).substr(at + 8);
      rest = rest.substr(0, rest.find(';'));
      rest = platform::text::trim(rest);
      if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
      std::string label = platform::text::ascii_lower(rest);
      if (!label.empty() && label != "utf-8" && label != "utf8") {
        // A label that cannot be decoded falls through to the lossy UTF-8 reading, so the caller
        // still gets text.
        if (auto decoded = platform::unicode::decode_charset(bytes, label)) return *decoded;
      }
    }
  }
  return platform::text::utf8_lossy(bytes);
}

}  // namespace llm::openai_compat::llm_parse
