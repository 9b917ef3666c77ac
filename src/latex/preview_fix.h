#pragma once
// The text the preview compile hands to the TeX engine (a XeTeX document),
// and the repair of LaTeX the front end imports: pdfTeX-only preamble lines
// go, every document with Chinese, Japanese or Korean text is set up for the
// ctex bundle with the Fandol fonts (settings naming other CJK fonts go), and
// the sanitizer and the Unicode math replacement run.
//
// Everything here is a pure text-to-text function: no file, no state beyond
// the compiled patterns, no failure.

#include <string>
#include <string_view>

#include "platform/result.h"

namespace latex::preview_fix {

// The source to compile. `extra_fixes` (set on a retry) also drops empty
// \mathrm{} groups and runs the sanitizer a third time.
std::string build_compiled_source(std::string source, bool extra_fixes);

// Whether any character lies in the CJK ranges: Hangul syllables, CJK
// symbols and punctuation, the unified ideographs and extension A,
// halfwidth and fullwidth forms, Hiragana, Katakana.
bool source_has_cjk(std::string_view text);
// Whether the CJK preamble work is needed: CJK text, or ctex, xeCJK, CJKutf8
// or explicit CJK font settings in the text.
bool needs_cjk_preview_normalize(std::string_view text);

std::string ensure_cjk_fonts_in_preamble(std::string text);
// The retry after missing CJK glyphs: a minimal preamble (the ctexart class,
// amsmath, graphicx, hyperref and the old \title, \author and \date), then
// the normalisation above.
std::string ensure_cjk_fonts_aggressive(std::string text);
std::string strip_pdftex_incompat_for_xetex_preview(std::string text);

// The single passes of the two normalisations.
std::string strip_pass_options_to_ctex(std::string text);
std::string strip_system_cjk_font_lines(std::string text);
std::string strip_pingfang_if_font_exists_blocks(std::string text);
std::string upgrade_document_class_to_ctexart_for_cjk_preview(std::string text);
std::string strip_legacy_pdf_cjk_packages(std::string text);
std::string strip_nested_times_new_roman_if_font_exists(std::string text);
std::string strip_latin_mainfont_for_cjk_preview(std::string text);
std::string strip_polyglossia_for_cjk_preview(std::string text);
std::string strip_redundant_explicit_fandol_cjk_lines(std::string text);
std::string extra_preview_fixes_after_sanitize(std::string text);

// Command repair_imported_latex: the preamble normalisation, the pdfTeX
// line removal, the literal replacements and the sanitizer (twice); no
// Unicode math replacement. Never fails.
platform::Result<std::string> repair_imported_latex(std::string source);

}  // namespace latex::preview_fix
