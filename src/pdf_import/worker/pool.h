#pragma once
// The pool of PDF workers in the program: worker processes (`vorelle
// pdf-worker`, server.h) started when jobs come, at most min(cores, 8) of
// them (VORELLE_PDF_WORKERS sets the number; 0 runs every job inside the
// program on a named thread, as a debugging aid), each running one job at a
// time and kept for the next one until it has been idle for a minute.
//
// Jobs wait in one queue and are taken in the order they came, except a
// cover OCR, which goes before every other kind of job waiting; a job's time
// limit starts when a worker takes it. At the limit the worker is killed
// (its process group) and the job times out; nothing of it runs on. A worker
// that ends during a job (a crash in PDFium or ONNX Runtime) fails that job
// alone with "PDF worker ended: {signal}" (the signal's short name, such as
// "SIGSEGV"); the next job gets a new worker. A worker whose reply says it
// is unsound (the job threw, stopped at its deadline, or an allocation failed
// or ONNX Runtime raised under it) is killed before it takes another job. A
// job whose worker failed under it after serving other jobs runs once more,
// with its whole limit, in a new worker: only a failure there is the job's
// own. A job may carry a cancellation check: a cancelled job still queued is
// dropped, a running one has its worker killed.
//
// Test settings: VORELLE_TEST_PDF_JOB_LIMIT_MS caps every job's limit;
// VORELLE_TEST_PDF_WORKER_IDLE_MS sets how long an idle worker is kept.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf_import/worker/protocol.h"

namespace pdf_import::worker::pool {

// How a job ended.
struct Outcome {
  enum class Kind { Value, Failed, Panicked, TimedOut, SpawnFailed, Cancelled };
  Kind kind = Kind::Failed;
  std::string text;           // Failed, Panicked, SpawnFailed
  std::string value;          // Value: the encoded value of the job's kind
  std::uint64_t seconds = 0;  // TimedOut: the limit in whole seconds, at least 1
};

// Whether the job's caller has given up on it. Called from the pool's
// threads and the waiting one, so it must be safe to call from any thread.
using CancelCheck = std::function<bool()>;

struct Job {
  protocol::JobKind kind = protocol::JobKind::PlainPageTexts;
  std::string path;
  std::uint32_t page = 0, width_px = 0;  // RenderPage, FigurePage (FigureRenderOpen: the page count)
  std::string output_dir, document_id;   // EmbeddedFigures
  types::PdfFigureExtractionMode figure_mode = types::PdfFigureExtractionMode::Auto;  // FigurePage
  std::vector<layout::FigureBBox> seeds;                                              // FigurePage
  std::vector<utils::pdf_figures::FigureRecord> figure_records;                       // VectorPlacements
  std::chrono::nanoseconds limit{0};
  CancelCheck cancelled;  // may be empty
};

class Ticket;

// A submitted job.
class Handle {
 public:
  explicit Handle(std::shared_ptr<Ticket> t) : t_(std::move(t)) {}
  // Waits until the job has ended; asked again, answers the same.
  Outcome wait() const;
  // Drops the job if it is still queued or ends its worker if it runs; its
  // outcome is then Cancelled. Nothing once it has ended.
  void cancel() const;

 private:
  std::shared_ptr<Ticket> t_;
};

// Queues the job (or, without workers, starts it on a thread of its own).
Handle submit(Job job);

// The most workers at once: VORELLE_PDF_WORKERS (0 to 64) when set to a
// whole number, else min(usable cores, 8).
std::size_t worker_limit();

// The text a job gets when its worker ends under it: "PDF worker ended:
// SIGSEGV" for a signal, "PDF worker ended: exit status N" for an exit.
std::string worker_ended_text(int signal, int exit_code);

namespace testing {
// The worker processes alive now and the jobs waiting for one.
struct Snapshot {
  std::vector<int> worker_pids;
  std::size_t queued = 0;
};
Snapshot snapshot();
}  // namespace testing

}  // namespace pdf_import::worker::pool
