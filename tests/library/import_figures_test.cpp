// The list import's figure step: where it puts the figures and how each
// outcome of the job is written down.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "import_support.h"

namespace {

using namespace importtest;
using utils::pdf::TimedPdfWorkError;
using utils::pdf::TimedResult;

class ImportFigures : public ImportTest {};

TEST_F(ImportFigures, EachOutcomeIsWrittenDownAndThePdfStillCounts) {
  struct Case {
    const char* what;
    imp::TimedStep<std::uint32_t> step;
    std::string app_log_line;  // or empty
    std::string stderr_line;   // or empty
  };
  const std::vector<Case> cases = {
      {"figures", TimedResult<std::uint32_t>(3u), "[figures] p-0 extracted 3 image(s)", ""},
      {"time out", TimedResult<std::uint32_t>(TimedPdfWorkError::timed_out(60)),
       "[figures] p-0 timed out after 60s (continuing import)", ""},
      {"failed", TimedResult<std::uint32_t>(TimedPdfWorkError::failed("Failed to load PDF: x")), "",
       "[figures] p-0: Failed to load PDF: x\n"},
      {"panicked", TimedResult<std::uint32_t>(TimedPdfWorkError::panicked("PDF worker ended: SIGSEGV")), "",
       "[figures] p-0: PDF worker ended: SIGSEGV\n"},
      {"not started", TimedResult<std::uint32_t>(TimedPdfWorkError::spawn_failed("no threads")), "",
       "[figures] p-0: extract spawn failed: no threads\n"},
      {"join", platform::err("channel closed"), "", "[figures] p-0 join: channel closed\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string library = "figs" + std::to_string(n++);
    const fs::path pdf = write_paper(library + ".pdf", "Graphene Quantum Dots for Deep Tissue Bioimaging", 1);
    imp::ImportDeps d = deps();
    std::vector<std::string> seen;
    d.embedded_figures = [&](const std::string& path, const std::string& folder, const std::string& id) {
      seen = {path, folder, id};
      return c.step;
    };
    testing::internal::CaptureStderr();
    auto r = imp::import_pdf_file_list_complete(request({pdf.string()}, std::nullopt, false, library), d);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    ASSERT_EQ(r->size(), 1u) << c.what;
    EXPECT_EQ(seen, (std::vector<std::string>{pdf.string(), (library_dir(library) / "figures" / "p-0").string(), "p-0"}))
        << c.what;
    const std::string log = testing_support::read_file(data() / "logs" / "app.log");
    if (!c.app_log_line.empty()) {
      EXPECT_NE(log.find("] " + c.app_log_line + "\n"), std::string::npos) << c.what;
    }
    if (!c.stderr_line.empty()) {
      EXPECT_NE(err.find(c.stderr_line), std::string::npos) << c.what << ": " << err;
      EXPECT_EQ(log.find(c.stderr_line), std::string::npos) << c.what;
    }
  }
}

TEST_F(ImportFigures, TheWorkerJobFillsTheDocumentsFolder) {
  const fs::path pdf = write_paper("a.pdf", "Graphene Quantum Dots for Deep Tissue Bioimaging", 1);
  auto r = imp::import_pdf_file_list_complete(request({pdf.string()}), deps());
  ASSERT_TRUE(r.ok()) << r.error();
  // A text paper has no figures: an empty manifest, written by the job.
  auto m = testing_support::read_file(library_dir() / "figures" / "p-0" / "manifest.json");
  EXPECT_EQ(m, "{\n  \"version\": 1,\n  \"document_id\": \"p-0\",\n  \"figures\": []\n}");
  EXPECT_NE(testing_support::read_file(data() / "logs" / "app.log").find("] [figures] p-0 extracted 0 image(s)\n"),
            std::string::npos);
}

// The figure job of a PDF runs while the run reads the next one, and the
// import answers only when every figure job has ended and been written down.
TEST_F(ImportFigures, TheRunGoesOnWhileFiguresAreWrittenAndWaitsForThemAtTheEnd) {
  const fs::path a = write_paper("a.pdf", "Graphene Quantum Dots for Deep Tissue Bioimaging", 1);
  const fs::path b = write_paper("b.pdf", "Perovskite Solar Cells with Graded Interfaces", 2);
  imp::ImportDeps d = deps();
  std::mutex m;
  std::condition_variable cv;
  bool second_pdf_reached = false;
  std::vector<std::string> finished;
  host_.on_event = [&](const std::string& payload) {
    if (EventHost::message_of(payload) != "Parsing PDF 2/2: b.pdf...") return;
    std::lock_guard lock(m);
    second_pdf_reached = true;
    cv.notify_all();
  };
  d.embedded_figures = [&](const std::string&, const std::string&, const std::string& id)
      -> imp::TimedStep<std::uint32_t> {
    std::unique_lock lock(m);
    // The first PDF's job holds on until the run has moved to the second
    // PDF; a run that waited for it first would never get there (the bound
    // only keeps such a failure from hanging the suite).
    if (id == "p-0") cv.wait_for(lock, std::chrono::minutes(2), [&] { return second_pdf_reached; });
    finished.push_back(id + (second_pdf_reached ? " overlapped" : " alone"));
    return TimedResult<std::uint32_t>(1u);
  };
  auto r = imp::import_pdf_file_list_complete(request({a.string(), b.string()}), d);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  std::sort(finished.begin(), finished.end());
  EXPECT_EQ(finished, (std::vector<std::string>{"p-0 overlapped", "p-1 overlapped"}));
  const std::string log = testing_support::read_file(data() / "logs" / "app.log");
  EXPECT_NE(log.find("] [figures] p-0 extracted 1 image(s)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] [figures] p-1 extracted 1 image(s)\n"), std::string::npos) << log;
}

}  // namespace
