// Repairs of math delimiters around values and \ensuremath pieces, most of
// them where math meets Chinese text, and Chinese text in scripts.

#include <set>
#include <string>
#include <string_view>

#include "latex/sanitize.h"
#include "latex/scan.h"
#include "platform/text.h"

namespace latex::sanitize {

namespace {

using platform::regex::Captures;
using platform::regex::Regex;
using scan::contains;
using scan::replace_literal;
using scan::replace_matches;
using scan::group;

bool is_cjk_ideograph_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return false;
  const platform::text::Utf8Char c = platform::text::decode_char(text, pos);
  return c.valid && c.cp >= 0x4E00 && c.cp <= 0x9FFF;
}

// Replaces a match by `build(captures)` only when a CJK ideograph follows
// it; other matches stay, and the search goes on after them either way.
template <class Build>
void replace_before_cjk(std::string& text, const Regex& re, Build&& build) {
  replace_matches(text, re, [&](const Captures& c) -> std::string {
    if (!is_cjk_ideograph_at(text, c.whole().end)) return std::string(c.str());
    return build(c);
  });
}

// A doubled dollar sign right after the closing brace of an \ensuremath
// piece becomes a single one: the imported text closed an inline formula
// with two. A pair that closes display math opened by "$$" stays
// ("$$E = \ensuremath{\alpha}$$", "$$\ensuremath{x}$$").
void single_dollar_after_ensuremath(std::string& source) {
  constexpr std::string_view kName = "\\ensuremath";
  if (!contains(source, "$$") || !contains(source, kName)) return;
  const std::string_view text = source;
  const scan::Braces braces(text);
  scan::MathMode math;
  std::set<std::size_t> dropped;  // the first of each such pair of dollar signs
  for (std::size_t i = text.find_first_of("\\$"); i != std::string_view::npos; i = text.find_first_of("\\$", i)) {
    if (text.substr(i, kName.size()) == kName) {
      const std::size_t end = scan::ensuremath_literal_end(text, i, braces);
      if (end != scan::Braces::npos) {
        if (text.substr(end, 2) == "$$" && !math.in_dollar_display()) {
          dropped.insert(end);
          // The other dollar sign stands alone now.
          math.step(text.substr(end + 1, 1), 0);
          i = end + 2;
        } else {
          i = end;
        }
        continue;
      }
    }
    const std::size_t len = math.step(text, i);
    i += len ? len : 1;
  }
  if (dropped.empty()) return;
  std::string out = scan::take_buffer(text.size());
  std::size_t pos = 0;
  for (std::size_t at : dropped) {
    out.append(text.substr(pos, at - pos));
    pos = at + 1;
  }
  out.append(text.substr(pos));
  scan::replace_text(source, std::move(out));
}

}  // namespace

std::string fix_broken_double_dollar_ensuremath(std::string text) {
  static const Regex kEscapedDoubled =
      scan::fixed_pattern(R"(\\\$\$\s*\\ensuremath\{([^{}]+)\}\s*\$\$)");
  static const Regex kEscapedThenSingle =
      scan::fixed_pattern(R"(\\\$\s*\$\\ensuremath\{([^{}]+)\}\s*\$\$)");
  auto inline_piece = [](const Captures& c) { return "$\\ensuremath{" + std::string(group(c, 1)) + "}$"; };
  replace_matches(text, kEscapedDoubled, inline_piece);
  replace_matches(text, kEscapedThenSingle, inline_piece);
  replace_literal(text, "\\$$\\ensuremath{", "$\\ensuremath{");
  replace_literal(text, "\\$\\ensuremath{", "$\\ensuremath{");
  single_dollar_after_ensuremath(text);
  return text;
}

std::string fix_math_dollar_before_digit_cjk(std::string text) {
  static const Regex kValueDollarDigit = scan::fixed_pattern(R"(([0-9]+(?:\.[0-9]+)?[A-Za-z]?)\$(\d))");
  replace_before_cjk(text, kValueDollarDigit, [](const Captures& c) {
    return std::string(group(c, 1)) + "$，" + std::string(group(c, 2));
  });
  return text;
}

std::string fix_unclosed_math_before_cjk_digit_comma(std::string text) {
  static const Regex kOpenFormula =
      scan::fixed_pattern(R"((\$[^$\n]*=[0-9]+(?:\.[0-9]+)?[A-Za-z]?)[，,](\d))");
  replace_before_cjk(text, kOpenFormula, [](const Captures& c) {
    return std::string(group(c, 1)) + "$，" + std::string(group(c, 2));
  });
  return text;
}

std::string fix_trailing_escaped_dollar_before_cjk_punct(std::string text) {
  static const Regex kEscapedClose =
      scan::fixed_pattern(R"(=([0-9]+(?:\.[0-9]+)?[A-Za-z]?)\\\$([，。；、]))");
  replace_matches(text, kEscapedClose, [](const Captures& c) {
    return "=" + std::string(group(c, 1)) + "$" + std::string(group(c, 2));
  });
  return text;
}

std::string wrap_d_text_subscript_math_fragment(std::string text) {
  static const Regex kFragment =
      scan::fixed_pattern(R"(([^$])(d_\{\\text\{[^}]+\}\}=[0-9.]+[A-Za-z]?)\\\$)");
  if (!contains(text, "d_{\\text{")) return text;
  replace_matches(text, kFragment, [](const Captures& c) {
    return std::string(group(c, 1)) + "$" + std::string(group(c, 2)) + "$";
  });
  return text;
}

std::string repair_math_delimiters(std::string text) {
  text = fix_broken_double_dollar_ensuremath(std::move(text));
  text = fix_math_dollar_before_digit_cjk(std::move(text));
  text = fix_unclosed_math_before_cjk_digit_comma(std::move(text));
  text = fix_trailing_escaped_dollar_before_cjk_punct(std::move(text));
  return wrap_d_text_subscript_math_fragment(std::move(text));
}

std::string wrap_cjk_in_script_braces(std::string text) {
  static const Regex kCjkScript =
      scan::fixed_pattern(R"(([\^_])\{([^}]*[\x{4e00}-\x{9fff}\x{3400}-\x{4dbf}][^}]*)\})");
  replace_matches(text, kCjkScript, [](const Captures& c) -> std::string {
    const std::string_view inner = group(c, 2);
    if (contains(inner, "\\text{") || contains(inner, "\\mbox{")) return std::string(c.str());
    return (group(c, 1) == "^" ? "^{\\text{" : "_{\\text{") + std::string(inner) + "}}";
  });
  return text;
}

}  // namespace latex::sanitize
