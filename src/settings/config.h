#pragma once
// The user-level settings in config.json, directly in the application data
// directory. No cache: every load reads the file, every change rewrites it
// whole through an atomic write.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "types/pdf_figure_extraction_mode.h"
#include "platform/json.h"
#include "platform/result.h"

namespace settings {

// The built-in address of the hosted feedback endpoint, used whenever the
// file holds no (non-blank) feedback_api_url. A build setting.
inline constexpr std::string_view kDefaultFeedbackApiUrl = "https://api.vorelle.app/api/feedback";

// The contents of config.json and the record of both commands. Members in
// writing order; absent members are left out when written.
struct AppConfig {
  static constexpr std::string_view kRecordName = "AppConfig";
  std::optional<std::string> feedback_api_url;
  std::optional<types::PdfFigureExtractionMode> pdf_figure_extraction_mode;
  bool operator==(const AppConfig&) const = default;
};

// Read from an object (or an array of both values): undeclared keys skipped,
// null meaning absent, a key given twice refused ("duplicate field `x`").
platform::Result<AppConfig> decode_json(const platform::json::Value& v, AppConfig*);
// Reads config.json's text the way a reader that decodes straight from text
// does: members in file order, the first fault ends the reading, and every
// message ends with the line and column where the reader stood.
platform::Result<AppConfig> read_config_text(std::string_view text);
// Compact JSON, absent members left out.
void write_json(std::string& out, const AppConfig& c);
// The bytes of config.json: one member per line, two-space indent, no line
// break after the closing brace; "{}" when no member is present.
std::string to_file_text(const AppConfig& c);

// (application data directory)/config.json, or "App data directory not set".
platform::Result<std::filesystem::path> config_path();

// Unicode white space removed at both ends; absent when nothing remains.
std::optional<std::string> normalize_optional_string(const std::optional<std::string>& value);

// The effective settings: the file's record (empty when there is no file)
// with feedback_api_url resolved to a trimmed address or the built-in one.
// The body of get_app_config.
platform::Result<AppConfig> load_app_config_merged();

// Merges the members present in `config` over the effective settings (or
// over the empty record when those cannot be loaded) and writes the file.
platform::Result<void> set_app_config(AppConfig config);

platform::Result<void> write_app_config_file(const AppConfig& config);

}  // namespace settings
