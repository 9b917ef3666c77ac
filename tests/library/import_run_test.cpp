// The list import run: order, storage, progress events, cancellation,
// failures of one PDF against failures of the run, admission, commit checks
// and the end of the run.

#include <future>
#include <thread>

#include "library/import_state.h"
#include "import_support.h"
#include "vector_db/vector_db.h"

namespace {

using namespace importtest;
namespace import_state = library::import_state;
using utils::pdf::TimedPdfWorkError;
using utils::pdf::TimedResult;

const std::string kTitle = "Graphene Quantum Dots for Deep Tissue Bioimaging";
const std::string kAbstract =
    "Abstract We report graphene quantum dots that emit in the near infrared and remain stable in living "
    "tissue for several days. The dots were prepared by a one step reaction and characterised by "
    "spectroscopy, microscopy and cell viability assays across three independent cell lines.";

// A first page with a title, an author line and an abstract.
std::string first_page(const std::string& title = kTitle) {
  // Title, author line and abstract are separate blocks with a blank line between them. With the
  // title sources switched off, the title has to be found in this text.
  return title + "\n\nJane Doe1, John Smith2, Wei Zhang1*\n\n" + kAbstract;
}

// A page-text step that answers fixed pages for every PDF.
imp::ImportDeps with_pages(imp::ImportDeps d, std::vector<std::string> pages) {
  // The pages are captured by value, so the step stays usable after this function returns. The
  // path is ignored: what the PDF on disk says does not matter, though the file must still pass
  // admission.
  d.page_texts = imp::page_texts_at_turn(
      [pages](const std::string&, std::chrono::nanoseconds) -> imp::TimedStep<imp::LibraryPages> {
        return TimedResult<imp::LibraryPages>(imp::LibraryPages{pages, std::nullopt, std::nullopt});
      });
  return d;
}

// The library pages of a step that reads page texts alone.
imp::TimedStep<imp::LibraryPages> as_library_pages(imp::TimedStep<std::vector<std::string>> step) {
  // The step has two levels of failure, and each is passed on at its own level. An outer error
  // means the work gave no result at all, and an inner one is a timeout, a panic or a plain
  // failure of the work. Merging them would blur the cases that expect different events and
  // reasons.
  if (!step) return step.take_error();
  if (!step->ok()) return TimedResult<imp::LibraryPages>(step->error());
  return TimedResult<imp::LibraryPages>(imp::LibraryPages{std::move(step->value()), std::nullopt, std::nullopt});
}

// Title sources that all fail, so the text alone decides.
imp::ImportDeps without_title_sources(imp::ImportDeps d) {
  // The step itself succeeds and carries a failed result, so the run meets a source that could not
  // answer and not one whose work was lost.
  d.embedded_title = [](const std::string&) -> imp::TimedStep<std::optional<std::string>> {
    return TimedResult<std::optional<std::string>>(TimedPdfWorkError::failed("none"));
  };
  d.plain_page_texts = [](const std::string&) -> imp::TimedStep<std::vector<std::string>> {
    return TimedResult<std::vector<std::string>>(TimedPdfWorkError::failed("none"));
  };
  return d;
}

// Vectors without the embedding model, and without its events.
imp::ImportDeps with_fake_vectors(imp::ImportDeps d) {
  // One vector of 384 equal floats is returned for each text, so the counts of chunks and vectors
  // agree. Because no "Generating embeddings" events are sent, a test can compare the complete
  // event list.
  d.embed = [](const std::vector<std::string>& texts, const app::AppHandle&,
               const std::optional<std::string>&) -> platform::Result<std::vector<::embedding::Vector>> {
    return std::vector<::embedding::Vector>(texts.size(), ::embedding::Vector(384, 0.25f));
  };
  return d;
}

// A log that cannot be loaded is answered as an empty list, so callers can compare sizes without
// handling an error first.
std::vector<import_state::FailedImportPdfEntry> failed_entries(const fs::path& library_dir) {
  auto log = import_state::load_failed_import_log(library_dir / "failed_import_pdfs.json");
  return log ? log->entries : std::vector<import_state::FailedImportPdfEntry>{};
}

std::vector<import_state::DuplicateImportPdfEntry> duplicate_entries(const fs::path& library_dir) {
  auto log = import_state::load_duplicate_import_log(library_dir / "duplicate_import_pdfs.json");
  return log ? log->entries : std::vector<import_state::DuplicateImportPdfEntry>{};
}

// Tests that name no library work on "papers". Several table tests give each case its own library
// and subfolder instead, so that rows and logs of one case are not counted in the next.
class ImportRun : public ImportTest {};

// ------------------------------------------------------------ the main path

TEST_F(ImportRun, ImportsEveryPdfInPathOrderAndStoresItWhole) {
  const fs::path b = write_paper("b.pdf", "Protein Folding Pathways Observed by Single Molecule Force Spectroscopy", 2);
  // The upper-case extension must be accepted, and the name must come back unchanged in the answer
  // and as the key in info.json.
  const fs::path a = write_paper("a.PDF", kTitle, 1);
  const fs::path c =
      write_paper("sub/c.pdf", "Carbon Capture in Porous Metal Organic Frameworks at Ambient Pressure", 3);

  // Handed over in any order, imported in byte order of the paths.
  auto r = imp::import_pdf_file_list_complete(request({c.string(), a.string(), b.string()}), deps());
  // The list is given as c, a, b, but ids follow the sorted paths: a.PDF gets p-0, b.pdf p-1 and
  // sub/c.pdf p-2.
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].document_id, "p-0");
  EXPECT_EQ((*r)[0].file_path, a.string());
  EXPECT_EQ((*r)[0].title, kTitle);
  EXPECT_EQ((*r)[0].total_pages, 2u);
  EXPECT_EQ((*r)[1].file_path, b.string());
  EXPECT_EQ((*r)[2].document_id, "p-2");
  EXPECT_EQ((*r)[2].title, "Carbon Capture in Porous Metal Organic Frameworks at Ambient Pressure");
  std::string json;
  platform::json::encode(json, (*r)[0]);
  // The answer leaves chunks empty and abstract null, although both were stored. The abstract is
  // checked further down in info.json, where it must be a string.
  EXPECT_EQ(json, R"({"document_id":"p-0","title":")" + kTitle + R"(","file_path":")" + a.string() +
                      R"(","total_pages":2,"chunks":[],"abstract":null})");

  EXPECT_EQ(library_faults(db()), "");
  EXPECT_EQ(vtest::query_int(db(), "SELECT COUNT(*) FROM document_metadata"), 3);
  EXPECT_EQ(vtest::query_text(db(),
                              "SELECT file_path || '|' || title || '|' || total_pages || '|' || "
                              "length(file_fingerprint) FROM document_metadata WHERE document_id = 'p-2'"),
            "sub/c.pdf|Carbon Capture in Porous Metal Organic Frameworks at Ambient Pressure|2|64");
  EXPECT_EQ(vtest::query_text(db(), "SELECT value FROM library_kv WHERE key = 'library_root'"), folder().string());
  EXPECT_EQ(vtest::query_text(db(), "SELECT value FROM library_kv WHERE key = 'import_document_id_prefix'"), "p");
  // The end of a run removes the flag's row, so the count is zero. A row with some other value
  // would fail here.
  EXPECT_EQ(vtest::query_int(db(), "SELECT COUNT(*) FROM library_kv WHERE key = 'folder_import_in_progress'"), 0);

  // The full text is the page texts with a blank line between pages.
  auto pages = imp::timed_page_texts(a.string(), std::chrono::seconds(60));
  // Both levels are checked, first that the step gave a result and then that the result holds
  // pages, before the pages are used.
  ASSERT_TRUE(pages.ok() && pages->ok());
  EXPECT_EQ(vtest::query_text(db(), "SELECT full_text FROM document_full_text WHERE document_id = 'p-0'"),
            pages->value()[0] + "\n\n" + pages->value()[1]);

  // The summary under the path relative to the folder.
  auto info = platform::json::parse(summaries_text(library_dir()));
  ASSERT_TRUE(info.ok());
  const platform::json::Value* entry = info->find("sub/c.pdf");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->find("title")->as_string(), "Carbon Capture in Porous Metal Organic Frameworks at Ambient Pressure");
  ASSERT_NE(info->find("a.PDF"), nullptr);
  EXPECT_TRUE(info->find("a.PDF")->find("abstract")->is_string());

  // A second run finds every PDF indexed and unchanged.
  EventHost second;
  // The second run reports to its own host, so its last event is not mixed with those of the first
  // run. All three PDFs count in the total and none as processed, hence 0 of 3.
  auto again_request = request({a.string(), b.string(), c.string()});
  again_request.app = app::AppHandle(&second);
  auto again = imp::import_pdf_file_list_complete(again_request, deps());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(second.events().back(),
            progress_json("complete", "Import complete: 0 of 3 documents processed", 1.0f, 0, 3));
  EXPECT_EQ(vtest::query_int(db(), "SELECT COUNT(*) FROM document_metadata"), 3);
}

// The complete list is compared, so an added, missing or reordered event fails as well. The fixed
// pages yield two chunks, one per page, and these fit into a single embedding batch.
TEST_F(ImportRun, EventsOfOnePdfCarryTheFractionsOfItsSlice) {
  const fs::path one = write_pdf("one.pdf", textpdf::paper(kTitle, 1));
  auto d = with_fake_vectors(without_title_sources(with_pages(deps(), {first_page(), "Second page."})));
  auto r = imp::import_pdf_file_list_complete(request({one.string()}), d);
  ASSERT_TRUE(r.ok()) << r.error();
  // In 32-bit floats: p = 0.1 + 0.3 * 0 / 1, q = 0.35 + 0.55 * 0 / 1.
  const float p = 0.1f, q = 0.35f;
  EXPECT_EQ(host_.events(),
            (std::vector<std::string>{
                progress_json("scanning", "Scanning directory for PDF files...", 0.0f, std::nullopt, std::nullopt),
                progress_json("scanning", "Found 1 PDF file(s)", 0.05f, 1, 1),
                progress_json("parsing", "Processing 1 PDF file(s)...", 0.1f, std::nullopt, 1),
                progress_json("parsing", "Parsing PDF 1/1: one.pdf...", p, 1, 1),
                progress_json("parsing", "Extracting text from PDF 1/1: one.pdf...", p + 0.01f, 1, 1),
                progress_json("parsing", "Text extracted from PDF 1/1: one.pdf (2 pages)", p + 0.02f, 1, 1),
                progress_json("parsing", "Chunking text from PDF 1/1: one.pdf...", p + 0.03f, 1, 1),
                progress_json("parsing", "Created 2 chunks from PDF 1/1: one.pdf", p + 0.04f, 1, 1),
                progress_json("embedding", "Embedding PDF 1/1: one.pdf...", q, 1, 1),
                progress_json("embedding", "Embedding PDF 1/1: one.pdf (batch 1/1)", q + 0.04f, 1, 1),
                progress_json("storing", "Stored PDF 1/1: one.pdf", q + 0.05f, 1, 1),
                progress_json("complete", "Import complete: 1 of 1 documents processed", 1.0f, 1, 1),
            }));
  // The sum 0.1f + 0.01f must be written as 0.11. Widening the float to double before printing
  // would add a tail of further digits.
  EXPECT_EQ(host_.events()[4], R"({"stage":"parsing","message":"Extracting text from PDF 1/1: one.pdf...",)"
                               R"("progress":0.11,"current":1,"total":1})");
  EXPECT_EQ((*r)[0].title, kTitle);
}

// Index and offset are counted differently. The index runs on through the document and skips
// nothing for a page without chunks, while the offset still moves forward by that page's bytes.
TEST_F(ImportRun, ChunkIndicesRunAcrossPagesAndOffsetsCountOnlyPageBytes) {
  auto words = [](int n, const std::string& w) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + w;
    return s + ".";
  };
  // A block of 150 five-letter words takes 750 letters, 149 spaces and a full stop, 900 bytes in
  // all, and the "beta" block takes 750. With the blank line between them, page 1 has 1652 bytes.
  const std::string page1 = words(150, "alpha") + "\n\n" + words(150, "beta");
  const std::string page3 = words(150, "gamma") + "\n\n" + words(150, "delta") + "\n\n" + words(150, "alpha");
  // A page of blanks gives no chunk but still has 1500 bytes, which is what separates the count of
  // chunks from the count of bytes.
  const std::string page2(1500, ' ');
  // The premise: the chunker cuts these pages into 2, 0 and 3 chunks.
  ASSERT_EQ(chunking::chunk_text(page1, 1, "d", 0, std::nullopt).size(), 2u);
  // These are ASSERTs so that a change in the chunker is reported here, and not as a puzzling
  // difference in the stored rows below.
  ASSERT_EQ(chunking::chunk_text(page2, 2, "d", 0, std::nullopt).size(), 0u);
  ASSERT_EQ(chunking::chunk_text(page3, 3, "d", 0, std::nullopt).size(), 3u);

  const fs::path one = write_pdf("one.pdf", textpdf::paper(kTitle, 1));
  auto r = imp::import_pdf_file_list_complete(request({one.string()}),
                                              without_title_sources(with_pages(deps(), {page1, page2, page3})));
  ASSERT_TRUE(r.ok()) << r.error();
  auto conn = vtest::open_raw(db());
  auto st = conn.prepare("SELECT id, page_number, chunk_index, start_index FROM vector_chunks ORDER BY chunk_index");
  ASSERT_TRUE(st.ok());
  std::vector<std::string> rows;
  std::vector<std::int64_t> starts;
  while (*st->step()) {
    rows.push_back(std::string(st->column_text(0)) + " page " + std::to_string(st->column_int64(1)) + " index " +
                   std::to_string(st->column_int64(2)));
    starts.push_back(st->column_int64(3));
  }
  // An id is built from the document id, the page number and the index in the document. After
  // indexes 0 and 1 on page 1, page 3 goes on with 2 and does not start again at 0.
  EXPECT_EQ(rows, (std::vector<std::string>{"chunk-p-0-1-0 page 1 index 0", "chunk-p-0-1-1 page 1 index 1",
                                            "chunk-p-0-3-2 page 3 index 2", "chunk-p-0-3-3 page 3 index 3",
                                            "chunk-p-0-3-4 page 3 index 4"}));
  // Page 3 starts after the bytes of pages 1 and 2; the two blank-line
  // separators of the full text are not counted.
  EXPECT_EQ(starts[2], static_cast<std::int64_t>(page1.size() + page2.size()));
  // The full text keeps the blank page and the separators on both sides of it, even though no
  // chunk comes from that page.
  EXPECT_EQ(vtest::query_text(db(), "SELECT full_text FROM document_full_text"),
            page1 + "\n\n" + page2 + "\n\n" + page3);
}

// ------------------------------------------------------------ embedding in groups

imp::ImportDeps seventy_pages(imp::ImportDeps d) {
  // The first page and the 69 short ones after it give one chunk each, so the document has 70
  // chunks, enough for three embedding groups.
  std::vector<std::string> pages{first_page()};
  for (int i = 2; i <= 70; ++i) pages.push_back("Alpha beta gamma page " + std::to_string(i) + ".");
  return without_title_sources(with_pages(std::move(d), pages));
}

TEST_F(ImportRun, SeventyChunksAreEmbeddedInThreeReportedGroups) {
  const fs::path one = write_pdf("one.pdf", textpdf::paper(kTitle, 1));
  const std::string task = register_task("groups");
  auto registry = library::import::task::import_task_manager();

  // The embedder's own reports reach the front end but are not stored with
  // the task: while the second group is embedded, the task still holds the
  // run's report of the first group.
  std::vector<std::string> stored_during_second_group;
  // The embedder reports "32/32 texts" in the first group and in the second. The run reports batch
  // 1/3 after the first group is embedded, so having seen that event singles out the second group.
  // The check for an empty list keeps the first reading only.
  host_.on_event = [&](const std::string& payload) {
    if (EventHost::message_of(payload) == "Generating embeddings: 32/32 texts" &&
        host_.saw("Embedding PDF 1/1: one.pdf (batch 1/3)") && stored_during_second_group.empty()) {
      stored_during_second_group.push_back(registry->get_task(task)->progress.message);
    }
  };
  auto r = imp::import_pdf_file_list_complete(request({one.string()}, task), seventy_pages(deps()));
  ASSERT_TRUE(r.ok()) << r.error();

  std::vector<std::string> batches;
  for (const auto& e : host_.events()) {
    if (EventHost::message_of(e).find("(batch") != std::string::npos) batches.push_back(e);
  }
  const float q = 0.35f;
  // The three values are about 0.363, 0.377 and 0.39. The expressions are evaluated from left to
  // right in 32-bit floats, because another order of the same arithmetic could change the last
  // printed digit.
  EXPECT_EQ(batches,
            (std::vector<std::string>{
                progress_json("embedding", "Embedding PDF 1/1: one.pdf (batch 1/3)", q + 0.04f * 1 / 3, 1, 1),
                progress_json("embedding", "Embedding PDF 1/1: one.pdf (batch 2/3)", q + 0.04f * 2 / 3, 1, 1),
                progress_json("embedding", "Embedding PDF 1/1: one.pdf (batch 3/3)", q + 0.04f * 3 / 3, 1, 1)}));
  EXPECT_TRUE(host_.saw("Generating embeddings: 6/6 texts"));  // the third group: 70 = 32 + 32 + 6
  EXPECT_EQ(stored_during_second_group, std::vector<std::string>{"Embedding PDF 1/1: one.pdf (batch 1/3)"});
  EXPECT_EQ(vtest::query_int(db(), "SELECT COUNT(*) FROM vector_chunks"), 70);
  // The last report of the run stays with the task after the run has returned, together with the
  // count of documents that were stored.
  EXPECT_EQ(registry->get_task(task)->progress.message, "Import complete: 1 of 1 documents processed");
  EXPECT_EQ(registry->get_task(task)->committed_documents, 1u);
}

// The cancel arrives with the report of the first group, when 32 vectors exist already. They must
// be dropped, because a PDF is stored as a whole after its last group and not group by group.
TEST_F(ImportRun, CancelBetweenGroupsStoresNothingOfThePdf) {
  const fs::path one = write_pdf("one.pdf", textpdf::paper(kTitle, 1));
  const std::string task = register_task("cancel-groups");
  auto registry = library::import::task::import_task_manager();
  host_.on_event = [&](const std::string& payload) {
    if (EventHost::message_of(payload) == "Embedding PDF 1/1: one.pdf (batch 1/3)") registry->cancel_task(task);
  };
  auto r = imp::import_pdf_file_list_complete(request({one.string()}, task), seventy_pages(deps()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Import cancelled");
  // Not seeing the second report shows that the cancel was noticed between the groups and not only
  // after the whole PDF had been embedded.
  EXPECT_FALSE(host_.saw("Embedding PDF 1/1: one.pdf (batch 2/3)"));
  EXPECT_EQ(vtest::query_int(db(), "SELECT COUNT(*) FROM vector_chunks"), 0);
  EXPECT_EQ(vtest::query_int(db(), "SELECT COUNT(*) FROM document_metadata"), 0);
  EXPECT_FALSE(fs::exists(library_dir() / "info.json"));
  // The run's way out ended the folder import all the same.
  EXPECT_EQ(vtest::query_int(db(), "SELECT COUNT(*) FROM library_kv WHERE key = 'folder_import_in_progress'"), 0);
}

// The same error has two outcomes. An incremental run records it against the PDF and goes on,
// while a directory run ends with the error itself and writes no failure entry.
TEST_F(ImportRun, AnEmbeddingFailureSkipsThePdfOnlyInAnIncrementalRun) {
  struct Case {
    bool incremental;
    bool run_ok;
    std::vector<std::string> imported;
  } cases[] = {{true, true, {"good.pdf"}}, {false, false, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.incremental ? "incremental" : "directory");
    const std::string library = c.incremental ? "inc" : "dir";
    // The failing PDF sorts first. The good one is therefore imported only if the run really goes
    // on after the failure, and in the directory run it is never reached.
    const fs::path bad = write_paper(library + "/a_bad.pdf", kTitle, 1);
    const fs::path good =
        write_paper(library + "/good.pdf", "Protein Folding Pathways Observed by Force Spectroscopy", 2);
    auto d = deps();
    d.embed = [bad](const std::vector<std::string>& texts, const app::AppHandle& app,
                    const std::optional<std::string>& task) -> platform::Result<std::vector<::embedding::Vector>> {
      // The failing PDF's chunks are the only ones holding its seed's words.
      for (const auto& t : texts)
        if (t.find(" 1.") != std::string::npos) return platform::err("Tokenization error: broken input");
      return imp::ImportDeps::default_embed(texts, app, task);
    };
    // Each case has its own library and directory. The directory becomes the library root, which
    // is why the log and the rows show "a_bad.pdf" without the subfolder.
    auto req = request({bad.string(), good.string()}, std::nullopt, c.incremental, library);
    req.directory_path = (folder() / library).string();
    auto r = imp::import_pdf_file_list_complete(req, d);
    ASSERT_EQ(r.ok(), c.run_ok);
    std::vector<std::string> titles;
    if (r) {
      for (const auto& doc : *r) titles.push_back(fs::path(doc.file_path).filename().string());
    } else {
      EXPECT_EQ(r.error(), "Tokenization error: broken input");
    }
    EXPECT_EQ(titles, c.imported);
    auto failed = failed_entries(library_dir(library));
    if (c.incremental) {
      ASSERT_EQ(failed.size(), 1u);
      EXPECT_EQ(failed[0].path, "a_bad.pdf");
      // The log entry names the step in front of the message, whereas the error of the directory
      // run above is the bare message.
      EXPECT_EQ(failed[0].last_error, "embedding error: Tokenization error: broken input");
    } else {
      EXPECT_TRUE(failed.empty());
    }
    EXPECT_EQ(vtest::query_int(db(library), "SELECT COUNT(*) FROM document_metadata WHERE file_path = 'a_bad.pdf'"), 0);
  }
}

// ------------------------------------------------------------ page texts that cannot be read

TEST_F(ImportRun, APdfWhoseTextCannotBeReadIsRecordedAndTheNextOneImported) {
  // The timeout case blocks its worker on this promise. The future is shared because the step is
  // stored in a std::function and copied. If the test returns early, destroying the promise also
  // makes the future ready, so the worker is not left waiting.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  struct Case {
    const char* name;
    std::function<imp::TimedStep<std::vector<std::string>>(const std::string&)> step;  // empty: the real one
    std::string event;
    std::string reason;  // empty: checked by prefix below
  } cases[] = {
      {"join",
       [](const std::string&) -> imp::TimedStep<std::vector<std::string>> { return platform::err("pool gone"); },
       "PDF 1/2: a.pdf task failed (skipping)", "extract task join error"},
      {"panic",
       [](const std::string&) -> imp::TimedStep<std::vector<std::string>> {
         // The exception is thrown inside the timed work, so it has to be caught there and turned
         // into a panic result whose reason is the text of the exception.
         return utils::pdf::run_pdf_work_with_timeout(
             "pdf-text-extract", std::chrono::seconds(60),
             []() -> platform::Result<std::vector<std::string>> { throw std::runtime_error("boom in the extractor"); });
       },
       "PDF 1/2: a.pdf caused a panic (skipping)", "boom in the extractor"},
      {"timeout",
       [released](const std::string&) -> imp::TimedStep<std::vector<std::string>> {
         // The limit is the step's own: 50 ms, reported in whole seconds.
         return utils::pdf::run_pdf_work_with_timeout("pdf-text-extract", std::chrono::milliseconds(50),
                                                      [released]() -> platform::Result<std::vector<std::string>> {
                                                        // The wait goes on well past the 50 ms limit, so the
                                                        // run has to carry on with b.pdf while this work is
                                                        // still unfinished.
                                                        released.wait();
                                                        return std::vector<std::string>{};
                                                      });
       },
       "PDF 1/2: a.pdf timed out (skipping)", "extract timeout (1s)"},
      {"failure", nullptr, "Error parsing PDF 1/2: a.pdf (skipping)", ""},
  };
  // In each case a.pdf fails while its text is read and b.pdf is imported. The cases differ in the
  // event shown and in the reason kept in the log.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string library = std::string("gu_") + c.name;
    const fs::path dir = folder() / library;
    // The case without a step uses a file that starts like a PDF but holds no document. It passes
    // admission and then fails in the real reader.
    const fs::path a = write_pdf(library + "/a.pdf", c.step ? textpdf::paper(kTitle, 1) : "%PDF-1.4\nnot a document\n");
    const fs::path b = write_paper(library + "/b.pdf", "Protein Folding Pathways Observed by Force Spectroscopy", 2);
    auto d = deps();
    auto step = c.step;
    d.page_texts = imp::page_texts_at_turn([step](const std::string& path, std::chrono::nanoseconds limit) {
      // Only a.pdf gets the case's own step. The empty function of the last case is tested first,
      // since calling it would throw.
      if (step && fs::path(path).filename() == "a.pdf") return as_library_pages(step(path));
      return imp::timed_library_pages(path, limit);
    });
    EventHost host;
    auto req = request({a.string(), b.string()}, std::nullopt, false, library);
    req.directory_path = dir.string();
    req.app = app::AppHandle(&host);
    auto r = imp::import_pdf_file_list_complete(req, d);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(fs::path((*r)[0].file_path).filename(), "b.pdf");
    EXPECT_EQ((*r)[0].document_id, "p-1");  // the id reserved for a.pdf is not given back
    EXPECT_TRUE(host.saw(c.event));
    auto failed = failed_entries(library_dir(library));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].path, "a.pdf");
    if (!c.reason.empty()) {
      EXPECT_EQ(failed[0].last_error, c.reason);
    } else {
      // Only the prefix is checked here, because the rest of the message comes from the PDF
      // library and not from this program.
      EXPECT_EQ(failed[0].last_error.rfind("pdfium: ", 0), 0u) << failed[0].last_error;
    }
    // A skipped PDF still counts in the total, so the run ends with 1 of 2.
    EXPECT_EQ(host.events().back(),
              progress_json("complete", "Import complete: 1 of 2 documents processed", 1.0f, 1, 2));
  }
  // The worker of the timeout case is released once all cases are done, so that it can finish.
  release->set_value();
}

// ------------------------------------------------------------ admission

TEST_F(ImportRun, UnreadyFilesAreFailedOnlyWhenNotStillBeingWritten) {
  const fs::path junk = write_pdf("junk.pdf", "this is not a pdf");
  const fs::path growing = write_pdf("growing.pdf", textpdf::paper(kTitle, 1));
  // The hook takes the place of the pause between two looks at the file. Appending bytes at that
  // moment makes the size differ between the looks without relying on real time.
  auto d = deps();
  // The file grows while the readiness test watches it.
  d.readiness_wait = [growing](std::chrono::milliseconds) {
    std::ofstream(growing, std::ios::app) << "% more bytes\n";
  };
  // A modification time of now marks the file as freshly written, so that it is watched for
  // changes at all.
  libtest::set_mtime_from_now(growing, std::chrono::milliseconds(0));
  auto r = imp::import_pdf_file_list_complete(request({junk.string(), growing.string()}), d);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->empty());
  auto failed = failed_entries(library_dir());
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].path, "junk.pdf");
  EXPECT_EQ(failed[0].last_error, "File does not start with %PDF-");
}

// The paths are handed over in reverse, but the first in path order is imported and the other
// points to it. Both names in the duplicate log are relative to the folder.
TEST_F(ImportRun, AByteIdenticalCopyInOneRunIsRecordedAsADuplicate) {
  const std::string bytes = textpdf::paper(kTitle, 1);
  const fs::path a = write_pdf("a.pdf", bytes);
  const fs::path b = write_pdf("b.pdf", bytes);
  auto r = imp::import_pdf_file_list_complete(request({b.string(), a.string()}), deps());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].file_path, a.string());
  auto dups = duplicate_entries(library_dir());
  ASSERT_EQ(dups.size(), 1u);
  EXPECT_EQ(dups[0].path, "b.pdf");
  EXPECT_EQ(dups[0].represented_by, "a.pdf");
}

// A copy may be set aside only for a document that was stored. Here a.pdf is taken first and
// fails, so b.pdf must get its turn and no duplicate entry may be left pointing at a.pdf.
TEST_F(ImportRun, WhenTheFirstCopyFailsTheSecondIsImportedInstead) {
  const std::string bytes = textpdf::paper(kTitle, 1);
  const fs::path a = write_pdf("a.pdf", bytes);
  const fs::path b = write_pdf("b.pdf", bytes);
  auto d = deps();
  d.page_texts = imp::page_texts_at_turn(
      [](const std::string& path, std::chrono::nanoseconds limit) -> imp::TimedStep<imp::LibraryPages> {
        // The timeout is returned at once, without waiting. The 120 seconds matter only for the
        // reason text in the failure log.
        if (fs::path(path).filename() == "a.pdf")
          return TimedResult<imp::LibraryPages>(TimedPdfWorkError::timed_out(120));
        return imp::timed_library_pages(path, limit);
      });
  auto r = imp::import_pdf_file_list_complete(request({a.string(), b.string()}), d);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].file_path, b.string());
  EXPECT_TRUE(duplicate_entries(library_dir()).empty());
  auto failed = failed_entries(library_dir());
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].last_error, "extract timeout (120s)");
  const std::string log = testing_support::read_file(data() / "logs" / "app.log");
  EXPECT_NE(log.find("Retrying byte-identical PDF " + b.string() + " because the earlier copy " + a.string() +
                     " was not committed"),
            std::string::npos);
}

// The copy is compared with a document from an earlier run, not with one of the same list. Being a
// duplicate is now its outcome, so the older failure entry must go, or the file would stand in
// both logs.
TEST_F(ImportRun, ACopyOfAnIndexedPdfIsSkippedAndItsFailureForgotten) {
  const std::string bytes = textpdf::paper(kTitle, 1);
  const fs::path a = write_pdf("a.pdf", bytes);
  ASSERT_TRUE(imp::import_pdf_file_list_complete(request({a.string()}), deps()).ok());
  const fs::path copy = write_pdf("copy.pdf", bytes);
  ASSERT_TRUE(import_state::record_failed_import("papers", copy.string(), "earlier failure", folder().string()).ok());

  auto r = imp::import_pdf_file_list_complete(request({copy.string()}), deps());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->empty());
  auto dups = duplicate_entries(library_dir());
  ASSERT_EQ(dups.size(), 1u);
  EXPECT_EQ(dups[0].path, "copy.pdf");
  EXPECT_EQ(dups[0].represented_by, "a.pdf");
  EXPECT_TRUE(failed_entries(library_dir()).empty());
}

// Only the content of b.pdf changes, not its name. Its own document no longer matches the file and
// a.pdf already represents the new bytes, so the old document is removed and b.pdf becomes a
// duplicate entry.
TEST_F(ImportRun, AnIndexedPdfThatBecameACopyLeavesTheIndex) {
  const fs::path a = write_pdf("a.pdf", textpdf::paper(kTitle, 1));
  const fs::path b = write_paper("b.pdf", "Protein Folding Pathways Observed by Force Spectroscopy", 2);
  ASSERT_TRUE(imp::import_pdf_file_list_complete(request({a.string(), b.string()}), deps()).ok());
  // b.pdf now holds a.pdf's content.
  write_pdf("b.pdf", testing_support::read_file(a));
  auto r = imp::import_pdf_file_list_complete(request({a.string(), b.string()}), deps());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(vtest::query_text(db(), "SELECT group_concat(file_path) FROM document_metadata"), "a.pdf");
  EXPECT_EQ(library_faults(db()), "");
  auto dups = duplicate_entries(library_dir());
  ASSERT_EQ(dups.size(), 1u);
  EXPECT_EQ(dups[0].represented_by, "a.pdf");
}

// Changed content replaces the chunks under the same id, so p-0 stays p-0 and no second document
// appears. The stored title in info.json has to follow the new content too.
TEST_F(ImportRun, AChangedPdfKeepsItsDocumentIdAndGetsNewChunks) {
  const fs::path a = write_pdf("a.pdf", textpdf::paper(kTitle, 1, 1));
  ASSERT_TRUE(imp::import_pdf_file_list_complete(request({a.string()}), deps()).ok());
  // The count is taken before the file is rewritten. The new paper is longer, with four pages, so
  // the number of chunks must grow.
  const auto before = vtest::query_int(db(), "SELECT COUNT(*) FROM vector_chunks");
  write_pdf("a.pdf", textpdf::paper("Protein Folding Pathways Observed by Force Spectroscopy", 5, 3));
  auto r = imp::import_pdf_file_list_complete(request({a.string()}), deps());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].document_id, "p-0");
  EXPECT_EQ((*r)[0].total_pages, 4u);
  EXPECT_EQ(library_faults(db()), "");
  EXPECT_GT(vtest::query_int(db(), "SELECT COUNT(*) FROM vector_chunks"), before);
  // The text made with seed 1 contains " 1.", the same mark the embedding failure test looks for.
  // Finding none shows that the old chunks were removed and not just added to.
  EXPECT_EQ(vtest::query_int(db(), "SELECT COUNT(*) FROM vector_chunks WHERE content LIKE '% 1.%'"), 0);
  auto info = platform::json::parse(summaries_text(library_dir()));
  EXPECT_EQ(info->find("a.pdf")->find("title")->as_string(), "Protein Folding Pathways Observed by Force Spectroscopy");
}

// ------------------------------------------------------------ commit

TEST_F(ImportRun, AFileChangedOrRemovedWhileImportingStaysPending) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> meddle;
  } cases[] = {
      {"replaced",
       [](const fs::path& p) {
         testing_support::write_file(p, textpdf::paper("Another Paper Entirely About Soil Microbes", 9));
       }},
      {"removed", [](const fs::path& p) { fs::remove(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string library = std::string("commit_") + c.name;
    const fs::path pdf = write_paper(library + "/a.pdf", kTitle, 1);
    auto d = deps();
    // Embedding is the step between reading and storing, which makes it the place to disturb the
    // file. The real embedding still runs afterwards, so nothing but the file check can stop the
    // store. Removing a file that is already gone does no harm.
    d.embed = [pdf, meddle = c.meddle](const std::vector<std::string>& texts, const app::AppHandle& app,
                                       const std::optional<std::string>& task) {
      meddle(pdf);
      return imp::ImportDeps::default_embed(texts, app, task);
    };
    auto req = request({pdf.string()}, std::nullopt, false, library);
    req.directory_path = (folder() / library).string();
    auto r = imp::import_pdf_file_list_complete(req, d);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(vtest::query_int(db(library), "SELECT COUNT(*) FROM document_metadata"), 0);
    EXPECT_TRUE(failed_entries(library_dir(library)).empty());
  }
}

// A store that fails ends even a run that would go on after a PDF it cannot read. Documents are
// stored one by one, so a.pdf stays in the library, and the in-progress flag is still removed.
TEST_F(ImportRun, AStoreThatFailsEndsTheRunAndKeepsEarlierDocuments) {
  const fs::path a = write_paper("a.pdf", kTitle, 1);
  // Outside the library folder, and after a.pdf in path order.
  const fs::path elsewhere = folder().parent_path() / ("zz-outside-" + unique_task("store"));
  const fs::path outside = elsewhere / "z.pdf";
  testing_support::write_file(outside, textpdf::paper("Protein Folding Pathways Observed by Force Spectroscopy", 2));
  // The file is written without the fixture's helper, so its time is set back by hand. A fresh
  // time would have it watched as a file still being written.
  libtest::set_mtime_from_now(outside, std::chrono::hours(-1));
  auto r = imp::import_pdf_file_list_complete(request({a.string(), outside.string()}), deps());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to atomically store PDF: File " + outside.string() + " is not under library root " +
                           folder().string());
  EXPECT_EQ(vtest::query_int(db(), "SELECT COUNT(*) FROM document_metadata"), 1);
  EXPECT_EQ(vtest::query_int(db(), "SELECT COUNT(*) FROM library_kv WHERE key = 'folder_import_in_progress'"), 0);
  fs::remove_all(elsewhere);
}

// ------------------------------------------------------------ set-up and end of the run

TEST_F(ImportRun, AnEmptyListIsRefusedAfterTheTaskChecks) {
  auto registry = library::import::task::import_task_manager();
  struct Case {
    bool cancel;
    const char* error;
  } cases[] = {{false, "No PDF files to import"}, {true, "Import cancelled"}};
  for (const auto& c : cases) {
    const std::string task = register_task("empty", "empty");
    if (c.cancel) registry->cancel_task(task);
    auto r = imp::import_pdf_file_list_complete(request({}, task, false, "empty"), deps());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    // Both cases use the library "empty", so the first task is settled before the next one is
    // registered for the same library.
    registry->set_status(
        task, library::import::task::ImportTaskStatus::of(library::import::task::ImportTaskStatus::Kind::Cancelled));
  }
  EXPECT_FALSE(fs::exists(db("empty")));  // no library for an empty list
}

// A stored prefix wins over the one in the request, giving old-0. An empty stored value counts as
// none, so the request's "p" is used, just as when there is no row.
TEST_F(ImportRun, TheFirstImportFixesTheLibrarysDocumentIdPrefix) {
  struct Case {
    std::optional<std::string> stored;
    const char* first_id;
  } cases[] = {{std::string("old"), "old-0"}, {std::string(""), "p-0"}, {std::nullopt, "p-0"}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string library = "prefix" + std::to_string(n++);
    const fs::path a = write_paper(library + "/a.pdf", kTitle, 1);
    if (c.stored) {
      make_db(library);
      vtest::exec(db(library), "INSERT INTO library_kv (key, value) VALUES ('import_document_id_prefix', " +
                                   libtest::sql_text(*c.stored) + ")");
    }
    auto req = request({a.string()}, std::nullopt, false, library);
    req.directory_path = (folder() / library).string();
    auto r = imp::import_pdf_file_list_complete(req, deps());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)[0].document_id, c.first_id);
  }
}

TEST_F(ImportRun, TheLegacyDefaultLibraryReceivesTheDocuments) {
  // "default" living in vector_db.sqlite: the documents must go where the
  // listings and searches of "default" read.
  make_library(legacy(), 0);
  // The registry is reset after the legacy file was put in place, so that init() looks at the data
  // directory afresh and finds it.
  vector_db::testing::reset_registry();
  init();
  const fs::path a = write_paper("a.pdf", kTitle, 1);
  auto r = imp::import_pdf_file_list_complete(request({a.string()}, std::nullopt, false, "default"), deps());
  ASSERT_TRUE(r.ok()) << r.error();
  // The document must be in the legacy file, and no separate database for "default" may appear
  // beside it. Otherwise imports and searches would work on different files.
  EXPECT_EQ(vtest::query_int(legacy(), "SELECT COUNT(*) FROM document_metadata"), 1);
  EXPECT_FALSE(fs::exists(lib_db("default")));
}

// The library the import creates is selected only if it is the sole one and nothing was selected.
// With another library present an empty selection stays empty, and an existing selection is left
// alone.
TEST_F(ImportRun, TheOnlyLibraryBecomesTheSelectionWhenNoneIsSelected) {
  struct Case {
    const char* name;
    std::vector<std::string> other_libraries;
    std::vector<std::string> selected_before;
    std::vector<std::string> selected_after;
  } cases[] = {
      {"only library", {}, {}, {"papers"}},
      {"two libraries", {"other"}, {}, {}},
      {"kept selection", {"other"}, {"other"}, {"other"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases import into "papers", so the registry and the data directory are cleared before
    // each one. A library left from the case before would change how many there are.
    vector_db::testing::reset_registry();
    for (const auto& f : fs::directory_iterator(data())) fs::remove_all(f.path());
    for (const auto& other : c.other_libraries) make_db(other);
    init();
    ASSERT_TRUE(vector_db::set_selected_libraries(c.selected_before).ok());
    const fs::path a = write_paper("a.pdf", kTitle, 1);
    auto r = imp::import_pdf_file_list_complete(request({a.string()}), deps());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*vector_db::get_selected_libraries(), c.selected_after);
  }
}

// The library is marked deleted as soon as a.pdf is stored. The run must notice this before it
// starts on b.pdf, and it answers with the same error as a cancelled task.
TEST_F(ImportRun, ADeletedLibraryEndsTheRunBeforeItsNextPdf) {
  const fs::path a = write_paper("a.pdf", kTitle, 1);
  const fs::path b = write_paper("b.pdf", "Protein Folding Pathways Observed by Force Spectroscopy", 2);
  host_.on_event = [](const std::string& payload) {
    if (EventHost::message_of(payload) == "Stored PDF 1/2: a.pdf") vector_db::mark_library_deleted("papers");
  };
  auto r = imp::import_pdf_file_list_complete(request({a.string(), b.string()}), deps());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Import cancelled");
  EXPECT_FALSE(host_.saw("Parsing PDF 2/2: b.pdf..."));
}

// The event that chunks were created comes just before embedding, so the pause takes hold with the
// text read and nothing stored. A paused run has to keep listening for a cancel, or it would wait
// for ever.
TEST_F(ImportRun, PauseHoldsTheRunAndCancelWhilePausedEndsIt) {
  const fs::path a = write_paper("a.pdf", kTitle, 1);
  const std::string task = register_task("pause");
  auto registry = library::import::task::import_task_manager();
  host_.on_event = [&](const std::string& payload) {
    if (EventHost::message_of(payload).rfind("Created ", 0) == 0) registry->pause_task(task);
  };
  // The run blocks while it is paused, so it needs a thread of its own. The test thread then
  // watches the task's status and sends the cancel.
  auto running = std::async(std::launch::async,
                            [&] { return imp::import_pdf_file_list_complete(request({a.string()}, task), deps()); });
  // Paused at the check before embedding: nothing is stored until the
  // cancel, which ends the run.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       registry->get_task(task)->status.kind != library::import::task::ImportTaskStatus::Kind::Paused;) {
    // The limit turns a run that never pauses into a failure of this check and not an endless
    // loop.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(vtest::query_int(db(), "SELECT COUNT(*) FROM document_metadata"), 0);
  registry->cancel_task(task);
  auto r = running.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Import cancelled");
  EXPECT_EQ(vtest::query_int(db(), "SELECT COUNT(*) FROM document_metadata"), 0);
}

// The test only makes up an id and does not register it. The run has to create the task, mark it
// completed and finish it, so that the library no longer counts as importing and the task's flags
// are gone.
TEST_F(ImportRun, ATaskTheRunRegisteredItselfIsSettledWhenItEnds) {
  const fs::path a = write_paper("a.pdf", kTitle, 1);
  const std::string task = settle_later(unique_task("fallback"));
  auto r = imp::import_pdf_file_list_complete(request({a.string()}, task), deps());
  ASSERT_TRUE(r.ok()) << r.error();
  auto registry = library::import::task::import_task_manager();
  auto record = registry->get_task(task);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->status.kind, library::import::task::ImportTaskStatus::Kind::Completed);
  EXPECT_FALSE(registry->has_active_import_for_library("papers"));
  EXPECT_FALSE(registry->task_flags(task).has_value());
}

}  // namespace

// ------------------------------------------------------------ mends

TEST_F(ImportRun, ACancelTheEmbeddingNoticesEndsTheIncrementalRunWithoutAFailure) {
  // An incremental run normally records an embedding error and goes on with the next PDF. Here the
  // error comes from a cancel, so the run must end instead, with no failure entry and without
  // touching b.pdf.
  const fs::path a = write_paper("a.pdf", kTitle, 1);
  const fs::path b = write_paper("b.pdf", "Protein Folding Pathways Observed by Force Spectroscopy", 2);
  const std::string task = register_task("cancel-in-embedding", "papers", true);
  auto registry = library::import::task::import_task_manager();
  auto d = deps();
  // The embedding reads the flag itself and answers as it does on a cancel.
  d.embed = [&](const std::vector<std::string>&, const app::AppHandle&,
                const std::optional<std::string>&) -> platform::Result<std::vector<::embedding::Vector>> {
    // The flag is set before the error is returned, so by the time the run sees the failure the
    // task is already cancelled.
    registry->cancel_task(task);
    return platform::err("Import cancelled");
  };
  auto r = imp::import_pdf_file_list_complete(request({a.string(), b.string()}, task, true), d);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Import cancelled");
  EXPECT_TRUE(failed_entries(library_dir()).empty()) << "a cancel is not the PDF's failure";
  EXPECT_FALSE(host_.saw("Parsing PDF 2/2: b.pdf..."));
  EXPECT_EQ(vtest::query_int(db(), "SELECT COUNT(*) FROM document_metadata"), 0);
}

// A shorter name or an earlier place in the path order gives a new copy no claim on the document.
// As long as the indexed file exists and is unchanged, it keeps its row, its id p-0 and its
// summary.
TEST_F(ImportRun, ANewByteCopyLeavesTheIndexedDocumentWhoseFileIsStillThere) {
  const std::string bytes = textpdf::paper(kTitle, 1);
  const fs::path original = write_pdf("the-original-paper.pdf", bytes);
  ASSERT_TRUE(imp::import_pdf_file_list_complete(request({original.string()}), deps()).ok());
  // The copy's name is shorter, and it comes first in path order.
  const fs::path copy = write_pdf("a.pdf", bytes);
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    bool incremental;
  } cases[] = {{"the folder's new PDFs", {copy.string()}, true},
               {"the whole folder", {copy.string(), original.string()}, false}};
  // The second case runs on what the first one left behind. The duplicate log must still hold
  // exactly one entry, so recording the same copy again may not add another.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = imp::import_pdf_file_list_complete(request(c.paths, std::nullopt, c.incremental), deps());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(vtest::query_text(db(), "SELECT group_concat(document_id || ' ' || file_path) FROM document_metadata"),
              "p-0 the-original-paper.pdf");
    auto info = platform::json::parse(summaries_text(library_dir()));
    ASSERT_TRUE(info.ok());
    EXPECT_NE(info->find("the-original-paper.pdf"), nullptr);
    EXPECT_EQ(info->find("a.pdf"), nullptr);
    auto dups = duplicate_entries(library_dir());
    ASSERT_EQ(dups.size(), 1u);
    EXPECT_EQ(dups[0].path, "a.pdf");
    EXPECT_EQ(dups[0].represented_by, "the-original-paper.pdf");
  }
}

TEST_F(ImportRun, APdfWhoseNameIsNotUtf8IsImportedFromTheFolderAndFromThePendingList) {
  // The byte E9 followed by a full stop is not valid UTF-8. The name can be used as a path but
  // cannot be shown as text unchanged.
  const std::string name = "caf\xe9.pdf";
  struct Case {
    const char* library;
    bool pending_list;  // the folder's new PDFs, as the background task imports them
  } cases[] = {{"folder", false}, {"pending", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    const fs::path dir = folder() / c.library;
    write_paper(std::string(c.library) + "/a.pdf", kTitle, 1);
    auto req = request({}, std::nullopt, false, c.library);
    req.directory_path = dir.string();
    // The first import, with a.pdf alone, creates the library and stores its root. The pending
    // list used below needs that root to know which folder to look in.
    ASSERT_TRUE(imp::import_directory(req, std::nullopt, deps()).ok());
    write_paper(std::string(c.library) + "/" + name, "Protein Folding Pathways Observed by Force Spectroscopy", 2);

    // The error is only a starting value. Both branches assign the real result before it is read.
    platform::Result<std::vector<types::ImportResult>> r = platform::err("not run");
    if (c.pending_list) {
      auto pending = import_state::list_pending_pdf_files_for_library(c.library);
      ASSERT_TRUE(pending.ok()) << pending.error();
      // The pending files are compared byte by byte in native form. A list with the byte already
      // replaced would name a file that does not exist, and the import could not open it.
      ASSERT_EQ(*pending, (std::vector<std::string>{(dir / name).native()}));
      req.pdf_paths = *pending;
      req.incremental = true;
      r = imp::import_pdf_file_list_complete(req, deps());
    } else {
      r = imp::import_directory(req, std::nullopt, deps());
    }
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 1u);
    // Only the answer replaces the bad byte, with U+FFFD. The import itself still worked on the
    // real name, as the two stored documents show.
    EXPECT_EQ((*r)[0].file_path, (dir / "caf\uFFFD.pdf").string()) << "answers show the name as text";
    EXPECT_EQ(vtest::query_int(db(c.library), "SELECT COUNT(*) FROM document_metadata"), 2);
    EXPECT_TRUE(failed_entries(library_dir(c.library)).empty());
    auto after = import_state::list_pending_pdf_paths_for_library(c.library);
    ASSERT_TRUE(after.ok()) << after.error();
    // An empty list shows that the stored row is matched to the real file again. Otherwise the PDF
    // would be offered for import after every run.
    EXPECT_TRUE(after->empty());
  }
}

TEST_F(ImportRun, ASummaryLeftUnwrittenByAKilledRunIsWrittenByTheNextOne) {
  namespace ij = library::info_json;
  const fs::path a = write_paper("a.pdf", kTitle, 1);
  ASSERT_TRUE(imp::import_pdf_file_list_complete(request({a.string()}), deps()).ok());
  EXPECT_EQ(vtest::query_int(db(), "SELECT COUNT(*) FROM import_pending_summaries"), 0)
      << "a finished run keeps no summary in the database";
  // The summary is copied out of info.json while it is still as the import wrote it. Both cases
  // below build their starting state from it.
  const auto written = ij::parse_summary_map(summaries_text(library_dir()))->at("a.pdf");

  // What a kill between the document's store and its summary leaves: the
  // summary kept with the document, info.json without it (or with it, and
  // enriched since, when the kill came a moment later).
  ij::DocumentSummary enriched = written;
  enriched.cited_by_count = 7;
  struct Case {
    const char* what;
    std::optional<ij::DocumentSummary> in_file;
    ij::DocumentSummary after;
  } cases[] = {{"never written", std::nullopt, written}, {"written and enriched", enriched, enriched}};
  const fs::path b = write_paper("b.pdf", "Protein Folding Pathways Observed by Force Spectroscopy", 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The row is put in by hand for p-0 and holds the summary as the import wrote it, without the
    // citation count that the second case has in the file.
    vtest::exec(db(), "INSERT INTO import_pending_summaries (document_id, member) VALUES ('p-0', '" +
                          ij::summary_member_json("a.pdf", written) + "')");
    // The entry is erased first and then put back only if the case wants it, so each case starts
    // from a known file, whatever the case before left in it.
    ASSERT_TRUE(ij::update_summaries("papers", [&](ij::SummaryMap& m) {
                  m.erase("a.pdf");
                  if (c.in_file) m.emplace("a.pdf", *c.in_file);
                }).ok());
    // In the first case b.pdf is new. In the second both PDFs are indexed and unchanged, so the
    // kept summary has to be dealt with even by a run that imports nothing.
    auto r = imp::import_pdf_file_list_complete(request({a.string(), b.string()}), deps());
    ASSERT_TRUE(r.ok()) << r.error();
    auto now = ij::parse_summary_map(summaries_text(library_dir()));
    ASSERT_TRUE(now.ok()) << now.error();
    // A missing entry is filled from the database, but an existing one wins. Overwriting it would
    // lose the citation count of 7 that was added after the import.
    EXPECT_EQ(now->at("a.pdf"), c.after);
    EXPECT_EQ(now->count("b.pdf"), 1u);
    // The kept row must be gone in both cases, including the one where info.json already had the
    // entry and nothing was written from it.
    EXPECT_EQ(vtest::query_int(db(), "SELECT COUNT(*) FROM import_pending_summaries"), 0);
  }
}
