/*
 * Reads PDFs for commands that take one file or one folder. The single-file calls run a PDF job or
 * an extractor and turn its outcome into records, or into an error with fixed wording. Folder
 * calls share one listing step, which tests the path and settles the order, so numbering by
 * position repeats from run to run. From there the light import and the scan build their answers
 * here, while the library import fills a ListImport and passes it to
 * import_pdf_file_list_complete. Page texts come in through a reader argument, so the detail
 * functions run with any source of text.
 */
#include "library/import/import.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "library/common.h"
#include "pdf_import/jobs.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "utils/path_security.h"
#include "utils/pdf.h"
#include "app/app_log.h"
#include "vector_db/library_paths.h"

namespace library::import {

namespace {
// The timeout message in metadata_of spells this limit out as "3s"; change the two together.
constexpr std::chrono::milliseconds kMetadataLimit{3000};
}

namespace detail {

// Takes the job by value so that its strings can be moved out. Only a timeout has its own wording;
// every other kind of failure goes through to_import_reason.
platform::Result<types::PDFMetadata> metadata_of(utils::pdf::TimedResult<utils::pdf::PdfDocumentInfo> job) {
  if (!job.ok()) {
    if (job.error().kind() == utils::pdf::TimedPdfWorkError::Kind::TimedOut)
      return platform::err("PDF Info metadata read timed out after 3s");
    return platform::err("PDF Info metadata task failed: " + job.error().to_import_reason());
  }
  utils::pdf::PdfDocumentInfo& read = job.value();
  types::PDFMetadata m;
  m.title = std::move(read.info.title);
  m.author = std::move(read.info.author);
  m.subject = std::move(read.info.subject);
  // An absent page count becomes 0, so here 0 means "not known".
  m.total_pages = read.page_count.value_or(0);
  return m;
}

}  // namespace detail

platform::Result<types::PDFMetadata> read_pdf_citation_metadata(std::string file_path) {
  return detail::metadata_of(pdf_import::jobs::read_pdf_document_info_with_timeout(file_path, kMetadataLimit));
}

// Each page is chunked on its own, so no chunk spans two pages, and the chunks are passed on as
// chunk_text made them, without renumbering. Pages of 10, 5 and 8 bytes are chunked at base
// offsets 0, 10 and 15.
platform::Result<std::vector<chunking::Chunk>> chunk_pdf_pages(std::vector<types::PDFPage> pages,
                                                              std::string document_id,
                                                              std::optional<chunking::ChunkingOptions> options) {
  std::vector<chunking::Chunk> result;
  std::uint64_t base_offset = 0;
  for (const auto& page : pages) {
    auto chunks = chunking::chunk_text(page.text, page.page_number, document_id, base_offset, options);
    for (auto& c : chunks) result.push_back(std::move(c));
    // Counts bytes, not characters, and runs even for a page that gave no chunks; otherwise the
    // positions on later pages would shift.
    base_offset += page.text.size();
  }
  return result;
}

void write_json(std::string& out, const ParsedPdf& v) {
  out += '[';
  platform::json::encode(out, v.pages);
  out += ',';
  types::write_json(out, v.metadata);
  out += ']';
}

namespace {

// The PDFs under a folder the user named as a directory, in byte order of
// their paths: the folder test and the listing, its error worded for a
// directory. The paths keep their own bytes, so a name that is not UTF-8
// still opens; answers show them as text.
platform::Result<std::vector<std::filesystem::path>> list_directory_pdfs(const std::string& path) {
  if (!platform::fs::is_directory_at(path)) return platform::err("Path is not a directory");
  auto listed = library::common::read_pdf_paths_in_folder(path);
  // The shared listing words its errors for a library folder. The rewording matches that exact
  // phrase, so it depends on the text of those messages.
  if (!listed) return platform::err(platform::text::replace_all(listed.error(), "library folder", "directory"));
  // import_pdf_directory_with builds ids from positions in this list, so the order must not depend
  // on how the file system lists entries. Byte order puts "10.pdf" before "2.pdf" and "B.pdf"
  // before "a.pdf".
  std::sort(listed->begin(), listed->end(),
            [](const std::filesystem::path& a, const std::filesystem::path& b) { return a.native() < b.native(); });
  return listed;
}

// The file stem as a title when it is UTF-8.
std::optional<std::string> stem_title(const std::filesystem::path& p) {
  auto stem = library::common::file_stem_bytes(p.native());
  // The caller picks the fallback: the import puts a numbered title in its place, the scan leaves
  // the title absent.
  if (!stem || !platform::text::is_valid_utf8(*stem)) return std::nullopt;
  return std::string(*stem);
}

}  // namespace

namespace detail {

platform::Result<ParsedPdf> parse_pdf_with(const std::string& path, const PageTextReader& read) {
  auto texts = page_texts_or_reason(read(path));
  if (!texts) return platform::err("Failed to extract text from PDF: " + texts.error());
  ParsedPdf out;
  out.pages = pages_to_pdf_pages(*texts);
  // The Info dictionary is read in a PDF worker too: a file that breaks the
  // object reader must not break this process. A read that fails or passes
  // the title's limit leaves the information empty, as an unreadable file does.
  auto document = pdf_import::jobs::read_pdf_document_info_with_timeout(path, kEmbeddedTitleLimit);
  utils::pdf::PdfEmbeddedInfo info = document.ok() ? std::move(document.value().info) : utils::pdf::PdfEmbeddedInfo{};
  out.metadata.title = std::move(info.title);
  out.metadata.author = std::move(info.author);
  out.metadata.subject = std::move(info.subject);
  // Counted from the page texts, not taken from the Info read, so the total matches the pages even
  // when that read fails.
  out.metadata.total_pages = static_cast<std::uint32_t>(texts->size());
  return out;
}

// All or nothing: the first PDF whose text cannot be read ends the call, and the results gathered
// so far are dropped. A folder without PDFs gives an empty list.
platform::Result<std::vector<types::ImportResult>> import_pdf_directory_with(const std::string& directory_path,
                                                                            const std::string& prefix,
                                                                            const PageTextReader& read) {
  auto listed = list_directory_pdfs(directory_path);
  if (!listed) return listed.take_error();
  std::vector<types::ImportResult> out;
  out.reserve(listed->size());
  for (std::size_t i = 0; i < listed->size(); ++i) {
    const std::filesystem::path& pdf = (*listed)[i];
    const std::string path = vector_db::library_paths::path_to_text_lossy(pdf);
    // Opened by its own bytes; the lossy text in `path` is only for messages and the answer.
    auto texts = page_texts_or_reason(read(pdf.native()));
    if (!texts) return platform::err("Failed to extract text from PDF " + path + ": " + texts.error());
    types::ImportResult result;
    // Ids count from 0 and fallback titles from 1: with prefix "doc", the third PDF is "doc-2"
    // and, lacking a usable stem, "Document 3". The id must be set before the chunking below,
    // which uses it.
    result.document_id = prefix + "-" + std::to_string(i);
    result.title = stem_title(pdf).value_or("Document " + std::to_string(i + 1));
    result.file_path = path;
    result.total_pages = static_cast<std::uint32_t>(texts->size());
    result.chunks_json = platform::json::to_json(chunk_document_pages(*texts, result.document_id));
    out.push_back(std::move(result));
  }
  return out;
}

}  // namespace detail

platform::Result<ParsedPdf> parse_pdf(std::string file_path) {
  return detail::parse_pdf_with(file_path, default_page_texts);
}

// The largest counter has 20 digits, so with the hyphen the name tested is 21 bytes longer than
// the prefix: "doc" is judged as a 24-byte name.
platform::Result<void> check_document_id_prefix(std::string_view prefix) {
  // The longest id the prefix can give: the suffix is a 64-bit counter.
  const std::string longest = std::string(prefix) + "-" + std::to_string(std::numeric_limits<std::uint64_t>::max());
  if (!utils::path_security::is_safe_path_component(longest)) return platform::err("Invalid document id prefix");
  return {};
}

platform::Result<std::vector<types::ImportResult>> import_pdf_directory(std::string directory_path,
                                                                       std::string document_id_prefix) {
  // Comes before the listing, so a bad prefix is reported before any PDF is read.
  VORELLE_TRY(check_document_id_prefix(document_id_prefix));
  return detail::import_pdf_directory_with(directory_path, document_id_prefix, default_page_texts);
}

std::vector<std::string> search_text_occurrences(std::string_view normalized, std::string_view term) {
  std::vector<std::string> out;
  // An empty needle would match at every position.
  if (term.empty()) return out;
  const std::string lowered = platform::unicode::to_lower_in_context(normalized);
  const std::string needle = platform::unicode::to_lower_in_context(term);
  constexpr std::size_t kContext = 100;
  // The search resumes one character after the last hit, not after the whole term, so overlapping
  // hits are found: "aa" in "aaa" is reported at 0 and 1.
  for (std::size_t p = lowered.find(needle); p != std::string::npos;
       p = lowered.find(needle, platform::text::next_char_boundary(lowered, p))) {
    // Positions come from the lower-cased text and may not fit the document's
    // own text where lower-casing changed a length: clamp, then widen to
    // whole characters.
    std::size_t end = std::min(p + term.size() + kContext, normalized.size());
    // The test against kContext keeps the unsigned subtraction from wrapping. The bound by `end`
    // matters when the lowered text is longer: with p = 580 and a text of 450 bytes, `end` is 450
    // and `start` would be 480, past the end, where substr throws.
    std::size_t start = std::min(p < kContext ? 0 : p - kContext, end);
    start = platform::text::floor_char_boundary(normalized, start);
    // `start` moves only back and `end` only forward, so the snippet may pass the context by a few
    // bytes but never splits a character.
    if (!platform::text::is_char_boundary(normalized, end)) end = platform::text::next_char_boundary(normalized, end);
    std::string snippet(normalized.substr(start, end - start));
    std::replace(snippet.begin(), snippet.end(), '\n', ' ');
    std::replace(snippet.begin(), snippet.end(), '\r', ' ');
    out.push_back("Position " + std::to_string(p) + ": ..." + snippet + "...");
  }
  return out;
}

platform::Result<std::vector<std::string>> debug_search_pdf_text(std::string file_path, std::string search_term) {
  // search_text_occurrences answers an empty term with an empty list; the error here keeps that
  // apart from a search that found nothing.
  if (search_term.empty()) return platform::err("Search term is empty");
  auto text = utils::pdf::extract_document_text(file_path);
  if (!text) return platform::err("Failed to extract text from PDF: " + text.error());
  return search_text_occurrences(utils::pdf::normalize_extracted_pdf_text(*text), search_term);
}

platform::Result<std::vector<types::PDFInfo>> scan_pdf_directory(std::string path) {
  auto listed = list_directory_pdfs(path);
  if (!listed) return listed.take_error();
  std::vector<types::PDFInfo> out;
  out.reserve(listed->size());
  for (const std::filesystem::path& p : *listed) {
    types::PDFInfo info;
    info.title = stem_title(p);
    // A PDF whose page count cannot be read stays in the list, with the count unset.
    if (auto pages = utils::pdf::get_pdf_page_count(p.native()); pages.ok()) info.page_count = pages.value();
    info.path = vector_db::library_paths::path_to_text_lossy(p);
    out.push_back(std::move(info));
  }
  return out;
}

platform::Result<std::vector<types::ImportResult>> import_directory(ListImport request,
                                                                    const std::optional<library::import::task::TaskFlags>& flags,
                                                                    const ImportDeps& deps) {
  app::app_log::stderr_line("[import_pdf_directory_complete] called with directory_path=" +
                                  platform::fs::debug_quote(request.directory_path) +
                                  ", library_name=" + platform::fs::debug_quote(request.library_name));
  auto listed = list_directory_pdfs(request.directory_path);
  if (!listed) return listed.take_error();
  // Paths the caller put in the request are dropped; the listing alone decides what is imported.
  request.pdf_paths.clear();
  // The paths' own bytes: a name that is not UTF-8 must still open.
  for (std::filesystem::path& p : *listed) request.pdf_paths.push_back(std::move(p).native());
  request.incremental = false;
  // Here the dependencies come before the flags, the reverse of this function's own parameters.
  return import_pdf_file_list_complete(request, deps, flags);
}

platform::Result<std::vector<types::ImportResult>> import_pdf_directory_complete(
    app::AppHandle app, std::string directory_path, std::string document_id_prefix,
    std::optional<std::string> library_name, std::optional<std::string> task_id) {
  ListImport request;
  request.app = app;
  request.directory_path = std::move(directory_path);
  request.document_id_prefix = std::move(document_id_prefix);
  request.library_name = library_name.value_or("default");
  request.task_id = std::move(task_id);
  // No flags are passed, so the list import finds the task through request.task_id.
  return import_directory(std::move(request));
}

}  // namespace library::import
