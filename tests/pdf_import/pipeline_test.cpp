/*
 * Tests run_render_figure_import with fakes for what it depends on: the opener of the PDF, the
 * lookup of the library path, the asset writer and the app host. Harness builds these
 * dependencies, passes in page texts, raster pages and vector seeds, and returns the output. The
 * fakes record the pages asked for, the names saved and the events sent. Page results come from a
 * map, so a test fills the Harness first, calls run, then compares output and records. The last
 * test calls extract_full_page directly, then sends extract_page through the same pass with a fake
 * renderer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/events.h"
#include "pdf_import/layout_support.h"
#include "pdf_import/pipeline.h"

namespace {

namespace pipeline = pdf_import::pipeline;
using pdf_import::figures::LayoutFiguresResult;
using pdf_import::layout::FigureBBox;
using pdf_import::render::PageBitmap;
using pdf_import::types::ExtractedFigure;
using pdf_import::types::PdfFigureExtractionMode;
using platform::Result;

// Pages of more than 500 visible characters without any figure wording:
// never candidates by their text.
std::string dense_page() {
  // Eighty words of nine letters make 720 visible characters, well over the limit of 500. A page
  // with this text alone is taken only through a raster, a seed or a cached layout.
  std::string out;
  for (int i = 0; i < 80; ++i) out += "plaintext ";
  return out;
}
std::vector<std::string> dense_pages(std::size_t n) { return std::vector<std::string>(n, dense_page()); }

// Stores copies of the events in the order they arrive, because the name comes as a view that need
// not outlive the call. The directory queries answer with nothing or an error, so the pass has to
// work without an application folder.
class RecordingHost final : public app::Host {
 public:
  void emit(std::string_view event, const std::string& payload) override {
    events.emplace_back(std::string(event), payload);
  }
  std::optional<std::filesystem::path> app_data_dir() const override { return std::nullopt; }
  std::optional<std::filesystem::path> resource_dir() const override { return std::nullopt; }
  platform::Result<std::filesystem::path> home_dir() const override { return platform::err("none"); }
  platform::Result<std::filesystem::path> documents_dir() const override { return platform::err("none"); }
  platform::Result<std::filesystem::path> desktop_dir() const override { return platform::err("none"); }

  std::vector<std::pair<std::string, std::string>> events;
};

// The size is the same for every box, so tests tell boxes apart by x, y and label. Reading order
// depends on y first and then x.
FigureBBox box(double x, double y, std::optional<std::string> label = "figure") {
  return FigureBBox{std::move(label), x, y, 0.2, 0.1};
}
// An empty box means the figure covers the whole page. The png argument can be any short string,
// because the fake asset writer ignores the bytes.
ExtractedFigure figure(std::uint32_t page, std::optional<FigureBBox> b, std::string png) {
  return ExtractedFigure{page, std::move(b), std::move(png)};
}

// What each page gives, and what the pass asked for.
struct FakeSource final : pipeline::FigurePageSource {
  // Held by shared_ptr because the source itself goes to the pass inside a unique_ptr. The Harness
  // keeps its own reference, so these records can still be read once the source is destroyed.
  struct Shared {
    std::map<std::uint32_t, Result<LayoutFiguresResult>> pages;
    // A vector keeps the order of the requests and would also show a page asked for twice, which a
    // set would hide.
    std::vector<std::uint32_t> asked;
    std::map<std::uint32_t, std::vector<FigureBBox>> seeds_seen;
    std::vector<PdfFigureExtractionMode> modes;
    int prepared = 0;
  };
  explicit FakeSource(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
  void prepare() override { ++shared->prepared; }
  Result<LayoutFiguresResult> page(const std::string&, std::uint32_t page, std::uint32_t max_pixels,
                                   PdfFigureExtractionMode mode, const std::vector<FigureBBox>& seeds) override {
    // Harness::run sets only the figure limit and the mode, so 1600 has to come from the default
    // options.
    EXPECT_EQ(max_pixels, 1600u);
    // Recorded before the lookup, so a page whose result is an error still counts as asked for.
    shared->asked.push_back(page);
    shared->seeds_seen[page] = seeds;
    shared->modes.push_back(mode);
    auto it = shared->pages.find(page);
    // A page with no entry succeeds with no figures. Tests therefore list only the pages whose
    // result matters to them.
    if (it == shared->pages.end()) return LayoutFiguresResult{};
    return it->second;
  }
  std::shared_ptr<Shared> shared;
};

// Holds the inputs and the records of a run. The functions returned by deps() capture this
// object's address, so a Harness must stay in place and outlive them. They read the fields when
// called, so a field changed after deps() still takes effect.
struct Harness {
  std::shared_ptr<FakeSource::Shared> source = std::make_shared<FakeSource::Shared>();
  std::vector<std::uint32_t> cached;
  std::optional<std::string> bind_error;
  std::optional<std::string> library = std::string("/opt/pdfium/libpdfium.so");
  std::vector<std::string> saved;        // requested names, in order
  std::set<std::string> failing_saves;   // names whose save fails
  RecordingHost host;

  pipeline::RenderFigureImportDeps deps() {
    pipeline::RenderFigureImportDeps d;
    d.open = [this](const std::string&, std::uint32_t) -> Result<pipeline::OpenedSource> {
      // A set bind_error makes opening fail before any source exists. Otherwise the source goes
      // out together with the cached page numbers, which the pass treats as further candidates.
      if (bind_error) return platform::err(*bind_error);
      return pipeline::OpenedSource{std::make_unique<FakeSource>(source), cached};
    };
    d.pdfium_library = [this] { return library; };
    d.save_asset = [this](std::string_view doc, std::string_view name, std::string_view) -> Result<std::string> {
      EXPECT_EQ(doc, "d1");
      // A failing name returns before it is recorded, so saved ends up with the successful saves
      // only.
      if (failing_saves.count(std::string(name))) return platform::err("disk full");
      saved.emplace_back(name);
      return "assets/" + std::string(name);
    };
    return d;
  }

  pipeline::RenderFigureImportOutput run(const std::vector<std::string>& texts, std::vector<std::uint32_t> raster,
                                         std::vector<pipeline::VectorSeed> seeds,
                                         PdfFigureExtractionMode mode = PdfFigureExtractionMode::Auto,
                                         std::uint64_t max_figures = 80, bool with_app = true) {
    pipeline::RenderFigureImportOptions options;
    options.max_figures = max_figures;
    options.mode = mode;
    std::optional<app::AppHandle> app;
    // The handle points at the host member, so events land in this Harness. With with_app false
    // the optional stays empty and the pass has nowhere to send them.
    if (with_app) app = app::AppHandle(&host);
    return pipeline::run_render_figure_import("/p/x.pdf", "d1", texts, raster, seeds, options, app, deps());
  }
};

// Builds the expected event payload. The page field is the position among the candidates, while
// the PDF's own page number appears only in the message: progress(2, 3, 5) gives page 2, pageTotal
// 3 and "Rendering page 5".
std::string progress(std::uint32_t page, std::uint32_t total, std::uint32_t pdf_page) {
  // The last piece is an ordinary literal, unlike the raw ones before it, because the escape must
  // become the ellipsis character. In a raw string it would stay as six separate characters.
  return R"({"phase":"render","page":)" + std::to_string(page) + R"(,"pageTotal":)" + std::to_string(total) +
         R"(,"message":"Rendering page )" + std::to_string(pdf_page) + " for figures\u2026\"}";
}

TEST(RenderFigureImport, UnboundPdfiumGivesOneWarningAndNoEvent) {
  Harness h;
  h.bind_error = "PDFium library not found; run scripts/download_pdfium.sh before build";
  // Caption, raster and seed would make both pages candidates, so the empty results below can only
  // come from the failed open.
  auto out = h.run({"Figure 1: a", ""}, {1}, {{2, box(0.1, 0.1)}});
  EXPECT_EQ(out.warnings,
            std::vector<std::string>{"Figure render skipped (pdfium bind failed): PDFium library not found; run "
                                     "scripts/download_pdfium.sh before build. Re-run ./scripts/download_pdfium.sh "
                                     "(needs chromium/7543+)."});
  EXPECT_TRUE(out.images.empty() && out.tables.empty() && out.formulas.empty() && out.vector_seed_pages.empty());
  EXPECT_TRUE(h.host.events.empty());
  EXPECT_TRUE(h.source->asked.empty());
}

// The source opens here, but with no candidate the pass stops before prepare(). The single warning
// also shows that the line naming the render library is not written in this case.
TEST(RenderFigureImport, NoCandidatePageRendersNothing) {
  Harness h;
  h.library.reset();
  auto out = h.run(dense_pages(3), {}, {});
  EXPECT_EQ(out.warnings, std::vector<std::string>{"No figure candidate pages found (no caption text, embedded "
                                                   "raster, or vector placement hints)."});
  EXPECT_TRUE(h.host.events.empty());
  EXPECT_EQ(h.source->prepared, 0);
}

TEST(RenderFigureImport, EventsCountStartedPagesAndAFailedPageGoesOn) {
  Harness h;
  // Page 2 by its caption, 5 by an embedded raster, 11 by the layout memo.
  std::vector<std::string> texts = dense_pages(11);
  texts[1] = "Figure 1: Setup\n" + dense_page();
  h.cached = {11};
  h.source->pages.insert_or_assign(5, platform::err("pdfium render page 5: broken"));
  h.source->pages.insert_or_assign(2, LayoutFiguresResult{{figure(2, box(0.1, 0.1), "a")}, {}, {}, {}});
  // Each event goes out before the result of its page is known. Page 5 therefore counts as 2 of 3
  // although it fails, and page 11 still follows as 3 of 3.
  auto out = h.run(texts, {5}, {});
  EXPECT_EQ(h.source->asked, (std::vector<std::uint32_t>{2, 5, 11}));
  ASSERT_EQ(h.host.events.size(), 3u);
  for (const auto& [name, payload] : h.host.events) EXPECT_EQ(name, "pdf-import-progress");
  EXPECT_EQ(h.host.events[0].second, progress(1, 3, 2));
  EXPECT_EQ(h.host.events[1].second, progress(2, 3, 5));
  EXPECT_EQ(h.host.events[2].second, progress(3, 3, 11));
  EXPECT_EQ(out.warnings, (std::vector<std::string>{
                              "Figure import using pdfium render pipeline (/opt/pdfium/libpdfium.so)",
                              "Page 5 figure render failed: pdfium render page 5: broken",
                              "Imported 1 figure(s) via layout render (pdfium).",
                          }));
  // One prepare() serves all three pages; it is not repeated per page.
  EXPECT_EQ(h.source->prepared, 1);
  EXPECT_EQ(h.source->modes, std::vector<PdfFigureExtractionMode>(3, PdfFigureExtractionMode::Auto));
}

TEST(RenderFigureImport, WithoutAnAppHandleNoEventIsSent) {
  Harness h;
  auto out = h.run({"Figure 1: Setup"}, {}, {}, PdfFigureExtractionMode::Auto, 80, false);
  // The page is still rendered, so the handle affects only the reporting.
  EXPECT_EQ(h.source->asked, std::vector<std::uint32_t>{1});
  EXPECT_TRUE(h.host.events.empty());
}

TEST(RenderFigureImport, FiguresAreSavedInReadingOrderAndKAdvancesForEveryFigure) {
  Harness h;
  // Page 4: the lower figure detected first; a whole-page figure counts as
  // top 0, left 0; two at the same top go left to right.
  h.source->pages.insert_or_assign(4, LayoutFiguresResult{{figure(4, box(0.1, 0.7), "low"), figure(4, box(0.5, 0.2), "right"),
                                            figure(4, box(0.1, 0.2), "left"), figure(4, std::nullopt, "page")},
                                           {}, {}, {}});
  // Sorted by top, then left, the order is page (0, 0), left (0.2, 0.1), right (0.2, 0.5), low
  // (0.7, 0.1). Number 2 is therefore "left", and its failure leaves a gap in the names instead of
  // moving the later figures up.
  h.failing_saves = {"pdf_render_p4_2.png"};
  auto out = h.run(dense_pages(4), {4}, {});
  EXPECT_EQ(h.saved, (std::vector<std::string>{"pdf_render_p4_1.png", "pdf_render_p4_3.png", "pdf_render_p4_4.png"}));
  ASSERT_EQ(out.images.size(), 3u);
  EXPECT_EQ(out.images[0].relative_path, "assets/pdf_render_p4_1.png");
  EXPECT_EQ(out.images[0].bbox, std::nullopt);
  EXPECT_EQ(out.images[1].bbox->x, 0.5);  // "right": "left" was the failed save
  EXPECT_EQ(out.images[2].bbox->y, 0.7);
  // Index 0 is the line naming the render library, so the save failure comes second.
  EXPECT_EQ(out.warnings[1], "Could not save rendered figure: disk full");
}

TEST(RenderFigureImport, TheLimitCutsThePageAndEndsTheLoopOnce) {
  Harness h;
  LayoutFiguresResult many;
  // With 79 figures on page 1, a limit of 80 leaves one place for the three on page 2. Sorting
  // comes before the cut, so that place goes to the figure at y 0.1 although it was detected
  // second.
  for (int i = 0; i < 79; ++i) many.figures.push_back(figure(1, box(0.01 * i, 0.1), "f"));
  h.source->pages.insert_or_assign(1, many);
  h.source->pages.insert_or_assign(2, LayoutFiguresResult{
      {figure(2, box(0.1, 0.5), "second"), figure(2, box(0.1, 0.1), "first"), figure(2, box(0.1, 0.9), "third")},
      {}, {}, {}});
  auto out = h.run(dense_pages(4), {1, 2, 3, 4}, {});
  ASSERT_EQ(out.images.size(), 80u);
  EXPECT_EQ(out.images.back().relative_path, "assets/pdf_render_p2_1.png");
  EXPECT_EQ(out.images.back().bbox->y, 0.1);
  // Pages 3 and 4 are neither rendered nor announced once the limit is reached.
  EXPECT_EQ(h.source->asked, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(h.host.events.size(), 2u);
  EXPECT_EQ(std::count(out.warnings.begin(), out.warnings.end(),
                       "Figure limit (80) reached; remaining candidate pages were omitted."),
            1);
  EXPECT_EQ(out.warnings.back(), "Imported 80 figure(s) via layout render (pdfium).");
}

TEST(RenderFigureImport, TablesFormulasNotesSeedsAndKinds) {
  Harness h;
  const FigureBBox table = box(0.1, 0.3, "table"), formula = box(0.1, 0.6, "formula");
  LayoutFiguresResult three;
  three.figures = {figure(3, formula, "fo"), figure(3, table, "ta"), figure(3, box(0.1, 0.1), "fi")};
  three.tables = {{table, {{"a", "b"}, {"c", "d"}}}};
  three.formulas = {{formula, "x^2"}};
  three.notes = {"a note of page 3"};
  h.source->pages.insert_or_assign(3, three);
  // Seeds on pages 6 (twice) and 3; page 6 saves nothing.
  const std::vector<pipeline::VectorSeed> seeds = {{6, box(0.2, 0.2)}, {3, box(0.1, 0.1)}, {6, box(0.3, 0.5)}};
  // The texts are dense and no raster is given, so pages 3 and 6 are candidates through their
  // seeds alone.
  auto out = h.run(dense_pages(6), {}, seeds, PdfFigureExtractionMode::RenderLayoutFigures);
  EXPECT_EQ(h.source->asked, (std::vector<std::uint32_t>{3, 6}));
  ASSERT_EQ(h.source->seeds_seen[6].size(), 2u);
  // Both seeds of page 6 arrive together in their given order, although the seed of page 3 lies
  // between them.
  EXPECT_EQ(h.source->seeds_seen[6][1].y, 0.5);
  // Page 6 had seeds too, but only a page that saved an image is listed.
  EXPECT_EQ(out.vector_seed_pages, std::vector<std::uint32_t>{3});
  ASSERT_EQ(out.images.size(), 3u);
  // A box labelled "figure" leaves kind empty; the table and formula labels are passed on.
  EXPECT_EQ(out.images[0].kind, std::nullopt);
  EXPECT_EQ(out.images[1].kind, "table");
  EXPECT_EQ(out.images[2].kind, "formula");
  ASSERT_EQ(out.tables.size(), 1u);
  EXPECT_EQ(out.tables[0].page, 3u);
  EXPECT_EQ(out.tables[0].rows[1][1], "d");
  ASSERT_EQ(out.formulas.size(), 1u);
  EXPECT_EQ(out.formulas[0].latex, "x^2");
  EXPECT_EQ(out.warnings, (std::vector<std::string>{
                              "Figure import using pdfium render pipeline (/opt/pdfium/libpdfium.so)",
                              "Using 3 vector Form placement seed(s) across 2 page(s).",
                              "a note of page 3",
                              "Imported 3 figure(s) via layout render (pdfium).",
                              "Extracted 1 table(s) from the text layer.",
                              "Extracted 1 editable formula(s) as best-effort LaTeX.",
                          }));
}

TEST(RenderFigureImport, NothingSavedSaysSo) {
  Harness h;
  // Neither page has an entry in the fake source, so both succeed with no figures.
  auto out = h.run(dense_pages(2), {1, 2}, {});
  EXPECT_EQ(out.warnings.back(), "pdfium rendered 2 candidate page(s) but saved no figures.");
}

// ------------------------------------------------------------ the full-page strategy

struct FakeRenderer final : pdf_import::render::PageRenderer {
  std::optional<std::string> fail;
  std::vector<std::uint32_t> widths;
  Result<PageBitmap> render_page(const std::string&, std::uint32_t page, std::uint32_t width) override {
    // The width is recorded even when the call is about to fail.
    widths.push_back(width);
    if (fail) return platform::err(*fail);
    PageBitmap b = layout_test::white_page(40, 60, page);
    layout_test::paint(b, 5, 5, 30, 30);
    return b;
  }
  Result<std::vector<std::vector<std::string>>> extract_text_grid(const std::string&, std::uint32_t,
                                                                  const FigureBBox&) override {
    return std::vector<std::vector<std::string>>{};
  }
  Result<std::string> extract_math_latex(const std::string&, std::uint32_t, const FigureBBox&) override {
    return std::string();
  }
};

// Finds nothing on any page, so images in the test below cannot depend on detected regions.
struct NoRegions final : pdf_import::layout::FigureLayoutDetector {
  Result<std::vector<FigureBBox>> detect(const PageBitmap&) const override { return std::vector<FigureBBox>{}; }
  bool is_ml() const override { return false; }
};

TEST(RenderFigureImport, FullPageModeGivesOneWholePageImagePerCandidate) {
  FakeRenderer renderer;
  auto one = pipeline::extract_full_page(renderer, "/p/x.pdf", 7, 1600);
  ASSERT_TRUE(one.ok()) << one.error();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front().page, 7u);
  EXPECT_EQ(one->front().bbox, std::nullopt);
  // A PNG file starts with one non-text byte followed by these three letters, hence the offset of
  // 1.
  EXPECT_EQ(one->front().png.substr(1, 3), "PNG");
  EXPECT_EQ(renderer.widths, std::vector<std::uint32_t>{1600});

  renderer.fail = "pdfium render page 7: out of memory";
  auto failed = pipeline::extract_full_page(renderer, "/p/x.pdf", 7, 1600);
  ASSERT_FALSE(failed.ok());
  // The renderer's message comes back unchanged, with no prefix added.
  EXPECT_EQ(failed.error(), "pdfium render page 7: out of memory");

  // Through the pass, with the strategy run in this process.
  struct InProcess final : pipeline::FigurePageSource {
    FakeRenderer renderer;
    NoRegions detector;
    Result<LayoutFiguresResult> page(const std::string& path, std::uint32_t page, std::uint32_t max_pixels,
                                     PdfFigureExtractionMode mode, const std::vector<FigureBBox>& seeds) override {
      return pipeline::extract_page(renderer, detector, path, page, max_pixels, mode, seeds);
    }
  };
  Harness h;
  auto deps = h.deps();
  // Only the opener is replaced. The asset writer still belongs to h, so the saved names are
  // recorded there.
  deps.open = [](const std::string&, std::uint32_t) -> Result<pipeline::OpenedSource> {
    return pipeline::OpenedSource{std::make_unique<InProcess>(), {}};
  };
  pipeline::RenderFigureImportOptions options;
  options.mode = PdfFigureExtractionMode::RenderFullPage;
  std::vector<std::string> texts = dense_pages(7);
  // Texts are indexed from 0 and pages from 1, so this caption makes page 7 a candidate. Page 3
  // has both a raster and a seed but still gives just one image.
  texts[6] = "Fig. 2. A photograph";
  auto out = pipeline::run_render_figure_import("/p/x.pdf", "d1", texts, {3}, {{3, box(0.1, 0.1)}}, options,
                                                std::nullopt, deps);
  EXPECT_EQ(h.saved, (std::vector<std::string>{"pdf_render_p3_1.png", "pdf_render_p7_1.png"}));
  ASSERT_EQ(out.images.size(), 2u);
  std::string json;
  pdf_import::types::write_json(json, out.images[1]);
  // An image of a whole page has no box and no kind, and the JSON leaves both keys out instead of
  // writing null.
  EXPECT_EQ(json, R"({"page":7,"relativePath":"assets/pdf_render_p7_1.png"})");
  EXPECT_TRUE(out.tables.empty() && out.formulas.empty());
  EXPECT_EQ(out.vector_seed_pages, std::vector<std::uint32_t>{3});
  EXPECT_EQ(out.warnings.back(), "Imported 2 figure(s) via full-page render (pdfium).");
}

}  // namespace
