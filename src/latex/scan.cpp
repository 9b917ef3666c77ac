#include "latex/scan.h"

#include "latex/tex_names.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>


namespace latex::scan {

platform::regex::Regex fixed_pattern(std::string_view pattern) {
  auto compiled = platform::regex::Regex::compile(pattern);
  if (!compiled.ok()) {
    std::fprintf(stderr, "regex: %s: %s\n", std::string(pattern).c_str(), compiled.error().c_str());
    std::abort();
  }
  return std::move(compiled).value();
}

namespace {

constexpr std::size_t kKeptBufferBytes = 8u << 20;

std::string& spare_buffer() {
  thread_local std::string spare;
  return spare;
}

}  // namespace

std::string take_buffer(std::size_t capacity) {
  std::string out = std::move(spare_buffer());
  spare_buffer() = std::string();
  out.clear();
  out.reserve(capacity);
  return out;
}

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
  std::size_t hit = from.empty() ? std::string::npos : text.find(from);
  if (hit == std::string::npos) return false;
  std::string out = take_buffer(text.size() + 64);
  std::size_t copied = 0;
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
// environment of math (its body is math as much as "\[...\]" is), with
// `opens` telling which of the two it is; 0 otherwise.
std::size_t math_environment_at(std::string_view text, std::size_t i, bool& opens) {
  static constexpr std::array<std::string_view, 33> kNames = {
      "IEEEeqnarray", "IEEEeqnarray*", "align", "align*", "alignat", "alignat*", "darray", "darray*",
      "dgroup", "dgroup*", "displaymath", "dmath", "dmath*", "dseries", "dseries*", "empheq", "eqnarray",
      "eqnarray*", "equation", "equation*", "flalign", "flalign*", "gather", "gather*", "math", "multline",
      "multline*", "subeqnarray", "subeqnarray*", "xalignat", "xalignat*", "xxalignat", "xxalignat*"};
  static_assert(std::is_sorted(kNames.begin(), kNames.end()));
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
  // Looked for within the longest name, so a "\begin{" without its brace
  // costs no walk to the end.
  const std::size_t brace = text.substr(name_start, 14).find('}');
  if (brace == std::string_view::npos) return 0;
  const std::size_t close = name_start + brace;
  const std::string_view name = text.substr(name_start, brace);
  if (!std::binary_search(kNames.begin(), kNames.end(), name)) return 0;
  return close + 1 - i;
}

}  // namespace

namespace {
thread_local const DocumentNames* g_document_names = nullptr;
}  // namespace

// The length of a document-defined math delimiter at byte `i` (a command
// that stands for one, or "\begin{…}"/"\end{…}" of an environment that
// opens math), with `opens` telling which; 0 otherwise.
std::size_t MathMode::document_math_at(std::string_view text, std::size_t i, bool& opens) {
  if (!g_document_names) return 0;
  const std::size_t letters = ascii_letters_at(text, i + 1);
  const std::string_view name = text.substr(i + 1, letters);
  auto in = [](const std::vector<std::string>& v, std::string_view n) {
    return std::binary_search(v.begin(), v.end(), n, [](std::string_view a, std::string_view b) { return a < b; });
  };
  for (const DocumentNames* d = g_document_names; d; d = static_cast<const DocumentNames*>(d->previous_)) {
    const tex_names::MathDefinitions& m = d->math_;
    if (in(m.openers, name) || in(m.closers, name)) {
      opens = in(m.openers, name);
      return 1 + letters;
    }
    if ((name == "begin" || name == "end") && !m.environments.empty() && i + 1 + letters < text.size() &&
        text[i + 1 + letters] == '{') {
      const std::size_t start = i + 2 + letters;
      const std::size_t brace = text.substr(start, 64).find('}');
      if (brace != std::string_view::npos && in(m.environments, text.substr(start, brace))) {
        opens = name == "begin";
        return start + brace + 1 - i;
      }
    }
  }
  return 0;
}

std::size_t MathMode::step(std::string_view text, std::size_t i) {
  const char c = text[i];
  if (c == '$') {
    const bool doubled = i + 1 < text.size() && text[i + 1] == '$';
    switch (state_) {
      case State::Off:
        state_ = doubled ? State::DollarDisplay : State::Inline;
        return doubled ? 2 : 1;
      case State::Inline:
        state_ = State::Off;
        return 1;
      case State::DollarDisplay:
        // A single "$" inside a display is a formula in a \text box there.
        if (!doubled) return 1;
        state_ = State::Off;
        return 2;
      case State::Other:
        // Inside \[...\], \(...\) or an environment a "$" belongs to a
        // \text box within the math.
        return 1;
    }
  }
  if (c != '\\' || i + 1 >= text.size()) return 0;
  if (text[i + 1] == 'b' || text[i + 1] == 'e') {
    bool opens = false;
    if (const std::size_t len = math_environment_at(text, i, opens)) {
      state_ = opens ? State::Other : State::Off;
      return len;
    }
  }
  if (is_ascii_letter(text[i + 1])) {
    bool opens = false;
    if (const std::size_t len = document_math_at(text, i, opens)) {
      state_ = opens ? State::Other : State::Off;
      return len;
    }
    return 0;
  }
  switch (text[i + 1]) {
    case '[':
    case '(':
      state_ = State::Other;
      return 2;
    case ']':
    case ')':
      state_ = State::Off;
      return 2;
    case '$': return 2;
    case '\\': return 2;
    default: return 0;
  }
}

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

std::size_t ensuremath_literal_end(std::string_view text, std::size_t pos, const Braces& braces) {
  if (text.substr(pos, 11) != "\\ensuremath") return Braces::npos;
  const std::size_t open = braces.next_open(pos);
  if (open == Braces::npos) return Braces::npos;
  const std::size_t close = braces.closing(open);
  return close == Braces::npos ? Braces::npos : close + 1;
}

std::size_t includegraphics_literal_end(std::string_view text, std::size_t pos, const Braces& braces) {
  constexpr std::string_view kName = "\\includegraphics";
  if (text.substr(pos, kName.size()) != kName || text.size() <= pos + kName.size()) return Braces::npos;
  std::size_t after = pos + kName.size();
  if (text[after] == '[') {
    // From the index: a text of many unclosed "[" is not searched to its end
    // at each of them.
    const std::size_t bracket = braces.next_bracket_close(after);
    if (bracket == std::string_view::npos) return Braces::npos;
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


namespace {

// The names a document defines and those the files it loads define, with
// the environments those files define to open math.
std::vector<std::string> names_of_document(std::string_view source, std::vector<std::string>* math_environments) {
  tex_names::Tree::Loaded loaded = tex_names::installed().loaded_by(source);
  std::vector<std::string> names = std::move(loaded.names);
  tex_names::collect_definitions(source, names);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (math_environments) *math_environments = std::move(loaded.math_environments);
  return names;
}

}  // namespace

DocumentNames::DocumentNames(std::string_view source)
    : previous_(g_document_names) {
  names_ = names_of_document(source, &math_.environments);
  tex_names::collect_math_definitions(source, math_);
  for (auto* v : {&math_.environments, &math_.openers, &math_.closers}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  g_document_names = this;
}

bool DocumentNames::active() { return g_document_names != nullptr; }

DocumentNames::~DocumentNames() { g_document_names = static_cast<const DocumentNames*>(previous_); }

bool is_known_longer_command(std::string_view text, std::size_t backslash) {
  if (backslash >= text.size() || text[backslash] != '\\') return false;
  const std::string_view name = text.substr(backslash + 1, ascii_letters_at(text, backslash + 1));
  if (name.empty()) return false;
  if (g_document_names) {
    for (const DocumentNames* d = g_document_names; d; d = static_cast<const DocumentNames*>(d->previous_))
      if (std::binary_search(d->names_.begin(), d->names_.end(), name)) return true;
    return false;
  }
  // A repair called on its own reads the document's definitions and loads
  // from the text it is given.
  const std::vector<std::string> names = names_of_document(text, nullptr);
  return std::binary_search(names.begin(), names.end(), name);
}

// ------------------------------------------------------------ protected parts

namespace {

// Placeholders are made of characters of the supplementary private use
// area A: U+F0000 opens one, U+F0010 to U+F001F are the hexadecimal digits
// of the part's index, U+F0001 closes it. They are not letters, digits,
// spaces or punctuation, so no repair pattern matches into them.
constexpr std::string_view kPlaceholderLead = "\xF3\xB0\x80";  // the first three bytes of each of them
constexpr char kOpen = '\x80';
constexpr char kClose = '\x81';
constexpr unsigned char kDigit0 = 0x90;

void append_placeholder(std::string& out, std::size_t index) {
  out += kPlaceholderLead;
  out += kOpen;
  char digits[16];
  int n = 0;
  do {
    digits[n++] = static_cast<char>(kDigit0 + (index & 0xF));
    index >>= 4;
  } while (index);
  while (n > 0) {
    out += kPlaceholderLead;
    out += digits[--n];
  }
  out += kPlaceholderLead;
  out += kClose;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The number of backslashes directly before byte `i`.
std::size_t backslashes_before(std::string_view t, std::size_t i) {
  std::size_t n = 0;
  while (n < i && t[i - 1 - n] == '\\') ++n;
  return n;
}

// The byte after the "}" that closes the "{" at `open` (braces escaped with
// a backslash do not count); npos when it never closes.
std::size_t scan_after_group(std::string_view t, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '\\') {
      ++i;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The byte after the "]" that closes the "[" at `open`, at brace depth 0.
std::size_t scan_after_bracket(std::string_view t, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open + 1; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '\\') {
      ++i;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth < 0) return std::string_view::npos;
    } else if (c == ']' && depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Where every "{" and "[" of one text closes, found in one pass. The scan of
// a whole source asks for many of them, and a text of many unclosed "\url{" or
// "\cite[" would otherwise be read to its end at each one.
class Closers {
 public:
  explicit Closers(std::string_view t) : text_(t), end_(t.size(), kUnknown) {
    constexpr std::size_t npos = std::string_view::npos;
    std::vector<std::size_t> groups;                // the "{" still open
    std::vector<std::vector<std::size_t>> pending;  // per brace depth, the "[" still open
    pending.emplace_back();
    auto settle = [&](std::vector<std::size_t>& brackets, std::size_t end) {
      for (std::size_t b : brackets) end_[b] = end;
      brackets.clear();
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
      const char c = t[i];
      if (c == '\\') {
        ++i;
      } else if (c == '{') {
        end_[i] = npos;
        groups.push_back(i);
        pending.emplace_back();
      } else if (c == '}') {
        // A "[" cannot close past the end of the group it stands in.
        settle(pending.back(), npos);
        if (!groups.empty()) {
          end_[groups.back()] = i + 1;
          groups.pop_back();
          pending.pop_back();
        }
      } else if (c == '[') {
        end_[i] = npos;
        pending.back().push_back(i);
      } else if (c == ']') {
        settle(pending.back(), i + 1);
      }
    }
  }

  std::size_t after_group(std::string_view t, std::size_t open) const {
    return known(t, open) ? end_[open] : scan_after_group(t, open);
  }
  std::size_t after_bracket(std::string_view t, std::size_t open) const {
    return known(t, open) ? end_[open] : scan_after_bracket(t, open);
  }

 private:
  static constexpr std::size_t kUnknown = std::string_view::npos - 1;

  // A brace or bracket that this text's pass read as one (not escaped).
  bool known(std::string_view t, std::size_t open) const {
    return t.data() == text_.data() && t.size() == text_.size() && open < end_.size() && end_[open] != kUnknown;
  }

  std::string_view text_;
  std::vector<std::size_t> end_;
};

std::size_t after_group(std::string_view t, std::size_t open, const Closers* closers = nullptr) {
  return closers ? closers->after_group(t, open) : scan_after_group(t, open);
}

std::size_t after_bracket(std::string_view t, std::size_t open, const Closers* closers = nullptr) {
  return closers ? closers->after_bracket(t, open) : scan_after_bracket(t, open);
}

std::size_t skip_spaces(std::string_view t, std::size_t i) {
  while (i < t.size() && is_space(t[i])) ++i;
  return i;
}

// Optional "[...]" groups, as many as stand there, then `groups` braced
// groups; the end of the last one, or npos when a group is missing.
std::size_t after_arguments(std::string_view t, std::size_t i, int groups, int max_optional = 8,
                            const Closers* closers = nullptr) {
  if (i < t.size() && t[i] == '*') ++i;
  for (int n = 0; n < max_optional; ++n) {
    const std::size_t j = skip_spaces(t, i);
    if (j >= t.size() || t[j] != '[') break;
    const std::size_t end = after_bracket(t, j, closers);
    if (end == std::string_view::npos) return end;
    i = end;
  }
  for (int g = 0; g < groups; ++g) {
    const std::size_t j = skip_spaces(t, i);
    if (j >= t.size() || t[j] != '{') return std::string_view::npos;
    i = after_group(t, j, closers);
    if (i == std::string_view::npos) return i;
  }
  return i;
}

// The end of "\verb|...|" (or "\verb*|...|") whose name ends at `i`: the
// delimiter is the character after the name, the text ends at its next
// occurrence on the same line.
std::size_t after_delimited(std::string_view t, std::size_t i) {
  if (i < t.size() && t[i] == '*') ++i;
  if (i >= t.size() || t[i] == '\n' || t[i] == '{') return std::string_view::npos;
  const char delimiter = t[i];
  for (std::size_t j = i + 1; j < t.size() && t[j] != '\n'; ++j)
    if (t[j] == delimiter) return j + 1;
  return std::string_view::npos;
}

// A definition's argument that names the defined command: "{\x}", "\x" or
// "{name}"; the byte after it.
std::size_t after_defined_name(std::string_view t, std::size_t i, const Closers* closers = nullptr) {
  if (i < t.size() && t[i] == '*') ++i;
  i = skip_spaces(t, i);
  if (i >= t.size()) return std::string_view::npos;
  if (t[i] == '{') return after_group(t, i, closers);
  if (t[i] != '\\' || i + 1 >= t.size()) return std::string_view::npos;
  const std::size_t letters = ascii_letters_at(t, i + 1);
  std::size_t end = i + 1 + (letters ? letters : 1);
  while (end < t.size() && t[end] == '@') end += 1 + ascii_letters_at(t, end + 1);
  return end;
}

// How the arguments of a command whose parts are kept end.
enum class Shape {
  Keys,         // optional arguments, then one braced argument
  KeysAndMore,  // the same, and the braced arguments right after it
  TwoKeys,      // optional arguments, then two braced arguments
  Optional,     // optional arguments only (\hyperref[label]{text})
  Url,          // a braced argument or one delimited like \verb
  Verb,         // delimited like \verb
  InlineCode,   // \lstinline: optional arguments, then braced or delimited
  Input,        // braced, or a file name up to the next space
  NewCommand,   // a command name, optional arguments, one body
  NewDocumentCommand,  // a command name, the argument signature, one body
  NewEnvironment,      // a name, optional arguments, begin and end code
  NewDocumentEnvironment,  // a name, the argument signature, begin and end code
  Def,          // a command name, parameters up to the body, one body
};

struct KeptCommand {
  std::string_view name;
  Shape shape;
};

// Sorted by name.
constexpr std::array<KeptCommand, 55> kKeptCommands = {{
    {"Crefrange", Shape::TwoKeys},
    {"DeclareDocumentCommand", Shape::NewDocumentCommand},
    {"DeclareDocumentEnvironment", Shape::NewDocumentEnvironment},
    {"DeclareMathOperator", Shape::NewCommand},
    {"DeclareRobustCommand", Shape::NewCommand},
    {"InputIfFileExists", Shape::Keys},
    {"NewDocumentCommand", Shape::NewDocumentCommand},
    {"NewDocumentEnvironment", Shape::NewDocumentEnvironment},
    {"ProvideDocumentCommand", Shape::NewDocumentCommand},
    {"RenewDocumentCommand", Shape::NewDocumentCommand},
    {"RenewDocumentEnvironment", Shape::NewDocumentEnvironment},
    {"RequirePackage", Shape::Keys},
    {"Verb", Shape::Verb},
    {"addbibresource", Shape::Keys},
    {"bibitem", Shape::Keys},
    {"bibliography", Shape::Keys},
    {"bibliographystyle", Shape::Keys},
    {"crefrange", Shape::TwoKeys},
    {"def", Shape::Def},
    {"documentclass", Shape::Keys},
    {"doi", Shape::Url},
    {"edef", Shape::Def},
    {"gdef", Shape::Def},
    {"graphicspath", Shape::Keys},
    {"href", Shape::Keys},
    {"hyperlink", Shape::Keys},
    {"hyperref", Shape::Optional},
    {"hypertarget", Shape::Keys},
    {"import", Shape::TwoKeys},
    {"include", Shape::Input},
    {"includegraphics", Shape::Keys},
    {"includeonly", Shape::Keys},
    {"includepdf", Shape::Keys},
    {"input", Shape::Input},
    {"inputminted", Shape::TwoKeys},
    {"label", Shape::Keys},
    {"lstinline", Shape::InlineCode},
    {"lstinputlisting", Shape::Keys},
    {"mintinline", Shape::TwoKeys},
    {"newcommand", Shape::NewCommand},
    {"newenvironment", Shape::NewEnvironment},
    {"newrobustcmd", Shape::NewCommand},
    {"nobibliography", Shape::Keys},
    {"nolinkurl", Shape::Url},
    {"path", Shape::Url},
    {"providecommand", Shape::NewCommand},
    {"providerobustcmd", Shape::NewCommand},
    {"renewcommand", Shape::NewCommand},
    {"renewenvironment", Shape::NewEnvironment},
    {"renewrobustcmd", Shape::NewCommand},
    {"subimport", Shape::TwoKeys},
    {"url", Shape::Url},
    {"usepackage", Shape::Keys},
    {"verb", Shape::Verb},
    {"xdef", Shape::Def},
}};
static_assert(std::is_sorted(kKeptCommands.begin(), kKeptCommands.end(),
                             [](const KeptCommand& a, const KeptCommand& b) { return a.name < b.name; }));

// Environments whose body is kept as it stands.
constexpr std::array<std::string_view, 19> kVerbatimEnvironments = {
    "BVerbatim", "LVerbatim", "SaveVerbatim", "Verbatim", "Verbatim*", "VerbatimOut", "alltt",
    "boxedverbatim", "comment", "filecontents", "filecontents*", "lstlisting", "macrocode", "macrocode*",
    "minted", "spverbatim", "verbatim", "verbatim*", "verbatimwrite"};
static_assert(std::is_sorted(kVerbatimEnvironments.begin(), kVerbatimEnvironments.end()));

std::optional<Shape> kept_shape(std::string_view name) {
  auto it = std::lower_bound(kKeptCommands.begin(), kKeptCommands.end(), name,
                             [](const KeptCommand& c, std::string_view n) { return c.name < n; });
  if (it != kKeptCommands.end() && it->name == name) return it->shape;
  // The reference and citation commands of the common packages and classes
  // (\ref, \eqref, \cref, \autoref, \cite, \citep, \textcite, \nocite,
  // \pfullref{text}{key}, ...), with every braced argument that follows.
  if (name.ends_with("ref")) return Shape::KeysAndMore;
  if (name.find("cite") != std::string_view::npos || name.find("Cite") != std::string_view::npos)
    return Shape::KeysAndMore;
  return std::nullopt;
}

// The end of the command at `backslash` whose name ends at `end`, when it
// is one whose arguments are kept; npos otherwise.
std::size_t kept_command_end(std::string_view t, std::size_t end, Shape shape, const Closers& closers) {
  constexpr std::size_t npos = std::string_view::npos;
  switch (shape) {
    case Shape::Keys: return after_arguments(t, end, 1, 8, &closers);
    case Shape::KeysAndMore: {
      std::size_t j = after_arguments(t, end, 1, 8, &closers);
      // Further groups directly after it, on the same line.
      for (int more = 0; more < 3 && j != npos; ++more) {
        std::size_t k = j;
        while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
        if (k >= t.size() || t[k] != '{') break;
        const std::size_t next = after_group(t, k, &closers);
        if (next == npos) break;
        j = next;
      }
      return j;
    }
    case Shape::TwoKeys: return after_arguments(t, end, 2, 8, &closers);
    case Shape::Optional: {
      const std::size_t j = skip_spaces(t, end);
      if (j >= t.size() || t[j] != '[') return npos;
      return after_bracket(t, j, &closers);
    }
    case Shape::Url: {
      const std::size_t j = skip_spaces(t, end);
      if (j < t.size() && t[j] == '{') return after_group(t, j, &closers);
      return after_delimited(t, end);
    }
    case Shape::Verb: return after_delimited(t, end);
    case Shape::InlineCode: {
      std::size_t j = end;
      while (j < t.size() && t[j] == '[') {
        j = after_bracket(t, j, &closers);
        if (j == npos) return npos;
      }
      if (j < t.size() && t[j] == '{') return after_group(t, j, &closers);
      return after_delimited(t, j);
    }
    case Shape::Input: {
      const std::size_t j = skip_spaces(t, end);
      if (j < t.size() && t[j] == '{') return after_group(t, j, &closers);
      if (j == end) return npos;  // \input glued to something else
      std::size_t k = j;
      while (k < t.size() && !is_space(t[k]) && t[k] != '}' && t[k] != '%') ++k;
      return k > j ? k : npos;
    }
    case Shape::NewCommand:
    case Shape::NewDocumentCommand:
    case Shape::NewEnvironment:
    case Shape::NewDocumentEnvironment: {
      const std::size_t name_end = after_defined_name(t, end, &closers);
      if (name_end == npos) return npos;
      switch (shape) {
        case Shape::NewCommand: return after_arguments(t, name_end, 1, 2, &closers);
        case Shape::NewDocumentCommand: return after_arguments(t, name_end, 2, 0, &closers);
        case Shape::NewEnvironment: return after_arguments(t, name_end, 2, 2, &closers);
        default: return after_arguments(t, name_end, 3, 0, &closers);
      }
    }
    case Shape::Def: {
      std::size_t j = skip_spaces(t, end);
      if (j >= t.size() || t[j] != '\\') return npos;
      j = after_defined_name(t, j, &closers);
      if (j == npos) return npos;
      // The parameter text runs to the body's brace.
      while (j < t.size() && t[j] != '{') {
        if (t[j] == '}' || t[j] == '\n') return npos;
        ++j;
      }
      return j < t.size() ? after_group(t, j, &closers) : npos;
    }
  }
  return npos;
}

// The environments a document declares verbatim: those of
// \DefineVerbatimEnvironment (fancyvrb), \lstnewenvironment (listings),
// \newtcblisting (tcolorbox), and a \newenvironment whose opening code
// starts verbatim text (\VerbatimEnvironment, \verbatim).
std::vector<std::string> declared_verbatim_environments(std::string_view t) {
  std::vector<std::string> names;
  auto name_after = [&](std::size_t j) -> std::string_view {
    if (j < t.size() && t[j] == '*') ++j;
    j = skip_spaces(t, j);
    if (j >= t.size() || t[j] != '{') return {};
    const std::size_t close = t.substr(j, 64).find('}');
    if (close == std::string_view::npos) return {};
    return t.substr(j + 1, close - 1);
  };
  struct Declarer {
    std::string_view command;
    bool needs_verbatim_opening;  // a \newenvironment: only when it opens verbatim text
  };
  static constexpr Declarer kDeclarers[] = {
      {"\\DefineVerbatimEnvironment", false}, {"\\lstnewenvironment", false}, {"\\newtcblisting", false},
      {"\\DeclareTCBListing", false},         {"\\newenvironment", true},     {"\\renewenvironment", true}};
  for (const Declarer& d : kDeclarers) {
    for (std::size_t at = t.find(d.command); at != std::string_view::npos; at = t.find(d.command, at + 1)) {
      const std::size_t end = at + d.command.size();
      if (end < t.size() && is_ascii_letter(t[end])) continue;
      const std::string_view name = name_after(end);
      if (name.empty()) continue;
      if (d.needs_verbatim_opening) {
        const std::string_view opening = t.substr(end, 400);
        if (!contains(opening, "\\VerbatimEnvironment") && !contains(opening, "\\verbatim") &&
            !contains(opening, "\\begin{Verbatim}") && !contains(opening, "\\begin{lstlisting}") &&
            !contains(opening, "\\begin{minted}"))
          continue;
      }
      names.emplace_back(name);
    }
  }
  return names;
}

// Where each "\end{NAME}" was last looked for and found (npos: nowhere
// after that point). The scan only moves forward, so a search that starts
// before a found end, or after a failed one, has its answer already: a text of
// many unclosed verbatim environments is not searched to its end at each.
using EndTags = std::vector<std::pair<std::string, std::size_t>>;

// The end of the verbatim environment whose "\begin{" stands at `i`.
std::size_t verbatim_environment_end(std::string_view t, std::size_t i, const std::vector<std::string>& declared,
                                     EndTags& found) {
  const std::size_t name_start = i + 7;
  const std::size_t brace = t.substr(name_start, 64).find('}');
  if (brace == std::string_view::npos) return std::string_view::npos;
  const std::string_view name = t.substr(name_start, brace);
  if (!std::binary_search(kVerbatimEnvironments.begin(), kVerbatimEnvironments.end(), name) &&
      std::find(declared.begin(), declared.end(), name) == declared.end())
    return std::string_view::npos;
  const std::string end_tag = "\\end{" + std::string(name) + "}";
  const std::size_t from = name_start + brace + 1;
  auto known = std::find_if(found.begin(), found.end(), [&](const auto& f) { return f.first == end_tag; });
  if (known == found.end()) known = found.insert(found.end(), {end_tag, 0});
  if (known->second != std::string_view::npos && known->second < from) known->second = t.find(end_tag, from);
  const std::size_t at = known->second;
  return at == std::string_view::npos ? at : at + end_tag.size();
}

// The characters that \MakeShortVerb (shortvrb, doc) or \DefineShortVerb
// (fancyvrb) make delimit verbatim text, each from where it is declared.
struct ShortVerb {
  char delimiter;
  std::size_t from;
};

std::vector<ShortVerb> short_verb_delimiters(std::string_view t) {
  std::vector<ShortVerb> out;
  for (std::string_view command : {"\\MakeShortVerb", "\\DefineShortVerb"}) {
    for (std::size_t at = t.find(command); at != std::string_view::npos; at = t.find(command, at + 1)) {
      std::size_t j = at + command.size();
      if (j < t.size() && t[j] == '*') ++j;
      if (j < t.size() && t[j] == '[') {
        const std::size_t close = after_bracket(t, j);
        if (close == std::string_view::npos) continue;
        j = close;
      }
      j = skip_spaces(t, j);
      const bool braced = j < t.size() && t[j] == '{';
      if (braced) ++j;
      // "\|", or in braces the character alone: "{|}".
      if (j < t.size() && t[j] == '\\') {
        ++j;
      } else if (!braced) {
        continue;
      }
      if (j < t.size() && !is_ascii_letter(t[j]) && static_cast<unsigned char>(t[j]) < 0x80 && !is_space(t[j]) &&
          t[j] != '{' && t[j] != '}')
        out.push_back({t[j], j + 1});
    }
  }
  return out;
}

}  // namespace

void Protected::hide(std::string& source) {
  parts_.clear();
  if (contains(source, kPlaceholderLead)) return;
  const std::string_view t = source;
  std::string out;
  std::size_t copied = 0;
  auto keep = [&](std::size_t start, std::size_t end) {
    if (copied == 0 && out.empty()) out = take_buffer(t.size() + 64);
    out.append(t.substr(copied, start - copied));
    append_placeholder(out, parts_.size());
    parts_.emplace_back(t.substr(start, end - start));
    copied = end;
  };
  const std::vector<ShortVerb> short_verbs = short_verb_delimiters(t);
  const std::vector<std::string> verbatim_environments = declared_verbatim_environments(t);
  EndTags end_tags;
  const Closers closers(t);
  std::string stops = "\\%";
  for (const ShortVerb& v : short_verbs) stops += v.delimiter;
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t next = t.find_first_of(stops, i);
    if (next == std::string_view::npos) break;
    i = next;
    if (t[i] != '\\' && t[i] != '%') {
      // A short-verb delimiter: verbatim text up to the next one on the line.
      const bool declared = std::any_of(short_verbs.begin(), short_verbs.end(),
                                        [&](const ShortVerb& v) { return v.delimiter == t[i] && v.from <= i; });
      const std::size_t end = declared ? after_delimited(t, i) : std::string_view::npos;
      if (end == std::string_view::npos) {
        ++i;
        continue;
      }
      keep(i, end);
      i = end;
      continue;
    }
    if (t[i] == '%') {
      if (backslashes_before(t, i) % 2 == 1) {
        ++i;
        continue;
      }
      // A comment, with the line break that ends it: a repair that joins
      // lines must not pull the next line into the comment.
      const std::size_t eol = t.find('\n', i);
      const std::size_t end = eol == std::string_view::npos ? t.size() : eol + 1;
      keep(i, end);
      i = end;
      continue;
    }
    // A backslash: a command word, or a control symbol such as "\%".
    const std::size_t letters = ascii_letters_at(t, i + 1);
    if (letters == 0) {
      i += 2;
      continue;
    }
    const std::size_t name_end = i + 1 + letters;
    const std::string_view name = t.substr(i + 1, letters);
    std::size_t end = std::string_view::npos;
    if (name == "begin") {
      end = verbatim_environment_end(t, i, verbatim_environments, end_tags);
    } else if (auto shape = kept_shape(name)) {
      end = kept_command_end(t, name_end, *shape, closers);
    }
    if (end == std::string_view::npos) {
      i = name_end;
      continue;
    }
    keep(i, end);
    i = end;
  }
  if (parts_.empty()) return;
  out.append(t.substr(copied));
  replace_text(source, std::move(out));
}

void Protected::show(std::string& source) const {
  if (parts_.empty()) return;
  const std::string_view t = source;
  std::string out = take_buffer(t.size() + 64);
  std::size_t copied = 0;
  const std::string open = std::string(kPlaceholderLead) + kOpen;
  for (std::size_t at = t.find(open); at != std::string_view::npos; at = t.find(open, copied)) {
    std::size_t j = at + open.size();
    std::size_t index = 0;
    bool closed = false;
    while (j + 4 <= t.size() && t.substr(j, 3) == kPlaceholderLead) {
      const auto b = static_cast<unsigned char>(t[j + 3]);
      if (b == static_cast<unsigned char>(kClose)) {
        closed = true;
        j += 4;
        break;
      }
      if (b < kDigit0 || b > kDigit0 + 15) break;
      index = index * 16 + (b - kDigit0);
      j += 4;
    }
    out.append(t.substr(copied, at - copied));
    if (closed && index < parts_.size()) {
      out += parts_[index];
    } else {
      out.append(t.substr(at, j - at));
    }
    copied = j;
  }
  out.append(t.substr(copied));
  replace_text(source, std::move(out));
}

}  // namespace latex::scan
