#pragma once
// The preview compile: the front end's LaTeX, repaired, compiled by the TeX
// engine in a fresh temporary folder with the document's images beside it,
// answered as the PDF (inline, or as a cached file when large) or as a
// readable error. Compiles run one at a time and the latest request wins:
// every request and every cancel takes a new ticket and kills the running
// engine, and stale work answers "Cancelled".

#include <any>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "latex/engine.h"
#include "platform/result.h"
#include "app/events.h"

namespace latex::compile {

inline constexpr std::size_t kMaxInlinePdfBytes = 2'000'000;
inline constexpr const char* kTempDirPrefix = "vorelle_latex_";

// Sent as {"status":"Ok","pdf_base64":…} or {"status":"Ok","pdf_path":…},
// {"status":"Err","message":…}, {"status":"Cancelled"}.
struct CompileLatexResult {
  enum class Status { Ok, Err, Cancelled };
  Status status = Status::Cancelled;
  std::optional<std::string> pdf_base64;
  std::optional<std::string> pdf_path;
  std::string message;  // "Err" only

  static CompileLatexResult error(std::string message) {
    CompileLatexResult r;
    r.status = Status::Err;
    r.message = std::move(message);
    return r;
  }
  static CompileLatexResult cancelled() { return {}; }
};
void write_json(std::string& out, const CompileLatexResult& v);

// One compile from start to result, under the compile lock.
CompileLatexResult compile_latex_inner(std::string_view source, const std::optional<std::string>& document_id,
                                       std::uint64_t ticket, bool background);

// What #75 does the moment its call arrives, before it waits for a worker:
// it takes the request's ticket and kills the running engine, so the order
// of requests is the order they came in, whatever order the workers start
// them in. Answers the ticket (a std::uint64_t) for the call's run, which
// picks it up through app::call_arrival.
std::any compile_latex_arrival();

// #75 (a task): never answers a command error. Takes its ticket from the
// arrival step, or takes one itself when called directly.
platform::Result<CompileLatexResult> compile_latex(app::AppHandle app, std::string source,
                                                   std::optional<std::string> document_id,
                                                   std::optional<bool> background);

// Removes the work folders that runs of an ended program left in the
// temporary folder (a kill gave them no chance); a folder another running
// program works in stays. Answers how many went. Called at start-up.
std::size_t remove_stale_work_folders();
// #76: cancels whatever compile runs and answers at once.
platform::Result<void> cancel_latex_compile();

// Tests put their own engine and cache folders in place of the process's.
class ScopedEngineLookup {
 public:
  explicit ScopedEngineLookup(engine::EngineLookup lookup);
  ~ScopedEngineLookup();
  ScopedEngineLookup(const ScopedEngineLookup&) = delete;
  ScopedEngineLookup& operator=(const ScopedEngineLookup&) = delete;
};

}  // namespace latex::compile
