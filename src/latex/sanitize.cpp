// The sanitizer: invisible characters out, then a fixed list of narrow
// repairs, each seeing what the ones before it wrote.

#include "latex/sanitize.h"

#include <string>
#include <string_view>

#include "latex/scan.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace latex::sanitize {

namespace {

using platform::regex::Captures;
using platform::regex::Regex;
using scan::replace_literal;

// Replaces every occurrence of `find` by the formula `formula`: in running
// text inside a pair of dollar signs, inside math as it is (dollar signs
// there would close the math and open it again).
void replace_with_formula(std::string& source, std::string_view find, std::string_view formula) {
  // Spares the walk, and the new buffer, for the usual text without the string.
  if (!scan::contains(source, find)) return;
  const std::string_view text = source;
  scan::Walk w(text, 16);
  while (!w.done()) {
    w.copy_plain();
    if (w.done()) break;
    // A command is replaced only when its name ends where `find` ends, and
    // never when the document or the installed TeX defines it.
    const std::size_t after = w.i + find.size();
    // For \Deltar, "\Deltar_1" is replaced but "\Deltarow" is not, because a letter follows. The
    // letter test does not apply to a search string ending in a brace, such as \text{\delta}.
    if (text.substr(w.i, find.size()) != find ||
        (scan::is_ascii_letter(find.back()) && after < text.size() && scan::is_ascii_letter(text[after])) ||
        (find[0] == '\\' && scan::is_known_longer_command(text, w.i))) {
      // If no delimiter is copied here, one byte is, so the walk moves on.
      if (!w.copy_delimiter()) w.copy(1);
      continue;
    }
    if (w.math.on()) {
      w.out += formula;
    } else {
      w.out += '$';
      w.out += formula;
      w.out += '$';
    }
    w.i += find.size();
  }
  // Until this point text is a view into source, which is why the result is gathered in w.out and
  // not written in place.
  scan::replace_text(source, std::move(w.out));
}

// Needs i to lie inside the text. The length left in len counts only when the answer is true: 1
// for a C0 character or DEL, 2 for a C1 character such as U+0085. A no-break space, C2 A0, is
// kept.
bool is_control_char_at(std::string_view text, std::size_t i, std::size_t* len) {
  const auto c = static_cast<unsigned char>(text[i]);
  *len = 1;
  if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return true;
  // U+0080 to U+009F are C2 80 to C2 9F.
  *len = 2;
  return c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

}  // namespace

std::string strip_bom_and_control_chars(std::string source) {
  // Must come before the view is taken, since erasing shifts the bytes. A mark further inside the
  // text is not removed.
  if (source.starts_with("\xEF\xBB\xBF")) source.erase(0, 3);
  const std::string_view text = source;
  std::string out;
  // Index just past the last removed character. It is at least 1 after a removal, so 0 means
  // nothing was found, and then the source is returned without a second buffer.
  std::size_t copied = 0;
  for (std::size_t i = 0, len = 0; i < text.size(); ++i) {
    if (!is_control_char_at(text, i, &len)) continue;
    if (copied == 0) out = scan::take_buffer(text.size());
    out.append(text.substr(copied, i - copied));
    // Leaves i on the last byte of the removed character, and the loop steps past it. For "a",
    // 0x01, "b", out receives "a", copied becomes 2, and the tail adds "b".
    i += len - 1;
    copied = i + 1;
  }
  if (copied == 0) return source;
  out.append(text.substr(copied));
  scan::replace_text(source, std::move(out));
  return source;
}

std::string strip_function_application_mark(std::string text) {
  replace_literal(text, "\u2061", "");
  return text;
}

std::string strip_mail_symbols(std::string text) {
  replace_literal(text, "\u2709", "");
  // The variation selector goes wherever it stands, not just after an envelope.
  replace_literal(text, "\uFE0F", "");
  replace_literal(text, "\U0001F4E7", "");
  return text;
}

std::string fix_caption_internal_newlines(std::string text) {
  // The group ends at the first closing brace. In a caption with nested braces only the part up to
  // there is joined; the rest follows unchanged, so the braces still balance.
  static const Regex kCaption = scan::fixed_pattern(R"((?s)\\caption\s*\{([^\}]*)\})");
  scan::replace_matches(text, kCaption, [](const Captures& c) -> std::string {
    const std::string_view caption = scan::group(c, 1);
    // A caption already on one line is returned as it was, inner spacing included.
    if (caption.find_first_of("\r\n") == std::string_view::npos) return std::string(c.str());
    return "\\caption{" + platform::unicode::join_words(caption) + "}";
  });
  return text;
}

std::string drop_empty_emph(std::string text) {
  replace_literal(text, "\\emph{ }", "");
  replace_literal(text, "\\emph{}", "");
  return text;
}

namespace {

std::string sanitize_unprotected(std::string s) {
  // Goes first, because a hidden control byte inside a command name would keep the later searches
  // from matching.
  s = strip_bom_and_control_chars(std::move(s));
  s = brace_mathrm_letter_run(std::move(s));
  s = drop_mathrm_before_slash(std::move(s));
  s = unwrap_mathrm_symbols(std::move(s));
  s = unwrap_mathrm_before_ascii_math_commands(std::move(s));
  s = fix_mathrm_outside_math_mode(std::move(s));
  s = brace_mathrm_digit(std::move(s));
  s = fix_textn_command(std::move(s));
  s = fix_word_escapes_in_display_math(std::move(s));
  s = fix_mu_concatenated_latin_letters(std::move(s));
  s = fix_cdot_concatenated_latin_letters(std::move(s));
  s = fix_times_concatenated_latin_letters(std::move(s));
  s = replace_escaped_unicode_symbols(std::move(s));
  s = fix_glued_relation_commands(std::move(s));
  s = fix_pdf_import_j14_constraint_glitch(std::move(s));
  s = strip_function_application_mark(std::move(s));
  s = fix_word_import_min_max_in_math(std::move(s));
  s = fix_corrupted_sum_notation_in_display_math(std::move(s));
  s = fix_double_subscript_after_sum(std::move(s));
  s = fix_double_superscript_after_sum(std::move(s));
  replace_with_formula(s, "\\text{\\delta}", "\\delta");
  // The same artefact with a doubled backslash, which the search before it does not find.
  replace_with_formula(s, "\\text{\\\\delta}", "\\delta");
  s = fix_corrupted_pdf_sqrt_artifact(std::move(s));
  // TeX reads all letters after a backslash as one name, so \Deltar is an undefined command; the
  // space ends the name after \Delta.
  replace_with_formula(s, "\\Deltar", "\\Delta r");
  replace_with_formula(s, "\\Deltat", "\\Delta t");
  replace_with_formula(s, "\\DeltaR", "\\Delta R");
  s = strip_mail_symbols(std::move(s));
  s = fix_caption_internal_newlines(std::move(s));
  s = fix_mangled_percent_text_subscript(std::move(s));
  // Placed after the formula replacements, which may have written new dollar signs.
  s = repair_math_delimiters(std::move(s));
  s = fix_digit_emph_single_letter(std::move(s));
  s = wrap_cjk_in_script_braces(std::move(s));
  s = drop_empty_emph(std::move(s));
  replace_literal(s, "\\text{\\epsilon}", "\\varepsilon");
  replace_literal(s, "$\\text{\\epsilon}$", "$\\varepsilon$");
  // Runs last, so it also sees the commands that earlier steps wrote.
  return fix_greek_command_glued(std::move(s));
}

}  // namespace

// Protects its own input, so it can be called alone as well as from build_compiled_source, where
// the text has already been through the same protection.
std::string sanitize_latex_source_for_preview_compile(std::string s) {
  return scan::with_protected_parts(std::move(s), sanitize_unprotected);
}

}  // namespace latex::sanitize
