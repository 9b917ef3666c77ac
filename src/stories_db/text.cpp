#include "stories_db/text.h"

#include <array>
#include <limits>
#include <utility>

#include "platform/regex.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace stories_db {

using platform::regex::Regex;

namespace {

constexpr std::string_view kBeginDocument = "\\begin{document}";
constexpr std::string_view kEndDocument = "\\end{document}";
constexpr std::string_view kTitleNeedle = "\\title{";
constexpr std::size_t kMaxTitleChars = 80;

// One clean-up rule of the word count. `needs` lists byte sequences of which
// at least one must occur for the pattern to be able to match at all; a text
// without any of them skips the rule (and its copy).
struct CleanupRule {
  platform::Result<Regex> pattern;
  std::string_view replacement;
  std::array<std::string_view, 2> needs;
};

struct WordPatterns {
  std::array<CleanupRule, 8> cleanup{{
      // A comment: a "%" not preceded by a backslash, to the end of its line.
      // This removes exactly what "(?m)(^|[^\\])%[^\n]*" replaced by "$1"
      // removes: a match ends before a line feed, so the character before
      // each candidate "%" is never taken by an earlier match. The lookbehind
      // lets the engine jump from "%" to "%" instead of trying every position.
      {Regex::compile(R"((?<!\\)%[^\n]*)"), "", {"%", {}}},
      // Display math environments and the bibliography.
      {Regex::compile(R"(\\begin\{(?:equation\*?|align\*?|gather\*?|thebibliography)\}[\s\S]*?)"
                      R"(\\end\{(?:equation\*?|align\*?|gather\*?|thebibliography)\})"),
       " ",
       {"\\begin{", {}}},
      // Bracketed, double-dollar and one-line inline math.
      {Regex::compile(R"(\\\[[\s\S]*?\\\]|\$\$[\s\S]*?\$\$|\$[^$\n]*\$)"), " ", {"\\[", "$"}},
      // Commands whose braced argument is a key, a path or a style, not prose.
      {Regex::compile(R"(\\(?:label|ref|eqref|cite|autocite|parencite|includegraphics|bibliography|)"
                      R"(bibliographystyle)\s*\{[^{}]*\})"),
       " ",
       {"\\", {}}},
      // The citation macro with its three arguments.
      {Regex::compile(R"(\\vorellecite(?:\s*\{[^{}]*\}){3})"), " ", {"\\vorellecite", {}}},
      // The remaining environment delimiters.
      {Regex::compile(R"(\\(?:begin|end)\s*\{[^{}]*\})"), " ", {"\\begin", "\\end"}},
      // Any other command name with an optional star and one optional
      // bracketed option; its braced arguments stay.
      {Regex::compile(R"(\\[A-Za-z@]+\*?(?:\[[^\]]*\])?)"), "", {"\\", {}}},
      // Every remaining brace.
      {Regex::compile(R"([{}])"), "", {"{", "}"}},
  }};
  // One character of the Han script. Spelled with "sc:" because the engine
  // reads a bare script name as Script_Extensions, which would also count
  // the ideographic comma, full stop and brackets as words.
  platform::Result<Regex> han = Regex::compile(R"(\p{sc:Han})");
  platform::Result<Regex> other_word = Regex::compile(R"([\p{L}\p{N}]+(?:['’_-][\p{L}\p{N}]+)*)");
};

// Compiled on first use; the initialisation of a function-local static is
// safe when several threads arrive at once.
const WordPatterns& word_patterns() {
  static const WordPatterns patterns;
  return patterns;
}

bool may_match(const CleanupRule& rule, std::string_view text) {
  for (std::string_view need : rule.needs) {
    if (!need.empty() && text.find(need) != std::string_view::npos) return true;
  }
  return false;
}

// Every Han character lies at U+2E80 or above, so its UTF-8 form starts with
// a byte of 0xE2 or more; a text without such a byte holds none.
bool may_hold_han(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0xE2) return true;
  }
  return false;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Trims, drops one trailing "\par", and refuses empty or structural text;
// an accepted candidate is cut to its first 80 characters.
std::optional<std::string> clean_title_candidate(std::string_view candidate) {
  std::string_view t = platform::text::trim(candidate);
  if (ends_with(t, "\\par")) t = platform::text::trim(t.substr(0, t.size() - 4));
  if (t.empty() || is_tex_structural_junk(t)) return std::nullopt;
  return std::string(t.substr(0, platform::text::prefix_bytes(t, kMaxTitleChars)));
}

std::optional<std::string> title_argument(std::string_view text) {
  auto arg = extract_braced_after_needle(text, kTitleNeedle);
  if (!arg) return std::nullopt;
  return clean_title_candidate(*arg);
}

// The earliest heading of the body whose argument makes a title. Each
// heading competes at the position of its first occurrence, even when its
// argument comes from a later one.
std::optional<std::string> heading_title(std::string_view body) {
  static constexpr std::array<std::string_view, 8> kHeadings = {
      "\\section*{",    "\\section{",    "\\chapter*{",       "\\chapter{",
      "\\subsection*{", "\\subsection{", "\\subsubsection*{", "\\subsubsection{"};
  std::optional<std::string> best;
  std::size_t best_pos = std::string_view::npos;
  for (std::string_view needle : kHeadings) {
    const std::size_t pos = body.find(needle);
    if (pos == std::string_view::npos || (best && pos >= best_pos)) continue;
    auto arg = extract_braced_after_needle(body.substr(pos), needle);
    if (!arg) continue;
    auto cleaned = clean_title_candidate(*arg);
    if (!cleaned) continue;
    best = std::move(cleaned);
    best_pos = pos;
  }
  return best;
}

// The first body line that is not blank, a comment, a command line or
// structural junk decides: it is the title if it cleans to one, otherwise
// there is none.
std::optional<std::string> first_line_title(std::string_view body) {
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = platform::text::trim(body.substr(start, end - start));
    if (!line.empty() && line.front() != '%' && line.front() != '\\' && !is_tex_structural_junk(line)) {
      return clean_title_candidate(line);
    }
    if (end == body.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string_view document_body(std::string_view content) {
  std::string_view body = content;
  if (auto begin = body.find(kBeginDocument); begin != std::string_view::npos) {
    body = body.substr(begin + kBeginDocument.size());
  }
  if (auto end = body.rfind(kEndDocument); end != std::string_view::npos) body = body.substr(0, end);
  return body;
}

bool is_tex_structural_junk(std::string_view text) {
  if (text.empty()) return true;
  std::string_view rest = text.substr(0, text.find('%'));
  rest = platform::text::trim(rest);
  if (rest.empty()) return false;
  for (char c : rest) {
    if (c != '{' && c != '}') return false;
  }
  return true;
}

std::optional<std::string> extract_braced_after_needle(std::string_view text, std::string_view needle) {
  std::size_t search_from = 0;
  for (;;) {
    const std::size_t at = text.find(needle, search_from);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t start = at + needle.size();
    std::size_t depth = 1;
    std::size_t backslashes = 0;  // consecutive backslashes just before i, within the argument
    for (std::size_t i = start; i < text.size(); ++i) {
      const char c = text[i];
      const bool escaped = backslashes % 2 == 1;
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      backslashes = 0;
      if (escaped) continue;
      if (c == '{') {
        ++depth;
      } else if (c == '}' && --depth == 0) {
        return std::string(platform::text::trim(text.substr(start, i - start)));
      }
    }
    search_from = at + 1;
  }
}

std::string extract_title(std::string_view content) {
  std::string_view preamble = content.substr(0, content.find(kBeginDocument));
  if (auto t = title_argument(preamble)) return *t;
  if (auto t = title_argument(content)) return *t;
  const std::string_view body = document_body(content);
  if (auto t = heading_title(body)) return *t;
  if (auto t = first_line_title(body)) return *t;
  return "Untitled";
}

std::uint32_t word_count(std::string_view content) {
  const WordPatterns& p = word_patterns();
  std::string text(document_body(content));
  for (const CleanupRule& rule : p.cleanup) {
    if (!rule.pattern.ok() || !may_match(rule, text)) continue;
    text = rule.pattern->replace_all(text, rule.replacement);
  }
  std::uint64_t total = 0;
  if (p.han.ok() && may_hold_han(text)) {
    const std::size_t han = p.han->count(text);
    if (han > 0) {
      total += han;
      text = p.han->replace_all(text, " ");
    }
  }
  if (p.other_word.ok()) total += p.other_word->count(text);
  return total > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(total);
}

}  // namespace stories_db
