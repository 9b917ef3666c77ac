// The figure pass of a PDF read as a writing document, end to end on a
// generated paper (scripts/gen_pdf_fixtures.py figs) with the pinned PDFium
// in the PDF workers: a pale embedded raster that leaves no ink on page 1, a
// bar chart drawn in vectors on page 2, a dark embedded raster on page 3
// that the page render crops again.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/data_dir.h"
#include "app/events.h"
#include "pdf_import/document_import.h"
#include "pdf_import/paths.h"
#include "platform/json.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace di = pdf_import::document_import;
using pdf_import::types::PdfFigureExtractionMode;

// Takes the place of the running app. It keeps emitted events in order and offers no folders; the
// data folder comes from set_app_data_dir in SetUp instead.
class RecordingHost final : public app::Host {
 public:
  void emit(std::string_view event, const std::string& payload) override {
    // The name arrives as a view, so it is copied into a string that lasts beyond the call.
    events.emplace_back(std::string(event), payload);
  }
  std::optional<fs::path> app_data_dir() const override { return std::nullopt; }
  std::optional<fs::path> resource_dir() const override { return std::nullopt; }
  platform::Result<fs::path> home_dir() const override { return platform::err("none"); }
  platform::Result<fs::path> documents_dir() const override { return platform::err("none"); }
  platform::Result<fs::path> desktop_dir() const override { return platform::err("none"); }
  std::vector<std::pair<std::string, std::string>> events;
};

fs::path figs_pdf(testing_support::FixtureFailure* failure) {
  // Static, so the generator's state is kept from one test to the next. An empty path means that
  // the paper is not there, and failure is what the caller then reports.
  static testing_support::GeneratedFixtures state;
  fs::path dir = testing_support::generated_fixture_dir(state, "gen_pdf_fixtures.py", "figs", "reportlab, PIL", failure);
  return dir.empty() ? dir : dir / "figs.pdf";
}

// Each test imports the same paper into a data folder of its own, so the files on disk can be
// compared exactly with the images in the result.
class DocumentFigures : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked first, because the import under test needs the library; without it the test is
    // skipped rather than failed.
    if (!pdf_import::paths::resolve_pdfium_lib()) GTEST_SKIP() << "the PDFium library is missing (scripts/setup places it)";
    testing_support::FixtureFailure failure;
    pdf_ = figs_pdf(&failure);
    VORELLE_END_WITHOUT_FIXTURES(pdf_.empty(), failure);
    // This setting is shared by the process. It must point into the temporary folder before the
    // import saves its first image.
    app::set_app_data_dir(data_.path() / "Vorelle");
  }

  platform::Result<di::PdfTextImportResult> run(std::optional<std::string> document_id,
                                                std::optional<PdfFigureExtractionMode> mode = std::nullopt) {
    // The handle is built from the address of host_, a member that lives as long as the test. The
    // call blocks, so the events can be read once it returns.
    return di::read_pdf_text_for_document_import_blocking(app::AppHandle(&host_), pdf_.string(), document_id, mode);
  }
  // Maps a reference such as "assets/x.png" to the file assets/images/d1/x.png in the data folder:
  // the document id is part of the place on disk but not of the reference.
  fs::path asset(const std::string& relative) const {
    return data_.path() / "Vorelle" / "assets" / "images" / "d1" / relative.substr(std::string("assets/").size());
  }
  std::vector<std::string> assets_on_disk() const {
    std::vector<std::string> names;
    const fs::path dir = data_.path() / "Vorelle" / "assets" / "images" / "d1";
    // No folder means that no image was saved, which is the empty list and no error.
    if (fs::exists(dir))
      for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Counts instead of searching, so a warning given twice fails the test as well as a missing one.
  std::size_t count_starting(const std::vector<std::string>& lines, const std::string& prefix) const {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }

  testing_support::TempDir data_;
  fs::path pdf_;
  RecordingHost host_;
};

TEST_F(DocumentFigures, EmbeddedAndRenderedFiguresBecomeTheDocumentsImages) {
  auto r = run("d1");
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> paths;
  for (const auto& image : r->images) {
    paths.push_back(image.relative_path);
    EXPECT_TRUE(fs::exists(asset(image.relative_path))) << image.relative_path;
  }
  // Page 1's pale raster stays embedded; pages 2 and 3 are crops of renders,
  // and page 3's embedded copy went with its reference.
  ASSERT_GE(paths.size(), 3u) << platform::json::to_json(r->images);
  EXPECT_EQ(paths[0], "assets/pdf_import_p1-0.png");
  EXPECT_EQ(r->images[0].bbox, std::nullopt);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "assets/pdf_render_p2_1.png"), 1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "assets/pdf_render_p3_1.png"), 1);
  std::vector<std::string> on_disk = assets_on_disk();
  std::vector<std::string> referenced;
  // Drops the 7 characters of "assets/", which leaves bare names like those from assets_on_disk.
  for (const std::string& p : paths) referenced.push_back(p.substr(7));
  std::sort(referenced.begin(), referenced.end());
  EXPECT_EQ(on_disk, referenced);  // no pdf_import_p3-1.png left behind

  const auto& w = r->warnings;
  EXPECT_EQ(count_starting(w, "Figure import using pdfium render pipeline ("), 1u);
  EXPECT_NE(std::find_if(w.begin(), w.end(),
                         [](const std::string& l) {
                           // The library's path depends on the machine, so the fixed start and the
                           // last 14 characters are compared. The length check comes first to keep
                           // size() − 14 from wrapping around.
                           return l.rfind("Figure import using pdfium render pipeline (", 0) == 0 &&
                                  l.size() > 15 && l.substr(l.size() - 14) == "/libpdfium.so)";
                         }),
            w.end());
  EXPECT_EQ(count_starting(w, "Vector placement scan: "), 1u);
  EXPECT_EQ(count_starting(w, "Figure import summary: embedded=1, pdfium_render="), 1u);
  // The closing message counts the images actually returned, so embedded files dropped on the way
  // do not inflate it.
  EXPECT_EQ(w.back(), "Imported " + std::to_string(paths.size()) + " figure(s) from the PDF.");

  // One event per candidate page, counted 1..n.
  ASSERT_EQ(host_.events.size(), 3u);
  for (std::size_t i = 0; i < host_.events.size(); ++i) {
    EXPECT_EQ(host_.events[i].first, "pdf-import-progress");
    EXPECT_EQ(host_.events[i].second, R"({"phase":"render","page":)" + std::to_string(i + 1) +
                                          R"(,"pageTotal":3,"message":"Rendering page )" + std::to_string(i + 1) +
                                          " for figures\u2026\"}");
  }
}

TEST_F(DocumentFigures, FullPageModeGivesOneWholePageImagePerCandidatePage) {
  auto r = run("d1", PdfFigureExtractionMode::RenderFullPage);
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> rendered;
  for (const auto& image : r->images) {
    // Other references are passed over here; the size check after the loop shows that there were
    // none.
    if (image.relative_path.rfind("assets/pdf_render_", 0) != 0) continue;
    rendered.push_back(image.relative_path);
    // A whole page is no detected figure, so it has neither a kind nor a box.
    EXPECT_EQ(image.kind, std::nullopt);
    EXPECT_EQ(image.bbox, std::nullopt);
  }
  EXPECT_EQ(rendered, (std::vector<std::string>{"assets/pdf_render_p1_1.png", "assets/pdf_render_p2_1.png",
                                                "assets/pdf_render_p3_1.png"}));
  // Every page has a whole-page image, so no embedded figure is kept.
  EXPECT_EQ(r->images.size(), 3u);
  // The folder holds three files for three references, so the embedded raster of page 1 is gone
  // from disk too, not just from the list.
  EXPECT_EQ(assets_on_disk().size(), 3u);
  EXPECT_TRUE(r->tables.empty() && r->formulas.empty());
}

TEST_F(DocumentFigures, WithoutADocumentIdNoImages) {
  // Images are stored under a document id. Without one the text is still read, but nothing is
  // rendered, reported as progress or saved.
  auto r = run(std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->images.empty());
  EXPECT_TRUE(host_.events.empty());
  EXPECT_TRUE(assets_on_disk().empty());
}

}  // namespace
