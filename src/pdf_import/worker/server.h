#pragma once
// The PDF worker: `vorelle pdf-worker`, a hidden mode of the program that
// the PDF worker pool (pool.h) starts. It reads one request at a time from
// its standard input, runs the job and writes the reply to its standard
// output, until its input ends.
//
// It keeps its PDFium renderer and its models (OCR recognizers, layout
// detector) between jobs, runs ONNX sessions on one thread each, dies with
// the thread of the program that started it, and lives under an address-space
// limit (VORELLE_PDF_WORKER_MEMORY_MB, default 4096): an allocation beyond it
// fails the job, or ends the worker, never the program. A job that threw,
// stopped at its deadline, or under which an allocation failed or ONNX
// Runtime raised is answered with the worker marked for retirement: the
// pool ends it before it takes another job. When memory is too short even
// for the answer, a Panicked "std::bad_alloc" made beforehand answers and
// the worker ends.
//
// For tests, VORELLE_TEST_PDF_WORKER_FAULT="KIND:TEXT" (several joined by
// commas) makes a job whose file name holds TEXT fail the way a broken
// library would: KIND "abort" aborts the worker, "segfault" ends it with
// SIGSEGV, "memory" allocates until the address space is exhausted, "alloc"
// fails every allocation of the job up to and with its answer, and "taint"
// answers the job but leaves the worker to abort under its next one (a
// worker broken without a sign).

#include <optional>

#include "pdf_import/worker/protocol.h"
#include "platform/process.h"

namespace pdf_import::worker::server {

inline constexpr const char* kWorkerArgument = "pdf-worker";
inline constexpr std::uint64_t kDefaultMemoryMb = 4096;

// Called by the program's entry with its arguments: serves as a PDF worker
// and answers the exit status when the first argument is kWorkerArgument
// (the second, when given, is the process id of the program that started
// it), else nothing. Either way it records that this program can serve PDF
// workers, so the pool starts this program for them.
std::optional<int> serve_if_asked(int argc, char** argv);

// Whether this program's entry called serve_if_asked.
bool program_serves_workers();

// Serves requests from `in`, replies to `out`, until `in` ends (status 0) or
// a frame cannot be read (status 1, after a Failed reply saying why).
int serve(platform::process::PipeEnd& in, platform::process::PipeEnd& out);

// The reply to one request: its surroundings applied, its fault switch
// obeyed, the job run and what it threw caught.
protocol::Reply answer(const protocol::Request& request);

}  // namespace pdf_import::worker::server
