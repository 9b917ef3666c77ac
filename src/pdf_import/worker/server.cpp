#include "pdf_import/worker/server.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "pdf_import/paths.h"
#include "pdf_import/worker/dispatch.h"
#include "platform/alloc_fault.h"
#include "platform/onnx.h"
#include "platform/runtime.h"
#include "app/data_dir.h"
#include "vector_db/vector_db.h"

namespace pdf_import::worker::server {

namespace {

namespace fs = std::filesystem;
using protocol::Outcome;
using protocol::Reply;

// The sanitizers reserve terabytes of address space for their own books, so
// a build with them runs its workers without the limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceLimitWorks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kAddressSpaceLimitWorks = false;
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif

std::atomic<bool>& serves() {
  static std::atomic<bool> s{false};
  return s;
}

// VORELLE_PDF_WORKER_MEMORY_MB: a whole number of MiB above 0; anything else
// means the default.
std::uint64_t memory_limit_mb() {
  const char* v = std::getenv("VORELLE_PDF_WORKER_MEMORY_MB");
  if (v == nullptr) return kDefaultMemoryMb;
  std::uint64_t mb = 0;
  const char* end = v + std::strlen(v);
  auto [at, ec] = std::from_chars(v, end, mb);
  if (ec != std::errc() || at != end || mb == 0 || mb > (std::uint64_t{1} << 40)) return kDefaultMemoryMb;
  return mb;
}

std::optional<fs::path> as_path(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return fs::path(*s);
}

// Makes the job's lookups see what they see in the program that sent it.
void apply(const protocol::Surroundings& s) {
  for (std::size_t i = 0; i < protocol::kForwardedCount && i < s.variables.size(); ++i) {
    if (s.variables[i]) {
      ::setenv(protocol::kForwardedVariables[i], s.variables[i]->c_str(), 1);
    } else {
      ::unsetenv(protocol::kForwardedVariables[i]);
    }
  }
  if (s.working_dir) {
    std::error_code ec;
    if (fs::current_path(ec) != fs::path(*s.working_dir)) fs::current_path(*s.working_dir, ec);
  }
  paths::set_pdfium_resource_dir(as_path(s.pdfium_resource_dir));
  platform::onnx::set_resource_dir(as_path(s.onnx_resource_dir));
  if (s.app_data_dir) app::set_app_data_dir(*s.app_data_dir);
}

// Allocates blocks of address space (one byte of each touched) until the
// system refuses one; the blocks go when the failure unwinds.
[[noreturn]] void exhaust_memory() {
  // Without the limit (a sanitizer build, whose allocator books every byte)
  // the failure is only pretended.
  if (!kAddressSpaceLimitWorks) throw std::bad_alloc();
  constexpr std::size_t kBlock = std::size_t{256} << 20;
  std::vector<std::unique_ptr<char[]>> held;
  held.reserve(256);
  for (std::size_t i = 0; i < 256; ++i) {  // 64 GiB: far beyond any limit set
    held.emplace_back(new char[kBlock]);
    held.back()[i % kBlock] = 1;
  }
  throw std::bad_alloc();
}

// The test fault switch, VORELLE_TEST_PDF_WORKER_FAULT="KIND:TEXT[,KIND:TEXT]"
// (forwarded with the request): the kind that names a job whose file name
// holds TEXT, if any.
std::optional<std::string> fault_for(const protocol::Request& q) {
  const std::optional<std::string>& faults = q.surroundings.variables.at(5);
  if (!faults) return std::nullopt;
  const std::string name = fs::path(q.path).filename().string();
  std::size_t start = 0;
  while (start < faults->size()) {
    const std::size_t end = std::min(faults->find(',', start), faults->size());
    const std::string entry = faults->substr(start, end - start);
    start = end + 1;
    const std::size_t colon = entry.find(':');
    if (colon == std::string::npos || colon + 1 == entry.size()) continue;
    if (name.find(entry.substr(colon + 1)) == std::string::npos) continue;
    return entry.substr(0, colon);
  }
  return std::nullopt;
}

// Set by a "taint" job: this worker is broken in a way it cannot see.
std::atomic<bool>& tainted() {
  static std::atomic<bool> t{false};
  return t;
}

// Fails the job the way the switch says.
void obey_fault_switch(const protocol::Request& q) {
  // A worker that an earlier job broke without a sign ends under the next.
  if (tainted().load()) std::abort();
  const std::optional<std::string> kind = fault_for(q);
  if (!kind) return;
  if (*kind == "abort") std::abort();
  if (*kind == "segfault") {
    // The default action, whatever handler a sanitizer put in.
    ::signal(SIGSEGV, SIG_DFL);
    ::raise(SIGSEGV);
  }
  if (*kind == "memory") exhaust_memory();
  if (*kind == "taint") tainted().store(true);
}

// Every allocation that fails in a worker, also one that a library's own
// handler turns into an error, leaves the worker unsound: what the library
// held when it failed may never be given back.
void on_out_of_memory() {
  platform::runtime::mark_process_unsound("an allocation failed");
  throw std::bad_alloc();
}

// `parent` is the program's process id as it gave it (absent when not given).
int run_worker(std::optional<long> parent) {
  if (auto d = platform::process::die_with_parent(); !d)
    std::fprintf(stderr, "[pdf-worker] cannot follow the program's end: %s\n", d.error().c_str());
  // A program that ended before the line above took effect sends no signal:
  // its worker then has another parent already.
  if (parent && static_cast<long>(::getppid()) != *parent) return 0;
  if (kAddressSpaceLimitWorks) {
    if (auto l = platform::process::limit_address_space(memory_limit_mb() << 20); !l)
      std::fprintf(stderr, "[pdf-worker] no address-space limit: %s\n", l.error().c_str());
  }
  auto streams = platform::process::take_standard_streams();
  if (!streams) {
    std::fprintf(stderr, "[pdf-worker] cannot take over the pipes: %s\n", streams.error().c_str());
    return 1;
  }
  std::set_new_handler(on_out_of_memory);
  platform::onnx::set_session_threads({1, 1});
  dispatch::keep_models_between_jobs();
  return serve(streams.value().first, streams.value().second);
}

Reply failed(std::string text) {
  Reply r;
  r.outcome = Outcome::Failed;
  r.text = std::move(text);
  return r;
}

}  // namespace

std::optional<int> serve_if_asked(int argc, char** argv) {
  serves().store(true, std::memory_order_release);
  if (argc < 2 || std::strcmp(argv[1], kWorkerArgument) != 0) return std::nullopt;
  std::optional<long> parent;
  if (argc >= 3) {
    long pid = 0;
    const char* end = argv[2] + std::strlen(argv[2]);
    if (auto [at, ec] = std::from_chars(argv[2], end, pid); ec == std::errc() && at == end) parent = pid;
  }
  return run_worker(parent);
}

bool program_serves_workers() { return serves().load(std::memory_order_acquire); }

Reply answer(const protocol::Request& q) {
  apply(q.surroundings);
  platform::runtime::name_current_thread(dispatch::job_thread_name(q.kind));
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::milliseconds(
      std::min<std::uint64_t>(q.limit_ms, static_cast<std::uint64_t>(std::chrono::milliseconds::max().count() / 2)));
  Reply r;
  try {
    obey_fault_switch(q);
    r = dispatch::run(q, start + limit);
  } catch (...) {
    r = Reply();
    r.outcome = Outcome::Panicked;
    r.text = utils::pdf::panic_payload_message(std::current_exception());
  }
  // A job that threw or stopped at its deadline may have left the libraries
  // in any state, and so may one under which an allocation failed or a
  // library raised.
  r.retire = r.outcome == Outcome::Panicked || r.outcome == Outcome::TimedOut ||
             platform::runtime::process_unsound_cause() != nullptr;
  return r;
}

int serve(platform::process::PipeEnd& in, platform::process::PipeEnd& out) {
  // The answer to a request whose own answer cannot be made for want of
  // memory, made while there is memory.
  Reply lost;
  lost.outcome = Outcome::Panicked;
  lost.text = platform::runtime::kOutOfMemoryText;
  lost.retire = true;
  const std::string lost_frame = protocol::encode_reply(lost);
  protocol::FrameReader reader(in, protocol::kMaxRequestBytes);
  for (;;) {
    switch (reader.read(std::nullopt)) {
      case protocol::FrameReader::Status::End:
        return 0;
      case protocol::FrameReader::Status::Failed:
      case protocol::FrameReader::Status::Waiting:
        // The stream is out of step: say why and end.
        (void)protocol::write_frame(out, protocol::encode_reply(failed("malformed request: " + reader.error())));
        return 1;
      case protocol::FrameReader::Status::Frame:
        break;
    }
    std::string frame;
    try {
      auto request = protocol::decode_request(reader.header(), reader.payload());
      // The test switch's "alloc" kind takes the memory away from the job
      // to the end of its answer.
      std::optional<platform::alloc_fault::Scoped> starved;
      if (request && fault_for(request.value()) == "alloc") starved.emplace();
      frame = protocol::encode_reply(request ? answer(request.value()) : failed(request.error()));
      if (frame.size() - protocol::kHeaderBytes > protocol::kMaxReplyBytes) {
        frame = protocol::encode_reply(failed("the answer of " + std::to_string(frame.size()) +
                                              " bytes is over the PDF worker's limit"));
      }
    } catch (...) {
      // Not even the answer could be made: the one made beforehand goes, and
      // the worker, unsound, ends.
      (void)protocol::write_frame(out, lost_frame);
      return 1;
    }
    if (!protocol::write_frame(out, frame)) return 0;  // the program is gone
  }
}

}  // namespace pdf_import::worker::server
