/*
 * Finds out which command names TeX sources define, which files they load, and which environments
 * and commands stand for math delimiters. The collectors share one walk: jump to the next
 * backslash, read the name after it, and compare it with a table of known commands. A Tree indexes
 * the files of its root folders by name and gathers the kernel's names first; a query then follows
 * a document's loads from file to file through a cache that threads share under a lock. The
 * process-wide Tree takes its roots from kpsewhich, and stays empty when that gives none.
 */
#include "latex/tex_names.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/fs.h"
#include "platform/process.h"

namespace latex::tex_names {

namespace {

namespace fs = std::filesystem;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// "@" counts as part of a name because package and kernel code uses it like a letter in internal
// commands. Digits end a name, so "\x1" reads as "x".
bool is_name_char(char c) { return is_letter(c) || c == '@'; }

// The names that the glued-command repairs take apart: the Greek names of
// the glued-Greek repair, \cdot and \times, the relation commands, and
// \mathrm of the letter-run repair.
constexpr std::array<std::string_view, 49> kRepairedNames = {
    "alpha",   "beta",    "gamma",  "delta",  "epsilon",  "zeta",     "eta",      "theta",      "iota",
    "kappa",   "lambda",  "mu",     "nu",     "xi",       "omicron",  "pi",       "rho",        "varsigma",
    "sigma",   "tau",     "upsilon", "phi",   "chi",      "psi",      "omega",    "varepsilon", "Gamma",
    "Delta",   "Theta",   "Lambda", "Xi",     "Pi",       "Sigma",    "Phi",      "Psi",        "Omega",
    "cdot",    "times",   "neq",    "leq",    "geq",      "subseteq", "supseteq", "approx",     "equiv",
    "notin",   "pm",      "sim",    "mathrm"};

// Commands followed by the command they define (\def\x, \newcommand{\x}).
constexpr std::array<std::string_view, 57> kCommandDefiners = {
    "DeclareDocumentCommand",
    "DeclareExpandableDocumentCommand",
    "DeclareMathAccent",
    "DeclareMathAlphabet",
    "DeclareMathDelimiter",
    "DeclareMathOperator",
    "DeclareMathRadical",
    "DeclareMathSymbol",
    "DeclarePairedDelimiter",
    "DeclarePairedDelimiterX",
    "DeclarePairedDelimiterXPP",
    "DeclareRobustCommand",
    "DeclareSymbolFontAlphabet",
    "DeclareTextAccent",
    "DeclareTextCommand",
    "DeclareTextCommandDefault",
    "DeclareTextSymbol",
    "DeclareTextSymbolDefault",
    "LetLtxMacro",
    "NewCommandCopy",
    "NewDocumentCommand",
    "NewExpandableDocumentCommand",
    "ProvideDocumentCommand",
    "ProvideExpandableDocumentCommand",
    "RenewCommandCopy",
    "RenewDocumentCommand",
    "RenewExpandableDocumentCommand",
    "chardef",
    "countdef",
    "def",
    "dimendef",
    "edef",
    "font",
    "futurelet",
    "gdef",
    "let",
    "mathchardef",
    "muskipdef",
    "newbox",
    "newcommand",
    "newcount",
    "newdimen",
    "newlength",
    "newmuskip",
    "newread",
    "newrobustcmd",
    "newsavebox",
    "newskip",
    "newtoks",
    "newwrite",
    "providecommand",
    "providerobustcmd",
    "renewcommand",
    "renewrobustcmd",
    "skipdef",
    "toksdef",
    "xdef",
};

// Commands followed by a braced name: what they define, as a prefix and a
// suffix around that name (\newenvironment{x} defines \x and \endx).
struct NameDefiner {
  // Written without its backslash; the table is ordered by this field.
  std::string_view command;
  // \newcounter{step} yields "thestep" through the prefix "the"; the bare "step" is not recorded,
  // as a counter's name is not a command.
  std::string_view prefix;
  bool also_end;  // an environment: \endx as well
};
// Keep the entries in byte order: "@" comes before capitals, and capitals before small letters.
constexpr std::array<NameDefiner, 16> kNameDefiners = {{
    {"@namedef", "", false},
    {"DeclareDocumentEnvironment", "", true},
    {"NewDocumentEnvironment", "", true},
    {"RenewDocumentEnvironment", "", true},
    {"csdef", "", false},
    {"csedef", "", false},
    {"csgdef", "", false},
    {"cslet", "", false},
    {"csxdef", "", false},
    {"declaretheorem", "", false},
    {"newcounter", "the", false},
    {"newenvironment", "", true},
    {"newtheorem", "", false},
    {"provideenvironment", "", true},
    {"renewenvironment", "", true},
    {"spnewtheorem", "", false},
}};

// The lookups in collect_definitions are binary searches, so an entry out of order could be missed
// without any error. An array size larger than its list fails here too, because the empty entries
// left at the end sort before the others.
static_assert(std::is_sorted(kCommandDefiners.begin(), kCommandDefiners.end()));
static_assert(std::is_sorted(kNameDefiners.begin(), kNameDefiners.end(),
                             [](const NameDefiner& a, const NameDefiner& b) { return a.command < b.command; }));

// The star is skipped along with the blanks, so "\newcommand*{\x}" and "\newcommand{\x}" read
// alike. A "%" comment is not skipped here; braced_at is the one that does that.
std::size_t skip_blanks(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r' || t[i] == '*')) ++i;
  return i;
}

// Returns `i` itself when no name character stands there, which callers take as an empty name.
std::size_t name_end(std::string_view t, std::size_t i) {
  while (i < t.size() && is_name_char(t[i])) ++i;
  return i;
}

// The command name at `i` (after a definer): "\x" or "{\x}", letters only.
std::string_view defined_command_at(std::string_view t, std::size_t i) {
  // In "\newcommand*{\foo}" the star goes first, then the brace, and the name read is "foo". A
  // closing brace is not asked for, so the same code serves "\def\foo".
  i = skip_blanks(t, i);
  if (i < t.size() && t[i] == '{') i = skip_blanks(t, i + 1);
  // At least one byte must follow the backslash. A control symbol such as "\," gets past this test
  // but has no name characters, so the result is still empty.
  if (i + 1 >= t.size() || t[i] != '\\') return {};
  const std::size_t end = name_end(t, i + 1);
  return t.substr(i + 1, end - i - 1);
}

// The braced name at `i` (after a name definer): "{x}".
std::string_view braced_name_at(std::string_view t, std::size_t i) {
  i = skip_blanks(t, i);
  if (i >= t.size() || t[i] != '{') return {};
  const std::size_t start = skip_blanks(t, i + 1);
  const std::size_t end = name_end(t, start);
  // An empty name, or one that runs to the end of the text, has no closing brace to find.
  if (end == start || end >= t.size()) return {};
  const std::size_t close = skip_blanks(t, end);
  // The name must fill the braces: "{x1}" stops at the digit and gives nothing. Since skip_blanks
  // passes over a star, "{thm*}" gives "thm".
  if (close >= t.size() || t[close] != '}') return {};
  return t.substr(start, end - start);
}

}  // namespace

// Appends to `into` in text order, repeats included, and leaves what is already there alone.
void collect_definitions(std::string_view t, std::vector<std::string>& into) {
  for (const char* p = static_cast<const char*>(std::memchr(t.data(), '\\', t.size())); p;) {
    const std::size_t i = static_cast<std::size_t>(p - t.data());
    const std::size_t end = name_end(t, i + 1);
    const std::string_view word = t.substr(i + 1, end - i - 1);
    if (!word.empty()) {
      if (std::binary_search(kCommandDefiners.begin(), kCommandDefiners.end(), word)) {
        // `end` is the byte after the definer, so its target is read from there without moving the
        // scan itself.
        const std::string_view name = defined_command_at(t, end);
        // "\def\csname x\endcsname" defines x, read below.
        if (!name.empty() && name != "csname") into.emplace_back(name);
      } else if (auto d = std::lower_bound(
                     kNameDefiners.begin(), kNameDefiners.end(), word,
                     [](const NameDefiner& a, std::string_view w) { return a.command < w; });
                 d != kNameDefiners.end() && d->command == word) {
        const std::string_view name = braced_name_at(t, end);
        if (!name.empty()) {
          // \newenvironment{foo}, for example, adds "foo" here and "endfoo" on the next line.
          into.push_back(std::string(d->prefix) + std::string(name));
          if (d->also_end) into.push_back("end" + std::string(name));
        }
      } else if (word == "csname") {
        // Only a name spelled out in letters and "@" counts, and "\endcsname" must follow it
        // directly. Names put together from other macros are passed over. What stands before
        // "\csname" is not looked at.
        const std::size_t start = skip_blanks(t, end);
        const std::size_t stop = name_end(t, start);
        if (stop > start && t.substr(stop).starts_with("\\endcsname")) into.emplace_back(t.substr(start, stop - start));
      }
    }
    // Goes on right after the command's name, not after its argument, so a "\csname" behind "\def"
    // and definitions nested in a body get their own turn. `end` is never below i + 1, so a
    // backslash without a name still moves the scan forward.
    const std::size_t next = std::max(end, i + 1);
    if (next >= t.size()) break;
    p = static_cast<const char*>(std::memchr(t.data() + next, '\\', t.size() - next));
  }
}

namespace {

// The braced group at `i` (after blanks): its text, and `i` moved past it.
std::optional<std::string_view> braced_at(std::string_view t, std::size_t& i) {
  // Works on a copy of the position: `i` moves only when a whole group was read, so after a
  // failure the caller still stands where it was.
  std::size_t j = i;
  while (j < t.size() && (t[j] == ' ' || t[j] == '\t' || t[j] == '\n' || t[j] == '\r' || t[j] == '%')) {
    // A comment runs to the end of its line, and the increment below then steps over the newline.
    // A comment that reaches the end of the text leaves no group to read.
    if (t[j] == '%') {
      const std::size_t eol = t.find('\n', j);
      if (eol == std::string_view::npos) return std::nullopt;
      j = eol;
    }
    ++j;
  }
  if (j >= t.size() || t[j] != '{') return std::nullopt;
  int depth = 0;
  // The closing brace must lie within 4096 bytes of the opening one. This bounds the cost of a
  // brace that is never closed, as the scan may call this for many definitions.
  for (std::size_t k = j; k < t.size() && k < j + 4096; ++k) {
    // Skips the byte after a backslash, so "\{" and "\}" do not change the depth.
    if (t[k] == '\\') {
      ++k;
    } else if (t[k] == '{') {
      ++depth;
    } else if (t[k] == '}' && --depth == 0) {
      // For "{a{b}c}" the depth goes 1, 2, 1, 0, and the text returned is "a{b}c", without the
      // outer braces.
      i = k + 1;
      return t.substr(j + 1, k - j - 1);
    }
  }
  return std::nullopt;
}

// Passes over as many bracket groups as follow one another, such as the argument count and default
// in "[2][x]". `i` stays before a bracket that does not close within 256 bytes.
void skip_optional(std::string_view t, std::size_t& i) {
  for (;;) {
    std::size_t j = i;
    while (j < t.size() && (t[j] == ' ' || t[j] == '\n' || t[j] == '\t' || t[j] == '\r')) ++j;
    if (j >= t.size() || t[j] != '[') return;
    const std::size_t close = t.substr(j, 256).find(']');
    if (close == std::string_view::npos) return;
    i = j + close + 1;
  }
}

// "%" is stripped like a blank, since definitions often end a line with it: "%\n\begin{equation}%"
// becomes "\begin{equation}".
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t' || s.front() == '%')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '%')) s.remove_suffix(1);
  return s;
}

// Compared as prefixes. Entries that leave the brace open also take the starred forms:
// "\begin{equation" matches "\begin{equation*}". The "\start@" commands are what amsmath's own
// environments are built from.
constexpr std::string_view kMathOpenings[] = {
    "\\[", "$$", "\\begin{equation", "\\begin{align", "\\begin{gather", "\\begin{multline", "\\begin{eqnarray",
    "\\begin{displaymath", "\\begin{math}", "\\begin{flalign", "\\begin{alignat", "\\start@align", "\\start@gather",
    "\\start@multline"};
// "$$" is in both tables because the same two characters open and close a display.
constexpr std::string_view kMathClosings[] = {"\\]", "$$", "\\end{equation", "\\end{align", "\\end{gather",
                                              "\\end{multline", "\\end{eqnarray", "\\end{displaymath", "\\end{math}",
                                              "\\end{flalign", "\\end{alignat"};

// Looks only at the very start of `code`, so callers trim it first; closes_math works the same
// way.
bool opens_math(std::string_view code) {
  for (std::string_view m : kMathOpenings)
    if (code.starts_with(m)) return true;
  return false;
}

bool closes_math(std::string_view code) {
  for (std::string_view m : kMathClosings)
    if (code.starts_with(m)) return true;
  return false;
}

}  // namespace

// Appends to the three lists of `into` in text order, without sorting them or dropping repeats.
void collect_math_definitions(std::string_view t, MathDefinitions& into) {
  for (const char* p = static_cast<const char*>(std::memchr(t.data(), '\\', t.size())); p;) {
    const std::size_t i = static_cast<std::size_t>(p - t.data());
    const std::size_t end = name_end(t, i + 1);
    const std::string_view word = t.substr(i + 1, end - i - 1);
    std::size_t j = end;
    if (word == "newenvironment" || word == "renewenvironment") {
      // braced_at does not pass over a star as skip_blanks does, so it is taken off here.
      if (j < t.size() && t[j] == '*') ++j;
      // Each of these calls moves `j` on, so their order follows the syntax: name, optional
      // argument count and default, then the opening code. The closing code is not read.
      const auto name = braced_at(t, j);
      skip_optional(t, j);
      const auto opening = name ? braced_at(t, j) : std::nullopt;
      // The opening code starts math (perhaps after setting things up).
      if (name && opening) {
        const std::string_view code = trimmed(*opening);
        bool math = opens_math(code);
        // Set-up commands may come before the delimiter: "\small\begin{align}" does not start with
        // an opening but contains one, so it counts.
        for (std::string_view m : kMathOpenings) math = math || code.find(m) != std::string_view::npos;
        if (math && closes_math(code) == false) into.environments.emplace_back(trimmed(*name));
      }
    } else if (word == "def" || word == "newcommand" || word == "renewcommand" || word == "providecommand" ||
               word == "gdef") {
      // A command without arguments whose whole body is a math delimiter.
      if (j < t.size() && t[j] == '*') ++j;
      while (j < t.size() && (t[j] == ' ' || t[j] == '{')) ++j;
      // The loop above has passed blanks and an opening brace, so "\def\beq" and
      // "\newcommand{\beq}" both arrive here at the backslash of the name.
      if (j < t.size() && t[j] == '\\') {
        const std::size_t n_end = name_end(t, j + 1);
        const std::string name(t.substr(j + 1, n_end - j - 1));
        std::size_t k = n_end;
        if (k < t.size() && t[k] == '}') ++k;
        // The body must come next. In "\newcommand{\x}[1]{...}" or "\def\x#1{...}" something else
        // stands there, so braced_at finds no group and commands with arguments drop out.
        const auto body = name.empty() ? std::nullopt : braced_at(t, k);
        // A body of just "$$" could open or close a display, so such a command goes into neither
        // list.
        if (body && trimmed(*body) != "$$") {
          const std::string_view code = trimmed(*body);
          // A space suggests more than a delimiter, so it rules the body out, unless the body
          // begins with "\begin{" or "\end{".
          const bool bare = code.find_first_of(" ") == std::string_view::npos || code.starts_with("\\begin{") ||
                            code.starts_with("\\end{");
          // \def\beq{\begin{equation}} adds "beq" to the openers. A body that also holds an
          // "\end{" closes what it opened and does not count. The next line mirrors this:
          // \def\eeq{\end{equation}} adds "eeq" to the closers.
          if (bare && opens_math(code) && code.find("\\end{") == std::string_view::npos) into.openers.push_back(name);
          if (bare && closes_math(code) && code.find("\\begin{") == std::string_view::npos) into.closers.push_back(name);
        }
      }
    }
    const std::size_t next = std::max(end, i + 1);
    if (next >= t.size()) break;
    p = static_cast<const char*>(std::memchr(t.data() + next, '\\', t.size() - next));
  }
}

// Takes every command name in the text, whether defined or merely used, so it does not depend on
// the kernel's many ways of defining things. Repeats are kept; the Tree constructor removes them.
void collect_command_words(std::string_view t, std::vector<std::string>& into) {
  for (const char* p = static_cast<const char*>(std::memchr(t.data(), '\\', t.size())); p;) {
    const std::size_t i = static_cast<std::size_t>(p - t.data());
    const std::size_t end = name_end(t, i + 1);
    if (end > i + 1) into.emplace_back(t.substr(i + 1, end - i - 1));
    const std::size_t next = std::max(end, i + 1);
    if (next >= t.size()) break;
    p = static_cast<const char*>(std::memchr(t.data() + next, '\\', t.size() - next));
  }
}

// Only a name that goes on with a letter after a repaired name matters: "multicolumn" is kept
// because of "mu" and "cdots" because of "cdot". "mu" itself is not kept, nor is "mu@x", where "@"
// follows.
bool keep(std::string_view name) {
  for (std::string_view r : kRepairedNames)
    if (name.size() > r.size() && name.starts_with(r) && is_letter(name[r.size()])) return true;
  return false;
}

// Returns the roots in the order kpsewhich lists them, which later decides between files of the
// same name. A program that is missing, fails or runs past 20 seconds gives an empty list, not an
// error.
std::vector<std::string> installed_roots() {
  platform::process::Command cmd;
  cmd.argv = {"kpsewhich", "-var-value=TEXMF"};
  cmd.stdout_mode = platform::process::Output::Capture;
  cmd.stderr_mode = platform::process::Output::Discard;
  auto done = platform::process::run(cmd, std::chrono::seconds(20));
  std::vector<std::string> roots;
  if (!done || !done->status.success()) return roots;
  // "{{}/home/u/.texlive/texmf-config,/home/u/texmf,!!/usr/share/texmf,...}":
  // the trees marked "!!" are the system's, indexed by ls-R files.
  std::string_view list = done->stdout_text;
  while (!list.empty() && (list.back() == '\n' || list.back() == '\r' || list.back() == '}')) list.remove_suffix(1);
  while (!list.empty() && list.front() == '{') list.remove_prefix(1);
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    // After the trimming above, the sample's first entry is "}/home/u/.texlive/texmf-config". It
    // has no "!!" and is dropped here, like the user's other tree.
    if (!entry.starts_with("!!")) continue;
    entry.remove_prefix(2);
    // Only absolute paths become roots: "!!/usr/share/texmf" gives "/usr/share/texmf".
    if (!entry.empty() && entry.front() == '/') roots.emplace_back(entry);
  }
  return roots;
}

// Appends the file names that a source asks for, built from the text alone; whether such a file
// exists is settled later by Tree::Impl::file.
void collect_loads(std::string_view t, std::vector<std::string>& into) {
  constexpr std::size_t kMaxList = 4096;
  struct Loader {
    std::string_view command, prefix, suffix;
    bool bare_name;  // "\input name" without braces
  };
  static constexpr Loader kLoaders[] = {
      {"documentclass", "", ".cls", false},   {"LoadClass", "", ".cls", false},
      {"LoadClassWithOptions", "", ".cls", false}, {"usepackage", "", ".sty", false},
      {"RequirePackage", "", ".sty", false},  {"RequirePackageWithOptions", "", ".sty", false},
      {"input", "", "", true},                {"bibliographystyle", "", ".bst", false},
      {"usetikzlibrary", "tikzlibrary", ".code.tex", false},
      {"usepgflibrary", "pgflibrary", ".code.tex", false},
      {"usepgfplotslibrary", "pgfplotslibrary", ".code.tex", false},
  };
  for (const char* p = static_cast<const char*>(std::memchr(t.data(), '\\', t.size())); p;) {
    const std::size_t i = static_cast<std::size_t>(p - t.data());
    const std::size_t end = name_end(t, i + 1);
    const std::string_view word = t.substr(i + 1, end - i - 1);
    for (const Loader& l : kLoaders) {
      if (word != l.command) continue;
      std::size_t j = end;
      // Options, then the braced list of names.
      for (;;) {
        while (j < t.size() && (t[j] == ' ' || t[j] == '\n' || t[j] == '\t' || t[j] == '\r')) ++j;
        if (j >= t.size() || t[j] != '[') break;
        // Options and names are short: a bracket or brace left open costs
        // no walk to the end of the text.
        const std::size_t close = t.substr(j, kMaxList).find(']');
        if (close == std::string_view::npos) return;
        j += close + 1;
      }
      std::string_view list;
      if (j < t.size() && t[j] == '{') {
        const std::size_t close = t.substr(j, kMaxList).find('}');
        if (close == std::string_view::npos) break;
        // `close` counts from the opening brace: in "{a,b}" it is 4, so the list is the 3 bytes
        // "a,b".
        list = t.substr(j + 1, close - 1);
      } else if (l.bare_name && j > end) {
        // Reached only when something, at least a blank, separates "\input" from the name. "\input
        // foo" gives "foo", while in "\input\x" nothing is read because the name would begin with
        // a backslash.
        std::size_t k = j;
        while (k < t.size() && t[k] != ' ' && t[k] != '\n' && t[k] != '\r' && t[k] != '\t' && t[k] != '}' &&
               t[k] != '\\' && t[k] != '%')
          ++k;
        list = t.substr(j, k - j);
      }
      while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\n' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\n' || item.back() == '\t')) item.remove_suffix(1);
        // A name holding a macro or a parameter, such as "#1" inside a package's own wrapper, is
        // known only when TeX runs, so it cannot be looked up.
        if (item.empty() || item.find_first_of("\\#{}") != std::string_view::npos) continue;
        std::string name = std::string(l.prefix) + std::string(item);
        if (l.bare_name) {
          // \input names a file as written, or the same with ".tex".
          if (item.find('.') == std::string_view::npos) name += ".tex";
        } else {
          name += l.suffix;
        }
        into.push_back(std::move(name));
      }
      // A word matches one loader at most, so the rest of the table need not be tried.
      break;
    }
    const std::size_t next = std::max(end, i + 1);
    if (next >= t.size()) break;
    p = static_cast<const char*>(std::memchr(t.data() + next, '\\', t.size() - next));
  }
}

// The constructor fills `paths` and `kernel`, and they stay unchanged afterwards, so const queries
// read them without the lock. Only `files` grows later.
struct Tree::Impl {
  // Keyed by bare file name, without folders. Entries are added with try_emplace, so a file in an
  // earlier root hides one of the same name in a later root.
  std::unordered_map<std::string, std::string> paths;  // file name -> path, the first tree's first
  std::vector<std::string> kernel;                     // the kernel's kept names, sorted
  // Starting points for loaded_by that come on top of the document's own loads; empty once
  // construction is over.
  std::vector<std::string> kernel_loads;               // while the kernel is read

  struct File {
    std::vector<std::string> names;  // kept names it defines
    std::vector<std::string> loads;  // the files it loads
    std::vector<std::string> math_environments;  // environments it defines to open math
  };
  // Guards `files`, which const queries fill from whichever thread asks.
  mutable std::mutex lock;
  mutable std::unordered_map<std::string, std::shared_ptr<const File>> files;

  // Reads and parses a file on its first request and answers from the cache from then on. The lock
  // is held throughout, so two threads asking for the same file do not both parse it; a thread
  // wanting another file waits as well.
  std::shared_ptr<const File> file(const std::string& name) const {
    std::lock_guard<std::mutex> guard(lock);
    if (auto it = files.find(name); it != files.end()) return it->second;
    // A name that is not in the index, or a file that cannot be read, is cached as an empty File,
    // so it is not tried again.
    auto f = std::make_shared<File>();
    if (auto it = paths.find(name); it != paths.end()) {
      auto bytes = platform::fs::read_regular_file(it->second, 64u << 20);
      if (bytes) {
        std::vector<std::string> defined;
        collect_definitions(*bytes, defined);
        for (std::string& n : defined)
          if (keep(n)) f->names.push_back(std::move(n));
        collect_loads(*bytes, f->loads);
        MathDefinitions math;
        collect_math_definitions(*bytes, math);
        // Only the environments are carried over; the openers and closers found in a package are
        // dropped.
        f->math_environments = std::move(math.environments);
      }
    }
    files.emplace(name, f);
    return f;
  }
};

namespace {

bool wanted_file(std::string_view dir, std::string_view name) {
  // Macro files below "tex", bibliography styles below "bibtex/bst".
  const bool tex = dir.starts_with("tex/") || dir == "tex";
  const bool bst = dir.starts_with("bibtex/bst") && name.ends_with(".bst");
  return tex || bst;
}

// The trees' files by name, from their ls-R databases: a line "./dir:"
// opens a folder, the lines after it are its entries.
void index_tree(const fs::path& root, std::unordered_map<std::string, std::string>& paths) {
  auto listing = platform::fs::read_regular_file(root / "ls-R", 256u << 20);
  if (listing) {
    std::string_view rest = *listing;
    // A view into `listing`, as the lines are, so the listing must outlive the loop.
    std::string_view dir;
    bool in_dir = false;
    while (!rest.empty()) {
      const std::size_t eol = rest.find('\n');
      std::string_view line = rest.substr(0, eol);
      rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
      if (line.empty() || line[0] == '%') continue;
      if (line.back() == ':') {
        dir = line.substr(0, line.size() - 1);
        if (dir.starts_with("./")) dir.remove_prefix(2);
        // A listing may name its folders with the full root path instead of "./"; both
        // "./tex/latex/base:" and "/root/tex/latex/base:" with root "/root" come down to
        // "tex/latex/base".
        if (dir.starts_with(root.string() + "/")) dir.remove_prefix(root.string().size() + 1);
        // A coarse test that lets the entries of other folders be skipped cheaply; wanted_file
        // makes the exact decision for each entry.
        in_dir = dir.starts_with("tex") || dir.starts_with("bibtex/bst");
        continue;
      }
      // An entry without a dot is taken for a subfolder, which has a heading of its own in the
      // listing.
      if (!in_dir || !wanted_file(dir, line) || line.find('.') == std::string_view::npos) continue;
      paths.try_emplace(std::string(line), (root / dir / line).string());
    }
    // With a listing at hand the disk is not walked; the walk below serves roots that have no
    // readable ls-R.
    return;
  }
  std::error_code ec;
  for (const char* sub : {"tex", "bibtex/bst"}) {
    // The error code form keeps a missing folder from throwing: `ec` is set and the next folder is
    // tried.
    fs::recursive_directory_iterator it(root / sub, fs::directory_options::skip_permission_denied, ec);
    if (ec) continue;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (!it->is_regular_file(ec)) continue;
      paths.try_emplace(it->path().filename().string(), it->path().string());
    }
  }
}

}  // namespace

// The order matters: the index must be complete before the kernel files can be found, and their
// names gathered before names_loaded_by copies them.
Tree::Tree(std::vector<std::string> roots) : impl_(new Impl) {
  for (const std::string& root : roots) index_tree(root, impl_->paths);
  for (const char* kernel : {"latex.ltx", "plain.tex", "expl3-code.tex"}) {
    auto it = impl_->paths.find(kernel);
    if (it == impl_->paths.end()) continue;
    auto bytes = platform::fs::read_regular_file(it->second, 64u << 20);
    if (!bytes) continue;
    std::vector<std::string> words;
    collect_command_words(*bytes, words);
    for (std::string& w : words)
      if (keep(w)) impl_->kernel.push_back(std::move(w));
  }
  // And what the files the kernel reads while the format is made define
  // (fontmath.ltx's symbols among them).
  impl_->kernel_loads.push_back("latex.ltx");
  // An empty document loads nothing itself, so this follows only what latex.ltx loads. The result
  // already includes the names gathered so far, and the repeats go out below.
  std::vector<std::string> loaded = names_loaded_by("");
  impl_->kernel.insert(impl_->kernel.end(), loaded.begin(), loaded.end());
  // std::unique drops only neighbours that are equal, so the sort has to come first.
  std::sort(impl_->kernel.begin(), impl_->kernel.end());
  impl_->kernel.erase(std::unique(impl_->kernel.begin(), impl_->kernel.end()), impl_->kernel.end());
  // The names from these files are in `kernel` now; left in place, the entry would make each later
  // query walk the kernel's files again.
  impl_->kernel_loads.clear();
}

Tree::~Tree() { delete impl_; }

// True when no root was given or none held a file of interest.
bool Tree::empty() const { return impl_->paths.empty(); }

std::vector<std::string> Tree::names_loaded_by(std::string_view document) const {
  return loaded_by(document).names;
}

// Follows loads to any depth: a package named by the document brings in the files it loads, and
// theirs in turn. Both lists come back sorted and without repeats.
Tree::Loaded Tree::loaded_by(std::string_view document) const {
  Loaded out;
  out.names = impl_->kernel;
  // With no files indexed nothing could be looked up, so the document is not even scanned.
  if (impl_->paths.empty()) return out;
  std::vector<std::string> pending = impl_->kernel_loads;
  collect_loads(document, pending);
  std::unordered_set<std::string> seen;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    // Files may load one another in a circle, or be loaded from several places. Handling each name
    // once is what makes the loop end; the check before push_back below merely keeps the stack
    // short.
    if (!seen.insert(name).second) continue;
    const std::shared_ptr<const Impl::File> f = impl_->file(name);
    out.names.insert(out.names.end(), f->names.begin(), f->names.end());
    out.math_environments.insert(out.math_environments.end(), f->math_environments.begin(),
                                 f->math_environments.end());
    for (const std::string& l : f->loads)
      if (!seen.contains(l)) pending.push_back(l);
  }
  for (auto* v : {&out.names, &out.math_environments}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  return out;
}

const Tree& installed() {
  // Built on the first call, and C++ makes other threads wait for it, so kpsewhich runs once per
  // process. An empty result is kept as well. The object is never deleted, so it can still be used
  // while other statics are destroyed at exit.
  static const Tree* tree = new Tree(installed_roots());
  return *tree;
}

}  // namespace latex::tex_names
