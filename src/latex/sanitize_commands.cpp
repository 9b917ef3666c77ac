// Repairs of the written form of commands in imported text: \mathrm glued
// to its argument or wrapped around a command or a Greek letter, Unicode
// symbols typed after a backslash, \textn, and commands glued to the letters
// that follow them.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "latex/sanitize.h"
#include "latex/scan.h"
#include "platform/text.h"

namespace latex::sanitize {

namespace {

using platform::regex::Captures;
using platform::regex::Regex;

// Turns damaged commands in a text into well-formed ones, with one function for each kind of
// damage, taking the text by value and returning the repaired copy. Fixed spellings are held as
// pairs of Row and run through the table helpers, while open-ended ones use a regular expression
// kept in a function-local static, so it is built on the first call and then reused. Two functions
// instead walk the text by hand, writing into a second buffer that replaces the source at the end.
// The functions share no changing state, but one can produce the glued form that another one
// repairs.
struct Row {
  std::string_view find;
  std::string_view replace;
};

// Rows applied one after another, each to every occurrence of its text.
template <std::size_t N>
void replace_rows(std::string& text, const std::array<Row, N>& rows) {
  // A later row sees what earlier rows wrote, so the order of the table is part of its meaning.
  for (const Row& row : rows) scan::replace_literal(text, row.find, row.replace);
}

// Rows whose texts all begin with `prefix`, applied like replace_rows; only
// the places where the prefix stands are compared, so a long table costs
// little on a text with many backslashes.
template <std::size_t N>
void replace_prefixed_rows(std::string& text, std::string_view prefix, const std::array<Row, N>& rows) {
  // Collects byte offsets of the prefix, left to right and without overlap. They hold only for the
  // exact text they were taken from.
  auto places = [&prefix](const std::string& t) {
    std::vector<std::size_t> at;
    for (std::size_t p = t.find(prefix); p != std::string::npos; p = t.find(prefix, p + prefix.size())) at.push_back(p);
    return at;
  };
  std::vector<std::size_t> at = places(text);
  for (const Row& row : rows) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t p : at) {
      // A place before `copied` lies inside text this row has already replaced, so it is passed
      // over. compare() shortens its range at the end of the text, so a place too near the end
      // simply fails to match.
      if (p < copied || text.compare(p, row.find.size(), row.find) != 0) continue;
      // `copied` doubles as the sign that nothing has matched yet, since a match of a non-empty
      // text ends past offset 0. A row without a match therefore takes no buffer. An empty `find`
      // would break this.
      if (copied == 0) out = scan::take_buffer(text.size() + 64);
      out.append(text, copied, p - copied);
      out += row.replace;
      copied = p + row.find.size();
    }
    // Without a match the text is untouched, so the offsets in `at` stay valid for the next row.
    if (copied == 0) continue;
    out.append(text, copied);
    scan::replace_text(text, std::move(out));
    // The replacement has moved everything after the first match, so the old offsets would point
    // at the wrong bytes.
    at = places(text);
  }
}

// A command glued to the letter after it gets a space between the two, pass
// after pass (each match takes one letter), except where the letters
// continue a known longer command.
std::string space_after_glued_command(const Regex& re, std::string_view command, std::string text) {
  // The name is written back from `command`, not from the match, so `command` has to be the one
  // spelled out in `re`, and group 1 has to be the letter after it. "\muA" becomes "\mu A", which
  // no longer matches because a space now follows the name.
  scan::until_stable(text, 32, [&](std::string& t) {
    return scan::replace_sparing_longer_commands(t, re, [&](const Captures& c) {
      std::string s(command);
      s += ' ';
      s += scan::group(c, 1);
      return s;
    });
  });
  return text;
}

// Gives the command with its backslash, or an empty view for a character that has no entry, which
// the caller tests for. Several characters share a command: U+00B5 and U+03BC both give \mu,
// U+03A9 and U+2126 both give \Omega. The choices differ from table_command in
// sanitize_unicode_math.cpp, which writes U+03C6 as varphi where this one gives \phi.
std::string_view escaped_symbol_command(char32_t cp) {
  switch (cp) {
    case 0x00B1: return "\\pm";
    case 0x00B5: return "\\mu";
    case 0x00B7: return "\\cdot";
    case 0x00D7: return "\\times";
    case 0x0393: return "\\Gamma";
    case 0x0394: return "\\Delta";
    case 0x0398: return "\\Theta";
    case 0x039B: return "\\Lambda";
    case 0x039E: return "\\Xi";
    case 0x03A0: return "\\Pi";
    case 0x03A3: return "\\Sigma";
    case 0x03A6: return "\\Phi";
    case 0x03A8: return "\\Psi";
    case 0x03A9: return "\\Omega";
    case 0x03B1: return "\\alpha";
    case 0x03B2: return "\\beta";
    case 0x03B3: return "\\gamma";
    case 0x03B4: return "\\delta";
    case 0x03B5: return "\\epsilon";
    case 0x03B6: return "\\zeta";
    case 0x03B7: return "\\eta";
    case 0x03B8: return "\\theta";
    case 0x03B9: return "\\iota";
    case 0x03BA: return "\\kappa";
    case 0x03BB: return "\\lambda";
    case 0x03BC: return "\\mu";
    case 0x03BD: return "\\nu";
    case 0x03BE: return "\\xi";
    case 0x03C0: return "\\pi";
    case 0x03C1: return "\\rho";
    case 0x03C2: return "\\sigma";
    case 0x03C3: return "\\sigma";
    case 0x03C4: return "\\tau";
    case 0x03C5: return "\\upsilon";
    case 0x03C6: return "\\phi";
    case 0x03C7: return "\\chi";
    case 0x03C8: return "\\psi";
    case 0x03C9: return "\\omega";
    case 0x03D1: return "\\theta";
    case 0x03D5: return "\\phi";
    case 0x03D6: return "\\pi";
    case 0x03F1: return "\\rho";
    case 0x03F5: return "\\varepsilon";
    case 0x2126: return "\\Omega";
    case 0x2190: return "\\leftarrow";
    case 0x2192: return "\\rightarrow";
    case 0x21D2: return "\\Rightarrow";
    case 0x2200: return "\\forall";
    case 0x2202: return "\\partial";
    case 0x2203: return "\\exists";
    case 0x2207: return "\\nabla";
    case 0x2208: return "\\in";
    case 0x2209: return "\\notin";
    case 0x220F: return "\\prod";
    case 0x2211: return "\\sum";
    case 0x2213: return "\\mp";
    case 0x221E: return "\\infty";
    case 0x2229: return "\\cap";
    case 0x222A: return "\\cup";
    case 0x222B: return "\\int";
    case 0x2248: return "\\approx";
    case 0x2260: return "\\neq";
    case 0x2264: return "\\le";
    case 0x2265: return "\\ge";
    case 0x2282: return "\\subset";
    case 0x2286: return "\\subseteq";
    case 0x22C5: return "\\cdot";
    default: return {};
  }
}

}  // namespace

// The run must start with a letter but may go on with digits, so "\mathrmkg2/s" becomes
// "\mathrm{kg2}/s". A digit straight after \mathrm is left to brace_mathrm_digit.
std::string brace_mathrm_letter_run(std::string text) {
  static const Regex kGlued = scan::fixed_pattern(R"(\\mathrm([A-Za-z][A-Za-z0-9]*))");
  // Every match gains a brace right after \mathrm, so the second pass finds
  // nothing: the loop needs no bound.
  scan::until_stable(text, 0, [](std::string& t) {
    return scan::replace_matches(t, kGlued, [](const Captures& c) {
      return "\\mathrm{" + std::string(scan::group(c, 1)) + "}";
    });
  });
  return text;
}

// The pattern needs the slash directly after \mathrm or after white space, as in "\mathrm /s",
// which becomes "/s". A brace in between stops it, so the two braced forms are replaced as
// literals.
std::string drop_mathrm_before_slash(std::string text) {
  static const Regex kBeforeSlash = scan::fixed_pattern(R"(\\mathrm\s*/)");
  scan::replace_literal(text, "\\mathrm{/\\Omega}", "/\\Omega");
  scan::replace_literal(text, "\\mathrm{/\\mu}", "/\\mu");
  scan::replace_template(text, kBeforeSlash, "/");
  return text;
}

std::string unwrap_mathrm_symbols(std::string text) {
  static constexpr std::array<Row, 17> kLetters = {{
      {"\\mathrm\u03BC", "\\mu"},    {"\\mathrm\u00B5", "\\mu"},     {"\\mathrm\u03A9", "\\Omega"},
      {"\\mathrm\u2126", "\\Omega"}, {"\\mathrm\u03B1", "\\alpha"},  {"\\mathrm\u03B2", "\\beta"},
      {"\\mathrm\u03B3", "\\gamma"}, {"\\mathrm\u03B4", "\\delta"},  {"\\mathrm\u03B8", "\\theta"},
      {"\\mathrm\u03BB", "\\lambda"}, {"\\mathrm\u03C0", "\\pi"},    {"\\mathrm\u03C3", "\\sigma"},
      {"\\mathrm\u03C6", "\\phi"},   {"\\mathrm\u03C9", "\\omega"},  {"\\mathrm\u0394", "\\Delta"},
      {"\\mathrm\u03A3", "\\Sigma"}, {"\\mathrm\u03A0", "\\Pi"},
  }};
  // "\mathrm\infty" and "\mathrm\int" come before "\mathrm\in", and the
  // circumflex with its empty group before the bare one.
  static constexpr std::array<Row, 56> kCommands = {{
      {"\\mathrm\\Omega", "\\Omega"},
      {"\\mathrm\\mu", "\\mu"},
      {"\\mathrm\\pi", "\\pi"},
      {"\\mathrm\\sigma", "\\sigma"},
      {"\\mathrm\\phi", "\\phi"},
      {"\\mathrm\\psi", "\\psi"},
      {"\\mathrm\\omega", "\\omega"},
      {"\\mathrm\\Delta", "\\Delta"},
      {"\\mathrm\\Gamma", "\\Gamma"},
      {"\\mathrm\\Sigma", "\\Sigma"},
      {"\\mathrm\\Pi", "\\Pi"},
      {"\\mathrm\\Lambda", "\\Lambda"},
      {"\\mathrm\\Theta", "\\Theta"},
      {"\\mathrm\\times", "\\times"},
      {"\\mathrm\\cdot", "\\cdot"},
      {"\\mathrm\\pm", "\\pm"},
      {"\\mathrm\\mp", "\\mp"},
      {"\\mathrm\\div", "\\div"},
      {"\\mathrm\\alpha", "\\alpha"},
      {"\\mathrm\\beta", "\\beta"},
      {"\\mathrm\\gamma", "\\gamma"},
      {"\\mathrm\\delta", "\\delta"},
      {"\\mathrm\\epsilon", "\\epsilon"},
      {"\\mathrm\\varepsilon", "\\varepsilon"},
      {"\\mathrm\\theta", "\\theta"},
      {"\\mathrm\\lambda", "\\lambda"},
      {"\\mathrm\\rho", "\\rho"},
      {"\\mathrm\\tau", "\\tau"},
      {"\\mathrm\\chi", "\\chi"},
      {"\\mathrm\\eta", "\\eta"},
      {"\\mathrm\\zeta", "\\zeta"},
      {"\\mathrm\\xi", "\\xi"},
      {"\\mathrm\\nu", "\\nu"},
      {"\\mathrm\\kappa", "\\kappa"},
      {"\\mathrm\\iota", "\\iota"},
      {"\\mathrm\\infty", "\\infty"},
      {"\\mathrm\\partial", "\\partial"},
      {"\\mathrm\\nabla", "\\nabla"},
      {"\\mathrm\\sum", "\\sum"},
      {"\\mathrm\\prod", "\\prod"},
      {"\\mathrm\\int", "\\int"},
      {"\\mathrm\\sqrt", "\\sqrt"},
      {"\\mathrm\\frac", "\\frac"},
      {"\\mathrm\\leq", "\\leq"},
      {"\\mathrm\\geq", "\\geq"},
      {"\\mathrm\\neq", "\\neq"},
      {"\\mathrm\\approx", "\\approx"},
      {"\\mathrm\\rightarrow", "\\rightarrow"},
      {"\\mathrm\\leftarrow", "\\leftarrow"},
      {"\\mathrm\\Rightarrow", "\\Rightarrow"},
      {"\\mathrm\\in", "\\in"},
      {"\\mathrm\\subset", "\\subset"},
      {"\\mathrm\\cup", "\\cup"},
      {"\\mathrm\\cap", "\\cap"},
      {"\\mathrm\\textasciicircum{}", "\\mbox{^}"},
      {"\\mathrm\\textasciicircum", "\\mbox{^}"},
  }};
  // This form does not begin with \mathrm, so the prefixed tables below could not reach it.
  scan::replace_literal(text, "\\text{\\textasciicircum{}}", "\\mbox{^}");
  // The letters go first because their result can complete a row of the second table:
  // "\mathrm\mathrmμ" becomes "\mathrm\mu" here and "\mu" in the next step. Each row in both
  // tables must begin with the prefix passed, or it would never be compared at the right place.
  replace_prefixed_rows(text, "\\mathrm", kLetters);
  // Apart from the circumflex rows, a row only removes \mathrm and writes the command back as it
  // was. A match on the start of a longer name is therefore harmless: "\mathrm\subseteq" is caught
  // by the \subset row and comes out as "\subseteq".
  replace_prefixed_rows(text, "\\mathrm", kCommands);
  return text;
}

// Works for a command of any name made of letters or "@", where unwrap_mathrm_symbols knows only
// its table. The name may be \mathrm itself, so "\mathrm\mathrm\foo" first becomes "\mathrm\foo"
// and needs another pass to reach "\foo". A control symbol such as "\," does not match.
std::string unwrap_mathrm_before_ascii_math_commands(std::string text) {
  static const Regex kBeforeCommand = scan::fixed_pattern(R"(\\mathrm\\([a-zA-Z@]+))");
  // A chain of \mathrm in front of one command loses two links a pass.
  scan::until_stable(text, 64, [](std::string& t) {
    return scan::replace_matches(t, kBeforeCommand,
                                 [](const Captures& c) { return "\\" + std::string(scan::group(c, 1)); });
  });
  return text;
}

// Takes a single digit, as TeX does for an argument without braces: "\mathrm25" becomes
// "\mathrm{2}5". One pass is enough, since a brace then follows \mathrm.
std::string brace_mathrm_digit(std::string text) {
  static const Regex kDigit = scan::fixed_pattern(R"(\\mathrm([0-9]))");
  scan::replace_matches(text, kDigit,
                        [](const Captures& c) { return "\\mathrm{" + std::string(scan::group(c, 1)) + "}"; });
  return text;
}

std::string fix_textn_command(std::string source) {
  if (!scan::contains(source, "\\textn")) return source;
  // A view into `source`, so `source` must not change until the loop has finished reading.
  const std::string_view text = source;
  std::string out = scan::take_buffer(text.size() + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i, 11) == "\\textnormal") {
      out.append(text.substr(i, 11));
      i += 11;
    } else if (text.substr(i, 6) == "\\textn") {
      // A letter here means a longer command such as \textnumero, whose whole name is copied so
      // that it is not cut. Anything else, the end of the text included, ends the name: "\textn=3"
      // becomes "\text{n}=3".
      if (i + 6 < text.size() && scan::is_ascii_letter(text[i + 6])) {
        const std::size_t len = 1 + scan::ascii_letters_at(text, i + 1);
        out.append(text.substr(i, len));
        i += len;
      } else {
        out += "\\text{n}";
        i += 6;
      }
    } else {
      out.push_back(text[i++]);
    }
  }
  scan::replace_text(source, std::move(out));
  return source;
}

// The pattern alone would also match the start of \multicolumn; keeping such names whole is left
// to the longer-command check in space_after_glued_command.
std::string fix_mu_concatenated_latin_letters(std::string text) {
  static const Regex kGlued = scan::fixed_pattern(R"(\\mu([A-Za-z]))");
  return space_after_glued_command(kGlued, "\\mu", std::move(text));
}

// The same check matters here for \cdots, which the pattern sees as \cdot followed by "s".
std::string fix_cdot_concatenated_latin_letters(std::string text) {
  static const Regex kGlued = scan::fixed_pattern(R"(\\cdot([A-Za-z]))");
  return space_after_glued_command(kGlued, "\\cdot", std::move(text));
}

std::string fix_times_concatenated_latin_letters(std::string text) {
  static const Regex kGlued = scan::fixed_pattern(R"(\\times([A-Za-z]))");
  return space_after_glued_command(kGlued, "\\times", std::move(text));
}

std::string replace_escaped_unicode_symbols(std::string source) {
  // Only a backslash before a character outside ASCII can start a symbol.
  bool any = false;
  // The cast is needed because plain char may be signed, and a byte of 0x80 or more would then
  // compare as negative.
  for (std::size_t b = source.find('\\'); b != std::string::npos && !any; b = source.find('\\', b + 1))
    any = b + 1 < source.size() && static_cast<unsigned char>(source[b + 1]) >= 0x80;
  if (!any) return source;
  const std::string_view text = source;
  std::string out = scan::take_buffer(text.size() + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    // With no backslash left, find() gives npos and min() turns that into the end of the text, so
    // the last plain run is copied and the loop stops.
    const std::size_t backslash = std::min(text.find('\\', i), text.size());
    out.append(text.substr(i, backslash - i));
    i = backslash;
    if (i == text.size()) break;
    if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      const platform::text::Utf8Char c = platform::text::decode_char(text, i + 1);
      // Invalid UTF-8 and characters without an entry both end up as an empty command and fall
      // through to the plain copy below.
      const std::string_view command = c.valid ? escaped_symbol_command(c.cp) : std::string_view{};
      if (!command.empty()) {
        out += command;
        // Skips the backslash and all bytes of the character: three for "\×", whose sign takes
        // two. No space is added, so "\×x" becomes "\timesx", the glued form that
        // fix_times_concatenated_latin_letters looks for.
        i += 1 + c.len;
        continue;
      }
    }
    // Copies only the backslash. The bytes after it go out with the next plain run, and a
    // backslash at the very end still moves the loop forward.
    out.push_back(text[i++]);
  }
  scan::replace_text(source, std::move(out));
  return source;
}

// \le and \ge are not in the pattern, where they would also match the start of \left or \geq. They
// are separated only before a capital N, by the table. One pass is enough for the pattern, since
// "\pmx" becomes "\pm x" and the space stops a second match.
std::string fix_glued_relation_commands(std::string text) {
  static const Regex kGlued =
      scan::fixed_pattern(R"(\\(neq|leq|geq|subseteq|supseteq|approx|equiv|notin|pm|sim)([A-Za-z@]))");
  static constexpr std::array<Row, 4> kCapitalN = {{
      {"\\leqN", "\\leq N"},
      {"\\geqN", "\\geq N"},
      {"\\leN", "\\le N"},
      {"\\geN", "\\ge N"},
  }};
  scan::replace_sparing_longer_commands(text, kGlued, [](const Captures& c) {
    return "\\" + std::string(scan::group(c, 1)) + " " + std::string(scan::group(c, 2));
  });
  // These rows are plain text replacements with no check for longer commands, so "\leNx" becomes
  // "\le Nx".
  replace_rows(text, kCapitalN);
  return text;
}

}  // namespace latex::sanitize
