/*
 * Keeps the application settings in config.json inside the app data directory and converts them
 * between JSON and AppConfig. Reading goes from config_path through the UTF-8 check and the parser
 * to decode_json, then settles the feedback address. Changing a setting first loads the stored
 * values, lays the given fields over them and writes the whole file again through to_file_text.
 */
#include "commands/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/fs.h"
#include "platform/text.h"
#include "utils/atomic_write.h"
#include "vector_db/app_log.h"
#include "vector_db/vector_db.h"

namespace commands::config {

using platform::err;
using platform::Result;
namespace json = platform::json;

namespace {

constexpr std::string_view kFeedbackKey = "feedback_api_url";
constexpr std::string_view kModeKey = "pdf_figure_extraction_mode";

// The whole file as text, or the cause of the failure.
Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto data = platform::fs::read_file(path);
  if (!data) return data;
  if (!platform::text::is_valid_utf8(*data)) return err("stream did not contain valid UTF-8");
  return data;
}

}  // namespace

Result<AppConfig> decode_json(const json::Value& v, AppConfig*) {
  // The numbers 0 and 1 below are positions in this key list, so the list and the calls must
  // change together.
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

// Builds the file with one indented line per field that is set. With only the mode set there is
// one member and no comma; with nothing set the result is just the two braces.
std::string to_file_text(const AppConfig& c) {
  std::string out = "{";
  bool first = true;
  auto member = [&](std::string_view key, std::string_view value) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    json::write_string(out, key);
    out += ": ";
    json::write_string(out, value);
  };
  if (c.feedback_api_url) member(kFeedbackKey, *c.feedback_api_url);
  if (c.pdf_figure_extraction_mode)
    member(kModeKey, pdf_import::types::to_string(*c.pdf_figure_extraction_mode));
  if (!first) out += "\n";
  out += "}";
  return out;
}

Result<std::filesystem::path> config_path() {
  auto dir = vector_db::get_app_data_dir();
  if (!dir) return err(vector_db::kAppDataDirNotSet);
  return *dir / "config.json";
}

// Absent, empty and blank text all become absent, so the caller needs only one fallback.
std::optional<std::string> normalize_optional_string(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view trimmed = platform::text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// On success feedback_api_url always holds a value, while the extraction mode may stay absent. A
// file that is there but cannot be read, parsed or decoded is an error.
Result<AppConfig> load_app_config_merged() {
  auto path = config_path();
  if (!path) return err(vector_db::kAppDataDirNotSet);

  AppConfig config;
  struct stat st;
  // A file whose metadata cannot be read (above all a missing one) means
  // "nothing configured", not a failure.
  if (::stat(path->c_str(), &st) == 0) {
    auto text = read_text_file(*path);
    if (!text) return err("Failed to read config: " + text.error());
    auto value = json::parse_with_position(*text);
    if (!value) return err("Invalid config JSON: " + value.error());
    auto decoded = json::decode<AppConfig>(*value);
    if (!decoded) return err("Invalid config JSON: " + decoded.error());
    config = std::move(decoded).value();
  }

  std::string url = normalize_optional_string(config.feedback_api_url)
                        .value_or(std::string(kDefaultFeedbackApiUrl));
  vector_db::app_log::app_log("[config] resolve_feedback_api_url result: " + url);
  config.feedback_api_url = url;
  vector_db::app_log::app_log("[config] get_app_config loaded final: feedback_api_url=" +
                              platform::fs::debug_quote(url));
  return config;
}

// An absent field means keep the stored value, so this call cannot clear a field. Loading fills in
// the default address, so changing only the mode when no file exists yet writes both members.
Result<void> set_app_config(AppConfig config) {
  // A file that cannot be read or parsed is replaced rather than blocking
  // every change.
  auto loaded = load_app_config_merged();
  // Loading also fails when the data directory is not set; the write below looks the directory up
  // again and reports that case.
  AppConfig merged = loaded ? std::move(loaded).value() : AppConfig{};
  if (config.feedback_api_url) merged.feedback_api_url = std::move(config.feedback_api_url);
  if (config.pdf_figure_extraction_mode)
    merged.pdf_figure_extraction_mode = config.pdf_figure_extraction_mode;
  return write_app_config_file(merged);
}

Result<void> write_app_config_file(const AppConfig& config) {
  auto path = config_path();
  if (!path) return err(vector_db::kAppDataDirNotSet);
  auto written = utils::atomic_write::atomic_write(*path, to_file_text(config));
  if (!written) return err("Write config: " + written.error());
  return {};
}

}  // namespace commands::config
