#pragma once
// Commands on one PDF or on the pages of one PDF that the front end holds.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chunking/chunking.h"
#include "platform/result.h"
#include "types/records.h"

namespace commands::pdf::import {

// Command `read_pdf_citation_metadata`: the Info-dictionary Title, Author and
// Subject and the page count of one PDF, read on the blocking pool within
// 3 s. A file that cannot be loaded gives absent values and 0 pages.
platform::Result<types::PDFMetadata> read_pdf_citation_metadata(std::string file_path);

// The blocking step behind it: the document information and the page count
// (0 when the page count fails). Never fails.
types::PDFMetadata read_citation_metadata_blocking(const std::string& path);

namespace detail {
// The command's waiting, with the job and the limit given (for tests).
platform::Result<types::PDFMetadata> read_metadata_within(std::function<types::PDFMetadata()> job,
                                                          std::chrono::milliseconds limit);
}  // namespace detail

// Chunks the pages in the order received; chunk positions count from the
// start of the first page (each page's base offset is the byte length of the
// page texts before it). Absent options mean the chunker's defaults.
platform::Result<std::vector<chunking::Chunk>> chunk_pdf_pages(std::vector<types::PDFPage> pages,
                                                              std::string document_id,
                                                              std::optional<chunking::ChunkingOptions> options);

}  // namespace commands::pdf::import
