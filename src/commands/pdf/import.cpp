/*
 * Reads the citation metadata of one PDF under a time limit, cuts page texts into chunks, and
 * lists or imports the PDFs of a directory. Scanning and importing share list_directory_pdfs, so
 * both refuse a bad path with the same words; scanning then opens each file for its page count,
 * while importing hands the paths to import_pdf_file_list_complete.
 */
#include "commands/pdf/import.h"

#include <algorithm>

#include "commands/library/common.h"
#include "platform/fs.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "utils/pdf.h"
#include "vector_db/app_log.h"

namespace commands::pdf::import {

namespace {
// The timeout message in read_metadata_within spells out 3s, so the two have to change together.
constexpr std::chrono::milliseconds kMetadataLimit{3000};
}

types::PDFMetadata read_citation_metadata_blocking(const std::string& path) {
  utils::pdf::PdfEmbeddedInfo info = utils::pdf::get_pdf_embedded_info(path);
  types::PDFMetadata m;
  m.title = std::move(info.title);
  m.author = std::move(info.author);
  m.subject = std::move(info.subject);
  // A failed count becomes 0 instead of an error, so the title, author and subject already read
  // are still returned.
  platform::Result<uint32_t> pages = utils::pdf::get_pdf_page_count(path);
  m.total_pages = pages.ok() ? pages.value() : 0;
  return m;
}

namespace detail {

platform::Result<types::PDFMetadata> read_metadata_within(std::function<types::PDFMetadata()> job,
                                                          std::chrono::milliseconds limit) {
  // The result has two layers: an empty outcome means the limit passed, and an outcome holding an
  // error means the job itself failed. The outer one must be tested first, because the inner one
  // exists only when the job finished in time.
  auto outcome = platform::runtime::run_blocking_within(std::move(job), limit);
  if (!outcome) return platform::err("PDF Info metadata read timed out after 3s");
  if (!outcome->ok()) return platform::err("PDF Info metadata task failed: " + outcome->error());
  return std::move(*outcome);
}

}  // namespace detail

// The path is moved into the job, so the job owns its string and does not depend on this call's
// parameter.
platform::Result<types::PDFMetadata> read_pdf_citation_metadata(std::string file_path) {
  return detail::read_metadata_within([path = std::move(file_path)] { return read_citation_metadata_blocking(path); },
                                      kMetadataLimit);
}

platform::Result<std::vector<chunking::Chunk>> chunk_pdf_pages(std::vector<types::PDFPage> pages,
                                                              std::string document_id,
                                                              std::optional<chunking::ChunkingOptions> options) {
  std::vector<chunking::Chunk> result;
  // Counts bytes, not characters: pages of 1200, 0 and 800 bytes get the bases 0, 1200 and 1200,
  // and a fourth page would start at 2000.
  std::uint64_t base_offset = 0;
  for (const auto& page : pages) {
    auto chunks = chunking::chunk_text(page.text, page.page_number, document_id, base_offset, options);
    for (auto& c : chunks) result.push_back(std::move(c));
    base_offset += page.text.size();
  }
  return result;
}

namespace {

// The PDFs under a folder the user named as a directory: the folder test and
// the listing, its error worded for a directory.
platform::Result<std::vector<std::string>> list_directory_pdfs(const std::string& path) {
  if (!platform::fs::is_directory_at(path)) return platform::err("Path is not a directory");
  auto listed = library::common::read_pdf_files_in_folder(path);
  if (!listed) return platform::err(platform::text::replace_all(listed.error(), "library folder", "directory"));
  return listed;
}

}  // namespace

platform::Result<std::vector<types::PDFInfo>> scan_pdf_directory(std::string path) {
  auto listed = list_directory_pdfs(path);
  if (!listed) return listed.take_error();
  std::vector<std::string> paths = std::move(*listed);
  // Makes the answer independent of the listing order. The comparison is by bytes, so "10.pdf"
  // comes before "2.pdf".
  std::sort(paths.begin(), paths.end());
  std::vector<types::PDFInfo> out;
  out.reserve(paths.size());
  for (auto& p : paths) {
    types::PDFInfo info;
    auto stem = library::common::file_stem_bytes(p);
    // A stem that is not valid UTF-8 leaves the title at its default, and a failed page count does
    // the same for page_count; the file is listed either way.
    if (stem && platform::text::is_valid_utf8(*stem)) info.title = std::string(*stem);
    if (auto pages = utils::pdf::get_pdf_page_count(p); pages.ok()) info.page_count = pages.value();
    // Moved last, because the stem and the page count above are taken from p.
    info.path = std::move(p);
    out.push_back(std::move(info));
  }
  return out;
}

platform::Result<std::vector<types::ImportResult>> import_directory(ListImport request,
                                                                    const std::optional<import_task::TaskFlags>& flags,
                                                                    const ImportDeps& deps) {
  // Logged before the path is tested, so refused directories show up in the log too.
  vector_db::app_log::stderr_line("[import_pdf_directory_complete] called with directory_path=" +
                                  platform::fs::debug_quote(request.directory_path) +
                                  ", library_name=" + platform::fs::debug_quote(request.library_name));
  auto listed = list_directory_pdfs(request.directory_path);
  if (!listed) return listed.take_error();
  // Whatever list the caller put in the request is replaced by the directory's own, and
  // incremental is forced off.
  request.pdf_paths = std::move(*listed);
  request.incremental = false;
  return import_pdf_file_list_complete(request, deps, flags);
}

platform::Result<std::vector<types::ImportResult>> import_pdf_directory_complete(
    shell::AppHandle app, std::string directory_path, std::string document_id_prefix,
    std::optional<std::string> library_name, std::optional<std::string> task_id) {
  ListImport request;
  request.app = app;
  request.directory_path = std::move(directory_path);
  request.document_id_prefix = std::move(document_id_prefix);
  // Only an absent name becomes "default"; an empty one is passed on as it is.
  request.library_name = library_name.value_or("default");
  request.task_id = std::move(task_id);
  return import_directory(std::move(request));
}

}  // namespace commands::pdf::import
