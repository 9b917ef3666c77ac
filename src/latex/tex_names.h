#pragma once
// The command names that the source repairs must leave whole: the names
// that the TeX installation the engine runs on defines (its packages,
// classes, bibliography styles, and the engine's primitives as the kernel
// names them), and the names a document defines itself.
//
// The glued-command repairs split a command such as \mux into \mu x; a name
// that TeX knows (\multiply, \thetag, \etalchar, \pic) must never be split,
// whatever it begins with.

#include <string>
#include <string_view>
#include <vector>

namespace latex::tex_names {

// The names a text defines: \def\x and its kin (\gdef, \edef, \xdef, \let,
// \chardef, \mathchardef, ...), \newcommand{\x} and the other declaring
// commands of LaTeX (\renewcommand, \providecommand, \DeclareRobustCommand,
// \NewDocumentCommand, \DeclareMathOperator, \DeclareMathSymbol, \newlength,
// ...), the command \x and \endx of \newenvironment{x}, \x of
// \newtheorem{x}, \thex of \newcounter{x}, and \x of \csname x\endcsname.
// Names are runs of ASCII letters; internal names with "@" are read whole
// and kept too. Appends to `into`, unsorted and with repeats.
void collect_definitions(std::string_view text, std::vector<std::string>& into);

// What a text defines that opens or closes math: environments whose
// opening code starts math (\newenvironment{eqn}{\begin{equation}}{...}),
// and commands that stand for a math delimiter (\def\beq{\begin{equation}},
// \newcommand{\eeq}{\end{equation}}).
struct MathDefinitions {
  std::vector<std::string> environments;
  std::vector<std::string> openers, closers;
};
void collect_math_definitions(std::string_view text, MathDefinitions& into);

// Every command word a text uses or defines (a backslash and its run of
// ASCII letters), for the kernel files that name the engine's primitives.
void collect_command_words(std::string_view text, std::vector<std::string>& into);

// The roots of the TeX installation that the engine's TeX (kpsewhich on the
// PATH) searches, system trees only: the user's own trees are not read.
std::vector<std::string> installed_roots();

// The files of a TeX installation, found by name through the trees' ls-R
// databases (or, without one, by walking the tree), read when a document
// first loads them.
class Tree {
 public:
  explicit Tree(std::vector<std::string> roots);
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // The names (see `keep`) that the files a document loads define: its
  // class, its packages, the files those load in turn, its bibliography
  // style and its TikZ libraries; and every command word of the kernel
  // (latex.ltx, plain.tex, expl3-code.tex), which between them name the
  // engine's primitives. Sorted, without repeats.
  std::vector<std::string> names_loaded_by(std::string_view document) const;
  // The same names, and the environments those files define to open math
  // (lpform's lpformulation, say).
  struct Loaded {
    std::vector<std::string> names;
    std::vector<std::string> math_environments;
  };
  Loaded loaded_by(std::string_view document) const;
  bool empty() const;

  struct Impl;

 private:
  Impl* impl_;
};

// The installation the engine runs on; built on first use, once per
// process. Empty without a TeX installation.
const Tree& installed();

// The files a text loads by name: \documentclass and \LoadClass (".cls"),
// \usepackage and \RequirePackage (".sty"), \input (as named, or ".tex"),
// \bibliographystyle (".bst"), \usetikzlibrary and \usepgfplotslibrary
// (their ".code.tex" files). Appends to `into`.
void collect_loads(std::string_view text, std::vector<std::string>& into);

// Whether a name is worth keeping: longer than one of the names that the
// glued-command repairs take apart, and beginning with it.
bool keep(std::string_view name);

}  // namespace latex::tex_names
