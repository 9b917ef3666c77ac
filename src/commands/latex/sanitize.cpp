// The sanitizer: invisible characters out, then a fixed list of narrow
// repairs, each seeing what the ones before it wrote.

#include "commands/latex/sanitize.h"

#include <string>
#include <string_view>

#include "commands/latex/scan.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace commands::latex::sanitize {

namespace {

using platform::regex::Captures;
using platform::regex::Regex;
using platform::text::replace_all;

// Replaces every occurrence of `find` by the formula `formula`: in running
// text inside a pair of dollar signs, inside math as it is (dollar signs
// there would close the math and open it again).
std::string replace_with_formula(std::string_view text, std::string_view find, std::string_view formula) {
  // Without a hit the text is returned as it is, which spares the walk through it.
  if (text.find(find) == std::string_view::npos) return std::string(text);
  scan::Walk w(text, 16);
  while (!w.done()) {
    w.copy_plain();
    if (w.done()) break;
    // A delimiter is copied as a unit so that the math state stays right; any other byte goes over
    // singly and the search resumes at the next one.
    if (text.substr(w.i, find.size()) != find) {
      if (!w.copy_delimiter()) w.copy(1);
      continue;
    }
    // With the find text "\Deltar", running text gets "$\Delta r$", while a place already inside
    // math gets just "\Delta r".
    if (w.math.on()) {
      w.out += formula;
    } else {
      w.out += '$';
      w.out += formula;
      w.out += '$';
    }
    w.i += find.size();
  }
  return std::move(w.out);
}

}  // namespace

// Only a mark at the very start counts as a byte order mark. Tab, line feed and carriage return
// survive because the source needs them as white space.
std::string strip_bom_and_control_chars(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
      len = 1;
    } else if (c == 0xC2 && i + 1 < text.size()) {
      // U+0080 to U+009F are C2 80 to C2 9F.
      const auto next = static_cast<unsigned char>(text[i + 1]);
      // The upper bound matters: C2 A0, the no-break space, is a printable neighbour and has to
      // stay.
      if (next >= 0x80 && next <= 0x9F) len = 2;
    }
    if (len == 0) continue;
    // Kept text is copied in runs, with copied marking the first byte not yet written. For "a",
    // 0x01, "b" the hit at 1 writes "a" and sets copied to 2, and the final append writes "b".
    out.append(text.substr(copied, i - copied));
    i += len - 1;
    copied = i + 1;
  }
  out.append(text.substr(copied));
  return out;
}

std::string strip_function_application_mark(std::string_view text) { return replace_all(text, "\u2061", ""); }

// U+FE0F is the variation selector that asks for the emoji form of the character before it. It is
// removed as well, so that none is left behind once the envelope is gone.
std::string strip_mail_symbols(std::string_view text) {
  std::string out = replace_all(text, "\u2709", "");
  out = replace_all(out, "\uFE0F", "");
  return replace_all(out, "\U0001F4E7", "");
}

std::string fix_caption_internal_newlines(std::string_view text) {
  static const Regex kCaption = scan::fixed_pattern(R"((?s)\\caption\s*\{([^\}]*)\})");
  return kCaption.replace_all_with(text, [](const Captures& c) -> std::string {
    const std::string_view caption = scan::group(c, 1);
    // A caption on one line goes back unchanged, so its spacing is kept; only one with a line
    // break has its words joined again.
    if (caption.find_first_of("\r\n") == std::string_view::npos) return std::string(c.str());
    return "\\caption{" + platform::unicode::join_words(caption) + "}";
  });
}

// The form with a space goes first, so one nested level also disappears: "\emph{\emph{ }}" becomes
// "\emph{}", which the second pass removes.
std::string drop_empty_emph(std::string_view text) {
  return replace_all(replace_all(text, "\\emph{ }", ""), "\\emph{}", "");
}

std::string sanitize_latex_source_for_preview_compile(std::string_view text) {
  // Control characters go first because one in the middle of a command name would hide that
  // command from the patterns below.
  std::string s = strip_bom_and_control_chars(text);
  s = brace_mathrm_letter_run(s);
  s = drop_mathrm_before_slash(s);
  s = unwrap_mathrm_symbols(s);
  s = unwrap_mathrm_before_ascii_math_commands(s);
  s = fix_mathrm_outside_math_mode(s);
  s = brace_mathrm_digit(s);
  s = fix_textn_command(s);
  s = fix_word_escapes_in_display_math(s);
  s = fix_mu_concatenated_latin_letters(s);
  s = fix_cdot_concatenated_latin_letters(s);
  s = fix_times_concatenated_latin_letters(s);
  s = replace_escaped_unicode_symbols(s);
  s = fix_glued_relation_commands(s);
  s = fix_pdf_import_j14_constraint_glitch(s);
  s = strip_function_application_mark(s);
  s = fix_word_import_min_max_in_math(s);
  s = fix_corrupted_sum_notation_in_display_math(s);
  s = fix_double_subscript_after_sum(s);
  s = fix_double_superscript_after_sum(s);
  s = replace_with_formula(s, "\\text{\\delta}", "\\delta");
  // This one matches two backslashes before delta, the line above a single one.
  s = replace_with_formula(s, "\\text{\\\\delta}", "\\delta");
  s = fix_corrupted_pdf_sqrt_artifact(s);
  s = replace_with_formula(s, "\\Deltar", "\\Delta r");
  s = replace_with_formula(s, "\\Deltat", "\\Delta t");
  s = replace_with_formula(s, "\\DeltaR", "\\Delta R");
  s = strip_mail_symbols(s);
  s = fix_caption_internal_newlines(s);
  s = fix_mangled_percent_text_subscript(s);
  // Runs after the formula replacements, so the dollar signs they added are part of what it
  // examines.
  s = repair_math_delimiters(s);
  s = fix_digit_emph_single_letter(s);
  // Running this again changes nothing, since script braces that already hold \text or \mbox are
  // left as they are.
  s = wrap_cjk_in_script_braces(s);
  s = drop_empty_emph(s);
  s = replace_all(s, "\\text{\\epsilon}", "\\varepsilon");
  s = replace_all(s, "$\\text{\\epsilon}$", "$\\varepsilon$");
  return fix_greek_command_glued(s);
}

}  // namespace commands::latex::sanitize
