#pragma once
// What the user reads when a preview compile fails: the error lines picked
// out of the engine's log, fixed advice for the common failures (an empty
// document, fonts that cannot show some characters, a theorem environment
// that is not defined, an undefined command, a stray math character), the
// lines of the compiled source around the failing one, and for font failures
// a block of facts for support. The last failed source and log are kept in
// the application's "logs" folder.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace latex::failure {

inline constexpr std::size_t kSummaryMaxBytes = 3500;
inline constexpr std::size_t kLogCopyMaxBytes = 12000;

inline constexpr const char* kEmptyDocumentMessage =
    "LaTeX compilation failed: the document is empty. Add some content between \\begin{document} and "
    "\\end{document} before compiling.";

// The command that restarts a development build fully, and the development
// tree's application folder, as the advice names them.
inline constexpr const char* kDevRestartCommand = "scripts/setup";

bool is_tectonic_noise_line(std::string_view line);
std::string summarize_tectonic_failure_log(std::string_view log);
bool tectonic_log_indicates_font_lookup_failure(std::string_view log);
// "could not represent character" plus "Missing character:" occurrences.
std::size_t missing_glyph_count(std::string_view log);
bool names_undefined_control_sequence(std::string_view log);
// "TeX log (line N): context" for the first undefined command with a line.
std::optional<std::string> latex_undefined_cs_hint(std::string_view log);
// The compiled source around the line the log reports. When TeX stopped
// inside a file that the document loads (a class, a package, the
// bibliography), the excerpt names that file and its line and shows the
// document's line that loads it.
std::optional<std::string> latex_error_line_context(std::string_view log, std::string_view compiled_source);
// The files TeX had open when it met the log's first error ("! ..."), from
// the outermost (the document) to the one it was reading, as the log names
// them in its parenthesised file list.
std::vector<std::string> tex_files_open_at_error(std::string_view log);
// Whether a word after "(" in a TeX log names a file: a path, or a name with
// an extension of TeX's files.
bool looks_like_tex_file(std::string_view token);
std::string latex_compile_diagnostics_block(const std::filesystem::path& engine,
                                            const std::vector<std::filesystem::path>& caches, std::string_view log,
                                            const std::optional<std::filesystem::path>& saved_tex);
// Writes logs/last-preview-compile.tex; its path, or nothing when there is no
// application data directory or the write fails.
std::optional<std::filesystem::path> save_failed_preview_tex(std::string_view compiled_source);
// The log as kept in logs/last-preview-tectonic.log: at most 12,000 bytes,
// cut on a character boundary, then "…\n(truncated)".
std::string log_copy_text(std::string_view log);

// The messages of the attempt ladder.
std::string first_attempt_font_message(std::string_view log);  // the first attempt's font lookup failure
std::string background_failure_message(std::string_view log);
std::string retry_font_message(std::string_view log);  // the font lookup failure after the retry

// The message of a compile whose attempts all failed, made from the first
// attempt's log and compiled source; writes the two copies and two log lines.
std::string final_failure_report(std::string_view log, std::string_view compiled_source,
                                 const std::filesystem::path& engine,
                                 const std::vector<std::filesystem::path>& caches, std::string_view request_source);

}  // namespace latex::failure
