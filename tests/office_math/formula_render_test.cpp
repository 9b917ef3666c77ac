// Formulas of real papers out to Word and back, compiled: each formula the
// export accepts is written into a DOCX file as a display formula, read back
// by the DOCX import, and both the original and what came back are compiled
// the way the preview compiles (the repaired source through the engine).
// Their pages must show the same formula: the same glyphs in the same
// order, at the same heights and sizes (spacing between glyphs may differ:
// `f(x)` comes back as `f\left(x\right)`, which sets the same glyphs a hair
// apart).
//
// Runs where the preview's TeX and pdftoppm are installed
// (scripts/download_tectonic.sh, poppler-utils); skipped otherwise.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "docx/export.h"
#include "docx/read/read.h"
#include "latex/preview_fix.h"
#include "platform/process.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Formulas as papers write them: statistics, physics, machine learning,
// with fractions, roots, scripts, accents, delimiters, matrices, cases,
// operators with limits, text (Chinese too) and symbols.
constexpr const char* kPaperFormulas[] = {
    R"(\hat{u}_i^2)",
    R"(\hat{\sigma}^2 = \frac{1}{n-p} \sum_{i=1}^{n} \hat{u}_i^2)",
    R"(\bar{x} = \frac{1}{n}\sum_{i=1}^{n} x_i)",
    R"(s^2 = \frac{1}{n-1}\sum_{i=1}^{n}(x_i - \bar{x})^2)",
    R"(\hat{\beta} = (X^T X)^{-1} X^T y)",
    R"(y_i = \beta_0 + \beta_1 x_i + \varepsilon_i)",
    R"(\varepsilon_i \sim N(0, \sigma^2))",
    R"(R^2 = 1 - \frac{\sum_i (y_i - \hat{y}_i)^2}{\sum_i (y_i - \bar{y})^2})",
    R"(\frac{\partial \varepsilon}{\partial t} = D \nabla^2 \varepsilon)",
    R"(\partial \varepsilon)",
    R"(\left\lfloor \frac{n}{2} \right\rfloor)",
    R"(\left\lceil \log n \right\rceil)",
    R"(\left| x - \mu \right| \leq 2\sigma)",
    R"(\left\| \nabla f(x) \right\|)",
    R"(\left\lVert x \right\rVert_2)",
    R"(\begin{vmatrix} a & b \\ c & d \end{vmatrix} = ad - bc)",
    R"(\begin{pmatrix} \cos\theta & -\sin\theta \\ \sin\theta & \cos\theta \end{pmatrix})",
    R"(\begin{bmatrix} 1 & 0 \\ 0 & 1 \end{bmatrix})",
    R"(f(x) = \begin{cases} x^2 & x \geq 0 \\ -x & x < 0 \end{cases})",
    R"(\int_0^\infty e^{-x^2} dx = \frac{\sqrt{\pi}}{2})",
    R"(\lim_{n \to \infty} \left(1 + \frac{1}{n}\right)^n = e)",
    R"(\sum_{k=0}^{\infty} \frac{x^k}{k!} = e^x)",
    R"(\prod_{i=1}^{n} p_i)",
    R"(\binom{n}{k} p^k (1-p)^{n-k})",
    R"(\sqrt[3]{x^3 + y^3})",
    R"(E = mc^2)",
    R"(\nabla \cdot \vec{E} = \frac{\rho}{\epsilon_0})",
    R"(\dot{x} = A x + B u)",
    R"(\ddot{\theta} + \frac{g}{l}\sin\theta = 0)",
    R"(\vec{F} = m \vec{a})",
    R"(\hat{H}\psi = E\psi)",
    R"(\Delta G = \Delta H - T \Delta S)",
    R"(P(A \cap B) = P(A) P(B))",
    R"(\alpha + \beta \approx \gamma)",
    R"(x \in [0, 1))",
    R"(\forall \epsilon > 0, \exists \delta > 0)",
    R"(\frac{\mathrm{d}x}{\mathrm{d}t} = -k x)",
    R"(\mathbf{x}^T \mathbf{y})",
    R"(|x| = x \quad \text{if } x \geq 0)",
    R"(\text{速度} = \frac{\text{距离}}{\text{时间}})",
    R"(\underbrace{a + b + c}_{\text{sum}})",
    R"(\overline{AB})",
    R"(\overbrace{x + y})",
    R"(x_{i,j}^{(k)})",
    R"(\frac{a}{b} \times \frac{c}{d})",
    R"(a \pm b)",
    R"(\log p(x) = \sum_i \log p(x_i))",
    R"(\max_{\theta} L(\theta))",
    R"(\min_{x} f(x))",
    R"(\exp(-\lambda t))",
    R"(\sigma(z) = \frac{1}{1 + e^{-z}})",
    R"(\theta_{t+1} = \theta_t - \eta \nabla_\theta L)",
    R"(a^\alpha b^\beta)",
    R"(\begin{aligned} x &= a + b \\ y &= c - d \end{aligned})",
    R"(A \cup B = \emptyset)",
    R"(\boxed{x = 1})",
    R"(\frac{d}{dx}\left[ x^n \right] = n x^{n-1})",
    R"(\left\langle x, y \right\rangle)",
    R"(\sin^2\theta + \cos^2\theta = 1)",
    R"(\iint_D f(x,y)\, dx\, dy)",
    R"(\oint_C \vec{F} \cdot d\vec{r})",
    R"(\lambda_{\max})",
    R"(x \leq y \neq z)",
    R"(\frac{1}{\sqrt{2\pi\sigma^2}} e^{-\frac{(x-\mu)^2}{2\sigma^2}})",
    R"(\Sigma = \frac{1}{n} X^T X)",
    R"(x_1 + x_2 + \cdots + x_n)",
    R"(\ell(\theta) = \sum_{i} \log f(x_i; \theta))",
    R"(p(\theta) \propto \exp(-\theta^2))",
    R"(\Phi(x) = \int_{-\infty}^{x} \phi(t)\, dt)",
    R"(\omega = 2\pi f)",
    R"(\tau \xi \zeta \eta \kappa \chi)",
    // Refused by the export (no Office Math for them yet): counted, not compared.
    R"(\mathbb{R}^n)",
    R"(\Gamma(z))",
};

struct Ink {
  int x0, y0, x1, y1;  // inclusive
  int pixels;
};

struct Page {
  int width = 0, height = 0;
  std::vector<unsigned char> gray;
};

bool read_pgm(const fs::path& path, Page& page) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> page.width >> page.height >> maxval;
  in.get();
  if (magic != "P5" || page.width <= 0 || page.height <= 0 || maxval != 255) return false;
  page.gray.resize(static_cast<std::size_t>(page.width) * page.height);
  in.read(reinterpret_cast<char*>(page.gray.data()), static_cast<std::streamsize>(page.gray.size()));
  return static_cast<bool>(in);
}

// The page's glyphs: its connected areas of ink, left to right, with their
// tops measured from the formula's top.
std::vector<Ink> glyphs(const Page& page) {
  const int w = page.width, h = page.height;
  std::vector<int> seen(static_cast<std::size_t>(w) * h, 0);
  auto ink = [&](int x, int y) { return page.gray[static_cast<std::size_t>(y) * w + x] < 128; };
  std::vector<Ink> out;
  std::vector<std::pair<int, int>> stack;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!ink(x, y) || seen[static_cast<std::size_t>(y) * w + x]) continue;
      Ink g{x, y, x, y, 0};
      stack.push_back({x, y});
      seen[static_cast<std::size_t>(y) * w + x] = 1;
      while (!stack.empty()) {
        auto [cx, cy] = stack.back();
        stack.pop_back();
        ++g.pixels;
        g.x0 = std::min(g.x0, cx), g.x1 = std::max(g.x1, cx), g.y0 = std::min(g.y0, cy), g.y1 = std::max(g.y1, cy);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = cx + dx, ny = cy + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || !ink(nx, ny)) continue;
            int& s = seen[static_cast<std::size_t>(ny) * w + nx];
            if (!s) {
              s = 1;
              stack.push_back({nx, ny});
            }
          }
      }
      out.push_back(g);
    }
  }
  int top = h;
  for (const Ink& g : out) top = std::min(top, g.y0);
  for (Ink& g : out) g.y1 -= top, g.y0 -= top;
  std::sort(out.begin(), out.end(), [](const Ink& a, const Ink& b) { return a.x0 != b.x0 ? a.x0 < b.x0 : a.y0 < b.y0; });
  return out;
}

// The same glyphs at the same heights and sizes, within a pixel's rounding.
std::string differences(const std::vector<Ink>& a, const std::vector<Ink>& b) {
  if (a.size() != b.size()) return std::to_string(a.size()) + " glyphs against " + std::to_string(b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int wa = a[i].x1 - a[i].x0, wb = b[i].x1 - b[i].x0, ha = a[i].y1 - a[i].y0, hb = b[i].y1 - b[i].y0;
    const int tolerance = std::max(4, std::max(a[i].pixels, b[i].pixels) / 6);
    if (std::abs(wa - wb) > 1 || std::abs(ha - hb) > 1 || std::abs(a[i].y0 - b[i].y0) > 1 ||
        std::abs(a[i].pixels - b[i].pixels) > tolerance)
      return "glyph " + std::to_string(i + 1) + " differs (" + std::to_string(wa) + "x" + std::to_string(ha) + "+" +
             std::to_string(a[i].y0) + " against " + std::to_string(wb) + "x" + std::to_string(hb) + "+" +
             std::to_string(b[i].y0) + ")";
  }
  return {};
}

// The formula with what cannot change how it reads taken out: white space
// and spacing commands, braces around a lone script, \left and \right
// before their delimiters (the import writes Word's stretching delimiters
// as such pairs), \dfrac and \tfrac for \frac, alignment marks.
std::string normalized(std::string f) {
  auto replace_all = [&f](const std::string& from, const std::string& to) {
    for (std::size_t at = f.find(from); at != std::string::npos; at = f.find(from, at + to.size()))
      f.replace(at, from.size(), to);
  };
  for (const char* spacing : {"\\quad", "\\qquad", "\\,", "\\;", "\\:", "\\!", "\\left.", "\\right.", "&"})
    replace_all(spacing, "");
  replace_all("\\dfrac", "\\frac");
  replace_all("\\tfrac", "\\frac");
  replace_all("\\lVert", "\\|");
  replace_all("\\rVert", "\\|");
  replace_all("\\left", "");
  replace_all("\\right", "");
  std::string out;
  for (std::size_t i = 0; i < f.size(); ++i) {
    const char c = f[i];
    if (c == ' ' || c == '\n' || c == '\t') {
      // A space ends a command word; elsewhere it means nothing.
      std::size_t letters = out.size();
      while (letters > 0 && std::isalpha(static_cast<unsigned char>(out[letters - 1]))) --letters;
      const bool after_command = letters < out.size() && letters > 0 && out[letters - 1] == '\\';
      if (after_command && i + 1 < f.size() && std::isalpha(static_cast<unsigned char>(f[i + 1]))) out += ' ';
      continue;
    }
    out += c;
  }
  // ^{x} and _{x} around one character are ^x and _x.
  std::string flat;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if ((out[i] == '^' || out[i] == '_') && i + 3 < out.size() && out[i + 1] == '{' && out[i + 3] == '}' &&
        out[i + 2] != '\\') {
      flat += out[i];
      flat += out[i + 2];
      i += 3;
      continue;
    }
    flat += out[i];
  }
  return flat;
}

std::string document_of(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string doc = "\\documentclass{article}\n\\usepackage{amsmath,amssymb}\n\\pagestyle{empty}\n\\begin{document}\n";
  for (const auto& [original, back] : pairs)
    doc += "\\[\n" + original + "\n\\]\n\\clearpage\n\\[\n" + back + "\n\\]\n\\clearpage\n";
  return doc + "\\end{document}\n";
}

// Compiles a document as the preview does; the PDF's path, or nothing with
// the log's tail in `log`.
std::optional<fs::path> compile(const std::string& document, const fs::path& dir, std::string& log) {
  fs::create_directories(dir);
  testing_support::write_file(dir / "main.tex", latex::preview_fix::build_compiled_source(document, false));
  platform::process::Command tex;
  tex.argv = {(fs::path(VORELLE_TEST_FIXTURES_DIR).parent_path() / "resources" / "bin" / "tectonic").string(),
              "--print", "main.tex"};
  tex.working_dir = dir;
  tex.stdout_mode = platform::process::Output::Capture;
  tex.stderr_mode = platform::process::Output::Capture;
  auto run = platform::process::run(tex, std::chrono::minutes(5));
  if (!run || !run->status.success()) {
    log = run ? run->stdout_text.substr(run->stdout_text.size() > 3000 ? run->stdout_text.size() - 3000 : 0)
              : run.error();
    return std::nullopt;
  }
  return dir / "main.pdf";
}

// One page of the PDF as a grey image.
std::optional<Page> render_page(const fs::path& pdf, std::size_t number) {
  const std::string n = std::to_string(number);
  const fs::path out = pdf.parent_path() / ("page-" + n);
  platform::process::Command ppm;
  ppm.argv = {"pdftoppm", "-r", "300", "-gray", "-singlefile", "-f", n, "-l", n, pdf.string(), out.string()};
  auto run = platform::process::run(ppm, std::chrono::minutes(2));
  Page page;
  if (!run || !run->status.success() || !read_pgm(out.string() + ".pgm", page)) return std::nullopt;
  return page;
}

TEST(FormulaRender, FormulasOfPapersReadBackAsTheSameFormula) {
  if (!platform::process::find_in_path("xelatex") || !platform::process::find_in_path("pdftoppm"))
    GTEST_SKIP() << "xelatex or pdftoppm is not installed (scripts/download_tectonic.sh, poppler-utils)";
  testing_support::TempDir tmp;

  // One display formula a paragraph; the export refuses some, and those
  // are left out.
  std::vector<std::string> accepted;
  std::vector<docx::DocxExportBlock> blocks;
  for (const char* f : kPaperFormulas) {
    docx::DocxExportRun run;
    run.math_latex = f;
    run.math_display = true;
    std::vector<docx::DocxExportBlock> one{
        docx::DocxExportBlock{docx::DocxExportBlock::Paragraph{{run}, {}, {}}}};
    if (!docx::write_docx_to_path((tmp / "probe.docx").string(), std::nullopt, one)) continue;
    accepted.push_back(f);
    blocks.push_back(one.front());
  }
  EXPECT_GE(accepted.size(), 60u);
  const fs::path docx = tmp / "formulas.docx";
  ASSERT_TRUE(docx::write_docx_to_path(docx.string(), std::nullopt, blocks));
  auto read = docx::read::read_docx_from_path_blocking(docx.string(), std::nullopt);
  ASSERT_TRUE(read.ok()) << read.error();
  std::vector<std::string> back;
  for (const auto& block : read->blocks) {
    const auto* p = std::get_if<docx::DocxExportBlock::Paragraph>(&block.value);
    if (!p) continue;
    for (const auto& run : p->runs)
      if (run.math_latex) back.push_back(*run.math_latex);
  }
  ASSERT_EQ(back.size(), accepted.size());
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t i = 0; i < back.size(); ++i) pairs.push_back({accepted[i], back[i]});

  // Every formula and what came back compile, side by side; last, a pair
  // that differs only by its accent, which the comparison must tell apart.
  std::vector<std::pair<std::string, std::string>> with_control = pairs;
  with_control.push_back({"\\hat{u}_i^2", "u_i^2"});
  std::string log;
  const std::optional<fs::path> pdf = compile(document_of(with_control), tmp / "tex", log);
  ASSERT_TRUE(pdf) << log;
  {
    const std::size_t last = 2 * pairs.size();
    const auto a = render_page(*pdf, last + 1), b = render_page(*pdf, last + 2);
    ASSERT_TRUE(a && b);
    EXPECT_NE(differences(glyphs(*a), glyphs(*b)), "");
  }
  // Where the two read alike once spacing and delimiter sizes are set
  // aside, they are the same formula; else their pages must show the same
  // glyphs.
  std::size_t rendered = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& [original, returned] = pairs[i];
    if (normalized(original) == normalized(returned)) continue;
    ++rendered;
    std::fprintf(stderr, "[formula-render] compared as pages: %s | %s\n", original.c_str(), returned.c_str());
    const auto a = render_page(*pdf, 2 * i + 1), b = render_page(*pdf, 2 * i + 2);
    ASSERT_TRUE(a && b) << original;
    EXPECT_EQ(differences(glyphs(*a), glyphs(*b)), "") << original << "\n  came back as " << returned << "\n  ("
                                                       << normalized(original) << " against "
                                                       << normalized(returned) << ")";
  }
  std::fprintf(stderr, "[formula-render] %zu formulas accepted of %zu, %zu compared as rendered pages\n",
               accepted.size(), std::size(kPaperFormulas), rendered);
}

}  // namespace
