// The list import: a list of PDF files becomes library documents, one PDF at
// a time. For each PDF: is it complete, a copy of another, already indexed?
// Then its page texts, title and abstract, chunks and vectors, and one
// transaction that replaces the document, followed by its summary in
// info.json and that summary's OpenAlex enrichment; once all are in, the
// library's journals are ranked. A PDF that fails is written to the
// failed-import log and the run goes on; cancellation, a failed store and a
// failed info.json write end the run. Every committed document is durable on
// its own.

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "library/admission.h"
#include "library/common.h"
#include "library/documents.h"
#include "library/import_state.h"
#include "library/info_json.h"
#include "library/import/enrichment.h"
#include "library/import/import.h"
#include "pdf_import/paths.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "utils/path_security.h"
#include "app/app_log.h"
#include "vector_db/library_paths.h"
#include "vector_db/lock_order.h"
#include "vector_db/storage.h"
#include "vector_db/vector_db.h"

namespace library::import {

namespace fs = std::filesystem;
using platform::err;
using platform::Result;
using types::ImportResult;
namespace common = library::common;
namespace import_state = library::import_state;
using Clock = std::chrono::steady_clock;
using library::import::task::ImportTaskManager;
using library::import::task::ImportTaskStatus;
using library::import::task::TaskFlags;
using app::app_log::stderr_line;

Result<std::vector<::embedding::Vector>> ImportDeps::default_embed(const std::vector<std::string>& texts,
                                                                   const app::AppHandle& app,
                                                                   const std::optional<std::string>& task_id) {
  return ::embedding::generate_embeddings_batch_with_progress(texts, kEmbeddingGroup, &app, task_id);
}

namespace {

std::string quoted(const std::string& s) { return platform::fs::debug_quote(s); }

std::uint64_t ms_since(Clock::time_point t) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// "{i}/{n}" of a PDF's messages.
std::string of_n(std::size_t i, std::size_t n) { return std::to_string(i + 1) + "/" + std::to_string(n); }

// A PDF that passed admission.
struct Admitted {
  common::PdfFingerprint fingerprint;
  std::string document_id;
  std::string name;  // the file name in messages
  bool new_document = false;  // the id was reserved for this PDF
};

// The page texts, chunks and full text of one PDF.
struct PdfText {
  std::vector<std::string> pages;
  std::optional<std::string> first_page_title;  // page 1's display title
  // The plain extractor's page 1 (or its error) from the same pass; nothing
  // when the page-text step did not read it.
  std::optional<Result<std::vector<std::string>>> plain_first_page;
  // The Info dictionary's title when it came with the page texts.
  std::optional<TimedStep<std::optional<std::string>>> embedded_title;
  std::vector<chunking::Chunk> chunks;
  std::string full_text;
};

// What a step of one PDF decided: go on with this PDF, go on with the next
// PDF, or end the run with an error.
struct Step {
  enum class Kind { Continue, NextPdf, End } kind = Kind::Continue;
  std::string error;
  static Step next_pdf() { return {Kind::NextPdf, {}}; }
  static Step end(std::string e) { return {Kind::End, std::move(e)}; }
};

// A page-text job started before its PDF's turn, with the file's size and
// time then: a file that changed since is read again at its turn.
struct StartedAhead {
  PageTextsJob job;
  std::optional<platform::fs::Metadata> stat;
};

// A PDF whose title waits for the OCR of its cover. The OCR runs off the
// importing thread, so the next PDFs are read and embedded meanwhile; the
// sources the title choice already asked keep their answers, and the choice
// is made again with them and the OCR's text once it is in.
struct PendingTitle {
  std::optional<TimedStep<std::optional<std::string>>> embedded_title;
  std::optional<TimedStep<std::vector<std::string>>> plain_page_texts;
  platform::runtime::OneShot<std::shared_ptr<Result<TimedStep<std::string>>>> cover_ocr;
};

// A PDF read and embedded, waiting for its turn to be stored. PDFs are
// stored in path order, so a PDF whose title waits for its cover OCR holds
// the commits of those after it (not their reading or embedding): the
// library's rows, the run's results and the progress stay in that order.
struct Embedded {
  std::size_t i = 0;
  std::string path;
  Admitted pdf;
  PdfText text;
  std::vector<vector_db::VectorChunk> stored;
  std::string title;
  std::optional<std::string> abstract;
  std::shared_ptr<PendingTitle> pending;  // set while the cover OCR runs
  bool figures_started = false;           // its figure job runs while it waits
};

bool same_file_state(const std::optional<platform::fs::Metadata>& a, const std::optional<platform::fs::Metadata>& b) {
  return a && b && a->size == b->size && a->mtime_sec == b->mtime_sec && a->mtime_nsec == b->mtime_nsec &&
         a->device == b->device && a->inode == b->inode;
}

std::optional<platform::fs::Metadata> file_state(const std::string& path) {
  auto m = platform::fs::metadata(path);
  if (!m) return std::nullopt;
  return *m;
}

class Run {
 public:
  Run(const ListImport& req, const ImportDeps& deps) : req_(req), deps_(deps) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  // Jobs started ahead for PDFs the run never reached are given up; figure
  // jobs still writing are waited for.
  ~Run() {
    for (auto& [i, started] : ahead_) give_up(started);
    // A cover OCR still running reads nothing of the run, but its step may
    // hold what the caller handed in: it ends before the run does.
    for (auto& ocr : covers_read_) (void)ocr.wait();
    finish_figure_jobs();
    remove_unstored_figures();
  }

  Result<std::vector<ImportResult>> run(const std::optional<TaskFlags>& given_flags);

  // Whether this run registered its task itself (the caller had not).
  bool registered_task() const { return registered_task_; }
  bool cancelled() const { return flags_ && flags_->cancel->get(); }

 private:
  Result<void> set_up();
  Result<void> import_one(std::size_t i, const std::string& path);
  Result<void> end_of_run();

  std::optional<Admitted> admit(std::size_t i, const std::string& path);
  // The stored fingerprint of a PDF the library holds unchanged; nothing
  // when the file must be read.
  std::optional<common::PdfFingerprint> stored_unchanged(const std::string& path);
  std::optional<PdfText> read_text(std::size_t i, const std::string& path, const Admitted& pdf);
  // The page-text job of PDF i (started ahead, or now), after starting those
  // of the PDFs after it that the library does not hold, up to the run's
  // number of page-text jobs at once.
  PageTextsJob page_texts_of(std::size_t i, const std::string& path);
  PageTextsJob start_page_texts(const std::string& path);
  // The most page-text jobs at once: the caller's number, else twice as
  // many as there are PDF workers (at least 1).
  std::size_t most_page_text_jobs() const {
    return std::max<std::size_t>(1, deps_.page_text_jobs.value_or(2 * parallel_page_text_jobs()));
  }
  // Gives up the job started ahead for PDF i, if any (its PDF was skipped).
  void drop_ahead(std::size_t i);
  static void give_up(StartedAhead& started) {
    if (started.job.cancel) started.job.cancel();
  }
  // The title and abstract of the PDF, or, when they wait for its cover
  // OCR, that OCR started and the title left to finish_title.
  void title_and_abstract(Embedded& pdf);
  TitleSources title_sources(const Embedded& pdf, PendingTitle& memo, bool ocr_at_hand);
  void finish_title(Embedded& pdf);
  // Stores the waiting PDFs in order, as far as their titles are known;
  // with `wait`, waits for the first one's OCR (and so on to the last).
  // More than kMostWaiting PDFs waiting are not read further ahead: the
  // first one's OCR is waited for.
  Result<void> commit_waiting(bool wait);
  Step embed(std::size_t i, const std::string& path, const Admitted& pdf, std::vector<chunking::Chunk> chunks,
             std::vector<vector_db::VectorChunk>& stored);
  Step commit(std::size_t i, const std::string& path, const Admitted& pdf, const PdfText& text,
              const std::string& title, const std::optional<std::string>& abstract,
              std::vector<vector_db::VectorChunk> stored, bool figures_started);

  // Waits while the task is paused; false when it is (or becomes) cancelled.
  bool wait_while_paused_unless_cancelled() const;
  void emit(const std::string& stage, const std::string& message, std::optional<std::uint64_t> current,
            std::optional<std::uint64_t> total, float progress) const;
  void emit_pdf(std::size_t i, const std::string& stage, const std::string& message, float progress) const {
    emit(stage, message, i + 1, n_, progress);
  }
  void log(const std::string& message) const;
  void record_failure(const std::string& path, const std::string& reason) {
    // A deleted library gets no side files back; the run ends at its next PDF.
    if (library_deleted()) return;
    (void)import_state::record_failed_import(req_.library_name, path, reason, root_text_);
  }
  // The admission index, read on first need; nothing (and the reason in
  // index_error_) when it cannot be read, and then the next PDF tries again.
  library::admission::AdmissionIndex* index();
  // Whether the library was deleted, here or by another process. A deletion
  // seen from outside is taken into this process's registry as well, and
  // cancels the task, so the run ends as a cancelled one.
  bool library_deleted();
  // Moves summaries that earlier imports stored with their documents but
  // never wrote (a kill between the two) into info.json.
  void write_pending_summaries();
  void forget_written_summaries();
  // The PDF's embedded figures into the document's figure folder. The job
  // runs while the run goes on with the next PDFs (it only gets written
  // down). The jobs queue with the page texts read ahead, so the run keeps
  // as many going as those can hold the workers up, four per PDF worker,
  // before it waits for the oldest; it waits for them all before it ends,
  // so every figure folder is written when the import answers.
  // The folder the job writes, when one started.
  std::optional<fs::path> extract_figures(const std::string& path, const std::string& document_id);
  // The figure jobs of new documents held behind an earlier PDF's cover OCR
  // start while they wait: they need the file and the id, not the row. The
  // folder of one that is never stored is removed once its job is done.
  void extract_figures_of_held_pdfs();
  void remove_unstored_figures();
  std::map<std::string, fs::path> figures_before_store_;  // by document id
  void finish_oldest_figure_job();
  void finish_figure_jobs() {
    while (!figure_jobs_.empty()) finish_oldest_figure_job();
  }
  struct FigureJob {
    std::string document_id;
    platform::runtime::OneShot<std::shared_ptr<Result<TimedStep<std::uint32_t>>>> done;
  };
  std::deque<FigureJob> figure_jobs_;
  float parsing_base(std::size_t i) const { return 0.1f + 0.3f * static_cast<float>(i) / static_cast<float>(n_); }
  float embedding_base(std::size_t i) const { return 0.35f + 0.55f * static_cast<float>(i) / static_cast<float>(n_); }

  const ListImport& req_;
  const ImportDeps& deps_;
  Clock::time_point started_ = Clock::now();
  std::shared_ptr<ImportTaskManager> registry_ = library::import::task::import_task_manager();
  std::optional<TaskFlags> flags_;
  bool registered_task_ = false;

  std::vector<std::string> paths_;
  std::size_t n_ = 0;
  fs::path root_;
  std::string root_text_;
  fs::path db_path_;
  std::string prefix_;
  std::optional<enrichment::FolderImportChunkPolicyGuard> guard_;
  std::vector<ImportResult> results_;
  std::unordered_map<std::string, std::string> seen_fingerprints_;
  // Why the run ends, when the stores admission had to make first ended it.
  std::optional<std::string> ended_;
  std::optional<fs::path> info_json_;

  // One import per library: held from set-up to the end of the run.
  std::optional<vector_db::storage::ImportLock> lock_;
  // The run's connection for reservations and stores, held with the lock.
  std::optional<vector_db::storage::ImportWriter> writer_;
  // The database file as set-up found it; another file there, or none, means
  // the library was deleted by someone else.
  std::optional<vector_db::storage::FileIdentity> db_identity_;
  // The library's documents for admission, read at the first PDF.
  std::optional<library::admission::AdmissionIndex> index_;
  std::string index_error_;
  // Documents whose summaries info.json holds since their store.
  std::vector<std::string> summaries_written_;
  // Page-text jobs started before their PDFs' turns, by position.
  std::map<std::size_t, StartedAhead> ahead_;
  // PDFs embedded and not yet stored, in path order.
  std::deque<Embedded> waiting_;
  // Every cover OCR the run started.
  std::vector<platform::runtime::OneShot<std::shared_ptr<Result<TimedStep<std::string>>>>> covers_read_;
};

// PDFs embedded and held while an earlier one's cover OCR runs, at most.
constexpr std::size_t kMostWaiting = 64;

void Run::emit(const std::string& stage, const std::string& message, std::optional<std::uint64_t> current,
               std::optional<std::uint64_t> total, float progress) const {
  types::ImportProgress p{stage, message, progress, current, total};
  if (req_.task_id) registry_->update_progress(*req_.task_id, p);
  std::string payload;
  types::write_json(payload, p);
  req_.app.emit("import-progress", payload);
}

void Run::log(const std::string& message) const {
  app::app_log::app_log("[IMPORT " + std::to_string(ms_since(started_)) + "ms] " + message);
  std::fflush(stderr);
}

bool Run::wait_while_paused_unless_cancelled() const {
  if (!flags_) return true;
  if (flags_->cancel->get()) return false;
  while (flags_->pause->get()) {
    if (flags_->cancel->get()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return !flags_->cancel->get();
}

Result<std::vector<ImportResult>> Run::run(const std::optional<TaskFlags>& given_flags) {
  stderr_line("[import_pdf_file_list_complete] " + std::to_string(req_.pdf_paths.size()) +
              " file(s), library_name=" + quoted(req_.library_name));
  log("Starting import process");
  log(pdf_import::paths::pdfium_resolve_status());
  emit("scanning", "Scanning directory for PDF files...", std::nullopt, std::nullopt, 0.0f);

  paths_ = req_.pdf_paths;
  std::sort(paths_.begin(), paths_.end());
  n_ = paths_.size();

  std::error_code ec;
  root_ = fs::canonical(req_.directory_path, ec);
  if (ec) return err("Cannot access library folder: " + platform::fs::os_error_text(ec.value()));
  root_text_ = vector_db::library_paths::path_to_text_lossy(root_);

  const std::string found = "Found " + std::to_string(n_) + " PDF file(s)";
  log(found);
  emit("scanning", found, n_, n_, 0.05f);

  if (!req_.task_id) {
    stderr_line("[CANCEL] import_pdf_file_list_complete: task_id=None (cancel checks disabled for this import)");
  } else {
    const std::string& id = *req_.task_id;
    if (!registry_->get_task(id)) {
      stderr_line("[CANCEL] import_pdf_file_list_complete: task_id " + quoted(id) +
                  " not registered (fallback path), creating task so cancel works");
      auto created =
          registry_->create_task(id, req_.directory_path, req_.document_id_prefix, req_.library_name, req_.incremental);
      if (!created) return created.take_error();
      registered_task_ = true;
      flags_ = *created;
    } else {
      flags_ = given_flags ? given_flags : registry_->task_flags(id);
    }
    const bool is_cancelled = cancelled();
    stderr_line("[CANCEL] import_pdf_file_list_complete: task_id=" + quoted(id) +
                ", is_cancelled=" + (is_cancelled ? "true" : "false") + " (before processing PDFs)");
    if (is_cancelled) {
      stderr_line("[IMPORT] Task " + id + " cancelled before processing PDFs");
      return err("Import cancelled");
    }
  }

  if (paths_.empty()) return err("No PDF files to import");
  Result<void> done = set_up();
  for (std::size_t i = 0; done && i < n_; ++i) done = import_one(i, paths_[i]);
  if (done) done = commit_waiting(/*wait=*/true);
  finish_figure_jobs();
  remove_unstored_figures();
  // On every way out: the summaries info.json holds now leave the database.
  forget_written_summaries();
  if (done) done = end_of_run();
  if (!done) return done.take_error();
  return std::move(results_);
}

Result<void> Run::set_up() {
  VORELLE_TRY(vector_db::create_library(req_.library_name));
  auto data_dir = app::get_app_data_dir();
  if (!data_dir) return err(app::kAppDataDirNotSet);
  // The registered handle's file: "default" may live in the legacy
  // vector_db.sqlite, and documents stored anywhere else would be invisible.
  auto registered = vector_db::get_library_db_path(req_.library_name);
  db_path_ = registered ? *registered : vector_db::library_db_path(*data_dir, req_.library_name);

  auto lock = vector_db::storage::ImportLock::try_acquire(db_path_);
  if (!lock) return lock.take_error();
  if (!*lock) {
    // Waiting would hold a worker for as long as the other import runs, only
    // to find its PDFs indexed; the caller hears at once instead.
    return err("Another import into library '" + req_.library_name + "' is running; try again when it has finished");
  }
  lock_ = std::move(*lock);
  writer_.emplace(db_path_);

  auto stored_prefix = vector_db::storage::get_library_kv(db_path_, "import_document_id_prefix");
  if (!stored_prefix) return stored_prefix.take_error();
  if (*stored_prefix && !(*stored_prefix)->empty()) {
    prefix_ = **stored_prefix;
  } else {
    VORELLE_TRY(vector_db::storage::set_library_kv(db_path_, "import_document_id_prefix", req_.document_id_prefix));
    prefix_ = req_.document_id_prefix;
  }
  // A prefix stored by an earlier version that checked nothing.
  VORELLE_TRY(check_document_id_prefix(prefix_));

  VORELLE_TRY(vector_db::storage::set_library_root(db_path_, root_text_));
  // The guard exists before the flag and the append mode, so every way out
  // of the run from here on ends both.
  guard_.emplace(req_.library_name, db_path_);
  VORELLE_TRY(vector_db::storage::set_folder_import_in_progress(db_path_, true));
  {
    auto manager = vector_db::get_vector_db_manager();
    std::shared_lock lock(manager->lock);
    vector_db::lock_order::Hold mark(vector_db::lock_order::Rank::Registry, vector_db::lock_order::Mode::Read);
    auto it = manager->libraries.find(req_.library_name);
    if (it == manager->libraries.end()) return err("Library '" + req_.library_name + "' not in manager after create");
    VORELLE_TRY(it->second.prepare_for_folder_import_append());
  }
  db_identity_ = vector_db::storage::file_identity(db_path_);
  write_pending_summaries();
  emit("parsing", "Processing " + std::to_string(n_) + " PDF file(s)...", std::nullopt, n_, 0.1f);
  return {};
}

library::admission::AdmissionIndex* Run::index() {
  if (!index_) {
    auto loaded = library::admission::AdmissionIndex::load(db_path_);
    if (!loaded) {
      index_error_ = loaded.error();
      return nullptr;
    }
    index_ = std::move(*loaded);
  }
  return &*index_;
}

bool Run::library_deleted() {
  if (vector_db::is_library_deleted(req_.library_name)) return true;
  if (!db_identity_ || vector_db::storage::file_identity(db_path_) == db_identity_) return false;
  vector_db::forget_library_deleted_elsewhere(req_.library_name);
  if (flags_) flags_->cancel->set(true);
  return true;
}

void Run::write_pending_summaries() {
  auto pending = vector_db::storage::pending_summaries(db_path_);
  if (!pending || pending->empty()) return;
  std::vector<std::string> members, ids;
  for (auto& [id, member] : *pending) {
    ids.push_back(std::move(id));
    members.push_back(std::move(member));
  }
  auto written = library::info_json::add_missing_summary_members(req_.library_name, members);
  if (!written) {
    log("Could not write the summaries of earlier imports: " + written.error());
    return;
  }
  info_json_ = std::move(*written);
  (void)vector_db::storage::forget_pending_summaries(db_path_, ids);
}

Result<void> Run::import_one(std::size_t i, const std::string& path) {
  // What became ready while the last PDF was read is stored first, as the
  // run would have stored it before it came to this PDF.
  VORELLE_TRY(commit_waiting(/*wait=*/false));
  if (req_.incremental) std::this_thread::yield();
  if (req_.task_id) {
    const bool is_cancelled = cancelled();
    if (i == 0) {
      stderr_line("[CANCEL] before PDF 1: task_id=" + quoted(*req_.task_id) +
                  ", is_cancelled=" + (is_cancelled ? "true" : "false"));
    }
    if (is_cancelled) {
      stderr_line("[IMPORT] Task " + *req_.task_id + " cancelled, exiting before PDF " + std::to_string(i + 1));
      return err("Import cancelled");
    }
  }
  if (library_deleted()) {
    stderr_line("[IMPORT] library " + quoted(req_.library_name) + " deleted; exiting before PDF " +
                std::to_string(i + 1));
    return err("Import cancelled");
  }
  if (flags_ && !wait_while_paused_unless_cancelled()) {
    stderr_line("[IMPORT] Task " + *req_.task_id + " cancelled while paused");
    return err("Import cancelled");
  }

  std::optional<Admitted> pdf = admit(i, path);
  if (ended_) return err(*ended_);
  if (!pdf) {
    drop_ahead(i);
    return {};
  }
  std::optional<PdfText> text = read_text(i, path, *pdf);
  if (!text) return {};
  Embedded item;
  item.i = i;
  item.path = path;
  item.pdf = std::move(*pdf);
  item.text = std::move(*text);
  title_and_abstract(item);

  if (!wait_while_paused_unless_cancelled()) return err("Import cancelled");

  Step embedded = embed(i, path, item.pdf, std::move(item.text.chunks), item.stored);
  if (embedded.kind == Step::Kind::End) return err(embedded.error);
  if (embedded.kind == Step::Kind::NextPdf) return {};

  waiting_.push_back(std::move(item));
  return commit_waiting(/*wait=*/false);
}

Result<void> Run::commit_waiting(bool wait) {
  while (!waiting_.empty()) {
    Embedded& first = waiting_.front();
    if (first.pending) {
      if (!wait && waiting_.size() <= kMostWaiting && !first.pending->cover_ocr.wait_for(std::chrono::milliseconds(0))) {
        extract_figures_of_held_pdfs();
        return {};
      }
      finish_title(first);
    }
    Embedded item = std::move(first);
    waiting_.pop_front();
    Step committed = commit(item.i, item.path, item.pdf, item.text, item.title, item.abstract, std::move(item.stored),
                            item.figures_started);
    if (committed.kind == Step::Kind::End) return err(committed.error);
  }
  return {};
}

// ------------------------------------------------------------ admission

std::optional<Admitted> Run::admit(std::size_t i, const std::string& path) {
  // Paths keep their own bytes, so a name that is not UTF-8 still opens; log
  // lines show them as text.
  const std::string shown = platform::text::utf8_lossy(path);
  std::optional<common::PdfFingerprint> settled = stored_unchanged(path);
  auto ready = settled ? Result<common::PdfFingerprint>(std::move(*settled))
                       : common::validate_pdf_ready(path, deps_.readiness_wait);
  if (!ready) {
    log("Skipping PDF " + of_n(i, n_) + " until it is ready: " + shown + " (" + ready.error() + ")");
    // A file still being written stays pending for a later import.
    if (!common::readiness_error_means_still_writing(ready.error())) record_failure(path, ready.error());
    return std::nullopt;
  }
  common::PdfFingerprint fp = std::move(*ready);

  auto record_duplicate = [&](const std::string& represented_by) {
    if (library_deleted()) return;
    auto r = import_state::record_duplicate_import(req_.library_name, path, represented_by, fp.fingerprint, root_text_);
    if (!r) log("Could not persist duplicate PDF state " + shown + ": " + r.error());
    (void)import_state::remove_failed_imports_for_paths(req_.library_name, {path});
  };

  library::admission::AdmissionIndex* known = index();
  if (auto seen = seen_fingerprints_.find(fp.fingerprint); seen != seen_fingerprints_.end()) {
    const std::string earlier = seen->second;
    // The earlier copy may still wait for its turn to be stored (behind a
    // cover OCR): its store decides whether this copy is a duplicate, so it
    // is made first, as it would have been before this PDF was reached.
    if (std::any_of(waiting_.begin(), waiting_.end(), [&](const Embedded& e) { return e.path == earlier; })) {
      if (auto stored = commit_waiting(/*wait=*/true); !stored) {
        ended_ = stored.error();
        return std::nullopt;
      }
    }
    if (known && known->has_current_copy(path, fp.fingerprint)) {
      auto state = known->index_state(path, fp);
      if (state && state->kind != common::PdfIndexState::Kind::NotIndexed) {
        auto purged = library::documents::purge_library_document_from_index(req_.library_name, state->document_id,
                                                                            "[deduplicate_pdf_import]");
        if (purged) {
          known->removed(state->document_id);
        } else {
          log("Could not remove duplicate PDF index " + shown + ": " + purged.error());
        }
      }
      log("Skipping byte-identical PDF " + shown + " (already represented by " + platform::text::utf8_lossy(earlier) +
          ")");
      record_duplicate(earlier);
      return std::nullopt;
    }
    log("Retrying byte-identical PDF " + shown + " because the earlier copy " + platform::text::utf8_lossy(earlier) +
        " was not committed");
    seen->second = path;
  }

  // A PDF no document names yet is a newcomer: when the library holds its
  // content under another file that is still there, that document stays and
  // the newcomer is its duplicate, whichever path is shorter.
  if (known) {
    if (auto copy = known->indexed_copy(path, fp.fingerprint, !known->is_indexed(path))) {
      log("Skipping byte-identical PDF " + shown + " (already indexed as " + *copy + ")");
      record_duplicate(*copy);
      return std::nullopt;
    }
  }
  seen_fingerprints_[fp.fingerprint] = path;

  auto state = known ? known->index_state(path, fp) : Result<common::PdfIndexState>(err(index_error_));
  if (!state) {
    log("Skipping PDF " + of_n(i, n_) + ": " + shown + " (index state error: " + state.error() + ")");
    record_failure(path, "index state error: " + state.error());
    return std::nullopt;
  }
  std::string document_id;
  switch (state->kind) {
    case common::PdfIndexState::Kind::Unchanged:
      return std::nullopt;  // indexed in its current form
    case common::PdfIndexState::Kind::Changed:
      document_id = state->document_id;
      break;
    case common::PdfIndexState::Kind::NotIndexed: {
      // Reserving opens the database, which would make a deleted one anew.
      if (library_deleted()) return std::nullopt;
      auto reserved = writer_->reserve_document_id(prefix_);
      if (!reserved) {
        log("Skipping PDF " + of_n(i, n_) + ": " + shown + " (reserve id error: " + reserved.error() + ")");
        record_failure(path, "reserve id error: " + reserved.error());
        return std::nullopt;
      }
      document_id = std::move(*reserved);
      break;
    }
  }
  if (req_.task_id) registry_->set_current_document_id(*req_.task_id, document_id);

  auto name = common::file_name_bytes(path);
  std::string name_shown = name && platform::text::is_valid_utf8(*name) ? std::string(*name) : std::string("Unknown");
  return Admitted{std::move(fp), std::move(document_id), std::move(name_shown), state->kind == common::PdfIndexState::Kind::NotIndexed};
}

// A PDF the library holds with the size and time the file has now, and not
// so fresh that it may still be growing, passed the readiness test when it
// was stored; its stored fingerprint stands for it (as the index state would
// take it), so an unchanged folder is decided from one metadata read per
// file, without opening or hashing any of them.
std::optional<common::PdfFingerprint> Run::stored_unchanged(const std::string& path) {
  library::admission::AdmissionIndex* known = index();
  if (!known) return std::nullopt;
  return known->unchanged_file(path);
}

// ------------------------------------------------------------ page texts and chunks

std::optional<PdfText> Run::read_text(std::size_t i, const std::string& path, const Admitted& pdf) {
  const std::string at = of_n(i, n_) + ": " + pdf.name;
  const float p = parsing_base(i);
  const auto t0 = Clock::now();
  log("Starting PDF " + at);
  emit_pdf(i, "parsing", "Parsing PDF " + at + "...", p);
  emit_pdf(i, "parsing", "Extracting text from PDF " + at + "...", p + 0.01f);

  const auto t1 = Clock::now();
  auto job = page_texts_of(i, path).wait();

  auto give_up = [&](const std::string& first, const std::string& event, const std::string& second,
                     const std::string& reason) -> std::optional<PdfText> {
    log(first);
    emit_pdf(i, "parsing", event, p);
    log(second);
    record_failure(path, reason);
    return std::nullopt;
  };
  if (!job) {
    return give_up("Task join error for PDF " + at + " - " + job.error(), "PDF " + at + " task failed (skipping)",
                   "Skipping PDF " + at + " due to task error", "extract task join error");
  }
  // A job the run's cancel flag stopped is no failure of its PDF; the run
  // ends before the next PDF.
  if (!job->ok() && cancelled()) {
    log("Page texts of PDF " + at + " given up: the import was cancelled");
    return std::nullopt;
  }
  if (!job->ok()) {
    const utils::pdf::TimedPdfWorkError& e = job->error();
    switch (e.kind()) {
      case utils::pdf::TimedPdfWorkError::Kind::Panicked:
        return give_up("PANIC in extract_text_by_pages for PDF " + at + " - " + e.text(),
                       "PDF " + at + " caused a panic (skipping)", "Skipping PDF " + at + " due to panic",
                       e.to_import_reason());
      case utils::pdf::TimedPdfWorkError::Kind::TimedOut:
        return give_up(
            "TIMEOUT extracting text from PDF " + at + " - exceeded " + std::to_string(e.seconds()) + " seconds",
            "PDF " + at + " timed out (skipping)", "Skipping PDF " + at + " due to timeout", e.to_import_reason());
      case utils::pdf::TimedPdfWorkError::Kind::Failed:
      case utils::pdf::TimedPdfWorkError::Kind::SpawnFailed:
        return give_up("ERROR extracting text from PDF " + at + " - " + e.to_import_reason(),
                       "Error parsing PDF " + at + " (skipping)", "Skipping PDF " + at + " due to extraction error",
                       e.to_import_reason());
    }
  }

  PdfText text;
  text.pages = std::move(job->value().pages);
  text.first_page_title = std::move(job->value().first_page_title);
  text.embedded_title = std::move(job->value().embedded_title);
  if (auto& plain = job->value().plain_pages) {
    if (!*plain) {
      text.plain_first_page = plain->take_error();
    } else {
      std::vector<std::string> first;
      if (!plain->value().empty()) first.push_back(std::move(plain->value().front()));
      text.plain_first_page = std::move(first);
    }
  }
  std::size_t chars = 0;
  for (const auto& page : text.pages) chars += page.size();
  const std::string pages = std::to_string(text.pages.size());
  log("extract_text_by_pages COMPLETED for PDF " + at + " in " + std::to_string(ms_since(t1)) + "ms (" + pages +
      " pages, " + std::to_string(chars) + " chars)");
  emit_pdf(i, "parsing", "Text extracted from PDF " + at + " (" + pages + " pages)", p + 0.02f);
  log("PDF " + of_n(i, n_) + ": " + pages + " pages (by actual PDF boundaries)");
  log("Starting chunk_text for PDF " + at);
  emit_pdf(i, "parsing", "Chunking text from PDF " + at + "...", p + 0.03f);

  const auto t2 = Clock::now();
  text.chunks = chunk_document_pages(text.pages, pdf.document_id);
  const std::string count = std::to_string(text.chunks.size());
  log("chunk_text COMPLETED for PDF " + at + " in " + std::to_string(ms_since(t2)) + "ms (" + count + " chunks)");
  emit_pdf(i, "parsing", "Created " + count + " chunks from PDF " + at, p + 0.04f);
  log("PDF " + of_n(i, n_) + " COMPLETED: " + pdf.name + " (total time: " + std::to_string(ms_since(t0)) + "ms)");

  std::size_t total = chars + (text.pages.empty() ? 0 : 2 * (text.pages.size() - 1));
  text.full_text.reserve(total);
  for (std::size_t k = 0; k < text.pages.size(); ++k) {
    if (k > 0) text.full_text += "\n\n";
    text.full_text += text.pages[k];
  }
  return text;
}

PageTextsJob Run::start_page_texts(const std::string& path) {
  std::function<bool()> cancelled;
  if (flags_) cancelled = [flag = flags_->cancel] { return flag->get(); };
  return deps_.page_texts(path, deps_.page_text_limit, std::move(cancelled));
}

PageTextsJob Run::page_texts_of(std::size_t i, const std::string& path) {
  std::optional<PageTextsJob> mine;
  if (auto it = ahead_.find(i); it != ahead_.end()) {
    StartedAhead started = std::move(it->second);
    ahead_.erase(it);
    if (same_file_state(started.stat, file_state(path))) {
      mine = std::move(started.job);
    } else {
      give_up(started);
    }
  }
  if (!mine) mine = start_page_texts(path);
  // The next PDFs the library does not hold yet (known ones are mostly
  // unchanged and skipped), within the number of jobs at once. By default
  // twice as many as there are PDF workers: the pool runs as many at once
  // as it has workers and queues the rest, so a worker that finishes while
  // this thread embeds and stores a PDF takes the next one at once instead
  // of waiting for this thread to come round.
  const std::size_t at_once = most_page_text_jobs();
  for (std::size_t j = i + 1; j < n_ && j < i + at_once; ++j) {
    if (ahead_.count(j) || !index_ || index_->is_indexed(paths_[j])) continue;
    std::optional<platform::fs::Metadata> stat = file_state(paths_[j]);
    if (!stat || !stat->regular) continue;
    ahead_.emplace(j, StartedAhead{start_page_texts(paths_[j]), stat});
  }
  return std::move(*mine);
}

void Run::drop_ahead(std::size_t i) {
  auto it = ahead_.find(i);
  if (it == ahead_.end()) return;
  give_up(it->second);
  ahead_.erase(it);
}

// ------------------------------------------------------------ title and abstract

TitleSources Run::title_sources(const Embedded& pdf, PendingTitle& memo, bool ocr_at_hand) {
  const std::string& path = pdf.path;
  const PdfText& text = pdf.text;
  TitleSources sources;
  sources.page_title = text.first_page_title;
  sources.embedded_title = [this, &memo, &path, &text] {
    if (!memo.embedded_title) memo.embedded_title = text.embedded_title ? *text.embedded_title : deps_.embedded_title(path);
    return *memo.embedded_title;
  };
  // Page 1 of the plain extractor came with the page texts; only a step that
  // did not read it leaves another extraction to do.
  sources.plain_page_texts = [this, &memo, &path, &text]() -> TimedStep<std::vector<std::string>> {
    if (!memo.plain_page_texts) {
      if (!text.plain_first_page) {
        memo.plain_page_texts = deps_.plain_page_texts(path);
      } else if (!*text.plain_first_page) {
        memo.plain_page_texts = utils::pdf::TimedResult<std::vector<std::string>>(
            utils::pdf::TimedPdfWorkError::failed(text.plain_first_page->error()));
      } else {
        memo.plain_page_texts = utils::pdf::TimedResult<std::vector<std::string>>(text.plain_first_page->value());
      }
    }
    return *memo.plain_page_texts;
  };
  if (ocr_at_hand) {
    sources.cover_ocr = [&memo]() -> TimedStep<std::string> {
      std::shared_ptr<Result<TimedStep<std::string>>> joined = memo.cover_ocr.wait();
      if (!*joined) return platform::err(joined->error());
      return **joined;
    };
  } else {
    // Asked for only when nothing else gave a plausible title: the OCR then
    // starts, and the choice is made again once it is in.
    sources.cover_ocr = [this, &memo, path]() -> TimedStep<std::string> {
      memo.cover_ocr = platform::runtime::start_joinable(platform::runtime::blocking_pool(),
                                                         [step = deps_.cover_ocr, path] { return step(path); });
      covers_read_.push_back(memo.cover_ocr);
      return utils::pdf::TimedResult<std::string>(utils::pdf::TimedPdfWorkError::failed("cover OCR under way"));
    };
  }
  return sources;
}

void Run::title_and_abstract(Embedded& pdf) {
  auto memo = std::make_shared<PendingTitle>();
  TitleChoice choice =
      choose_title_and_abstract(pdf.path, pdf.i, pdf.text.pages, pdf.text.full_text, title_sources(pdf, *memo, false));
  if (choice.cover_ocr) {
    pdf.pending = std::move(memo);
    return;
  }
  pdf.title = std::move(choice.title);
  pdf.abstract = std::move(choice.abstract);
}

void Run::finish_title(Embedded& pdf) {
  std::shared_ptr<PendingTitle> memo = std::move(pdf.pending);
  pdf.pending.reset();
  TitleChoice choice =
      choose_title_and_abstract(pdf.path, pdf.i, pdf.text.pages, pdf.text.full_text, title_sources(pdf, *memo, true));
  pdf.title = std::move(choice.title);
  pdf.abstract = std::move(choice.abstract);
}

// ------------------------------------------------------------ embedding

Step Run::embed(std::size_t i, const std::string& path, const Admitted& pdf, std::vector<chunking::Chunk> chunks,
                std::vector<vector_db::VectorChunk>& stored) {
  const std::string at = of_n(i, n_) + ": " + pdf.name;
  const float q = embedding_base(i);
  if (!chunks.empty()) emit_pdf(i, "embedding", "Embedding PDF " + at + "...", q);

  const std::size_t groups = (chunks.size() + kEmbeddingGroup - 1) / kEmbeddingGroup;
  const float g = groups < 2 ? 1.0f : static_cast<float>(groups);
  stored.reserve(chunks.size());
  std::size_t done = 0;
  for (std::size_t start = 0; start < chunks.size(); start += kEmbeddingGroup) {
    if (!wait_while_paused_unless_cancelled()) return Step::end("Import cancelled");
    const std::size_t end = std::min(start + kEmbeddingGroup, chunks.size());
    std::vector<chunking::Chunk> group(std::make_move_iterator(chunks.begin() + static_cast<std::ptrdiff_t>(start)),
                                       std::make_move_iterator(chunks.begin() + static_cast<std::ptrdiff_t>(end)));
    std::vector<std::string> texts = chunk_contents(group);
    auto vectors = deps_.embed(texts, req_.app, req_.task_id);
    if (!vectors) {
      // A cancel the embedding noticed itself ends the run like any other
      // cancel: it is not the PDF's failure.
      if (cancelled() || vectors.error() == "Import cancelled") return Step::end("Import cancelled");
      if (!req_.incremental) return Step::end(vectors.error());
      log("Skipping PDF " + at + " (embedding error: " + vectors.error() + ")");
      record_failure(path, "embedding error: " + vectors.error());
      stored.clear();
      return Step::next_pdf();
    }
    if (vectors->size() != texts.size()) {
      const std::string mismatch = "Embedding count mismatch: " + std::to_string(texts.size()) + " chunks vs " +
                                   std::to_string(vectors->size()) + " embeddings";
      if (!req_.incremental) return Step::end(mismatch);
      log("Skipping PDF " + at + " (" + mismatch + ")");
      record_failure(path, mismatch);
      stored.clear();
      return Step::next_pdf();
    }
    auto records = chunks_to_vector_chunks(std::move(group), std::move(*vectors));
    if (cancelled()) return Step::end("Import cancelled");
    for (auto& r : records) stored.push_back(std::move(r));
    ++done;
    emit_pdf(i, "embedding",
             "Embedding PDF " + at + " (batch " + std::to_string(done) + "/" + std::to_string(groups) + ")",
             q + 0.04f * static_cast<float>(done) / g);
  }
  if (cancelled()) return Step::end("Import cancelled");
  return {};
}

// ------------------------------------------------------------ commit

Step Run::commit(std::size_t i, const std::string& path, const Admitted& pdf, const PdfText& text,
                 const std::string& title, const std::optional<std::string>& abstract,
                 std::vector<vector_db::VectorChunk> stored, bool figures_started) {
  const std::string shown = platform::text::utf8_lossy(path);
  // Stored only as the file that was read: a file replaced or removed
  // meanwhile waits for a later import.
  auto again = common::validate_pdf_ready(path, deps_.readiness_wait);
  if (!again) {
    log("PDF became unavailable while importing; leaving it pending: " + shown + " (" + again.error() + ")");
    if (req_.task_id) registry_->set_current_document_id(*req_.task_id, std::nullopt);
    return Step::next_pdf();
  }
  if (again->size != pdf.fingerprint.size || again->mtime_ms != pdf.fingerprint.mtime_ms ||
      again->fingerprint != pdf.fingerprint.fingerprint) {
    log("PDF changed while importing; leaving it pending for retry: " + shown);
    if (req_.task_id) registry_->set_current_document_id(*req_.task_id, std::nullopt);
    return Step::next_pdf();
  }

  auto key = vector_db::library_paths::path_relative_to_canonical_root(root_, path);
  enrichment::DocumentSummary summary;
  summary.title = title;
  summary.abstract = abstract;
  const std::string summary_key = key ? *key : shown;
  const std::string member = library::info_json::summary_member_json(summary_key, summary);

  // The summary rides in the document's transaction and leaves the database
  // once info.json holds it: a run killed in between leaves it for the next
  // run's set-up to write.
  vector_db::storage::ImportStore checks;
  checks.database = db_identity_.value_or(vector_db::storage::FileIdentity{});
  checks.new_document = pdf.new_document;
  checks.summary_member = member;
  checks.summaries_written = std::move(summaries_written_);
  summaries_written_.clear();
  std::string existing;
  auto r = writer_->store(root_, pdf.document_id, path, title, static_cast<std::uint32_t>(text.pages.size()), *again,
                          stored, text.full_text, checks, &existing);
  if (!r) {
    summaries_written_ = std::move(checks.summaries_written);
    return Step::end("Failed to atomically store PDF: " + r.error());
  }
  if (*r != vector_db::storage::StoreOutcome::Stored) {
    summaries_written_ = std::move(checks.summaries_written);
    if (req_.task_id) registry_->set_current_document_id(*req_.task_id, std::nullopt);
    if (*r == vector_db::storage::StoreOutcome::DatabaseGone) {
      (void)library_deleted();
      stderr_line("[IMPORT] library " + quoted(req_.library_name) + " deleted; exiting at PDF " + std::to_string(i + 1));
      return Step::end("Import cancelled");
    }
    log("Skipping PDF " + of_n(i, n_) + ": " + shown + " (already indexed as " + existing + " by another import)");
    return Step::next_pdf();
  }
  // Stored: its figures stay whatever comes next.
  if (figures_started) figures_before_store_.erase(pdf.document_id);
  if (index_ && key) index_->stored(pdf.document_id, *key, *again);
  if (req_.task_id) registry_->mark_document_committed(*req_.task_id);
  (void)import_state::remove_failed_imports_for_paths(req_.library_name, {path});
  (void)import_state::remove_duplicate_imports_for_paths(req_.library_name, {path});

  // Its folder is not made again for a library deleted meanwhile.
  if (library_deleted()) return Step::end("Import cancelled");
  auto info = library::info_json::add_summary_members(req_.library_name, {member});
  if (!info) return Step::end(info.error());
  info_json_ = std::move(*info);
  summaries_written_.push_back(pdf.document_id);
  // The run reports every outcome itself; the import goes on whatever it found.
  (void)enrichment::enrich_info_with_openalex(req_.library_name, *info_json_, std::vector<std::string>{summary_key});
  if (!figures_started) (void)extract_figures(path, pdf.document_id);

  emit_pdf(i, "storing", "Stored PDF " + of_n(i, n_) + ": " + pdf.name, embedding_base(i) + 0.05f);
  ImportResult result;
  result.document_id = pdf.document_id;
  result.title = title;
  result.file_path = shown;
  result.total_pages = static_cast<std::uint32_t>(text.pages.size());
  results_.push_back(std::move(result));
  return {};
}

// ------------------------------------------------------------ figures

// The figures only get written down: the document counts as imported
// whatever becomes of them.
std::optional<fs::path> Run::extract_figures(const std::string& path, const std::string& document_id) {
  auto data_dir = vector_db::get_library_data_dir(req_.library_name);
  if (!data_dir) return std::nullopt;
  // The figure step empties the folder it is given: an id that is no plain
  // folder name (stored by an earlier version) gets no figures.
  if (!utils::path_security::is_safe_path_component(document_id)) {
    stderr_line("[figures] " + document_id + ": not a folder name; figures skipped");
    return std::nullopt;
  }
  std::error_code ec;
  fs::create_directories(*data_dir, ec);
  const fs::path folder = *data_dir / "figures" / document_id;
  while (figure_jobs_.size() >= 4 * parallel_page_text_jobs()) finish_oldest_figure_job();
  figure_jobs_.push_back(FigureJob{
      document_id, platform::runtime::start_joinable(platform::runtime::blocking_pool(),
                                                     [step = deps_.embedded_figures, path, folder = folder.string(),
                                                      document_id] { return step(path, folder, document_id); })});
  return folder;
}

void Run::extract_figures_of_held_pdfs() {
  if (waiting_.size() < 2 || library_deleted()) return;
  for (auto it = std::next(waiting_.begin()); it != waiting_.end(); ++it) {
    // A document stored before keeps its figures until its new rows are in.
    if (it->figures_started || !it->pdf.new_document) continue;
    it->figures_started = true;
    if (auto folder = extract_figures(it->path, it->pdf.document_id)) {
      figures_before_store_.emplace(it->pdf.document_id, std::move(*folder));
    }
  }
}

void Run::remove_unstored_figures() {
  for (const auto& [document_id, folder] : figures_before_store_) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  figures_before_store_.clear();
}

void Run::finish_oldest_figure_job() {
  FigureJob job = std::move(figure_jobs_.front());
  figure_jobs_.pop_front();
  const std::string& document_id = job.document_id;
  Result<TimedStep<std::uint32_t>> joined = std::move(*job.done.wait());
  TimedStep<std::uint32_t> step = joined ? std::move(*joined) : TimedStep<std::uint32_t>(joined.take_error());
  if (!step) {
    stderr_line("[figures] " + document_id + " join: " + step.error());
    return;
  }
  if (step->ok()) {
    app::app_log::app_log("[figures] " + document_id + " extracted " + std::to_string(step->value()) +
                                " image(s)");
    return;
  }
  const utils::pdf::TimedPdfWorkError& e = step->error();
  using Kind = utils::pdf::TimedPdfWorkError::Kind;
  if (e.kind() == Kind::TimedOut) {
    app::app_log::app_log("[figures] " + document_id + " timed out after " + std::to_string(e.seconds()) +
                                "s (continuing import)");
    return;
  }
  stderr_line("[figures] " + document_id + ": " + (e.kind() == Kind::SpawnFailed ? "extract spawn failed: " : "") +
              e.text());
}

// ------------------------------------------------------------ end of the run

void Run::forget_written_summaries() {
  if (summaries_written_.empty() || library_deleted()) return;
  (void)vector_db::storage::forget_pending_summaries(db_path_, summaries_written_);
  summaries_written_.clear();
}

Result<void> Run::end_of_run() {
  guard_->finish();
  // One ranking for all the journals the run brought in.
  if (info_json_) (void)enrichment::enrich_info_journal_rankings_llm(req_.library_name, *info_json_, /*after_import=*/true);

  auto selected = vector_db::get_selected_libraries();
  if (!selected) return selected.take_error();
  if (selected->empty()) {
    auto all = vector_db::list_libraries();
    if (!all) return all.take_error();
    if (all->size() == 1) VORELLE_TRY(vector_db::set_selected_libraries({req_.library_name}));
  }

  const std::size_t r = results_.size();
  if (r < n_) {
    log("Import finished: " + std::to_string(r) + " of " + std::to_string(n_) + " PDF(s) imported (" +
        std::to_string(n_ - r) + " skipped due to errors/timeout)");
  }
  emit("complete", "Import complete: " + std::to_string(r) + " of " + std::to_string(n_) + " documents processed", r,
       n_, 1.0f);
  stderr_line("[CANCEL] import_pdf_file_list_complete: returning Ok (" + std::to_string(r) +
              " docs), task_id=" + (req_.task_id ? "Some(" + quoted(*req_.task_id) + ")" : std::string("None")));
  return {};
}

}  // namespace

Result<std::vector<ImportResult>> import_pdf_file_list_complete(const ListImport& request, const ImportDeps& deps,
                                                                const std::optional<TaskFlags>& flags) {
  VORELLE_TRY(check_document_id_prefix(request.document_id_prefix));
  Run run(request, deps);
  auto result = run.run(flags);
  if (run.registered_task()) {
    // Nobody else will settle a task this run registered itself; left
    // Pending it would refuse every later import of the library.
    auto registry = library::import::task::import_task_manager();
    const std::string& id = *request.task_id;
    if (run.cancelled()) {
      registry->set_status(id, ImportTaskStatus::of(ImportTaskStatus::Kind::Cancelled));
    } else if (!result) {
      registry->set_status(id, ImportTaskStatus::failed(result.error()));
    } else {
      registry->set_status(id, ImportTaskStatus::of(ImportTaskStatus::Kind::Completed));
    }
    registry->finish_task(id);
  }
  return result;
}

}  // namespace library::import
