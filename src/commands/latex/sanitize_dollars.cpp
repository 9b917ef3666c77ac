// Repairs of math delimiters around values and \ensuremath pieces, most of
// them where math meets Chinese text, and Chinese text in scripts.

#include <set>
#include <string>
#include <string_view>

#include "commands/latex/sanitize.h"
#include "commands/latex/scan.h"
#include "platform/text.h"

namespace commands::latex::sanitize {

namespace {

using platform::regex::Captures;
using platform::regex::Regex;
using platform::text::replace_all;
using scan::group;

bool is_cjk_ideograph_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return false;
  const platform::text::Utf8Char c = platform::text::decode_char(text, pos);
  return c.valid && c.cp >= 0x4E00 && c.cp <= 0x9FFF;
}

// Replaces a match by `build(captures)` only when a CJK ideograph follows
// it; other matches stay, and the search goes on after them either way.
template <class Build>
std::string replace_before_cjk(const Regex& re, std::string_view text, Build&& build) {
  return re.replace_all_with(text, [&](const Captures& c) -> std::string {
    if (!is_cjk_ideograph_at(text, c.whole().end)) return std::string(c.str());
    return build(c);
  });
}

// A doubled dollar sign right after the closing brace of an \ensuremath
// piece becomes a single one. Display math keeps its closing pair: one
// that ends another kind of formula ("$$a^{2}$$"), and one whose formula is
// an \ensuremath piece opened by a pair ("$$\ensuremath{x}$$").
std::string single_dollar_after_ensuremath(std::string_view text) {
  constexpr std::string_view kName = "\\ensuremath";
  if (text.find(kName) == std::string_view::npos) return std::string(text);
  const scan::Braces braces(text);
  std::set<std::size_t> dropped;  // the first of each such pair of dollar signs
  for (std::size_t hit = text.find(kName); hit != std::string_view::npos; hit = text.find(kName, hit + 1)) {
    if (hit >= 2 && text.substr(hit - 2, 2) == "$$") continue;
    const std::size_t end = scan::ensuremath_literal_end(text, hit, braces);
    if (end != scan::Braces::npos && text.substr(end, 2) == "$$") dropped.insert(end);
  }
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t at : dropped) {
    out.append(text.substr(pos, at - pos));
    pos = at + 1;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string fix_broken_double_dollar_ensuremath(std::string_view text) {
  static const Regex kEscapedDoubled =
      scan::fixed_pattern(R"(\\\$\$\s*\\ensuremath\{([^{}]+)\}\s*\$\$)");
  static const Regex kEscapedThenSingle =
      scan::fixed_pattern(R"(\\\$\s*\$\\ensuremath\{([^{}]+)\}\s*\$\$)");
  auto inline_piece = [](const Captures& c) { return "$\\ensuremath{" + std::string(group(c, 1)) + "}$"; };
  std::string out = kEscapedDoubled.replace_all_with(text, inline_piece);
  out = kEscapedThenSingle.replace_all_with(out, inline_piece);
  out = replace_all(out, "\\$$\\ensuremath{", "$\\ensuremath{");
  out = replace_all(out, "\\$\\ensuremath{", "$\\ensuremath{");
  return single_dollar_after_ensuremath(out);
}

std::string fix_math_dollar_before_digit_cjk(std::string_view text) {
  static const Regex kValueDollarDigit = scan::fixed_pattern(R"(([0-9]+(?:\.[0-9]+)?[A-Za-z]?)\$(\d))");
  return replace_before_cjk(kValueDollarDigit, text, [](const Captures& c) {
    return std::string(group(c, 1)) + "$，" + std::string(group(c, 2));
  });
}

std::string fix_unclosed_math_before_cjk_digit_comma(std::string_view text) {
  static const Regex kOpenFormula =
      scan::fixed_pattern(R"((\$[^$\n]*=[0-9]+(?:\.[0-9]+)?[A-Za-z]?)[，,](\d))");
  return replace_before_cjk(kOpenFormula, text, [](const Captures& c) {
    return std::string(group(c, 1)) + "$，" + std::string(group(c, 2));
  });
}

std::string fix_trailing_escaped_dollar_before_cjk_punct(std::string_view text) {
  static const Regex kEscapedClose =
      scan::fixed_pattern(R"(=([0-9]+(?:\.[0-9]+)?[A-Za-z]?)\\\$([，。；、]))");
  return kEscapedClose.replace_all_with(text, [](const Captures& c) {
    return "=" + std::string(group(c, 1)) + "$" + std::string(group(c, 2));
  });
}

std::string wrap_d_text_subscript_math_fragment(std::string_view text) {
  static const Regex kFragment =
      scan::fixed_pattern(R"(([^$])(d_\{\\text\{[^}]+\}\}=[0-9.]+[A-Za-z]?)\\\$)");
  if (text.find("d_{\\text{") == std::string_view::npos) return std::string(text);
  return kFragment.replace_all_with(text, [](const Captures& c) {
    return std::string(group(c, 1)) + "$" + std::string(group(c, 2)) + "$";
  });
}

std::string repair_math_delimiters(std::string_view text) {
  std::string out = fix_broken_double_dollar_ensuremath(text);
  out = fix_math_dollar_before_digit_cjk(out);
  out = fix_unclosed_math_before_cjk_digit_comma(out);
  out = fix_trailing_escaped_dollar_before_cjk_punct(out);
  return wrap_d_text_subscript_math_fragment(out);
}

std::string wrap_cjk_in_script_braces(std::string_view text) {
  static const Regex kCjkScript =
      scan::fixed_pattern(R"(([\^_])\{([^}]*[\x{4e00}-\x{9fff}\x{3400}-\x{4dbf}][^}]*)\})");
  return kCjkScript.replace_all_with(text, [](const Captures& c) -> std::string {
    const std::string_view inner = group(c, 2);
    if (inner.find("\\text{") != std::string_view::npos || inner.find("\\mbox{") != std::string_view::npos)
      return std::string(c.str());
    return (group(c, 1) == "^" ? "^{\\text{" : "_{\\text{") + std::string(inner) + "}}";
  });
}

}  // namespace commands::latex::sanitize
