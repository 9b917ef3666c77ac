#pragma once
// One PDF job run in this process: what a request asks for, done and put
// into its reply. The PDF workers run every job they read through here, and
// so does the program itself when it runs PDF jobs without workers.

#include <chrono>

#include "pdf_import/hybrid.h"
#include "pdf_import/worker/protocol.h"

namespace pdf_import::worker::dispatch {

// The name of the thread a job runs on (cut to 15 bytes by the system):
// "pdf-text-extract" for the library and plain page texts, "pdf-info-title",
// "pdf-cover-ocr", "pdf-hybrid-text-extract", "pdf-page-count",
// "pdf-page-render".
const char* job_thread_name(protocol::JobKind kind);

// Runs the job and answers its reply: the value, or the job's error
// (Failed), or TimedOut when a long pass stopped at `deadline`. What the job
// throws reaches the caller.
protocol::Reply run(const protocol::Request& request, std::chrono::steady_clock::time_point deadline);

// From now on this process keeps its PDFium renderer, its OCR engine and its
// layout detector between jobs, each made on first use (and again when the
// lookups find other files); for processes that run one job at a time.
void keep_models_between_jobs();

// What the hybrid extraction of this process builds: shares of the kept
// models, or new ones per call when the process keeps none.
hybrid::HybridDeps process_deps();

}  // namespace pdf_import::worker::dispatch
