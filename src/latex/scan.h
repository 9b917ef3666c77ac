#pragma once
// What the LaTeX source repairs share: their fixed patterns, the math-mode
// flag their scans keep, brace matching, and replacements repeated until the
// text settles.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "latex/tex_names.h"
#include "platform/regex.h"

namespace latex::scan {

// Compiles one of the repairs' fixed patterns. The patterns are part of the
// program, so one that does not compile is a programming error: the process
// stops with a message that begins with "regex". Keep the result in a
// function-local static so each pattern is compiled once per process.
platform::regex::Regex fixed_pattern(std::string_view pattern);

// Output buffers of the repairs. A repair that replaces a text hands the
// old one back (replace_text), and the next repair takes its capacity for
// its own output: a chain of repairs over a long text reuses one stretch of
// memory instead of taking fresh pages from the system at every step. One
// buffer per thread, kept up to 8 MiB.
std::string take_buffer(std::size_t capacity);
// `text` becomes `next`; the old text's memory is kept for take_buffer.
void replace_text(std::string& text, std::string&& next);

// The math-mode flag of the repair scans: off at the start; "$" opens and
// closes inline math and "$$" display math (as TeX reads them: "$$" outside
// math opens a display, inside one closes it; inside inline math a "$"
// closes it and the next "$" opens a new formula); "\(" and "\[" open math,
// "\)" and "\]" close it; "\$" leaves the flag alone; "\begin{…}" of a
// display-math environment (equation, align, gather, multline, flalign,
// alignat, eqnarray, displaymath, math, and their kin, starred or not) opens
// math and its "\end{…}" closes it. Other environments are not tracked. A
// doubled backslash is read as the one command it is (a line break), so the
// "[" of "\\[2pt]" opens no math and the "$" of "\\$" is unescaped. Where a
// chain of repairs knows the document (DocumentNames), the environments it
// defines to open math count too, and so do its commands that stand for a
// math delimiter (\def\beq{\begin{equation}}).
class MathMode {
 public:
  // The length of the delimiter at byte `i` ("\[", "\]", "\(", "\)", "\$",
  // "\\" and "$$" are 2, "$" is 1, an environment's "\begin{…}" or
  // "\end{…}" its whole length), with the flag updated; 0 when no delimiter
  // starts there.
  std::size_t step(std::string_view text, std::size_t i);
  bool on() const { return state_ != State::Off; }
  // Whether the math open now is a display opened by "$$".
  bool in_dollar_display() const { return state_ == State::DollarDisplay; }
  void clear() { state_ = State::Off; }

 private:
  static std::size_t document_math_at(std::string_view text, std::size_t i, bool& opens);
  enum class State { Off, Inline, DollarDisplay, Other };
  State state_ = State::Off;
};

// The brace groups of one text, counted with nesting and without escapes.
// The index is built on the first question, in one pass, so a scan that asks
// about many groups stays linear however many of them never close.
class Braces {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  explicit Braces(std::string_view text) : text_(text) {}
  // The "}" that closes the "{" at byte `open`, or npos.
  std::size_t closing(std::size_t open) const;
  // The first "{" at or after byte `from`, or npos.
  std::size_t next_open(std::size_t from) const;
  // The first "]" at or after byte `from`, or npos.
  std::size_t next_bracket_close(std::size_t from) const;

 private:
  void build() const;
  std::string_view text_;
  mutable bool built_ = false;
  mutable std::vector<std::size_t> opens_;   // every "{", ascending
  mutable std::vector<std::size_t> closes_;  // its closing "}", or npos
  mutable std::vector<std::size_t> bracket_closes_;  // every "]", ascending
};

// The byte just past the \ensuremath literal at `pos`: the text there begins
// with "\ensuremath", and the literal runs to the brace that closes the first
// "{" at or after `pos`. npos when there is no such literal.
std::size_t ensuremath_literal_end(std::string_view text, std::size_t pos, const Braces& braces);

// The byte just past the \includegraphics literal at `pos`: the text begins
// with "\includegraphics" and goes on; an optional "[...]" directly after the
// name is skipped to its first "]"; the first "{" after that opens the
// argument, and the literal ends with the brace that closes it. npos when
// there is no such literal.
std::size_t includegraphics_literal_end(std::string_view text, std::size_t pos, const Braces& braces);

// The end of the literal that a repair scan copies whole at `pos`: an
// \includegraphics literal (when `with_includegraphics`), or else an
// \ensuremath literal; npos when neither starts there.
std::size_t literal_end(std::string_view text, std::size_t pos, const Braces& braces, bool with_includegraphics);

// The walk of a repair scan that copies a text into a new one: where it
// stands, the copy, the math-mode flag and the brace index.
struct Walk {
  // `stops` are the bytes at which a rule of the scan may apply ("\\" and
  // "$" always are); copy_plain passes over everything else.
  Walk(std::string_view t, std::size_t reserve_extra, std::string_view stops = {})
      : text(t), braces(t), out(take_buffer(t.size() + reserve_extra)) {
    stop_['\\'] = stop_['$'] = true;
    for (char c : stops) stop_[static_cast<unsigned char>(c)] = true;
  }

  bool done() const { return i >= text.size(); }
  // Copies `len` bytes and goes on after them.
  void copy(std::size_t len) {
    out.append(text.substr(i, len));
    i += len;
  }
  // Copies the bytes up to the next stop (or the end): text no rule of the
  // scan looks at.
  void copy_plain() {
    std::size_t j = i;
    while (j < text.size() && !stop_[static_cast<unsigned char>(text[j])]) ++j;
    copy(j - i);
  }
  // Copies the literal (see literal_end) or else the math delimiter that
  // starts here and goes on after it; false when neither starts here.
  bool copy_literal_or_delimiter(bool with_includegraphics) {
    if (text[i] == '\\') {
      if (const std::size_t end = literal_end(text, i, braces, with_includegraphics); end != Braces::npos) {
        copy(end - i);
        return true;
      }
    }
    return copy_delimiter();
  }
  bool copy_delimiter() {
    const std::size_t len = math.step(text, i);
    copy(len);
    return len > 0;
  }

  std::string_view text;
  Braces braces;
  MathMode math;
  std::string out;
  std::size_t i = 0;

 private:
  std::array<bool, 256> stop_{};
};

// The length of the run of ASCII letters at byte `pos`.
std::size_t ascii_letters_at(std::string_view text, std::size_t pos);

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
inline bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The text of group `i` of a match; empty when the group took no part.
inline std::string_view group(const platform::regex::Captures& c, std::size_t i) {
  auto v = c.get(i);
  return v ? *v : std::string_view{};
}

// The repairs work on the text in place: a step that finds nothing to do
// leaves it as it is and copies nothing.

// Replaces every match of `re` by `build(captures)`, every non-overlapping
// match from left to right; true when the text changed. A text without a
// match, or whose matches all come back as they were, is not copied.
template <class Build>
bool replace_matches(std::string& text, const platform::regex::Regex& re, Build&& build) {
  std::optional<platform::regex::Captures> match = re.captures(text);
  std::string out;
  std::size_t copied = 0;
  bool changed = false;
  for (; match; match = re.captures(text, match->whole().end)) {
    const platform::regex::Span m = match->whole();
    // None of the repairs' patterns matches the empty text; should one ever
    // do so, the engine's own rule for empty matches decides.
    if (m.start == m.end) {
      std::string next = re.replace_all_with(text, build);
      if (next == text) return false;
      replace_text(text, std::move(next));
      return true;
    }
    std::string piece = build(*match);
    if (piece == match->str()) continue;
    if (!changed) out = take_buffer(text.size() + piece.size() + 64);
    changed = true;
    out.append(text, copied, m.start - copied);
    out += piece;
    copied = m.end;
  }
  if (!changed) return false;
  out.append(text, copied);
  replace_text(text, std::move(out));
  return true;
}

// Replaces every match of `re` by the template `tmpl` ("$1", "${1}" and
// "$$" expanded); true when the text changed.
bool replace_template(std::string& text, const platform::regex::Regex& re, std::string_view tmpl);

// Replaces every occurrence of `from` by `to`; true when there was one.
bool replace_literal(std::string& text, std::string_view from, std::string_view to);

// Applies `pass` (which changes the text in place and says whether it did)
// again and again until a pass changes nothing, at most `max_passes` times
// (0: no bound).
template <class Pass>
void until_stable(std::string& text, std::size_t max_passes, Pass&& pass) {
  for (std::size_t n = 0; (max_passes == 0 || n < max_passes) && pass(text); ++n) {
  }
}

// Whether the command whose backslash stands at byte `backslash` has a name
// that a glued-letter repair must not split: a name that the installed TeX
// defines (\multicolumn with \mu, \cdots with \cdot, \leqslant with \leq,
// \thetag with \theta, \pic with \pi) or that the document defines.
bool is_known_longer_command(std::string_view text, std::size_t backslash);

// The names the document being repaired defines. A repair chain that hides
// parts of the text (Protected below) collects them first and keeps them
// here for the repairs it runs; without them a repair reads them from the
// text it is given.
class DocumentNames {
 public:
  explicit DocumentNames(std::string_view source);
  ~DocumentNames();
  DocumentNames(const DocumentNames&) = delete;
  DocumentNames& operator=(const DocumentNames&) = delete;
  // Whether a chain of repairs has set the names on this thread.
  static bool active();

 private:
  const void* previous_;
  std::vector<std::string> names_;
  tex_names::MathDefinitions math_;  // sorted
  friend bool is_known_longer_command(std::string_view, std::size_t);
  friend class MathMode;
};

// Replaces every match of `re` (which starts at a command's backslash) by
// `build(captures)`, except a match whose command is a known longer command
// (above), which stays as it is. True when the text changed.
template <class Build>
bool replace_sparing_longer_commands(std::string& text, const platform::regex::Regex& re, Build&& build) {
  // A repair called on its own reads the names from the text it is given.
  std::optional<DocumentNames> own;
  if (!DocumentNames::active() && re.is_match(text)) own.emplace(text);
  return replace_matches(text, re, [&](const platform::regex::Captures& c) -> std::string {
    if (is_known_longer_command(text, c.whole().start)) return std::string(c.str());
    return build(c);
  });
}

// The parts of a source that are not text to repair, each kept byte for byte
// while the repairs run over the rest: comments; verbatim text (\verb,
// \lstinline, the verbatim, lstlisting, minted and comment environments and
// their kin); arguments that are keys, names or addresses (\label, the
// \ref and \cite commands, \url, the target of \href, \input and
// \include, \includegraphics, \bibliography and its kin, \graphicspath);
// and definitions (\newcommand, \def and their kin, \newenvironment), whose
// bodies are not typeset where they stand.
//
// hide() puts a placeholder of private-use characters (which no repair
// changes or splits) in place of each part; show() puts the parts back.
// A source that already holds the placeholder characters is left whole.
class Protected {
 public:
  void hide(std::string& source);
  void show(std::string& source) const;

 private:
  std::vector<std::string> parts_;
};

// Runs `repairs` (a function from text to text) over the source with its
// protected parts hidden, and the document's own command names known.
template <class Repairs>
std::string with_protected_parts(std::string source, Repairs&& repairs) {
  const DocumentNames names(source);
  Protected parts;
  parts.hide(source);
  source = repairs(std::move(source));
  parts.show(source);
  return source;
}

}  // namespace latex::scan
