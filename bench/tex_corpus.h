#pragma once
// The LaTeX corpus of scripts/gen_tex_corpus.py as the benchmarks read it:
// each paper's PDF with the generator's ground truth (title, abstract, class,
// producer, and its figures with their kind and page) and pdftotext's pages.
// VORELLE_TEX_CORPUS names the folder; scripts/tex_corpus makes it.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pdf_corpus.h"
#include "platform/json.h"

namespace bench_tex {

// A figure as the generator placed it: "tikz", "rule" or "raster", and the
// page TeX set it on (0 when the manifest does not know).
struct Figure {
  std::string kind;
  std::uint32_t page = 0;
};

struct Paper {
  std::string path, name, klass, producer, title, abstract;
  std::string bytes;
  std::vector<std::string> reference;  // pdftotext's pages
  std::vector<Figure> figures;
};

struct TexCorpus {
  std::vector<Paper> papers;
  std::size_t pages = 0;
  std::string error;
};

inline std::vector<Figure> figures_of(const platform::json::Value& truth) {
  std::vector<Figure> out;
  const platform::json::Value* figs = truth.find("figures");
  if (!figs || !figs->is_array()) return out;
  for (const platform::json::Value& f : figs->as_array()) {
    const platform::json::Value* kind = f.find("kind");
    const platform::json::Value* page = f.find("page");
    if (kind && kind->is_string())
      out.push_back({kind->as_string(), page && page->is_number() ? static_cast<std::uint32_t>(page->as_double()) : 0});
  }
  return out;
}

inline const TexCorpus& tex_corpus() {
  namespace fs = std::filesystem;
  static const TexCorpus* c = [] {
    auto* c = new TexCorpus();
    const char* env = std::getenv("VORELLE_TEX_CORPUS");
    if (!env || !*env || !fs::is_directory(env)) {
      c->error = "VORELLE_TEX_CORPUS names no corpus folder (scripts/tex_corpus makes one)";
      return c;
    }
    std::vector<fs::path> truths;
    for (const auto& e : fs::directory_iterator(env))
      if (e.path().extension() == ".json") truths.push_back(e.path());
    std::sort(truths.begin(), truths.end());
    for (const fs::path& t : truths) {
      fs::path pdf = fs::path(t).replace_extension(".pdf");
      auto v = platform::json::parse(bench_pdf::slurp(t));
      if (!fs::exists(pdf) || !v.ok()) continue;
      auto text = [&](const char* key) {
        const platform::json::Value* m = v.value().find(key);
        return m && m->is_string() ? m->as_string() : std::string();
      };
      Paper p{pdf.string(), pdf.stem().string(), text("class"), text("producer"), text("title"), text("abstract"),
              bench_pdf::slurp(pdf), {}, figures_of(v.value())};
      if (!bench_pdf::pdftotext_pages(p.path, &p.reference)) {
        c->error = "pdftotext (poppler-utils) is missing";
        return c;
      }
      c->pages += p.reference.size();
      c->papers.push_back(std::move(p));
    }
    if (c->papers.empty()) c->error = std::string("no papers in ") + env + " (scripts/tex_corpus makes them)";
    return c;
  }();
  return *c;
}

}  // namespace bench_tex
