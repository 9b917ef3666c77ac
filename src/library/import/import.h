#pragma once
// Turning PDF files into library documents: the commands on one PDF or on
// the pages of one PDF that the front end holds, the folder scan, the
// directory import, the list import that every folder import runs, and the
// worker steps and record mappers they share.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chunking/chunking.h"
#include "library/import/import_task.h"
#include "embedding/embedding.h"
#include "platform/result.h"
#include "app/events.h"
#include "types/records.h"
#include "utils/pdf.h"
#include "vector_db/vector_chunk.h"

namespace library::import {

// Command `read_pdf_citation_metadata`: the Info-dictionary Title, Author and
// Subject and the page count of one PDF, read as a PDF job within 3 s. A
// file that cannot be loaded gives absent values and 0 pages. "PDF Info
// metadata read timed out after 3s"; "PDF Info metadata task failed: {reason}".
platform::Result<types::PDFMetadata> read_pdf_citation_metadata(std::string file_path);

namespace detail {
// The command's answer from the job's outcome (for tests).
platform::Result<types::PDFMetadata> metadata_of(utils::pdf::TimedResult<utils::pdf::PdfDocumentInfo> job);
}  // namespace detail

// Chunks the pages in the order received; chunk positions count from the
// start of the first page (each page's base offset is the byte length of the
// page texts before it). Absent options mean the chunker's defaults.
platform::Result<std::vector<chunking::Chunk>> chunk_pdf_pages(std::vector<types::PDFPage> pages,
                                                              std::string document_id,
                                                              std::optional<chunking::ChunkingOptions> options);

// The answer of `parse_pdf`: written as the two-element array [pages, metadata].
struct ParsedPdf {
  std::vector<types::PDFPage> pages;
  types::PDFMetadata metadata;
};
void write_json(std::string& out, const ParsedPdf& v);

// Command `parse_pdf`: the page texts (120 s limit) as pages numbered from 1,
// each with its formatting runs, and the Info dictionary (a PDF job within
// 10 s; empty when it fails) with the number of page texts. "Failed to
// extract text from PDF: {reason}".
platform::Result<ParsedPdf> parse_pdf(std::string file_path);

// Command `import_pdf_directory`: every PDF under the directory, in byte
// order of its path, read and chunked (no library, no vectors): id
// "{prefix}-{i}", the file stem as title (else "Document {i + 1}"), chunks
// numbered through the document. One PDF whose text cannot be read fails the
// call: "Failed to extract text from PDF {path}: {reason}".
platform::Result<std::vector<types::ImportResult>> import_pdf_directory(std::string directory_path,
                                                                       std::string document_id_prefix);

// Command `debug_search_pdf_text`: every occurrence of the term (Unicode
// lower-casing on both sides, overlapping ones too) in the plain extractor's
// normalised text of the whole document, as "Position {byte}: ...{snippet}...",
// the snippet reaching 100 bytes either side in the document's own case,
// line breaks shown as spaces. "Search term is empty"; "Failed to extract
// text from PDF: {cause}".
platform::Result<std::vector<std::string>> debug_search_pdf_text(std::string file_path, std::string search_term);

// The search of `debug_search_pdf_text` over an already normalised text.
std::vector<std::string> search_text_occurrences(std::string_view normalized, std::string_view term);

// ------------------------------------------------------------ worker steps
//
// A timed step is one PDF job (pdf_import/jobs.h) that the calling thread
// waits for, at most the limit once a PDF worker has taken it. The outer
// error says that the step could not be run at all; the inner one is the
// job's (timed out, panicked, failed, not started).

template <class T>
using TimedStep = platform::Result<utils::pdf::TimedResult<T>>;

inline constexpr std::chrono::seconds kPageTextLimit{120};
inline constexpr std::chrono::seconds kEmbeddedTitleLimit{10};
inline constexpr std::chrono::seconds kPlainPageTextLimit{20};
inline constexpr std::chrono::seconds kCoverOcrLimit{25};
inline constexpr std::chrono::seconds kFigureLimit{60};
// Chunks embedded per call, and per progress step, of the list import.
inline constexpr std::size_t kEmbeddingGroup = 32;

// Page texts from the per-page choice of the two extractors, without OCR
// (job "pdf-text-extract").
TimedStep<std::vector<std::string>> timed_page_texts(const std::string& path, std::chrono::nanoseconds limit);

// The page texts of one PDF with the title its page 1 sets in its largest
// display type, read from the same PDFium records (nothing when the page
// sets none), and the plain extractor's own page texts (or its error) read
// in the same pass: the title's second extraction takes page 1 from those.
// Nothing in `plain_pages` when the step did not read them. The Info
// dictionary's title, which the title choice always asks for, may come
// along (its own job, "pdf-info-title", 10 s, started with the page texts);
// nothing in `embedded_title` when the step did not ask for it.
struct LibraryPages {
  std::vector<std::string> pages;
  std::optional<std::string> first_page_title;
  std::optional<platform::Result<std::vector<std::string>>> plain_pages;
  std::optional<TimedStep<std::optional<std::string>>> embedded_title;
};
// timed_page_texts with page 1's display title (job "pdf-text-extract").
TimedStep<LibraryPages> timed_library_pages(const std::string& path, std::chrono::nanoseconds limit);

// A page-text step started before its PDF's turn: `wait` answers its outcome
// (call it once); `cancel` gives it up (dropped while it waits for a PDF
// worker, its worker ended while it runs); empty when there is nothing to
// stop.
struct PageTextsJob {
  std::function<TimedStep<LibraryPages>()> wait;
  std::function<void()> cancel;
};
// Starts a page-text step; `cancelled` (may be empty) is the run's cancel
// flag, looked at while the job waits and runs.
using PageTextsStart =
    std::function<PageTextsJob(const std::string& path, std::chrono::nanoseconds limit, std::function<bool()> cancelled)>;
// timed_library_pages's job and the Info dictionary's title, both submitted
// to the PDF workers at once.
PageTextsJob start_library_pages(const std::string& path, std::chrono::nanoseconds limit,
                                 std::function<bool()> cancelled);
// The page-text jobs a list import runs at once unless told: as many as
// there are PDF workers, at least 1.
std::size_t parallel_page_text_jobs();
// A start that does nothing ahead: `step` runs when the job is waited for.
PageTextsStart page_texts_at_turn(
    std::function<TimedStep<LibraryPages>(const std::string&, std::chrono::nanoseconds)> step);
// The Info dictionary's title (job "pdf-info-title", 10 s).
TimedStep<std::optional<std::string>> timed_embedded_title(const std::string& path);
// Page texts of the plain extractor alone (job "pdf-text-extract", 20 s).
TimedStep<std::vector<std::string>> timed_plain_page_texts(const std::string& path);
// The OCR text of the cover's title band (job "pdf-cover-ocr", 25 s).
TimedStep<std::string> timed_cover_ocr(const std::string& path);
// The PDF's embedded figures saved into a document's figure folder; the
// number saved (job "pdf-figure-extract", 60 s).
TimedStep<std::uint32_t> timed_embedded_figures(const std::string& path, const std::string& folder,
                                                const std::string& document_id);

// The text searched for a title beside the whole text: of the first three
// pages, the first two that are not blank, joined by one line feed.
std::string first_pages_text(const std::vector<std::string>& pages);

// One page's chunks numbered on from `counter`, the running chunk count of
// the document: chunk_index counter + i and id
// "chunk-{document id}-{page number}-{chunk_index}".
std::vector<chunking::Chunk> renumber_page_chunks(std::vector<chunking::Chunk> chunks, const std::string& document_id,
                                                  std::uint32_t page_number, std::uint32_t counter);

// The texts to embed, in chunk order.
std::vector<std::string> chunk_contents(const std::vector<chunking::Chunk>& chunks);

// The document id inside a chunk id: "chunk-{document id}-{page}-{index}"
// gives the document id whole, hyphens and all.
std::string document_id_from_chunk_id(const std::string& chunk_id);

// Stored records of chunks paired with their vectors in order; pairing stops
// at the shorter list, so callers compare the counts first. Formatted runs
// are dropped.
std::vector<vector_db::VectorChunk> chunks_to_vector_chunks(std::vector<chunking::Chunk> chunks,
                                                            std::vector<::embedding::Vector> vectors);

// Page records numbered from 1, each with its formatting runs.
std::vector<types::PDFPage> pages_to_pdf_pages(const std::vector<std::string>& texts);

// The chunks of a document's pages with the chunker's defaults: each page
// chunked at the byte length of the pages before it (no separators counted),
// chunk indexes and ids numbered on through the document.
std::vector<chunking::Chunk> chunk_document_pages(const std::vector<std::string>& pages,
                                                  const std::string& document_id);

// The page texts a timed step delivered, or the reason it gave none: the
// join failure's text, or the worker's error as an import records it.
platform::Result<std::vector<std::string>> page_texts_or_reason(TimedStep<std::vector<std::string>> step);

// How the single-PDF commands read page texts (tests put their own in).
using PageTextReader = std::function<TimedStep<std::vector<std::string>>(const std::string& path)>;
// timed_page_texts with the 120 s limit.
TimedStep<std::vector<std::string>> default_page_texts(const std::string& path);

namespace detail {
platform::Result<ParsedPdf> parse_pdf_with(const std::string& path, const PageTextReader& read);
platform::Result<std::vector<types::ImportResult>> import_pdf_directory_with(const std::string& directory_path,
                                                                            const std::string& prefix,
                                                                            const PageTextReader& read);
}  // namespace detail

// ------------------------------------------------------------ title and abstract

// The slower title sources of one PDF, asked only when the text alone does
// not settle the title.
struct TitleSources {
  // Page 1's display title, read with the page texts (LibraryPages); absent
  // when the page texts came without it.
  std::optional<std::string> page_title;
  std::function<TimedStep<std::optional<std::string>>()> embedded_title;
  std::function<TimedStep<std::vector<std::string>>()> plain_page_texts;
  std::function<TimedStep<std::string>()> cover_ocr;
};

struct TitleChoice {
  std::string title;
  std::optional<std::string> abstract;
  bool second_extraction = false;  // the plain extraction was asked
  bool cover_ocr = false;          // the cover OCR was asked
};

// The title and abstract of the PDF at position `index` of its import, from
// its page texts and full text, page 1's display title and, in this order and
// only when needed, the embedded title, a plain second extraction and an OCR
// of the cover. A source that fails gives nothing; the file stem (or
// "Document {index + 1}") is the last resort.
TitleChoice choose_title_and_abstract(const std::string& path, std::size_t index,
                                      const std::vector<std::string>& pages, const std::string& full_text,
                                      const TitleSources& sources);

// ------------------------------------------------------------ folder commands

// Command `scan_pdf_directory`: every PDF under the directory, in byte order
// of its path, with its file stem as title and its page count (null when it
// cannot be loaded). "Path is not a directory"; a listing error with
// "library folder" said as "directory".
platform::Result<std::vector<types::PDFInfo>> scan_pdf_directory(std::string path);

// Command `import_pdf_directory_complete`: every PDF under the directory
// into the library ("default" when absent) through the list import, the
// directory being the library's folder.
platform::Result<std::vector<types::ImportResult>> import_pdf_directory_complete(
    app::AppHandle app, std::string directory_path, std::string document_id_prefix,
    std::optional<std::string> library_name, std::optional<std::string> task_id);

// ------------------------------------------------------------ the list import

// What a list import reaches outside itself, so tests can put their own in.
struct ImportDeps {
  // The readiness test's short wait for a freshly written file (empty: sleep).
  std::function<void(std::chrono::milliseconds)> readiness_wait;
  // The page texts of a PDF. The run starts them for the PDFs after the
  // current one that the library does not hold yet, so the PDF workers read
  // them while it embeds and stores this one: at most `page_text_jobs` at
  // once, the current PDF's included (nothing: twice as many as there are
  // PDF workers, at least 2; the workers' queue holds the rest).
  PageTextsStart page_texts = start_library_pages;
  std::optional<std::size_t> page_text_jobs;
  std::chrono::nanoseconds page_text_limit = kPageTextLimit;
  std::function<TimedStep<std::optional<std::string>>(const std::string&)> embedded_title = timed_embedded_title;
  std::function<TimedStep<std::vector<std::string>>(const std::string&)> plain_page_texts = timed_plain_page_texts;
  std::function<TimedStep<std::string>(const std::string&)> cover_ocr = timed_cover_ocr;
  // The figure step: PDF path, figure folder, document id.
  std::function<TimedStep<std::uint32_t>(const std::string&, const std::string&, const std::string&)>
      embedded_figures = timed_embedded_figures;
  // The embedding of one group of chunk texts; reports go to the front end.
  std::function<platform::Result<std::vector<::embedding::Vector>>(const std::vector<std::string>&,
                                                                 const app::AppHandle&,
                                                                 const std::optional<std::string>& task_id)>
      embed = default_embed;

  static platform::Result<std::vector<::embedding::Vector>> default_embed(const std::vector<std::string>& texts,
                                                                        const app::AppHandle& app,
                                                                        const std::optional<std::string>& task_id);
};

// The check of a document id prefix before an import makes or removes
// anything: the ids it gives ("{prefix}-{n}") name the documents' figure
// folders, so the longest of them must pass
// utils::path_security::is_safe_path_component. Error: "Invalid document id
// prefix".
platform::Result<void> check_document_id_prefix(std::string_view prefix);

// One list import.
struct ListImport {
  app::AppHandle app;
  std::vector<std::string> pdf_paths;  // any order; imported in byte order
  std::string directory_path;          // the library's folder
  std::string document_id_prefix;      // used when the library has none stored
  std::string library_name;            // created when missing
  std::optional<std::string> task_id;  // cancellation, pause and stored progress
  bool incremental = false;            // a library folder's new PDFs: one PDF's embedding failure is recorded, not fatal
};

// Imports the PDFs one at a time: readiness and duplicates, page texts,
// title and abstract, chunks and vectors, one transaction per document, the
// paper's summary in info.json. Answers the documents committed in this run,
// in path order; a PDF that fails is recorded in the failed-import log and
// the run goes on. Ends with an error on cancellation ("Import cancelled"),
// on a failed store or info.json write, and on the set-up failures.
//
// `flags` are the task's own flags (the background task hands them in);
// without them the run looks them up under the task id, and registers the
// task itself when the registry has no record of it, in which case the run
// also gives the task its final status.
platform::Result<std::vector<types::ImportResult>> import_pdf_file_list_complete(
    const ListImport& request, const ImportDeps& deps = {},
    const std::optional<library::import::task::TaskFlags>& flags = std::nullopt);

// The directory import behind import_pdf_directory_complete: lists the PDFs
// under `request.directory_path` (its `pdf_paths` are ignored) and imports
// them, not incrementally.
platform::Result<std::vector<types::ImportResult>> import_directory(
    ListImport request, const std::optional<library::import::task::TaskFlags>& flags = std::nullopt,
    const ImportDeps& deps = {});

}  // namespace library::import
