// A list import whose PDFs are read by PDF workers: a worker that dies under
// one PDF is that PDF's failure, recorded in the failed-import log, and the
// others are imported; a worker that one PDF left broken is never the next
// PDF's failure.

#include "library/import_state.h"
#include "import_support.h"

namespace {

using namespace importtest;
namespace import_state = library::import_state;
using testing_support::ScopedEnv;

// Adds nothing to ImportTest, whose write_paper, deps, db, library_dir and host_ the tests use; it
// only gives them a suite name of their own.
class ImportWorkerFault : public ImportTest {};

TEST_F(ImportWorkerFault, ADeadWorkerIsThatPdfsFailureAlone) {
  // Both settings are named objects so that they last until the test ends; an unnamed temporary
  // would be gone before the import starts.
  ScopedEnv workers("VORELLE_PDF_WORKERS", "2");
  // Each entry pairs a fault with a piece of a file name: "segfault:crash-s" hits b-crash-s.pdf
  // and "abort:crash-a" hits d-crash-a.pdf, while a.pdf and c.pdf match neither.
  ScopedEnv faults("VORELLE_TEST_PDF_WORKER_FAULT", "segfault:crash-s,abort:crash-a");
  const fs::path a = write_paper("a.pdf", "Protein Folding Pathways Observed by Single Molecule Force Spectroscopy", 1);
  const fs::path s = write_paper("b-crash-s.pdf", "Graphene Quantum Dots for Deep Tissue Bioimaging Studies", 2);
  const fs::path c = write_paper("c.pdf", "Carbon Capture in Porous Metal Organic Frameworks at Ambient Pressure", 3);
  const fs::path b = write_paper("d-crash-a.pdf", "Lithium Metal Anodes Protected by Artificial Interphase Layers", 4);
  imp::ImportDeps d = deps();
  // Stands in for the embedding model: one constant vector of 384 numbers for each text, so the
  // counts of texts and vectors agree.
  d.embed = [](const std::vector<std::string>& texts, const app::AppHandle&,
               const std::optional<std::string>&) -> platform::Result<std::vector<::embedding::Vector>> {
    return std::vector<::embedding::Vector>(texts.size(), ::embedding::Vector(384, 0.25f));
  };

  // Sound and faulty PDFs alternate, so c.pdf is requested right after one that kills its worker.
  auto r = imp::import_pdf_file_list_complete(request({a.string(), s.string(), c.string(), b.string()}), d);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].file_path, a.string());
  // c.pdf was third in the request but is second here: a failed PDF leaves no gap in the results.
  EXPECT_EQ((*r)[1].file_path, c.string());
  EXPECT_EQ(library_faults(db()), "");

  auto log = import_state::load_failed_import_log(library_dir() / "failed_import_pdfs.json");
  ASSERT_TRUE(log.ok()) << log.error();
  std::map<std::string, std::string> failed;
  for (const auto& e : log->entries) failed[e.basename] = e.last_error;
  // Comparing whole maps also catches an extra entry, such as a sound PDF logged as failed, and
  // does not depend on the log's order.
  EXPECT_EQ(failed, (std::map<std::string, std::string>{{"b-crash-s.pdf", "PDF worker ended: SIGSEGV"},
                                                        {"d-crash-a.pdf", "PDF worker ended: SIGABRT"}}));
  EXPECT_TRUE(host_.saw("PDF 2/4: b-crash-s.pdf caused a panic (skipping)"));
}

// Maps each logged file name to its last error. A log that cannot be loaded fails the test through
// EXPECT_TRUE, since ASSERT_TRUE cannot be used in a function that returns a value, and gives an
// empty map.
std::map<std::string, std::string> failed_imports(const fs::path& library) {
  auto log = import_state::load_failed_import_log(library / "failed_import_pdfs.json");
  EXPECT_TRUE(log.ok()) << log.error();
  std::map<std::string, std::string> failed;
  if (log.ok())
    for (const auto& e : log->entries) failed[e.basename] = e.last_error;
  return failed;
}

TEST_F(ImportWorkerFault, APdfThatBreaksItsWorkerLeavesTheNextPaperImported) {
  // One worker: every PDF's jobs go to the worker the one before used.
  ScopedEnv workers("VORELLE_PDF_WORKERS", "1");
  // b-breaks.pdf and d-memory.pdf are each followed by a sound paper, which would show any damage
  // carried over in the single worker.
  ScopedEnv faults("VORELLE_TEST_PDF_WORKER_FAULT", "taint:b-breaks,memory:d-memory");
  const fs::path a = write_paper("a.pdf", "Protein Folding Pathways Observed by Single Molecule Force Spectroscopy", 1);
  const fs::path b = write_paper("b-breaks.pdf", "Graphene Quantum Dots for Deep Tissue Bioimaging Studies", 2);
  const fs::path c = write_paper("c.pdf", "Carbon Capture in Porous Metal Organic Frameworks at Ambient Pressure", 3);
  const fs::path d = write_paper("d-memory.pdf", "Lithium Metal Anodes Protected by Artificial Interphase Layers", 4);
  const fs::path e = write_paper("e.pdf", "Soil Microbiomes Under Long Term Drought Across Temperate Grasslands", 5);
  imp::ImportDeps deps_ = deps();
  deps_.embed = [](const std::vector<std::string>& texts, const app::AppHandle&,
                   const std::optional<std::string>&) -> platform::Result<std::vector<::embedding::Vector>> {
    return std::vector<::embedding::Vector>(texts.size(), ::embedding::Vector(384, 0.25f));
  };

  auto r = imp::import_pdf_file_list_complete(request({a.string(), b.string(), c.string(), d.string(), e.string()}),
                                              deps_);
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> imported;
  for (const auto& doc : *r) imported.push_back(doc.file_path);
  // b-breaks.pdf itself counts as imported; only d-memory.pdf is left out, and e.pdf after it
  // still arrives.
  EXPECT_EQ(imported, (std::vector<std::string>{a.string(), b.string(), c.string(), e.string()}));
  EXPECT_EQ(failed_imports(library_dir()), (std::map<std::string, std::string>{{"d-memory.pdf", "std::bad_alloc"}}));
}

}  // namespace
