// A list import whose PDFs are read by PDF workers: a worker that dies under
// one PDF is that PDF's failure, recorded in the failed-import log, and the
// others are imported.

#include "library/import_state.h"
#include "import_support.h"

namespace {

using namespace importtest;
namespace import_state = commands::library::import_state;
using testing_support::ScopedEnv;

class ImportWorkerFault : public ImportTest {};

TEST_F(ImportWorkerFault, ADeadWorkerIsThatPdfsFailureAlone) {
  ScopedEnv workers("VORELLE_PDF_WORKERS", "2");
  // Each entry pairs a way to die with a piece of a file name: "crash-s" picks out b-crash-s.pdf,
  // which ends with SIGSEGV, and "crash-a" picks out d-crash-a.pdf, which ends with SIGABRT. The
  // two other names contain neither piece.
  ScopedEnv faults("VORELLE_TEST_PDF_WORKER_FAULT", "segfault:crash-s,abort:crash-a");
  const fs::path a = write_paper("a.pdf", "Protein Folding Pathways Observed by Single Molecule Force Spectroscopy", 1);
  const fs::path s = write_paper("b-crash-s.pdf", "Graphene Quantum Dots for Deep Tissue Bioimaging Studies", 2);
  const fs::path c = write_paper("c.pdf", "Carbon Capture in Porous Metal Organic Frameworks at Ambient Pressure", 3);
  const fs::path b = write_paper("d-crash-a.pdf", "Lithium Metal Anodes Protected by Artificial Interphase Layers", 4);
  imp::ImportDeps d = deps();
  // Returns one constant vector of 384 values for each text, so the number of vectors matches the
  // number of texts and no model is run.
  d.embed = [](const std::vector<std::string>& texts, const app::AppHandle&,
               const std::optional<std::string>&) -> platform::Result<std::vector<::embedding::Vector>> {
    return std::vector<::embedding::Vector>(texts.size(), ::embedding::Vector(384, 0.25f));
  };

  // The call as a whole succeeds although two of the four PDFs fail. The results keep the order of
  // the request with the failures left out, so c.pdf, third in the request, is at index 1.
  auto r = imp::import_pdf_file_list_complete(request({a.string(), s.string(), c.string(), b.string()}), d);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].file_path, a.string());
  EXPECT_EQ((*r)[1].file_path, c.string());
  EXPECT_EQ(library_faults(db()), "");

  auto log = import_state::load_failed_import_log(library_dir() / "failed_import_pdfs.json");
  ASSERT_TRUE(log.ok()) << log.error();
  // Keyed by base name, so the order of the log entries does not matter.
  std::map<std::string, std::string> failed;
  for (const auto& e : log->entries) failed[e.basename] = e.last_error;
  EXPECT_EQ(failed, (std::map<std::string, std::string>{{"b-crash-s.pdf", "PDF worker ended: SIGSEGV"},
                                                        {"d-crash-a.pdf", "PDF worker ended: SIGABRT"}}));
  // The 2 is the position in the request counted from one, not a count of failures.
  EXPECT_TRUE(host_.saw("PDF 2/4: b-crash-s.pdf caused a panic (skipping)"));
}

}  // namespace
