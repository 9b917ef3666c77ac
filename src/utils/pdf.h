#pragma once
// The plain PDF path: loading (with a retry on the bytes up to the effective
// end when data follows the final "%%EOF"), page counts, normalised page
// texts from the plain-text extractor, the document information, the
// encryption heuristic; the clean-up of extracted text; and the timed PDF
// work on named threads that runs jobs inside this process (see
// pdf_import/jobs.h for the jobs callers start, normally in worker
// processes).

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/pdf_objects.h"
#include "platform/result.h"
#include "platform/runtime.h"

namespace utils::pdf {

using platform::Result;

// ------------------------------------------------------------ text clean-up

// The whole chain, in this order: fix_hyphenation,
// split_bracketed_reference_runs, split_numbered_reference_runs,
// split_known_section_headings, reflow_soft_wraps, expand_typographic_ligatures.
std::string normalize_extracted_pdf_text(std::string_view text);

std::string fix_hyphenation(std::string_view text);
std::string split_bracketed_reference_runs(std::string_view text);
std::string split_numbered_reference_runs(std::string_view text);
std::string split_known_section_headings(std::string_view text);
std::string reflow_soft_wraps(std::string_view text);
std::string expand_typographic_ligatures(std::string_view text);
bool starts_like_body_continuation(std::string_view text);
bool looks_like_formula_or_table(std::string_view text);

// ------------------------------------------------------------ plain path

struct PdfEmbeddedInfo {
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> subject;
};

// The position right after the last "%%EOF", extended by one CR and then one
// LF when they follow; nothing when there is no "%%EOF" (or fewer than 5 bytes).
std::optional<std::size_t> effective_end(std::string_view bytes);
// The effective end when it lies before the last byte (data follows the end).
std::optional<std::size_t> trailing_garbage_end(std::string_view bytes);

Result<platform::pdf_objects::Document> load_pdf_document(const std::string& path);
Result<uint32_t> get_pdf_page_count(const std::string& path);
Result<std::vector<std::string>> extract_text_by_pages(const std::string& path);
Result<std::vector<std::string>> extract_normalized_pages(std::string_view bytes);
// The plain extractor's text of the whole document, its pages joined by a
// blank line ("\n\n") and not normalised. Errors: "Failed to read PDF: {cause}"
// or the extractor's own text.
Result<std::string> extract_document_text(const std::string& path);
PdfEmbeddedInfo get_pdf_embedded_info(const std::string& path);
// The document information and the page count from one load of the file;
// the count is absent (and the information empty) when it cannot be loaded.
struct PdfDocumentInfo {
  PdfEmbeddedInfo info;
  std::optional<uint32_t> page_count;
};
PdfDocumentInfo get_pdf_document_info(const std::string& path);
std::optional<std::string> decode_pdf_info_value(const platform::pdf_objects::Document& doc, const std::string& key);
// The decoding of an Info string's bytes (byte-order marks, UTF-8,
// PDFDocEncoding) and its white-space clean-up; absent when empty.
std::optional<std::string> decode_pdf_info_bytes(std::string_view bytes);
bool pdf_bytes_look_encrypted(std::string_view bytes);
bool pdf_file_looks_encrypted(const std::string& path);

namespace testing {
// Makes every load of a document and every extraction from bytes fail with
// the returned text when `refuse` answers one. Pass nullptr to remove it.
void set_load_refusal(std::function<std::optional<std::string>(std::string_view bytes)> refuse);
}  // namespace testing

// ------------------------------------------------------------ timed work

class TimedPdfWorkError {
 public:
  enum class Kind { TimedOut, Panicked, Failed, SpawnFailed };

  static TimedPdfWorkError timed_out(uint64_t seconds) { return {Kind::TimedOut, seconds, {}}; }
  static TimedPdfWorkError panicked(std::string message) { return {Kind::Panicked, 0, std::move(message)}; }
  static TimedPdfWorkError failed(std::string message) { return {Kind::Failed, 0, std::move(message)}; }
  static TimedPdfWorkError spawn_failed(std::string message) { return {Kind::SpawnFailed, 0, std::move(message)}; }

  Kind kind() const { return kind_; }
  uint64_t seconds() const { return seconds_; }      // TimedOut
  const std::string& text() const { return text_; }  // the other three
  std::string to_import_reason() const;

 private:
  TimedPdfWorkError(Kind k, uint64_t s, std::string t) : kind_(k), seconds_(s), text_(std::move(t)) {}
  Kind kind_;
  uint64_t seconds_;
  std::string text_;
};

template <class T>
class TimedResult {
 public:
  TimedResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  TimedResult(TimedPdfWorkError e) : v_(std::in_place_index<1>, std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const TimedPdfWorkError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, TimedPdfWorkError> v_;
};

// The message of a caught exception: its text when it carries one (a
// std::exception, a thrown std::string or C string), else "Unknown panic".
std::string panic_payload_message(std::exception_ptr e);

// The limit in whole seconds as a timeout reports it: at least 1.
uint64_t timeout_seconds(std::chrono::nanoseconds limit);

namespace detail {
template <class T>
struct WorkMessage {
  enum class Kind { Value, Failed, Panicked, Disconnected } kind;
  std::shared_ptr<T> value;
  std::string text;
};

// The worker's end of the result channel: sends at most one message; when
// it goes away without having sent one, the receiver learns of it.
template <class T>
class WorkSender {
 public:
  explicit WorkSender(platform::runtime::OneShot<WorkMessage<T>> ch) : ch_(std::move(ch)) {}
  WorkSender(const WorkSender&) = delete;
  WorkSender& operator=(const WorkSender&) = delete;
  ~WorkSender() { ch_.send(WorkMessage<T>{WorkMessage<T>::Kind::Disconnected, nullptr, {}}); }
  void send(WorkMessage<T> m) { ch_.send(std::move(m)); }

 private:
  platform::runtime::OneShot<WorkMessage<T>> ch_;
};

template <class T>
TimedResult<T> await_work(const platform::runtime::OneShot<WorkMessage<T>>& ch, std::chrono::nanoseconds limit) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit);
  if (ms.count() < 0) ms = std::chrono::milliseconds(0);
  std::optional<WorkMessage<T>> m = ch.wait_for(ms);
  if (!m) return TimedPdfWorkError::timed_out(timeout_seconds(limit));
  switch (m->kind) {
    case WorkMessage<T>::Kind::Value:
      return std::move(*m->value);
    case WorkMessage<T>::Kind::Failed:
      return TimedPdfWorkError::failed(std::move(m->text));
    case WorkMessage<T>::Kind::Panicked:
      return TimedPdfWorkError::panicked(std::move(m->text));
    default:
      return TimedPdfWorkError::spawn_failed("worker thread disconnected without result");
  }
}
}  // namespace detail

// Starts `job` (a callable returning Result<T>, owning all it needs) on a
// new detached thread named `thread_name`; the channel receives its outcome.
// The thread gets a large stack: PDF libraries recurse over nested objects.
// Fails only when the thread cannot be started.
template <class F>
auto start_pdf_work(const std::string& thread_name, F job)
    -> platform::Result<platform::runtime::OneShot<detail::WorkMessage<std::decay_t<decltype(job().value())>>>> {
  using T = std::decay_t<decltype(job().value())>;
  using Msg = detail::WorkMessage<T>;
  platform::runtime::OneShot<Msg> ch;
  auto sender = std::make_shared<detail::WorkSender<T>>(ch);
  auto owned = std::make_shared<F>(std::move(job));  // jobs may be move-only
  Result<void> spawned = platform::runtime::spawn_named(thread_name, [sender, owned]() {
    try {
      auto r = (*owned)();
      if (r.ok()) {
        sender->send(Msg{Msg::Kind::Value, std::make_shared<T>(std::move(r).value()), {}});
      } else {
        sender->send(Msg{Msg::Kind::Failed, nullptr, r.error()});
      }
    } catch (...) {
      sender->send(Msg{Msg::Kind::Panicked, nullptr, panic_payload_message(std::current_exception())});
    }
  }, platform::runtime::kLargeStackBytes);
  if (!spawned.ok()) return spawned.take_error();
  return ch;  // the worker holds the only sending end
}

// Runs `job` as start_pdf_work does and waits for it at most `limit`. After
// a timeout the job runs on unobserved and its result is dropped; a job that
// may run long checks a deadline of its own.
template <class F>
auto run_pdf_work_with_timeout(const std::string& thread_name, std::chrono::nanoseconds limit, F job)
    -> TimedResult<std::decay_t<decltype(job().value())>> {
  using T = std::decay_t<decltype(job().value())>;
  auto started = start_pdf_work(thread_name, std::move(job));
  if (!started.ok()) return TimedPdfWorkError::spawn_failed(started.error());
  return detail::await_work<T>(started.value(), limit);
}

}  // namespace utils::pdf
