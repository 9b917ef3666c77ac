/*
 * Loads, merges and writes the user-level settings. Reading parses the JSON first and then walks
 * the same text again with Scanner, because the parsed values carry no positions for the error
 * messages. A change runs through set_app_config, which loads the effective settings, lays the
 * given members over them and hands the result to write_app_config_file. No state is kept between
 * calls, so the path and the file are looked up each time.
 */
#include "settings/config.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/fs.h"
#include "platform/text.h"
#include "utils/atomic_write.h"
#include "app/app_log.h"
#include "vector_db/vector_db.h"

namespace settings {

using platform::err;
using platform::Result;
namespace json = platform::json;

namespace {

constexpr std::string_view kFeedbackKey = "feedback_api_url";
constexpr std::string_view kModeKey = "pdf_figure_extraction_mode";

// A configuration is a few hundred bytes; anything near this is not one.
constexpr std::uint64_t kConfigMaxBytes = 4 * 1024 * 1024;

// Steps over the parts of a JSON text that is already known to be valid.
struct Scanner {
  std::string_view t;
  // Byte offset of the next unread byte; each step leaves it just past what was skipped.
  std::size_t i = 0;
  void space() {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  }
  // From the opening quote to just past the closing one.
  void string() {
    // In the loop below a backslash takes the following byte with it, so the escaped quote in
    // "a\"b" does not end the string.
    ++i;
    while (i < t.size() && t[i] != '"') i += t[i] == '\\' ? 2 : 1;
    ++i;
  }
  // Skips leading white space and one value of any kind, leaving i just past its last byte. Nested
  // containers need only a depth count, since the brackets are known to match.
  void value() {
    space();
    if (i >= t.size()) return;
    if (t[i] == '"') return string();
    if (t[i] == '{' || t[i] == '[') {
      int depth = 0;
      do {
        // Strings are skipped whole, so a bracket inside one, as in {"a":"}"}, does not change the
        // depth. The continue goes to the loop condition, where depth is already at least 1.
        if (t[i] == '"') {
          string();
          continue;
        }
        if (t[i] == '{' || t[i] == '[') ++depth;
        if (t[i] == '}' || t[i] == ']') --depth;
        ++i;
      } while (depth > 0 && i < t.size());
      return;
    }
    while (i < t.size() && std::string_view(" \t\r\n,]}").find(t[i]) == std::string_view::npos) ++i;
  }
};

}  // namespace

Result<AppConfig> read_config_text(std::string_view text) {
  // Has to succeed before the scan: Scanner checks no syntax and would lose its place in malformed
  // text.
  auto value = json::parse_with_position(text);
  if (!value) return value.take_error();

  Scanner s{text};
  if (text.substr(0, 3) == "\xEF\xBB\xBF") s.i = 3;  // the reader skips a byte-order mark
  s.space();
  const std::size_t start = s.i;
  if (!value->is_object()) {
    s.value();
    auto decoded = json::decode<AppConfig>(*value);
    // The position is the last byte of the value: for the text [1] the scan ends at offset 3 and
    // offset 2 is reported. The fallback to start keeps the offset from falling before the value.
    if (!decoded) return err(decoded.error() + json::at_line_column(text, s.i > start ? s.i - 1 : start));
    return decoded;
  }

  AppConfig c;
  bool seen[2] = {false, false};
  ++s.i;  // '{'
  // Scanner and members advance together, one key and one value per pass, so this relies on
  // as_object giving the members in text order, repeated keys included.
  for (const json::Member& m : value->as_object()) {
    s.space();
    s.string();
    // Offset of the key's closing quote. In {"x": 12} the key ends at offset 3 and the value,
    // measured the same way below, at offset 7, the digit 2.
    const std::size_t key_end = s.i - 1;
    s.space();
    ++s.i;  // ':'
    s.value();
    const std::size_t value_end = s.i - 1;
    s.space();
    ++s.i;  // ',' or '}'

    int field = m.first == kFeedbackKey ? 0 : m.first == kModeKey ? 1 : -1;
    // An undeclared key is skipped only after the scanner has passed its value, so the next pass
    // starts at the next member.
    if (field < 0) continue;
    // Checked before decoding, so a repeated key is reported as a duplicate even when its second
    // value is also of the wrong type. A first value of null counts as seen too.
    if (seen[field]) return err("duplicate field `" + m.first + "`" + json::at_line_column(text, key_end));
    seen[field] = true;
    std::string fault;
    if (field == 0) {
      auto r = json::decode<std::optional<std::string>>(m.second);
      if (r)
        c.feedback_api_url = std::move(r).value();
      else
        fault = r.error();
    } else {
      auto r = json::decode<std::optional<types::PdfFigureExtractionMode>>(m.second);
      if (r)
        c.pdf_figure_extraction_mode = *r;
      else
        fault = r.error();
    }
    if (!fault.empty()) return err(fault + json::at_line_column(text, value_end));
  }
  return c;
}

// The unnamed pointer parameter carries no data; it only selects the overload for AppConfig.
Result<AppConfig> decode_json(const json::Value& v, AppConfig*) {
  // The order of this list sets the indexes 0 and 1 passed to optional below; change them
  // together.
  json::RecordReader r("struct AppConfig", {kFeedbackKey, kModeKey});
  if (auto ok = r.read(v); !ok) return ok.take_error();
  AppConfig c;
  if (auto ok = r.optional(0, c.feedback_api_url); !ok) return ok.take_error();
  if (auto ok = r.optional(1, c.pdf_figure_extraction_mode); !ok) return ok.take_error();
  return c;
}

void write_json(std::string& out, const AppConfig& c) {
  json::ObjectWriter w(out);
  w.omittable(kFeedbackKey, c.feedback_api_url);
  w.omittable(kModeKey, c.pdf_figure_extraction_mode);
  w.end();
}

std::string to_file_text(const AppConfig& c) {
  std::string out = "{";
  bool first = true;
  auto member = [&](std::string_view key, std::string_view value) {
    // The separator is written before each member, so no comma can follow the last one.
    out += first ? "\n  " : ",\n  ";
    first = false;
    json::write_string(out, key);
    out += ": ";
    json::write_string(out, value);
  };
  if (c.feedback_api_url) member(kFeedbackKey, *c.feedback_api_url);
  if (c.pdf_figure_extraction_mode)
    member(kModeKey, types::to_string(*c.pdf_figure_extraction_mode));
  // Without a member the braces stay together as "{}".
  if (!first) out += "\n";
  out += "}";
  return out;
}

Result<std::filesystem::path> config_path() {
  auto dir = app::get_app_data_dir();
  if (!dir) return err(app::kAppDataDirNotSet);
  return *dir / "config.json";
}

std::optional<std::string> normalize_optional_string(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  // A view into the caller's string, copied before it is returned.
  std::string_view trimmed = platform::text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<AppConfig> load_app_config_merged() {
  auto path = config_path();
  if (!path) return err(app::kAppDataDirNotSet);

  AppConfig config;
  // A file whose metadata cannot be read (above all a missing one) means
  // "nothing configured", not a failure.
  if (platform::fs::metadata_readable(*path)) {
    auto text = platform::fs::read_text_file(*path, kConfigMaxBytes);
    if (!text) return err("Failed to read config: " + text.error());
    auto decoded = read_config_text(*text);
    if (!decoded) return err("Invalid config JSON: " + decoded.error());
    config = std::move(decoded).value();
  }

  // A missing, null or blank address falls back to the built-in one, so the returned record always
  // has feedback_api_url set.
  std::string url = normalize_optional_string(config.feedback_api_url)
                        .value_or(std::string(kDefaultFeedbackApiUrl));
  app::app_log::app_log("[config] resolve_feedback_api_url result: " + url);
  config.feedback_api_url = url;
  app::app_log::app_log("[config] get_app_config loaded final: feedback_api_url=" +
                              platform::fs::debug_quote(url));
  return config;
}

Result<void> set_app_config(AppConfig config) {
  // A file that cannot be read or parsed is replaced rather than blocking
  // every change.
  auto loaded = load_app_config_merged();
  AppConfig merged = loaded ? std::move(loaded).value() : AppConfig{};
  // Absent members keep their loaded value. That value is the resolved address, so a change of the
  // mode alone also writes feedback_api_url to the file. A given address is stored as it is and
  // trimmed at the next load.
  if (config.feedback_api_url) merged.feedback_api_url = std::move(config.feedback_api_url);
  if (config.pdf_figure_extraction_mode)
    merged.pdf_figure_extraction_mode = config.pdf_figure_extraction_mode;
  return write_app_config_file(merged);
}

Result<void> write_app_config_file(const AppConfig& config) {
  auto path = config_path();
  if (!path) return err(app::kAppDataDirNotSet);
  auto written = utils::atomic_write::atomic_write(*path, to_file_text(config));
  if (!written) return err("Write config: " + written.error());
  return {};
}

}  // namespace settings
