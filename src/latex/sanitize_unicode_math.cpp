// Unicode math characters as LaTeX commands, glued Greek commands, bare
// script markers in running text, and unit expressions in \mathrm outside
// math. A figure's path is a file's name and stays as written.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "latex/sanitize.h"
#include "latex/scan.h"
#include "platform/text.h"

namespace latex::sanitize {

namespace {

using platform::regex::Captures;
using platform::regex::Regex;
using scan::Braces;

// The Greek names in the order they are tried; the first 25 are also the
// order of the mathematical italic small Greek letters U+1D6FC to U+1D714.
constexpr std::array<std::string_view, 36> kGreek = {
    "alpha", "beta",  "gamma", "delta",   "epsilon", "zeta",  "eta",     "theta",      "iota",
    "kappa", "lambda", "mu",   "nu",      "xi",      "omicron", "pi",    "rho",        "varsigma",
    "sigma", "tau",   "upsilon", "phi",   "chi",     "psi",   "omega",   "varepsilon", "Gamma",
    "Delta", "Theta", "Lambda", "Xi",     "Pi",      "Sigma", "Phi",     "Psi",        "Omega"};

// A pattern written with "G" inside a group, with the Greek alternation in
// its place.
Regex greek_pattern(std::string_view before_g, std::string_view after_g) {
  std::string alternation;
  for (std::string_view name : kGreek) {
    if (!alternation.empty()) alternation += '|';
    alternation += name;
  }
  return scan::fixed_pattern(std::string(before_g) + alternation + std::string(after_g));
}

bool is_math_italic_latin(char32_t cp) { return cp >= 0x1D434 && cp <= 0x1D467; }

// Replaces each non-ASCII character for which `replacement` writes a text
// by that text. `replacement(cp, next, piece)` gets the character, the byte
// offset just after it and the text to write into; it says whether it did.
template <class Replacement>
void map_chars(std::string& source, Replacement&& replacement) {
  const std::string_view text = source;
  std::string out;
  std::string piece;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const platform::text::Utf8Char c = platform::text::decode_char(text, i);
    const std::size_t len = c.valid ? c.len : 1;
    piece.clear();
    if (c.valid && replacement(c.cp, i + len, piece)) {
      if (copied == 0) out = scan::take_buffer(text.size() + 32);
      out.append(text.substr(copied, i - copied));
      out += piece;
      copied = i + len;
    }
    i += len;
  }
  if (copied == 0) return;
  out.append(text.substr(copied));
  scan::replace_text(source, std::move(out));
}

void math_italic_greek_as_commands(std::string& text) {
  map_chars(text, [](char32_t cp, std::size_t, std::string& out) {
    if (cp >= 0x1D6FC && cp <= 0x1D714) {
      out += '\\';
      out += kGreek[cp - 0x1D6FC];
      return true;
    }
    return false;
  });
}

void math_italic_varepsilon_as_command(std::string& text) {
  map_chars(text, [](char32_t cp, std::size_t, std::string& out) {
    if (cp != 0x1D716) return false;
    out += "\\varepsilon";
    return true;
  });
}

// The character table: each character by its command, wrapped in
// \ensuremath, except the bare \Delta, the plain minus and the square root.
std::string_view table_command(char32_t cp) {
  switch (cp) {
    case 0x03B4: return "delta";
    case 0x03C1: return "rho";
    case 0x03C6: return "varphi";
    case 0x03B1: return "alpha";
    case 0x03B2: return "beta";
    case 0x03B3: return "gamma";
    case 0x03A9: return "Omega";
    case 0x03C9: return "omega";
    case 0x03A3: return "Sigma";
    case 0x03C3: return "sigma";
    case 0x03B5: return "varepsilon";
    case 0x0393: return "Gamma";
    case 0x039B: return "Lambda";
    case 0x0398: return "Theta";
    case 0x03B8: return "theta";
    case 0x03A0: return "Pi";
    case 0x03A8: return "Psi";
    case 0x039E: return "Xi";
    case 0x03A6: return "Phi";
    case 0x03B7: return "eta";
    case 0x03B9: return "iota";
    case 0x03BA: return "kappa";
    case 0x03BB: return "lambda";
    case 0x03BC: return "mu";
    case 0x03BD: return "nu";
    case 0x03BE: return "xi";
    case 0x03C0: return "pi";
    case 0x03C4: return "tau";
    case 0x03C5: return "upsilon";
    case 0x03C7: return "chi";
    case 0x03C8: return "psi";
    case 0x2211: return "sum";
    case 0x00D7: return "times";
    case 0x22C5: return "cdot";
    case 0x221E: return "infty";
    case 0x2200: return "forall";
    case 0x2203: return "exists";
    case 0x2264: return "le";
    case 0x2265: return "ge";
    case 0x2260: return "neq";
    case 0x2248: return "approx";
    case 0x2227: return "wedge";
    case 0x2228: return "vee";
    case 0x2208: return "in";
    case 0x2209: return "notin";
    case 0x21D2: return "Rightarrow";
    case 0x21D4: return "Leftrightarrow";
    case 0x2202: return "partial";
    case 0x222B: return "int";
    default: return {};
  }
}

void table_characters_as_commands(std::string& source) {
  const std::string_view text = source;
  map_chars(source, [text](char32_t cp, std::size_t next, std::string& out) {
    if (cp == 0x0394) {
      // A bare \Delta would take a letter after it into its name ("Δx"
      // would become the unknown \Deltax), so such a letter is kept apart.
      out += "\\Delta";
      if (next < text.size()) {
        const char32_t after = platform::text::decode_char(text, next).cp;
        if ((after < 0x80 && scan::is_ascii_letter(static_cast<char>(after))) || is_math_italic_latin(after))
          out += ' ';
      }
      return true;
    }
    if (cp == 0x2212) {
      out += '-';
      return true;
    }
    if (cp == 0x221A) {
      out += "\\ensuremath{\\sqrt{}}";
      return true;
    }
    const std::string_view command = table_command(cp);
    if (command.empty()) return false;
    out += "\\ensuremath{\\";
    out += command;
    out += '}';
    return true;
  });
}

void script_digits_as_commands(std::string& text) {
  map_chars(text, [](char32_t cp, std::size_t, std::string& out) {
    int digit = -1;
    const char* marker = "^";
    if (cp >= 0x2080 && cp <= 0x2089) {
      digit = static_cast<int>(cp - 0x2080);
      marker = "_";
    } else if (cp == 0x2070) {
      digit = 0;
    } else if (cp == 0x00B9) {
      digit = 1;
    } else if (cp == 0x00B2) {
      digit = 2;
    } else if (cp == 0x00B3) {
      digit = 3;
    } else if (cp >= 0x2074 && cp <= 0x2079) {
      digit = static_cast<int>(cp - 0x2070);
    }
    if (digit < 0) return false;
    out += "\\ensuremath{";
    out += marker;
    out += '{';
    out += static_cast<char>('0' + digit);
    out += "}}";
    return true;
  });
}

void math_italic_latin_as_letters(std::string& text) {
  map_chars(text, [](char32_t cp, std::size_t, std::string& out) {
    if (!is_math_italic_latin(cp)) return false;
    const auto k = static_cast<char>(cp - 0x1D434);
    out += k < 26 ? static_cast<char>('A' + k) : static_cast<char>('a' + (k - 26));
    return true;
  });
}

// Outside math, a Greek command (with the script or digits right after it)
// goes into \ensuremath; \ensuremath literals are copied whole.
void wrap_greek_commands_outside_math(std::string& source) {
  const std::string_view text = source;
  scan::Walk w(text, 32);
  while (!w.done()) {
    w.copy_plain();
    if (w.done() || w.copy_literal_or_delimiter(false)) continue;
    const std::size_t i = w.i;
    if (text[i] != '\\' || w.math.on()) {
      w.copy(1);
      continue;
    }
    std::string_view name;
    for (std::string_view g : kGreek) {
      const std::size_t after = i + 1 + g.size();
      if (text.substr(i + 1, g.size()) == g && (after >= text.size() || !scan::is_ascii_letter(text[after]))) {
        name = g;
        break;
      }
    }
    if (name.empty()) {
      // Not a Greek command: the backslash and its whole name stay, so a
      // longer command is never cut.
      w.copy(1 + scan::ascii_letters_at(text, i + 1));
      continue;
    }
    const std::size_t after = i + 1 + name.size();
    std::string_view script;
    std::size_t next = after;
    if (text.size() - after >= 2 && (text[after] == '_' || text[after] == '^') && text[after + 1] == '{') {
      if (const std::size_t close = w.braces.closing(after + 1); close != Braces::npos) {
        script = text.substr(after, close + 1 - after);
        next = close + 1;
      }
    }
    w.out += "\\ensuremath{\\";
    w.out += name;
    if (!script.empty()) {
      w.out += script;
    } else {
      std::size_t digits = 0;
      while (after + digits < text.size() && scan::is_ascii_digit(text[after + digits])) ++digits;
      if (digits > 0) {
        w.out += "_{";
        w.out += text.substr(after, digits);
        w.out += '}';
        next = after + digits;
      }
    }
    w.out += '}';
    w.i = next;
  }
  scan::replace_text(source, std::move(w.out));
}

// A line break followed by a bare underscore gets the underscore escaped.
void escape_underscore_after_line_break(std::string& source) {
  constexpr std::string_view kBreakUnderscore = "\\\\_";
  if (!scan::contains(source, kBreakUnderscore)) return;
  const std::string_view text = source;
  std::string out = scan::take_buffer(text.size() + 16);
  std::size_t pos = 0;
  for (std::size_t hit = text.find(kBreakUnderscore); hit != std::string_view::npos;
       hit = text.find(kBreakUnderscore, pos)) {
    const std::size_t after = hit + kBreakUnderscore.size();
    out.append(text.substr(pos, after - pos));
    if (after >= text.size() || text[after] != '\\') out.insert(out.size() - 1, 1, '\\');
    pos = after;
  }
  out.append(text.substr(pos));
  scan::replace_text(source, std::move(out));
}

// Outside math, a "^" or "_" that does not open a brace group is escaped;
// escapes, \includegraphics and \ensuremath literals are copied as they are.
void escape_script_markers_outside_math(std::string& source) {
  if (source.find_first_of("^_") == std::string::npos) return;
  const std::string_view text = source;
  scan::Walk w(text, 64, "^_");
  while (!w.done()) {
    w.copy_plain();
    if (w.done() || w.copy_literal_or_delimiter(true)) continue;
    const std::size_t i = w.i;
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && std::string_view("#%&^_").find(text[i + 1]) != std::string_view::npos) {
      std::size_t len = 2;
      if (text[i + 1] == '^' && text.substr(i + 2, 2) == "{}") len = 4;
      // "\^^M": the control symbol of a character written by its code.
      if (text.substr(i + 1, 2) == "^^") len = 4;
      w.copy(std::min(len, text.size() - i));
    } else if (c == '^' && text.substr(i, 2) == "^^") {
      // TeX's notation for a character by its code (^^M, ^^5c) stays whole.
      w.copy(std::min<std::size_t>(3, text.size() - i));
    } else if ((c == '^' || c == '_') && !w.math.on() && !(i + 1 < text.size() && text[i + 1] == '{')) {
      w.out += c == '_' ? "\\_" : "\\^{}";
      ++w.i;
    } else {
      w.copy(1);
    }
  }
  scan::replace_text(source, std::move(w.out));
}

// The start of the expression that a \mathrm at `p` ends: a thin space
// before it, or the number, tie and commands that lead up to it.
std::size_t mathrm_expr_start(std::string_view text, std::size_t p) {
  if (p >= 2 && text[p - 2] == '\\' && text[p - 1] == ',') return p - 2;
  if (p == 0) return 0;
  std::size_t b = p;
  if (text[p - 1] == '~') {
    b = p - 1;
    if (b == 0) return 0;
  }
  auto is_number_char = [](char c) { return scan::is_ascii_digit(c) || c == '.' || c == '-' || c == '~'; };
  for (;;) {
    std::size_t c = b;
    bool number = false;
    if (is_number_char(text[b - 1])) {
      c = b - 1;
      while (c > 0 && is_number_char(text[c - 1])) --c;
      if (c == 0) return 0;
      number = true;
    }
    if (c == 1) {
      if (!number) return c;
      b = c;
      continue;
    }
    // The character just before c counts as part of a command: look left
    // from the one before it over letters, for the command's backslash.
    std::size_t j = c - 2;
    while (j > 0 && scan::is_ascii_letter(text[j])) --j;
    if (text[j] == '\\') {
      if (j == 0) return 0;
      b = j;
      continue;
    }
    if (!number) return c;
    b = c;
  }
}

std::size_t unit_expr_end(std::string_view text, std::size_t p, const Braces& braces) {
  for (;;) {
    std::size_t n = std::min(p + 7, text.size());
    if (n < text.size() && text[n] == '{') {
      const std::size_t close = braces.closing(n);
      n = close == Braces::npos ? p + 8 : close + 1;
    } else {
      n += scan::ascii_letters_at(text, n);
    }
    for (;;) {
      if (n + 1 < text.size() && (text[n] == '^' || text[n] == '_') && text[n + 1] == '{') {
        if (const std::size_t close = braces.closing(n + 1); close != Braces::npos) {
          n = close + 1;
          continue;
        }
      }
      if (text.substr(n, 8) == "~\\mathrm") break;  // the next unit starts at n + 1
      if (n + 2 < text.size() && text[n] == '~' && text[n + 1] == '\\' && scan::is_ascii_letter(text[n + 2])) {
        n += 2 + scan::ascii_letters_at(text, n + 2);
        continue;
      }
      return n;
    }
    p = n + 1;
  }
}

}  // namespace

std::string fix_greek_command_glued(std::string text) {
  static const Regex kDigits = greek_pattern(R"(\\()", R"()(\d+))");
  static const Regex kLetters = greek_pattern(R"(\\()", R"()([A-Za-z]{2,}))");
  static const Regex kOneLetter = greek_pattern(R"(\\()", R"()([a-zA-Z])(\W|$))");
  scan::replace_template(text, kDigits, R"(\${1}_{${2}})");
  // A longer command that merely begins with a Greek name (\multicolumn,
  // \numberline, \num) is left whole.
  auto expand = [](std::string_view tmpl) {
    return [tmpl](const Captures& c) {
      std::string s;
      Regex::expand(c, tmpl, s);
      return s;
    };
  };
  scan::replace_sparing_longer_commands(text, kLetters, expand(R"(\${1}\,\mathrm{${2}})"));
  scan::until_stable(text, 16, [&](std::string& t) {
    return scan::replace_sparing_longer_commands(t, kOneLetter, expand(R"(\${1}_{${2}}${3})"));
  });
  return text;
}

std::string merge_ensuremath_subscript_outside(std::string text) {
  static const Regex kSubscript = greek_pattern(R"(\\ensuremath\{\\()", R"()\}_\{([^{}]*)\})");
  static const Regex kSuperscript = greek_pattern(R"(\\ensuremath\{\\()", R"()\}\^\{([^{}]*)\})");
  static const Regex kDigits = greek_pattern(R"(\\ensuremath\{\\()", R"()\}(\d+))");
  scan::replace_template(text, kSubscript, R"(\ensuremath{\${1}_{${2}}})");
  scan::replace_template(text, kSuperscript, R"(\ensuremath{\${1}^{${2}}})");
  scan::replace_template(text, kDigits, R"(\ensuremath{\${1}_{${2}}})");
  return text;
}

std::string collapse_nested_ensuremath(std::string text) {
  static const Regex kNested = scan::fixed_pattern(R"(\\ensuremath\{\\ensuremath\{([^{}]*)\}\})");
  scan::until_stable(text, 8, [](std::string& t) { return scan::replace_template(t, kNested, R"(\ensuremath{$1})"); });
  return text;
}

std::string replace_unicode_math(std::string source) {
  return scan::with_protected_parts(std::move(source), [](std::string text) {
  math_italic_greek_as_commands(text);
  math_italic_varepsilon_as_command(text);
  text = fix_greek_command_glued(std::move(text));
  table_characters_as_commands(text);
  script_digits_as_commands(text);
  wrap_greek_commands_outside_math(text);
  text = collapse_nested_ensuremath(merge_ensuremath_subscript_outside(std::move(text)));
  escape_underscore_after_line_break(text);
  escape_script_markers_outside_math(text);
  math_italic_latin_as_letters(text);
  return collapse_nested_ensuremath(merge_ensuremath_subscript_outside(std::move(text)));
  });
}

std::string fix_mathrm_outside_math_mode(std::string source) {
  if (!scan::contains(source, "\\mathrm")) return source;
  const std::string_view text = source;
  scan::Walk w(text, 64);
  // Where the text after the last wrapped expression begins: the copy holds
  // the text from there on unchanged, so a wrap never reaches back into an
  // earlier one (which would leave its braces unbalanced).
  std::size_t unchanged_from = 0;
  while (!w.done()) {
    w.copy_plain();
    if (w.done() || w.copy_literal_or_delimiter(true)) continue;
    const std::size_t p = w.i;
    if (w.math.on() || text.substr(p, 7) != "\\mathrm") {
      w.copy(1);
      continue;
    }
    const std::size_t s = std::max(mathrm_expr_start(text, p), unchanged_from);
    const std::size_t e = unit_expr_end(text, p, w.braces);
    if (w.out.size() >= p - s) w.out.resize(w.out.size() - (p - s));
    const std::string_view expr = text.substr(s, e - s);
    if (expr.size() > 10 && expr.starts_with("\\ensuremath")) {
      w.out.append(expr);
    } else {
      w.out += "\\ensuremath{";
      w.out.append(expr);
      w.out += '}';
    }
    w.math.clear();
    w.i = e;
    unchanged_from = e;
  }
  scan::replace_text(source, std::move(w.out));
  return source;
}

std::optional<std::string_view> take_ensuremath_literal(std::string_view text, std::size_t pos) {
  const std::size_t end = scan::ensuremath_literal_end(text, pos, Braces(text));
  if (end == Braces::npos) return std::nullopt;
  return text.substr(pos, end - pos);
}

std::optional<std::string_view> take_includegraphics_literal(std::string_view text, std::size_t pos) {
  const std::size_t end = scan::includegraphics_literal_end(text, pos, Braces(text));
  if (end == Braces::npos) return std::nullopt;
  return text.substr(pos, end - pos);
}

std::size_t mathrm_unit_expr_end(std::string_view text, std::size_t pos) {
  return unit_expr_end(text, pos, Braces(text));
}

}  // namespace latex::sanitize
