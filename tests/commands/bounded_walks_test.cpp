// Files whose shape once made a walk over them quadratic or exponential,
// through the program as a user runs it: each is small, each took minutes or
// hours before its walk was made linear, and each must now be answered well
// within a generous limit, at which the run is killed and the test fails.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bounded_inputs.h"
#include "pdf_import/jobs.h"
#include "platform/process.h"
#include "test_support.h"
#include "utils/pdf_figures.h"

namespace {

namespace fs = std::filesystem;
namespace bi = bounded_inputs;
using testing_support::TempDir;
using testing_support::write_file;
using namespace std::chrono_literals;

// Far above what each file takes now (a second or two on a loaded machine)
// and far below what it took before.
constexpr auto kLimit = 120s;

// "\text{" and the first letters of bounded_inputs::letters.
const std::string kLettersFormula = R"("mathLatex":"\\text{ahovcjqxelsz)";

TEST(BoundedWalks, WordFilesAnswerWithinTheLimit) {
  const struct {
    const char* shape;
    std::string file;
    bool ok;
    std::string expected;  // in the answer
  } cases[] = {
      {"a formula of one run of a million letters", bi::docx_office_math_letters(1'000'000), true, kLettersFormula},
      {"a formula object whose MathML holds a million letters", bi::docx_mathml_letters(1'000'000), true,
       kLettersFormula},
      {"one drawing of 200,000 pictures", bi::docx_drawing_pictures(200'000), true,
       "Skipped one or more Word images that could not be imported safely."},
      {"one table cell of 100,000 paragraphs", bi::docx_cell_paragraphs(100'000), true,
       R"("headerRows":0)"},
      {"one element of 400,000 attributes", bi::docx_element_attributes(400'000), false,
       "\"Invalid document.xml: an element has more than 256 attributes\""},
      {"one word of a million letters", bi::docx_long_word(1'000'000), true, R"({"text":"ahovcjqxelsz)"},
  };
  for (const auto& c : cases) {
    TempDir home;
    const fs::path file = home / "in.docx";
    write_file(file, c.file);
    platform::process::Command cmd;
    cmd.argv = {VORELLE_TEST_BIN, "invoke", "read_docx_from_path", R"({"path":")" + file.string() + R"("})"};
    cmd.env_set = {{"XDG_CONFIG_HOME", home.path().string()}, {"HOME", home.path().string()}};
    cmd.stdout_mode = platform::process::Output::Capture;
    cmd.stderr_mode = platform::process::Output::Capture;
    const auto started = std::chrono::steady_clock::now();
    auto run = platform::process::run(cmd, kLimit);
    ASSERT_TRUE(run.ok()) << c.shape << ": " << run.error();
    EXPECT_FALSE(run->killed) << c.shape << ": still running after "
                              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                                  started)
                                     .count()
                              << " s";
    EXPECT_EQ(run->status.success(), c.ok) << c.shape << ": " << run->stdout_text.substr(0, 300);
    EXPECT_NE(run->stdout_text.find(c.expected), std::string::npos) << c.shape << ": "
                                                                    << run->stdout_text.substr(0, 300);
  }
}

TEST(BoundedWalks, FigureExtractionOfSharedFormsAnswersWithinTheLimit) {
  const struct {
    const char* shape;
    std::string pdf;
  } cases[] = {
      // Each Form lists the next twice: 2^30 walks when a Form is entered
      // again for every listing.
      {"a chain of 30 Forms, each listing the next twice", bi::pdf_form_chain(30)},
      // Each page walks the shared Form again: pages times images.
      {"8,000 pages sharing a Form of 8,000 images", bi::pdf_pages_sharing_a_form(8000)},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path pdf = dir / "in.pdf";
    write_file(pdf, c.pdf);
    auto saved = pdf_import::jobs::start_embedded_figures(pdf.string(), (dir / "out").string(), "d", kLimit).wait();
    ASSERT_TRUE(saved.ok()) << c.shape << ": " << saved.error().to_import_reason();
    EXPECT_EQ(saved.value(), 1u) << c.shape;
    // The page's real figure has its manifest.
    auto manifest = utils::pdf_figures::load_manifest(dir / "out" / "manifest.json");
    ASSERT_TRUE(manifest.ok()) << c.shape << ": " << manifest.error();
    ASSERT_EQ(manifest->figures.size(), 1u) << c.shape;
    EXPECT_EQ(manifest->figures[0].id, "p1-0") << c.shape;
  }
}

}  // namespace
