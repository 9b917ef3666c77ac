/*
 * Compiles a LaTeX source to PDF with the Tectonic engine, trying up to three versions of the
 * source with increasingly strong repairs. A global ticket counter decides which request is
 * current: a new call or a cancel raises it and kills the running engine, and work holding an
 * older ticket ends as cancelled. compile_latex takes its ticket first, then waits for the compile
 * lock on a blocking task, so one compile at a time goes through it. Each compile works in its own
 * temporary folder, and its PDF comes back inline or as a path to a stored file.
 */
#include "latex/compile.h"

#include <chrono>
#include <mutex>

#include "stories_db/document_assets.h"
#include "latex/failure.h"
#include "latex/preview_files.h"
#include "latex/preview_fix.h"
#include "platform/base64.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "platform/test_seam.h"
#include "platform/text.h"
#include "app/app_log.h"
#include "app/call_arrival.h"

namespace fs = std::filesystem;

namespace latex::compile {

namespace {

using app::app_log::app_log;
using Outcome = engine::TectonicRun::Outcome;

platform::TestSeam<engine::EngineLookup>& lookup_seam() {
  static platform::TestSeam<engine::EngineLookup> seam;
  return seam;
}

// The lookup set through ScopedEngineLookup wins, otherwise the one built from the process. It is
// returned by value, so it stays usable if the override is cleared later.
engine::EngineLookup current_lookup() {
  return lookup_seam().visit([](const engine::EngineLookup& l) { return l; }, engine::EngineLookup::from_process());
}

// Any newer request or cancel makes a ticket stale: ticket 7 is current only while the counter
// still reads 7.
bool stale(std::uint64_t ticket) { return engine::compile_ticket().load() != ticket; }

const char* bool_text(bool b) { return b ? "true" : "false"; }

// The outcome of one engine attempt, as the ladder reads it.
struct Attempt {
  // Skipped is the default, so an empty Attempt means that the engine gave no usable verdict and
  // the ladder may go on.
  enum class Kind { Success, Failed, Cancelled, IoError, TaskFailed, OverLimit, Skipped } kind = Kind::Skipped;
  std::string log;    // Failed: the engine's combined output
  std::string error;  // IoError, TaskFailed, OverLimit
};

Attempt run_attempt(const fs::path& engine_path, const fs::path& work, const std::vector<fs::path>& caches,
                    std::uint64_t ticket, bool background) {
  std::optional<fs::path> cache;
  // Only the first candidate is used for a run; the others appear just in the log and the final
  // report.
  if (!caches.empty()) cache = caches.front();
  engine::TectonicRun run = engine::run_tectonic_on_main_tex(engine_path, work, cache, ticket, background);
  Attempt a;
  switch (run.outcome) {
    case Outcome::Cancelled: a.kind = Attempt::Kind::Cancelled; break;
    case Outcome::IoError: a.kind = Attempt::Kind::IoError; a.error = std::move(run.error); break;
    case Outcome::TaskFailed: a.kind = Attempt::Kind::TaskFailed; a.error = std::move(run.error); break;
    case Outcome::OverLimit: a.kind = Attempt::Kind::OverLimit; a.error = std::move(run.error); break;
    // Finished says only that the process ended; its exit status decides between success and
    // failure. The output is combined only on failure, where the later steps search it.
    case Outcome::Finished:
      if (run.output.status.success()) {
        a.kind = Attempt::Kind::Success;
      } else {
        a.kind = Attempt::Kind::Failed;
        a.log = engine::tectonic_output_combined(run.output);
      }
      break;
  }
  return a;
}

long long millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

CompileLatexResult task_failed(std::string_view cause) {
  return CompileLatexResult::error("LaTeX compilation task failed: " + std::string(cause));
}

// Steps after a successful attempt: the stale check, then the PDF inline or
// through the cache.
CompileLatexResult finish_success(const fs::path& work, const std::optional<std::string>& document_id,
                                  std::uint64_t ticket, std::chrono::steady_clock::time_point start) {
  // A newer request may have arrived while the engine was finishing, and its caller should not be
  // handed this older PDF.
  if (stale(ticket)) return CompileLatexResult::cancelled();
  auto pdf = platform::fs::read_regular_file(work / "main.pdf", platform::fs::kNoSizeLimit);
  if (!pdf) return CompileLatexResult::error("Failed to read output PDF: " + pdf.error());
  app_log("[LaTeX] compile ok in " + std::to_string(millis_since(start)) + "ms pdf_bytes=" + std::to_string(pdf->size()));
  CompileLatexResult r;
  r.status = CompileLatexResult::Status::Ok;
  // A PDF of exactly kMaxInlinePdfBytes still goes inline; one byte more goes through a file.
  if (pdf->size() <= kMaxInlinePdfBytes) {
    r.pdf_base64 = platform::base64::encode(*pdf);
    return r;
  }
  // The PDF in the work folder disappears when the compile returns, so a path handed to the caller
  // must point to a copy outside it.
  auto path = preview_files::persist_preview_pdf(document_id, *pdf);
  if (!path) return CompileLatexResult::error("Failed to persist preview PDF: " + path.error());
  app_log("[LaTeX] large PDF via path bytes=" + std::to_string(pdf->size()) + " path=" + path->string());
  r.pdf_path = path->string();
  return r;
}

}  // namespace

// The status decides the fields: a message goes out only with "Err", and the PDF fields only with
// "Ok", where finish_success fills one of the two.
void write_json(std::string& out, const CompileLatexResult& v) {
  platform::json::ObjectWriter w(out);
  switch (v.status) {
    case CompileLatexResult::Status::Ok:
      w.field("status", std::string("Ok")).omittable("pdf_base64", v.pdf_base64).omittable("pdf_path", v.pdf_path);
      break;
    case CompileLatexResult::Status::Err: w.field("status", std::string("Err")).field("message", v.message); break;
    case CompileLatexResult::Status::Cancelled: w.field("status", std::string("Cancelled")); break;
  }
  w.end();
}

// The override lasts as long as this object. The destructor clears it and does not restore an
// earlier one, so two of them should not be nested.
ScopedEngineLookup::ScopedEngineLookup(engine::EngineLookup lookup) { lookup_seam().set(std::move(lookup)); }
ScopedEngineLookup::~ScopedEngineLookup() { lookup_seam().clear(); }

CompileLatexResult compile_latex_inner(std::string_view source, const std::optional<std::string>& document_id,
                                       std::uint64_t ticket, bool background) {
  using Kind = Attempt::Kind;
  // The cheap checks come first, so a superseded request or a blank document costs neither an
  // engine search nor a folder.
  if (stale(ticket)) return CompileLatexResult::cancelled();
  if (platform::text::trim(source).empty()) return CompileLatexResult::error(failure::kEmptyDocumentMessage);

  const engine::EngineLookup lookup = current_lookup();
  auto engine_path = engine::find_tectonic_executable(lookup);
  if (!engine_path) return CompileLatexResult::error(engine_path.error());

  // Removed with everything in it however the compile ends; held, so that
  // the next start of the program removes it should this one be killed.
  auto temp = platform::fs::TempDirectory::create_held(kTempDirPrefix);
  if (!temp) return CompileLatexResult::error("Failed to create temp dir: " + temp.error());
  const fs::path work = temp->path();
  const fs::path main_tex = work / "main.tex";

  // Kept for the whole compile, because the final report pairs it with the log of the first
  // attempt.
  const std::string first_source = preview_fix::build_compiled_source(std::string(source), background);
  if (auto w = preview_files::write_file(main_tex, first_source); !w) {
    return CompileLatexResult::error("Failed to write source: " + w.error());
  }
  // The images have to lie beside main.tex before the engine starts. They stay there for the
  // retries, which rewrite only main.tex.
  if (document_id) {
    if (auto copied = stories_db::document_assets::copy_document_assets_to(*document_id, work); !copied) {
      return CompileLatexResult::error("Failed to copy document images: " + copied.error());
    }
  }

  // Taken after the setup, so the logged times cover the cache search and the engine runs but not
  // the copying of images.
  const auto start = std::chrono::steady_clock::now();
  const std::vector<fs::path> caches = engine::find_tectonic_cache_candidates(lookup);
  app_log("[LaTeX] compile start tectonic=" + engine_path->string() + " cache_count=" + std::to_string(caches.size()) +
          " background=" + bool_text(background));
  for (std::size_t i = 0; i < caches.size(); ++i) {
    app_log("[LaTeX] cache[" + std::to_string(i) + "] " + caches[i].string() +
            " blobs=" + std::to_string(engine::count_files_recursive(caches[i] / "files")) +
            " warmup=" + bool_text(engine::has_warmup_marker(caches[i])));
  }

  // Attempt 1: the request's own flag; its failures end the compile.
  const Attempt first = run_attempt(*engine_path, work, caches, ticket, background);
  switch (first.kind) {
    case Kind::Success: return finish_success(work, document_id, ticket, start);
    case Kind::Cancelled: return CompileLatexResult::cancelled();
    case Kind::IoError: return CompileLatexResult::error("Failed to run Tectonic: " + first.error);
    case Kind::TaskFailed: return task_failed(first.error);
    case Kind::OverLimit: return CompileLatexResult::error(first.error);
    // A failed run goes on to the log checks below, which decide whether a retry is worthwhile.
    case Kind::Failed:
    case Kind::Skipped: break;
  }
  // Checked ahead of the background case, so a background compile also reports a font problem as
  // such. Repairing the source again is not tried for it.
  if (failure::tectonic_log_indicates_font_lookup_failure(first.log)) {
    app_log("[LaTeX] compile failed (font lookup) in " + std::to_string(millis_since(start)) + "ms");
    return CompileLatexResult::error(failure::first_attempt_font_message(first.log));
  }
  // A background compile gets a single engine run; the retries below are left to requests in the
  // foreground.
  if (background) {
    app_log("[LaTeX] background prefetch stopped after one failed attempt in " + std::to_string(millis_since(start)) +
            "ms");
    return CompileLatexResult::error(failure::background_failure_message(first.log));
  }

  // A retry writes its source and runs in the foreground; a write or I/O
  // failure only skips it.
  auto retry = [&](const std::string& text) -> Attempt {
    // An empty Attempt has the kind Skipped, so the ladder moves on with the log it already has.
    // Cancellation, a failed task and an exceeded limit are passed through and end the compile.
    if (!preview_files::write_file(main_tex, text)) return {};
    Attempt a = run_attempt(*engine_path, work, caches, ticket, false);
    if (a.kind == Kind::IoError) return {};
    return a;
  };

  // Attempt 2: the stronger repairs.
  const Attempt second = retry(preview_fix::build_compiled_source(std::string(source), true));
  switch (second.kind) {
    case Kind::Success: return finish_success(work, document_id, ticket, start);
    case Kind::Cancelled: return CompileLatexResult::cancelled();
    case Kind::TaskFailed: return task_failed(second.error);
    case Kind::OverLimit: return CompileLatexResult::error(second.error);
    default: break;
  }
  // A skipped second attempt has no log, so the first one's stands in. Both attempts are locals
  // that outlive this reference.
  const std::string& current_log = second.kind == Kind::Failed ? second.log : first.log;
  if (failure::tectonic_log_indicates_font_lookup_failure(current_log)) {
    app_log("[LaTeX] compile failed (font lookup) in " + std::to_string(millis_since(start)) + "ms");
    return CompileLatexResult::error(failure::retry_font_message(current_log));
  }

  // Attempt 3: a rebuilt CJK preamble, when glyphs went missing in a CJK
  // document and no command was undefined.
  if (failure::missing_glyph_count(current_log) > 2 && preview_fix::source_has_cjk(source) &&
      !failure::names_undefined_control_sequence(current_log)) {
    // The preamble is rebuilt from the original source and then repaired, not stacked on the text
    // of the second attempt.
    const Attempt third = retry(
        preview_fix::build_compiled_source(preview_fix::ensure_cjk_fonts_aggressive(std::string(source)), true));
    switch (third.kind) {
      case Kind::Success: return finish_success(work, document_id, ticket, start);
      case Kind::Cancelled: return CompileLatexResult::cancelled();
      case Kind::TaskFailed: return task_failed(third.error);
      case Kind::OverLimit: return CompileLatexResult::error(third.error);
      default: break;
    }
  }

  // The report uses the first attempt's log and source together, because positions in a log fit
  // only the text that produced it. Logs of later attempts are not quoted.
  return CompileLatexResult::error(
      failure::final_failure_report(first.log, first_source, *engine_path, caches, source));
}

// Raising the counter and killing the engine happen at arrival, before any wait for the lock, so a
// new request cuts the running compile short instead of queuing behind it.
std::any compile_latex_arrival() {
  // Raised before the kill, so that the stopped compile already finds its ticket stale when it
  // looks.
  const std::uint64_t ticket = ++engine::compile_ticket();
  engine::kill_active_latex_child();
  return ticket;
}

platform::Result<CompileLatexResult> compile_latex(app::AppHandle /*app*/, std::string source,
                                                   std::optional<std::string> document_id,
                                                   std::optional<bool> background) {
  // The ticket of the call's arrival when the dispatcher took one; a direct
  // call takes its own now.
  const std::any arrived = app::call_arrival::take();
  // The pointer form of any_cast gives null for an empty or differently typed value and does not
  // throw, which is how a direct call is recognised.
  const std::uint64_t* arrival_ticket = std::any_cast<std::uint64_t>(&arrived);
  const std::uint64_t ticket = arrival_ticket ? *arrival_ticket : std::any_cast<std::uint64_t>(compile_latex_arrival());
  const bool bg = background.value_or(false);
  // The lambda captures this frame by reference, which holds only because run_blocking returns
  // after the task has ended.
  auto outcome = platform::runtime::run_blocking([&]() -> CompileLatexResult {
    std::lock_guard<std::mutex> lock(engine::compile_lock());
    // Requests can pile up at the lock. If tickets 5, 6 and 7 are waiting, 5 and 6 leave here as
    // cancelled and only 7 compiles.
    if (stale(ticket)) return CompileLatexResult::cancelled();
    return compile_latex_inner(source, document_id, ticket, bg);
  });
  if (!outcome) return task_failed(outcome.error());
  return std::move(*outcome);
}

// Matches folders by the same prefix that compile_latex_inner gives its own, so the two must stay
// in step. Returns how many were removed and logs only when there were some.
std::size_t remove_stale_work_folders() {
  const std::size_t removed = platform::fs::remove_stale_temp_directories(kTempDirPrefix);
  if (removed > 0) app_log("[LaTeX] removed " + std::to_string(removed) + " work folder(s) left by an ended run");
  return removed;
}

// Takes no compile lock, since it would then wait for the very compile it is meant to stop. With
// nothing running, it still makes requests waiting for the lock stale.
platform::Result<void> cancel_latex_compile() {
  ++engine::compile_ticket();
  engine::kill_active_latex_child();
  app_log("[LaTeX] compile cancelled (ticket bumped)");
  return {};
}

}  // namespace latex::compile
