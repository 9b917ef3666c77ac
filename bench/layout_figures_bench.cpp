// Figures from rendered pages, on pages of the generated corpus rendered
// 1600 pixels wide by PDFium (the figure import's size):
//   build/vorelle_bench --benchmark_filter='InkBlob|LayoutFigures|Doclayout|LayoutMemo'
//
// BM_InkBlobPage: the ink-blob fallback detector, one page per iteration.
// BM_LayoutFiguresPage: the layout-figures strategy with a canned detector
// (a figure, a formula and a table region per page) and a renderer that
// hands out the prepared render (its copy is counted, the render is not),
// PNG encoding of the crops included; x_png_only is the time of encoding
// the same crops alone with libpng's default settings, over ours.
// BM_DoclayoutOutsideRuntime: the network detector's own work around the
// runtime: letterbox, input planes, 300 output rows, filter and dedup.
// BM_LayoutMemoHit: one memo hit.

#include <benchmark/benchmark.h>

#include "pdf_corpus.h"
#include "pdf_import/figures.h"
#include "pdf_import/layout/doclayout.h"
#include "pdf_import/layout/ink_blob.h"
#include "pdf_import/paths.h"
#include "pdf_import/render/pdfium.h"
#include "platform/image.h"
#include "platform/image_codec.h"

namespace {

using pdf_import::layout::FigureBBox;
using pdf_import::render::PageBitmap;
using Grid = std::vector<std::vector<std::string>>;

constexpr std::size_t kPages = 12;

// The first pages of the corpus's files, rendered 1600 pixels wide.
const std::vector<PageBitmap>& pages(std::string* why) {
  static std::string failure;
  static std::vector<PageBitmap>* out = [] {
    auto* v = new std::vector<PageBitmap>();
    const auto& c = bench_pdf::corpus();
    if (!c.error.empty()) {
      failure = c.error;
      return v;
    }
    if (!pdf_import::paths::resolve_pdfium_lib()) {
      failure = "the PDFium library is missing (scripts/setup places it)";
      return v;
    }
    auto r = pdf_import::render::pdfium::PdfiumPageRenderer::try_new();
    if (!r) {
      failure = r.error();
      return v;
    }
    for (const std::string& p : c.paths) {
      if (v->size() >= kPages) break;
      auto b = r.value()->render_page(p, 1, 1600);
      if (b) v->push_back(std::move(b).value());
    }
    if (v->empty()) failure = "no page could be rendered";
    return v;
  }();
  *why = failure;
  return *out;
}

#define PAGES_OR_SKIP(var)            \
  std::string var##_why;              \
  const auto& var = pages(&var##_why); \
  if (var.empty()) {                  \
    state.SkipWithError(var##_why.c_str()); \
    return;                           \
  }

void per_page_counters(benchmark::State& state, std::size_t n) {
  state.counters["ms_per_page"] =
      benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()) / 1000.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_InkBlobPage(benchmark::State& state) {
  PAGES_OR_SKIP(ps);
  pdf_import::layout::InkBlobLayoutDetector d;
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(d.detect(ps[i++ % ps.size()]));
  per_page_counters(state, 1);
}
BENCHMARK(BM_InkBlobPage)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::vector<FigureBBox> kRegions = {{"figure", 0.1, 0.15, 0.8, 0.3},
                                          {"formula", 0.25, 0.5, 0.5, 0.05},
                                          {"table", 0.1, 0.6, 0.8, 0.2},
                                          {"plain_text", 0.1, 0.56, 0.8, 0.03}};

class PreparedRenderer : public pdf_import::render::PageRenderer {
 public:
  const PageBitmap* page = nullptr;
  platform::Result<PageBitmap> render_page(const std::string&, std::uint32_t, std::uint32_t) override { return *page; }
  platform::Result<Grid> extract_text_grid(const std::string&, std::uint32_t, const FigureBBox&) override {
    return Grid{{"a", "b"}, {"1", "2", "3"}};  // ragged: kept as an image
  }
  platform::Result<std::string> extract_math_latex(const std::string&, std::uint32_t, const FigureBBox&) override {
    return std::string("x + y");  // refused: kept as an image
  }
};

class CannedDetector : public pdf_import::layout::FigureLayoutDetector {
 public:
  platform::Result<std::vector<FigureBBox>> detect(const PageBitmap&) const override { return kRegions; }
  bool is_ml() const override { return true; }
};

void BM_LayoutFiguresPage(benchmark::State& state) {
  PAGES_OR_SKIP(ps);
  PreparedRenderer renderer;
  CannedDetector detector;
  std::size_t i = 0, figures = 0;
  for (auto _ : state) {
    renderer.page = &ps[i++ % ps.size()];
    pdf_import::layout::testing::clear_layout_cache();
    auto r = pdf_import::figures::extract_layout_figures(renderer, detector, "/bench/page.pdf", 1, 1600, {});
    if (r) figures += r.value().figures.size();
    benchmark::DoNotOptimize(r);
  }
  per_page_counters(state, 1);
  state.counters["figures_per_page"] = static_cast<double>(figures) / static_cast<double>(state.iterations());

  // The same crops encoded alone (libpng, default settings), and the strategy once more, timed alike.
  static const double png_s = bench_pdf::best_of_three([&] {
    for (const PageBitmap& p : ps)
      for (const FigureBBox& b : kRegions) {
        const auto r = pdf_import::layout::pixel_box(p.width, p.height, b);
        const auto crop = platform::image::crop({p.rgba.data(), p.width, p.height}, r.left, r.top, r.width(), r.height());
        benchmark::DoNotOptimize(platform::image::encode_png(platform::image::view_of(crop)));
      }
  });
  static const double ours_s = bench_pdf::best_of_three([&] {
    for (const PageBitmap& p : ps) {
      renderer.page = &p;
      pdf_import::layout::testing::clear_layout_cache();
      benchmark::DoNotOptimize(
          pdf_import::figures::extract_layout_figures(renderer, detector, "/bench/page.pdf", 1, 1600, {}));
    }
  });
  state.counters["x_png_only"] = png_s / ours_s;
}
BENCHMARK(BM_LayoutFiguresPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DoclayoutOutsideRuntime(benchmark::State& state) {
  PAGES_OR_SKIP(ps);
  // 300 rows of [1, 6, 300], spread over the input, a third of them scored high.
  std::vector<float> out(6 * 300);
  for (std::size_t k = 0; k < 300; ++k) {
    const float x = static_cast<float>((k * 37) % 900), y = static_cast<float>((k * 53) % 900);
    const float v[6] = {x, y, x + 40 + static_cast<float>(k % 90), y + 30 + static_cast<float>(k % 70),
                        k % 3 == 0 ? 0.8f : 0.1f, static_cast<float>(k % 10)};
    for (std::size_t c = 0; c < 6; ++c) out[c * 300 + k] = v[c];
  }
  const std::int64_t shape[3] = {1, 6, 300};
  std::size_t i = 0;
  for (auto _ : state) {
    const PageBitmap& p = ps[i++ % ps.size()];
    auto lb = pdf_import::layout::letterbox(p);
    auto rows = pdf_import::layout::detection_rows(shape, out);
    auto boxes = pdf_import::layout::dedup_boxes(pdf_import::layout::boxes_of_rows(rows.value(), *lb, p.width, p.height));
    benchmark::DoNotOptimize(boxes);
  }
  per_page_counters(state, 1);
}
BENCHMARK(BM_DoclayoutOutsideRuntime)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LayoutMemoHit(benchmark::State& state) {
  pdf_import::layout::testing::clear_layout_cache();
  CannedDetector detector;
  const PageBitmap page{{}, 1, 0, 0};
  benchmark::DoNotOptimize(pdf_import::layout::detect_layout_cached(detector, "/bench/memo.pdf", page));
  for (auto _ : state) benchmark::DoNotOptimize(pdf_import::layout::detect_layout_cached(detector, "/bench/memo.pdf", page));
  state.counters["us_per_hit"] = benchmark::Counter(static_cast<double>(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  pdf_import::layout::testing::clear_layout_cache();
}
BENCHMARK(BM_LayoutMemoHit)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
