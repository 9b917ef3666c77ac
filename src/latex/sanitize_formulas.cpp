// Repairs of formulas damaged on their way in from Word documents and PDF
// text: escaped script braces in display math, min and max without their
// backslash, sums that lost their symbol, doubled scripts after a sum,
// square roots and equation numbers garbled by a PDF font encoding (where
// "¼" stands for "=", "ð" and "Þ" for the parentheses and runs of "f" and
// "i" for the radical sign), a mangled \text subscript, one garbled
// constraint, and a number followed by an emphasised unit letter.

#include <string>
#include <string_view>

#include "latex/sanitize.h"
#include "latex/scan.h"
#include "platform/text.h"

namespace latex::sanitize {

namespace {

using platform::regex::Captures;
using platform::regex::Regex;
using scan::replace_literal;
using scan::replace_matches;
using scan::contains;
using scan::group;

// Joins literal pieces and group texts into one replacement.
template <class... Pieces>
std::string join(const Pieces&... pieces) {
  std::string out;
  (out.append(std::string_view(pieces)), ...);
  return out;
}

// Whether a "¼" or "=" stands before optional white space and two letters
// "f" of either case: every garbled square root begins so, and the root
// patterns, which may start at any white space, need not run without one.
bool may_hold_garbled_root(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t after;
    if (text[i] == '=') {
      after = i + 1;
    } else if (text.substr(i, 2) == "\u00BC") {
      after = i + 2;
    } else {
      continue;
    }
    while (after < text.size()) {
      const platform::text::Utf8Char c = platform::text::decode_char(text, after);
      if (!c.valid || !platform::text::is_unicode_whitespace(c.cp)) break;
      after += c.len;
    }
    if (after + 1 < text.size() && (text[after] | 0x20) == 'f' && (text[after + 1] | 0x20) == 'f') return true;
  }
  return false;
}

}  // namespace

std::string fix_word_escapes_in_display_math(std::string text) {
  static const Regex kDisplay = scan::fixed_pattern(R"(\\\[([\s\S]*?)\\\])");
  replace_matches(text, kDisplay, [](const Captures& c) {
    std::string inner(group(c, 1));
    replace_literal(inner, "\\_{", "_{");
    replace_literal(inner, "\\^{", "^{");
    return join("\\[", inner, "\\]");
  });
  return text;
}

std::string fix_pdf_import_j14_constraint_glitch(std::string text) {
  static const Regex kConstraint = scan::fixed_pattern(
      R"(([（(])\$j=14N_\{j\}\\leq\s*N_\{max\}\^\{([^}]+)\}\$([）)]))");
  if (contains(text, "$j=14N_{j}\\leq")) {
    replace_matches(text, kConstraint, [](const Captures& c) {
      return join(group(c, 1), "$1\\leq j\\leq 4$，$N_{j}\\leq N_{max}^{\\text{", group(c, 2), "}}$", group(c, 3));
    });
  }
  replace_literal(text, "（1\\leq j\\leq 4$", "（$1\\leq j\\leq 4$");
  replace_literal(text, "(1\\leq j\\leq 4$", "($1\\leq j\\leq 4$");
  replace_literal(text, "\\text{j(j=1,2,3,4)}", "j\\in\\{1,2,3,4\\}");
  return text;
}

std::string fix_word_import_min_max_in_math(std::string text) {
  static const Regex kInline = scan::fixed_pattern(R"(\$([^$]+)\$)");
  if (!contains(text, "=min{") && !contains(text, "=max{")) return text;
  replace_matches(text, kInline, [](const Captures& c) {
    std::string inner(group(c, 1));
    replace_literal(inner, "=min{", "=\\min{");
    replace_literal(inner, "=max{", "=\\max{");
    return join("$", inner, "$");
  });
  return text;
}

std::string fix_missing_sum_in_block(std::string block) {
  static const Regex kMaxSum = scan::fixed_pattern(R"(max([a-z])=1([A-Z][A-Za-z0-9]*(?:_\{[^}]+\})*))");
  static const Regex kSumOfWeights = scan::fixed_pattern(R"(=([a-z])=1N(w_\{[^}]+\}\^\{[^}]+\}))");
  static const Regex kSumToName = scan::fixed_pattern(R"(=([a-z])=1([A-Z][A-Za-z0-9]*(?:_\{[^}]+\})*))");
  static const Regex kSumToLetter = scan::fixed_pattern(R"(=([a-z])=1([a-z])([A-Z][a-z]*(?:_\{[^{}]+\})*))");
  replace_literal(block, "w_{d}=w_{d}=", "\\overline{w}_{d}=");
  replace_literal(block, "=w_{d}=w_{d}=", "=\\overline{w}_{d}=");
  replace_matches(block, kMaxSum, [](const Captures& c) {
    return join("\\max\\sum_{", group(c, 1), "=1}^{", group(c, 2), "}");
  });
  replace_matches(block, kSumOfWeights, [](const Captures& c) {
    return join("=\\sum_{", group(c, 1), "=1}^{N} ", group(c, 2));
  });
  replace_matches(block, kSumToName, [](const Captures& c) {
    return join("=\\sum_{", group(c, 1), "=1}^{", group(c, 2), "}");
  });
  replace_matches(block, kSumToLetter, [](const Captures& c) {
    return join("=\\sum_{", group(c, 1), "=1}^{", group(c, 2), "} ", group(c, 3));
  });
  return block;
}

std::string fix_double_subscript_after_sum(std::string text) {
  static const Regex kDouble = scan::fixed_pattern(R"((\\sum_\{[^}]+\})\^\{([A-Za-z])\}_\{([^}]+)\})");
  replace_matches(text, kDouble, [](const Captures& c) {
    return join(group(c, 1), "^{", group(c, 2), "_{", group(c, 3), "}}");
  });
  return text;
}

std::string fix_double_superscript_after_sum(std::string text) {
  static const Regex kSwallowedSummand = scan::fixed_pattern(
      R"((\\sum_\{[^}]+\})\^\{([a-z])([A-Z][a-z]*(?:_\{[^{}]+\})*)\}\^\{([^}]+)\})");
  static const Regex kWeightInLimit = scan::fixed_pattern(R"((\\sum_\{[^}]+\})\^\{N(w_\{[^}]+\})\}\^\{([^}]+)\})");
  replace_matches(text, kSwallowedSummand, [](const Captures& c) {
    return join(group(c, 1), "^{", group(c, 2), "} ", group(c, 3), "^{", group(c, 4), "}");
  });
  replace_matches(text, kWeightInLimit, [](const Captures& c) {
    return join(group(c, 1), "^{N} ", group(c, 2), "^{", group(c, 3), "}");
  });
  return text;
}

std::string fix_corrupted_sum_notation_in_display_math(std::string text) {
  static const Regex kDisplay = scan::fixed_pattern(R"((?s)\\\[.*?\\\])");
  replace_matches(text, kDisplay, [](const Captures& c) {
    return fix_double_superscript_after_sum(fix_double_subscript_after_sum(fix_missing_sum_in_block(std::string(c.str()))));
  });
  return text;
}

std::string fix_corrupted_pdf_sqrt_artifact(std::string text) {
  static const Regex kDiffusionStep = scan::fixed_pattern(
      R"((?i)(?:\\Deltar|\$\\Delta r\$|Δr)?\s*[¼=]\s*f{2,}(?:i+f+)*i?\s*2D\s*p\s*dW\s*;\s*(?:ð|\()(\d+)(?:Þ|\)))");
  static const Regex kRoot =
      scan::fixed_pattern(R"([¼=]\s*f{2,}(?:i+f+)*i?\s*([^;\\]{1,80}?)\s*;\s*(?:ð|\()(\d+)(?:Þ|\)))");
  static const Regex kNumber = scan::fixed_pattern(R"(ð(\d+)Þ)");
  if (may_hold_garbled_root(text)) {
    replace_matches(text, kDiffusionStep, [](const Captures& c) {
      return join("$\\Delta r = \\sqrt{2D\\Delta t}\\,\\mathrm{d}W$ (", group(c, 1), ")");
    });
    replace_matches(text, kRoot, [](const Captures& c) {
      // The radical sign's leftover "f" and "i" letters go; what is left is
      // the radicand.
      std::string_view radicand = platform::text::trim(group(c, 1));
      while (!radicand.empty() && (radicand.front() == 'i' || radicand.front() == 'f')) radicand.remove_prefix(1);
      radicand = platform::text::trim(radicand);
      if (platform::text::equals_ignore_ascii_case(radicand, "2d p dw"))
        return join("$\\sqrt{2D\\Delta t}\\,\\mathrm{d}W$ (", group(c, 2), ")");
      return join("= $\\sqrt{", radicand, "}$ (", group(c, 2), ")");
    });
  }
  replace_matches(text, kNumber, [](const Captures& c) { return join("(", group(c, 1), ")"); });
  return text;
}

std::string fix_mangled_percent_text_subscript(std::string text) {
  static const Regex kMangled = scan::fixed_pattern(R"(([A-Za-z])\\_\\\{(?:\\%|\\)?text\\\{([^}]+)\\\}\\\})");
  replace_matches(text, kMangled, [](const Captures& c) { return join(group(c, 1), "_{\\text{", group(c, 2), "}}"); });
  return text;
}

std::string fix_digit_emph_single_letter(std::string text) {
  static const Regex kEmphUnit = scan::fixed_pattern(R"((\d+(?:\.\d+)?)\\emph\{([A-Za-z])\})");
  if (!contains(text, "\\emph{")) return text;
  replace_matches(text, kEmphUnit, [](const Captures& c) { return join(group(c, 1), group(c, 2)); });
  return text;
}

}  // namespace latex::sanitize
