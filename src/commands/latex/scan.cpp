/*
 * Holds the scanning and replacing tools that the LaTeX repairs are built on. The replace
 * functions build their result in a buffer recycled per thread and swap it into the caller's
 * string. MathMode follows delimiters one step at a time, while Braces indexes a text once, on the
 * first query, and answers later queries by binary search. The literal_end functions rely on that
 * index, so the Braces passed in must have been built over the same text. Positions are byte
 * offsets, and npos means that nothing was found.
 */
#include "commands/latex/scan.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>


namespace commands::latex::scan {

platform::regex::Regex fixed_pattern(std::string_view pattern) {
  auto compiled = platform::regex::Regex::compile(pattern);
  // The pattern is expected to be a constant in the source, so a failure is a programming mistake:
  // it is printed and the process ends, and callers need no error path.
  if (!compiled.ok()) {
    std::fprintf(stderr, "regex: %s: %s\n", std::string(pattern).c_str(), compiled.error().c_str());
    std::abort();
  }
  return std::move(compiled).value();
}

namespace {

// The largest buffer a thread keeps between replacements, 8 MiB; a bigger one is freed, so one
// huge text does not tie up memory for the life of the thread.
constexpr std::size_t kKeptBufferBytes = 8u << 20;

std::string& spare_buffer() {
  // One buffer per thread, so no lock is needed.
  thread_local std::string spare;
  return spare;
}

}  // namespace

std::string take_buffer(std::size_t capacity) {
  std::string out = std::move(spare_buffer());
  // A moved-from string has an unspecified value, so the slot is reset explicitly. A second take
  // before anything is handed back simply starts with an empty string.
  spare_buffer() = std::string();
  out.clear();
  out.reserve(capacity);
  return out;
}

// Swaps in the new text and keeps the old storage for the next take_buffer if it is larger than
// the current spare and within the limit. The old text is moved out first, as the assignment could
// otherwise release its storage.
void replace_text(std::string& text, std::string&& next) {
  std::string old = std::move(text);
  text = std::move(next);
  std::string& spare = spare_buffer();
  if (old.capacity() > spare.capacity() && old.capacity() <= kKeptBufferBytes) spare = std::move(old);
}

bool replace_template(std::string& text, const platform::regex::Regex& re, std::string_view tmpl) {
  return replace_matches(text, re, [tmpl](const platform::regex::Captures& c) {
    std::string piece;
    platform::regex::Regex::expand(c, tmpl, piece);
    return piece;
  });
}

bool replace_literal(std::string& text, std::string_view from, std::string_view to) {
  // An empty search string is turned away here: it would match at every position without moving
  // forward, and the loop would not end.
  std::size_t hit = from.empty() ? std::string::npos : text.find(from);
  if (hit == std::string::npos) return false;
  std::string out = take_buffer(text.size() + 64);
  std::size_t copied = 0;
  // The search goes on in the original text after the match, so inserted text is not searched
  // again: replacing "a" by "aa" in "aba" gives "aabaa" and stops.
  for (; hit != std::string::npos; hit = text.find(from, copied)) {
    out.append(text, copied, hit - copied);
    out += to;
    copied = hit + from.size();
  }
  out.append(text, copied);
  replace_text(text, std::move(out));
  return true;
}

namespace {

// The length of "\begin{NAME}" or "\end{NAME}" at byte `i` when NAME is an
// environment of display math (its body is math as much as "\[...\]" is),
// with `opens` telling which of the two it is; 0 otherwise.
std::size_t display_math_environment_at(std::string_view text, std::size_t i, bool& opens) {
  // Names are compared exactly, which is why the starred forms have entries of their own.
  static constexpr std::array<std::string_view, 15> kNames = {
      "align",     "align*",    "alignat",  "alignat*", "displaymath", "eqnarray", "eqnarray*", "equation",
      "equation*", "flalign",   "flalign*", "gather",   "gather*",     "multline", "multline*"};
  std::size_t name_start;
  if (text.substr(i, 7) == "\\begin{") {
    opens = true;
    name_start = i + 7;
  } else if (text.substr(i, 5) == "\\end{") {
    opens = false;
    name_start = i + 5;
  } else {
    return 0;
  }
  // The longest name has 11 bytes: the search goes no further, so a text
  // of many unclosed "\begin{" is not read to its end at each of them.
  const std::size_t close = text.substr(name_start, 12).find('}');
  if (close == std::string_view::npos) return 0;
  const std::string_view name = text.substr(name_start, close);
  if (std::find(kNames.begin(), kNames.end(), name) == kNames.end()) return 0;
  // For "\begin{align}" at byte 0 the name starts at 7 and the brace is 5 further on, so the
  // length is 7 + 5 + 1 = 13.
  return name_start + close + 1 - i;
}

}  // namespace

// Returns how many bytes the delimiter or escape at i takes up, after updating the state, or 0 if
// there is none and the caller has to advance by itself. i must lie inside the text.
std::size_t MathMode::step(std::string_view text, std::size_t i) {
  const char c = text[i];
  if (c == '$') {
    on_ = !on_;
    return 1;
  }
  if (c != '\\' || i + 1 >= text.size()) return 0;
  if (text[i + 1] == 'b' || text[i + 1] == 'e') {
    bool opens = false;
    if (const std::size_t len = display_math_environment_at(text, i, opens)) {
      on_ = opens;
      return len;
    }
    return 0;
  }
  switch (text[i + 1]) {
    case '[': on_ = true; return 2;
    case ']': on_ = false; return 2;
    // An escaped dollar sign is consumed whole; otherwise its second byte would switch math on or
    // off at the next step.
    case '$': return 2;
    // Taking both backslashes keeps the bracket in "\\[2pt]", a line break with extra space, from
    // being read as the start of display math.
    case '\\': return 2;
    default: return 0;
  }
}

// Scanning left to right leaves opens_ and bracket_closes_ sorted, as the binary searches need,
// with closes_ parallel to opens_. A stray closing brace is ignored and an unclosed opening one
// keeps npos: "{a{b}" gives opens 0 and 2, closes npos and 4.
void Braces::build() const {
  built_ = true;
  std::vector<std::size_t> open_stack;  // indexes into opens_
  for (std::size_t i = 0; i < text_.size(); ++i) {
    if (text_[i] == '{') {
      open_stack.push_back(opens_.size());
      opens_.push_back(i);
      closes_.push_back(npos);
    } else if (text_[i] == '}' && !open_stack.empty()) {
      closes_[open_stack.back()] = i;
      open_stack.pop_back();
    } else if (text_[i] == ']') {
      bracket_closes_.push_back(i);
    }
  }
}

// The argument must be the exact position of an opening brace; any other position gives npos, as
// does a brace that is never closed.
std::size_t Braces::closing(std::size_t open) const {
  if (!built_) build();
  auto it = std::lower_bound(opens_.begin(), opens_.end(), open);
  if (it == opens_.end() || *it != open) return npos;
  return closes_[static_cast<std::size_t>(it - opens_.begin())];
}

std::size_t Braces::next_open(std::size_t from) const {
  if (!built_) build();
  auto it = std::lower_bound(opens_.begin(), opens_.end(), from);
  return it == opens_.end() ? npos : *it;
}

std::size_t Braces::next_bracket_close(std::size_t from) const {
  if (!built_) build();
  auto it = std::lower_bound(bracket_closes_.begin(), bracket_closes_.end(), from);
  return it == bracket_closes_.end() ? npos : *it;
}

// Gives the position just past the closing brace: for "\ensuremath{x}" at 0 the braces are at 11
// and 13, and the result is 14.
std::size_t ensuremath_literal_end(std::string_view text, std::size_t pos, const Braces& braces) {
  if (text.substr(pos, 11) != "\\ensuremath") return Braces::npos;
  const std::size_t open = braces.next_open(pos);
  if (open == Braces::npos) return Braces::npos;
  const std::size_t close = braces.closing(open);
  return close == Braces::npos ? Braces::npos : close + 1;
}

std::size_t includegraphics_literal_end(std::string_view text, std::size_t pos, const Braces& braces) {
  constexpr std::string_view kName = "\\includegraphics";
  // The length check also guards the read of the byte after the name just below.
  if (text.substr(pos, kName.size()) != kName || text.size() <= pos + kName.size()) return Braces::npos;
  std::size_t after = pos + kName.size();
  if (text[after] == '[') {
    // From the index: a text of many unclosed "[" is not searched to its end
    // at each of them.
    const std::size_t bracket = braces.next_bracket_close(after);
    if (bracket == std::string_view::npos) return Braces::npos;
    // The brace search starts after the optional argument, so braces inside the brackets are not
    // taken for the file name. In "\includegraphics[w]{f}" the bracket closes at 18, the braces
    // are at 19 and 21, and the result is 22.
    after = bracket + 1;
  }
  const std::size_t open = braces.next_open(after);
  if (open == Braces::npos) return Braces::npos;
  const std::size_t close = braces.closing(open);
  return close == Braces::npos ? Braces::npos : close + 1;
}

std::size_t literal_end(std::string_view text, std::size_t pos, const Braces& braces, bool with_includegraphics) {
  if (with_includegraphics) {
    const std::size_t end = includegraphics_literal_end(text, pos, braces);
    if (end != Braces::npos) return end;
  }
  return ensuremath_literal_end(text, pos, braces);
}

std::size_t ascii_letters_at(std::string_view text, std::size_t pos) {
  std::size_t n = 0;
  while (pos + n < text.size() && is_ascii_letter(text[pos + n])) ++n;
  return n;
}

bool is_known_longer_command(std::string_view text, std::size_t backslash) {
  // Sorted; each name begins with a Greek name, \cdot or a relation name
  // that the glued-letter repairs separate from the letters after it.
  static constexpr std::array<std::string_view, 39> kNames = {
      "Pifill",       "Piline",     "Pisymbol",    "approxeq",     "cdotp",
      "cdots",        "geqq",       "geqslant",    "leqno",        "leqq",
      "leqslant",     "multicolumn", "multido",    "multimap",     "multiput",
      "multirow",     "multispan",  "multlinegap", "multlinetaggap", "muskip",
      "muskipdef",    "nequiv",     "null",        "nulldelimiterspace", "num",
      "number",       "numberline", "numberwithin", "numexpr",     "numlist",
      "numproduct",   "numrange",   "pitchfork",   "pmatrix",      "pmb",
      "pmod",         "simeq",      "subseteqq",   "supseteqq"};
  // binary_search needs sorted names; an entry added in the wrong place stops the build here
  // instead of being missed at run time.
  static_assert(std::is_sorted(kNames.begin(), kNames.end()));
  if (backslash >= text.size() || text[backslash] != '\\') return false;
  // The whole run of letters is compared, not a prefix: "\number" is found, "\numbers" is not.
  const std::string_view name = text.substr(backslash + 1, ascii_letters_at(text, backslash + 1));
  return std::binary_search(kNames.begin(), kNames.end(), name);
}

}  // namespace commands::latex::scan
