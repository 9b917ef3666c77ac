#include "commands/pdf/import.h"

#include "platform/runtime.h"
#include "utils/pdf.h"

namespace commands::pdf::import {

namespace {
constexpr std::chrono::milliseconds kMetadataLimit{3000};
}

types::PDFMetadata read_citation_metadata_blocking(const std::string& path) {
  utils::pdf::PdfEmbeddedInfo info = utils::pdf::get_pdf_embedded_info(path);
  types::PDFMetadata m;
  m.title = std::move(info.title);
  m.author = std::move(info.author);
  m.subject = std::move(info.subject);
  platform::Result<uint32_t> pages = utils::pdf::get_pdf_page_count(path);
  m.total_pages = pages.ok() ? pages.value() : 0;
  return m;
}

namespace detail {

platform::Result<types::PDFMetadata> read_metadata_within(std::function<types::PDFMetadata()> job,
                                                          std::chrono::milliseconds limit) {
  auto outcome = platform::runtime::run_blocking_within(std::move(job), limit);
  if (!outcome) return platform::err("PDF Info metadata read timed out after 3s");
  if (!outcome->ok()) return platform::err("PDF Info metadata task failed: " + outcome->error());
  return std::move(*outcome);
}

}  // namespace detail

platform::Result<types::PDFMetadata> read_pdf_citation_metadata(std::string file_path) {
  return detail::read_metadata_within([path = std::move(file_path)] { return read_citation_metadata_blocking(path); },
                                      kMetadataLimit);
}

platform::Result<std::vector<chunking::Chunk>> chunk_pdf_pages(std::vector<types::PDFPage> pages,
                                                              std::string document_id,
                                                              std::optional<chunking::ChunkingOptions> options) {
  std::vector<chunking::Chunk> result;
  std::uint64_t base_offset = 0;
  for (const auto& page : pages) {
    auto chunks = chunking::chunk_text(page.text, page.page_number, document_id, base_offset, options);
    for (auto& c : chunks) result.push_back(std::move(c));
    base_offset += page.text.size();
  }
  return result;
}

}  // namespace commands::pdf::import
