/*
 * Turns a LaTeX source into text XeTeX can compile, by editing the preamble first and the body
 * afterwards. Both entry points, build_compiled_source and repair_imported_latex, go through
 * normalized(), which sets up the CJK fonts, drops pdfTeX-only lines and fixes a few literals; the
 * sanitizer then works on what scan::with_protected_parts leaves open.
 * ensure_cjk_fonts_in_preamble chooses the strip passes and fixes their order, since later passes
 * test for text that earlier ones remove or insert. The retry with a rebuilt preamble ends in that
 * same function. The passes share no state but their patterns, compiled on first use and kept in
 * function-local statics.
 */
#include "latex/preview_fix.h"

#include <array>
#include <string>
#include <string_view>

#include "latex/sanitize.h"
#include "latex/scan.h"
#include "platform/text.h"

namespace latex::preview_fix {

namespace {

using platform::regex::Captures;
using platform::regex::Regex;
using scan::contains;

// Every inserted line names this font set: the one TeX Live ships for
// Chinese, so the preview never depends on the fonts of the machine.
constexpr std::string_view kFontSet = "fandol";

// Gives "\documentclass[scheme=plain,fontset=fandol]{ctexart}". The plain scheme keeps the layout
// and headings of the ordinary article class instead of the Chinese style. The string is built on
// the first call, and the reference stays valid for the rest of the run.
const std::string& class_line() {
  static const std::string line = "\\documentclass[scheme=plain,fontset=" + std::string(kFontSet) + "]{ctexart}";
  return line;
}

// This line contains fontset_option(), so normalize_ctex_package leaves it as it stands and a
// second run changes nothing.
const std::string& ctex_package_line() {
  static const std::string line = "\\usepackage[scheme=plain,fontset=" + std::string(kFontSet) + "]{ctex}";
  return line;
}

// Serves as a search key as well: its presence in the text is how the passes tell that the Fandol
// set is already chosen. The spelling must therefore stay equal to the one in the two lines above.
const std::string& fontset_option() {
  static const std::string option = "fontset=" + std::string(kFontSet);
  return option;
}

// Punctuation alone counts: the ideographic full stop U+3002 or the fullwidth comma U+FF0C is
// enough to put a document on the CJK path. Ideographs beyond the Basic Multilingual Plane, from
// U+20000 up, do not count.
bool is_cjk(char32_t cp) {
  return (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
         (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0xFF00 && cp <= 0xFFEF) || (cp >= 0x3040 && cp <= 0x309F) ||
         (cp >= 0x30A0 && cp <= 0x30FF);
}

bool loads_ctex(std::string_view text) { return contains(text, "\\usepackage") && contains(text, "{ctex}"); }

// Removes every match of each pattern, in order.
template <std::size_t N>
std::string remove_all(std::string text, const std::array<const Regex*, N>& patterns) {
  // Each pattern runs over what the one before it left. The array holds pointers to the callers'
  // static patterns, so nothing is compiled or copied per call.
  for (const Regex* re : patterns) scan::replace_template(text, *re, "");
  return text;
}

// Any \usepackage{ctex} without the Fandol font set becomes the ctex
// package line (other options of the package are dropped).
std::string normalize_ctex_package(std::string text) {
  static const Regex kCtex = scan::fixed_pattern(R"(\\usepackage(\[[^\]]*\])?\{ctex\})");
  scan::replace_matches(text, kCtex, [](const Captures& c) -> std::string {
    if (contains(scan::group(c, 1), fontset_option())) return std::string(c.str());
    return ctex_package_line();
  });
  return text;
}

// The fontspec and ctex package lines go before \begin{document}, else at
// the start of the line after \documentclass, else at the very start.
std::string insert_ctex_package(std::string text) {
  // On the CJK path this usually writes the lines afresh, because
  // upgrade_document_class_to_ctexart_for_cjk_preview has just removed the document's own ctex and
  // fontspec lines. A fontspec load that survived, for example one sharing its line with an
  // earlier command, keeps a second from being added.
  std::string insertion = ctex_package_line() + "\n";
  if (!contains(text, "{fontspec}")) insertion = "\\usepackage{fontspec}\n" + insertion;
  std::size_t at = text.find("\\begin{document}");
  if (at == std::string::npos) {
    const std::size_t document_class = text.find("\\documentclass");
    if (document_class == std::string::npos) {
      at = 0;
    } else {
      const std::size_t line_feed = text.find('\n', document_class);
      at = line_feed == std::string::npos ? document_class : line_feed + 1;
    }
  }
  text.insert(at, insertion);
  return text;
}

std::string literal_replacements(std::string text) {
  // "\textbackslash{\}" never compiles (its group does not close); it
  // stands for a percent sign. A well-formed "\textbackslash{}" prints a
  // backslash and stays.
  scan::replace_literal(text, "\\textbackslash{\\}", "\\%");
  // Command names are case sensitive in TeX, and LaTeX defines \today but not \Today. The line
  // after this one covers the spelling with a space before the brace.
  scan::replace_literal(text, "\\date{\\Today}", "\\date{\\today}");
  scan::replace_literal(text, "\\date{\\Today }", "\\date{\\today}");
  return text;
}

// The first \title, \author or \date of the preamble whose brace group
// follows (after ASCII white space) and closes inside the preamble.
std::string_view preamble_group(std::string_view preamble, std::string_view key) {
  // The search is for a bare prefix, so "\title" also finds "\titleformat". Such a hit is passed
  // over because the next character is neither white space nor an opening brace, and so is
  // "\title[short]{...}".
  const std::string command = "\\" + std::string(key);
  for (std::size_t at = preamble.find(command); at != std::string_view::npos; at = preamble.find(command, at + 1)) {
    std::size_t i = at + command.size();
    while (i < preamble.size() && std::string_view(" \t\n\f\r").find(preamble[i]) != std::string_view::npos) ++i;
    if (i >= preamble.size() || preamble[i] != '{') continue;
    // The scan starts on an opening brace, so depth is at least 1 before a closing one is met and
    // the unsigned counter cannot wrap. For "\title{A {B} C}" it goes 1, 2, 1, 0 and the view
    // covers the command and its whole group. A group still open at the end of the preamble sends
    // the search on to the next occurrence.
    std::size_t depth = 0;
    for (; i < preamble.size(); ++i) {
      if (preamble[i] == '{') {
        ++depth;
      } else if (preamble[i] == '}' && --depth == 0) {
        return preamble.substr(at, i + 1 - at);
      }
    }
  }
  // An empty view means not found. A result that is found points into the preamble, so the caller
  // has to keep that text unchanged while using it.
  return {};
}

}  // namespace

// Stops at the first CJK character. ASCII bytes skip the decoder, which keeps the repeated calls
// from ensure_cjk_fonts_in_preamble cheap on mostly Latin sources.
bool source_has_cjk(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const platform::text::Utf8Char c = platform::text::decode_char(text, i);
    if (c.valid && is_cjk(c.cp)) return true;
    // An invalid byte moves the scan on by one, so malformed UTF-8 neither stalls the loop nor
    // hides CJK characters after it.
    i += c.valid ? c.len : 1;
  }
  return false;
}

bool needs_cjk_preview_normalize(std::string_view text) {
  if (source_has_cjk(text)) return true;
  if (contains(text, "\\PassOptionsToPackage") && contains(text, "{ctex}")) return true;
  for (std::string_view marker : {"\\setCJKmainfont", "\\setCJKsansfont", "\\setCJKmonofont", "{ctexart", "{ctexrep",
                                  "{ctexbook", "{CJKutf8", "{xeCJK"}) {
    if (contains(text, marker)) return true;
  }
  return false;
}

std::string strip_pass_options_to_ctex(std::string text) {
  static const Regex kPassOptions =
      scan::fixed_pattern(R"((?m)^\s*\\PassOptionsToPackage\s*\{[^}]*\}\s*\{ctex\}\s*\n?)");
  scan::replace_template(text, kPassOptions, "");
  return text;
}

std::string strip_system_cjk_font_lines(std::string text) {
  static const Regex kFontLine =
      scan::fixed_pattern(R"((?m)(^|\n)\\setCJK(?:main|sans|mono)font\{([^}\n]+)\}(?:\[[^\]]*\])?[^\n]*)");
  // Group 1 is the line feed before the command, or nothing at the start of the text, and is
  // written back so that the neighbouring lines do not join. The line feed after the command is
  // not part of the match, so a removed line leaves an empty one. Lines naming a Fandol font are
  // returned whole.
  scan::replace_matches(text, kFontLine, [](const Captures& c) -> std::string {
    const std::string_view font = scan::group(c, 2);
    if (font.size() >= 6 && font.starts_with("Fandol")) return std::string(c.str());
    return std::string(scan::group(c, 1));
  });
  return text;
}

std::string strip_pingfang_if_font_exists_blocks(std::string text) {
  static const Regex kWithFandolFallback = scan::fixed_pattern(
      R"(\n\\IfFontExistsTF\{PingFang SC\}[\s\S]*?\\setCJKmainfont\{FandolSong\}[^\n]*\n(?:\s*\}%?\n)*\s*\}\n)");
  static const Regex kAnyBlock = scan::fixed_pattern(R"(\n\\IfFontExistsTF\{PingFang SC\}[\s\S]*?\n\}\n)");
  // Both patterns need the font name, so a text without it skips the two regex runs.
  if (!contains(text, "PingFang")) return text;
  // The longer pattern has to go first. It follows the nested closing braces after the FandolSong
  // line to the last one, whereas the general pattern stops at the first line holding just a brace
  // in column one; on a nested block closed by several such lines it would leave the outer braces
  // behind.
  if (contains(text, "FandolSong")) scan::replace_template(text, kWithFandolFallback, "\n");
  scan::replace_template(text, kAnyBlock, "\n");
  return text;
}

// Does not look for CJK text itself; the caller decides that. Options of the old class are
// dropped: \documentclass[12pt]{article} becomes class_line() without the 12pt.
std::string upgrade_document_class_to_ctexart_for_cjk_preview(std::string text) {
  static const Regex kCtexClass =
      scan::fixed_pattern(R"(\\documentclass(?:\[[^\]]*\])?\{ctex(?:art|rep|book|beamer|size)?\})");
  static const Regex kArticleClass = scan::fixed_pattern(R"(\\documentclass(?:\[[^\]]*\])?\{article\})");
  static const Regex kCtexPackage = scan::fixed_pattern(R"((?m)^\s*\\usepackage(?:\[[^\]]*\])?\{ctex\}\s*\n?)");
  static const Regex kFontspecPackage =
      scan::fixed_pattern(R"((?m)^\s*\\usepackage(?:\[[^\]]*\])?\{fontspec\}\s*\n?)");
  // Only one of the two patterns is applied, the ctex one if it matches anywhere. A class outside
  // both, such as report, keeps its line and gets its CJK support from the package line inserted
  // later.
  const Regex& document_class = kCtexClass.is_match(text) ? kCtexClass : kArticleClass;
  scan::replace_template(text, document_class, class_line());
  return remove_all(std::move(text), std::array{&kCtexPackage, &kFontspecPackage});
}

// CJK and CJKutf8 belong to the pdfLaTeX way of setting CJK text, and ctex loads xeCJK by itself
// under XeTeX, so none of the three is needed beside it. The patterns demand the end of the line,
// so a line with a trailing comment is kept.
std::string strip_legacy_pdf_cjk_packages(std::string text) {
  // These end at the end of the line, so its line feed stays.
  static const Regex kCjkUtf8 = scan::fixed_pattern(R"((?m)^\s*\\usepackage(?:\[[^\]]*\])?\{CJKutf8\}\s*$)");
  static const Regex kCjk = scan::fixed_pattern(R"((?m)^\s*\\usepackage(?:\[[^\]]*\])?\{CJK\}\s*$)");
  static const Regex kXeCjk = scan::fixed_pattern(R"((?m)^\s*\\usepackage(?:\[[^\]]*\])?\{xeCJK\}\s*$)");
  return remove_all(std::move(text), std::array{&kCjkUtf8, &kCjk, &kXeCjk});
}

std::string strip_nested_times_new_roman_if_font_exists(std::string text) {
  static const Regex kTimesTest = scan::fixed_pattern(
      R"((?s)\\IfFontExistsTF\{Times New Roman\}\{\\setmainfont\{Times New Roman\}\}\{%[\s\S]*?\n\}\s*)");
  if (contains(text, "IfFontExistsTF")) scan::replace_template(text, kTimesTest, "");
  return text;
}

// Without the setting, Latin text falls back to the default fonts, which do not depend on what the
// machine has installed. The whole rest of the line goes with the command.
std::string strip_latin_mainfont_for_cjk_preview(std::string text) {
  static const Regex kMainFont = scan::fixed_pattern(R"((?m)^\s*\\setmainfont\{[^}\n]+\}[^\n]*\n?)");
  scan::replace_template(text, kMainFont, "");
  return text;
}

// The two language commands come from polyglossia, so they must go together with the package; left
// behind, they would be undefined.
std::string strip_polyglossia_for_cjk_preview(std::string text) {
  static const Regex kPolyglossia =
      scan::fixed_pattern(R"((?m)^\s*\\usepackage(?:\[[^\]]*\])?\{polyglossia\}\s*\n?)");
  static const Regex kDefaultLanguage = scan::fixed_pattern(R"((?m)^\s*\\setdefaultlanguage\{[^}]+\}\s*\n?)");
  static const Regex kOtherLanguages = scan::fixed_pattern(R"((?m)^\s*\\setotherlanguages\{[^}]+\}\s*\n?)");
  return remove_all(std::move(text), std::array{&kPolyglossia, &kDefaultLanguage, &kOtherLanguages});
}

// The counterpart of strip_system_cjk_font_lines, which keeps exactly these lines. Call it only
// once the font set is in the text, since the lines are redundant just then.
std::string strip_redundant_explicit_fandol_cjk_lines(std::string text) {
  static const Regex kMain =
      scan::fixed_pattern(R"((?m)^\s*\\setCJKmainfont\{Fandol[^}\n]*\}(?:\[[^\]]*\])?[^\n]*\n?)");
  static const Regex kSans =
      scan::fixed_pattern(R"((?m)^\s*\\setCJKsansfont\{Fandol[^}\n]*\}(?:\[[^\]]*\])?[^\n]*\n?)");
  static const Regex kMono =
      scan::fixed_pattern(R"((?m)^\s*\\setCJKmonofont\{Fandol[^}\n]*\}(?:\[[^\]]*\])?[^\n]*\n?)");
  return remove_all(std::move(text), std::array{&kMain, &kSans, &kMono});
}

// Turns "x\mathrm{ }" into "x". Groups holding anything but white space are left alone.
std::string extra_preview_fixes_after_sanitize(std::string text) {
  static const Regex RE_EMPTY_RM = scan::fixed_pattern(R"(\\mathrm\{\s*\})");
  scan::replace_template(text, RE_EMPTY_RM, "");
  return text;
}

std::string ensure_cjk_fonts_in_preamble(std::string text) {
  // Without CJK text the document class is never changed and no package is added: a source that
  // loads ctex gets its package line normalised, one with other CJK settings just loses them, and
  // any other source comes back as it was.
  if (!source_has_cjk(text)) {
    if (loads_ctex(text)) {
      text = strip_pass_options_to_ctex(std::move(text));
      text = normalize_ctex_package(std::move(text));
      text = strip_pingfang_if_font_exists_blocks(std::move(text));
      return strip_system_cjk_font_lines(std::move(text));
    }
    if (needs_cjk_preview_normalize(text)) {
      text = strip_pass_options_to_ctex(std::move(text));
      text = strip_pingfang_if_font_exists_blocks(std::move(text));
      return strip_system_cjk_font_lines(std::move(text));
    }
    return text;
  }
  // Has to run before the test for "{ctex}" further down: \PassOptionsToPackage{...}{ctex}
  // contains that string too and would keep the package line from being inserted.
  text = strip_pass_options_to_ctex(std::move(text));
  if (source_has_cjk(text)) text = upgrade_document_class_to_ctexart_for_cjk_preview(std::move(text));
  text = strip_legacy_pdf_cjk_packages(std::move(text));
  text = strip_pingfang_if_font_exists_blocks(std::move(text));
  if (source_has_cjk(text)) {
    // Takes the font test out while it is still whole. The \setmainfont pass after it works by
    // lines and would take along a closing brace that shares a line with the command.
    text = strip_nested_times_new_roman_if_font_exists(std::move(text));
    text = strip_latin_mainfont_for_cjk_preview(std::move(text));
  }
  if (source_has_cjk(text) && (contains(text, "{ctex}") || contains(text, "{ctexart")))
    text = strip_polyglossia_for_cjk_preview(std::move(text));
  // "{ctexart}" does not contain "{ctex}": the ctex class alone still gets
  // the package line.
  if (!contains(text, "{ctex}")) text = insert_ctex_package(std::move(text));
  // An inserted line already names the font set and passes through unchanged, so this acts on ctex
  // loads that survived the earlier passes.
  text = normalize_ctex_package(std::move(text));
  text = strip_system_cjk_font_lines(std::move(text));
  if (contains(text, fontset_option())) text = strip_redundant_explicit_fandol_cjk_lines(std::move(text));
  return text;
}

// Everything else in the old preamble is dropped, other packages and macro definitions included,
// so a body that relies on them may no longer compile. Without \begin{document} there is no
// preamble to tell apart, and the ordinary normalisation runs instead.
std::string ensure_cjk_fonts_aggressive(std::string text) {
  const std::size_t body = text.find("\\begin{document}");
  if (body == std::string::npos) return ensure_cjk_fonts_in_preamble(std::move(text));
  // This view and the groups taken from it point into text, which therefore stays untouched until
  // the body has been copied.
  const std::string_view preamble = std::string_view(text).substr(0, body);
  std::string rebuilt = class_line() + "\n\\usepackage{amsmath}\n\\usepackage{graphicx}\n\\usepackage{hyperref}\n";
  for (std::string_view key : {"title", "author", "date"}) {
    const std::string_view group = preamble_group(preamble, key);
    if (group.empty()) continue;
    rebuilt += group;
    rebuilt += '\n';
  }
  rebuilt += '\n';
  rebuilt.append(text, body);
  // The new text has the ctexart class but no ctex package line yet; for a document with CJK
  // characters this call adds it, with fontspec, before \begin{document}.
  return ensure_cjk_fonts_in_preamble(std::move(rebuilt));
}

// XeTeX reads UTF-8 directly and lacks pdfTeX primitives such as \pdfoutput and \pdfgentounicode,
// which would stop the run as undefined commands. The patterns are anchored at the start of a
// line, so the same command later in a line is kept.
std::string strip_pdftex_incompat_for_xetex_preview(std::string text) {
  // A removed line takes the blank lines after it along: \s also matches
  // line feeds.
  static const std::array<Regex, 7> PATTERNS = {
      scan::fixed_pattern(R"((?m)^\s*\\usepackage\s*(?:\[[^\]]*\])?\s*\{\s*inputenc\s*\}\s*\n?)"),
      scan::fixed_pattern(R"((?m)^\s*\\usepackage\s*(?:\[[^\]]*\])?\s*\{\s*fontenc\s*\}\s*\n?)"),
      scan::fixed_pattern(R"((?m)^\s*\\usepackage\s*\{\s*glyphtounicode\s*\}\s*\n?)"),
      scan::fixed_pattern(R"((?m)^\s*\\input\s*\{?\s*glyphtounicode\s*\}?\s*\n?)"),
      scan::fixed_pattern(R"((?m)^\s*\\pdfgentounicode\b.*\n?)"),
      scan::fixed_pattern(R"((?m)^\s*\\pdfoutput\s*=.*\n?)"),
      scan::fixed_pattern(R"((?m)^\s*\\RequirePDFTeX\s*\n?)"),
  };
  for (const Regex& re : PATTERNS) scan::replace_template(text, re, "");
  return text;
}

namespace {

// What the compiled source and the imported-LaTeX repair share: the CJK
// preamble, the pdfTeX-only lines and the literal replacements, before the
// sanitizer.
std::string normalized(std::string source) {
  // Works on the entire text: both callers evaluate normalized() as an argument, before
  // with_protected_parts sets anything aside.
  source = ensure_cjk_fonts_in_preamble(std::move(source));
  source = strip_pdftex_incompat_for_xetex_preview(std::move(source));
  return literal_replacements(std::move(source));
}

// The repairs run in a fixed order, so one early in the chain sees what a later one wrote only on
// the second pass.
std::string sanitized_twice(std::string source) {
  namespace s = sanitize;
  return s::sanitize_latex_source_for_preview_compile(s::sanitize_latex_source_for_preview_compile(std::move(source)));
}

}  // namespace

std::string build_compiled_source(std::string source, bool extra_fixes) {
  namespace s = sanitize;
  // Comments, verbatim text, keys, paths and definitions are kept as they
  // stand through every repair of the text.
  return scan::with_protected_parts(normalized(std::move(source)), [extra_fixes](std::string text) {
    text = sanitized_twice(std::move(text));
    // Dropping an empty group joins the text on its two sides, which can form something the
    // sanitizer repairs, hence the further run.
    if (extra_fixes) {
      text = extra_preview_fixes_after_sanitize(std::move(text));
      text = s::sanitize_latex_source_for_preview_compile(std::move(text));
    }
    // Comes after the sanitizer. The two repairs behind it have run before as part of that chain,
    // but the replacement writes new commands that may stand beside dollar signs or \mathrm, so
    // they are needed again.
    text = s::replace_unicode_math(std::move(text));
    text = s::repair_math_delimiters(std::move(text));
    return s::fix_mathrm_outside_math_mode(std::move(text));
  });
}

// Stops after the sanitizer, so replace_unicode_math does not touch the text handed back.
platform::Result<std::string> repair_imported_latex(std::string source) {
  return scan::with_protected_parts(normalized(std::move(source)), sanitized_twice);
}

}  // namespace latex::preview_fix
