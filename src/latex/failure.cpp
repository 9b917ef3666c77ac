/*
 * Turns the TeX engine's log of a failed compile, with the source that was compiled, into the text
 * the user reads. final_failure_report is the centre: it gathers facts from the log, writes the
 * copies and the app log, then returns the first message whose test fits, so the order of its
 * tests decides which advice wins. The helpers search the log as plain text or walk its
 * parentheses to learn which file TeX was reading. They share no state in memory; what outlasts a
 * call, apart from patterns built once, is the files in the "logs" folder, which the next failure
 * overwrites.
 */
#include "latex/failure.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "latex/engine.h"
#include "latex/preview_fix.h"
#include "latex/scan.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "app/app_log.h"
#include "app/locations.h"
#include "vector_db/vector_db.h"

namespace fs = std::filesystem;

namespace latex::failure {

namespace {

using scan::contains;
using platform::text::starts_with;

// Counts matches that do not overlap, since the search goes on behind each hit. `part` must not be
// empty: the step would then be zero and the loop would never end.
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The text cut back to a character boundary at or before `max_bytes`.
std::string_view cut_at(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  return text.substr(0, platform::text::floor_char_boundary(text, max_bytes));
}

// Digits read as an unsigned decimal number; nothing for an empty run, a
// digit outside ASCII or a value too large.
std::optional<std::uint64_t> parse_line_number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (!scan::is_ascii_digit(c)) return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `n` cannot wrap. With n = 1844674407370955161 a digit 5 still
    // fits and gives the largest 64-bit value, while a digit 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Only names the folder and does not create it; save_failed_preview_tex does that before the first
// write.
std::optional<fs::path> logs_dir() {
  auto data = app::get_app_data_dir();
  if (!data) return std::nullopt;
  return *data / "logs";
}

bool write_whole(const fs::path& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the file is closed after a short write too. Its result counts
  // because buffered bytes may reach the disk only here, and a full disk can show up this late.
  return std::fclose(f) == 0 && ok;
}

std::string excerpt_line(std::size_t number, std::string_view text, bool marked) {
  char num[32];
  std::snprintf(num, sizeof num, "%4zu", number);
  std::string out = marked ? ">> " : "   ";
  out += num;
  out += " | ";
  out += text;
  out += '\n';
  return out;
}

}  // namespace

// Tests the trimmed line, so indentation does not matter. A blank line counts as noise too.
bool is_tectonic_noise_line(std::string_view line) {
  const std::string_view t = platform::text::trim(line);
  if (t.empty() || starts_with(t, "Fontconfig error:") || contains(t, "fontconfig error:") ||
      starts_with(t, "note: Running") || contains(t, "is deprecated.")) {
    return true;
  }
  // Both parts are needed: the parenthesis marks TeX's list of opened files, and the extension
  // keeps other bracketed lines. "(/x/article.cls" is dropped, while "(./main.tex" stays.
  return starts_with(t, "(") &&
         (contains(t, ".sty") || contains(t, ".cls") || contains(t, ".def") || contains(t, ".cfg"));
}

// Collects two lists in one pass: `plain` has each line that is not noise, `kept` only those that
// look like an error or its context. The views point into `log`, which has to stay alive until the
// text is joined.
std::string summarize_tectonic_failure_log(std::string_view log) {
  std::vector<std::string_view> kept, plain;
  for (std::string_view raw : platform::text::split_lines(log)) {
    const std::string_view line = platform::text::trim(raw);
    if (line.empty() || is_tectonic_noise_line(line)) continue;
    plain.push_back(line);
    if (starts_with(line, "!") || contains(line, "LaTeX Error") || contains(line, "error:") ||
        contains(line, "Error:") || contains(line, "Fatal error") || contains(line, "Emergency stop") ||
        contains(line, "undefined control sequence") || contains(line, "Undefined control sequence") ||
        contains(line, "main.tex:") || starts_with(line, "l.") ||
        (contains(line, "Warning") && contains(line, "undefined"))) {
      kept.push_back(line);
    }
  }
  // With no recognisable error line, the last twelve plain lines stand in, as a run's final words
  // tend to lie nearest the failure. Of 20 plain lines, indexes 8 to 19 are taken; a log of
  // nothing but noise leaves the summary empty, which callers test for.
  if (kept.empty()) kept.assign(plain.size() > 12 ? plain.end() - 12 : plain.begin(), plain.end());
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '\n';
    out += kept[i];
  }
  if (out.size() > kSummaryMaxBytes) {
    // Cuts on a character boundary so that the text stays valid UTF-8. The start is kept, and the
    // note is added after the cut, so the result can be slightly longer than kSummaryMaxBytes.
    out.resize(cut_at(out, kSummaryMaxBytes).size());
    out += "\n… (log truncated)";
  }
  return out;
}

// Both phrases must occur, though not on the same line: "fontspec Error" alone also covers other
// complaints of that package.
bool tectonic_log_indicates_font_lookup_failure(std::string_view log) {
  return contains(log, "fontspec Error") && contains(log, "cannot be found");
}

std::size_t missing_glyph_count(std::string_view log) {
  return occurrences(log, "could not represent character") + occurrences(log, "Missing character:");
}

bool names_undefined_control_sequence(std::string_view log) {
  return contains(log, "Undefined control sequence") || contains(log, "undefined control sequence");
}

std::optional<std::string> latex_undefined_cs_hint(std::string_view log) {
  static const auto re = scan::fixed_pattern("(?m)! Undefined control sequence\\.\\s*\\r?\\nl\\.(\\d+)\\s*(.*)$");
  auto m = re.captures(log);
  if (!m) return std::nullopt;
  const std::string_view context = platform::text::trim(scan::group(*m, 2));
  if (context.empty()) return std::nullopt;
  return "TeX log (line " + std::string(scan::group(*m, 1)) + "): " + std::string(context);
}

// Replays the log's parentheses as a stack: "(" pushes, ")" pops, and what is left at the first
// error is still open. For "(./main.tex (/x/article.cls (see there)" followed by "! ..." the
// result is "./main.tex", "/x/article.cls". If no line starts with "! ", the result is whatever is
// open at the end of the log.
std::vector<std::string> tex_files_open_at_error(std::string_view log) {
  // TeX wraps its log lines at 79 characters; a line of exactly that length
  // goes on in the next one, a file name included.
  constexpr std::size_t kWrapChars = 79;
  struct Open {
    std::string file;  // empty for a parenthesis of a message
  };
  std::vector<Open> stack;
  std::string line;
  auto read_line = [&stack](std::string_view l) {
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (l[i] == ')') {
        // A ")" with nothing open is ignored, as messages may contain unpaired ones.
        if (!stack.empty()) stack.pop_back();
        continue;
      }
      if (l[i] != '(') continue;
      std::size_t j = i + 1;
      while (j < l.size() && l[j] != ' ' && l[j] != '(' && l[j] != ')' && l[j] != '\t') ++j;
      const std::string_view token = l.substr(i + 1, j - i - 1);
      // Parentheses that name no file are pushed as well, with an empty name. Otherwise the ")"
      // that ends a remark such as "(see there)" would close the file around it.
      stack.push_back({looks_like_tex_file(token) ? std::string(token) : std::string()});
      // Steps back by one so that the loop's ++i lands on the character that ended the token. In
      // "(a.sty)" that is the ")", which must still be seen to close the file.
      i = j - 1;
    }
  };
  for (std::string_view raw : platform::text::split_lines(log)) {
    line.append(raw);
    // Counts characters, not bytes, so a wrapped line with accented letters is recognised too. The
    // piece stays in `line` and the next one is appended to it before anything is read.
    if (platform::text::char_count(raw) == kWrapChars) continue;
    // Checked on the joined line and before read_line, so parentheses in the error's own text do
    // not disturb the stack.
    if (starts_with(line, "! ")) break;
    read_line(line);
    line.clear();
  }
  std::vector<std::string> files;
  for (const Open& o : stack)
    if (!o.file.empty()) files.push_back(o.file);
  return files;
}

// A path prefix is enough by itself, whatever the extension. A bare name needs one of the listed
// extensions with something before it: "article.cls" passes, "see" and ".cls" do not.
bool looks_like_tex_file(std::string_view token) {
  if (token.empty()) return false;
  if (starts_with(token, "/") || starts_with(token, "./") || starts_with(token, "../")) return true;
  static constexpr std::string_view kExtensions[] = {".tex", ".sty", ".cls", ".clo", ".def", ".cfg", ".fd", ".ltx",
                                                     ".aux", ".bbl", ".toc", ".lof", ".lot", ".out", ".nav", ".snm",
                                                     ".bst", ".dfu", ".ldf", ".cbx", ".bbx", ".lbx", ".mkii"};
  for (std::string_view ext : kExtensions)
    if (token.size() > ext.size() && token.ends_with(ext)) return true;
  return false;
}

namespace {

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_main_source(std::string_view path) {
  return path == "main.tex" || path == "./main.tex" || path.ends_with("/main.tex");
}

// The line (1-based) of the compiled source that makes TeX read `file`: the
// \documentclass, \usepackage or \RequirePackage line naming its package,
// the \input or \include line naming it, or for the files LaTeX writes
// itself the command that reads them back. 0 when no line does.
std::size_t loading_line(std::string_view file, const std::vector<std::string_view>& lines) {
  const std::string_view name = base_name(file);
  // The first dot splits the name: "./parts/intro.tex" gives the stem "intro" and the extension
  // ".tex". With no dot the whole name is the stem.
  const std::size_t dot = name.find('.');
  const std::string_view stem = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
  std::vector<std::string_view> commands;
  if (ext == ".aux") {
    commands = {"\\begin{document}"};
  } else if (ext == ".bbl") {
    commands = {"\\bibliography{", "\\printbibliography", "\\bibliography "};
  } else if (ext == ".toc") {
    commands = {"\\tableofcontents"};
  } else if (ext == ".lof") {
    commands = {"\\listoffigures"};
  } else if (ext == ".lot") {
    commands = {"\\listoftables"};
  }
  // Generated files of the main document are not named in its source, so their command is looked
  // for instead and the search by name is skipped. A file such as "intro.aux" has another stem and
  // goes on to that search.
  if (!commands.empty() && stem == "main") {
    for (std::size_t i = 0; i < lines.size(); ++i)
      for (std::string_view c : commands)
        if (scan::contains(lines[i], c)) return i + 1;
    return 0;
  }
  // A line that loads files by name: the stem stands there as a whole name
  // (between braces, commas or spaces, or with its extension).
  static constexpr std::string_view kLoaders[] = {"\\documentclass", "\\usepackage", "\\RequirePackage",
                                                  "\\LoadClass",     "\\input",      "\\include",
                                                  "\\usetheme",      "\\usetikzlibrary", "\\usepgfplotslibrary"};
  auto names_stem = [&](std::string_view line, std::size_t from) {
    for (std::size_t at = line.find(stem, from); at != std::string_view::npos; at = line.find(stem, at + 1)) {
      const char before = at > 0 ? line[at - 1] : ' ';
      const std::size_t after_at = at + stem.size();
      const char after = after_at < line.size() ? line[after_at] : ' ';
      const bool starts = before == '{' || before == ',' || before == ' ' || before == '/' || before == '.';
      const bool ends = after == '}' || after == ',' || after == ' ' || after == '.';
      if (starts && ends) return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t comment = line.find('%');
    // Drops the comment part, so that a loading command that is commented out is not reported as
    // the one TeX ran.
    const std::string_view code = comment == std::string_view::npos ? line : line.substr(0, comment);
    for (std::string_view loader : kLoaders) {
      const std::size_t at = code.find(loader);
      // Searches from behind the command to the end of the line, so one line with several loading
      // commands is covered from the first of them.
      if (at != std::string_view::npos && names_stem(code, at + loader.size())) return i + 1;
    }
  }
  return 0;
}

std::string excerpt_around(const std::vector<std::string_view>& lines, std::uint64_t n) {
  std::string out;
  const std::uint64_t from = n > 3 ? n - 3 : 1;
  const std::uint64_t to = std::min<std::uint64_t>(n + 2, lines.size());
  for (std::uint64_t i = from; i <= to; ++i) out += excerpt_line(i, lines[i - 1], i == n);
  return out;
}

}  // namespace

// Finds the line number in two steps. "main.tex:N:" is preferred because it names the document
// itself; "l.N" is the fallback, and its file has to be worked out from the open files.
std::optional<std::string> latex_error_line_context(std::string_view log, std::string_view compiled_source) {
  static const auto file_line = scan::fixed_pattern("main\\.tex:(\\d+):");
  static const auto tex_line = scan::fixed_pattern("(?m)^l\\.(\\d+)\\s");
  std::optional<std::uint64_t> n;
  bool from_file_line = false;
  if (auto m = file_line.captures(log)) {
    n = parse_line_number(scan::group(*m, 1));
    // Stays false when the digits do not fit a number, so that the "l.N" found afterwards is still
    // checked against the open files.
    from_file_line = n.has_value();
  }
  if (!n) {
    if (auto m = tex_line.captures(log)) n = parse_line_number(scan::group(*m, 1));
  }
  // Zero is refused because lines count from 1 and the excerpts index with `i - 1`.
  if (!n || *n == 0) return std::nullopt;
  const std::vector<std::string_view> lines = platform::text::split_lines(compiled_source);
  if (lines.empty()) return std::nullopt;
  const std::uint64_t total = lines.size();

  // TeX's "l.N" counts lines of the file it was reading when it stopped,
  // which may be a class or package file rather than the document.
  if (!from_file_line) {
    const std::vector<std::string> files = tex_files_open_at_error(log);
    if (!files.empty() && !is_main_source(files.back())) {
      std::size_t first = 0;  // the file that the document itself loads
      while (first < files.size() && is_main_source(files[first])) ++first;
      std::string out = "TeX stopped in " + std::string(base_name(files.back())) + " (its line " +
                        std::to_string(*n) + ")";
      // Names the chain from the inside out, leaving out the innermost file and the document. With
      // main.tex, article.cls and size10.clo open, `first` is 1 and the text reads "TeX stopped in
      // size10.clo (its line N), loaded by article.cls".
      for (std::size_t i = files.size() - 1; i-- > first;) out += ", loaded by " + std::string(base_name(files[i]));
      const std::size_t loader = first < files.size() ? loading_line(files[first], lines) : 0;
      if (loader == 0) return out + ", a file the document loads.\n";
      out += ", which the document loads at line " + std::to_string(loader) + ":\n";
      return out + excerpt_around(lines, loader);
    }
  }
  std::string out;
  if (*n <= total) {
    out = "Compiled source near line " + std::to_string(*n) + ":\n";
    out += excerpt_around(lines, *n);
  } else {
    out = "TeX reported line " + std::to_string(*n) + ", but compiled source has only " + std::to_string(total) +
          " lines (showing tail):\n";
    // The tail is at most nine lines: of 20 lines, 12 to 20 are shown with the last one marked,
    // and a source of nine or fewer is shown whole.
    const std::uint64_t from = total > 9 ? total - 8 : 1;
    for (std::uint64_t i = from; i <= total; ++i) out += excerpt_line(i, lines[i - 1], i == total);
  }
  return out;
}

// Facts that cannot be found out are left out or said to be missing, so a failed lookup does not
// lose the rest of the block. It ends with the log summary, which is why the font messages do not
// add one themselves.
std::string latex_compile_diagnostics_block(const fs::path& engine, const std::vector<fs::path>& caches,
                                            std::string_view log, const std::optional<fs::path>& saved_tex) {
  std::string out = "\n\n--- Diagnostics (for support) ---\n";
  out += "tectonic: " + engine.string() + "\n";
  if (caches.empty()) {
    out += "TeX caches: (none found — run ./scripts/download_tectonic.sh)\n";
  } else {
    out += "TeX caches (" + std::to_string(caches.size()) + "):\n";
    for (std::size_t i = 0; i < caches.size(); ++i) {
      out += "  " + std::to_string(i + 1) + ". " + caches[i].string() +
             " (bundle_files=" + std::to_string(engine::count_files_recursive(caches[i] / "files")) +
             ", cjk_warmup=" + (engine::has_warmup_marker(caches[i]) ? "true" : "false") + ")\n";
    }
  }
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (!ec && !cwd.empty()) out += "cwd: " + cwd.string() + "\n";
  if (auto exe = app::executable_path()) out += "exe: " + exe->string() + "\n";
  // The app log is named only beside a saved source, since both lie in the same folder.
  if (saved_tex) {
    out += "saved TeX: " + saved_tex->string() + "\n";
    if (auto data = app::get_app_data_dir()) out += "app log: " + (*data / "logs" / "app.log").string() + "\n";
  }
  const std::string summary = summarize_tectonic_failure_log(log);
  if (!summary.empty()) out += "\nTectonic log (summary):\n" + summary;
  return out;
}

std::optional<fs::path> save_failed_preview_tex(std::string_view compiled_source) {
  auto dir = logs_dir();
  if (!dir) return std::nullopt;
  std::error_code ec;
  // The error is not read here: if the folder could not be made, opening the file below fails and
  // the caller gets nothing.
  fs::create_directories(*dir, ec);
  const fs::path path = *dir / "last-preview-compile.tex";
  if (!write_whole(path, compiled_source)) return std::nullopt;
  return path;
}

std::string log_copy_text(std::string_view log) {
  if (log.size() <= kLogCopyMaxBytes) return std::string(log);
  return std::string(cut_at(log, kLogCopyMaxBytes)) + "…\n(truncated)";
}

std::string first_attempt_font_message(std::string_view log) {
  // The preview loads fonts by name; the usual cause is a font named in the
  // document that this computer does not have.
  return "LaTeX compilation failed (font not found):\n" + summarize_tectonic_failure_log(log) +
         "\n\nHint: a font named in the document (\\setmainfont, \\setsansfont, \\setCJKmainfont or \\fontspec) "
         "is not installed on this computer. Remove that line or name an installed font; Chinese text in the "
         "preview uses the bundled Fandol fonts.";
}

std::string background_failure_message(std::string_view log) {
  return "LaTeX background prefetch failed:\n" + summarize_tectonic_failure_log(log);
}

// Shares its heading with first_attempt_font_message but leaves out the advice about installed
// fonts.
std::string retry_font_message(std::string_view log) {
  return "LaTeX compilation failed (font not found):\n" + summarize_tectonic_failure_log(log);
}

// The copies and log entries are written before a message is chosen, so the early returns leave
// them behind too. `compiled_source` is what TeX read and what the excerpts show; `request_source`
// serves only to decide whether the text has CJK characters.
std::string final_failure_report(std::string_view log, std::string_view compiled_source, const fs::path& engine,
                                 const std::vector<fs::path>& caches, std::string_view request_source) {
  using app::app_log::app_log;
  const std::size_t glyphs = missing_glyph_count(log);
  const bool undefined_cs = names_undefined_control_sequence(log);
  const std::optional<fs::path> saved = save_failed_preview_tex(compiled_source);
  const std::string summary = summarize_tectonic_failure_log(log);
  // Newlines in the summary become spaces so that the entry stays on one line of the app log.
  app_log("[LaTeX] compile failed missing_glyph_count=" + std::to_string(glyphs) +
          " undefined_cs=" + (undefined_cs ? "true" : "false") +
          " log_tail=" + platform::text::replace_all(summary, "\n", " "));
  if (saved) {
    app_log("[LaTeX] saved failed TeX to " + saved->string());
    if (auto dir = logs_dir()) write_whole(*dir / "last-preview-tectonic.log", log_copy_text(log));
  }
  const std::string diagnostics = latex_compile_diagnostics_block(engine, caches, log, saved);

  // Comes before the other tests because an empty document needs neither font advice nor
  // diagnostics. Both phrases are required.
  if (contains(log, "did not produce \"main.xdv\"") && contains(log, "document is empty")) return kEmptyDocumentMessage;

  // At least three glyph reports are needed either way, and an undefined command rules the font
  // case out, since it is the more direct cause. When the log mentions "lmroman", any "Missing
  // character:" rules it out as well: three "could not represent character" and one "Missing
  // character:" count 4, yet pass only without "lmroman".
  const bool font_case = contains(log, "lmroman")
                             ? glyphs >= 3 && !contains(log, "Missing character:") && !undefined_cs
                             : glyphs > 2 && !undefined_cs;
  if (font_case) {
    std::string message;
    // Three kinds of advice: without CJK text the user has to change characters or fonts; with it,
    // an empty cache list points to the download, and otherwise the development cache is to be
    // rebuilt.
    if (!preview_fix::source_has_cjk(request_source)) {
      message =
          "LaTeX compilation failed: the chosen fonts could not represent some characters (e.g. Unicode math symbols "
          "or glyphs outside the main font). Use LaTeX commands in math mode (e.g. \\Delta, \\rho, \\varphi, \\sum) "
          "instead of raw Unicode, or set \\setmainfont / \\setCJKmainfont to a font that covers those characters.";
    } else if (caches.empty()) {
      message = std::string(
                    "LaTeX compilation failed: CJK fonts could not load (TeX cache not found). Run "
                    "./scripts/download_tectonic.sh from the repo root, then ") +
                kDevRestartCommand + " (full restart).";
    } else {
      message = std::string(
                    "LaTeX compilation failed: the chosen fonts could not render some CJK characters. PDF preview "
                    "uses \\documentclass[fontset=fandol]{ctexart} with bundled Fandol fonts. From repo root: (1) "
                    "./scripts/download_tectonic.sh, (2) rm -rf ") +
                app::kDesktopShellProjectFolder + "/target/debug/" + engine::kDevCacheFolderName +
                ", (3) " + kDevRestartCommand + " and fully quit/reopen the app.";
    }
    return message + diagnostics;
  }

  if (contains(log, "Environment theorem undefined") ||
      (contains(log, "LaTeX Error: Environment ") && contains(log, " undefined."))) {
    return "LaTeX compilation failed: undefined environment (e.g. theorem). Add in the preamble: "
           "\\usepackage{amsthm} and \\newtheorem{theorem}{Theorem} (and \\newtheorem{lemma}[theorem]{Lemma} if you "
           "use it).";
  }

  std::string message = summary.empty()
                            ? std::string("LaTeX compilation failed. Check the preamble and main content for syntax "
                                          "errors, missing packages, or unsupported commands.")
                            : "LaTeX compilation failed:\n" + summary;
  // From here on hints are added to the message, not chosen between, so one failure can carry the
  // command's context, the math hint and the excerpt together.
  if (undefined_cs) {
    if (auto hint = latex_undefined_cs_hint(log)) message += "\n\n" + *hint;
  }
  if (contains(log, "Missing $ inserted") || contains(log, "missing $ inserted")) {
    message +=
        "\n\nHint: `_` and `^` in normal text start math mode. Escape as `\\_` / `\\^`, or wrap URLs with "
        "`\\url{...}` (and `\\usepackage{url}` or `hyperref`).";
  }
  if (auto excerpt = latex_error_line_context(log, compiled_source)) {
    // The message already holds log text, so the heading is looked for first to keep it from
    // appearing twice.
    if (!contains(message, "Compiled source near line")) message += "\n\n" + *excerpt;
  }
  return message;
}

}  // namespace latex::failure
