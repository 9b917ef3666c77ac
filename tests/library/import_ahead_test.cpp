// The list import's page texts started ahead: the next PDFs the library does
// not hold are read while the current one is embedded and stored, within the
// run's number of jobs at once, waited for in order, given up when their PDF
// is skipped, changed or the run ends; page 1 of the plain extractor from
// the same pass serves the title's second extraction; and a cover OCR runs
// while the next PDFs are read and embedded.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "library/import_state.h"
#include "import_support.h"

namespace {

using namespace importtest;
using utils::pdf::TimedPdfWorkError;
using utils::pdf::TimedResult;

const std::string kAbstract =
    "Abstract We report graphene quantum dots that emit in the near infrared and remain stable in living "
    "tissue for several days. The dots were prepared by a one step reaction and characterised by "
    "spectroscopy, microscopy and cell viability assays across three independent cell lines.";

std::string first_page(const std::string& title) {
  return title + "\n\nJane Doe1, John Smith2, Wei Zhang1*\n\n" + kAbstract;
}

// The title each file's fake page texts carry.
std::string title_of(const std::string& path) {
  return "Measured Effects of " + fs::path(path).stem().string() + " on Tissue Imaging in Living Cells";
}

// A page-text step that answers each file's own pages and records, in
// order, every start, wait and cancel by file name.
struct Recorder {
  std::mutex m;
  std::vector<std::string> log;
  std::vector<std::function<bool()>> cancel_checks;
  // Runs inside a wait, before it answers.
  std::function<void(const std::string& name)> on_wait;
  bool cancelled_jobs_fail = false;
  bool cancelled_now() {
    std::lock_guard lock(m);
    return !cancel_checks.empty() && cancel_checks.back() && cancel_checks.back()();
  }
  // The plain pages the step answers with the pages.
  std::optional<platform::Result<std::vector<std::string>>> plain_pages;

  void note(std::string line) {
    std::lock_guard lock(m);
    log.push_back(std::move(line));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(m);
    return log;
  }

  imp::PageTextsStart start() {
    return [this](const std::string& path, std::chrono::nanoseconds, std::function<bool()> cancelled) {
      const std::string name = fs::path(path).filename().string();
      note("start " + name);
      {
        std::lock_guard lock(m);
        cancel_checks.push_back(std::move(cancelled));
      }
      imp::PageTextsJob job;
      job.wait = [this, name, path]() -> imp::TimedStep<imp::LibraryPages> {
        note("wait " + name);
        if (on_wait) on_wait(name);
        // As a PDF job stopped by the run's cancel flag answers.
        if (cancelled_jobs_fail && cancelled_now())
          return TimedResult<imp::LibraryPages>(TimedPdfWorkError::failed("PDF job cancelled"));
        return TimedResult<imp::LibraryPages>(imp::LibraryPages{{first_page(title_of(path))}, std::nullopt, plain_pages});
      };
      job.cancel = [this, name] { note("cancel " + name); };
      return job;
    };
  }
};

class ImportAhead : public ImportTest {
 protected:
  imp::ImportDeps deps_with(Recorder& r, std::size_t jobs) {
    imp::ImportDeps d = deps();
    d.page_texts = r.start();
    d.page_text_jobs = jobs;
    d.embedded_title = [](const std::string&) -> imp::TimedStep<std::optional<std::string>> {
      return TimedResult<std::optional<std::string>>(TimedPdfWorkError::failed("none"));
    };
    d.plain_page_texts = [this](const std::string&) -> imp::TimedStep<std::vector<std::string>> {
      ++plain_runs_;
      return TimedResult<std::vector<std::string>>(TimedPdfWorkError::failed("none"));
    };
    d.embed = [](const std::vector<std::string>& texts, const app::AppHandle&,
                 const std::optional<std::string>&) -> platform::Result<std::vector<::embedding::Vector>> {
      return std::vector<::embedding::Vector>(texts.size(), ::embedding::Vector(384, 0.25f));
    };
    return d;
  }
  std::vector<std::string> papers(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    int seed = 1;
    for (const auto& n : names) out.push_back(write_paper(n, title_of(n), seed++).string());
    return out;
  }
  int plain_runs_ = 0;
};

TEST_F(ImportAhead, TheNextNewPdfsAreReadAheadWithinTheJobsAtOnceAndWaitedForInOrder) {
  Recorder rec;
  const auto paths = papers({"a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf"});
  auto r = imp::import_pdf_file_list_complete(request(paths), deps_with(rec, 3));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(rec.lines(), (std::vector<std::string>{"start a.pdf", "start b.pdf", "start c.pdf", "wait a.pdf",
                                                   "start d.pdf", "wait b.pdf", "start e.pdf", "wait c.pdf",
                                                   "wait d.pdf", "wait e.pdf"}));
  // Each document has its own file's texts.
  ASSERT_EQ(r->size(), 5u);
  for (const auto& doc : *r) EXPECT_EQ(doc.title, title_of(doc.file_path)) << doc.file_path;
  EXPECT_EQ(library_faults(db()), "");
}

TEST_F(ImportAhead, OneJobAtOnceReadsEachPdfAtItsTurn) {
  Recorder rec;
  const auto paths = papers({"a.pdf", "b.pdf"});
  ASSERT_TRUE(imp::import_pdf_file_list_complete(request(paths), deps_with(rec, 1)).ok());
  EXPECT_EQ(rec.lines(), (std::vector<std::string>{"start a.pdf", "wait a.pdf", "start b.pdf", "wait b.pdf"}));
}

TEST_F(ImportAhead, KnownPdfsAreNotReadAheadAndASkippedPdfsJobIsGivenUp) {
  const auto paths = papers({"a.pdf", "b.pdf"});
  {
    Recorder first;
    ASSERT_TRUE(imp::import_pdf_file_list_complete(request({paths[0]}), deps_with(first, 4)).ok());
  }
  // c.pdf is a byte copy of the indexed a.pdf: a new path, so it is read
  // ahead, and then skipped as a duplicate.
  fs::copy_file(paths[0], folder() / "c.pdf");
  libtest::set_mtime_from_now(folder() / "c.pdf", std::chrono::hours(-1));
  const std::string c = (folder() / "c.pdf").string();
  Recorder rec;
  auto r = imp::import_pdf_file_list_complete(request({paths[0], paths[1], c}), deps_with(rec, 4));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].file_path, paths[1]);
  EXPECT_EQ(rec.lines(), (std::vector<std::string>{"start b.pdf", "start c.pdf", "wait b.pdf", "cancel c.pdf"}));
}

TEST_F(ImportAhead, APdfChangedAfterItsTextsWereStartedIsReadAgain) {
  Recorder rec;
  const auto paths = papers({"a.pdf", "b.pdf"});
  rec.on_wait = [&](const std::string& name) {
    if (name != "a.pdf") return;
    std::ofstream(paths[1], std::ios::app) << "% appended after its texts were started\n";
    libtest::set_mtime_from_now(paths[1], std::chrono::minutes(-30));
  };
  auto r = imp::import_pdf_file_list_complete(request(paths), deps_with(rec, 2));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size(), 2u);
  EXPECT_EQ(rec.lines(), (std::vector<std::string>{"start a.pdf", "start b.pdf", "wait a.pdf", "cancel b.pdf",
                                                   "start b.pdf", "wait b.pdf"}));
}

TEST_F(ImportAhead, ACancelledRunGivesUpTheJobsStartedAhead) {
  Recorder rec;
  const auto paths = papers({"a.pdf", "b.pdf", "c.pdf"});
  const std::string task = register_task("ahead-cancel");
  auto flags = library::import::task::import_task_manager()->task_flags(task);
  ASSERT_TRUE(flags);
  rec.on_wait = [&](const std::string&) { flags->cancel->set(true); };
  rec.cancelled_jobs_fail = true;
  auto r = imp::import_pdf_file_list_complete(request(paths, task), deps_with(rec, 3));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Import cancelled");
  auto lines = rec.lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"start a.pdf", "start b.pdf", "start c.pdf", "wait a.pdf"}));
  std::sort(lines.begin() + 4, lines.end());
  EXPECT_EQ(lines[4], "cancel b.pdf");
  EXPECT_EQ(lines[5], "cancel c.pdf");
  // The jobs see the run's cancel flag too.
  for (const auto& check : rec.cancel_checks) {
    ASSERT_TRUE(check);
    EXPECT_TRUE(check());
  }
  EXPECT_EQ(vtest::query_int(db(), "SELECT COUNT(*) FROM document_metadata"), 0);
  // The current PDF's job ended by the cancel is not that PDF's failure.
  auto failed = library::import_state::load_failed_import_log(library_dir() / "failed_import_pdfs.json");
  EXPECT_TRUE(!failed || failed->entries.empty());
}

// Page texts without a title for the text rules, so the title needs the
// second extraction's page 1.
TEST_F(ImportAhead, ThePlainPage1OfTheSamePassServesTheTitlesSecondExtraction) {
  const std::string plain_title = "Quantum Dots Remain Stable in Living Tissue for Several Days";
  struct Case {
    const char* name;
    std::optional<platform::Result<std::vector<std::string>>> plain;
    std::string title;
    int plain_runs;
  };
  const std::vector<Case> cases = {
      {"read with the pages", std::vector<std::string>{first_page(plain_title)}, plain_title, 0},
      {"failed in the same pass", platform::err(std::string("pdf-extract worker panicked")), "a", 0},
      {"not read by the step", std::nullopt, "a", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string library = std::string("plain_") + std::to_string(&c - cases.data());
    const fs::path a = write_paper(library + "/a.pdf", "unused", 1);
    Recorder rec;
    rec.plain_pages = c.plain;
    auto d = deps_with(rec, 1);
    d.page_texts = [&rec, inner = rec.start()](const std::string& path, std::chrono::nanoseconds limit,
                                                std::function<bool()> cancelled) {
      imp::PageTextsJob job = inner(path, limit, std::move(cancelled));
      job.wait = [wait = job.wait]() -> imp::TimedStep<imp::LibraryPages> {
        auto step = wait();
        step->value().pages = {"12 34 56", "7 8 9"};  // nothing a title can come from
        return step;
      };
      return job;
    };
    plain_runs_ = 0;
    auto req = request({a.string()}, std::nullopt, false, library);
    req.directory_path = (folder() / library).string();
    auto r = imp::import_pdf_file_list_complete(req, d);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].title, c.title);
    EXPECT_EQ(plain_runs_, c.plain_runs);
  }
}

// A cover OCR the test lets go of. Only the run's own progress releases it;
// the long limit only keeps a run that waits for it from hanging the test.
struct HeldOcr {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  std::vector<std::string> asked;
  std::optional<std::string> text;  // nothing: the OCR fails

  imp::TimedStep<std::string> read(const std::string& path) {
    std::unique_lock lock(m);
    asked.push_back(fs::path(path).filename().string());
    if (!cv.wait_for(lock, std::chrono::minutes(2), [&] { return released; }))
      return TimedResult<std::string>(TimedPdfWorkError::failed("never released"));
    if (!text) return TimedResult<std::string>(TimedPdfWorkError::failed("no OCR models"));
    return TimedResult<std::string>(*text);
  }
  void release() {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  }
};

// a.pdf has no title its text, its document information or its plain first
// page could give: its title waits for the OCR of its cover. The PDFs after
// it are read and embedded meanwhile, and their figures written, and all are
// stored in path order once the title is in, as a run that waited for the
// OCR would have stored them. A run cancelled meanwhile leaves no figure
// folder of a PDF it did not store.
TEST_F(ImportAhead, ACoverOcrDoesNotHoldTheReadingAndEmbeddingOfTheNextPdfs) {
  const std::string ocr_title = "Deep Learning Methods for Protein Structure Prediction";
  struct Case {
    const char* name;
    std::optional<std::string> ocr;
    bool cancel;
    std::string title;  // a.pdf's
  };
  const std::vector<Case> cases = {
      {"the OCR gives the title", ocr_title, false, ocr_title},
      {"the OCR fails", std::nullopt, false, "a"},
      {"the run is cancelled while the OCR runs", ocr_title, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string library = std::string("ocr_") + std::to_string(&c - cases.data());
    std::vector<std::string> paths;
    int seed = 1;
    for (const char* n : {"a.pdf", "b.pdf", "c.pdf", "d.pdf"})
      paths.push_back(write_paper(library + "/" + n, title_of(n), seed++).string());
    const std::string task = register_task("held-ocr", library);
    auto flags = library::import::task::import_task_manager()->task_flags(task);
    ASSERT_TRUE(flags);

    Recorder rec;
    auto d = deps_with(rec, 2);
    d.page_texts = [inner = rec.start()](const std::string& path, std::chrono::nanoseconds limit,
                                         std::function<bool()> cancelled) {
      imp::PageTextsJob job = inner(path, limit, std::move(cancelled));
      if (fs::path(path).filename() == "a.pdf") {
        job.wait = [wait = job.wait]() -> imp::TimedStep<imp::LibraryPages> {
          auto step = wait();
          step->value().pages = {
              "the samples were kept at room temperature and measured twice a day.\n\nwe then compared the "
              "results with the earlier runs of the experiment in detail."};
          return step;
        };
      }
      return job;
    };
    HeldOcr ocr;
    ocr.text = c.ocr;
    d.cover_ocr = [&ocr](const std::string& path) { return ocr.read(path); };
    std::mutex figures_lock;
    std::vector<std::string> figures_of;  // document ids, as their jobs ran
    fs::path figures_dir;
    d.embedded_figures = [&](const std::string&, const std::string& folder,
                             const std::string& id) -> imp::TimedStep<std::uint32_t> {
      fs::create_directories(folder);
      std::ofstream(fs::path(folder) / "figure-1.png") << "png";
      std::lock_guard lock(figures_lock);
      figures_of.push_back(id);
      figures_dir = fs::path(folder).parent_path();
      return TimedResult<std::uint32_t>(1u);
    };
    std::vector<std::string> figures_at_release;
    EventHost host;
    std::vector<std::string> seen_at_release;
    host.on_event = [&](const std::string& payload) {
      if (EventHost::message_of(payload) != "Embedding PDF 4/4: d.pdf (batch 1/1)") return;
      seen_at_release = host.messages();
      // The figure jobs of b.pdf and c.pdf were started, and stay in flight
      // at most until d.pdf's turn: they are done once they are counted.
      EXPECT_TRUE(testing_support::eventually([&] {
        std::lock_guard lock(figures_lock);
        return figures_of.size() >= 2;
      }));
      {
        std::lock_guard lock(figures_lock);
        figures_at_release = figures_of;
      }
      if (c.cancel) flags->cancel->set(true);
      ocr.release();
    };
    auto req = request(paths, task, false, library);
    req.app = app::AppHandle(&host);
    req.directory_path = (folder() / library).string();
    auto r = imp::import_pdf_file_list_complete(req, d);

    EXPECT_EQ(ocr.asked, std::vector<std::string>{"a.pdf"});
    // Before the OCR was let go, the PDFs after a.pdf were embedded, and
    // nothing was stored ahead of a.pdf.
    auto saw = [&](const std::string& m) {
      return std::find(seen_at_release.begin(), seen_at_release.end(), m) != seen_at_release.end();
    };
    EXPECT_TRUE(saw("Embedding PDF 2/4: b.pdf (batch 1/1)"));
    EXPECT_TRUE(saw("Embedding PDF 3/4: c.pdf (batch 1/1)"));
    for (const auto& m : seen_at_release) EXPECT_NE(m.rfind("Stored PDF", 0), 0u) << m;
    const fs::path db_file = db(library);
    std::sort(figures_at_release.begin(), figures_at_release.end());
    EXPECT_EQ(figures_at_release, (std::vector<std::string>{"p-1", "p-2"}));
    if (c.cancel) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "Import cancelled");
      EXPECT_EQ(vtest::query_int(db_file, "SELECT COUNT(*) FROM document_metadata"), 0);
      for (const char* id : {"p-0", "p-1", "p-2", "p-3"}) EXPECT_FALSE(fs::exists(figures_dir / id)) << id;
      continue;
    }
    for (const char* id : {"p-0", "p-1", "p-2", "p-3"}) {
      EXPECT_TRUE(fs::exists(figures_dir / id / "figure-1.png")) << id;
    }
    EXPECT_EQ(figures_of.size(), 4u);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 4u);
    EXPECT_EQ((*r)[0].title, c.title);
    EXPECT_EQ((*r)[0].file_path, paths[0]);
    for (std::size_t k = 1; k < 4; ++k) EXPECT_EQ((*r)[k].title, title_of(paths[k]));
    // The library's rows and the stored events come in path order.
    EXPECT_EQ(vtest::query_text(db_file, "SELECT group_concat(document_id || '=' || file_path, ' ') FROM "
                                         "(SELECT document_id, file_path FROM document_metadata ORDER BY rowid)"),
              "p-0=a.pdf p-1=b.pdf p-2=c.pdf p-3=d.pdf");
    EXPECT_EQ(vtest::query_text(db_file, "SELECT title FROM document_metadata WHERE document_id = 'p-0'"), c.title);
    std::vector<std::string> stored;
    for (const auto& m : host.messages())
      if (m.rfind("Stored PDF", 0) == 0) stored.push_back(m);
    EXPECT_EQ(stored, (std::vector<std::string>{"Stored PDF 1/4: a.pdf", "Stored PDF 2/4: b.pdf",
                                                "Stored PDF 3/4: c.pdf", "Stored PDF 4/4: d.pdf"}));
    auto info = platform::json::parse(summaries_text(library_dir(library)));
    ASSERT_TRUE(info.ok());
    ASSERT_NE(info->find("a.pdf"), nullptr);
    EXPECT_EQ(info->find("a.pdf")->find("title")->as_string(), c.title);
    EXPECT_EQ(library_faults(db_file), "");
  }
}

// b.pdf is a byte-for-byte copy of a.pdf, whose title waits for its cover
// OCR. When b.pdf is reached, a.pdf is embedded but not yet stored: a.pdf is
// stored first, so b.pdf is its duplicate, not a second document.
TEST_F(ImportAhead, ACopyOfAPdfHeldBehindItsCoverOcrIsItsDuplicate) {
  const std::string library = "held_copy";
  const fs::path a = write_paper(library + "/a.pdf", title_of("a.pdf"), 1);
  const fs::path b = a.parent_path() / "b.pdf";
  fs::copy_file(a, b);
  const fs::path c = write_paper(library + "/c.pdf", title_of("c.pdf"), 2);
  Recorder rec;
  auto d = deps_with(rec, 2);
  d.page_texts = [inner = rec.start()](const std::string& path, std::chrono::nanoseconds limit,
                                       std::function<bool()> cancelled) {
    imp::PageTextsJob job = inner(path, limit, std::move(cancelled));
    if (fs::path(path).filename() == "c.pdf") return job;
    job.wait = [wait = job.wait]() -> imp::TimedStep<imp::LibraryPages> {
      auto step = wait();
      step->value().pages = {"12 34 56", "7 8 9"};  // nothing a title can come from
      return step;
    };
    return job;
  };
  HeldOcr ocr;
  ocr.text = "Deep Learning Methods for Protein Structure Prediction";
  d.cover_ocr = [&ocr](const std::string& path) { return ocr.read(path); };
  // The files are fresh, so an admission looks at its file twice: the first
  // look after a.pdf was embedded is b.pdf's admission, made while a.pdf
  // waits, and lets the OCR go. Had the machine been too slow for the files
  // to count as fresh, the OCR would end at its limit, and a.pdf be stored
  // first all the same.
  std::atomic<bool> a_embedded{false};
  EventHost host;
  host.on_event = [&](const std::string& payload) {
    if (EventHost::message_of(payload).rfind("Embedding PDF 1/3: a.pdf", 0) == 0) a_embedded = true;
  };
  d.readiness_wait = [&](std::chrono::milliseconds) {
    if (a_embedded) ocr.release();
  };
  auto req = request({a.string(), b.string(), c.string()}, std::nullopt, false, library);
  req.app = app::AppHandle(&host);
  req.directory_path = (folder() / library).string();
  auto r = imp::import_pdf_file_list_complete(req, d);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(ocr.asked, std::vector<std::string>{"a.pdf"});
  const fs::path db_file = db(library);
  EXPECT_EQ(vtest::query_text(db_file, "SELECT group_concat(document_id || '=' || file_path, ' ') FROM "
                                       "(SELECT document_id, file_path FROM document_metadata ORDER BY rowid)"),
            "p-0=a.pdf p-1=c.pdf");
  EXPECT_EQ(library_faults(db_file), "");
}

}  // namespace
