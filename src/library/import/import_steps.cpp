// The worker steps of the imports (timed PDF jobs in the PDF workers) and
// the small mappers from page texts to chunks and stored chunk records.

#include <algorithm>
#include <memory>

#include "library/import/import.h"
#include "pdf_import/jobs.h"
#include "platform/text.h"
#include "utils/paper_extract/formatting.h"

namespace library::import {

// The caller's thread waits for the job itself: the job runs in a worker
// process, and waiting for it takes no thread of a pool.
TimedStep<std::vector<std::string>> timed_page_texts(const std::string& path, std::chrono::nanoseconds limit) {
  // The limit is handed to the job itself, so the timing is done there and this thread only blocks
  // until the result or the timeout comes back.
  return pdf_import::jobs::extract_library_page_texts_with_timeout(path, limit);
}

// Starts two jobs for one PDF at once, the page texts and the embedded title, and returns without
// waiting. The returned PageTextsJob carries two closures, one that waits for both results and
// joins them into a LibraryPages, and one that cancels both jobs.
PageTextsJob start_library_pages(const std::string& path, std::chrono::nanoseconds limit,
                                 std::function<bool()> cancelled) {
  using Pending = pdf_import::jobs::Pending<pdf_import::hybrid::LibraryPageTexts>;
  using InfoPending = pdf_import::jobs::Pending<utils::pdf::PdfDocumentInfo>;
  // Both closures share ownership of the job, so it lives as long as either of them does. The
  // cancelled callback is copied here because the title's job below takes it by move; swapping the
  // two starts would hand this one an emptied callback.
  auto job = std::make_shared<Pending>(pdf_import::jobs::start_library_page_texts(path, limit, cancelled));
  // Waited for at the PDF's turn, the title's job would queue behind the
  // page texts started ahead of it.
  auto info =
      std::make_shared<InfoPending>(pdf_import::jobs::start_document_info(path, kEmbeddedTitleLimit, std::move(cancelled)));
  // The page texts are waited for first because they decide the outcome: without them there is no
  // result, while a missing title is only recorded.
  auto wait = [job, info]() -> TimedStep<LibraryPages> {
    auto r = job->wait();
    if (!r.ok()) {
      // Without page texts nobody will read the title, so its job is cancelled instead of being
      // left to run on.
      info->cancel();
      return utils::pdf::TimedResult<LibraryPages>(r.error());
    }
    pdf_import::hybrid::LibraryPageTexts& v = r.value();
    // The fields are moved out of the job's result, which is not read again after this. The title
    // starts as nullopt and is filled in below on either outcome.
    LibraryPages pages{std::move(v.pages), std::move(v.first_page_title), std::move(v.plain_pages), std::nullopt};
    auto title = info->wait();
    if (title.ok()) {
      pages.embedded_title = utils::pdf::TimedResult<std::optional<std::string>>(std::move(title.value().info.title));
    } else {
      // A failed or timed-out title does not fail the import of the pages. Its error is kept
      // inside embedded_title, so the caller can tell a title that could not be read from a
      // document that has none.
      pages.embedded_title = utils::pdf::TimedResult<std::optional<std::string>>(title.error());
    }
    return utils::pdf::TimedResult<LibraryPages>(std::move(pages));
  };
  return PageTextsJob{std::move(wait), [job, info] {
                        job->cancel();
                        info->cancel();
                      }};
}

// The blocking form of start_library_pages: it starts both jobs and waits for them in the same
// call. The empty callback means that the caller has no way to cancel this run.
TimedStep<LibraryPages> timed_library_pages(const std::string& path, std::chrono::nanoseconds limit) {
  return start_library_pages(path, limit, {}).wait();
}

PageTextsStart page_texts_at_turn(
    std::function<TimedStep<LibraryPages>(const std::string&, std::chrono::nanoseconds)> step) {
  // Wraps a blocking step in the start interface. Nothing runs when the start is called; the step
  // runs on the thread that calls the wait closure, at the PDF's turn. The cancelled callback is
  // ignored and no cancel action is supplied. The path is captured by copy because the closure
  // outlives the reference passed in.
  return [step = std::move(step)](const std::string& path, std::chrono::nanoseconds limit, std::function<bool()>) {
    return PageTextsJob{[step, path, limit] { return step(path, limit); }, {}};
  };
}

// At least one job is allowed even when the pool reports a limit of 0, so that a caller using this
// as its window size still makes progress.
std::size_t parallel_page_text_jobs() { return std::max<std::size_t>(1, pdf_import::worker::pool::worker_limit()); }

TimedStep<std::optional<std::string>> timed_embedded_title(const std::string& path) {
  return pdf_import::jobs::get_pdf_embedded_title_with_timeout(path, kEmbeddedTitleLimit);
}

TimedStep<std::vector<std::string>> timed_plain_page_texts(const std::string& path) {
  return pdf_import::jobs::extract_text_by_pages_with_timeout(path, kPlainPageTextLimit);
}

TimedStep<std::string> timed_cover_ocr(const std::string& path) {
  return pdf_import::jobs::extract_first_page_ocr_text_with_timeout(path, kCoverOcrLimit);
}

TimedStep<std::uint32_t> timed_embedded_figures(const std::string& path, const std::string& folder,
                                                const std::string& document_id) {
  return pdf_import::jobs::start_embedded_figures(path, folder, document_id, kFigureLimit).wait();
}

TimedStep<std::vector<std::string>> default_page_texts(const std::string& path) {
  return timed_page_texts(path, kPageTextLimit);
}

// Unwraps two layers of failure. The outer Result fails when the step itself could not be carried
// out, and its error passes through unchanged; the inner one fails when the job ended badly, and
// its error is turned into the reason shown for an import. The step is taken by value so that the
// texts can be moved out.
platform::Result<std::vector<std::string>> page_texts_or_reason(TimedStep<std::vector<std::string>> step) {
  if (!step) return step.take_error();
  if (!step->ok()) return platform::err(step->error().to_import_reason());
  return std::move(*step).value();
}

// Joins the first two non-blank pages found among the first three, with a newline between them.
// For the pages "", "A", "B", "C" the result is "A\nB": the blank page uses up one of the three
// looks but none of the two places. Pages are trimmed only for the test and are added as they
// stand.
std::string first_pages_text(const std::vector<std::string>& pages) {
  std::string out;
  int kept = 0;
  for (std::size_t i = 0; i < pages.size() && i < 3 && kept < 2; ++i) {
    if (platform::text::trim(pages[i]).empty()) continue;
    if (kept++ > 0) out += '\n';
    out += pages[i];
  }
  return out;
}

// Replaces the index and id that the chunker gave with ones that run on through the whole
// document. With document id "doc", page 2 and counter 5, the first two chunks become
// "chunk-doc-2-5" and "chunk-doc-2-6". document_id_from_chunk_id takes this format apart again, so
// the two must change together.
std::vector<chunking::Chunk> renumber_page_chunks(std::vector<chunking::Chunk> chunks, const std::string& document_id,
                                                  std::uint32_t page_number, std::uint32_t counter) {
  const std::string prefix = "chunk-" + document_id + "-" + std::to_string(page_number) + "-";
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    chunks[i].chunk_index = counter + static_cast<std::uint32_t>(i);
    chunks[i].id = prefix + std::to_string(chunks[i].chunk_index);
  }
  return chunks;
}

// Chunks each page by itself, so no chunk spans two pages. Page numbers start at 1, while the
// chunk counter starts at 0 and does not restart on a new page.
std::vector<chunking::Chunk> chunk_document_pages(const std::vector<std::string>& pages,
                                                  const std::string& document_id) {
  std::vector<chunking::Chunk> out;
  std::uint64_t offset = 0;
  std::uint32_t counter = 0;
  for (std::size_t k = 0; k < pages.size(); ++k) {
    const auto page_number = static_cast<std::uint32_t>(k + 1);
    auto chunks = renumber_page_chunks(chunking::chunk_text(pages[k], page_number, document_id, offset, std::nullopt),
                                       document_id, page_number, counter);
    counter += static_cast<std::uint32_t>(chunks.size());
    for (auto& c : chunks) out.push_back(std::move(c));
    // Offsets are in bytes and count blank pages too. Pages of 100 and 50 bytes start at 0 and
    // 100, and a third page would start at 150.
    offset += pages[k].size();  // the blank lines between pages of the full text are not counted
  }
  return out;
}

std::vector<std::string> chunk_contents(const std::vector<chunking::Chunk>& chunks) {
  std::vector<std::string> out;
  out.reserve(chunks.size());
  for (const auto& c : chunks) out.push_back(c.content);
  return out;
}

// Recovers the document id from a chunk id by dropping the leading "chunk" and the last two
// pieces, the page number and the chunk index. The id may itself contain dashes: "chunk-a-b-3-7"
// splits into five pieces, and pieces 1 and 2 are joined again to "a-b". An id without the prefix
// gives its second piece, or an empty string when it has no dash.
std::string document_id_from_chunk_id(const std::string& chunk_id) {
  std::vector<std::string_view> parts;
  std::string_view rest(chunk_id);
  for (;;) {
    std::size_t dash = rest.find('-');
    parts.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  if (platform::text::starts_with(chunk_id, "chunk-")) {
    if (parts.size() > 3) {
      std::string out;
      // The bound is written as i + 2 < size rather than with a subtraction, so the unsigned
      // arithmetic cannot wrap.
      for (std::size_t i = 1; i + 2 < parts.size(); ++i) {
        if (i > 1) out += '-';
        out += parts[i];
      }
      return out;
    }
    return std::string(parts[1]);  // two or three pieces
  }
  return parts.size() > 1 ? std::string(parts[1]) : std::string();
}

std::vector<vector_db::VectorChunk> chunks_to_vector_chunks(std::vector<chunking::Chunk> chunks,
                                                            std::vector<::embedding::Vector> vectors) {
  // Chunks and vectors are paired by position. When the counts differ, the surplus of the longer
  // list is dropped.
  const std::size_t n = std::min(chunks.size(), vectors.size());
  std::vector<vector_db::VectorChunk> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    chunking::Chunk& c = chunks[i];
    vector_db::VectorChunk v;
    // Must come before the id is moved out in the next statement, since the document id is parsed
    // from it.
    v.document_id = document_id_from_chunk_id(c.id);
    v.id = std::move(c.id);
    v.content = std::move(c.content);
    v.page_number = c.page_number;
    v.chunk_index = c.chunk_index;
    v.embedding = std::move(vectors[i]);
    v.start_index = c.start_index;
    v.end_index = c.end_index;
    v.context_before = std::move(c.context_before);
    v.context_after = std::move(c.context_after);
    out.push_back(std::move(v));
  }
  return out;
}

// Keeps the order and number of the texts, blank ones included, so that page_number, counted from
// 1, stays equal to the position in the PDF.
std::vector<types::PDFPage> pages_to_pdf_pages(const std::vector<std::string>& texts) {
  std::vector<types::PDFPage> out;
  out.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    types::PDFPage page;
    page.page_number = static_cast<std::uint32_t>(i + 1);
    page.text = texts[i];
    page.formatted_segments = utils::paper_extract::formatting::analyze_text_formatting(texts[i]);
    out.push_back(std::move(page));
  }
  return out;
}

}  // namespace library::import
