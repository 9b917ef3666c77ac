#pragma once
// Repairs of LaTeX sources before a preview compile: the sanitizer, its
// narrow repairs of imported text (invisible characters, \mathrm artefacts,
// glued commands, formulas garbled by PDF and Word import, dollar signs next
// to Chinese text), and the replacement of Unicode math characters.
//
// Every operation is a pure function from a whole text to a new whole text:
// it never fails, keeps no state beyond its compiled patterns, and may run on
// any thread. Text is UTF-8; positions are byte offsets.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace latex::sanitize {

// ------------------------------------------------------------ the sanitizer

// The whole chain of repairs, in its fixed order.
std::string sanitize_latex_source_for_preview_compile(std::string text);

// Drops a leading byte-order mark, then the C0 and C1 control characters
// other than tab, line feed and carriage return.
std::string strip_bom_and_control_chars(std::string text);
// Drops U+2061 (the invisible function application).
std::string strip_function_application_mark(std::string text);
// Drops U+2709, U+FE0F and U+1F4E7.
std::string strip_mail_symbols(std::string text);
// Puts a \caption whose text runs over several lines on one line.
std::string fix_caption_internal_newlines(std::string text);
// Drops "\emph{ }" and "\emph{}".
std::string drop_empty_emph(std::string text);

// ------------------------------------------------------------ command names and symbols

std::string brace_mathrm_letter_run(std::string text);
std::string drop_mathrm_before_slash(std::string text);
std::string unwrap_mathrm_symbols(std::string text);
std::string unwrap_mathrm_before_ascii_math_commands(std::string text);
std::string brace_mathrm_digit(std::string text);
std::string fix_textn_command(std::string text);
std::string fix_mu_concatenated_latin_letters(std::string text);
std::string fix_cdot_concatenated_latin_letters(std::string text);
std::string fix_times_concatenated_latin_letters(std::string text);
std::string replace_escaped_unicode_symbols(std::string text);
std::string fix_glued_relation_commands(std::string text);

// ------------------------------------------------------------ formula artefacts

std::string fix_word_escapes_in_display_math(std::string text);
std::string fix_pdf_import_j14_constraint_glitch(std::string text);
std::string fix_word_import_min_max_in_math(std::string text);
std::string fix_corrupted_sum_notation_in_display_math(std::string text);
std::string fix_missing_sum_in_block(std::string block);
std::string fix_double_subscript_after_sum(std::string text);
std::string fix_double_superscript_after_sum(std::string text);
std::string fix_corrupted_pdf_sqrt_artifact(std::string text);
std::string fix_mangled_percent_text_subscript(std::string text);
std::string fix_digit_emph_single_letter(std::string text);

// ------------------------------------------------------------ dollar signs and CJK

std::string fix_broken_double_dollar_ensuremath(std::string text);
std::string fix_math_dollar_before_digit_cjk(std::string text);
std::string fix_unclosed_math_before_cjk_digit_comma(std::string text);
std::string fix_trailing_escaped_dollar_before_cjk_punct(std::string text);
std::string wrap_d_text_subscript_math_fragment(std::string text);
std::string wrap_cjk_in_script_braces(std::string text);
// The five delimiter repairs above, from the doubled dollar signs to the \text
// subscript fragment, in that order: the sanitizer runs them, and the
// compiled source once more after the Unicode math replacement.
std::string repair_math_delimiters(std::string text);

// ------------------------------------------------------------ Unicode math

// Greek letters, operators, script digits and mathematical italic letters
// as LaTeX commands (most in \ensuremath), glued Greek commands, bare script
// markers in running text and \includegraphics paths.
std::string replace_unicode_math(std::string text);
std::string fix_greek_command_glued(std::string text);
std::string merge_ensuremath_subscript_outside(std::string text);
std::string collapse_nested_ensuremath(std::string text);
// Wraps unit expressions in \mathrm that stand outside math in \ensuremath.
std::string fix_mathrm_outside_math_mode(std::string text);

// The \ensuremath literal at byte `pos` ("\ensuremath" up to the brace that
// closes the first "{" at or after `pos`), or nothing.
std::optional<std::string_view> take_ensuremath_literal(std::string_view text, std::size_t pos);
// The \includegraphics literal at byte `pos` (the name, an optional "[...]",
// and the brace group that follows), or nothing.
std::optional<std::string_view> take_includegraphics_literal(std::string_view text, std::size_t pos);
// Where the unit expression of the "\mathrm" at byte `pos` ends: its argument,
// then any "^{...}", "_{...}", "~\mathrm..." and "~\command" that follow.
std::size_t mathrm_unit_expr_end(std::string_view text, std::size_t pos);

}  // namespace latex::sanitize
