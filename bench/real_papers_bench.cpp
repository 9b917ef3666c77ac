// Title, abstract and document import on real published papers: package
// vignettes and journal samples from Debian's documentation packages, whose
// page-1 title, authors and abstract bench/real_papers.json holds, written by
// hand from the rendered pages. VORELLE_REAL_PAPERS names the folder of the
// PDFs; scripts/real_papers fetches them and runs
//   build/vorelle_bench --benchmark_filter=RealPapers
// Without the folder every benchmark here is skipped with a message.
//
// Library import: the stored title and abstract as the import chooses them,
// beside page 1's title by font size and the text rules' title alone; exact
// after white-space normalisation and near (token F1 of 0.9 or more), per
// layout and overall; the misses on stderr.
//
// Document import (`read_pdf_text_for_document_import`, without figures):
// the suggested title (exact), the suggested author (a true author line, none,
// or wrong), and the lines of page 1's structured text that `pages[0]` lost:
// a line counts as kept when `pages[0]` holds it, and as moved when it is a
// true author line, a part of the true title that the suggested title holds,
// or the suggested date; every other missing line is lost and listed.
//
// Cost: the title and abstract rules on the papers' page texts (page 1's
// title from its PDFium record included) beside pdftotext reading the same
// files, in one run, as a ratio.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/events.h"
#include "pdf_import/document_import.h"
#include "paper_scores.h"
#include "pdf_corpus.h"
#include "pdf_import/first_page_title.h"
#include "pdf_import/paths.h"
#include "pdf_import/render/pdfium.h"
#include "platform/json.h"
#include "platform/text.h"
#include "utils/paper_extract/abstract_extract.h"
#include "utils/paper_extract/title.h"

namespace {

namespace fs = std::filesystem;
using bench_scores::clip;
using bench_scores::normalized;
using bench_scores::Score;
using bench_scores::token_f1;
using bench_scores::tokens;

struct Paper {
  std::string name, path, layout, title;
  std::vector<std::string> authors;
  std::optional<std::string> abstract;
};

struct RealPapers {
  std::vector<Paper> papers;
  std::string error;
};

const RealPapers& real_papers() {
  static const RealPapers* c = [] {
    auto* c = new RealPapers();
    const char* env = std::getenv("VORELLE_REAL_PAPERS");
    if (!env || !*env || !fs::is_directory(env)) {
      c->error = "VORELLE_REAL_PAPERS names no folder of papers (scripts/real_papers fetches them)";
      return c;
    }
    auto truth = platform::json::parse(bench_pdf::slurp(fs::path(VORELLE_SOURCE_DIR) / "bench" / "real_papers.json"));
    const platform::json::Value* list = truth.ok() ? truth.value().find("papers") : nullptr;
    if (!list || !list->is_array()) {
      c->error = "bench/real_papers.json cannot be read";
      return c;
    }
    for (const platform::json::Value& v : list->as_array()) {
      auto text = [&](const char* key) {
        const platform::json::Value* m = v.find(key);
        return m && m->is_string() ? m->as_string() : std::string();
      };
      Paper p{text("name"), (fs::path(env) / (text("name") + ".pdf")).string(), text("layout"), text("title"), {}, {}};
      if (!fs::exists(p.path)) continue;
      if (const platform::json::Value* a = v.find("authors"); a && a->is_array())
        for (const platform::json::Value& name : a->as_array())
          if (name.is_string()) p.authors.push_back(name.as_string());
      if (const platform::json::Value* a = v.find("abstract"); a && a->is_string()) p.abstract = a->as_string();
      c->papers.push_back(std::move(p));
    }
    if (c->papers.empty()) c->error = "no paper of bench/real_papers.json is in VORELLE_REAL_PAPERS";
    return c;
  }();
  return *c;
}

// ------------------------------------------------------------ library import

void BM_RealPapersTitleAbstract(benchmark::State& state) {
  const RealPapers& c = real_papers();
  if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
  std::vector<bench_scores::Chosen> chosen;
  for (auto _ : state) {
    chosen.clear();
    for (std::size_t i = 0; i < c.papers.size(); ++i) chosen.push_back(bench_scores::choose_as_import(c.papers[i].path, i));
  }
  struct Scores {
    Score text_title, page_title, title, abstract;
    std::size_t abstract_where_none = 0;  // an abstract given for a paper without one
  };
  std::map<std::string, Scores> by_layout;
  Scores all;
  std::fprintf(stderr, "\nlibrary import misses (exact after white-space normalisation):\n");
  for (std::size_t i = 0; i < c.papers.size(); ++i) {
    const Paper& p = c.papers[i];
    const bench_scores::Chosen& ch = chosen[i];
    for (Scores* s : {&by_layout[p.layout], &all}) {
      s->text_title.add(ch.text_title, p.title);
      s->page_title.add(ch.page_title, p.title);
      s->title.add(ch.title, p.title);
      if (p.abstract) s->abstract.add(ch.abstract, *p.abstract);
      else s->abstract_where_none += ch.abstract.has_value();
    }
    if (normalized(ch.title) != normalized(p.title))
      std::fprintf(stderr, "  %s title (F1 %.2f)\n    got:  %s\n    want: %s\n    page: %s\n    text: %s\n",
                   p.name.c_str(), token_f1(ch.title, p.title), clip(ch.title, 160).c_str(), p.title.c_str(),
                   ch.page_title ? clip(*ch.page_title, 160).c_str() : "(none)",
                   ch.text_title ? clip(*ch.text_title, 160).c_str() : "(none)");
    if (p.abstract && (!ch.abstract || normalized(*ch.abstract) != normalized(*p.abstract))) {
      const std::string got = ch.abstract ? normalized(*ch.abstract) : std::string("(none)");
      const std::string want = normalized(*p.abstract);
      std::size_t at = 0;
      while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
      const std::size_t from = at > 60 ? platform::text::floor_char_boundary(got, at - 60) : 0;
      std::fprintf(stderr, "  %s abstract (F1 %.2f), first difference at byte %zu\n    got:  …%s\n    want: …%s\n",
                   p.name.c_str(), ch.abstract ? token_f1(*ch.abstract, *p.abstract) : 0.0, at,
                   clip(std::string_view(got).substr(std::min(from, got.size())), 160).c_str(),
                   clip(std::string_view(want).substr(std::min(from, want.size())), 160).c_str());
    }
    if (!p.abstract && ch.abstract)
      std::fprintf(stderr, "  %s abstract where the page has none\n    got:  %s\n", p.name.c_str(),
                   clip(*ch.abstract, 160).c_str());
  }
  std::fprintf(stderr, "\nlibrary import per layout: exact / near (token F1 >= 0.9)\n");
  std::fprintf(stderr, "  %-26s %5s %13s %13s %13s %13s %9s\n", "layout", "files", "text title", "page title",
               "stored title", "abstract", "abs/none");
  auto row = [](const std::string& name, const Scores& s) {
    std::fprintf(stderr, "  %-26s %5zu   %4.2f / %4.2f   %4.2f / %4.2f   %4.2f / %4.2f   %4.2f / %4.2f %9zu\n",
                 name.c_str(), s.title.n, s.text_title.exact_rate(), s.text_title.near_rate(),
                 s.page_title.exact_rate(), s.page_title.near_rate(), s.title.exact_rate(), s.title.near_rate(),
                 s.abstract.exact_rate(), s.abstract.near_rate(), s.abstract_where_none);
  };
  for (const auto& [name, s] : by_layout) row(name, s);
  row("all", all);
  state.counters["papers"] = static_cast<double>(c.papers.size());
  state.counters["title_exact"] = all.title.exact_rate();
  state.counters["title_near"] = all.title.near_rate();
  state.counters["abstract_exact"] = all.abstract.exact_rate();
  state.counters["abstract_near"] = all.abstract.near_rate();
  state.counters["abstract_where_none"] = static_cast<double>(all.abstract_where_none);
}
BENCHMARK(BM_RealPapersTitleAbstract)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ------------------------------------------------------------ document import

// A line of names alone: every word (digits and marks aside) is a word of
// the paper's author names or a conjunction.
bool true_author_line(std::string_view line, const std::vector<std::string>& authors) {
  std::set<std::string> known{"and", "jr"};
  for (const std::string& a : authors)
    for (std::string& t : tokens(a)) known.insert(std::move(t));
  std::size_t words = 0;
  for (std::string t : tokens(line)) {
    while (!t.empty() && t.back() >= '0' && t.back() <= '9') t.pop_back();
    if (t.empty()) continue;
    if (!known.count(t)) return false;
    ++words;
  }
  return words > 0;
}

void BM_RealPapersDocumentImport(benchmark::State& state) {
  const RealPapers& c = real_papers();
  if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
  namespace di = pdf_import::document_import;
  std::vector<platform::Result<di::PdfTextImportResult>> results;
  for (auto _ : state) {
    results.clear();
    for (const Paper& p : c.papers)
      results.push_back(di::read_pdf_text_for_document_import_blocking(app::AppHandle(), p.path, std::nullopt, std::nullopt));
  }
  Score suggested;
  std::size_t author_true = 0, author_none = 0, author_wrong = 0, papers_losing = 0, lost_lines = 0, failed = 0;
  std::fprintf(stderr, "\ndocument import misses:\n");
  for (std::size_t i = 0; i < c.papers.size(); ++i) {
    const Paper& p = c.papers[i];
    if (!results[i].ok()) {
      ++failed;
      std::fprintf(stderr, "  %s failed: %s\n", p.name.c_str(), results[i].error().c_str());
      continue;
    }
    const di::PdfTextImportResult& r = results[i].value();
    suggested.add(r.suggested_title, p.title);
    if (!r.suggested_title || normalized(*r.suggested_title) != normalized(p.title))
      std::fprintf(stderr, "  %s suggested title\n    got:  %s\n    want: %s\n", p.name.c_str(),
                   r.suggested_title ? clip(*r.suggested_title, 160).c_str() : "(none)", p.title.c_str());
    if (!r.suggested_author) {
      ++author_none;
    } else if (true_author_line(*r.suggested_author, p.authors)) {
      ++author_true;
    } else {
      ++author_wrong;
      std::fprintf(stderr, "  %s suggested author: %s\n", p.name.c_str(), clip(*r.suggested_author, 160).c_str());
    }
    if (r.structured_pages.empty() || r.pages.empty()) continue;
    std::set<std::string> kept;
    for (std::string_view l : platform::text::split_lines(r.pages.front())) kept.insert(normalized(l));
    const std::string title = normalized(p.title);
    const bool title_right = r.suggested_title && normalized(*r.suggested_title) == title;
    std::size_t lost_here = 0;
    for (std::string_view l : platform::text::split_lines(r.structured_pages.front().text)) {
      const std::string n = normalized(l);
      if (n.empty() || kept.count(n)) continue;
      if (true_author_line(n, p.authors)) continue;
      if (title_right && title.find(n) != std::string::npos) continue;
      if (r.suggested_date && normalized(*r.suggested_date) == n) continue;
      if (lost_here++ == 0) std::fprintf(stderr, "  %s lost from pages[0]:\n", p.name.c_str());
      std::fprintf(stderr, "    | %s\n", clip(n, 160).c_str());
    }
    papers_losing += lost_here != 0;
    lost_lines += lost_here;
  }
  std::fprintf(stderr,
               "\ndocument import: suggested title exact %.2f near %.2f; suggested author true %zu, none %zu, "
               "wrong %zu; papers losing text %zu (%zu lines); failed %zu of %zu\n",
               suggested.exact_rate(), suggested.near_rate(), author_true, author_none, author_wrong, papers_losing,
               lost_lines, failed, c.papers.size());
  state.counters["suggested_title_exact"] = suggested.exact_rate();
  state.counters["author_wrong"] = static_cast<double>(author_wrong);
  state.counters["papers_losing_text"] = static_cast<double>(papers_losing);
  state.counters["lost_lines"] = static_cast<double>(lost_lines);
}
BENCHMARK(BM_RealPapersDocumentImport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ------------------------------------------------------------ cost

// The title and abstract rules over the papers' library texts and page-1
// records, beside pdftotext reading the same files (best of three passes
// each, in the same run).
void BM_RealPapersHeuristicsCost(benchmark::State& state) {
  const RealPapers& c = real_papers();
  if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
  if (!pdf_import::paths::resolve_pdfium_lib())
    return state.SkipWithError("the PDFium library is missing (scripts/setup places it)");
  std::vector<std::string> texts;
  std::vector<pdf_import::text::PdfPageTextDetail> first_pages;
  {
    auto r = pdf_import::render::pdfium::PdfiumPageRenderer::try_new();
    if (!r.ok()) return state.SkipWithError(r.error().c_str());
    for (const Paper& p : c.papers) {
      auto pages = r.value()->extract_all_page_text_details(p.path);
      if (!pages.ok() || pages.value().empty()) continue;
      std::string full;
      for (std::size_t i = 0; i < pages.value().size(); ++i) full += (i ? "\n\n" : "") + pages.value()[i].text;
      texts.push_back(std::move(full));
      first_pages.push_back(std::move(pages.value().front()));
    }
  }
  double rules = 0, reference = 0;
  for (auto _ : state) {
    rules = bench_pdf::best_of_three([&] {
      for (std::size_t i = 0; i < texts.size(); ++i) {
        benchmark::DoNotOptimize(utils::paper_extract::title::extract_title(texts[i]));
        benchmark::DoNotOptimize(utils::paper_extract::abstract_extract::find_abstract(texts[i]));
        benchmark::DoNotOptimize(pdf_import::first_page_title::display_title(first_pages[i]));
      }
    });
    reference = bench_pdf::best_of_three([&] {
      for (const Paper& p : c.papers) bench_pdf::run_pdftotext(p.path, nullptr);
    });
  }
  const double n = static_cast<double>(texts.size());
  state.counters["rules_ms"] = 1000 * rules / n;
  state.counters["pdftotext_ms"] = 1000 * reference / n;
  state.counters["vs_pdftotext"] = rules / reference;
}
BENCHMARK(BM_RealPapersHeuristicsCost)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
