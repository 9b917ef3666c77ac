#include "commands/pdf/import.h"

namespace commands::pdf::import {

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
